// Named threads that call a run function until it returns false or they are stopped.
#pragma once

namespace TavixRTC {

// Returning false ends the thread.
typedef bool (*ThreadRunFunction)(void* obj);

enum ThreadPriority : int {
  kLowPriority = 1,
  kNormalPriority = 2,
  kHighPriority = 3,
  kHighestPriority = 4,
  kRealtimePriority = 5,
};

// Longest thread name kept (longer names are cut).
constexpr int kThreadMaxNameLength = 63;

class ThreadWrapper {
 public:
  // Not yet running; null when the thread attributes cannot be set up. A null
  // name gives an unnamed thread.
  static ThreadWrapper* CreateThread(ThreadRunFunction run, void* obj = nullptr,
                                     ThreadPriority priority = kNormalPriority,
                                     const char* name = nullptr);
  // The same, with a function called once after the loop has ended.
  static ThreadWrapper* CreateThreadEx(ThreadRunFunction run, ThreadRunFunction stop, void* obj,
                                       ThreadPriority priority, const char* name);

  // Kernel thread id of the calling thread (what the trace prints).
  static unsigned int GetThreadId();

  virtual ~ThreadWrapper() {}
  // The thread ends after its current turn.
  virtual void SetNotAlive() = 0;
  // False only when the thread could not be created; id is left unchanged.
  virtual bool Start(unsigned int& id) = 0;
  virtual bool SetAffinity(const int* /*processors*/, unsigned int /*count*/) { return false; }
  // Waits up to 10 s for the thread to finish; false when it is still running.
  virtual bool Stop() = 0;
};

// The scheduler priority for |priority| within the round-robin range [min, max].
int ConvertToSystemPriority(ThreadPriority priority, int min, int max);

}  // namespace TavixRTC
