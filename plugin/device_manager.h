// The page's device requests over the engine's audio and video device
// managers, asked for anew (and released) by every operation. Main thread.
#pragma once

#include <string>

#include "platform/ppapi/var.h"
#include "sdk/rtc/engine/api/rtc_engine.h"

namespace quenlow {

class DeviceManager {
 public:
  // Fills the device cache.
  explicit DeviceManager(tavix::rtc::IRtcEngine& engine);
  virtual ~DeviceManager();

  // {"audioinput", "audiooutput", "videoinput"}, each freshly read and cached.
  pp::VarDictionary GetAllDevices();
  pp::VarArray GetRecordingDevices();
  pp::VarArray GetPlaybackDevices();
  pp::VarArray GetVideoDevices();

  // The engine's current device: when it names a cached entry's "deviceId"
  // that id as it is; when it names an entry's "label" that entry is selected
  // and its "deviceId" answered; otherwise the text as read ("" on failure).
  std::string GetCurrentRecordingDevice();
  std::string GetCurrentPlaybackDevice();
  std::string GetCurrentVideoDevice();

  bool SetCurrentRecordingDevice(const std::string& id);
  bool SetCurrentPlaybackDevice(const std::string& id);
  bool SetCurrentVideoDevice(const std::string& id);

  // 0 to 255, or -1 when the read fails.
  int GetRecordingDeviceVolume();
  int GetPlaybackDeviceVolume();
  bool SetRecordingDeviceVolume(int volume);
  bool SetPlaybackDeviceVolume(int volume);

 private:
  std::string CurrentAudioDevice(bool recording);

  pp::VarArray recording_devices_;
  pp::VarArray playback_devices_;
  pp::VarArray video_devices_;
  tavix::rtc::IRtcEngine& engine_;
};

}  // namespace quenlow
