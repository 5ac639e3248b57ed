// The module the voice engine holds: one platform device (or the dummy), the
// external device beside it and the buffer both hand their blocks through.
// Operations go to whichever device is current, with readiness checks; once a
// second Process turns the device's error and warning flags into observer calls.
#pragma once

#include <atomic>
#include <cstdint>

#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/audio_device_generic.h"
#include "modules/audio_device/include/audio_device.h"

namespace TavixRTC {

// Only pointers and references to these two types appear in this header, so forward declarations
// are enough; code that creates, calls or deletes the objects needs the full definitions.
class AudioDeviceExternal;
class CriticalSectionWrapper;

class AudioDeviceModuleImpl : public AudioDeviceModule {
 public:
  // Makes the platform device of layer 0; tests replace it with their own.
  typedef AudioDeviceGeneric* (*PlatformDeviceFactory)(int32_t id);
  // Static, so the setting belongs to no single module and outlasts the test that made it unless
  // that test sets it again.
  static void SetPlatformDeviceFactoryForTesting(PlatformDeviceFactory factory);

  static AudioDeviceModule* Create(const Config& config, int32_t id, AudioLayer audioLayer);

  AudioDeviceModuleImpl(const Config& config, int32_t id, AudioLayer audioLayer);
  // The override shows that the base destructor is virtual, so a module held as an
  // AudioDeviceModule pointer is still destroyed completely.
  ~AudioDeviceModuleImpl() override;

  int32_t ChangeUniqueId(const int32_t id) override;
  int32_t TimeUntilNextProcess() override;
  // A device exposes each condition only as a bool, so several errors raised between two passes
  // reach the observer as one.
  int32_t Process() override;

  int32_t ActiveAudioLayer(AudioLayer* audioLayer) const override;
  // The two devices keep separate initialized, playing and recording states. Changing the current
  // pointer carries none of that over from one to the other.
  int32_t SetExternalDevice(bool enable) override;
  ErrorCode LastError() const override;
  int32_t RegisterEventObserver(AudioDeviceObserver* eventCallback) override;
  int32_t RegisterAudioCallback(AudioTransport* audioCallback) override;

  int32_t Init() override;
  int32_t Terminate() override;
  bool Initialized() const override;

  int16_t PlayoutDevices() override;
  int16_t RecordingDevices() override;
  // An array size in a parameter is not checked by the compiler, since the parameter is really a
  // char pointer. The caller must supply the full sizes, because the external device zeroes all of
  // the name buffer and, when guid is not null, all of that one too.
  int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                            char guid[kAdmMaxGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                              char guid[kAdmMaxGuidSize]) override;
  // No size is passed here. The external device clears kAdmMaxDeviceNameSize bytes, so a shorter
  // buffer would be overrun.
  int32_t CurrentPlayoutDevice(char* buffer) override;
  int32_t CurrentRecordingDevice(char* buffer) override;
  int32_t CurrentPlayoutDeviceName(char* buffer) override;
  int32_t CurrentRecordingDeviceName(char* buffer) override;
  int32_t CurrentPlayoutDeviceType(char* buffer) override;
  int32_t CurrentRecordingDeviceType(char* buffer) override;

  // The external device accepts a new index only while playout is not initialized; after
  // InitPlayout it answers -1 until StopPlayout.
  int32_t SetPlayoutDevice(uint16_t index) override;
  int32_t SetPlayoutDevice(WindowsDeviceType device) override;
  int32_t SetPlayoutDevice(const char* deviceId) override;
  int32_t SetRecordingDevice(uint16_t index) override;
  int32_t SetRecordingDevice(WindowsDeviceType device) override;
  int32_t SetRecordingDevice(const char* deviceId) override;

  int32_t PlayoutIsAvailable(bool* available) override;
  // With the external device, StartPlayout fails unless InitPlayout came first, and StopPlayout
  // cancels the initialization. Each new start therefore needs InitPlayout again; recording
  // follows the same order.
  int32_t InitPlayout() override;
  bool PlayoutIsInitialized() const override;
  int32_t RecordingIsAvailable(bool* available) override;
  int32_t InitRecording() override;
  bool RecordingIsInitialized() const override;

  int32_t SetAudioDeviceVPIOState(bool enable) override;
  int32_t SetAudioEarsBack(bool enable) override;
  int32_t SwitchRecordingMicSource() override;
  void EnableLoopbackRecording(bool enable) override;
  int32_t InitLoopbackRecording() override;
  int32_t StartLoopbackRecording() override;
  int32_t StopLoopbackRecording() override;

  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override;
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override;

  int32_t SetAGC(bool enable) override;
  bool AGC() const override;
  int32_t SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) override;
  int32_t WaveOutVolume(uint16_t* volumeLeft, uint16_t* volumeRight) const override;

  int32_t SpeakerIsAvailable(bool* available) override;
  int32_t InitSpeaker() override;
  bool SpeakerIsInitialized() const override;
  int32_t MicrophoneIsAvailable(bool* available) override;
  int32_t InitMicrophone() override;
  bool MicrophoneIsInitialized() const override;

  // Results leave through pointers here but through references in the device classes, so a pointer
  // has to be dereferenced before a device sees it, and a null one cannot be passed on.
  int32_t SpeakerVolumeIsAvailable(bool* available) override;
  int32_t SetSpeakerVolume(uint32_t volume) override;
  int32_t SpeakerVolume(uint32_t* volume) const override;
  int32_t MaxSpeakerVolume(uint32_t* maxVolume) const override;
  int32_t MinSpeakerVolume(uint32_t* minVolume) const override;
  int32_t SpeakerVolumeStepSize(uint16_t* stepSize) const override;

  int32_t MicrophoneVolumeIsAvailable(bool* available) override;
  int32_t SetMicrophoneVolume(uint32_t volume) override;
  int32_t MicrophoneVolume(uint32_t* volume) const override;
  int32_t MaxMicrophoneVolume(uint32_t* maxVolume) const override;
  int32_t MinMicrophoneVolume(uint32_t* minVolume) const override;
  int32_t MicrophoneVolumeStepSize(uint16_t* stepSize) const override;

  int32_t SpeakerMuteIsAvailable(bool* available) override;
  int32_t SetSpeakerMute(bool enable) override;
  int32_t SpeakerMute(bool* enabled) const override;
  int32_t MicrophoneMuteIsAvailable(bool* available) override;
  int32_t SetMicrophoneMute(bool enable) override;
  int32_t MicrophoneMute(bool* enabled) const override;
  int32_t MicrophoneBoostIsAvailable(bool* available) override;
  int32_t SetMicrophoneBoost(bool enable) override;
  int32_t MicrophoneBoost(bool* enabled) const override;

  // Const here although the device method of the same name is not. That compiles because
  // CurrentDevice::operator-> is const yet returns a pointer to a non-const device.
  int32_t StereoPlayoutIsAvailable(bool* available) const override;
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoPlayout(bool* enabled) const override;
  int32_t StereoRecordingIsAvailable(bool* available) const override;
  int32_t SetStereoRecording(bool enable) override;
  int32_t StereoRecording(bool* enabled) const override;
  int32_t SetRecordingChannel(const ChannelType channel) override;
  int32_t RecordingChannel(ChannelType* channel) const override;

  // A default argument is taken from the static type of the call: through an AudioDeviceModule
  // pointer the base declaration's default applies, not this one, so the two must stay equal.
  int32_t SetPlayoutBuffer(const BufferType type, uint16_t sizeMS = 0) override;
  int32_t PlayoutBuffer(BufferType* type, uint16_t* sizeMS) const override;
  int32_t PlayoutDelay(uint16_t* delayMS) const override;
  int32_t RecordingDelay(uint16_t* delayMS) const override;
  int32_t GetPlayoutAudioParameters(AudioParameters* params) const override;
  int32_t GetRecordAudioParameters(AudioParameters* params) const override;
  int32_t CPULoad(uint16_t* load) const override;

  int32_t StartRawOutputFileRecording(const char pcmFileNameUTF8[kAdmMaxFileNameSize]) override;
  int32_t StopRawOutputFileRecording() override;
  int32_t StartRawInputFileRecording(const char pcmFileNameUTF8[kAdmMaxFileNameSize]) override;
  int32_t StopRawInputFileRecording() override;

  int32_t SetRecordingSampleRate(const uint32_t samplesPerSec) override;
  int32_t RecordingSampleRate(uint32_t* samplesPerSec) const override;
  int32_t SetPlayoutSampleRate(const uint32_t samplesPerSec) override;
  int32_t PlayoutSampleRate(uint32_t* samplesPerSec) const override;

  int32_t ResetAudioDevice() override;
  int32_t NotifyLoudspeakerStatus(bool enable) override;
  int32_t SetLoudspeakerStatus(bool enable) override;
  int32_t GetLoudspeakerStatus(bool* enabled) const override;
  int32_t QueryLoudspeakerStatus(int* status) override;
  int32_t SoundDeviceControl(unsigned int par1, void* par2, unsigned int par3, void* par4,
                             unsigned int* par5) override;
  int32_t GetWindowsDeviceErrorCode() override;

  bool BuiltInAECIsAvailable() const override;
  int32_t EnableBuiltInAEC(bool enable) override;
  bool BuiltInAECIsEnabled() const override;
  int32_t SetAudioMode(int mode) override;
  int GetAudioMode() const override;

  uint32_t GetRecordCount() const override;
  uint32_t GetPlayoutCount() const override;

  // Not an override, so it can be called on an AudioDeviceModuleImpl but not through the
  // AudioDeviceModule pointer that Create returns.
  int32_t Platform() const { return platformType_; }

 protected:
  // Stops both directions of the current device, then terminates it; the
  // last reference's release does this before the devices are deleted.
  void StopAndTerminate();

 private:
  // Returns a status, which a constructor could not do.
  int32_t CreatePlatformSpecificObjects();
  // The start and stop operations: -1 when not initialized (or |uninitialized|),
  // a device result of -1 mapped to |code|.
  int32_t Mapped(int32_t (AudioDeviceGeneric::*op)(), int32_t code, int32_t uninitialized = -1);
  void StopBothDirections();

  // Kept as a reference, so the Config must outlive the module.
  const Config& config_;
  CriticalSectionWrapper& critSectEventCb_;
  CriticalSectionWrapper& critSectAudioCb_;
  AudioDeviceObserver* ptrCbAudioDeviceObserver_;
  AudioDeviceUtility* ptrAudioDeviceUtility_;
  // The device operations go to; swapped by SetExternalDevice while other
  // API threads (and the process thread) read it. Both devices live as long
  // as the module, so a reader holding the previous one is still safe.
  class CurrentDevice {
   public:
    // Each use loads the pointer afresh, so two calls in a row may reach different devices if
    // SetExternalDevice runs between them. Code that needs one device throughout should copy the
    // pointer into a local first. Null is not checked, so a device must be stored before the first
    // operation.
    AudioDeviceGeneric* operator->() const { return device_.load(); }
    operator AudioDeviceGeneric*() const { return device_.load(); }
    CurrentDevice& operator=(AudioDeviceGeneric* device) {
      // The default sequentially consistent order means a thread that loads the new pointer also
      // sees everything written to the device before this store.
      device_.store(device);
      return *this;
    }

   private:
    std::atomic<AudioDeviceGeneric*> device_{nullptr};
  };
  CurrentDevice ptrAudioDevice_;
  // Held by value, so its address stays fixed for the module's lifetime and a device can keep the
  // pointer it gets from AttachAudioBuffer.
  AudioDeviceBuffer audioDeviceBuffer_;
  // This pointer and the next hold the devices themselves, while ptrAudioDevice_ merely points at
  // one of them and must not be used to delete it.
  AudioDeviceGeneric* ptrPlatformAudioDevice_;
  AudioDeviceExternal* ptrExternalAudioDevice_;
  bool externalDevice_;
  int32_t id_;
  AudioLayer platformAudioLayer_;
  // Unsigned, so a uint32_t subtraction of two such times survives a wrap: 4 - 4294967290 gives
  // 10.
  std::atomic<uint32_t> lastProcessTime_;
  int32_t platformType_;
  // The dummy device answers Initialized() with true from the start, so a device's answer could
  // not replace this flag.
  std::atomic<bool> initialized_;
  // Mutable so that const queries are able to record an error as well.
  mutable ErrorCode lastError_;
  // One time per direction, so noting a playout warning leaves the recording one untouched.
  uint32_t lastPlayoutWarningTime_;
  uint32_t lastRecordingWarningTime_;
};

}  // namespace TavixRTC
