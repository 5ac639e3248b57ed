#include "video_engine/render/video_render_frames.h"

#include <algorithm>

#include "system_wrappers/interface/trace.h"
#include "video_engine/render/video_render_defines.h"

namespace TavixRTC {

VideoRenderFrames::VideoRenderFrames(uint32_t stream_id, Clock* clock)
    : clock_(clock), stream_id_(stream_id) {}

VideoRenderFrames::~VideoRenderFrames() { ReleaseAllFrames(); }

int32_t VideoRenderFrames::AddFrame(I420VideoFrame* new_frame) {
  const int64_t now = clock_->TimeInMilliseconds();
  if (!incoming_.empty() && new_frame->render_time_ms() + kOldRenderTimestampMs < now) {
    Trace::Add(kTraceWarning, kTraceVideoRenderer, -1, "%s: too old frame, timestamp=%u.",
               "AddFrame", new_frame->timestamp());
    return -1;
  }
  if (new_frame->render_time_ms() > now + kFutureRenderTimestampMs) {
    Trace::Add(kTraceWarning, kTraceVideoRenderer, -1,
               "%s: frame too long into the future, timestamp=%u.", "AddFrame",
               new_frame->timestamp());
    return -1;
  }
  // Texture frames share their handle and hold no pixels, but they still take a
  // place in the queue: the limit counts them like any other frame, or a stalled
  // renderer would let them pile up without bound.
  const size_t held = incoming_.size() + empty_.size();
  if (new_frame->native_handle() != nullptr) {
    if (held >= static_cast<size_t>(kMaxNumberOfFrames)) {
      Trace::Add(kTraceWarning, kTraceVideoRenderer, -1,
                 "%s: too many frames, timestamp=%u, limit=%d", "AddFrame",
                 new_frame->timestamp(), kMaxNumberOfFrames);
      return -1;
    }
    auto* texture = new TextureVideoFrame(static_cast<NativeHandle*>(new_frame->native_handle()),
                                          new_frame->width(), new_frame->height(),
                                          new_frame->timestamp(), new_frame->render_time_ms());
    incoming_.push_back(texture);
    return static_cast<int32_t>(incoming_.size());
  }
  I420VideoFrame* frame = nullptr;
  if (!empty_.empty()) {
    frame = empty_.front();
    empty_.pop_front();
  }
  if (frame == nullptr) {
    if (held >= static_cast<size_t>(kMaxNumberOfFrames)) {
      Trace::Add(kTraceWarning, kTraceVideoRenderer, -1,
                 "%s: too many frames, timestamp=%u, limit=%d", "AddFrame",
                 new_frame->timestamp(), kMaxNumberOfFrames);
      return -1;
    }
    Trace::Add(kTraceMemory, kTraceVideoRenderer, -1, "%s: allocating buffer %d", "AddFrame",
               static_cast<int>(held));
    frame = new I420VideoFrame();
  }
  frame->CreateEmptyFrame(new_frame->width(), new_frame->height(), new_frame->stride(kYPlane),
                          new_frame->stride(kUPlane), new_frame->stride(kVPlane));
  frame->SwapFrame(new_frame);
  incoming_.push_back(frame);
  return static_cast<int32_t>(incoming_.size());
}

int64_t VideoRenderFrames::SmoothRendering(const I420VideoFrame* frame,
                                           const I420VideoFrame* candidate) {
  const int64_t now = clock_->TimeInMilliseconds();
  const int queued = static_cast<int>(incoming_.size());
  const double factor = std::max(0.0, 1.0 - queued / 32.0);
  const uint32_t ticks = frame->timestamp() - last_released_timestamp_;
  const int64_t wait = static_cast<int64_t>(ticks * factor / 90.0);
  if (stream_id_ != kLocalRenderStreamId && !incoming_.empty()) {
    const uint32_t span = incoming_.back()->timestamp() - last_popped_timestamp_;
    if (span < target_delay_ticks_) {
      if (queued < 41) return now - last_pop_time_ms_ > 200 ? 0 : 100;
    } else if (target_delay_ticks_ >= 9000 && candidate != nullptr &&
               span < target_delay_ticks_ + 9000) {
      if (queued < 41) return 100;
    }
  }
  const int64_t elapsed = now - last_release_time_ms_;
  return wait > elapsed ? std::min<int64_t>(wait - elapsed, 100) : 0;
}

I420VideoFrame* VideoRenderFrames::FrameToRender() {
  I420VideoFrame* candidate = nullptr;
  while (!incoming_.empty()) {
    if (last_released_timestamp_ != 0 && SmoothRendering(incoming_.front(), candidate) > 16)
      break;
    // Before the stream's first release there is nothing to pace against: give
    // the head alone rather than drop the frames queued behind it unseen.
    if (last_released_timestamp_ == 0 && candidate != nullptr) break;
    if (candidate != nullptr) ReturnFrame(candidate);
    candidate = incoming_.front();
    incoming_.pop_front();
    last_pop_time_ms_ = clock_->TimeInMilliseconds();
    last_popped_timestamp_ = candidate->timestamp();
  }
  if (candidate != nullptr) {
    last_release_time_ms_ = clock_->TimeInMilliseconds();
    last_released_timestamp_ = candidate->timestamp();
  }
  return candidate;
}

int32_t VideoRenderFrames::ReturnFrame(I420VideoFrame* old_frame) {
  if (old_frame->native_handle() != nullptr) {
    delete old_frame;
    return 0;
  }
  old_frame->ResetSize();
  old_frame->set_timestamp(0);
  old_frame->set_render_time_ms(0);
  old_frame->set_frame_tag(0);
  empty_.push_back(old_frame);
  return 0;
}

int32_t VideoRenderFrames::ReleaseAllFrames() {
  for (I420VideoFrame* f : incoming_) delete f;
  incoming_.clear();
  for (I420VideoFrame* f : empty_) delete f;
  empty_.clear();
  render_delay_ms_ = 10;
  target_delay_ticks_ = 0;
  last_release_time_ms_ = 0;
  last_released_timestamp_ = 0;
  last_pop_time_ms_ = 0;
  last_popped_timestamp_ = 0;
  return 0;
}

uint32_t VideoRenderFrames::TimeToNextFrameRelease() {
  if (incoming_.empty()) return 200;
  return static_cast<uint32_t>(SmoothRendering(incoming_.front(), nullptr));
}

int32_t VideoRenderFrames::SetRenderDelay(uint32_t render_delay) {
  if (render_delay < 10 || render_delay > 500) {
    Trace::Add(kTraceWarning, kTraceVideoRenderer, -1, "%s(%d): Invalid argument.",
               "SetRenderDelay", static_cast<int>(render_delay));
    return -1;
  }
  render_delay_ms_ = render_delay;
  return 0;
}

int32_t VideoRenderFrames::SetVideoDelayInMs(int ms) {
  if (ms < 0) return -1;
  target_delay_ticks_ = static_cast<uint32_t>(ms) * 90;
  return 0;
}

}  // namespace TavixRTC
