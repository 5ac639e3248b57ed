// The RTP sender: identity and SSRCs, payload types, sending through real
// transports, padding, the packet history with retransmission and RTX, NACK
// limiting and the rate statistics.
#include <list>
#include <vector>
#include <memory>
#include <set>
#include <thread>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/interface/rtp_header_parser.h"
#include "modules/rtp_rtcp/source/rate_statistics.h"
#include "modules/rtp_rtcp/source/rtp_packet_history.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "modules/rtp_rtcp/source/ssrc_database.h"
#include "modules/rtp_rtcp/tests/rtp_test_helpers.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/tick_time.h"

namespace TavixRTC {
namespace {

using rtp_test::Bytes;
using rtp_test::CapturingTransport;

TEST(SSRCDatabaseTest, ReferenceCountingAndDraws) {
  SSRCDatabase* first = SSRCDatabase::GetSSRCDatabase();
  SSRCDatabase* second = SSRCDatabase::GetSSRCDatabase();
  EXPECT_EQ(first, second);
  SSRCDatabase::ReturnSSRCDatabase();
  // Looking the instance up this way also takes a reference, so it needs the matching return on
  // the next line. The count goes 2, 1, 2, 1 up to there, and the database stays alive for the
  // draws.
  EXPECT_EQ(first, SSRCDatabase::StaticInstance(SSRCDatabase::kAddRefNoCreate));
  SSRCDatabase::ReturnSSRCDatabase();
  std::set<uint32_t> drawn;
  // Nothing is returned during the loop, so all 2000 numbers are in use together and a repeated
  // draw would fail the insert.
  for (int i = 0; i < 2000; ++i) {
    const uint32_t ssrc = first->CreateSSRC();
    EXPECT_NE(0u, ssrc);
    EXPECT_NE(0xFFFFFFFFu, ssrc);
    EXPECT_TRUE(drawn.insert(ssrc).second) << "drawn twice while in use";
  }
  for (uint32_t ssrc : drawn) EXPECT_EQ(0, first->ReturnSSRC(ssrc));
  EXPECT_EQ(0, first->RegisterSSRC(1234));
  SSRCDatabase::ReturnSSRCDatabase();  // the last reference ends it
  // No instance is created here, so no reference is taken and there is nothing to give back.
  EXPECT_EQ(nullptr, SSRCDatabase::StaticInstance(SSRCDatabase::kAddRefNoCreate));
}

// A video sender with id 7 whose media half comes from a recording factory. Tests can inspect the
// frames handed to that half, or bypass it and push finished packets with SendOne.
class RtpSenderTest : public ::testing::Test {
 protected:
  RtpSenderTest()
      : clock_(123456789),
        sender_(
            new RTPSender(7, false, &clock_, &transport_, nullptr, nullptr, nullptr, &factory_)) {}
  // Builds one packet with |payload_bytes| of payload and sends it.
  int32_t SendOne(int payload_bytes, StorageType storage = kAllowRetransmission, bool marker = true,
                  int64_t capture_ms = 0) {
    uint8_t buffer[kRtpPacketBufferSize];
    // Building the header takes the next sequence number, so repeated calls give distinct packets.
    // The returned length is also the offset at which the payload has to start.
    const int32_t header = sender_->BuildRTPheader(buffer, 96, marker, 3000, capture_ms);
    for (int i = 0; i < payload_bytes; ++i) buffer[header + i] = static_cast<uint8_t>(i);
    return sender_->SendToNetwork(buffer, payload_bytes, header, capture_ms, storage,
                                  PacedSender::kNormalPriority, kVideoFrameDelta, 11, 1, 0, 0);
  }
  RTPHeader Header(const Bytes& packet) {
    RTPHeader header;
    // A plain EXPECT, because the fatal ASSERT macros cannot be used in a function that returns a
    // value. A packet that does not parse fails the test but still returns a header. No extensions
    // are registered with this parser.
    EXPECT_TRUE(RtpUtility::RTPHeaderParser(packet.data(), packet.size()).Parse(header));
    return header;
  }
  SimulatedClock clock_;
  CapturingTransport transport_;
  rtp_test::RecordingFactory factory_;
  // Declared last so that it goes first on destruction, before the clock, transport and factory it
  // was given.
  std::unique_ptr<RTPSender> sender_;
};

TEST_F(RtpSenderTest, SendersStartedTogetherDiffer) {
  std::vector<std::unique_ptr<RTPSender>> senders;
  std::set<uint32_t> ssrcs;
  std::set<uint16_t> sequence_numbers;
  for (int i = 0; i < 20; ++i) {
    // Same clock, same instant: nothing but the entropy source tells them apart.
    senders.emplace_back(new RTPSender(i, false, &clock_, &transport_, nullptr, nullptr, nullptr));
    ssrcs.insert(senders.back()->SSRC());
    // Starting in the lower half leaves at least 32768 increments before the number wraps to zero.
    EXPECT_LE(senders.back()->SequenceNumber(), 0x7FFF);
    sequence_numbers.insert(senders.back()->SequenceNumber());
  }
  EXPECT_EQ(20u, ssrcs.size());
  // SSRCs must be unique, but starting sequence numbers are independent draws from 32768 values,
  // so a rare collision is allowed for.
  EXPECT_GT(sequence_numbers.size(), 15u);
  RtxMode mode;
  uint32_t rtx_ssrc;
  int rtx_type;
  // With false no RTX SSRC is supplied and the sender picks its own, which must not match any of
  // the twenty media SSRCs. The payload type stays at -1 because none has been set.
  senders[0]->SetRTXStatus(kRtxRetransmitted, false, 0);
  senders[0]->RTXStatus(&mode, &rtx_ssrc, &rtx_type);
  EXPECT_EQ(kRtxRetransmitted, mode);
  EXPECT_EQ(0u, ssrcs.count(rtx_ssrc));
  EXPECT_EQ(-1, rtx_type);
}

// Stopping the sender draws a new SSRC and a new starting sequence number, unless a value was set
// explicitly. The order matters: each value is first seen to change freely, then set, then seen to
// survive another stop.
TEST_F(RtpSenderTest, SequenceNumbersAndSsrcThroughSendingStatus) {
  const uint32_t ssrc = sender_->SSRC();
  sender_->SetSendingStatus(false);
  EXPECT_NE(ssrc, sender_->SSRC());
  EXPECT_LE(sender_->SequenceNumber(), 0x7FFF);

  sender_->SetSequenceNumber(100);
  sender_->SetSendingStatus(false);
  EXPECT_EQ(100, sender_->SequenceNumber());
  // Allocation returns the first number of the block. Three from 100 take 100 to 102, so the
  // increment below returns 103 and leaves 104 as the next number.
  EXPECT_EQ(100, sender_->AllocateSequenceNumber(3, 0));
  EXPECT_EQ(103, sender_->IncrementSequenceNumber());
  EXPECT_EQ(104, sender_->SequenceNumber());
  // This counter still stands at 100 because the allocations above did not touch it, and taking
  // two from it leaves the first at 104.
  EXPECT_EQ(100, sender_->AllocateSequenceNumber(2, 1));  // the second counter
  EXPECT_EQ(104, sender_->SequenceNumber());

  sender_->SetSSRC(0xCAFEBABE);
  EXPECT_EQ(0xCAFEBABEu, sender_->SSRC());
  // Zero means that no new SSRC was made: the one set by hand stays in force.
  EXPECT_EQ(0u, sender_->GenerateNewSSRC());  // forced
  sender_->SetSendingStatus(false);
  EXPECT_EQ(0xCAFEBABEu, sender_->SSRC());

  // The start timestamp follows the clock unless forced.
  sender_->SetSendingStatus(true);
  // The rate is 90000 because this is a video sender.
  EXPECT_EQ(RtpUtility::GetCurrentRTP(&clock_, 90000), sender_->StartTimestamp());
  sender_->SetStartTimestamp(5000, true);
  sender_->SetSendingStatus(true);
  // An unforced value does not replace a forced one, so 5000 outlasts both the restart and this
  // call.
  sender_->SetStartTimestamp(6000, false);
  EXPECT_EQ(5000u, sender_->StartTimestamp());
  uint8_t buffer[kRtpPacketBufferSize];
  ASSERT_EQ(12, sender_->BuildRTPheader(buffer, 96, false, 90, 0));
  // Bytes 4 to 7 hold the RTP timestamp, which is the start timestamp plus the capture timestamp:
  // 5000 + 90.
  EXPECT_EQ(5090u, RtpUtility::BufferToUWord32(buffer + 4));
  ASSERT_EQ(12, sender_->BuildRTPheader(buffer, 96, false, 0, 0, false));
  // With the last argument false the passed timestamp of 0 is not used. The packet gets the
  // previous timestamp plus one instead, so 5090 becomes 5091.
  EXPECT_EQ(5091u, RtpUtility::BufferToUWord32(buffer + 4));
}

TEST_F(RtpSenderTest, PayloadTypesAndFrames) {
  uint8_t frame[100] = {};
  // Not registered: refused, nothing sent.
  EXPECT_EQ(-1, sender_->SendOutgoingData(kVideoFrameKey, 100, 0, 0, frame, 100, nullptr, nullptr,
                                          nullptr, 0, 0));
  ASSERT_EQ(0, sender_->RegisterPayload("VP8", 100, 90000, 0, 2000));
  ASSERT_EQ(0, sender_->RegisterPayload("H264", 107, 90000, 0, 3000));
  EXPECT_EQ(0, sender_->RegisterPayload("vp8", 100, 90000, 0, 2000));  // same, any case
  // Number 100 already belongs to VP8, and a different codec may not take it over while it is
  // registered.
  EXPECT_EQ(-1, sender_->RegisterPayload("H264", 100, 90000, 0, 2000));
  // Sending with 107 switches the current payload type, and with it the codec type and the maximum
  // bitrate, which comes from the H264 registration (3000) and not from VP8 (2000).
  ASSERT_EQ(0, sender_->SendOutgoingData(kVideoFrameKey, 107, 0, 0, frame, 100, nullptr, nullptr,
                                         nullptr, 0, 0));
  ASSERT_EQ(1u, factory_.video->frames.size());
  EXPECT_EQ(kRtpVideoH264, factory_.video->frames[0].type);
  EXPECT_EQ(3000u, factory_.video->max_bitrate);
  EXPECT_EQ(107, sender_->SendPayloadType());
  // Media off: nothing, and no failure.
  sender_->SetSendingMediaStatus(false);
  // The return value matches that of a successful send, so only the unchanged frame count shows
  // that the frame was dropped.
  EXPECT_EQ(0, sender_->SendOutgoingData(kVideoFrameKey, 100, 0, 0, frame, 100, nullptr, nullptr,
                                         nullptr, 0, 0));
  EXPECT_EQ(1u, factory_.video->frames.size());
  EXPECT_EQ(0, sender_->DeRegisterSendPayload(100));
  EXPECT_EQ(-1, sender_->DeRegisterSendPayload(100));
  // The recording half keeps the frames and builds no packets, so none of the sends above reach
  // the transport.
  EXPECT_TRUE(transport_.packets.empty());

  // Without a media half a frame is refused.
  rtp_test::NoMediaFactory no_media;
  RTPSender bare(1, false, &clock_, &transport_, nullptr, nullptr, nullptr, &no_media);
  // The refusal already comes at registration, before a frame could be offered.
  EXPECT_EQ(-1, bare.RegisterPayload("VP8", 100, 90000, 0, 0));
}

// The accepted range is 100 to 1400, both ends included. The second argument is the transport
// overhead, which is stored and reported back but not subtracted from the data payload length.
TEST_F(RtpSenderTest, MaxPayloadLengthBounds) {
  EXPECT_EQ(-1, sender_->SetMaxPayloadLength(99, 28));
  EXPECT_EQ(-1, sender_->SetMaxPayloadLength(1401, 28));
  EXPECT_EQ(0, sender_->SetMaxPayloadLength(100, 28));
  EXPECT_EQ(0, sender_->SetMaxPayloadLength(1400, 40));
  EXPECT_EQ(1400, sender_->MaxPayloadLength());
  EXPECT_EQ(40, sender_->PacketOverHead());
  factory_.video->fec_overhead = 18;
  // The RTP header takes 12 bytes and the video half reports 18 for FEC, which leaves 1370.
  EXPECT_EQ(1400 - 12 - 18, sender_->MaxDataPayloadLength());
  sender_->SetRTXStatus(kRtxRetransmitted, true, 55);
  // RTX puts the original sequence number in front of the payload, so two more bytes are held back
  // and 1368 remain.
  EXPECT_EQ(1400 - 12 - 18 - 2, sender_->MaxDataPayloadLength());
}

TEST_F(RtpSenderTest, RefusedPacketsAreFailures) {
  EXPECT_EQ(0, SendOne(50));
  transport_.result = -1;  // the engine is not ready
  EXPECT_EQ(-1, SendOne(50));
  // The length is that of the whole packet, 12 bytes of header and 50 of payload. This call
  // reports failure as false where SendToNetwork returns -1.
  EXPECT_FALSE(sender_->SendPacketToNetwork(transport_.packets[0].data.data(), 62, kVideoFrameDelta,
                                            0, 0, 0, 0));
  RTPSender no_transport(1, false, &clock_, nullptr, nullptr, nullptr, nullptr);
  uint8_t buffer[kRtpPacketBufferSize];
  const int32_t header = no_transport.BuildRTPheader(buffer, 96, true, 0, 0);
  // A sender without a transport can still build headers; sending reports a failure instead of
  // using the null pointer.
  EXPECT_EQ(
      -1, no_transport.SendToNetwork(buffer, 0, header, 0, kDontStore, PacedSender::kNormalPriority,
                                     kVideoFrameKey, 0, 0, 0, 0));
  EXPECT_FALSE(no_transport.SendMessageToNetwork(1, buffer, 10));
  // Bad sizes never reach the transport.
  transport_.result = 0;
  const size_t before = transport_.packets.size();
  // 1400 bytes of payload and a 12-byte header make 1412, which is too large. The second call
  // names a header of 4 bytes, shorter than the fixed RTP header.
  EXPECT_EQ(-1, sender_->SendToNetwork(buffer, 1400, 12, 0, kDontStore,
                                       PacedSender::kNormalPriority, kVideoFrameKey, 0, 0, 0, 0));
  EXPECT_EQ(-1, sender_->SendToNetwork(buffer, 10, 4, 0, kDontStore, PacedSender::kNormalPriority,
                                       kVideoFrameKey, 0, 0, 0, 0));
  EXPECT_EQ(before, transport_.packets.size());
}

TEST_F(RtpSenderTest, MessagesTakeTheControlPath) {
  const uint8_t message[5] = {0xAA, 0xAA, 1, 2, 3};
  EXPECT_TRUE(sender_->SendMessageToNetwork(42, message, 5));
  ASSERT_EQ(1u, transport_.messages.size());
  // The channel is the one passed with the message, not the sender's own id 7.
  EXPECT_EQ(42, transport_.last_channel);
  // Zero counts as a failure here, not just a negative result.
  transport_.rtcp_result = 0;  // no receiver registered
  EXPECT_FALSE(sender_->SendMessageToNetwork(42, message, 5));
}

TEST_F(RtpSenderTest, SendToNetworkForwardsTheFourValuesAndStampsExtensions) {
  ASSERT_EQ(0, sender_->RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 1));
  ASSERT_EQ(0, sender_->RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 2));
  // Captured 20 ms before it is sent, so the transmission offset has a known value: 20 ms at 90
  // ticks per millisecond is 1800.
  const int64_t capture = clock_.TimeInMilliseconds() - 20;
  ASSERT_EQ(0, SendOne(30, kDontStore, true, capture));
  ASSERT_EQ(1u, transport_.packets.size());
  const auto& sent = transport_.packets[0];
  EXPECT_EQ(7, sent.channel);
  EXPECT_EQ(kVideoFrameDelta, sent.frame_type);
  EXPECT_EQ(11u, sent.frame_number);
  EXPECT_EQ(1, sent.packet_count);
  std::unique_ptr<RtpHeaderParser> parser(RtpHeaderParser::Create());
  // Extension ids have no fixed meaning of their own, so the parser needs the same id assignments
  // as the sender to read the values back.
  parser->RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 1);
  parser->RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 2);
  RTPHeader header;
  ASSERT_TRUE(parser->Parse(sent.data.data(), sent.data.size(), &header));
  EXPECT_EQ(20 * 90, header.extension.transmissionTimeOffset);
  // Absolute send time is seconds in fixed point with 18 fraction bits, cut to 24 bits. It
  // therefore wraps every 64 seconds: a clock at 100 s reads as 36 s.
  EXPECT_EQ(static_cast<uint32_t>(((clock_.TimeInMilliseconds() << 18) / 1000) & 0xFFFFFF),
            header.extension.absoluteSendTime);
  EXPECT_EQ(1u, sender_->Packets());
  // The counter takes in the payload alone; the header and its extensions are left out.
  EXPECT_EQ(30u, sender_->Bytes());
  sender_->ResetDataCounters();
  EXPECT_EQ(0u, sender_->Packets());
}

TEST_F(RtpSenderTest, PaddingSizes) {
  // With RTX off the padding goes out on the media stream itself.
  sender_->SetRTXStatus(kRtxOff, false, 0);
  const struct {
    int bytes;
    bool force;
    std::vector<int> packets;
  } cases[] = {
      {10, false, {}}, {40, false, {32}}, {10, true, {224}}, {500, false, {224, 224, 64}},
      {0, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    transport_.packets.clear();
    int expected_total = 0;
    for (int p : c.packets) expected_total += p;
    // The return value counts the padding actually sent, which can exceed the request: 500 bytes
    // asked for yields 512.
    EXPECT_EQ(expected_total,
              sender_->SendPadData(96, 1000, 0, c.bytes, kDontStore, c.force, false));
    ASSERT_EQ(c.packets.size(), transport_.packets.size());
    for (size_t i = 0; i < c.packets.size(); ++i) {
      const Bytes& packet = transport_.packets[i].data;
      const RTPHeader header = Header(packet);
      EXPECT_EQ(c.packets[i], header.paddingLength);
      EXPECT_EQ(12u + c.packets[i], packet.size());
      EXPECT_FALSE(header.markerBit);
    }
  }
  // Only after a marker: a frame still open gets no padding.
  SendOne(10, kDontStore, false);
  transport_.packets.clear();
  EXPECT_EQ(0, sender_->TimeToSendPadding(300));
  SendOne(10, kDontStore, true);
  // After the first 224 bytes 76 remain. Without forcing they would round to 64, but here they
  // become another full packet.
  EXPECT_EQ(448, sender_->TimeToSendPadding(300));  // forced full size: 224 + 224
}

TEST_F(RtpSenderTest, PaddingAccordingToBitrate) {
  sender_->SetTargetSendBitrate(240000);  // 240 kbps
  // Nothing sent yet: one 33 ms batch of 240000 / 8 / 30 = 1000 bytes.
  EXPECT_TRUE(sender_->SendPaddingAccordingToBitrate(96, 0, 0));
  int total = 0;
  for (const auto& p : transport_.packets) total += Header(p.data).paddingLength;
  // Four full packets take 896 of the 1000 bytes, and the remaining 104 round down to 96, so the
  // batch comes to 992.
  EXPECT_EQ(224 + 224 + 224 + 224 + 96, total);
  // An empty frame goes the same way.
  ASSERT_EQ(0, sender_->RegisterPayload("VP8", 100, 90000, 0, 0));
  transport_.packets.clear();
  clock_.AdvanceTimeMilliseconds(2000);  // the window forgets the first batch
  // A null payload of size zero is valid for this frame type. It still needs a registered payload
  // type, which is why VP8 is registered first.
  EXPECT_EQ(0, sender_->SendOutgoingData(kEmptyFrame, 100, 0, 0, nullptr, 0, nullptr, nullptr,
                                         nullptr, 0, 0));
  EXPECT_FALSE(transport_.packets.empty());
}

TEST_F(RtpSenderTest, HistoryResendAndRtx) {
  sender_->SetStorePacketsStatus(true, 10);
  ASSERT_EQ(0, SendOne(100));
  ASSERT_EQ(1u, transport_.packets.size());
  // Copied, because later sends add to the captured packets and the bytes are compared after the
  // resend.
  const Bytes original = transport_.packets[0].data;
  const uint16_t seq = Header(original).sequenceNumber;

  // Plain resend: the same bytes once, then nothing (each packet leaves the
  // history once).
  EXPECT_EQ(112, sender_->ReSendPacket(seq));
  ASSERT_EQ(2u, transport_.packets.size());
  EXPECT_EQ(original, transport_.packets[1].data);
  // A packet that is no longer in the history gives 0, which is not an error. The refused resend
  // at the end of the test gives -1, so callers can tell the two apart.
  EXPECT_EQ(0, sender_->ReSendPacket(seq));

  // RTX: own SSRC and sequence numbers, the original number in front of the payload.
  sender_->SetRTXStatus(kRtxRetransmitted, true, 0x0BADF00D);
  sender_->SetRtxPayloadType(97);
  ASSERT_EQ(0, SendOne(100));
  const Bytes second = transport_.packets.back().data;
  const uint16_t seq2 = Header(second).sequenceNumber;
  // Two bytes more than the stored packet, for the original sequence number.
  EXPECT_EQ(114, sender_->ReSendPacket(seq2));
  const Bytes rtx = transport_.packets.back().data;
  const RTPHeader rtx_header = Header(rtx);
  EXPECT_EQ(0x0BADF00Du, rtx_header.ssrc);
  EXPECT_EQ(97, rtx_header.payloadType);
  EXPECT_TRUE(rtx_header.markerBit);
  EXPECT_EQ(seq2, RtpUtility::BufferToUWord16(rtx.data() + 12));
  // The media payload starts at byte 12 in the original and at byte 14 in the RTX packet, and is
  // otherwise unchanged.
  EXPECT_EQ(Bytes(second.begin() + 12, second.end()), Bytes(rtx.begin() + 14, rtx.end()));

  // A resend the transport refuses is a failure.
  ASSERT_EQ(0, SendOne(100));
  const uint16_t seq3 = Header(transport_.packets.back().data).sequenceNumber;
  // Set after SendOne has succeeded, so the packet is in the history and the failure can come from
  // the resend alone.
  transport_.result = -1;
  EXPECT_EQ(-1, sender_->ReSendPacket(seq3));
}

// An RTX packet is two bytes longer than its source, so the source may be at most the buffer size
// less two.
TEST_F(RtpSenderTest, RtxOfAFullPacketIsRefused) {
  sender_->SetRTXStatus(kRtxRetransmitted, true, 1);
  uint8_t buffer[kRtpPacketBufferSize] = {};
  const int32_t header = sender_->BuildRTPheader(buffer, 96, true, 0, 0);
  uint8_t rtx[kRtpPacketBufferSize];
  uint16_t length = kRtpPacketBufferSize - 1;
  // One byte under the buffer size would grow to one byte over it. The length is both input and
  // output, and a refusal leaves it as it was.
  EXPECT_FALSE(sender_->BuildRtxPacket(buffer, &length, rtx));
  EXPECT_EQ(kRtpPacketBufferSize - 1, length);
  length = kRtpPacketBufferSize - 2;
  EXPECT_TRUE(sender_->BuildRtxPacket(buffer, &length, rtx));
  EXPECT_EQ(kRtpPacketBufferSize, length);
  EXPECT_EQ(12, header);

  // With RTX for all packets, a 1400-byte packet that allows retransmission
  // fails before anything leaves.
  sender_->SetRTXStatus(kRtxAll, true, 1);
  transport_.packets.clear();
  // Header and payload fill the buffer completely, so the RTX copy cannot be built. The copy is
  // made before the packet itself is sent, so neither of them goes out.
  EXPECT_EQ(-1, SendOne(kRtpPacketBufferSize - 12));
  EXPECT_TRUE(transport_.packets.empty());
  EXPECT_EQ(0, SendOne(100));
  EXPECT_EQ(2u, transport_.packets.size());  // the RTX copy first, then the packet
}

TEST_F(RtpSenderTest, NackLimits) {
  sender_->SetStorePacketsStatus(true, 100);
  std::vector<uint16_t> nacks;
  for (int i = 0; i < 5; ++i) {
    // Each stored packet is 212 bytes long, header included, which is the size the limit below
    // works with.
    ASSERT_EQ(0, SendOne(200));
    nacks.push_back(Header(transport_.packets.back().data).sequenceNumber);
  }
  transport_.packets.clear();
  // 64 kbps x 50 ms / 8 = 400 bytes per round trip: the second resend (424
  // bytes in all) ends the round.
  sender_->SetTargetSendBitrate(64000);
  sender_->OnReceivedNACK(nacks, 50);
  EXPECT_EQ(2u, transport_.packets.size());

  // 60 entries of 250 bytes within 100 ms exceed 100 kbps.
  sender_->SetTargetSendBitrate(100000);
  const uint32_t now = static_cast<uint32_t>(clock_.TimeInMilliseconds());
  // The entries run from the oldest time to the newest. Their 15000 bytes are 120000 bits within
  // 100 ms, against an allowance of 100000 bits in a whole second.
  for (int i = 0; i < 60; ++i) sender_->UpdateNACKBitRate(250, now - 100 + i);
  EXPECT_FALSE(sender_->ProcessNACKBitRate(now));
  transport_.packets.clear();
  // The last three packets were not resent in the first round and are still stored, so an empty
  // result comes from the rate limit and not from an empty history.
  sender_->OnReceivedNACK(nacks, 50);
  EXPECT_TRUE(transport_.packets.empty());
  // A second later the window is empty again.
  EXPECT_TRUE(sender_->ProcessNACKBitRate(now + 1200));
  sender_->SetTargetSendBitrate(0);
  // A target of zero means no limit: the same time that was refused above now passes.
  EXPECT_TRUE(sender_->ProcessNACKBitRate(now));
}

// With pacing on only a descriptor is queued; the bytes come back from the
// history when the pacer asks, stamped with the time they really leave.
TEST(RtpSenderPacedTest, QueuedPacketsLeaveWhenThePacerAsks) {
  // Two clocks run in this test. The pacer is given none and goes by TickTime, while the sender
  // stamps packets from its SimulatedClock, so both have to be moved by hand.
  TickTime::UseFakeClock(1000);
  // The pacer needs its callback on construction and the sender needs the pacer, so this object
  // stands between them and gets its sender pointer once both exist. The pointer must be set
  // before the pacer is processed.
  struct Forward : PacedSender::Callback {
    bool TimeToSendPacket(uint32_t, uint16_t seq, int64_t capture_time_ms) override {
      return sender->TimeToSendPacket(seq, capture_time_ms);
    }
    int TimeToSendPadding(int bytes) override { return sender->TimeToSendPadding(bytes); }
    RTPSender* sender = nullptr;
  } forward;
  {
    PacedSender pacer(&forward, 2000, 1.5f);
    SimulatedClock clock(10000000);
    CapturingTransport transport;
    RTPSender sender(1, false, &clock, &transport, nullptr, &pacer, nullptr);
    forward.sender = &sender;
    sender.SetStorePacketsStatus(true, 100);
    ASSERT_EQ(0, sender.SetPacedSenderStatus(true));
    ASSERT_EQ(0, sender.RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 2));
    for (int i = 0; i < 3; ++i) {
      uint8_t buffer[kRtpPacketBufferSize];
      // The last of the three packets carries the marker and so closes the frame.
      const int32_t header = sender.BuildRTPheader(buffer, 96, i == 2, 0, 9000);
      // Filling the payload with the packet's index lets the last byte show below that the packets
      // left in the order they were queued.
      memset(buffer + header, i, 100);
      ASSERT_EQ(0, sender.SendToNetwork(buffer, 100, header, 9000, kAllowRetransmission,
                                        PacedSender::kNormalPriority, kVideoFrameKey, 5, 3, i, 0));
    }
    EXPECT_TRUE(transport.packets.empty());
    // The 40 ms wait separates the time of building from the time of leaving. It moves the
    // absolute send time by about 10485 units, so a stamp made when the packet was queued would
    // not match.
    clock.AdvanceTimeMilliseconds(40);
    TickTime::AdvanceFakeClock(5);
    pacer.Process();
    ASSERT_EQ(3u, transport.packets.size());
    std::unique_ptr<RtpHeaderParser> parser(RtpHeaderParser::Create());
    parser->RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 2);
    for (int i = 0; i < 3; ++i) {
      RTPHeader header;
      const Bytes& packet = transport.packets[i].data;
      ASSERT_TRUE(parser->Parse(packet.data(), packet.size(), &header));
      EXPECT_EQ(static_cast<uint32_t>(((clock.TimeInMilliseconds() << 18) / 1000) & 0xFFFFFF),
                header.extension.absoluteSendTime);
      EXPECT_EQ(i, packet.back());
      // The pacer's callback hands the sender little more than a sequence number and a capture
      // time, so the frame type and number have to come from the stored record.
      EXPECT_EQ(kVideoFrameKey, transport.packets[i].frame_type);
      EXPECT_EQ(5u, transport.packets[i].frame_number);
    }
    // Each stored packet leaves once; unstored packets pass the pacer by.
    TickTime::AdvanceFakeClock(5);
    pacer.Process();
    EXPECT_EQ(3u, transport.packets.size());
    uint8_t buffer[kRtpPacketBufferSize];
    const int32_t header = sender.BuildRTPheader(buffer, 96, true, 0, 9000);
    // Without a stored copy there would be nothing to fetch when the pacer asks, so this packet
    // goes straight to the transport, with no call to Process.
    ASSERT_EQ(0, sender.SendToNetwork(buffer, 10, header, 9000, kDontStore,
                                      PacedSender::kNormalPriority, kVideoFrameKey, 6, 1, 0, 0));
    EXPECT_EQ(4u, transport.packets.size());
  }
  // Done after the inner block, so the pacer is destroyed while the fake clock is still in use,
  // and later tests get real time again.
  TickTime::UseRealClock();
}

TEST(RtpPacketHistoryTest, StoreFetchAndLimits) {
  SimulatedClock clock(1000000);
  RTPPacketHistory history(&clock);
  // Bytes 2 and 3 are the sequence number, 0x1234, and the history finds its records by that
  // number.
  uint8_t packet[kRtpPacketBufferSize] = {0x80, 96, 0x12, 0x34};
  uint8_t out[kRtpPacketBufferSize];
  // In and out: the room in the buffer before a call, the packet's size after a successful one. It
  // therefore has to be set again before fetching a larger packet.
  uint16_t length = sizeof(out);
  int64_t time;
  StorageType type;
  FrameType frame_type;
  uint32_t frame_number;
  int32_t stream;
  // Storing off: accepted, not kept.
  EXPECT_EQ(0,
            history.PutRTPPacket(packet, 100, 1372, 0, kAllowRetransmission, kVideoFrameKey, 1, 0));
  EXPECT_FALSE(history.HasRTPPacket(0x1234));

  history.SetStorePacketsStatus(true, 3);
  // Up to the whole packet buffer, not just the default payload length.
  EXPECT_EQ(0, history.PutRTPPacket(packet, kRtpPacketBufferSize, 1372, 0, kAllowRetransmission,
                                    kVideoFrameKey, 9, 1));
  EXPECT_EQ(-1, history.PutRTPPacket(packet, kRtpPacketBufferSize + 1, 1372, 0,
                                     kAllowRetransmission, kVideoFrameKey, 9, 1));
  EXPECT_TRUE(history.HasRTPPacket(0x1234));
  // A caller buffer too short gives nothing and keeps the packet.
  length = 100;
  EXPECT_FALSE(history.GetRTPPacket(0x1234, 0, out, &length, &time, &type, &frame_type,
                                    &frame_number, &stream));
  length = sizeof(out);
  ASSERT_TRUE(history.GetRTPPacket(0x1234, 0, out, &length, &time, &type, &frame_type,
                                   &frame_number, &stream));
  EXPECT_EQ(kRtpPacketBufferSize, length);
  // The packet was stored with a capture time of 0, and the history put the current time in its
  // place. A nonzero time is kept as given, as the 5 further down shows.
  EXPECT_EQ(clock.TimeInMilliseconds(), time);
  EXPECT_EQ(9u, frame_number);
  EXPECT_EQ(1, stream);
  // Fetching took the packet out. The length still equals the whole buffer, so this refusal is not
  // about space.
  EXPECT_FALSE(history.GetRTPPacket(0x1234, 0, out, &length, &time, &type, &frame_type,
                                    &frame_number, &stream));

  // At the maximum the oldest record makes room.
  for (int seq = 1; seq <= 4; ++seq) {
    packet[3] = static_cast<uint8_t>(seq);
    packet[2] = 0;
    EXPECT_EQ(0, history.PutRTPPacket(packet, 50, 1372, 5, kAllowRetransmission, kVideoFrameDelta,
                                      seq, 0));
  }
  EXPECT_FALSE(history.HasRTPPacket(1));
  EXPECT_TRUE(history.HasRTPPacket(2));
  EXPECT_TRUE(history.HasRTPPacket(4));
  const uint8_t header[12] = {0x80, 97, 0, 4, 9, 9, 9, 9, 8, 8, 8, 8};
  // The new header keeps sequence number 4, so the record can still be found under it, and changes
  // the payload type from 96 to 97. The two refusals that follow are a header longer than the 50
  // stored bytes and a number that is not in the history.
  EXPECT_EQ(0, history.ReplaceRTPHeader(header, 4, 12));
  EXPECT_EQ(-1, history.ReplaceRTPHeader(header, 4, 51));
  EXPECT_EQ(-1, history.ReplaceRTPHeader(header, 77, 12));
  length = sizeof(out);
  ASSERT_TRUE(
      history.GetRTPPacket(4, 0, out, &length, &time, &type, &frame_type, &frame_number, &stream));
  EXPECT_EQ(97, out[1]);
  EXPECT_EQ(5, time);
  history.SetStorePacketsStatus(false, 0);
  // Switching storage off also drops what was already stored; number 2 was still there above.
  EXPECT_FALSE(history.HasRTPPacket(2));
}

TEST(RateStatisticsTest, WindowAndRate) {
  // A window of at most 1000 ms. The scale of 8000 turns bytes per millisecond into bits per
  // second.
  RateStatistics stats(1000, 8000);
  EXPECT_FALSE(stats.IsInitialized());
  EXPECT_EQ(0u, stats.Rate(0));
  stats.Update(1000, 0);
  EXPECT_TRUE(stats.IsInitialized());
  EXPECT_EQ(0u, stats.Rate(10));  // one sample in a short window
  stats.Update(1000, 499);
  // Times 0 to 499 span 500 ms with both ends counted: 2000 bytes x 8000 / 500 = 32000.
  EXPECT_EQ(32000u, stats.Rate(499));
  // The first sample leaves the window at t = 1000.
  EXPECT_EQ(8000u, stats.Rate(1000));  // 1000 bytes over the 1000 ms window
  // The sample from t = 499 has now left as well, so the window is empty and the rate falls to
  // zero.
  EXPECT_EQ(0u, stats.Rate(2000));
  stats.Update(5, 100);  // before the window: ignored
  EXPECT_EQ(0u, stats.Rate(2000));
  // A window must be at least 1 ms and no longer than the one given at construction.
  EXPECT_FALSE(stats.SetWindowSize(0, 2000));
  EXPECT_FALSE(stats.SetWindowSize(1001, 2000));
  EXPECT_TRUE(stats.SetWindowSize(500, 2000));
  for (int t = 2000; t < 2500; t += 10) stats.Update(100, t);
  EXPECT_EQ(80000u, stats.Rate(2499));  // 5000 bytes over 500 ms
  // Reset brings back the uninitialized state in which the object started.
  stats.Reset();
  EXPECT_FALSE(stats.IsInitialized());
  EXPECT_EQ(0u, stats.Rate(3000));
}

// Packets built with every field the writer knows leave through a real UDP
// socket on loopback and read back field for field.
TEST(RtpSenderUdpTest, PacketsRoundTripOverLoopback) {
  rtp_test::UdpSocket receiver;
  ASSERT_TRUE(receiver.ok());
  rtp_test::UdpTransport transport(receiver.port());
  SimulatedClock clock(50000000);
  RTPSender sender(3, false, &clock, &transport, nullptr, nullptr, nullptr);
  const uint32_t csrcs[3] = {0x01010101, 0x02020202, 0xFFFFFFFF};
  ASSERT_EQ(0, sender.SetCSRCs(csrcs, 3));
  ASSERT_EQ(0, sender.RegisterRtpHeaderExtension(kRtpExtensionVideoRotation, 4));
  ASSERT_EQ(0, sender.RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 5));
  ASSERT_EQ(0, sender.RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 9));
  sender.SetCVO(3);
  // The four packets carry 65534, 65535, 0 and 1.
  sender.SetSequenceNumber(65534);  // crosses the wrap
  // The timestamp wraps too: with steps of 0x200 the second packet already reads 0x100.
  sender.SetStartTimestamp(0xFFFFFF00, true);
  std::unique_ptr<RtpHeaderParser> parser(RtpHeaderParser::Create());
  parser->RegisterRtpHeaderExtension(kRtpExtensionVideoRotation, 4);
  parser->RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 5);
  parser->RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 9);

  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    uint8_t buffer[kRtpPacketBufferSize];
    const bool marker = i % 2 == 1;
    // Each packet is captured 7 ms further before its sending than the last, so the transmission
    // offsets are 0, 630, 1260 and 1890 ticks, and a stale value would be noticed.
    const int64_t capture = clock.TimeInMilliseconds() - 7 * i;
    const int32_t header_length = sender.BuildRTPheader(buffer, 100, marker, 0x200u * i, capture);
    // 12 bytes of fixed header and 12 for three CSRCs. The extension block has a 4-byte header,
    // then 2 bytes for rotation and 4 each for the two times, and these 10 are filled up to 12.
    ASSERT_EQ(12 + 12 + 16, header_length);
    const int payload = 50 + i;
    // The bytes depend on both the position and the packet index, so shifted bytes or a mixed-up
    // packet would fail the comparison.
    for (int b = 0; b < payload; ++b) buffer[header_length + b] = static_cast<uint8_t>(b * 7 + i);
    ASSERT_EQ(0, sender.SendToNetwork(buffer, payload, header_length, capture, kDontStore,
                                      PacedSender::kNormalPriority, kVideoFrameDelta, i, 4, i, 0));
    Bytes received;
    ASSERT_TRUE(receiver.Receive(&received));
    RTPHeader header;
    ASSERT_TRUE(parser->Parse(received.data(), received.size(), &header));
    EXPECT_EQ(marker, header.markerBit);
    EXPECT_EQ(100, header.payloadType);
    EXPECT_EQ(static_cast<uint16_t>(65534 + i), header.sequenceNumber);
    EXPECT_EQ(0xFFFFFF00u + 0x200u * i, header.timestamp);
    EXPECT_EQ(sender.SSRC(), header.ssrc);
    ASSERT_EQ(3, header.numCSRCs);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(csrcs[c], header.arrOfCSRCs[c]);
    EXPECT_EQ(3, header.extension.videoRotation);
    EXPECT_EQ(7 * i * 90, header.extension.transmissionTimeOffset);
    EXPECT_EQ(static_cast<uint32_t>(((clock.TimeInMilliseconds() << 18) / 1000) & 0xFFFFFF),
              header.extension.absoluteSendTime);
    EXPECT_EQ(header_length, header.headerLength);
    EXPECT_EQ(0, header.paddingLength);
    // Comparing from the parsed header length to the end of the datagram also shows that nothing
    // was added or cut off on the way.
    EXPECT_EQ(Bytes(buffer + header_length, buffer + header_length + payload),
              Bytes(received.begin() + header.headerLength, received.end()));
    clock.AdvanceTimeMilliseconds(33);
  }

  // Padding leaves the same way and reads back as padding.
  EXPECT_EQ(64, sender.SendPadData(100, 0, 0, 60, kDontStore, false, false));
  Bytes received;
  ASSERT_TRUE(receiver.Receive(&received));
  RTPHeader header;
  ASSERT_TRUE(parser->Parse(received.data(), received.size(), &header));
  EXPECT_EQ(64, header.paddingLength);
  EXPECT_EQ(0, header.numCSRCs);  // padding packets carry no CSRCs
  // Header and padding account for the whole datagram, so there is no media payload between them.
  EXPECT_EQ(received.size(), static_cast<size_t>(header.headerLength + header.paddingLength));
}

TEST(RtpSenderUdpTest, RefusingTransportMakesSendFail) {
  // Packets are refused with a negative result. The control path returns 0, but this test does not
  // use it.
  class Refusing : public Transport {
   public:
    int SendPacket(int, const void*, int, int, uint32_t, int32_t, int32_t, int32_t) override {
      return -1;
    }
    int SendRTCPPacket(int, const void*, int) override { return 0; }
  } refusing;
  SimulatedClock clock(0);
  RTPSender sender(1, false, &clock, &refusing, nullptr, nullptr, nullptr);
  uint8_t buffer[kRtpPacketBufferSize] = {};
  const int32_t header = sender.BuildRTPheader(buffer, 96, true, 0, 0);
  // Nothing is stored and there is no pacer, so the transport is called within this send and its
  // refusal becomes the sender's own result.
  EXPECT_EQ(-1, sender.SendToNetwork(buffer, 10, header, 0, kDontStore,
                                     PacedSender::kNormalPriority, kVideoFrameKey, 0, 1, 0, 0));
}

}  // namespace
}  // namespace TavixRTC
