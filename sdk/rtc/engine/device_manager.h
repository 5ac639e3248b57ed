// The audio and video device managers (queryInterface ids 1 and 2) and their
// device collections. They own no device state: each operation is one "che."
// parameter call through the engine's parameter interface, which the media
// engine answers. Used on one application thread; each call blocks until the
// engine thread has answered.
//
// A write is only queued (its own result comes later, to the event handler),
// so what would fail there is refused here first, with -2 and nothing
// written: a device id the media engine does not list for that kind (also an
// empty one, or one longer than a device buffer holds), a volume outside
// kMinDeviceVolume..kMaxDeviceVolume, a playback test file that cannot be
// read, a negative recording-test interval and a camera test without a view.
// An audio device test during a call is refused with -1 and nothing written,
// as the media engine refuses it there.
#pragma once

#include <string>
#include <vector>

#include "sdk/rtc/engine/api/rtc_device_manager.h"
#include "sdk/rtc/engine/api/rtc_engine.h"

struct cJSON;

namespace tavix {
namespace rtc {

// The range of the device volumes the managers set and read.
constexpr int kMinDeviceVolume = 0;
constexpr int kMaxDeviceVolume = 255;

struct DeviceEntry {
  int index = 0;
  std::string name;
  std::string id;
};

// Copies |text| into a caller buffer of kMaxDeviceIdLength bytes: at most 511
// characters and a zero byte.
void copyDeviceText(char* buffer, const std::string& text);

// A raw write of a device choice ("che.audio.set_playback_device",
// "che.audio.set_recording_device", "che.video.local.camera_id") given to
// setParameters: -2 for an id the media engine does not list for that kind,
// as the managers refuse it; 0 for any other key or value, for the ids the
// media engine takes for the default device ("", "-1", "-2") and when the
// list cannot be read.
int checkDeviceChoice(IRtcEngine* engine, const char* key, const cJSON* value);

class AudioDeviceManager;
class VideoDeviceManager;

class AudioDeviceCollection : public IAudioDeviceCollection {
 public:
  AudioDeviceCollection(IAudioDeviceManager* manager, bool playback) : manager_(manager), playback_(playback) {}
  int getCount() override { return static_cast<int>(devices_.size()); }
  int getDevice(int index, char deviceName[kMaxDeviceIdLength], char deviceId[kMaxDeviceIdLength]) override;
  int setDevice(const char* deviceId) override;
  void release() override { delete this; }
  std::vector<DeviceEntry>& devices() { return devices_; }

 private:
  ~AudioDeviceCollection() override = default;
  IAudioDeviceManager* manager_;
  bool playback_;
  std::vector<DeviceEntry> devices_;
};

class VideoDeviceCollection : public IVideoDeviceCollection {
 public:
  explicit VideoDeviceCollection(IVideoDeviceManager* manager) : manager_(manager) {}
  int getCount() override { return static_cast<int>(devices_.size()); }
  int getDevice(int index, char deviceName[kMaxDeviceIdLength], char deviceId[kMaxDeviceIdLength]) override;
  int setDevice(const char* deviceId) override;
  void release() override { delete this; }
  std::vector<DeviceEntry>& devices() { return devices_; }

 private:
  ~VideoDeviceCollection() override = default;
  IVideoDeviceManager* manager_;
  std::vector<DeviceEntry> devices_;
};

class AudioDeviceManager : public IAudioDeviceManager {
 public:
  // Takes a reference on the shared media engine; |result| is 0 when the
  // manager is ready, else the code the engine's parameter interface gave.
  AudioDeviceManager(IRtcEngine* engine, int& result);

  IAudioDeviceCollection* enumeratePlaybackDevices() override { return enumerate(true); }
  IAudioDeviceCollection* enumerateRecordingDevices() override { return enumerate(false); }
  int setPlaybackDevice(const char* deviceId) override;
  int getPlaybackDevice(char deviceId[kMaxDeviceIdLength]) override;
  int setPlaybackDeviceVolume(int volume) override;
  int getPlaybackDeviceVolume(int* volume) override;
  int setRecordingDevice(const char* deviceId) override;
  int getRecordingDevice(char deviceId[kMaxDeviceIdLength]) override;
  int setRecordingDeviceVolume(int volume) override;
  int getRecordingDeviceVolume(int* volume) override;
  int startPlaybackDeviceTest(const char* testAudioFilePath) override;
  int stopPlaybackDeviceTest() override;
  int startRecordingDeviceTest(int indicationInterval) override;
  int stopRecordingDeviceTest() override;
  void release() override { delete this; }

  int setParameters(const char* parameters);
  int doGetNumOfDevice(int& count, bool playback);
  int doGetDeviceName(int index, char deviceName[kMaxDeviceIdLength], char deviceId[kMaxDeviceIdLength],
                      bool playback);

 private:
  ~AudioDeviceManager() override;
  IAudioDeviceCollection* enumerate(bool playback);

  IRtcEngine* engine_;
  bool ready_ = false;
};

class VideoDeviceManager : public IVideoDeviceManager {
 public:
  VideoDeviceManager(IRtcEngine* engine, int& result);

  IVideoDeviceCollection* enumerateVideoDevices() override;
  int setDevice(const char* deviceId) override;
  int getDevice(char deviceId[kMaxDeviceIdLength]) override;
  int startDeviceTest(void* view) override;
  int stopDeviceTest() override;
  void release() override { delete this; }

  int setParameters(const char* parameters);
  int doGetNumOfDevice(int& count);
  int doGetDeviceName(int index, char deviceName[kMaxDeviceIdLength], char deviceId[kMaxDeviceIdLength]);
  int setDevice(int index);
  // Not supported: -4.
  int getDevice(int* index);

 private:
  ~VideoDeviceManager() override;

  IRtcEngine* engine_;
  bool ready_ = false;
};

}  // namespace rtc
}  // namespace tavix
