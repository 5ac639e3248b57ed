// The pitch shifter per 10 ms block at 16 and 48 kHz (factors 0.8 and 1.5)
// timed against libsoundtouch's setPitch on the same blocks in the same run:
// the "ratio" counter is ours over theirs (goal: at most 0.8). The 3-of-6
// conference mix at 48 kHz is timed beside.
#include <benchmark/benchmark.h>
#include <soundtouch/SoundTouch.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/echo/alternating_ratio.h"
#include "common_audio/effects/pitch_shifter.h"
#include "voice_engine/mixing/conference/audio_conference_mixer_impl.h"

namespace {

std::vector<int16_t> Voice(int rate, int seconds) {
  // A harmonic voice-like tone with a slow vibrato, 200 Hz fundamental.
  std::vector<int16_t> s(static_cast<size_t>(rate * seconds));
  double phase = 0;
  for (size_t i = 0; i < s.size(); i++) {
    // The vibrato moves the fundamental between 180 and 220 Hz three times a second.
    const double f0 = 200 + 20 * std::sin(2 * M_PI * 3 * static_cast<double>(i) / rate);
    // The phase is summed step by step instead of computed from i, so the changing frequency
    // causes no jumps in the wave.
    phase += 2 * M_PI * f0 / rate;
    double v = 0;
    // Eight harmonics at amplitude 1/h add up to at most about 2.72, and 6000 x 2.72 is about
    // 16300, so the cast to 16 bits cannot overflow.
    for (int h = 1; h <= 8; h++) v += std::sin(h * phase) / h;
    s[i] = static_cast<int16_t>(6000 * v);
  }
  return s;
}

void BM_PitchShift(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  // Benchmark arguments are integers, so the factor is passed in hundredths: 80 becomes 0.8 and
  // 150 becomes 1.5.
  const float factor = static_cast<float>(state.range(1)) / 100.0f;
  const int block = rate / 100;
  const std::vector<int16_t> voice = Voice(rate, 4);
  TavixRTC::PitchShifter ours(factor, static_cast<unsigned>(rate));
  soundtouch::SoundTouch theirs;
  theirs.setSampleRate(static_cast<unsigned>(rate));
  theirs.setChannels(1);
  theirs.setPitch(factor);
  std::vector<int16_t> work(static_cast<size_t>(block));
  // libsoundtouch works in batches of its own, so one call may return nothing or more than a
  // block. The output has room for four blocks.
  std::vector<soundtouch::SAMPLETYPE> in(static_cast<size_t>(block)), out(static_cast<size_t>(4 * block));
  double ours_s = 0, theirs_s = 0;
  size_t at = 0;
  for (auto _ : state) {
    // Four seconds hold exactly 400 blocks of 10 ms, so the position wraps without leaving a
    // partial block.
    if (at + static_cast<size_t>(block) > voice.size()) at = 0;
    // ProcessAudio changes its buffer in place, so it gets a fresh copy, made before the clock
    // starts. The libsoundtouch side reads from voice, because work already holds shifted samples
    // by then.
    std::copy(voice.begin() + static_cast<long>(at), voice.begin() + static_cast<long>(at) + block, work.begin());
    const double t0 = kolvane::bench::ThreadCpuSeconds();
    ours.ProcessAudio(work.data(), static_cast<short>(block));
    const double t1 = kolvane::bench::ThreadCpuSeconds();
    // The same 16-bit block in and out.
    for (int i = 0; i < block; i++) in[static_cast<size_t>(i)] = static_cast<soundtouch::SAMPLETYPE>(voice[at + static_cast<size_t>(i)]) / 32768.0f;
    theirs.putSamples(in.data(), static_cast<unsigned>(block));
    // Takes what is ready, up to four blocks; the loop below keeps at most one block. The
    // conversions to and from 16 bits lie between t1 and t2 and count as part of this side.
    const unsigned got = theirs.receiveSamples(out.data(), static_cast<unsigned>(out.size()));
    for (unsigned i = 0; i < got && i < static_cast<unsigned>(block); i++)
      work[i] = static_cast<int16_t>(std::lround(std::max(-1.0f, std::min(1.0f, static_cast<float>(out[i]))) * 32767));
    const double t2 = kolvane::bench::ThreadCpuSeconds();
    benchmark::DoNotOptimize(work.data());
    ours_s += t1 - t0;
    theirs_s += t2 - t1;
    at += static_cast<size_t>(block);
  }
  const double n = static_cast<double>(state.iterations());
  // Seconds summed over all iterations become microseconds per 10 ms block.
  state.counters["ours_us"] = 1e6 * ours_s / n;
  state.counters["soundtouch_us"] = 1e6 * theirs_s / n;
  kolvane::bench::ReportRatio(state, theirs_s > 0 ? ours_s / theirs_s : 0, 0.8);
}
BENCHMARK(BM_PitchShift)->Args({16000, 80})->Args({16000, 150})->Args({48000, 80})->Args({48000, 150});

void BM_ConferenceMix3Of6(benchmark::State& state) {
  std::unique_ptr<TavixRTC::AudioConferenceMixer> mixer(TavixRTC::AudioConferenceMixer::Create(nullptr, 1));
  const std::vector<int16_t> voice = Voice(48000, 2);
  std::vector<std::unique_ptr<TavixRTC::AudioFrame>> frames;
  for (int u = 0; u < 6; u++) {
    frames.emplace_back(new TavixRTC::AudioFrame());
    TavixRTC::AudioFrame& f = *frames.back();
    f.sample_rate_hz_ = 48000;
    f.num_channels_ = 1;
    f.length_per_channel_ = 480;
    f.voice_state_ = TavixRTC::AudioFrame::kVoiceActive;
    // Each participant gets a different noise level, from 0 for the first to 2.5 for the sixth.
    f.noise_level_ = 0.5f * static_cast<float>(u);
  }
  size_t at = 0;
  for (auto _ : state) {
    if (at + 480 > voice.size()) at = 0;
    for (int u = 0; u < 6; u++) {
      // The right shift gives the participants different loudness: shifts of 0, 1, 2, 3, 0 and 1
      // make full, half, quarter and eighth level, then full and half again. The frames are
      // refilled for every block, and this is part of the measured time.
      for (int i = 0; i < 480; i++)
        frames[static_cast<size_t>(u)]->samples_[i] = static_cast<int16_t>(voice[at + static_cast<size_t>(i)] >> (u % 4));
      mixer->UpdateParticipantList(u + 1, *frames[static_cast<size_t>(u)]);
    }
    // Runs once all six participants, numbered 1 to 6, have delivered their frame for this block.
    mixer->Process();
    at += 480;
  }
}
BENCHMARK(BM_ConferenceMix3Of6);

}  // namespace
