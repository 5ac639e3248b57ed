// A capturer that draws the cursor into every frame of the capturer it wraps.
#pragma once

#include <memory>

#include "video_engine/screen_capture/desktop_capturer.h"
#include "video_engine/screen_capture/mouse_cursor_monitor.h"

namespace TavixRTC {

class DesktopAndCursorComposer : public DesktopCapturer,
                                 public DesktopCapturer::Callback,
                                 public MouseCursorMonitor::Callback {
 public:
  // Takes both over; |mouse_monitor| may be null (no cursor drawn).
  DesktopAndCursorComposer(DesktopCapturer* desktop_capturer, MouseCursorMonitor* mouse_monitor);
  ~DesktopAndCursorComposer() override;
  DesktopAndCursorComposer(const DesktopAndCursorComposer&) = delete;
  DesktopAndCursorComposer& operator=(const DesktopAndCursorComposer&) = delete;

  void Start(DesktopCapturer::Callback* callback) override;
  void Capture(const DesktopRegion& region) override;
  int GetFrameWidth() override;
  int GetFrameHeight() override;

  // Puts |mouse_monitor| (taken over; may be null) in place of the current
  // monitor, which is deleted, and forgets the cursor it reported. For a new
  // window choice of the same capturer: one composer keeps owning the
  // capturer. Not safe against a Capture in progress; the caller serialises.
  void ReplaceMouseCursorMonitor(MouseCursorMonitor* mouse_monitor);

  // DesktopCapturer::Callback
  SharedMemory* CreateSharedMemory(size_t size) override;
  void OnCaptureCompleted(DesktopFrame* frame) override;

  // MouseCursorMonitor::Callback
  void OnMouseCursor(MouseCursor* cursor) override;
  void OnMouseCursorPosition(MouseCursorMonitor::CursorState state,
                             const DesktopVector& position) override;

 private:
  std::unique_ptr<DesktopCapturer> desktop_capturer_;
  std::unique_ptr<MouseCursorMonitor> mouse_monitor_;
  DesktopCapturer::Callback* callback_ = nullptr;
  bool started_ = false;
  std::unique_ptr<MouseCursor> cursor_;
  MouseCursorMonitor::CursorState cursor_state_ = MouseCursorMonitor::INSIDE;
  DesktopVector cursor_position_;
};

// Draws |cursor| with its hot spot at |position| of |frame|, clipped to the
// frame: premultiplied colours over the frame, alpha byte of the frame kept.
void DrawCursorOnFrame(const MouseCursor& cursor, const DesktopVector& position,
                       DesktopFrame* frame);

}  // namespace TavixRTC
