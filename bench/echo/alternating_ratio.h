// The audio processing benchmarks' ratio: our subject and speexdsp's run
// alternately on the same blocks, each timed alone, and the counters report
// both costs per block and ours over theirs.
#pragma once

#include <chrono>
#include <cstddef>

#include "benchmark/benchmark.h"

namespace kolvane {
namespace bench {

// run_ours(i) and run_speex(i) process block i of `blocks`.
template <typename Ours, typename Speex>
void AlternatingRatio(benchmark::State& state, size_t blocks, Ours&& run_ours, Speex&& run_speex) {
  double ours_ns = 0, speex_ns = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < blocks; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      run_ours(i);
      const auto t1 = std::chrono::steady_clock::now();
      run_speex(i);
      const auto t2 = std::chrono::steady_clock::now();
      ours_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
      speex_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
  }
  const double runs = double(state.iterations()) * double(blocks);
  state.counters["ours_ns_per_block"] = ours_ns / runs;
  state.counters["speex_ns_per_block"] = speex_ns / runs;
  state.counters["ratio"] = speex_ns > 0 ? ours_ns / speex_ns : 0;
}

}  // namespace bench
}  // namespace kolvane
