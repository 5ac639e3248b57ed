/*
 * Feeds hand-made packets to an initialised engine and checks what its receive side makes of them.
 * Most tests go through Receive into ReceivedRawPacket, then read the frames and pack sizes that
 * the TestMixer recorded, or the stored last error. The records pile up for the life of a mixer,
 * so a test that sends several packets counts from where the previous one ended. Two tests build
 * engines of their own, one to run with no mixer installed and one to give each codec a fresh
 * decoder.
 */
#include "voice_engine/receive_path.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <vector>

#include "tests/support/fake_audio_device.h"
#include "voice_engine/engine_errors.h"
#include "voice_engine/tests/path_engine.h"
#include "voice_engine/tests/test_mixer.h"

namespace TavixRTC {
namespace {

class ReceivePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Install has to come before the engine is constructed, because the engine's output mixer is
    // looked up below and must turn out to be a TestMixer. If it is not, the cast gives null and
    // the fatal assertion keeps the test body from running.
    test::TestMixer::Install();
    engine_.reset(new test::PathEngine(&config_, &device_));
    mixer_ = dynamic_cast<test::TestMixer*>(engine_->shared().output_mixer());
    ASSERT_NE(nullptr, mixer_);
    ASSERT_EQ(0, engine_->lifecycle().Init());
  }
  void TearDown() override {
    engine_.reset();
    test::TestMixer::Uninstall();
  }
  // The sequence number is fixed at 33, which the frame checks below rely on.
  int Receive(const std::vector<uint8_t>& packet, int payload_type, uint32_t timestamp = 1000, uint32_t uid = 7) {
    return engine_->receive().ReceivedRawPacket(uid, packet.data(), static_cast<uint16_t>(packet.size()),
                                                payload_type, timestamp, 33);
  }
  int LastError() { return engine_->shared().statistics().LastError(); }

  // Header (level 0x81 with the howling bit, noise 0x22, frame byte) and
  // frames each behind a length byte.
  static std::vector<uint8_t> MultiFrame(uint8_t frame_byte, const std::vector<int>& lengths, int last_length = -1) {
    std::vector<uint8_t> p = {0x81, 0x22, frame_byte};
    for (size_t i = 0; i < lengths.size(); ++i) {
      const bool last = i + 1 == lengths.size();
      // Only the length byte is replaced, never the body, so a packet can claim more than it
      // holds: {10, 12, 5} with last_length 6 writes a 6 in front of five bytes.
      p.push_back(static_cast<uint8_t>(last && last_length >= 0 ? last_length : lengths[i]));
      // Frame i starts with the byte 16 * i, so the first bytes 0, 16 and 32 tell three frames
      // apart and show their order.
      for (int b = 0; b < lengths[i]; ++b) p.push_back(static_cast<uint8_t>(16 * i + b));
    }
    return p;
  }

  Config config_;
  kolvane::test::FakeAudioDevice device_;
  std::unique_ptr<test::PathEngine> engine_;
  test::TestMixer* mixer_ = nullptr;
};

TEST_F(ReceivePathTest, PacketsAreCheckedBeforeTheyAreRead) {
  const uint8_t bytes[3] = {0, 0, 0x10};
  EXPECT_EQ(-1, engine_->receive().ReceivedRawPacket(1, bytes, 2, 82, 0, 0));
  EXPECT_EQ(VE_INVALID_PACKET_LENGTH, LastError());
  EXPECT_EQ(-1, engine_->receive().ReceivedRawPacket(1, nullptr, 3, 82, 0, 0));
  EXPECT_EQ(VE_INVALID_ARGUMENT, LastError());
  // The array holds three bytes while 11 and then 1293 are claimed, so both calls must be refused
  // on the length alone, before any byte is read.
  EXPECT_EQ(-1, engine_->receive().ReceivedRTPPacket(bytes, 11));
  EXPECT_EQ(VE_INVALID_PACKET_LENGTH, LastError());
  EXPECT_EQ(-1, engine_->receive().ReceivedRTPPacket(bytes, 1293));
  // Twelve is an accepted length, as the call with a real buffer shows, so here the null pointer
  // is what gets refused.
  EXPECT_EQ(-1, engine_->receive().ReceivedRTPPacket(nullptr, 12));
  EXPECT_EQ(VE_INVALID_ARGUMENT, LastError());
  std::vector<uint8_t> rtp(12, 0);
  EXPECT_EQ(0, engine_->receive().ReceivedRTPPacket(rtp.data(), 12));
  EXPECT_EQ(-1, engine_->receive().ReceivedRTCPPacket(bytes, 3));
  EXPECT_EQ(VE_INVALID_PACKET_LENGTH, LastError());
  EXPECT_EQ(-1, engine_->receive().ReceivedRTCPPacket(nullptr, 8));
  // An RTCP packet before anything played: no receive codec, no rate, the
  // timestamp stays unset.
  EXPECT_EQ(0, engine_->receive().ReceivedRTCPPacket(rtp.data(), 8));
  unsigned int ts = 0;
  EXPECT_EQ(-1, engine_->receive().GetPlayoutTimestamp(ts));
  EXPECT_EQ(VE_NO_PLAYOUT_TIMESTAMP, LastError());
  EXPECT_TRUE(mixer_->pushes().empty());

  engine_->lifecycle().Terminate();
  // The same bytes with an acceptable length, so the engine's state is the one reason left for
  // refusing them.
  EXPECT_EQ(-1, engine_->receive().ReceivedRawPacket(1, bytes, 3, 82, 0, 0));
  EXPECT_EQ(VE_NOT_INITED, LastError());
  EXPECT_EQ(-1, engine_->receive().ReceivedRTCPPacket(rtp.data(), 8));
  EXPECT_EQ(VE_NOT_INITED, LastError());
}

TEST_F(ReceivePathTest, APacketOfNoFramesTellsAPackSizeOfZero) {
  // The high four bits of the third byte are the frame count, here 0. The result is 1 rather than
  // 0 or -1, and the mixer is still told a pack size although no frame is pushed.
  EXPECT_EQ(1, Receive({0, 0, 0x00}, 82));
  ASSERT_EQ(1u, mixer_->pack_sizes().size());
  EXPECT_EQ(0, mixer_->pack_sizes()[0].samples);
  EXPECT_EQ(0, mixer_->pack_sizes()[0].frames);
  EXPECT_TRUE(mixer_->pushes().empty());
}

TEST_F(ReceivePathTest, SeveralFramesGetTimestampsOnePacketSizeApart) {
  // Payload type 82: 320 samples a frame at 16 kHz.
  EXPECT_EQ(0, Receive(MultiFrame(0x31, {10, 12, 5}), 82, 5000));
  const auto pushes = mixer_->pushes();
  ASSERT_EQ(3u, pushes.size());
  const uint32_t expected_ts[] = {5000, 5320, 5640};
  const size_t expected_len[] = {10, 12, 5};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(expected_ts[i], pushes[i].timestamp);
    EXPECT_EQ(expected_len[i], pushes[i].payload.size());
    EXPECT_EQ(16 * i, pushes[i].payload[0]);
    EXPECT_EQ(82, pushes[i].payload_type);
    EXPECT_EQ(33, pushes[i].sequence_number);
    EXPECT_EQ(0x22, pushes[i].background_noise);
  }
  ASSERT_EQ(1u, mixer_->pack_sizes().size());
  EXPECT_EQ(960, mixer_->pack_sizes()[0].samples);
  EXPECT_EQ(3, mixer_->pack_sizes()[0].frames);
  EXPECT_EQ(1, mixer_->pack_sizes()[0].interleave);
  EXPECT_EQ(320, engine_->receive().packet_samples());
}

TEST_F(ReceivePathTest, AFrameRunningPastThePacketEndsItIncomplete) {
  EXPECT_EQ(-1, Receive(MultiFrame(0x31, {10, 12, 5}, 6), 82));
  // The frames ahead of the broken one have already been pushed when the packet fails. Each of the
  // three packets therefore adds two, giving 2, 4 and 6.
  EXPECT_EQ(2u, mixer_->pushes().size());
  // No length byte at all for the third frame.
  std::vector<uint8_t> cut = MultiFrame(0x31, {10, 12});
  EXPECT_EQ(-1, Receive(cut, 82));
  EXPECT_EQ(4u, mixer_->pushes().size());
  // A length byte but none of its frame.
  cut.push_back(4);
  EXPECT_EQ(-1, Receive(cut, 82));
  EXPECT_EQ(6u, mixer_->pushes().size());
}

TEST_F(ReceivePathTest, FrameTimestampsStepInTheCodecsTimestampClock) {
  struct Case {
    int payload_type;
    uint32_t step;
  };
  const Case cases[] = {
      {9, 160},    // G.722: 320 samples, timestamps at half the rate
      {120, 320},  // Opus at 16 kHz, 20 ms
      {108, 160},  // L16 16 kHz, 10 ms
      {121, 640},  // Opus 32 kHz
  };
  for (const Case& c : cases) {
    // One mixer serves all the cases, so each looks only at the pushes made after this count.
    const size_t before = mixer_->pushes().size();
    Receive(MultiFrame(0x30, {4, 4, 4}), c.payload_type, 100);
    const auto pushes = mixer_->pushes();
    ASSERT_EQ(before + 3, pushes.size()) << c.payload_type;
    EXPECT_EQ(100u, pushes[before].timestamp) << c.payload_type;
    EXPECT_EQ(100u + c.step, pushes[before + 1].timestamp) << c.payload_type;
    EXPECT_EQ(100u + 2 * c.step, pushes[before + 2].timestamp) << c.payload_type;
  }
}

TEST_F(ReceivePathTest, ComfortNoiseFirstKeepsTheDefaultPacketSize) {
  Receive({0, 0, 0x10, 5, 6}, 98);
  EXPECT_EQ(98, engine_->receive().last_payload_type());
  // Type 98 becomes the last payload type but does not change the packet size.
  EXPECT_EQ(640, engine_->receive().packet_samples());
}

TEST_F(ReceivePathTest, TheLowBitRateStreamIsParsedByItsCodecAndPushedAsItCame) {
  Receive(MultiFrame(0x20, {3, 3}), 82 | 0x80, 10);
  const auto pushes = mixer_->pushes();
  ASSERT_EQ(2u, pushes.size());
  EXPECT_EQ(82 | 0x80, pushes[0].payload_type);
  // 10 + 320: the step is the one plain type 82 has, while the pushed payload type keeps its high
  // bit.
  EXPECT_EQ(330u, pushes[1].timestamp);
}

TEST_F(ReceivePathTest, RedundancyIsPushedWholeFromItsBlockHeader) {
  // Byte 2 names the primary codec of a one-block packet.
  std::vector<uint8_t> red = {0x80, 0x11, 82, 1, 2, 3, 4};
  EXPECT_EQ(0, Receive(red, 127, 900));
  const auto pushes = mixer_->pushes();
  ASSERT_EQ(1u, pushes.size());
  // Only the two leading header bytes are dropped. The block header stays in front, so the payload
  // is the five bytes 82, 1, 2, 3, 4.
  EXPECT_EQ(std::vector<uint8_t>(red.begin() + 2, red.end()), pushes[0].payload);
  EXPECT_EQ(127, pushes[0].payload_type);
  ASSERT_EQ(1u, mixer_->pack_sizes().size());
  // 320 is the frame size of type 82, the codec named in the block header.
  EXPECT_EQ(320, mixer_->pack_sizes()[0].samples);
  EXPECT_EQ(1, mixer_->pack_sizes()[0].frames);
}

TEST(ReceivePathEmptyTableTest, WithoutAMixerPacketsAreParsedAndDropped) {
  test::TestMixer::Uninstall();
  Config config;
  kolvane::test::FakeAudioDevice device;
  test::PathEngine engine(&config, &device);
  ASSERT_EQ(0, engine.lifecycle().Init());
  const uint8_t p[] = {0, 0, 0x20, 1, 9, 1, 9};
  // Two frames of one byte each, both complete, so parsing succeeds with 0 even though there is no
  // mixer to take them.
  EXPECT_EQ(0, engine.receive().ReceivedRawPacket(3, p, sizeof(p), 82, 0, 0));
  unsigned int ts = 5;
  EXPECT_EQ(0, engine.receive().GetPlayoutTimestampNir(3, &ts));
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

TEST_F(ReceivePathTest, PacketDelayIsMeasuredInTheReceiveCodecsTimestampClock) {
  struct Case {
    int8_t payload_type;
    const char* name;
    int rate, bit_rate;
    uint32_t first, second;  // 100 ms, then 20 ms later, in that codec's clock
  };
  const Case cases[] = {
      {9, "G722", 16000, 64000, 800, 960},       // 8 per ms
      {120, "OPUS", 16000, 16000, 1600, 1920},   // 16 per ms, as the table runs it
      {108, "L16", 16000, 256000, 1600, 1920},
  };
  for (const Case& c : cases) {
    // Each case constructs another engine, so the test mixer is installed again first. The
    // fixture's engine_ stays alive beside it and serves the last check.
    test::TestMixer::Install();
    Config config;
    kolvane::test::FakeAudioDevice device;
    test::PathEngine engine(&config, &device);
    ASSERT_EQ(0, engine.lifecycle().Init());
    ASSERT_EQ(0, engine.receive().OnInitializeDecoder(0, c.payload_type, c.name, c.rate, 1, c.bit_rate)) << c.name;
    // One frame decoded makes the codec the module's current one.
    std::vector<uint8_t> frame;
    if (c.payload_type == 120) {
      int error = 0;
      OpusEncoder* enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
      std::vector<int16_t> silence(320, 0);
      frame.resize(400);
      // The buffer starts at 400 bytes and is cut to the byte count that opus_encode returns, so
      // only the encoded packet is passed on.
      frame.resize(static_cast<size_t>(opus_encode(enc, silence.data(), 320, frame.data(), 400)));
      opus_encoder_destroy(enc);
    } else {
      // 160 bytes of G.722 at 64 kbit/s last 20 ms; 320 bytes of 16-bit mono at 16 kHz are 160
      // samples, or 10 ms.
      frame.assign(c.payload_type == 9 ? 160 : 320, 0);
    }
    AudioCodingModule* acm = engine.shared().coding_module();
    ASSERT_EQ(0, acm->IncomingPayload(frame.data(), static_cast<int32_t>(frame.size()),
                                      static_cast<uint8_t>(c.payload_type), 0, 0));
    AudioFrame out;
    acm->PlayoutData10Ms(16000, &out);
    CodecInst current{};
    ASSERT_EQ(0, acm->ReceiveCodec(&current)) << c.name;
    engine.receive().UpdatePacketDelay(c.first, 1);
    // The average is kept in thousandths of a millisecond: for G.722, 800 / 8 is 100 ms, stored as
    // 100000.
    EXPECT_EQ(100000u, engine.receive().averaged_packet_delay()) << c.name;
    engine.receive().UpdatePacketDelay(c.second, 2);
    EXPECT_EQ(20, engine.receive().packet_ms()) << c.name;
    // The new delay counts for one eighth and the old average for seven, with 500 added before
    // dividing: (120000 + 700000 + 500) / 8 = 102562 in integer division.
    EXPECT_EQ((120u * 1000 + 7 * 100000 + 500) / 8, engine.receive().averaged_packet_delay()) << c.name;
  }
  EXPECT_EQ(-1, engine_->receive().OnInitializeDecoder(0, 55, "NOSUCH", 16000, 1, 0));
  EXPECT_EQ(VE_ACM_ERROR, LastError());
}

}  // namespace
}  // namespace TavixRTC
