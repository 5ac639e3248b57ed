// The voice engine's door to sound hardware: one module per engine, made by
// CreateAudioDeviceModule and held by reference. Virtual operations are in the
// order the voice engine relies on; do not reorder them.
#pragma once

#include <cstdint>

#include "modules/audio_device/include/audio_device_defines.h"
#include "system_wrappers/interface/module.h"

namespace TavixRTC {

class Config;

// A pure interface whose results come back through pointers, while the int32_t return value says
// whether the call worked. The destructor is protected, so outside code cannot delete a module and
// has to give up its reference instead.
class AudioDeviceModule : public RefCountedModule {
 public:
  enum ErrorCode {
    kAdmErrNone = 0,
    kAdmErrArgument = 1,
  };

  // The values have gaps (3 and 5 stand for nothing), so a layer cannot serve as an array index or
  // be found by counting upwards. The Mac device reports kPlatformDefaultAudio.
  enum AudioLayer : int32_t {
    kPlatformDefaultAudio = 0,
    kWindowsWaveAudio = 1,
    kWindowsCoreAudio = 2,
    kLinuxAlsaAudio = 4,
    kDummyAudio = 6,
  };

  // Accepted by two selection operations that no device implements.
  enum WindowsDeviceType : int32_t {
    // Negative values cannot be confused with a list index, which is a uint16_t.
    kDefaultCommunicationDevice = -1,
    kDefaultDevice = -2,
  };

  // Support depends on the device: the Mac one takes the fixed size and answers -1 for the
  // adaptive one.
  enum BufferType : int32_t {
    kFixedBufferSize = 0,
    kAdaptiveBufferSize = 1,
  };

  enum ChannelType : int32_t {
    kChannelLeft = 0,
    kChannelRight = 1,
    kChannelBoth = 2,
  };

  // Results the start and stop operations give for a device failure.
  enum ResultCode : int32_t {
    // These codes are positive. A caller that tests for -1 or for a negative result takes such a
    // failure for success, so test for anything other than 0.
    kAdmInitFailed = 1005,
    kAdmInitPlayoutFailed = 1008,
    kAdmStartPlayoutFailed = 1009,
    kAdmStopPlayoutFailed = 1010,
    kAdmInitRecordingFailed = 1011,
    kAdmStartRecordingFailed = 1012,
    kAdmStopRecordingFailed = 1013,
    kAdmInitLoopbackFailed = 1022,
    kAdmStartLoopbackFailed = 1023,
    kAdmStopLoopbackFailed = 1024,
  };

  // Retrieve the currently used audio layer.
  virtual int32_t ActiveAudioLayer(AudioLayer* audioLayer) const = 0;
  // Stops both directions of the current device first; the caller restarts.
  virtual int32_t SetExternalDevice(bool enable) = 0;
  virtual ErrorCode LastError() const = 0;
  // Both callback interfaces have protected destructors, so the module cannot delete what is
  // registered here. The caller keeps ownership and must keep the object alive for as long as it
  // is registered.
  virtual int32_t RegisterEventObserver(AudioDeviceObserver* eventCallback) = 0;
  virtual int32_t RegisterAudioCallback(AudioTransport* audioCallback) = 0;

  virtual int32_t Init() = 0;
  // The Mac device refuses this with -1 while it is recording or playing, so stop both directions
  // first.
  virtual int32_t Terminate() = 0;
  virtual bool Initialized() const = 0;

  // A negative count means the list could not be read. Test for it before converting to the
  // unsigned index type, where -1 would turn into 65535.
  virtual int16_t PlayoutDevices() = 0;
  virtual int16_t RecordingDevices() = 0;
  // An array parameter is really a pointer, so the compiler does not check these sizes. Pass full
  // 128-byte buffers: the Mac device clears the whole of each before it writes a short name.
  virtual int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                    char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                      char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t CurrentPlayoutDevice(char* buffer) = 0;
  virtual int32_t CurrentRecordingDevice(char* buffer) = 0;
  virtual int32_t CurrentPlayoutDeviceName(char* buffer) = 0;
  virtual int32_t CurrentRecordingDeviceName(char* buffer) = 0;
  virtual int32_t CurrentPlayoutDeviceType(char* buffer) = 0;
  virtual int32_t CurrentRecordingDeviceType(char* buffer) = 0;

  // A plain literal 0 is ambiguous between the index and the text overload, because 0 is also a
  // null pointer constant. Pass a uint16_t variable or a cast.
  virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
  virtual int32_t SetPlayoutDevice(WindowsDeviceType device) = 0;
  virtual int32_t SetPlayoutDevice(const char* deviceId) = 0;
  virtual int32_t SetRecordingDevice(uint16_t index) = 0;
  virtual int32_t SetRecordingDevice(WindowsDeviceType device) = 0;
  virtual int32_t SetRecordingDevice(const char* deviceId) = 0;

  virtual int32_t PlayoutIsAvailable(bool* available) = 0;
  // Choose the device before this step: once a direction is initialised, the Mac device answers -1
  // to a new choice for it.
  virtual int32_t InitPlayout() = 0;
  virtual bool PlayoutIsInitialized() const = 0;
  virtual int32_t RecordingIsAvailable(bool* available) = 0;
  virtual int32_t InitRecording() = 0;
  virtual bool RecordingIsInitialized() const = 0;

  virtual int32_t SetAudioDeviceVPIOState(bool enable) = 0;
  virtual int32_t SetAudioEarsBack(bool enable) = 0;
  virtual int32_t SwitchRecordingMicSource() = 0;
  virtual void EnableLoopbackRecording(bool enable) = 0;
  virtual int32_t InitLoopbackRecording() = 0;
  virtual int32_t StartLoopbackRecording() = 0;
  virtual int32_t StopLoopbackRecording() = 0;

  virtual int32_t StartPlayout() = 0;
  virtual int32_t StopPlayout() = 0;
  virtual bool Playing() const = 0;
  virtual int32_t StartRecording() = 0;
  virtual int32_t StopRecording() = 0;
  virtual bool Recording() const = 0;

  virtual int32_t SetAGC(bool enable) = 0;
  virtual bool AGC() const = 0;
  virtual int32_t SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) = 0;
  virtual int32_t WaveOutVolume(uint16_t* volumeLeft, uint16_t* volumeRight) const = 0;

  // The return value tells whether the question could be asked and |available| holds the answer.
  // On the Mac a speaker that cannot be opened gives 0 with false.
  virtual int32_t SpeakerIsAvailable(bool* available) = 0;
  virtual int32_t InitSpeaker() = 0;
  virtual bool SpeakerIsInitialized() const = 0;
  virtual int32_t MicrophoneIsAvailable(bool* available) = 0;
  virtual int32_t InitMicrophone() = 0;
  virtual bool MicrophoneIsInitialized() const = 0;

  virtual int32_t SpeakerVolumeIsAvailable(bool* available) = 0;
  // On the Mac, volume 0 also mutes the speaker and a higher value unmutes it, so this call
  // overrides an earlier SetSpeakerMute.
  virtual int32_t SetSpeakerVolume(uint32_t volume) = 0;
  virtual int32_t SpeakerVolume(uint32_t* volume) const = 0;
  virtual int32_t MaxSpeakerVolume(uint32_t* maxVolume) const = 0;
  virtual int32_t MinSpeakerVolume(uint32_t* minVolume) const = 0;
  virtual int32_t SpeakerVolumeStepSize(uint16_t* stepSize) const = 0;

  virtual int32_t MicrophoneVolumeIsAvailable(bool* available) = 0;
  virtual int32_t SetMicrophoneVolume(uint32_t volume) = 0;
  virtual int32_t MicrophoneVolume(uint32_t* volume) const = 0;
  virtual int32_t MaxMicrophoneVolume(uint32_t* maxVolume) const = 0;
  virtual int32_t MinMicrophoneVolume(uint32_t* minVolume) const = 0;
  virtual int32_t MicrophoneVolumeStepSize(uint16_t* stepSize) const = 0;

  virtual int32_t SpeakerMuteIsAvailable(bool* available) = 0;
  virtual int32_t SetSpeakerMute(bool enable) = 0;
  virtual int32_t SpeakerMute(bool* enabled) const = 0;
  virtual int32_t MicrophoneMuteIsAvailable(bool* available) = 0;
  virtual int32_t SetMicrophoneMute(bool enable) = 0;
  virtual int32_t MicrophoneMute(bool* enabled) const = 0;
  virtual int32_t MicrophoneBoostIsAvailable(bool* available) = 0;
  virtual int32_t SetMicrophoneBoost(bool enable) = 0;
  virtual int32_t MicrophoneBoost(bool* enabled) const = 0;

  // Const covers the module object alone. The device operation of this name is not const, and on
  // the Mac it may open the speaker and close it again to find the answer.
  virtual int32_t StereoPlayoutIsAvailable(bool* available) const = 0;
  virtual int32_t SetStereoPlayout(bool enable) = 0;
  virtual int32_t StereoPlayout(bool* enabled) const = 0;
  virtual int32_t StereoRecordingIsAvailable(bool* available) const = 0;
  virtual int32_t SetStereoRecording(bool enable) = 0;
  virtual int32_t StereoRecording(bool* enabled) const = 0;
  virtual int32_t SetRecordingChannel(const ChannelType channel) = 0;
  virtual int32_t RecordingChannel(ChannelType* channel) const = 0;

  // A default argument belongs to the static type of the call. AudioDeviceExternal declares the
  // matching operation without one, so a call through that type has to give the size.
  virtual int32_t SetPlayoutBuffer(const BufferType type, uint16_t sizeMS = 0) = 0;
  virtual int32_t PlayoutBuffer(BufferType* type, uint16_t* sizeMS) const = 0;
  virtual int32_t PlayoutDelay(uint16_t* delayMS) const = 0;
  virtual int32_t RecordingDelay(uint16_t* delayMS) const = 0;
  // The Mac device supports neither parameter query nor CPULoad: it returns -1 and leaves the
  // output as it was, so set a fallback value before asking.
  virtual int32_t GetPlayoutAudioParameters(AudioParameters* params) const = 0;
  virtual int32_t GetRecordAudioParameters(AudioParameters* params) const = 0;
  virtual int32_t CPULoad(uint16_t* load) const = 0;

  virtual int32_t StartRawOutputFileRecording(const char pcmFileNameUTF8[kAdmMaxFileNameSize]) = 0;
  virtual int32_t StopRawOutputFileRecording() = 0;
  virtual int32_t StartRawInputFileRecording(const char pcmFileNameUTF8[kAdmMaxFileNameSize]) = 0;
  virtual int32_t StopRawInputFileRecording() = 0;

  virtual int32_t SetRecordingSampleRate(const uint32_t samplesPerSec) = 0;
  virtual int32_t RecordingSampleRate(uint32_t* samplesPerSec) const = 0;
  virtual int32_t SetPlayoutSampleRate(const uint32_t samplesPerSec) = 0;
  virtual int32_t PlayoutSampleRate(uint32_t* samplesPerSec) const = 0;

  virtual int32_t ResetAudioDevice() = 0;
  virtual int32_t NotifyLoudspeakerStatus(bool enable) = 0;
  virtual int32_t SetLoudspeakerStatus(bool enable) = 0;
  virtual int32_t GetLoudspeakerStatus(bool* enabled) const = 0;
  virtual int32_t QueryLoudspeakerStatus(int* status) = 0;
  // The arguments line up with the device operation of this name: message, input, input length,
  // output, output length. |par5| works both ways, carrying the room in |par4| on entry and the
  // bytes written on return.
  virtual int32_t SoundDeviceControl(unsigned int par1, void* par2, unsigned int par3, void* par4,
                                     unsigned int* par5) = 0;
  virtual int32_t GetWindowsDeviceErrorCode() = 0;

  virtual bool BuiltInAECIsAvailable() const = 0;
  virtual int32_t EnableBuiltInAEC(bool enable) = 0;
  virtual bool BuiltInAECIsEnabled() const = 0;
  virtual int32_t SetAudioMode(int mode) = 0;
  virtual int GetAudioMode() const = 0;

  virtual uint32_t GetRecordCount() const = 0;
  virtual uint32_t GetPlayoutCount() const = 0;

 protected:
  ~AudioDeviceModule() override {}
};

// The only factory; null for a layer that cannot be created. The count starts
// at 0: the caller takes its reference with AddRef.
AudioDeviceModule* CreateAudioDeviceModule(const Config& config, int32_t id,
                                           AudioDeviceModule::AudioLayer audioLayer);

}  // namespace TavixRTC
