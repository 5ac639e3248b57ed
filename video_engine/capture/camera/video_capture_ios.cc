/*
 * Binds a capture module to one camera session object and builds the camera, external and
 * enumerator objects for the factory. Create makes the module, hands it to the session as owner
 * and selects the camera by id; StartCapture and StopCapture then drive that session under
 * api_cs_. The module shares ownership of the session while the session is given its owner as a
 * plain pointer, so the destructor has to cut that link.
 */
#include "video_engine/capture/camera/video_capture_ios.h"

#include <cstring>

#include "video_engine/capture/camera/video_capture_factory.h"

namespace TavixRTC {
namespace videocapturemodule {

VideoCaptureIos::VideoCaptureIos(const int32_t capture_id, Clock* clock)
    : VideoCaptureImpl(capture_id, clock), capture_id_(capture_id) {
  capability_.width = 640;
  capability_.height = 480;
  capability_.maxFPS = 30;
  capability_.rawType = kVideoUnknown;
  capability_.codecType = kCaptureCodecRaw;
}

// A module is returned only when its session exists, which is why the other methods use
// capture_device_ without a check. Its reference count is still 0.
VideoCaptureIos* VideoCaptureIos::Create(const int32_t capture_id, const char* device_unique_id_utf8,
                                         Clock* clock) {
  if (device_unique_id_utf8 == nullptr) return nullptr;
  const size_t length = strlen(device_unique_id_utf8);
  if (length == 0 || length > static_cast<size_t>(kVideoCaptureUniqueNameLength)) return nullptr;
  VideoCaptureIos* module = new VideoCaptureIos(capture_id, clock);
  module->device_unique_id_.assign(device_unique_id_utf8, length);
  module->capture_device_ = TavixVideoCaptureIosObjC::initWithOwner(module, capture_id);
  if (!module->capture_device_ || !module->capture_device_->setCaptureDeviceByUniqueId(module->device_unique_id_)) {
    // Runs the destructor, which stops and detaches a session that was made but could not select
    // the camera.
    delete module;
    return nullptr;
  }
  return module;
}

VideoCaptureIos::~VideoCaptureIos() {
  if (capture_device_) {
    capture_device_->stopCapture();
    // Late sample buffers already queued must find no owner.
    capture_device_->invalidOwner();
    // Drops this reference only; a holder of session_object() can keep the session alive longer.
    capture_device_.reset();
  }
}

int32_t VideoCaptureIos::StartCapture(const VideoCaptureCapability& capability) {
  CriticalSectionScoped cs(api_cs_.get());
  capability_ = capability;
  requested_capability_ = capability;
  // A failed start keeps the new capability but leaves is_capturing_ as it was.
  if (!capture_device_->startCaptureWithCapability(capability)) return -1;
  is_capturing_ = true;
  return 0;
}

int32_t VideoCaptureIos::StopCapture() {
  CriticalSectionScoped cs(api_cs_.get());
  if (!capture_device_->stopCapture()) return -1;
  is_capturing_ = false;
  return 0;
}

bool VideoCaptureIos::CaptureStarted() {
  CriticalSectionScoped cs(api_cs_.get());
  return is_capturing_;
}

int32_t VideoCaptureIos::CaptureSettings(VideoCaptureCapability& settings) {
  CriticalSectionScoped cs(api_cs_.get());
  settings = capability_;
  // Whatever raw type was asked for, NV12 is reported.
  settings.rawType = kVideoNV12;
  return 0;
}

// ---- factory ----

VideoCaptureModule* VideoCaptureImpl::Create(const Config*, const int32_t id, const char* device_unique_id_utf8,
                                             Clock* clock) {
  return VideoCaptureIos::Create(id, device_unique_id_utf8, clock);
}

VideoCaptureModule* VideoCaptureImpl::Create(const int32_t id, VideoCaptureExternal*& external) {
  VideoCaptureImpl* module = new VideoCaptureImpl(id);
  // Both pointers name one object, so |external| is valid only while the module lives.
  external = module;
  return module;
}

VideoCaptureModule::DeviceInfo* VideoCaptureImpl::CreateDeviceInfo(const int32_t id) {
  return new DeviceInfoIos(id);
}

VideoCaptureModule* VideoCaptureFactory::Create(const Config* config, const int32_t id,
                                                const char* device_unique_id_utf8, Clock* clock) {
  return VideoCaptureImpl::Create(config, id, device_unique_id_utf8, clock);
}

VideoCaptureModule* VideoCaptureFactory::Create(const int32_t id, VideoCaptureExternal*& external) {
  return VideoCaptureImpl::Create(id, external);
}

VideoCaptureModule::DeviceInfo* VideoCaptureFactory::CreateDeviceInfo(const Config*, const int32_t id) {
  return VideoCaptureImpl::CreateDeviceInfo(id);
}

}  // namespace videocapturemodule
}  // namespace TavixRTC
