// The camera platform objects of the capture module: the device enumerator
// (class methods only, with the process-wide capture rotation) and one capture
// session per opened camera, which receives NV12 sample buffers on the serial
// capture queue and pushes each one into its owner's IncomingFrame.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/avfoundation/capture.h"
#include "video_engine/capture/camera/video_capture_defines.h"

namespace TavixRTC {
namespace videocapturemodule {

class TavixDeviceInfoIosObjC {
 public:
  static bool isCaptureDeviceAccessible() { return true; }
  static int captureDeviceCount();
  // The device at |index|, or the only device when there is exactly one.
  static std::shared_ptr<platform::AVCaptureDevice> captureDeviceForIndex(int index);
  static std::shared_ptr<platform::AVCaptureDevice> captureDeviceForUniqueId(const std::string& uid);
  // Empty when there is no such device.
  static std::string deviceNameForIndex(int index);
  static std::string deviceUniqueIdForIndex(int index);
  static std::string deviceNameForUniqueId(const std::string& uid);
  static void setCaptureRotation(int rotation);
  static int getCaptureRotation();
};

class TavixVideoCaptureIosObjC
    : public platform::AVCaptureVideoDataOutputSampleBufferDelegate,
      public platform::AVCaptureMetadataOutputObjectsDelegate,
      public std::enable_shared_from_this<TavixVideoCaptureIosObjC> {
 public:
  // The owner is not held; invalidOwner cuts it before the owner goes away.
  static std::shared_ptr<TavixVideoCaptureIosObjC> initWithOwner(VideoCaptureExternal* owner,
                                                                 int capture_id);
  ~TavixVideoCaptureIosObjC() override;

  void invalidOwner();
  bool setCaptureDeviceByUniqueId(const std::string& uid);
  // Both queue their work on the capture queue and answer at once.
  bool startCaptureWithCapability(const VideoCaptureCapability& capability);
  bool stopCapture();
  static std::shared_ptr<platform::DispatchQueue> captureQueue();

  std::shared_ptr<platform::AVCaptureVideoDataOutput> currentOutput();
  void directOutputToSelf();
  void directOutputToNil();
  // The capability with its size replaced by the preset size; false for more than 60 fps.
  bool checkCapability(VideoCaptureCapability capability);
  const char* getQualityString();

  void captureOutput_didOutputSampleBuffer_fromConnection(platform::AVCaptureOutput* output,
                                                          CMSampleBufferRef sample_buffer,
                                                          platform::AVCaptureConnection* connection) override;
  void captureOutput_didOutputMetadataObjects_fromConnection(
      platform::AVCaptureOutput* output, const std::vector<platform::AVMetadataObject>& objects,
      platform::AVCaptureConnection* connection) override;

  int frameRotation() const { return frame_rotation_; }
  void setFrameRotation(int rotation) { frame_rotation_ = rotation; }

  // Tests: how long onStart waits for the session to take the output.
  static void SetAddOutputTimeoutMsForTesting(int ms);
  // Tests: the session as the capture queue left it (null while stopped).
  std::shared_ptr<platform::AVCaptureSession> SessionForTesting();
  VideoCaptureCapability CapabilityForTesting();

 private:
  TavixVideoCaptureIosObjC(VideoCaptureExternal* owner, int capture_id);
  bool onStart(VideoCaptureCapability capability);
  bool onStop();
  void onVideoError();
  bool changeCaptureInputByUniqueId(const std::string& uid);
  bool startCaptureInBackgroundWithOutput(const std::shared_ptr<platform::AVCaptureVideoDataOutput>& output);
  void stopCaptureInBackground();
  std::shared_ptr<platform::AVCaptureDevice> firstInputDevice();

  std::mutex session_lock_;  // owner, stopping flag and session against the buffer callback
  VideoCaptureExternal* owner_;
  const int capture_id_;
  std::string capture_uid_;
  VideoCaptureCapability capability_;  // written on the capture queue only
  bool is_stopping_ = true;
  std::shared_ptr<platform::AVCaptureSession> capture_session_;
  int frame_rotation_ = 0;
  uint64_t error_observer_ = 0;
};

// Orientation of the video connection to the camera rotation code.
int RotationCodeForOrientation(int orientation);

}  // namespace videocapturemodule
}  // namespace TavixRTC
