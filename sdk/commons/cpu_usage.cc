/*
 * Turns platform counters into load figures and keeps the readings that the next call is compared
 * with. The machine's load comes from changes in tick counters held in process-wide arrays, so
 * sampler objects share one baseline. The process share instead uses baselines stored in each
 * object, so one sampler's calls do not shorten another's interval.
 */
#include "sdk/commons/cpu_usage.h"

#include <algorithm>
#include <cstring>

#include "platform/mach/mach.h"
#include "platform/mach/task_usage.h"
#include "sdk/commons/log.h"

namespace tavix {
namespace commons {

std::mutex* tavix_CPUUsageLock = nullptr;
unsigned tavix_numCPUs = 0;
uint32_t* tavix_cpuInfo = nullptr;
unsigned tavix_numCpuInfo = 0;
uint32_t* tavix_prevCpuInfo = nullptr;
unsigned tavix_numPrevCpuInfo = 0;

namespace {
// Counters per processor in a sample: user, system, idle, nice.
constexpr unsigned kTicksPerCpu = 4;
}  // namespace

cpu_usage::cpu_usage() {
  delete tavix_CPUUsageLock;
  tavix_CPUUsageLock = new std::mutex();
  tavix_numCPUs = static_cast<unsigned>(platform::ConfiguredProcessorCount());
}

unsigned cpu_usage::get_cores() const { return tavix_numCPUs; }

unsigned cpu_usage::get_online_cores() const { return static_cast<unsigned>(platform::ProcessorCount()); }

void cpu_usage::get_usage(unsigned& system, unsigned& application) {
  std::vector<platform::ThreadUsage> threads;
  if (!platform::TaskThreadUsage(&threads)) return;
  float sum = 0.0f;
  for (const platform::ThreadUsage& t : threads) {
    // A reading of 1000 counts as 100 percent of one processor. Two threads at 500 sum to 100,
    // which becomes 10000 below and 2500 when divided among four online processors.
    if (!t.idle) sum += t.cpu_usage / 1000.0f * 100.0f;
  }
  const unsigned n = get_online_cores();
  unsigned app = static_cast<unsigned>(sum * 100.0f);
  application = n > 0 ? app / n : app;

  // application is already written at this point, so failing to read the ticks leaves only system
  // untouched and keeps the previous sample as the baseline.
  std::vector<platform::ProcessorTicks> ticks;
  if (!platform::HostProcessorTicks(&ticks)) {
    log(LOG_FILTER_ERROR, "get system cpu usage Error!");
    return;
  }
  tavix_numCpuInfo = static_cast<unsigned>(ticks.size()) * kTicksPerCpu;
  tavix_cpuInfo = new uint32_t[tavix_numCpuInfo > 0 ? tavix_numCpuInfo : 1];
  for (size_t i = 0; i < ticks.size(); ++i) {
    tavix_cpuInfo[i * kTicksPerCpu + 0] = ticks[i].user;
    tavix_cpuInfo[i * kTicksPerCpu + 1] = ticks[i].system;
    tavix_cpuInfo[i * kTicksPerCpu + 2] = ticks[i].idle;
    tavix_cpuInfo[i * kTicksPerCpu + 3] = ticks[i].nice;
  }

  unsigned result = 0;
  {
    std::unique_lock<std::mutex> lock;
    if (tavix_CPUUsageLock != nullptr) lock = std::unique_lock<std::mutex>(*tavix_CPUUsageLock);
    float total = 0.0f;
    for (unsigned i = 0; i < tavix_numCPUs; ++i) {
      // A processor beyond this sample (one that went away) adds nothing.
      if ((i + 1) * kTicksPerCpu > tavix_numCpuInfo) break;
      const uint32_t* now = tavix_cpuInfo + i * kTicksPerCpu;
      uint32_t busy, all;
      if (tavix_prevCpuInfo != nullptr && (i + 1) * kTicksPerCpu <= tavix_numPrevCpuInfo) {
        const uint32_t* before = tavix_prevCpuInfo + i * kTicksPerCpu;
        // Unsigned subtraction gives the right difference across one counter wrap: from 0xFFFFFFF0
        // to 0x10 is 32 ticks. Nice time counts as busy.
        busy = (now[0] - before[0]) + (now[1] - before[1]) + (now[3] - before[3]);
        all = busy + (now[2] - before[2]);
      } else {
        busy = now[0] + now[1] + now[3];
        all = busy + now[2];
      }
      // A processor that did not tick in the interval counts as idle.
      float fraction = all > 0 ? static_cast<float>(busy) / static_cast<float>(all) : 0.0f;
      total += fraction;
      log(LOG_FILTER_DEBUG, "Core: %u Usage: %f", i, fraction);
    }
    // Four processors, each with 50 busy ticks out of 100, total 2.0 and give 20000; dividing by
    // four online processors then yields 5000.
    result = static_cast<unsigned>(total * 10000.0f);
  }
  system = n > 0 ? result / n : result;

  // Ownership moves here: the old baseline is freed, the new sample takes its place, and the
  // current pointer is cleared so that one pointer owns the array.
  delete[] tavix_prevCpuInfo;
  tavix_prevCpuInfo = tavix_cpuInfo;
  tavix_numPrevCpuInfo = tavix_numCpuInfo;
  tavix_cpuInfo = nullptr;
  tavix_numCpuInfo = 0;
}

bool cpu_usage::get_process_share(unsigned& share) {
  uint64_t used = 0, alive = 0;
  if (!platform::TaskProcessorTime(&used, &alive)) return false;
  // A counter that did not advance gives 0 instead of wrapping to a huge difference.
  const uint64_t spent = used > process_used_ns_ ? used - process_used_ns_ : 0;
  const uint64_t span = alive > process_alive_ns_ ? alive - process_alive_ns_ : 0;
  process_used_ns_ = used;
  process_alive_ns_ = alive;
  // The minimum of 1 keeps the divisor below from becoming zero.
  const uint64_t allowed = static_cast<uint64_t>(std::max(platform::AllowedProcessorCount(), 1));
  if (span == 0) {
    share = 0;
    return true;
  }
  const double fraction = static_cast<double>(spent) / (static_cast<double>(span) * static_cast<double>(allowed));
  // Half a second of processor time over one second with two allowed processors is 0.25, giving
  // 2500. The cap holds the result at 10000, and adding 0.5 rounds to the nearest unit.
  share = static_cast<unsigned>(std::min(fraction, 1.0) * 10000.0 + 0.5);
  return true;
}

bool getMemoryUsage(unsigned& bytes) {
  uint64_t resident = 0;
  if (!platform::TaskResidentSize(&resident)) return false;
  bytes = static_cast<unsigned>(resident);
  return true;
}

}  // namespace commons
}  // namespace tavix
