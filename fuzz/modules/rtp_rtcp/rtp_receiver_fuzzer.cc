// Received RTP and RTX packets through the header parser, the payload
// registry (RTX restoration), the RTP receiver with the video or the audio
// strategy and the receive statistics, on a simulated clock. Each chunk is one
// datagram; the byte before it moves the clock.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "modules/rtp_rtcp/interface/receive_statistics.h"
#include "modules/rtp_rtcp/interface/rtp_header_parser.h"
#include "modules/rtp_rtcp/interface/rtp_payload_registry.h"
#include "modules/rtp_rtcp/interface/rtp_receiver.h"
#include "system_wrappers/interface/clock.h"

namespace {

using namespace TavixRTC;

// Each input gets its own registry, receiver, statistics and header parser around one simulated
// clock. A packet is parsed, counted in the statistics, turned back into its original form if the
// registry calls it RTX, and handed to the receiver, whose payload callbacks land in the sink. The
// sink adds up the bytes it is given, so a range that reaches outside its buffer is really read.
// The clock, sink and registry are passed on as raw pointers, so they are declared first and
// destroyed last.
class TouchingSink : public RtpData {
 public:
  int32_t OnReceivedPayloadData(const uint8_t* data, uint32_t size,
                                const TavixRtcRTPHeader*) override {
    for (uint32_t i = 0; i < size; ++i) sum += data[i];
    return 0;
  }
  bool OnRecoveredPacket(const uint8_t*, int) override { return true; }
  unsigned sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kolvane::fuzz::FuzzInput input(data, size);
  SimulatedClock clock(int64_t{1000000} * 1000);
  TouchingSink sink;
  // The top bit of the first byte picks the audio receiver; the rest is the
  // sender version.
  const uint8_t first = input.Read<uint8_t>();
  // For example, 0x83 gives the audio receiver with version 3 and 0x03 the video receiver with
  // version 3.
  const bool audio = (first & 0x80) != 0;
  const uint8_t version = first & 0x7F;
  RTPPayloadRegistry registry(0, RTPPayloadStrategy::CreateStrategy(audio));
  std::unique_ptr<RtpReceiver> receiver(
      audio ? RtpReceiver::CreateAudioReceiver(0, &clock, nullptr, &sink, nullptr, &registry)
            : RtpReceiver::CreateVideoReceiver(0, &clock, &sink, nullptr, &registry));
  std::unique_ptr<ReceiveStatistics> statistics(ReceiveStatistics::Create(&clock));
  std::unique_ptr<RtpHeaderParser> parser(RtpHeaderParser::Create());
  if (audio) {
    receiver->RegisterReceivePayload("PCMU", 0, 8000, 1, 64000);
    receiver->RegisterReceivePayload("opus", 111, 48000, 2, 0);
    receiver->RegisterReceivePayload("telephone-event", 106, 8000, 1, 0);
    receiver->RegisterReceivePayload("CN", 13, 8000, 1, 0);
    receiver->RegisterReceivePayload("CN", 98, 16000, 1, 0);
    receiver->RegisterReceivePayload("red", 127, 8000, 1, 0);
    // The low bit of the version does double duty here, so odd versions also turn forwarding on.
    receiver->GetTelephoneEventHandler()->SetTelephoneEventForwardToDecoder(version & 1);
  } else {
    receiver->RegisterReceivePayload("VP8", 100, 90000, 0, 0);
    receiver->RegisterReceivePayload("H264", 107, 90000, 0, 0);
    receiver->RegisterReceivePayload("I420", 96, 90000, 0, 0);
    receiver->RegisterReceivePayload("red", 116, 90000, 0, 0);
    receiver->RegisterReceivePayload("ulpfec", 117, 90000, 0, 0);
  }
  registry.SetRtxStatus(true, 0x0BADCAFE);
  registry.SetRtxPayloadType(97);
  std::vector<uint8_t> restored(1500);
  while (!input.empty()) {
    // The byte counts milliseconds, so time moves on by 0 to 255 ms before each packet and never
    // runs backwards.
    clock.AdvanceTimeMilliseconds(input.Read<uint8_t>());
    std::vector<uint8_t> packet = input.ReadChunk();
    RTPHeader header;
    if (!parser->Parse(packet.data(), packet.size(), &header)) continue;
    header.payload_type_frequency = registry.GetPayloadTypeFrequency(header.payloadType);
    // Asked before IncomingPacket below, which would otherwise have taken this very packet into
    // account already. A stream seen for the first time has no statistician and counts as in
    // order.
    const bool in_order =
        statistics->GetStatistician(header.ssrc) == nullptr ||
        statistics->GetStatistician(header.ssrc)->IsPacketInOrder(header.sequenceNumber);
    statistics->IncomingPacket(header, packet.size(), false);
    int length = static_cast<int>(packet.size());
    const uint8_t* bytes = packet.data();
    if (registry.IsRtx(header)) {
      uint8_t* out = restored.data();
      // `length` goes in as the received size and is read back as the restored size. `out` is
      // passed by address too, so the code below follows `out` and not `restored`.
      if (!registry.RestoreOriginalPacket(&out, static_cast<int>(restored.size()), packet.data(),
                                          &length, 0x5555, header)) {
        continue;
      }
      // This overwrites the header, so from here on it describes the restored packet, while
      // `in_order` was settled with the header as received.
      if (!parser->Parse(out, static_cast<size_t>(length), &header)) continue;
      bytes = out;
    } else {
      registry.SetIncomingPayloadType(header);
    }
    // Keeps the payload length below from going negative. Equality passes: a 12-byte header in a
    // 12-byte packet gives an empty payload.
    if (header.headerLength > length) continue;
    PayloadUnion specific;
    // The result of the lookup is not checked, so whatever it leaves unset must read as zero and
    // not as stack contents.
    std::memset(&specific, 0, sizeof(specific));
    registry.GetPayloadSpecifics(header.payloadType, &specific);
    receiver->IncomingRtpPacket(header, bytes + header.headerLength, length - header.headerLength,
                                specific, in_order, clock.TimeInMilliseconds(), version);
  }
  for (const auto& kv : statistics->GetActiveStatisticians()) {
    StreamStatistician::Statistics s;
    kv.second->GetStatistics(&s, true);
    sink.sum += s.jitter;
  }
  // The result depends on the sum so that the reads behind it cannot be optimised away.
  return sink.sum == 0xFFFFFFFFu ? 1 : 0;
}
