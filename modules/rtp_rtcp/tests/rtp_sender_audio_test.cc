// The audio half of the RTP sender through an audio RTP sender and a capturing
// transport: the telephone-event queue and its packets, talk-spurt markers,
// redundancy, the audio-level extension and the size checks.
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/dtmf_queue.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/tests/rtp_test_helpers.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace {

using rtp_test::Bytes;
using rtp_test::CapturingTransport;

// Keeps the event number and length from each callback in call order, so a test can tell when a
// queued event really starts rather than when it was requested. The first and last arguments are
// ignored.
class Feedback : public RtpAudioFeedback {
 public:
  void OnPlayTelephoneEvent(int32_t, uint8_t event, uint16_t length_ms, uint8_t) override {
    events.push_back({event, length_ms});
  }
  std::vector<std::pair<uint8_t, uint16_t>> events;
};

constexpr int8_t kPcmu = 0;
constexpr int8_t kCn = 13;
constexpr int8_t kDtmf = 106;
constexpr int8_t kRed = 127;

class AudioSenderTest : public ::testing::Test {
 protected:
  AudioSenderTest()
      : clock_(1000000), sender_(new RTPSender(2, true, &clock_, &transport_, &feedback_, nullptr, nullptr)) {
    EXPECT_EQ(0, sender_->RegisterPayload("PCMU", kPcmu, 8000, 1, 64000));
    EXPECT_EQ(0, sender_->RegisterPayload("CN", kCn, 8000, 1, 0));
    EXPECT_EQ(0, sender_->RegisterPayload("telephone-event", kDtmf, 8000, 1, 0));
    EXPECT_EQ(-1, sender_->RegisterPayload("CN", 14, 11025, 1, 0)) << "no comfort noise at 11025";
  }
  // One 20 ms frame at |timestamp|, the clock moved on by 20 ms.
  int32_t Frame(uint32_t timestamp, FrameType type = kAudioFrameSpeech, int8_t pt = kPcmu,
                size_t size = 160, const RTPFragmentationHeader* frag = nullptr) {
    Bytes payload(size, 0x55);
    const int32_t r = sender_->SendOutgoingData(type, pt, timestamp, -1, payload.data(),
                                                static_cast<uint32_t>(payload.size()), frag,
                                                nullptr, nullptr, 0, 0);
    // The clock moves on even when the send was refused, so every call to Frame takes up 20 ms of
    // simulated time whatever it returns.
    clock_.AdvanceTimeMilliseconds(20);
    return r;
  }
  SimulatedClock clock_;
  CapturingTransport transport_;
  Feedback feedback_;
  // Declared last so that it is destroyed first: the sender was given pointers to the clock, the
  // transport and the feedback above.
  std::unique_ptr<RTPSender> sender_;
};

TEST(DtmfQueueTest, FirstInFirstOutAndTwentyAtMost) {
  DTMFqueue q;
  EXPECT_FALSE(q.PendingDTMF());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(0, q.AddDTMF(static_cast<uint8_t>(i), 100, 10));
  // The full queue turns the new event away instead of overwriting an old one, so the loop below
  // still finds 0 to 19 in order.
  EXPECT_EQ(-1, q.AddDTMF(20, 100, 10));
  uint8_t key, level;
  uint16_t len;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(0, q.NextDTMF(&key, &len, &level));
    EXPECT_EQ(i, key);
  }
  EXPECT_EQ(-1, q.NextDTMF(&key, &len, &level));
  q.AddDTMF(1, 1, 1);
  q.ResetDTMF();
  EXPECT_FALSE(q.PendingDTMF());
}

// Two events are queued at once, but the six frames cover just the first: their timestamps run
// from 16000 to 16800, and 100 ms at 8 kHz is 800 samples. A second event starting early would
// show up as a second feedback entry.
TEST_F(AudioSenderTest, TelephoneEventDurationsAndTheEnd) {
  ASSERT_EQ(0, sender_->SendTelephoneEvent(5, 100, 10));
  ASSERT_EQ(0, sender_->SendTelephoneEvent(7, 100, 10));
  uint32_t ts = 16000;
  for (int i = 0; i < 6; ++i, ts += 160) ASSERT_EQ(0, Frame(ts));
  ASSERT_EQ(1u, feedback_.events.size());
  EXPECT_EQ(5, feedback_.events[0].first);
  std::vector<uint16_t> durations;
  int ended = 0;
  for (const auto& p : transport_.packets) {
    ASSERT_EQ(16u, p.data.size());
    EXPECT_EQ(kDtmf, p.data[1] & 0x7f);
    // The timestamp stays at the start of the event while the duration field grows, which is how a
    // receiver knows that the packets belong together.
    EXPECT_EQ(16000u, GetBe32(&p.data[4])) << "the event's timestamp";
    EXPECT_EQ(5, p.data[12]);
    if (p.data[13] & 0x80) ++ended;
    durations.push_back(GetBe16(&p.data[14]));
  }
  // Four growing durations and then the full 800 three times make seven packets. The frame at
  // 16000 itself adds no packet with a duration of zero.
  EXPECT_EQ((std::vector<uint16_t>{160, 320, 480, 640, 800, 800, 800}), durations);
  // The top bit of the second event byte marks the end. It is set on all three copies of the last
  // packet, so losing one or two of them does not hide the end.
  EXPECT_EQ(3, ended);
  EXPECT_TRUE(transport_.packets[0].data[1] & 0x80) << "marker on the first";
  EXPECT_FALSE(transport_.packets[1].data[1] & 0x80);
  int8_t active = 0;
  EXPECT_TRUE(sender_->SendTelephoneEventActive(&active));
  // Event 5 still counts as active right after its end packets have gone, while 7 is waiting in
  // the queue.
  EXPECT_EQ(5, active);
  // The second waits until more than 100 ms have passed since the end: the
  // first frames after it carry speech.
  transport_.packets.clear();
  // The end left at the sixth frame, so these five go out 20, 40, 60, 80 and 100 ms after it.
  // Exactly 100 ms is not yet enough; the frame after the loop comes at 120 ms and starts event 7.
  for (int i = 0; i < 5; ++i, ts += 160) ASSERT_EQ(0, Frame(ts));
  EXPECT_EQ(1u, feedback_.events.size());
  for (const auto& p : transport_.packets) EXPECT_EQ(kPcmu, p.data[1] & 0x7f);
  ASSERT_EQ(0, Frame(ts));
  EXPECT_EQ(2u, feedback_.events.size());
  EXPECT_EQ(7, feedback_.events[1].first);
}

TEST_F(AudioSenderTest, MarkerAfterComfortNoise) {
  ASSERT_EQ(0, Frame(0));
  ASSERT_EQ(0, Frame(160));
  ASSERT_EQ(0, Frame(320, kAudioFrameCN, kCn, 1));
  ASSERT_EQ(0, Frame(480, kAudioFrameSpeech));
  ASSERT_EQ(4u, transport_.packets.size());
  // The marker belongs to the first packet of a talk spurt. The comfort noise packet does not
  // carry it, but it ends the spurt, so the next speech packet is marked again.
  const bool expected[4] = {true, false, false, true};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(expected[i], (transport_.packets[i].data[1] & 0x80) != 0) << i;
  }
}

TEST_F(AudioSenderTest, RedundantBlockLimits) {
  ASSERT_EQ(0, sender_->SetRED(kRed));
  int8_t red = 0;
  ASSERT_EQ(0, sender_->RED(&red));
  EXPECT_EQ(kRed, red);
  ASSERT_EQ(0, Frame(0));  // the talk spurt's marker packet goes without RED
  // The redundant block's length has ten bits in the RED header, so 1023 is the largest that fits.
  // The refused size goes first, which also shows that a refusal does not disturb the next send.
  for (uint32_t red_length : {1024u, 1023u}) {
    RTPFragmentationHeader frag;
    frag.VerifyAndAllocateFragmentationHeader(2);
    // Fragment 0 is the new audio and fragment 1 the redundant copy placed behind it in the
    // payload, so together they cover the 20 + red_length bytes exactly.
    frag.fragmentationOffset[0] = 0;
    frag.fragmentationLength[0] = 20;
    frag.fragmentationPlType[0] = kPcmu;
    frag.fragmentationOffset[1] = 20;
    frag.fragmentationLength[1] = red_length;
    frag.fragmentationPlType[1] = kPcmu;
    transport_.packets.clear();
    const int32_t r = Frame(160, kAudioFrameSpeech, kPcmu, 20 + red_length, &frag);
    if (red_length == 1024) {
      EXPECT_EQ(-1, r);
      EXPECT_TRUE(transport_.packets.empty());
      continue;
    }
    ASSERT_EQ(0, r);
    ASSERT_EQ(1u, transport_.packets.size());
    const Bytes& p = transport_.packets[0].data;
    EXPECT_EQ(kRed, p[1] & 0x7f);
    // The top bit says that another block header follows. The primary block's header at byte 16
    // comes last and goes without it.
    EXPECT_EQ(0x80 | kPcmu, p[12]);
    const uint32_t header = (uint32_t{p[13]} << 16) | (p[14] << 8) | p[15];
    EXPECT_EQ(1023u, header & 0x3ff);
    EXPECT_EQ(kPcmu, p[16]);
    // 12 bytes of RTP header, a 4-byte header for the redundant block, a 1-byte header for the
    // primary, then both blocks: 1060 in all.
    EXPECT_EQ(12u + 5 + 1023 + 20, p.size());
  }
  // Fragments outside the payload are refused.
  RTPFragmentationHeader bad;
  bad.VerifyAndAllocateFragmentationHeader(2);
  // This fragment would end at byte 200 of a 150-byte payload.
  bad.fragmentationOffset[1] = 100;
  bad.fragmentationLength[1] = 100;
  bad.fragmentationLength[0] = 10;
  EXPECT_EQ(-1, Frame(320, kAudioFrameSpeech, kPcmu, 150, &bad));
}

TEST_F(AudioSenderTest, AudioLevelExtensionAndSizes) {
  // In one-byte header extensions the id 15 is reserved, so it cannot be assigned.
  EXPECT_EQ(-1, sender_->SetAudioLevelIndicationStatus(true, 15));
  // The level shares its byte with a flag and has seven bits, so 127 is the highest value.
  EXPECT_EQ(-1, sender_->SetAudioLevel(128));
  ASSERT_EQ(0, sender_->SetAudioLevelIndicationStatus(true, 3));
  ASSERT_EQ(0, sender_->SetAudioLevel(42));
  ASSERT_EQ(0, Frame(0));
  ASSERT_EQ(1u, transport_.packets.size());
  const Bytes& p = transport_.packets[0].data;
  EXPECT_EQ(0x10, p[0] & 0x10);
  // 0xBEDE announces one-byte extensions and the next two bytes a length of one 32-bit word. 0x30
  // is id 3 with one data byte, followed by the voice flag over level 42, and two zero bytes fill
  // the word.
  EXPECT_EQ((Bytes{0xBE, 0xDE, 0x00, 0x01, 0x30, 0x80 | 42, 0, 0}), Bytes(p.begin() + 12, p.begin() + 20));
  EXPECT_EQ(12u + 8 + 160, p.size());
  // Header, extension and payload above the maximum: refused before writing.
  EXPECT_EQ(-1, Frame(160, kAudioFrameSpeech, kPcmu, kRtpDefaultMaxPayloadLength - 12 - 8 + 1));
  // Exactly at the limit is accepted; one byte more was refused above.
  EXPECT_EQ(0, Frame(320, kAudioFrameSpeech, kPcmu, kRtpDefaultMaxPayloadLength - 12 - 8));
  // An empty speech frame is an error, an empty frame is not.
  Bytes none;
  EXPECT_EQ(-1, sender_->SendOutgoingData(kAudioFrameSpeech, kPcmu, 480, -1, none.data(), 0,
                                          nullptr, nullptr, nullptr, 0, 0));
}

}  // namespace
}  // namespace TavixRTC
