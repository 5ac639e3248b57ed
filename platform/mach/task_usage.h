// Processor and memory use of this task and of the machine's processors.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

// One thread of this task: its processor use in thousandths of one processor
// over the time since it was last sampled (since it started, the first time),
// and whether it is an idle thread.
struct ThreadUsage {
  uint32_t cpu_usage;  // 0 to 1000 per processor
  bool idle;
};

// Tick counters of one processor since the machine started.
struct ProcessorTicks {
  uint32_t user;
  uint32_t system;
  uint32_t idle;
  uint32_t nice;
};

// False when the task's threads cannot be read.
bool TaskThreadUsage(std::vector<ThreadUsage>* threads);
// False when the processors' counters cannot be read.
bool HostProcessorTicks(std::vector<ProcessorTicks>* processors);
// Resident memory of this task in bytes; false when it cannot be read.
bool TaskResidentSize(uint64_t* bytes);
// Processors of the machine, online or not (at least 1).
int ConfiguredProcessorCount();

// The processor time this task has used (every thread, ended ones too) and
// the time it has been alive, both in nanoseconds; false when unreadable.
bool TaskProcessorTime(uint64_t* used_ns, uint64_t* alive_ns);
// The processors this task may run on: those of its affinity mask that are
// online (at least 1).
int AllowedProcessorCount();

// Test hooks: each given value is the answer from now on (nullopt: the
// read fails); ResetTaskUsageForTesting restores the real answers.
void SetTaskThreadUsageForTesting(std::optional<std::vector<ThreadUsage>> threads);
void SetHostProcessorTicksForTesting(std::optional<std::vector<ProcessorTicks>> processors);
void SetTaskResidentSizeForTesting(std::optional<uint64_t> bytes);
void SetConfiguredProcessorCountForTesting(int count);  // 0 restores
// Each call's answer from now on: used and alive nanoseconds (nullopt: the
// read fails).
void SetTaskProcessorTimeForTesting(std::optional<std::pair<uint64_t, uint64_t>> times);
void SetAllowedProcessorCountForTesting(int count);  // 0 restores
void ResetTaskUsageForTesting();

}  // namespace platform
