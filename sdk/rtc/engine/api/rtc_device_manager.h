// Device lists, device choice, volumes and device tests (interface ids 1 and
// 2 of queryInterface). Names and identifiers cross these interfaces in
// caller buffers of kMaxDeviceIdLength bytes: at most 511 characters and a
// terminating zero byte.
#pragma once

namespace tavix {
namespace rtc {

constexpr int kMaxDeviceIdLength = 512;

class IAudioDeviceCollection {
 public:
  virtual int getCount() = 0;
  virtual int getDevice(int index, char deviceName[kMaxDeviceIdLength],
                        char deviceId[kMaxDeviceIdLength]) = 0;
  virtual int setDevice(const char* deviceId) = 0;
  virtual void release() = 0;

 protected:
  virtual ~IAudioDeviceCollection() {}
};

class IAudioDeviceManager {
 public:
  virtual IAudioDeviceCollection* enumeratePlaybackDevices() = 0;
  virtual IAudioDeviceCollection* enumerateRecordingDevices() = 0;
  virtual int setPlaybackDevice(const char* deviceId) = 0;
  virtual int getPlaybackDevice(char deviceId[kMaxDeviceIdLength]) = 0;
  virtual int setPlaybackDeviceVolume(int volume) = 0;
  virtual int getPlaybackDeviceVolume(int* volume) = 0;
  virtual int setRecordingDevice(const char* deviceId) = 0;
  virtual int getRecordingDevice(char deviceId[kMaxDeviceIdLength]) = 0;
  virtual int setRecordingDeviceVolume(int volume) = 0;
  virtual int getRecordingDeviceVolume(int* volume) = 0;
  virtual int startPlaybackDeviceTest(const char* testAudioFilePath) = 0;
  virtual int stopPlaybackDeviceTest() = 0;
  virtual int startRecordingDeviceTest(int indicationInterval) = 0;
  virtual int stopRecordingDeviceTest() = 0;
  virtual void release() = 0;

 protected:
  virtual ~IAudioDeviceManager() {}
};

class IVideoDeviceCollection {
 public:
  virtual int getCount() = 0;
  virtual int getDevice(int index, char deviceName[kMaxDeviceIdLength],
                        char deviceId[kMaxDeviceIdLength]) = 0;
  virtual int setDevice(const char* deviceId) = 0;
  virtual void release() = 0;

 protected:
  virtual ~IVideoDeviceCollection() {}
};

class IVideoDeviceManager {
 public:
  virtual IVideoDeviceCollection* enumerateVideoDevices() = 0;
  virtual int setDevice(const char* deviceId) = 0;
  virtual int getDevice(char deviceId[kMaxDeviceIdLength]) = 0;
  virtual int startDeviceTest(void* view) = 0;
  virtual int stopDeviceTest() = 0;
  virtual void release() = 0;

 protected:
  virtual ~IVideoDeviceManager() {}
};

}  // namespace rtc
}  // namespace tavix
