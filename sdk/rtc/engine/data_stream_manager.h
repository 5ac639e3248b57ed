// The engine's data streams: at most five per engine, with the send budgets
// the application's stream messages are held to. Used on the application's
// thread (the API) and on the engine thread (the call layer clears it at the
// end of a call), so every operation takes the manager's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace tavix {
namespace rtc {

// One stream of the table as the call layer reads it: the last sequence
// number sent and the count of sync messages sent for it.
struct DataStreamEntry {
  uint16_t streamId = 0;
  uint32_t lastSequence = 0;
  uint32_t syncCounter = 0;
};

class DataStreamManager {
 public:
  static constexpr int kMaxStreams = 5;
  static constexpr size_t kMaxBytesPerSecond = 6144;
  static constexpr size_t kMaxMessagesPerSecond = 30;
  static constexpr uint16_t kReliableBit = 0x8000;
  static constexpr uint16_t kOrderedBit = 0x4000;

  // A new stream id (running number from 1, bit 15 reliable, bit 14
  // ordered); 0 when five streams exist.
  uint16_t allocStreamId(bool reliable, bool ordered);
  // Checks the id (-2 unknown) and the budgets of the last 1000 ms (-115 all
  // streams together over 6144 bytes, -12 one stream over 30 messages); on
  // success counts the message and gives its sequence number; 0.
  int onSendStreamMessage(uint16_t streamId, size_t length, uint32_t& sequence);
  // Forgets every stream and the running number.
  void clear();
  size_t size() const;

  // The call layer's view: it holds lock() while it walks or clears the
  // table, and calls the two below only under it.
  std::mutex& lock() { return lock_; }
  std::vector<DataStreamEntry>& streamsLocked() { return streams_; }
  void resetCounterLocked() { counter_ = 0; }

 private:
  struct Sent {
    uint64_t at;
    size_t bytes;
  };

  mutable std::mutex lock_;
  std::vector<DataStreamEntry> streams_;
  // Send times of the last 1000 ms per stream id; entries of streams the
  // call layer removed are dropped at the next allocation.
  std::unordered_map<uint16_t, std::deque<uint64_t>> sendTimes_;
  std::deque<Sent> sent_;
  size_t sentBytes_ = 0;
  uint16_t counter_ = 0;
};

}  // namespace rtc
}  // namespace tavix
