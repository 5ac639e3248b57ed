// The HVXC encoder's shared float routines and high-pass filters against the
// independent reference (speech_codecs/hvxc/tools/hvxc_ref.py), bit for bit, plus the
// worked values every implementation must reproduce.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include "speech_codecs/hvxc/src/hvxc_common.h"
#include "speech_codecs/hvxc/src/hvxc_hpf.h"
}
#include "speech_codecs/hvxc/testdata/hvxc_bits.h"
#include "speech_codecs/hvxc/testdata/hvxc_golden.h"

namespace {

using hvxc_test::ExpectSameBits;

// Rounding is floor(x + 0.5), so -2.5 gives -2 and -3.7 gives -4. For 0.49999997f the sum must not
// be rounded to float: it would become 1.0 and give 1 instead of 0.
TEST(HvxcCommonTest, RoundingHalvesUp) {
  struct {
    float in;
    int out;
  } cases[] = {{2.5f, 3}, {-2.5f, -2}, {-0.5f, 0}, {0.49999997f, 0}, {-3.7f, -4}};
  for (const auto& c : cases) EXPECT_EQ(IPC_inint(c.in), c.out) << c.in;
  const size_t n = sizeof(kGoldInintIn) / sizeof(kGoldInintIn[0]);
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(IPC_inint(kGoldInintIn[i]), kGoldInintOut[i]) << i;
}

// The last argument is the base-2 logarithm of the length, so 8 means 256 points. The inverse
// carries the 1/N factor: 256 ones come back as 1.0 at index 0, not as 256.
TEST(HvxcCommonTest, ImpulseTransformsToOnesAndBack) {
  for (int m : {1, 3, 7, 8}) {
    const int n = 1 << m;
    std::vector<float> re(n, 0.0f), im(n, 0.0f);
    re[0] = 1.0f;
    IPC_fft(re.data(), im.data(), m);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(re[i], 1.0f) << m << " " << i;
      EXPECT_EQ(im[i], 0.0f) << m << " " << i;
    }
    IPC_ifft(re.data(), im.data(), m);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(re[i], i == 0 ? 1.0f : 0.0f) << m << " " << i;
      EXPECT_EQ(im[i], 0.0f) << m << " " << i;
    }
  }
}

TEST(HvxcCommonTest, TransformMatchesReferenceAndDirectSum) {
  float re[256], im[256];
  std::memcpy(re, kGoldFftIn, sizeof(re));
  std::memset(im, 0, sizeof(im));
  IPC_fft(re, im, 8);
  ExpectSameBits(kGoldFftRe, re, 256, "fft re");
  ExpectSameBits(kGoldFftIm, im, 256, "fft im");
  // Independent of the reference: the kernel is e^(-j 2 pi n k / N), natural order.
  for (int k : {0, 1, 37, 128, 255}) {
    double sr = 0, si = 0;
    for (int n = 0; n < 256; ++n) {
      sr += kGoldFftIn[n] * std::cos(2 * M_PI * n * k / 256);
      si -= kGoldFftIn[n] * std::sin(2 * M_PI * n * k / 256);
    }
    // The tolerance of 48 is meant for a wrong sign, order or scale. Rounding is covered by the
    // bit-exact comparison above.
    EXPECT_NEAR(re[k], sr, 1e-3 * 3000 * 16) << k;
    EXPECT_NEAR(im[k], si, 1e-3 * 3000 * 16) << k;
  }
  // Works in place on the spectrum just computed, so the last loop checks a full round trip.
  IPC_ifft(re, im, 8);
  ExpectSameBits(kGoldIfftRe, re, 256, "ifft re");
  ExpectSameBits(kGoldIfftIm, im, 256, "ifft im");
  for (int n = 0; n < 256; ++n) EXPECT_NEAR(re[n], kGoldFftIn[n], 0.05) << n;
}

TEST(HvxcCommonTest, BlockSpectrum) {
  float mag[256], ph[256], re[256], im[256];
  IPC_fcall_fft(kGoldFftIn, mag, ph, re, im);
  ExpectSameBits(kGoldSpecMag, mag, 256, "magnitude");
  ExpectSameBits(kGoldSpecPhase, ph, 256, "phase");
  const float zero[256] = {};
  // mag and ph still hold the spectrum of the first block, so the zeros must really be written. A
  // silent block has no defined angle, and the phase must come out as 0 rather than NaN.
  IPC_fcall_fft(zero, mag, ph, re, im);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(mag[i], 0.0f);
    EXPECT_EQ(ph[i], 0.0f);
  }
}

TEST(HvxcCommonTest, LspToLpc) {
  float a[10];
  for (int k = 0; k < 8; ++k) {
    IPC_lsp_lpc(kGoldLspIn + 10 * k, a);
    ExpectSameBits(kGoldLspLpc + 10 * k, a, 10, "lsp_lpc");
  }
  // Equally spaced LSPs k/22 are those of A(z) = 1: every coefficient vanishes.
  float f[10];
  // For order 10 and A(z) = 1 the sum and difference polynomials are 1 + z^-11 and 1 - z^-11.
  // Their roots lie at multiples of pi/11, which is k/22 as a fraction of the sampling rate.
  for (int k = 0; k < 10; ++k) f[k] = (k + 1) / 22.0f;
  IPC_lsp_lpc(f, a);
  for (int k = 0; k < 10; ++k) EXPECT_NEAR(a[k], 0.0f, 1e-6f) << k;
}

TEST(HvxcCommonTest, UnitEnergyHamming) {
  float w[256];
  IPC_makeCoef(w, 256);
  ExpectSameBits(kGoldMakeCoef256, w, 256, "makeCoef");
  // The squares of the window must sum to 1, so windowing by itself adds no gain that depends on
  // the length.
  double e = 0;
  for (float v : w) e += double(v) * v;
  EXPECT_NEAR(e, 1.0, 1e-5);
  // The two halves must mirror each other exactly, not just closely.
  for (int i = 0; i < 128; ++i) EXPECT_EQ(w[i], w[255 - i]) << i;
}

TEST(HvxcCommonTest, StabSpacesLsps) {
  // 1/64 is exact in binary, so the expected values below can be compared without a tolerance.
  const float d = 0.015625f;
  float x[10];
  for (float& v : x) v = 0.5f;
  pan_stab(x, 10, d);
  // Ten equal values are spread upwards in steps of d, from 0.5 to 0.640625.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(x[i], 0.5f + i * d) << i;
  for (float& v : x) v = 0.99f;
  pan_stab(x, 10, d);
  // Here the upper limit acts: the last value is held at 1 - d = 0.984375 and the others are
  // pushed down below it in steps of d, the first to 0.984375 - 9/64 = 0.84375.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(x[i], 0.84375f + i * d) << i;
  for (int k = 0; k < 4; ++k) {
    std::memcpy(x, kGoldStabIn + 10 * k, sizeof(x));
    pan_stab(x, 10, d);
    ExpectSameBits(kGoldStabOut + 10 * k, x, 10, "stab");
  }
  // Unsorted input with a repeated value: the order becomes ascending and both ones are kept.
  float s[] = {3, 1, 2, 1, 0};
  pan_sort(s, 5);
  const float sorted[] = {0, 1, 1, 2, 3};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s[i], sorted[i]);
}

TEST(HvxcHighPassTest, PrintedCoefficients) {
  const double want[2][4] = {
      {-1.998066423746901, 1.0, -1.962822436245804, 0.9684991816600951},
      {-1.999633313803449, 0.9999999999999999, -1.858097918647416, 0.8654599838007603}};
  for (int s = 0; s < 2; ++s) {
    // Exact comparison in double precision, so a table rounded to float would fail.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(kHvxcHpfCoef[s][k], want[s][k]) << s << k;
  }
  EXPECT_EQ(kHvxcHpfScale, 1.1);
}

TEST(HvxcHighPassTest, WindowsMatchReferenceAndFilterAsOneSignal) {
  HvxcHpFilter f;
  std::memset(&f, 0x5a, sizeof(f));  // the first frame must clear whatever was there
  std::vector<float> got;
  // Successive windows advance by 160 samples and share 96. Each window is loaded with raw input,
  // so the filter has to deliver the shared samples as already filtered, without running them
  // through its memory twice.
  for (int fr = 0; fr < 5; ++fr) {
    float w[256];
    std::memcpy(w, kGoldHpfIn + 160 * fr, sizeof(w));
    HvxcHpFilterWindow(&f, w, fr == 0);
    got.insert(got.end(), w, w + 256);
  }
  ExpectSameBits(kGoldHpfWindows, got.data(), got.size(), "windows");
  // Overlap: window k's samples 0..95 are window k-1's 160..255, identical bits.
  for (int fr = 1; fr < 5; ++fr) {
    ExpectSameBits(&got[256 * (fr - 1) + 160], &got[256 * fr], 96, "overlap");
  }
  // A first frame on a used memory starts over.
  float w[256];
  std::memcpy(w, kGoldHpfIn, sizeof(w));
  // f has already run over five windows; the first-frame flag alone must make the result equal
  // that of a new filter.
  HvxcHpFilterWindow(&f, w, 1);
  ExpectSameBits(kGoldHpfWindows, w, 256, "restart");

  float x[400];
  std::memcpy(x, kGoldHpfIn, sizeof(x));
  HvxcHpf4State s = {};
  hpf4ji(&s, x, 150);  // split runs continue the same memory
  hpf4ji(&s, x + 150, 250);
  ExpectSameBits(kGoldHpf4ji, x, 400, "hpf4ji");
}

TEST(HvxcHighPassTest, AttenuatesDcAndPassesSpeechBand) {
  // The zeros sit just above DC (cos w = 0.999), so DC itself is down about 36 dB
  // while a 1 kHz tone keeps its level within 1 dB of the 1/1.1 output scale.
  struct {
    double hz;
    double min_gain, max_gain;
  } cases[] = {{0, 0.0, 0.02}, {1000, 0.89 / 1.1, 1.12 / 1.1}, {3000, 0.89 / 1.1, 1.12 / 1.1}};
  for (const auto& c : cases) {
    // Room for 41 windows: the last one starts at sample 6400 and ends at 6656.
    std::vector<float> sig(256 + 160 * 40);
    for (size_t n = 0; n < sig.size(); ++n) sig[n] = float(8000 * std::cos(2 * M_PI * c.hz * n / 8000));
    HvxcHpFilter f;
    float w[256];
    for (int fr = 0; fr <= 40; ++fr) {
      std::memcpy(w, &sig[160 * fr], sizeof(w));
      HvxcHpFilterWindow(&f, w, fr == 0);
    }
    float peak = 0;
    // Only the last 160 samples of the last window are measured, when the start-up transient has
    // died away. Both tones are sampled at phases 45 degrees apart, so the largest sample can read
    // as low as cos(22.5 degrees) = 0.924 of the true peak, which the lower limit of 0.89 allows
    // for.
    for (int i = 96; i < 256; ++i) peak = std::max(peak, std::fabs(w[i]));
    EXPECT_GE(peak / 8000, c.min_gain) << c.hz;
    EXPECT_LE(peak / 8000, c.max_gain) << c.hz;
  }
}

TEST(HvxcWeightTest, FlatSpectrumWeightsOne) {
  // With all coefficients zero A(z) is 1, so any ratio of bandwidth-scaled versions of it is 1 at
  // every frequency.
  const float a[10] = {};
  float w[128];
  percep_weight_alpha(a, w);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(w[i], 1.0f) << i;
}

TEST(HvxcWeightTest, MatchesReference) {
  float w[128];
  for (int k = 0; k < 4; ++k) {
    // Each set of ten coefficients gives 128 weights.
    percep_weight_alpha(kGoldWeightA + 10 * k, w);
    ExpectSameBits(kGoldWeights + 128 * k, w, 128, "weights");
  }
}

}  // namespace
