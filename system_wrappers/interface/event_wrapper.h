// Auto-reset event that can also be driven by a one-shot or periodic timer.
#pragma once

namespace TavixRTC {

enum EventTypeWrapper {
  kEventSignaled = 1,
  kEventError = 2,
  kEventTimeout = 3,
};

// Wait without a time limit.
constexpr unsigned long TAVIX_EVENT_INFINITE = 0xFFFFFFFF;

class EventWrapper {
 public:
  // Null when the system objects cannot be initialised.
  static EventWrapper* Create();

  virtual ~EventWrapper() {}
  // Signals the event; a Set with nobody waiting is kept for the next Wait.
  virtual bool Set() = 0;
  virtual bool Reset() = 0;
  // One Wait consumes one Set. The deadline is measured on the monotonic clock,
  // so a change of the wall-clock time neither stretches nor cuts it.
  virtual EventTypeWrapper Wait(unsigned long max_time_ms) = 0;
  // Sets the event after time_ms, and every time_ms when periodic.
  virtual bool StartTimer(bool periodic, unsigned long time_ms) = 0;
  virtual bool StopTimer() = 0;
};

class EventFactory {
 public:
  virtual ~EventFactory() {}
  virtual EventWrapper* CreateEvent() = 0;
};

class EventFactoryImpl : public EventFactory {
 public:
  ~EventFactoryImpl() override {}
  EventWrapper* CreateEvent() override { return EventWrapper::Create(); }
};

}  // namespace TavixRTC
