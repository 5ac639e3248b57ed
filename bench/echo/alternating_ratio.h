// The ratio benchmarks' shared timing and verdict. Our subject and the
// reference (speexdsp, or the bare library) run alternately on the same
// blocks, each timed alone on this thread's CPU clock: on a loaded machine
// the wall clock counts the time others had the core, which is not either
// side's cost. The counters report both costs per block and ours over
// theirs; with a goal, the goal, whether it was met (1 or 0), and a label
// beside the figures: "ratio 1.30 (goal <= 0.60): missed".
#pragma once

#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

#include "benchmark/benchmark.h"

namespace kolvane {
namespace bench {

// This thread's CPU time in seconds.
inline double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// This thread's CPU clock as a std::chrono clock, for timing written with
// time points and durations.
struct ThreadCpuClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ThreadCpuClock>;
  static constexpr bool is_steady = true;
  static time_point now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return time_point(duration(static_cast<rep>(t.tv_sec) * 1000000000 + t.tv_nsec));
  }
};

// This process's CPU time in seconds, all its threads: for subjects whose
// work runs on threads of their own.
inline double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The verdict of |ratio| against its |goal| (none when the goal is 0 or
// below), an upper bound unless |at_least|: counters and the label the
// console prints beside the figures.
inline void ReportRatio(benchmark::State& state, double ratio, double goal, bool at_least = false) {
  state.counters["ratio"] = ratio;
  char label[96];
  if (goal > 0) {
    const bool met = ratio > 0 && (at_least ? ratio >= goal : ratio <= goal);
    state.counters["goal"] = goal;
    state.counters["goal_met"] = met ? 1 : 0;
    std::snprintf(label, sizeof label, "ratio %.2f (goal %s %.2f): %s", ratio, at_least ? ">=" : "<=", goal,
                  met ? "met" : "missed");
  } else {
    std::snprintf(label, sizeof label, "ratio %.2f (no goal)", ratio);
  }
  state.SetLabel(label);
}

// run_ours(i) and run_speex(i) process block i of `blocks`.
template <typename Ours, typename Speex>
void AlternatingRatio(benchmark::State& state, size_t blocks, Ours&& run_ours, Speex&& run_speex,
                      double goal = 0) {
  double ours_s = 0, speex_s = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < blocks; ++i) {
      const double t0 = ThreadCpuSeconds();
      run_ours(i);
      const double t1 = ThreadCpuSeconds();
      run_speex(i);
      const double t2 = ThreadCpuSeconds();
      ours_s += t1 - t0;
      speex_s += t2 - t1;
    }
  }
  const double runs = double(state.iterations()) * double(blocks);
  state.counters["ours_ns_per_block"] = ours_s * 1e9 / runs;
  state.counters["speex_ns_per_block"] = speex_s * 1e9 / runs;
  ReportRatio(state, speex_s > 0 ? ours_s / speex_s : 0, goal);
}

}  // namespace bench
}  // namespace kolvane
