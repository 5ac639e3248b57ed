#include "sdk/rtc/call/packet_screener.h"

#include <functional>
#include <string_view>

#include "sdk/commons/log.h"

namespace tavix {
namespace rtc {

namespace {

// A fast non-cryptographic hash is enough: to make the sender's packet look
// like a duplicate, a forger would need its bytes before they arrive, and an
// exact copy sent ahead of it loses nothing when the sender's one is dropped.
uint64_t digestOf(const std::string& payload) {
  return static_cast<uint64_t>(std::hash<std::string_view>{}(std::string_view(payload)));
}

}  // namespace

int PacketScreener::onFilterPacket(rtc_packet_t& p) {
  if (p.recv_ts >= kMaxAgeMs) sweep(p.recv_ts - kMaxAgeMs, false);
  const uint16_t seq = static_cast<uint16_t>(p.sequence);
  const uint64_t digest = digestOf(p.payload);
  Payloads& known = numbers_[seq];
  for (uint8_t i = 0; i < known.count; ++i) {
    if (known.digest[i] == digest) return 1;
  }
  if (known.count < kPayloadsPerNumber) {
    known.digest[known.count++] = digest;
    arrivals_.push_back(Arrival{seq, p.recv_ts});
  }
  return 0;
}

void PacketScreener::sweep(unsigned long long limit, bool all) {
  (void)all;
  int erased = 0;
  while (!arrivals_.empty() && arrivals_.front().at <= limit) {
    auto it = numbers_.find(arrivals_.front().seq);
    arrivals_.pop_front();
    ++erased;
    if (it == numbers_.end()) continue;
    Payloads& known = it->second;
    // The oldest digest of the number is the one that arrival brought.
    for (uint8_t i = 1; i < known.count; ++i) known.digest[i - 1] = known.digest[i];
    if (--known.count == 0) numbers_.erase(it);
  }
  if (erased && (commons::log_config::enabled_filters.load() & commons::LOG_FILTER_DEBUG)) {
    commons::log(commons::LOG_FILTER_DEBUG, "house keeping: %d erased, %d left", erased,
                 static_cast<int>(numbers_.size()));
  }
}

bool PacketScreener::getResendSeqList(const rtc_packet_t& p, unsigned short last,
                                      std::set<unsigned short>& missing) {
  if (last == 65535) return false;
  uint16_t now = static_cast<uint16_t>(p.sequence);
  // The gap is counted modulo 2^16, so a wrap (65534 then 1) is a gap too.
  uint16_t gap = static_cast<uint16_t>(now - last);
  bool detail = commons::log_config::enabled_filters.load() & commons::LOG_FILTER_DEBUG;
  if (gap >= 2 && gap <= 49) {
    if (detail) {
      commons::log(commons::LOG_FILTER_DEBUG, "[ch%d] packet loss detected, last received %u, now %u", p.link_id,
                   last, now);
    }
    for (uint16_t s = static_cast<uint16_t>(last + 1); s != now; ++s) {
      if (!numbers_.count(s)) missing.insert(s);
    }
  } else if (gap != 1) {
    if (detail) {
      commons::log(commons::LOG_FILTER_DEBUG, "[ch%d] packet out of order, last received %u, now %u", p.link_id,
                   last, now);
    }
  }
  return !missing.empty();
}

}  // namespace rtc
}  // namespace tavix
