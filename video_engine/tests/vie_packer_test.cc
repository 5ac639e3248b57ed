// The packer between a recording coding module and a real RTP/RTCP module on a
// simulated clock: the send road, key-frame request spacing, padding for the
// pacer, protection methods and the own-video mode.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "system_wrappers/interface/clock.h"
#include "video_engine/tests/recording_video_coding.h"
#include "video_engine/vie_packer.h"

namespace TavixRTC {
namespace {

// Drives ViEPacker from both sides: a real RTP module hands it finished packets for a registered
// receiver, while a recording coding module keeps the intra requests, protection modes and
// bitrates it is given. A frame passed to SendData goes through the RTP module, comes back to the
// packer as that module's outgoing transport and ends in this receiver's packets list. Time moves
// only when a test advances the clock, so intervals are exact. Tests fill vcm_.send_codec by hand,
// because the padding and the ssrc check are worked out from it.
class RecordingReceiver : public ViEPackerReceiver {
 public:
  // Copies the bytes so that a test can read them after the call; returning length reports the
  // whole packet as sent.
  int SendVideoPacket(const void* data, int length, int, uint32_t, int, int, int) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    packets.emplace_back(p, p + length);
    return length;
  }
  int SendVideoRTCPPacket(uint32_t, const void*, int length) override {
    ++rtcp;
    return length;
  }
  std::vector<std::vector<uint8_t>> packets;
  int rtcp = 0;
};

VideoCodec Vp8Codec() {
  VideoCodec codec;
  // Zeroed first so that a field the codec lookup leaves alone has a known value. Send and the
  // tests both build their codec here, so a frame carries the payload type that was registered.
  std::memset(&codec, 0, sizeof(codec));
  VideoCodingModule::Codec(nullptr, kVideoCodecVP8, &codec);
  return codec;
}

class PackerTest : public ::testing::Test {
 protected:
  PackerTest() : clock_(1000000), packer_(1, 2, nullptr, nullptr, &vcm_, &clock_) {
    // The packer has to exist before the module, which takes it as transport and intra-frame
    // callback; only then can the packer be given the module.
    RtpRtcp::Configuration c;
    c.id = 1;
    c.clock = &clock_;
    c.outgoing_transport = &packer_;
    c.intra_frame_callback = &packer_;
    rtp_.reset(RtpRtcp::CreateRtpRtcp(c));
    packer_.SetRtpRtcpModule(rtp_.get());
    std::memset(&vcm_.send_codec, 0, sizeof(vcm_.send_codec));
  }
  // ASSERT_TRUE cannot be used in a constructor, so Init is checked here; a failure keeps the test
  // body from running.
  void SetUp() override { ASSERT_TRUE(packer_.Init()); }
  int32_t Send(uint32_t timestamp) {
    std::vector<uint8_t> payload(3000, 0x5a);
    payload[0] = 0x10;  // a VP8 key frame's first byte
    RTPFragmentationHeader fragmentation;
    return packer_.SendData(kVideoFrameKey, Vp8Codec().plType, timestamp,
                            clock_.TimeInMilliseconds(), payload.data(),
                            static_cast<uint32_t>(payload.size()), fragmentation, nullptr,
                            0xFFFFFFFF, 0);
  }

  // Declaration order counts: packer_ is built with pointers to vcm_ and clock_, and rtp_ is given
  // a pointer to packer_, so it is declared after it and destroyed before it.
  SimulatedClock clock_;
  test::RecordingVideoCoding vcm_;
  ViEPacker packer_;
  std::unique_ptr<RtpRtcp> rtp_;
  RecordingReceiver receiver_;
};

TEST_F(PackerTest, FramesLeaveAsPacketsThroughTheReceiver) {
  packer_.RegisterReceiver(&receiver_);
  ASSERT_EQ(0, packer_.RegisterSendPayload(Vp8Codec(), false));
  EXPECT_TRUE(rtp_->Sending());
  EXPECT_EQ(0, Send(90000));
  // An RTP header takes at least 12 bytes, so two packets of at most 1500 carry no more than 2976
  // payload bytes and the frame needs a third.
  ASSERT_GE(receiver_.packets.size(), 3u);  // 3000 bytes need several packets
  for (const auto& p : receiver_.packets) {
    EXPECT_EQ(2, p[0] >> 6);  // RTP version 2
    EXPECT_LE(p.size(), 1500u);
  }
  packer_.DeregisterReceiver();
  receiver_.packets.clear();
  Send(93000);
  EXPECT_TRUE(receiver_.packets.empty());  // dropped without a receiver
}

TEST_F(PackerTest, NotSendingMediaSendsNothingButCountsAsSent) {
  packer_.RegisterReceiver(&receiver_);
  ASSERT_EQ(0, packer_.RegisterSendPayload(Vp8Codec(), false));
  rtp_->SetSendingMediaStatus(false);
  // The clock stands at 3400 ms for the frame and at 3500 for the first network update, 2500 ms
  // after construction, so the recent send that allows padding there is the frame that was held
  // back.
  clock_.AdvanceTimeMilliseconds(2400);
  EXPECT_EQ(0, Send(90000));
  EXPECT_TRUE(receiver_.packets.empty());
  vcm_.send_codec.minBitrate = 50;
  clock_.AdvanceTimeMilliseconds(100);
  packer_.OnNetworkChanged(500000, 0, 50);
  EXPECT_EQ(50, packer_.last_padding().max_padding_kbps);  // 100 ms since the "send"
  clock_.AdvanceTimeMilliseconds(2500);
  packer_.OnNetworkChanged(500000, 0, 50);
  EXPECT_EQ(0, packer_.last_padding().max_padding_kbps);  // 2.6 s: no padding
}

TEST_F(PackerTest, KeyFrameRequestsSpacedBy300ms) {
  ASSERT_TRUE(packer_.SetSsrcs({0x1234}));
  packer_.OnReceivedIntraFrameRequest(0x1234);
  clock_.AdvanceTimeMilliseconds(200);
  packer_.OnReceivedIntraFrameRequest(0x1234);
  clock_.AdvanceTimeMilliseconds(150);
  packer_.OnReceivedIntraFrameRequest(0x1234);
  // Requests came at 0, 200 and 350 ms. The refused second one does not restart the interval, or
  // the third, only 150 ms behind it, would be refused too.
  EXPECT_EQ((std::vector<int>{0, 0}), vcm_.intra_requests);
  packer_.OnReceivedIntraFrameRequest(0x9999);  // unknown: ignored
  EXPECT_EQ(2u, vcm_.intra_requests.size());
}

// With "never" read as time 0, a first request at a clock below 300 ms was refused.
TEST(PackerClockTest, FirstRequestPassesEvenAtAnEarlyClock) {
  // The clock is set in microseconds, so this is 100 ms.
  SimulatedClock clock(100 * 1000);
  test::RecordingVideoCoding vcm;
  std::memset(&vcm.send_codec, 0, sizeof(vcm.send_codec));
  ViEPacker packer(1, 2, nullptr, nullptr, &vcm, &clock);
  ASSERT_TRUE(packer.SetSsrcs({7, 8}));
  // The coding module is asked by position in the ssrc list, so 8 becomes stream 1.
  packer.OnReceivedIntraFrameRequest(8);
  EXPECT_EQ((std::vector<int>{1}), vcm.intra_requests);
  // A changed local ssrc keeps its stream and its last request time.
  packer.OnLocalSsrcChanged(8, 9);
  packer.OnReceivedIntraFrameRequest(9);
  EXPECT_EQ(1u, vcm.intra_requests.size());
  // Exactly 300 ms is enough for the next request to pass.
  clock.AdvanceTimeMilliseconds(300);
  packer.OnReceivedIntraFrameRequest(9);
  EXPECT_EQ((std::vector<int>{1, 1}), vcm.intra_requests);
}

TEST_F(PackerTest, SsrcsMustMatchTheStreams) {
  vcm_.send_codec.numberOfSimulcastStreams = 2;
  EXPECT_FALSE(packer_.SetSsrcs({1}));
  EXPECT_TRUE(packer_.SetSsrcs({1, 2}));
  // A failed codec query refuses the very list that was accepted just before.
  vcm_.send_codec_result = -1;
  EXPECT_FALSE(packer_.SetSsrcs({1, 2}));
}

TEST_F(PackerTest, PaddingForOneAndTwoStreams) {
  Send(90000);  // recent: padding is allowed
  vcm_.send_codec.minBitrate = 30;
  packer_.OnNetworkChanged(1000000, 0, 50);
  EXPECT_EQ(0, packer_.last_padding().pad_up_to_kbps);  // one stream, not muted
  vcm_.muted = true;
  packer_.OnNetworkChanged(1000000, 0, 50);
  EXPECT_EQ(30, packer_.last_padding().pad_up_to_kbps);
  vcm_.muted = false;
  VideoCodec& codec = vcm_.send_codec;
  codec.numberOfSimulcastStreams = 2;
  codec.simulcastStream[0].targetBitrate = 300;
  codec.simulcastStream[0].maxBitrate = 300;
  codec.simulcastStream[0].minBitrate = 50;
  codec.simulcastStream[1].minBitrate = 100;
  codec.simulcastStream[1].targetBitrate = 600;
  codec.simulcastStream[1].maxBitrate = 900;
  packer_.OnNetworkChanged(1000000, 0, 50);
  // The lower stream counts with its target and the top one with its minimum: 300 + 100 = 400
  // kbps.
  EXPECT_EQ(400, packer_.last_padding().pad_up_to_kbps);
  packer_.OnNetworkChanged(350000, 0, 50);
  // The estimate caps the sum: 350000 bps allows 350 of the 400 kbps.
  EXPECT_EQ(350, packer_.last_padding().pad_up_to_kbps);
  EXPECT_EQ(4u, vcm_.channel_bitrates.size());  // each update reached the coding module
}

// The codec's stream count is read only as far as its array goes.
TEST_F(PackerTest, StreamCountBeyondTheArrayIsBounded) {
  Send(90000);
  vcm_.send_codec.numberOfSimulcastStreams = 200;
  for (auto& s : vcm_.send_codec.simulcastStream) {
    s.minBitrate = 10;
    s.targetBitrate = 100;
    s.maxBitrate = 100;
  }
  packer_.OnNetworkChanged(1000000, 0, 50);
  // The array holds four streams: three lower ones give their target of 100 and the top one its
  // minimum of 10, and 310 stays well below the 1000 kbps estimate.
  EXPECT_EQ(10 + 3 * 100, packer_.last_padding().pad_up_to_kbps);
}

TEST_F(PackerTest, ProtectionMethods) {
  EXPECT_EQ(0, packer_.UpdateProtectionMethod(true));  // FEC off, NACK on
  EXPECT_EQ((std::vector<int>{kProtectionNackSender}), vcm_.protections);
  EXPECT_EQ(&packer_, vcm_.protection_callback);
  EXPECT_EQ(0, packer_.UpdateProtectionMethod(true));  // unchanged: nothing
  EXPECT_EQ(1u, vcm_.protections.size());
  EXPECT_EQ(0, packer_.UpdateProtectionMethod(false));
  EXPECT_EQ(kProtectionKeyOnLoss, vcm_.protections.back());
  // With neither FEC nor NACK on, the callback is withdrawn; it is back once FEC is on.
  EXPECT_EQ(nullptr, vcm_.protection_callback);
  // FEC is read from the RTP module and the argument speaks only for NACK, so the same two calls
  // now give the two FEC modes.
  rtp_->SetGenericFECStatus(true, 116, 117);
  packer_.UpdateProtectionMethod(true);
  EXPECT_EQ(kProtectionNackFEC, vcm_.protections.back());
  packer_.UpdateProtectionMethod(false);
  EXPECT_EQ(kProtectionFEC, vcm_.protections.back());
  EXPECT_EQ(&packer_, vcm_.protection_callback);
}

TEST_F(PackerTest, OwnVideoModeIgnoresBandwidthUpdates) {
  const uint8_t old = g_tv_fec;
  g_tv_fec = 1;
  packer_.OnNetworkChanged(1000000, 0, 50);
  // Put back before the checks, since the global outlives this test.
  g_tv_fec = old;
  EXPECT_TRUE(vcm_.channel_bitrates.empty());
  EXPECT_EQ(-1, packer_.last_padding().pad_up_to_kbps);
}

TEST_F(PackerTest, SliAndRpsiKept) {
  packer_.OnReceivedSLI(1, 33);
  // Bit 40 shows that this picture id keeps more than 32 bits.
  packer_.OnReceivedRPSI(1, 1ull << 40);
  EXPECT_TRUE(packer_.has_received_sli());
  EXPECT_EQ(33, packer_.picture_id_sli());
  EXPECT_EQ(1ull << 40, packer_.picture_id_rpsi());
}

TEST_F(PackerTest, TransmissionStatePausesThePacer) {
  EXPECT_TRUE(packer_.NetworkTransmissionState());
  packer_.SetNetworkTransmissionState(false);
  EXPECT_FALSE(packer_.NetworkTransmissionState());
  packer_.SetNetworkTransmissionState(true);
  EXPECT_TRUE(packer_.NetworkTransmissionState());
}

}  // namespace
}  // namespace TavixRTC
