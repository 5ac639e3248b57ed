#include "system_wrappers/source/thread_posix.h"

#include <errno.h>
#include <sched.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "platform/mach/mach.h"
#include "system_wrappers/interface/sleep.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {

void* StartThread(void* obj) {
  static_cast<ThreadPosix*>(obj)->Run();
  return nullptr;
}

constexpr size_t kStackSize = 1024 * 1024;
constexpr unsigned long kStartTimeoutMs = 10000;
constexpr int kStopPollIntervalMs = 10;
constexpr int kStopPolls = 1000;

}  // namespace

int SleepMs(int ms) {
  timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = (ms % 1000) * 1000000L;
  return nanosleep(&t, nullptr);
}

int ConvertToSystemPriority(ThreadPriority priority, int min, int max) {
  switch (priority) {
    case kNormalPriority:
      return (min + max - 1) / 2;
    case kHighPriority:
      return std::max(max - 3, min + 1);
    case kHighestPriority:
      return std::max(max - 2, min + 1);
    case kRealtimePriority:
      return max - 1;
    case kLowPriority:
    default:
      return min + 1;
  }
}

unsigned int ThreadWrapper::GetThreadId() { return platform::CurrentThreadId(); }

ThreadWrapper* ThreadWrapper::CreateThread(ThreadRunFunction run, void* obj,
                                           ThreadPriority priority, const char* name) {
  return ThreadPosix::Create(run, nullptr, obj, priority, name);
}

ThreadWrapper* ThreadWrapper::CreateThreadEx(ThreadRunFunction run, ThreadRunFunction stop,
                                             void* obj, ThreadPriority priority,
                                             const char* name) {
  return ThreadPosix::Create(run, stop, obj, priority, name);
}

ThreadWrapper* ThreadPosix::Create(ThreadRunFunction run, ThreadRunFunction stop, void* obj,
                                   ThreadPriority priority, const char* name) {
  ThreadPosix* thread = new ThreadPosix(run, stop, obj, priority, name);
  if (!thread->Construct()) {
    delete thread;
    return nullptr;
  }
  return thread;
}

ThreadPosix::ThreadPosix(ThreadRunFunction run, ThreadRunFunction stop, void* obj,
                         ThreadPriority priority, const char* name)
    : run_function_(run),
      stop_function_(stop),
      obj_(obj),
      crit_state_(CriticalSectionWrapper::CreateCriticalSection()),
      prio_(priority),
      event_(EventWrapper::Create()) {
  name_[0] = '\0';
  if (name != nullptr) {
    set_thread_name_ = true;
    strncpy(name_, name, kThreadMaxNameLength);
    name_[kThreadMaxNameLength] = '\0';
  }
}

bool ThreadPosix::Construct() {
  attr_ready_ = pthread_attr_init(&attr_) == 0;
  return attr_ready_ && event_ != nullptr;
}

ThreadPosix::~ThreadPosix() {
  // A thread that did not finish in Stop keeps running on its own.
  if (started_) pthread_detach(thread_);
  if (attr_ready_) pthread_attr_destroy(&attr_);
  delete event_;
  delete crit_state_;
}

bool ThreadPosix::Start(unsigned int& /*id*/) {
  if (started_) return false;  // a thread object is started once
  // The thread stays joinable: Stop joins it once it has left its loop, so the
  // owner may free this object without the thread still touching it.
  int result = pthread_attr_setdetachstate(&attr_, PTHREAD_CREATE_JOINABLE);
  result |= pthread_attr_setstacksize(&attr_, kStackSize);
  event_->Reset();
  if (result != 0) return false;
  {
    CriticalSectionScoped cs(crit_state_);
    dead_ = false;
  }
  if (pthread_create(&thread_, &attr_, &StartThread, this) != 0) {
    CriticalSectionScoped cs(crit_state_);
    dead_ = true;
    return false;
  }
  started_ = true;

  if (event_->Wait(kStartTimeoutMs) != kEventSignaled) {
    Trace::Add(kTraceError, kTraceUtility, -1, "posix thread event never triggered");
    return true;
  }

  const int min_prio = sched_get_priority_min(SCHED_RR);
  const int max_prio = sched_get_priority_max(SCHED_RR);
  if (min_prio == -1 || max_prio == -1) {
    Trace::Add(kTraceError, kTraceUtility, -1,
               "unable to retreive min or max priority for threads");
    return true;
  }
  if (max_prio - min_prio < 3) return true;
  sched_param param;
  param.sched_priority = ConvertToSystemPriority(prio_, min_prio, max_prio);
  // A process without the right to real-time scheduling (EPERM) keeps the
  // thread on the normal scheduler without a word: that is the usual case for
  // an application, and every thread start would otherwise log an error. Only
  // a priority the system calls invalid is worth a line.
  if (pthread_setschedparam(thread_, SCHED_RR, &param) == EINVAL) {
    Trace::Add(kTraceError, kTraceUtility, -1, "unable to set thread priority");
  }
  return true;
}

void ThreadPosix::Run() {
  {
    CriticalSectionScoped cs(crit_state_);
    alive_ = true;
  }
  event_->Set();

  if (set_thread_name_) {
    platform::SetCurrentThreadName(name_);
    Trace::Add(kTraceStateInfo, kTraceUtility, -1, "Thread with name:%s started ", name_);
  } else {
    Trace::Add(kTraceStateInfo, kTraceUtility, -1, "Thread without name started");
  }

  bool alive = true;
  while (alive) {
    const bool result = run_function_(obj_);
    CriticalSectionScoped cs(crit_state_);
    if (!result) alive_ = false;
    alive = alive_;
  }

  if (stop_function_ != nullptr) stop_function_(obj_);

  if (set_thread_name_) {
    // The trace's own writer does not report its end: the trace is going away.
    if (strcmp(name_, kTraceThreadName) != 0) {
      Trace::Add(kTraceStateInfo, kTraceUtility, -1, "Thread with name:%s stopped", name_);
    }
  } else {
    Trace::Add(kTraceStateInfo, kTraceUtility, -1, "Thread without name stopped");
  }
  CriticalSectionScoped cs(crit_state_);
  dead_ = true;
}

void ThreadPosix::SetNotAlive() {
  CriticalSectionScoped cs(crit_state_);
  alive_ = false;
}

bool ThreadPosix::Stop() {
  bool dead;
  {
    CriticalSectionScoped cs(crit_state_);
    alive_ = false;
    dead = dead_;
  }
  for (int i = 0; i < kStopPolls && !dead; ++i) {
    SleepMs(kStopPollIntervalMs);
    CriticalSectionScoped cs(crit_state_);
    dead = dead_;
  }
  if (!dead) return false;
  if (started_) {
    pthread_join(thread_, nullptr);
    started_ = false;
  }
  return true;
}

}  // namespace TavixRTC
