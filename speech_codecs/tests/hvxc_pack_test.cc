// The HVXC parameter frame: worked frames of both layouts, the pitch field, the bytes
// a 2000 bit/s frame leaves alone, and seeded round trips through the unpacker.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

extern "C" {
#include "speech_codecs/hvxc/src/hvxc_pack.h"
}

namespace {

// The struct is cleared first, so envelope and excitation indices that a test does not set pack as
// zero bits. The LSP indices are small and differ between neighbours, which makes each field easy
// to find in the packed bytes.
HvxcFrameParams Voiced(float lag) {
  HvxcFrameParams p;
  std::memset(&p, 0, sizeof(p));
  p.lsp[0] = 1;
  p.lsp[1] = 77;  // never sent
  p.lsp[2] = 2;
  p.lsp[3] = 3;
  p.lsp[4] = 1;
  p.vuv = 2;
  p.lag = lag;
  return p;
}

TEST(HvxcPackTest, WorkedVoicedFrame) {
  const HvxcPackMode mode = {0, 0, 0};
  const HvxcFrameParams p = Voiced(20.0f);
  uint8_t f[10];
  // A non-zero fill makes the zero bytes expected below prove that the packer wrote them.
  std::memset(f, 0xAA, sizeof(f));
  EXPECT_EQ(IPC_PackPrm2Bit(&mode, &p, f), 40);
  // Field by field: 00001, 0000010, 00011 and 1 for the LSPs, 10 for the class, 0000000 for lag
  // 20, then 13 zero envelope bits. The 77 in lsp[1] appears nowhere.
  const uint8_t want[5] = {0x08, 0x21, 0xE0, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(f, want, 5), 0);
  for (int k = 5; k < 10; ++k) EXPECT_EQ(f[k], 0xAA) << k;  // 2000 bit/s leaves them
}

TEST(HvxcPackTest, PitchFieldTruncatesAndHoldsItsRange) {
  const HvxcPackMode mode = {0, 0, 0};
  // The field holds the whole part of lag - 20, kept within 0 to 127. So 45.5 is sent as 25 and
  // returns as 45, while 19 and 148 are held at 20 and 147.
  struct {
    float lag, back;
  } cases[] = {{45.5f, 45.0f}, {20.0f, 20.0f}, {147.0f, 147.0f}, {148.0f, 147.0f}, {19.0f, 20.0f}};
  for (const auto& c : cases) {
    HvxcFrameParams p = Voiced(c.lag), q;
    uint8_t f[10] = {};
    IPC_PackPrm2Bit(&mode, &p, f);
    IPC_UnPackBit2Prm(f, 0, &q);
    EXPECT_EQ(q.lag, c.back) << c.lag;
  }
  HvxcFrameParams p = Voiced(45.5f);
  uint8_t f[10] = {};
  IPC_PackPrm2Bit(&mode, &p, f);
  // 25 is 0011001: 0011 ends byte 2 and 001 starts byte 3, giving (3 << 3) | 1.
  EXPECT_EQ(((f[2] & 0x0F) << 3) | (f[3] >> 5), 25);  // bits 20-26
}

TEST(HvxcPackTest, UnvoicedReadsBackAs148) {
  const HvxcPackMode mode = {0, 0, 0};
  HvxcFrameParams p = Voiced(60.0f), q;
  // In class 0 the last 20 bits carry two 6-bit and two 4-bit excitation indices instead of pitch
  // and envelope, so the lag of 60 is lost and the unpacker supplies 148.
  p.vuv = 0;
  p.exc[0] = 63;
  p.exc[1] = 5;
  p.exc[2] = 15;
  p.exc[3] = 9;
  uint8_t f[10] = {};
  IPC_PackPrm2Bit(&mode, &p, f);
  IPC_UnPackBit2Prm(f, 0, &q);
  EXPECT_EQ(q.vuv, 0);
  EXPECT_EQ(q.lag, 148.0f);
  EXPECT_EQ(q.exc[0], 63);
  EXPECT_EQ(q.exc[1], 5);
  EXPECT_EQ(q.exc[2], 15);
  EXPECT_EQ(q.exc[3], 9);
}

TEST(HvxcPackTest, VariableRateFrames) {
  HvxcFrameParams p = Voiced(60.0f);
  uint8_t f[10] = {};
  // Variable rate puts the class ahead of the LSPs, where the fixed layout puts it after them.
  const HvxcPackMode vr = {1, 0, 0};
  p.vuv = 1;  // background noise: its two class bits alone
  EXPECT_EQ(IPC_PackPrm2Bit(&vr, &p, f), 2);
  EXPECT_EQ(f[0], 0x40);
  for (int k = 1; k < 5; ++k) EXPECT_EQ(f[k], 0) << k;
  p.vuv = 0;  // unvoiced: class, LSPs, two gains
  p.exc[2] = 0xF;
  p.exc[3] = 0x1;
  // 2 class bits, 18 LSP bits and two 4-bit gains; exc[0] and exc[1] are not sent.
  EXPECT_EQ(IPC_PackPrm2Bit(&vr, &p, f), 28);
  // 00 00001 0000010 00011 1 1111 0001, then zeros
  const uint8_t want[5] = {0x02, 0x08, 0x7F, 0x10, 0x00};
  EXPECT_EQ(std::memcmp(f, want, 5), 0);
}

TEST(HvxcPackTest, EnhancedFramesAndTheir74BitForm) {
  HvxcFrameParams p = Voiced(80.0f);
  p.lsp[5] = 0xA5;
  p.harm[6] = 0x3F;
  uint8_t f[10] = {};
  const HvxcPackMode full = {0, 1, 0}, cut = {0, 1, 1};
  EXPECT_EQ(IPC_PackPrm2Bit(&full, &p, f), 80);
  EXPECT_EQ(f[5], 0xA5);
  EXPECT_EQ(f[9], 0x3F);  // SE_shape6 in bits 74-79
  // f still holds the full frame, so byte 9 must be rewritten to lose its 0x3F.
  EXPECT_EQ(IPC_PackPrm2Bit(&cut, &p, f), 74);
  EXPECT_EQ(f[9], 0x00);  // the last six bits are not sent
}

TEST(HvxcPackTest, SeededRoundTripsOfTheFixedLayout) {
  std::mt19937 rng(5);
  const int harm_bits[7] = {4, 4, 5, 7, 10, 9, 6};
  for (int n = 0; n < 2000; ++n) {
    HvxcFrameParams p;
    std::memset(&p, 0, sizeof(p));
    p.lsp[0] = int(rng() % 32);
    p.lsp[2] = int(rng() % 128);
    p.lsp[3] = int(rng() % 32);
    p.lsp[4] = int(rng() % 2);
    p.lsp[5] = int(rng() % 256);
    p.vuv = int(rng() % 4);
    // Whole lags from 20 to 147 survive the truncation, so the comparison can be exact.
    p.lag = float(20 + rng() % 128);
    for (int i = 0; i < 7; ++i) p.harm[i] = int(rng() % (1u << harm_bits[i]));
    for (int h = 0; h < 2; ++h) {
      p.exc[h] = int(rng() % 64);
      p.exc[2 + h] = int(rng() % 16);
    }
    for (int q = 0; q < 4; ++q) {
      p.exc[4 + q] = int(rng() % 32);
      p.exc[8 + q] = int(rng() % 8);
    }
    const int enhance = n % 2;
    const HvxcPackMode mode = {0, enhance, 0};
    uint8_t f[10] = {};
    IPC_PackPrm2Bit(&mode, &p, f);
    // q is left uninitialised, so the 0 expected in lsp[1] has to come from the unpacker.
    HvxcFrameParams q;
    IPC_UnPackBit2Prm(f, enhance, &q);
    ASSERT_EQ(q.vuv, p.vuv);
    for (int i : {0, 2, 3, 4}) ASSERT_EQ(q.lsp[i], p.lsp[i]) << n;
    EXPECT_EQ(q.lsp[1], 0);
    if (enhance) {
      ASSERT_EQ(q.lsp[5], p.lsp[5]);
    }
    // In the fixed layout every non-zero class, 1 included, carries pitch and envelope.
    if (p.vuv) {
      ASSERT_EQ(q.lag, p.lag);
      for (int i = 0; i < (enhance ? 7 : 3); ++i) ASSERT_EQ(q.harm[i], p.harm[i]) << n << " " << i;
    } else {
      ASSERT_EQ(q.lag, 148.0f);
      for (int i = 0; i < (enhance ? 12 : 4); ++i) ASSERT_EQ(q.exc[i], p.exc[i]) << n << " " << i;
    }
  }
}

}  // namespace
