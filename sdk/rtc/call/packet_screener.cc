#include "sdk/rtc/call/packet_screener.h"

#include "sdk/commons/log.h"

namespace tavix {
namespace rtc {

int PacketScreener::onFilterPacket(rtc_packet_t& p) {
  if (p.recv_ts >= kMaxAgeMs) sweep(p.recv_ts - kMaxAgeMs, false);
  uint16_t seq = static_cast<uint16_t>(p.sequence);
  if (index_.count(seq)) return 1;
  arrivals_.emplace_back(seq, p.recv_ts);
  index_[seq] = std::prev(arrivals_.end());
  return 0;
}

void PacketScreener::sweep(unsigned long long limit, bool all) {
  (void)all;
  int erased = 0;
  while (!arrivals_.empty() && arrivals_.front().second <= limit) {
    index_.erase(arrivals_.front().first);
    arrivals_.pop_front();
    ++erased;
  }
  if (erased && (commons::log_config::enabled_filters.load() & commons::LOG_FILTER_DEBUG)) {
    commons::log(commons::LOG_FILTER_DEBUG, "house keeping: %d erased, %d left", erased,
                 static_cast<int>(index_.size()));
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
      if (!index_.count(s)) missing.insert(s);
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
