// The hardware view over the engine's device module; its own logic is the
// device switch: stop a running stream, change the device, renegotiate the
// channels and restart the stream.
#pragma once

#include <functional>

#include "modules/audio_device/include/audio_device.h"
#include "voice_engine/include/che_hardware.h"
#include "voice_engine/shared_data.h"

namespace TavixRTC {

class ChEHardwareImpl : public ChEHardware {
 public:
  int GetNumOfRecordingDevices(int& devices) override;
  int GetNumOfPlayoutDevices(int& devices) override;
  int GetRecordingDeviceName(int index, char* name, char* guid) override;
  int GetPlayoutDeviceName(int index, char* name, char* guid) override;
  int GetRecordingDeviceStatus(bool& available) override;
  int GetPlayoutDeviceStatus(bool& available) override;
  int SetRecordingDevice(int index, StereoChannel channel = kStereoBoth, bool unused = false,
                         bool deferStart = false) override;
  int SetRecordingDevice(const char* name, StereoChannel channel = kStereoBoth, bool unused = false,
                         bool deferStart = false) override;
  int SetPlayoutDevice(int index, bool deferStart = false) override;
  int SetPlayoutDevice(const char* name, bool deferStart = false) override;
  int GetCurrentRecordingDevice(char* id) override;
  int GetCurrentPlayoutDevice(char* id) override;
  int GetCurrentRecordingDeviceType(char* type) override;
  int GetCurrentPlayoutDeviceType(char* type) override;
  int SetAudioDeviceLayer(AudioLayers layer) override;
  int GetAudioDeviceLayer(AudioLayers& layer) override;
  int SetAudioDeviceVPIOState(bool enable) override;
  int SetAudioEarsBack(bool enable) override;
  int SwitchRecordingMicSource() override;
  int SetAudioExternalDevice(bool enable) override;
  int GetSpeakerVolume(unsigned int* volume) override;
  int GetMicrophoneVolume(unsigned int* volume) override;
  int SetSpeakerVolume(unsigned int volume) override;
  int SetMicrophoneVolume(unsigned int volume) override;
  int GetCPULoad(int& percent) override;
  int ResetAudioDevice() override;
  int AudioDeviceControl(unsigned int par1, unsigned int par2, unsigned int par3) override;
  int NotifyLoudspeakerStatus(bool enable) override;
  int SetLoudspeakerStatus(bool enable) override;
  int GetLoudspeakerStatus(bool& enabled) override;
  int SetRecordingSampleRate(unsigned int samples_per_sec) override;
  int RecordingSampleRate(unsigned int* samples_per_sec) const override;
  int SetPlayoutSampleRate(unsigned int samples_per_sec) override;
  int PlayoutSampleRate(unsigned int* samples_per_sec) const override;
  bool BuiltInAECIsAvailable() const override;
  int EnableBuiltInAEC(bool enable) override;
  bool BuiltInAECIsEnabled() const override;
  int SetAudioMode(int mode) override;
  int GetAudioMode() override;

  // Device numbers beyond this would wrap in the device module's 16-bit index.
  static constexpr int kMaxDeviceIndex = 32767;

 protected:
  explicit ChEHardwareImpl(SharedData* shared);
  ~ChEHardwareImpl() override;

 private:
  bool CheckInitialized(const char* name) const;
  int CopyDeviceName(bool recording, int index, char* name, char* guid);
  // The switch once the stream is stopped: |select| picks the device.
  int SwitchRecordingDevice(StereoChannel channel, bool deferStart, const char* failure,
                            const std::function<int32_t(AudioDeviceModule*)>& select);
  int SwitchPlayoutDevice(bool deferStart, const char* failure,
                          const std::function<int32_t(AudioDeviceModule*)>& select);
  int SetRecordingDevicePart2(bool wasRecording, bool deferStart);
  int SetPlayoutDevicePart2(bool wasPlaying, bool deferStart);
  int NotSupported(const char* message);

  SharedData* const shared_;
};

}  // namespace TavixRTC
