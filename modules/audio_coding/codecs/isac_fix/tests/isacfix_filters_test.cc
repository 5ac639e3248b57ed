// The fixed-point codec's filter banks and lattices: bit-exact with the
// independent reference, silence, state use and full-scale input.
#include <cstdint>
#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_dsp.h"
#include "modules/audio_coding/codecs/isac_fix/tests/isacfix_golden_vectors.h"

namespace {

using namespace isacfix_golden;

// Runs the split and combine filter banks and the analysis and synthesis lattices on 30 ms blocks
// and compares whole output blocks with stored reference arrays, which this helper cuts into
// vectors so that a mismatch prints its values. Filter state is passed in by the caller: the bank
// tests carry it from frame to frame, while the lattice reference cases each start from zero.
template <typename T>
std::vector<T> Slice(const T* p, int start, int n) {
  return std::vector<T>(p + start, p + start + n);
}

TEST(IsacfixFilterBank, SplitAndCombineMatchTheReference) {
  // Both states persist across the frames, so the reference matches only when the frames run in
  // order from a fresh initialisation.
  IsacfixPreFilterBank pre;
  IsacfixPostFilterBank post;
  TavixRtcIsacfix_InitPreFilterbank(&pre);
  TavixRtcIsacfix_InitPostFilterbank(&post);
  for (int f = 0; f < kBankFrames; ++f) {
    // Each band holds 264 values, 24 more than half of the 480 input samples.
    int16_t in[480], lo[264], up[264], out[480];
    std::memcpy(in, kBankIn + 480 * f, sizeof(in));
    TavixRtcIsacfix_SplitAndFilter1(in, lo, up, &pre);
    EXPECT_EQ(Slice(kBankLower, 264 * f, 264), std::vector<int16_t>(lo, lo + 264)) << f;
    EXPECT_EQ(Slice(kBankUpper, 264 * f, 264), std::vector<int16_t>(up, up + 264)) << f;
    // The upper band comes first here, but second in the split call above. Both are int16_t
    // arrays, so a swap would compile and only show up as wrong output.
    TavixRtcIsacfix_FilterAndCombine1(up, lo, out, &post);
    EXPECT_EQ(Slice(kBankOut, 480 * f, 480), std::vector<int16_t>(out, out + 480)) << f;
  }
}

TEST(IsacfixFilterBank, SilenceStaysSilent) {
  IsacfixPreFilterBank pre;
  IsacfixPostFilterBank post;
  TavixRtcIsacfix_InitPreFilterbank(&pre);
  TavixRtcIsacfix_InitPostFilterbank(&post);
  for (int f = 0; f < 3; ++f) {
    int16_t in[480] = {0}, lo[264], up[264], out[480];
    TavixRtcIsacfix_SplitAndFilter1(in, lo, up, &pre);
    TavixRtcIsacfix_FilterAndCombine1(up, lo, out, &post);
    for (int k = 0; k < 264; ++k) {
      EXPECT_EQ(0, lo[k]);
      EXPECT_EQ(0, up[k]);
    }
    for (int k = 0; k < 480; ++k) EXPECT_EQ(0, out[k]);
  }
  // Output samples can round to zero while a small residue remains in a recursive filter, so the
  // high-pass states are checked as well.
  EXPECT_EQ(0, pre.hp_state[0]);
  EXPECT_EQ(0, pre.hp_state[1]);
  EXPECT_EQ(0, post.hp_state1[0]);
  EXPECT_EQ(0, post.hp_state2[1]);
}

TEST(IsacfixLattice, AnalysisAndSynthesisMatchTheReference) {
  for (int c = 0; c < kLatCases; ++c) {
    const int16_t order = kLatOrder[c];
    // An order-12 lattice needs 13 state values, one more than its order.
    int32_t ma_state[13] = {0};
    int16_t y[240];
    TavixRtcIsacfix_NormLatticeFilterMa(order, ma_state, kLatIn + 240 * c, kLatRc + 72 * c,
                                        kLatGain + 12 * c, kLatBand[c], y);
    EXPECT_EQ(Slice(kLatMaOut, 240 * c, 240), std::vector<int16_t>(y, y + 240)) << c;
    int16_t ar_state[13] = {0};
    int16_t z[240];
    // The synthesis lattice gets its own stored input instead of the analysis output, so an error
    // in one doesn't make the other fail.
    TavixRtcIsacfix_NormLatticeFilterAr(order, ar_state, kLatArIn + 240 * c, kLatRc + 72 * c,
                                        kLatGain + 12 * c, kLatBand[c], z);
    EXPECT_EQ(Slice(kLatArOut, 240 * c, 240), std::vector<int16_t>(z, z + 240)) << c;
  }
}

// An order-6 lattice touches only the first 7 state values.
TEST(IsacfixLattice, OrderSixUsesSevenStateValues) {
  int32_t ma_state[13];
  int16_t ar_state[13];
  for (int i = 0; i < 13; ++i) {
    // Each slot gets a distinct value, so a stray write or a shift by one is visible in the upper
    // six.
    ma_state[i] = 1000 + i;
    ar_state[i] = static_cast<int16_t>(100 + i);
  }
  int32_t q25[240];
  int16_t y[240], z[240];
  TavixRtcIsacfix_NormLatticeFilterMa(6, ma_state, kLatIn, kLatRc, kLatGain, 1, y);
  // Moves the 16-bit samples to the upper half of a 32-bit word; even -32768 fits, as exactly
  // -2^31.
  for (int k = 0; k < 240; ++k) q25[k] = y[k] * 65536;
  TavixRtcIsacfix_NormLatticeFilterAr(6, ar_state, q25, kLatRc, kLatGain, 1, z);
  for (int i = 7; i < 13; ++i) {
    EXPECT_EQ(1000 + i, ma_state[i]);
    EXPECT_EQ(100 + i, ar_state[i]);
  }
}

// A zero gain (crafted bytes) silences its sub-frame instead of dividing by
// zero; the other sub-frames still play.
TEST(IsacfixLattice, ZeroGainSilencesTheSubFrame) {
  int32_t gains[12];
  for (int i = 0; i < 12; ++i) gains[i] = 1 << 17;
  // Gains alternate between lower and upper band, so sub-frame 2 of the lower band is at 2 * 2 + 0
  // = 4. It covers 40 samples, 80 to 119.
  gains[4] = 0;  // sub-frame 2, lower band
  int16_t rc[72] = {0};
  int32_t in[240];
  // Cycles through -3 to 3 times 2^25, which stays well inside 32 bits.
  for (int k = 0; k < 240; ++k) in[k] = (k % 7 - 3) * (1 << 25);
  int16_t state[13] = {0};
  int16_t out[240];
  TavixRtcIsacfix_NormLatticeFilterAr(12, state, in, rc, gains, 0, out);
  for (int k = 80; k < 120; ++k) EXPECT_EQ(0, out[k]);
  int nonzero = 0;
  // One input in seven is zero, 11 of these 80, so the test asks for more than 40 nonzero outputs
  // and not for all of them.
  for (int k = 0; k < 80; ++k) nonzero += out[k] != 0;
  EXPECT_GT(nonzero, 40);
}

}  // namespace
