// The camera variant of the capture module: one session object per camera.
#pragma once

#include <memory>

#include "video_engine/capture/camera/camera_session.h"
#include "video_engine/capture/camera/video_capture_impl.h"

namespace TavixRTC {
namespace videocapturemodule {

class VideoCaptureIos : public VideoCaptureImpl {
 public:
  // Null for an empty id, one of more than 1024 characters, or a session that
  // cannot be made.
  static VideoCaptureIos* Create(const int32_t capture_id, const char* device_unique_id_utf8,
                                 Clock* clock = nullptr);
  ~VideoCaptureIos() override;

  int32_t StartCapture(const VideoCaptureCapability& capability) override;
  int32_t StopCapture() override;
  bool CaptureStarted() override;
  int32_t CaptureSettings(VideoCaptureCapability& settings) override;

  const std::shared_ptr<TavixVideoCaptureIosObjC>& session_object() const { return capture_device_; }

 private:
  VideoCaptureIos(const int32_t capture_id, Clock* clock);

  std::shared_ptr<TavixVideoCaptureIosObjC> capture_device_;
  bool is_capturing_ = false;
  // The id the session object traces with; kept beside it for debugging.
  [[maybe_unused]] int32_t capture_id_;
  VideoCaptureCapability capability_;
};

}  // namespace videocapturemodule
}  // namespace TavixRTC
