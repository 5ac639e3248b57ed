// Received compound RTCP datagrams through the RTCP parser, with and without
// reduced size allowed: every item kind is walked and its fields read, and the
// packet iterator steps over the same bytes.
#include <cstdint>
#include <vector>

#include "modules/rtp_rtcp/source/rtcp_utility.h"

using namespace TavixRTC::RTCPUtility;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool reduced = data[0] & 1;
  // A copy of exactly the datagram, so a read past it shows.
  std::vector<uint8_t> datagram(data + 1, data + size);
  RTCPParserV2 parser(datagram.data(), datagram.size(), reduced);
  unsigned sum = 0;
  int items = 0;
  for (RTCPPacketTypes t = parser.Begin(); t != kRtcpNotValidCode && items < 100000;
       t = parser.Iterate(), ++items) {
    const RTCPPacket& p = parser.Packet();
    switch (t) {
      case kRtcpSdesChunkCode:
        for (const char* c = p.CName.CName; *c; ++c) sum += static_cast<unsigned>(*c);
        break;
      case kRtcpPsfbRembItemCode:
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
  return sum == 0xFFFFFFFFu ? 1 : 0;
}
