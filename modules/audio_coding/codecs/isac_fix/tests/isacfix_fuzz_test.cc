// The fuzz pass over seeded inputs: random bytes of every length up to 700,
// and cut and bit-flipped packets of our coders.
#include <cstdint>
#include <cstdio>
#include <string>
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

namespace {

// Inputs that once failed the fuzz pass, replayed (a packet failing in its
// second half left the concealment a lag of 0, whose period search read past
// the excitation).
TEST(IsacfixFuzz, Regressions) {
  for (const char* name : {"plc_short_period"}) {
    const std::string path = std::string(KOLVANE_SOURCE_DIR) + "/fuzz/regressions/isacfix_decoder/" + name;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f) << path;
    std::vector<uint8_t> bytes;
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    isacfix_fuzz::DecodeAll(bytes.data(), bytes.size());
  }
}

}  // namespace
