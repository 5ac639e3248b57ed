// GStreamer's rtpbin as the RTCP peer of the RTP/RTCP module, on loopback for
// 10 s of real time: it takes our VP8 and sends its own, RTCP both ways. Its
// session must show our sender reports as we sent them and our receiver
// reports' loss (5 % of its packets dropped here), highest number and jitter;
// we must read its CNAME and its report about us, with a loopback round trip.
#include <poll.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/interface/receive_statistics.h"
#include "modules/rtp_rtcp/interface/rtp_header_parser.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/rtp_rtcp/tests/rtp_test_helpers.h"
#include "modules/rtp_rtcp/tests/vp8_stream.h"
#include "modules/video_coding/video_codec_interface.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace {

using rtp_test::Bytes;
using rtp_test::UdpSocket;

// Handed to the script as its sender SSRC; the receive loop ignores RTP with another SSRC, and the
// statistics are looked up by it.
constexpr uint32_t kPeerSsrc = 0x01234567;
constexpr int kSeconds = 10;

// The number after "name": in a JSON line; -1 when absent.
double Field(const std::string& line, const std::string& name) {
  // The opening quote and the closing quote with its colon are part of the key, so "ssrc" does not
  // match inside "rb-ssrc", nor "rtp" inside "sr-rtptime".
  const std::string key = "\"" + name + "\": ";
  const size_t at = line.find(key);
  if (at == std::string::npos) return -1;
  const std::string rest = line.substr(at + key.size());
  // JSON booleans are mapped by hand because strtod finds no number in "true" and would return 0
  // for both.
  if (rest.compare(0, 4, "true") == 0) return 1;
  if (rest.compare(0, 5, "false") == 0) return 0;
  return std::strtod(rest.c_str(), nullptr);
}

// Runs the peer script and collects its output lines as they come.
class Peer {
 public:
  Peer(uint16_t our_rtp, uint16_t our_rtcp) {
    const std::string command = std::string("/usr/bin/python3 '") + KOLVANE_SOURCE_DIR +
                                "/modules/rtp_rtcp/tests/rtpbin_peer.py' " +
                                std::to_string(our_rtp) + " " + std::to_string(our_rtcp) + " " +
                                std::to_string(kSeconds) + " " + std::to_string(kPeerSsrc) +
                                " peer@gst 2>&1";
    // Started in the constructor's body, when the mutex, the lines and the flags already exist,
    // since the lambda uses them at once. The command is copied because it is a local that ends
    // with the constructor.
    thread_ = std::thread([this, command] {
      FILE* pipe = popen(command.c_str(), "r");
      if (pipe != nullptr) {
        char line[65536];
        while (fgets(line, sizeof(line), pipe) != nullptr) {
          // The lock covers the append and not the blocking fgets, so the test's loop can look for
          // lines while the script is silent.
          std::lock_guard<std::mutex> lock(mutex_);
          lines_.emplace_back(line);
        }
        // pclose waits for the script and returns its wait status, 0 for a clean exit. If popen
        // failed, the status stays -1 and the test's check on it fails.
        status_ = pclose(pipe);
      }
      // Set last, after the final line and the status are stored, so whoever sees done() true
      // reads complete results.
      done_ = true;
    });
  }
  // The thread uses the members, so it must end before they are destroyed. This blocks until the
  // script closes its output and exits, also when an ASSERT leaves the test early.
  ~Peer() { thread_.join(); }
  bool done() const { return done_; }
  int status() const { return status_; }
  // Returns a copy made under the lock, so the caller can walk it while the reader thread appends
  // more.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // The line holding |key|, or "".
  std::string Line(const std::string& key) {
    // The first match wins, so a key that occurs in several lines yields the earliest of them.
    for (const std::string& line : lines()) {
      if (line.find(key) != std::string::npos) return line;
    }
    return "";
  }

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::atomic<bool> done_{false};
  std::atomic<int> status_{-1};
};

// Carries the module's packets to the peer's two loopback ports. Until SetPorts is called it drops
// them and reports success, so the module can exist before the peer's ports are known.
class ToPeer : public Transport {
 public:
  ToPeer(UdpSocket* rtp, UdpSocket* rtcp) : rtp_(rtp), rtcp_(rtcp) {}
  void SetPorts(uint16_t rtp, uint16_t rtcp) {
    rtp_port_ = rtp;
    rtcp_port_ = rtcp;
  }
  int SendPacket(int, const void* data, int length, int, uint32_t, int32_t, int32_t,
                 int32_t) override {
    if (rtp_port_ == 0) return 0;
    // RTP sending answers 0 for success and -1 for a short or failed send, while the RTCP method
    // below answers with the number of bytes.
    return rtp_->SendTo(rtp_port_, data, static_cast<size_t>(length)) == length ? 0 : -1;
  }
  int SendRTCPPacket(int, const void* data, int length) override {
    // Claims the whole length as sent, but leaves the counter alone, so rtcp_sent holds only
    // datagrams meant for a known port.
    if (rtcp_port_ == 0) return length;
    ++rtcp_sent;
    return rtcp_->SendTo(rtcp_port_, data, static_cast<size_t>(length));
  }
  int rtcp_sent = 0;

 private:
  UdpSocket* rtp_;
  UdpSocket* rtcp_;
  // Zero stands for "not known yet" in both ports.
  uint16_t rtp_port_ = 0;
  uint16_t rtcp_port_ = 0;
};

TEST(RtpbinPeer, ReportsBothWaysOverLoopback) {
  if (system("/usr/bin/python3 -c 'import gi; gi.require_version(\"Gst\", \"1.0\")' 2>/dev/null") !=
      0) {
    GTEST_SKIP() << "GStreamer's Python bindings are not installed";
  }
  Clock* clock = Clock::GetRealTimeClock();
  UdpSocket rtp_socket, rtcp_socket;
  ASSERT_TRUE(rtp_socket.ok() && rtcp_socket.ok());
  ToPeer transport(&rtp_socket, &rtcp_socket);
  // Declared before the module, like the transport and the sockets: the module's configuration
  // holds raw pointers to them, and locals are destroyed in reverse order.
  std::unique_ptr<ReceiveStatistics> statistics(ReceiveStatistics::Create(clock));
  RtpRtcp::Configuration config;
  config.id = 0;
  config.clock = clock;
  config.outgoing_transport = &transport;
  config.receive_statistics = statistics.get();
  config.rtcp_send_enabled = true;
  std::unique_ptr<RtpRtcp> module(RtpRtcp::CreateRtpRtcp(config));
  VideoCodec codec;
  memset(&codec, 0, sizeof(codec));
  strcpy(codec.plName, "VP8");
  // The same payload type must be given to SendOutgoingData below.
  codec.plType = 100;
  codec.maxBitrate = 2000;
  ASSERT_EQ(0, module->RegisterSendPayload(codec));
  ASSERT_EQ(0, module->SetRTCPStatus(kRtcpCompound));
  ASSERT_EQ(0, module->SetCNAME("kolvane@loopback"));
  module->SetRemoteSSRC(kPeerSsrc);

  std::vector<bool> key;
  const auto frames = rtp_test::EncodeVp8(320, 240, 30, {0}, &key);
  std::unique_ptr<RtpHeaderParser> parser(RtpHeaderParser::Create());
  // A fixed seed repeats the same keep-or-drop sequence in each run, although the number of
  // packets that meet it depends on timing.
  std::mt19937 random(40);
  int received = 0, dropped = 0;
  // Starts at the largest value so that the first measurement replaces it; if no round trip is
  // ever measured, the limit at the end of the test fails.
  uint16_t min_rtt = 0xFFFF;

  Peer peer(rtp_socket.port(), rtcp_socket.port());
  // Wait for the peer to listen (bounded: a peer that never starts fails).
  const int64_t start = clock->TimeInMilliseconds();
  std::string ports;
  // Three ways out: the ports line arrived, the script ended, or 20 s went by. The last two leave
  // the string empty and fail the assertion below.
  while (ports.empty() && !peer.done() && clock->TimeInMilliseconds() - start < 20000) {
    ports = peer.Line("\"ports\"");
    Bytes ignored;
    rtp_socket.Receive(&ignored, 10);
  }
  ASSERT_FALSE(ports.empty()) << "the peer did not start";
  // The ports must be set before sending is switched on, otherwise the transport would swallow the
  // first packets and reports while the module counted them as sent.
  transport.SetPorts(static_cast<uint16_t>(Field(ports, "rtp")),
                     static_cast<uint16_t>(Field(ports, "rtcp")));
  ASSERT_EQ(0, module->SetSendingStatus(true));
  ASSERT_EQ(0, module->SetSendingMediaStatus(true));

  int64_t next_frame = clock->TimeInMilliseconds();
  size_t frame = 0;
  // The script's own end stops the loop, so reports keep flowing both ways until the peer has
  // printed its last line.
  while (!peer.done()) {
    const int64_t now = clock->TimeInMilliseconds();
    // Media stops 30 s after the wait for the peer began. That covers up to 20 s of start-up and
    // the 10 s session, and bounds the sending if the script hangs.
    if (now >= next_frame && now - start < (kSeconds + 20) * 1000) {
      RTPVideoHeader video;
      video.codec = kRtpVideoVp8;
      // The mask keeps the picture ID within 15 bits, so it runs from 0 to 32767 and starts again.
      video.vp8.pictureId = static_cast<int16_t>(frame & 0x7FFF);
      // The encoded frames are replayed in a circle; index 0 is sent as the key frame, so each
      // round starts with a frame that can be decoded alone.
      const size_t f = frame % frames.size();
      ASSERT_EQ(0,
                module->SendOutgoingData(f == 0 ? kVideoFrameKey : kVideoFrameDelta, 100,
                                         static_cast<uint32_t>(now * 90), now, frames[f].data(),
                                         static_cast<uint32_t>(frames[f].size()), nullptr, &video));
      ++frame;
      // Advances from the planned time, not from now, so a late pass is made up by the next ones
      // and the average stays near 30 frames a second.
      next_frame += 33;
    }
    Bytes datagram;
    while (rtp_socket.Receive(&datagram, 0)) {
      RTPHeader header;
      if (!parser->Parse(datagram.data(), datagram.size(), &header)) continue;
      if (header.ssrc != kPeerSsrc) continue;
      // About one packet in 20 is discarded before the statistics see it. They notice a gap in the
      // sequence numbers and count it as loss, which our reports then carry to the peer.
      if (random() % 20 == 0) {
        ++dropped;
        continue;
      }
      ++received;
      // An RTP header does not carry the clock rate, and jitter is measured in ticks of that
      // clock, so it is filled in here.
      header.payload_type_frequency = 90000;
      statistics->IncomingPacket(header, datagram.size(), false);
    }
    while (rtcp_socket.Receive(&datagram, 0)) {
      EXPECT_EQ(
          0, module->IncomingRtcpPacket(datagram.data(), static_cast<uint16_t>(datagram.size())));
      uint16_t rtt = 0;
      // Asked after each RTCP datagram, since a report from the peer is what can complete a round
      // trip. Keeping the minimum removes the delays of scheduling and of this loop.
      if (module->RTT(kPeerSsrc, &rtt, nullptr, nullptr, nullptr) == 0) {
        min_rtt = std::min(min_rtt, rtt);
      }
    }
    if (module->TimeUntilNextProcess() <= 0) module->Process();
    // poll without descriptors is just a 2 ms sleep. It keeps the loop from spinning and is short
    // enough for the 5 ms round trip limit.
    pollfd none{};
    poll(&none, 0, 2);
  }
  const std::vector<std::string> lines = peer.lines();
  std::string all;
  for (const auto& l : lines) all += l;
  ASSERT_EQ(0, peer.status()) << all;

  // What the peer knows about us: our sender reports.
  const std::string ours = peer.Line("\"ssrc\": " + std::to_string(module->SSRC()) + ",");
  // The comma that ends the search key stops our SSRC from matching the start of a longer number.
  ASSERT_FALSE(ours.empty()) << all;
  EXPECT_EQ(1, Field(ours, "have-sr")) << ours;
  const double sr_packets = Field(ours, "sr-packet-count");
  const double sr_octets = Field(ours, "sr-octet-count");
  const uint32_t sent_packets = module->PacketCountSent();
  // The last report was sent within the last report interval (with slack).
  EXPECT_LE(sr_packets, sent_packets);
  EXPECT_GE(sr_packets, sent_packets - 3 * 30 * 10) << ours;
  EXPECT_LE(sr_octets, module->ByteCountSent());
  EXPECT_GT(sr_octets, 0);
  // The RTP time of the report sits on our media clock (90 kHz of the real
  // clock here) at its NTP time.
  const double ntp = Field(ours, "sr-ntptime");
  const double sr_rtp = Field(ours, "sr-rtptime");
  // NTP time is 32.32 fixed point, so dividing by 2^32 gives seconds: 10737418240 becomes 2.5 s,
  // or 2500 ms. A double rounds the lowest bits of the 64, which is far below a millisecond.
  const int64_t ntp_ms = static_cast<int64_t>(ntp / 4294967296.0 * 1000.0);
  const int64_t age_ms = clock->CurrentNtpInMilliseconds() - ntp_ms;
  EXPECT_GE(age_ms, -5);
  EXPECT_LE(age_ms, 3000) << "a recent report";
  // Going back by the report's age gives the moment it was made on the local clock, from which the
  // frames' RTP timestamps were taken.
  const int64_t media_ms = clock->TimeInMilliseconds() - age_ms;
  const uint32_t media_time = static_cast<uint32_t>(sr_rtp) - module->StartTimestamp();
  // The difference is taken modulo 2^32 and then read as signed, so a wrap of the media clock
  // between the two values does not matter; 90 ticks are one millisecond.
  EXPECT_NEAR(0, static_cast<int32_t>(media_time - static_cast<uint32_t>(media_ms * 90)) / 90.0, 50)
      << "RTP time against NTP time, ms";

  // The report block we sent about the peer's stream, as it read it.
  EXPECT_EQ(1, Field(ours, "have-rb")) << ours;
  EXPECT_EQ(kPeerSsrc, Field(ours, "rb-ssrc"));
  StreamStatistician* statistician = statistics->GetStatistician(kPeerSsrc);
  ASSERT_NE(nullptr, statistician);
  StreamStatistician::Statistics now_stats;
  statistician->GetStatistics(&now_stats, false);
  const double lost = Field(ours, "rb-packetslost");
  const double jitter = Field(ours, "rb-jitter");
  printf(
      "peer: %d packets received, %d dropped; our last report block as it read it: lost %.0f, "
      "fraction %.0f, highest %.0f, jitter %.0f; ours now: lost %u, highest %u, jitter %u\n",
      received, dropped, lost, Field(ours, "rb-fractionlost"), Field(ours, "rb-exthighestseq"),
      jitter, now_stats.cumulative_lost, now_stats.extended_max_sequence_number, now_stats.jitter);
  // The peer read an earlier report than the state asked for here, so its loss and highest number
  // can lag behind ours but not lead them.
  EXPECT_LE(lost, now_stats.cumulative_lost);
  EXPECT_GE(lost, dropped / 2) << "a report of the last second or two";
  EXPECT_LE(Field(ours, "rb-exthighestseq"), now_stats.extended_max_sequence_number);
  // The 200.0 makes this a floating-point subtraction, so a highest number below 200 gives a
  // negative bound and not an unsigned wrap.
  EXPECT_GE(Field(ours, "rb-exthighestseq"), now_stats.extended_max_sequence_number - 200.0);
  EXPECT_GE(jitter, 0);
  // Jitter moves on after the last report, so the tolerance is half of the current value, but at
  // least 30 ticks, a third of a millisecond: 100 allows 50, and 20 allows 30.
  EXPECT_NEAR(now_stats.jitter, jitter, std::max(30.0, now_stats.jitter * 0.5));

  // What we know of the peer.
  char cname[256] = {};
  // An SDES item's length is one byte, so 255 characters and the terminator fit the 256-byte
  // buffer.
  ASSERT_EQ(0, module->RemoteCNAME(kPeerSsrc, cname));
  EXPECT_STREQ("peer@gst", cname);
  RTCPSenderInfo info;
  ASSERT_EQ(0, module->RemoteRTCPStat(&info));
  EXPECT_GT(info.sendPacketCount, 0u);
  std::vector<RTCPReportBlock> blocks;
  ASSERT_EQ(0, module->RemoteRTCPStat(&blocks));
  ASSERT_FALSE(blocks.empty()) << "its report block about us";
  // The peer may count a packet more than it expected and report -1, which
  // reads as no loss.
  const double peer_sent_lost = std::max(0.0, Field(ours, "sent-rb-packetslost"));
  EXPECT_LE(blocks[0].cumulativeLost, 5u) << "nothing is lost towards the peer";
  // The two sides may be one report apart, since the peer's view of what it sent can be newer than
  // the last block we took in; hence the small tolerances here and on the highest number.
  EXPECT_NEAR(peer_sent_lost, blocks[0].cumulativeLost, 2) << "as the peer sent it";
  EXPECT_NEAR(Field(ours, "sent-rb-exthighestseq"), blocks[0].extendedHighSeqNum, 100);
  printf("round trip to the peer: best %u ms; %d RTCP datagrams sent\n", min_rtt,
         transport.rtcp_sent);
  EXPECT_LE(min_rtt, 5);
  EXPECT_GT(transport.rtcp_sent, kSeconds / 2);
}

}  // namespace
}  // namespace TavixRTC
