// Seeded fuzzing of the G.722.1C decoder: random frames, our encoder's frames
// with bits flipped, crafted envelopes that climb or fall as far as the codes
// allow, and short lengths, at each rate: always 640 samples, never a read or
// write outside the frame (the ASan build checks that).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "speech_codecs/g7221c/g7221c_tables.h"
#include "speech_codecs/tests/g7221c_fuzz_driver.h"

namespace {

// Writes bits most significant first into little-endian 16-bit words.
struct FrameWriter {
  std::vector<uint16_t> words;
  int pos = 0;
  explicit FrameWriter(int n) : words(n, 0xFFFF) {}
  void Put(uint32_t value, int bits) {
    for (int b = bits - 1; b >= 0; --b, ++pos) {
      if (pos >= static_cast<int>(words.size()) * 16) return;
      if (!((value >> b) & 1)) words[pos >> 4] &= static_cast<uint16_t>(~(0x8000 >> (pos & 15)));
    }
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out;
    for (uint16_t w : words) {
      out.push_back(static_cast<uint8_t>(w & 0xFF));
      out.push_back(static_cast<uint8_t>(w >> 8));
    }
    return out;
  }
};

std::vector<uint8_t> Crafted(int words, int first, int symbol, uint32_t fill_seed) {
  FrameWriter w(words);
  w.Put(static_cast<uint32_t>(first), 5);
  for (int r = 1; r < G7221C_NUM_REGIONS; ++r) {
    w.Put(g7221c_differential_region_power_codes[r][symbol],
          g7221c_differential_region_power_bits[r][symbol]);
  }
  std::mt19937 rng(fill_seed);
  while (w.pos < words * 16) w.Put(rng() & 1, 1);
  return w.Bytes();
}

TEST(G7221CFuzzTest, DecoderSurvivesRandomFlippedCraftedAndShortFrames) {
  std::mt19937 rng(7221);
  int frames = 0;
  for (int rate_index = 0; rate_index < 3; ++rate_index) {
    const int words = g7221c_fuzz::RateOf(static_cast<uint8_t>(rate_index)) / 800;
    // Random frames.
    std::vector<uint8_t> script = {static_cast<uint8_t>(rate_index)};
    for (int f = 0; f < 200; ++f) {
      script.push_back(0);
      for (int i = 0; i < 2 * words; ++i) script.push_back(static_cast<uint8_t>(rng()));
    }
    int n = g7221c_fuzz::DecodeScript(script.data(), script.size());
    ASSERT_EQ(n, 200);
    frames += n;
    // Our frames with bits flipped.
    std::vector<uint8_t> clean = g7221c_fuzz::EncodedScript(rate_index, 60, 3);
    for (int round = 0; round < 20; ++round) {
      std::vector<uint8_t> flipped = clean;
      for (int k = 0; k < 1 + round; ++k) {
        size_t at = 1 + rng() % (flipped.size() - 1);
        flipped[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
      }
      n = g7221c_fuzz::DecodeScript(flipped.data(), flipped.size());
      ASSERT_GE(n, 0);
      frames += n;
    }
    // Crafted envelopes: every difference +11 from the top or -12 from the
    // bottom, which a decoder that does not check walks far off its tables.
    for (int symbol : {23, 0, 22, 1}) {
      for (int first : {0, 31, 15}) {
        std::vector<uint8_t> s = {static_cast<uint8_t>(rate_index), 0};
        std::vector<uint8_t> f = Crafted(words, first, symbol, rng());
        s.insert(s.end(), f.begin(), f.end());
        ASSERT_EQ(g7221c_fuzz::DecodeScript(s.data(), s.size()), 1);
      }
    }
    // Short and long lengths.
    for (int len = 0; len < 56; len += 5) {
      std::vector<uint8_t> s = {static_cast<uint8_t>(rate_index), static_cast<uint8_t>(200 + len)};
      for (int i = 0; i < len; ++i) s.push_back(static_cast<uint8_t>(rng()));
      ASSERT_EQ(g7221c_fuzz::DecodeScript(s.data(), s.size()), 1);
    }
  }
  EXPECT_GT(frames, 1000);
}

}  // namespace
