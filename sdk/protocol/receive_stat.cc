#include "sdk/protocol/receive_stat.h"

#include <algorithm>

namespace tavix {
namespace rtc {
namespace protocol {

namespace {

// Bytes added to each packet for the IP and UDP headers it travelled with.
constexpr int64_t kPacketOverheadBytes = 28;

uint8_t loss_percent(int64_t expected, int64_t arrived) {
  int64_t percent = (expected - arrived) * 100 / expected;
  return static_cast<uint8_t>(std::clamp<int64_t>(percent, 0, 100));
}

uint16_t jitter_at(const std::vector<int64_t>& sorted, double share) {
  return static_cast<uint16_t>(sorted[static_cast<size_t>(share * sorted.size())]);
}

}  // namespace

bool compute_receive_stat(const std::vector<received_packet>& window,
                          simple_receive_stat_data* out) {
  if (window.empty()) return false;
  const received_packet& first = window.front();
  const received_packet& last = window.back();
  int64_t expected = int64_t{last.seq} - first.seq + 1;
  int64_t span = last.receivedMs - first.receivedMs;
  if (span < kMinReceiveWindowMs || expected < kMinReceiveWindowSeqs ||
      expected > kMaxReceiveWindowSeqs) {
    return false;
  }

  simple_receive_stat_data stat;
  stat.meta.seqBegin = first.seq;
  stat.meta.expected = static_cast<uint16_t>(expected);
  stat.meta.duration = static_cast<uint16_t>(span);
  stat.meta.begin = static_cast<uint64_t>(first.receivedMs);

  // Transit offset: receive time less the send time relative to the first packet.
  std::vector<int64_t> offsets;
  offsets.reserve(window.size());
  int64_t bits = 0;
  for (const received_packet& packet : window) {
    uint16_t sent = static_cast<uint16_t>(packet.sentTs - first.sentTs);
    offsets.push_back(packet.receivedMs - sent);
    bits += (int64_t{packet.size} + kPacketOverheadBytes) * 8;
  }
  int64_t base = *std::min_element(offsets.begin(), offsets.end());
  for (int64_t& offset : offsets) offset -= base;
  std::sort(offsets.begin(), offsets.end());

  stat.jitter.base = static_cast<uint16_t>(base - first.receivedMs);
  stat.jitter.max = static_cast<uint16_t>(offsets.back());
  stat.jitter.p95 = jitter_at(offsets, 0.95);
  stat.jitter.p90 = jitter_at(offsets, 0.9);
  stat.jitter.p80 = jitter_at(offsets, 0.8);

  int64_t arrived = static_cast<int64_t>(window.size());
  int64_t below400 = std::lower_bound(offsets.begin(), offsets.end(), 400) - offsets.begin();
  int64_t below800 = std::lower_bound(offsets.begin(), offsets.end(), 800) - offsets.begin();
  stat.loss.lossLate400 = loss_percent(expected, below400);
  stat.loss.lossLate800 = loss_percent(expected, below800);
  stat.loss.loss = loss_percent(expected, arrived);

  uint16_t duration = stat.meta.duration;
  if (duration > 0) {
    stat.bitrate = static_cast<uint16_t>(bits / duration);
    stat.packetRate = static_cast<uint16_t>((arrived * 1000 + 1000) / duration);
  }
  *out = std::move(stat);
  return true;
}

}  // namespace protocol
}  // namespace rtc
}  // namespace tavix
