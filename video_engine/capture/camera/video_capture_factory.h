// The one entry for making capture modules and camera enumerators.
#pragma once

#include "video_engine/capture/camera/device_info_impl.h"
#include "video_engine/capture/camera/video_capture_impl.h"

namespace TavixRTC {
namespace videocapturemodule {

class VideoCaptureFactory {
 public:
  // |clock| (null: real time) stamps the camera's pictures.
  static VideoCaptureModule* Create(const Config* config, const int32_t id, const char* device_unique_id_utf8,
                                    Clock* clock = nullptr);
  static VideoCaptureModule* Create(const int32_t id, VideoCaptureExternal*& external);
  // Not initialised: its first query fills the camera list.
  static VideoCaptureModule::DeviceInfo* CreateDeviceInfo(const Config* config, const int32_t id);
};

}  // namespace videocapturemodule

using videocapturemodule::VideoCaptureFactory;

}  // namespace TavixRTC
