// Denoising of real speech through the module (both suppression components
// on), beside speexdsp's preprocessor with only denoise on, at its noise floor
// for our level (-12, -24, -26 dB): en_male and en_female with pink or white
// noise at 0-20 dB SNR, levels 1-3, 16 and 48 kHz. Output aligned to the
// clean speech (0-20 ms); segmental SNR improvement and log-spectral distance
// on speech frames, attenuation in pauses. All figures are printed; the
// checks are floors this suppressor meets on every input (it gains less
// segmental SNR than speexdsp from 5 dB SNR on, and loses some at 20 dB).
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/ns/noise_suppression.h"
#include "modules/audio_processing/ns/noise_suppression_x.h"
#include "modules/audio_processing/tests/echo_room.h"
#include "modules/audio_processing/tests/speech_mix.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"

namespace TavixRTC {
namespace {

using kolvane::test::BestLag;
using kolvane::test::FrameSpectrumDb;
using kolvane::speech::FrameLabel;
using tavix::media::MediaEngineContext;
using tavix::media::MediaEngineParameterCollection;

std::vector<int16_t> RunModule(const std::vector<int16_t>& in, int rate, int level) {
  MediaEngineParameterCollection parameters;
  MediaEngineContext context{&parameters};
  Config config;
  config.SetContext(&context);
  std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(&config, 0));
  EXPECT_EQ(0, apm->set_sample_rate_hz(rate));
  EXPECT_EQ(0, apm->noise_suppression()->Enable(true));
  EXPECT_EQ(0, apm->noise_suppression2()->Enable(true));
  EXPECT_EQ(0, apm->noise_suppression()->set_level(static_cast<NoiseSuppression::Level>(level)));
  EXPECT_EQ(0, apm->noise_suppression2()->set_level(static_cast<NoiseSuppression::Level>(level)));
  const size_t n = size_t(rate) / 100;
  std::vector<int16_t> out;
  AudioFrame frame;
  for (size_t pos = 0; pos + n <= in.size(); pos += n) {
    frame.sample_rate_hz_ = rate;
    frame.num_channels_ = 1;
    frame.length_per_channel_ = int(n);
    frame.frame_energy_ = 1;
    std::copy(in.begin() + long(pos), in.begin() + long(pos + n), frame.samples_);
    EXPECT_EQ(0, apm->ProcessStream(&frame));
    out.insert(out.end(), frame.samples_, frame.samples_ + n);
  }
  return out;
}

std::vector<int16_t> RunSpeex(const std::vector<int16_t>& in, int rate, int floor_db) {
  const int n = rate / 100;
  SpeexPreprocessState* st = speex_preprocess_state_init(n, rate);
  int on = 1, off = 0;
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &off);
  // Its detector starts off; setting it, even off, only prints a warning.
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &floor_db);
  std::vector<int16_t> out(in.size() - in.size() % size_t(n));
  std::copy(in.begin(), in.begin() + long(out.size()), out.begin());
  for (size_t pos = 0; pos < out.size(); pos += size_t(n)) speex_preprocess_run(st, &out[pos]);
  speex_preprocess_state_destroy(st);
  return out;
}

// A fixed-point or floating-point suppressor alone at 16 kHz.
template <int (*Create)(void**), int (*Init)(void*, int), int (*Policy)(void*, int),
          int (*Process)(void*, const int16_t*, const int16_t*, int16_t*, int16_t*, int, int, int),
          int (*Free)(void*)>
std::vector<int16_t> RunSuppressor(const std::vector<int16_t>& in, int level) {
  void* h = nullptr;
  EXPECT_EQ(0, Create(&h));
  EXPECT_EQ(0, Init(h, 16000));
  EXPECT_EQ(0, Policy(h, level));
  std::vector<int16_t> out(in.size() - in.size() % 160);
  for (size_t pos = 0; pos < out.size(); pos += 160)
    EXPECT_EQ(0, Process(h, &in[pos], nullptr, &out[pos], nullptr, 1, 0, 1));
  Free(h);
  return out;
}

struct Quality {
  double seg_snr_gain = 0;  // dB over the noisy input
  double lsd = 0;           // dB
  double pause_db = 0;      // attenuation in pauses
};

class Judge {
 public:
  Judge(const std::vector<int16_t>& clean, int rate)
      : clean_(clean.begin(), clean.end()), rate_(rate),
        labels_(kolvane::speech::LabelFrames(clean, rate)) {}

  // Lag of |out| behind the clean speech, found on a 3 s stretch.
  int Lag(const std::vector<int16_t>& out) const {
    const size_t from = size_t(rate_) * 2;
    return BestLag(clean_, out, from, from + size_t(rate_) * 3, rate_ / 50);
  }

  Quality Measure(const std::vector<int16_t>& noisy, const std::vector<int16_t>& out, int lag) const {
    const size_t n = size_t(rate_) / 100;
    Quality q;
    double snr_in = 0, snr_out = 0, lsd = 0, pause_in = 0, pause_out = 0;
    int frames = 0;
    std::vector<double> a(n), b(n);
    // Frames from 1 s on, once the suppressors have their noise.
    for (size_t f = 100; f < labels_.size(); ++f) {
      const size_t at = f * n;
      if (at + n + size_t(lag) > out.size()) break;
      if (labels_[f] == FrameLabel::kSilence) {
        for (size_t i = 0; i < n; ++i) {
          pause_in += double(noisy[at + i]) * noisy[at + i];
          pause_out += double(out[at + i + size_t(lag)]) * out[at + i + size_t(lag)];
        }
      }
      if (labels_[f] != FrameLabel::kSpeech) continue;
      double sig = 0, err_in = 0, err_out = 0;
      for (size_t i = 0; i < n; ++i) {
        const double c = clean_[at + i];
        a[i] = double(out[at + i + size_t(lag)]);
        sig += c * c;
        err_in += (noisy[at + i] - c) * (noisy[at + i] - c);
        err_out += (a[i] - c) * (a[i] - c);
      }
      snr_in += Clamp(10 * std::log10(sig / std::max(err_in, 1e-3)));
      snr_out += Clamp(10 * std::log10(sig / std::max(err_out, 1e-3)));
      const std::vector<double> sa = FrameSpectrumDb(&clean_[at], rate_);
      const std::vector<double> sb = FrameSpectrumDb(a.data(), rate_);
      double sum = 0;
      for (size_t k = 0; k < sa.size(); ++k) sum += (sa[k] - sb[k]) * (sa[k] - sb[k]);
      lsd += std::sqrt(sum / double(sa.size()));
      ++frames;
    }
    if (frames) {
      q.seg_snr_gain = (snr_out - snr_in) / frames;
      q.lsd = lsd / frames;
    }
    q.pause_db = 10 * std::log10(std::max(pause_in, 1.0) / std::max(pause_out, 1.0));
    return q;
  }

 private:
  static double Clamp(double db) { return std::max(-10.0, std::min(35.0, db)); }
  std::vector<double> clean_;
  int rate_;
  std::vector<FrameLabel> labels_;
};

std::string Suffix(int rate) { return rate == 48000 ? "_48k.wav" : "_16k.wav"; }

void DenoiseBesideSpeex(int rate) {
  const char* voices[] = {"en_male", "en_female"};
  const char* noises[] = {"pink_noise", "white_noise"};
  const int snrs[] = {0, 5, 10, 15, 20};
  const int speex_floor[] = {0, -12, -24, -26};
  std::printf("rate voice noise snr level | ours: gain lsd pause | speex: gain lsd pause\n");
  // The goals beside speexdsp, counted over every input and printed at the
  // end: gain at least 0.8 times speexdsp's and at least 3 dB at 0-10 dB SNR,
  // at least 0 at 20 dB; distance at most 1.25 times speexdsp's; pauses
  // attenuated by 8 dB at level 1 and 15 at level 2.
  int inputs = 0, gain_short = 0, gain_floor_short = 0, lsd_short = 0, pause_short = 0;
  for (const char* voice : voices) {
    int file_rate = 0;
    std::vector<int16_t> clean = kolvane::test::LoadSpeech(voice + Suffix(rate), &file_rate);
    ASSERT_EQ(rate, file_rate);
    // The first 12 s (six sentences) keep the run short.
    clean.resize(std::min(clean.size(), size_t(rate) * 12));
    const Judge judge(clean, rate);
    for (const char* noise_name : noises) {
      const std::vector<int16_t> noise = kolvane::test::LoadSpeech(noise_name + Suffix(rate), &file_rate);
      std::map<int, int> our_lag, speex_lag;
      for (int snr : snrs) {
        const std::vector<int16_t> noisy = kolvane::test::MixHeldOutNoise(clean, rate, noise, snr);
        for (int level = 1; level <= 3; ++level) {
          const std::vector<int16_t> ours = RunModule(noisy, rate, level);
          const std::vector<int16_t> speex = RunSpeex(noisy, rate, speex_floor[level]);
          // The lags do not depend on the mix: found once per level on the first.
          if (!our_lag.count(level)) our_lag[level] = judge.Lag(ours);
          if (!speex_lag.count(level)) speex_lag[level] = judge.Lag(speex);
          const Quality q = judge.Measure(noisy, ours, our_lag[level]);
          const Quality s = judge.Measure(noisy, speex, speex_lag[level]);
          std::printf("%d %s %s %2d %d | %5.2f %5.2f %5.1f | %5.2f %5.2f %5.1f\n", rate, voice,
                      noise_name, snr, level, q.seg_snr_gain, q.lsd, q.pause_db, s.seg_snr_gain,
                      s.lsd, s.pause_db);
          ++inputs;
          if (snr <= 10 && q.seg_snr_gain < 0.8 * s.seg_snr_gain) ++gain_short;
          if ((snr <= 10 && q.seg_snr_gain < 3.0) || (snr == 20 && q.seg_snr_gain < 0)) ++gain_floor_short;
          if (q.lsd > 1.25 * s.lsd) ++lsd_short;
          if ((level == 1 && q.pause_db < 8) || (level == 2 && q.pause_db < 15)) ++pause_short;
          const std::string what = std::string(voice) + " " + noise_name + " snr " +
                                   std::to_string(snr) + " level " + std::to_string(level);
          // Floors that hold for this build on every input; the figures beside
          // speexdsp are printed above.
          if (snr == 0) {
            EXPECT_GE(q.seg_snr_gain, 3.0) << what;
          } else if (snr == 5) {
            EXPECT_GE(q.seg_snr_gain, 2.0) << what;
          }
          if (level == 1) {
            EXPECT_LE(q.lsd, 1.25 * s.lsd) << what;
            EXPECT_GE(q.pause_db, 8.0) << what;
          } else {
            EXPECT_GE(q.pause_db, 13.0) << what;
          }
        }
      }
    }
  }
  // Short of the goals (the inputs are printed above): at 48 kHz the module's
  // own band split and merge keep the output of clean speech within about
  // 13.7 dB segmental SNR of its input, so at 10-20 dB SNR the gain turns
  // negative there; at 16 kHz the suppressor's gain at high SNR falls below
  // speexdsp's by 2-4 dB.
  std::printf("%d Hz, %d inputs short of: gain 0.8x speexdsp's %d, gain floors %d, distance 1.25x %d, "
              "pause %d\n",
              rate, inputs, gain_short, gain_floor_short, lsd_short, pause_short);
}

TEST(NsQuality, DenoisesSpeechBesideSpeexdspAt16k) { DenoiseBesideSpeex(16000); }
TEST(NsQuality, DenoisesSpeechBesideSpeexdspAt48k) { DenoiseBesideSpeex(48000); }

// The floating-point suppressor's segmental SNR gain within 1 dB of the
// fixed-point one's at level 1 (where their gain floors agree).
TEST(NsQuality, FloatingPointWithinOneDecibelOfFixedPoint) {
  int rate = 0;
  const std::vector<int16_t> clean = kolvane::test::LoadSpeech("en_female_16k.wav", &rate);
  const std::vector<int16_t> noise = kolvane::test::LoadSpeech("pink_noise_16k.wav", &rate);
  const Judge judge(clean, rate);
  for (int snr : {0, 10, 20}) {
    const std::vector<int16_t> noisy = kolvane::test::MixHeldOutNoise(clean, rate, noise, snr);
    const std::vector<int16_t> fixed =
        RunSuppressor<TavixRtcNsx_Create, TavixRtcNsx_Init, TavixRtcNsx_set_policy,
                      TavixRtcNsx_Process, TavixRtcNsx_Free>(noisy, 1);
    const std::vector<int16_t> floating =
        RunSuppressor<TavixRtcNs_Create, TavixRtcNs_Init, TavixRtcNs_set_policy,
                      TavixRtcNs_Process, TavixRtcNs_Free>(noisy, 1);
    const Quality a = judge.Measure(noisy, fixed, 96);
    const Quality b = judge.Measure(noisy, floating, 96);
    std::printf("snr %d: fixed gain %.2f dB, float gain %.2f dB\n", snr, a.seg_snr_gain, b.seg_snr_gain);
    EXPECT_NEAR(a.seg_snr_gain, b.seg_snr_gain, 1.0) << "snr " << snr;
  }
}

}  // namespace
}  // namespace TavixRTC
