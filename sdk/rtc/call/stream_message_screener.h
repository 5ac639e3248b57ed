// The receiving end of one remote user's data stream: it drops duplicates,
// delivers messages in sequence order (the first of a stream, or the first
// after a break, passes on for the call manager to deliver), keeps messages
// that arrive behind a gap, records the missing numbers for retransmission
// requests, learns from the sender's sync messages what was sent, and gives a
// gap up after 5000 ms with the call's streamMessageError signal.
// Engine thread only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "sdk/rtc/call_base/rtc_packet.h"

namespace tavix {
namespace rtc {

class CallContext;

class StreamMessageScreener {
 public:
  static constexpr uint64_t kGiveUpMs = 5000;
  static constexpr uint32_t kMaxAhead = 1000;  // messages beyond the position
  static constexpr uint32_t kMaxGap = 200;     // numbers one gap may add
  static constexpr size_t kMaxMissing = 1000;  // numbers kept missing at once
  static constexpr size_t kMaxNakCount = 10;   // numbers per request
  static constexpr int32_t kErrorBroken = 117;

  struct packet_nak {
    uint32_t count = 0;
    uint64_t firstMissing = 0;
  };

  // The missing numbers by due time and by sequence number.
  class ts_packet_map {
   public:
    using by_time = std::multimap<uint64_t, uint32_t>;
    struct entry {
      packet_nak nak;
      by_time::iterator due;
    };
    bool add(uint64_t ts, uint32_t seq, const packet_nak& nak);
    bool remove(uint32_t seq);
    // Removes, in ascending sequence order up to the first younger one, the
    // numbers found missing at least kGiveUpMs before |nowMs|.
    size_t remove_timeout(uint64_t nowMs, std::set<uint32_t>& out);
    // Up to |max| numbers due by |nowMs|, earliest first; each is counted
    // and next due |intervalMs| later.
    size_t take_due(uint64_t nowMs, uint32_t intervalMs, size_t max, std::vector<uint32_t>& out);
    size_t size() const { return bySeq_.size(); }
    size_t time_size() const { return byTime_.size(); }
    bool contains(uint32_t seq) const { return bySeq_.count(seq) != 0; }

   private:
    by_time byTime_;
    std::map<uint32_t, entry> bySeq_;
  };

  StreamMessageScreener(CallContext& call, uint32_t uid, uint16_t streamId);

  // 1: handled here (delivered, cached or dropped); 0: the message passes on.
  int onFilterPacket(data_stream_packet_t& p);
  int onFilterPacket(data_stream_rexferred_packet_t& p);
  // A sync message: |lastSeq| is the last number the sender sent.
  void touch(uint32_t lastSeq);
  size_t getResendSeqList(uint64_t nowMs, uint32_t intervalMs, std::vector<uint32_t>& out);
  // True when a break has just been reported.
  bool checkStreamBroken(uint64_t nowMs);
  void sweep(uint64_t nowMs, bool full);

  uint32_t lastDelivered() const { return lastDelivered_; }
  uint32_t highestKnown() const { return highestKnown_; }
  size_t missingCount() const { return missing_.size(); }
  size_t cachedCount() const { return cached_.size(); }
  size_t receivedCount() const { return received_.size(); }

 private:
  int doAddPacket(data_stream_packet_t& p, bool resent);
  // Adds first..last (inclusive) as missing at |at|; false when refused.
  bool addMissing(uint64_t first, uint64_t last, uint64_t at);
  void deliver(const data_stream_packet_t& p);
  void sendCached();
  void endStream();
  void notifyBroken(int32_t missed, int32_t cached);

  CallContext& call_;
  uint32_t uid_;
  uint16_t streamId_;
  std::unordered_map<uint32_t, uint64_t> received_;
  std::map<uint32_t, data_stream_packet_t> cached_;
  uint32_t lastDelivered_ = 0;
  uint64_t lastDeliveredTime_ = 0;
  uint64_t lastActivity_ = 0;
  uint32_t highestKnown_ = 0;
  ts_packet_map missing_;
};

}  // namespace rtc
}  // namespace tavix
