// Seeded random bytes and real scenarios through the detectors and enhancers:
// only documented results, bounded outputs (and, under the sanitizers,
// nothing read or written out of bounds).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "modules/audio_processing/tests/detectors_drive.h"
#include "tests/support/test_data.h"

namespace kolvane {
namespace test {
namespace {

TEST(DetectorsRobustness, SeededRandomBytes) {
  std::mt19937 rng(20261227);
  for (int run = 0; run < 150; ++run) {
    std::vector<uint8_t> bytes(std::uniform_int_distribution<int>(0, 40000)(rng));
    for (uint8_t& b : bytes) b = uint8_t(rng());
    DetectorsDrive drive;
    ASSERT_TRUE(drive.Run(bytes.data(), bytes.size())) << "run " << run << ": " << drive.failure();
  }
}

TEST(DetectorsRobustness, HowlingAndSpeechScenarios) {
  Wav wav;
  ASSERT_TRUE(ReadWav(SpeechFile("en_male_16k.wav"), &wav));
  for (int rate_index : {0, 1, 2, 3}) {
    static const int kRates[4] = {8000, 16000, 32000, 48000};
    const int n = kRates[rate_index] / 100;
    DetectorsScenario s;
    s.rate_index = rate_index;
    s.blocks = 200;
    for (int i = 0; i < n * s.blocks; ++i) {
      s.capture.push_back(int16_t(8000 * std::sin(2 * M_PI * 1000.0 * i / kRates[rate_index]) +
                                  wav.samples[size_t(i) % wav.samples.size()] / 4));
      s.render.push_back(wav.samples[size_t(i) % wav.samples.size()]);
    }
    const std::vector<uint8_t> bytes = DetectorsDrive::Encode(s);
    DetectorsDrive drive;
    ASSERT_TRUE(drive.Run(bytes.data(), bytes.size())) << rate_index << ": " << drive.failure();
  }
}

}  // namespace
}  // namespace test
}  // namespace kolvane
