// The categorisation both sides of the coder share: equal to our Python
// reference on seeded envelopes and bit budgets, every control value giving
// categories within 0..7 whose estimate falls as the control rises, and the
// degenerate budgets (envelope ate every bit, bits to spare) bounded.
#include "speech_codecs/g7221c/g7221c_categorize.h"

#include <gtest/gtest.h>

#include <vector>

#include "speech_codecs/g7221c/g7221c_tables.h"
#include "speech_codecs/tests/g7221c_categorize_golden.h"

namespace {

constexpr int kRegions = 28;
constexpr int kSteps = G7221C_NUM_CATEGORIZATIONS - 1;

TEST(G7221CCategorizeTest, MatchesTheReferenceOnSeededEnvelopes) {
  int n = 0;
  for (const auto& c : g7221c_golden::kCategorize) {
    SCOPED_TRACE(n++);
    Word16 cats[kRegions];
    Word16 balances[kSteps];
    Word16 offset = g7221c_categorize(c.bits, kRegions, G7221C_NUM_CATEGORIZATIONS, c.index,
                                      cats, balances);
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(std::vector<Word16>(cats, cats + kRegions),
              std::vector<Word16>(c.categories, c.categories + kRegions));
    EXPECT_EQ(std::vector<Word16>(balances, balances + kSteps),
              std::vector<Word16>(c.balances, c.balances + kSteps));
  }
  EXPECT_GT(n, 300);
}

int Estimate(const Word16* cats) {
  int bits = 0;
  for (int r = 0; r < kRegions; ++r) bits += g7221c_expected_bits_table[cats[r]];
  return bits;
}

TEST(G7221CCategorizeTest, EveryControlValueStaysInRangeAndCoarsens) {
  for (const auto& c : g7221c_golden::kCategorize) {
    Word16 cats[kRegions];
    Word16 balances[kSteps];
    g7221c_categorize(c.bits, kRegions, G7221C_NUM_CATEGORIZATIONS, c.index, cats, balances);
    int previous = Estimate(cats);
    // Past the end of the list the control is clamped, never read beyond.
    for (int control = 0; control <= 40; ++control) {
      Word16 adjusted[kRegions];
      std::copy(cats, cats + kRegions, adjusted);
      g7221c_rate_adjust_categories(static_cast<Word16>(control), G7221C_NUM_CATEGORIZATIONS,
                                    adjusted, balances);
      for (int r = 0; r < kRegions; ++r) {
        ASSERT_GE(adjusted[r], 0);
        ASSERT_LE(adjusted[r], 7);
        ASSERT_GE(adjusted[r], cats[r]);
      }
      int estimate = Estimate(adjusted);
      EXPECT_LE(estimate, previous);
      previous = estimate;
    }
  }
}

// An envelope that used up every bit: no region can be coarsened past 7, the
// list holds no region, and every control value leaves all regions at 7.
TEST(G7221CCategorizeTest, NoBitsLeftMeansEveryRegionNoiseOnly) {
  Word16 index[kRegions];
  for (int r = 0; r < kRegions; ++r) index[r] = -15;
  Word16 cats[kRegions];
  Word16 balances[kSteps];
  g7221c_categorize(-200, kRegions, G7221C_NUM_CATEGORIZATIONS, index, cats, balances);
  for (int r = 0; r < kRegions; ++r) EXPECT_EQ(cats[r], 7);
  for (int i = 0; i < kSteps; ++i) EXPECT_EQ(balances[i], G7221C_NO_REGION);
  g7221c_rate_adjust_categories(31, G7221C_NUM_CATEGORIZATIONS, cats, balances);
  for (int r = 0; r < kRegions; ++r) EXPECT_EQ(cats[r], 7);
}

}  // namespace
