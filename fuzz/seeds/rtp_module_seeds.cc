// Seeds of the RTP/RTCP module target and of the audio side of the RTP
// receiver target, made by our own senders.
// rtp_rtcp_module_fuzzer: a mode byte, then per datagram a clock step byte and
// a length-prefixed RTCP datagram from a peer module that received the fuzzed
// module's stream (SSRC 0x5eed0001): reports with SDES, NACKs of stored
// packets, PLI, FIR, REMB, TMMBR and a BYE.
// rtp_receiver_fuzzer (first byte with the top bit set: audio): PCMU and opus
// speech, telephone events starting and ending, comfort noise at two rates and
// single-block RED, as an audio module sends them.
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/seeds/seeds.h"
#include "modules/rtp_rtcp/interface/receive_statistics.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "system_wrappers/interface/clock.h"

namespace {

using namespace TavixRTC;

class KeepingTransport : public Transport {
 public:
  int SendPacket(int, const void*, int, int, uint32_t, int32_t, int32_t, int32_t) override {
    return 0;
  }
  int SendRTCPPacket(int, const void* data, int length) override {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    datagrams.emplace_back(p, p + length);
    return length;
  }
  std::vector<std::vector<uint8_t>> datagrams;
};

// RTCP from a peer that received 40 packets of SSRC 0x5eed0001, some lost.
std::vector<uint8_t> PeerFeedback(uint8_t mode) {
  SimulatedClock clock(int64_t{1000000} * 1000);
  std::unique_ptr<ReceiveStatistics> statistics(ReceiveStatistics::Create(&clock));
  KeepingTransport transport;
  RtpRtcp::Configuration config;
  config.id = 1;
  config.clock = &clock;
  config.outgoing_transport = &transport;
  config.receive_statistics = statistics.get();
  config.rtcp_send_enabled = true;
  std::unique_ptr<RtpRtcp> peer(RtpRtcp::CreateRtpRtcp(config));
  peer->SetSSRC(0x5eed0002);
  peer->SetRTCPStatus(kRtcpCompound);
  peer->SetCNAME("peer@loopback");
  peer->SetRemoteSSRC(0x5eed0001);
  for (uint16_t seq = 0; seq < 40; ++seq) {
    if (seq % 7 == 3) continue;
    RTPHeader header;
    header.ssrc = 0x5eed0001;
    header.sequenceNumber = static_cast<uint16_t>(1000 + seq);
    header.timestamp = 3000u * (seq / 4);
    header.payloadType = 100;
    header.headerLength = 12;
    header.payload_type_frequency = 90000;
    clock.AdvanceTimeMilliseconds(8);
    statistics->IncomingPacket(header, 1200, false);
  }
  const uint16_t nacks[] = {1003, 1010, 1017, 1024};
  peer->SendRTCP(kRtcpReport);
  clock.AdvanceTimeMilliseconds(30);
  peer->SendNACK(nacks, 4);
  peer->SetREMBStatus(true);
  peer->SetREMBData(450000, {0x5eed0001});
  peer->SendRTCP(kRtcpReport | kRtcpRemb);
  peer->SendRTCP(kRtcpPli);
  peer->SendRTCP(kRtcpFir);
  peer->SetTMMBRStatus(true);
  peer->SendRTCP(kRtcpTmmbr);
  peer->SendRTCP(kRtcpSli);
  peer->SendRTCP(kRtcpBye);
  kolvane::fuzz::FuzzInputWriter w;
  w.Write<uint8_t>(mode);
  for (const auto& d : transport.datagrams) {
    w.Write<uint8_t>(60);
    w.Chunk(d);
  }
  return w.bytes();
}

std::vector<uint8_t> AudioPacket(uint8_t pt, uint16_t seq, const std::vector<uint8_t>& payload,
                                 bool marker = false) {
  std::vector<uint8_t> p(12);
  p[0] = 0x80;
  p[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | pt);
  PutBe16(&p[2], seq);
  PutBe32(&p[4], 160u * seq);
  PutBe32(&p[8], 0x0a0d10);
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

std::vector<uint8_t> AudioStream(bool forward) {
  kolvane::fuzz::FuzzInputWriter w;
  w.Write<uint8_t>(static_cast<uint8_t>(0x80 | (forward ? 1 : 0)));
  uint16_t seq = 500;
  auto add = [&](uint8_t pt, const std::vector<uint8_t>& payload, bool marker = false) {
    w.Write<uint8_t>(20);
    w.Chunk(AudioPacket(pt, seq++, payload, marker));
  };
  add(0, std::vector<uint8_t>(160, 0xff), true);
  add(0, std::vector<uint8_t>(160, 0x7f));
  add(106, {5, 0x0a, 0x00, 0xa0});
  add(106, {5, 0x0a, 0x01, 0x40});
  add(106, {5, 0x8a, 0x01, 0xe0});
  add(13, {40});
  add(98, {40, 1, 2});
  add(127, {0x00, 1, 2, 3, 4});
  add(127, {0x80, 0x00, 0x50, 0x02, 0x00, 1, 2, 3, 4});
  add(111, std::vector<uint8_t>(60, 0x33));
  return w.bytes();
}

}  // namespace

KOLVANE_FUZZ_SEEDS(rtp_module) {
  using kolvane::fuzz::WriteSeed;
  WriteSeed("rtp_rtcp_module_fuzzer", "peer_feedback_compound", PeerFeedback(0));
  WriteSeed("rtp_rtcp_module_fuzzer", "peer_feedback_tmmbr_remb", PeerFeedback(6));
  WriteSeed("rtp_receiver_fuzzer", "audio_events_cn_red", AudioStream(true));
  WriteSeed("rtp_receiver_fuzzer", "audio_not_forwarded", AudioStream(false));
}
