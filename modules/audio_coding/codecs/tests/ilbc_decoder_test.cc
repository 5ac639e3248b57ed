// iLBC decoder and codec interface: frames decoded with the enhancer on and
// off through losses, invalid frames and losses concealed by the caller,
// against tools/ilbc_ref.py; the decoder's residual against the encoder's;
// the interface's frame counts, mode switches, refusals and version.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common_audio/tests/golden_vectors.h"
#include "modules/audio_coding/codecs/ilbc/decoder.h"
#include "modules/audio_coding/codecs/ilbc/encoder.h"
#include "modules/audio_coding/codecs/ilbc/ilbc.h"
#include "modules/audio_coding/codecs/ilbc/pack_bits.h"
#include "modules/audio_coding/codecs/tests/ilbc_golden_vectors.h"
#include "modules/audio_coding/codecs/tests/ilbc_test_draws.h"

namespace {

using golden::Values;

void Check(const char* name, const Values& v) { golden::Check(ilbc_golden::kGoldenVectors, name, v); }

std::vector<int16_t> Frame(int mode, int n) {
  const int block = mode == 20 ? 160 : 240;
  std::vector<int16_t> f = golden::Colored16(static_cast<uint32_t>(8500 + n + mode), block, n % 6);
  if (n == 4) std::fill(f.begin(), f.end(), 0);
  if (n == 9) {
    for (int i = 0; i < block; i++) f[static_cast<size_t>(i)] = (i / 10) % 2 ? 32767 : -32768;
  }
  return f;
}

// Stream words (the frame's bits as 16-bit values) <-> the bytes in memory.
void ToStream(uint16_t* w, int count) {
  for (int i = 0; i < count; i++) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&w[i]);
    w[i] = static_cast<uint16_t>((b[0] << 8) | b[1]);
  }
}
void ToMemory(uint16_t* w, int count) {
  for (int i = 0; i < count; i++) {
    const uint16_t v = w[i];
    uint8_t* b = reinterpret_cast<uint8_t*>(&w[i]);
    b[0] = static_cast<uint8_t>(v >> 8);
    b[1] = static_cast<uint8_t>(v);
  }
}

TEST(IlbcDecoder, GoldenDecodingThroughLossesAndBadFrames) {
  for (int mode : {20, 30}) {
    IlbcEncoderState enc;
    ASSERT_EQ(TavixRtcIlbcfix_InitEncode(&enc, static_cast<int16_t>(mode)), mode == 20 ? 38 : 50);
    std::vector<std::vector<uint16_t>> stream;
    for (int n = 0; n < 30; n++) {
      std::vector<uint16_t> w(25);
      const std::vector<int16_t> f = Frame(mode, n);
      TavixRtcIlbcfix_EncodeImpl(w.data(), f.data(), &enc, nullptr);
      stream.push_back(w);
    }
    for (int use : {1, 0}) {
      IlbcDecoderState st;
      ASSERT_EQ(TavixRtcIlbcfix_InitDecode(&st, static_cast<int16_t>(mode), static_cast<int16_t>(use)),
                mode == 20 ? 160 : 240);
      Values v;
      for (int n = 0; n < 30; n++) {
        std::vector<uint16_t> w = stream[static_cast<size_t>(n)];
        const int kind = n % 10;
        int received = 1;
        if (kind == 3) received = 0;
        if (kind == 6 || kind == 7 || (kind == 8 && mode == 20)) {
          ToStream(w.data(), st.frameWords);
          IlbcFrameParams p;
          TavixRtcIlbcfix_UnpackBits(w.data(), &p, st.frameMode);
          if (kind == 6) {
            p.startIndex = static_cast<int16_t>(n < 15 ? 0 : (mode == 20 ? 4 : 6));
            TavixRtcIlbcfix_PackBits(w.data(), &p, st.frameMode);
          } else if (kind == 8) {
            p.cbIndex[1] = 126;
            TavixRtcIlbcfix_PackBits(w.data(), &p, st.frameMode);
          } else {
            w[static_cast<size_t>(st.frameWords - 1)] |= 1;
          }
          ToMemory(w.data(), st.frameWords);
        }
        if (kind == 9 && n > 10) {
          TavixRtcIlbcfix_NetJitterPlc(reinterpret_cast<IlbcDecoderInstance*>(&st), nullptr, 1);
          v.push_back(-1);
          continue;
        }
        int16_t out[240];
        TavixRtcIlbcfix_DecodeImpl(out, w.data(), &st, static_cast<int16_t>(received));
        golden::Append(&v, out, static_cast<size_t>(st.blockLength));
        v.push_back(st.lastLag);
      }
      Check(mode == 20 ? (use ? "decode20_enh" : "decode20_plain")
                       : (use ? "decode30_enh" : "decode30_plain"),
            v);
    }
  }
}

// A frame the decoder must refuse conceals exactly as a lost frame does.
TEST(IlbcDecoder, InvalidFramesConcealLikeLostOnes) {
  IlbcEncoderState enc;
  TavixRtcIlbcfix_InitEncode(&enc, 20);
  std::vector<uint16_t> good(19), bad(19);
  const std::vector<int16_t> f = Frame(20, 1);
  TavixRtcIlbcfix_EncodeImpl(good.data(), f.data(), &enc, nullptr);
  for (int variant = 0; variant < 4; variant++) {
    bad = good;
    ToStream(bad.data(), 19);
    IlbcFrameParams p;
    TavixRtcIlbcfix_UnpackBits(bad.data(), &p, 20);
    if (variant == 0) p.startIndex = 0;
    if (variant == 1) p.startIndex = 4;
    if (variant == 2) p.cbIndex[2] = 127;
    TavixRtcIlbcfix_PackBits(bad.data(), &p, 20);
    if (variant == 3) bad[18] |= 1;
    ToMemory(bad.data(), 19);
    IlbcDecoderState a, b;
    TavixRtcIlbcfix_InitDecode(&a, 20, 1);
    TavixRtcIlbcfix_InitDecode(&b, 20, 1);
    int16_t oa[160], ob[160];
    for (int warm = 0; warm < 2; warm++) {
      TavixRtcIlbcfix_DecodeImpl(oa, good.data(), &a, 1);
      TavixRtcIlbcfix_DecodeImpl(ob, good.data(), &b, 1);
    }
    TavixRtcIlbcfix_DecodeImpl(oa, bad.data(), &a, 1);
    TavixRtcIlbcfix_DecodeImpl(ob, nullptr, &b, 0);
    EXPECT_TRUE(std::equal(oa, oa + 160, ob)) << variant;
    EXPECT_EQ(a.prevEnhancerLoss, 1) << variant;
    EXPECT_EQ(a.lossCount, 1) << variant;
  }
}

TEST(IlbcDecoder, PlainLagStaysInItsRange) {
  for (int mode : {20, 30}) {
    IlbcEncoderState enc;
    IlbcDecoderState dec;
    TavixRtcIlbcfix_InitEncode(&enc, static_cast<int16_t>(mode));
    TavixRtcIlbcfix_InitDecode(&dec, static_cast<int16_t>(mode), 0);
    for (int n = 0; n < 40; n++) {
      uint16_t w[25];
      int16_t out[240];
      const std::vector<int16_t> f = Frame(mode, n);
      TavixRtcIlbcfix_EncodeImpl(w, f.data(), &enc, nullptr);
      TavixRtcIlbcfix_DecodeImpl(out, w, &dec, n % 7 == 5 ? 0 : 1);
      EXPECT_GE(dec.lastLag, 20);
      EXPECT_LE(dec.lastLag, mode == 20 ? 99 : 119);
    }
  }
}

TEST(IlbcInterface, FrameCountsModeSwitchesAndRefusals) {
  IlbcEncoderInstance* enc20 = nullptr;
  IlbcEncoderInstance* enc30 = nullptr;
  IlbcDecoderInstance* dec = nullptr;
  ASSERT_EQ(TavixRtcIlbcfix_EncoderCreate(&enc20), 0);
  ASSERT_EQ(TavixRtcIlbcfix_EncoderCreate(&enc30), 0);
  ASSERT_EQ(TavixRtcIlbcfix_DecoderCreate(&dec), 0);
  EXPECT_EQ(TavixRtcIlbcfix_EncoderInit(enc20, 25), -1);
  ASSERT_EQ(TavixRtcIlbcfix_EncoderInit(enc20, 20), 0);
  ASSERT_EQ(TavixRtcIlbcfix_EncoderInit(enc30, 30), 0);
  ASSERT_EQ(TavixRtcIlbcfix_DecoderInit(dec, 20), 0);
  const std::vector<int16_t> speech = golden::Colored16(5, 480, 2);
  std::vector<uint16_t> bytes(200);
  EXPECT_EQ(TavixRtcIlbcfix_Encode(enc20, speech.data(), 480, bytes.data()), 114);
  EXPECT_EQ(TavixRtcIlbcfix_Encode(enc30, speech.data(), 480, bytes.data()), 100);
  EXPECT_EQ(TavixRtcIlbcfix_Encode(enc20, speech.data(), 400, bytes.data()), -1);
  EXPECT_EQ(TavixRtcIlbcfix_Encode(enc30, speech.data(), 400, bytes.data()), -1);
  std::vector<int16_t> out(720);
  int16_t type = 0;
  // 50 bytes switch a 20 ms decoder to 30 ms, 38 back.
  ASSERT_EQ(TavixRtcIlbcfix_Encode(enc30, speech.data(), 240, bytes.data()), 50);
  EXPECT_EQ(TavixRtcIlbcfix_Decode(dec, bytes.data(), 50, out.data(), &type), 240);
  EXPECT_EQ(type, 1);
  ASSERT_EQ(TavixRtcIlbcfix_Encode(enc20, speech.data(), 160, bytes.data()), 38);
  EXPECT_EQ(TavixRtcIlbcfix_Decode(dec, bytes.data(), 38, out.data(), &type), 160);
  EXPECT_EQ(TavixRtcIlbcfix_Decode(dec, bytes.data(), 37, out.data(), &type), -1);
  // Decode20Ms takes the current mode, whichever it is.
  ASSERT_EQ(TavixRtcIlbcfix_Decoderinit30Ms(dec), 0);
  ASSERT_EQ(TavixRtcIlbcfix_Encode(enc30, speech.data(), 240, bytes.data()), 50);
  EXPECT_EQ(TavixRtcIlbcfix_Decode20Ms(dec, bytes.data(), 50, out.data(), &type), 240);
  EXPECT_EQ(TavixRtcIlbcfix_Decode20Ms(dec, bytes.data(), 38, out.data(), &type), -1);
  // Concealment counts.
  EXPECT_EQ(TavixRtcIlbcfix_DecodePlc(dec, out.data(), 0), 0);
  EXPECT_EQ(TavixRtcIlbcfix_DecodePlc(dec, out.data(), 2), 480);
  EXPECT_EQ(TavixRtcIlbcfix_DecodePlc(dec, out.data(), 4), -1);
  EXPECT_EQ(TavixRtcIlbcfix_NetJitterPlc(dec, out.data(), 1), 0);
  char version[8];
  std::memset(version, 'x', sizeof(version));
  TavixRtcIlbcfix_version(version);
  EXPECT_STREQ(version, "1.1.1");
  EXPECT_EQ(version[6], 'x');
  TavixRtcIlbcfix_EncoderFree(enc20);
  TavixRtcIlbcfix_EncoderFree(enc30);
  TavixRtcIlbcfix_DecoderFree(dec);
}

TEST(IlbcInterface, AssignChecksTheMemory) {
  alignas(8) static int16_t memory[1016 + 2];
  IlbcDecoderInstance* dec = nullptr;
  int16_t size = 0;
  EXPECT_EQ(TavixRtcIlbcfix_DecoderAssign(&dec, memory, &size), 0);
  EXPECT_EQ(size, 1016);
  EXPECT_EQ(TavixRtcIlbcfix_DecoderAssign(&dec, memory + 1, &size), -1);
  EXPECT_EQ(TavixRtcIlbcfix_DecoderAssign(&dec, nullptr, &size), -1);
  IlbcEncoderInstance* enc = nullptr;
  EXPECT_EQ(TavixRtcIlbcfix_EncoderAssign(&enc, memory, &size), 0);
  EXPECT_EQ(size, 344);
}

TEST(IlbcDecoder, GoldenCraftedStream) {
  for (int mode : {20, 30}) {
    for (int use : {1, 0}) {
      golden::Lcg g(static_cast<uint32_t>(9700 + mode + use));
      IlbcDecoderState st;
      TavixRtcIlbcfix_InitDecode(&st, static_cast<int16_t>(mode), static_cast<int16_t>(use));
      const ilbc_test::ModeFacts& m = ilbc_test::kModes[mode == 20 ? 0 : 1];
      Values v;
      for (int n = 0; n < 40; n++) {
        const IlbcFrameParams p = ilbc_test::RandomRecord(g, m);
        uint16_t w[25];
        TavixRtcIlbcfix_PackBits(w, &p, st.frameMode);
        ToMemory(w, st.frameWords);
        if (n % 13 == 7) {
          TavixRtcIlbcfix_NetJitterPlc(reinterpret_cast<IlbcDecoderInstance*>(&st), nullptr, 1);
          continue;
        }
        int16_t out[240];
        TavixRtcIlbcfix_DecodeImpl(out, w, &st, n % 9 == 4 ? 0 : 1);
        golden::Append(&v, out, static_cast<size_t>(st.blockLength));
        v.push_back(st.lastLag);
      }
      Check(mode == 20 ? (use ? "crafted20_enh" : "crafted20_plain")
                       : (use ? "crafted30_enh" : "crafted30_plain"),
            v);
    }
  }
}

// With the enhancer the lag is twice a half-rate lag, 20...118, except just
// after a loss, where the recovery's search moves it by one either way.
TEST(IlbcDecoder, EnhancerLagsAreEvenOutsideRecovery) {
  for (int mode : {20, 30}) {
    IlbcEncoderState enc;
    IlbcDecoderState dec;
    TavixRtcIlbcfix_InitEncode(&enc, static_cast<int16_t>(mode));
    TavixRtcIlbcfix_InitDecode(&dec, static_cast<int16_t>(mode), 1);
    for (int n = 0; n < 60; n++) {
      uint16_t w[25];
      int16_t out[240];
      const std::vector<int16_t> f = Frame(mode, n % 30);
      TavixRtcIlbcfix_EncodeImpl(w, f.data(), &enc, nullptr);
      const bool lost = n % 7 == 5;
      const bool recovering = dec.prevEnhancerLoss != 0;
      TavixRtcIlbcfix_DecodeImpl(out, w, &dec, lost ? 0 : 1);
      if (lost) continue;
      if (recovering) {
        EXPECT_GE(dec.lastLag, 19) << mode << " " << n;
        EXPECT_LE(dec.lastLag, 119) << mode << " " << n;
      } else {
        EXPECT_EQ(dec.lastLag % 2, 0) << mode << " " << n;
        EXPECT_GE(dec.lastLag, 20) << mode << " " << n;
        EXPECT_LE(dec.lastLag, 118) << mode << " " << n;
      }
    }
  }
}

// Full-scale residual: the lag search's shift covers its whole window (a
// fixed shift wrapped the correlations), so a signal that repeats itself 37
// samples back is found at lag 37.
TEST(IlbcDecoder, LagSearchOnFullScaleResidual) {
  std::vector<int16_t> cycle = golden::Noise16(91, 37, 0);
  for (int16_t& v : cycle) v = v < 0 ? -32768 : 32767;
  std::vector<int16_t> sig(240);
  for (int i = 0; i < 240; i++) sig[static_cast<size_t>(i)] = cycle[static_cast<size_t>(i % 37)];
  const int16_t lag = TavixRtcIlbcfix_XcorrCoef(sig.data() + 160, sig.data() + 140, 80, 100, 20, -1);
  EXPECT_EQ(lag, 37);
}

}  // namespace
