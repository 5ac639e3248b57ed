// One received RTCP datagram as a peer sends it (a receiver report with four
// report blocks, SDES, REMB and a NACK) through the RTP/RTCP module's
// IncomingRtcpPacket: parse, receiver state, callbacks to the observers. Next
// to it, timed in the same run, GStreamer's RTCP buffer walk reading the same
// fields (every report block, the SDES items, the REMB bitrate and SSRCs, the
// NACK numbers); the counter "x_gst" is how many such walks one pass costs
// (goal: at most 1.5).
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>

#include <chrono>
#include <memory>
#include <vector>

#include "modules/rtp_rtcp/interface/receive_statistics.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "system_wrappers/interface/clock.h"

namespace {

using namespace TavixRTC;
// Measures what the module spends on one compound RTCP datagram, in units of a GStreamer walk over
// the same bytes. PeerDatagram builds the input once with RTCPSender on top of receive statistics
// fed with simulated packets. GstWalkNs times the walk in its own loop, then the benchmark loop
// feeds the same datagram to the module, whose callbacks land in Observers. Both sides fold what
// they read into a sum that is kept alive at the end, so the reads cannot be optimised away.
typedef std::vector<uint8_t> Bytes;

// The roles are mirrored: the peer's sender uses kPeerSsrc as its own and kOwnSsrc as remote, the
// module the other way round. Both places must agree, or the reports would not refer to the
// module's stream.
constexpr uint32_t kOwnSsrc = 0x11110001;
constexpr uint32_t kPeerSsrc = 0x22220002;

// A peer that received four streams (ours among them) sends its compound.
Bytes PeerDatagram() {
  SimulatedClock clock(int64_t{1000000} * 1000);
  std::unique_ptr<ReceiveStatistics> statistics(ReceiveStatistics::Create(&clock));
  for (int n = 0; n < 50; ++n) {
    for (uint32_t s = 0; s < 4; ++s) {
      // Stream s skips each n with n % 9 == s, six packets out of 50. Stream 1 misses 1, 10, 19,
      // 28, 37 and 46. Stream 0 misses 0 as well, but that is before its first received packet, so
      // only five gaps show inside its sequence.
      if (n % 9 == static_cast<int>(s)) continue;  // some loss on each
      RTPHeader header;
      header.ssrc = s == 0 ? kOwnSsrc : kOwnSsrc + s;
      header.sequenceNumber = static_cast<uint16_t>(100 * s + n);
      // 3000 ticks at 90000 Hz are 33.3 ms, close to the 33 ms the clock moves after each round,
      // so arrival times and timestamps run almost in step and jitter stays small.
      header.timestamp = 3000u * static_cast<uint32_t>(n);
      header.payloadType = 100;
      header.headerLength = 12;
      header.payload_type_frequency = 90000;
      statistics->IncomingPacket(header, 1000, false);
    }
    clock.AdvanceTimeMilliseconds(33);
  }
  RTCPSender sender(1, false, &clock, statistics.get());
  sender.SetRtcpSendEnabled(true);
  sender.SetSSRC(kPeerSsrc);
  sender.SetRemoteSSRC(kOwnSsrc);
  sender.SetRTCPStatus(kRtcpCompound);
  sender.SetCNAME("peer@loopback");
  sender.SetREMBStatus(true);
  const uint32_t remb_ssrcs[] = {kOwnSsrc, kOwnSsrc + 1};
  sender.SetREMBData(1500000, 2, remb_ssrcs);
  // A NACK entry is a first number plus a 16-bit mask for the 16 after it. The entry starting at
  // 10 reaches 26 and covers 11, 12 and 20; 33 needs a second entry, which also covers 40. The
  // count passed to PrepareRTCP must match this array.
  const uint16_t nacks[] = {10, 11, 12, 20, 33, 40};
  RTCPSender::FeedbackState state;
  uint8_t buffer[1500];
  const int length = sender.PrepareRTCP(state, kRtcpReport | kRtcpRemb | kRtcpNack, 6, nacks, false,
                                        0, buffer, sizeof(buffer));
  // A length of zero or less becomes an empty vector, which the benchmark takes as the signal to
  // skip.
  return length > 0 ? Bytes(buffer, buffer + length) : Bytes();
}

// Callbacks that carry values from the datagram add them to sum; the empty ones belong to messages
// PeerDatagram does not ask for or to events that bring nothing to add up.
class Observers : public RtcpBandwidthObserver, public RtcpIntraFrameObserver, public RtcpFeedback {
 public:
  void OnReceivedEstimatedBitrate(uint32_t bitrate) override { sum += bitrate; }
  void OnReceivedRtcpReceiverReport(const ReportBlockList& blocks, uint16_t rtt, int64_t) override {
    for (const auto& b : blocks) sum += b.fractionLost + b.cumulativeLost + b.jitter + rtt;
  }
  void OnReceivedIntraFrameRequest(uint32_t) override {}
  void OnReceivedSLI(uint32_t, uint8_t) override {}
  void OnReceivedRPSI(uint32_t, uint64_t) override {}
  void OnLocalSsrcChanged(uint32_t, uint32_t) override {}
  void OnApplicationDataReceived(int32_t, uint8_t, uint32_t, uint16_t, const uint8_t*) override {}
  void OnXRVoIPMetricReceived(int32_t, const RTCPVoIPMetric*) override {}
  void OnReceiveReportReceived(int32_t, uint32_t ssrc) override { sum += ssrc; }
  uint64_t sum = 0;
};

class NoTransport : public Transport {
 public:
  int SendPacket(int, const void*, int, int, uint32_t, int32_t, int32_t, int32_t) override {
    return 0;
  }
  int SendRTCPPacket(int, const void*, int length) override { return length; }
};

// GStreamer's walk over the same fields; returns a sum so nothing is skipped.
uint64_t GstWalk(GstBuffer* buffer) {
  uint64_t sum = 0;
  GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
  // A failed map returns before there is anything to unmap; each path after it reaches the unmap
  // at the end, since the breaks below leave only the switch or an inner loop.
  if (!gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp)) return 0;
  GstRTCPPacket packet;
  for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
       more = gst_rtcp_packet_move_to_next(&packet)) {
    switch (gst_rtcp_packet_get_type(&packet)) {
      case GST_RTCP_TYPE_RR: {
        sum += gst_rtcp_packet_rr_get_ssrc(&packet);
        const guint count = gst_rtcp_packet_get_rb_count(&packet);
        for (guint i = 0; i < count; ++i) {
          guint32 ssrc, highest, jitter, lsr, dlsr;
          guint8 fraction;
          gint32 lost;
          gst_rtcp_packet_get_rb(&packet, i, &ssrc, &fraction, &lost, &highest, &jitter, &lsr,
                                 &dlsr);
          // The operands are 32-bit unsigned, the signed loss count being cast for that, so the
          // addition may wrap before it widens into sum. That is harmless: the total only has to
          // depend on each field.
          sum += ssrc + fraction + static_cast<uint32_t>(lost) + highest + jitter + lsr + dlsr;
        }
        break;
      }
      case GST_RTCP_TYPE_SDES: {
        for (gboolean item = gst_rtcp_packet_sdes_first_item(&packet); item;
             item = gst_rtcp_packet_sdes_next_item(&packet)) {
          sum += gst_rtcp_packet_sdes_get_ssrc(&packet);
          for (gboolean entry = gst_rtcp_packet_sdes_first_entry(&packet); entry;
               entry = gst_rtcp_packet_sdes_next_entry(&packet)) {
            GstRTCPSDESType type;
            guint8 length;
            guint8* data;
            if (gst_rtcp_packet_sdes_get_entry(&packet, &type, &length, &data)) {
              for (guint8 c = 0; c < length; ++c) sum += data[c];
            }
          }
        }
        break;
      }
      case GST_RTCP_TYPE_PSFB: {
        if (gst_rtcp_packet_fb_get_type(&packet) != GST_RTCP_PSFB_TYPE_AFB) break;
        const guint8* fci = gst_rtcp_packet_fb_get_fci(&packet);
        const guint words = gst_rtcp_packet_fb_get_fci_length(&packet);
        // The length is in 32-bit words, so two words guarantee the eight bytes read up to fci[7].
        // The null and length tests come first and stop the byte tests from reading past the end.
        if (fci == nullptr || words < 2 || fci[0] != 'R' || fci[1] != 'E' || fci[2] != 'M' ||
            fci[3] != 'B') {
          break;
        }
        const guint ssrcs = fci[4];
        // The bitrate is an 18-bit mantissa shifted left by a 6-bit exponent. For 1500000 that can
        // be mantissa 187500 with exponent 3: bytes 0x0E, 0xDC, 0x6C, where 0x0E holds exponent 3
        // and the top mantissa bits 2.
        const uint64_t mantissa = (static_cast<uint64_t>(fci[5] & 0x03) << 16) |
                                  (static_cast<uint64_t>(fci[6]) << 8) | fci[7];
        sum += mantissa << (fci[5] >> 2);
        // The count byte comes from the packet, so the loop is also bounded by the words really
        // present; the SSRCs start at word 2.
        for (guint i = 0; i < ssrcs && 2 + i < words; ++i)
          sum += GST_READ_UINT32_BE(fci + 8 + 4 * i);
        break;
      }
      case GST_RTCP_TYPE_RTPFB: {
        if (gst_rtcp_packet_fb_get_type(&packet) != GST_RTCP_RTPFB_TYPE_NACK) break;
        const guint8* fci = gst_rtcp_packet_fb_get_fci(&packet);
        const guint words = gst_rtcp_packet_fb_get_fci_length(&packet);
        for (guint i = 0; fci != nullptr && i < words; ++i) {
          const guint16 pid = GST_READ_UINT16_BE(fci + 4 * i);
          const guint16 blp = GST_READ_UINT16_BE(fci + 4 * i + 2);
          sum += pid;
          for (int bit = 0; bit < 16; ++bit) {
            // Bit b stands for pid + b + 1: with pid 10, bits 0, 1 and 9 mean 11, 12 and 20. The
            // cast wraps sequence numbers, so 65535 is followed by 0.
            if (blp & (1 << bit)) sum += static_cast<guint16>(pid + bit + 1);
          }
        }
        break;
      }
      default:
        break;
    }
  }
  gst_rtcp_buffer_unmap(&rtcp);
  return sum;
}

double GstWalkNs(const Bytes& datagram) {
  // The buffer owns a copy of the bytes and is released after the loop. Mapping and unmapping
  // happen inside GstWalk, so they are part of the time per walk.
  GstBuffer* buffer = gst_buffer_new_memdup(datagram.data(), datagram.size());
  const int reps = 200000;
  uint64_t sum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) {
    sum += GstWalk(buffer);
    benchmark::ClobberMemory();
  }
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  benchmark::DoNotOptimize(sum);
  gst_buffer_unref(buffer);
  return elapsed.count() / reps;
}

void BM_IncomingRtcpReportSdesRembNack(benchmark::State& state) {
  // GStreamer has to be initialised before GstWalkNs makes a buffer. The library may run this
  // function several times, and gst_init simply returns when it has already been done.
  gst_init(nullptr, nullptr);
  const Bytes datagram = PeerDatagram();
  if (datagram.empty()) {
    state.SkipWithError("no datagram");
    return;
  }
  SimulatedClock clock(int64_t{1000000} * 1000);
  NoTransport transport;
  Observers observers;
  RtpRtcp::Configuration config;
  config.id = 0;
  config.clock = &clock;
  config.outgoing_transport = &transport;
  config.bandwidth_callback = &observers;
  config.intra_frame_callback = &observers;
  config.rtcp_feedback = &observers;
  // The configuration holds plain pointers to the clock, transport and observers, which are
  // declared earlier and so are destroyed after the module.
  std::unique_ptr<RtpRtcp> module(RtpRtcp::CreateRtpRtcp(config));
  module->SetSSRC(kOwnSsrc);
  module->SetRTCPStatus(kRtcpCompound);
  module->SetRemoteSSRC(kPeerSsrc);
  module->SetSendingStatus(true);
  const double gst_ns = GstWalkNs(datagram);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        module->IncomingRtcpPacket(datagram.data(), static_cast<uint16_t>(datagram.size())));
    // Moving the clock gives each datagram its own arrival time; this small step is inside the
    // measured time.
    clock.AdvanceTimeMilliseconds(1);
  }
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  state.counters["bytes"] = static_cast<double>(datagram.size());
  state.counters["gst_ns"] = gst_ns;
  // 1000 iterations in 600000 ns are 600 ns per pass; against a walk of 400 ns the counter shows
  // 1.5.
  state.counters["x_gst"] = elapsed.count() / state.iterations() / gst_ns;
  benchmark::DoNotOptimize(observers.sum);
}
BENCHMARK(BM_IncomingRtcpReportSdesRembNack);

}  // namespace
