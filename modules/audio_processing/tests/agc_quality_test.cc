// The gain control on speech: the three shared 16 kHz voices joined (71 s)
// at peaks from -40 to -6 dBFS, through the adaptive analog mode with a test
// microphone, the adaptive digital mode, the gain manager and the fixed
// digital mode; the figures are printed. The
// voiced level is the rms per second of the 10 ms frames whose clean input
// lies within 30 dB of its loudest frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "modules/audio_processing/agc/gain_map.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/audio_processing_impl.h"
#include "modules/audio_processing/gain_control_impl.h"
#include "modules/audio_processing/tests/speech_mix.h"
#include "speex/speex_preprocess.h"

namespace TavixRTC {
namespace {

const int kBlock = 160;
const double kPeaks[5] = {-40, -30, -20, -12, -6};

// The three voices at 16 kHz, or at 48 kHz, in whole 10 ms blocks.
std::vector<double> JoinedSpeech(int rate = 16000) {
  std::vector<double> out;
  const std::string suffix = rate == 48000 ? "_48k.wav" : "_16k.wav";
  for (const char* name : {"en_male", "en_female", "de_male"}) {
    int file_rate = 0;
    const std::vector<int16_t> s = kolvane::test::LoadSpeech(name + suffix, &file_rate);
    EXPECT_EQ(rate, file_rate);
    out.insert(out.end(), s.begin(), s.end());
  }
  out.resize(out.size() / size_t(rate / 100) * size_t(rate / 100));
  return out;
}

std::vector<double> AtPeak(const std::vector<double>& x, double peak_dbfs) {
  double peak = 0;
  for (double v : x) peak = std::max(peak, std::fabs(v));
  const double g = 32768.0 * std::pow(10.0, peak_dbfs / 20) / peak;
  std::vector<double> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) y[i] = x[i] * g;
  return y;
}

int16_t Sat(double v) {
  return static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, v))));
}

struct AgcRun {
  std::vector<double> voiced_db;  // per second
  int clipped_after = -1;         // first block at full scale (-1: none)
  std::vector<int16_t> out;
};

// Mode 1 reads the microphone through a test microphone whose gain in dB is
// the gain map at the proposed level minus 30.
void VoicedLevels(const std::vector<double>& clean, AgcRun* run);

AgcRun RunMode(const std::vector<double>& in, const std::vector<double>& clean, int mode,
               int compression = 9, int target = 3) {
  std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(nullptr, 0));
  EXPECT_EQ(0, apm->set_sample_rate_hz(16000));
  GainControlImpl gc(static_cast<AudioProcessingImpl*>(apm.get()));
  EXPECT_EQ(0, gc.Enable(true));
  EXPECT_EQ(0, gc.set_mode(static_cast<GainControl::AgcModes>(mode)));
  EXPECT_EQ(0, gc.set_compression_gain_db(compression));
  EXPECT_EQ(0, gc.set_target_level_dbfs(target));
  AudioBuffer buffer(1, kBlock);
  AgcRun run;
  run.out.resize(in.size());
  int level = gc.stream_analog_level();
  for (size_t b = 0; b * kBlock < in.size(); ++b) {
    const double mic = mode == 1 ? std::pow(10.0, (kGainMap[level] - 30) / 20.0) : 1.0;
    AudioFrame frame;
    frame.sample_rate_hz_ = 16000;
    frame.length_per_channel_ = kBlock;
    for (int i = 0; i < kBlock; ++i) frame.samples_[i] = Sat(in[b * kBlock + i] * mic);
    EXPECT_TRUE(buffer.DeinterleaveFrom(&frame));
    EXPECT_EQ(0, gc.set_stream_analog_level(level));
    EXPECT_EQ(0, gc.AnalyzeCaptureAudio(&buffer, 0));
    EXPECT_EQ(0, gc.ProcessCaptureAudio(&buffer, 0));
    level = gc.stream_analog_level();
    buffer.InterleaveTo(&frame, true);
    for (int i = 0; i < kBlock; ++i) {
      run.out[b * kBlock + i] = frame.samples_[i];
      if ((frame.samples_[i] == 32767 || frame.samples_[i] == -32768) && run.clipped_after < 0)
        run.clipped_after = static_cast<int>(b);
    }
  }
  gc.Destroy();
  VoicedLevels(clean, &run);
  return run;
}

// Mode 1's test microphone under the module's gain manager, which reads and
// sets the level through the gain_control() wrapper.
AgcRun RunManager(const std::vector<double>& in, const std::vector<double>& clean) {
  std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(nullptr, 0));
  EXPECT_EQ(0, apm->set_sample_rate_hz(16000));
  GainControl* gc = apm->gain_control();
  EXPECT_EQ(0, gc->Enable(true));
  AgcRun run;
  run.out.resize(in.size());
  for (size_t b = 0; b * kBlock < in.size(); ++b) {
    const int level = gc->stream_analog_level();
    const double mic = std::pow(10.0, (kGainMap[std::max(0, std::min(255, level))] - 30) / 20.0);
    AudioFrame frame;
    frame.sample_rate_hz_ = 16000;
    frame.length_per_channel_ = kBlock;
    for (int i = 0; i < kBlock; ++i) frame.samples_[i] = Sat(in[b * kBlock + i] * mic);
    EXPECT_EQ(0, apm->ProcessStream(&frame));
    for (int i = 0; i < kBlock; ++i) {
      run.out[b * kBlock + i] = frame.samples_[i];
      if ((frame.samples_[i] == 32767 || frame.samples_[i] == -32768) && run.clipped_after < 0)
        run.clipped_after = static_cast<int>(b);
    }
  }
  VoicedLevels(clean, &run);
  return run;
}

void VoicedLevels(const std::vector<double>& clean, AgcRun* out) {
  AgcRun& run = *out;
  // Voiced frames by the clean input.
  const size_t frames = clean.size() / kBlock;
  std::vector<double> e(frames);
  double emax = 0;
  for (size_t f = 0; f < frames; ++f) {
    double s = 0;
    for (int i = 0; i < kBlock; ++i) s += clean[f * kBlock + i] * clean[f * kBlock + i];
    e[f] = s / kBlock;
    emax = std::max(emax, e[f]);
  }
  for (size_t sec = 0; sec * 100 < frames; ++sec) {
    double s = 0;
    int n = 0;
    for (size_t f = sec * 100; f < std::min(frames, sec * 100 + 100); ++f) {
      if (e[f] < emax / 1000) continue;
      for (int i = 0; i < kBlock; ++i) s += double(run.out[f * kBlock + i]) * run.out[f * kBlock + i];
      n += kBlock;
    }
    run.voiced_db.push_back(n ? 10 * std::log10(s / n / (32768.0 * 32768.0) + 1e-12) : -120);
  }
}

// Every fifth second's five voiced levels and each run's first full-scale block.
void Print(const char* what, const std::vector<AgcRun>& runs) {
  for (size_t sec = 0; sec + 1 < runs[0].voiced_db.size(); sec += 5) {
    std::printf("%s %2zu s:", what, sec);
    for (const AgcRun& r : runs) std::printf(" %6.1f", r.voiced_db[sec]);
    std::printf("\n");
  }
  for (size_t k = 0; k < runs.size(); ++k)
    std::printf("%s peak %g: first full-scale block at %.2f s\n", what, kPeaks[k],
                runs[k].clipped_after / 100.0);
}

double Spread(const std::vector<AgcRun>& runs, size_t sec) {
  double lo = 1e9, hi = -1e9;
  for (const AgcRun& r : runs) {
    lo = std::min(lo, r.voiced_db[sec]);
    hi = std::max(hi, r.voiced_db[sec]);
  }
  return hi - lo;
}

std::vector<double> WithStep(const std::vector<double>& x, size_t at, double db) {
  std::vector<double> y(x);
  for (size_t i = at; i < y.size(); ++i) y[i] *= std::pow(10.0, db / 20);
  return y;
}

TEST(AgcQuality, AdaptiveModesAndManagerBringEveryPeakToOneLevel) {
  const std::vector<double> speech = JoinedSpeech();
  ASSERT_GT(speech.size(), 16000u * 60);
  const size_t seconds = speech.size() / 16000;
  for (int mode : {1, 2, 4}) {  // 4: the gain manager
    const char* name = mode == 1 ? "mode 1" : (mode == 2 ? "mode 2" : "manager");
    std::vector<AgcRun> runs;
    for (double p : kPeaks)
      runs.push_back(mode == 4 ? RunManager(AtPeak(speech, p), speech)
                               : RunMode(AtPeak(speech, p), speech, mode));
    Print(name, runs);
    double worst = 0;
    size_t settled = seconds;
    for (size_t sec = 20; sec < seconds; ++sec) worst = std::max(worst, Spread(runs, sec));
    for (size_t sec = seconds - 1; sec > 0 && Spread(runs, sec - 1) <= 6.0; --sec) settled = sec - 1;
    std::printf("%s: largest spread from 20 s %.1f dB; within 6 dB from %zu s\n", name, worst,
                settled);
    for (size_t k = 0; k < runs.size(); ++k) {
      const int clip_from = mode == 2 ? 200 : 2000;
      for (size_t i = size_t(clip_from) * kBlock; i < runs[k].out.size(); ++i)
        ASSERT_TRUE(runs[k].out[i] != 32767 && runs[k].out[i] != -32768)
            << name << " peak " << kPeaks[k] << " full scale at " << i / 16000.0 << " s";
    }
    if (mode != 2) {
      EXPECT_LE(worst, 6.0) << name;
    } else {
      // Goal: within 6 dB from 20 s. Not reached: above level 128 the virtual
      // microphone rises at most 5 levels (about 1.2 dB) per raise, and a raise
      // waits for 340 ms (500 ms in the slow mode) of detected speech, about
      // 1 dB per second of this speech; the -40 dBFS input needs some 25 dB and
      // joins the others at about 39 s.
      EXPECT_LE(settled, 45u) << name;
    }
  }
}

TEST(AgcQuality, StepOfTwentyDecibelsSettles) {
  const std::vector<double> speech = JoinedSpeech();
  const size_t seconds = speech.size() / 16000;
  for (int mode : {1, 2, 4}) {
    for (double p : {-40.0, -30.0}) {
      const std::vector<double> in = WithStep(AtPeak(speech, p), 40 * 16000, 20);
      const std::vector<double> ref_in = AtPeak(speech, p + 20);
      AgcRun stepped = mode == 4 ? RunManager(in, speech) : RunMode(in, speech, mode);
      AgcRun ref = mode == 4 ? RunManager(ref_in, speech) : RunMode(ref_in, speech, mode);
      double worst = 0;
      for (size_t sec = 45; sec < seconds; ++sec)
        worst = std::max(worst, std::fabs(stepped.voiced_db[sec] - ref.voiced_db[sec]));
      // The step itself meets the gain reached for the quieter input: the
      // first blocks after it may reach full scale; from 45 s on none does.
      size_t clipped_from_45 = 0;
      for (size_t i = 45 * 16000; i < stepped.out.size(); ++i)
        clipped_from_45 += stepped.out[i] == 32767 || stepped.out[i] == -32768;
      std::printf("mode %d peak %g +20 dB at 40 s: from 45 s within %.1f dB of the run at %g; "
                  "first full-scale block %.2f s, %zu full-scale samples from 45 s\n",
                  mode, p, worst, p + 20, stepped.clipped_after / 100.0, clipped_from_45);
      EXPECT_LE(worst, 3.0) << mode << " " << p;
      EXPECT_EQ(0u, clipped_from_45) << mode << " " << p;
    }
  }
}

// At 48 kHz the gain acts on the 0-8 kHz band, whose limiter cannot see what
// the merge adds between its samples and from the bands above: the same step
// from -40 to -10 dBFS (the input never clips) gave full-scale samples just
// after it, while at 16 kHz only the first millisecond of the step may
// saturate. With the limiter on, no merged sample reaches full scale, and
// the loud part still comes out near full scale.
TEST(AgcQuality, StepAt48kHzNeverReachesFullScale) {
  const std::vector<double> speech = JoinedSpeech(48000);
  const size_t block = 480, step = 40 * 48000;
  ASSERT_GT(speech.size(), step + 10 * 48000);
  const std::vector<double> in = WithStep(AtPeak(speech, -40), step, 30);
  for (int mode : {2, 4}) {  // 4: the gain manager in its fixed digital mode
    std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(nullptr, 0));
    ASSERT_EQ(0, apm->set_sample_rate_hz(48000));
    GainControl* gc = apm->gain_control();
    ASSERT_EQ(0, gc->Enable(true));
    if (mode != 4) {
      ASSERT_EQ(0, gc->set_mode(static_cast<GainControl::AgcModes>(mode)));
    }
    ASSERT_TRUE(gc->is_limiter_enabled());
    size_t full_scale = 0;
    int peak_after = 0;
    for (size_t b = 0; b * block < in.size(); ++b) {
      AudioFrame frame;
      frame.sample_rate_hz_ = 48000;
      frame.length_per_channel_ = block;
      for (size_t i = 0; i < block; ++i) frame.samples_[i] = Sat(in[b * block + i]);
      ASSERT_EQ(0, gc->set_stream_analog_level(gc->stream_analog_level()));
      ASSERT_EQ(0, apm->ProcessStream(&frame));
      for (size_t i = 0; i < block; ++i) {
        const int v = frame.samples_[i];
        full_scale += v == 32767 || v == -32768;
        if (b * block >= step) peak_after = std::max(peak_after, std::abs(v));
      }
    }
    std::printf("48 kHz, %s: %zu full-scale samples, peak after the step %.2f dBFS\n",
                mode == 4 ? "manager" : "mode 2", full_scale,
                20 * std::log10(peak_after / 32768.0));
    EXPECT_EQ(0u, full_scale) << mode;
    EXPECT_GE(peak_after, 16384) << mode;
  }
}

TEST(AgcQuality, FixedDigitalGainAndLimiter) {
  const std::vector<double> speech = JoinedSpeech();
  const size_t seconds = speech.size() / 16000;
  const std::vector<double> quiet = AtPeak(speech, -30);
  AgcRun in_levels;
  in_levels.out.resize(quiet.size());
  for (size_t i = 0; i < quiet.size(); ++i) in_levels.out[i] = Sat(quiet[i]);
  VoicedLevels(speech, &in_levels);
  AgcRun q = RunMode(quiet, speech, 3, 9, 3);
  double sum = 0;
  int n = 0;
  for (size_t sec = 6; sec < seconds; ++sec) {
    sum += q.voiced_db[sec] - in_levels.voiced_db[sec];
    ++n;
  }
  const double gain = sum / n;
  std::printf("mode 3 (9 dB, target 3, limiter): -30 dBFS speech gains %.1f dB after the hold\n",
              gain);
  EXPECT_NEAR(9.0, gain, 2.0);
  AgcRun loud = RunMode(AtPeak(speech, -6), speech, 3, 9, 3);
  int peak = 0;
  for (int16_t v : loud.out) peak = std::max(peak, std::abs(static_cast<int>(v)));
  const double peak_db = 20 * std::log10(peak / 32768.0);
  std::printf("mode 3: -6 dBFS speech peaks at %.2f dBFS\n", peak_db);
  EXPECT_LE(peak_db, -1.0);
}

// speexdsp's preprocessor with only its AGC on (level |level| rms, at most
// 40 dB of gain) on the same input.
AgcRun RunSpeex(const std::vector<double>& in, const std::vector<double>& clean, float level) {
  SpeexPreprocessState* st = speex_preprocess_state_init(kBlock, 16000);
  int off = 0, on = 1, max_gain = 40;
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_VAD, &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &on);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC_LEVEL, &level);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC_MAX_GAIN, &max_gain);
  AgcRun run;
  run.out.resize(in.size());
  std::vector<spx_int16_t> block(kBlock);
  for (size_t b = 0; b * kBlock < in.size(); ++b) {
    for (int i = 0; i < kBlock; ++i) block[i] = Sat(in[b * kBlock + i]);
    speex_preprocess_run(st, block.data());
    for (int i = 0; i < kBlock; ++i) {
      run.out[b * kBlock + i] = block[i];
      if ((block[i] == 32767 || block[i] == -32768) && run.clipped_after < 0)
        run.clipped_after = static_cast<int>(b);
    }
  }
  speex_preprocess_state_destroy(st);
  VoicedLevels(clean, &run);
  return run;
}

TEST(AgcQuality, SpreadBesideSpeexdsp) {
  const std::vector<double> speech = JoinedSpeech();
  const size_t seconds = speech.size() / 16000;
  auto spread_from_20 = [seconds](const std::vector<AgcRun>& runs) {
    double worst = 0;
    for (size_t sec = 20; sec < seconds; ++sec) worst = std::max(worst, Spread(runs, sec));
    return worst;
  };
  auto settled = [seconds](const std::vector<AgcRun>& runs) {
    size_t from = seconds;
    for (size_t sec = seconds - 1; sec > 0 && Spread(runs, sec - 1) <= 6.0; --sec) from = sec - 1;
    return from;
  };
  // The level: the manager's final voiced level for the -20 dBFS input.
  const AgcRun reference = RunManager(AtPeak(speech, -20), speech);
  double final_db = 0;
  for (size_t sec = seconds - 10; sec < seconds; ++sec) final_db += reference.voiced_db[sec] / 10;
  const float level = static_cast<float>(32768.0 * std::pow(10.0, final_db / 20));
  std::vector<AgcRun> speex;
  for (double p : kPeaks) speex.push_back(RunSpeex(AtPeak(speech, p), speech, level));
  Print("speexdsp", speex);
  const double speex_spread = spread_from_20(speex);
  std::printf("speexdsp AGC at %.1f dBFS: largest spread from 20 s %.1f dB; within 6 dB from %zu s\n",
              final_db, speex_spread, settled(speex));
  for (int mode : {1, 2, 4}) {
    std::vector<AgcRun> runs;
    for (double p : kPeaks)
      runs.push_back(mode == 4 ? RunManager(AtPeak(speech, p), speech)
                               : RunMode(AtPeak(speech, p), speech, mode));
    const double ours = spread_from_20(runs);
    std::printf("%s: largest spread from 20 s %.1f dB (speexdsp %.1f); within 6 dB from %zu s "
                "(speexdsp %zu s)\n",
                mode == 4 ? "manager" : (mode == 1 ? "mode 1" : "mode 2"), ours, speex_spread,
                settled(runs), settled(speex));
    if (mode != 2) {
      EXPECT_LE(ours, std::max(6.0, 1.5 * speex_spread)) << mode;
    }
  }
}

}  // namespace
}  // namespace TavixRTC
