/*
 * Tests NotchToneRemover at three levels: the detection logic on made-up spectra, the notch on a
 * pure tone, and the whole audio processing module on speech with a tone under it. Spectra go in
 * through AnalyzeCaptureAudio, which alone decides the filters; ProcessCaptureAudio then applies
 * them to the samples. The filters sit in a map keyed by spectrum bin, with kLowPassKey for the
 * low-pass. Time is counted in analysed frames, so most tests stop one frame short of a 256-frame
 * limit and then step over it.
 */
#include "voice_engine/mixing/enhance/tone_remover.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "tests/support/test_data.h"

namespace TavixRTC {
namespace {

constexpr int kBins = 129;  // 0..8000 Hz in 62.5 Hz steps

// A flat floor with peaks at the given (fractional) bins.
std::vector<float> Spectrum(const std::vector<double>& tones, int bins = kBins) {
  std::vector<float> s(static_cast<size_t>(bins), 100.0f);
  for (double p : tones) {
    const int k = static_cast<int>(std::lround(p));
    const double off = p - k;  // a parabola through three bins peaking at p
    for (int j = -1; j <= 1; j++) {
      // A tone at 16.0 gives 50000 at bin 16 and 30000 on both sides. At 16.096 the peak stays in
      // bin 16 but bin 17 rises above bin 15, which is what the interpolation reads. Tones need a
      // bin on either side inside the spectrum.
      const double v = 50000.0 - 20000.0 * (j - off) * (j - off);
      s[static_cast<size_t>(k + j)] = static_cast<float>(v);
    }
  }
  return s;
}

void Feed(NotchToneRemover& r, const std::vector<float>& s, int frames) {
  for (int i = 0; i < frames; i++) r.AnalyzeCaptureAudio(s);
}

TEST(ToneRemoverTest, NotchedAfterExactly256Frames) {
  NotchToneRemover r(nullptr);
  const std::vector<float> s = Spectrum({16.0});  // 1000 Hz
  Feed(r, s, 255);
  EXPECT_TRUE(r.filters().empty());
  Feed(r, s, 1);
  ASSERT_EQ(r.filters().count(16), 1u);
  const NotchFilterStruct& f = r.filters().at(16);
  EXPECT_NEAR(f.frequency, 1000.0f, 0.01f);
  EXPECT_EQ(f.sections.size(), 2u);
  // Bins lower than 10000 or under 5 × the bin two above are no peak.
  NotchToneRemover quiet(nullptr);
  std::vector<float> low = s;
  // The peak becomes 50000 × 0.15 = 7500, under the level of 10000, while its shape is unchanged.
  for (float& v : low) v *= 0.15f;
  Feed(quiet, low, 300);
  EXPECT_TRUE(quiet.filters().empty());
  NotchToneRemover wide(nullptr);
  std::vector<float> broad = s;
  // Bin 18 becomes 12500, and five times that is 62500, more than the peak's 50000.
  broad[18] = broad[16] / 4;
  Feed(wide, broad, 300);
  EXPECT_TRUE(wide.filters().empty());
  // It stays until its bin was below the presence level for 256 frames.
  Feed(r, Spectrum({}), 255);
  EXPECT_EQ(r.filters().count(16), 1u);
  Feed(r, Spectrum({}), 1);
  EXPECT_EQ(r.filters().count(16), 0u);
}

TEST(ToneRemoverTest, DriftRetunesBeyondFiveHertz) {
  NotchToneRemover r(nullptr);
  Feed(r, Spectrum({16.0}), 256);
  const float a1 = r.filters().at(16).a1;
  Feed(r, Spectrum({16.0 + 3.0 / 62.5}), 1);
  // Exact equality is meant: a drift of 3 Hz must leave the coefficients untouched.
  EXPECT_EQ(r.filters().at(16).a1, a1);
  Feed(r, Spectrum({16.0 + 6.0 / 62.5}), 1);
  const float retuned = r.filters().at(16).a1;
  EXPECT_NE(retuned, a1);
  EXPECT_NEAR(r.filters().at(16).frequency, 1000.0f, 0.01f);  // the first one stays
  Feed(r, Spectrum({16.0 + 8.0 / 62.5}), 1);
  // 8 Hz is only 2 Hz from the last tuning but 8 Hz from the stored 1000 Hz. The drift is measured
  // from that first frequency, so the filter is tuned again.
  EXPECT_NE(r.filters().at(16).a1, retuned);
}

TEST(ToneRemoverTest, HarmonicPairsBringTheLowPass) {
  struct {
    double a, b;
    bool harmonic;
  } cases[] = {{20, 41, true}, {20, 43, false}, {20, 60, true}};
  for (const auto& c : cases) {
    NotchToneRemover r(nullptr);
    const std::vector<float> s = Spectrum({c.a, c.b});
    Feed(r, s, 256);  // both notched on the last of these
    ASSERT_EQ(r.filters().size(), 2u);
    // The frame that set both notches already counted as the first with a pair, so 254 more make
    // 255 and the next one completes 256.
    Feed(r, s, 254);
    EXPECT_EQ(r.filters().count(NotchToneRemover::kLowPassKey), 0u);
    Feed(r, s, 1);
    EXPECT_EQ(r.filters().count(NotchToneRemover::kLowPassKey), c.harmonic ? 1u : 0u) << c.b;
    if (!c.harmonic) continue;
    // One tone goes: the low-pass holds for 256 frames without a pair.
    const std::vector<float> one = Spectrum({c.a});
    // The second notch collapses on the 256th frame, which is the first
    // without a pair.
    Feed(r, one, 256);
    EXPECT_EQ(r.filters().count(NotchToneRemover::kLowPassKey), 1u);
    Feed(r, one, 254);
    EXPECT_EQ(r.filters().count(NotchToneRemover::kLowPassKey), 1u);
    Feed(r, one, 1);
    EXPECT_EQ(r.filters().count(NotchToneRemover::kLowPassKey), 0u);
  }
}

TEST(ToneRemoverTest, ShortSpectraAndNewLengths) {
  NotchToneRemover r(nullptr);
  Feed(r, std::vector<float>(5, 90000.0f), 300);
  EXPECT_TRUE(r.filters().empty());
  // Bin 3 is a valid peak here because the bin two above it, the last one, exists and is 0.
  std::vector<float> six = {0, 0, 0, 90000, 0, 0};
  Feed(r, six, 256);
  EXPECT_EQ(r.filters().count(3), 1u);
  // A spectrum of another length starts over.
  Feed(r, Spectrum({16.0}), 1);
  EXPECT_TRUE(r.filters().empty());
  // The single frame of the new length above counts as well: 1 + 255 makes the 256 for bin 16.
  Feed(r, Spectrum({16.0}), 255);
  EXPECT_EQ(r.filters().count(16), 1u);
  EXPECT_EQ(NotchToneRemover::FindParabolicMax(1, 2, 1, 7), 7.0f);  // d = -2
  EXPECT_EQ(NotchToneRemover::FindParabolicMax(1.0f, 1.2f, 1.0f, 7), 7.0f);  // (int)d == 0
  // The curvature is 0 - 2 × 4 + 2 = -6 and the shift (2 - 0) × -0.5 / -6, about 0.167 of a bin
  // towards the larger neighbour.
  EXPECT_FLOAT_EQ(NotchToneRemover::FindParabolicMax(0, 4, 2, 7), 7.0f + 2 * -0.5f / -6);
}

// Correlates the samples with a cosine and a sine and returns the tone's amplitude whatever its
// phase: a sine of amplitude 10000 over whole periods reads 10000. Samples before from are left
// out, and from must lie below the size.
double ToneLevel(const std::vector<int16_t>& s, size_t from, double hz, int rate) {
  double re = 0, im = 0;
  for (size_t i = from; i < s.size(); i++) {
    re += s[i] * std::cos(2 * M_PI * hz * static_cast<double>(i) / rate);
    im += s[i] * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate);
  }
  return 2 * std::sqrt(re * re + im * im) / static_cast<double>(s.size() - from);
}

TEST(ToneRemoverTest, NotchOnTheCaptureBand) {
  // The filter alone on a 1 kHz tone at 16 kHz: gone after its settling.
  NotchToneRemover r(nullptr);
  // The notch is set up beforehand and the loop feeds no more spectra, so the filter stays fixed
  // while it runs.
  Feed(r, Spectrum({16.0}), 256);
  ASSERT_EQ(r.filters().size(), 1u);
  AudioBuffer buffer(1, 160);
  std::vector<int16_t> out;
  for (int b = 0; b < 100; b++) {
    AudioFrame frame;
    frame.sample_rate_hz_ = 16000;
    frame.num_channels_ = 1;
    frame.length_per_channel_ = 160;
    for (int i = 0; i < 160; i++)
      frame.samples_[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 1000 * (b * 160 + i) / 16000.0));
    buffer.DeinterleaveFrom(&frame);
    r.ProcessCaptureAudio(&buffer);
    buffer.InterleaveTo(&frame, true);
    out.insert(out.end(), frame.samples_, frame.samples_ + 160);
  }
  // Measured over the second half of the one second. -30 dB leaves less than about 316 of the
  // 10000.
  const double level = ToneLevel(out, 8000, 1000, 16000);
  EXPECT_LT(20 * std::log10(level / 10000), -30.0);
  const double other = ToneLevel(out, 8000, 3000, 16000);
  EXPECT_LT(other, 50);
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

struct ApmRun {
  std::vector<int16_t> out;
  size_t notches = 0;
};

// Speech with a 1 kHz tone under it through a module with noise suppression.
ApmRun ThroughModule(const std::vector<int16_t>& speech, double tone_dbfs, bool remover) {
  // The factory is static and must be chosen before the module is created.
  if (remover) {
    NotchToneRemover::Install();
  } else {
    ToneRemover::SetFactory(nullptr);
  }
  std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(nullptr, 0));
  apm->set_sample_rate_hz(16000);
  apm->set_num_channels(1, 1);
  apm->noise_suppression2()->Enable(true);
  const double amplitude = 32768 * std::pow(10.0, tone_dbfs / 20);
  ApmRun run;
  AudioFrame frame;
  for (size_t at = 0; at + 160 <= speech.size(); at += 160) {
    frame.sample_rate_hz_ = 16000;
    frame.num_channels_ = 1;
    frame.length_per_channel_ = 160;
    for (int i = 0; i < 160; i++) {
      // Time runs from the start of the speech, not of the block, so the tone has no phase jumps
      // at block edges.
      const double t = static_cast<double>(at + static_cast<size_t>(i)) / 16000;
      const double v = speech[at + static_cast<size_t>(i)] + amplitude * std::sin(2 * M_PI * 1000 * t);
      // Clamped, since loud speech plus the tone can leave the 16-bit range.
      frame.samples_[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v)));
    }
    apm->ProcessStream(&frame);
    run.out.insert(run.out.end(), frame.samples_, frame.samples_ + 160);
  }
  // Put back after either run, so that a run without the remover does not change later tests.
  NotchToneRemover::Install();
  return run;
}

TEST(ToneRemoverTest, ToneUnderSpeechThroughTheModule) {
  kolvane::test::Wav wav;
  const std::string path = kolvane::test::SpeechFile("en_male_16k.wav");
  if (path.empty() || !kolvane::test::ReadWav(path, &wav)) GTEST_SKIP() << "no speech";
  std::vector<int16_t> speech(wav.samples.begin(), wav.samples.begin() + std::min<size_t>(wav.samples.size(), 16000 * 12));
  const ApmRun with = ThroughModule(speech, -30, true);
  const ApmRun without = ThroughModule(speech, -30, false);
  const double in_level = 32768 * std::pow(10.0, -30 / 20.0);
  // Starting at 4 s leaves room for the 256 analysed frames a notch needs.
  const double level_with = ToneLevel(with.out, 16000 * 4, 1000, 16000);
  const double level_without = ToneLevel(without.out, 16000 * 4, 1000, 16000);
  std::printf("1 kHz tone after 4 s: %.1f dB with the remover, %.1f dB without (of its input)\n",
              20 * std::log10(level_with / in_level), 20 * std::log10(level_without / in_level));
  EXPECT_LE(20 * std::log10(level_with / in_level), -20.0);

  // The speech elsewhere: log-spectral distance between the outputs with and
  // without the remover over
  // 100-7000 Hz without 750-1250 Hz, on voiced 32 ms frames after 4 s.
  double sum = 0;
  int frames = 0;
  for (size_t at = 16000 * 4; at + 512 <= with.out.size(); at += 512) {
    double energy = 0;
    for (size_t i = 0; i < 512; i++) energy += double(without.out[at + i]) * without.out[at + i];
    // Blocks with an RMS under 300 are skipped as pauses. The output without the remover decides
    // for both, so the same blocks are compared.
    if (energy / 512 < 300.0 * 300.0) continue;
    double d2 = 0;
    int bins = 0;
    for (double f = 100; f <= 7000; f += 31.25) {
      if (f > 750 && f < 1250) continue;
      double p[2];
      for (int k = 0; k < 2; k++) {
        const std::vector<int16_t>& x = k ? without.out : with.out;
        double re = 0, im = 0;
        for (size_t i = 0; i < 512; i++) {
          // The Hann window keeps the tone, still present in one of the outputs, from leaking into
          // the bins compared.
          const double w = (0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / 511)) * x[at + i];
          re += w * std::cos(2 * M_PI * f * static_cast<double>(i) / 16000);
          im += w * std::sin(2 * M_PI * f * static_cast<double>(i) / 16000);
        }
        // Bins 60 dB under the frame's level are rounding noise, not speech.
        p[k] = re * re + im * im + energy * 512 * 1e-6;
      }
      const double d = 10 * std::log10(p[0] / p[1]);
      d2 += d * d;
      bins++;
    }
    // The root mean square over the bins gives one distance in dB per block; a power ratio of 2
    // everywhere would give about 3 dB.
    sum += std::sqrt(d2 / bins);
    frames++;
  }
  // Also keeps the divisions by frames below from dividing by zero.
  ASSERT_GT(frames, 10);
  std::printf("speech away from the tone: log-spectral distance %.3f dB over %d frames\n",
              sum / frames, frames);
  EXPECT_LE(sum / frames, 0.5);
}

}  // namespace
}  // namespace TavixRTC
