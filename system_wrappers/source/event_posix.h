#pragma once

#include <pthread.h>
#include <time.h>

#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"

namespace TavixRTC {

class EventPosix : public EventWrapper {
 public:
  static EventWrapper* Create();
  ~EventPosix() override;

  bool Set() override;
  bool Reset() override;
  EventTypeWrapper Wait(unsigned long max_time_ms) override;
  bool StartTimer(bool periodic, unsigned long time_ms) override;
  bool StopTimer() override;

 private:
  EventPosix();
  bool Init();
  // Waits until an absolute time of the monotonic clock.
  EventTypeWrapper WaitUntil(const timespec& deadline);
  static bool Run(void* obj);
  bool Process();

  enum State { kUp = 1, kDown = 2 };

  pthread_cond_t cond_;
  pthread_mutex_t mutex_;
  bool cond_ready_ = false;
  bool mutex_ready_ = false;
  ThreadWrapper* timer_thread_ = nullptr;
  EventPosix* timer_event_ = nullptr;
  timespec created_at_{0, 0};  // reference time of the timer; zero: take a new one
  bool periodic_ = false;
  unsigned long time_ = 0;
  unsigned long count_ = 0;
  State state_ = kDown;
};

}  // namespace TavixRTC
