// Gain control, gain manager and noise suppressors through the module on
// seeded random settings and blocks, and on real speech with every rate,
// mode and a spread of level limits; run under the sanitizers, this holds
// that no input reaches undefined behaviour.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fuzz/fuzz_input.h"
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
        fuzz::FuzzInputWriter w;
        w.Write<uint32_t>(rate_index).Write<uint32_t>(0).Write<uint8_t>(1).Write<uint32_t>(mode);
        w.Write<uint32_t>(static_cast<uint32_t>(l.min + 10));
        w.Write<uint32_t>(static_cast<uint32_t>(l.max - l.min + 10));
        w.Write<uint32_t>(8).Write<uint32_t>(9).Write<uint8_t>(1);
        w.Write<uint8_t>(1).Write<uint8_t>(1).Write<uint32_t>(mode - 1).Write<uint8_t>(1);
        w.Write<uint32_t>(149);  // 150 blocks
        static const int kRates[4] = {8000, 16000, 32000, 48000};
        const int n = kRates[rate_index] / 100;
        for (int b = 0; b < 150; ++b) {
          // Raw capture, silent far end, the level fed back.
          w.Write<uint8_t>(static_cast<uint8_t>(7 << 5));
          for (int i = 0; i < n; ++i) {
            w.Write<int16_t>(static_cast<int16_t>(speech[at % speech.size()]));
            ++at;
          }
        }
        AgcNsDrive drive;
        const std::vector<uint8_t>& bytes = w.bytes();
        ASSERT_TRUE(drive.Run(bytes.data(), bytes.size()))
            << kRates[rate_index] << " mode " << mode << ": " << drive.failure();
      }
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace kolvane
