// Received RTCP datagrams through the RTP/RTCP module with RTCP sending on and
// every observer attached: the module answers NACKs from its stored packets,
// works out round trips for its observer, times reports out and sends its own
// reports in between. The first byte picks the RTCP mode; then, per datagram,
// a clock step byte and a length-prefixed datagram.
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/video_coding/video_codec_interface.h"
#include "system_wrappers/interface/clock.h"

using namespace TavixRTC;

namespace {

// A sending VP8 module is set up with its output and callbacks ending in two counting classes, and
// ten frames are sent to give it a history. Each round then moves the clock, delivers one datagram
// and runs Process, so timed work happens between arrivals. Both classes boil down what they
// receive to an unsigned sum, which the return value uses. The module holds raw pointers to the
// clock, transport and observers, so it is declared after them and destroyed before them.
class CountingTransport : public Transport {
 public:
  int SendPacket(int, const void*, int length, int, uint32_t, int32_t, int32_t, int32_t) override {
    bytes += static_cast<unsigned>(length);
    return 0;
  }
  int SendRTCPPacket(int, const void*, int length) override {
    bytes += static_cast<unsigned>(length);
    return length;
  }
  unsigned bytes = 0;
};

// One object serves all four interfaces, so their callbacks share one sum. It is unsigned, so
// wrapping is well defined.
class Observers : public RtcpIntraFrameObserver,
                  public RtcpBandwidthObserver,
                  public RtcpFeedback,
                  public RtcpRttObserver {
 public:
  void OnReceivedIntraFrameRequest(uint32_t s) override { sum += s; }
  void OnReceivedSLI(uint32_t, uint8_t p) override { sum += p; }
  void OnReceivedRPSI(uint32_t, uint64_t p) override { sum += static_cast<unsigned>(p); }
  void OnLocalSsrcChanged(uint32_t, uint32_t n) override { sum += n; }
  void OnReceivedEstimatedBitrate(uint32_t b) override { sum += b; }
  void OnReceivedRtcpReceiverReport(const ReportBlockList& blocks, uint16_t rtt, int64_t) override {
    // The round trip is added once per block: jitters 5 and 7 with an rtt of 20 add 52, and an
    // empty list adds nothing.
    for (const auto& b : blocks) sum += b.jitter + rtt;
  }
  void OnApplicationDataReceived(int32_t, uint8_t, uint32_t, uint16_t length,
                                 const uint8_t* data) override {
    // Reads the full announced length, so a length that runs past the data shows.
    for (int i = 0; i < length; ++i) sum += data[i];
  }
  void OnXRVoIPMetricReceived(int32_t, const RTCPVoIPMetric* m) override { sum += m->lossRate; }
  void OnReceiveReportReceived(int32_t, uint32_t s) override { sum += s; }
  void OnRttUpdate(uint32_t rtt) override { sum += rtt; }
  unsigned sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kolvane::fuzz::FuzzInput input(data, size);
  SimulatedClock clock(int64_t{1000000} * 1000);
  CountingTransport transport;
  Observers observers;
  RtpRtcp::Configuration config;
  config.id = 0;
  config.clock = &clock;
  config.outgoing_transport = &transport;
  config.rtcp_feedback = &observers;
  config.intra_frame_callback = &observers;
  config.bandwidth_callback = &observers;
  config.rtt_observer = &observers;
  config.rtcp_send_enabled = true;
  std::unique_ptr<RtpRtcp> module(RtpRtcp::CreateRtpRtcp(config));
  VideoCodec codec{};
  // The braces above zeroed the struct, so the name is already terminated after these three
  // characters.
  codec.plName[0] = 'V';
  codec.plName[1] = 'P';
  codec.plName[2] = '8';
  codec.plType = 100;
  codec.maxBitrate = 2000;
  module->RegisterSendPayload(codec);
  module->SetSSRC(0x5eed0001);
  const uint8_t mode = input.Read<uint8_t>();
  // Three bits of the mode count: 5 gives non-compound RTCP with REMB on and TMMBR off.
  module->SetRTCPStatus(mode & 1 ? kRtcpNonCompound : kRtcpCompound);
  module->SetTMMBRStatus((mode & 2) != 0);
  module->SetREMBStatus((mode & 4) != 0);
  module->SetCNAME("fuzz@loopback");
  // Must come before the frames below are sent, since packets sent without storing cannot be
  // resent.
  module->SetStorePacketsStatus(true, 200);
  module->SetSendingStatus(true);
  module->SetSendingMediaStatus(true);
  module->SetRemoteSSRC(0x5eed0002);
  // Stored packets, so NACKs find something to resend.
  std::vector<uint8_t> frame(3000);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 13);
  for (int f = 0; f < 10; ++f) {
    RTPVideoHeader video;
    video.codec = kRtpVideoVp8;
    // A step of 3000 ticks on the 90 kHz video clock is a thirtieth of a second, which matches the
    // 33 ms step below. The first frame is the key frame the others build on.
    module->SendOutgoingData(f == 0 ? kVideoFrameKey : kVideoFrameDelta, 100,
                             static_cast<uint32_t>(3000 * f), clock.TimeInMilliseconds(),
                             frame.data(), static_cast<uint32_t>(frame.size()), nullptr, &video);
    clock.AdvanceTimeMilliseconds(33);
  }
  int datagrams = 0;
  // The cap bounds the run time of a long input made of tiny datagrams.
  while (!input.empty() && datagrams++ < 1000) {
    // One byte covers up to 1020 ms, so a few datagrams are enough to get past timeouts of several
    // seconds.
    clock.AdvanceTimeMilliseconds(input.Read<uint8_t>() * 4);
    std::vector<uint8_t> datagram = input.ReadChunk();
    // An empty vector may return any pointer, so the empty case is pinned to null.
    module->IncomingRtcpPacket(datagram.empty() ? nullptr : datagram.data(),
                               static_cast<uint16_t>(datagram.size()));
    module->Process();
  }
  uint16_t rtt = 0;
  // The result is ignored; `rtt` starts at zero so the sum below is defined even if nothing is
  // written.
  module->RTT(0x5eed0002, &rtt, nullptr, nullptr, nullptr);
  return (observers.sum + transport.bytes + rtt) == 0xFFFFFFFFu ? 1 : 0;
}
