/*
 * Turns the arrivals of a packet stream into loss, jitter and rate figures, one window at a time.
 * receive_window_stat() does the arithmetic and keeps no state; compute_receive_stat() hands it a
 * window the caller holds, BasicReceiveStat a window cut from its own maps. There onReceive()
 * files each accepted packet by sequence number and its number by receive time, and calculate()
 * picks the window by time, fetches its packets by number and removes what it used. lastRts_ and
 * lastSeq_ mark the end of the previous window, so the numbering of successive windows joins
 * without a gap.
 */
#include "sdk/protocol/receive_stat.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <type_traits>

#include "sdk/commons/log.h"

namespace tavix {
namespace rtc {
namespace protocol {

namespace {

// Bytes added to each packet for the IP and UDP headers it travelled with.
constexpr uint32_t kPacketOverheadBytes = 28;
constexpr uint64_t kMax16 = 65535;

bool detail() {
  return (commons::log_config::enabled_filters.load() & commons::LOG_FILTER_DEBUG) != 0;
}

uint16_t saturate16(uint64_t v) {
  return static_cast<uint16_t>(std::min(v, kMax16));
}

// (expected - arrived) per cent of expected, in single precision, truncated.
uint8_t loss_percent(uint64_t expected, uint64_t arrived) {
  // The min() keeps the unsigned subtraction from wrapping when more packets arrived than were
  // expected. expected must not be 0. With 29 of 30 arrived, 1 * 100 / 30 = 3.33 is stored as 3.
  float lost = static_cast<float>(expected - std::min(expected, arrived));
  return static_cast<uint8_t>(lost * 100.0f / static_cast<float>(expected));
}

// The jitter at share of the list's length, the product in single precision:
// a list of 20 gives indexes 19, 18 and 16 for 0.95, 0.9 and 0.8.
uint16_t jitter_at(const std::vector<uint16_t>& sorted, float share) {
  float product = share * static_cast<float>(sorted.size());
  // The list must not be empty, or size() - 1 wraps and there is no entry to return. A single
  // entry gives index 0.
  size_t index = std::min(static_cast<size_t>(static_cast<uint32_t>(product)), sorted.size() - 1);
  return sorted[index];
}

}  // namespace

template <class Seq, class Ts>
bool receive_window_stat(uint64_t rtsBegin, uint64_t rtsEnd, Seq seqBegin, Seq seqEnd,
                         const std::vector<receive_window_packet<Seq, Ts>>& packets,
                         simple_receive_stat_data& out) {
  uint64_t n = packets.size();
  // The cast back to Seq takes the distance modulo its width: in 16 bits, 65530 to 5 is 11, so 12
  // packets are expected. The result is at least 1, which loss_percent() relies on.
  uint64_t expected = static_cast<uint64_t>(static_cast<Seq>(seqEnd - seqBegin)) + 1;
  uint64_t span = rtsEnd >= rtsBegin ? rtsEnd - rtsBegin : 0;

  std::vector<uint16_t> jitters;
  int64_t minTransit = 0;
  if (n > 0) {
    Ts firstTs = packets.front().ts;
    std::vector<int64_t> transits;
    transits.reserve(n);
    for (const auto& p : packets) {
      // Sender and receiver clocks need not agree, because only the distance from the first stamp
      // is used. It is taken modulo the width of Ts: 16-bit stamps 65500 and then 20 are 56 ms
      // apart.
      Ts offset = static_cast<Ts>(p.ts - firstTs);
      transits.push_back(static_cast<int64_t>(p.receivedMs) - static_cast<int64_t>(offset));
    }
    // Subtracting one minimum and saturating both keep the order, so jitters comes out sorted too.
    // The searches and percentiles below depend on that.
    std::sort(transits.begin(), transits.end());
    minTransit = transits.front();
    jitters.reserve(n);
    for (int64_t t : transits) jitters.push_back(saturate16(static_cast<uint64_t>(t - minTransit)));
  }
  uint64_t below400 = std::lower_bound(jitters.begin(), jitters.end(), 400) - jitters.begin();
  uint64_t below800 = std::lower_bound(jitters.begin(), jitters.end(), 800) - jitters.begin();

  out = simple_receive_stat_data();
  out.meta.seqBegin = static_cast<uint32_t>(seqBegin);
  out.meta.expected = static_cast<uint16_t>(expected);
  out.meta.duration = saturate16(span);
  out.meta.begin = rtsBegin;
  out.loss.lossLate400 = loss_percent(expected, below400);
  out.loss.lossLate800 = loss_percent(expected, below800);
  out.loss.loss = loss_percent(expected, n);
  if (n > 0) {
    // The smallest transit relative to the window's start. In a window starting at 1000, a first
    // packet received at 1005 and one stamped 20 ms later received at 1022 have transits 1005 and
    // 1002, so base is 2.
    out.jitter.base = static_cast<uint16_t>(minTransit - static_cast<int64_t>(rtsBegin));
    out.jitter.max = jitters.back();
    out.jitter.p95 = jitter_at(jitters, 0.95f);
    out.jitter.p90 = jitter_at(jitters, 0.9f);
    out.jitter.p80 = jitter_at(jitters, 0.8f);
  }
  // The 32-bit span, not the record's saturated duration: a sparse stream
  // spread over more than 65535 ms must not report higher rates.
  uint32_t span32 =
      static_cast<uint32_t>(std::min<uint64_t>(span, std::numeric_limits<uint32_t>::max()));
  // Bits per millisecond equal kbit/s: 50 packets of 100 bytes over 1000 ms make 50 * 128 * 8 =
  // 51200 bits, a bitrate of 51. A span of 0 leaves both rates at 0.
  if (span32 != 0) {
    uint32_t bytes = 0;
    for (const auto& p : packets) bytes += p.size + kPacketOverheadBytes;
    uint32_t bits = bytes * 8u;
    out.bitrate = saturate16(bits / span32);
    out.packetRate = saturate16((n * 1000 + 1000) / span32);
  }

  bool ok = expected >= kMinReceiveWindowSeqs && expected <= kMaxReceiveWindowSeqs && n > 0;
  if (!ok && detail()) {
    commons::log(commons::LOG_FILTER_DEBUG, "[warn] dump: %llu %llu %u %u\n",
                 static_cast<unsigned long long>(rtsBegin), static_cast<unsigned long long>(rtsEnd),
                 static_cast<unsigned>(seqBegin), static_cast<unsigned>(seqEnd));
    for (const auto& p : packets) {
      commons::log(commons::LOG_FILTER_DEBUG, "%u %u %llu %u\n", static_cast<unsigned>(p.seq),
                   static_cast<unsigned>(p.ts), static_cast<unsigned long long>(p.receivedMs),
                   p.size);
    }
  }
  return ok;
}

// The template's body is in this file alone, so these lines must match the extern declarations in
// the header; another pair of types needs both, or its callers will not link.
// compute_receive_stat() uses the mixed pair, BasicReceiveStat the other two.
template bool receive_window_stat<uint16_t, uint16_t>(
    uint64_t, uint64_t, uint16_t, uint16_t,
    const std::vector<receive_window_packet<uint16_t, uint16_t>>&, simple_receive_stat_data&);
template bool receive_window_stat<uint32_t, uint32_t>(
    uint64_t, uint64_t, uint32_t, uint32_t,
    const std::vector<receive_window_packet<uint32_t, uint32_t>>&, simple_receive_stat_data&);
template bool receive_window_stat<uint32_t, uint16_t>(
    uint64_t, uint64_t, uint32_t, uint32_t,
    const std::vector<receive_window_packet<uint32_t, uint16_t>>&, simple_receive_stat_data&);

bool compute_receive_stat(const std::vector<received_packet>& window,
                          simple_receive_stat_data* out) {
  if (window.empty() || out == nullptr) return false;
  const received_packet& first = window.front();
  const received_packet& last = window.back();
  if (last.receivedMs - first.receivedMs < kMinReceiveWindowMs) return false;
  uint32_t seqBegin = first.seq;
  uint32_t seqEnd = last.seq;
  // If the last arrival's number is a little lower than the first's, this wraps to a huge value
  // and receive_window_stat() refuses the window.
  uint32_t distance = seqEnd - seqBegin;
  // The window's packets in sequence order, each number once (its first arrival).
  using Packet = receive_window_packet<uint32_t, uint16_t>;
  // Keyed by the offset from seqBegin rather than by the number, so that the map stays in sequence
  // order when the numbers wrap.
  std::map<uint32_t, Packet> bySeq;
  for (const received_packet& r : window) {
    uint32_t offset = r.seq - seqBegin;
    // One comparison drops numbers on both sides of the window: for 100 to 120, number 99 has
    // offset 4294967295 and 121 has 21, both above 20.
    if (offset > distance) continue;
    Packet p;
    p.seq = r.seq;
    p.ts = r.sentTs;
    p.size = r.size;
    p.receivedMs = static_cast<uint64_t>(r.receivedMs);
    bySeq.emplace(offset, p);
  }
  std::vector<Packet> packets;
  packets.reserve(bySeq.size());
  for (const auto& item : bySeq) packets.push_back(item.second);
  simple_receive_stat_data stat;
  if (!receive_window_stat<uint32_t, uint16_t>(static_cast<uint64_t>(first.receivedMs),
                                               static_cast<uint64_t>(last.receivedMs), seqBegin,
                                               seqEnd, packets, stat)) {
    return false;
  }
  *out = std::move(stat);
  return true;
}

}  // namespace protocol
}  // namespace rtc

namespace commons {

using rtc::protocol::simple_receive_stat_data;

namespace {
bool detail() {
  return (log_config::enabled_filters.load() & LOG_FILTER_DEBUG) != 0;
}
}  // namespace

template <class Seq, class Ts>
bool BasicReceiveStat<Seq, Ts>::earlier(Seq a, Seq b) {
  using Signed = typename std::make_signed<Seq>::type;
  // The sign of the wrapped difference decides: in 16 bits, 65535 - 2 = 65533 reads as -3, so
  // 65535 is earlier than 2. Numbers exactly half the range apart are each earlier than the other.
  return static_cast<Signed>(static_cast<Seq>(a - b)) < 0;
}

template <class Seq, class Ts>
void BasicReceiveStat<Seq, Ts>::reset() {
  if (detail()) {
    log(LOG_FILTER_DEBUG, "[warn] Receive Stat is to reset. Before: %d %llu %u %u %u %u",
        initialised_ ? 1 : 0, static_cast<unsigned long long>(lastRts_),
        static_cast<unsigned>(lastSeq_), static_cast<unsigned>(latestSeq_),
        static_cast<unsigned>(seqPackets_.size()), static_cast<unsigned>(rtsPackets_.size()));
  }
  initialised_ = false;
  lastRts_ = 0;
  latestRts_ = 0;
  lastSeq_ = 0;
  latestSeq_ = 0;
  seqPackets_.clear();
  rtsPackets_.clear();
}

template <class Seq, class Ts>
void BasicReceiveStat<Seq, Ts>::onReceive(Seq seq, Ts ts, uint64_t receiveTime,
                                          uint32_t payloadSize) {
  latestRts_ = receiveTime;
  if (!initialised_) {
    // Acts as if a previous window had ended just before this packet, so that the first window
    // starts with it. A first number of 0 gives lastSeq_ 65535 in 16 bits, and adding 1 leads back
    // to 0.
    lastRts_ = receiveTime > 0 ? receiveTime - 1 : 0;
    lastSeq_ = static_cast<Seq>(seq - 1);
    latestSeq_ = seq;
    initialised_ = true;
  }
  if (earlier(seq, lastSeq_)) {
    if (detail()) {
      log(LOG_FILTER_DEBUG, "[warn] drop seq %u. reason: seq %u < lastSeq %u.",
          static_cast<unsigned>(seq), static_cast<unsigned>(seq), static_cast<unsigned>(lastSeq_));
    }
    return;
  }
  // calculate() searches from lastRts_ onwards, so an earlier receive time would be neither found
  // nor erased there.
  if (receiveTime < lastRts_) {
    if (detail()) {
      log(LOG_FILTER_DEBUG, "[warn] drop seq %u. reason: receiveTs %llu < lastRts %llu.",
          static_cast<unsigned>(seq), static_cast<unsigned long long>(receiveTime),
          static_cast<unsigned long long>(lastRts_));
    }
    return;
  }
  if (payloadSize > kMaxPayload) {
    if (detail()) {
      log(LOG_FILTER_DEBUG, "[warn] drop seq %u. reason: payloadSize %u > %u.",
          static_cast<unsigned>(seq), payloadSize, kMaxPayload);
    }
    return;
  }
  // Bounds the memory when calculate() is not called or keeps refusing. Everything held goes, this
  // packet is dropped with it, and the next arrival starts afresh.
  if (seqPackets_.size() >= kMaxPackets) {
    if (detail()) {
      log(LOG_FILTER_DEBUG, "[warn] drop seq %u. reason: seqPackets.size() %u > %u.",
          static_cast<unsigned>(seq), static_cast<unsigned>(seqPackets_.size()),
          static_cast<unsigned>(kMaxPackets));
    }
    reset();
    return;
  }
  Packet p;
  p.seq = seq;
  p.ts = ts;
  p.size = payloadSize;
  p.receivedMs = receiveTime;
  // A number already held keeps its first record and adds no receive time.
  if (seqPackets_.emplace(seq, p).second) rtsPackets_.emplace(receiveTime, seq);
  if (earlier(latestSeq_, seq)) latestSeq_ = seq;
}

template <class Seq, class Ts>
void BasicReceiveStat<Seq, Ts>::collect(Seq seqBegin, Seq seqEnd, std::vector<Packet>& out) const {
  // The map sorts by plain value and knows nothing of the wrap. A window from 65530 to 5 is
  // therefore read as 65530 to 65535, then 0 to 5, which keeps the sequence order
  // receive_window_stat() needs.
  if (seqBegin <= seqEnd) {
    for (auto it = seqPackets_.lower_bound(seqBegin);
         it != seqPackets_.end() && it->first <= seqEnd; ++it) {
      out.push_back(it->second);
    }
    return;
  }
  // Across the wrap: up to the largest number, then from the smallest.
  for (auto it = seqPackets_.lower_bound(seqBegin); it != seqPackets_.end(); ++it)
    out.push_back(it->second);
  for (auto it = seqPackets_.begin(); it != seqPackets_.end() && it->first <= seqEnd; ++it)
    out.push_back(it->second);
}

// Refusals up to the distance check leave the held packets for a later call, except that an empty
// rtsPackets_ causes a reset. Once lastRts_ and lastSeq_ have moved, the window is spent whatever
// the result.
template <class Seq, class Ts>
bool BasicReceiveStat<Seq, Ts>::calculate(uint64_t nowMs, uint32_t durationMs,
                                          simple_receive_stat_data& out) {
  bool logIt = detail();
  if (nowMs < lastRts_) {
    if (logIt) {
      log(LOG_FILTER_DEBUG, "[warn] cancel calculate. reason: nowMs %llu < lastRts %llu",
          static_cast<unsigned long long>(nowMs), static_cast<unsigned long long>(lastRts_));
    }
    return false;
  }
  if (durationMs < kMinDurationMs || durationMs > kMaxDurationMs) {
    if (logIt) {
      log(LOG_FILTER_DEBUG,
          "[warn] cancel calculate. reason: invalid durationMs %u, supposed between [%u, %u]",
          durationMs, kMinDurationMs, kMaxDurationMs);
    }
    return false;
  }
  // With durationMs 1000, deferMs_ 500 and lastRts_ 10000, nowMs must reach 11500. Passing this
  // check also means that nowMs - deferMs_ below cannot wrap and lies after lastRts_.
  if (nowMs - lastRts_ < static_cast<uint64_t>(durationMs) + deferMs_) {
    if (logIt) {
      log(LOG_FILTER_DEBUG,
          "[warn] cancel calculate. reason: (nowMs - lastRts) %llu ms < (durationMs + deferMs) %u "
          "ms",
          static_cast<unsigned long long>(nowMs - lastRts_), durationMs + deferMs_);
    }
    return false;
  }
  // Enough time has passed but no arrivals are held. Starting over keeps numbers skipped during
  // the pause from counting as loss in the next window.
  if (rtsPackets_.empty()) {
    if (logIt) log(LOG_FILTER_DEBUG, "[warn] cancel calculate. reason: rtsPackets.empty()");
    reset();
    return false;
  }
  // The search includes lastRts_ itself, because packets sharing the previous window's last
  // receive time may still be held.
  auto begin = rtsPackets_.lower_bound(lastRts_);
  if (begin == rtsPackets_.end()) {
    if (logIt) {
      log(LOG_FILTER_DEBUG,
          "[warn] cancel calculate. reason: rtsPacket.lower_bound(%llu) is null. rtsPackets.size() "
          "%u",
          static_cast<unsigned long long>(lastRts_), static_cast<unsigned>(rtsPackets_.size()));
    }
    return false;
  }
  // The window ends with the first arrival at or after the cut, or with the last one held if there
  // is none. end cannot precede begin, since the cut lies after lastRts_.
  auto end = rtsPackets_.lower_bound(nowMs - deferMs_);
  if (end == rtsPackets_.end()) end = std::prev(rtsPackets_.end());
  uint64_t rtsBegin = begin->first;
  uint64_t rtsEnd = end->first;
  if (rtsEnd - rtsBegin < kMinDurationMs) {
    if (logIt) {
      log(LOG_FILTER_DEBUG,
          "[warn] cancel calculate. reason: (rtsBegin - rtsEnd) = (%llu - %llu) = %llu < %u",
          static_cast<unsigned long long>(rtsEnd), static_cast<unsigned long long>(rtsBegin),
          static_cast<unsigned long long>(rtsEnd - rtsBegin), kMinDurationMs);
    }
    return false;
  }
  auto last = std::next(end);
  Seq seqEnd = begin->second;
  for (auto it = begin; it != last; ++it) {
    if (earlier(seqEnd, it->second)) seqEnd = it->second;
  }
  // Continues from the previous window, not from the lowest number that arrived, so losses at the
  // joint are counted. It has to be computed before lastSeq_ moves.
  Seq seqBegin = static_cast<Seq>(lastSeq_ + 1);
  Seq distance = static_cast<Seq>(seqEnd - seqBegin);
  constexpr Seq kMinDistance = static_cast<Seq>(rtc::protocol::kMinReceiveWindowSeqs);
  constexpr Seq kMaxDistance = static_cast<Seq>(kMaxPackets);
  // distance is the expected count less one. If nothing newer than lastSeq_ arrived, seqEnd equals
  // it and the distance wraps to the largest Seq, which the upper bound refuses.
  if (distance < kMinDistance || distance > kMaxDistance) {
    if (logIt) {
      log(LOG_FILTER_DEBUG,
          "[warn] cancel calculate. reason: invalid seq distance (%u - %u) = %u. supposed between "
          "[%u, %u]",
          static_cast<unsigned>(seqEnd), static_cast<unsigned>(seqBegin),
          static_cast<unsigned>(distance), static_cast<unsigned>(kMinDistance),
          static_cast<unsigned>(kMaxDistance));
    }
    return false;
  }
  lastRts_ = rtsEnd;
  lastSeq_ = seqEnd;
  std::vector<Packet> packets;
  // Fetching by number brings in packets of this range that arrived after rtsEnd, during the defer
  // time, so they count as received.
  collect(seqBegin, seqEnd, packets);
  if (packets.empty()) {
    if (logIt) {
      log(LOG_FILTER_DEBUG, "[warn] cancel calculate. reason: empty packets for seq in (%u, %u)",
          static_cast<unsigned>(seqBegin), static_cast<unsigned>(seqEnd));
    }
    // The window is consumed: its receive times must not linger.
    rtsPackets_.erase(begin, last);
    return false;
  }
  // On refusal out has already been overwritten, so a caller must go by the return value.
  if (!rtc::protocol::receive_window_stat<Seq, Ts>(rtsBegin, rtsEnd, seqBegin, seqEnd, packets,
                                                   out)) {
    reset();
    return false;
  }
  // Only the window's own receive times go. The time of a packet that was collected although it
  // came after rtsEnd stays for the next window.
  rtsPackets_.erase(begin, last);
  for (const Packet& p : packets) seqPackets_.erase(p.seq);
  return true;
}

template <class Seq, class Ts>
bool BasicReceiveStat<Seq, Ts>::getLatestSeq(Seq& seq) const {
  if (!initialised_) return false;
  seq = latestSeq_;
  return true;
}

template class BasicReceiveStat<uint16_t, uint16_t>;
template class BasicReceiveStat<uint32_t, uint32_t>;

}  // namespace commons
}  // namespace tavix
