/*
 * Routes clock readings through one process-wide source pointer, falling back to the real clocks
 * while it is null.
 */
#include "sdk/commons/steady_clock.h"

#include <atomic>
#include <chrono>

namespace tavix {
namespace commons {
namespace {

class system_clocks final : public clock_source {
 public:
  uint64_t steady_ms() const override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  uint64_t system_ms() const override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  }
};

std::atomic<clock_source*> g_source{nullptr};

}  // namespace

// Built on first use, so it also works during the static initialization of other files.
clock_source& real_clock() {
  static system_clocks clocks;
  return clocks;
}

uint64_t steady_now_ms() {
  // Loaded once, so the null test and the call see the same source even if another thread swaps
  // it.
  clock_source* source = g_source.load(std::memory_order_acquire);
  return source ? source->steady_ms() : real_clock().steady_ms();
}

uint64_t system_now_ms() {
  clock_source* source = g_source.load(std::memory_order_acquire);
  return source ? source->system_ms() : real_clock().system_ms();
}

// Returning the old pointer in the same atomic step lets nested guards restore it in reverse
// order.
clock_source* set_clock_source(clock_source* source) {
  return g_source.exchange(source, std::memory_order_acq_rel);
}

}  // namespace commons
}  // namespace tavix
