// The report datagram: a u16 total length, the 18-byte report header and the
// serialised report, which runs to the end. The server's acknowledgement is
// a u16 length and a report header of its own; only its sequence counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/commons/packer.h"
#include "sdk/protocol/message.h"

namespace tavix {
namespace rtc {
namespace protocol {

struct PReportHeader {
  static constexpr size_t kSize = 18;
  // A first sending; resent and cached reports carry version 0.
  static constexpr uint8_t kFirstVersion = 3;
  static constexpr uint8_t kResendFlags = 1;

  uint8_t version = 0;
  uint8_t flags = 0;
  uint32_t seq = 0;
  uint32_t seconds = 0;
  uint32_t joinValue = 0;
  uint32_t cid = 0;
  TAVIX_PROTOCOL_RECORD(PReportHeader, version, flags, seq, seconds, joinValue, cid)
};

// The largest datagram a UDP socket can carry over IPv4; the length field
// would express more, but nothing larger leaves.
constexpr size_t kMaxReportDatagram = 65507;

// Builds the datagram of |header| and |payload| into |out|: 0, or -2 when it
// would pass kMaxReportDatagram.
int buildReportDatagram(const PReportHeader& header, const void* payload, size_t length, std::string* out);

// The header of a first sending: version 3; flags level * 2 + 1 (cut to 8
// bits) when an acknowledgement under |seq| is wanted, else flags and seq 0.
PReportHeader firstSendingHeader(int level, uint32_t seq, uint32_t seconds, uint32_t joinValue, uint32_t cid);
// A resending (also from the report cache): version 0, flags 1, no channel fields.
PReportHeader resendHeader(uint32_t seq, uint32_t seconds);

}  // namespace protocol
}  // namespace rtc
}  // namespace tavix
