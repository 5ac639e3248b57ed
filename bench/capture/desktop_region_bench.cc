// ns per union of 200 rectangles into a region and per subtraction of one
// such region from another, beside pixman's pixman_region32_* on the same
// rectangles. Goal: ratio at most 1.5 for each.
#include <pixman.h>

#include <chrono>
#include <random>
#include <vector>

#include "bench/echo/alternating_ratio.h"
#include "benchmark/benchmark.h"
#include "video_engine/screen_capture/desktop_region.h"

namespace {

using TavixRTC::DesktopRect;
using TavixRTC::DesktopRegion;

// Compares region arithmetic on identical input: seeded random rectangles go through two Union
// overloads, one for each library, and the results are timed directly or used as operands of a
// subtraction. Each rectangle starts at x 0 to 1900 and y 0 to 950 and is 1 to 120 wide and high,
// so many overlap. The same seed gives the same list within a build, which lets the subtraction
// benchmark call this again for the second library.
std::vector<DesktopRect> Rects(uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pos(0, 1900), size(1, 120);
  std::vector<DesktopRect> r;
  for (int i = 0; i < 200; ++i) r.push_back(DesktopRect::MakeXYWH(pos(rng), pos(rng) / 2, size(rng), size(rng)));
  return r;
}

// Starts from an empty region, so repeated calls on one object do the same work.
void Union(const std::vector<DesktopRect>& rects, DesktopRegion* region) {
  region->Clear();
  for (const DesktopRect& r : rects) region->AddRect(r);
}

void Union(const std::vector<DesktopRect>& rects, pixman_region32_t* region) {
  pixman_region32_clear(region);
  for (const DesktopRect& r : rects) {
    // Source and destination are the same region, so the union grows in place.
    pixman_region32_union_rect(region, region, r.left(), r.top(), r.width(), r.height());
  }
}

double Ns(kolvane::bench::ThreadCpuClock::time_point a, kolvane::bench::ThreadCpuClock::time_point b) {
  return std::chrono::duration<double, std::nano>(b - a).count();
}

void UnionRatio(benchmark::State& state) {
  const std::vector<DesktopRect> rects = Rects(1);
  DesktopRegion ours;
  pixman_region32_t theirs;
  // pixman needs an initialised region before the clear in Union, and a matching fini at the end.
  pixman_region32_init(&theirs);
  double ours_ns = 0, theirs_ns = 0;
  for (auto _ : state) {
    const auto t0 = kolvane::bench::ThreadCpuClock::now();
    Union(rects, &ours);
    const auto t1 = kolvane::bench::ThreadCpuClock::now();
    Union(rects, &theirs);
    const auto t2 = kolvane::bench::ThreadCpuClock::now();
    ours_ns += Ns(t0, t1);
    theirs_ns += Ns(t1, t2);
  }
  pixman_region32_fini(&theirs);
  state.counters["ours_ns"] = ours_ns / static_cast<double>(state.iterations());
  state.counters["pixman_ns"] = theirs_ns / static_cast<double>(state.iterations());
  kolvane::bench::ReportRatio(state, theirs_ns > 0 ? ours_ns / theirs_ns : 0, 1.5);
}

void SubtractRatio(benchmark::State& state) {
  DesktopRegion a, b;
  Union(Rects(1), &a);
  Union(Rects(2), &b);
  pixman_region32_t pa, pb, result;
  pixman_region32_init(&pa);
  pixman_region32_init(&pb);
  pixman_region32_init(&result);
  // Seeds 1 and 2 again, so both libraries subtract the same shapes.
  Union(Rects(1), &pa);
  Union(Rects(2), &pb);
  double ours_ns = 0, theirs_ns = 0;
  for (auto _ : state) {
    // Subtract changes its object, so each iteration needs a fresh copy, made before the clock is
    // read. pixman writes to a separate result and leaves pa and pb as they were.
    DesktopRegion copy(a);
    const auto t0 = kolvane::bench::ThreadCpuClock::now();
    copy.Subtract(b);
    const auto t1 = kolvane::bench::ThreadCpuClock::now();
    pixman_region32_subtract(&result, &pa, &pb);
    const auto t2 = kolvane::bench::ThreadCpuClock::now();
    benchmark::DoNotOptimize(copy.rows().size());
    ours_ns += Ns(t0, t1);
    theirs_ns += Ns(t1, t2);
  }
  pixman_region32_fini(&pa);
  pixman_region32_fini(&pb);
  pixman_region32_fini(&result);
  state.counters["ours_ns"] = ours_ns / static_cast<double>(state.iterations());
  state.counters["pixman_ns"] = theirs_ns / static_cast<double>(state.iterations());
  kolvane::bench::ReportRatio(state, theirs_ns > 0 ? ours_ns / theirs_ns : 0, 1.5);
}

BENCHMARK(UnionRatio);
BENCHMARK(SubtractRatio);

}  // namespace
