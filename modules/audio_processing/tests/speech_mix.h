// Test speech for the detectors: the shared files, the labels of the clean
// ones, and speech with the held-out part of a noise file mixed in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/vad/tools/speech_labels.h"
#include "tests/support/test_data.h"

namespace kolvane {
namespace test {

using speech::FrameLabel;
using speech::LabelFrames;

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

// |clean| plus the last 4 s of |noise| (looped) at |snr_db| over the speech
// frames. The first 6 s of each noise file train the project's own tables and
// never appear here.
inline std::vector<int16_t> MixHeldOutNoise(const std::vector<int16_t>& clean, int rate,
                                            const std::vector<int16_t>& noise, double snr_db) {
  const size_t held_out = size_t(rate) * 4;
  EXPECT_GE(noise.size(), held_out + size_t(rate) * 6);
  if (noise.size() < held_out) return clean;
  const std::vector<int16_t> tail(noise.end() - held_out, noise.end());
  return speech::MixAtSnr(clean, rate, tail, snr_db);
}

}  // namespace test
}  // namespace kolvane
