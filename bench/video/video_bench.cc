// Each pixel benchmark times our call and the bare libyuv call it rests on in
// the same iteration; the counter "x_libyuv" is how many bare calls one of
// ours costs. The frame dropper is timed in ns per frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "libyuv.h"
#include "modules/video_coding/media_optimization.h"
#include "system_wrappers/interface/clock.h"
#include "common_video/video_frame_utils.h"
#include "video_engine/processing/video_processing.h"

namespace {

using namespace TavixRTC;
using Clock = std::chrono::steady_clock;
// Noise-filled frames are built before the timed loop, and two callables then go to Compare, which
// runs them one after the other on every iteration. Compare hands the library only the first
// callable's time and turns the two sums into the counter. The benchmarks that use it must
// therefore be registered with UseManualTime. BM_DropFrameAndUpdate stands apart: it uses the
// library's own timing and a simulated clock that the loop moves itself.
constexpr int kW = 1280;
constexpr int kH = 720;

// The fixed seed gives the same bytes on every run, so results from different runs rest on the
// same input.
std::vector<uint8_t> Noise(size_t n) {
  std::mt19937 rng(1);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Allocates the planes as well as filling them. Frames that a bare libyuv call writes into must
// pass through here first, because libyuv writes straight to the plane pointers. The chroma
// strides round up, so an odd width still has room for its last column: 405 gives 203.
void NoiseFrame(I420VideoFrame* f, int w, int h) {
  f->CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2);
  std::mt19937 rng(2);
  for (int p = 0; p < kNumOfPlanes; ++p) {
    uint8_t* b = f->buffer(static_cast<PlaneType>(p));
    for (int i = 0; i < f->allocated_size(static_cast<PlaneType>(p)); ++i)
      b[i] = static_cast<uint8_t>(rng());
  }
}

// The callables take no arguments and their results are ignored, so each must capture its input
// and its own output frame.
template <typename Ours, typename Bare>
void Compare(benchmark::State& state, Ours ours, Bare bare) {
  double ours_s = 0, bare_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ours();
    // This one reading ends our call and starts the bare one, so no time falls between the two
    // intervals.
    const auto t1 = Clock::now();
    bare();
    const auto t2 = Clock::now();
    ours_s += std::chrono::duration<double>(t1 - t0).count();
    bare_s += std::chrono::duration<double>(t2 - t1).count();
    // Without this the reported time would cover the bare call too.
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  // Dividing the sums weights long iterations more than a mean of per-iteration ratios would. For
  // example, 3 ms against 2 ms in total gives 1.5. The counter is 0 if the clock saw no time pass
  // in the bare calls.
  state.counters["x_libyuv"] = bare_s > 0 ? ours_s / bare_s : 0;
}

void BM_ConvertToI420(benchmark::State& state, VideoType type) {
  // ARGB takes 4 bytes a pixel (3,686,400 in all) and YUY2 takes 2 (1,843,200).
  const int64_t size = type == kARGB ? int64_t{kW} * kH * 4
                                     : (type == kYUY2 ? int64_t{kW} * kH * 2
                                                      : CalcBufferSize(kNV12, kW, kH));
  std::vector<uint8_t> src = Noise(size);
  I420VideoFrame ours, bare;
  NoiseFrame(&ours, kW, kH);
  NoiseFrame(&bare, kW, kH);
  auto bare_call = [&] {
    uint8_t* y = bare.buffer(kYPlane);
    uint8_t* u = bare.buffer(kUPlane);
    uint8_t* v = bare.buffer(kVPlane);
    const int sy = bare.stride(kYPlane), su = bare.stride(kUPlane), sv = bare.stride(kVPlane);
    // In NV12 the interleaved chroma follows the luma at byte 921,600. Its rows hold half as many
    // U/V pairs as there are pixels, so they are again kW bytes long.
    if (type == kNV12)
      libyuv::NV12ToI420(src.data(), kW, src.data() + kW * kH, kW, y, sy, u, su, v, sv, kW, kH);
    else if (type == kYUY2)
      libyuv::YUY2ToI420(src.data(), kW * 2, y, sy, u, su, v, sv, kW, kH);
    else
      libyuv::ARGBToI420(src.data(), kW * 4, y, sy, u, su, v, sv, kW, kH);
  };
  Compare(state, [&] { ConvertToI420(type, src.data(), 0, 0, kW, kH, size, 0, &ours); },
          bare_call);
}
BENCHMARK_CAPTURE(BM_ConvertToI420, NV12, kNV12)->UseManualTime();
BENCHMARK_CAPTURE(BM_ConvertToI420, YUY2, kYUY2)->UseManualTime();
BENCHMARK_CAPTURE(BM_ConvertToI420, ARGB, kARGB)->UseManualTime();

void BM_ConvertFromI420ToARGB(benchmark::State& state) {
  I420VideoFrame frame;
  NoiseFrame(&frame, kW, kH);
  std::vector<uint8_t> a(kW * kH * 4), b(kW * kH * 4);
  Compare(state, [&] { ConvertFromI420(frame, kARGB, 0, a.data()); },
          [&] {
            libyuv::I420ToARGB(frame.buffer(kYPlane), frame.stride(kYPlane),
                               frame.buffer(kUPlane), frame.stride(kUPlane),
                               frame.buffer(kVPlane), frame.stride(kVPlane), b.data(), kW * 4,
                               kW, kH);
          });
}
BENCHMARK(BM_ConvertFromI420ToARGB)->UseManualTime();

void BM_ScaleTo360p(benchmark::State& state) {
  I420VideoFrame src, ours, bare;
  NoiseFrame(&src, kW, kH);
  NoiseFrame(&bare, 640, 360);
  Scaler scaler;
  // Set once, outside Compare, so only the scaling itself is timed. Both sides halve exactly (1280
  // to 640, 720 to 360).
  scaler.Set(kW, kH, 640, 360, kI420, kI420, kScaleBox);
  Compare(state, [&] { scaler.Scale(src, &ours); },
          [&] {
            libyuv::I420Scale(src.buffer(kYPlane), src.stride(kYPlane), src.buffer(kUPlane),
                              src.stride(kUPlane), src.buffer(kVPlane), src.stride(kVPlane), kW,
                              kH, bare.buffer(kYPlane), bare.stride(kYPlane),
                              bare.buffer(kUPlane), bare.stride(kUPlane), bare.buffer(kVPlane),
                              bare.stride(kVPlane), 640, 360, libyuv::kFilterBox);
          });
}
BENCHMARK(BM_ScaleTo360p)->UseManualTime();

// A 720p frame turned a quarter for a 720p landscape target: crop and rotate
// (no resampling), against the bare rotation of the same region.
void BM_PreprocessRotation90(benchmark::State& state) {
  VideoProcessingModule* vpm = VideoProcessingModule::Create(1);
  // The loop offers frames as fast as it can run, with no regard to the 30 a second asked for
  // below.
  vpm->EnableTemporalDecimation(false);
  const int kept = kH * kH / kW;  // 405 columns are kept, turned to 720 x 404
  // Clearing the lowest bit turns 405 into 404, since 4:2:0 chroma needs an even size.
  vpm->SetTargetResolution(kH, kept & ~1, 30);
  I420VideoFrame src, bare;
  NoiseFrame(&src, kW, kH);
  NoiseFrame(&bare, kH, kept & ~1);
  // Dividing by 4 and then doubling keeps the offset even: 875 / 4 is 218, so crop_x is 436. The
  // chroma offset crop_x / 2 is then exactly 218 and stays in line with the luma.
  const int crop_x = ((kW - kept) / 4) * 2;
  Compare(state,
          [&] {
            I420VideoFrame* out = nullptr;
            vpm->PreprocessFrame(src, &out, 90, kW, kH);
          },
          [&] {
            // Width and height here are those before the turn, 404 x 720; the destination was
            // allocated as 720 x 404.
            libyuv::I420Rotate(src.buffer(kYPlane) + crop_x, src.stride(kYPlane),
                               src.buffer(kUPlane) + crop_x / 2, src.stride(kUPlane),
                               src.buffer(kVPlane) + crop_x / 2, src.stride(kVPlane),
                               bare.buffer(kYPlane), bare.stride(kYPlane), bare.buffer(kUPlane),
                               bare.stride(kUPlane), bare.buffer(kVPlane), bare.stride(kVPlane),
                               kept & ~1, kH, libyuv::kRotate90);
          });
  VideoProcessingModule::Destroy(vpm);
}
BENCHMARK(BM_PreprocessRotation90)->UseManualTime();

void BM_CopyFrame(benchmark::State& state) {
  I420VideoFrame src, ours, bare;
  NoiseFrame(&src, kW, kH);
  NoiseFrame(&bare, kW, kH);
  Compare(state, [&] { ours.CopyFrame(src); },
          [&] {
            libyuv::I420Copy(src.buffer(kYPlane), src.stride(kYPlane), src.buffer(kUPlane),
                             src.stride(kUPlane), src.buffer(kVPlane), src.stride(kVPlane),
                             bare.buffer(kYPlane), bare.stride(kYPlane), bare.buffer(kUPlane),
                             bare.stride(kUPlane), bare.buffer(kVPlane), bare.stride(kVPlane),
                             kW, kH);
          });
}
BENCHMARK(BM_CopyFrame)->UseManualTime();

// One frame's decision and bookkeeping: DropFrame, then the encoded size.
void BM_DropFrameAndUpdate(benchmark::State& state) {
  // Time moves only when the loop advances it, so the dropper's decisions do not depend on the
  // speed of the host.
  SimulatedClock clock(1000000000);
  media_optimization::MediaOptimization mo(&clock);
  mo.SetEncodingData(2000000, 1200000, kW, kH, 30, 1, 1200);
  mo.EnableFrameDropper(true);
  uint32_t timestamp = 0;
  for (auto _ : state) {
    clock.AdvanceTimeMilliseconds(33);
    timestamp += 3000;
    // 5000 bytes at 30 frames a second are 1,200,000 bit/s, the second rate given to
    // SetEncodingData. A dropped frame reports no size, as nothing was encoded for it.
    if (!mo.DropFrame()) mo.UpdateWithEncodedData(5000, timestamp, 0, kVideoFrameDelta);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DropFrameAndUpdate);

}  // namespace
