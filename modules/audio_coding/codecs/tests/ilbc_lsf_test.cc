// iLBC LPC conversions: the tables against their rules and printed entries,
// the edge cases of each conversion, and golden results of our Python
// reference (tools/ilbc_ref.py) for seeded, noisy and crafted inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "common_audio/tests/golden_vectors.h"
#include "modules/audio_coding/codecs/ilbc/constants.h"
#include "modules/audio_coding/codecs/ilbc/lsf.h"
#include "modules/audio_coding/codecs/tests/ilbc_golden_vectors.h"
#include "modules/audio_coding/codecs/tests/ilbc_test_draws.h"

namespace {

using golden::Lcg;
using golden::Values;

using ilbc_test::Below;
using ilbc_test::Rand16;

void Check(const char* name, const Values& v) { golden::Check(ilbc_golden::kGoldenVectors, name, v); }

// Two kinds of check back each other up: a rule computed or mirrored over whole tables, and single
// entries pinned as literals, so a mistake shared by rule and table still shows.
TEST(IlbcLsf, TablesFollowTheirRules) {
  // Entry 0 is left out of the loop because 32768 * cos(0) = 32768 does not fit in int16_t and is
  // held at 32767.
  EXPECT_EQ(32767, TavixRtcIlbcfix_kCos[0]);
  for (int k = 1; k < 64; k++) {
    EXPECT_EQ(static_cast<int>(std::floor(32768.0 * std::cos(M_PI * k / 64) + 0.5)), TavixRtcIlbcfix_kCos[k]) << k;
  }
  const int16_t printed[4] = {3212, 1608, 0, -1608};
  for (int k = 0; k < 4; k++) EXPECT_EQ(printed[k], TavixRtcIlbcfix_kCos[30 + k]);
  // Both slope tables mirror about the gap between entries 31 and 32, so pinning entries 0 and 31
  // further down also fixes 63 and 32.
  for (int k = 0; k < 64; k++) {
    EXPECT_EQ(TavixRtcIlbcfix_kCosDerivative[k], TavixRtcIlbcfix_kCosDerivative[63 - k]) << k;
    EXPECT_EQ(TavixRtcIlbcfix_kAcosDerivative[k], TavixRtcIlbcfix_kAcosDerivative[63 - k]) << k;
  }
  // The grid is odd about its middle. At j = 30 the entry is compared with its own negation, which
  // forces it to be 0.
  for (int j = 0; j <= 60; j++) EXPECT_EQ(TavixRtcIlbcfix_kCosGrid[j], -TavixRtcIlbcfix_kCosGrid[60 - j]) << j;
  EXPECT_EQ(-632, TavixRtcIlbcfix_kCosDerivative[0]);
  // The slope is applied as (slope * fraction) >> 12 with a fraction of 256 per table step, so a
  // whole step is slope / 16: -25726 / 16 is about -1608, the drop from kCos[31] = 1608 to
  // kCos[32] = 0.
  EXPECT_EQ(-25726, TavixRtcIlbcfix_kCosDerivative[31]);
  EXPECT_EQ(-26887, TavixRtcIlbcfix_kAcosDerivative[0]);
  EXPECT_EQ(-652, TavixRtcIlbcfix_kAcosDerivative[31]);
  EXPECT_EQ(32760, TavixRtcIlbcfix_kCosGrid[0]);
  EXPECT_EQ(1714, TavixRtcIlbcfix_kCosGrid[29]);
}

TEST(IlbcLsf, FlatPolynomialGivesTenSpreadRoots) {
  // Only the leading coefficient is set, 1.0 in Q12. The roots then fall at 32768 * cos(k * pi /
  // 11) for k = 1 to 10: k = 1 gives 31441 and k = 5 about 4663.
  const int16_t a[11] = {4096};
  int16_t lsp[10];
  TavixRtcIlbcfix_Poly2Lsp(a, lsp, TavixRtcIlbcfix_kLspMean);
  // The two halves are not exact mirrors (4664 against -4662), because fixed-point rounding
  // differs by side. The literals pin that rounding, so they cannot be replaced by the ideal
  // cosines.
  const int16_t expected[10] = {31441, 27567, 21458, 13612, 4664, -4662, -13612, -21458, -27566, -31440};
  for (int i = 0; i < 10; i++) EXPECT_EQ(expected[i], lsp[i]) << i;
  for (int i = 1; i < 10; i++) EXPECT_GT(lsp[i - 1] - lsp[i], 3000) << i;
}

TEST(IlbcLsf, TooFewRootsGiveTheFallbackExactly) {
  // A second coefficient of 32767 is almost 8.0 in Q12, which leaves the search short of ten
  // roots. The third argument must then come back whole, with no partly found roots mixed in.
  const int16_t a[11] = {4096, 32767};
  int16_t lsp[10];
  TavixRtcIlbcfix_Poly2Lsp(a, lsp, TavixRtcIlbcfix_kLspMean);
  EXPECT_TRUE(std::equal(lsp, lsp + 10, TavixRtcIlbcfix_kLspMean));
}

// Any polynomial: either the fallback or ten descending roots on the grid's span.
TEST(IlbcLsf, RootsStayInsideTheirIntervals) {
  Lcg g(91);
  for (int n = 0; n < 3000; n++) {
    int16_t a[11] = {4096};
    // The shift of 0 to 5 bits varies the coefficient size from full scale down to about a
    // thirty-second of it.
    for (int i = 1; i < 11; i++) a[i] = static_cast<int16_t>(Rand16(g) >> Below(g, 6));
    int16_t lsp[10];
    TavixRtcIlbcfix_Poly2Lsp(a, lsp, TavixRtcIlbcfix_kLspMean);
    if (std::equal(lsp, lsp + 10, TavixRtcIlbcfix_kLspMean)) continue;
    for (int i = 0; i < 10; i++) {
      ASSERT_LE(lsp[i], TavixRtcIlbcfix_kCosGrid[0]);
      // The lower bound is entry 59, not the table's last entry 60, so a root reported in the
      // final grid step would fail.
      ASSERT_GE(lsp[i], TavixRtcIlbcfix_kCosGrid[59]);
      if (i > 0) {
        // Equal neighbours pass: the order required is non-increasing, not strictly descending.
        ASSERT_LE(lsp[i], lsp[i - 1]) << n;
      }
    }
  }
}

// A full-scale polynomial whose Chebyshev values jump from -32768 to +32767
// across one bracket: the rise spans 17 bits. Kept in 32 bits the root stays
// inside its bracket and the search ends in the fallback after three roots
// (wrapped to 16 bits the third root would land outside its bracket; the
// search then ends in the fallback too, so this pins the outcome only).
TEST(IlbcLsf, RiseWiderThan16BitsKeepsTheRootInItsBracket) {
  const int16_t a[11] = {4096, -30985, 24117, -375, 21155, -18521, 18341, 4491, -25346, 11045, -25978};
  int16_t lsp[10];
  TavixRtcIlbcfix_Poly2Lsp(a, lsp, TavixRtcIlbcfix_kLspMean);
  EXPECT_TRUE(std::equal(lsp, lsp + 10, TavixRtcIlbcfix_kLspMean));
}

// The last call shows that the saturated sign follows the second coefficient and not x: the
// negative row reaches -32768 at both ends of x.
TEST(IlbcLsf, ChebyshevSaturates) {
  const int16_t up[6] = {1024, 32767, 0, 0, 0, 0};
  const int16_t down[6] = {1024, -32768, 0, 0, 0, 0};
  EXPECT_EQ(32767, TavixRtcIlbcfix_Chebyshev(32767, up));
  EXPECT_EQ(-32768, TavixRtcIlbcfix_Chebyshev(-32768, down));
  EXPECT_EQ(-32768, TavixRtcIlbcfix_Chebyshev(32767, down));
}

TEST(IlbcLsf, Lsf2LspAtAndPastPi) {
  const int16_t lsf[3] = {25736, 26000, 32767};
  int16_t lsp[3];
  TavixRtcIlbcfix_Lsf2Lsp(lsf, lsp, 3);
  for (int i = 0; i < 3; i++) {
    // For 25736 the product shifts down to 16384 = 64 * 256, one step past the last entry, 63. The
    // index is held at 63 while the low 8 bits still act as the fraction, here 0, which leaves
    // kCos[63] = -32729.
    const int freq = (lsf[i] * 20861) >> 15;
    EXPECT_EQ(TavixRtcIlbcfix_kCos[63] + ((TavixRtcIlbcfix_kCosDerivative[63] * (freq & 255)) >> 12), lsp[i]) << lsf[i];
  }
  EXPECT_EQ(-32729, lsp[0]);
  // A negative value reads the table's first entry, never before it.
  const int16_t negative = -300;
  int16_t out;
  TavixRtcIlbcfix_Lsf2Lsp(&negative, &out, 1);
  // The arithmetic shift rounds down: -300 gives -191, whose table index would be -1 and whose low
  // 8 bits are 65. With the index held at 0 the result is 32767 + ((-632 * 65) >> 12) = 32756.
  const int freq = (negative * 20861) >> 15;
  EXPECT_EQ(TavixRtcIlbcfix_kCos[0] + ((TavixRtcIlbcfix_kCosDerivative[0] * (freq & 255)) >> 12), out);
}

TEST(IlbcLsf, LsfCheckCases) {
  struct Case {
    std::vector<int16_t> in, out;
    int changed;
  };
  // A pair that is too close is pushed apart by 160 on each side: 1000 and 1000 become 840 and
  // 1160. Values other than the last are also held between 82 and 25723, and the return value
  // tells whether anything changed.
  const Case cases[] = {
      {{1000, 1000}, {840, 1160}, 1},
      {{50, 5000}, {82, 5000}, 1},
      {{1000, 900}, {840, 1320}, 1},  // the second pass pulls the pair apart again
      {{2000, 26000}, {2000, 26000}, 0},  // the last value is never clamped
      {{26000, 30000}, {25723, 30000}, 1},
      {{1000, 2000, 3000}, {1000, 2000, 3000}, 0},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> v = c.in;
    EXPECT_EQ(c.changed, TavixRtcIlbcfix_LsfCheck(v.data(), static_cast<int>(v.size()), 1));
    EXPECT_EQ(c.out, v) << c.in[0] << ", " << c.in[1];
  }
  // Near the top of the range a reversed pair must saturate, not wrap.
  int16_t top[2] = {32700, 100};
  // Pushing past 32700 by 160 gives 32860, beyond int16_t, so top[1] stops at 32767. Only top[0]
  // is brought down to 25723, as the last value has no upper clamp.
  TavixRtcIlbcfix_LsfCheck(top, 2, 1);
  EXPECT_EQ(25723, top[0]);
  EXPECT_EQ(32767, top[1]);
}

TEST(IlbcLsf, InterpolateEndsAndBwExpand) {
  // The last two columns differ by 65535, so a difference taken in 16 bits would wrap. Weight
  // 16384 (1.0 in Q14) must return in1 exactly and weight 0 must return in2.
  const int16_t in1[4] = {100, -200, 32767, -32768};
  const int16_t in2[4] = {-5, 7, -32768, 32767};
  int16_t out[4];
  TavixRtcIlbcfix_Interpolate(out, in1, in2, 16384, 4);
  EXPECT_TRUE(std::equal(out, out + 4, in1));
  TavixRtcIlbcfix_Interpolate(out, in1, in2, 0, 4);
  EXPECT_TRUE(std::equal(out, out + 4, in2));
  int16_t v[4] = {4096, 1000, -1000, 32767};
  // The first factor is 0, yet v[0] must stay 4096: the leading coefficient is copied, not scaled.
  // The others are Q15 products, such as 1000 * 16384 / 32768 = 500.
  const int16_t chirp[4] = {0, 16384, 16384, 32767};
  TavixRtcIlbcfix_BwExpand(v, v, chirp, 4);  // in place
  EXPECT_EQ(4096, v[0]);
  EXPECT_EQ(500, v[1]);
  EXPECT_EQ(-500, v[2]);
  EXPECT_EQ(32766, v[3]);
}

// Five LSP clustered near pi multiply out past 32 bits in Q24: the
// polynomial saturates instead of wrapping to the wrong sign.
TEST(IlbcLsf, ClusterNearPiSaturates) {
  int16_t lsf[10];
  for (int i = 0; i < 10; i++) lsf[i] = static_cast<int16_t>(25723 - 160 * (9 - i));
  int16_t a[11];
  TavixRtcIlbcfix_Lsf2Poly(a, lsf);
  // With all roots near -1 the polynomial approaches (1 + z^-1)^10, whose coefficients run 1, 10,
  // 45 and back to 10, 1. In Q12 even 10 is 40960, above 32767, so only the two end coefficients
  // fit.
  const int16_t expected[11] = {4096, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 4060};
  for (int i = 0; i < 11; i++) EXPECT_EQ(expected[i], a[i]) << i;
}

// Draws ten values from one 280-wide band just below pi, in steps of 40. They come out unordered
// and often equal, so LsfCheck has real work to do before the conversions.
std::vector<int16_t> CraftedLsf(Lcg& g) {
  const int base = 25736 - Below(g, 2000);
  std::vector<int16_t> v(10);
  for (int16_t& x : v) x = static_cast<int16_t>(base - 40 * Below(g, 8));
  return v;
}

TEST(IlbcLsf, GoldenConversions) {
  {
    // Each block seeds its own generator, so changing the number of draws in one block leaves the
    // others' vectors valid. Within a block, the order of draws and appends is part of the golden
    // data.
    Lcg g(5300);
    Values v;
    for (int n = 0; n < 2000; n++) {
      const int16_t x = Rand16(g);
      int16_t f[6] = {1024};
      for (int i = 1; i < 6; i++) {
        // The value is drawn in its own statement before the shift count, which fixes the order in
        // which the two calls advance the generator.
        const int16_t r = Rand16(g);
        f[i] = static_cast<int16_t>(r >> Below(g, 6));
      }
      v.push_back(TavixRtcIlbcfix_Chebyshev(x, f));
    }
    Check("chebyshev", v);
  }
  {
    Lcg g(5400);
    Values v;
    for (int n = 0; n < 300; n++) {
      // Every third case, starting with n = 0, is a crafted cluster; the other 200 are sorted
      // vectors.
      std::vector<int16_t> lsf = n % 3 ? ilbc_test::SortedLsf(g) : CraftedLsf(g);
      TavixRtcIlbcfix_LsfCheck(lsf.data(), 10, 1);
      int16_t a[11], back[10], lsp[10];
      TavixRtcIlbcfix_Lsf2Poly(a, lsf.data());
      // The way back is recorded rather than compared with lsf, since a saturated polynomial need
      // not return the frequencies it came from.
      TavixRtcIlbcfix_Poly2Lsf(back, a);
      TavixRtcIlbcfix_Lsf2Lsp(lsf.data(), lsp, 10);
      golden::Append(&v, a, 11);
      golden::Append(&v, back, 10);
      golden::Append(&v, lsp, 10);
    }
    Check("lsf2poly_poly2lsf", v);
  }
  {
    Lcg g(5500);
    Values v;
    for (int n = 0; n < 300; n++) {
      int16_t a[11] = {4096};
      for (int i = 1; i < 11; i++) {
        const int16_t r = Rand16(g);
        a[i] = static_cast<int16_t>(r >> Below(g, 5));
      }
      int16_t lsp[10], lsf[10];
      TavixRtcIlbcfix_Poly2Lsp(a, lsp, TavixRtcIlbcfix_kLspMean);
      TavixRtcIlbcfix_Lsp2Lsf(lsp, lsf, 10);
      golden::Append(&v, lsp, 10);
      golden::Append(&v, lsf, 10);
    }
    Check("poly2lsp_noise", v);
  }
  {
    Lcg g(5600);
    Values v;
    for (int n = 0; n < 300; n++) {
      int16_t lsf[20];
      for (int16_t& x : lsf) x = Rand16(g);
      // The arguments mean two vectors of ten values, checked one after the other in the same
      // array.
      const int changed = TavixRtcIlbcfix_LsfCheck(lsf, 10, 2);
      golden::Append(&v, lsf, 20);
      v.push_back(changed);
      int16_t lsp[10], out[10];
      for (int16_t& x : lsp) x = Rand16(g);
      const int count = 1 + Below(g, 10);
      TavixRtcIlbcfix_Lsp2Lsf(lsp, out, count);
      // With a count below 10 the results sit at the end of the ten-entry array: count = 3 fills
      // out[7] to out[9]. The entries before them are uninitialised and must not be recorded.
      golden::Append(&v, out + 10 - count, static_cast<size_t>(count));
    }
    Check("lsfcheck_lsp2lsf", v);
  }
  {
    Lcg g(5700);
    Values v;
    for (int n = 0; n < 200; n++) {
      int16_t in1[11], in2[11], chirp[11], out[11];
      for (int16_t& x : in1) x = Rand16(g);
      for (int16_t& x : in2) x = Rand16(g);
      // The bound 16385 lets the weight reach 16384, so both pure ends can occur.
      const int16_t coef = static_cast<int16_t>(Below(g, 16385));
      for (int16_t& x : chirp) x = static_cast<int16_t>(Below(g, 32768));
      TavixRtcIlbcfix_Interpolate(out, in1, in2, coef, 11);
      golden::Append(&v, out, 11);
      TavixRtcIlbcfix_BwExpand(out, in1, chirp, 11);
      golden::Append(&v, out, 11);
    }
    Check("interpolate_bwexpand", v);
  }
}

}  // namespace
