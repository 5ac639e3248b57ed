#include "sdk/rtc/report/report_datagram.h"

namespace tavix {
namespace rtc {
namespace protocol {

int buildReportDatagram(const PReportHeader& header, const void* payload, size_t length, std::string* out) {
  if (length > kMaxReportDatagram - 2 - PReportHeader::kSize) return -2;
  commons::packer p;
  p << header;
  if (length > 0) p.push(payload, length);
  if (!p.seal()) return -2;
  out->assign(p.buffer(), p.length());
  return 0;
}

PReportHeader firstSendingHeader(int level, uint32_t seq, uint32_t seconds, uint32_t joinValue, uint32_t cid) {
  PReportHeader h;
  h.version = PReportHeader::kFirstVersion;
  if (seq != 0) {
    h.flags = static_cast<uint8_t>(static_cast<unsigned>(level) * 2u + 1u);
    h.seq = seq;
  }
  h.seconds = seconds;
  h.joinValue = joinValue;
  h.cid = cid;
  return h;
}

PReportHeader resendHeader(uint32_t seq, uint32_t seconds) {
  PReportHeader h;
  h.flags = PReportHeader::kResendFlags;
  h.seq = seq;
  h.seconds = seconds;
  return h;
}

}  // namespace protocol
}  // namespace rtc
}  // namespace tavix
