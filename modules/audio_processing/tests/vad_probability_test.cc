// The chunk-wise voice probability and its parts.
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/tests/speech_mix.h"
#include "modules/audio_processing/vad/gmm.h"
#include "modules/audio_processing/vad/pitch_based_vad.h"
#include "modules/audio_processing/vad/pitch_internal.h"
#include "modules/audio_processing/vad/pole_zero_filter.h"
#include "modules/audio_processing/vad/standalone_vad.h"
#include "modules/audio_processing/vad/vad_audio_proc.h"
#include "modules/audio_processing/vad/vad_circular_buffer.h"
#include "modules/audio_processing/vad/voice_activity_detector.h"

namespace TavixRTC {
namespace {

using kolvane::test::FrameLabel;

TEST(VadCircularBuffer, RemoveTransientTable) {
  struct Case {
    double newest;
    bool changes;
  } cases[] = {{0.1, true}, {0.3, false}};
  for (const Case& c : cases) {
    // The capacity is 20 and only nine values go in, so none is pushed out and each index of
    // by_age is also the age to ask for.
    std::unique_ptr<VadCircularBuffer> b(VadCircularBuffer::Create(20));
    // Inserted oldest first, so that ages 0-8 read newest, 0.9, 0.9, 0.1, 0.9 x 5.
    const double by_age[9] = {c.newest, 0.9, 0.9, 0.1, 0.9, 0.9, 0.9, 0.9, 0.9};
    for (int age = 8; age >= 0; --age) b->Insert(by_age[age]);
    const double mean_before = b->Mean();
    // A transient is a short run with values below 0.2 on both sides. With the newest at 0.1, ages
    // 0 and 3 enclose two values of 0.9, and ages 0 to 3 become 0. With the newest at 0.3 the near
    // side is not low, so nothing changes. The five oldest values stay in both cases.
    ASSERT_EQ(0, b->RemoveTransient(7, 0.2));
    for (int age = 0; age < 9; ++age) {
      double v = -1;
      ASSERT_EQ(0, b->Get(age, &v));
      const double want = (c.changes && age <= 3) ? 0.0 : by_age[age];
      EXPECT_EQ(want, v) << age;
    }
    // Set keeps the sum: the mean still counts the removed values.
    EXPECT_EQ(mean_before, b->Mean());
  }
  EXPECT_EQ(nullptr, VadCircularBuffer::Create(0));
  std::unique_ptr<VadCircularBuffer> b(VadCircularBuffer::Create(3));
  double v;
  EXPECT_EQ(-1, b->Get(0, &v));
  b->Insert(1);
  b->Insert(2);
  // The mean divides by the number of values held, not by the capacity: (1 + 2) / 2 = 1.5, where
  // dividing by 3 would give 1.
  EXPECT_EQ(1.5, b->Mean());
  EXPECT_EQ(1.0, b->Oldest());
  b->Insert(3);
  b->Insert(4);  // 1 leaves
  EXPECT_EQ(3.0, b->Mean());
  EXPECT_EQ(2.0, b->Oldest());
  EXPECT_EQ(3, b->BufferLevel());
  // With three values held, ages 0 to 2 exist and age 3 is refused, although four values have been
  // inserted.
  EXPECT_EQ(-1, b->Get(3, &v));
  EXPECT_EQ(0, b->Get(2, &v));
  EXPECT_EQ(2.0, v);
}

TEST(PoleZeroFilter, BlocksJoinSeamlessly) {
  const float num[3] = {0.974827f, -1.949650f, 0.974827f};
  // Both sides scaled by 2: the filter divides by the first denominator term.
  const float num2[3] = {0.974827f * 2, -1.949650f * 2, 0.974827f * 2};
  const float den[3] = {2.0f, -1.971999f * 2, 0.972457f * 2};
  // The array has three terms, so an order of 25 must be refused before the coefficients are read.
  EXPECT_EQ(nullptr, PoleZeroFilter::Create(num, 25, den, 2));
  EXPECT_EQ(nullptr, PoleZeroFilter::Create(nullptr, 2, den, 2));
  // A leading zero would make the scaling by the first denominator term a division by zero.
  const float zero_den[3] = {0, 1, 1};
  EXPECT_EQ(nullptr, PoleZeroFilter::Create(num, 2, zero_den, 2));
  std::unique_ptr<PoleZeroFilter> whole(PoleZeroFilter::Create(num2, 2, den, 2));
  std::unique_ptr<PoleZeroFilter> pieces(PoleZeroFilter::Create(num2, 2, den, 2));
  std::mt19937 rng(1);
  std::vector<int16_t> x(400);
  for (int16_t& v : x) v = int16_t(int(rng() % 20000) - 10000);
  std::vector<float> a(400), b(400);
  ASSERT_EQ(0, whole->Filter(x.data(), 400, a.data()));
  size_t at = 0;
  // The lengths add up to 400. Blocks of 1 and 2 samples are no longer than the filter order, so
  // the next block needs history from more than one earlier block; this is where a mistake in
  // carrying the past would show.
  for (size_t len : {1u, 2u, 160u, 37u, 200u}) {
    ASSERT_EQ(0, pieces->Filter(&x[at], len, &b[at]));
    at += len;
  }
  for (size_t i = 0; i < 400; ++i) EXPECT_NEAR(a[i], b[i], 1e-2 + 1e-5 * std::fabs(a[i])) << i;
  // The direct form: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
  double y1 = 0, y2 = 0;
  for (size_t i = 0; i < 400; ++i) {
    // The filter starts from rest, so samples before the first count as 0.
    const double x1 = i > 0 ? x[i - 1] : 0, x2 = i > 1 ? x[i - 2] : 0;
    // These are the coefficients after division by 2. The two denominator terms change sign
    // because they move to the other side of the equation.
    const double y = 0.974827 * (x[i] + x2) - 1.949650 * x1 + 1.971999 * y1 - 0.972457 * y2;
    EXPECT_NEAR(y, a[i], 1.0 + 1e-3 * std::fabs(y)) << i;  // float against double
    // The older output must be shifted first; the other order would put y into both y1 and y2.
    y2 = y1;
    y1 = y;
  }
  EXPECT_EQ(-1, whole->Filter(nullptr, 10, a.data()));
}

TEST(Gmm, SingleComponentAndDimensionLimit) {
  // The weight is passed as a logarithm and goes straight into the exponent. The expected value
  // has no other scale factor, so any normalising constant must already be part of the weight.
  const double weight[1] = {std::log(0.5)};
  const double mean[2] = {1, 2};
  const double inv[4] = {2, 0, 0, 0.5};
  GmmParameters g{weight, mean, inv, 2, 1};
  const double x[2] = {2, 4};
  // exp(ln 0.5 - 0.5 (2 * 1 + 0.5 * 4)) = 0.5 e^-2.
  EXPECT_NEAR(0.5 * std::exp(-2.0), EvaluateGmm(x, g), 1e-12);
  // The arrays still hold two dimensions, so the limit must be checked before they are read. A
  // density cannot be negative, which makes -1 a clear error value.
  g.dimension = 11;
  EXPECT_EQ(-1, EvaluateGmm(x, g));
}

TEST(PitchInternal, SubframesToFrames) {
  double gains[4] = {0.5, 0.4, 0.3, 0.2};
  double lags[4] = {60, 64, 68, 72};
  // The old gain is already a logarithm, while the gains of the new subframes are linear.
  double log_old_gain = -2, old_lag = 50;
  double lg[3], hz[3];
  // Four subframes are spread over three frames. The first takes 1/6 from the previous call and
  // 5/6 from subframe 0, the second 5/6 from subframe 1 and 1/6 from subframe 2, the third half
  // each from subframes 2 and 3. Gains are averaged as logarithms. Lags are averaged as lags and
  // only then turned into Hz: (68 + 72) / 2 = 70 gives 8000 / 70, about 114 Hz.
  GetSubframesPitchParameters(8000, gains, lags, 4, 3, &log_old_gain, &old_lag, lg, hz);
  EXPECT_NEAR(-2.0 / 6 + 5.0 / 6 * std::log(0.5), lg[0], 1e-9);
  EXPECT_NEAR(5.0 / 6 * std::log(0.4) + std::log(0.3) / 6, lg[1], 1e-9);
  EXPECT_NEAR(0.5 * (std::log(0.3) + std::log(0.2)), lg[2], 1e-9);
  EXPECT_NEAR(8000.0 / (5.0 / 6 * 60 + 50.0 / 6), hz[0], 1e-9);
  EXPECT_NEAR(8000.0 / (5.0 / 6 * 64 + 68.0 / 6), hz[1], 1e-9);
  EXPECT_NEAR(8000.0 / 70.0, hz[2], 1e-9);
  // The last subframe is written back as the old value, so the next call can join on without a
  // gap.
  EXPECT_NEAR(std::log(0.2), log_old_gain, 1e-9);
  EXPECT_EQ(72.0, old_lag);
}

TEST(StandaloneVad, BuffersUpToThreeBlocks) {
  std::unique_ptr<StandaloneVad> vad(StandaloneVad::Create());
  ASSERT_NE(nullptr, vad);
  EXPECT_EQ(3, vad->mode());
  std::vector<int16_t> block(320, 0);
  double p[3] = {-1, -1, -1};
  EXPECT_EQ(-1, vad->AddAudio(block.data(), 320));
  // The refused block of 320 samples was not stored, so there is still nothing to judge.
  EXPECT_EQ(-1, vad->GetActivity(p, 3));  // empty
  ASSERT_EQ(0, vad->AddAudio(block.data(), 160));
  ASSERT_EQ(0, vad->AddAudio(block.data(), 160));
  // A refusal for lack of room must keep both blocks, because the next call still returns them.
  EXPECT_EQ(-1, vad->GetActivity(p, 1));  // room for one of two
  EXPECT_EQ(0, vad->GetActivity(p, 3));
  EXPECT_EQ(0.01, p[0]);
  EXPECT_EQ(0.01, p[1]);
  // One probability is written per buffered block, so the third entry keeps its marker.
  EXPECT_EQ(-1, p[2]);
  EXPECT_EQ(-1, vad->set_mode(4));
  EXPECT_EQ(0, vad->set_mode(1));
}

TEST(VadAudioProc, FeaturesEveryThirdChunk) {
  VadAudioProc proc;
  AudioFeatures f;
  std::vector<int16_t> chunk(160);
  for (int c = 0; c < 9; ++c) {
    // The phase runs on through c * 160 + i; starting the sine again in each chunk could add jumps
    // at the edges and disturb the spectral peak.
    for (int i = 0; i < 160; ++i)
      chunk[i] = int16_t(8000 * std::sin(2 * M_PI * 200 * (c * 160 + i) / 16000.0));
    ASSERT_EQ(0, proc.ExtractFeatures(chunk.data(), 160, &f));
    // Chunks 2, 5 and 8 complete 30 ms and give three frames, one per 10 ms. The chunks between
    // them report 0 frames and no error.
    EXPECT_EQ(c % 3 == 2 ? 3u : 0u, f.num_frames) << c;
    if (f.num_frames) {
      EXPECT_FALSE(f.silence);
      for (int k = 0; k < 3; ++k) {
        // A sine has an RMS of its amplitude over the square root of 2, here about 5657.
        EXPECT_NEAR(8000 / std::sqrt(2.0), f.rms[k], 600);
        EXPECT_TRUE(std::isfinite(f.spectral_peak[k]));
        EXPECT_NEAR(200, f.spectral_peak[k], 60);
      }
    }
  }
  EXPECT_EQ(-1, proc.ExtractFeatures(chunk.data(), 320, &f));
}

TEST(VoiceActivityDetector, ChunksSilenceAndRates) {
  VoiceActivityDetector vad;
  std::vector<int16_t> silence(480, 0);
  EXPECT_EQ(0, vad.ProcessChunk(silence.data(), 160, 16000));
  EXPECT_TRUE(vad.chunkwise_voice_probabilities().empty());
  EXPECT_EQ(0, vad.ProcessChunk(silence.data(), 160, 16000));
  EXPECT_TRUE(vad.chunkwise_voice_probabilities().empty());
  // Until the first three chunks are complete, the last probability keeps its starting value of
  // 1.0.
  EXPECT_EQ(1.0, vad.last_voice_probability());
  EXPECT_EQ(0, vad.ProcessChunk(silence.data(), 160, 16000));
  ASSERT_EQ(3u, vad.chunkwise_voice_probabilities().size());
  for (double p : vad.chunkwise_voice_probabilities()) EXPECT_EQ(0.01, p);
  EXPECT_EQ(0.01, vad.last_voice_probability());
  EXPECT_EQ(3u, vad.chunkwise_rms().size());

  // Refused chunks keep the last probability.
  EXPECT_EQ(-1, vad.ProcessChunk(silence.data(), 100, 16000));
  EXPECT_EQ(-1, vad.ProcessChunk(silence.data(), 441, 44100));
  EXPECT_EQ(-1, vad.ProcessChunk(silence.data(), 0, 0));
  EXPECT_EQ(-1, vad.ProcessChunk(nullptr, 160, 16000));
  EXPECT_EQ(0.01, vad.last_voice_probability());

  // 48 kHz chunks are brought to 160 samples first.
  VoiceActivityDetector wide;
  std::vector<int16_t> tone(480);
  for (int c = 0; c < 30; ++c) {
    for (int i = 0; i < 480; ++i)
      tone[i] = int16_t(6000 * std::sin(2 * M_PI * 300 * (c * 480 + i) / 48000.0));
    ASSERT_EQ(0, wide.ProcessChunk(tone.data(), 480, 48000));
    EXPECT_EQ(c % 3 == 2 ? 3u : 0u, wide.chunkwise_voice_probabilities().size());
  }
  // The loop ends at c = 29, which completes a set of three chunks. The expected 4243 also shows
  // that the conversion from 48 kHz keeps the level.
  for (double r : wide.chunkwise_rms()) EXPECT_NEAR(6000 / std::sqrt(2.0), r, 600);
}

TEST(PitchBasedVad, ZeroLikelihoodsKeepThePrior) {
  PitchBasedVad vad;
  AudioFeatures f = AudioFeatures();
  f.num_frames = 3;
  for (int k = 0; k < 3; ++k) {
    // Far from every component: both densities underflow to 0.
    f.log_pitch_gain[k] = -0.5;
    f.spectral_peak[k] = 1e9;
    f.pitch_lag_hz[k] = 1e9;
  }
  // The array is both input and output: the call reads the 0.5 as prior and overwrites it. With
  // both densities at 0, a plain Bayes ratio would be 0 / 0, a NaN, hence the check for finite
  // values.
  double p[3] = {0.5, 0.5, 0.5};
  ASSERT_EQ(0, vad.VoicingProbability(f, p));
  for (double v : p) {
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 1.0);
  }
}

// Random and mutated chunks: every probability is a number in [0, 1].
TEST(VoiceActivityDetector, RandomChunksGiveProbabilities) {
  std::mt19937 rng(4242);
  VoiceActivityDetector vad;
  std::vector<int16_t> chunk(160);
  // The kind is drawn anew for each chunk, so one 30 ms analysis can join very different signals,
  // and the detector carries its state from one kind into the next.
  for (int c = 0; c < 900; ++c) {
    const int kind = int(rng() % 4);
    for (int i = 0; i < 160; ++i) {
      switch (kind) {
        case 0:
          chunk[i] = int16_t(rng());
          break;  // full-scale noise
        case 1:
          chunk[i] = int16_t(i % 2 ? 32767 : -32768);
          break;  // Nyquist square
        case 2:
          // Every fifth chunk number gives a constant 6 and the others give exact zeros.
          chunk[i] = int16_t(c % 5 == 0 ? 6 : 0);
          break;  // near silence, DC
        default:
          chunk[i] = int16_t((i % 40) * 700 - 14000);
          break;  // sawtooth
      }
    }
    ASSERT_EQ(0, vad.ProcessChunk(chunk.data(), 160, 16000));
    for (double p : vad.chunkwise_voice_probabilities()) {
      ASSERT_TRUE(std::isfinite(p)) << c;
      ASSERT_GE(p, 0.0);
      ASSERT_LE(p, 1.0);
    }
  }
}

TEST(VoiceActivityDetector, SpeechScoresAboveNoise) {
  for (const char* name : {"en_female_16k.wav", "de_male_16k.wav"}) {
    for (const char* noise_name : {"pink_noise_16k.wav", "white_noise_16k.wav"}) {
      int rate = 0, noise_rate = 0;
      const std::vector<int16_t> clean = kolvane::test::LoadSpeech(name, &rate);
      const std::vector<int16_t> noise = kolvane::test::LoadSpeech(noise_name, &noise_rate);
      const std::vector<FrameLabel> labels = kolvane::test::LabelFrames(clean, rate);
      const std::vector<int16_t> mixed = kolvane::test::MixHeldOutNoise(clean, rate, noise, 20);
      VoiceActivityDetector vad;
      double speech_sum = 0, noise_sum = 0;
      int speech_n = 0, noise_n = 0;
      // The condition admits whole chunks only; samples after the last one are left out.
      for (size_t c = 0; (c + 1) * 160 <= mixed.size(); ++c) {
        ASSERT_EQ(0, vad.ProcessChunk(&mixed[c * 160], 160, 16000));
        const std::vector<double>& p = vad.chunkwise_voice_probabilities();
        for (size_t k = 0; k < p.size(); ++k) {
          // Probabilities arrive in threes with the third chunk and belong to that chunk and the
          // two before it. At c = 2 the frames are 2 + 1 - 3 + k, that is 0, 1 and 2. Adding 1
          // before subtracting keeps the unsigned value from wrapping.
          const size_t frame = c + 1 - p.size() + k;
          if (labels[frame] == FrameLabel::kSpeech) {
            speech_sum += p[k];
            ++speech_n;
          } else if (labels[frame] == FrameLabel::kSilence) {
            noise_sum += p[k];
            ++noise_n;
          }
        }
      }
      // These are ASSERTs because the counts are divisors in the next check.
      ASSERT_GT(speech_n, 100);
      ASSERT_GT(noise_n, 50);
      EXPECT_GE(speech_sum / speech_n - noise_sum / noise_n, 0.3) << name << " " << noise_name;
    }
  }
}

}  // namespace
}  // namespace TavixRTC
