// The lower-band encoder on real speech and on synthetic extremes: the call
// pattern of 30 and 60 ms packets, every field of a packet decodable in
// order with the encoder's own polynomials, re-coding of the saved packet,
// and the byte limit.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_float/isac.h"
#include "modules/audio_coding/codecs/tests/isac_test_speech.h"

namespace {

std::vector<float> Speech() { return isac_test::Speech(2); }

// Decodes every field of a lower-band packet in order; the LPC must be the
// encoder's saved polynomials and the spectrum must end the packet.
void ExpectDecodable(const uint8_t* packet, int length, const IsacLbSavedFrame& saved, int16_t bw) {
  IsacBitstream s;
  TavixRtcIsac_CopyPayload(&s, packet, static_cast<size_t>(length));
  int16_t frame = 0, index = -1;
  ASSERT_GE(TavixRtcIsac_DecodeFrameLen(&s, &frame), 0);
  ASSERT_EQ(frame, saved.frame_length);
  ASSERT_GE(TavixRtcIsac_DecodeSendBW(&s, &index), 0);
  ASSERT_EQ(index, bw);
  int bytes = 0;
  for (int h = 0; h < (frame == 960 ? 2 : 1); ++h) {
    int16_t gains[4];
    double lags[4], lo[78], hi[42], fr[240], fi[240];
    ASSERT_EQ(0, TavixRtcIsac_DecodePitchGain(&s, gains));
    ASSERT_EQ(0, TavixRtcIsac_DecodePitchLag(&s, gains, lags));
    ASSERT_EQ(0, TavixRtcIsac_DecodeLpc(&s, lo, hi));
    for (int i = 0; i < 78; ++i) ASSERT_EQ(lo[i], saved.lpc_lo[78 * h + i]) << h << " lo " << i;
    for (int i = 0; i < 42; ++i) ASSERT_EQ(hi[i], saved.lpc_hi[42 * h + i]) << h << " hi " << i;
    const int16_t avg = static_cast<int16_t>((gains[0] + gains[1] + gains[2] + gains[3]) >> 2);
    ASSERT_EQ(avg, saved.avg_pitch_gain_q12[h]);
    bytes = TavixRtcIsac_DecodeSpec(&s, avg, 0, fr, fi);
    ASSERT_GT(bytes, 0);
  }
  EXPECT_EQ(bytes, length);
}

struct Coded {
  std::vector<std::vector<uint8_t>> packets;
  std::vector<int> zero_calls;  // calls that returned 0, counted from the packet start
};

// Encodes `calls` 10 ms blocks, re-coding each finished packet from the
// saved frame at scale 1 and checking it is the same bytes.
Coded Encode(IsacLbEncoder* enc, const std::vector<float>& x, int calls, int16_t bw) {
  Coded run;
  int since = 0;
  for (int c = 0; c < calls; ++c) {
    const int n = TavixRtcIsac_EncodeLb(x.data() + 160 * c, enc, 1, bw);
    EXPECT_GE(n, 0) << c;
    ++since;
    if (n > 0) {
      run.packets.emplace_back(enc->stream.stream, enc->stream.stream + n);
      run.zero_calls.push_back(since - 1);
      since = 0;
      ExpectDecodable(enc->stream.stream, n, enc->saved, bw);
      IsacBitstream again;
      EXPECT_EQ(n, TavixRtcIsac_EncodeStoredDataLb(&enc->saved, &again, bw, 1.0));
      EXPECT_EQ(0, std::memcmp(again.stream, run.packets.back().data(), n)) << "packet at call " << c;
    }
  }
  return run;
}

TEST(IsacEncoderLb, ThirtyMillisecondPacketsOfSpeech) {
  const std::vector<float> x = Speech();
  if (x.empty()) GTEST_SKIP() << "no test speech";
  auto enc = std::make_unique<IsacLbEncoder>();
  TavixRtcIsac_InitEncoderLb(enc.get(), 1);
  const Coded run = Encode(enc.get(), x, 150, 7);
  ASSERT_EQ(run.packets.size(), 50u);
  size_t total = 0;
  for (size_t i = 0; i < run.packets.size(); ++i) {
    EXPECT_EQ(run.zero_calls[i], 2);  // two calls return 0, the third the packet
    EXPECT_LE(run.packets[i].size(), 200u - 3u + 3u);
    total += run.packets[i].size();
  }
  std::printf("30 ms packets of speech at 32000 bit/s target: %.0f bit/s\n", total * 8.0 / 1.5);
}

TEST(IsacEncoderLb, SixtyMillisecondPacketsOfSpeech) {
  const std::vector<float> x = Speech();
  if (x.empty()) GTEST_SKIP() << "no test speech";
  auto enc = std::make_unique<IsacLbEncoder>();
  TavixRtcIsac_InitEncoderLb(enc.get(), 0);
  enc->bottleneck = 16000.0;
  const Coded run = Encode(enc.get(), x, 150, 3);
  ASSERT_EQ(run.packets.size(), 25u);
  for (int z : run.zero_calls) EXPECT_EQ(z, 5);  // the third call codes a half and returns 0
  for (const auto& p : run.packets) EXPECT_LE(p.size(), 400u);
}

// A tight byte limit: loud noise is rescaled until it fits (or the frame is
// given up), never a packet over the limit.
TEST(IsacEncoderLb, ByteLimitHolds) {
  auto enc = std::make_unique<IsacLbEncoder>();
  TavixRtcIsac_InitEncoderLb(enc.get(), 1);
  enc->payload_limit30 = 60;
  std::vector<float> x(160 * 60);
  uint32_t seed = 9;
  for (float& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(static_cast<int32_t>(seed >> 16) - 32768);
  }
  int packets = 0;
  for (int c = 0; c < 60; ++c) {
    const int n = TavixRtcIsac_EncodeLb(x.data() + 160 * c, enc.get(), 1, 0);
    ASSERT_TRUE(n >= 0 || n == -kIsacErrPayloadTooLong) << n;
    if (n > 0) {
      ++packets;
      EXPECT_LE(n, 60) << c;
    }
  }
  EXPECT_GT(packets, 0);
}

// Silence, a full-scale square wave and impulses code into decodable packets.
TEST(IsacEncoderLb, ExtremeSignalsStayDecodable) {
  for (int kind = 0; kind < 3; ++kind) {
    std::vector<float> x(160 * 30, 0.0f);
    for (size_t i = 0; i < x.size(); ++i) {
      if (kind == 1) x[i] = (i / 40) % 2 ? 32767.0f : -32768.0f;
      if (kind == 2 && i % 397 == 0) x[i] = 32767.0f;
    }
    auto enc = std::make_unique<IsacLbEncoder>();
    TavixRtcIsac_InitEncoderLb(enc.get(), 1);
    const Coded run = Encode(enc.get(), x, 30, 11);
    EXPECT_EQ(run.packets.size(), 10u) << kind;
  }
}

TEST(IsacEncoderLb, StoredDataRefusesIndicesOutsideTheTable) {
  auto enc = std::make_unique<IsacLbEncoder>();
  TavixRtcIsac_InitEncoderLb(enc.get(), 1);
  std::vector<float> x(480, 100.0f);
  for (int c = 0; c < 3; ++c) TavixRtcIsac_EncodeLb(x.data() + 160 * c, enc.get(), 1, 0);
  IsacBitstream s;
  EXPECT_EQ(-6240, TavixRtcIsac_EncodeStoredDataLb(&enc->saved, &s, 24, 1.0));
  EXPECT_EQ(-6240, TavixRtcIsac_EncodeStoredDataLb(&enc->saved, &s, -1, 1.0));
  // A lower scale makes a shorter (transcoded) packet.
  const int full = TavixRtcIsac_EncodeStoredDataLb(&enc->saved, &s, 0, 1.0);
  const int half = TavixRtcIsac_EncodeStoredDataLb(&enc->saved, &s, 0, 0.4);
  EXPECT_GT(full, 0);
  EXPECT_GT(half, 0);
  EXPECT_LE(half, full);
}

}  // namespace
