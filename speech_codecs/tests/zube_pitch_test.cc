// Pitch analysis core on silence, periodic signals at every core rate and
// random input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "speech_codecs/tests/zube_codec_harness.h"
#include "speech_codecs/zube/core/zube_pitch.h"
#include "speech_codecs/zube/core/zube_tables.h"

namespace {

// Glottal-like pulses through a resonance: a pulse at the first sample and
// then period(n) samples after the pulse at n.
std::vector<int16_t> ResonantPulses(size_t length, int fs_kHz, double amp, const std::function<double(size_t)>& period) {
  std::vector<int16_t> x(length);
  double y1 = 0, y2 = 0, next = 0;
  const double w = 2 * M_PI * 700.0 / (fs_kHz * 1000.0);
  for (size_t n = 0; n < x.size(); n++) {
    double e = 0;
    if (n >= next) {
      e = amp;
      next += period(n);
    }
    const double y = e + 2 * 0.95 * std::cos(w) * y1 - 0.9025 * y2;
    y2 = y1;
    y1 = y;
    x[n] = static_cast<int16_t>(std::lround(std::fmax(-32768, std::fmin(32767, 0.2 * y))));
  }
  return x;
}

// Period T samples over the 40 ms the search reads.
std::vector<int16_t> Voiced(int fs_kHz, double period, double amp) {
  return ResonantPulses(40 * fs_kHz, fs_kHz, amp, [period](size_t) { return period; });
}

TEST(ZubePitch, SilenceIsUnvoiced) {
  for (int fs : {8, 12, 16, 24}) {
    std::vector<int16_t> zero(40 * fs, 0);
    int lags[4] = {7, 7, 7, 7}, lag_index = 5, contour = 5;
    int32_t corr = 1000;
    EXPECT_EQ(ZUBE_pitch_analysis_core(zero.data(), lags, &lag_index, &contour, &corr, 0, 45875, 14000, fs, 2, 0), 1);
    for (int l : lags) EXPECT_EQ(l, 0);
    EXPECT_EQ(lag_index, 0);
    EXPECT_EQ(contour, 0);
    EXPECT_EQ(corr, 0);
  }
}

TEST(ZubePitch, PeriodicSignalsAreFoundAtEveryRate) {
  for (int fs : {8, 12, 16, 24}) {
    for (double period_ms : {3.0, 5.5, 9.0, 14.0}) {
      for (int complexity = 0; complexity < 3; complexity++) {
        const double period = period_ms * fs;
        const auto x = Voiced(fs, period, 20000);
        int lags[4], lag_index, contour;
        int32_t corr = 0;
        ASSERT_EQ(ZUBE_pitch_analysis_core(x.data(), lags, &lag_index, &contour, &corr, 0, 45875, 9000, fs,
                                           complexity, 0),
                  0)
            << fs << " kHz, " << period_ms << " ms, complexity " << complexity;
        for (int k = 0; k < 4; k++) {
          // The lag or, for short periods, a multiple of it.
          const double ratio = lags[k] / period;
          EXPECT_NEAR(ratio, std::round(ratio), 0.08) << fs << " " << period_ms << " " << k << " lag " << lags[k];
          EXPECT_GE(lags[k], 2 * fs - 9);
        }
        EXPECT_GT(corr, 16384);
        // The decoder rebuilds the same lags from the two indices.
        int decoded[4];
        ZUBE_decode_pitch(lag_index, contour, decoded, fs);
        for (int k = 0; k < 4; k++) EXPECT_EQ(decoded[k], lags[k]) << k;
        if (fs == 8) {
          EXPECT_LE(lag_index, 128);
          EXPECT_LT(contour, complexity > 0 ? 11 : 3);
        } else {
          EXPECT_GE(contour, ZUBE_cbk_offsets_stage3[complexity]);
          EXPECT_LT(contour, ZUBE_cbk_offsets_stage3[complexity] + ZUBE_cbk_sizes_stage3[complexity]);
          EXPECT_LE(lag_index, 16 * fs);
        }
      }
    }
  }
}

TEST(ZubePitch, ScalingKeepsSumsInRange) {
  std::vector<int16_t> loud(160, -32768);
  EXPECT_EQ(SKP_FIX_P_Ana_find_scaling(loud.data(), 160, 80), 30 + 17 - 9 - 30);
  std::vector<int16_t> quiet(160, 100);
  EXPECT_EQ(SKP_FIX_P_Ana_find_scaling(quiet.data(), 160, 80), 0);
}

TEST(ZubePitch, SeededRandomInputStaysInRange) {
  std::mt19937 rng(31);
  static const int kRates[4] = {8, 12, 16, 24};
  for (int trial = 0; trial < 200; trial++) {
    const int fs = kRates[trial % 4];
    std::vector<int16_t> x(40 * fs);
    const int kind = (trial / 4) % 3;
    for (size_t n = 0; n < x.size(); n++) {
      x[n] = kind == 0 ? static_cast<int16_t>(rng()) : kind == 1 ? ((n / 5) % 2 ? 32767 : -32768) : static_cast<int16_t>(rng() % 3);
    }
    int lags[4], lag_index, contour;
    int32_t corr = static_cast<int32_t>(rng() % 32768);
    const int voiced = ZUBE_pitch_analysis_core(x.data(), lags, &lag_index, &contour, &corr,
                                                static_cast<int>(rng() % (18 * fs)), 45875, 9000, fs, trial % 3, 0);
    if (voiced == 0) {
      for (int l : lags) {
        EXPECT_GE(l, 2 * fs - 9);
        EXPECT_LE(l, 18 * fs + 9);
      }
    }
  }
}

// A low voice gliding down, again and again: in each 60 ms stretch the
// period rises from p0 to 1.45 p0.
std::vector<int16_t> GlidingVoice(int hz, double p0_ms, int stretches) {
  const int fs = hz / 1000, span = 60 * fs;
  return ResonantPulses(span * stretches, fs, 11000, [=](size_t n) {
    return p0_ms * fs * (1 + 0.45 * static_cast<double>(n % span) / span);
  });
}

// Through the whole codec: the encoder's lags for low gliding voices always
// leave the decoder something to rebuild them from, so no frame is taken
// for corrupt (at 12 kHz the widest contours used to reach past it).
TEST(ZubePitch, GlidingLowVoicesDecodeAtEveryRateAndComplexity) {
  for (int hz : {8000, 12000, 16000, 24000}) {
    for (int complexity = 0; complexity < 3; complexity++) {
      for (double p0_ms : {14.0, 15.5, 17.0}) {
        zube_harness::EncSettings settings;
        settings.api_hz = settings.max_hz = hz;
        settings.rate = hz == 8000 ? 12000 : 24000;
        settings.complexity = complexity;
        std::vector<int> results;
        const auto packets = zube_harness::EncodeAll(settings, GlidingVoice(hz, p0_ms, 12), &results);
        zube_harness::Decoder dec(hz);
        for (size_t i = 0; i < packets.size(); i++) {
          ASSERT_EQ(results[i], 0) << hz << " Hz c" << complexity << " " << p0_ms << " ms packet " << i;
          ASSERT_FALSE(packets[i].empty());
          dec.Packet(packets[i].data(), static_cast<int>(packets[i].size()), false);
          EXPECT_EQ(dec.last_result, 0) << hz << " Hz c" << complexity << " " << p0_ms << " ms packet " << i;
        }
      }
    }
  }
}

}  // namespace
