// The ZUBE core encoder's own steps: the DTX count, the packet assembly with
// its LBRR copies, and the control step's results and settings.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "speech_codecs/zube/core/zube_encoder.h"
#include "speech_codecs/zube/core/zube_range_coder.h"

namespace {

std::unique_ptr<ZUBE_encoder_state> NewEncoder() {
  auto enc = std::make_unique<ZUBE_encoder_state>();
  EXPECT_EQ(ZUBE_init_encoder_FIX(enc.get()), 0);
  return enc;
}

// A run of silent frames after speech, DTX on: frames 1-5 are sent, 6-25
// are not, 26 is sent with the refresh flag, then 20 unsent and one flagged.
TEST(ZubeEncoderDtx, SilentRunAfterSpeech) {
  auto enc = NewEncoder();
  int refresh = 0;
  for (int i = 0; i < 3; i++) {
    enc->speech_activity_Q8 = 200;
    ZUBE_DTX_update(enc.get(), &refresh);
    EXPECT_EQ(enc->inDTX, 0);
    EXPECT_EQ(enc->vadFlag, 1);
    EXPECT_EQ(refresh, 0);
  }
  std::vector<int> sent, flagged;
  for (int frame = 1; frame <= 70; frame++) {
    refresh = 0;
    enc->speech_activity_Q8 = frame % 2 ? 25 : 0;  // 25 is still silence: the rule is strictly above
    ZUBE_DTX_update(enc.get(), &refresh);
    EXPECT_EQ(enc->vadFlag, 0);
    if (!enc->inDTX) sent.push_back(frame);
    if (refresh) flagged.push_back(frame);
  }
  EXPECT_EQ(sent, (std::vector<int>{1, 2, 3, 4, 5, 26, 47, 68}));
  EXPECT_EQ(flagged, (std::vector<int>{26, 47, 68}));

  // Speech ends the run at once.
  enc->speech_activity_Q8 = 26;
  ZUBE_DTX_update(enc.get(), &refresh);
  EXPECT_EQ(enc->inDTX, 0);
  EXPECT_EQ(enc->noSpeechCounter, 0);
}

// Codes a few symbols as a frame would, so that the packet has a body.
void CodeBody(ZUBE_range_coder_state *rc, int n, int seed) {
  ZUBE_range_enc_init(rc);
  for (int i = 0; i < n; i++) ZUBE_range_encoder(rc, (i * 7 + seed) % 4, ZUBE_Seed_CDF);
}

// Decodes the body of CodeBody and returns the termination, checking the
// body came back; *bytes_left gets the bytes behind the coded packet.
int DecodeTermination(const uint8_t *data, int len, int n, int seed, int *bytes_left) {
  ZUBE_range_coder_state rc;
  ZUBE_range_dec_init(&rc, data, len);
  for (int i = 0; i < n; i++) {
    int s;
    ZUBE_range_decoder(&s, &rc, ZUBE_Seed_CDF, ZUBE_Seed_offset);
    EXPECT_EQ(s, (i * 7 + seed) % 4);
  }
  int t;
  ZUBE_range_decoder(&t, &rc, ZUBE_FrameTermination_CDF, ZUBE_FrameTermination_offset);
  int32_t used;
  ZUBE_range_coder_get_length(&rc, &used);
  *bytes_left = len - used;
  EXPECT_EQ(rc.error, 0);
  return t;
}

struct ZubePacketAssembly : ::testing::Test {
  void SetUp() override {
    enc = NewEncoder();
    enc->PacketSize_ms = 20;
    enc->TargetRate_bps = 24000;
  }
  // One packet of a 30-symbol body; returns its length.
  int16_t Packet(ZUBE_encoder_state *e, int seed, int16_t limit, const uint8_t *copy = nullptr, int16_t ncopy = 0,
                 int usage = ZUBE_NO_LBRR) {
    CodeBody(&e->sRC, 30, seed);
    int16_t n = limit;
    EXPECT_EQ(ZUBE_finish_packet(e, out, &n, copy, ncopy, usage), 0) << limit;
    return n;
  }
  std::unique_ptr<ZUBE_encoder_state> enc;
  uint8_t out[2048];
};

TEST_F(ZubePacketAssembly, OneByteLimitGivesNothingAndMinusFour) {
  CodeBody(&enc->sRC, 40, 1);
  int16_t n = 1;
  EXPECT_EQ(ZUBE_finish_packet(enc.get(), out, &n, nullptr, 0, 0), ZUBE_ENC_PAYLOAD_BUF_TOO_SHORT);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(enc->nFramesInPayloadBuf, 0);
}

TEST_F(ZubePacketAssembly, PlainPacketDecodesWithLastFrame) {
  CodeBody(&enc->sRC, 40, 2);
  int16_t n = 1024;
  ASSERT_EQ(ZUBE_finish_packet(enc.get(), out, &n, nullptr, 0, 0), 0);
  ASSERT_GT(n, 0);
  int left = -1;
  EXPECT_EQ(DecodeTermination(out, n, 40, 2, &left), ZUBE_LAST_FRAME);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(enc->nBytesInPayloadBuf, n);
}

// Each packet stores its frame's copy; the copy goes with the next packet
// (termination 2) and its bytes follow the packet exactly.
TEST_F(ZubePacketAssembly, CopyOfPreviousFrameFollowsNextPacket) {
  const uint8_t copy[] = {0x11, 0x22, 0x33, 0x44, 0x55};
  int left = -1;
  int16_t n = Packet(enc.get(), 3, 1024, copy, sizeof copy, ZUBE_ADD_LBRR_TO_PLUS1);
  EXPECT_EQ(DecodeTermination(out, n, 30, 3, &left), ZUBE_LAST_FRAME);  // nothing stored before

  n = Packet(enc.get(), 4, 1024);
  EXPECT_EQ(DecodeTermination(out, n, 30, 4, &left), ZUBE_LBRR_VER1);
  ASSERT_EQ(left, static_cast<int>(sizeof copy));
  EXPECT_EQ(0, std::memcmp(out + n - left, copy, sizeof copy));

  // The third packet has no copy to carry (the second frame had none).
  n = Packet(enc.get(), 5, 1024);
  EXPECT_EQ(DecodeTermination(out, n, 30, 5, &left), ZUBE_LAST_FRAME);
  EXPECT_EQ(left, 0);
}

// A copy marked for the packet after next is carried with termination 3.
TEST_F(ZubePacketAssembly, CopyForTheFrameBeforeUsesTerminationThree) {
  const uint8_t copy[] = {0xA1, 0xB2, 0xC3};
  int left;
  Packet(enc.get(), 6, 1024, copy, sizeof copy, ZUBE_ADD_LBRR_TO_PLUS2);
  int16_t n = Packet(enc.get(), 7, 1024);
  EXPECT_EQ(DecodeTermination(out, n, 30, 7, &left), ZUBE_LAST_FRAME);
  n = Packet(enc.get(), 8, 1024);
  EXPECT_EQ(DecodeTermination(out, n, 30, 8, &left), ZUBE_LBRR_VER2);
  ASSERT_EQ(left, static_cast<int>(sizeof copy));
  EXPECT_EQ(0, std::memcmp(out + n - left, copy, sizeof copy));
}

// A copy that does not fit whole is left out, and the termination says so:
// never a termination announcing a copy that is cut or missing.
TEST_F(ZubePacketAssembly, CopyOnlyWhenItFitsWhole) {
  std::vector<uint8_t> copy(200, 0x5A);
  Packet(enc.get(), 9, 1024, copy.data(), static_cast<int16_t>(copy.size()), ZUBE_ADD_LBRR_TO_PLUS1);

  // Size of the next packet with the copy, from a twin.
  auto twin = std::make_unique<ZUBE_encoder_state>(*enc);
  const int full = Packet(twin.get(), 10, 1024);
  const int main_bytes = full - static_cast<int>(copy.size());
  ASSERT_GT(main_bytes, 0);

  for (int limit : {full - 1, main_bytes + 1, main_bytes + 3}) {
    auto e = std::make_unique<ZUBE_encoder_state>(*enc);
    const int16_t m = Packet(e.get(), 10, static_cast<int16_t>(limit));
    int left = -1;
    EXPECT_EQ(DecodeTermination(out, m, 30, 10, &left), ZUBE_LAST_FRAME) << limit;
    EXPECT_EQ(left, 0);
    EXPECT_LE(m, limit);
  }
}

}  // namespace
