// RED packets from a remote sender into the FEC receiver: each chunk is one
// received RTP packet, parsed as the unpacker parses it, unwrapped, decoded and
// handed on. Every byte handed out is read, so a packet pointing outside its
// buffer shows.
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "modules/rtp_rtcp/interface/fec_receiver.h"
#include "modules/rtp_rtcp/interface/rtp_header_parser.h"

namespace {

using namespace TavixRTC;

class TouchingSink : public RtpData {
 public:
  int32_t OnReceivedPayloadData(const uint8_t*, uint32_t, const TavixRtcRTPHeader*) override {
    return 0;
  }
  bool OnRecoveredPacket(const uint8_t* packet, int length) override {
    for (int i = 0; i < length; ++i) sum_ += packet[i];
    return (sum_ & 0x3f) != 0x3f;  // now and then the sink refuses
  }
  unsigned sum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kolvane::fuzz::FuzzInput input(data, size);
  TouchingSink sink;
  std::unique_ptr<FecReceiver> receiver(FecReceiver::Create(0, &sink));
  std::unique_ptr<RtpHeaderParser> parser(RtpHeaderParser::Create());
  const uint8_t ulpfec_pt = input.ReadBool() ? 117 : static_cast<uint8_t>(input.Read<uint8_t>() & 0x7f);
  while (!input.empty()) {
    std::vector<uint8_t> packet = input.ReadChunk();
    RTPHeader header;
    if (!parser->Parse(packet.data(), packet.size(), &header)) continue;
    receiver->AddReceivedRedPacket(header, packet.data(), static_cast<int>(packet.size()), ulpfec_pt);
    receiver->ProcessReceivedFec();
  }
  return 0;
}
