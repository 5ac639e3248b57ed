// Test speech for the detectors: labels of the clean files, and the same speech
// with the held-out part of a noise file mixed in at a chosen SNR.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/test_data.h"

namespace kolvane {
namespace test {

// Label of one 10 ms frame of a clean file.
enum class FrameLabel { kSpeech, kSilence, kUnsure };

// Mono samples of a shared file; fails the test when it is missing.
inline std::vector<int16_t> LoadSpeech(const std::string& name, int* rate) {
  const std::string path = SpeechFile(name);
  Wav wav;
  EXPECT_FALSE(path.empty()) << "no speech folder";
  EXPECT_TRUE(ReadWav(path, &wav)) << path;
  EXPECT_EQ(wav.channels, 1);
  *rate = wav.sample_rate;
  return wav.samples;
}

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
    energy[f] = FrameEnergy(&clean[f * n], n);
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
    if (end - f >= 20) {
      for (int g = f + 15; g < end; ++g) labels[g] = FrameLabel::kSilence;
    }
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

// |clean| plus the last 4 s of |noise| (looped), scaled so that the speech
// frames stand |snr_db| above it. The first 6 s of each noise file train the
// project's own tables and never appear here.
inline std::vector<int16_t> MixHeldOutNoise(const std::vector<int16_t>& clean, int rate,
                                            const std::vector<int16_t>& noise, double snr_db) {
  const size_t held_out = size_t(rate) * 4;
  EXPECT_GE(noise.size(), held_out + size_t(rate) * 6);
  const size_t start = noise.size() - held_out;
  double noise_power = 0;
  for (size_t i = start; i < noise.size(); ++i) noise_power += double(noise[i]) * noise[i];
  noise_power /= double(held_out);
  const double target = SpeechPower(clean, rate, LabelFrames(clean, rate)) /
                        std::pow(10.0, snr_db / 10.0);
  const double gain = noise_power > 0 ? std::sqrt(target / noise_power) : 0.0;
  std::vector<int16_t> out(clean.size());
  for (size_t i = 0; i < clean.size(); ++i) {
    const double v = clean[i] + gain * noise[start + i % held_out];
    out[i] = int16_t(std::lround(std::max(-32768.0, std::min(32767.0, v))));
  }
  return out;
}

}  // namespace test
}  // namespace kolvane
