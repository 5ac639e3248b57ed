/*
 * Puts one data stream back in order. Each arrival goes through doAddPacket, which drops it,
 * passes it on, delivers it or caches it behind a gap, and enters the numbers skipped by a first
 * sending in missing_. getResendSeqList takes the numbers to request from there, and a resent
 * message comes back through the same path. checkStreamBroken gives up on gaps that stay open too
 * long and restarts delivery behind them. A lastDelivered_ of 0 means that the stream has no
 * position, either at its start or after a break.
 */
#include "sdk/rtc/call/stream_message_screener.h"

#include <iterator>
#include <string>

#include "sdk/commons/log.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/rtc/call/call_context.h"

namespace tavix {
namespace rtc {

using commons::log;
using commons::LOG_FILTER_DEBUG;
using commons::LOG_FILTER_ERROR;

namespace {
// Callers test this first so that log arguments are not prepared when debug logging is off.
bool detail() {
  return (commons::log_config::enabled_filters.load() & LOG_FILTER_DEBUG) != 0;
}
}  // namespace

// ---- the missing numbers ----------------------------------------------------

bool StreamMessageScreener::ts_packet_map::add(uint64_t ts, uint32_t seq, const packet_nak& nak) {
  // A number already recorded keeps its first time and its due time, so reporting it again does
  // not postpone giving it up.
  if (bySeq_.count(seq)) return false;
  // Both maps hold the same numbers. The stored iterator lets the exact time entry be erased even
  // when several numbers are due at the same moment.
  auto due = byTime_.emplace(ts, seq);
  bySeq_.emplace(seq, entry{nak, due});
  if (detail()) {
    log(LOG_FILTER_DEBUG, "add packet %u ts %llu packets %u ts_packets %u this %p", seq,
        static_cast<unsigned long long>(ts), static_cast<unsigned>(bySeq_.size()),
        static_cast<unsigned>(byTime_.size()), static_cast<void*>(this));
  }
  return true;
}

bool StreamMessageScreener::ts_packet_map::remove(uint32_t seq) {
  auto it = bySeq_.find(seq);
  if (it == bySeq_.end()) return false;
  // The time entry must go first, because its iterator is stored in the entry erased next.
  byTime_.erase(it->second.due);
  bySeq_.erase(it);
  if (detail()) {
    log(LOG_FILTER_DEBUG, "remove %u packets %u ts_packets %u", seq,
        static_cast<unsigned>(bySeq_.size()), static_cast<unsigned>(byTime_.size()));
  }
  return true;
}

size_t StreamMessageScreener::ts_packet_map::remove_timeout(uint64_t nowMs,
                                                            std::set<uint32_t>& out) {
  size_t n = 0;
  for (auto it = bySeq_.begin(); it != bySeq_.end();) {
    // A number missing since 1000 stays at 5999 and is given up at 6000.
    if (it->second.nak.firstMissing + kGiveUpMs > nowMs) break;
    out.insert(it->first);
    byTime_.erase(it->second.due);
    it = bySeq_.erase(it);
    ++n;
  }
  return n;
}

size_t StreamMessageScreener::ts_packet_map::take_due(uint64_t nowMs, uint32_t intervalMs,
                                                      size_t max, std::vector<uint32_t>& out) {
  size_t taken = 0;
  for (auto it = byTime_.begin(); it != byTime_.end() && taken < max; ++it) {
    if (it->first > nowMs) {
      if (detail()) {
        log(LOG_FILTER_DEBUG, "nakking packets %u ts %llu no need to rexfer now %llu", it->second,
            static_cast<unsigned long long>(it->first), static_cast<unsigned long long>(nowMs));
      }
      break;
    }
    out.push_back(it->second);
    ++taken;
  }
  // Rescheduling waits for a second pass: with an interval of 0 the first loop would otherwise
  // meet the numbers it had just put back. Only the last |taken| elements are touched, as the
  // caller's list may not have been empty.
  for (size_t i = out.size() - taken; i < out.size(); ++i) {
    auto e = bySeq_.find(out[i]);
    if (e == bySeq_.end()) continue;
    ++e->second.nak.count;
    byTime_.erase(e->second.due);
    e->second.due = byTime_.emplace(nowMs + intervalMs, out[i]);
  }
  return taken;
}

// ---- the screener -------------------------------------------------------------

StreamMessageScreener::StreamMessageScreener(CallContext& call, uint32_t uid, uint16_t streamId)
    : call_(call), uid_(uid), streamId_(streamId) {}

int StreamMessageScreener::onFilterPacket(data_stream_packet_t& p) {
  return doAddPacket(p, false);
}

int StreamMessageScreener::onFilterPacket(data_stream_rexferred_packet_t& r) {
  data_stream_packet_t p;
  p.uid = r.uid;
  p.sequence = r.sequence;
  p.length = r.length;
  p.sent_ts = r.sent_ts;
  // A zero time would read as "nothing delivered yet" in checkStreamBroken, so the current time
  // stands in for it.
  p.recv_ts = r.recv_ts != 0 ? r.recv_ts : commons::steady_now_ms();
  p.link_id = r.link_id;
  p.payload = r.payload;
  p.stream_id = r.stream_id;
  return doAddPacket(p, true);
}

bool StreamMessageScreener::addMissing(uint64_t first, uint64_t last, uint64_t at) {
  // An empty range is a success, so that the caller still moves highestKnown_ forward when nothing
  // was skipped.
  if (last < first) return true;
  uint64_t count = last - first + 1;
  // All or nothing: with 10 known, message 211 adds 11 to 210, which is 200 numbers, while message
  // 212 would need 201 and adds none.
  if (count > kMaxGap || missing_.size() + count > kMaxMissing) {
    log(LOG_FILTER_ERROR, "bug!!! detect packet error. previous %u now %u %llu", highestKnown_,
        static_cast<uint32_t>(last), static_cast<unsigned long long>(at));
    return false;
  }
  packet_nak nak;
  nak.firstMissing = at;
  for (uint64_t s = first; s <= last; ++s) missing_.add(at, static_cast<uint32_t>(s), nak);
  return true;
}

int StreamMessageScreener::doAddPacket(data_stream_packet_t& p, bool resent) {
  uint32_t seq = p.sequence;
  if (received_.count(seq)) return 1;
  // 64-bit positions: a stream near the top of the 32-bit range keeps working.
  uint64_t position = lastDelivered_;
  // With position 5, message 1005 is accepted and 1006 dropped. A message dropped here is not
  // recorded as received.
  if (lastDelivered_ != 0 && (seq <= lastDelivered_ || uint64_t{seq} > position + kMaxAhead))
    return 1;
  missing_.remove(seq);
  lastActivity_ = p.recv_ts;
  received_[seq] = p.recv_ts;
  bool logIt = detail();
  // The first message sets the position and is not delivered here; the 0 leaves that to the
  // caller.
  if (lastDelivered_ == 0) {
    if (logIt) log(LOG_FILTER_DEBUG, "send data packet %u last %u", seq, 0u);
    lastDelivered_ = seq;
    lastDeliveredTime_ = p.recv_ts;
    highestKnown_ = seq;
    return 0;
  }
  if (uint64_t{seq} == position + 1) {
    if (logIt) log(LOG_FILTER_DEBUG, "more data packet %u last %u", seq, lastDelivered_);
    lastDelivered_ = seq;
    lastDeliveredTime_ = p.recv_ts;
    if (highestKnown_ < seq) highestKnown_ = seq;
    // The position has already moved, so sendCached can go on from it: with 7 and 8 cached, the
    // arrival of 6 delivers 6, 7 and 8.
    deliver(p);
    sendCached();
    return 1;
  }
  if (logIt) log(LOG_FILTER_DEBUG, "abort data packet %u last %u", seq, lastDelivered_);
  // Only a first sending reveals a gap: with 5 known, message 9 records 6, 7 and 8, due at once.
  if (!resent) {
    if (highestKnown_ == 0) {
      highestKnown_ = seq;
    } else if (highestKnown_ < seq) {
      if (addMissing(uint64_t{highestKnown_} + 1, uint64_t{seq} - 1, p.recv_ts))
        highestKnown_ = seq;
    }
  }
  // An empty message behind a gap is not cached; it ends the stream and flushes what is waiting.
  if (!p.payload.empty()) {
    cached_[seq] = p;
  } else {
    endStream();
  }
  return 1;
}

void StreamMessageScreener::deliver(const data_stream_packet_t& p) {
  call_.host().notifier().onStreamMessage(uid_, streamId_, p.payload.data(), p.payload.size());
}

void StreamMessageScreener::sendCached() {
  bool logIt = detail();
  while (!cached_.empty()) {
    auto it = cached_.begin();
    if (logIt) log(LOG_FILTER_DEBUG, "cached data packet %u last %u", it->first, lastDelivered_);
    if (lastDelivered_ != 0 && it->first <= lastDelivered_) {
      // Left behind by an earlier position: it can never come in order.
      cached_.erase(it);
      continue;
    }
    // Without a position the lowest cached message is taken whatever its number, which is how
    // delivery resumes after a break.
    if (lastDelivered_ != 0 && uint64_t{it->first} != uint64_t{lastDelivered_} + 1) break;
    data_stream_packet_t p = std::move(it->second);
    cached_.erase(it);
    lastDelivered_ = p.sequence;
    lastDeliveredTime_ = p.recv_ts;
    if (highestKnown_ < lastDelivered_) highestKnown_ = lastDelivered_;
    deliver(p);
  }
}

void StreamMessageScreener::endStream() {
  // Must run before the cache is emptied, because the event carries its size.
  notifyBroken(static_cast<int32_t>(missing_.size()), static_cast<int32_t>(cached_.size()));
  bool logIt = detail();
  // Delivery runs from a local copy in ascending order and ignores gaps. The position stays 0, so
  // the next message starts afresh.
  auto cached = std::move(cached_);
  cached_.clear();
  for (const auto& item : cached) {
    if (logIt)
      log(LOG_FILTER_DEBUG, "end stream to send cached data packet %u last %u", item.first,
          lastDelivered_);
    deliver(item.second);
  }
}

void StreamMessageScreener::notifyBroken(int32_t missed, int32_t cached) {
  signal::DataStreamEventData event;
  event.uid = uid_;
  event.streamId = streamId_;
  event.error = kErrorBroken;
  event.missed = missed;
  event.cached = cached;
  // The position is cleared before the signal goes out, so its handlers already find the stream
  // reset.
  lastDelivered_ = 0;
  lastActivity_ = 0;
  lastDeliveredTime_ = 0;
  call_.signals().streamMessageError.emit(event);
}

void StreamMessageScreener::touch(uint32_t lastSeq) {
  // A sync older than the position does not even count as activity; one equal to it does, but
  // reveals nothing missing.
  if (lastDelivered_ > lastSeq) return;
  lastActivity_ = commons::steady_now_ms();
  if (lastDelivered_ == lastSeq) return;
  if (highestKnown_ == 0) {
    highestKnown_ = lastSeq;
  } else if (highestKnown_ < lastSeq) {
    // Here |lastSeq| itself is missing too, since only its number has arrived: with 5 known, a
    // sync of 8 adds 6, 7 and 8.
    if (addMissing(uint64_t{highestKnown_} + 1, lastSeq, lastActivity_)) highestKnown_ = lastSeq;
  }
}

size_t StreamMessageScreener::getResendSeqList(uint64_t nowMs, uint32_t intervalMs,
                                               std::vector<uint32_t>& out) {
  size_t before = out.size();
  size_t n = missing_.take_due(nowMs, intervalMs, kMaxNakCount, out);
  if (n != 0 && detail()) {
    std::string list;
    for (size_t i = before; i < out.size(); ++i) {
      if (!list.empty()) list += ",";
      list += std::to_string(out[i]);
    }
    log(LOG_FILTER_DEBUG, "rexfer '%s' packets, packets %u ts_packets %u", list.c_str(),
        static_cast<unsigned>(missing_.size()), static_cast<unsigned>(missing_.time_size()));
  }
  return n;
}

bool StreamMessageScreener::checkStreamBroken(uint64_t nowMs) {
  // Nothing has been delivered since the start or the last break, so there is nothing to give up.
  if (lastDeliveredTime_ == 0) return false;
  std::set<uint32_t> timedOut;
  missing_.remove_timeout(nowMs, timedOut);
  if (!timedOut.empty()) {
    // Each run of consecutive numbers is reported as its own break. With 4, 5 and 8 timed out and
    // 6, 7 and 9 cached, the first event has 2 missed and 2 cached and releases 6 and 7; the
    // second has 1 and 1 and releases 9.
    while (!timedOut.empty()) {
      auto it = timedOut.begin();
      uint64_t lastMissed = *it;
      int32_t missed = 0;
      while (it != timedOut.end() && uint64_t{*it} == lastMissed + (missed == 0 ? 0 : 1)) {
        lastMissed = *it;
        ++missed;
        it = timedOut.erase(it);
      }
      int32_t cachedRun = 0;
      uint64_t previous = lastMissed;
      for (const auto& item : cached_) {
        if (uint64_t{item.first} > previous + 1) break;
        previous = item.first;
        ++cachedRun;
      }
      // This order matters: the report clears the position, which lets sendCached step over the
      // gap.
      notifyBroken(missed, cachedRun);
      sendCached();
    }
    return true;
  }
  // Silence also breaks a stream: with the last activity at 1000, this holds from 6001 on.
  if (lastActivity_ != 0 && nowMs > lastActivity_ + kGiveUpMs) {
    notifyBroken(0, 0);
    return true;
  }
  return false;
}

void StreamMessageScreener::sweep(uint64_t nowMs, bool full) {
  int erased = 0;
  for (auto it = received_.begin(); it != received_.end();) {
    // The stored value is the arrival time, so |nowMs| acts as a cutoff. The map is unordered:
    // without |full| the pass ends at the first later entry it meets, and older ones may remain.
    if (it->second <= nowMs) {
      it = received_.erase(it);
      ++erased;
    } else if (!full) {
      break;
    } else {
      ++it;
    }
  }
  if (detail()) {
    log(LOG_FILTER_DEBUG, "house keeping: %d erased, %d left", erased,
        static_cast<int>(received_.size()));
  }
}

}  // namespace rtc
}  // namespace tavix
