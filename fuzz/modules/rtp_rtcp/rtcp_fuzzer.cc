// Received compound RTCP datagrams through the RTCP parser (with and without
// reduced size allowed), the packet iterator, and the RTCP receiver with a
// module and every observer attached, on a simulated clock that moves between
// datagrams so time-outs and bounding-set updates run too.
#include <cstdint>
#include <list>
#include <vector>

#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "modules/rtp_rtcp/source/rtcp_utility.h"
#include "system_wrappers/interface/clock.h"

using namespace TavixRTC;
using namespace TavixRTC::RTCPUtility;

namespace {

// The low bit of the first byte sets the reduced-size flag and the rest is the datagram. It is
// walked by the parser, then by the packet iterator, and finally goes three times through one
// receiver whose state persists between rounds. FuzzModule and Observers stand in for the
// receiver's surroundings and add what they are given to their sums, so data handed to callbacks
// is really read. Those sums join the one from the walks in the return value.
class FuzzModule : public RtcpReceiverModule {
 public:
  uint32_t SendTimeOfSendReport(uint32_t report) override { return report ^ 0x5a5a; }
  void OnRequestSendReport() override {}
  void OnReceivedNACK(const std::vector<uint16_t>& n) override {
    for (uint16_t s : n) sum += s;
  }
  int32_t SetTMMBN(const TMMBRSet* set) override {
    if (set) {
      for (uint32_t i = 0; i < set->lengthOfSet(); ++i) sum += set->Tmmbr(static_cast<int>(i));
    }
    return 0;
  }
  unsigned sum = 0;
};

class Observers : public RtcpIntraFrameObserver, public RtcpBandwidthObserver, public RtcpFeedback {
 public:
  void OnReceivedIntraFrameRequest(uint32_t s) override { sum += s; }
  void OnReceivedSLI(uint32_t, uint8_t p) override { sum += p; }
  void OnReceivedRPSI(uint32_t, uint64_t p) override { sum += static_cast<unsigned>(p); }
  void OnLocalSsrcChanged(uint32_t, uint32_t) override {}
  void OnReceivedEstimatedBitrate(uint32_t b) override { sum += b; }
  void OnReceivedRtcpReceiverReport(const ReportBlockList& blocks, uint16_t rtt, int64_t) override {
    for (const auto& b : blocks) sum += b.jitter + rtt;
  }
  void OnApplicationDataReceived(int32_t, uint8_t, uint32_t, uint16_t length,
                                 const uint8_t* data) override {
    for (int i = 0; i < length; ++i) sum += data[i];
  }
  void OnXRVoIPMetricReceived(int32_t, const RTCPVoIPMetric* m) override { sum += m->lossRate; }
  void OnReceiveReportReceived(int32_t, uint32_t s) override { sum += s; }
  unsigned sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A single byte is enough: it leaves an empty datagram, which still goes through every step.
  if (size < 1) return 0;
  const bool reduced = data[0] & 1;
  // A copy of exactly the datagram, so a read past it shows.
  std::vector<uint8_t> datagram(data + 1, data + size);
  RTCPParserV2 parser(datagram.data(), datagram.size(), reduced);
  unsigned sum = 0;
  int items = 0;
  // The item cap ends a walk that does not reach kRtcpNotValidCode.
  for (RTCPPacketTypes t = parser.Begin(); t != kRtcpNotValidCode && items < 100000;
       t = parser.Iterate(), ++items) {
    const RTCPPacket& p = parser.Packet();
    // The code returned by the parser tells which member of the packet to read.
    switch (t) {
      case kRtcpSdesChunkCode:
        // Relies on the parser having terminated the name; without a zero byte this loop would run
        // past it.
        for (const char* c = p.CName.CName; *c; ++c) sum += static_cast<unsigned>(*c);
        break;
      case kRtcpPsfbRembItemCode:
        // Uses the parser's own count as the bound, so a count larger than the stored list turns
        // into an out-of-range read here.
        for (int i = 0; i < p.REMBItem.NumberOfSSRCs; ++i) sum += p.REMBItem.SSRCs[i];
        break;
      case kRtcpAppItemCode:
        for (int i = 0; i < p.APP.Size; ++i) sum += p.APP.Data[i];
        break;
      case kRtcpPsfbRpsiCode:
        sum += p.RPSI.NumberOfValidBits;
        break;
      default:
        sum += static_cast<unsigned>(t);
        break;
    }
  }
  RTCPPacketIterator it(datagram.data(), datagram.size());
  for (const RTCPCommonHeader* h = it.Begin(); h != nullptr; h = it.Iterate()) sum += h->PT;

  // The same bytes through the receiver, several times with time passing,
  // the SSRCs taken from the datagram so its packets are about "us".
  SimulatedClock clock(int64_t{1000000} * 1000);
  // Module and observers are declared before the receiver that points to them, so they are
  // destroyed after it.
  FuzzModule module;
  Observers observers;
  RTCPReceiver receiver(1, &clock, &module);
  // Big-endian bytes 12 to 15, where the first entry of a TMMBR or FIR packet names its target
  // after the 4-byte header and two SSRCs. Bytes 00 00 12 34 give 0x1234; a datagram under 16
  // bytes gives 0.
  const uint32_t main_ssrc = datagram.size() >= 16
                                 ? (uint32_t{datagram[12]} << 24) | (uint32_t{datagram[13]} << 16) |
                                       (uint32_t{datagram[14]} << 8) | datagram[15]
                                 : 0;
  // Bytes 4 to 7 follow the common header and hold the sender's SSRC in the first packet.
  const uint32_t remote_ssrc = datagram.size() >= 8
                                   ? (uint32_t{datagram[4]} << 24) | (uint32_t{datagram[5]} << 16) |
                                         (uint32_t{datagram[6]} << 8) | datagram[7]
                                   : 0;
  receiver.SetSsrcs(main_ssrc, {main_ssrc});
  receiver.SetRemoteSSRC(remote_ssrc);
  receiver.RegisterRtcpObservers(&observers, &observers, &observers);
  for (int round = 0; round < 3; ++round) {
    // Parser and info are new in each round because a walk uses the parser up. Reduced size is
    // allowed here whatever the first byte said, so the receiver also gets datagrams that the
    // stricter setting would refuse.
    RTCPParserV2 p(datagram.data(), datagram.size(), true);
    RTCPHelp::RTCPPacketInformation info;
    receiver.IncomingRTCPPacket(info, &p);
    // Must follow the parsing call, which fills info with what the callbacks report.
    receiver.TriggerCallbacksFromRTCPPacket(info);
    // The clock stands 20, 26020 and 26040 ms past its start after the three rounds. The long step
    // makes the second round's timer calls see old state, and the third datagram arrives after
    // that gap.
    clock.AdvanceTimeMilliseconds(round == 1 ? 26000 : 20);
    receiver.UpdateRTCPReceiveInformationTimers();
    receiver.RtcpRrTimeout(1000);
    bool owner = false;
    TMMBRSet set;
    receiver.BoundingSet(owner, &set);
  }
  sum += module.sum + observers.sum;
  // Making the result depend on the sum keeps the reads above from being dropped as unused.
  return sum == 0xFFFFFFFFu ? 1 : 0;
}
