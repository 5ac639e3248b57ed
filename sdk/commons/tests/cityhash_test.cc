#include "sdk/commons/cityhash.h"

#include <gtest/gtest.h>

#include <string>

namespace tavix {
namespace commons {
namespace {

// Bytes 00 01 ... n-1, the input the published values were worked out for.
std::string counting(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i);
  return s;
}

TEST(CityHash, ThirtyTwoBitAcrossEveryLengthClass) {
  struct Case {
    size_t n;
    uint32_t hash;
  };
  // 0 and 5 to 13 take the short forms, 25 one block, 200 ten blocks.
  const Case cases[] = {{0, 0xDC56D17A}, {5, 0xFE6E37D4}, {13, 0x8ADD7404}, {25, 0x2E6DDF78}, {200, 0x62D5B95A}};
  for (const Case& c : cases) {
    std::string s = counting(c.n);
    EXPECT_EQ(c.hash, CityHash32(s.data(), s.size())) << "n=" << c.n;
  }
}

TEST(CityHash, SixtyFourBit) {
  std::string five = counting(5);
  EXPECT_EQ(0xB4BFA9E87732C149ULL, CityHash64(five.data(), five.size()));
  // Past 64 bytes the block loop runs; values from a second, separate
  // implementation of the same published steps (Python, arbitrary precision
  // masked to 64 bits).
  std::string long_input = counting(65);
  EXPECT_EQ(0xCB70843CBF0DCB53ULL, CityHash64(long_input.data(), long_input.size()));
  std::string two_blocks = counting(129);
  EXPECT_EQ(0xAC06BE1DF9C509D2ULL, CityHash64(two_blocks.data(), two_blocks.size()));
  EXPECT_EQ(8581389452482819506ULL, CityHash64("test", 4));
  EXPECT_EQ(0xCE1706019C5E61A7ULL, CityHash64WithSeed(five.data(), five.size(), 123));
}

TEST(CityHash, BytesAboveSevenBitsAndEveryShortLength) {
  // The short forms read bytes as signed or unsigned in different places; a
  // high byte must change the value, and each length must differ from the next.
  for (size_t n = 1; n <= 70; ++n) {
    std::string s = counting(n);
    std::string high = s;
    high[n / 2] = static_cast<char>(0x80 | high[n / 2]);
    EXPECT_NE(CityHash32(s.data(), n), CityHash32(high.data(), n)) << n;
    EXPECT_NE(CityHash64(s.data(), n), CityHash64(high.data(), n)) << n;
    std::string longer = counting(n + 1);
    EXPECT_NE(CityHash64(s.data(), n), CityHash64(longer.data(), n + 1)) << n;
  }
}

}  // namespace
}  // namespace commons
}  // namespace tavix
