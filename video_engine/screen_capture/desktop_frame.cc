#include "video_engine/screen_capture/desktop_frame.h"

#include <cstring>

namespace TavixRTC {

DesktopFrame::DesktopFrame(DesktopSize size, int32_t stride, uint8_t* data,
                           SharedMemory* shared_memory)
    : size_(size), stride_(stride), data_(data), shared_memory_(shared_memory) {}

DesktopFrame::~DesktopFrame() {}

bool DesktopFrame::IsValidSize(const DesktopSize& size) {
  return size.width() > 0 && size.height() > 0 && size.width() <= kMaxSide &&
         size.height() <= kMaxSide;
}

namespace {
DesktopSize UsableSize(const DesktopSize& size) {
  return DesktopFrame::IsValidSize(size) ? size : DesktopSize();
}
}  // namespace

BasicDesktopFrame::BasicDesktopFrame(DesktopSize size)
    : DesktopFrame(UsableSize(size), kBytesPerPixel * UsableSize(size).width(), nullptr,
                   nullptr) {
  const int64_t bytes = static_cast<int64_t>(stride_) * size_.height();
  if (bytes > 0) data_ = new uint8_t[static_cast<size_t>(bytes)];
}

BasicDesktopFrame::~BasicDesktopFrame() { delete[] data_; }

BasicDesktopFrame* BasicDesktopFrame::Create(DesktopSize size) {
  if (!IsValidSize(size)) return nullptr;
  return new BasicDesktopFrame(size);
}

BasicDesktopFrame* BasicDesktopFrame::CreateZeroed(DesktopSize size) {
  BasicDesktopFrame* frame = Create(size);
  if (frame) {
    memset(frame->data(), 0, static_cast<size_t>(frame->stride()) * frame->size().height());
  }
  return frame;
}

BasicDesktopFrame* BasicDesktopFrame::CopyOf(const DesktopFrame& frame) {
  BasicDesktopFrame* result = Create(frame.size());
  if (!result) return nullptr;
  const size_t row_bytes = static_cast<size_t>(result->stride());
  for (int32_t y = 0; y < frame.size().height(); ++y) {
    memcpy(result->data() + row_bytes * y, frame.GetFrameDataAtPos(DesktopVector(0, y)),
           row_bytes);
  }
  result->set_dpi(frame.dpi());
  result->set_capture_time_ms(frame.capture_time_ms());
  *result->mutable_updated_region() = frame.updated_region();
  return result;
}

SharedMemoryDesktopFrame::SharedMemoryDesktopFrame(DesktopSize size, int32_t stride,
                                                   SharedMemory* shared_memory)
    : DesktopFrame(size, stride, static_cast<uint8_t*>(shared_memory->data()), shared_memory) {}

SharedMemoryDesktopFrame::~SharedMemoryDesktopFrame() { delete shared_memory_; }

SharedDesktopFrame::SharedDesktopFrame(Core* core)
    : DesktopFrame(core->frame()->size(), core->frame()->stride(), core->frame()->data(),
                   core->frame()->shared_memory()),
      core_(core) {
  core_->AddRef();
}

SharedDesktopFrame::~SharedDesktopFrame() { core_->Release(); }

SharedDesktopFrame* SharedDesktopFrame::Wrap(DesktopFrame* desktop_frame) {
  SharedDesktopFrame* result = new SharedDesktopFrame(new Core(desktop_frame));
  // The view starts out describing the frame as it is.
  result->set_dpi(desktop_frame->dpi());
  result->set_capture_time_ms(desktop_frame->capture_time_ms());
  return result;
}

SharedDesktopFrame* SharedDesktopFrame::Share() {
  SharedDesktopFrame* result = new SharedDesktopFrame(core_);
  result->set_dpi(dpi());
  result->set_capture_time_ms(capture_time_ms());
  *result->mutable_updated_region() = updated_region();
  return result;
}

}  // namespace TavixRTC
