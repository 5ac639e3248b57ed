// Processor load of the machine and of this application, in hundredths of a
// percent of the whole machine (10000: every active processor fully busy),
// and the application's resident memory.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace tavix {
namespace commons {

// The sampler's state is process-wide: the previous processor sample lives
// from one call to the next whichever sampler took it.
extern std::mutex* tavix_CPUUsageLock;
extern unsigned tavix_numCPUs;
extern uint32_t* tavix_cpuInfo;
extern unsigned tavix_numCpuInfo;
extern uint32_t* tavix_prevCpuInfo;
extern unsigned tavix_numPrevCpuInfo;

class cpu_usage {
 public:
  // Replaces the lock and reads the processor count.
  cpu_usage();

  unsigned get_cores() const;
  unsigned get_online_cores() const;
  // Both figures; the first call measures since the machine started, later
  // ones since the call before. Either stays unwritten when it cannot be read.
  void get_usage(unsigned& system, unsigned& application);
  // This process's processor time over the time since the call before (since
  // the process started, the first time), as a share of the processors it
  // may run on (its affinity mask, online ones): 10000 when it kept every
  // one of them busy. What the process itself asks of the processors it
  // can have, whatever other processes do. False, and |share| unwritten,
  // when it cannot be read.
  bool get_process_share(unsigned& share);

 private:
  uint64_t process_used_ns_ = 0;
  uint64_t process_alive_ns_ = 0;
};

// Resident memory in bytes, cut to 32 bits; false and nothing written when
// it cannot be read.
bool getMemoryUsage(unsigned& bytes);

}  // namespace commons
}  // namespace tavix
