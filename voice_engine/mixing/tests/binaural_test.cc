/*
 * Checks the panning and pitch effects on synthetic signals. Render sends a signal block by block
 * through MixBinauralEffectOnFarend in render mode 1 and splits the interleaved result into two
 * ears, which BandEnergy and Lag turn into level and time differences. The amplitude test calls
 * the same function in the default render mode. The other tests cover the step from a position to
 * pan and gain, and the pitch range that leaves a block unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "voice_engine/mixing/effects/hrir_table.h"
#include "voice_engine/mixing/effects/sound_effects.h"

namespace TavixRTC {
namespace {

constexpr int kRate = 32000;

// The fixed seed gives the same samples on each run. The generator's upper 16 bits are at most
// 65535, so the remainder lies in 0 to amplitude - 1; amplitude must not be zero.
std::vector<int16_t> Noise(size_t n, int amplitude) {
  std::vector<int16_t> s(n);
  uint32_t seed = 99;
  for (auto& v : s) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) % amplitude);
  }
  return s;
}

struct Rendered {
  std::vector<double> left, right;
};

Rendered Render(float pan, const std::vector<int16_t>& in) {
  EffectPanningObject e;
  e.render_mode = 1;
  e.pan = pan;
  Rendered r;
  std::vector<int16_t> out(640);
  // Takes whole blocks only and drops a shorter rest. An input of 32000 samples makes exactly 100
  // blocks, so output and input indices then match.
  for (size_t at = 0; at + 320 <= in.size(); at += 320) {
    // The effect adds to what the buffer holds, so the previous block has to be cleared.
    std::fill(out.begin(), out.end(), 0);
    MixBinauralEffectOnFarend(out.data(), in.data() + at, 320, e);
    for (int i = 0; i < 320; i++) {
      r.left.push_back(out[2 * i]);
      r.right.push_back(out[2 * i + 1]);
    }
  }
  return r;
}

// Energy of x in [lo, hi] Hz from a DFT over 1024-sample frames.
double BandEnergy(const std::vector<double>& x, double lo, double hi) {
  double e = 0;
  for (size_t at = 0; at + 1024 <= x.size(); at += 1024) {
    // Both end bins count: 2000 to 6000 Hz gives bins 64 to 192, each 31.25 Hz wide.
    for (int k = static_cast<int>(lo * 1024 / kRate); k <= static_cast<int>(hi * 1024 / kRate); k++) {
      std::complex<double> s = 0;
      for (int i = 0; i < 1024; i++) s += x[at + static_cast<size_t>(i)] * std::polar(1.0, -2 * M_PI * k * i / 1024);
      e += std::norm(s);
    }
  }
  return e;
}

// The lag (samples, fractional) by which b follows a.
double Lag(const std::vector<double>& a, const std::vector<double>& b) {
  double best = -1e300;
  int best_lag = 0;
  std::vector<double> c(61);
  for (int lag = -30; lag <= 30; lag++) {
    double s = 0;
    // The 40-sample margins keep i + lag inside b for lags up to 30 either way; b must be as long
    // as a.
    for (size_t i = 40; i + 40 < a.size(); i++) s += a[i] * b[static_cast<size_t>(static_cast<long>(i) + lag)];
    c[static_cast<size_t>(lag + 30)] = s;
    if (s > best) {
      best = s;
      best_lag = lag;
    }
  }
  const double l = c[static_cast<size_t>(best_lag + 29)], m = c[static_cast<size_t>(best_lag + 30)],
               r = c[static_cast<size_t>(best_lag + 31)];
  // Fits a parabola through the peak and its two neighbours and takes the vertex: 2, 4, 3 give d =
  // -3 and a shift of 0.5 * -1 / -3 = 0.17. Where d is not negative there is no vertex to use and
  // the whole lag stands.
  const double d = l - 2 * m + r;
  return best_lag + (d < 0 ? 0.5 * (l - r) / d : 0);
}

TEST(BinauralTest, LeftAndRightOfTheHead) {
  const std::vector<int16_t> in = Noise(kRate, 8000);
  struct {
    float pan;
    bool left_louder;
  } cases[] = {{-1.0f, true}, {1.0f, false}};
  for (const auto& c : cases) {
    const Rendered r = Render(c.pan, in);
    const double near_db = 10 * std::log10(BandEnergy(c.left_louder ? r.left : r.right, 2000, 6000));
    const double far_db = 10 * std::log10(BandEnergy(c.left_louder ? r.right : r.left, 2000, 6000));
    // The near ear comes first, so the lag is positive for both sides. At 32 samples per ms the
    // expected 0.6 ms is about 19 samples.
    const double lag_ms = (c.left_louder ? Lag(r.left, r.right) : Lag(r.right, r.left)) * 1000 / kRate;
    std::printf("pan %+.0f: near ear %.1f dB above the far one in 2-6 kHz, far ear %.3f ms later\n", c.pan,
                near_db - far_db, lag_ms);
    EXPECT_GE(near_db - far_db, 6.0) << c.pan;
    EXPECT_NEAR(lag_ms, 0.6, 0.15) << c.pan;
  }
  EXPECT_EQ(HrirAzimuth(-1.0f), 90);
  EXPECT_EQ(HrirAzimuth(1.0f), 270);
}

TEST(BinauralTest, AheadIsUnityAndAligned) {
  const std::vector<int16_t> in = Noise(kRate, 8000);
  const Rendered r = Render(0.011f, in);  // azimuth 359: rows 718 and 719
  double in_e = 0, l_e = 0, r_e = 0;
  for (size_t i = 0; i < r.left.size(); i++) {
    in_e += double(in[i]) * in[i];
    l_e += r.left[i] * r.left[i];
    r_e += r.right[i] * r.right[i];
  }
  EXPECT_NEAR(10 * std::log10(l_e / in_e), 0.0, 1.0);
  EXPECT_NEAR(10 * std::log10(r_e / in_e), 0.0, 1.0);
  EXPECT_NEAR(Lag(r.left, r.right), 0.0, 1.0);
  // Row 0 passes a constant at unity after >> 16, × 2.
  int32_t sum = 0;
  // Taps adding up to 32768 turn 1000 into 1000 * 32768 >> 16 = 500, and doubling restores 1000.
  for (int j = 0; j < 25; j++) sum += HRIR_IMPULSE_MATRIX[0][j];
  EXPECT_NEAR(sum, 32768, 2);
  for (int j = 25; j < 47; j++) EXPECT_EQ(HRIR_IMPULSE_MATRIX[0][j], 0);
}

TEST(BinauralTest, LoudInputSaturatesInsteadOfWrapping) {
  std::vector<int16_t> square(3200);
  for (size_t i = 0; i < square.size(); i++) square[i] = (i / 40) % 2 ? -32768 : 32767;
  const Rendered r = Render(-1.0f, square);
  int wrapped = 0;
  // A sum that wrapped would have the opposite sign. The first 100 samples are left out as
  // start-up.
  for (size_t i = 100; i < r.left.size(); i++) {
    const int expect = (i / 40) % 2 ? -1 : 1;
    // The near ear leads by under a millisecond: in the middle of each half
    // period the sign must be the square's.
    if (i % 40 > 25 && r.left[i] * expect < 0) wrapped++;
  }
  EXPECT_EQ(wrapped, 0);
}

TEST(BinauralTest, AmplitudePanning) {
  std::vector<int16_t> in(160, 1000), out(320, 0);
  EffectPanningObject e;
  e.pan = -1.0f;
  MixBinauralEffectOnFarend(out.data(), in.data(), 160, e);
  EXPECT_EQ(out[0], 1000);
  EXPECT_EQ(out[1], 0);
  std::fill(out.begin(), out.end(), 0);
  e.pan = 0.5f;
  MixBinauralEffectOnFarend(out.data(), in.data(), 160, e);
  EXPECT_EQ(out[0], 500);
  EXPECT_EQ(out[1], 1000);
  // 32000 + 1000 must stop at 32767: the effect adds to the buffer with saturation.
  std::fill(out.begin(), out.end(), 32000);
  MixBinauralEffectOnFarend(out.data(), in.data(), 160, e);
  EXPECT_EQ(out[1], 32767);
}

TEST(BinauralTest, SoundPositions) {
  // In these cases the gain is one over the distance: 3 away gives 1/3, 2 away gives 0.5.
  struct {
    float y, z, pan, gain;
  } cases[] = {{1, 0, 1.0f, 1.0f}, {0, 3, 0.0f, 1.0f / 3}, {-2, 0, -1.0f, 0.5f}};
  for (const auto& c : cases) {
    const SoundPosition p = ComputeSoundPosition(c.y, c.z);
    EXPECT_NEAR(p.pan, c.pan, 1e-4) << c.y << " " << c.z;
    EXPECT_NEAR(p.gain, c.gain, 1e-6) << c.y << " " << c.z;
  }
  EXPECT_EQ(HrirAzimuth(ComputeSoundPosition(1, 0).pan), 270);
}

TEST(BinauralTest, PitchTestInSinglePrecision) {
  for (float pitch : {1.04f, 1.05f, 1.06f}) {
    EffectPanningObject e;
    e.pitch = pitch;
    e.sample_rate = 16000;
    std::vector<int16_t> block(160), copy;
    for (int b = 0; b < 5; b++) {
      for (int i = 0; i < 160; i++) block[static_cast<size_t>(i)] = static_cast<int16_t>(3000 * std::sin(0.1 * (b * 160 + i)));
      copy = block;
      HandleEffectPitchShift(block.data(), 1, 160, e);
    }
    // 1.05f itself still counts as no shift; 1.055f only separates the cases. The block compared
    // is the last of five.
    if (pitch < 1.055f) {
      EXPECT_EQ(block, copy) << pitch;
    } else {
      EXPECT_NE(block, copy) << pitch;
    }
  }
}

}  // namespace
}  // namespace TavixRTC
