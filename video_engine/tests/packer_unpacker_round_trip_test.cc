// Real libvpx VP8 frames through the packer and a real RTP/RTCP module, over
// loopback UDP, into the unpacker: in standard mode every payload arrives as
// the encoder made it, in order, none twice.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/tests/vp8_stream.h"
#include "modules/video_coding/tests/real_streams.h"
#include "tests/support/temp_dir.h"
#include "video_engine/tests/recording_video_coding.h"
#include "video_engine/vie_packer.h"
#include "video_engine/vie_unpacker.h"

namespace TavixRTC {
namespace {

typedef std::vector<uint8_t> Bytes;

// Two UDP sockets on 127.0.0.1: the sender's packets cross the loopback
// interface, a seeded share of them dropped before sending.
class LossyLoopback : public ViEPackerReceiver {
 public:
  explicit LossyLoopback(double loss, uint32_t seed) : loss_(loss), rng_(seed) {
    rx_ = socket(AF_INET, SOCK_DGRAM, 0);
    tx_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(rx_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(to_);
    getsockname(rx_, reinterpret_cast<sockaddr*>(&to_), &len);
    int size = 8 << 20;
    setsockopt(rx_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  }
  ~LossyLoopback() override {
    close(rx_);
    close(tx_);
  }
  int SendVideoPacket(const void* data, int length, int frame_type, uint32_t frame_number,
                      int packet_count, int packet_index, int) override {
    ++sent;
    if (std::uniform_real_distribution<double>(0, 1)(rng_) < loss_) return length;
    // The packet record the call layer would carry beside it.
    Bytes wire(8 + static_cast<size_t>(length));
    wire[0] = static_cast<uint8_t>(frame_type);
    wire[1] = static_cast<uint8_t>(packet_index);
    wire[2] = static_cast<uint8_t>(packet_count);
    std::memcpy(&wire[4], &frame_number, 4);
    std::memcpy(&wire[8], data, static_cast<size_t>(length));
    sendto(tx_, wire.data(), wire.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof(to_));
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (keep_sent) sent_packets.emplace_back(p, p + length);
    return length;
  }
  int SendVideoRTCPPacket(uint32_t, const void*, int length) override { return length; }

  // Every datagram waiting now, or after up to |wait_ms|.
  template <typename F>
  void Drain(int wait_ms, F on_packet) {
    pollfd p{rx_, POLLIN, 0};
    while (poll(&p, 1, wait_ms) > 0) {
      uint8_t buffer[2048];
      const ssize_t n = recv(rx_, buffer, sizeof(buffer), 0);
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
  bool keep_sent = false;
  std::vector<Bytes> sent_packets;

 private:
  double loss_;
  std::mt19937 rng_;
  int rx_ = -1;
  int tx_ = -1;
  sockaddr_in to_{};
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
    ++payloads;
    return 0;
  }
  void RegisterDecoderBcManager(uint32_t, BcManager*) override {}
  int32_t OnInitializeDecoder(int32_t, int8_t, const char*, int, uint8_t, uint32_t) override {
    return 0;
  }
  std::mutex mutex;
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
  explicit SendSide(LossyLoopback* link, VideoCodecType type = kVideoCodecVP8)
      : packer(1, 2, nullptr, nullptr, &vcm), codec(DefaultCodec(type)) {
    std::memset(&vcm.send_codec, 0, sizeof(vcm.send_codec));
    RtpRtcp::Configuration c;
    c.id = 1;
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

TEST(H264RoundTripTest, StandardModeEveryNalUnitByteAsEncodedInOrder) {
  g_tv_fec = 0;
  h264_test::EncoderSettings settings;
  settings.width = 640;
  settings.height = 360;
  settings.frames = 300;
  settings.keyint = 100;
  const std::vector<Bytes> units = h264_test::EncodeWithX264(settings);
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

}  // namespace
}  // namespace TavixRTC
