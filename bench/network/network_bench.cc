// Cost of the readings the engine takes on its loop's thread: a whole
// network reading (at start and on every change) and one processor sample
// (at every reporting interval).
#include <benchmark/benchmark.h>

#include "sdk/commons/cpu_usage.h"
#include "sdk/commons/network_info.h"

static void BM_NetworkReading(benchmark::State& state) {
  tavix::commons::network::network_info_t info;
  for (auto _ : state) {
    tavix::commons::network::get_network_info(info);
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(BM_NetworkReading);

static void BM_CpuSample(benchmark::State& state) {
  tavix::commons::cpu_usage sampler;
  unsigned system = 0, application = 0;
  for (auto _ : state) {
    sampler.get_usage(system, application);
    benchmark::DoNotOptimize(system);
    benchmark::DoNotOptimize(application);
  }
}
BENCHMARK(BM_CpuSample);
