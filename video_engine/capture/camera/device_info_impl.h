// Camera enumeration: the base keeps a capability map per device and picks the
// capability closest to a request; the camera enumerator lists the session
// layer's devices.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "system_wrappers/interface/rw_lock_wrapper.h"
#include "video_engine/capture/camera/video_capture_defines.h"

namespace TavixRTC {
namespace videocapturemodule {

// One supported size and its capture delay in milliseconds. A width of 0 marks the end of a table.
struct DelayValue {
  int32_t width;
  int32_t height;
  int32_t delay;
};
constexpr int kNoOfDelayValues = 40;
// Delay table of one product, found by product_id, which must not be null because it goes to
// strncmp. Entries left out of an initializer are zero and so end the table; a full table of 40
// needs no end entry.
struct DelayValues {
  const char* device_name;
  const char* product_id;
  DelayValue delay_values[kNoOfDelayValues];
};

// Holds the capabilities of one device at a time: a query for another id rebuilds the map, so
// alternating between two devices rebuilds it on each switch.
class DeviceInfoImpl : public VideoCaptureModule::DeviceInfo {
 public:
  explicit DeviceInfoImpl(const int32_t id);
  ~DeviceInfoImpl() override;

  int32_t NumberOfCapabilities(const char* device_unique_id_utf8) override;
  int32_t GetCapability(const char* device_unique_id_utf8, const uint32_t device_capability_number,
                        VideoCaptureCapability& capability) override;
  // Returns the map index of the chosen entry, or -1 if there is none.
  int32_t GetBestMatchedCapability(const char* device_unique_id_utf8,
                                   const VideoCaptureCapability& requested,
                                   VideoCaptureCapability& resulting) override;
  int32_t GetOrientation(const char* device_unique_id_utf8, VideoCaptureRotation& orientation) override;

  virtual int32_t Init() = 0;
  // Runs with api_lock_ held exclusively, so an override must not take that lock or call the
  // public capability queries. It should number entries from 0 without gaps, store the id in
  // last_used_device_name_ so that the next query finds the map current, and return -1 on failure.
  virtual int32_t CreateCapabilityMap(const char* device_unique_id_utf8) = 0;

 protected:
  // Gives 120 ms for an unknown product and caps the result at 270 ms.
  int32_t GetExpectedCaptureDelay(const DelayValues delay_values[], const uint32_t size_of_delay_values,
                                  const char* product_id, const uint32_t width, const uint32_t height);
  // Called with the lock held exclusively.
  bool SameDeviceLocked(const char* device_unique_id_utf8) const;

  int32_t id_;
  std::map<int, VideoCaptureCapability> capture_capabilities_;
  // Guards capture_capabilities_ and last_used_device_name_, which must change together.
  std::unique_ptr<RWLockWrapper> api_lock_;
  std::string last_used_device_name_;
};

class DeviceInfoIos : public DeviceInfoImpl {
 public:
  // Further cameras are left out of the list: with 20 devices, numbers 0 to 15 are valid.
  static constexpr uint32_t kMaxCameras = 16;

  explicit DeviceInfoIos(const int32_t id);
  ~DeviceInfoIos() override;

  int32_t Init() override;
  uint32_t NumberOfDevices() override;
  int32_t RefreshCameraList() override;
  int32_t GetDeviceName(uint32_t device_number, char* device_name_utf8, uint32_t device_name_length,
                        char* device_unique_id_utf8, uint32_t device_unique_id_length,
                        char* product_unique_id_utf8 = nullptr,
                        uint32_t product_unique_id_length = 0) override;
  int32_t NumberOfCapabilities(const char* device_unique_id_utf8) override;
  int32_t GetCapability(const char* device_unique_id_utf8, const uint32_t device_capability_number,
                        VideoCaptureCapability& capability) override;
  int32_t GetBestMatchedCapability(const char* device_unique_id_utf8,
                                   const VideoCaptureCapability& requested,
                                   VideoCaptureCapability& resulting) override;
  int32_t DisplayCaptureSettingsDialogBox(const char* device_unique_id_utf8, const char* dialog_title_utf8,
                                          void* parent_window, uint32_t position_x,
                                          uint32_t position_y) override;
  int32_t GetOrientation(const char* device_unique_id_utf8, VideoCaptureRotation& orientation) override;
  bool CaptureDeviceAccessible() override;
  int32_t CreateCapabilityMap(const char* device_unique_id_utf8) override;

 private:
  // Recursive because NumberOfDevices and GetDeviceName hold it while calling RefreshCameraList,
  // which locks it again.
  std::recursive_mutex cameras_mutex_;
  struct Camera {
    std::string name;
    std::string unique_id;
  };
  // The position is the device number that GetDeviceName takes, so a refresh can change which
  // camera a number means.
  std::vector<Camera> cameras_;
};

}  // namespace videocapturemodule
}  // namespace TavixRTC
