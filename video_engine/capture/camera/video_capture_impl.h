// The capture module behind every source: it converts what a camera or an
// external source hands over into I420 with a render time, thins the frame rate,
// and reports frames, capture delay, frame rate and missing pictures.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "video_engine/capture/camera/video_capture_defines.h"
#include "video_engine/processing/video_decimator.h"

namespace TavixRTC {

class Config;

namespace videocapturemodule {

class VideoCaptureImpl : public VideoCaptureModule, public VideoCaptureExternal {
 public:
  // A camera module for the unique id (null when the camera cannot be opened).
  static VideoCaptureModule* Create(const Config* config, const int32_t id,
                                    const char* device_unique_id_utf8, Clock* clock = nullptr);
  // A module fed from outside; its external side is returned in |external|.
  static VideoCaptureModule* Create(const int32_t id, VideoCaptureExternal*& external);
  static VideoCaptureModule::DeviceInfo* CreateDeviceInfo(const int32_t id);

  // The clock that time rules read (tests pass a simulated one).
  explicit VideoCaptureImpl(const int32_t id, Clock* clock = nullptr);
  ~VideoCaptureImpl() override;

  int32_t AddRef() override { return ++ref_count_; }
  int32_t Release() override;

  int32_t ChangeUniqueId(const int32_t id) override;
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  int32_t RegisterCaptureDataCallback(VideoCaptureDataCallback& data_callback) override;
  int32_t DeRegisterCaptureDataCallback() override;
  int32_t RegisterCaptureCallback(VideoCaptureFeedBack& callback) override;
  int32_t DeRegisterCaptureCallback() override;
  int32_t StartCapture(const VideoCaptureCapability& capability) override;
  int32_t StopCapture() override;
  const char* CurrentDeviceName() const override;
  bool CaptureStarted() override;
  int32_t CaptureSettings(VideoCaptureCapability& settings) override;
  int32_t SetCaptureDelay(int32_t delay_ms) override;
  int32_t CaptureDelay() override;
  int32_t SetCaptureRotation(int rotation_degrees) override;
  VideoCaptureEncodeInterface* GetEncodeInterface(const void*) override { return nullptr; }
  void EnableFrameRateCallback(const bool enable) override;
  void EnableNoPictureAlarm(const bool enable) override;
  void EnableCapturePreDecimator(const bool enable) override;

  int32_t IncomingFrame(uint8_t* video_frame, int32_t video_frame_length,
                        const VideoCaptureCapability& frame_info, int64_t capture_time = 0) override;
  int32_t IncomingFrameI420(const VideoFrameI420& video_frame, int64_t capture_time = 0) override;

  // The bytes a conversion of this picture reads from the source buffer; -1
  // for a layout that cannot be converted (a stride below the width, sizes
  // that are not positive).
  static int64_t RequiredBufferLength(RawVideoType raw_type, int width, int height,
                                      int stride_y, int stride_uv, int rows);
  // Frames per second over the arrival history.
  uint32_t CalculateFrameRate(int64_t now_ms);

 protected:
  int32_t DeliverCapturedFrame(I420VideoFrame& capture_frame, int64_t capture_time);
  int64_t NowMs() { return clock_->TimeInMilliseconds(); }

  int32_t id_;
  std::string device_unique_id_;  // empty for external modules
  std::unique_ptr<CriticalSectionWrapper> api_cs_;
  std::unique_ptr<CriticalSectionWrapper> callback_cs_;
  VideoCaptureCapability requested_capability_;

 private:
  void UpdateFrameCount(int64_t now_ms);

  static constexpr int kFrameRateCountHistorySize = 90;
  static constexpr int64_t kFrameRateHistoryWindowMs = 2000;
  static constexpr int64_t kProcessIntervalMs = 300;
  static constexpr int64_t kFrameRateCallbackIntervalMs = 1000;

  Clock* clock_;
  std::atomic<int32_t> ref_count_{0};
  bool capture_started_ = false;
  int32_t set_capture_delay_ = 0;
  int32_t reported_capture_delay_ = 0;
  int64_t last_process_time_;
  int64_t last_frame_rate_callback_time_;
  bool frame_rate_callback_enabled_ = false;
  bool no_picture_alarm_enabled_ = false;
  VideoCaptureAlarm capture_alarm_ = Cleared;
  VideoCaptureDataCallback* data_callback_ = nullptr;
  VideoCaptureFeedBack* feedback_callback_ = nullptr;
  int64_t last_process_frame_time_ = 0;
  int64_t incoming_frame_times_[kFrameRateCountHistorySize];
  int capture_rotation_ = 0;
  I420VideoFrame capture_frame_;
  int64_t last_capture_time_ = 0;
  int64_t clock_offset_;
  VPMVideoDecimator decimator_;
};

}  // namespace videocapturemodule
}  // namespace TavixRTC
