// One run of the capture parsers over outside bytes, shared by the fuzz targets
// and their seeded twins in the unit tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/avfoundation/camera_source.h"
#include "video_engine/capture/camera/video_capture_impl.h"

namespace kolvane {
namespace fuzz {

// A Y4M file: parsed, and when it holds pictures, each played once into a
// camera buffer of the picture's size.
inline void RunY4mCameraInput(const uint8_t* data, size_t size) {
  platform::Y4mVideo video;
  if (!platform::ParseY4m(data, size, &video, nullptr)) return;
  const size_t cw = (video.width + 1) / 2, ch = (video.height + 1) / 2;
  for (auto& f : video.frames)
    if (f.size() != size_t(video.width) * video.height + 2 * cw * ch) Fail("picture of the wrong size");
  auto source = platform::Y4mCameraSource::FromVideo(std::move(video));
  int w = 0, h = 0;
  source->FixedSize(&w, &h);
  if (int64_t(w) * h > 4096 * 4096) return;
  const int stride = (w + 1) / 2 * 2 + 64;
  std::vector<uint8_t> y(size_t(stride) * h), uv(size_t(stride) * ((h + 1) / 2));
  for (int64_t n = 0; n < 3; ++n) source->Render(n, w, h, y.data(), stride, uv.data(), stride);
}

// One picture into IncomingFrame: random type, size, strides, rows and claimed
// length (never more than the bytes really there).
inline void RunCaptureFrameInput(const uint8_t* data, size_t size) {
  static const TavixRTC::RawVideoType kTypes[] = {
      TavixRTC::kVideoI420, TavixRTC::kVideoYV12, TavixRTC::kVideoYUY2,  TavixRTC::kVideoUYVY,
      TavixRTC::kVideoIYUV, TavixRTC::kVideoARGB, TavixRTC::kVideoRGB24, TavixRTC::kVideoRGB565,
      TavixRTC::kVideoNV12, TavixRTC::kVideoNV21, TavixRTC::kVideoBGRA,  TavixRTC::kVideoUnknown};
  FuzzInput in(data, size);
  TavixRTC::VideoCaptureCapability cap;
  cap.rawType = kTypes[in.ReadRange(0, sizeof(kTypes) / sizeof(kTypes[0]) - 1)];
  const uint32_t codec = in.ReadRange(0, 9);
  cap.codecType = codec < 7 ? TavixRTC::kCaptureCodecRaw : codec < 9 ? TavixRTC::kCaptureCodecTexture : 3;
  cap.width = static_cast<int32_t>(in.ReadRange(0, 300)) - 2;
  cap.height = static_cast<int32_t>(in.ReadRange(0, 600)) - 300;
  cap.maxFPS = static_cast<int32_t>(in.ReadRange(0, 60));
  cap.src_stride_y = in.ReadBool() ? static_cast<int32_t>(in.ReadRange(0, 700)) - 2 : 0;
  cap.src_stride_uv = in.ReadBool() ? static_cast<int32_t>(in.ReadRange(0, 700)) - 2 : 0;
  cap.src_rows = in.ReadBool() ? static_cast<int32_t>(in.ReadRange(0, 400)) - 2 : 0;
  const int32_t claimed = static_cast<int32_t>(in.ReadRange(0, 1 << 20));
  std::vector<uint8_t> picture = in.ReadRest();
  const int32_t length = std::min<int32_t>(claimed, static_cast<int32_t>(picture.size()));
  // The heap block is exactly the claimed length, so a read past it is caught.
  std::vector<uint8_t> exact(picture.begin(), picture.begin() + length);
  TavixRTC::SimulatedClock clock(1000000);
  TavixRTC::videocapturemodule::VideoCaptureImpl module(1, &clock);
  module.IncomingFrame(exact.empty() ? nullptr : exact.data(), length, cap);
  clock.AdvanceTimeMilliseconds(40);
  module.IncomingFrame(exact.empty() ? nullptr : exact.data(), length, cap);
}

}  // namespace fuzz
}  // namespace kolvane
