// The engine's event record: 64 counters and flags that the audio paths set
// and the media engine layer reads, each slot a relaxed atomic (the readers
// want a recent value, never an ordering).
#pragma once

#include <atomic>
#include <cstdint>

namespace TavixRTC {

class EngineEventData {
 public:
  static constexpr int kSlots = 64;
  int32_t Get(int slot) const {
    return InRange(slot) ? slots_[slot].load(std::memory_order_relaxed) : 0;
  }
  void Set(int slot, int32_t value) {
    if (InRange(slot)) slots_[slot].store(value, std::memory_order_relaxed);
  }
  void Add(int slot, int32_t delta) {
    if (InRange(slot)) slots_[slot].fetch_add(delta, std::memory_order_relaxed);
  }

 private:
  static bool InRange(int slot) { return slot >= 0 && slot < kSlots; }
  std::atomic<int32_t> slots_[kSlots] = {};
};

// The process's record.
inline EngineEventData& EngineEvents() {
  static EngineEventData record;
  return record;
}

}  // namespace TavixRTC
