// Gain control, gain manager and noise suppressors through the module on
// seeded random settings and blocks, and on real speech with every rate,
// mode and a spread of level limits; run under the sanitizers, this holds
// that no input reaches undefined behaviour.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "modules/audio_processing/tests/agc_ns_drive.h"
#include "modules/audio_processing/tests/speech_mix.h"

namespace kolvane {
namespace test {
namespace {

TEST(AgcNsRobustness, SeededRandomInputs) {
  std::mt19937 rng(39);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<uint8_t> bytes(static_cast<size_t>(rng() % 20000));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    AgcNsDrive drive;
    ASSERT_TRUE(drive.Run(bytes.data(), bytes.size())) << "trial " << trial << ": "
                                                       << drive.failure();
  }
}

TEST(AgcNsRobustness, SpeechAtEveryRateModeAndLimit) {
  int rate = 0;
  const std::vector<int16_t> speech = LoadSpeech("en_male_16k.wav", &rate);
  ASSERT_FALSE(speech.empty());
  const struct {
    int min, max;
  } limits[] = {{0, 255}, {100, 200}, {0, 65535}, {5, 6}};
  size_t at = 0;
  for (uint32_t rate_index = 0; rate_index < 4; ++rate_index) {
    for (uint32_t mode = 1; mode <= 3; ++mode) {
      for (const auto& l : limits) {
        AgcNsScenario s;
        s.rate_index = int(rate_index);
        s.mode = int(mode);
        s.min_level = l.min;
        s.max_level = l.max;
        s.ns_level = int(mode) - 1;
        s.blocks = 150;
        static const int kRates[4] = {8000, 16000, 32000, 48000};
        const size_t n = size_t(kRates[rate_index] / 100);
        for (size_t i = 0; i < n * 150; ++i) s.capture.push_back(speech[(at + i) % speech.size()]);
        at += n * 150;
        AgcNsDrive drive;
        const std::vector<uint8_t> bytes = AgcNsDrive::Encode(s);
        ASSERT_TRUE(drive.Run(bytes.data(), bytes.size()))
            << kRates[rate_index] << " mode " << mode << ": " << drive.failure();
      }
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace kolvane
