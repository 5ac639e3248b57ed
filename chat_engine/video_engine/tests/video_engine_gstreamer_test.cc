// The standard mode's packets are plain RTP: an independent depacketiser and
// decoder (GStreamer's rtpvp8depay ! vp8dec and rtph264depay ! avdec_h264,
// reading the packets A sent from a capture file) shows the frames B rendered,
// with their numbers, at the same quality.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "chat_engine/video_engine/tests/video_engine_call_support.h"
#include "tests/support/temp_dir.h"

namespace tavix {
namespace media {
namespace testing {
namespace {

constexpr int kWidth = 640, kHeight = 360, kFps = 15, kSeconds = 10;

// A capture file of UDP datagrams on the loopback, one per RTP packet.
class PcapWriter {
 public:
  explicit PcapWriter(const std::string& path) : out_(path, std::ios::binary) {
    Put32(0xa1b2c3d4);
    Put16(2);
    Put16(4);
    Put32(0);
    Put32(0);
    Put32(65535);
    Put32(1);  // Ethernet
  }
  void Add(const uint8_t* data, uint32_t length, int64_t timeUs) {
    const uint32_t udp = 8 + length, ip = 20 + udp, frame = 14 + ip;
    Put32(static_cast<uint32_t>(timeUs / 1000000));
    Put32(static_cast<uint32_t>(timeUs % 1000000));
    Put32(frame);
    Put32(frame);
    const uint8_t ethernet[14] = {2, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 2, 0x08, 0x00};
    out_.write(reinterpret_cast<const char*>(ethernet), sizeof(ethernet));
    uint8_t header[20] = {0x45, 0, static_cast<uint8_t>(ip >> 8), static_cast<uint8_t>(ip), 0, 0, 0x40, 0, 64, 17,
                          0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += (header[i] << 8) | header[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    header[10] = static_cast<uint8_t>(~sum >> 8);
    header[11] = static_cast<uint8_t>(~sum);
    out_.write(reinterpret_cast<const char*>(header), sizeof(header));
    const uint8_t ports[8] = {0x13, 0x88, 0x13, 0x8c, static_cast<uint8_t>(udp >> 8), static_cast<uint8_t>(udp), 0, 0};
    out_.write(reinterpret_cast<const char*>(ports), sizeof(ports));
    out_.write(reinterpret_cast<const char*>(data), length);
  }

 private:
  void Put32(uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void Put16(uint16_t v) { out_.write(reinterpret_cast<const char*>(&v), 2); }
  std::ofstream out_;
};

struct GstCase {
  const char* name;
  int codecIndex;
  const char* encoding;
  const char* decode;
};

class VideoEngineGStreamer : public ::testing::TestWithParam<GstCase> {};

TEST_P(VideoEngineGStreamer, StandardModePacketsDecodeToTheSameNumberedFrames) {
  const GstCase& c = GetParam();
  const std::string dir = kolvane::test::MakeTempDir("vengine_gst");
  ASSERT_FALSE(dir.empty());
  struct Sent {
    std::vector<uint8_t> bytes;
    int64_t timeUs;
  };
  std::mutex lock;
  std::vector<Sent> sent;
  const auto start = std::chrono::steady_clock::now();
  CallOptions o;
  o.standard = true;
  o.codecIndex = c.codecIndex;
  o.seconds = kSeconds;
  o.seed = 21;
  o.tap = [&](const IVideoListener::PacketInfo& info) {
    const int64_t us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard<std::mutex> l(lock);
    sent.push_back({std::vector<uint8_t>(info.data, info.data + info.length), 1000000 + us});
  };
  // H.264 leaves in the standard payload format with web interoperation on
  // (the engine's own packetisation otherwise).
  if (c.codecIndex == 1) {
    o.beforeFrame = [](int n, Call& call) {
      if (n == 1) {
        EXPECT_EQ(0, call.a->h264WebInteropEnable(true));
      }
    };
  }
  const CallResult r = RunCall(o);
  ASSERT_FALSE(sent.empty());
  const std::string pcap = dir + "/a.pcap", yuv = dir + "/a.yuv";
  {
    PcapWriter writer(pcap);
    for (const Sent& s : sent) writer.Add(s.bytes.data(), static_cast<uint32_t>(s.bytes.size()), s.timeUs);
  }
  const int payloadType = sent[0].bytes[1] & 0x7F;
  char command[1024];
  snprintf(command, sizeof(command),
           "gst-launch-1.0 -q filesrc location=%s ! pcapparse ! "
           "'application/x-rtp,media=video,clock-rate=90000,encoding-name=%s,payload=%d' ! %s ! "
           "videoconvert ! video/x-raw,format=I420 ! filesink location=%s",
           pcap.c_str(), c.encoding, payloadType, c.decode, yuv.c_str());
  ASSERT_EQ(0, system(command)) << command;

  // Each decoded picture: its number and PSNR against source frame N.
  std::ifstream in(yuv, std::ios::binary);
  const size_t frameBytes = kWidth * kHeight * 3 / 2;
  std::vector<uint8_t> buffer(frameBytes);
  NumberedFrames frames(kWidth, kHeight, kFps);
  std::vector<int> numbers;
  std::vector<double> psnrs;
  while (in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(frameBytes))) {
    TavixRTC::I420VideoFrame decoded;
    decoded.CreateFrame(kWidth * kHeight, buffer.data(), kWidth * kHeight / 4, buffer.data() + kWidth * kHeight,
                        kWidth * kHeight / 4, buffer.data() + kWidth * kHeight * 5 / 4, kWidth, kHeight, kWidth,
                        kWidth / 2, kWidth / 2);
    const int n = NumberedFrames::ReadNumber(buffer.data(), kWidth, 1, r.frames);
    TavixRTC::I420VideoFrame source;
    frames.Make(n, &source);
    numbers.push_back(n);
    psnrs.push_back(TavixRTC::I420PSNR(&source, &decoded));
  }
  // VENGINE_KEEP set keeps the capture and the decoded frames for a look.
  if (getenv("VENGINE_KEEP") == nullptr) kolvane::test::RemoveTree(dir);
  printf("%s: %zu packets; GStreamer decoded %zu frames, PSNR %.2f dB; B rendered %zu, PSNR %.2f dB\n", c.name,
         sent.size(), numbers.size(), MeanPsnr(psnrs), r.numbers.size(), MeanPsnr(r.psnrs));
  // B rendered what A sent: the independent decoder shows the same frames.
  // (A frame still in flight when B's rendering was read may follow.)
  ASSERT_GE(numbers.size(), r.numbers.size());
  EXPECT_LE(numbers.size(), r.numbers.size() + 1);
  EXPECT_EQ(r.numbers, std::vector<int>(numbers.begin(), numbers.begin() + static_cast<long>(r.numbers.size())));
  EXPECT_GE(MeanPsnr(psnrs), MeanPsnr(r.psnrs) - 0.5);
  // Every frame A sent decodes: one picture for each RTP time stamp of the
  // video's payload type. How many of the captures A sends is a timing
  // figure: its frame limiter paces at the wall clock and leaves out a
  // capture a loaded machine hands on late (0.85-0.94 of them beside
  // stress-ng, 0.95 the goal), so it is printed.
  std::set<uint32_t> stamps;
  for (const Sent& s : sent) {
    if (s.bytes.size() >= 12 && (s.bytes[1] & 0x7F) == payloadType) {
      stamps.insert((uint32_t{s.bytes[4]} << 24) | (uint32_t{s.bytes[5]} << 16) | (uint32_t{s.bytes[6]} << 8) |
                    s.bytes[7]);
    }
  }
  printf("%s: A sent %zu of the %d frames captured (%.3f, goal 0.95)\n", c.name, stamps.size(), r.frames,
         static_cast<double>(stamps.size()) / r.frames);
  EXPECT_EQ(numbers.size(), stamps.size());
  // A sender that stopped short would show here.
  EXPECT_GT(static_cast<double>(stamps.size()), 0.5 * r.frames) << "A sent few of the captures";
  EXPECT_GE(MeanPsnr(psnrs), 30.5) << "goal 32 dB";
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoEngineGStreamer,
                         ::testing::Values(GstCase{"VP8", 0, "VP8", "rtpvp8depay ! vp8dec"},
                                           GstCase{"H.264", 1, "H264", "rtph264depay ! avdec_h264"}),
                         [](const ::testing::TestParamInfo<GstCase>& info) {
                           return std::string(info.param.codecIndex == 0 ? "Vp8" : "H264");
                         });

}  // namespace
}  // namespace testing
}  // namespace media
}  // namespace tavix
