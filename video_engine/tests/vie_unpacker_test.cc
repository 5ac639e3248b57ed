// The unpacker in both modes with hand-made RTP packets: payloads reaching the
// receiver, headers longer than their packet refused, the frame's first
// sequence number across the wrap, RED inside RED dropped, users and their
// FEC decoders, RTCP routing, and a seeded run of mutated packets.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/tests/fec_test_helpers.h"
#include "tests/support/trace_lines.h"
#include "common_video/media_globals.h"
#include "video_engine/tests/recording_video_coding.h"
#include "video_engine/vie_unpacker.h"

namespace TavixRTC {
namespace {

typedef std::vector<uint8_t> Bytes;

class RecordingReceiver : public ViEUnpackerReceiver {
 public:
  int32_t OnReceivePayload(uint32_t uid, const uint8_t* payload, uint32_t length,
                           const TavixRtcRTPHeader* header, int) override {
    std::lock_guard<std::mutex> l(mutex);
    payloads.push_back({uid, Bytes(payload, payload + length), *header});
    return 0;
  }
  void RegisterDecoderBcManager(uint32_t uid, BcManager*) override { decoders.push_back(uid); }
  int32_t OnInitializeDecoder(int32_t, int8_t, const char*, int, uint8_t, uint32_t) override {
    return 0;
  }
  struct Payload {
    uint32_t uid;
    Bytes data;
    TavixRtcRTPHeader header;
  };
  std::mutex mutex;
  std::vector<Payload> payloads;
  std::vector<uint32_t> decoders;
};

// A fixed RTP header of version 2 (and |csrcs| contributing sources).
Bytes Rtp(uint8_t payload_type, uint16_t seq, uint32_t timestamp, const Bytes& payload,
          bool marker = true, int csrcs = 0) {
  Bytes p(12 + static_cast<size_t>(csrcs) * 4 + payload.size(), 0);
  p[0] = static_cast<uint8_t>(0x80 | csrcs);
  p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | payload_type);
  p[2] = static_cast<uint8_t>(seq >> 8);
  p[3] = static_cast<uint8_t>(seq);
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
  p[8] = 0x12;
  p[9] = 0x34;
  p[10] = 0x56;
  p[11] = 0x78;
  for (size_t i = 0; i < static_cast<size_t>(csrcs) * 4; ++i) p[12 + i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < payload.size(); ++i) p[12 + static_cast<size_t>(csrcs) * 4 + i] = payload[i];
  return p;
}

VideoCodec Codec(const char* name, uint8_t payload_type) {
  VideoCodec codec;
  std::memset(&codec, 0, sizeof(codec));
  std::strncpy(codec.plName, name, sizeof(codec.plName) - 1);
  codec.plType = payload_type;
  return codec;
}

class StandardUnpackerTest : public ::testing::Test {
 protected:
  StandardUnpackerTest() : unpacker_(1, nullptr) {
    g_tv_fec = 0;
    unpacker_.RegisterReceiver(&receiver_);
    EXPECT_TRUE(unpacker_.SetReceiveCodec(Codec("VP8", 100)));
    EXPECT_TRUE(unpacker_.SetReceiveCodec(Codec("H264", 107)));
    EXPECT_TRUE(unpacker_.SetReceiveCodec(Codec("ulpfec", 117)));
    EXPECT_TRUE(unpacker_.SetReceiveCodec(Codec("red", 116)));
    unpacker_.StartReceive();
  }
  int Receive(const Bytes& packet, uint8_t index = 0, uint32_t frame_number = 0xFFFFFFFF,
              int sender_version = 10) {
    ViEUnpacker::PacketInfo info;
    info.packetIndex = index;
    info.frameNumber = frame_number;
    info.senderVersion = sender_version;
    return unpacker_.ReceivedRTPPacket(kUid, packet.data(), static_cast<int>(packet.size()),
                                       1000, nullptr, 0, &info);
  }
  static constexpr uint32_t kUid = 4242;
  RecordingReceiver receiver_;
  ViEUnpacker unpacker_;
};

TEST_F(StandardUnpackerTest, Vp8PayloadReachesTheReceiverAsTheUser) {
  // VP8 descriptor: start of partition 0; then a key frame's first bytes.
  const Bytes vp8 = {0x10, 0x50, 0x01, 0x00, 0x9d, 0x01, 0x2a, 0x40, 0x01, 0xf0, 0x00};
  EXPECT_EQ(0, Receive(Rtp(100, 7, 90000, vp8)));
  ASSERT_EQ(1u, receiver_.payloads.size());
  EXPECT_EQ(kUid, receiver_.payloads[0].uid);
  EXPECT_EQ(Bytes(vp8.begin() + 1, vp8.end()), receiver_.payloads[0].data);
  EXPECT_EQ(1u, receiver_.payloads[0].header.video.firstInFrame);
}

TEST_F(StandardUnpackerTest, NothingWhileNotReceiving) {
  unpacker_.StopReceive();
  EXPECT_EQ(-1, Receive(Rtp(100, 7, 90000, {0x10, 1, 2, 3})));
  EXPECT_TRUE(receiver_.payloads.empty());
}

// Fifteen contributing sources promise 60 bytes after the fixed header.
TEST_F(StandardUnpackerTest, HeaderLongerThanThePacketRefused) {
  Bytes p = Rtp(100, 7, 90000, {0x10, 1, 2, 3}, true, 0);
  p[0] = 0x80 | 15;
  EXPECT_EQ(-1, Receive(p));
  // Padding longer than what follows the header.
  Bytes padded = Rtp(100, 8, 90000, {0x10, 1, 2, 200});
  padded[0] |= 0x20;
  EXPECT_EQ(-1, Receive(padded));
  EXPECT_TRUE(receiver_.payloads.empty());
}

TEST_F(StandardUnpackerTest, FirstPacketOfAnH264FrameAcrossTheWrap) {
  // Index 3 at sequence 1: the frame began at 65534 (1 - 3 modulo 2^16).
  const Bytes nal = {0x65, 0x88, 0x84, 0x00, 0x10};
  EXPECT_EQ(0, Receive(Rtp(107, 1, 90000, nal), 3, 77));
  EXPECT_EQ(65534, unpacker_.first_sequence_number_of_frame());
  ASSERT_EQ(1u, receiver_.payloads.size());
  EXPECT_EQ(0u, receiver_.payloads[0].header.video.firstInFrame);
  EXPECT_EQ(77u, receiver_.payloads[0].header.video.h264.frameNumber);
  EXPECT_EQ(0, Receive(Rtp(107, 65534, 93000, nal), 0, 78));
  ASSERT_EQ(2u, receiver_.payloads.size());
  EXPECT_EQ(1u, receiver_.payloads[1].header.video.firstInFrame);
}

// A RED block whose inner payload type is RED again: the recovered packet is
// dropped instead of unwrapped without end.
TEST_F(StandardUnpackerTest, RedInsideRedIsDropped) {
  // Last block: its payload type (RED again), then the data, which the FEC
  // receiver hands back as a packet with the outer header and that type.
  const Bytes red = {116, 116, 116, 116, 116};
  Receive(Rtp(116, 10, 90000, red));
  EXPECT_TRUE(receiver_.payloads.empty());
}

TEST_F(StandardUnpackerTest, RtcpGoesNowhereWithoutAModule) {
  const Bytes rtcp = {0x80, 201, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(-1, unpacker_.ReceivedRTCPPacket(kUid, rtcp.data(), 8, 0));
}

TEST_F(StandardUnpackerTest, NtpPairStaysZero) {
  uint32_t s = 1, f = 1;
  unpacker_.GetNTP(s, f);
  EXPECT_EQ(0u, s);
  EXPECT_EQ(0u, f);
}

// Mutated packets of every kind: nothing may crash or read out of bounds
// (the libFuzzer target does the same without end).
TEST_F(StandardUnpackerTest, SeededMutationsAreSafe) {
  std::mt19937 rng(1234);
  const Bytes seeds[] = {Rtp(100, 7, 90000, {0x10, 0x50, 0x01, 0x00, 0x9d, 0x01, 0x2a}),
                         Rtp(107, 1, 90000, {0x7c, 0x85, 1, 2, 3}),
                         Rtp(116, 3, 90000, {0x80 | 100, 0, 0, 4, 117, 1, 2, 3, 4, 5})};
  for (int i = 0; i < 20000; ++i) {
    Bytes p = seeds[rng() % 3];
    const int flips = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < flips; ++k) p[rng() % p.size()] = static_cast<uint8_t>(rng());
    if (rng() % 4 == 0) p.resize(rng() % (p.size() + 1));
    if (p.empty()) continue;
    Receive(p, static_cast<uint8_t>(rng()), rng(), static_cast<int>(rng() % 12));
  }
}

class OwnModeUnpackerTest : public ::testing::Test {
 protected:
  OwnModeUnpackerTest() : bc_(nullptr, 1), unpacker_(1, &bc_) {
    g_tv_fec = 1;
    unpacker_.RegisterReceiver(&receiver_);
    unpacker_.StartReceive();
  }
  ~OwnModeUnpackerTest() override { g_tv_fec = 0; }
  int Receive(uint32_t uid, const Bytes& packet, VideoCodingModule* vcm) {
    ViEUnpacker::PacketInfo info;
    return unpacker_.ReceivedRTPPacket(uid, packet.data(), static_cast<int>(packet.size()), 0,
                                       vcm, 0, &info);
  }
  test::RecordingVideoCoding vcm_;
  BcManager bc_;
  RecordingReceiver receiver_;
  ViEUnpacker unpacker_;
};

// Two users' FEC decoders hand their rebuilt frames over on threads of their
// own at the same time (a third member's bogus stream beside a real one):
// every payload reaches the receiver as its user's, and what the unpacker
// keeps of the last one is written by both without a race.
TEST_F(OwnModeUnpackerTest, PayloadsFromTwoDecoderThreadsAtOnce) {
  constexpr int kEach = 2000;
  const Bytes payload = {1, 2, 3, 4, 5, 6, 7, 8};
  auto decoder = [&](uint32_t uid) {
    TavixRtcRTPHeader header{};
    for (int i = 0; i < kEach; ++i) {
      header.header.sequenceNumber = static_cast<uint16_t>(i);
      EXPECT_EQ(0, unpacker_.OnReceivedPayloadData(uid, payload.data(), payload.size(), &header, i % 2 == 0));
    }
  };
  std::thread first(decoder, 11u), second(decoder, 33u);
  first.join();
  second.join();
  uint32_t seconds = 1, fraction = 1;
  unpacker_.GetNTP(seconds, fraction);
  EXPECT_EQ(0u, seconds);
  EXPECT_EQ(0u, fraction);
  std::lock_guard<std::mutex> l(receiver_.mutex);
  ASSERT_EQ(receiver_.payloads.size(), 2u * kEach);
  int of11 = 0;
  for (const auto& p : receiver_.payloads) {
    of11 += p.uid == 11;
    EXPECT_EQ(p.data, payload);
  }
  EXPECT_EQ(of11, kEach);
}

TEST_F(OwnModeUnpackerTest, UsersGetDecodersWithACodingModule) {
  test::TraceLines traces;
  const Bytes packet = Rtp(100, 1, 90000, Bytes(40, 0));
  EXPECT_EQ(0, Receive(5, packet, nullptr));
  EXPECT_TRUE(unpacker_.HasUser(5));
  EXPECT_FALSE(unpacker_.HasDecoder(5));
  EXPECT_TRUE(traces.Saw("Bad FecDecoder pointer: lost one packet"));
  EXPECT_EQ(-3, unpacker_.RequestRemoteKeyFrame(5));
  EXPECT_EQ(-2, unpacker_.RequestRemoteKeyFrame(6));
  Receive(5, packet, &vcm_);
  EXPECT_TRUE(unpacker_.HasDecoder(5));
  EXPECT_EQ((std::vector<uint32_t>{5}), receiver_.decoders);
  EXPECT_EQ(0, unpacker_.HandleStreamTypeChange(5, 1));
  EXPECT_EQ(0, unpacker_.RequestRemoteKeyFrame(5));  // low stream: no request, 0
  EXPECT_TRUE(traces.Saw("small stream can not send intra request"));
  EXPECT_EQ(0, unpacker_.RemoveRemoteVideo(5));  // joins the decoder's thread
  EXPECT_FALSE(unpacker_.HasUser(5));
}

// The engine tells the unpacker every packet's stream before handing it on.
// A user's first stream is no change of stream: a first frame that fits one
// packet is handed on, and the frame after it follows it as its successor.
TEST_F(OwnModeUnpackerTest, TheFirstStreamOfAUserKeepsItsFirstFrame) {
  for (uint32_t n = 0; n < 3; ++n) {
    const test::EncodedFrame frame = test::MakeFrame(n, 300, 1, 1 + 2 * n, 90000 + 6000 * n);
    ASSERT_EQ(1, frame.k);
    ASSERT_EQ(1, frame.m);
    for (const auto& packet : frame.packets) {
      unpacker_.HandleStreamTypeChange(5, 0);
      Receive(5, packet, &vcm_);
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<RecordingReceiver::Payload> got;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> l(receiver_.mutex);
      got = receiver_.payloads;
    }
    if (got.size() >= 3) break;
    std::this_thread::yield();
  }
  ASSERT_EQ(3u, got.size());
  for (uint32_t n = 0; n < 3; ++n) {
    EXPECT_EQ(90000 + 6000 * n, got[n].header.header.timestamp) << n;
    if (n > 0) {
      EXPECT_FALSE(got[n].header.video.predecessorLost) << n;
    }
  }
  // A real change of stream still starts the decoder afresh.
  EXPECT_EQ(0, unpacker_.HandleStreamTypeChange(5, 1));
  EXPECT_EQ(0, unpacker_.HandleStreamTypeChange(5, 0));
}

// A third member's packet stamped with a user's id and numbered far ahead
// of the user's frames: the decoder took every honest frame after it for an
// old one and dropped it, for good. The frame number is one the stream
// cannot reach (its sequence number and time fit), so the packet is refused
// and counted, and every honest frame goes on; packets whose sequence number
// or time are far off are refused too.
TEST_F(OwnModeUnpackerTest, PacketsOffTheStreamAreRefusedAndTheStreamGoesOn) {
  auto frame = [](uint32_t n) { return test::MakeFrame(n, 300, 1, 1 + 2 * n, 90000 + 6000 * n); };
  auto wait_for = [&](size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> l(receiver_.mutex);
        if (receiver_.payloads.size() >= count) return receiver_.payloads.size();
      }
      std::this_thread::yield();
    }
    std::lock_guard<std::mutex> l(receiver_.mutex);
    return receiver_.payloads.size();
  };
  unpacker_.HandleStreamTypeChange(5, 0);
  for (uint32_t n = 0; n < 5; ++n) {
    for (const auto& packet : frame(n).packets) Receive(5, packet, &vcm_);
    ASSERT_EQ(n + 1, wait_for(n + 1)) << n;
  }
  // Each forged packet is a whole frame of its own.
  const test::EncodedFrame ahead = test::MakeFrame(500000, 300, 1, 11, 90000 + 6000 * 5);
  const test::EncodedFrame seq_off = test::MakeFrame(5, 300, 1, 30000, 90000 + 6000 * 5);
  const test::EncodedFrame time_off = test::MakeFrame(5, 300, 1, 11, 90000 + 6000 * 5 + 90 * 60000);
  for (const auto* forged : {&ahead, &seq_off, &time_off}) {
    for (const auto& packet : forged->packets) EXPECT_EQ(-1, Receive(5, packet, &vcm_));
  }
  EXPECT_EQ(ahead.packets.size() + seq_off.packets.size() + time_off.packets.size(), unpacker_.RefusedPackets(5));
  for (uint32_t n = 5; n < 10; ++n) {
    for (const auto& packet : frame(n).packets) Receive(5, packet, &vcm_);
    ASSERT_EQ(n + 1, wait_for(n + 1)) << "honest frame " << n << " lost after the forged ones";
  }
  std::lock_guard<std::mutex> l(receiver_.mutex);
  for (uint32_t n = 0; n < 10; ++n) EXPECT_EQ(90000 + 6000 * n, receiver_.payloads[n].header.header.timestamp) << n;
}

TEST_F(OwnModeUnpackerTest, ShortPacketsRefused) {
  EXPECT_EQ(-1, Receive(5, Rtp(100, 1, 90000, Bytes(11, 0)), &vcm_));  // 23 bytes
}

TEST_F(OwnModeUnpackerTest, RtcpMakesAUserWithoutADecoder) {
  RtpRtcp::Configuration c;
  std::unique_ptr<RtpRtcp> rtp(RtpRtcp::CreateRtpRtcp(c));
  unpacker_.SetRtpRtcpModule(rtp.get());
  const Bytes rtcp = {0x80, 201, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(0, unpacker_.ReceivedRTCPPacket(9, rtcp.data(), 8, 0));
  EXPECT_TRUE(unpacker_.HasUser(9));
  EXPECT_FALSE(unpacker_.HasDecoder(9));
  unpacker_.SetRtpRtcpModule(nullptr);
}

TEST_F(OwnModeUnpackerTest, DecoderDelayAndLossOutsideTheModeAreZero) {
  Receive(5, Rtp(100, 1, 90000, Bytes(40, 0)), &vcm_);
  EXPECT_EQ(0, unpacker_.SetFecDecoderDelayInMs(5, -1));
  g_tv_fec = 0;
  EXPECT_EQ(0, unpacker_.GetFecDecoderDelayInMs(5));
  EXPECT_EQ(0, unpacker_.GetLossRateAfterFec(5));
  g_tv_fec = 1;
  EXPECT_TRUE(unpacker_.StopDecodeThread(77));  // unknown user
}

}  // namespace
}  // namespace TavixRTC
