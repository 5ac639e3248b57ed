// Camera capture in the shape the camera session code calls: devices that come
// and go at run time, sessions with presets, inputs and a video data output whose
// sample-buffer delegate gets '420f' NV12 pictures on its dispatch queue, a
// metadata output fed by a hook, and a runtime-error notification when the
// device of a running session goes away. Pictures tick in real time, or only
// when a test steps them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/avfoundation/camera_source.h"
#include "platform/coremedia/coremedia.h"
#include "platform/foundation/dispatch_queue.h"

namespace platform {

extern const char* const AVMediaTypeVideo;
extern const char* const AVCaptureSessionPreset352x288;
extern const char* const AVCaptureSessionPreset640x480;
extern const char* const AVCaptureSessionPreset1280x720;
extern const char* const AVCaptureSessionRuntimeErrorNotification;
extern const char* const AVMetadataObjectTypeFace;

enum AVCaptureVideoOrientation {
  AVCaptureVideoOrientationPortrait = 1,
  AVCaptureVideoOrientationPortraitUpsideDown = 2,
  AVCaptureVideoOrientationLandscapeRight = 3,
  AVCaptureVideoOrientationLandscapeLeft = 4,
};
enum AVCaptureFocusMode { AVCaptureFocusModeLocked = 0, AVCaptureFocusModeAutoFocus = 1, AVCaptureFocusModeContinuousAutoFocus = 2 };
enum AVCaptureExposureMode { AVCaptureExposureModeLocked = 0, AVCaptureExposureModeAutoExpose = 1, AVCaptureExposureModeContinuousAutoExposure = 2 };
enum AVCaptureWhiteBalanceMode { AVCaptureWhiteBalanceModeLocked = 0, AVCaptureWhiteBalanceModeAutoWhiteBalance = 1, AVCaptureWhiteBalanceModeContinuousAutoWhiteBalance = 2 };

struct CGPoint {
  double x = 0, y = 0;
};
struct CGRect {
  double x = 0, y = 0, width = 0, height = 0;
};
inline double CGRectGetMidX(const CGRect& r) { return r.x + r.width / 2; }
inline double CGRectGetMidY(const CGRect& r) { return r.y + r.height / 2; }

struct AVFrameRateRange {
  double minFrameRate;
  double maxFrameRate;
  CMTime minFrameDuration;  // 1 / maxFrameRate
  CMTime maxFrameDuration;  // 1 / minFrameRate
};

struct AVCaptureDeviceFormat {
  int width;
  int height;
  std::vector<AVFrameRateRange> videoSupportedFrameRateRanges;
};

class AVCaptureDevice {
 public:
  // A camera whose pictures come from |source|. Formats: 352×288, 640×480 and
  // 1280×720 (or the source's own size), each with the rate ranges [1–30] and [1–60].
  static std::shared_ptr<AVCaptureDevice> Make(std::string unique_id, std::string name,
                                               std::shared_ptr<CameraSource> source);

  // The video devices present now, in the order they were added.
  static std::vector<std::shared_ptr<AVCaptureDevice>> devicesWithMediaType(const char* media_type);
  static std::shared_ptr<AVCaptureDevice> deviceWithUniqueID(const std::string& unique_id);

  const std::string& uniqueID() const { return unique_id_; }
  const std::string& localizedName() const { return name_; }
  bool connected() const;

  const std::vector<AVCaptureDeviceFormat>& formats() const { return formats_; }
  AVCaptureDeviceFormat activeFormat() const;
  CMTime activeVideoMinFrameDuration() const;
  CMTime activeVideoMaxFrameDuration() const;

  // Configuration changes need the lock; they are refused (and logged) without it.
  bool lockForConfiguration(std::string* error = nullptr);
  void unlockForConfiguration();
  bool setActiveVideoMinFrameDuration(CMTime duration);
  bool setActiveVideoMaxFrameDuration(CMTime duration);
  bool isWhiteBalanceModeSupported(int mode) const { return mode >= 0 && mode <= 2; }
  bool isFocusModeSupported(int mode) const { return mode >= 0 && mode <= 2; }
  bool isExposureModeSupported(int mode) const { return mode >= 0 && mode <= 2; }
  bool isExposurePointOfInterestSupported() const { return true; }
  bool setWhiteBalanceMode(int mode);
  bool setFocusMode(int mode);
  bool setExposureMode(int mode);
  bool setExposurePointOfInterest(CGPoint point);
  int whiteBalanceMode() const;
  int focusMode() const;
  int exposureMode() const;
  CGPoint exposurePointOfInterest() const;

  // Tests: lockForConfiguration fails while set.
  void SetRefuseConfigurationForTesting(bool refuse);

  // Internal: the preset's format becomes the active one.
  bool SelectFormatForSize(int width, int height);
  CameraSource* source() const { return source_.get(); }
  int64_t NextFrameNumber();

 private:
  AVCaptureDevice() = default;
  mutable std::mutex mutex_;
  std::string unique_id_;
  std::string name_;
  std::shared_ptr<CameraSource> source_;
  std::vector<AVCaptureDeviceFormat> formats_;
  size_t active_format_ = 0;
  CMTime min_duration_{};
  CMTime max_duration_{};
  bool locked_ = false;
  bool refuse_lock_ = false;
  int white_balance_ = 0, focus_ = 0, exposure_ = 0;
  CGPoint exposure_point_{0.5, 0.5};
  int64_t frame_number_ = 0;
};

// The device list, changed at run time. It starts with the synthetic camera
// ("kolvane-synthetic-camera") and, when $KOLVANE_CAMERA_Y4M names a 4:2:0 Y4M
// file, a camera that plays it ("kolvane-y4m-camera").
void KvAddCaptureDevice(std::shared_ptr<AVCaptureDevice> device);
// Removes the device; a running session that uses it posts the runtime error
// and stops delivering. False when there was no such device.
bool KvRemoveCaptureDevice(const std::string& unique_id);
void KvRemoveAllCaptureDevices();

// Pictures tick in real time by default; stepped, they come only from
// KvStepCameras, which gives every running session |count| more pictures
// (queued on their delegates' queues before it returns).
void KvSetCameraTicksStepped(bool stepped);
void KvStepCameras(int count);
// Rows below the picture in camera buffers (0: the automatic 8 to 15).
void KvSetCameraExtraRows(int rows);

class AVCaptureInput {
 public:
  virtual ~AVCaptureInput() = default;
};

class AVCaptureDeviceInput : public AVCaptureInput {
 public:
  // Null (and |error| said) when the device is gone.
  static std::shared_ptr<AVCaptureDeviceInput> deviceInputWithDevice(
      const std::shared_ptr<AVCaptureDevice>& device, std::string* error);
  const std::shared_ptr<AVCaptureDevice>& device() const { return device_; }

 private:
  std::shared_ptr<AVCaptureDevice> device_;
};

class AVCaptureOutput;

class AVCaptureConnection {
 public:
  int videoOrientation() const { return orientation_; }
  void setVideoOrientation(int orientation) { orientation_ = orientation; }

 private:
  int orientation_ = AVCaptureVideoOrientationLandscapeRight;
};

class AVCaptureVideoDataOutputSampleBufferDelegate {
 public:
  virtual ~AVCaptureVideoDataOutputSampleBufferDelegate() = default;
  virtual void captureOutput_didOutputSampleBuffer_fromConnection(
      AVCaptureOutput* output, CMSampleBufferRef sample_buffer, AVCaptureConnection* connection) = 0;
};

struct AVMetadataObject {
  std::string type;
  CGRect bounds;
};

class AVCaptureMetadataOutputObjectsDelegate {
 public:
  virtual ~AVCaptureMetadataOutputObjectsDelegate() = default;
  virtual void captureOutput_didOutputMetadataObjects_fromConnection(
      AVCaptureOutput* output, const std::vector<AVMetadataObject>& objects,
      AVCaptureConnection* connection) = 0;
};

class AVCaptureOutput {
 public:
  virtual ~AVCaptureOutput() = default;
  // Null for media types the output does not carry.
  AVCaptureConnection* connectionWithMediaType(const char* media_type);

 protected:
  AVCaptureConnection connection_;
};

class AVCaptureVideoDataOutput : public AVCaptureOutput {
 public:
  // Only the pixel format key is read: '420f' or '420v'.
  void setVideoSettings(OSType pixel_format) { pixel_format_ = pixel_format; }
  OSType pixelFormat() const { return pixel_format_; }
  // The delegate is not owned (held weakly); a null one stops delivery.
  void setSampleBufferDelegate(std::weak_ptr<AVCaptureVideoDataOutputSampleBufferDelegate> delegate,
                               std::shared_ptr<DispatchQueue> queue);
  std::shared_ptr<AVCaptureVideoDataOutputSampleBufferDelegate> sampleBufferDelegate() const;
  std::shared_ptr<DispatchQueue> sampleBufferCallbackQueue() const;

 private:
  mutable std::mutex mutex_;
  OSType pixel_format_ = kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
  std::weak_ptr<AVCaptureVideoDataOutputSampleBufferDelegate> delegate_;
  std::shared_ptr<DispatchQueue> queue_;
};

class AVCaptureMetadataOutput : public AVCaptureOutput {
 public:
  void setMetadataObjectsDelegate(std::weak_ptr<AVCaptureMetadataOutputObjectsDelegate> delegate,
                                  std::shared_ptr<DispatchQueue> queue);
  void Deliver(const std::vector<AVMetadataObject>& objects);

 private:
  std::mutex mutex_;
  std::weak_ptr<AVCaptureMetadataOutputObjectsDelegate> delegate_;
  std::shared_ptr<DispatchQueue> queue_;
};

class AVCaptureSession : public std::enable_shared_from_this<AVCaptureSession> {
 public:
  static std::shared_ptr<AVCaptureSession> Make();
  ~AVCaptureSession();

  bool canSetSessionPreset(const char* preset) const;
  void setSessionPreset(const char* preset);
  std::string sessionPreset() const;

  std::vector<std::shared_ptr<AVCaptureInput>> inputs() const;
  std::vector<std::shared_ptr<AVCaptureOutput>> outputs() const;
  bool canAddInput(const std::shared_ptr<AVCaptureInput>& input) const;
  void addInput(const std::shared_ptr<AVCaptureInput>& input);
  void removeInput(const std::shared_ptr<AVCaptureInput>& input);
  bool canAddOutput(const std::shared_ptr<AVCaptureOutput>& output) const;
  void addOutput(const std::shared_ptr<AVCaptureOutput>& output);
  void removeOutput(const std::shared_ptr<AVCaptureOutput>& output);

  void beginConfiguration();
  void commitConfiguration();
  void startRunning();
  void stopRunning();
  bool isRunning() const;

  // Internal: one picture to the video data outputs (the ticker's and the
  // stepper's work); the device went away.
  void EmitFrame();
  void DeviceRemoved(const std::string& unique_id);
  double FrameRate() const;

 private:
  AVCaptureSession() = default;
  void ApplyPresetLocked();
  std::shared_ptr<AVCaptureDevice> DeviceLocked() const;

  mutable std::recursive_mutex mutex_;
  std::string preset_ = AVCaptureSessionPreset640x480;
  std::vector<std::shared_ptr<AVCaptureInput>> inputs_;
  std::vector<std::shared_ptr<AVCaptureOutput>> outputs_;
  bool running_ = false;
  bool device_lost_ = false;
  int configuring_ = 0;
};

// Tests: canAddOutput answers NO while set (a session that stays busy).
void KvRefuseSessionOutputs(bool refuse);
// Hands |objects| to the metadata outputs of every running session.
void KvPostMetadataObjects(const std::vector<AVMetadataObject>& objects);

}  // namespace platform
