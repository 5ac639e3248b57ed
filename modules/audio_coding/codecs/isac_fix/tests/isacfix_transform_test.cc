// The fixed-point codec's FFT and transform: bit-exact with the independent
// reference, tables by their formulas, and the round trip's precision.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_dsp.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_tables.h"
#include "modules/audio_coding/codecs/isac_fix/tests/isacfix_golden_vectors.h"

namespace {

using namespace isacfix_golden;

TEST(IsacfixTransformTables, FollowTheirFormulas) {
  const double pi = std::acos(-1.0);
  for (int k = 0; k < 240; ++k) {
    EXPECT_EQ(std::lround(16384 * std::cos(2 * pi * k / 480)), TavixRtcIsacfix_kCosTab1[k]) << k;
    EXPECT_EQ(std::lround(16384 * std::sin(2 * pi * k / 480)), TavixRtcIsacfix_kSinTab1[k]) << k;
    EXPECT_EQ(std::lround(16384 * std::cos(2 * pi * k / 240)), TavixRtcIsacfix_kCosTabFfftQ14[k]) << k;
    EXPECT_EQ(60 * (k % 4) + 20 * ((k / 4) % 3) + 4 * ((k / 12) % 5) + k / 60,
              TavixRtcIsacfix_kSortTabFft[k]);
  }
  for (int k = 0; k < 120; ++k) {
    EXPECT_EQ(std::lround((k % 2 ? -1 : 1) * 16384 * std::cos(pi * (k + 0.5) / 240)),
              TavixRtcIsacfix_kSinTab2[k]) << k;
  }
}

TEST(IsacfixFft, MatchesTheReference) {
  for (int c = 0; c < kFftCases; ++c) {
    int16_t re[240], im[240];
    std::memcpy(re, kFftInRe + 240 * c, sizeof(re));
    std::memcpy(im, kFftInIm + 240 * c, sizeof(im));
    ASSERT_EQ(0, TavixRtcIsacfix_FftRadix16Fastest(re, im, kFftSign[c]));
    EXPECT_EQ(std::vector<int16_t>(kFftOutRe + 240 * c, kFftOutRe + 240 * (c + 1)),
              std::vector<int16_t>(re, re + 240)) << c;
    EXPECT_EQ(std::vector<int16_t>(kFftOutIm + 240 * c, kFftOutIm + 240 * (c + 1)),
              std::vector<int16_t>(im, im + 240)) << c;
  }
}

// One non-zero input gives a complex exponential along the FFT's cosine
// table, up to the truncations of its seven steps.
TEST(IsacfixFft, SingleElementGivesAnExponential) {
  for (int n : {0, 1, 7, 61, 239}) {
    int16_t re[240] = {0}, im[240] = {0};
    re[n] = 100;
    TavixRtcIsacfix_FftRadix16Fastest(re, im, -1);
    for (int k = 0; k < 240; ++k) {
      const int angle = (n * k) % 240;
      const double want_re = 100.0 * TavixRtcIsacfix_kCosTabFfftQ14[angle] / 16384.0;
      const double want_im = -100.0 * TavixRtcIsacfix_kCosTabFfftQ14[(angle + 180) % 240] / 16384.0;
      EXPECT_NEAR(want_re, re[k], 6.0) << n << " " << k;
      EXPECT_NEAR(want_im, im[k], 6.0) << n << " " << k;
    }
  }
}

TEST(IsacfixTransform, MatchesTheReferenceBothWays) {
  for (int c = 0; c < kBandCases; ++c) {
    int16_t lo[240], hi[240], re[240], im[240];
    std::memcpy(lo, kBandLower + 240 * c, sizeof(lo));
    std::memcpy(hi, kBandUpper + 240 * c, sizeof(hi));
    TavixRtcIsacfix_Time2SpecC(lo, hi, re, im);
    EXPECT_EQ(std::vector<int16_t>(kSpecReal + 240 * c, kSpecReal + 240 * (c + 1)),
              std::vector<int16_t>(re, re + 240)) << c;
    EXPECT_EQ(std::vector<int16_t>(kSpecImag + 240 * c, kSpecImag + 240 * (c + 1)),
              std::vector<int16_t>(im, im + 240)) << c;
  }
  for (int c = 0; c < kSpecCases; ++c) {
    int16_t re[240], im[240];
    int32_t lo[240], hi[240];
    std::memcpy(re, kSpecReal + 240 * c, sizeof(re));
    std::memcpy(im, kSpecImag + 240 * c, sizeof(im));
    TavixRtcIsacfix_Spec2TimeC(re, im, lo, hi);
    EXPECT_EQ(std::vector<int32_t>(kBackLower + 240 * c, kBackLower + 240 * (c + 1)),
              std::vector<int32_t>(lo, lo + 240)) << c;
    EXPECT_EQ(std::vector<int32_t>(kBackUpper + 240 * c, kBackUpper + 240 * (c + 1)),
              std::vector<int32_t>(hi, hi + 240)) << c;
  }
}

TEST(IsacfixTransform, ZeroInZeroOut) {
  int16_t lo[240] = {0}, hi[240] = {0}, re[240], im[240];
  TavixRtcIsacfix_Time2SpecC(lo, hi, re, im);
  for (int k = 0; k < 240; ++k) {
    EXPECT_EQ(0, re[k]);
    EXPECT_EQ(0, im[k]);
  }
  int32_t blo[240], bhi[240];
  TavixRtcIsacfix_Spec2TimeC(re, im, blo, bhi);
  for (int k = 0; k < 240; ++k) {
    EXPECT_EQ(0, blo[k]);
    EXPECT_EQ(0, bhi[k]);
  }
}

// The inverse returns the bands in Q16 (2^7 times the Q9 input). The block
// scaling leaves the FFT seven bits of input above its 240-fold growth, so
// a noise-like band returns at about 25-33 dB.
TEST(IsacfixTransform, RoundTripReturnsTheBandsInQ16) {
  std::mt19937 rng(240);
  for (double amp : {300.0, 3000.0, 10000.0}) {
    std::normal_distribution<double> g(0.0, amp);
    int16_t lo[240], hi[240], re[240], im[240];
    for (int k = 0; k < 240; ++k) {
      lo[k] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, g(rng))));
      hi[k] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, g(rng) / 2)));
    }
    int16_t lo_in[240], hi_in[240];
    std::memcpy(lo_in, lo, sizeof(lo));
    std::memcpy(hi_in, hi, sizeof(hi));
    TavixRtcIsacfix_Time2SpecC(lo, hi, re, im);
    int32_t blo[240], bhi[240];
    TavixRtcIsacfix_Spec2TimeC(re, im, blo, bhi);
    double s1 = 0, e1 = 0, s2 = 0, e2 = 0;
    for (int k = 0; k < 240; ++k) {
      s1 += double(lo_in[k]) * lo_in[k];
      e1 += std::pow(blo[k] / 128.0 - lo_in[k], 2);
      s2 += double(hi_in[k]) * hi_in[k];
      e2 += std::pow(bhi[k] / 128.0 - hi_in[k], 2);
    }
    const double snr1 = 10 * std::log10(s1 / e1), snr2 = 10 * std::log10(s2 / e2);
    std::printf("transform round trip at %.0f: lower %.1f dB, upper %.1f dB\n", amp, snr1, snr2);
    EXPECT_GT(snr1, 20.0);
    EXPECT_GT(snr2, 15.0);
  }
}

// A full-scale band's spectrum saturates rather than wrapping.
TEST(IsacfixTransform, FullScaleSpectrumSaturates) {
  int16_t lo[240], hi[240], re[240], im[240];
  for (int k = 0; k < 240; ++k) {
    lo[k] = 32767;
    hi[k] = -32768;
  }
  TavixRtcIsacfix_Time2SpecC(lo, hi, re, im);
  // The constant band's energy sits in the lowest bins with the sign of the
  // input: it must not come back with the other sign.
  int32_t low_bins = 0;
  for (int k = 0; k < 4; ++k) low_bins += re[k];
  EXPECT_GT(low_bins, 0);
}

}  // namespace
