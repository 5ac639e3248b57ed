// Events for tests on the simulated clock: a Wait that is not signalled moves
// the clock to its deadline instead of sleeping.
#pragma once

#include <atomic>

#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/event_wrapper.h"

namespace TavixRTC {
namespace test {

class SimulatedEvent : public EventWrapper {
 public:
  explicit SimulatedEvent(SimulatedClock* clock) : clock_(clock) {}
  bool Set() override {
    signaled_ = true;
    return true;
  }
  bool Reset() override {
    signaled_ = false;
    return true;
  }
  EventTypeWrapper Wait(unsigned long max_time_ms) override {
    if (signaled_.exchange(false)) return kEventSignaled;
    if (max_time_ms != TAVIX_EVENT_INFINITE) clock_->AdvanceTimeMilliseconds(max_time_ms);
    return kEventTimeout;
  }
  bool StartTimer(bool, unsigned long) override { return false; }
  bool StopTimer() override { return true; }

 private:
  SimulatedClock* clock_;
  std::atomic<bool> signaled_{false};
};

class SimulatedEventFactory : public EventFactory {
 public:
  explicit SimulatedEventFactory(SimulatedClock* clock) : clock_(clock) {}
  EventWrapper* CreateEvent() override { return new SimulatedEvent(clock_); }

 private:
  SimulatedClock* clock_;
};

}  // namespace test
}  // namespace TavixRTC
