// Hands out capture ids, creates and destroys capturers and answers camera
// enumeration questions.
#pragma once

#include <map>
#include <memory>

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/process_thread.h"
#include "video_engine/capture/vie_capturer.h"
#include "video_engine/vie_manager_base.h"

namespace TavixRTC {

enum ViEInputError {
  kViECaptureDeviceDoesNotExist = 12301,
  kViECaptureDeviceAlreadyAllocated = 12306,
  kViECaptureDeviceMaxNoDevicesAllocated = 12307,
  kViECaptureDeviceUnknownError = 12310,
  kViECaptureDeviceNotAccessible = 12312,
};

constexpr int kViECaptureIdBase = 0x1001;
constexpr int kViEMaxCaptureDevices = 256;
constexpr int kViECaptureIdMax = kViECaptureIdBase + kViEMaxCaptureDevices - 1;  // 4352

class ViEInputManager : private ViEManagerBase {
  friend class ViEInputManagerScoped;

 public:
  ViEInputManager(int engine_id, const Config* config);
  ~ViEInputManager();

  void SetModuleProcessThread(ProcessThread* module_process_thread);

  int NumberOfCaptureDevices();
  int GetDeviceName(uint32_t device_number, char* device_nameUTF8, uint32_t device_name_length,
                    char* device_unique_idUTF8, uint32_t device_unique_idUTF8Length);
  int NumberOfCaptureCapabilities(const char* device_unique_idUTF8);
  int GetCaptureCapability(const char* device_unique_idUTF8, const uint32_t device_capability_number,
                           CaptureCapability& capability);
  int GetOrientation(const char* device_unique_idUTF8, int& degrees);
  int RefreshCaptureList();
  int DisplayCaptureSettingsDialogBox(const char* device_unique_idUTF8, const char* dialog_titleUTF8,
                                      void* parent_window, uint32_t positionX, uint32_t positionY);

  int CreateCaptureDevice(const char* device_unique_idUTF8, const uint32_t device_unique_idUTF8Length,
                          int& capture_id);
  int CreateCaptureDevice(VideoCaptureModule* capture_module, int& capture_id);
  int CreateExternalCaptureDevice(int& capture_id, bool push);
  int CreateScreenCaptureDevice(int& capture_id);
  int CreateWindowCaptureDevice(int& capture_id, WindowCapturer::WindowId window);
  int DestroyCaptureDevice(int capture_id);

  // The clock new capturers stamp external pictures with (tests).
  void SetClockForTesting(Clock* clock) { clock_ = clock; }

 private:
  bool GetFreeCaptureId(int* free_capture_id);
  void ReturnCaptureId(int capture_id);
  bool EnsureDeviceInfo();
  int AddCapturer(ViECapturer* capturer, int capture_id, int& out_id);
  // The slot and map steps of the capturers made from a source name.
  int CreateNamedCaptureDevice(const char* name, const char* failure, const char* function, int& capture_id);
  ViEFrameProviderBase* ViEFrameProvider(const ViEFrameCallback* capture_observer) const;
  ViEFrameProviderBase* ViEFrameProvider(int provider_id) const;
  ViECapturer* ViECapturePtr(int capture_id) const;

  const Config* config_;
  const int engine_id_;
  Clock* clock_ = nullptr;
  std::unique_ptr<CriticalSectionWrapper> map_cs_;
  std::unique_ptr<CriticalSectionWrapper> device_info_cs_;
  std::map<int, ViECapturer*> vie_frame_provider_map_;
  bool free_capture_id_[kViEMaxCaptureDevices];
  std::unique_ptr<VideoCaptureModule::DeviceInfo> capture_device_info_;
  ProcessThread* module_process_thread_ = nullptr;
};

// Holds the manager's read side while its capturers are used.
class ViEInputManagerScoped : private ViEManagerScopedBase {
 public:
  explicit ViEInputManagerScoped(const ViEInputManager& vie_input_manager);
  ViECapturer* Capture(int capture_id) const;
  ViEFrameProviderBase* FrameProvider(int provider_id) const;
  ViEFrameProviderBase* FrameProvider(const ViEFrameCallback* capture_observer) const;
};

}  // namespace TavixRTC
