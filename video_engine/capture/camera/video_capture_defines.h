// The capture module's types and interfaces: capabilities, the module, its
// external-input side, the callbacks it makes and the camera enumerator.
#pragma once

#include <cstdint>

#include "system_wrappers/interface/module.h"
#include "common_video/i420_video_frame.h"
#include "common_video/video_frame_utils.h"

namespace TavixRTC {

// The camera module's Create accepts an id of up to this many characters, the terminating null not
// counted.
constexpr int kVideoCaptureUniqueNameLength = 1024;
constexpr int kVideoCaptureDeviceNameLength = 256;
constexpr int kVideoCaptureProductIdLength = 128;

// IncomingFrame picks its path by this value and refuses any other with -1.
enum VideoCaptureCodecType { kCaptureCodecRaw = 6, kCaptureCodecTexture = 7 };

// Serves both as the format asked of StartCapture and as the description of one incoming buffer.
struct VideoCaptureCapability {
  int32_t width = 0;
  // Negative for a bottom-up picture; the delivered frame takes the absolute value.
  int32_t height = 0;
  int32_t maxFPS = 0;
  int32_t expectedCaptureDelay = 0;
  RawVideoType rawType = kVideoUnknown;
  int32_t codecType = kCaptureCodecRaw;
  bool interlaced = false;
  // The source buffer, 0 when absent: bytes per luma row, bytes per chroma row
  // and luma rows including padding.
  int32_t src_stride_y = 0;
  // For NV12 and NV21 this is either 0 or equal to the luma stride in use; otherwise the frame is
  // refused.
  int32_t src_stride_uv = 0;
  int32_t src_rows = 0;

  // Leaves out expectedCaptureDelay and the src_ fields: two 1920x1080 buffers that differ only in
  // src_rows, 1080 and 1088, compare equal.
  bool operator==(const VideoCaptureCapability& o) const {
    return width == o.width && height == o.height && maxFPS == o.maxFPS &&
           rawType == o.rawType && codecType == o.codecType && interlaced == o.interlaced;
  }
  bool operator!=(const VideoCaptureCapability& o) const { return !(*this == o); }
};

// Holds plain plane pointers and frees nothing. Pitches are bytes per row, and each chroma plane
// has (height + 1) / 2 rows, so 3 for a height of 5.
struct VideoFrameI420 {
  uint8_t* y_plane = nullptr;
  uint8_t* u_plane = nullptr;
  uint8_t* v_plane = nullptr;
  int32_t y_pitch = 0;
  int32_t u_pitch = 0;
  int32_t v_pitch = 0;
  uint16_t width = 0;
  uint16_t height = 0;
};

enum VideoCaptureAlarm { Raised = 0, Cleared = 1 };

// The values are not degrees: SetCaptureRotation takes 0, 90, 180 or 270 and would ignore
// kCameraRotate90, which is 5.
enum VideoCaptureRotation {
  kCameraRotate0 = 0,
  kCameraRotate90 = 5,
  kCameraRotate180 = 10,
  kCameraRotate270 = 15,
};

// VideoCaptureImpl calls these with its callback lock held, so a slow handler holds up the next
// frame and Process.
class VideoCaptureDataCallback {
 public:
  // |video_frame| is the module's own reused frame; the next picture may overwrite it once this
  // returns.
  virtual void OnIncomingCapturedFrame(const int32_t id, I420VideoFrame& video_frame) = 0;
  // Comes just before the frame with which the new delay takes effect.
  virtual void OnCaptureDelayChanged(const int32_t id, const int32_t delay) = 0;

 protected:
  virtual ~VideoCaptureDataCallback() {}
};

class VideoCaptureFeedBack {
 public:
  virtual void OnCaptureFrameRate(const int32_t id, const uint32_t frame_rate) = 0;
  virtual void OnNoPictureAlarm(const int32_t id, const VideoCaptureAlarm alarm) = 0;

 protected:
  virtual ~VideoCaptureFeedBack() {}
};

// A second side of a module object. The destructor is protected, so the object's life is governed
// through the reference count of VideoCaptureModule.
class VideoCaptureExternal {
 public:
  // |capture_time| in NTP milliseconds, 0 for now. For texture captures the
  // length carries the texture identifier.
  virtual int32_t IncomingFrame(uint8_t* video_frame, int32_t video_frame_length,
                                const VideoCaptureCapability& frame_info,
                                int64_t capture_time = 0) = 0;
  virtual int32_t IncomingFrameI420(const VideoFrameI420& video_frame, int64_t capture_time = 0) = 0;

 protected:
  ~VideoCaptureExternal() {}
};

class VideoCaptureEncodeInterface;

class VideoCaptureModule : public RefCountedModule {
 public:
  // Not reference counted, unlike the module: its public virtual destructor lets the holder delete
  // it.
  class DeviceInfo {
   public:
    virtual uint32_t NumberOfDevices() = 0;
    virtual int32_t RefreshCameraList() = 0;
    virtual int32_t GetDeviceName(uint32_t device_number, char* device_name_utf8,
                                  uint32_t device_name_length, char* device_unique_id_utf8,
                                  uint32_t device_unique_id_length,
                                  char* product_unique_id_utf8 = nullptr,
                                  uint32_t product_unique_id_length = 0) = 0;
    virtual int32_t NumberOfCapabilities(const char* device_unique_id_utf8) = 0;
    virtual int32_t GetCapability(const char* device_unique_id_utf8, const uint32_t device_capability_number,
                                  VideoCaptureCapability& capability) = 0;
    virtual int32_t GetOrientation(const char* device_unique_id_utf8, VideoCaptureRotation& orientation) = 0;
    virtual int32_t GetBestMatchedCapability(const char* device_unique_id_utf8,
                                             const VideoCaptureCapability& requested,
                                             VideoCaptureCapability& resulting) = 0;
    virtual int32_t DisplayCaptureSettingsDialogBox(const char* device_unique_id_utf8,
                                                    const char* dialog_title_utf8, void* parent_window,
                                                    uint32_t position_x, uint32_t position_y) = 0;
    virtual bool CaptureDeviceAccessible() = 0;
    virtual ~DeviceInfo() {}
  };

  virtual int32_t RegisterCaptureDataCallback(VideoCaptureDataCallback& data_callback) = 0;
  virtual int32_t DeRegisterCaptureDataCallback() = 0;
  virtual int32_t RegisterCaptureCallback(VideoCaptureFeedBack& callback) = 0;
  virtual int32_t DeRegisterCaptureCallback() = 0;
  virtual int32_t StartCapture(const VideoCaptureCapability& capability) = 0;
  virtual int32_t StopCapture() = 0;
  virtual const char* CurrentDeviceName() const = 0;
  virtual bool CaptureStarted() = 0;
  // The base module returns -1 and leaves |settings| untouched; the camera module fills it.
  virtual int32_t CaptureSettings(VideoCaptureCapability& settings) = 0;
  virtual int32_t SetCaptureDelay(int32_t delay_ms) = 0;
  virtual int32_t CaptureDelay() = 0;
  virtual int32_t SetCaptureRotation(int rotation_degrees) = 0;
  virtual VideoCaptureEncodeInterface* GetEncodeInterface(const void* codec) = 0;
  virtual void EnableFrameRateCallback(const bool enable) = 0;
  virtual void EnableNoPictureAlarm(const bool enable) = 0;
  virtual void EnableCapturePreDecimator(const bool enable) = 0;

 protected:
  ~VideoCaptureModule() override {}
};

}  // namespace TavixRTC
