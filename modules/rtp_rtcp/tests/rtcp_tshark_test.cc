// Our RTCP and receive statistics read by an independent reader, tshark:
// every packet kind the RTCP sender builds, field by field as we sent it and
// without an expert remark; and a minute of received RTP (seeded delay and
// loss, with and without reordering) whose loss and jitter we report against
// what tshark's stream analysis finds in the same packets at the same arrival
// times.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/interface/receive_statistics.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "modules/rtp_rtcp/source/tmmbr_help.h"
#include "modules/rtp_rtcp/tests/rtp_test_helpers.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace {

using rtp_test::Bytes;
using rtp_test::CapturedDatagram;

constexpr uint32_t kSsrc = 0x11111111;
constexpr uint32_t kRemote = 0x22222222;
// Used both when the capture is written and when tshark is told what to decode as RTCP, so the two
// cannot drift apart.
constexpr uint16_t kRtcpPort = 5007;

// The form tshark prints SSRCs in: 0x and eight lower-case digits. Expected values are compared as
// text, so leading zeros and letter case matter.
std::string Hex32(uint32_t v) {
  char b[16];
  snprintf(b, sizeof(b), "0x%08x", v);
  return b;
}

// Answers the RTCP sender's question about the bounding set: none received,
// so a TMMBR of our own goes out.
class NoBoundingSet : public RtcpBoundingSetSource {
 public:
  int32_t BoundingSet(bool& owner, TMMBRSet*) override {
    // With no set and no ownership reported, nothing already limits the peer, and the TMMBR case
    // gets its request out.
    owner = false;
    return 0;
  }
};

// One sender per datagram, as a peer would keep one per stream.
struct Builder {
  // The clock starts at 2^20 us, a little over a second. feedback.module points at this object's
  // own `bounding`, so a Builder must stay where it was constructed; the cases take it by pointer.
  Builder()
      : clock(int64_t{1} << 20), stats(ReceiveStatistics::Create(&clock)),
        sender(new RTCPSender(1, false, &clock, stats.get())) {
    sender->SetSSRC(kSsrc);
    sender->SetRemoteSSRC(kRemote);
    sender->SetRTCPStatus(kRtcpCompound);
    feedback.module = &bounding;
  }
  // The caller gives the timestamp, so a case can let media time and arrival time drift apart and
  // produce a known jitter.
  void Receive(uint32_t ssrc, uint16_t seq, uint32_t timestamp) {
    RTPHeader h;
    h.ssrc = ssrc;
    h.sequenceNumber = seq;
    h.timestamp = timestamp;
    h.headerLength = 12;
    h.payload_type_frequency = 90000;
    stats->IncomingPacket(h, 200, false);
  }
  Bytes Prepare(uint32_t flags, const std::vector<uint16_t>& nacks = {}, uint64_t picture = 0) {
    uint8_t buffer[1500];
    const int n = sender->PrepareRTCP(feedback, flags, static_cast<int32_t>(nacks.size()),
                                      nacks.empty() ? nullptr : nacks.data(), false, picture,
                                      buffer, sizeof(buffer));
    // Each case must produce a packet, so a length of 0 fails here as well.
    EXPECT_GT(n, 0);
    return n > 0 ? Bytes(buffer, buffer + n) : Bytes();
  }
  SimulatedClock clock;
  std::unique_ptr<ReceiveStatistics> stats;
  std::unique_ptr<RTCPSender> sender;
  RTCPSender::FeedbackState feedback;
  NoBoundingSet bounding;
};

// One datagram and its expected reading. The map goes from tshark field names to the exact text
// expected; fields that a case leaves out are not compared for it. The name marks the case in
// failure messages.
struct Case {
  const char* name;
  // Builds the datagram and says what tshark must read in it.
  std::function<Bytes(Builder*, std::map<std::string, std::string>*)> build;
};

// The list is built once and returned by reference, so the index used when comparing rows finds
// the same case as the one used when building.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"SR with a block and SDES",
       [](Builder* b, std::map<std::string, std::string>* want) {
         // 20 packets of 0xABC, number 7 lost, arriving 40 ms apart for 33 ms
         // of media each, so the jitter is not 0.
         for (uint16_t s = 0; s < 20; ++s) {
           // The clock moves on for the lost packet too, so its neighbours arrive 80 ms apart.
           if (s != 7) b->Receive(0xABC, s, s * 3000u);
           b->clock.AdvanceTimeMilliseconds(40);
         }
         // Makes the report an SR; the cases without this call expect type 201, an RR.
         b->sender->SetSendingStatus(b->feedback, true);
         // Setting a name adds the SDES packet, type 202. The other cases set none, and no 202
         // appears in their expected types.
         b->sender->SetCNAME("tshark@kolvane");
         b->sender->SetStartTimestamp(1000);
         b->sender->SetLastRtpTime(90000, b->clock.TimeInMilliseconds());
         b->feedback.packets_sent = 77;
         b->feedback.media_bytes_sent = 7700;
         b->feedback.frequency_hz = 90000;
         // A sender report of the peer arrived 0.5 s ago.
         uint32_t secs, frac;
         b->clock.CurrentNtp(secs, frac);
         // Echoed in the block as the last-SR stamp. The arrival time beside it is what the delay
         // is counted from.
         b->feedback.remote_sr = 0x12345678;
         b->feedback.last_rr_ntp_secs = secs;
         b->feedback.last_rr_ntp_frac = frac;
         // Half a second after that arrival: the DLSR is 0.5 * 65536 = 32768.
         b->clock.AdvanceTimeMilliseconds(500);
         // Read again because the clock has moved: these are the values the SR must carry. Nothing
         // may advance the clock between here and Prepare(), or the expected times no longer
         // match.
         b->clock.CurrentNtp(secs, frac);
         // Jitter as the RFC 3550 estimator gives it: |D| = 3600 - 3000 =
         // 600 ticks for every pair of consecutive arrivals, one pair per
         // gap-free step; a lost packet's neighbours differ by 80 ms / 6000.
         double jitter = 0;
         // Starts at the second packet, since a difference needs a predecessor. Packet 8 is
         // compared with 6, giving 7200 - 6000 = 1200 ticks.
         for (int s = 1; s < 20; ++s) {
           if (s == 7) continue;
           const int prev = s == 8 ? 6 : s - 1;
           const double d = (s - prev) * 3600.0 - (s - prev) * 3000.0;
           // The running estimate moves a sixteenth of the way to each new difference: 600 / 16 =
           // 37.5 after the first pair, then 37.5 + 562.5 / 16, about 72.7. The expected text cuts
           // the final value to a whole number.
           jitter += (std::fabs(d) - jitter) / 16;
         }
         *want = {{"rtcp.pt", "200,202"},
                  {"rtcp.senderssrc", Hex32(kSsrc)},
                  {"rtcp.timestamp.ntp.msw", std::to_string(secs)},
                  {"rtcp.timestamp.ntp.lsw", std::to_string(frac)},
                  // The last frame's time moved on by the 500 ms since.
                  {"rtcp.timestamp.rtp", std::to_string(1000 + 90000 + 45000)},
                  {"rtcp.sender.packetcount", "77"},
                  {"rtcp.sender.octetcount", "7700"},
                  {"rtcp.rc", "1"},
                  {"rtcp.ssrc.identifier", "0x00000abc," + Hex32(kSsrc)},  // the block, the SDES chunk
                  {"rtcp.ssrc.fraction", std::to_string(256 / 20)},
                  {"rtcp.ssrc.cum_nr", "1"},
                  {"rtcp.ssrc.high_seq", "19"},
                  {"rtcp.ssrc.jitter", std::to_string(static_cast<int>(jitter))},
                  {"rtcp.ssrc.lsr", std::to_string(0x12345678)},
                  {"rtcp.ssrc.dlsr", std::to_string(32768)},
                  {"rtcp.sdes.type", "1,0"},
                  {"rtcp.sdes.text", "tshark@kolvane"}};
         return b->Prepare(kRtcpReport);
       }},
      {"RR of no blocks",
       [](Builder* b, std::map<std::string, std::string>* want) {
         *want = {{"rtcp.pt", "201"}, {"rtcp.rc", "0"}, {"rtcp.length", "1"},
                  {"rtcp.senderssrc", Hex32(kSsrc)}};
         // Nothing was received, so the report is the header and the sender's SSRC: two words,
         // which the length field gives as 1.
         return b->Prepare(kRtcpReport);
       }},
      {"RR of 31 blocks",
       [](Builder* b, std::map<std::string, std::string>* want) {
         // Expected lists in the order the blocks must appear: ascending SSRC from 0x1001 to
         // 0x101f.
         std::string ids, seqs;
         for (uint32_t source = 1; source <= 31; ++source) {
           // Numbers 100 to 104, so the highest is 104 for each source. 31 sources fill the 5-bit
           // count, and the length is 1 + 31 * 6 = 187 words.
           for (uint16_t s = 0; s < 5; ++s) b->Receive(0x1000 + source, 100 + s, s * 3000u);
           // A comma goes before each entry but the first, as tshark joins repeated values.
           ids += (source > 1 ? "," : "") + Hex32(0x1000 + source);
           seqs += (source > 1 ? "," : "") + std::string("104");
         }
         *want = {{"rtcp.pt", "201"}, {"rtcp.rc", "31"}, {"rtcp.length", std::to_string(1 + 31 * 6)},
                  {"rtcp.ssrc.identifier", ids}, {"rtcp.ssrc.high_seq", seqs}};
         return b->Prepare(kRtcpReport);
       }},
      {"BYE",
       [](Builder* b, std::map<std::string, std::string>* want) {
         *want = {{"rtcp.pt", "201,203"},
                  {"rtcp.sc", "1"},
                  {"rtcp.senderssrc", Hex32(kSsrc)},
                  {"rtcp.ssrc.identifier", Hex32(kSsrc)}};
         // The BYE names our own SSRC; the report in front of it is still needed to open the
         // compound.
         return b->Prepare(kRtcpBye);
       }},
      {"PLI",
       [](Builder* b, std::map<std::string, std::string>* want) {
         *want = {{"rtcp.pt", "201,206"}, {"rtcp.psfb.fmt", "1"}, {"rtcp.mediassrc", Hex32(kRemote)}};
         return b->Prepare(kRtcpPli);
       }},
      {"FIR",
       [](Builder* b, std::map<std::string, std::string>* want) {
         *want = {{"rtcp.pt", "201,206"},
                  {"rtcp.psfb.fmt", "4"},
                  {"rtcp.psfb.fir.fci.ssrc", Hex32(kRemote)},
                  {"rtcp.psfb.fir.fci.csn", "1"}};
         // The first FIR of a new sender has command number 1. It would be higher if cases shared
         // one sender.
         return b->Prepare(kRtcpFir);
       }},
      {"SLI",
       [](Builder* b, std::map<std::string, std::string>* want) {
         *want = {{"rtcp.pt", "201,206"},
                  {"rtcp.psfb.fmt", "2"},
                  {"rtcp.mediassrc", Hex32(kRemote)},
                  {"rtcp.psfb.fir.sli.first", "0"},
                  {"rtcp.psfb.fir.sli.number", "8191"},
                  {"rtcp.psfb.fir.sli.picture_id", std::to_string(300 & 0x3f)}};
         // The picture id field has 6 bits: 300 - 4 * 64 = 44. 8191 is the 13-bit maximum.
         return b->Prepare(kRtcpSli, {}, 300);
       }},
      {"RPSI",
       [](Builder* b, std::map<std::string, std::string>* want) {
         // Must be set before Prepare(), as the RPSI packet holds this payload type beside the
         // picture id. Its 16 bytes are four words, so its length field is 3, after the 1 of the
         // empty RR.
         b->feedback.send_payload_type = 100;
         // 300 in 7-bit groups is two bytes: 12 + 2 + 2 bytes, no padding.
         *want = {{"rtcp.pt", "201,206"}, {"rtcp.psfb.fmt", "3"}, {"rtcp.mediassrc", Hex32(kRemote)},
                  {"rtcp.length", "1,3"}};
         return b->Prepare(kRtcpRpsi, {}, 300);
       }},
      {"REMB",
       [](Builder* b, std::map<std::string, std::string>* want) {
         const uint32_t ssrcs[2] = {kRemote, 0x33};
         b->sender->SetREMBStatus(true);
         // The mantissa has 18 bits, at most 262143. 640000 halved once is 320000 and still too
         // large; halved twice it is 160000, so the exponent is 2.
         b->sender->SetREMBData(640000, 2, ssrcs);
         // 640000 = 160000 << 2
         *want = {{"rtcp.pt", "201,206"},
                  {"rtcp.psfb.fmt", "15"},
                  {"rtcp.psfb.remb.identifier", "REMB"},
                  {"rtcp.psfb.remb.fci.number_ssrcs", "2"},
                  {"rtcp.psfb.remb.fci.br_exp", "2"},
                  {"rtcp.psfb.remb.fci.br_mantissa", "160000"},
                  {"rtcp.psfb.remb.fci.ssrc", Hex32(kRemote) + "," + Hex32(0x33)}};
         return b->Prepare(kRtcpRemb);
       }},
      {"TMMBR",
       [](Builder* b, std::map<std::string, std::string>* want) {
         // In bps. The 17-bit mantissa ends at 131071: 150000 does not fit and 75000 does, after
         // two halvings.
         b->sender->SetTargetBitrate(300000);
         // 300000 = 75000 << 2 in a 17-bit mantissa.
         *want = {{"rtcp.pt", "201,205"},
                  {"rtcp.rtpfb.fmt", "3"},
                  {"rtcp.rtpfb.tmmbr.fci.ssrc", Hex32(kRemote)},
                  {"rtcp.rtpfb.tmmbr.fci.exp", "2"},
                  {"rtcp.rtpfb.tmmbr.fci.mantissa", "75000"},
                  {"rtcp.rtpfb.tmmbr.fci.measuredoverhead", "0"}};
         return b->Prepare(kRtcpTmmbr);
       }},
      {"TMMBN",
       [](Builder* b, std::map<std::string, std::string>* want) {
         TMMBRSet set;
         // Space for both entries has to exist before they are added.
         set.VerifyAndAllocateSet(2);
         // Entries are in kbps, so 700 goes out as 700000 bps. Shifted by 2 it is 175000, above
         // the 131071 limit, and by 3 it is 87500. 250000 fits after one shift, as 125000.
         set.AddEntry(700, 40, 0x44);
         set.AddEntry(250, 28, 0x55);
         b->sender->SetTMMBN(&set, 0);
         *want = {{"rtcp.pt", "201,205"},
                  {"rtcp.rtpfb.fmt", "4"},
                  {"rtcp.rtpfb.tmmbr.fci.ssrc", Hex32(0x44) + "," + Hex32(0x55)},
                  // 700000 = 87500 << 3, 250000 = 125000 << 1
                  {"rtcp.rtpfb.tmmbr.fci.exp", "3,1"},
                  {"rtcp.rtpfb.tmmbr.fci.mantissa", "87500,125000"},
                  {"rtcp.rtpfb.tmmbr.fci.measuredoverhead", "40,28"}};
         return b->Prepare(kRtcpTmmbn);
       }},
      {"APP",
       [](Builder* b, std::map<std::string, std::string>* want) {
         const uint8_t app[8] = {1, 2, 3, 4, 5, 6, 7, 8};
         // The name is four characters packed into one number, first character in the top byte:
         // 0x6b6f6c76 is read as "kolv". The eight data bytes fill two whole words.
         b->sender->SetApplicationSpecificData(5, 0x6b6f6c76, app, 8);
         *want = {{"rtcp.pt", "201,204"},
                  {"rtcp.app.subtype", "5"},
                  {"rtcp.app.name", "kolv"},
                  {"rtcp.app.data", "0102030405060708"}};
         return b->Prepare(kRtcpApp);
       }},
      {"XR VoIP metrics",
       [](Builder* b, std::map<std::string, std::string>* want) {
         RTCPVoIPMetric m;
         m.lossRate = 9;
         m.discardRate = 3;
         m.burstDensity = 40;
         m.gapDensity = 2;
         m.burstDuration = 120;
         m.gapDuration = 3000;
         m.roundTripDelay = 60;
         m.endSystemDelay = 45;
         // Signal and noise levels are signed bytes: 0xE8 is 232 - 256 = -24.
         m.signalLevel = 0xE8;  // -24 dBm
         m.noiseLevel = 0xB0;   // -80 dBm
         m.RERL = 30;
         m.Gmin = 16;
         m.Rfactor = 85;
         m.extRfactor = 127;
         // MOS values are sent as tenths, so 41 reads as 4.1 and 40 as 4.
         m.MOSLQ = 41;
         m.MOSCQ = 40;
         m.RXconfig = 0;
         m.JBnominal = 40;
         m.JBmax = 80;
         // A 16-bit field; tshark shows it in decimal, 4660.
         m.JBabsMax = 0x1234;
         b->sender->SetRTCPVoIPMetrics(&m);
         *want = {{"rtcp.pt", "201,207"},
                  {"rtcp.xr.bt", "7"},
                  {"rtcp.xr.voipmetrics.burstdensity", "40"},
                  {"rtcp.xr.voipmetrics.gapdensity", "2"},
                  {"rtcp.xr.voipmetrics.burstduration", "120"},
                  {"rtcp.xr.voipmetrics.gapduration", "3000"},
                  {"rtcp.xr.voipmetrics.rtdelay", "60"},
                  {"rtcp.xr.voipmetrics.esdelay", "45"},
                  {"rtcp.xr.voipmetrics.signallevel", "-24"},
                  {"rtcp.xr.voipmetrics.noiselevel", "-80"},
                  {"rtcp.xr.voipmetrics.rerl", "30"},
                  {"rtcp.xr.voipmetrics.gmin", "16"},
                  {"rtcp.xr.voipmetrics.rfactor", "85"},
                  {"rtcp.xr.voipmetrics.moslq", "4.1"},
                  {"rtcp.xr.voipmetrics.moscq", "4"},
                  {"rtcp.xr.voipmetrics.jbnominal", "40"},
                  {"rtcp.xr.voipmetrics.jbmax", "80"},
                  {"rtcp.xr.voipmetrics.jbabsmax", "4660"}};
         return b->Prepare(kRtcpXrVoipMetric);
       }},
      {"NACK",
       [](Builder* b, std::map<std::string, std::string>* want) {
         // 500 with 501 and 503 in its mask; 600 alone.
         *want = {{"rtcp.pt", "201,205"},
                  {"rtcp.rtpfb.fmt", "1"},
                  {"rtcp.mediassrc", Hex32(kRemote)},
                  {"rtcp.rtpfb.nack_pid", "500,501,503,600"},
                  {"rtcp.rtpfb.nack_blp", "0x0005,0x0000"}};
         // 501 and 503 are 1 and 3 after 500, so bits 0 and 2 make 0x0005. 600 is more than 16
         // away and opens a second item with an empty mask.
         return b->Prepare(kRtcpNack, {500, 501, 503, 600});
       }},
  };
  return cases;
}

// Builds all datagrams first and puts them in one capture, so a single tshark run yields one row
// per case. The columns are the union of the fields the cases ask for, and each row is compared in
// the columns its own case named.
TEST(RtcpTsharkTest, EveryPacketWeBuildReadsAsSent) {
  std::vector<CapturedDatagram> datagrams;
  std::vector<std::map<std::string, std::string>> wanted;
  std::vector<std::string> fields;
  for (const Case& c : Cases()) {
    // A new sender for each case, so set-up such as REMB or APP data from one cannot show up in
    // the next.
    Builder builder;
    std::map<std::string, std::string> want;
    Bytes d = c.build(&builder, &want);
    ASSERT_FALSE(d.empty()) << c.name;
    // Capture times are in microseconds: the datagrams are one second apart, starting at 1 s.
    datagrams.push_back({int64_t{1000000} * static_cast<int64_t>(datagrams.size() + 1), d});
    for (const auto& w : want) {
      // Keeps the fields in order of first appearance without repeats. This order becomes tshark's
      // column order and is searched again when the rows are compared.
      if (std::find(fields.begin(), fields.end(), w.first) == fields.end()) fields.push_back(w.first);
    }
    wanted.push_back(want);
  }
  const std::string dir = rtp_test::MakeTempDir("rtcp_kinds");
  const std::string pcap = dir + "/rtcp.pcap";
  ASSERT_TRUE(rtp_test::WritePcap(pcap, datagrams, 40001, kRtcpPort));
  std::string command = "tshark -r '" + pcap + "' -d udp.port==" + std::to_string(kRtcpPort) +
                        ",rtcp -T fields";
  for (const std::string& f : fields) command += " -e " + f;
  // All occurrences of a field share one cell, joined by commas, so the cells need another
  // separator. Standard error is dropped so that no stray message counts as a row.
  command += " -E separator='|' -E occurrence=a -E aggregator=, 2>/dev/null";
  std::string output, expert;
  ASSERT_TRUE(rtp_test::RunCommand(command, &output)) << output;
  ASSERT_TRUE(rtp_test::RunCommand("tshark -r '" + pcap + "' -d udp.port==" +
                                       std::to_string(kRtcpPort) + ",rtcp -q -z expert 2>&1",
                                   &expert));
  // Both outputs are in memory by now, so the files are no longer needed.
  rtp_test::RemoveDir(dir);
  std::istringstream lines(output);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> row;
    std::string cell;
    std::istringstream cells(line);
    while (std::getline(cells, cell, '|')) row.push_back(cell);
    // getline yields no cell after a trailing separator, so a row whose last fields are empty
    // comes out short. Padding it to full width keeps the column index below in range.
    row.resize(fields.size());
    rows.push_back(row);
  }
  // Rows are matched to cases by position alone, so one missing or extra row would set each later
  // case against the wrong expectations.
  ASSERT_EQ(Cases().size(), rows.size()) << output;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(Cases()[i].name);
    for (const auto& w : wanted[i]) {
      // The search finds the field because each wanted name was added to `fields` above.
      const size_t column =
          static_cast<size_t>(std::find(fields.begin(), fields.end(), w.first) - fields.begin());
      EXPECT_EQ(w.second, rows[i][column]) << w.first;
    }
  }
  // tshark's expert summary lists nothing at all for these packets.
  for (const char* level : {"Error", "Warn", "Malformed", "Note", "Chat"}) {
    EXPECT_EQ(std::string::npos, expert.find(level)) << expert;
  }
}

// A minute of 50 packets/s at 90 kHz (H.263's static payload type, whose
// clock tshark knows), sent 20 ms apart from just below the sequence wrap,
// over a path of 40 ms + Gaussian delay (sigma 15 ms) dropping 3 %. Arrival
// times are whole milliseconds, which our statistics and tshark then both see
// exactly. On the reordering path packets overtake each other; on the FIFO
// path none waits less than the one before it.
TEST(ReceiveStatisticsTsharkTest, LossAndJitterMatchTsharkStreamAnalysis) {
  constexpr uint32_t kStream = 0x5EED0001;
  for (const bool reordering : {true, false}) {
    SCOPED_TRACE(reordering ? "reordering path" : "FIFO path");
    // The same seed on both paths, with fresh distributions, and two draws for each packet: both
    // paths lose the same packets and draw the same delays. They differ just in whether a packet
    // may overtake another.
    std::mt19937 random(20261227);
    std::normal_distribution<double> delay(40.0, 15.0);
    std::uniform_real_distribution<double> draw(0.0, 1.0);
    struct Arrival {
      int64_t ms;
      uint16_t seq;
      uint32_t timestamp;
    };
    std::vector<Arrival> arrivals;
    const int64_t start_ms = int64_t{1700000000} * 1000;
    int64_t last_arrival = 0;
    for (int i = 0; i < 3000; ++i) {
      // Wraps at packet 536, where 65000 + 536 = 65536 becomes 0.
      const uint16_t seq = static_cast<uint16_t>(65000 + i);
      // 1800 ticks are 20 ms at 90 kHz. The timestamp wraps as well, at packet 583, soon after the
      // sequence number, so both wraps fall inside the run.
      const uint32_t timestamp = 0xFFF00000u + static_cast<uint32_t>(i) * 1800u;
      // The distribution can give a negative delay, which would mean arrival before sending, so it
      // is cut at 0.
      int64_t at = start_ms + i * 20 + std::lround(std::max(0.0, delay(random)));
      // On the FIFO path a packet that would overtake waits for the last one delivered; the two
      // then share an arrival time.
      if (!reordering) at = std::max(at, last_arrival);
      // Comes after both draws, so a loss does not shift the random sequence. A lost packet also
      // leaves last_arrival alone and holds nobody up.
      if (draw(random) < 0.03) continue;
      last_arrival = at;
      arrivals.push_back({at, seq, timestamp});
    }
    // Stable, so packets arriving in the same millisecond keep their sending order. Otherwise the
    // FIFO path could show reordering it does not have.
    std::stable_sort(arrivals.begin(), arrivals.end(),
                     [](const Arrival& a, const Arrival& b) { return a.ms < b.ms; });
    int reordered = 0;
    for (size_t i = 1; i < arrivals.size(); ++i) {
      // The signed 16-bit difference copes with the wrap: from 65535 to 0 it is 1, not -65535.
      if (static_cast<int16_t>(arrivals[i].seq - arrivals[i - 1].seq) < 0) ++reordered;
    }
    // Checks the input itself: the first path must really contain late packets and the second
    // none, or the comparisons below would prove little.
    EXPECT_EQ(reordering, reordered > 0);

    SimulatedClock clock(start_ms * 1000);
    // One receiver reports every second, as the RTCP sender reads it; the
    // other is read after every packet for the jitter (a read starts a new
    // report interval, which would change how losses add up).
    std::unique_ptr<ReceiveStatistics> reports(ReceiveStatistics::Create(&clock));
    // Fed the same packets at the same clock times as `reports`; the two differ only in how often
    // they are read.
    std::unique_ptr<ReceiveStatistics> per_packet(ReceiveStatistics::Create(&clock));
    int64_t next_report_ms = start_ms + 1000;
    std::vector<CapturedDatagram> datagrams;
    std::vector<double> jitter_ms;
    for (const Arrival& a : arrivals) {
      // The list is sorted by arrival, so this step is never negative. The clock must stand at the
      // arrival time before the packet goes in, since jitter is computed from it.
      clock.AdvanceTimeMilliseconds(a.ms - clock.TimeInMilliseconds());
      // A 12-byte RTP header and 160 bytes of filler. The header bytes written below must agree
      // with the RTPHeader given to our statistics, as tshark sees the bytes and we see the
      // struct.
      Bytes packet(12 + 160, 0x33);
      packet[0] = 0x80;
      packet[1] = 34;
      PutBe16(&packet[2], a.seq);
      PutBe32(&packet[4], a.timestamp);
      PutBe32(&packet[8], kStream);
      // The capture time is the same whole millisecond our clock shows, in microseconds.
      datagrams.push_back({a.ms * 1000, packet});
      RTPHeader header;
      header.payloadType = 34;
      header.sequenceNumber = a.seq;
      header.timestamp = a.timestamp;
      header.ssrc = kStream;
      header.headerLength = 12;
      header.payload_type_frequency = 90000;
      reports->IncomingPacket(header, packet.size(), false);
      per_packet->IncomingPacket(header, packet.size(), false);
      StreamStatistician::Statistics now;
      ASSERT_TRUE(per_packet->GetStatistician(kStream)->GetStatistics(&now, true));
      // Jitter is in timestamp ticks, 90 to the millisecond; tshark prints milliseconds.
      jitter_ms.push_back(now.jitter / 90.0);
      if (a.ms >= next_report_ms) {
        ASSERT_TRUE(reports->GetStatistician(kStream)->GetStatistics(&now, true));
        // Moves by a fixed second and not from the arrival time, so the schedule does not drift
        // with late packets.
        next_report_ms += 1000;
      }
    }
    StreamStatistician::Statistics last;
    // A last read takes in the packets since the previous report. The cumulative loss covers the
    // stream from its start.
    ASSERT_TRUE(reports->GetStatistician(kStream)->GetStatistics(&last, true));

    const std::string dir = rtp_test::MakeTempDir("rtp_streams");
    const std::string pcap = dir + "/rtp.pcap";
    ASSERT_TRUE(rtp_test::WritePcap(pcap, datagrams, 40002, 5008));
    std::string output;
    ASSERT_TRUE(rtp_test::RunCommand(
        "tshark -r '" + pcap + "' -d udp.port==5008,rtp -q -z rtp,streams 2>/dev/null", &output));
    rtp_test::RemoveDir(dir);
    // The stream's row: ... SSRC, payload, packets, lost, (share), min, mean
    // and max delta, min, mean and max jitter (ms), problems.
    std::istringstream lines(output);
    std::vector<std::string> row;
    for (std::string line; std::getline(lines, line);) {
      // Skips headings and rulers. The text must be kStream in upper-case digits, as tshark prints
      // it in this table.
      if (line.find("0x5EED0001") == std::string::npos) continue;
      std::istringstream words(line);
      for (std::string w; words >> w;) row.push_back(w);
    }
    // Positions are counted from the SSRC, so the columns in front of it do not matter.
    const auto ssrc_at = std::find(row.begin(), row.end(), "0x5EED0001");
    ASSERT_TRUE(ssrc_at != row.end()) << output;
    // Index 10, the maximum jitter, is the last one read, so 11 words from the SSRC on are needed.
    ASSERT_GE(row.end() - ssrc_at, 11) << output;
    const std::vector<std::string> fields(ssrc_at, row.end());
    // Guards the rest: tshark must have seen each packet we put in as part of this one stream.
    EXPECT_EQ(std::to_string(arrivals.size()), fields[2]) << output;
    // Both sides infer loss from gaps between the numbers they saw, so packets lost before the
    // first or after the last arrival are in neither figure. The total can therefore be less than
    // 3000 minus the packets received.
    EXPECT_EQ(std::to_string(last.cumulative_lost), fields[3]) << "cumulative loss, tshark's Lost";
    const double their_mean = std::stod(fields[9]);
    const double their_max = std::stod(fields[10]);
    double our_max = 0, our_sum = 0;
    for (double j : jitter_ms) {
      our_max = std::max(our_max, j);
      our_sum += j;
    }
    // The mean over the value after each packet, to match the mean column of tshark's table.
    const double our_mean = our_sum / static_cast<double>(jitter_ms.size());
    printf("%s: %zu of 3000 received, %d after a higher number, cumulative loss %u (tshark %s); "
           "jitter mean %.3f max %.3f ms (tshark %.3f, %.3f)\n",
           reordering ? "reordering" : "FIFO", arrivals.size(), reordered, last.cumulative_lost,
           fields[3].c_str(), our_mean, our_max, their_mean, their_max);
    if (reordering) {
      // Our estimator takes in-order packets only, tshark's every packet in
      // arrival order, so a late packet's large transit difference raises
      // its figure alone: ours stays below it.
      EXPECT_LT(our_mean, their_mean);
      EXPECT_LT(our_max, their_max);
    } else {
      // With nothing arriving late, both estimators work on the same pairs of packets, so mean and
      // maximum have to agree within 5 %.
      EXPECT_NEAR(their_mean, our_mean, 0.05 * their_mean);
      EXPECT_NEAR(their_max, our_max, 0.05 * their_max);
    }
  }
}

}  // namespace
}  // namespace TavixRTC
