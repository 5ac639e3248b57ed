// The iLBC decoder's fuzz driver on seeded inputs: real streams with their
// bits flipped and bytes replaced, crafted extremes, and random bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common_audio/tests/golden_vectors.h"
#include "modules/audio_coding/codecs/ilbc/ilbc.h"
#include "modules/audio_coding/codecs/tests/ilbc_fuzz_driver.h"

namespace {

std::vector<uint8_t> Stream(int16_t mode, uint32_t seed) {
  IlbcEncoderInstance* enc = nullptr;
  TavixRtcIlbcfix_EncoderCreate(&enc);
  TavixRtcIlbcfix_EncoderInit(enc, mode);
  const int block = mode == 20 ? 160 : 240;
  const std::vector<int16_t> pcm = golden::Colored16(seed, block * 6, 2);
  std::vector<uint8_t> out{static_cast<uint8_t>(mode == 30 ? 1 : 0)};
  for (int f = 0; f < 6; f++) {
    std::vector<uint8_t> bytes(mode == 20 ? 38 : 50);
    TavixRtcIlbcfix_Encode(enc, &pcm[static_cast<size_t>(f * block)], static_cast<int16_t>(block),
                           reinterpret_cast<uint16_t*>(bytes.data()));
    out.push_back(static_cast<uint8_t>(f % 3));  // Decode, Decode20Ms, Decode30Ms
    out.push_back(static_cast<uint8_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
    if (f == 2) out.push_back(8);   // conceal one frame
    if (f == 3) out.push_back(4);   // the caller conceals
  }
  TavixRtcIlbcfix_EncoderFree(enc);
  return out;
}

TEST(IlbcFuzz, MutatedStreamsKeepEveryRule) {
  golden::Lcg g(2024);
  for (int16_t mode : {int16_t{20}, int16_t{30}}) {
    const std::vector<uint8_t> base = Stream(mode, 11u + static_cast<uint32_t>(mode));
    ASSERT_EQ(ilbc_fuzz::Drive(base.data(), base.size()), 0);
    for (int n = 0; n < 1500; n++) {
      std::vector<uint8_t> s = base;
      const int edits = 1 + static_cast<int>(g.Next() % 8);
      for (int e = 0; e < edits; e++) {
        const size_t at = 1 + g.Next() % (s.size() - 1);
        if (g.Next() % 2) {
          s[at] = static_cast<uint8_t>(s[at] ^ (1u << (g.Next() % 8)));
        } else {
          s[at] = static_cast<uint8_t>(g.Next() >> 24);
        }
      }
      if (n % 10 == 0) s[0] = static_cast<uint8_t>(g.Next());
      ASSERT_EQ(ilbc_fuzz::Drive(s.data(), s.size()), 0) << mode << " " << n;
    }
  }
}

TEST(IlbcFuzz, CraftedAndRandomBytes) {
  // Every frame bit set (spare bit 1 and out-of-range start indices), every
  // bit clear, and random bytes of every length the driver reads.
  for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x55}}) {
    for (int mode = 0; mode < 4; mode++) {
      std::vector<uint8_t> s{static_cast<uint8_t>(mode)};
      for (int len : {38, 50, 76, 100, 114, 150, 0, 1, 37, 200}) {
        s.push_back(0);
        s.push_back(static_cast<uint8_t>(len));
        s.insert(s.end(), static_cast<size_t>(len), fill);
        s.push_back(13);  // conceal two frames
      }
      ASSERT_EQ(ilbc_fuzz::Drive(s.data(), s.size()), 0) << int(fill) << " " << mode;
    }
  }
  golden::Lcg g(77);
  for (int n = 0; n < 500; n++) {
    std::vector<uint8_t> s(1 + g.Next() % 600);
    for (uint8_t& b : s) b = static_cast<uint8_t>(g.Next() >> 24);
    ASSERT_EQ(ilbc_fuzz::Drive(s.data(), s.size()), 0) << n;
  }
}

}  // namespace
