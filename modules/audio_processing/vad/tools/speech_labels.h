// Labels of 10 ms frames of clean speech, and noise mixed in at an SNR over
// the speech frames: shared by the detectors' tests and the training tool.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kolvane {
namespace speech {

enum class FrameLabel { kSpeech, kSilence, kUnsure };

inline double FrameEnergy(const int16_t* x, int n) {
  double e = 0;
  for (int i = 0; i < n; ++i) e += double(x[i]) * x[i];
  return e / n;
}

// Speech: 10 ms frames within 30 dB of the loudest frame. Silence: frames of
// pauses of at least 200 ms, past their first 150 ms (so that no detector's
// hangover counts as a false alarm; the file's leading pause is treated the
// same, as a detector also starts from nothing). Everything else is unsure.
inline std::vector<FrameLabel> LabelFrames(const std::vector<int16_t>& clean, int rate) {
  const int n = rate / 100;
  const int frames = int(clean.size()) / n;
  std::vector<double> energy(frames);
  double loudest = 0;
  for (int f = 0; f < frames; ++f) {
    energy[f] = FrameEnergy(&clean[size_t(f) * n], n);
    loudest = std::max(loudest, energy[f]);
  }
  std::vector<FrameLabel> labels(frames, FrameLabel::kUnsure);
  const double threshold = loudest * 1e-3;
  for (int f = 0; f < frames; ++f)
    if (energy[f] >= threshold) labels[f] = FrameLabel::kSpeech;
  for (int f = 0; f < frames;) {
    if (labels[f] == FrameLabel::kSpeech) {
      ++f;
      continue;
    }
    int end = f;
    while (end < frames && labels[end] != FrameLabel::kSpeech) ++end;
    if (end - f >= 20)
      for (int g = f + 15; g < end; ++g) labels[g] = FrameLabel::kSilence;
    f = end;
  }
  return labels;
}

// Power of the speech-labelled frames.
inline double SpeechPower(const std::vector<int16_t>& clean, int rate,
                          const std::vector<FrameLabel>& labels) {
  const int n = rate / 100;
  double sum = 0;
  int count = 0;
  for (size_t f = 0; f < labels.size(); ++f) {
    if (labels[f] != FrameLabel::kSpeech) continue;
    sum += FrameEnergy(&clean[f * n], n);
    ++count;
  }
  return count ? sum / count : 0.0;
}

// |clean| plus |noise| (looped), scaled so that the speech frames stand
// |snr_db| above it; with |noise_only| the scaled noise alone.
inline std::vector<int16_t> MixAtSnr(const std::vector<int16_t>& clean, int rate,
                                     const std::vector<int16_t>& noise, double snr_db,
                                     bool noise_only = false) {
  double noise_power = 0;
  for (int16_t v : noise) noise_power += double(v) * v;
  noise_power /= double(std::max<size_t>(noise.size(), 1));
  const double target =
      SpeechPower(clean, rate, LabelFrames(clean, rate)) / std::pow(10.0, snr_db / 10.0);
  const double gain = noise_power > 0 ? std::sqrt(target / noise_power) : 0.0;
  std::vector<int16_t> out(clean.size());
  for (size_t i = 0; i < clean.size(); ++i) {
    const double v = (noise_only ? 0 : clean[i]) + gain * noise[i % noise.size()];
    out[i] = int16_t(std::lround(std::max(-32768.0, std::min(32767.0, v))));
  }
  return out;
}

}  // namespace speech
}  // namespace kolvane
