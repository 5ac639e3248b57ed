/*
 * Formats the time stamp of each trace line and the two head lines of a trace file. AddTime runs
 * on whichever thread is tracing, so the previous stamps it swaps sit behind a lock; the head
 * lines are made while the base class writes its queue.
 */
#include "system_wrappers/source/trace_posix.h"

#include <sys/time.h>
#include <time.h>

#include <cstdio>
#include <cstring>

namespace TavixRTC {

namespace {

// Compile date and time with the build mode letter.
#ifdef __OPTIMIZE__
constexpr char kBuildStamp[] = __DATE__ " " __TIME__ " r";
#else
constexpr char kBuildStamp[] = __DATE__ " " __TIME__ " d";
#endif

constexpr uint32_t kMaxDeltaMs = 99999;

}  // namespace

TracePosix::TracePosix() : crit_sect_(CriticalSectionWrapper::CreateCriticalSection()) {
  // Seconds, not milliseconds: the first line of each kind then shows a delta
  // of 0 (the difference is out of range).
  const uint32_t now = static_cast<uint32_t>(time(nullptr));
  prev_api_tick_count_ = now;
  prev_tick_count_ = now;
}

TracePosix::~TracePosix() {
  // Comes first, while this class's overrides and lock still exist: the final write of the queue
  // may call them. The base destructor's second call then finds no thread and returns.
  StopThread();
  delete crit_sect_;
}

int TracePosix::AddTime(char* buffer, TraceLevel level) const {
  timeval system_time_high_res;
  if (gettimeofday(&system_time_high_res, nullptr) == -1) return -1;
  tm buffer_tm;
  const time_t seconds = system_time_high_res.tv_sec;
  if (localtime_r(&seconds, &buffer_tm) == nullptr) return -1;
  const uint32_t ms_time = static_cast<uint32_t>(system_time_high_res.tv_usec / 1000);

  uint32_t prev;
  {
    CriticalSectionScoped lock(crit_sect_);
    uint32_t& slot = level == kTraceApiCall ? prev_api_tick_count_ : prev_tick_count_;
    prev = slot;
    slot = ms_time;
  }
  // Unsigned on purpose: 100 after 900 wraps to 4294966496, which the range test below turns into
  // 0.
  uint32_t delta = ms_time - prev;
  // A new second (the millisecond value went down) or no previous line.
  if (prev == 0 || delta > 0x0fffffff) delta = 0;
  if (delta > kMaxDeltaMs) delta = kMaxDeltaMs;

  char stamp[64];
  const int length =
      snprintf(stamp, sizeof(stamp), "(%2u:%2u:%2u:%3u |%5lu) ",
               static_cast<unsigned>(buffer_tm.tm_hour), static_cast<unsigned>(buffer_tm.tm_min),
               static_cast<unsigned>(buffer_tm.tm_sec), ms_time,
               static_cast<unsigned long>(delta));
  // Copied without the terminator, since the caller appends the thread id directly behind these
  // characters.
  memcpy(buffer, stamp, static_cast<size_t>(length));
  return length;
}

int TracePosix::AddBuildInfo(char* buffer) const {
  // The added 1 counts the terminator; WriteToFile overwrites the last counted byte, which would
  // otherwise be a letter.
  return snprintf(buffer, kTraceMaxMessageSize, "Build info: %s", kBuildStamp) + 1;
}

int TracePosix::AddDateTimeInfo(char* buffer) const {
  const time_t now = time(nullptr);
  char date[32];
  if (ctime_r(&now, date) == nullptr) return -1;
  const size_t length = strlen(date);
  if (length > 0 && date[length - 1] == '\n') date[length - 1] = '\0';
  return snprintf(buffer, kTraceMaxMessageSize, "Local Date: %s", date) + 1;
}

}  // namespace TavixRTC
