#include "video_engine/capture/vie_input_manager.h"

#include <cstring>

#include "system_wrappers/interface/trace.h"
#include "video_engine/capture/camera/video_capture_factory.h"

namespace TavixRTC {

namespace {
bool ValidCaptureId(int id) { return id >= kViECaptureIdBase && id <= kViECaptureIdMax; }
}  // namespace

ViEInputManager::ViEInputManager(int engine_id, const Config* config)
    : config_(config),
      engine_id_(engine_id),
      map_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      device_info_cs_(CriticalSectionWrapper::CreateCriticalSection()) {
  for (bool& f : free_capture_id_) f = true;
}

ViEInputManager::~ViEInputManager() {
  for (auto& entry : vie_frame_provider_map_) delete entry.second;
  vie_frame_provider_map_.clear();
}

void ViEInputManager::SetModuleProcessThread(ProcessThread* module_process_thread) {
  module_process_thread_ = module_process_thread;
}

bool ViEInputManager::EnsureDeviceInfo() {
  if (!capture_device_info_)
    capture_device_info_.reset(VideoCaptureFactory::CreateDeviceInfo(config_, (engine_id_ << 16) | 0xFFFF));
  return capture_device_info_ != nullptr;
}

int ViEInputManager::NumberOfCaptureDevices() {
  CriticalSectionScoped cs(device_info_cs_.get());
  if (!EnsureDeviceInfo()) return -1;
  return static_cast<int>(capture_device_info_->NumberOfDevices());
}

int ViEInputManager::GetDeviceName(uint32_t device_number, char* device_nameUTF8, uint32_t device_name_length,
                                   char* device_unique_idUTF8, uint32_t device_unique_idUTF8Length) {
  CriticalSectionScoped cs(device_info_cs_.get());
  if (!EnsureDeviceInfo()) return -1;
  return capture_device_info_->GetDeviceName(device_number, device_nameUTF8, device_name_length,
                                             device_unique_idUTF8, device_unique_idUTF8Length);
}

int ViEInputManager::NumberOfCaptureCapabilities(const char* device_unique_idUTF8) {
  CriticalSectionScoped cs(device_info_cs_.get());
  if (!EnsureDeviceInfo()) return -1;
  return capture_device_info_->NumberOfCapabilities(device_unique_idUTF8);
}

int ViEInputManager::GetCaptureCapability(const char* device_unique_idUTF8, const uint32_t number,
                                          CaptureCapability& capability) {
  CriticalSectionScoped cs(device_info_cs_.get());
  if (!EnsureDeviceInfo()) return -1;
  VideoCaptureCapability c;
  if (capture_device_info_->GetCapability(device_unique_idUTF8, number, c) != 0) return -1;
  capability.width = c.width;
  capability.height = c.height;
  capability.maxFPS = c.maxFPS;
  capability.rawType = c.rawType;
  capability.codecType = c.codecType;
  capability.expectedCaptureDelay = c.expectedCaptureDelay;
  capability.interlaced = c.interlaced;
  return 0;
}

int ViEInputManager::GetOrientation(const char* device_unique_idUTF8, int& degrees) {
  CriticalSectionScoped cs(device_info_cs_.get());
  if (!EnsureDeviceInfo()) return -1;
  VideoCaptureRotation rotation = kCameraRotate0;
  if (capture_device_info_->GetOrientation(device_unique_idUTF8, rotation) != 0) return -1;
  switch (rotation) {
    case kCameraRotate0: degrees = 0; break;
    case kCameraRotate90: degrees = 90; break;
    case kCameraRotate180: degrees = 180; break;
    case kCameraRotate270: degrees = 270; break;
  }
  return 0;
}

int ViEInputManager::RefreshCaptureList() {
  CriticalSectionScoped cs(device_info_cs_.get());
  if (!EnsureDeviceInfo()) return -1;
  return capture_device_info_->RefreshCameraList();
}

int ViEInputManager::DisplayCaptureSettingsDialogBox(const char* device_unique_idUTF8,
                                                     const char* dialog_titleUTF8, void* parent_window,
                                                     uint32_t positionX, uint32_t positionY) {
  CriticalSectionScoped cs(device_info_cs_.get());
  if (!EnsureDeviceInfo()) return -1;
  return capture_device_info_->DisplayCaptureSettingsDialogBox(device_unique_idUTF8, dialog_titleUTF8, parent_window,
                                                               positionX, positionY);
}

int ViEInputManager::CreateCaptureDevice(const char* device_unique_idUTF8, const uint32_t length, int& capture_id) {
  CriticalSectionScoped cs(map_cs_.get());
  for (auto& entry : vie_frame_provider_map_) {
    if (!ValidCaptureId(entry.first)) continue;
    const char* name = entry.second->CurrentDeviceName();
    if (name == nullptr) continue;
    if (device_unique_idUTF8 && strncmp(name, device_unique_idUTF8, strlen(name)) == 0)
      return kViECaptureDeviceAlreadyAllocated;
  }
  {
    CriticalSectionScoped cs_info(device_info_cs_.get());
    if (!EnsureDeviceInfo()) return -1;
    if (!capture_device_info_->CaptureDeviceAccessible()) return kViECaptureDeviceNotAccessible;
    bool found = false;
    const uint32_t devices = capture_device_info_->NumberOfDevices();
    if (devices > 0) {
      if (length >= kVideoCaptureUniqueNameLength + 1) return -1;
      for (uint32_t i = 0; i < devices && !found; ++i) {
        char name[512], uid[1024];
        if (capture_device_info_->GetDeviceName(i, name, sizeof(name), uid, sizeof(uid)) != 0) continue;
        if (device_unique_idUTF8 && strncmp(uid, device_unique_idUTF8, strnlen(device_unique_idUTF8, length)) == 0 &&
            strnlen(device_unique_idUTF8, length) > 0) {
          Trace::Add(kTraceDebug, kTraceVideo, 0, "%s:%d Capture device was found by unique ID: %s. Returning",
                     "CreateCaptureDevice", 276, device_unique_idUTF8);
          found = true;
        }
      }
    }
    if (!found) {
      Trace::Add(kTraceDebug, kTraceVideo, 0, "%s:%d Capture device NOT found by unique ID: %s. Returning",
                 "CreateCaptureDevice", 284, device_unique_idUTF8 ? device_unique_idUTF8 : "");
      return kViECaptureDeviceDoesNotExist;
    }
  }
  int new_id = 0;
  if (!GetFreeCaptureId(&new_id)) {
    Trace::Add(kTraceError, kTraceVideo, 0, "%s: Maximum supported number of capture devices already in use",
               "CreateCaptureDevice");
    return kViECaptureDeviceMaxNoDevicesAllocated;
  }
  ViECapturer* capturer = ViECapturer::CreateViECapture(config_, new_id, engine_id_, device_unique_idUTF8, length,
                                                        module_process_thread_, clock_);
  if (!capturer) {
    ReturnCaptureId(new_id);
    Trace::Add(kTraceError, kTraceVideo, 0, "%s: Could not create capture module for %s", "CreateCaptureDevice",
               device_unique_idUTF8);
    return kViECaptureDeviceUnknownError;
  }
  return AddCapturer(capturer, new_id, capture_id);
}

int ViEInputManager::AddCapturer(ViECapturer* capturer, int new_id, int& capture_id) {
  vie_frame_provider_map_[new_id] = capturer;
  capture_id = new_id;
  return 0;
}

int ViEInputManager::CreateCaptureDevice(VideoCaptureModule* capture_module, int& capture_id) {
  CriticalSectionScoped cs(map_cs_.get());
  int new_id = 0;
  if (!GetFreeCaptureId(&new_id)) return kViECaptureDeviceMaxNoDevicesAllocated;
  ViECapturer* capturer =
      ViECapturer::CreateViECapture(config_, new_id, engine_id_, capture_module, module_process_thread_, clock_);
  if (!capturer) {
    ReturnCaptureId(new_id);
    Trace::Add(kTraceError, kTraceVideo, 0, "%s: Could attach capture module.", "CreateCaptureDevice");
    return kViECaptureDeviceUnknownError;
  }
  return AddCapturer(capturer, new_id, capture_id);
}

int ViEInputManager::CreateNamedCaptureDevice(const char* name, const char* failure, const char* function,
                                              int& capture_id) {
  CriticalSectionScoped cs(map_cs_.get());
  int new_id = 0;
  if (!GetFreeCaptureId(&new_id)) {
    Trace::Add(kTraceError, kTraceVideo, 0, "%s: Maximum supported number of capture devices already in use",
               function);
    return kViECaptureDeviceMaxNoDevicesAllocated;
  }
  ViECapturer* capturer = ViECapturer::CreateViECapture(config_, new_id, engine_id_, name,
                                                        name ? static_cast<uint32_t>(strlen(name)) : 0,
                                                        module_process_thread_, clock_);
  if (!capturer) {
    ReturnCaptureId(new_id);
    Trace::Add(kTraceError, kTraceVideo, 0, "%s: %s", function, failure);
    return kViECaptureDeviceUnknownError;
  }
  return AddCapturer(capturer, new_id, capture_id);
}

int ViEInputManager::CreateExternalCaptureDevice(int& capture_id, bool push) {
  return CreateNamedCaptureDevice(push ? "External Push" : nullptr,
                                  "Could not create capture module for external capture.",
                                  "CreateExternalCaptureDevice", capture_id);
}

int ViEInputManager::CreateScreenCaptureDevice(int& capture_id) {
  return CreateNamedCaptureDevice("Screen Capture", "Could not create capture module for screen capture.",
                                  "CreateScreenCaptureDevice", capture_id);
}

int ViEInputManager::CreateWindowCaptureDevice(int& capture_id, WindowCapturer::WindowId window) {
  int result = CreateNamedCaptureDevice("Window Capture", "Could not create capture module for screen capture.",
                                        "CreateWindowCaptureDevice", capture_id);
  if (result != 0) return result;
  CriticalSectionScoped cs(map_cs_.get());
  vie_frame_provider_map_[capture_id]->SetWindowID(window);
  return 0;
}

int ViEInputManager::DestroyCaptureDevice(int capture_id) {
  ViECapturer* capturer = nullptr;
  {
    ViEManagerWriteScoped write(this);
    CriticalSectionScoped cs(map_cs_.get());
    auto it = vie_frame_provider_map_.find(capture_id);
    if (it == vie_frame_provider_map_.end()) {
      Trace::Add(kTraceError, kTraceVideo, 0, "%s(capture_id: %d) - No such capture device id",
                 "DestroyCaptureDevice", capture_id);
      return -1;
    }
    capturer = it->second;
    const int callbacks = capturer->NumberOfRegisteredFrameCallbacks();
    if (callbacks > 0)
      Trace::Add(kTraceWarning, kTraceVideo, 0, "%s(capture_id: %d) - %u registered callbacks when destroying capture device",
                 "DestroyCaptureDevice", capture_id, static_cast<unsigned>(callbacks));
    vie_frame_provider_map_.erase(it);
    ReturnCaptureId(capture_id);
  }
  delete capturer;
  return 0;
}

bool ViEInputManager::GetFreeCaptureId(int* free_capture_id) {
  for (int k = 0; k < kViEMaxCaptureDevices; ++k) {
    if (free_capture_id_[k]) {
      free_capture_id_[k] = false;
      *free_capture_id = kViECaptureIdBase + k;
      return true;
    }
  }
  return false;
}

void ViEInputManager::ReturnCaptureId(int capture_id) {
  if (ValidCaptureId(capture_id)) free_capture_id_[capture_id - kViECaptureIdBase] = true;
}

ViECapturer* ViEInputManager::ViECapturePtr(int capture_id) const {
  if (!ValidCaptureId(capture_id)) return nullptr;
  CriticalSectionScoped cs(map_cs_.get());
  auto it = vie_frame_provider_map_.find(capture_id);
  return it == vie_frame_provider_map_.end() ? nullptr : it->second;
}

ViEFrameProviderBase* ViEInputManager::ViEFrameProvider(int provider_id) const { return ViECapturePtr(provider_id); }

ViEFrameProviderBase* ViEInputManager::ViEFrameProvider(const ViEFrameCallback* capture_observer) const {
  CriticalSectionScoped cs(map_cs_.get());
  for (auto& entry : vie_frame_provider_map_)
    if (entry.second->IsFrameCallbackRegistered(capture_observer)) return entry.second;
  return nullptr;
}

ViEInputManagerScoped::ViEInputManagerScoped(const ViEInputManager& vie_input_manager)
    : ViEManagerScopedBase(vie_input_manager) {}

ViECapturer* ViEInputManagerScoped::Capture(int capture_id) const {
  return static_cast<const ViEInputManager*>(vie_manager_)->ViECapturePtr(capture_id);
}

ViEFrameProviderBase* ViEInputManagerScoped::FrameProvider(int provider_id) const {
  return static_cast<const ViEInputManager*>(vie_manager_)->ViEFrameProvider(provider_id);
}

ViEFrameProviderBase* ViEInputManagerScoped::FrameProvider(const ViEFrameCallback* capture_observer) const {
  return static_cast<const ViEInputManager*>(vie_manager_)->ViEFrameProvider(capture_observer);
}

}  // namespace TavixRTC
