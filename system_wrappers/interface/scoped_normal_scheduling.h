// Puts the calling thread on the normal scheduler for a scope, when it runs on
// a real-time one, and back afterwards.
//
// A codec's worker threads and the thread that drives them wait for each
// other by spinning and yielding, and a yield on a real-time policy passes the
// processor only to real-time threads. The workers take the policy of the
// thread that opened the codec, often a normal one, while the engine's encode
// thread runs on a real-time policy where the process has the right: on a
// shared processor the spinning driver then holds it until the system's
// real-time limit takes it away. Opened and driven inside this scope, the
// codec's threads all run on the normal policy.
#pragma once

#include <sched.h>

namespace TavixRTC {

class ScopedNormalScheduling {
 public:
  // Inactive (|active| false), it leaves the thread as it is.
  explicit ScopedNormalScheduling(bool active = true);
  ~ScopedNormalScheduling();
  ScopedNormalScheduling(const ScopedNormalScheduling&) = delete;
  ScopedNormalScheduling& operator=(const ScopedNormalScheduling&) = delete;

 private:
  bool restore_ = false;
  int policy_ = SCHED_OTHER;
  sched_param param_{};
};

}  // namespace TavixRTC
