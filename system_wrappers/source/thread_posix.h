/*
 * Puts a single pthread behind the ThreadWrapper interface. Objects come from Create, as the
 * constructor is private; the setup in Construct is a separate step because it returns a bool,
 * which a constructor cannot do.
 */
#pragma once

#include <pthread.h>

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"

namespace TavixRTC {

class ThreadPosix : public ThreadWrapper {
 public:
  static ThreadWrapper* Create(ThreadRunFunction run, ThreadRunFunction stop, void* obj,
                               ThreadPriority priority, const char* name);
  ~ThreadPosix() override;

  void SetNotAlive() override;
  bool Start(unsigned int& id) override;
  bool Stop() override;

  // The thread body; public for the pthread entry point.
  void Run();

 private:
  ThreadPosix(ThreadRunFunction run, ThreadRunFunction stop, void* obj, ThreadPriority priority,
              const char* name);
  bool Construct();

  ThreadRunFunction run_function_;
  ThreadRunFunction stop_function_;
  void* obj_;
  CriticalSectionWrapper* crit_state_;
  bool alive_ = false;
  bool dead_ = true;
  ThreadPriority prio_;
  EventWrapper* event_;
  // One byte more than the longest name, for the terminator.
  char name_[kThreadMaxNameLength + 1];
  bool set_thread_name_ = false;
  pthread_attr_t attr_;
  bool attr_ready_ = false;
  // pthread_t has no portable null value, so this field alone cannot tell whether it holds a
  // thread.
  pthread_t thread_{};
  bool started_ = false;  // a system thread exists that has not been joined
};

}  // namespace TavixRTC
