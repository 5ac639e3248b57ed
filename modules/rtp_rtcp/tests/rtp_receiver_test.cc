// The RTP receiver with the video strategy: SSRC and decoder changes, RED
// framing, first packets of frames, VP8 descriptors, H.264 by sender version,
// generic headers, CSRC reports and keep-alives; the audio strategy with
// telephone events, comfort noise, RED, energy and liveness; and seeded
// mutation runs of both.
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/interface/rtp_payload_registry.h"
#include "modules/rtp_rtcp/interface/rtp_receiver.h"
#include "modules/rtp_rtcp/source/rtp_receiver_impl.h"
#include "modules/rtp_rtcp/source/rtp_format_vp8.h"
#include "modules/rtp_rtcp/source/rtp_receiver_strategy.h"
#include "modules/rtp_rtcp/tests/vp8_stream.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace {

// Stands in for the application: each callback is written down in the order it comes, decoder
// starts as "type:name" such as "96:I420", so a test can compare the whole history with one vector
// and notice a callback too many.
class Feedback : public RtpFeedback {
 public:
  int32_t OnInitializeDecoder(int32_t, int8_t pt, const char name[32], int, uint8_t,
                              uint32_t) override {
    inits.push_back(std::to_string(pt) + ":" + name);
    return 0;
  }
  void OnIncomingSSRCChanged(int32_t, uint32_t ssrc) override { ssrcs.push_back(ssrc); }
  void OnIncomingCSRCChanged(int32_t, uint32_t csrc, bool added) override {
    // The sign goes in front of the number, so additions and removals share one list and their
    // relative order can be checked, as in "+9" before "-7".
    csrcs.push_back((added ? "+" : "-") + std::to_string(csrc));
  }
  void ResetStatistics(uint32_t) override { ++resets; }
  std::vector<std::string> inits;
  std::vector<uint32_t> ssrcs;
  std::vector<std::string> csrcs;
  int resets = 0;
};

// Keeps a copy of payload and header for every delivered packet. Both vectors grow in the same
// call, so index i in one belongs to index i in the other; tests rely on that when they look back
// at earlier packets.
class Sink : public RtpData {
 public:
  int32_t OnReceivedPayloadData(const uint8_t* data, uint32_t size,
                                const TavixRtcRTPHeader* header) override {
    payloads.emplace_back(data, data + size);
    headers.push_back(*header);
    return 0;
  }
  bool OnRecoveredPacket(const uint8_t*, int) override { return true; }
  std::vector<std::vector<uint8_t>> payloads;
  std::vector<TavixRtcRTPHeader> headers;
};

class RtpReceiverTest : public ::testing::Test {
 public:
  // What a fresh video receiver says about telephone events.
  static TelephoneEventHandler* Video() {
    SimulatedClock clock(0);
    RTPPayloadRegistry registry(0, RTPPayloadStrategy::CreateStrategy(false));
    std::unique_ptr<RtpReceiver> receiver(
        RtpReceiver::CreateVideoReceiver(0, &clock, nullptr, nullptr, &registry));
    // The receiver is destroyed on return, so the caller may only compare the result with null and
    // must not call through it.
    return receiver->GetTelephoneEventHandler();
  }

 protected:
  RtpReceiverTest()
      : clock_(5000000),
        registry_(0, RTPPayloadStrategy::CreateStrategy(false)),
        receiver_(RtpReceiver::CreateVideoReceiver(0, &clock_, &sink_, &feedback_, &registry_)) {
    // The numbers chosen here are the ones the tests send. Type 99 is left out on purpose: it
    // plays the unknown payload type.
    EXPECT_EQ(0, receiver_->RegisterReceivePayload("VP8", 100, 90000, 0, 0));
    EXPECT_EQ(0, receiver_->RegisterReceivePayload("H264", 107, 90000, 0, 0));
    EXPECT_EQ(0, receiver_->RegisterReceivePayload("I420", 96, 90000, 0, 0));
    EXPECT_EQ(0, receiver_->RegisterReceivePayload("red", 116, 90000, 0, 0));
    EXPECT_EQ(0, receiver_->RegisterReceivePayload("ulpfec", 117, 90000, 0, 0));
  }
  // Hands a packet to the receiver as if its header had already been parsed: the payload holds
  // only the bytes behind the header. The default version 10 is the lowest one for which H.264 is
  // read as RFC 6184.
  bool Receive(uint8_t pt, uint16_t seq, uint32_t ts, const std::vector<uint8_t>& payload,
               uint32_t ssrc = 0x5555, uint8_t version = 10, std::vector<uint32_t> csrcs = {}) {
    RTPHeader h;
    h.payloadType = pt;
    h.sequenceNumber = seq;
    h.timestamp = ts;
    h.ssrc = ssrc;
    h.headerLength = 12;
    h.payload_type_frequency = 90000;
    h.numCSRCs = static_cast<uint8_t>(csrcs.size());
    // No bound is checked here, so callers keep their lists within arrOfCSRCs; the longest list in
    // this fixture has three entries.
    for (size_t i = 0; i < csrcs.size(); ++i) h.arrOfCSRCs[i] = csrcs[i];
    PayloadUnion specific;
    // The result is ignored so that an unregistered type still reaches the receiver, whose own
    // answer is what the test wants to see.
    registry_.GetPayloadSpecifics(pt, &specific);
    return receiver_->IncomingRtpPacket(h, payload.data(), static_cast<int>(payload.size()),
                                        specific, true, clock_.TimeInMilliseconds(), version);
  }
  SimulatedClock clock_;
  Feedback feedback_;
  Sink sink_;
  RTPPayloadRegistry registry_;
  // Has to stay the last member: it is built with pointers to the clock, feedback, sink and
  // registry above, and as the last one it is destroyed first, while its destructor can still call
  // the feedback.
  std::unique_ptr<RtpReceiver> receiver_;
};

TEST_F(RtpReceiverTest, SsrcAndDecoderChanges) {
  // SSRC and payload type are both new in this packet, and either one can start a decoder.
  // Comparing the whole list below proves that together they start it just once.
  ASSERT_TRUE(Receive(96, 1, 100, {0x03, 'a'}));
  EXPECT_EQ((std::vector<uint32_t>{0x5555}), feedback_.ssrcs);
  EXPECT_EQ((std::vector<std::string>{"96:I420"}), feedback_.inits) << "first payload: one init";
  ASSERT_TRUE(Receive(96, 2, 200, {0x00, 'b'}));
  EXPECT_EQ(1u, feedback_.ssrcs.size()) << "same SSRC after a payload type arrived";
  ASSERT_TRUE(Receive(96, 3, 300, {0x00, 'c'}, 0x6666));
  EXPECT_EQ((std::vector<uint32_t>{0x5555, 0x6666}), feedback_.ssrcs);
  EXPECT_EQ((std::vector<std::string>{"96:I420", "96:I420"}), feedback_.inits)
      << "a new SSRC on the same type re-initialises";
  // Payload type and sender version change together. With version 9 the byte 0x01 is the generic
  // header, which marks a key frame and is stripped, leaving only 'd'; read as RFC 6184 it would
  // be the header of a NAL unit of type 1.
  ASSERT_TRUE(Receive(107, 4, 400, {0x01, 'd'}, 0x6666, 9));
  EXPECT_EQ("107:H264", feedback_.inits.back());
  // Version 9: the generic byte, not RFC 6184.
  EXPECT_EQ(kVideoFrameKey, sink_.headers.back().frameType);
  EXPECT_EQ((std::vector<uint8_t>{'d'}), sink_.payloads.back());
  EXPECT_EQ(kRtpVideoH264, receiver_->VideoCodecType());
  // Unknown types: a keep-alive passes, a payload does not.
  EXPECT_TRUE(Receive(99, 5, 500, {}, 0x6666));
  // The same unknown type as the packet before, but with two bytes of payload: the size alone
  // decides between acceptance and refusal.
  EXPECT_FALSE(Receive(99, 6, 600, {1, 2}, 0x6666));
  // RED around RED is refused; RED around a known type is fine.
  EXPECT_FALSE(Receive(116, 7, 700, {116, 1, 2}, 0x6666));
  // The first RED byte has its top bit clear, so it is the last block header, and its low seven
  // bits name the inner type: 116 is RED again, 107 is the registered H264.
  EXPECT_TRUE(Receive(116, 8, 800, {107, 1, 2}, 0x6666));
}

TEST_F(RtpReceiverTest, FirstPacketOfFrameAcrossTheWrap) {
  // H.264 from a version-10 sender takes the receiver's own first-in-frame
  // test; a single NAL unit always starts its unit.
  const std::vector<uint8_t> nalu = {0x65, 0x88, 0x80, 0x40};
  // 0x65 is a NAL unit header of type 5, an IDR slice, hence the key frame. The numbering starts
  // two below the top so that the third packet crosses from 65535 to 0.
  ASSERT_TRUE(Receive(107, 65534, 100, nalu));
  EXPECT_EQ(1u, sink_.headers.back().video.firstInFrame) << "nothing received before";
  EXPECT_EQ(kVideoFrameKey, sink_.headers.back().frameType);
  ASSERT_TRUE(Receive(107, 65535, 100, nalu));
  EXPECT_EQ(0u, sink_.headers.back().video.firstInFrame) << "same timestamp";
  EXPECT_TRUE(sink_.headers.back().video.isFirstPacket) << "a unit of its own";
  // Two things make this the first packet of a frame: the timestamp moved from 100 to 200, and 0
  // directly follows 65535 in 16-bit arithmetic, so nothing was lost in between.
  ASSERT_TRUE(Receive(107, 0, 200, nalu));
  EXPECT_EQ(1u, sink_.headers.back().video.firstInFrame) << "the next number after 65535 is 0";
  // Number 1 is missing. The timestamp is new, but the lost packet may have been the one that
  // opened this frame, so the receiver must not claim a first packet.
  ASSERT_TRUE(Receive(107, 2, 300, nalu));
  EXPECT_EQ(0u, sink_.headers.back().video.firstInFrame) << "a gap: the start was lost";
  EXPECT_EQ(300u, receiver_->Timestamp());
  // The simulated clock does not move in this test, so the arrival time stored for the last packet
  // must equal the present time exactly.
  EXPECT_EQ(clock_.TimeInMilliseconds(), receiver_->LastReceivedTimeMs());
}

// The receive side inserts a start code where a packet starts a NAL unit and
// treats the payload as RFC 6184 only for a sender version of 10 or more: an
// FU-A start behind another unit of the same frame keeps its unit-start flag,
// and the version reaches the codec header.
TEST_F(RtpReceiverTest, H264UnitStartsAndSenderVersionReachTheCodecHeader) {
  // The rows are one frame sent in order and depend on each other: the numbers run from 10 to 13
  // under one timestamp. In the fragments 0x7c means FU-A, and the second byte holds start bit,
  // end bit and type: 0x85 is start plus type 5, 0x05 neither, 0x45 end.
  struct Case {
    const char* what;
    uint16_t seq;
    std::vector<uint8_t> payload;
    // Kept apart from first_in_frame because the two differ for the second row: the fragment opens
    // a NAL unit, but the SPS before it has already opened the frame.
    bool unit_start;
    uint32_t first_in_frame;
  } cases[] = {
      {"SPS opening the frame", 10, {0x67, 0x42, 0x00, 0x1e}, true, 1},
      {"FU-A start of the IDR", 11, {0x7c, 0x85, 0xAA, 0xBB}, true, 0},
      {"FU-A middle", 12, {0x7c, 0x05, 0xCC}, false, 0},
      {"FU-A end", 13, {0x7c, 0x45, 0xDD}, false, 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Receive(107, c.seq, 9000, c.payload, 0x5555, 12)) << c.what;
    const TavixRtcRTPHeader& h = sink_.headers.back();
    EXPECT_EQ(c.unit_start, h.video.isFirstPacket) << c.what;
    EXPECT_EQ(c.first_in_frame, h.video.firstInFrame) << c.what;
    EXPECT_EQ(12, h.video.h264.senderVersion) << c.what;
    EXPECT_EQ(12, h.senderVersion) << c.what;
    EXPECT_EQ(kRtpVideoH264, h.video.codec) << c.what;
  }
  // The header comes from two bytes: the upper three bits of 0x7c give 0x60 and the low five bits
  // of 0x85 give 5, together 0x65. It replaces both, so four received bytes become three.
  EXPECT_EQ((std::vector<uint8_t>{0x65, 0xAA, 0xBB}), sink_.payloads[1])
      << "the unit header rebuilt in front of the first fragment";
}

TEST_F(RtpReceiverTest, Vp8Descriptors) {
  // Key frame start: X, S, partition 0; picture id 15 bits, TL0PICIDX, TID.
  std::vector<uint8_t> key = {0x90, 0xE0, 0x81, 0x23, 0x07, 0x40, 0x00, 0x00,
                              0x00, 0x9d, 0x01, 0x2a, 0x40, 0x01, 0xf0, 0x00};
  ASSERT_TRUE(Receive(100, 10, 1000, key));
  // A reference into the vector, good only until another delivery makes it grow; all checks
  // through it therefore stand before the next packet that carries a payload.
  const TavixRtcRTPHeader& h = sink_.headers.back();
  EXPECT_EQ(kVideoFrameKey, h.frameType);
  EXPECT_TRUE(h.video.isFirstPacket);
  // The top bit of 0x81 only says that the id has 15 bits. The rest gives 0x01 * 256 + 0x23 =
  // 0x123.
  EXPECT_EQ(0x123, h.video.vp8.pictureId);
  EXPECT_EQ(7, h.video.vp8.tl0PicIdx);
  EXPECT_EQ(1, h.video.vp8.temporalIdx);
  // The size follows the start code 9d 01 2a in little-endian order: 40 01 is 0x0140 = 320 and f0
  // 00 is 0x00f0 = 240.
  EXPECT_EQ(320, h.video.width);
  EXPECT_EQ(240, h.video.height);
  // The descriptor takes six of the sixteen bytes: 90, E0, two for the picture id, 07 and 40. The
  // frame itself starts with the seventh.
  EXPECT_EQ(10u, sink_.payloads.back().size());
  const size_t before = sink_.payloads.size();
  EXPECT_TRUE(Receive(100, 11, 1000, {0x00})) << "nothing behind the descriptor";
  EXPECT_EQ(before, sink_.payloads.size());
  // The X bit in 0x80 promises an extension byte, and the payload ends before it.
  EXPECT_FALSE(Receive(100, 12, 1000, {0x80})) << "descriptor cut short";
  // 0x10 has the start bit but no extension, so no picture id arrives and the field shows -1. The
  // frame tag 0x01 has its lowest bit set, which in VP8 means a delta frame.
  ASSERT_TRUE(Receive(100, 13, 4000, {0x10, 0x01, 0xAA}));
  EXPECT_EQ(kVideoFrameDelta, sink_.headers.back().frameType);
  EXPECT_EQ(-1, sink_.headers.back().video.vp8.pictureId);
}

// Real 1280x720 frames, a key frame first and one after four delta frames,
// cut at 1200 bytes: every packet of a key frame reaches the receive stream as
// a key-frame packet, also when a late packet of the frame before arrives
// between them; every packet of a delta frame stays a delta packet.
TEST_F(RtpReceiverTest, EveryPacketOfAVp8KeyFrameIsAKeyFramePacket) {
  std::vector<bool> key;
  const std::vector<std::vector<uint8_t>> frames = rtp_test::EncodeVp8(1280, 720, 8, {0, 5}, &key);
  ASSERT_EQ(8u, frames.size());
  // The reordering further down needs a delta frame directly before a key frame, so the encoder's
  // choice is checked for frames 4 and 5 before anything is built on it.
  ASSERT_TRUE(key[0] && key[5] && !key[4]);
  struct Sent {
    uint16_t seq;
    uint32_t ts;
    std::vector<uint8_t> payload;
    bool key;
  };
  std::vector<Sent> sent;
  uint16_t seq = 100;
  for (size_t f = 0; f < frames.size(); ++f) {
    RTPVideoHeaderVP8 vp8;
    vp8.pictureId = static_cast<int16_t>(f);
    RtpFormatVp8 packetizer(frames[f].data(), static_cast<uint32_t>(frames[f].size()), vp8, 1200);
    uint8_t buffer[1500];
    int length = 0;
    bool last = false;
    while (!last) {
      ASSERT_GE(packetizer.NextPacket(buffer, &length, &last), 0);
      // Timestamps start at 3000 and not at 0, so frame f carries 3000 * (f + 1); frame 5 is
      // therefore found by 3000 * 6 = 18000.
      sent.push_back({seq++, static_cast<uint32_t>(3000 * (f + 1)),
                      std::vector<uint8_t>(buffer, buffer + length), key[f]});
    }
  }
  size_t key_packets = 0;
  for (const Sent& p : sent) key_packets += p.key ? 1 : 0;
  ASSERT_GT(key_packets, 20u) << "key frames of many packets";
  // The last packet of frame 4 comes late, after the second packet of frame 5.
  size_t late = 0;
  while (sent[late + 1].ts != 3000 * 6) ++late;
  ASSERT_FALSE(sent[late].key);
  std::vector<Sent> order(sent);
  const Sent moved = order[late];
  order.erase(order.begin() + static_cast<long>(late));
  // After the erase the first two packets of frame 5 sit at late and late + 1, so inserting at
  // late + 2 puts the old packet right behind them.
  order.insert(order.begin() + static_cast<long>(late) + 2, moved);

  for (const Sent& p : order) ASSERT_TRUE(Receive(100, p.seq, p.ts, p.payload));
  // Each packet must have produced exactly one delivery; without that the loop below would compare
  // headers with the wrong packets.
  ASSERT_EQ(order.size(), sink_.headers.size());
  for (size_t i = 0; i < order.size(); ++i) {
    // Only the start of a frame carries the VP8 frame tag with the key bit. The receiver has to
    // carry that answer over to the other packets of the frame, and the late delta packet in
    // between must not disturb it.
    EXPECT_EQ(order[i].key ? kVideoFrameKey : kVideoFrameDelta, sink_.headers[i].frameType)
        << "packet " << order[i].seq << " of the frame at " << order[i].ts;
  }
}

TEST_F(RtpReceiverTest, CsrcReports) {
  ASSERT_TRUE(Receive(96, 1, 100, {0, 1}, 0x5555, 10, {7, 8}));
  ASSERT_TRUE(Receive(96, 2, 200, {0, 1}, 0x5555, 10, {8, 9}));
  ASSERT_TRUE(Receive(96, 3, 300, {0, 1}, 0x5555, 10, {8, 9, 9}));
  // From {7, 8} to {8, 9} the new source is reported before the one that left. From {8, 9} to {8,
  // 9, 9} no source is new or gone, yet the list grew, which is reported as source 0 added.
  EXPECT_EQ((std::vector<std::string>{"+7", "+8", "+9", "-7", "+0"}), feedback_.csrcs);
  // Destroys the receiver early, while the feedback object is still there to record what the
  // destructor reports.
  receiver_.reset();
  EXPECT_EQ("-9", feedback_.csrcs.back()) << "the destructor reports the list removed";
}

TEST_F(RtpReceiverTest, SeededMutations) {
  std::mt19937 rng(162);
  for (int i = 0; i < 20000; ++i) {
    // Lengths run from 0 to 39, so empty payloads and headers cut short both occur.
    std::vector<uint8_t> payload(rng() % 40);
    for (auto& b : payload) b = static_cast<uint8_t>(rng());
    const uint8_t types[] = {96, 100, 107, 116, 117, 99};
    // Three packets in four keep one SSRC, so stream state can build up before a random SSRC
    // interrupts it. Versions 0 to 11 fall on both sides of 10. The result is ignored, since
    // refusing garbage is a valid answer.
    Receive(types[rng() % 6], static_cast<uint16_t>(rng()), rng(), payload,
            rng() % 4 ? 0x5555 : rng(), static_cast<uint8_t>(rng() % 12),
            std::vector<uint32_t>(rng() % 3, rng() % 5));
  }
  SUCCEED();
}

// ---- the audio strategy

class AudioReceiverTest : public ::testing::Test {
 protected:
  AudioReceiverTest()
      : clock_(5000000),
        registry_(0, RTPPayloadStrategy::CreateStrategy(true)),
        receiver_(
            RtpReceiver::CreateAudioReceiver(0, &clock_, nullptr, &sink_, &feedback_, &registry_)) {
    // Two comfort-noise types are registered under different clock rates, 13 at 8000 and 98 at
    // 16000, so that a test can switch between them.
    EXPECT_EQ(0, receiver_->RegisterReceivePayload("PCMU", 0, 8000, 1, 64000));
    EXPECT_EQ(0, receiver_->RegisterReceivePayload("opus", 111, 48000, 2, 0));
    EXPECT_EQ(0, receiver_->RegisterReceivePayload("telephone-event", 106, 8000, 1, 0));
    EXPECT_EQ(0, receiver_->RegisterReceivePayload("CN", 13, 8000, 1, 0));
    EXPECT_EQ(0, receiver_->RegisterReceivePayload("CN", 98, 16000, 1, 0));
    EXPECT_EQ(0, receiver_->RegisterReceivePayload("red", 127, 8000, 1, 0));
  }
  bool Receive(uint8_t pt, const std::vector<uint8_t>& payload, std::vector<uint32_t> csrcs = {}) {
    RTPHeader h;
    h.payloadType = pt;
    h.sequenceNumber = seq_++;
    // seq_ has already moved on, so the first packet has number 1 and timestamp 320. What counts
    // is the step of 160 between packets, which is 20 ms at 8000 Hz.
    h.timestamp = 160u * seq_;
    h.ssrc = 0x7777;
    h.headerLength = 12;
    h.numCSRCs = static_cast<uint8_t>(csrcs.size());
    for (size_t i = 0; i < csrcs.size(); ++i) h.arrOfCSRCs[i] = csrcs[i];
    PayloadUnion specific;
    registry_.GetPayloadSpecifics(pt, &specific);
    return receiver_->IncomingRtpPacket(h, payload.data(), static_cast<int>(payload.size()),
                                        specific, true, clock_.TimeInMilliseconds(), 10);
  }
  RTPReceiverStrategy* Strategy() {
    // The cast is not checked at run time; it relies on the factory having built an
    // RtpReceiverImpl. It opens the way to strategy calls that the tests need directly.
    return static_cast<RtpReceiverImpl*>(receiver_.get())->GetMediaReceiver();
  }
  // An RFC 4733 block: event, end bit with volume, duration.
  static std::vector<uint8_t> Event(uint8_t event, bool end) {
    return {event, static_cast<uint8_t>((end ? 0x80 : 0x00) | 10), 0x01, 0x40};
  }
  uint16_t seq_ = 1;
  SimulatedClock clock_;
  Feedback feedback_;
  Sink sink_;
  RTPPayloadRegistry registry_;
  std::unique_ptr<RtpReceiver> receiver_;
};

TEST_F(AudioReceiverTest, SpeechFrequencyAndChannels) {
  ASSERT_TRUE(Receive(0, {1, 2, 3}));
  EXPECT_EQ((std::vector<std::string>{"0:PCMU"}), feedback_.inits);
  EXPECT_EQ(kAudioFrameSpeech, sink_.headers.back().frameType);
  EXPECT_FALSE(sink_.headers.back().audio.isCNG);
  EXPECT_EQ(1, sink_.headers.back().audio.channel);
  EXPECT_EQ(8000, Strategy()->GetPayloadTypeFrequency());
  ASSERT_TRUE(Receive(111, std::vector<uint8_t>(40, 7)));
  EXPECT_EQ("111:opus", feedback_.inits.back());
  // The channel count is not in the packet: it comes from the registration, one for PCMU and two
  // for opus, just as the clock rate below does.
  EXPECT_EQ(2, sink_.headers.back().audio.channel);
  EXPECT_EQ(48000, Strategy()->GetPayloadTypeFrequency());
  EXPECT_EQ(nullptr, RtpReceiverTest::Video()) << "a video receiver has no event handler";
}

TEST_F(AudioReceiverTest, TelephoneEventsAreTrackedAndForwardedOnRequest) {
  TelephoneEventHandler* events = receiver_->GetTelephoneEventHandler();
  ASSERT_NE(nullptr, events);
  EXPECT_TRUE(events->TelephoneEventPayloadType(106));
  EXPECT_FALSE(events->TelephoneEventPayloadType(0));
  ASSERT_TRUE(Receive(0, {1, 2, 3}));
  const size_t speech_inits = feedback_.inits.size();
  // The rows share one receiver and run in order, because the set of sounding tones carries over:
  // the third row ends the event that the second one started. The last row has three bytes where a
  // block takes four.
  struct Case {
    const char* what;
    bool forward;
    std::vector<uint8_t> payload;
    bool accepted;
    bool handed_on;
  } cases[] = {
      {"not forwarded by default", false, Event(5, false), true, false},
      {"forwarded: event 5 is on", true, Event(5, false), true, true},
      {"its end: nothing on", true, Event(5, true), true, false},
      {"event 20 is no tone", true, Event(20, false), true, false},
      {"a tone below it is on", true, Event(3, false), true, true},
      {"not a whole block", true, {5, 0x0a, 0x01}, false, false},
  };
  for (const Case& c : cases) {
    events->SetTelephoneEventForwardToDecoder(c.forward);
    EXPECT_EQ(c.forward, events->TelephoneEventForwardToDecoder());
    const size_t before = sink_.payloads.size();
    EXPECT_EQ(c.accepted, Receive(106, c.payload)) << c.what;
    // Being accepted and being handed on are separate answers: an event that is not forwarded
    // still counts as received, so the growth of the sink is checked apart from the return value.
    EXPECT_EQ(c.handed_on, sink_.payloads.size() > before) << c.what;
  }
  EXPECT_EQ(speech_inits, feedback_.inits.size()) << "events never re-initialise the decoder";
  EXPECT_EQ(8000, Strategy()->GetPayloadTypeFrequency());
  // Events carry no sources worth reporting.
  ASSERT_TRUE(Receive(106, Event(3, true), {1, 2}));
  EXPECT_TRUE(feedback_.csrcs.empty());
}

TEST_F(AudioReceiverTest, ComfortNoiseByClockRate) {
  // Speech comes first so that a decoder is already running; the counts taken next are the
  // baseline that comfort noise must not disturb.
  ASSERT_TRUE(Receive(0, {1, 2, 3}));
  const size_t inits = feedback_.inits.size();
  const int resets = feedback_.resets;
  ASSERT_TRUE(Receive(13, {40}));
  EXPECT_EQ(kAudioFrameCN, sink_.headers.back().frameType);
  EXPECT_TRUE(sink_.headers.back().audio.isCNG);
  EXPECT_EQ(inits, feedback_.inits.size()) << "comfort noise keeps the speech decoder";
  EXPECT_EQ(resets, feedback_.resets) << "the first comfort-noise type";
  ASSERT_TRUE(Receive(98, {40}));
  EXPECT_EQ(resets + 1, feedback_.resets) << "another comfort-noise type resets";
  EXPECT_EQ(16000, Strategy()->GetPayloadTypeFrequency());
  EXPECT_EQ(-1, receiver_->RegisterReceivePayload("CN", 99, 44100, 1, 0)) << "no such CN rate";
}

TEST_F(AudioReceiverTest, SingleBlockRedIsUnwrapped) {
  ASSERT_TRUE(Receive(0, {1, 2, 3}));
  ASSERT_TRUE(Receive(127, {0x00, 9, 8, 7}));
  // The outer type 127 must be replaced by the inner type 0 from the block header, and that one
  // header byte must be gone from the payload.
  EXPECT_EQ(0, sink_.headers.back().header.payloadType);
  EXPECT_EQ((std::vector<uint8_t>{9, 8, 7}), sink_.payloads.back());
  // A redundant block in front (F bit): handed on whole.
  const std::vector<uint8_t> two = {0x80, 0x00, 0x50, 0x02, 0x00, 1, 2, 3, 4};
  // The four bytes from 0x80 on describe a redundant block of type 0 with timestamp offset 20 and
  // length 2, and the next 0x00 is the header of the main block. None of the nine bytes may be
  // removed.
  ASSERT_TRUE(Receive(127, two));
  EXPECT_EQ(two, sink_.payloads.back());
}

TEST_F(AudioReceiverTest, EnergyAndLiveness) {
  ASSERT_TRUE(Receive(0, {1, 2, 3}, {11, 12, 13}));
  uint8_t energy[kRtpCsrcSize] = {};
  EXPECT_EQ(3, receiver_->Energy(energy));
  EXPECT_EQ(3, sink_.headers.back().audio.numEnergy);
  // Two neighbouring arguments pin the exact edge at which the answer changes, so an off-by-one in
  // the comparison would show.
  EXPECT_EQ(1, Strategy()->ProcessDeadOrAlive(9));
  EXPECT_EQ(0, Strategy()->ProcessDeadOrAlive(10));
}

TEST_F(AudioReceiverTest, SeededMutations) {
  std::mt19937 rng(262);
  // With forwarding on, random events that parse can go all the way to delivery.
  receiver_->GetTelephoneEventHandler()->SetTelephoneEventForwardToDecoder(true);
  for (int i = 0; i < 20000; ++i) {
    std::vector<uint8_t> payload(rng() % 48);
    for (auto& b : payload) b = static_cast<uint8_t>(rng());
    const uint8_t types[] = {0, 111, 106, 13, 98, 127, 55};
    // The remainder by 17 gives 0 to 16, and the second one turns 16 into 0, so at most 15 sources
    // are sent, the most that the four-bit count of an RTP header can express.
    Receive(types[rng() % 7], payload, std::vector<uint32_t>(rng() % 17 % 16, rng() % 5));
  }
  SUCCEED();
}

}  // namespace
}  // namespace TavixRTC
