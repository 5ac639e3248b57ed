/*
 * Answers how much processor time and memory this task and the machine's processors use, read from
 * /proc, sysconf and the kernel's clocks. Each public read first looks, under one mutex, for an
 * answer set by a test hook and goes to the system only when there is none. Thread use is the one
 * stateful read: it is worked out against the previous sample, so a call sets the start of the
 * interval the next call measures. The other reads keep nothing between calls.
 */
#include "platform/mach/task_usage.h"

#include <dirent.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace platform {
namespace {

// A flag beside an optional keeps three cases apart: flag false reads the system, flag true with a
// value answers that value, flag true with nullopt makes the read fail. The two counts need no
// flag, as zero or less means no override.
struct overrides {
  bool threads_set = false;
  std::optional<std::vector<ThreadUsage>> threads;
  bool ticks_set = false;
  std::optional<std::vector<ProcessorTicks>> ticks;
  bool resident_set = false;
  std::optional<uint64_t> resident;
  int configured = 0;
  bool times_set = false;
  std::optional<std::pair<uint64_t, uint64_t>> times;
  int allowed = 0;
};

// Guards g_overrides and also g_previous, which system_threads reads and replaces without locking
// itself.
std::mutex g_mutex;
overrides g_overrides;

// Per thread id: processor ticks used and the wall clock ticks at the last
// sample, so each sample measures the time since the one before.
struct thread_sample {
  uint64_t used;
  uint64_t at;
};
std::map<long, thread_sample> g_previous;

// Boot-time clock in clock ticks, the base in which stat lines give start times, so the two can be
// subtracted. At 100 ticks a second, 12 s and 345000000 ns give 1200 + 34 = 1234.
uint64_t clock_ticks_now(long hz) {
  timespec ts;
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * hz + static_cast<uint64_t>(ts.tv_nsec) * hz / 1000000000ull;
}

// utime + stime and the start time (fields 14, 15 and 22) of a stat line.
bool parse_stat(const std::string& line, uint64_t* used, uint64_t* started) {
  // The command name in parentheses may itself hold spaces or ')', as in "7 (a) b) S 1", so only
  // the last ')' marks its end.
  size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  uint64_t utime = 0, stime = 0, start = 0;
  for (int index = 3; rest >> field; ++index) {
    if (index == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (index == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
    if (index == 22) {
      start = std::strtoull(field.c_str(), nullptr, 10);
      *used = utime + stime;
      *started = start;
      return true;
    }
  }
  // A line that stops before field 22 fails and leaves both outputs untouched.
  return false;
}

bool system_threads(std::vector<ThreadUsage>* threads) {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return false;
  const long hz = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
  const uint64_t now = clock_ticks_now(hz);
  // Holds only the threads found in this pass, so ended ones drop out at the swap and g_previous
  // does not keep growing.
  std::map<long, thread_sample> seen;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    long tid = std::strtol(entry->d_name, nullptr, 10);
    std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/stat");
    std::string line;
    uint64_t used = 0, started = 0;
    if (!std::getline(in, line) || !parse_stat(line, &used, &started)) continue;  // the thread ended
    thread_sample base{0, started};
    auto previous = g_previous.find(tid);
    if (previous != g_previous.end()) base = previous->second;
    uint64_t span = now > base.at ? now - base.at : 0;
    uint64_t spent = used > base.used ? used - base.used : 0;
    // 30 ticks spent in a span of 40 give 750. The cap keeps tick rounding from passing 1000, and
    // a second sample within the same tick has no span and gives 0.
    uint32_t usage = span > 0 ? static_cast<uint32_t>(std::min<uint64_t>(1000, spent * 1000 / span)) : 0;
    threads->push_back(ThreadUsage{usage, false});
    seen[tid] = thread_sample{used, now};
  }
  closedir(dir);
  g_previous.swap(seen);
  return true;
}

// Keeps the counter modulo 2^32, so 4294967301 becomes 5; the unsigned difference of two samples
// still holds across one wrap.
uint32_t low32(unsigned long long value) { return static_cast<uint32_t>(value); }

bool system_ticks(std::vector<ProcessorTicks>* processors) {
  std::ifstream in("/proc/stat");
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // Takes "cpu0", "cpu1" and so on; the total line has a space after "cpu" and would count every
    // processor twice.
    if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
    // The skipped label is not counted, so 4 means user to idle were read; later columns a line
    // lacks stay 0.
    if (std::sscanf(line.c_str(), "%*s %llu %llu %llu %llu %llu %llu %llu", &user, &nice, &system, &idle, &iowait,
                    &irq, &softirq) < 4) {
      continue;
    }
    // Interrupt work is work of the system; waiting for input is idle time.
    processors->push_back(ProcessorTicks{low32(user), low32(system + irq + softirq), low32(idle + iowait), low32(nice)});
  }
  return !processors->empty();
}

}  // namespace

bool TaskThreadUsage(std::vector<ThreadUsage>* threads) {
  threads->clear();
  // Held through system_threads too, since two overlapping samples would mix up g_previous.
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_overrides.threads_set) {
    if (!g_overrides.threads) return false;
    *threads = *g_overrides.threads;
    return true;
  }
  return system_threads(threads);
}

bool HostProcessorTicks(std::vector<ProcessorTicks>* processors) {
  processors->clear();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_overrides.ticks_set) {
      if (!g_overrides.ticks) return false;
      *processors = *g_overrides.ticks;
      return true;
    }
  }
  return system_ticks(processors);
}

bool TaskResidentSize(uint64_t* bytes) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_overrides.resident_set) {
      if (!g_overrides.resident) return false;
      *bytes = *g_overrides.resident;
      return true;
    }
  }
  std::ifstream in("/proc/self/statm");
  unsigned long long total = 0, resident = 0;
  if (!(in >> total >> resident)) return false;
  *bytes = resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return true;
}

int ConfiguredProcessorCount() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_overrides.configured > 0) return g_overrides.configured;
  }
  long n = sysconf(_SC_NPROCESSORS_CONF);
  return n > 0 ? static_cast<int>(n) : 1;
}

bool TaskProcessorTime(uint64_t* used_ns, uint64_t* alive_ns) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_overrides.times_set) {
      if (!g_overrides.times) return false;
      *used_ns = g_overrides.times->first;
      *alive_ns = g_overrides.times->second;
      return true;
    }
  }
  // The process clock counts the threads that ended too, to the nanosecond;
  // a sum over the living threads' ticks loses both.
  timespec cpu{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu) != 0) return false;
  std::ifstream in("/proc/self/stat");
  std::string line;
  uint64_t used_ticks = 0, started = 0;
  if (!std::getline(in, line) || !parse_stat(line, &used_ticks, &started)) return false;
  const long hz = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const uint64_t now_ns = static_cast<uint64_t>(boot.tv_sec) * 1000000000ull + static_cast<uint64_t>(boot.tv_nsec);
  // At 100 ticks a second one tick is 10000000 ns, so a start at tick 500 is 5 s after boot.
  const uint64_t start_ns = started * (1000000000ull / static_cast<uint64_t>(hz));
  *used_ns = static_cast<uint64_t>(cpu.tv_sec) * 1000000000ull + static_cast<uint64_t>(cpu.tv_nsec);
  *alive_ns = now_ns > start_ns ? now_ns - start_ns : 0;
  return true;
}

int AllowedProcessorCount() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_overrides.allowed > 0) return g_overrides.allowed;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  cpu_set_t set;
  CPU_ZERO(&set);
  // A failed call gives 0, which the next line turns into the online count; a mask naming 8
  // processors with 4 online is cut to 4.
  int allowed = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
  if (online > 0 && (allowed <= 0 || allowed > online)) allowed = static_cast<int>(online);
  return allowed > 0 ? allowed : 1;
}

namespace {

// A test's answer for one of the reads from now on (nullopt: the read fails).
template <typename T>
void SetOverride(bool overrides::*set, std::optional<T> overrides::*slot, std::optional<T> value) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_overrides.*set = true;
  g_overrides.*slot = std::move(value);
}

}  // namespace

void SetTaskProcessorTimeForTesting(std::optional<std::pair<uint64_t, uint64_t>> times) {
  SetOverride(&overrides::times_set, &overrides::times, std::move(times));
}

void SetAllowedProcessorCountForTesting(int count) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_overrides.allowed = count;
}

void SetTaskThreadUsageForTesting(std::optional<std::vector<ThreadUsage>> threads) {
  SetOverride(&overrides::threads_set, &overrides::threads, std::move(threads));
}

void SetHostProcessorTicksForTesting(std::optional<std::vector<ProcessorTicks>> processors) {
  SetOverride(&overrides::ticks_set, &overrides::ticks, std::move(processors));
}

void SetTaskResidentSizeForTesting(std::optional<uint64_t> bytes) {
  SetOverride(&overrides::resident_set, &overrides::resident, std::move(bytes));
}

void SetConfiguredProcessorCountForTesting(int count) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_overrides.configured = count;
}

void ResetTaskUsageForTesting() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // g_previous stays, so the next real thread sample still measures from the last real one.
  g_overrides = overrides();
}

}  // namespace platform
