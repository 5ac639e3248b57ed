// Seeded random and mutated payloads (0-2000 bytes, lost flags) into our
// split-band decoder at both rates and the SILK adapter over its kit at both
// rates: never past the caller's room, always whole frames.
#include <gtest/gtest.h>

#include <random>

#include "speech_codecs/tests/own_speech_fuzz_driver.h"

namespace {

// Makes 1 to 16 random edits: a bit flip, a byte replacement or a deletion. The empty check must
// precede the modulo by the size, since deletions can use up a short input.
std::vector<uint8_t> Mutated(std::vector<uint8_t> bytes, std::mt19937* rng) {
  const int edits = 1 + static_cast<int>((*rng)() % 16);
  for (int e = 0; e < edits && !bytes.empty(); e++) {
    const size_t at = (*rng)() % bytes.size();
    switch ((*rng)() % 3) {
      case 0: bytes[at] ^= static_cast<uint8_t>(1u << ((*rng)() % 8)); break;
      case 1: bytes[at] = static_cast<uint8_t>((*rng)()); break;
      // A deletion shifts everything behind it, so the driver reads later op bytes and lengths
      // from displaced positions.
      default: bytes.erase(bytes.begin() + static_cast<long>(at)); break;
    }
  }
  return bytes;
}

// Builds a well-formed script of 1 to 20 calls; payloads of 0 to 2000 bytes stay within
// kMaxPayload, so the driver cuts none.
std::vector<uint8_t> Random(std::mt19937* rng) {
  kolvane::fuzz::FuzzInputWriter w;
  w.Write<uint8_t>(static_cast<uint8_t>((*rng)()));
  const int calls = 1 + static_cast<int>((*rng)() % 20);
  for (int c = 0; c < calls; c++) {
    std::vector<uint8_t> p((*rng)() % 2001);
    for (auto& b : p) b = static_cast<uint8_t>((*rng)());
    // About one call in five is lost; its payload is still written because the driver reads a
    // chunk after each op byte.
    w.Write<uint8_t>(static_cast<uint8_t>((*rng)() % 5 == 0)).Chunk(p);
  }
  return w.bytes();
}

TEST(OwnSpeechFuzzTest, SplitBandDecoderAtBothRates) {
  std::mt19937 rng(20240611);
  const std::vector<uint8_t> seeds[] = {own_speech_fuzz::EncodedScript(false, 16000, 9600, 60, true),
                                        own_speech_fuzz::EncodedScript(false, 32000, 18000, 60, true)};
  for (const auto& s : seeds) ASSERT_EQ(nullptr, own_speech_fuzz::DriveZube(s.data(), s.size()));
  for (int i = 0; i < 300; i++) {
    // Odd cases are random, even ones mutate a seed: i = 0 picks index 0, i = 2 picks 2 / 2 = 1, i
    // = 4 picks 0 again.
    const std::vector<uint8_t> in = i % 2 ? Random(&rng) : Mutated(seeds[i % 4 / 2], &rng);
    const char* fault = own_speech_fuzz::DriveZube(in.data(), in.size());
    ASSERT_EQ(nullptr, fault) << fault << " at case " << i;
  }
}

TEST(OwnSpeechFuzzTest, SilkAdapterAndKitAtBothRates) {
  // One generator feeds all the cases, so reproducing a late one needs the draws of those before
  // it.
  std::mt19937 rng(99);
  const std::vector<uint8_t> seeds[] = {own_speech_fuzz::EncodedScript(true, 8000, 8000, 60, true),
                                        own_speech_fuzz::EncodedScript(true, 16000, 16000, 60, true)};
  for (const auto& s : seeds) ASSERT_EQ(nullptr, own_speech_fuzz::DriveSilk(s.data(), s.size()));
  for (int i = 0; i < 300; i++) {
    const std::vector<uint8_t> in = i % 2 ? Random(&rng) : Mutated(seeds[i % 4 / 2], &rng);
    const char* fault = own_speech_fuzz::DriveSilk(in.data(), in.size());
    ASSERT_EQ(nullptr, fault) << fault << " at case " << i;
  }
}

}  // namespace
