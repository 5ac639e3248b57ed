// The engine's data streams: at most five per engine, with the send budgets
// the application's stream messages are held to. Used on the application's
// thread (the API) and on the engine thread (the call layer clears it at the
// end of a call), so every operation takes the manager's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace tavix {
namespace rtc {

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

 private:
  struct Stream {
    uint16_t id = 0;
    uint32_t sequence = 0;
    std::deque<uint64_t> sendTimes;
  };
  struct Sent {
    uint64_t at;
    size_t bytes;
  };

  mutable std::mutex lock_;
  std::vector<Stream> streams_;
  std::deque<Sent> sent_;
  size_t sentBytes_ = 0;
  uint16_t counter_ = 0;
};

}  // namespace rtc
}  // namespace tavix
