// The voice engine's hardware view: device lists and names, device choice
// while streams run, the device layer, raw device volumes, sample rates,
// built-in echo cancellation and the audio mode. Virtual operations are in
// the order the media engine layer calls them by; do not reorder them.
#pragma once

#include "voice_engine/include/audio_engine.h"

namespace TavixRTC {

// The view's layer numbers; 3 and 4 stand for the device layers 4 and 5.
enum AudioLayers {
  kAudioPlatformDefault = 0,
  kAudioWindowsWave = 1,
  kAudioWindowsCore = 2,
  kAudioLinuxAlsa = 3,
  kAudioLinuxPulse = 4
};
// 0 left, 1 right, anything else both.
enum StereoChannel { kStereoLeft = 0, kStereoRight = 1, kStereoBoth = 2 };

class ChEHardware {
 public:
  static ChEHardware* GetInterface(AudioEngine* engine);

  // Stands for no device: a device choice with it fails at once.
  static constexpr int kNoDevice = -10;

  virtual int Release() = 0;
  virtual int GetNumOfRecordingDevices(int& devices) = 0;
  virtual int GetNumOfPlayoutDevices(int& devices) = 0;
  // |name| and |guid| hold 128 bytes each; |guid| may be null.
  virtual int GetRecordingDeviceName(int index, char* name, char* guid) = 0;
  virtual int GetPlayoutDeviceName(int index, char* name, char* guid) = 0;
  virtual int GetRecordingDeviceStatus(bool& available) = 0;
  virtual int GetPlayoutDeviceStatus(bool& available) = 0;
  virtual int SetRecordingDevice(int index, StereoChannel channel = kStereoBoth, bool unused = false,
                                 bool deferStart = false) = 0;
  virtual int SetRecordingDevice(const char* name, StereoChannel channel = kStereoBoth, bool unused = false,
                                 bool deferStart = false) = 0;
  virtual int SetPlayoutDevice(int index, bool deferStart = false) = 0;
  virtual int SetPlayoutDevice(const char* name, bool deferStart = false) = 0;
  virtual int GetCurrentRecordingDevice(char* id) = 0;
  virtual int GetCurrentPlayoutDevice(char* id) = 0;
  virtual int GetCurrentRecordingDeviceType(char* type) = 0;
  virtual int GetCurrentPlayoutDeviceType(char* type) = 0;
  virtual int SetAudioDeviceLayer(AudioLayers layer) = 0;
  virtual int GetAudioDeviceLayer(AudioLayers& layer) = 0;
  virtual int SetAudioDeviceVPIOState(bool enable) = 0;
  virtual int SetAudioEarsBack(bool enable) = 0;
  virtual int SwitchRecordingMicSource() = 0;
  virtual int SetAudioExternalDevice(bool enable) = 0;
  // On the device's own scale.
  virtual int GetSpeakerVolume(unsigned int* volume) = 0;
  virtual int GetMicrophoneVolume(unsigned int* volume) = 0;
  virtual int SetSpeakerVolume(unsigned int volume) = 0;
  virtual int SetMicrophoneVolume(unsigned int volume) = 0;
  virtual int GetCPULoad(int& percent) = 0;
  virtual int ResetAudioDevice() = 0;
  virtual int AudioDeviceControl(unsigned int par1, unsigned int par2, unsigned int par3) = 0;
  virtual int NotifyLoudspeakerStatus(bool enable) = 0;
  virtual int SetLoudspeakerStatus(bool enable) = 0;
  virtual int GetLoudspeakerStatus(bool& enabled) = 0;
  virtual int SetRecordingSampleRate(unsigned int samples_per_sec) = 0;
  virtual int RecordingSampleRate(unsigned int* samples_per_sec) const = 0;
  virtual int SetPlayoutSampleRate(unsigned int samples_per_sec) = 0;
  virtual int PlayoutSampleRate(unsigned int* samples_per_sec) const = 0;
  virtual bool BuiltInAECIsAvailable() const = 0;
  virtual int EnableBuiltInAEC(bool enable) = 0;
  virtual bool BuiltInAECIsEnabled() const = 0;
  virtual int SetAudioMode(int mode) = 0;
  virtual int GetAudioMode() = 0;

 protected:
  virtual ~ChEHardware() {}
};

}  // namespace TavixRTC
