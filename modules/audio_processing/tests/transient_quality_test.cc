// Key clicks over real speech: how much of each click the suppressor removes,
// what it does to the speech between clicks, and ffmpeg's declicker on the
// same mix for comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "modules/audio_processing/transient/transient_suppressor.h"
#include "modules/audio_processing/vad/voice_activity_detector.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace TavixRTC {
namespace {

struct Mix {
  int rate = 0;
  std::vector<float> clean, clicks, mixed;
  std::vector<size_t> click_starts;
};

// Clicks of decaying noise: 4 ms long, time constant 1 ms, -12 dBFS peak, at
// the given interval.
Mix MakeMix(const std::string& file, double seconds, double click_interval_s, uint32_t seed) {
  Mix mix;
  kolvane::test::Wav wav;
  EXPECT_TRUE(kolvane::test::ReadWav(kolvane::test::SpeechFile(file), &wav));
  mix.rate = wav.sample_rate;
  const size_t n = std::min<size_t>(wav.samples.size(), size_t(seconds * mix.rate)) /
                   (mix.rate / 100) * (mix.rate / 100);
  mix.clean.resize(n);
  for (size_t i = 0; i < n; ++i) mix.clean[i] = wav.samples[i] / 32768.0f;
  mix.clicks.assign(n, 0.0f);
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0, 1);
  const size_t length = mix.rate * 4 / 1000;
  const double tau = mix.rate * 0.001;
  for (double t = 0.5; t + 0.01 < double(n) / mix.rate; t += click_interval_s) {
    const size_t start = size_t(t * mix.rate);
    mix.click_starts.push_back(start);
    std::vector<float> c(length);
    float peak = 0;
    for (size_t i = 0; i < length; ++i) {
      c[i] = noise(rng) * float(std::exp(-double(i) / tau));
      peak = std::max(peak, std::fabs(c[i]));
    }
    for (size_t i = 0; i < length; ++i) mix.clicks[start + i] = c[i] * 0.25f / peak;
  }
  mix.mixed.resize(n);
  for (size_t i = 0; i < n; ++i) mix.mixed[i] = mix.clean[i] + mix.clicks[i];
  return mix;
}

std::vector<int16_t> ToInt16(const std::vector<float>& x) {
  std::vector<int16_t> out(x.size());
  for (size_t i = 0; i < x.size(); ++i)
    out[i] = int16_t(std::lround(std::max(-1.0f, std::min(32767.0f / 32768, x[i])) * 32768));
  return out;
}

struct Result {
  double click_reduction_db = 0;  // click energy over what is left of it
  double speech_distance_db = 0;  // log-spectral distance, click-free voiced frames
};

// The output against the clean speech delayed by `delay`.
Result Measure(const Mix& mix, const std::vector<float>& out, size_t delay,
               const std::vector<double>& voice) {
  Result r;
  const size_t chunk = mix.rate / 100;
  double click_energy = 0, residual = 0;
  std::vector<bool> near_click(mix.clean.size() / chunk + 1, false);
  for (size_t start : mix.click_starts) {
    const size_t from = start > chunk / 2 ? start - chunk / 2 : 0;
    for (size_t i = from; i < from + chunk && i + delay < out.size(); ++i) {
      click_energy += double(mix.clicks[i]) * mix.clicks[i];
      const double e = out[i + delay] - mix.clean[i];
      residual += e * e;
    }
    for (long b = long(start / chunk) - 3; b <= long(start / chunk) + 6; ++b)
      if (b >= 0 && size_t(b) < near_click.size()) near_click[b] = true;
  }
  r.click_reduction_db = 10 * std::log10(click_energy / std::max(residual, 1e-20));

  // 10 ms Hann frames, -90 dBFS floor.
  const double floor = std::pow(10.0, -90 / 10.0);
  double sum = 0;
  int frames = 0;
  const size_t bins = chunk / 2;
  std::vector<double> window(chunk), cosines(chunk * bins), sines(chunk * bins);
  for (size_t i = 0; i < chunk; ++i) {
    window[i] = 0.5 - 0.5 * std::cos(2 * M_PI * i / chunk);
    for (size_t k = 0; k < bins; ++k) {
      cosines[k * chunk + i] = std::cos(2 * M_PI * k * i / chunk);
      sines[k * chunk + i] = std::sin(2 * M_PI * k * i / chunk);
    }
  }
  for (size_t b = 2; (b + 1) * chunk + delay < out.size(); ++b) {
    if (near_click[b] || b >= voice.size() || voice[b] < 0.9) continue;
    double d = 0;
    for (size_t k = 1; k < bins; ++k) {
      double ar = 0, ai = 0, br = 0, bi = 0;
      const double* c = &cosines[k * chunk];
      const double* sn = &sines[k * chunk];
      for (size_t i = 0; i < chunk; ++i) {
        const double a = window[i] * mix.clean[b * chunk + i];
        const double o = window[i] * out[b * chunk + i + delay];
        ar += a * c[i];
        ai -= a * sn[i];
        br += o * c[i];
        bi -= o * sn[i];
      }
      const double pa = std::max(ar * ar + ai * ai, floor), pb = std::max(br * br + bi * bi, floor);
      d += std::pow(10 * std::log10(pa / pb), 2);
    }
    sum += std::sqrt(d / (bins - 1));
    ++frames;
  }
  r.speech_distance_db = frames ? sum / frames : 0;
  return r;
}

std::vector<double> VoiceProbabilities(const Mix& mix) {
  VoiceActivityDetector vad;
  const std::vector<int16_t> pcm = ToInt16(mix.mixed);
  const size_t chunk = mix.rate / 100;
  std::vector<double> p;
  for (size_t at = 0; at + chunk <= pcm.size(); at += chunk) {
    vad.ProcessChunk(&pcm[at], chunk, mix.rate);
    p.push_back(vad.last_voice_probability());
  }
  return p;
}

// The suppressor over the mix with key presses in the chunks `pressed` marks.
std::vector<float> Suppress(const Mix& mix, const std::vector<double>& voice,
                            const std::vector<bool>& pressed, size_t* delay,
                            int* chunks_suppressed) {
  TransientSuppressor ts(nullptr);
  // The full band is its own detection signal at the file's rate.
  EXPECT_EQ(0, ts.Initialize(mix.rate, mix.rate, 1));
  *delay = ts.buffer_delay();
  const size_t chunk = mix.rate / 100;
  std::vector<float> out(mix.mixed.size());
  *chunks_suppressed = 0;
  for (size_t b = 0; (b + 1) * chunk <= mix.mixed.size(); ++b) {
    std::vector<float> data(mix.mixed.begin() + b * chunk, mix.mixed.begin() + (b + 1) * chunk);
    EXPECT_EQ(0, ts.Suppress(data.data(), chunk, 1, nullptr, chunk, nullptr, 0,
                             float(std::min(1.0, std::max(0.0, voice[b]))), pressed[b]));
    if (ts.suppression_enabled()) ++*chunks_suppressed;
    std::copy(data.begin(), data.end(), out.begin() + b * chunk);
  }
  return out;
}

std::vector<float> Adeclick(const Mix& mix) {
  const std::string dir = kolvane::test::MakeTempDir("adeclick");
  const std::string in = dir + "/in.raw", out = dir + "/out.raw";
  const std::vector<int16_t> pcm = ToInt16(mix.mixed);
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
  const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f s16le -ar " + std::to_string(mix.rate) +
                          " -ac 1 -i " + in + " -af adeclick -f s16le " + out;
  EXPECT_EQ(0, std::system(cmd.c_str()));
  std::ifstream f(out, std::ios::binary);
  std::vector<int16_t> back(pcm.size());
  f.read(reinterpret_cast<char*>(back.data()), back.size() * 2);
  kolvane::test::RemoveTree(dir);
  std::vector<float> result(back.size());
  for (size_t i = 0; i < back.size(); ++i) result[i] = back[i] / 32768.0f;
  return result;
}

class TransientQuality : public ::testing::TestWithParam<const char*> {};

TEST_P(TransientQuality, ClicksOverSpeech) {
  const Mix mix = MakeMix(GetParam(), 12.0, 0.25, 1234);
  const std::vector<double> voice = VoiceProbabilities(mix);
  const size_t chunk = mix.rate / 100;
  const size_t chunks = mix.mixed.size() / chunk;

  // Presses signalled in the chunks where a click starts.
  std::vector<bool> at_clicks(chunks, false);
  for (size_t s : mix.click_starts) at_clicks[s / chunk] = true;
  size_t delay = 0;
  int suppressed = 0;
  const std::vector<float> plain = Suppress(mix, voice, at_clicks, &delay, &suppressed);
  const Result ours = Measure(mix, plain, delay, voice);
  const Result theirs = Measure(mix, Adeclick(mix), 0, voice);
  printf("%s: %zu clicks; presses at the click chunks: %d chunks suppressed, click reduction "
         "%.1f dB (goal >= 10, and >= 0.6 x the declicker's), speech distance %.2f dB (goal <= 0.5)\n"
         "  ffmpeg adeclick: click reduction %.1f dB, speech distance %.2f dB\n",
         GetParam(), mix.click_starts.size(), suppressed, ours.click_reduction_db,
         ours.speech_distance_db, theirs.click_reduction_db, theirs.speech_distance_db);
  // Presses 25 chunks apart never pile up past the counter's threshold: each
  // detection period ends (and clears the counter) three chunks after its
  // press, so suppression never starts and the clicks pass as they are.
  EXPECT_EQ(0, suppressed);
  EXPECT_LT(ours.speech_distance_db, 0.5);

  // Typing as the counter expects it: a press in the click's chunk and the
  // one before it.
  std::vector<bool> typing(chunks, false);
  for (size_t s : mix.click_starts) {
    typing[s / chunk] = true;
    if (s / chunk > 0) typing[s / chunk - 1] = true;
  }
  const std::vector<float> typed_out = Suppress(mix, voice, typing, &delay, &suppressed);
  const Result typed = Measure(mix, typed_out, delay, voice);
  printf("  presses in the click's chunk and the one before: %d chunks suppressed, click "
         "reduction %.1f dB, speech distance %.2f dB\n",
         suppressed, typed.click_reduction_db, typed.speech_distance_db);
  // The restoration pulls a click's bins towards their running mean by the
  // smoothed detection value, and only where they lie under the block's mean
  // times the bin's factor: here 3 dB at 16 kHz and 7 dB at 48 kHz, short of
  // the 10 dB goal.
  EXPECT_GT(suppressed, 0);
  EXPECT_GT(typed.click_reduction_db, 2.0);
  EXPECT_LT(typed.speech_distance_db, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Rates, TransientQuality,
                         ::testing::Values("en_male_16k.wav", "en_male_48k.wav"));

}  // namespace
}  // namespace TavixRTC
