// The render queue of one stream: frames wait here until their RTP timestamps
// (and the stream's target buffering delay) say they are due. Buffers are
// recycled through a free list, so pixels are never copied in or out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>

#include "system_wrappers/interface/clock.h"
#include "common_video/i420_video_frame.h"

namespace TavixRTC {

class VideoRenderFrames {
 public:
  explicit VideoRenderFrames(uint32_t stream_id, Clock* clock = Clock::GetRealTimeClock());
  ~VideoRenderFrames();
  VideoRenderFrames(const VideoRenderFrames&) = delete;
  VideoRenderFrames& operator=(const VideoRenderFrames&) = delete;

  // The queue size, or -1 when the frame was refused. A plain frame's buffers
  // are swapped into the queue: the caller keeps recycled ones.
  int32_t AddFrame(I420VideoFrame* new_frame);
  // The frame due now (later frames that are already due replace earlier
  // ones, which are dropped), or null. The caller hands it back with ReturnFrame.
  I420VideoFrame* FrameToRender();
  int32_t ReturnFrame(I420VideoFrame* old_frame);
  int32_t ReleaseAllFrames();
  // Milliseconds until the head is due; 200 for an empty queue.
  uint32_t TimeToNextFrameRelease();

  // Kept for callers that read it back; it takes no part in the pacing.
  int32_t SetRenderDelay(uint32_t render_delay);
  uint32_t RenderDelay() const { return render_delay_ms_; }
  int32_t SetVideoDelayInMs(int ms);
  int GetVideoDelayInMs() const { return static_cast<int>(target_delay_ticks_ / 90); }

  size_t QueuedFrames() const { return incoming_.size(); }
  size_t FreeFrames() const { return empty_.size(); }

 private:
  // How long |frame| should still wait, 0 to 100 ms.
  int64_t SmoothRendering(const I420VideoFrame* frame, const I420VideoFrame* candidate);

  static constexpr int kMaxNumberOfFrames = 100;
  static constexpr int kOldRenderTimestampMs = 500;
  static constexpr int kFutureRenderTimestampMs = 10000;

  Clock* clock_;
  std::list<I420VideoFrame*> incoming_;
  std::list<I420VideoFrame*> empty_;
  uint32_t render_delay_ms_ = 10;
  int64_t last_release_time_ms_ = 0;
  uint32_t last_released_timestamp_ = 0;
  uint32_t stream_id_;
  uint32_t target_delay_ticks_ = 0;
  int64_t last_pop_time_ms_ = 0;
  uint32_t last_popped_timestamp_ = 0;
};

}  // namespace TavixRTC
