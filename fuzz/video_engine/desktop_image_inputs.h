// Pictures of any layout (sizes, strides, data lengths) as the window
// capturer copies them, and cursors of any size, hot spot and place drawn
// into frames of any size, as the composer draws them. Shared by the fuzz
// target and its seeded twin in the unit tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "video_engine/screen_capture/desktop_and_cursor_composer.h"
#include "video_engine/screen_capture/window_image.h"

namespace kolvane {
namespace fuzz {

inline void RunDesktopImageInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  // A window picture.
  const size_t width = in.ReadRange(0, 70), height = in.ReadRange(0, 70);
  const size_t bits = in.ReadBool() ? 32 : in.ReadRange(0, 64);
  const size_t stride = in.ReadRange(0, 400);
  std::vector<uint8_t> bytes = in.ReadChunk();
  CFDataRef cf = CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
  platform::CGImageRef image = platform::KvCGImageCreate(width, height, 8, bits, stride, cf);
  CFRelease(cf);
  std::unique_ptr<TavixRTC::BasicDesktopFrame> copy(TavixRTC::CopyWindowImage(image));
  platform::CGImageRelease(image);
  if (copy) {
    volatile uint8_t sink = copy->data()[copy->stride() * copy->size().height() - 1];
    (void)sink;
  }

  // A cursor drawn into a frame.
  const int cw = static_cast<int>(in.ReadRange(1, 40)), ch = static_cast<int>(in.ReadRange(1, 40));
  TavixRTC::BasicDesktopFrame* cursor_image =
      TavixRTC::BasicDesktopFrame::Create(TavixRTC::DesktopSize(cw, ch));
  std::vector<uint8_t> pixels = in.ReadBytes(static_cast<size_t>(cw) * ch * 4);
  pixels.resize(static_cast<size_t>(cw) * ch * 4);
  memcpy(cursor_image->data(), pixels.data(), pixels.size());
  const TavixRTC::DesktopVector hotspot(static_cast<int32_t>(in.ReadRange(0, cw - 1)),
                                        static_cast<int32_t>(in.ReadRange(0, ch - 1)));
  TavixRTC::MouseCursor cursor(cursor_image, hotspot);
  const int fw = static_cast<int>(in.ReadRange(1, 64)), fh = static_cast<int>(in.ReadRange(1, 64));
  std::unique_ptr<TavixRTC::BasicDesktopFrame> frame(
      TavixRTC::BasicDesktopFrame::CreateZeroed(TavixRTC::DesktopSize(fw, fh)));
  const TavixRTC::DesktopVector position(static_cast<int32_t>(in.ReadRange(0, 200)) - 100,
                                         static_cast<int32_t>(in.ReadRange(0, 200)) - 100);
  TavixRTC::DrawCursorOnFrame(cursor, position, frame.get());
}

}  // namespace fuzz
}  // namespace kolvane
