// Render timing on a jittery network: 40 ms of delay plus Gaussian jitter of
// 20 ms with 1 % spikes of 200 ms, and a 200 ms step in the delay half way.
// The render times step evenly and the current delay moves at most 100 ms per
// media second. Late frames are printed before the step, from 2 s after it
// and from 4 s after it: the time-stamp mapping takes about 3 s to follow the
// step (its delay-change detector accumulates 400 ticks per frame towards an
// alarm at 60000, so the step is absorbed by the filter instead); the floors
// below hold with a margin over what this build gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

#include "modules/video_coding/receiver.h"
#include "modules/video_coding/tests/receive_packets.h"
#include "modules/video_coding/tests/simulated_events.h"

namespace TavixRTC {
namespace {

using test::MakePacket;
using test::OwnedPacket;
using test::PacketSpec;

TEST(RenderTiming, FollowsAJitteryNetworkAndADelayStep) {
  SimulatedClock clock(1000000);
  test::SimulatedEventFactory events(&clock);
  VCMTiming timing(&clock);
  VCMReceiver receiver(&timing, &clock, &events, 1, 1, true);
  receiver.Reset();
  std::mt19937 random(2026);
  std::normal_distribution<double> jitter(0.0, 20.0);
  std::uniform_real_distribution<double> uniform(0, 1);
  const int frames = 900;  // 30 s
  const int step_frame = 450;
  const int64_t start = clock.TimeInMilliseconds();
  std::multimap<int64_t, int> arrivals;
  std::vector<int64_t> arrival_of(frames);
  for (int f = 0; f < frames; ++f) {
    double delay = 40.0 + std::max(-40.0, jitter(random));
    if (uniform(random) < 0.01) delay += 200.0;
    if (f >= step_frame) delay += 200.0;
    const int64_t at = start + static_cast<int64_t>(std::llround(f * 100.0 / 3.0 + delay));
    arrivals.emplace(at, f);
    arrival_of[f] = at;
  }
  std::map<int, int64_t> render_of;
  std::vector<std::pair<uint32_t, uint32_t>> delays;  // (time stamp, current delay)
  const int64_t end = arrivals.rbegin()->first + 1000;
  while (clock.TimeInMilliseconds() < end) {
    const int64_t now = clock.TimeInMilliseconds();
    while (!arrivals.empty() && arrivals.begin()->first <= now) {
      const int f = arrivals.begin()->second;
      arrivals.erase(arrivals.begin());
      PacketSpec spec;
      spec.seq = static_cast<uint16_t>(f);
      spec.timestamp = 3000u * (f + 1);
      spec.first = true;
      spec.marker = true;
      spec.type = f == 0 ? kVideoFrameKey : kVideoFrameDelta;
      OwnedPacket p = MakePacket(spec, 1000);
      receiver.InsertPacket(p.packet, 0, 0);
    }
    int64_t render_ms = 0;
    while (VCMEncodedFrame* frame = receiver.FrameForDecoding(0, render_ms, true)) {
      const int f = static_cast<int>(frame->TimeStamp() / 3000) - 1;
      render_of[f] = render_ms;
      delays.emplace_back(frame->TimeStamp(), timing.current_delay_ms());
      receiver.ReleaseFrame(frame);
    }
    clock.AdvanceTimeMilliseconds(1);
  }
  ASSERT_GT(render_of.size(), static_cast<size_t>(frames * 0.95));

  // Render-time steps between consecutive shown frames, before the step.
  std::vector<double> steps;
  std::vector<double> arrival_steps;
  for (auto it = render_of.begin(); it != render_of.end(); ++it) {
    auto next = std::next(it);
    if (next == render_of.end() || next->first >= step_frame) break;
    if (next->first != it->first + 1) continue;
    steps.push_back(static_cast<double>(next->second - it->second));
    arrival_steps.push_back(std::fabs(static_cast<double>(arrival_of[next->first] -
                                                          arrival_of[it->first])));
  }
  auto deviation = [](const std::vector<double>& v) {
    double mean = 0;
    for (double x : v) mean += x;
    mean /= v.size();
    double var = 0;
    for (double x : v) var += (x - mean) * (x - mean);
    return std::sqrt(var / v.size());
  };
  double mean_arrival_step = 0;
  for (double x : arrival_steps) mean_arrival_step += x;
  mean_arrival_step /= arrival_steps.size();
  const double step_deviation = deviation(steps);

  // The current delay moves at most 100 ms per second of media.
  double worst_rate = 0;
  for (size_t i = 1; i < delays.size(); ++i) {
    const double media_s = static_cast<int32_t>(delays[i].first - delays[i - 1].first) / 90000.0;
    const double change = std::fabs(static_cast<double>(delays[i].second) - delays[i - 1].second);
    if (media_s > 0) worst_rate = std::max(worst_rate, change - 100.0 * media_s);
  }

  // Late frames: complete after their render time, counted from 2 s after
  // the step to the end, and before the step.
  int late_after = 0;
  int counted_after = 0;
  int late_settled = 0;
  int counted_settled = 0;
  int late_before = 0;
  int counted_before = 0;
  for (const auto& entry : render_of) {
    const bool late = arrival_of[entry.first] > entry.second;
    if (entry.first >= step_frame + 60) {
      ++counted_after;
      late_after += late;
    }
    if (entry.first >= step_frame + 120) {
      ++counted_settled;
      late_settled += late;
    } else if (entry.first < step_frame) {
      ++counted_before;
      late_before += late;
    }
  }
  printf("render steps: deviation %.2f ms (mean |arrival step| %.1f ms); worst delay change "
         "beyond 100 ms/s %.1f ms; late frames %.2f %% before the step, %.2f %% from 2 s after, "
         "%.2f %% from 4 s after\n",
         step_deviation, mean_arrival_step, worst_rate, 100.0 * late_before / counted_before,
         100.0 * late_after / counted_after, 100.0 * late_settled / counted_settled);
  EXPECT_LE(step_deviation, 4.0);
  EXPECT_LE(worst_rate, 1.0);
  EXPECT_LE(late_before * 100, counted_before * 2);
  EXPECT_LE(late_settled * 100, counted_settled * 3);
}

}  // namespace
}  // namespace TavixRTC
