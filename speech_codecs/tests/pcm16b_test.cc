/*
 * Checks the byte and 16-bit-word forms of the linear PCM codec against literal bytes, then by
 * lossless round trips, then on odd and out-of-range sizes. Encoders take a sample count and
 * return bytes, while decoders take bytes and return samples, so n samples travel as 2 * n. Marker
 * values in the buffers show whether a call wrote where it should not.
 */
#include "speech_codecs/pcm16b/pcm16b.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "speech_codecs/tests/speech_signal.h"

namespace {

TEST(Pcm16b, BigEndianBytes) {
  const int16_t in[2] = {0x1234, -2};
  uint8_t out[4];
  ASSERT_EQ(4, TavixRtcPcm16b_Encode(in, 2, out));
  EXPECT_EQ(0x12, out[0]);
  EXPECT_EQ(0x34, out[1]);
  EXPECT_EQ(0xFF, out[2]);
  EXPECT_EQ(0xFE, out[3]);

  int16_t words[2];
  ASSERT_EQ(4, TavixRtcPcm16b_EncodeW16(in, 2, words));
  EXPECT_EQ(0, std::memcmp(words, out, 4));  // same bytes on this little-endian host
}

TEST(Pcm16b, ExactRoundTripOfEveryLength) {
  const std::vector<int16_t> speech = speech_test::SpeechLike(16000, 0.05);
  // The longest length stays under the 800 samples generated, and its 1598 bytes fit the int16_t
  // count.
  for (int n : {1, 2, 3, 159, 160, 161, 799}) {
    std::vector<uint8_t> bytes(2 * n + 1, 0xAA);
    ASSERT_EQ(2 * n, TavixRtcPcm16b_Encode(speech.data(), static_cast<int16_t>(n), bytes.data()));
    EXPECT_EQ(0xAA, bytes[2 * n]) << "wrote past the payload";

    std::vector<int16_t> out(n + 1, 77);
    ASSERT_EQ(n, TavixRtcPcm16b_Decode(bytes.data(), static_cast<int16_t>(2 * n), out.data()));
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + n, speech.begin())) << n;
    EXPECT_EQ(77, out[n]);

    std::vector<int16_t> words(n + 1), out16(n + 1, 77);
    // Starts at 0 so that the 1 expected below must come from the decoder.
    int16_t type = 0;
    ASSERT_EQ(2 * n, TavixRtcPcm16b_EncodeW16(speech.data(), static_cast<int16_t>(n), words.data()));
    ASSERT_EQ(n, TavixRtcPcm16b_DecodeW16(nullptr, words.data(), static_cast<int16_t>(2 * n),
                                          out16.data(), &type));
    EXPECT_EQ(1, type);
    EXPECT_TRUE(std::equal(out16.begin(), out16.begin() + n, speech.begin())) << n;
  }
}

TEST(Pcm16b, OddPayloadsAndBadCounts) {
  const uint8_t payload[5] = {0x01, 0x02, 0x80, 0x00, 0x7F};
  int16_t out[3] = {9, 9, 9};
  EXPECT_EQ(2, TavixRtcPcm16b_Decode(payload, 5, out));
  EXPECT_EQ(0x0102, out[0]);
  EXPECT_EQ(-32768, out[1]);
  EXPECT_EQ(9, out[2]);  // the odd trailing byte is ignored

  uint8_t bytes[2] = {0x55, 0x55};
  // The largest count tried below, 16384, would need 32768 bytes, one more than int16_t holds;
  // with a single sample here, it must be refused before the input is read too.
  const int16_t in[1] = {1};
  EXPECT_EQ(0, TavixRtcPcm16b_Encode(in, 0, bytes));
  EXPECT_LT(TavixRtcPcm16b_Encode(in, -1, bytes), 0);
  EXPECT_EQ(0x55, bytes[0]);
  // A byte count the 16-bit result cannot carry is refused before anything is written.
  EXPECT_EQ(-1, TavixRtcPcm16b_Encode(in, 16384, bytes));
  EXPECT_EQ(0x55, bytes[0]);
}

}  // namespace
