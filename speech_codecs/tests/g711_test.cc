/*
 * Checks the two G.711 companders against reference versions written out in the test, which share
 * no code with the coder. EncodeAll and DecodeCodes hide the packed format, two codes to a 16-bit
 * word with the first in the low byte, so the tests compare plain bytes and samples. One test
 * covers every 16-bit input and another every code. The rest pin down a few known codes and what
 * happens with odd, zero and negative counts.
 */
#include "speech_codecs/g711/g711_interface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Reference companders written from the law tables: segment end points and
// step sizes, sign bit set for positive samples; A-law inverts the even bits,
// mu-law the seven magnitude bits. Negative samples are measured by their
// one's complement.
struct Law {
  const char* name;
  int16_t (*encode)(void*, const int16_t*, int16_t, int16_t*);
  int16_t (*decode)(void*, const int16_t*, int16_t, int16_t*, int16_t*);
};

// One's complement maps -1 to 0 and -32768 to 32767, so both signs cover 0..32767 and no input
// overflows.
int Magnitude(int x) { return x >= 0 ? x : -x - 1; }

// Traced for 1000: m is 125, which lies in 64..127, so s is 2, step is 4 and q is 15. That gives
// 0xAF, and 0xFA once the even bits are inverted.
uint8_t ReferenceAlaw(int x) {
  static const int kEnd[9] = {0, 32, 64, 128, 256, 512, 1024, 2048, 4096};  // 13-bit units
  const int m = Magnitude(x) >> 3;
  int s = 0;
  while (m >= kEnd[s + 1]) s++;
  // Segments 0 and 1 share step 2. The general formula would give 0 for segment 0 and divide by
  // zero below.
  const int step = s <= 1 ? 2 : kEnd[s] / 16;
  const int q = (m - kEnd[s]) / step;
  return static_cast<uint8_t>(((x >= 0 ? 0x80 : 0) | (s << 4) | q) ^ 0x55);
}

int ReferenceAlawDecode(uint8_t code) {
  static const int kEnd[8] = {0, 32, 64, 128, 256, 512, 1024, 2048};
  const int c = code ^ 0x55;
  const int s = (c >> 4) & 7, q = c & 15;
  const int step = s <= 1 ? 2 : kEnd[s] / 16;
  // Half a step moves the value to the middle of its interval, and 8 undoes the 13-bit scaling:
  // 0xD5 has s and q 0 and decodes to 8.
  const int v = (kEnd[s] + q * step + step / 2) * 8;
  return (c & 0x80) ? v : -v;
}

uint8_t ReferenceUlaw(int x) {
  const int biased = (Magnitude(x) >> 2) + 33;  // 14-bit units
  int s = 0, q = 15;
  // The bias lifts the largest magnitude to 8191 + 33 = 8224, past the last segment, so it is
  // clipped to the top code. The loop below would otherwise run on to s = 8.
  if (biased >= 8192) {
    s = 7;
  } else {
    while (biased >= (64 << s)) s++;
    q = (biased - (32 << s)) / (2 << s);
  }
  return static_cast<uint8_t>((x >= 0 ? 0x80 : 0) | (~((s << 4) | q) & 0x7F));
}

int ReferenceUlawDecode(uint8_t code) {
  const int c = ~code & 0x7F;
  const int s = c >> 4, q = c & 15;
  const int v = (((2 * q + 33) << s) - 33) * 4;
  return (code & 0x80) ? v : -v;
}

std::vector<int16_t> AllSamples() {
  std::vector<int16_t> all(65536);
  for (int i = 0; i < 65536; i++) all[i] = static_cast<int16_t>(i - 32768);
  return all;
}

// Codes as bytes: encode in chunks (counts are 16-bit) and unpack the words.
std::vector<uint8_t> EncodeAll(const Law& law, const std::vector<int16_t>& in) {
  std::vector<uint8_t> codes;
  for (size_t start = 0; start < in.size(); start += 4096) {
    int16_t n = static_cast<int16_t>(std::min<size_t>(4096, in.size() - start));
    std::vector<int16_t> words((n + 1) / 2);
    EXPECT_EQ(n, law.encode(nullptr, in.data() + start, n, words.data()));
    for (int i = 0; i < n; i++) codes.push_back(static_cast<uint8_t>(words[i / 2] >> ((i & 1) * 8)));
  }
  return codes;
}

std::vector<int16_t> DecodeCodes(const Law& law, const std::vector<uint8_t>& codes) {
  // The words must start at zero because the codes are ORed in.
  std::vector<int16_t> words((codes.size() + 1) / 2, 0);
  for (size_t i = 0; i < codes.size(); i++) words[i / 2] |= static_cast<int16_t>(codes[i] << ((i & 1) * 8));
  std::vector<int16_t> out(codes.size());
  int16_t type = 0;
  EXPECT_EQ(static_cast<int16_t>(codes.size()),
            law.decode(nullptr, words.data(), static_cast<int16_t>(codes.size()), out.data(), &type));
  EXPECT_EQ(1, type);
  return out;
}

const Law kAlaw = {"A-law", TavixRtcG711_EncodeA, TavixRtcG711_DecodeA};
const Law kUlaw = {"mu-law", TavixRtcG711_EncodeU, TavixRtcG711_DecodeU};

TEST(G711, EveryInputFollowsTheSegmentRule) {
  const std::vector<int16_t> all = AllSamples();
  const std::vector<uint8_t> a = EncodeAll(kAlaw, all);
  const std::vector<uint8_t> u = EncodeAll(kUlaw, all);
  int bad_a = 0, bad_u = 0;
  for (size_t i = 0; i < all.size(); i++) {
    // Mismatches are counted and checked once, so a broken law gives one failure instead of
    // thousands.
    bad_a += a[i] != ReferenceAlaw(all[i]);
    bad_u += u[i] != ReferenceUlaw(all[i]);
  }
  EXPECT_EQ(0, bad_a);
  EXPECT_EQ(0, bad_u);
}

TEST(G711, EveryCodeDecodesToItsIntervalMidpointAndRoundTrips) {
  std::vector<uint8_t> codes(256);
  for (int c = 0; c < 256; c++) codes[c] = static_cast<uint8_t>(c);
  const std::vector<int16_t> a = DecodeCodes(kAlaw, codes);
  const std::vector<int16_t> u = DecodeCodes(kUlaw, codes);
  for (int c = 0; c < 256; c++) {
    EXPECT_EQ(ReferenceAlawDecode(c), a[c]) << "A-law code " << c;
    EXPECT_EQ(ReferenceUlawDecode(c), u[c]) << "mu-law code " << c;
  }
  // Each decoded value lies inside its own code's interval, so encoding it again must return the
  // same code.
  const std::vector<uint8_t> a2 = EncodeAll(kAlaw, a);
  const std::vector<uint8_t> u2 = EncodeAll(kUlaw, u);
  for (int c = 0; c < 256; c++) {
    EXPECT_EQ(c, a2[c]) << "A-law code " << c;
    // mu-law has two zero codes; both decode to 0, which encodes as 0xFF.
    EXPECT_EQ(c == 0x7F ? 0xFF : c, u2[c]) << "mu-law code " << c;
  }
}

TEST(G711, KnownCodes) {
  struct Case {
    const Law* law;
    int16_t sample;
    uint8_t code;
  };
  const Case cases[] = {{&kAlaw, 0, 0xD5},     {&kAlaw, -1, 0x55},    {&kUlaw, 0, 0xFF},
                        {&kUlaw, -1, 0x7F},    {&kUlaw, 32767, 0x80}, {&kUlaw, -32768, 0x00},
                        {&kAlaw, 32767, 0xAA}, {&kAlaw, -32768, 0x2A}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.code, EncodeAll(*c.law, {c.sample})[0]) << c.law->name << " " << c.sample;
  }
  EXPECT_EQ(8, DecodeCodes(kAlaw, {0xD5})[0]);
  EXPECT_EQ(-8, DecodeCodes(kAlaw, {0x55})[0]);
  EXPECT_EQ(0, DecodeCodes(kUlaw, {0xFF})[0]);
  EXPECT_EQ(0, DecodeCodes(kUlaw, {0x7F})[0]);
}

TEST(G711, PayloadWordsAndCounts) {
  for (const Law* law : {&kAlaw, &kUlaw}) {
    // Odd count: the unused high byte of the last word is 0.
    const int16_t in[3] = {1000, -1000, 5000};
    // Filled with ones, so a zero high byte below can only come from the encoder.
    int16_t words[2] = {-1, -1};
    ASSERT_EQ(3, law->encode(nullptr, in, 3, words));
    EXPECT_EQ(0, static_cast<uint16_t>(words[1]) >> 8);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words);
    EXPECT_EQ(EncodeAll(*law, {in[2]})[0], bytes[2]);

    int16_t out[3] = {7, 7, 7};
    int16_t type = 0;
    EXPECT_EQ(0, law->decode(nullptr, words, 0, out, &type));
    EXPECT_EQ(1, type);
    EXPECT_EQ(7, out[0]);

    // A type of 5 shows that a refused call leaves it alone, whereas a zero count above still sets
    // it to 1.
    type = 5;
    EXPECT_EQ(-1, law->decode(nullptr, words, -1, out, &type));
    EXPECT_EQ(5, type);
    EXPECT_EQ(-1, law->encode(nullptr, in, -1, words));
  }
  EXPECT_EQ(160, TavixRtcG711_DurationEst(nullptr, nullptr, 160));
}

}  // namespace
