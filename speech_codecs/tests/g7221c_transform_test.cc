// The coder's lapped transform: the factorised fixed-point DCT-IV against a
// direct double-precision DCT-IV at every scaling shift the analysis picks,
// the synthesis cascade likewise, and analysis then synthesis returning the
// speech one frame later.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "speech_codecs/g7221c/g7221c_transform.h"
#include "tests/support/test_data.h"

namespace {

constexpr int kN = 640;

// The orthonormal DCT-IV, summed directly.
std::vector<double> DirectDct4(const std::vector<double>& x) {
  std::vector<double> y(kN);
  const double scale = std::sqrt(2.0 / kN);
  for (int k = 0; k < kN; ++k) {
    double acc = 0;
    for (int n = 0; n < kN; ++n) {
      acc += x[n] * std::cos(M_PI * (2 * n + 1) * (2 * k + 1) / (4.0 * kN));
    }
    y[k] = scale * acc;
  }
  return y;
}

double SnrDb(const std::vector<double>& ref, const std::vector<double>& got) {
  double s = 0, e = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    s += ref[i] * ref[i];
    e += (ref[i] - got[i]) * (ref[i] - got[i]);
  }
  return 10 * std::log10(s / std::max(e, 1e-30));
}

// Frames of seeded noise over levels from near silence to clipping, some
// sparse (a few pulses), so the analysis picks every shift from 9 down to -1.
TEST(G7221CTransformTest, AnalysisMatchesDirectDctAtEveryScalingShift) {
  std::mt19937 rng(7221);
  std::set<int> shifts;
  const double kLevels[] = {0.5, 2, 6, 15, 40, 90, 200, 400, 900, 2000, 4000, 9000, 20000, 32000};
  for (double level : kLevels) {
    for (int sparse = 0; sparse < 2; ++sparse) {
      std::normal_distribution<double> gauss(0, level);
      std::vector<int16_t> old_samples(kN), new_samples(kN), block(kN), coefs(kN);
      for (int i = 0; i < kN; ++i) {
        double v = sparse ? ((i % 97) == 3 ? level * 3 : 0) : gauss(rng);
        old_samples[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v)));
        v = sparse ? ((i % 89) == 5 ? -level * 3 : 0) : gauss(rng);
        new_samples[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v)));
      }
      int shift = g7221c_fold_and_scale(new_samples.data(), old_samples.data(), block.data());
      shifts.insert(shift);
      g7221c_dct4_analysis(block.data(), coefs.data());
      std::vector<double> x(block.begin(), block.end());
      std::vector<double> ref = DirectDct4(x);
      // The cascade itself, read out 256 times finer than the coefficients
      // so the final rounding does not hide its own errors.
      std::vector<int32_t> in(block.begin(), block.end()), fine(kN);
      g7221c_dct4(in.data(), fine.data(), -2);
      std::vector<double> fine_ref(kN), fine_got(fine.begin(), fine.end());
      for (int i = 0; i < kN; ++i) fine_ref[i] = ref[i] * 32;
      EXPECT_GE(SnrDb(fine_ref, fine_got), 60.0)
          << "level " << level << " sparse " << sparse << " shift " << shift;
      // The 16-bit coefficients are those values rounded.
      double worst = 0;
      for (int i = 0; i < kN; ++i) worst = std::max(worst, std::fabs(coefs[i] - ref[i] / 8));
      EXPECT_LE(worst, 1.0) << "level " << level << " sparse " << sparse << " shift " << shift;
      // The new frame is kept as the next call's old frame.
      EXPECT_EQ(old_samples, new_samples);
    }
  }
  for (int s = -1; s <= 9; ++s) EXPECT_TRUE(shifts.count(s)) << "shift " << s << " never picked";
}

// The synthesis cascade is 8 x the orthonormal DCT-IV, undone by the shift.
TEST(G7221CTransformTest, SynthesisCascadeMatchesDirectDct) {
  std::mt19937 rng(22);
  for (int level : {30, 300, 3000, 12000}) {
    std::normal_distribution<double> gauss(0, level);
    std::vector<int32_t> in(kN), out(kN);
    std::vector<double> x(kN);
    for (int i = 0; i < kN; ++i) {
      in[i] = static_cast<int32_t>(std::max(-32768.0, std::min(32767.0, gauss(rng))));
      x[i] = in[i];
    }
    // Read out 16 times finer than the decoder does, for the same reason.
    g7221c_dct4(in.data(), out.data(), -4);
    std::vector<double> ref = DirectDct4(x);
    for (double& v : ref) v *= 8 * 16;
    std::vector<double> got(out.begin(), out.end());
    EXPECT_GE(SnrDb(ref, got), 60.0) << "level " << level;
  }
}

// Without quantisation the two sides rebuild the input one frame later.
TEST(G7221CTransformTest, AnalysisThenSynthesisReturnsTheSpeechOneFrameLater) {
  kolvane::test::Wav wav;
  const std::string path = kolvane::test::SpeechFile("en_female_48k.wav");
  ASSERT_TRUE(kolvane::test::ReadWav(path, &wav)) << path;
  // The property does not depend on the rate: the 48 kHz samples are taken
  // as a 32 kHz signal with more high-frequency content, the harder case.
  const std::vector<int16_t>& pcm = wav.samples;
  const size_t frames = std::min<size_t>(pcm.size() / kN, 500);
  ASSERT_GT(frames, 100u);
  std::vector<int16_t> old_samples(kN, 0), old_half(kN / 2, 0), coefs(kN), out(kN);
  std::vector<int16_t> rebuilt;
  for (size_t f = 0; f < frames; ++f) {
    std::vector<int16_t> frame(pcm.begin() + f * kN, pcm.begin() + (f + 1) * kN);
    int shift = g7221c_samples_to_rmlt_coefs(frame.data(), old_samples.data(), coefs.data());
    g7221c_rmlt_coefs_to_samples(coefs.data(), old_half.data(), out.data(), shift);
    rebuilt.insert(rebuilt.end(), out.begin(), out.end());
  }
  double s = 0, e = 0;
  for (size_t i = kN; i < rebuilt.size(); ++i) {
    double ref = pcm[i - kN];
    s += ref * ref;
    e += (ref - rebuilt[i]) * (ref - rebuilt[i]);
  }
  double snr = 10 * std::log10(s / std::max(e, 1e-30));
  std::printf("analysis-synthesis SNR %.1f dB over %zu frames\n", snr, frames);
  EXPECT_GE(snr, 55.0);
}

}  // namespace
