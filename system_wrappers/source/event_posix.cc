#include "system_wrappers/source/event_posix.h"

#include <errno.h>

#include "system_wrappers/source/monotonic_time.h"
#include "system_wrappers/source/recursive_mutex.h"

namespace TavixRTC {

EventWrapper* EventWrapper::Create() { return EventPosix::Create(); }

EventWrapper* EventPosix::Create() {
  EventPosix* event = new EventPosix();
  if (!event->Init()) {
    delete event;
    return nullptr;
  }
  return event;
}

EventPosix::EventPosix() {}

bool EventPosix::Init() {
  mutex_ready_ = InitRecursiveMutex(&mutex_);
  if (!mutex_ready_) return false;
  pthread_condattr_t cond_attr;
  if (pthread_condattr_init(&cond_attr) != 0) return false;
  pthread_condattr_setclock(&cond_attr, CLOCK_MONOTONIC);
  cond_ready_ = pthread_cond_init(&cond_, &cond_attr) == 0;
  pthread_condattr_destroy(&cond_attr);
  return cond_ready_;
}

EventPosix::~EventPosix() {
  // A half-made event (its mutex could not be set up) never had a timer.
  if (mutex_ready_) StopTimer();
  if (cond_ready_) pthread_cond_destroy(&cond_);
  if (mutex_ready_) pthread_mutex_destroy(&mutex_);
}

bool EventPosix::Set() {
  if (pthread_mutex_lock(&mutex_) != 0) return false;
  state_ = kUp;
  pthread_cond_broadcast(&cond_);
  pthread_mutex_unlock(&mutex_);
  return true;
}

bool EventPosix::Reset() {
  if (pthread_mutex_lock(&mutex_) != 0) return false;
  state_ = kDown;
  pthread_mutex_unlock(&mutex_);
  return true;
}

EventTypeWrapper EventPosix::Wait(unsigned long max_time_ms) {
  if (max_time_ms == TAVIX_EVENT_INFINITE) {
    if (pthread_mutex_lock(&mutex_) != 0) return kEventError;
    int ret = 0;
    while (state_ == kDown && ret == 0) ret = pthread_cond_wait(&cond_, &mutex_);
    state_ = kDown;
    pthread_mutex_unlock(&mutex_);
    return ret == 0 ? kEventSignaled : kEventError;
  }
  return WaitUntil(AddMilliseconds(MonotonicNow(), max_time_ms));
}

EventTypeWrapper EventPosix::WaitUntil(const timespec& deadline) {
  if (pthread_mutex_lock(&mutex_) != 0) return kEventError;
  int ret = 0;
  // Loop so that a spurious wake-up, or a waiter that lost the race for the
  // signal, waits on until its deadline.
  while (state_ == kDown && ret == 0) ret = pthread_cond_timedwait(&cond_, &mutex_, &deadline);
  EventTypeWrapper result = kEventSignaled;
  if (state_ == kDown) result = ret == ETIMEDOUT ? kEventTimeout : kEventError;
  state_ = kDown;
  pthread_mutex_unlock(&mutex_);
  return result;
}

bool EventPosix::StartTimer(bool periodic, unsigned long time_ms) {
  pthread_mutex_lock(&mutex_);
  bool result;
  if (timer_thread_ == nullptr) {
    timer_event_ = static_cast<EventPosix*>(EventPosix::Create());
    timer_thread_ = ThreadWrapper::CreateThread(Run, this, kRealtimePriority,
                                                "TavixRtc_event_timer_thread");
    periodic_ = periodic;
    time_ = time_ms;
    unsigned int id = 0;
    result = timer_event_ != nullptr && timer_thread_ != nullptr && timer_thread_->Start(id);
    if (!result) {
      // Nothing runs: drop the parts so that a later StartTimer begins afresh.
      delete timer_thread_;
      delete timer_event_;
      timer_thread_ = nullptr;
      timer_event_ = nullptr;
    }
  } else if (periodic_) {
    result = false;
  } else {
    // A one-shot timer starts a new period at once.
    time_ = time_ms;
    created_at_ = {0, 0};
    timer_event_->Set();
    result = true;
  }
  pthread_mutex_unlock(&mutex_);
  return result;
}

bool EventPosix::Run(void* obj) { return static_cast<EventPosix*>(obj)->Process(); }

bool EventPosix::Process() {
  pthread_mutex_lock(&mutex_);
  if (created_at_.tv_sec == 0 && created_at_.tv_nsec == 0) {
    created_at_ = MonotonicNow();
    count_ = 0;
  }
  ++count_;
  // Periods are counted from the reference so that they do not drift.
  timespec deadline = AddMilliseconds(created_at_, static_cast<uint64_t>(time_) * count_);
  pthread_mutex_unlock(&mutex_);

  switch (timer_event_->WaitUntil(deadline)) {
    case kEventSignaled:
      // Restarted or stopping. A restart that came just after the last period
      // ran out has already cleared the reference and the next turn took a
      // new one before this wake-up consumed the restart's signal: clear it
      // again so that the restarted period counts from now as its first.
      pthread_mutex_lock(&mutex_);
      created_at_ = {0, 0};
      pthread_mutex_unlock(&mutex_);
      return true;
    case kEventError:
      return false;
    case kEventTimeout:
      break;
  }

  pthread_mutex_lock(&mutex_);
  if (periodic_ || count_ == 1) Set();
  pthread_mutex_unlock(&mutex_);
  return true;
}

bool EventPosix::StopTimer() {
  pthread_mutex_lock(&mutex_);
  ThreadWrapper* thread = timer_thread_;
  EventPosix* event = timer_event_;
  pthread_mutex_unlock(&mutex_);
  if (thread != nullptr) {
    thread->SetNotAlive();
    if (event != nullptr) event->Set();
    // Stop without the mutex: the timer thread takes it in every turn.
    if (!thread->Stop()) return false;
  } else if (event == nullptr) {
    return true;
  }
  pthread_mutex_lock(&mutex_);
  timer_thread_ = nullptr;
  timer_event_ = nullptr;
  created_at_ = {0, 0};
  count_ = 0;
  pthread_mutex_unlock(&mutex_);
  delete thread;
  delete event;
  return true;
}

}  // namespace TavixRTC
