#include "video_engine/render/incoming_video_stream.h"

#include <algorithm>

#include "system_wrappers/interface/sleep.h"
#include "system_wrappers/interface/trace.h"
#include "common_video/video_frame_utils.h"

namespace TavixRTC {

IncomingVideoStream::IncomingVideoStream(int32_t module_id, uint32_t stream_id, Clock* clock)
    : module_id_(module_id),
      stream_id_(stream_id),
      clock_(clock),
      start_stop_critsect_(CriticalSectionWrapper::CreateCriticalSection()),
      stream_critsect_(CriticalSectionWrapper::CreateCriticalSection()),
      thread_critsect_(CriticalSectionWrapper::CreateCriticalSection()),
      buffer_critsect_(CriticalSectionWrapper::CreateCriticalSection()),
      deliver_buffer_event_(EventWrapper::Create()),
      render_buffers_(stream_id, clock) {
  Trace::Add(kTraceMemory, kTraceVideoRenderer, module_id_, "%s created for stream %d",
             "IncomingVideoStream", static_cast<int>(stream_id));
}

IncomingVideoStream::~IncomingVideoStream() {
  Trace::Add(kTraceMemory, kTraceVideoRenderer, module_id_, "%s deleted for stream %d",
             "~IncomingVideoStream", static_cast<int>(stream_id_));
  Stop();
}

int32_t IncomingVideoStream::ChangeModuleId(int32_t id) {
  CriticalSectionScoped cs(stream_critsect_.get());
  module_id_ = id;
  return 0;
}

int32_t IncomingVideoStream::RenderFrame(uint32_t stream_id, I420VideoFrame& frame) {
  VideoRenderListener* listener = nullptr;
  {
    CriticalSectionScoped cs(stream_critsect_.get());
    listener = frame_listener_;
  }
  // Called out of no lock of the stream (see the lock order in the header).
  if (stream_id != kLocalRenderStreamId && listener != nullptr)
    listener->onRemoteVideoRenderRecvStat(stream_id);
  CriticalSectionScoped cs(stream_critsect_.get());
  Trace::Add(kTraceStream, kTraceVideoRenderer, module_id_, "%s for stream %d, render time: %u",
             "RenderFrame", static_cast<int>(stream_id_),
             static_cast<unsigned>(frame.render_time_ms()));
  if (!running_) {
    Trace::Add(kTraceStream, kTraceVideoRenderer, module_id_, "%s: Not running", "RenderFrame");
    return -1;
  }
  if (mirror_frames_enabled_ && frame.native_handle() == nullptr) {
    transformed_video_frame_.CreateEmptyFrame(frame.width(), frame.height(),
                                              frame.stride(kYPlane), frame.stride(kUPlane),
                                              frame.stride(kVPlane));
    if (mirroring_x_) {
      MirrorI420UpDown(&frame, &transformed_video_frame_);
      frame.SwapFrame(&transformed_video_frame_);
    }
    if (mirroring_y_) {
      MirrorI420LeftRight(&frame, &transformed_video_frame_);
      frame.SwapFrame(&transformed_video_frame_);
    }
  }
  ++num_frames_since_last_calculation_;
  const int64_t now = clock_->TimeInMilliseconds();
  if (now - last_rate_calculation_time_ms_ >= 1000) {
    incoming_rate_ = static_cast<uint32_t>(1000 * num_frames_since_last_calculation_ /
                                           (now - last_rate_calculation_time_ms_));
    num_frames_since_last_calculation_ = 0;
    last_rate_calculation_time_ms_ = now;
  }
  CriticalSectionScoped csB(buffer_critsect_.get());
  if (render_buffers_.AddFrame(&frame) > 0) deliver_buffer_event_->Set();
  return 0;
}

int32_t IncomingVideoStream::SetStartImage(const I420VideoFrame& video_frame) {
  CriticalSectionScoped cs(thread_critsect_.get());
  return start_image_.CopyFrame(video_frame);
}

int32_t IncomingVideoStream::SetTimeoutImage(const I420VideoFrame& video_frame,
                                             uint32_t timeout) {
  CriticalSectionScoped cs(thread_critsect_.get());
  timeout_time_ = timeout;
  return timeout_image_.CopyFrame(video_frame);
}

int32_t IncomingVideoStream::SetRenderCallback(VideoRenderCallback* render_callback) {
  CriticalSectionScoped ct(thread_critsect_.get());
  render_callback_ = render_callback;
  return 0;
}

int32_t IncomingVideoStream::SetStreamListener(VideoRenderListener* listener) {
  // One lock after the other, never both.
  {
    CriticalSectionScoped cs(stream_critsect_.get());
    frame_listener_ = listener;
  }
  CriticalSectionScoped ct(thread_critsect_.get());
  listener_ = listener;
  return 0;
}

int32_t IncomingVideoStream::EnableMirroring(bool enable, bool mirror_x_axis,
                                             bool mirror_y_axis) {
  CriticalSectionScoped cs(stream_critsect_.get());
  mirror_frames_enabled_ = enable;
  mirroring_x_ = mirror_x_axis;
  mirroring_y_ = mirror_y_axis;
  return 0;
}

int32_t IncomingVideoStream::SetExpectedRenderDelay(int32_t delay_ms) {
  CriticalSectionScoped cs(buffer_critsect_.get());
  return render_buffers_.SetVideoDelayInMs(delay_ms);
}

int32_t IncomingVideoStream::GetExpectedRenderDelay() const {
  CriticalSectionScoped cs(buffer_critsect_.get());
  return render_buffers_.GetVideoDelayInMs();
}

int32_t IncomingVideoStream::SetExternalCallback(VideoRenderCallback* external_callback) {
  CriticalSectionScoped ct(thread_critsect_.get());
  external_callback_ = external_callback;
  return 0;
}

int32_t IncomingVideoStream::Start() {
  CriticalSectionScoped css(start_stop_critsect_.get());
  if (running_) {
    Trace::Add(kTraceWarning, kTraceVideoRenderer, module_id_, "%s: Already running", "Start");
    return 0;
  }
  {
    CriticalSectionScoped ct(thread_critsect_.get());
    incoming_render_thread_ = ThreadWrapper::CreateThread(
        IncomingVideoStreamThreadFun, this, kRealtimePriority, "IncomingVideoStreamThread");
    if (incoming_render_thread_ == nullptr) {
      Trace::Add(kTraceError, kTraceVideoRenderer, module_id_, "%s: No thread", "Start");
      return -1;
    }
    unsigned int id = 0;
    if (!incoming_render_thread_->Start(id)) {
      Trace::Add(kTraceError, kTraceVideoRenderer, module_id_, "%s: Could not start send thread",
                 "Start");
      delete incoming_render_thread_;
      incoming_render_thread_ = nullptr;
      return -1;
    }
  }
  deliver_buffer_event_->StartTimer(false, 10);
  running_ = true;
  return 0;
}

int32_t IncomingVideoStream::StartWithoutThread() {
  CriticalSectionScoped css(start_stop_critsect_.get());
  running_ = true;
  return 0;
}

// The thread is joined under the start-stop lock alone: a turn it is in may
// wait for the participant lock, whose holder may wait for the stream lock.
int32_t IncomingVideoStream::Stop() {
  CriticalSectionScoped css(start_stop_critsect_.get());
  if (!running_) {
    Trace::Add(kTraceWarning, kTraceVideoRenderer, module_id_, "%s: Not running", "Stop");
    return 0;
  }
  thread_critsect_->Enter();
  thread_taken_ = incoming_render_thread_ != nullptr;
  ThreadWrapper* thread = incoming_render_thread_;
  incoming_render_thread_ = nullptr;
  if (thread != nullptr) thread->SetNotAlive();
  deliver_buffer_event_->StopTimer();
  thread_critsect_->Leave();
  if (thread != nullptr) {
    if (thread->Stop()) {
      delete thread;
    } else {
      Trace::Add(kTraceWarning, kTraceVideoRenderer, module_id_,
                 "%s: Not able to stop thread, leaking", "Stop");
    }
  }
  running_ = false;
  thread_taken_ = false;
  return 0;
}

int32_t IncomingVideoStream::Reset() {
  CriticalSectionScoped cs(stream_critsect_.get());
  CriticalSectionScoped csB(buffer_critsect_.get());
  return render_buffers_.ReleaseAllFrames();
}

uint32_t IncomingVideoStream::IncomingRate() const {
  CriticalSectionScoped cs(stream_critsect_.get());
  return incoming_rate_;
}

int32_t IncomingVideoStream::GetLastRenderedFrame(I420VideoFrame& video_frame) const {
  CriticalSectionScoped cs(buffer_critsect_.get());
  return video_frame.CopyFrame(last_rendered_frame_);
}

bool IncomingVideoStream::IncomingVideoStreamThreadFun(void* obj) {
  return static_cast<IncomingVideoStream*>(obj)->IncomingVideoStreamProcess();
}

bool IncomingVideoStream::IncomingVideoStreamProcess() {
  // What the turn needs is taken under the thread lock; the renderer and the
  // listener are then called out of every lock of the stream (their calls
  // take the engine's participant lock: see the lock order in the header).
  VideoRenderCallback* render_callback = nullptr;
  VideoRenderCallback* external_callback = nullptr;
  VideoRenderListener* listener = nullptr;
  I420VideoFrame* frame = nullptr;
  bool show_image = false;
  {
    CriticalSectionScoped ct(thread_critsect_.get());
    if (thread_taken_) return false;  // the thread was taken away by Stop
    render_callback = render_callback_;
    external_callback = external_callback_;
    listener = listener_;
    CriticalSectionScoped csB(buffer_critsect_.get());
    frame = render_buffers_.FrameToRender();
    if (frame == nullptr && render_callback != nullptr) {
      if (last_rendered_frame_.render_time_ms() == 0 && !start_image_.IsZeroSize()) {
        temp_frame_.CopyFrame(start_image_);
        show_image = true;
      } else if (!timeout_image_.IsZeroSize() &&
                 last_rendered_frame_.render_time_ms() + timeout_time_ <
                     clock_->TimeInMilliseconds()) {
        temp_frame_.CopyFrame(timeout_image_);
        show_image = true;
      }
    }
  }
  if (frame == nullptr) {
    if (show_image) render_callback->RenderFrame(stream_id_, temp_frame_);
    SleepMs(5);
    return true;
  }
  int64_t rendered_time = frame->render_time_ms();
  if (external_callback != nullptr) {
    Trace::Add(kTraceStream, kTraceVideoRenderer, module_id_,
               "%s: executing external renderer callback to deliver frame",
               "IncomingVideoStreamProcess");
    external_callback->RenderFrame(stream_id_, *frame);
    // The render time is kept: a last rendered frame at time 0 would bring the
    // start image back between frames.
  } else if (render_callback != nullptr) {
    Trace::Add(kTraceStream, kTraceVideoRenderer, module_id_, "%s: Render frame %d * %d, time: %d",
               "IncomingVideoStreamProcess", frame->width(), frame->height(),
               static_cast<int>(frame->render_time_ms()));
    if (frame->native_handle() == nullptr) {
      CriticalSectionScoped csB(buffer_critsect_.get());
      if (last_rendered_frame_.IsZeroSize()) last_rendered_frame_.CopyFrame(*frame);
    }
    ++frames_rendered_;
    const uint32_t uid = stream_id_ == kLocalRenderStreamId ? 0 : stream_id_;
    int w = -2, h = -2;
    const bool size_changed = render_callback->CheckViewSizeChanged(w, h);
    if (size_changed) {
      Trace::Add(kTraceInfo, kTraceVideoRenderer, module_id_,
                 "User %u's view size is changed to %d * %d", uid, w, h);
      if (listener != nullptr) listener->onViewSizeChanged(uid, w, h);
    }
    VideoRenderType type = kRenderDefault;
    if (render_callback->GetError(&type)) {
      Trace::Add(kTraceInfo, kTraceVideoRenderer, module_id_, "User %u's renderer should be reset",
                 uid);
      if (listener != nullptr) listener->onRendererError(uid, type);
    }
    if (listener != nullptr) listener->onNewPicRendered(uid, frame->width(), frame->height());
    if (stream_id_ != kLocalRenderStreamId) {
      if (skip_first_stats_) {
        skip_first_stats_ = false;
      } else if (listener != nullptr) {
        listener->onRemoteVideoRenderStat(stream_id_, frame->width(), frame->height(),
                                          frame_delay_);
      }
    }
    if (!size_changed) render_callback->RenderFrame(stream_id_, *frame);
    CalcFrameDelay(frame->frame_tag());
    if (!first_frame_drawn_) {
      first_frame_drawn_ = true;
      if (listener != nullptr)
        listener->onFirstVideoFrameDrawed(stream_id_, frame->width(), frame->height());
    }
  }
  {
    CriticalSectionScoped csB(buffer_critsect_.get());
    if (frame->native_handle() == nullptr) {
      last_rendered_frame_.SwapFrame(frame);
      last_rendered_frame_.set_render_time_ms(rendered_time);
    }
    render_buffers_.ReturnFrame(frame);
  }
  return true;
}

void IncomingVideoStream::CalcFrameDelay(int64_t frame_tag) {
  if (frame_tag == 0) return;
  const int64_t now = clock_->TimeInMilliseconds();
  const int64_t delay = now - frame_tag;
  if (delay < 0) {
    Trace::Add(kTraceError, kTraceVideoRenderer, module_id_, "%s: Render stream %d frame delayed %d",
               "CalcFrameDelay", static_cast<int>(stream_id_), static_cast<int>(delay));
  } else if (delay > 5000) {
    Trace::Add(kTraceError, kTraceVideoRenderer, module_id_,
               "%s: Render stream %d frame delayed %d too long ts %lld now %lld", "CalcFrameDelay",
               static_cast<int>(stream_id_), static_cast<int>(delay),
               static_cast<long long>(frame_tag), static_cast<long long>(now));
  }
  frame_delay_ = static_cast<int>(std::min<int64_t>(delay, 65535));
}

}  // namespace TavixRTC
