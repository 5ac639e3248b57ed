#include "video_engine/screen_capture/desktop_and_cursor_composer.h"

namespace TavixRTC {

void DrawCursorOnFrame(const MouseCursor& cursor, const DesktopVector& position,
                       DesktopFrame* frame) {
  const DesktopFrame* image = cursor.image();
  if (!image || !frame->data()) return;
  const DesktopVector origin = position.subtract(cursor.hotspot());
  DesktopRect target = DesktopRect::MakeOriginSize(origin, image->size());
  target.IntersectWith(DesktopRect::MakeSize(frame->size()));
  if (target.is_empty()) return;

  const uint8_t* src_row = image->GetFrameDataAtPos(
      DesktopVector(target.left() - origin.x(), target.top() - origin.y()));
  uint8_t* dst_row = frame->GetFrameDataAtPos(target.top_left());
  for (int y = 0; y < target.height(); ++y) {
    const uint8_t* src = src_row;
    uint8_t* dst = dst_row;
    for (int x = 0; x < target.width(); ++x, src += 4, dst += 4) {
      const int alpha = src[3];
      if (alpha == 0) continue;
      if (alpha == 255) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = src[3];
        continue;
      }
      for (int c = 0; c < 3; ++c) {
        // A colour above its alpha (not truly premultiplied) would overflow;
        // it saturates instead of wrapping to a dark pixel.
        const int value = src[c] + dst[c] * (255 - alpha) / 255;
        dst[c] = static_cast<uint8_t>(value > 255 ? 255 : value);
      }
    }
    src_row += image->stride();
    dst_row += frame->stride();
  }
}

DesktopAndCursorComposer::DesktopAndCursorComposer(DesktopCapturer* desktop_capturer,
                                                   MouseCursorMonitor* mouse_monitor)
    : desktop_capturer_(desktop_capturer), mouse_monitor_(mouse_monitor) {}

DesktopAndCursorComposer::~DesktopAndCursorComposer() {
  cursor_.reset();
  mouse_monitor_.reset();
  desktop_capturer_.reset();
}

void DesktopAndCursorComposer::Start(DesktopCapturer::Callback* callback) {
  callback_ = callback;
  started_ = true;
  if (mouse_monitor_) mouse_monitor_->Init(this, MouseCursorMonitor::SHAPE_AND_POSITION);
  desktop_capturer_->Start(this);
}

void DesktopAndCursorComposer::Capture(const DesktopRegion& region) {
  if (mouse_monitor_) mouse_monitor_->Capture();
  desktop_capturer_->Capture(region);
}

int DesktopAndCursorComposer::GetFrameWidth() { return desktop_capturer_->GetFrameWidth(); }

int DesktopAndCursorComposer::GetFrameHeight() { return desktop_capturer_->GetFrameHeight(); }

void DesktopAndCursorComposer::ReplaceMouseCursorMonitor(MouseCursorMonitor* mouse_monitor) {
  mouse_monitor_.reset(mouse_monitor);
  cursor_.reset();
  cursor_state_ = MouseCursorMonitor::INSIDE;
  cursor_position_ = DesktopVector();
  if (mouse_monitor_ && started_) {
    mouse_monitor_->Init(this, MouseCursorMonitor::SHAPE_AND_POSITION);
  }
}

SharedMemory* DesktopAndCursorComposer::CreateSharedMemory(size_t size) {
  return callback_ ? callback_->CreateSharedMemory(size) : nullptr;
}

void DesktopAndCursorComposer::OnCaptureCompleted(DesktopFrame* frame) {
  if (frame && cursor_ && cursor_state_ == MouseCursorMonitor::INSIDE) {
    DrawCursorOnFrame(*cursor_, cursor_position_, frame);
  }
  if (callback_) {
    callback_->OnCaptureCompleted(frame);
  } else {
    delete frame;
  }
}

void DesktopAndCursorComposer::OnMouseCursor(MouseCursor* cursor) { cursor_.reset(cursor); }

void DesktopAndCursorComposer::OnMouseCursorPosition(MouseCursorMonitor::CursorState state,
                                                     const DesktopVector& position) {
  cursor_state_ = state;
  cursor_position_ = position;
}

}  // namespace TavixRTC
