// The HVXC decoder's fuzz driver on seeded inputs: random adapter scripts and raw
// parameter frames in every path, bit-flipped encoder payloads and crafted lengths.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "speech_codecs/hvxc/testdata/hvxc_decoder_fuzz_driver.h"

namespace {

TEST(HvxcDecFuzzTest, SeededInputsInEveryPath) {
  std::mt19937 rng(60);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<uint8_t> in(1 + rng() % 900);
    for (auto& b : in) b = (uint8_t)rng();
    in[0] = (uint8_t)trial;  // every path and configuration in turn
    ASSERT_EQ(hvxc_fuzz::RunDecoderBytes(in.data(), in.size()), "") << trial;
  }
}

TEST(HvxcDecFuzzTest, EncoderPayloadsFlippedAndCut) {
  HvxcEncInst* enc = nullptr;
  ASSERT_EQ(TavixRtcHvxc_CreateEncoder(&enc), 0);
  ASSERT_EQ(TavixRtcHvxc_EncoderInit(enc, 4000), 0);
  std::mt19937 rng(7);
  std::vector<uint8_t> script = {2};
  for (int fr = 0; fr < 50; ++fr) {
    int16_t pcm[160];
    for (int i = 0; i < 160; ++i) pcm[i] = (int16_t)(6000 * std::sin(0.11 * (160 * fr + i)) + (int)(rng() % 200) - 100);
    uint8_t payload[10];
    ASSERT_EQ(TavixRtcHvxc_Encode(enc, pcm, 160, 10, payload), 10);
    payload[rng() % 10] ^= (uint8_t)(1u << (rng() % 8));
    const int len = fr % 7 == 3 ? 9 : fr % 11 == 5 ? 61 : 10;  // short and over-long ones too
    script.push_back((uint8_t)len);
    for (int b = 0; b < len; ++b) script.push_back(b < 10 ? payload[b] : 0xEE);
  }
  TavixRtcHvxc_FreeEncoder(enc);
  EXPECT_EQ(hvxc_fuzz::RunDecoderBytes(script.data(), script.size()), "");
}

}  // namespace
