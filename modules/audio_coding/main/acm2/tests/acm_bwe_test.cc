#include "modules/audio_coding/main/acm2/acm_bwe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "modules/audio_coding/common/tests/audio_measures.h"
#include "modules/audio_coding/main/acm2/tests/spectral_measures.h"

namespace TavixRTC {
namespace acm2 {
namespace {

std::vector<int16_t> Extend(AcmBwe* bwe, const std::vector<int16_t>& nb, bool extend) {
  std::vector<int16_t> out;
  int16_t up[160], wide[160];
  for (size_t at = 0; at + 80 <= nb.size(); at += 80) {
    EXPECT_EQ(bwe->BWE_Resample8k_16k(&nb[at], 80, up), 160);
    if (extend) {
      EXPECT_EQ(bwe->BWE_Extention8k_16k(up, 160, wide), 0);
      out.insert(out.end(), wide, wide + 160);
    } else {
      out.insert(out.end(), up, up + 160);
    }
  }
  return out;
}

// 16 kHz to 8 kHz through a 41-tap Kaiser-windowed (beta 5) low-pass at
// 4 kHz: the narrow-band version of a wide-band recording.
std::vector<int16_t> Decimate(const std::vector<int16_t>& wb) {
  constexpr int kHalf = 20;
  double h[2 * kHalf + 1];
  const double i0_beta = std::cyl_bessel_i(0.0, 5.0);
  for (int k = -kHalf; k <= kHalf; ++k) {
    const double t = double(k) / kHalf;
    const double sinc = k == 0 ? 0.5 : std::sin(M_PI * k / 2) / (M_PI * k);
    h[k + kHalf] = sinc * std::cyl_bessel_i(0.0, 5.0 * std::sqrt(1 - t * t)) / i0_beta;
  }
  std::vector<int16_t> nb(wb.size() / 2);
  for (size_t n = 0; n < nb.size(); ++n) {
    double acc = 0;
    for (int k = -kHalf; k <= kHalf; ++k) {
      const long at = long(2 * n) - k;
      if (at >= 0 && at < long(wb.size())) acc += h[k + kHalf] * wb[at];
    }
    nb[n] = int16_t(std::lround(std::max(-32768.0, std::min(32767.0, acc))));
  }
  return nb;
}

std::vector<int16_t> Noise(int n, int amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int16_t> x(n);
  for (auto& s : x) s = int16_t(int(rng() % (2 * amplitude + 1)) - amplitude);
  return x;
}

TEST(AcmBweTest, OnlyOneBlockLengthIsAccepted) {
  AcmBwe bwe;
  int16_t in[320] = {}, out[640];
  for (int n : {0, 79, 81, 160, -1}) EXPECT_EQ(bwe.BWE_Resample8k_16k(in, n, out), -1) << n;
  for (int16_t n : {int16_t(0), int16_t(80), int16_t(159), int16_t(161), int16_t(320)})
    EXPECT_EQ(bwe.BWE_Extention8k_16k(in, n, out), -1) << n;
  EXPECT_EQ(bwe.BWE_Resample8k_16k(in, 80, out), 160);
  EXPECT_EQ(bwe.BWE_Extention8k_16k(in, 160, out), 0);
}

TEST(AcmBweTest, ZerosStayZerosAndLeaveTheStateAsItWas) {
  AcmBwe fresh, used;
  int16_t zeros[160] = {}, out[160];
  ASSERT_EQ(used.BWE_Resample8k_16k(zeros, 80, out), 160);
  for (int16_t s : out) EXPECT_EQ(s, 0);
  for (int i = 0; i < 3; ++i) {
    std::fill(out, out + 160, int16_t(7));
    ASSERT_EQ(used.BWE_Extention8k_16k(zeros, 160, out), 0);
    for (int16_t s : out) ASSERT_EQ(s, 0);
  }
  // The silent frames changed nothing: both extend the same speech alike.
  const auto nb = Noise(800, 3000, 1);
  EXPECT_EQ(Extend(&fresh, nb, true), Extend(&used, nb, true));
}

TEST(AcmBweTest, FullScaleSaturatesInsteadOfWrapping) {
  AcmBwe bwe;
  std::vector<int16_t> nb;
  for (int i = 0; i < 800; ++i) nb.push_back(((i / 40) & 1) ? -32768 : 32767);
  const auto up = Extend(&bwe, nb, false);
  bool hit_top = false, hit_bottom = false;
  for (size_t i = 0; i < up.size(); ++i) {
    hit_top |= up[i] == 32767;
    hit_bottom |= up[i] == -32768;
    // Well inside a positive half period the output never wraps negative.
    const size_t in_half = (i / 2) % 40;
    if (in_half > 10 && in_half < 38) {
      if (((i / 80) & 1) == 0) {
        EXPECT_GT(up[i], 16000) << i;
      } else {
        EXPECT_LT(up[i], -16000) << i;
      }
    }
  }
  EXPECT_TRUE(hit_top);
  EXPECT_TRUE(hit_bottom);
  // The extension's sum saturates as well.
  AcmBwe ext;
  const auto wide = Extend(&ext, nb, true);
  for (size_t i = 160; i < wide.size(); ++i) {
    const size_t in_half = ((i - 160) / 2) % 40;
    if (in_half > 10 && in_half < 38 && (((i - 160) / 80) & 1) == 0) {
      EXPECT_GT(wide[i], 0) << i;
    }
  }
}

TEST(AcmBweTest, FirstBlockPlaysTheHighBandOverSilence) {
  const auto speech = test::LoadSpeech("en_male_16k.wav");
  if (speech.empty()) GTEST_SKIP() << "no speech";
  const auto nb = Decimate(std::vector<int16_t>(speech.begin() + 16000, speech.begin() + 24000));
  // Up-sample a run of voiced speech, then extend its last block with a
  // fresh extension.
  AcmBwe up_only;
  int16_t up[160];
  for (size_t at = 0; at + 80 <= nb.size(); at += 80) up_only.BWE_Resample8k_16k(&nb[at], 80, up);
  AcmBwe bwe;
  int16_t out[160];
  ASSERT_EQ(bwe.BWE_Extention8k_16k(up, 160, out), 0);
  // The previous block is silence: what plays is only the rising half of
  // the windowed high band, far below the block itself.
  double e_out = 0, e_in = 0;
  for (int i = 0; i < 160; ++i) {
    e_out += double(out[i]) * out[i];
    e_in += double(up[i]) * up[i];
  }
  ASSERT_GT(e_in, 0.0);
  EXPECT_LT(e_out, 0.01 * e_in);
  // The next call plays that block's low band with the high band around it.
  int16_t out2[160];
  ASSERT_EQ(bwe.BWE_Extention8k_16k(up, 160, out2), 0);
  double e_diff = 0;
  for (int i = 0; i < 160; ++i) e_diff += double(out2[i] - up[i]) * (out2[i] - up[i]);
  EXPECT_LT(e_diff, 0.1 * e_in);
}

TEST(AcmBweTest, SilenceAfterSpeechEndsWithTheOverlapAndThenStaysSilent) {
  AcmBwe bwe;
  const auto nb = Noise(800, 6000, 3);
  Extend(&bwe, nb, true);
  int16_t zeros[160] = {}, out[160];
  // The frame over the last noise block and a silent one plays that block.
  ASSERT_EQ(bwe.BWE_Extention8k_16k(zeros, 160, out), 0);
  double e = 0;
  for (int16_t s : out) e += double(s) * s;
  EXPECT_GT(e, 160.0 * 1000 * 1000);
  // Then silence in, silence out, frame after frame.
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(bwe.BWE_Extention8k_16k(zeros, 160, out), 0);
    for (int16_t s : out) ASSERT_LE(std::abs(s), 1) << k;
  }
  ASSERT_EQ(bwe.BWE_Extention8k_16k(zeros, 160, out), 0);
  for (int16_t s : out) EXPECT_EQ(s, 0);
}

TEST(AcmBweTest, GainAboveEightReusesThePreviousGain) {
  AcmBwe bwe;
  float a_low[13] = {1.0f};
  float a_high[21] = {2.0f};
  float gain = 0;
  bwe.set_previous_gain(0.75f);
  bwe.FindHbGainByRatio(a_low, 12, a_high, 20, &gain);
  EXPECT_NEAR(gain, 2.0f, 1e-3);
  a_high[0] = 10.0f;  // ratio 10
  bwe.FindHbGainByRatio(a_low, 12, a_high, 20, &gain);
  EXPECT_FLOAT_EQ(gain, 0.75f);
  a_high[0] = 8.0f;  // exactly 8 (less the guards) is kept
  bwe.FindHbGainByRatio(a_low, 12, a_high, 20, &gain);
  EXPECT_NEAR(gain, 8.0f, 1e-3);
}

TEST(AcmBweTest, LevinsonCases) {
  // Silence leaves a[0] and zeroes the rest.
  float r0[13] = {};
  float a[13];
  for (float& v : a) v = 5.0f;
  AcmBwe::LevinsonRecursion(r0, a, 12);
  EXPECT_EQ(a[0], 5.0f);
  for (int k = 1; k <= 12; ++k) EXPECT_EQ(a[k], 0.0f);
  // A first-order process: A(z) = 1 - rho z^-1.
  float r1[13];
  for (int k = 0; k <= 12; ++k) r1[k] = std::pow(0.9f, float(k));
  AcmBwe::LevinsonRecursion(r1, a, 12);
  EXPECT_NEAR(a[1], -0.9f, 1e-4);
  for (int k = 2; k <= 12; ++k) EXPECT_NEAR(a[k], 0.0f, 1e-4);
  // A constant correlation (a pure DC signal) drives the error to zero at
  // order 1: the recursion stops there rather than divide by it.
  float r2[13];
  for (float& v : r2) v = 1.0f;
  AcmBwe::LevinsonRecursion(r2, a, 12);
  for (int k = 0; k <= 12; ++k) EXPECT_TRUE(std::isfinite(a[k]));
  EXPECT_EQ(a[0], 1.0f);
  // Non-finite input gives no coefficients.
  float r3[13] = {INFINITY, 1.0f};
  AcmBwe::LevinsonRecursion(r3, a, 12);
  for (int k = 1; k <= 12; ++k) EXPECT_EQ(a[k], 0.0f);
}

TEST(AcmBweTest, CepstrumRoundTrip) {
  AcmBwe bwe;
  // A stable order-2 resonance, taken to its cepstrum and back.
  float a[21] = {1.0f, -1.2f, 0.6f};
  float c[20];
  AcmBwe::Lpc2Cc(a, c, 20);
  EXPECT_NEAR(c[0], 1.2f, 1e-6);                      // c1 = -a1
  EXPECT_NEAR(c[1], -0.6f + 0.5f * 1.44f, 1e-5);      // c2 = -a2 + a1^2 / 2
  float back[21];
  bwe.Cc2Lpc(c, back, 20, 20);
  EXPECT_NEAR(back[1], -1.2f, 0.02);
  EXPECT_NEAR(back[2], 0.6f, 0.02);
  for (int k = 3; k <= 20; ++k) EXPECT_NEAR(back[k], 0.0f, 0.02) << k;
}

TEST(AcmBweTest, ArmaFilterCarriesItsStateAcrossCalls) {
  const float A[3] = {2.0f, -0.5f, 0.25f}, B[3] = {1.0f, 0.5f, -0.25f};
  std::vector<float> x(50);
  for (int i = 0; i < 50; ++i) x[i] = std::sin(0.3f * i);
  float ys1[2] = {}, xs1[2] = {}, ys2[2] = {}, xs2[2] = {};
  std::vector<float> whole(50), parts(50);
  ARMAFilter(x.data(), 50, A, ys1, 3, B, xs1, 3, whole.data());
  ARMAFilter(x.data(), 1, A, ys2, 3, B, xs2, 3, parts.data());
  ARMAFilter(x.data() + 1, 20, A, ys2, 3, B, xs2, 3, parts.data() + 1);
  ARMAFilter(x.data() + 21, 29, A, ys2, 3, B, xs2, 3, parts.data() + 21);
  for (int i = 0; i < 50; ++i) EXPECT_FLOAT_EQ(whole[i], parts[i]) << i;
  // y[0] = B0 x0 / A0, y[1] = (x1 + 0.5 x0 + 0.5 y0) / 2
  EXPECT_FLOAT_EQ(whole[0], x[0] / 2);
  EXPECT_NEAR(whole[1], (x[1] + 0.5f * x[0] + 0.5f * whole[0]) / 2, 1e-6);
}

TEST(AcmBweTest, SeededInputsNeverRunAway) {
  std::mt19937 rng(58);
  for (int round = 0; round < 30; ++round) {
    AcmBwe bwe;
    int16_t in[80], up[160], out[160];
    for (int b = 0; b < 100; ++b) {
      const int kind = rng() % 4;
      for (int i = 0; i < 80; ++i) {
        if (kind == 0) in[i] = int16_t(rng());
        if (kind == 1) in[i] = 0;
        if (kind == 2) in[i] = (i & 1) ? 32767 : -32768;
        if (kind == 3) in[i] = int16_t(20000 * std::sin(0.05 * (b * 80 + i)));
      }
      ASSERT_EQ(bwe.BWE_Resample8k_16k(in, 80, up), 160);
      ASSERT_EQ(bwe.BWE_Extention8k_16k(up, 160, out), 0);
    }
    // Back to silence: two frames later the output is silent again.
    std::memset(up, 0, sizeof up);
    for (int b = 0; b < 3; ++b) bwe.BWE_Extention8k_16k(up, 160, out);
    for (int16_t s : out) ASSERT_EQ(s, 0);
  }
}

// en_female (never seen in training) at 8 kHz: the extension comes closer to
// the 16 kHz original than up-sampling alone, and its 4-8 kHz energy in
// voiced frames is within 6 dB of the original's.
TEST(AcmBweTest, ExtendsUnseenSpeechTowardsTheOriginal) {
  const auto wb = test::LoadSpeech("en_female_16k.wav");
  if (wb.empty()) GTEST_SKIP() << "no speech";
  const auto nb = Decimate(wb);
  AcmBwe plain_bwe, ext_bwe;
  const auto plain = Extend(&plain_bwe, nb, false);
  const auto ext = Extend(&ext_bwe, nb, true);
  const int plain_delay = test::BestDelay(wb, plain, 100);
  const int ext_delay = plain_delay + 160;  // one block of overlap-add delay
  const double lsd_plain = test::LogSpectralDistance(wb, plain, plain_delay, 16000);
  const double lsd_ext = test::LogSpectralDistance(wb, ext, ext_delay, 16000);

  // 4-8 kHz energy over voiced frames: loud, with the low band dominating.
  test::FrameSpectrum spectrum(160);
  double high_ref = 0, high_ext = 0;
  int voiced = 0;
  for (size_t at = 0; at + 160 + ext_delay <= ext.size() && at + 160 <= wb.size(); at += 160) {
    const auto r = spectrum.Db(&wb[at]);
    const auto e = spectrum.Db(&ext[at + ext_delay]);
    double low = 0, high = 0, high_e = 0;
    const int half = int(r.size()) / 2;
    for (int k = 0; k < int(r.size()); ++k) {
      const double p = std::pow(10.0, r[k] / 10);
      (k < half ? low : high) += p;
      if (k >= half) high_e += std::pow(10.0, e[k] / 10);
    }
    if (10 * std::log10(low + high) < -35 || low < 10 * high) continue;
    high_ref += high;
    high_ext += high_e;
    ++voiced;
  }
  const double high_db = 10 * std::log10(high_ext / high_ref);
  printf("bandwidth extension on en_female: distance %.2f dB (up-sampling alone %.2f dB, "
         "ratio %.3f); voiced 4-8 kHz energy %+.2f dB over %d frames\n",
         lsd_ext, lsd_plain, lsd_ext / lsd_plain, high_db, voiced);
  ASSERT_GT(voiced, 100);
  EXPECT_LE(lsd_ext, 0.8 * lsd_plain);
  EXPECT_LE(std::fabs(high_db), 6.0);
}

}  // namespace
}  // namespace acm2
}  // namespace TavixRTC
