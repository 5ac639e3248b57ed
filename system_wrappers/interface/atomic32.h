// An atomic 32-bit integer; every operation is a full barrier.
#pragma once

#include <atomic>
#include <cstdint>

namespace TavixRTC {

class Atomic32 {
 public:
  explicit Atomic32(int32_t initial_value = 0) : value_(initial_value) {}
  ~Atomic32() {}

  // Each returns the new value.
  int32_t operator++() { return value_.fetch_add(1) + 1; }
  int32_t operator--() { return value_.fetch_sub(1) - 1; }
  int32_t operator+=(int32_t value) { return value_.fetch_add(value) + value; }
  int32_t operator-=(int32_t value) { return value_.fetch_sub(value) - value; }

  // Stores new_value when the value equals compare_value; true when it stored.
  bool CompareExchange(int32_t new_value, int32_t compare_value) {
    return value_.compare_exchange_strong(compare_value, new_value);
  }
  int32_t Value() const { return value_.load(); }

  Atomic32(const Atomic32&) = delete;
  Atomic32& operator=(const Atomic32&) = delete;

 private:
  alignas(4) std::atomic<int32_t> value_;
};

}  // namespace TavixRTC
