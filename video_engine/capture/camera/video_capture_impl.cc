/*
 * Turns raw buffers, texture ids and I420 planes into one reused I420 frame and hands it to the
 * data callback with a render time. IncomingFrame thins the rate, checks the layout and converts;
 * IncomingFrameI420 takes ready planes; both end in DeliverCapturedFrame, which notes the arrival
 * and stamps the picture. Process, due every 300 ms, reads those arrivals to raise or clear the
 * no-picture alarm and to report the frame rate. Where both locks are taken, api_cs_ comes before
 * callback_cs_; another order could deadlock.
 */
#include "video_engine/capture/camera/video_capture_impl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "system_wrappers/interface/event_tracer.h"
#include "system_wrappers/interface/jtag.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {
namespace videocapturemodule {

// A null |clock| selects the real-time clock. decimator_ is built from clock_, so clock_ must stay
// declared before it in the class.
VideoCaptureImpl::VideoCaptureImpl(const int32_t id, Clock* clock)
    : id_(id),
      api_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      callback_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      clock_(clock ? clock : Clock::GetRealTimeClock()),
      decimator_(clock_) {
  requested_capability_.width = 640;
  requested_capability_.height = 480;
  requested_capability_.maxFPS = 30;
  requested_capability_.rawType = kVideoI420;
  requested_capability_.codecType = kCaptureCodecRaw;
  last_process_time_ = NowMs();
  last_frame_rate_callback_time_ = last_process_time_;
  memset(incoming_frame_times_, 0, sizeof(incoming_frame_times_));
  // Distance from local time to NTP time, fixed here once and later subtracted from capture times.
  clock_offset_ = clock_->CurrentNtpInMilliseconds() - clock_->TimeInMilliseconds();
  decimator_.EnableTemporalDecimation(false);
}

VideoCaptureImpl::~VideoCaptureImpl() { DeRegisterCaptureDataCallback(); }

// The count starts at 0, so a holder must AddRef before its first Release; otherwise the count
// goes to -1 and nothing is deleted.
int32_t VideoCaptureImpl::Release() {
  int32_t count = --ref_count_;
  if (count == 0) delete this;
  return count;
}

int32_t VideoCaptureImpl::ChangeUniqueId(const int32_t id) {
  id_ = id;
  return 0;
}

int32_t VideoCaptureImpl::TimeUntilNextProcess() {
  CriticalSectionScoped cs(callback_cs_.get());
  return static_cast<int32_t>(kProcessIntervalMs - (NowMs() - last_process_time_));
}

int32_t VideoCaptureImpl::Process() {
  CriticalSectionScoped cs(callback_cs_.get());
  const int64_t now = NowMs();
  last_process_time_ = now;
  // Compares the newest arrival times. Both start at 0, so an enabled alarm is raised on the first
  // Process if no frame has come.
  const bool frame_arrived = incoming_frame_times_[0] != last_process_frame_time_;
  // Only a change of state is reported, so a long gap gives one Raised and the next frame one
  // Cleared.
  if (no_picture_alarm_enabled_ && feedback_callback_) {
    if (frame_arrived && capture_alarm_ == Raised) {
      capture_alarm_ = Cleared;
      feedback_callback_->OnNoPictureAlarm(id_, Cleared);
    } else if (!frame_arrived && capture_alarm_ == Cleared) {
      capture_alarm_ = Raised;
      feedback_callback_->OnNoPictureAlarm(id_, Raised);
    }
  }
  last_process_frame_time_ = incoming_frame_times_[0];
  // With calls every 300 ms the limit is first passed at 1200 ms. The timer restarts even when
  // nothing is reported.
  if (now - last_frame_rate_callback_time_ > kFrameRateCallbackIntervalMs) {
    if (frame_rate_callback_enabled_ && feedback_callback_)
      feedback_callback_->OnCaptureFrameRate(id_, CalculateFrameRate(now));
    last_frame_rate_callback_time_ = now;
  }
  return 0;
}

// Registrations take api_cs_ then callback_cs_, so a frame being processed
// finishes with the old callback first.
#define KV_WITH_BOTH_LOCKS(statement)                  \
  CriticalSectionScoped api(api_cs_.get());           \
  CriticalSectionScoped callbacks(callback_cs_.get()); \
  statement

// Keeps a pointer only; the callback must live until it is deregistered or replaced.
int32_t VideoCaptureImpl::RegisterCaptureDataCallback(VideoCaptureDataCallback& data_callback) {
  KV_WITH_BOTH_LOCKS(data_callback_ = &data_callback);
  return 0;
}

int32_t VideoCaptureImpl::DeRegisterCaptureDataCallback() {
  KV_WITH_BOTH_LOCKS(data_callback_ = nullptr);
  return 0;
}

int32_t VideoCaptureImpl::RegisterCaptureCallback(VideoCaptureFeedBack& callback) {
  KV_WITH_BOTH_LOCKS(feedback_callback_ = &callback);
  return 0;
}

int32_t VideoCaptureImpl::DeRegisterCaptureCallback() {
  KV_WITH_BOTH_LOCKS(feedback_callback_ = nullptr);
  return 0;
}

// Starts no source: it records the flag and the format, whose maxFPS feeds the decimator's target.
int32_t VideoCaptureImpl::StartCapture(const VideoCaptureCapability& capability) {
  CriticalSectionScoped cs(api_cs_.get());
  requested_capability_ = capability;
  capture_started_ = true;
  return 0;
}

int32_t VideoCaptureImpl::StopCapture() {
  CriticalSectionScoped cs(api_cs_.get());
  capture_started_ = false;
  return 0;
}

const char* VideoCaptureImpl::CurrentDeviceName() const {
  return device_unique_id_.empty() ? nullptr : device_unique_id_.c_str();
}

bool VideoCaptureImpl::CaptureStarted() {
  CriticalSectionScoped cs(api_cs_.get());
  return capture_started_;
}

int32_t VideoCaptureImpl::CaptureSettings(VideoCaptureCapability&) { return -1; }

int32_t VideoCaptureImpl::SetCaptureDelay(int32_t delay_ms) {
  KV_WITH_BOTH_LOCKS(set_capture_delay_ = delay_ms);
  return 0;
}

int32_t VideoCaptureImpl::CaptureDelay() {
  CriticalSectionScoped cs(api_cs_.get());
  return reported_capture_delay_;
}

// Other angles leave the old rotation in place and still return 0.
int32_t VideoCaptureImpl::SetCaptureRotation(int rotation_degrees) {
  CriticalSectionScoped cs(api_cs_.get());
  CriticalSectionScoped cs2(callback_cs_.get());
  if (rotation_degrees == 0 || rotation_degrees == 90 || rotation_degrees == 180 ||
      rotation_degrees == 270)
    capture_rotation_ = rotation_degrees;
  return 0;
}

void VideoCaptureImpl::EnableFrameRateCallback(const bool enable) {
  CriticalSectionScoped cs(api_cs_.get());
  CriticalSectionScoped cs2(callback_cs_.get());
  frame_rate_callback_enabled_ = enable;
  if (enable) last_frame_rate_callback_time_ = NowMs();
}

void VideoCaptureImpl::EnableNoPictureAlarm(const bool enable) {
  KV_WITH_BOTH_LOCKS(no_picture_alarm_enabled_ = enable);
}

void VideoCaptureImpl::EnableCapturePreDecimator(const bool enable) {
  KV_WITH_BOTH_LOCKS(decimator_.EnableTemporalDecimation(enable));
}

// NV12 at 1920x1080 with stride 1920 and 1088 rows needs 1920 * 1088 + 1920 * 540 = 3125760 bytes:
// the chroma follows the padded luma but has rows only for the picture itself.
int64_t VideoCaptureImpl::RequiredBufferLength(RawVideoType raw_type, int width, int height,
                                               int stride_y, int stride_uv, int rows) {
  if (width <= 0 || height == 0 || height == INT32_MIN || stride_y < 0 || stride_uv < 0 || rows < 0)
    return -1;
  const int64_t h = std::abs(height);
  const int64_t conv_width = stride_y ? stride_y : width;
  const int64_t conv_rows = rows ? rows : h;
  // The conversion reads rows of the stride, so a stride below the width (or
  // fewer rows than the picture) would read past the buffer or mix rows.
  if (conv_width < width || conv_rows < h) return -1;
  if (conv_width > 65536 || conv_rows > 65536) return -1;
  switch (raw_type) {
    case kVideoNV12:
    case kVideoNV21:
      // The chroma plane starts right after the padded luma and shares its
      // stride; the conversion reads one chroma row for two picture rows.
      if (stride_uv != 0 && stride_uv != conv_width) return -1;
      return conv_width * conv_rows + conv_width * ((h + 1) / 2);
    default:
      // The padded size is passed as if it were the picture size; |stride_uv| plays no part here.
      return CalcBufferSize(RawVideoTypeToCommonVideoVideoType(raw_type),
                            static_cast<int>(conv_width), static_cast<int>(conv_rows));
  }
}

// Holds callback_cs_ until it returns because capture_frame_ is reused. Gives -1 for a refused or
// repeated picture and 0 for a delivered or decimated one.
int32_t VideoCaptureImpl::IncomingFrame(uint8_t* video_frame, int32_t video_frame_length,
                                        const VideoCaptureCapability& frame_info,
                                        int64_t capture_time) {
  Trace::Add(kTraceStream, kTraceVideoCapture, id_, "IncomingFrame width %d, height %d",
             frame_info.width, frame_info.height);
  jtagLockedIncreaseCounter(2500);
  const int64_t start = NowMs();
  CriticalSectionScoped cs(callback_cs_.get());
  // Width goes in the upper 16 bits, height in the lower: 640x480 gives 0x028001E0.
  jtagLockedWriteRegister(124, (static_cast<unsigned>(frame_info.width) << 16) |
                                   (static_cast<unsigned>(frame_info.height) & 0xFFFF));

  // The target stays at 15 or above: a request for 10 frames per second still aims at 15.
  decimator_.SetTargetframe_rate(static_cast<uint32_t>(std::max(15, requested_capability_.maxFPS)));
  decimator_.UpdateIncomingframe_rate();
  // A dropped frame skips UpdateFrameCount, so neither the measured rate nor the alarm counts it
  // as an arrival.
  if (decimator_.DropFrame()) return 0;

  const int width = frame_info.width;
  const int height = frame_info.height == INT32_MIN ? 0 : std::abs(frame_info.height);
  int32_t result = -1;
  if (frame_info.codecType == kCaptureCodecTexture) {
    if (capture_frame_.CreateEmptyFrame(width, height, width, (width + 1) / 2, (width + 1) / 2) != 0) {
      Trace::Add(kTraceError, kTraceVideoCapture, id_, "Failed to allocate I420 frame.");
      return -1;
    }
    capture_frame_.texture_id = video_frame_length;
    result = DeliverCapturedFrame(capture_frame_, capture_time);
    Trace::Add(kTraceError, kTraceVideoCapture, id_, "%s, DeliverCapturedFrame textureid=%d",
               "IncomingFrame", video_frame_length);
  } else if (frame_info.codecType == kCaptureCodecRaw) {
    if (video_frame == nullptr || video_frame_length < 0) return -1;
    const VideoType common_type = RawVideoTypeToCommonVideoVideoType(frame_info.rawType);
    // The length of a compressed MJPEG picture does not follow from its dimensions, so it is
    // exempt from this check.
    if (frame_info.rawType != kVideoMJPEG) {
      const int64_t needed =
          RequiredBufferLength(frame_info.rawType, width, frame_info.height, frame_info.src_stride_y,
                               frame_info.src_stride_uv, frame_info.src_rows);
      // Refuses a short buffer before the conversion could read past its end. A longer one is
      // accepted.
      if (needed <= 0 || video_frame_length < needed) {
        Trace::Add(kTraceError, kTraceVideoCapture, id_,
                   "Wrong incoming frame length: %d for %dx%d (strides %d/%d, rows %d)",
                   video_frame_length, frame_info.width, frame_info.height, frame_info.src_stride_y,
                   frame_info.src_stride_uv, frame_info.src_rows);
        return -1;
      }
    }
    // The rotation is only noted on the frame; its width and height are not swapped for 90 or 270
    // degrees.
    capture_frame_.set_rotation(capture_rotation_);
    if (capture_frame_.CreateEmptyFrame(width, height, width, (width + 1) / 2, (width + 1) / 2) != 0) {
      Trace::Add(kTraceError, kTraceVideoCapture, id_, "Failed to allocate I420 frame.");
      return -1;
    }
    // The source is described with its padding and the destination without: stride 704 and width
    // 640 convert into a 640-wide frame.
    const int conv_width = frame_info.src_stride_y ? frame_info.src_stride_y : width;
    int conv_height = frame_info.src_rows ? frame_info.src_rows : height;
    if (frame_info.height < 0) conv_height = -conv_height;  // bottom-up source
    if (ConvertToI420(common_type, video_frame, 0, 0, conv_width, conv_height,
                      static_cast<size_t>(video_frame_length), 0, &capture_frame_) != 0) {
      Trace::Add(kTraceError, kTraceVideoCapture, id_,
                 "Failed to convert capture frame from type %d to I420", frame_info.rawType);
      return -1;
    }
    // The frame is reused, so an id left by an earlier texture must be cleared.
    capture_frame_.texture_id = 0;
    result = DeliverCapturedFrame(capture_frame_, capture_time);
  } else {
    return -1;
  }
  const int64_t elapsed = NowMs() - start;
  if (elapsed >= 11)
    Trace::Add(kTraceDebug, kTraceVideoCapture, id_, "Too long processing time of Incoming frame: %ums",
               static_cast<unsigned>(elapsed));
  return result;
}

// Works without decimation, and returns 0 once the frame is built, even if delivery turned it down
// as a repeat.
int32_t VideoCaptureImpl::IncomingFrameI420(const VideoFrameI420& video_frame, int64_t capture_time) {
  CriticalSectionScoped cs(callback_cs_.get());
  const int chroma_rows = (video_frame.height + 1) / 2;
  if (capture_frame_.CreateFrame(video_frame.y_pitch * video_frame.height, video_frame.y_plane,
                                 video_frame.u_pitch * chroma_rows, video_frame.u_plane,
                                 video_frame.v_pitch * chroma_rows, video_frame.v_plane,
                                 video_frame.width, video_frame.height, video_frame.y_pitch,
                                 video_frame.u_pitch, video_frame.v_pitch) != 0) {
    Trace::Add(kTraceError, kTraceVideoCapture, id_, "Failed to create I420VideoFrame");
    return -1;
  }
  DeliverCapturedFrame(capture_frame_, capture_time);
  return 0;
}

// Newest first; the oldest of the 90 times drops off. memmove is needed because the ranges
// overlap.
void VideoCaptureImpl::UpdateFrameCount(int64_t now_ms) {
  memmove(incoming_frame_times_ + 1, incoming_frame_times_,
          (kFrameRateCountHistorySize - 1) * sizeof(incoming_frame_times_[0]));
  incoming_frame_times_[0] = now_ms;
}

// Counts older arrivals within 2000 ms and divides by the time they span. With |now_ms| 1000 and
// slots 1 to 3 at 900, 800 and 700 it gets 3 * 1000 / 300 + 0.5 = 10.5, so 10.
uint32_t VideoCaptureImpl::CalculateFrameRate(int64_t now_ms) {
  int32_t num = 0;
  int64_t last = 0;
  for (int i = 1; i < kFrameRateCountHistorySize - 1; ++i) {
    if (incoming_frame_times_[i] <= 0 || now_ms - incoming_frame_times_[i] > kFrameRateHistoryWindowMs)
      break;
    last = incoming_frame_times_[i];
    ++num;
  }
  if (num > 0) {
    const int64_t span = now_ms - last;
    if (span >= 1) return static_cast<uint32_t>(num * 1000.0 / span + 0.5);
  }
  return static_cast<uint32_t>(num);
}

// The caller must hold callback_cs_, as both incoming paths do.
int32_t VideoCaptureImpl::DeliverCapturedFrame(I420VideoFrame& capture_frame, int64_t capture_time) {
  const int64_t now = NowMs();
  // Counted before the repeat check, so a repeated picture still holds off the alarm.
  UpdateFrameCount(now);
  bool report_delay = false;
  if (set_capture_delay_ != reported_capture_delay_) {
    reported_capture_delay_ = set_capture_delay_;
    report_delay = true;
  }
  // With an offset of 4998000, capture time 5000040 becomes 2040 on the local clock; 0 means
  // unknown and takes the current time.
  const int64_t render_time = capture_time != 0 ? capture_time - clock_offset_ : now;
  // Two pictures without a capture time in the same millisecond also count as repeats.
  if (render_time == last_capture_time_) return -1;  // the same picture twice
  last_capture_time_ = render_time;
  capture_frame.set_render_time_ms(render_time);
  if (data_callback_) {
    if (report_delay) data_callback_->OnCaptureDelayChanged(id_, reported_capture_delay_);
    data_callback_->OnIncomingCapturedFrame(id_, capture_frame);
  }
  return 0;
}

#undef KV_WITH_BOTH_LOCKS

}  // namespace videocapturemodule
}  // namespace TavixRTC
