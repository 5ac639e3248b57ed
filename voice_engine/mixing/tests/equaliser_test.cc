/*
 * Checks the equaliser by measuring it from outside. Impulse sends a single pulse through a
 * GraphicEQ and ResponseDb turns the result into a gain at any frequency, which gives the flatness
 * at unity gains and the depth and place of each cut. Other tests cover band numbers, a change of
 * rate and the conversion to and from 16-bit samples. The last one runs noise and speech through
 * both the equaliser and a Python model and compares them sample by sample.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"
#include "voice_engine/mixing/enhance/graphic_eq.h"

namespace TavixRTC {
namespace {

// Magnitude response in dB at |hz| from an impulse response.
double ResponseDb(const std::vector<float>& h, double hz, int rate) {
  // Sums the Fourier transform at this one frequency, which need not fall on a bin. A lone 1 at
  // the start gives a sum of 1, or 0 dB.
  std::complex<double> sum = 0;
  for (size_t i = 0; i < h.size(); i++)
    sum += static_cast<double>(h[i]) * std::polar(1.0, -2 * M_PI * hz * static_cast<double>(i) / rate);
  return 20 * std::log10(std::abs(sum));
}

std::vector<float> Impulse(GraphicEQ& eq, int n) {
  std::vector<float> x(static_cast<size_t>(n), 0.0f);
  // The pulse has half scale and the result is doubled to make up for it, which holds because the
  // filters are linear.
  x[0] = 0.5f;
  // The filters work in place and carry their state from call to call. The last block may be
  // short: 16384 samples are 102 blocks of 160 and one of 64.
  for (int at = 0; at < n; at += 160) eq.ProcessEqualization(x.data() + at, std::min(160, n - at));
  for (float& v : x) v *= 2.0f;
  return x;
}

TEST(EqualiserTest, BandsAndRefusals) {
  GraphicEQ eq16(16000, 9);
  EXPECT_EQ(eq16.band_count(), 9);
  // A low band takes all those beneath it along, so 2 lowers bands 0 to 2; band 7 further down is
  // lowered alone. Each loses a factor of 1/√2, about 3 dB.
  EXPECT_TRUE(eq16.IncreaseSuppression(2));
  for (int b = 0; b <= 2; b++) EXPECT_FLOAT_EQ(eq16.band_gain(b), 0.70710677f);
  EXPECT_FLOAT_EQ(eq16.band_gain(3), 1.0f);
  EXPECT_TRUE(eq16.IncreaseSuppression(7));
  EXPECT_FLOAT_EQ(eq16.band_gain(7), 0.70710677f);
  EXPECT_FLOAT_EQ(eq16.band_gain(6), 1.0f);
  GraphicEQ eq8(8000, 8);
  // With 8 bands the valid numbers are 0 to 7, so 8 is the first one refused.
  EXPECT_FALSE(eq8.IncreaseSuppression(9));
  EXPECT_FALSE(eq8.IncreaseSuppression(8));
  EXPECT_FALSE(eq8.IncreaseSuppression(-1));
  // A rate without a band layout gives no bands, and the samples must then come out exactly as
  // they went in.
  GraphicEQ other(44100, 10);
  EXPECT_EQ(other.band_count(), 0);
  std::vector<float> x = {0.1f, -0.2f, 0.3f};
  other.ProcessEqualization(x.data(), 3);  // passes through
  EXPECT_EQ(x[1], -0.2f);
  EXPECT_EQ(Equalization::MapFrequencySubband(1000), 6);
  EXPECT_EQ(Equalization::MapFrequencySubband(20000), 10);
  EXPECT_EQ(Equalization::MapFrequencySubband(0), 0);
}

TEST(EqualiserTest, RateChangeToMoreBandsStaysInItsStates) {
  // Made for 8 kHz with 8 states' worth, then moved to 32 kHz's 10 bands.
  GraphicEQ eq(8000, 8);
  // The band count follows the new rate and not the 8 passed here, so the filter states must have
  // room for 10.
  eq.ResetSampleRate(32000, 8);
  EXPECT_EQ(eq.band_count(), 10);
  std::vector<float> x(320, 0.25f);
  EXPECT_EQ(eq.ProcessEqualization(x.data(), 320), 0);
  for (float v : x) ASSERT_TRUE(std::isfinite(v));
}

TEST(EqualiserTest, BlockConversionsAtFullScale) {
  Equalization eq(nullptr);
  ASSERT_EQ(eq.Initialize(16000, 160, 9), 0);
  // Both ends of the range are included because uneven scaling shows there: dividing by 32768 and
  // multiplying by 32767 would turn -32768 into -32767.
  std::vector<short> s = {-32768, 32767, 0, 1, -1, 16384, -16384};
  std::vector<short> copy = s;
  eq.ProcessBlock(s.data(), static_cast<int>(s.size()));
  EXPECT_EQ(s, copy);  // disabled: to float and back unchanged
}

TEST(EqualiserTest, UnityGainsAreFlat) {
  for (int rate : {8000, 16000, 32000}) {
    GraphicEQ eq(rate, 10);
    const std::vector<float> h = Impulse(eq, 16384);
    double lo = 1e9, hi = -1e9;
    // Steps of 2% spread the points evenly over the octaves. The upper end follows the rate: 3040
    // Hz at 8 kHz, 12160 Hz at 32 kHz.
    for (double f = 30; f <= 0.38 * rate; f *= 1.02) {
      const double db = ResponseDb(h, f, rate);
      lo = std::min(lo, db);
      hi = std::max(hi, db);
    }
    std::printf("%d Hz: unity response %.3f to %+.3f dB over 30 Hz-%.0f Hz\n", rate, lo, hi, 0.38 * rate);
    EXPECT_GE(lo, -1.0) << rate;
    EXPECT_LE(hi, 0.25) << rate;
  }
}

TEST(EqualiserTest, SuppressionLowersItsOctave) {
  for (int rate : {8000, 16000}) {
    // Band 6 is centred on 31.25 * 64 = 2000 Hz; one more octave would be 4000 Hz, half the lower
    // rate.
    for (int b = 1; b <= 6; b++) {
      GraphicEQ flat(rate, 10), cut(rate, 10);
      ASSERT_TRUE(cut.IncreaseSuppression(b));
      const std::vector<float> h0 = Impulse(flat, 8192), h1 = Impulse(cut, 8192);
      const double centre = 31.25 * std::pow(2.0, b);
      // Measured against an untouched equaliser, so that the ripple of the unity response cancels
      // out.
      const double drop = ResponseDb(h0, centre, rate) - ResponseDb(h1, centre, rate);
      double largest = 0, at = 0;
      for (double f = 20; f <= 0.45 * rate; f *= 1.02) {
        const double d = ResponseDb(h0, f, rate) - ResponseDb(h1, f, rate);
        // The small margin keeps the first of several equal peaks, so rounding cannot move |at|.
        if (d > largest + 1e-9) {
          largest = d;
          at = f;
        }
      }
      std::printf("%d Hz band %d: %.3f dB at %.1f Hz, largest %.3f dB at %.1f Hz\n", rate, b, drop,
                  centre, largest, at);
      EXPECT_NEAR(drop, 3.0, 0.15) << rate << " " << b;
      if (b > 4) {
        // One band alone: its centre is where it cuts most.
        EXPECT_LE(largest, 3.15) << rate << " " << b;
        EXPECT_NEAR(at, centre, centre * 0.10) << rate << " " << b;
      } else {
        // Bands 0..b all lose 3 dB: their overlaps below the centre add a
        // little (3.2-3.4 dB a fifth below it).
        EXPECT_LE(largest, 3.5) << rate << " " << b;
        EXPECT_LT(at, centre) << rate << " " << b;
      }
    }
  }
}

TEST(EqualiserTest, MatchesTheReferenceModel) {
  if (std::system("/usr/bin/python3 -c 'import numpy' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "numpy missing";
  const std::string dir = kolvane::test::MakeTempDir("eq_reference");
  kolvane::test::Wav speech;
  const std::string path = kolvane::test::SpeechFile("en_female_16k.wav");
  // Speech is optional: without the file the comparison runs on noise alone.
  const bool have_speech = !path.empty() && kolvane::test::ReadWav(path, &speech);
  for (int rate : {8000, 16000, 32000}) {
    std::vector<float> x(static_cast<size_t>(rate));  // one second
    uint32_t seed = 5;
    for (size_t i = 0; i < x.size(); i++) {
      // Unsigned wrap-around is intended here, and the fixed seed gives the same noise on every
      // run.
      seed = seed * 1664525u + 1013904223u;
      const float noise = static_cast<float>(static_cast<int32_t>(seed) / 2147483648.0) * 0.3f;
      const float voice = have_speech ? speech.samples[i % speech.samples.size()] / 32768.0f : 0.0f;
      x[i] = 0.6f * voice + noise;
    }
    GraphicEQ eq(rate, 10);
    // These two calls must match the "6 2" at the end of the command below, or the model filters
    // differently.
    eq.IncreaseSuppression(6);
    eq.IncreaseSuppression(2);
    // The input is kept apart because the equaliser overwrites its buffer and the model needs the
    // original samples.
    std::vector<float> y = x;
    for (size_t at = 0; at < y.size(); at += static_cast<size_t>(rate / 100))
      eq.ProcessEqualization(y.data() + at, rate / 100);
    const std::string in = dir + "/x.f32", out = dir + "/y.f32";
    FILE* f = std::fopen(in.c_str(), "wb");
    std::fwrite(x.data(), 4, x.size(), f);
    std::fclose(f);
    const std::string cmd = std::string("/usr/bin/python3 ") + KOLVANE_SOURCE_DIR +
                            "/voice_engine/mixing/enhance/tools/eq_reference.py " +
                            std::to_string(rate) + " " + in + " " + out + " 6 2";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::vector<float> ref(x.size());
    f = std::fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // A short output from the model fails here, before any missing samples could be compared as
    // zeros.
    ASSERT_EQ(std::fread(ref.data(), 4, ref.size(), f), ref.size());
    std::fclose(f);
    double worst = 0;
    for (size_t i = 0; i < y.size(); i++) worst = std::max(worst, std::fabs(double(y[i]) - ref[i]));
    std::printf("%d Hz: largest difference from the model %.2e of full scale\n", rate, worst);
    EXPECT_LE(worst, 1e-4) << rate;
  }
  kolvane::test::RemoveTree(dir);
}

}  // namespace
}  // namespace TavixRTC
