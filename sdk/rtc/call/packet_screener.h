// The receiving side's duplicate filter of one remote peer: it remembers the
// sequence numbers it saw, in arrival order, and works out which numbers are
// missing. Entries older than 3000 ms before a new packet are forgotten
// first, so a number seen long ago (before the 16-bit wrap) never makes a new
// packet a duplicate.
#pragma once

#include <cstdint>
#include <list>
#include <set>
#include <unordered_map>
#include <utility>

#include "sdk/rtc/call_base/rtc_packet.h"

namespace tavix {
namespace rtc {

class CallContext;

class PacketScreener {
 public:
  static constexpr uint64_t kMaxAgeMs = 3000;

  explicit PacketScreener(CallContext& call) : call_(call) {}

  // 1 for a duplicate; otherwise the number is kept with the receive time, 0.
  int onFilterPacket(rtc_packet_t& p);
  // Removes every entry received at or before |limit|. Entries are kept in
  // arrival order, so the walk stops at the first newer one; |all| is kept
  // for callers and changes nothing.
  void sweep(unsigned long long limit, bool all);
  // Adds to |missing| the numbers after |last| and before the packet's
  // (modulo 2^16, a gap of 2 to 49) that were not received; true when
  // |missing| is not empty afterwards. |last| 65535: nothing received yet.
  bool getResendSeqList(const rtc_packet_t& p, unsigned short last, std::set<unsigned short>& missing);

  size_t size() const { return index_.size(); }

 private:
  [[maybe_unused]] CallContext& call_;  // the call it screens for
  std::list<std::pair<uint16_t, uint64_t>> arrivals_;  // oldest first
  std::unordered_map<uint16_t, std::list<std::pair<uint16_t, uint64_t>>::iterator> index_;
};

}  // namespace rtc
}  // namespace tavix
