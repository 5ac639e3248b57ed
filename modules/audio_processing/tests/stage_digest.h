// A digest of the module's output bits with one stage on (echo canceller,
// mobile echo controller, noise suppressor or gain control with its gain
// manager, whose voice analysis steers the gain) over three seconds of a
// speech-like far end, its echo 40 ms later and noise, at a given rate. The
// stages' kernels (transforms, band splitting, conversions, pitch analysis)
// are rewritten for speed from time to time; a rewrite that moves one output
// bit moves the digest.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "modules/audio_processing/include/audio_processing.h"

namespace TavixRTC {
namespace test {

enum class DigestStage { kCanceller, kMobile, kSuppressor, kGainControl };

inline uint64_t StageDigest(int rate, DigestStage stage) {
  std::unique_ptr<AudioProcessing> apm(AudioProcessing::Create(nullptr, 0));
  apm->set_sample_rate_hz(rate);
  switch (stage) {
    case DigestStage::kCanceller:
      apm->echo_cancellation()->Enable(true);
      break;
    case DigestStage::kMobile:
      apm->echo_control_mobile()->Enable(true);
      break;
    case DigestStage::kSuppressor:
      apm->noise_suppression2()->set_level(NoiseSuppression::kHigh);
      apm->noise_suppression2()->Enable(true);
      break;
    case DigestStage::kGainControl:
      apm->gain_control()->set_mode(GainControl::kAdaptiveDigital);
      apm->gain_control()->Enable(true);
      break;
  }
  const int n = rate / 100, delay = rate / 25, blocks = 300;
  std::mt19937 rng(5);
  // Sawtooth bursts of changing pitch, 200 ms on and 100 ms off, over noise.
  std::vector<int> far(size_t(n) * blocks + size_t(delay));
  for (size_t i = 0; i < far.size(); ++i) {
    const int ms = int(i * 1000 / size_t(rate));
    const int period = rate / (110 + (ms / 50) % 90);
    const int burst = (ms % 300) < 200 ? int(i % size_t(period)) * 16000 / period - 8000 : 0;
    far[i] = burst + int(rng() % 512) - 256;
  }
  AudioFrame frame;
  frame.sample_rate_hz_ = rate;
  frame.num_channels_ = 1;
  frame.length_per_channel_ = n;
  uint64_t digest = 1469598103934665603ull;  // FNV-1a
  for (int b = 0; b < blocks; ++b) {
    for (int i = 0; i < n; ++i) frame.samples_[i] = int16_t(far[size_t(b * n + i + delay)]);
    apm->AnalyzeReverseStream(&frame);
    for (int i = 0; i < n; ++i) {
      const int echo = far[size_t(b * n + i)] * 10 / 32;
      frame.samples_[i] = int16_t(echo + int(rng() % 64) - 32);
    }
    apm->set_stream_delay_ms(40);
    apm->ProcessStream(&frame);
    for (int i = 0; i < n; ++i) {
      const uint16_t s = uint16_t(frame.samples_[i]);
      digest = (digest ^ (s & 0xFF)) * 1099511628211ull;
      digest = (digest ^ (s >> 8)) * 1099511628211ull;
    }
  }
  return digest;
}

}  // namespace test
}  // namespace TavixRTC
