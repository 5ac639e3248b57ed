#include "sdk/commons/cpu_usage.h"

#include <gtest/gtest.h>

#include "platform/mach/mach.h"
#include "platform/mach/task_usage.h"

namespace tavix {
namespace commons {
namespace {

class CpuUsage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Forget the previous processor sample of other tests.
    delete[] tavix_prevCpuInfo;
    tavix_prevCpuInfo = nullptr;
    tavix_numPrevCpuInfo = 0;
  }
  void TearDown() override {
    platform::ResetTaskUsageForTesting();
    platform::SetProcessorCountForTesting(0);
  }
  static std::vector<platform::ProcessorTicks> ticks(unsigned cpus, uint32_t busy, uint32_t idle) {
    return std::vector<platform::ProcessorTicks>(cpus, platform::ProcessorTicks{busy / 2, busy - busy / 2, idle, 0});
  }
};

TEST_F(CpuUsage, ApplicationShareOfTheWholeMachine) {
  platform::SetConfiguredProcessorCountForTesting(4);
  platform::SetProcessorCountForTesting(4);
  platform::SetTaskThreadUsageForTesting(std::vector<platform::ThreadUsage>{{1000, false}, {0, false}, {900, true}});
  platform::SetHostProcessorTicksForTesting(ticks(4, 100, 100));
  cpu_usage sampler;
  EXPECT_EQ(sampler.get_cores(), 4u);
  EXPECT_EQ(sampler.get_online_cores(), 4u);
  unsigned system = 1, application = 1;
  sampler.get_usage(system, application);
  EXPECT_EQ(application, 2500u);  // one busy thread of four processors; idle threads add nothing
  EXPECT_NEAR(system, 5000u, 1);
}

TEST_F(CpuUsage, LaterCallsMeasureSinceTheCallBefore) {
  for (unsigned cpus : {1u, 2u, 8u}) {
    SetUp();
    platform::SetConfiguredProcessorCountForTesting(static_cast<int>(cpus));
    platform::SetProcessorCountForTesting(static_cast<int>(cpus));
    platform::SetTaskThreadUsageForTesting(std::vector<platform::ThreadUsage>{});
    cpu_usage sampler;
    unsigned system = 0, application = 0;
    platform::SetHostProcessorTicksForTesting(ticks(cpus, 900, 100));  // 90 % since start
    sampler.get_usage(system, application);
    EXPECT_NEAR(system, 9000u, 1) << cpus;
    auto later = ticks(cpus, 900 + 50, 100 + 50);
    sampler.get_usage(system, application);  // same sample: no tick in between
    EXPECT_EQ(system, 0u) << cpus;
    platform::SetHostProcessorTicksForTesting(later);
    sampler.get_usage(system, application);
    EXPECT_NEAR(system, 5000u, 1) << cpus;
    // The counters wrap at 32 bits; the differences still hold.
    const uint32_t end = 0xFFFFFFF0u;
    platform::SetHostProcessorTicksForTesting(std::vector<platform::ProcessorTicks>(cpus, {end, 0, end, 0}));
    sampler.get_usage(system, application);
    platform::SetHostProcessorTicksForTesting(std::vector<platform::ProcessorTicks>(cpus, {end + 48, 0, end + 16, 0}));
    sampler.get_usage(system, application);
    EXPECT_NEAR(system, 7500u, 1) << cpus;
  }
}

TEST_F(CpuUsage, FailuresLeaveFiguresUnwritten) {
  platform::SetConfiguredProcessorCountForTesting(2);
  platform::SetProcessorCountForTesting(2);
  cpu_usage sampler;
  unsigned system = 77, application = 88;
  platform::SetTaskThreadUsageForTesting(std::nullopt);
  sampler.get_usage(system, application);
  EXPECT_EQ(system, 77u);
  EXPECT_EQ(application, 88u);
  platform::SetTaskThreadUsageForTesting(std::vector<platform::ThreadUsage>{{500, false}});
  platform::SetHostProcessorTicksForTesting(std::nullopt);
  sampler.get_usage(system, application);
  EXPECT_EQ(application, 2500u);
  EXPECT_EQ(system, 77u);
  platform::SetTaskResidentSizeForTesting(std::nullopt);
  unsigned bytes = 5;
  EXPECT_FALSE(getMemoryUsage(bytes));
  EXPECT_EQ(bytes, 5u);
  platform::SetTaskResidentSizeForTesting((uint64_t{1} << 32) + 4096);
  EXPECT_TRUE(getMemoryUsage(bytes));
  EXPECT_EQ(bytes, 4096u);  // low 32 bits
}

// The process's share is its processor time over the time since the call
// before (since it started, the first time) on the processors its affinity
// allows, whatever the machine's other processors do.
TEST_F(CpuUsage, ProcessShareOfTheProcessorsItMayUse) {
  platform::SetConfiguredProcessorCountForTesting(16);
  platform::SetProcessorCountForTesting(16);
  platform::SetAllowedProcessorCountForTesting(4);
  cpu_usage sampler;
  unsigned share = 7;
  platform::SetTaskProcessorTimeForTesting(std::nullopt);
  EXPECT_FALSE(sampler.get_process_share(share));
  EXPECT_EQ(share, 7u);
  const uint64_t s = 1000000000ull;
  struct Step {
    uint64_t used, alive;  // the process's clocks, ns
    unsigned share;
  };
  const Step steps[] = {
      {2 * s, 10 * s, 500},        // since the start: 2 s of 10 s on 4 processors
      {6 * s, 12 * s, 5000},       // 4 s in 2 s: half of its 4 processors
      {6 * s, 12 * s, 0},          // no time between: nothing measured
      {14 * s, 14 * s, 10000},     // all four busy
      {14 * s + 1, 16 * s, 0},
  };
  for (const Step& step : steps) {
    platform::SetTaskProcessorTimeForTesting(std::make_pair(step.used, step.alive));
    ASSERT_TRUE(sampler.get_process_share(share));
    EXPECT_EQ(share, step.share) << step.used << " " << step.alive;
  }
  platform::SetAllowedProcessorCountForTesting(0);
}

TEST_F(CpuUsage, RealProcessShareFollowsTheProcessClock) {
  cpu_usage sampler;
  unsigned share = 99999;
  ASSERT_TRUE(sampler.get_process_share(share));
  EXPECT_LE(share, 10000u);
  EXPECT_GE(platform::AllowedProcessorCount(), 1);
  EXPECT_LE(platform::AllowedProcessorCount(), platform::ProcessorCount());
}

TEST_F(CpuUsage, RealMachineReadingsAreInRange) {
  cpu_usage sampler;
  EXPECT_GE(sampler.get_cores(), sampler.get_online_cores() > 0 ? 1u : 0u);
  unsigned system = 99999, application = 99999;
  sampler.get_usage(system, application);
  volatile double sink = 0;
  for (int i = 0; i < 3000000; ++i) sink = sink + i * 0.5;  // some work of this thread
  sampler.get_usage(system, application);
  EXPECT_LE(system, 10000u);
  EXPECT_LE(application, 10000u);
  unsigned bytes = 0;
  EXPECT_TRUE(getMemoryUsage(bytes));
  EXPECT_GT(bytes, 0u);
}

}  // namespace
}  // namespace commons
}  // namespace tavix
