// Two frames that a screen capturer fills in turn: the current one and the
// one before it, each allocated once per desktop configuration.
#pragma once

#include <memory>

#include "video_engine/screen_capture/desktop_frame.h"

namespace TavixRTC {

class ScreenCaptureFrameQueue {
 public:
  ScreenCaptureFrameQueue() = default;
  ScreenCaptureFrameQueue(const ScreenCaptureFrameQueue&) = delete;
  ScreenCaptureFrameQueue& operator=(const ScreenCaptureFrameQueue&) = delete;

  void MoveToNextFrame() { current_ = (current_ + 1) % kQueueLength; }
  // Takes |frame| over, replacing the current one.
  void ReplaceCurrentFrame(DesktopFrame* frame) {
    frames_[current_].reset(SharedDesktopFrame::Wrap(frame));
  }
  void Reset() {
    for (auto& frame : frames_) frame.reset();
  }
  SharedDesktopFrame* current_frame() const { return frames_[current_].get(); }
  SharedDesktopFrame* previous_frame() const {
    return frames_[(current_ + kQueueLength - 1) % kQueueLength].get();
  }

 private:
  static constexpr int kQueueLength = 2;
  int current_ = 0;
  std::unique_ptr<SharedDesktopFrame> frames_[kQueueLength];
};

}  // namespace TavixRTC
