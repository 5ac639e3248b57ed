// The receiving side's duplicate filter of one remote peer: it remembers the
// sequence numbers it saw, in arrival order, and works out which numbers are
// missing. Entries older than 3000 ms before a new packet are forgotten
// first, so a number seen long ago (before the 16-bit wrap) never makes a new
// packet a duplicate.
//
// A number alone does not make a duplicate: anybody who can put a datagram
// on the link can send any number first, and the sender's own packet under
// it would then be thrown away. A real duplicate (a resend, a second path)
// carries the same bytes, so each number keeps a digest of the payloads it
// arrived with, and only an arrival whose number and digest both match is
// dropped; other bytes under a known number go on to the media engine, which
// judges them itself.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <unordered_map>

#include "sdk/rtc/call_base/rtc_packet.h"

namespace tavix {
namespace rtc {

class CallContext;

class PacketScreener {
 public:
  static constexpr uint64_t kMaxAgeMs = 3000;
  // Payloads remembered under one number. Further different ones still go
  // on, unremembered, so a flood of variants under one number costs no
  // memory and never stops the sender's packet.
  static constexpr uint8_t kPayloadsPerNumber = 4;

  explicit PacketScreener(CallContext& call) : call_(call) {}

  // 1 for a duplicate (a number already seen with the same payload);
  // otherwise the number and payload are kept with the receive time, 0.
  int onFilterPacket(rtc_packet_t& p);
  // Removes every entry received at or before |limit|. Entries are kept in
  // arrival order, so the walk stops at the first newer one; |all| is kept
  // for callers and changes nothing.
  void sweep(unsigned long long limit, bool all);
  // Adds to |missing| the numbers after |last| and before the packet's
  // (modulo 2^16, a gap of 2 to 49) that were not received; true when
  // |missing| is not empty afterwards. |last| 65535: nothing received yet.
  bool getResendSeqList(const rtc_packet_t& p, unsigned short last, std::set<unsigned short>& missing);

  // Distinct numbers remembered.
  size_t size() const { return numbers_.size(); }

 private:
  struct Arrival {
    uint16_t seq;
    uint64_t at;  // receive time, ms
  };
  // The digests remembered under one number, oldest first (the order of
  // their arrivals, so the sweep drops the first one).
  struct Payloads {
    uint64_t digest[kPayloadsPerNumber];
    uint8_t count = 0;
  };

  [[maybe_unused]] CallContext& call_;  // the call it screens for
  std::deque<Arrival> arrivals_;        // one per remembered digest, oldest first
  std::unordered_map<uint16_t, Payloads> numbers_;
};

}  // namespace rtc
}  // namespace tavix
