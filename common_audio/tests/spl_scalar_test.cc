// Division, square roots and random numbers of the signal processing library.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "common_audio/signal_processing/spl_tables.h"
#include "gtest/gtest.h"

namespace {

TEST(SplDivisionTest, GuardedDivisions) {
  EXPECT_EQ(TavixRtcSpl_DivU32U16(7, 0), 0xFFFFFFFFu);
  EXPECT_EQ(TavixRtcSpl_DivU32U16(0xFFFFFFFFu, 2), 0x7FFFFFFFu);
  EXPECT_EQ(TavixRtcSpl_DivW32W16(7, 0), 0x7FFFFFFF);
  EXPECT_EQ(TavixRtcSpl_DivW32W16(-7, 2), -3);  // truncates towards zero
  EXPECT_EQ(TavixRtcSpl_DivW32W16(7, -2), -3);
  EXPECT_EQ(TavixRtcSpl_DivW32W16(INT32_MIN, -1), INT32_MAX);  // would trap
  EXPECT_EQ(TavixRtcSpl_DivW32W16ResW16(100000, 1), -31072);   // low 16 bits
  EXPECT_EQ(TavixRtcSpl_DivW32W16ResW16(5, 0), 32767);
  EXPECT_EQ(TavixRtcSpl_DivW32W16ResW16(-9, 4), -2);
}

TEST(SplDivisionTest, ResultInQ31) {
  EXPECT_EQ(TavixRtcSpl_DivResultInQ31(1, 2), 0x40000000);
  EXPECT_EQ(TavixRtcSpl_DivResultInQ31(-1, 2), -0x40000000);
  EXPECT_EQ(TavixRtcSpl_DivResultInQ31(1, -2), -0x40000000);
  EXPECT_EQ(TavixRtcSpl_DivResultInQ31(-1, -2), 0x40000000);
  EXPECT_EQ(TavixRtcSpl_DivResultInQ31(0, 12345), 0);
  // Against the exact quotient floor(|num| 2^31 / |den|) over a sweep.
  for (int64_t d = 3; d < INT32_MAX; d += d / 3 + 7) {
    const int32_t den = static_cast<int32_t>(d);
    for (int32_t num : {1, den / 3, den / 2, den - 1}) {
      if (num <= 0) continue;
      const int64_t want = (static_cast<int64_t>(num) << 31) / den;
      EXPECT_EQ(TavixRtcSpl_DivResultInQ31(num, den), want) << num << "/" << den;
      EXPECT_EQ(TavixRtcSpl_DivResultInQ31(-num, den), -want);
    }
  }
}

TEST(SplDivisionTest, HiLowDividerIsCloseToTheQ31Quotient) {
  // den in Q31 hi/low form; the reciprocal-based divider is accurate to a few
  // parts in 2^27 for normalised denominators.
  for (int64_t d = 0x40000000; d <= 0x7FFF0000; d += 0x00A3D70A) {
    const int32_t den = static_cast<int32_t>(d);
    int16_t hi, low;
    TavixRtcSpl_SplitHiLow(den, &hi, &low);
    for (int32_t num : {den / 7, den / 2, den - (den >> 4)}) {
      const double want = static_cast<double>(num) / den * 2147483648.0;
      const double got = TavixRtcSpl_DivW32HiLow(num, hi, low);
      EXPECT_NEAR(got, want, 64.0 + want * 2e-7) << num << "/" << den;
    }
  }
}

TEST(SplSqrtTest, FloorIsExact) {
  const struct { int32_t in, out; } cases[] = {
      {0, 0}, {1, 1}, {3, 1}, {4, 2}, {24, 4}, {25, 5}, {INT32_MAX, 46340},
      {46340 * 46340, 46340}, {46340 * 46340 - 1, 46339}};
  for (const auto& c : cases) EXPECT_EQ(TavixRtcSpl_SqrtFloor(c.in), c.out) << c.in;
  // Sampled range against the integer reference.
  for (int64_t v = 0; v <= INT32_MAX; v += 9973 + v / 4096) {
    const int32_t r = TavixRtcSpl_SqrtFloor(static_cast<int32_t>(v));
    ASSERT_LE(static_cast<int64_t>(r) * r, v);
    ASSERT_GT(static_cast<int64_t>(r + 1) * (r + 1), v) << v;
  }
  // Every square and its predecessor over the whole unsigned 32-bit range
  // (callers pass sums of two squares up to 2^31 as int32_t).
  for (uint32_t r = 1; r <= 65535; ++r) {
    const uint32_t sq = r * r;
    ASSERT_EQ(TavixRtcSpl_SqrtFloor(static_cast<int32_t>(sq)), static_cast<int32_t>(r)) << sq;
    ASSERT_EQ(TavixRtcSpl_SqrtFloor(static_cast<int32_t>(sq - 1)), static_cast<int32_t>(r - 1)) << sq;
  }
  EXPECT_EQ(TavixRtcSpl_SqrtFloor(INT32_MIN), 46340);
  EXPECT_EQ(TavixRtcSpl_SqrtFloor(-1), 65535);
}

TEST(SplSqrtTest, SeriesRootFollowsTheTrueRoot) {
  EXPECT_EQ(TavixRtcSpl_Sqrt(0), 0);
  EXPECT_EQ(TavixRtcSpl_Sqrt(-100), TavixRtcSpl_Sqrt(100));
  EXPECT_EQ(TavixRtcSpl_Sqrt(INT32_MIN), TavixRtcSpl_Sqrt(INT32_MAX));
  for (int64_t v = 1; v <= INT32_MAX; v += 7919 + v / 1024) {
    const double want = std::sqrt(static_cast<double>(v));
    const double got = TavixRtcSpl_Sqrt(static_cast<int32_t>(v));
    // The six-term series is accurate to about 0.1 %, and the result is
    // truncated to an integer.
    ASSERT_NEAR(got, want, want * 1.5e-3 + 1.0) << v;
  }
}

TEST(SplSqrtTest, SqrtOfOneMinusXSquared) {
  const int16_t x[] = {0, 16384, -16384, 23170, 32767, -32768};
  int16_t y[6];
  TavixRtcSpl_SqrtOfOneMinusXSquared(x, 6, y);
  for (int i = 0; i < 6; i++) {
    const double xf = x[i] / 32768.0;
    const double want = std::sqrt(std::max(0.0, 1.0 - xf * xf)) * 32768.0;
    EXPECT_NEAR(y[i], want, want * 2e-3 + 2.0) << x[i];
  }
}

TEST(SplRandomTest, CongruentialGenerator) {
  uint32_t seed = 1;
  EXPECT_EQ(TavixRtcSpl_IncreaseSeed(&seed), 69070u);
  EXPECT_EQ(seed, 69070u);
  seed = 1;
  EXPECT_EQ(TavixRtcSpl_RandU(&seed), 1);  // 69070 >> 16
  // The seed stays within 31 bits and RandU within 0..32767.
  seed = 0x7FFFFFFF;
  for (int i = 0; i < 1000; i++) {
    const int16_t u = TavixRtcSpl_RandU(&seed);
    ASSERT_LT(seed, 0x80000000u);
    ASSERT_GE(u, 0);
  }
}

// RandN indexes its table with seed >> 23 of the advanced 31-bit seed, so it
// reaches the first 256 entries; comfort noise relies on this exact sequence.
TEST(SplRandomTest, GaussianTableIndexIsTheSeedShiftedBy23) {
  EXPECT_EQ(TavixRtcSpl_kRandNTable[0], 9178);
  EXPECT_EQ(TavixRtcSpl_kRandNTable[1], -7260);
  EXPECT_EQ(TavixRtcSpl_kRandNTable[511], 10492);
  const struct {
    uint32_t seed;          // before the draw
    uint32_t advanced;      // seed x 69069 + 1, 31 bits
    int16_t value;
  } cases[] = {
      {1, 69070, TavixRtcSpl_kRandNTable[0]},
      {501045499, 0x00C00000, TavixRtcSpl_kRandNTable[1]},
      {417159419, 0x7FC00000, TavixRtcSpl_kRandNTable[255]},
  };
  for (const auto& c : cases) {
    uint32_t seed = c.seed;
    EXPECT_EQ(TavixRtcSpl_RandN(&seed), c.value) << c.seed;
    EXPECT_EQ(seed, c.advanced) << c.seed;
  }
}

TEST(SplRandomTest, ArrayMatchesSuccessiveDraws) {
  uint32_t seed_a = 12345, seed_b = 12345;
  int16_t v[17];
  EXPECT_EQ(TavixRtcSpl_RandUArray(v, 17, &seed_a), 17);
  for (int i = 0; i < 17; i++) EXPECT_EQ(v[i], TavixRtcSpl_RandU(&seed_b));
  EXPECT_EQ(seed_a, seed_b);
  // Nothing happens for a length of 0.
  EXPECT_EQ(TavixRtcSpl_RandUArray(v, 0, &seed_a), 0);
  EXPECT_EQ(seed_a, seed_b);
}

TEST(SplRandomTest, GaussianOutputsHaveUnitVariance) {
  uint32_t seed = 777;
  double sum = 0, sum2 = 0;
  const int kN = 20000;
  for (int i = 0; i < kN; i++) {
    const double v = TavixRtcSpl_RandN(&seed) / 8192.0;  // Q13
    sum += v;
    sum2 += v * v;
  }
  EXPECT_NEAR(sum / kN, 0.0, 0.05);
  EXPECT_NEAR(sum2 / kN, 1.0, 0.1);

  std::vector<float> f(kN);
  GenerateRandn(f.data(), kN);
  sum = sum2 = 0;
  int beyond_two = 0;
  for (float v : f) {
    sum += v;
    sum2 += v * v;
    if (std::fabs(v) > 2.0f) beyond_two++;
  }
  EXPECT_NEAR(sum / kN, 0.0, 0.03);
  EXPECT_NEAR(sum2 / kN, 1.0, 0.04);
  EXPECT_NEAR(beyond_two / static_cast<double>(kN), 0.0455, 0.006);
  // The generator state moves on between calls.
  float a[4], b[4];
  GenerateRandn(a, 4);
  GenerateRandn(b, 4);
  EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
}

}  // namespace
