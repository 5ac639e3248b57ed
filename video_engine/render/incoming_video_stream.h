// The render path of one stream: frames from the producer's thread wait in the
// stream's queue and a thread of the stream hands each due frame to the platform
// renderer's callback (or to an external callback), with the start and timeout
// images, mirroring, the incoming rate, the frame delay and the listener's events.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "video_engine/render/video_render_defines.h"
#include "video_engine/render/video_render_frames.h"

namespace TavixRTC {

class IncomingVideoStream : public VideoRenderCallback {
 public:
  IncomingVideoStream(int32_t module_id, uint32_t stream_id,
                      Clock* clock = Clock::GetRealTimeClock());
  ~IncomingVideoStream() override;
  IncomingVideoStream(const IncomingVideoStream&) = delete;
  IncomingVideoStream& operator=(const IncomingVideoStream&) = delete;

  VideoRenderCallback* ModuleCallback() { return this; }
  int32_t RenderFrame(uint32_t stream_id, I420VideoFrame& frame) override;
  bool CheckViewSizeChanged(int& /*width*/, int& /*height*/) override { return false; }

  int32_t SetRenderCallback(VideoRenderCallback* render_callback);
  int32_t SetExternalCallback(VideoRenderCallback* render_object);
  int32_t SetStreamListener(VideoRenderListener* listener);
  int32_t ChangeModuleId(int32_t id);

  int32_t Start();
  // Running without the stream thread: the owner turns IncomingVideoStreamProcess
  // itself (tests on a simulated clock).
  int32_t StartWithoutThread();
  int32_t Stop();
  // Drops every queued frame.
  int32_t Reset();

  uint32_t StreamId() const { return stream_id_; }
  uint32_t IncomingRate() const;
  int32_t GetLastRenderedFrame(I420VideoFrame& video_frame) const;
  int32_t SetStartImage(const I420VideoFrame& video_frame);
  int32_t SetTimeoutImage(const I420VideoFrame& video_frame, uint32_t timeout);
  int32_t EnableMirroring(bool enable, bool mirror_x_axis, bool mirror_y_axis);
  int32_t SetExpectedRenderDelay(int32_t delay_ms);
  int32_t GetExpectedRenderDelay() const;
  bool Running() const { return running_; }

  // One turn of the stream thread (public so tests can drive it on a
  // simulated clock without the thread).
  bool IncomingVideoStreamProcess();

 private:
  static bool IncomingVideoStreamThreadFun(void* obj);
  void CalcFrameDelay(int64_t frame_tag);

  std::atomic<int32_t> module_id_;  // traced by every thread
  const uint32_t stream_id_;
  Clock* clock_;
  // The render path's locks. Frames come on decoder threads that hold the
  // engine's participant lock (RenderFrame takes stream_critsect_ under it);
  // the renderer's and the listener's calls take the participant lock again,
  // and the engine sets the stream up under its render manager's lock. So:
  //   (participant ->) stream_critsect_ -> buffer_critsect_
  //   (render manager ->) start_stop_critsect_ -> thread_critsect_ -> buffer_critsect_
  // stream_critsect_ and thread_critsect_ are never held together, and no
  // lock of the stream is held while it calls out: the stream thread takes
  // its frame and callbacks under thread_critsect_ and calls them after,
  // RenderFrame calls its listener before it takes stream_critsect_, Stop
  // joins the thread under start_stop_critsect_ alone. A setter therefore
  // does not wait for a turn in progress: what it replaces lives until the
  // stream stops (the render module and its renderer own them).
  std::unique_ptr<CriticalSectionWrapper> start_stop_critsect_;
  std::unique_ptr<CriticalSectionWrapper> stream_critsect_;
  std::unique_ptr<CriticalSectionWrapper> thread_critsect_;
  std::unique_ptr<CriticalSectionWrapper> buffer_critsect_;
  ThreadWrapper* incoming_render_thread_ = nullptr;
  std::unique_ptr<EventWrapper> deliver_buffer_event_;
  std::atomic<bool> running_{false};
  // Set by Stop (under the thread lock) so the thread's next turn ends it.
  bool thread_taken_ = false;
  // Under thread_critsect_.
  VideoRenderCallback* external_callback_ = nullptr;
  VideoRenderCallback* render_callback_ = nullptr;
  VideoRenderFrames render_buffers_;
  uint32_t incoming_rate_ = 0;
  int64_t last_rate_calculation_time_ms_ = 0;
  int frame_delay_ = 0;
  uint16_t num_frames_since_last_calculation_ = 0;
  I420VideoFrame last_rendered_frame_;
  I420VideoFrame temp_frame_;
  I420VideoFrame start_image_;
  I420VideoFrame timeout_image_;
  uint32_t timeout_time_ = 0;
  bool mirror_frames_enabled_ = false;
  bool mirroring_x_ = false;
  bool mirroring_y_ = false;
  uint32_t frames_rendered_ = 0;
  I420VideoFrame transformed_video_frame_;
  bool first_frame_drawn_ = false;
  bool skip_first_stats_ = true;
  // The listener as the stream thread calls it (under thread_critsect_) and as
  // RenderFrame reads it (under stream_critsect_).
  VideoRenderListener* listener_ = nullptr;
  VideoRenderListener* frame_listener_ = nullptr;
};

}  // namespace TavixRTC
