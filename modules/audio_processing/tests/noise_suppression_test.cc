// The noise suppression component through the module: settings, the three
// figures it reports, its noise estimate on pink noise, band alignment at 32
// and 48 kHz, and suppression of real speech in noise.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/ns/nsx_core.h"
#include "modules/audio_processing/tests/speech_mix.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"

namespace TavixRTC {
namespace {

using tavix::media::MediaEngineContext;
using tavix::media::MediaEngineParameterCollection;

struct Module {
  MediaEngineParameterCollection parameters;
  MediaEngineContext context{&parameters};
  Config config;
  std::unique_ptr<AudioProcessing> apm;
  int rate;
  explicit Module(int r = 16000) : rate(r) {
    config.SetContext(&context);
    apm.reset(AudioProcessing::Create(&config, 0));
    EXPECT_NE(nullptr, apm);
    EXPECT_EQ(0, apm->set_sample_rate_hz(rate));
  }
  // Runs |in| through ProcessStream in 10 ms mono blocks (a partial tail is dropped).
  std::vector<int16_t> Run(const std::vector<int16_t>& in) {
    const int n = rate / 100;
    std::vector<int16_t> out;
    AudioFrame frame;
    for (size_t pos = 0; pos + size_t(n) <= in.size(); pos += size_t(n)) {
      frame.sample_rate_hz_ = rate;
      frame.num_channels_ = 1;
      frame.length_per_channel_ = n;
      frame.frame_energy_ = 1;
      std::copy(in.begin() + long(pos), in.begin() + long(pos) + n, frame.samples_);
      EXPECT_EQ(0, apm->ProcessStream(&frame));
      out.insert(out.end(), frame.samples_, frame.samples_ + n);
    }
    return out;
  }
};

std::vector<int16_t> WhiteNoise(size_t n, double rms, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> dist(0.0, rms);
  std::vector<int16_t> v(n);
  for (auto& s : v) s = int16_t(std::max(-32768.0, std::min(32767.0, dist(rng))));
  return v;
}

TEST(NoiseSuppressionComponent, LevelsAndSpeechProbability) {
  Module m;
  NoiseSuppression* ns = m.apm->noise_suppression2();
  EXPECT_EQ(NoiseSuppression::kModerate, ns->level());
  EXPECT_FLOAT_EQ(-4.f, ns->speech_probability());
  EXPECT_EQ(AudioProcessing::kBadParameterError, ns->set_level(static_cast<NoiseSuppression::Level>(4)));
  EXPECT_EQ(AudioProcessing::kBadParameterError, ns->set_level(static_cast<NoiseSuppression::Level>(-1)));
  EXPECT_EQ(NoiseSuppression::kModerate, ns->level());
  EXPECT_EQ(0, ns->Enable(true));
  EXPECT_TRUE(ns->is_enabled());
  EXPECT_EQ(0, ns->set_level(NoiseSuppression::kVeryHigh));
  EXPECT_EQ(NoiseSuppression::kVeryHigh, ns->level());
  m.Run(WhiteNoise(1600, 1000, 1));
  EXPECT_FLOAT_EQ(-4.f, ns->speech_probability());
  EXPECT_EQ(129, ns->noise_freq_num());
  EXPECT_EQ(0, ns->Enable(false));
  EXPECT_FALSE(ns->is_enabled());
}

TEST(NoiseSuppressionComponent, FiguresWithoutHandlesAndFresh) {
  Module m;
  NoiseSuppression* ns = m.apm->noise_suppression2();
  EXPECT_EQ(255, ns->signal2noise_ratio());
  EXPECT_EQ(39, ns->background_noise());
  EXPECT_EQ(std::vector<float>(129, 0.f), ns->noise_estimate());
  ASSERT_EQ(0, ns->Enable(true));
  // A fresh suppressor: ratio 0 (held at 0.005) and background 0.
  EXPECT_EQ(1, ns->signal2noise_ratio());
  EXPECT_EQ(39, ns->background_noise());
}

TEST(NoiseSuppressionComponent, NoiseEstimateFollowsPinkNoiseSpectrum) {
  int rate = 0;
  const std::vector<int16_t> pink = kolvane::test::LoadSpeech("pink_noise_16k.wav", &rate);
  ASSERT_EQ(16000, rate);
  ASSERT_GE(pink.size(), size_t(3 * rate));
  const std::vector<int16_t> in(pink.begin(), pink.begin() + 3 * rate);
  Module m;
  NoiseSuppression* ns = m.apm->noise_suppression2();
  ASSERT_EQ(0, ns->Enable(true));
  m.Run(in);
  const std::vector<float> estimate = ns->noise_estimate();
  ASSERT_EQ(129u, estimate.size());
  // Mean |DFT(window x frame)| over the last second's 256-sample frames, with
  // the suppressor's own analysis window. The suppressor keeps its magnitudes
  // in Q(shift - order) of the transform that halves every stage (divides by
  // 2^order = 256) after the frame was shifted up by shift bits, so reading
  // them as value / 2^(shift - order) undoes both: the estimate is in units
  // of the unscaled transform, not of the transform divided by 2^order.
  std::vector<double> mean(129, 0.0);
  int frames = 0;
  for (size_t start = in.size() - size_t(rate); start + 256 <= in.size(); start += 160, ++frames) {
    for (int k = 0; k < 129; ++k) {
      double re = 0, im = 0;
      for (int i = 0; i < 256; ++i) {
        const double x = in[start + size_t(i)] * TavixRtcNsx_kBlocks160w256x[i] / 16384.0;
        re += x * std::cos(2 * M_PI * k * i / 256.0);
        im -= x * std::sin(2 * M_PI * k * i / 256.0);
      }
      mean[k] += std::hypot(re, im);
    }
  }
  double est_sum = 0, ref_sum = 0;
  for (int k = 8; k <= 120; ++k) {
    est_sum += estimate[size_t(k)];
    ref_sum += mean[size_t(k)] / frames;
  }
  const double db = 20 * std::log10(est_sum / ref_sum);
  std::printf("noise estimate against the spectrum, bins 8-120: %+.2f dB (against the spectrum "
              "divided by 2^order: %+.2f dB)\n",
              db, db + 20 * std::log10(256.0));
  EXPECT_LT(std::fabs(db), 3.0);
}

TEST(NoiseSuppressionComponent, BackgroundRisesWithNoiseAndRatioWithSnr) {
  int background[3];
  const double dbfs[3] = {-60, -50, -40};
  for (int i = 0; i < 3; ++i) {
    Module m;
    NoiseSuppression* ns = m.apm->noise_suppression2();
    ASSERT_EQ(0, ns->Enable(true));
    m.Run(WhiteNoise(16000 * 4, 32768.0 * std::pow(10.0, dbfs[i] / 20), 7));
    background[i] = ns->background_noise();
    std::printf("background at %.0f dBFS: %d\n", dbfs[i], background[i]);
  }
  // The score holds 39 for any background below about 3.9e7 (white noise
  // under about -45 dBFS at the moderate level), so only the last step is strict.
  EXPECT_LE(background[0], background[1]);
  EXPECT_LT(background[1], background[2]);
  EXPECT_EQ(39, background[0]);

  int rate = 0;
  const std::vector<int16_t> speech = kolvane::test::LoadSpeech("en_male_16k.wav", &rate);
  const std::vector<int16_t> white = kolvane::test::LoadSpeech("white_noise_16k.wav", &rate);
  const std::vector<int16_t> clean(speech.begin(), speech.begin() + std::min<size_t>(speech.size(), 8 * 16000));
  int score[2];
  const double snr[2] = {0, 20};
  for (int i = 0; i < 2; ++i) {
    Module m;
    NoiseSuppression* ns = m.apm->noise_suppression2();
    ASSERT_EQ(0, ns->Enable(true));
    m.Run(kolvane::test::MixHeldOutNoise(clean, rate, white, snr[i]));
    score[i] = ns->signal2noise_ratio();
    std::printf("signal-to-noise score at %.0f dB SNR: %d\n", snr[i], score[i]);
  }
  EXPECT_LT(score[0], score[1]);
}

// Clicks every 40 ms through both components come out once each: no band of
// a click trails the others by a suppressor's overlap (96 band samples, 192
// or 288 at the full rate). The band split's all-pass filters smear a click
// into a decaying tail, so a second click is an envelope peak more than 64
// samples from the strongest with over 15 % of its size.
void ExpectSingleClicks(int rate, bool upper_component = true) {
  Module m(rate);
  ASSERT_EQ(0, m.apm->noise_suppression()->Enable(upper_component));
  ASSERT_EQ(0, m.apm->noise_suppression2()->Enable(true));
  ASSERT_EQ(0, m.apm->noise_suppression()->set_level(NoiseSuppression::kLow));
  ASSERT_EQ(0, m.apm->noise_suppression2()->set_level(NoiseSuppression::kLow));
  const int period = rate * 40 / 1000;
  std::vector<int16_t> in(size_t(rate) * 3, 0);
  for (size_t i = size_t(period) / 2; i < in.size(); i += size_t(period)) in[i] = 20000;
  const std::vector<int16_t> out = m.Run(in);
  int bad = 0, periods = 0;
  double worst = 0;
  for (size_t p0 = size_t(rate); p0 + size_t(period) <= out.size(); p0 += size_t(period), ++periods) {
    std::vector<int> envelope(size_t(period) / 8, 0);
    for (size_t i = 0; i < envelope.size() * 8; ++i)
      envelope[i / 8] = std::max(envelope[i / 8], std::abs(int(out[p0 + i])));
    const size_t peak = size_t(std::max_element(envelope.begin(), envelope.end()) - envelope.begin());
    ASSERT_GT(envelope[peak], 1000) << "the click is lost";
    double second = 0;
    for (size_t w = 0; w < envelope.size(); ++w) {
      if (w + 8 > peak && w < peak + 8) continue;
      second = std::max(second, double(envelope[w]) / envelope[peak]);
    }
    worst = std::max(worst, second);
    if (second > 0.15) ++bad;
  }
  std::printf("%d Hz%s: %d of %d periods with a second click (largest other peak %.2f)\n", rate,
              upper_component ? "" : ", lower band component only", bad, periods, worst);
  EXPECT_EQ(0, bad);
}

// The figures are read on another thread while the capture thread processes
// and the module re-initialises with other channel counts (which changes the
// handles): the readers take the module lock.
TEST(NoiseSuppressionComponent, FiguresReadWhileTheModuleReinitialises) {
  Module m;
  NoiseSuppression* ns = m.apm->noise_suppression2();
  ASSERT_EQ(0, ns->Enable(true));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      const std::vector<float> estimate = ns->noise_estimate();
      EXPECT_EQ(129u, estimate.size());
      const int snr = ns->signal2noise_ratio();
      EXPECT_GE(snr, 0);
      EXPECT_LE(snr, 255);
      ns->background_noise();
      reads.fetch_add(1);
    }
  });
  const std::vector<int16_t> noise = WhiteNoise(16000, 2000, 9);
  for (int round = 0; round < 40 || reads.load() < 40; ++round) {
    const int channels = 1 + round % 2;
    ASSERT_EQ(0, m.apm->set_num_channels(channels, channels));
    AudioFrame frame;
    for (int b = 0; b < 5; ++b) {
      frame.sample_rate_hz_ = 16000;
      frame.num_channels_ = channels;
      frame.length_per_channel_ = 160;
      for (int i = 0; i < 160 * channels; ++i) frame.samples_[i] = noise[size_t(b * 320 + i)];
      ASSERT_EQ(0, m.apm->ProcessStream(&frame));
    }
  }
  done.store(true);
  reader.join();
}

TEST(NoiseSuppressionComponent, ClickTrainStaysSingleAt32k) { ExpectSingleClicks(32000); }
TEST(NoiseSuppressionComponent, ClickTrainStaysSingleAt48k) { ExpectSingleClicks(48000); }
TEST(NoiseSuppressionComponent, ClickTrainStaysSingleWithTheLowerComponentAlone) {
  ExpectSingleClicks(32000, false);
  ExpectSingleClicks(48000, false);
}

}  // namespace
}  // namespace TavixRTC
