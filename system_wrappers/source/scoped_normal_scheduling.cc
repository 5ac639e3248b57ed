#include "system_wrappers/interface/scoped_normal_scheduling.h"

#include <pthread.h>

namespace TavixRTC {

ScopedNormalScheduling::ScopedNormalScheduling(bool active) {
  if (!active) return;
  if (pthread_getschedparam(pthread_self(), &policy_, &param_) != 0) return;
  if (policy_ != SCHED_RR && policy_ != SCHED_FIFO) return;
  sched_param normal{};
  // Leaving a real-time policy needs no right; coming back needs only the
  // one the thread was given it with.
  restore_ = pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal) == 0;
}

ScopedNormalScheduling::~ScopedNormalScheduling() {
  if (restore_) pthread_setschedparam(pthread_self(), policy_, &param_);
}

}  // namespace TavixRTC
