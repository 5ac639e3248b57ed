// Mach-like services: the tick clock, thread identity and names, processor count.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Nanoseconds of the monotonic clock; the time base is 1/1.
uint64_t MachAbsoluteTime();
struct MachTimebaseInfo {
  uint32_t numer;
  uint32_t denom;
};
MachTimebaseInfo MachTimebase();

// Kernel thread id of the calling thread.
uint32_t CurrentThreadId();

// Names the calling thread. The kernel holds 15 characters, so the name is cut
// for it; the full name is kept and returned by CurrentThreadName().
void SetCurrentThreadName(const std::string& name);
std::string CurrentThreadName();

// Processors online (at least 1); SetProcessorCountForTesting(0) restores it.
int ProcessorCount();
void SetProcessorCountForTesting(int count);

}  // namespace platform
