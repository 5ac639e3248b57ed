// ns per padded 1280 x 720 NV12 camera picture handed to the capture module's
// IncomingFrame and swapped into the capturer's slot, beside libyuv's bare
// NV12ToI420 of the same buffer. Goal: ratio at most 1.2.
#include <libyuv.h>

#include <random>
#include <vector>

#include "bench/echo/alternating_ratio.h"
#include "benchmark/benchmark.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/process_thread.h"
#include "video_engine/capture/camera/video_capture_impl.h"
#include "video_engine/capture/vie_capturer.h"

namespace {

// Feeds one padded NV12 picture again and again to the capture module and, right after, to libyuv,
// adding up the time of each side separately. The module passes its pictures to a capturer created
// on top of it, so that hand-over is part of the measured call. The accumulated times become
// per-picture counters and one ratio at the end.
constexpr int kWidth = 1280, kHeight = 720;
constexpr int kStride = 1344;     // the camera's rows: width rounded up to 64, plus 64
constexpr int kExtraRows = 8;

void IncomingFrameRatio(benchmark::State& state) {
  // The luma plane takes 1344 * 728 = 978432 bytes and the interleaved chroma 1344 * 364 = 489216,
  // padding rows included.
  std::vector<uint8_t> nv12(size_t(kStride) * (kHeight + kExtraRows) + size_t(kStride) * (kHeight / 2 + kExtraRows / 2));
  std::mt19937 rng(3);
  for (auto& b : nv12) b = static_cast<uint8_t>(rng());
  TavixRTC::VideoCaptureCapability cap;
  cap.width = kWidth;
  cap.height = kHeight;
  cap.maxFPS = 30;
  cap.rawType = TavixRTC::kVideoNV12;
  cap.src_stride_y = kStride;
  cap.src_stride_uv = kStride;
  // Chroma starts after the padded rows, not after row 720; the uv pointer below uses the same
  // offset.
  cap.src_rows = kHeight + kExtraRows;

  TavixRTC::SimulatedClock clock(1000000);  // a new capture time for every picture
  auto* module = new TavixRTC::videocapturemodule::VideoCaptureImpl(1, &clock);
  // Holds a reference of the benchmark's own, so the module can still be used and released after
  // the capturer is deleted.
  module->AddRef();
  TavixRTC::Config config;
  TavixRTC::ViECapturer* capturer = TavixRTC::ViECapturer::CreateViECapture(&config, 4097, 0, module, nullptr);
  std::vector<uint8_t> i420(size_t(kWidth) * kHeight * 3 / 2);
  uint8_t* y = i420.data();
  uint8_t* u = y + kWidth * kHeight;
  uint8_t* v = u + kWidth * kHeight / 4;
  const uint8_t* uv = nv12.data() + size_t(kStride) * (kHeight + kExtraRows);

  double ours_ns = 0, bare_ns = 0;
  for (auto _ : state) {
    // Steps about one frame at 30 fps, outside the timed span.
    clock.AdvanceTimeMilliseconds(33);
    const double t0 = kolvane::bench::ThreadCpuSeconds();
    module->IncomingFrame(nv12.data(), static_cast<int32_t>(nv12.size()), cap);
    const double t1 = kolvane::bench::ThreadCpuSeconds();
    libyuv::NV12ToI420(nv12.data(), kStride, uv, kStride, y, kWidth, u, kWidth / 2, v, kWidth / 2, kWidth, kHeight);
    const double t2 = kolvane::bench::ThreadCpuSeconds();
    benchmark::DoNotOptimize(i420.data());
    ours_ns += (t1 - t0) * 1e9;
    bare_ns += (t2 - t1) * 1e9;
  }
  // The capturer goes first because it was built on the module; the clock, a local, outlives both.
  delete capturer;
  module->Release();
  state.counters["ours_ns"] = ours_ns / static_cast<double>(state.iterations());
  state.counters["nv12toi420_ns"] = bare_ns / static_cast<double>(state.iterations());
  kolvane::bench::ReportRatio(state, bare_ns > 0 ? ours_ns / bare_ns : 0, 1.2);
}

BENCHMARK(IncomingFrameRatio);

}  // namespace
