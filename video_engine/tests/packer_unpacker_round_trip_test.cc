// Real libvpx VP8 frames through the packer and a real RTP/RTCP module, over
// loopback UDP, into the unpacker: in standard mode every payload arrives as
// the encoder made it, in order, none twice.
#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/bc/bc_manager.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/tests/vp8_stream.h"
#include "modules/video_coding/tests/real_streams.h"
#include "modules/video_coding/tests/simulated_events.h"
#include "modules/video_coding/video_receiver.h"
#include "system_wrappers/interface/clock.h"
#include "tests/support/temp_dir.h"
#include "video_engine/tests/recording_video_coding.h"
#include "video_engine/vie_packer.h"
#include "video_engine/vie_unpacker.h"

namespace TavixRTC {
namespace {

typedef std::vector<uint8_t> Bytes;

// Two UDP sockets on 127.0.0.1, the first sending to the second.
class UdpPair {
 public:
  explicit UdpPair(int receive_buffer = 0) {
    rx_ = socket(AF_INET, SOCK_DGRAM, 0);
    tx_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(rx_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(to_);
    getsockname(rx_, reinterpret_cast<sockaddr*>(&to_), &len);
    if (receive_buffer > 0)
      setsockopt(rx_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
  }
  ~UdpPair() {
    close(rx_);
    close(tx_);
  }
  void Send(const void* data, size_t length) {
    sendto(tx_, data, length, 0, reinterpret_cast<const sockaddr*>(&to_), sizeof(to_));
  }
  // One datagram waiting now or within |wait_ms|; its length, or -1.
  ssize_t Receive(uint8_t* buffer, size_t size, int wait_ms) {
    pollfd p{rx_, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) return -1;
    return recv(rx_, buffer, size, 0);
  }

 private:
  int rx_ = -1;
  int tx_ = -1;
  sockaddr_in to_{};
};

// The sender's packets cross the loopback interface, a seeded share of them
// dropped before sending.
class LossyLoopback : public ViEPackerReceiver {
 public:
  explicit LossyLoopback(double loss, uint32_t seed) : udp_(8 << 20), loss_(loss), rng_(seed) {}
  int SendVideoPacket(const void* data, int length, int frame_type, uint32_t frame_number,
                      int packet_count, int packet_index, int) override {
    if (sent++ == 0 && length >= 8) first_timestamp = GetBe32(static_cast<const uint8_t*>(data) + 4);
    if (std::uniform_real_distribution<double>(0, 1)(rng_) < loss_) return length;
    if (drop.count(sent - 1) != 0) return length;
    // The packet record the call layer would carry beside it.
    Bytes wire(8 + static_cast<size_t>(length));
    wire[0] = static_cast<uint8_t>(frame_type);
    wire[1] = static_cast<uint8_t>(packet_index);
    wire[2] = static_cast<uint8_t>(packet_count);
    std::memcpy(&wire[4], &frame_number, 4);
    std::memcpy(&wire[8], data, static_cast<size_t>(length));
    udp_.Send(wire.data(), wire.size());
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (keep_sent) sent_packets.emplace_back(p, p + length);
    return length;
  }
  int SendVideoRTCPPacket(uint32_t, const void*, int length) override { return length; }

  // Every datagram waiting now, or after up to |wait_ms|.
  template <typename F>
  void Drain(int wait_ms, F on_packet) {
    uint8_t buffer[2048];
    for (ssize_t n; (n = udp_.Receive(buffer, sizeof(buffer), wait_ms)) >= 0;) {
      if (n < 8) break;
      ViEUnpacker::PacketInfo info;
      info.frameKind = buffer[0] == kVideoFrameKey ? 0 : 1;
      info.packetIndex = buffer[1];
      std::memcpy(&info.frameNumber, &buffer[4], 4);
      info.senderVersion = 10;
      on_packet(buffer + 8, static_cast<int>(n - 8), info);
      wait_ms = 0;
    }
  }
  int sent = 0;
  // Packets dropped by their number in sending order (0 the first).
  std::set<int> drop;
  uint32_t first_timestamp = 0;  // of the first packet, lost or not
  bool keep_sent = false;
  std::vector<Bytes> sent_packets;

 private:
  UdpPair udp_;
  double loss_;
  std::mt19937 rng_;
};

// Payloads by RTP timestamp (standard mode) or whole frames (own-video mode).
class FrameCollector : public ViEUnpackerReceiver {
 public:
  int32_t OnReceivePayload(uint32_t, const uint8_t* payload, uint32_t length,
                           const TavixRtcRTPHeader* header, int) override {
    std::lock_guard<std::mutex> l(mutex);
    if (arrival.empty() || arrival.back() != header->header.timestamp)
      arrival.push_back(header->header.timestamp);
    by_sequence[header->header.timestamp][header->header.sequenceNumber].assign(payload,
                                                                              payload + length);
    Bytes& frame = frames[header->header.timestamp];
    if (header->video.codec == kRtpVideoH264 &&
        header->video.h264.packetization_type == kH264StapA) {
      // An aggregate: the units behind their 16-bit sizes, sizes left out.
      for (uint32_t i = 1; i + 2 <= length;) {
        const uint32_t n = (payload[i] << 8) | payload[i + 1];
        if (i + 2 + n > length) break;
        frame.insert(frame.end(), payload + i + 2, payload + i + 2 + n);
        i += 2 + n;
      }
    } else {
      frame.insert(frame.end(), payload, payload + length);
    }
    whole.emplace_back(header->header.timestamp, Bytes(payload, payload + length));
    ++payloads;
    delivered.notify_all();
    return 0;
  }
  void RegisterDecoderBcManager(uint32_t, BcManager*) override {}
  int32_t OnInitializeDecoder(int32_t, int8_t, const char*, int, uint8_t, uint32_t) override {
    return 0;
  }
  std::mutex mutex;
  std::condition_variable delivered;
  // Every payload as handed over, with its timestamp (whole frames in own-video mode).
  std::vector<std::pair<uint32_t, Bytes>> whole;
  std::map<uint32_t, Bytes> frames;
  std::vector<uint32_t> arrival;  // timestamps in the order they began
  // Payloads by timestamp and sequence number: recovered packets come late.
  std::map<uint32_t, std::map<uint16_t, Bytes>> by_sequence;
  // A frame's payloads in sequence order, across the wrap.
  Bytes InOrder(uint32_t timestamp) {
    std::map<uint16_t, Bytes>& parts = by_sequence[timestamp];
    if (parts.empty()) return Bytes();
    // The lowest number after the largest gap begins the frame.
    uint16_t first = parts.begin()->first;
    if (parts.rbegin()->first - parts.begin()->first > 30000) {
      for (const auto& part : parts)
        if (part.first > 30000) {
          first = part.first;
          break;
        }
    }
    Bytes out;
    for (uint16_t s = first, n = 0; n < parts.size(); ++s) {
      auto it = parts.find(s);
      if (it == parts.end()) return out;  // a hole: incomplete
      out.insert(out.end(), it->second.begin(), it->second.end());
      ++n;
    }
    return out;
  }
  int payloads = 0;
};

VideoCodec DefaultCodec(VideoCodecType type) {
  VideoCodec codec;
  std::memset(&codec, 0, sizeof(codec));
  VideoCodingModule::Codec(nullptr, type, &codec);
  return codec;
}
VideoCodec Vp8Codec() { return DefaultCodec(kVideoCodecVP8); }

struct SendSide {
  explicit SendSide(LossyLoopback* link, VideoCodecType type = kVideoCodecVP8,
                    BcManager* bc_manager = nullptr)
      : packer(1, 2, nullptr, nullptr, &vcm), codec(DefaultCodec(type)) {
    std::memset(&vcm.send_codec, 0, sizeof(vcm.send_codec));
    RtpRtcp::Configuration c;
    c.id = 1;
    c.bc_manager = bc_manager;
    c.outgoing_transport = &packer;
    c.intra_frame_callback = &packer;
    rtp.reset(RtpRtcp::CreateRtpRtcp(c));
    packer.SetRtpRtcpModule(rtp.get());
    packer.Init();
    packer.RegisterReceiver(link);
    packer.RegisterSendPayload(codec, false);
    // H.264 the current way: RFC 6184 packets (single NAL units, FU-A).
    if (type == kVideoCodecH264) rtp->NewH264PacketizerEnable(true);
  }
  void SendH264(const Bytes& au, bool key, uint32_t timestamp, int index) {
    const auto nals = h264_test::SplitNalUnits(au);
    RTPFragmentationHeader fragmentation;
    fragmentation.VerifyAndAllocateFragmentationHeader(static_cast<uint16_t>(nals.size()));
    for (size_t i = 0; i < nals.size(); ++i) {
      fragmentation.fragmentationOffset[i] = static_cast<uint32_t>(nals[i].first);
      fragmentation.fragmentationLength[i] = static_cast<uint32_t>(nals[i].second);
    }
    RTPVideoHeader video;
    video.codec = kRtpVideoH264;
    packer.SendData(key ? kVideoFrameKey : kVideoFrameDelta, codec.plType, timestamp, index * 33,
                    au.data(), static_cast<uint32_t>(au.size()), fragmentation, &video,
                    static_cast<unsigned int>(index), 0);
  }
  void Send(const Bytes& frame, bool key, uint32_t timestamp, int index) {
    RTPVideoHeader video;
    video.codec = kRtpVideoVp8;
    video.vp8.pictureId = static_cast<int16_t>(index & 0x7fff);
    RTPFragmentationHeader fragmentation;
    packer.SendData(key ? kVideoFrameKey : kVideoFrameDelta, Vp8Codec().plType, timestamp,
                    index * 33, frame.data(), static_cast<uint32_t>(frame.size()), fragmentation,
                    &video, static_cast<unsigned int>(index), 0);
  }
  test::RecordingVideoCoding vcm;
  ViEPacker packer;
  VideoCodec codec;
  std::unique_ptr<RtpRtcp> rtp;
};

class RoundTripTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    frames_ = new std::vector<Bytes>(rtp_test::EncodeVp8(640, 360, 300, {0, 100, 200}, &key_));
  }
  static void TearDownTestSuite() {
    delete frames_;
    frames_ = nullptr;
  }
  static std::vector<Bytes>* frames_;
  static std::vector<bool> key_;
};
std::vector<Bytes>* RoundTripTest::frames_ = nullptr;
std::vector<bool> RoundTripTest::key_;

// Standard mode with RED and ULPFEC (rate 85) at 5 % seeded loss: the FEC
// receiver rebuilds enough packets that 90 % of the frames are whole.
TEST_F(RoundTripTest, StandardModeWithUlpfecRebuildsNinetyPercentAtFivePercentLoss) {
  g_tv_fec = 0;
  LossyLoopback link(0.05, 11);
  SendSide sender(&link);
  ASSERT_EQ(0, sender.rtp->SetGenericFECStatus(true, 116, 117));
  FecProtectionParams params;
  params.fec_rate = 85;
  params.max_fec_frames = 1;
  ASSERT_EQ(0, sender.rtp->SetFecParameters(&params, &params));
  FrameCollector collector;
  ViEUnpacker unpacker(1, nullptr);
  unpacker.RegisterReceiver(&collector);
  unpacker.SetReceiveCodec(Vp8Codec());
  VideoCodec red = Vp8Codec(), ulpfec = Vp8Codec();
  std::strcpy(red.plName, "red");
  red.plType = 116;
  std::strcpy(ulpfec.plName, "ulpfec");
  ulpfec.plType = 117;
  unpacker.SetReceiveCodec(ulpfec);
  unpacker.SetReceiveCodec(red);
  unpacker.StartReceive();
  auto deliver = [&](const uint8_t* p, int n, const ViEUnpacker::PacketInfo& info) {
    unpacker.ReceivedRTPPacket(7, p, n, 0, nullptr, 0, &info);
  };
  for (size_t f = 0; f < frames_->size(); ++f) {
    sender.Send((*frames_)[f], key_[f], static_cast<uint32_t>(3000 * (f + 1)),
                static_cast<int>(f));
    link.Drain(200, deliver);
  }
  link.Drain(200, deliver);
  ASSERT_FALSE(collector.arrival.empty());
  const uint32_t base = collector.arrival[0] - 3000;
  size_t whole = 0;
  for (size_t f = 0; f < frames_->size(); ++f)
    whole += collector.InOrder(base + 3000u * (f + 1)) == (*frames_)[f];
  std::printf("RED/ULPFEC at 5 %% loss: %zu of %zu frames whole\n", whole, frames_->size());
  EXPECT_GE(whole, frames_->size() * 9 / 10);
}

// A 1280x720 key frame takes more packets than one ULPFEC group protects
// (48): in standard mode with RED and ULPFEC it still reaches the receiver
// whole when every packet arrives, and when one of its packets is lost the
// parity the sender made for it rebuilds that packet, wherever in the frame it
// lies.
TEST(RoundTripLargeKeyFrame, StandardModeWithUlpfecDeliversA720pKeyFrameOfManyPackets) {
  std::vector<bool> key;
  const std::vector<Bytes> frames = rtp_test::EncodeVp8(1280, 720, 3, {0}, &key);
  ASSERT_TRUE(key[0]);
  for (int lost : {-1, 3, 60, 170}) {
    SCOPED_TRACE(lost);
    g_tv_fec = 0;
    LossyLoopback link(0, 1);
    if (lost >= 0) link.drop.insert(lost);
    SendSide sender(&link);
    ASSERT_EQ(0, sender.rtp->SetGenericFECStatus(true, 116, 117));
    FecProtectionParams params;
    params.fec_rate = 85;
    params.max_fec_frames = 1;
    ASSERT_EQ(0, sender.rtp->SetFecParameters(&params, &params));
    FrameCollector collector;
    ViEUnpacker unpacker(1, nullptr);
    unpacker.RegisterReceiver(&collector);
    unpacker.SetReceiveCodec(Vp8Codec());
    VideoCodec red = Vp8Codec(), ulpfec = Vp8Codec();
    std::strcpy(red.plName, "red");
    red.plType = 116;
    std::strcpy(ulpfec.plName, "ulpfec");
    ulpfec.plType = 117;
    unpacker.SetReceiveCodec(ulpfec);
    unpacker.SetReceiveCodec(red);
    unpacker.StartReceive();
    auto deliver = [&](const uint8_t* p, int n, const ViEUnpacker::PacketInfo& info) {
      unpacker.ReceivedRTPPacket(7, p, n, 0, nullptr, 0, &info);
    };
    for (size_t f = 0; f < frames.size(); ++f) {
      sender.Send(frames[f], key[f], static_cast<uint32_t>(3000 * (f + 1)), static_cast<int>(f));
      link.Drain(200, deliver);
    }
    link.Drain(200, deliver);
    std::printf("720p key frame of %zu bytes, %d packets sent in all, lost %d\n", frames[0].size(), link.sent, lost);
    ASSERT_FALSE(collector.arrival.empty());
    const uint32_t base = link.first_timestamp - 3000;
    for (size_t f = 0; f < frames.size(); ++f)
      EXPECT_EQ(collector.InOrder(base + 3000u * (f + 1)), frames[f]) << "frame " << f;
  }
}

// The back channel over its own loopback socket pair: what the receiving
// side's manager sends reaches the sending side's manager as the call layer
// would hand it over.
class BackChannelLink : public IBcSender {
 public:
  int Send(unsigned int, const uint8_t* data, int length) override {
    udp_.Send(data, static_cast<size_t>(length));
    ++messages;
    return length;
  }
  // Hands every waiting message to |manager| as coming from |uid|.
  void Drain(BcManager* manager, unsigned int uid) {
    uint8_t buffer[2048];
    for (ssize_t n; (n = udp_.Receive(buffer, sizeof(buffer), 0)) > 0;)
      manager->OnIncomingMessage(uid, buffer, static_cast<int>(n));
  }
  std::atomic<int> messages{0};

 private:
  UdpPair udp_;
};

// The hashes of the pictures libvpx decodes from |frames| in order; empty
// when it refuses one.
std::vector<uint64_t> DecodeVp8(const std::vector<const Bytes*>& frames) {
  std::vector<uint64_t> hashes;
  vpx_codec_ctx_t decoder;
  vpx_codec_dec_cfg_t cfg = {1, 0, 0};
  if (vpx_codec_dec_init(&decoder, vpx_codec_vp8_dx(), &cfg, 0) != VPX_CODEC_OK) return hashes;
  for (const Bytes* frame : frames) {
    if (vpx_codec_decode(&decoder, frame->data(), static_cast<unsigned>(frame->size()), nullptr,
                         0) != VPX_CODEC_OK) {
      hashes.clear();
      break;
    }
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_image_t* img = vpx_codec_get_frame(&decoder, &iter)) {
      const uint8_t* const planes[3] = {img->planes[0], img->planes[1], img->planes[2]};
      const int strides[3] = {img->stride[0], img->stride[1], img->stride[2]};
      hashes.push_back(h264_test::HashI420(planes, strides, static_cast<int>(img->d_w),
                                           static_cast<int>(img->d_h)));
    }
  }
  vpx_codec_destroy(&decoder);
  return hashes;
}

// What an own-video mode round trip gave back.
struct OwnModeRun {
  size_t rebuilt = 0;      // frames that are the encoder's bytes and zeros after
  size_t wrong = 0;        // frames that are not
  size_t rebuildable = 0;  // frames of which k packets reached the decoder
  // The rebuilt frames in the order delivered, the encoder's bytes of the same
  // frames, and whether each follows its key frame without a gap.
  std::vector<Bytes> delivered;
  std::vector<Bytes> encoded;
  std::vector<bool> intact;
  std::vector<size_t> index;  // the sender's frame number of each delivered frame
};

// Own-video mode at 10 % seeded loss: |frames| through the packer and a real
// RTP/RTCP module as FEC video packets over loopback UDP into the user's FEC
// decoder, its picture reports and network statistics back to the sender's
// manager, which sets the protection level. A rebuilt frame is the encoder's
// bytes followed by the zeros that pad the frame's last data packet: the
// packet format carries no frame length.
void RunOwnVideoMode(const std::vector<Bytes>& frames, const std::vector<bool>& key,
                     VideoCodecType type, OwnModeRun* run) {
  g_tv_fec = 1;
  const unsigned int kUid = 7;
  BcManager sender_manager(nullptr, 1);
  BcManager receiver_manager(nullptr, 2);
  BackChannelLink back;
  receiver_manager.SetSender(&back);
  LossyLoopback link(0.10, 21);
  SendSide sender(&link, type, &sender_manager);
  sender_manager.SetEncoderParameters(kUid, 640, 360, 30);
  FrameCollector collector;
  test::RecordingVideoCoding receive_vcm;
  ViEUnpacker unpacker(1, &receiver_manager);
  unpacker.RegisterReceiver(&collector);
  unpacker.SetReceiveCodec(sender.codec);
  unpacker.SetRtpRtcpModule(sender.rtp.get());
  unpacker.StartReceive();
  // Frames whose packets reached the decoder k or more times: rebuildable.
  std::map<uint32_t, std::pair<int, int>> got_packets;  // frame: received, k
  auto deliver = [&](const uint8_t* p, int n, const ViEUnpacker::PacketInfo& info) {
    std::pair<int, int>& g = got_packets[GetBe32(p + 12)];
    g.second = p[16];
    ++g.first;
    // Stamped with the real time they arrive, as a receive path does: the
    // stream door judges a stream by the time since its last packet.
    unpacker.ReceivedRTPPacket(kUid, p, n, Clock::GetRealTimeClock()->TimeInMilliseconds(), &receive_vcm, 0, &info);
  };
  int levels[11] = {0};
  // Frames leave a camera's frame time apart, never in a burst: the decoder
  // gives up a missing frame after 30 ms, and a sender faster than real time
  // fills its 17 waiting places first (the oldest then go, the missing one
  // with the complete ones behind it).
  for (size_t f = 0; f < frames.size(); ++f) {
    if (f > 0) std::this_thread::sleep_for(std::chrono::microseconds(33333));
    // The encoder's turn with the manager: the frame type and target first
    // (which choose the protection level), the result after.
    const VideoFrameType frame_type = key[f] ? kKeyFrame : kDeltaFrame;
    sender_manager.Process(frame_type);
    BcManager::EncodeParameters params;
    sender_manager.GetTargetEncodeBitRate(frame_type, params);
    const int level = sender_manager.GetFecRatioLevel();
    ++levels[level >= 0 && level <= 10 ? level : 10];
    const uint32_t timestamp = static_cast<uint32_t>(3000 * (f + 1));
    if (type == kVideoCodecH264) {
      sender.SendH264(frames[f], key[f], timestamp, static_cast<int>(f));
    } else {
      sender.Send(frames[f], key[f], timestamp, static_cast<int>(f));
    }
    BcManager::EncodeResult result;
    result.frame_index = static_cast<uint32_t>(f);
    result.frame_type = key[f] ? 0 : 1;
    result.connected = sender_manager.connected() ? 1 : 0;
    sender_manager.OnEncoderStatus(kUid, result);
    link.Drain(200, deliver);
    back.Drain(&sender_manager, kUid);
  }
  link.Drain(200, deliver);
  // The decoder thread hands frames over on its own time: wait for the last
  // frame, or for the decoder to have nothing more to give.
  const uint32_t last_ts = link.first_timestamp + 3000u * static_cast<uint32_t>(frames.size() - 1);
  {
    std::unique_lock<std::mutex> l(collector.mutex);
    size_t seen = collector.whole.size();
    while (collector.whole.empty() || collector.whole.back().first != last_ts) {
      if (collector.delivered.wait_for(l, std::chrono::seconds(5)) == std::cv_status::timeout &&
          collector.whole.size() == seen)
        break;
      seen = collector.whole.size();
    }
  }
  unpacker.StopReceive();
  unpacker.RemoveRemoteVideo(kUid);  // joins the decoder thread
  g_tv_fec = 0;
  std::lock_guard<std::mutex> l(collector.mutex);
  std::vector<int> times(frames.size(), 0);
  long last_index = -2;
  for (const auto& frame : collector.whole) {
    const uint32_t offset = frame.first - link.first_timestamp;
    ASSERT_EQ(0u, offset % 3000) << "a timestamp the sender never used";
    const size_t f = offset / 3000;
    ASSERT_LT(f, frames.size());
    ++times[f];
    const Bytes& sent = frames[f];
    const Bytes& got = frame.second;
    run->delivered.push_back(got);
    run->encoded.push_back(sent);
    run->index.push_back(f);
    run->intact.push_back(key[f] || (!run->intact.empty() && run->intact.back() &&
                                     last_index == static_cast<long>(f) - 1));
    last_index = static_cast<long>(f);
    bool same = got.size() > sent.size() && got.size() - sent.size() <= 255 &&
                std::equal(sent.begin(), sent.end(), got.begin());
    for (size_t i = sent.size(); same && i < got.size(); ++i) same = got[i] == 0;
    if (same) {
      ++run->rebuilt;
    } else {
      ++run->wrong;
    }
  }
  for (size_t f = 0; f < times.size(); ++f) EXPECT_LE(times[f], 1) << "frame " << f << " twice";
  for (const auto& g : got_packets) run->rebuildable += g.second.first >= g.second.second;
  // Handed over in order.
  for (size_t i = 1; i < collector.whole.size(); ++i)
    EXPECT_LT(collector.whole[i - 1].first - link.first_timestamp,
              collector.whole[i].first - link.first_timestamp);
  std::printf("Own-video mode at 10 %% loss, %s: %zu of %zu frames rebuilt (goal %zu; %zu had k "
              "packets, %zu decodable without a gap), %zu wrong; %d back-channel messages; "
              "protection levels used:",
              type == kVideoCodecH264 ? "H.264" : "VP8", run->rebuilt, frames.size(),
              frames.size() * 9 / 10, run->rebuildable,
              static_cast<size_t>(std::count(run->intact.begin(), run->intact.end(), true)),
              run->wrong, back.messages.load());
  for (int i = 0; i <= 10; ++i) {
    if (levels[i]) std::printf(" %d x%d", i, levels[i]);
  }
  std::printf("\n");
  EXPECT_EQ(0u, run->wrong);
  // Every frame that could be rebuilt was handed over.
  EXPECT_EQ(run->rebuildable, run->rebuilt);
  EXPECT_GE(run->rebuilt, frames.size() * 9 / 10);
}

std::vector<const Bytes*> Pointers(const std::vector<Bytes>& frames) {
  std::vector<const Bytes*> out;
  for (const Bytes& f : frames) out.push_back(&f);
  return out;
}

TEST_F(RoundTripTest, OwnVideoModeRebuildsNinetyPercentAtTenPercentLoss) {
  OwnModeRun run;
  RunOwnVideoMode(*frames_, key_, kVideoCodecVP8, &run);
  // The padding changes no picture: libvpx decodes the delivered frames as it
  // decodes the encoder's bytes of the same frames. Every delivered frame is
  // read against whole references: the frames that never arrived are the
  // encoder's bytes in the stream decoded. (After a real gap the decoder reads
  // a frame against a reference and probabilities it never had and runs past
  // the frame's end, where the padding is read: those pictures are damaged
  // either way.) Which frames arrive depends on the protection levels the back
  // channel's timing chose: the frames from each key frame to its first gap
  // alone (18 to 58 of them seen) are too few to hold a count on.
  std::vector<const Bytes*> filled = Pointers(*frames_);
  for (size_t i = 0; i < run.index.size(); ++i) filled[run.index[i]] = &run.delivered[i];
  const std::vector<uint64_t> from_delivered = DecodeVp8(filled);
  const std::vector<uint64_t> from_encoded = DecodeVp8(Pointers(*frames_));
  ASSERT_EQ(frames_->size(), from_delivered.size());
  ASSERT_EQ(frames_->size(), from_encoded.size());
  for (size_t i = 0; i < run.index.size(); ++i) {
    const size_t f = run.index[i];
    EXPECT_EQ(from_encoded[f], from_delivered[f]) << "delivered frame " << i << ", sent as " << f;
  }
  EXPECT_GE(run.index.size(), frames_->size() * 9 / 10);
}

bool RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[512];
  output->clear();
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) *output += buffer;
  return pclose(pipe) == 0;
}

// The sequence numbers tshark reads from |packets| as RTP on UDP port 5004.
std::vector<long> TsharkSequenceNumbers(const std::vector<Bytes>& packets) {
  kolvane::test::TempDir dir("vie_rtp_tshark");
  std::ofstream text(dir.file("rtp.txt"));
  for (const Bytes& p : packets) {
    for (size_t i = 0; i < p.size(); ++i) {
      char cell[32];
      if (i % 16 == 0) {
        std::snprintf(cell, sizeof(cell), "%s%06zx", i ? "\n" : "", i);
        text << cell;
      }
      std::snprintf(cell, sizeof(cell), " %02x", p[i]);
      text << cell;
    }
    text << "\n";
  }
  text.close();
  std::string output;
  std::vector<long> seqs;
  if (!RunCommand("text2pcap -q -u 40000,5004 '" + dir.file("rtp.txt") + "' '" +
                      dir.file("rtp.pcap") + "' 2>&1",
                  &output))
    return seqs;
  if (!RunCommand("tshark -r '" + dir.file("rtp.pcap") +
                      "' -d udp.port==5004,rtp -T fields -e rtp.seq 2>/dev/null",
                  &output))
    return seqs;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) seqs.push_back(std::stol(line));
  return seqs;
}

TEST_F(RoundTripTest, StandardModeEveryPayloadAsEncodedInOrder) {
  g_tv_fec = 0;
  LossyLoopback link(0.0, 1);
  link.keep_sent = true;
  SendSide sender(&link);
  FrameCollector collector;
  ViEUnpacker unpacker(1, nullptr);
  unpacker.RegisterReceiver(&collector);
  unpacker.SetReceiveCodec(Vp8Codec());
  unpacker.StartReceive();
  std::vector<uint32_t> order;
  for (size_t f = 0; f < frames_->size(); ++f) {
    const uint32_t ts = static_cast<uint32_t>(3000 * (f + 1));
    sender.Send((*frames_)[f], key_[f], ts, static_cast<int>(f));
    link.Drain(200, [&](const uint8_t* p, int n, const ViEUnpacker::PacketInfo& info) {
      EXPECT_EQ(0, unpacker.ReceivedRTPPacket(7, p, n, 0, nullptr, 0, &info));
    });
  }
  // Stragglers of the last frame.
  link.Drain(200, [&](const uint8_t* p, int n, const ViEUnpacker::PacketInfo& info) {
    EXPECT_EQ(0, unpacker.ReceivedRTPPacket(7, p, n, 0, nullptr, 0, &info));
  });
  // The sender starts its timestamps at a random offset.
  ASSERT_EQ(frames_->size(), collector.arrival.size());
  const uint32_t base = collector.arrival[0] - 3000;
  for (size_t f = 0; f < collector.arrival.size(); ++f) {
    EXPECT_EQ(3000u * (f + 1), collector.arrival[f] - base) << f;  // in order, none twice
    EXPECT_TRUE(collector.frames[collector.arrival[f]] == (*frames_)[f]) << "frame " << f;
  }
  // tshark reads every packet as RTP, sequence numbers without a gap.
  const std::vector<long> seqs = TsharkSequenceNumbers(link.sent_packets);
  ASSERT_EQ(link.sent_packets.size(), seqs.size());
  for (size_t i = 1; i < seqs.size(); ++i) EXPECT_EQ((seqs[i - 1] + 1) & 0xffff, seqs[i]) << i;
}

// The NAL units of one access unit one after the other, start codes left out:
// what an H.264 receiver is handed, whatever the packets were.
Bytes NalBytes(const Bytes& au) {
  Bytes out;
  for (const auto& nal : h264_test::SplitNalUnits(au))
    out.insert(out.end(), au.begin() + nal.first, au.begin() + nal.first + nal.second);
  return out;
}

// 300 libx264 access units at 640x360, a key frame every 100, made once.
class H264RoundTripTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    h264_test::EncoderSettings settings;
    settings.width = 640;
    settings.height = 360;
    settings.frames = 300;
    settings.keyint = 100;
    units_ = new std::vector<Bytes>(h264_test::EncodeWithX264(settings));
  }
  static void TearDownTestSuite() {
    delete units_;
    units_ = nullptr;
  }
  static std::vector<Bytes>* units_;
};
std::vector<Bytes>* H264RoundTripTest::units_ = nullptr;

TEST_F(H264RoundTripTest, StandardModeEveryNalUnitByteAsEncodedInOrder) {
  g_tv_fec = 0;
  const std::vector<Bytes>& units = *units_;
  ASSERT_EQ(300u, units.size());
  LossyLoopback link(0.0, 1);
  SendSide sender(&link, kVideoCodecH264);
  FrameCollector collector;
  ViEUnpacker unpacker(1, nullptr);
  unpacker.RegisterReceiver(&collector);
  unpacker.SetReceiveCodec(sender.codec);
  unpacker.StartReceive();
  auto deliver = [&](const uint8_t* p, int n, const ViEUnpacker::PacketInfo& info) {
    EXPECT_EQ(0, unpacker.ReceivedRTPPacket(7, p, n, 0, nullptr, 0, &info));
  };
  for (size_t f = 0; f < units.size(); ++f) {
    sender.SendH264(units[f], f % 100 == 0, static_cast<uint32_t>(3000 * (f + 1)),
                    static_cast<int>(f));
    link.Drain(200, deliver);
  }
  link.Drain(200, deliver);
  ASSERT_EQ(units.size(), collector.arrival.size());
  const uint32_t base = collector.arrival[0] - 3000;
  for (size_t f = 0; f < collector.arrival.size(); ++f) {
    EXPECT_EQ(3000u * (f + 1), collector.arrival[f] - base) << f;  // in order, none twice
    EXPECT_TRUE(collector.frames[collector.arrival[f]] == NalBytes(units[f])) << "frame " << f;
  }
}


// The unpacker's receiver as the video engine is: every payload into the
// receive half of a coding module.
class ToCodingModule : public ViEUnpackerReceiver {
 public:
  explicit ToCodingModule(vcm::VideoReceiver* receiver) : receiver_(receiver) {}
  int32_t OnReceivePayload(uint32_t, const uint8_t* payload, uint32_t length,
                           const TavixRtcRTPHeader* header, int) override {
    if (receiver_->IncomingPacket(payload, length, *header, 1) < 0) ++refused;
    return 0;
  }
  void RegisterDecoderBcManager(uint32_t, BcManager*) override {}
  int32_t OnInitializeDecoder(int32_t, int8_t, const char*, int, uint8_t, uint32_t) override {
    return 0;
  }
  int refused = 0;

 private:
  vcm::VideoReceiver* receiver_;
};

struct Picture {
  int width = 0;
  int height = 0;
  Bytes planes[3];
};

class KeepingRenderer : public VCMReceiveCallback {
 public:
  int32_t FrameToRender(unsigned int, I420VideoFrame& frame) override {
    Picture picture;
    picture.width = frame.width();
    picture.height = frame.height();
    const PlaneType types[3] = {kYPlane, kUPlane, kVPlane};
    for (int p = 0; p < 3; ++p) {
      const int w = p ? (picture.width + 1) / 2 : picture.width;
      const int h = p ? (picture.height + 1) / 2 : picture.height;
      for (int y = 0; y < h; ++y) {
        const uint8_t* row = frame.buffer(types[p]) + y * frame.stride(types[p]);
        picture.planes[p].insert(picture.planes[p].end(), row, row + w);
      }
    }
    const uint8_t* const planes[3] = {frame.buffer(kYPlane), frame.buffer(kUPlane),
                                      frame.buffer(kVPlane)};
    const int strides[3] = {frame.stride(kYPlane), frame.stride(kUPlane), frame.stride(kVPlane)};
    hashes.push_back(h264_test::HashI420(planes, strides, frame.width(), frame.height()));
    pictures.push_back(std::move(picture));
    return 0;
  }
  std::vector<Picture> pictures;
  std::vector<uint64_t> hashes;
};

// The luma plane the stream maker gives the encoder for frame |f| (its chroma
// planes are flat).
Bytes SourceLuma(int width, int height, int f) {
  Bytes luma(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      luma[static_cast<size_t>(y) * width + x] =
          static_cast<uint8_t>((x * 3 + y * 2 + f * 7) ^ ((x / 16 + f) * 13));
  return luma;
}

double Psnr(const Bytes& a, const Bytes& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  if (sum == 0) return 99.0;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

// libx264 access units through the packer, loopback UDP and the unpacker into
// a coding module, whose H.264 decoder (libavcodec) shows every picture as a
// direct decode of the same stream shows it: the aggregates and fragments the
// packer made are undone on the way (start codes before every unit).
TEST_F(H264RoundTripTest, DecodedPicturesEqualTheDirectDecode) {
  g_tv_fec = 0;
  const std::vector<Bytes>& units = *units_;
  ASSERT_EQ(300u, units.size());
  std::vector<h264_test::DecodedFrame> direct;
  ASSERT_TRUE(h264_test::DecodeWithAvcodec(units, &direct));
  ASSERT_EQ(units.size(), direct.size());

  SimulatedClock clock(1000000);
  test::SimulatedEventFactory events(&clock);
  vcm::VideoReceiver receiver(nullptr, 1, &clock, &events);
  ASSERT_EQ(0, receiver.InitializeReceiver());
  VideoCodec receive_codec = DefaultCodec(kVideoCodecH264);
  receive_codec.width = 640;
  receive_codec.height = 360;
  ASSERT_EQ(0, receiver.RegisterReceiveCodec(&receive_codec, 1, false));
  KeepingRenderer renderer;
  receiver.RegisterReceiveCallback(&renderer);
  receiver.SetMinReceiverDelay(200);

  LossyLoopback link(0.0, 1);
  SendSide sender(&link, kVideoCodecH264);
  ToCodingModule to_vcm(&receiver);
  ViEUnpacker unpacker(1, nullptr);
  unpacker.RegisterReceiver(&to_vcm);
  unpacker.SetReceiveCodec(sender.codec);
  unpacker.StartReceive();
  auto deliver = [&](const uint8_t* p, int n, const ViEUnpacker::PacketInfo& info) {
    EXPECT_EQ(0, unpacker.ReceivedRTPPacket(7, p, n, clock.TimeInMilliseconds(), nullptr, 0,
                                            &info));
  };
  auto run_receiver = [&](int ms) {
    for (int t = 0; t < ms; t += 5) {
      if (receiver.TimeUntilNextProcess() <= 0) receiver.Process();
      while (receiver.PumpFrame(0) != VCM_NO_FRAME_DECODED) {
      }
      clock.AdvanceTimeMilliseconds(5);
    }
  };
  link.keep_sent = true;
  for (size_t f = 0; f < units.size(); ++f) {
    sender.SendH264(units[f], f % 100 == 0, static_cast<uint32_t>(3000 * (f + 1)),
                    static_cast<int>(f));
    link.Drain(200, deliver);
    run_receiver(35);
  }
  link.Drain(200, deliver);
  run_receiver(1500);
  receiver.FlushDecoderFrames();
  // The packets the packer made: STAP-A (24) and FU-A (28) among them.
  int aggregates = 0, fragments = 0;
  for (const Bytes& p : link.sent_packets) {
    ASSERT_GT(p.size(), 12u);
    const int type = p[12] & 0x1F;  // the header carries no CSRC or extension here
    aggregates += type == 24;
    fragments += type == 28;
  }
  EXPECT_GT(aggregates, 0);
  EXPECT_GT(fragments, 0);
  EXPECT_EQ(0, to_vcm.refused);
  ASSERT_EQ(direct.size(), renderer.hashes.size());
  double worst = 99.0, sum = 0;
  for (size_t i = 0; i < direct.size(); ++i) {
    EXPECT_EQ(direct[i].hash, renderer.hashes[i]) << "picture " << i;
    ASSERT_EQ(640, renderer.pictures[i].width);
    ASSERT_EQ(360, renderer.pictures[i].height);
    const double psnr = Psnr(SourceLuma(640, 360, static_cast<int>(i)),
                             renderer.pictures[i].planes[0]);
    worst = std::min(worst, psnr);
    sum += psnr;
  }
  // The pattern is hard to code at the stream maker's QP 30: the figure is
  // what the encoder itself gave, carried through unchanged.
  std::printf("H.264 through packer, UDP and unpacker: %zu pictures, luma PSNR to the source "
              "%.2f dB mean, %.2f dB worst (bound 30); %d aggregates, %d fragments\n",
              renderer.hashes.size(), sum / direct.size(), worst, aggregates, fragments);
  EXPECT_GE(worst, 30.0);
}

// libx264 access units in own-video mode at 10 % loss; libavcodec decodes the
// rebuilt units of the first run without a gap (zero tail and all) as it
// decodes the encoder's units.
TEST_F(H264RoundTripTest, OwnVideoModeRebuildsNinetyPercentAtTenPercentLoss) {
  const std::vector<Bytes>& units = *units_;
  ASSERT_EQ(300u, units.size());
  std::vector<bool> key(units.size());
  for (size_t f = 0; f < units.size(); ++f) key[f] = f % 100 == 0;
  OwnModeRun run;
  RunOwnVideoMode(units, key, kVideoCodecH264, &run);
  size_t run_length = 0;
  while (run_length < run.intact.size() && run.intact[run_length]) ++run_length;
  ASSERT_GT(run_length, 0u);
  std::vector<Bytes> delivered(run.delivered.begin(), run.delivered.begin() + run_length);
  std::vector<Bytes> encoded(run.encoded.begin(), run.encoded.begin() + run_length);
  std::vector<h264_test::DecodedFrame> from_delivered, from_encoded;
  ASSERT_TRUE(h264_test::DecodeWithAvcodec(delivered, &from_delivered));
  ASSERT_TRUE(h264_test::DecodeWithAvcodec(encoded, &from_encoded));
  ASSERT_EQ(run_length, from_delivered.size());
  ASSERT_EQ(run_length, from_encoded.size());
  for (size_t i = 0; i < run_length; ++i)
    EXPECT_EQ(from_encoded[i].hash, from_delivered[i].hash) << "picture " << i;
}

}  // namespace
}  // namespace TavixRTC
