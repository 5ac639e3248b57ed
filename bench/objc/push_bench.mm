// A camera-laid 1280x720 two-plane pixel buffer (rows padded, chroma not right
// after the luma) pushed through the kit's external source, which repacks it,
// against libyuv's CopyPlane of both planes into one buffer. The pipeline's
// deliver function is a stand-in that takes the frame and returns.

#include <chrono>
#include <vector>

#include "benchmark/benchmark.h"
#include "libyuv/planar_functions.h"
#include "platform/corevideo/corevideo.h"
#include "sdk/objc/external_video_source.h"
#import "sdk/objc/TavixRtcEngineKitExternalVideo.h"
#include "sdk/objc/tests/recording_engine.h"

namespace {
const uint8_t* last_frame = nullptr;
void Take(void*, const uint8_t* buffer, int, int, int, int, int, int, int, long long, int) { last_frame = buffer; }
}  // namespace

extern "C" __attribute__((visibility("default"))) void registerVideoSourceEx(objc_api::VideoSourceEx* source) {
  if (source != nullptr) source->deliver = &Take;
}
extern "C" __attribute__((visibility("default"))) void registerVideoSource(objc_api::VideoSourceEx*) {}

namespace {

void NonContiguousPushAgainstCopyPlane(benchmark::State& state) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  objc_api::testing::ScopedRecordingEngine maker;
  TavixRtcEngineKit* kit = [[TavixRtcEngineKit alloc] initEngineKitWithAppId:@"0123456789abcdef0123456789abcdef"
                                                                    delegate:nil];
  [kit setExternalVideoSource:YES useTexture:YES pushMode:YES];
  CVPixelBufferRef camera = nullptr;
  KvCVPixelBufferCreateCameraLayout(1280, 720, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, 1344, 8, &camera);
  TavixVideoFrame* frame = [[TavixVideoFrame alloc] init];
  frame.format = 12;
  frame.textureBuf = camera;
  CVPixelBufferLockBaseAddress(camera, 0);
  auto* y = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(camera, 0));
  auto* uv = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(camera, 1));
  const int stride = static_cast<int>(CVPixelBufferGetBytesPerRowOfPlane(camera, 0));
  CVPixelBufferUnlockBaseAddress(camera, 0);
  std::vector<uint8_t> out(static_cast<size_t>(stride) * (720 + 360));
  double kitNs = 0, yuvNs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    [kit pushExternalVideoFrame:frame];
    auto t1 = std::chrono::steady_clock::now();
    libyuv::CopyPlane(y, stride, out.data(), stride, stride, 720);
    libyuv::CopyPlane(uv, stride, out.data() + stride * 720, stride, stride, 360);
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(last_frame);
    benchmark::DoNotOptimize(out.data());
    kitNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    yuvNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
  }
  state.counters["kit_us_per_frame"] = kitNs / 1000.0 / double(state.iterations());
  state.counters["copyplane_us_per_frame"] = yuvNs / 1000.0 / double(state.iterations());
  state.counters["ratio"] = yuvNs > 0 ? kitNs / yuvNs : 0;
  [frame release];
  [kit release];
  CVPixelBufferRelease(camera);
  [pool release];
}
BENCHMARK(NonContiguousPushAgainstCopyPlane);

}  // namespace
