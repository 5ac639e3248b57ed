// The fuzz pass over seeded inputs: random bytes of every length up to 700,
// and cut and bit-flipped packets of our coders.
#include <cstdint>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_fix/tests/isacfix_fuzz_driver.h"

namespace {

TEST(IsacfixFuzz, ArbitraryAndDamagedPacketsStayBounded) {
  std::mt19937 rng(70056);
  for (int len = 0; len <= 700; ++len) {
    std::vector<uint8_t> bytes(static_cast<size_t>(len));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    isacfix_fuzz::DecodeAll(bytes.data(), bytes.size());
  }
  for (uint32_t seed = 0; seed < 300; ++seed) {
    std::vector<uint8_t> p = isacfix_fuzz::FieldPacket(seed, seed % 2 == 1);
    ASSERT_GT(p.size(), 10u);
    // Whole packets decode through every field.
    EXPECT_GT(isacfix_fuzz::DecodeAll(p.data(), p.size()), 0) << seed;
    std::vector<uint8_t> cut(p.begin(), p.begin() + static_cast<long>(rng() % p.size()));
    isacfix_fuzz::DecodeAll(cut.data(), cut.size());
    for (int flips = 0; flips < 4; ++flips) p[rng() % p.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    isacfix_fuzz::DecodeAll(p.data(), p.size());
  }
  // The extremes: all zeros (code value 0) and all ones.
  const std::vector<uint8_t> zeros(600, 0), ones(600, 0xFF);
  isacfix_fuzz::DecodeAll(zeros.data(), zeros.size());
  isacfix_fuzz::DecodeAll(ones.data(), ones.size());
}

}  // namespace
