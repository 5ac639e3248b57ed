// A datagram from the network through the RTP receive side: the RTCP test, the header
// parser with every extension registered, then the payload through the VP8 and H.264
// depacketisers, the VP8 descriptor parser and the SPS parser. What they hand back
// must lie inside the packet (or inside the rebuilt copy of it).
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "modules/rtp_rtcp/interface/rtp_header_parser.h"
#include "modules/rtp_rtcp/source/h264_sps_parser.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"

namespace {

using namespace TavixRTC;
using namespace TavixRTC::RtpUtility;

bool Inside(const uint8_t* p, size_t n, const std::vector<uint8_t>& buffer) {
  return n == 0 || (p >= buffer.data() && p + n <= buffer.data() + buffer.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RtpHeaderParser* parser = [] {
    RtpHeaderParser* p = RtpHeaderParser::Create();
    p->RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 1);
    p->RegisterRtpHeaderExtension(kRtpExtensionAudioLevel, 3);
    p->RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 2);
    p->RegisterRtpHeaderExtension(kRtpExtensionVideoRotation, 4);
    return p;
  }();
  kolvane::fuzz::FuzzInput input(data, size);
  const bool h264 = input.ReadBool();
  const std::vector<uint8_t> packet = input.ReadRest();

  if (RtpHeaderParser::IsRtcp(packet.data(), packet.size())) {
    RTPHeader rtcp;
    RTPHeaderParser(packet.data(), packet.size()).ParseRtcp(&rtcp);
    return 0;
  }
  RTPHeader header;
  if (!parser->Parse(packet.data(), packet.size(), &header)) return 0;
  if (size_t(header.headerLength) + header.paddingLength > packet.size())
    kolvane::fuzz::Fail("header and padding longer than the packet");
  const uint8_t* payload = packet.data() + header.headerLength;
  const size_t payload_length = packet.size() - header.headerLength - header.paddingLength;

  std::unique_ptr<RtpDepacketizer> depacketizer(RtpDepacketizer::Create(h264 ? kRtpVideoH264 : kRtpVideoVp8));
  RtpDepacketizer::ParsedPayload parsed;
  if (depacketizer && depacketizer->Parse(&parsed, payload, payload_length) &&
      !Inside(parsed.payload, parsed.payload_length, packet) &&
      !Inside(parsed.payload, parsed.payload_length, parsed.rebuilt))
    kolvane::fuzz::Fail("depacketised payload outside the packet");

  if (!h264) {
    RTPPayload vp8;
    RTPPayloadParser(kRtpVideoVp8, payload, static_cast<uint16_t>(payload_length), 0).Parse(vp8);
  } else if (payload_length > 1) {
    H264SpsParser(payload + 1, payload_length - 1).Parse();
  }
  return 0;
}
