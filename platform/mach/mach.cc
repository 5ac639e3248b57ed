/*
 * Serves the clock, thread identity and processor count from Linux calls; its only state is a full
 * name kept per thread and a process-wide processor override.
 */
#include "platform/mach/mach.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace platform {
namespace {
thread_local std::string t_thread_name;
std::atomic<int> g_processor_override{0};
}  // namespace

uint64_t MachAbsoluteTime() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

MachTimebaseInfo MachTimebase() { return {1, 1}; }

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void SetCurrentThreadName(const std::string& name) {
  t_thread_name = name;
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string CurrentThreadName() {
  // A thread not named through SetCurrentThreadName, or named with an empty string, gets the
  // kernel's name; 16 bytes hold its 15 characters and the terminator.
  if (!t_thread_name.empty()) return t_thread_name;
  char buf[16] = {0};
  pthread_getname_np(pthread_self(), buf, sizeof(buf));
  return buf;
}

int ProcessorCount() {
  int forced = g_processor_override.load();
  if (forced > 0) return forced;
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 when it cannot tell, which counts as one processor.
  return n > 0 ? static_cast<int>(n) : 1;
}

void SetProcessorCountForTesting(int count) { g_processor_override.store(count); }

}  // namespace platform
