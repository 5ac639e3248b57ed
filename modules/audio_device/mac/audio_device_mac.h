// The platform device over the hardware audio layer: device lists, names and
// selection, opening a device with its mixer, the model's data-source routing
// and the device-change listener. The engine side is 16-bit at 32000 Hz:
// mono capture, stereo (or mono) playout.
//
// The I/O half (audio_device_mac_io.cc): formats and converters, the I/O
// procedures that only move audio between the hardware and two lock-free
// rings, and the two worker threads that convert and exchange 10 ms blocks
// with the device buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "modules/audio_device/audio_device_generic.h"
#include "modules/audio_device/mac/audio_mixer_manager_mac.h"
#include "modules/audio_device/mac/ring_buffer.h"
#include "platform/coreaudio/audio_hardware.h"
#include "platform/mach/semaphore.h"

namespace TavixRTC {

class CriticalSectionWrapper;
class EventWrapper;
class ThreadWrapper;

constexpr uint32_t kMaxDevices = 64;
constexpr uint32_t kMaxDeviceChannels = 64;
constexpr uint32_t kEngineSampleRate = 32000;
constexpr int32_t kRenderRingElements = 2048;
constexpr int32_t kCaptureRingElements = 65536;

class AudioDeviceMac : public AudioDeviceGeneric {
 public:
  explicit AudioDeviceMac(const int32_t id);
  ~AudioDeviceMac() override;

  int32_t ActiveAudioLayer(AudioLayer& audioLayer) const override;
  int32_t Init() override;
  int32_t Terminate() override;
  bool Initialized() const override;

  int16_t PlayoutDevices() override;
  int16_t RecordingDevices() override;
  int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                            char guid[kAdmMaxGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                              char guid[kAdmMaxGuidSize]) override;
  int32_t CurrentPlayoutDevice(char* name) override;
  int32_t CurrentRecordingDevice(char* name) override;
  int32_t CurrentPlayoutDeviceType(char* type) override;
  int32_t CurrentRecordingDeviceType(char* type) override;

  int32_t SetPlayoutDevice(uint16_t index) override;
  int32_t SetPlayoutDevice(const char* deviceId) override;
  int32_t SetRecordingDevice(uint16_t index) override;
  int32_t SetRecordingDevice(const char* deviceId) override;
  using AudioDeviceGeneric::SetPlayoutDevice;
  using AudioDeviceGeneric::SetRecordingDevice;

  int32_t PlayoutIsAvailable(bool& available) override;
  int32_t InitPlayout() override;
  bool PlayoutIsInitialized() const override;
  int32_t RecordingIsAvailable(bool& available) override;
  int32_t InitRecording() override;
  bool RecordingIsInitialized() const override;

  int32_t StartPlayout() override;
  int32_t StopPlayout() override;
  bool Playing() const override;
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override;
  int32_t QueryLoudspeakerStatus(int* status) override;

  int32_t SetAGC(bool enable) override;
  bool AGC() const override;

  int32_t SpeakerIsAvailable(bool& available) override;
  int32_t InitSpeaker() override;
  bool SpeakerIsInitialized() const override;
  int32_t MicrophoneIsAvailable(bool& available) override;
  int32_t InitMicrophone() override;
  bool MicrophoneIsInitialized() const override;

  int32_t SpeakerVolumeIsAvailable(bool& available) override;
  int32_t SetSpeakerVolume(uint32_t volume) override;
  int32_t SpeakerVolume(uint32_t& volume) const override;
  int32_t MaxSpeakerVolume(uint32_t& maxVolume) const override;
  int32_t MinSpeakerVolume(uint32_t& minVolume) const override;
  int32_t SpeakerVolumeStepSize(uint16_t& stepSize) const override;
  int32_t MicrophoneVolumeIsAvailable(bool& available) override;
  int32_t SetMicrophoneVolume(uint32_t volume) override;
  int32_t MicrophoneVolume(uint32_t& volume) const override;
  int32_t MaxMicrophoneVolume(uint32_t& maxVolume) const override;
  int32_t MinMicrophoneVolume(uint32_t& minVolume) const override;
  int32_t MicrophoneVolumeStepSize(uint16_t& stepSize) const override;

  int32_t SpeakerMuteIsAvailable(bool& available) override;
  int32_t SetSpeakerMute(bool enable) override;
  int32_t SpeakerMute(bool& enabled) const override;
  int32_t MicrophoneMuteIsAvailable(bool& available) override;
  int32_t SetMicrophoneMute(bool enable) override;
  int32_t MicrophoneMute(bool& enabled) const override;
  int32_t MicrophoneBoostIsAvailable(bool& available) override;
  int32_t SetMicrophoneBoost(bool enable) override;
  int32_t MicrophoneBoost(bool& enabled) const override;

  int32_t StereoPlayoutIsAvailable(bool& available) override;
  int32_t SetStereoPlayout(bool enable) override;
  int32_t StereoPlayout(bool& enabled) const override;
  int32_t StereoRecordingIsAvailable(bool& available) override;
  int32_t SetStereoRecording(bool enable) override;
  int32_t StereoRecording(bool& enabled) const override;

  int32_t SetPlayoutBuffer(const BufferType type, uint16_t sizeMS) override;
  int32_t PlayoutBuffer(BufferType& type, uint16_t& sizeMS) const override;
  int32_t PlayoutDelay(uint16_t& delayMS) const override;
  int32_t RecordingDelay(uint16_t& delayMS) const override;
  // A delay in microseconds as the whole milliseconds the interface reports,
  // rounded, and held to what they can say: 0 for a delay that came out
  // negative, 65535 at most.
  static uint16_t DelayMsOf(int64_t microseconds);
  int32_t GetPlayoutAudioParameters(AudioParameters* params) const override;
  int32_t GetRecordAudioParameters(AudioParameters* params) const override;
  int32_t CPULoad(uint16_t& load) const override;

  bool MacDataSourceChange(RoutingMode& mode) override;
  // The device in use of a direction went away: the module hears of it
  // (changed), and the engine reads the change records through
  // SoundDeviceControl, moves the direction to the default device and tells
  // the application. Other messages are not supported here.
  int32_t WindowsDeviceChange(bool& changed) override;
  void ClearWindowsDeviceChange() override;
  int32_t SoundDeviceControl(unsigned int message, void* input, unsigned int inputLength, void* output,
                             unsigned int* outputLength) override;

  bool PlayoutWarning() const override;
  bool PlayoutError() const override;
  bool RecordingWarning() const override;
  bool RecordingError() const override;
  void ClearPlayoutWarning() override;
  void ClearPlayoutError() override;
  void ClearRecordingWarning() override;
  void ClearRecordingError() override;

  void AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) override;

  virtual int32_t SetPlayoutDeviceWoCheck(uint16_t index);
  virtual int32_t SetRecordingDeviceWoCheck(uint16_t index);

  // Audio handed over too late (playout) or dropped for want of room
  // (capture) since Init, in samples.
  uint32_t UnderrunSamples() const { return underrunSamples_; }
  uint32_t OverrunSamples() const { return overrunSamples_; }
  // Engine samples queued in the render ring now (a snapshot, for tests).
  int32_t RenderQueuedSamples() const;

  int32_t HandleStreamFormatChange(AudioObjectID objectId, const AudioObjectPropertyAddress& address);

  bool IsMacBookPro() const { return macBookPro_; }
  bool IsMacBookAir() const { return macBookAir_; }

  // The model's output routing after a data-source change of |objectId|.
  int32_t HandleDataSourceChange(AudioObjectID objectId, const AudioObjectPropertyAddress& address);
  int32_t HandleDeviceChange();

  // The enumeration: the direction's default device first when one is known,
  // then the others in system order; count or -1.
  static int32_t GetNumberDevices(AudioObjectPropertyScope scope, AudioDeviceID scopedDeviceIds[],
                                  uint32_t deviceListLength, int32_t id = -1);

  // Runs one direction's real-time path (I/O procedure, ring, converter,
  // worker pass) on the calling thread with no worker thread started; the
  // benchmark of a block through the device defines it.
  class RealTimePath;

 private:
  static OSStatus objectListenerProc(AudioObjectID objectId, UInt32 numberAddresses,
                                     const AudioObjectPropertyAddress addresses[], void* clientData);
  OSStatus implObjectListenerProc(AudioObjectID objectId, UInt32 numberAddresses,
                                  const AudioObjectPropertyAddress addresses[]);
  // A removed or dead device of that direction: alive flag off, mixer side
  // closed, error raised, the default selected for the next initialisation
  // and, when there is one, a change record queued for the engine.
  int32_t CheckDeviceAlive(bool input);
  int32_t GetDeviceName(AudioObjectPropertyScope scope, uint16_t index, char* name, char* guid);
  int32_t InitDevice(uint16_t userDeviceIndex, AudioDeviceID& deviceId, bool isInput);
  int32_t SetDeviceWoCheck(bool input, uint16_t index);
  int32_t SetDevice(bool input, uint16_t index);
  int32_t SetDeviceByText(bool input, const char* text);
  int32_t CurrentDeviceType(bool input, char* type);
  // A speaker (microphone) probe: open the device's mixer side and close it again.
  int32_t ProbeSpeaker(bool& available, int32_t (AudioMixerManagerMac::*op)(bool&));
  int32_t ProbeMicrophone(bool& available, int32_t (AudioMixerManagerMac::*op)(bool&));

  static OSStatus deviceIOProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* inputData,
                               const AudioTimeStamp* inputTime, AudioBufferList* outputData,
                               const AudioTimeStamp* outputTime, void* clientData);
  static OSStatus inDeviceIOProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList* inputData,
                                 const AudioTimeStamp* inputTime, AudioBufferList*, const AudioTimeStamp*,
                                 void* clientData);
  static OSStatus outConverterProc(AudioConverterRef, UInt32* ioNumberDataPackets, AudioBufferList* ioData,
                                   AudioStreamPacketDescription**, void* userData);
  static OSStatus inConverterProc(AudioConverterRef, UInt32* ioNumberDataPackets, AudioBufferList* ioData,
                                  AudioStreamPacketDescription**, void* userData);
  OSStatus implDeviceIOProc(const AudioBufferList* inputData, const AudioTimeStamp* inputTime,
                            AudioBufferList* outputData, const AudioTimeStamp* outputTime);
  OSStatus implInDeviceIOProc(const AudioBufferList* inputData, const AudioTimeStamp* inputTime);
  OSStatus implOutConverterProc(UInt32* numberDataPackets, AudioBufferList* data);
  OSStatus implInConverterProc(UInt32* numberDataPackets, AudioBufferList* data);
  static bool RunCapture(void* ptrThis);
  static bool RunRender(void* ptrThis);
  bool CaptureWorkerThread();
  bool RenderWorkerThread();
  bool KeyPressed();
  // Chooses the engine-side channels for a device format and tells the buffer.
  void SetDesiredPlayoutFormat();
  void SetDesiredRecordingFormat();
  int32_t SetHardwareBuffer(AudioDeviceID device, bool input, UInt32 bufByteCount);
  int32_t ReadLatency(AudioDeviceID device, bool input, uint32_t& latencyUs);
  void RemoveDirectionListeners(bool input);
  void CountLoss(std::atomic<uint32_t>& counter, int64_t& lastTraceMs, uint32_t samples, const char* what);

  AudioDeviceBuffer* ptrAudioBuffer_;
  CriticalSectionWrapper& critSect_;
  EventWrapper& stopEventRec_;
  EventWrapper& stopEvent_;
  ThreadWrapper* captureWorkerThread_;
  ThreadWrapper* renderWorkerThread_;
  int32_t id_;
  AudioMixerManagerMac mixerManager_;
  uint16_t inputDeviceIndex_;
  uint16_t outputDeviceIndex_;
  AudioDeviceID inputDeviceID_;
  AudioDeviceID outputDeviceID_;
  bool inputDeviceIsSpecified_;
  bool outputDeviceIsSpecified_;
  uint8_t recChannels_;
  uint8_t playChannels_;
  float* captureBufData_;
  int16_t* renderBufData_;
  std::atomic<bool> initialized_;
  bool isShutDown_;
  std::atomic<bool> recording_;
  std::atomic<bool> playing_;
  std::atomic<bool> recIsInitialized_;
  std::atomic<bool> playIsInitialized_;
  std::atomic<bool> AGC_;  // set by the engine, read by the capture thread
  std::atomic<int32_t> renderDeviceIsAlive_;
  std::atomic<int32_t> captureDeviceIsAlive_;
  // Set by the engine as it opens a direction, read by the running I/O
  // procedures (the playout's one while the microphone is opened).
  std::atomic<bool> twoDevices_;
  bool macBookPro_;
  bool macBookAir_;
  bool macBookProPanRight_;
  BufferType playBufType_;
  uint16_t playBufDelayFixed_;
  std::atomic<uint16_t> playWarning_;
  std::atomic<uint16_t> playError_;
  std::atomic<uint16_t> recWarning_;
  std::atomic<uint16_t> recError_;
  PaUtilRingBuffer* paCaptureBuffer_;
  PaUtilRingBuffer* paRenderBuffer_;
  platform::semaphore_t renderSemaphore_;
  platform::semaphore_t captureSemaphore_;
  bool semaphoresCreated_;
  RoutingMode routingMode_;
  bool routingChanged_;
  // Removals of the device in use, per direction (0 recording, 1 playout),
  // not yet read by the engine; under critSect_.
  std::deque<DeviceChangeRecord> deviceChanges_[2];
  bool devicesChanged_ = false;
  AudioDeviceID lastRemoved_[2] = {kAudioObjectUnknown, kAudioObjectUnknown};
  // Times of the rate-limited events below: kNever until the first, which
  // always counts (a machine's monotonic clock may read less than a gate).
  static constexpr int64_t kNever = INT64_MIN;
  int64_t lastRoutingChangeMs_;

  // The I/O half.
  CriticalSectionWrapper& renderConverterLock_;
  CriticalSectionWrapper& captureConverterLock_;
  AudioDeviceIOProcID deviceIOProcID_;
  AudioDeviceIOProcID inDeviceIOProcID_;
  AudioConverterRef captureConverter_;
  AudioConverterRef renderConverter_;
  AudioStreamBasicDescription outStreamFormat_;
  AudioStreamBasicDescription outDesiredFormat_;
  AudioStreamBasicDescription inStreamFormat_;
  AudioStreamBasicDescription inDesiredFormat_;
  int16_t renderConvertData_[1920];
  float captureBounce_[kMaxDeviceChannels];  // one frame across the capture ring's wrap
  std::atomic<uint32_t> captureLatencyUs_;
  std::atomic<uint32_t> renderLatencyUs_;
  std::atomic<int32_t> captureDelayUs_;
  std::atomic<int32_t> renderDelayUs_;
  std::atomic<int32_t> renderDelayOffsetSamples_;
  std::atomic<bool> doStop_;
  std::atomic<bool> doStopRec_;
  std::atomic<bool> captureFormatChanging_{false};
  // What the real-time paths read of the formats while a format change may
  // rewrite the descriptions on the notification thread.
  std::atomic<uint32_t> inStreamChannels_{1};
  std::atomic<uint32_t> inStreamBytesPerPacket_{4};
  std::atomic<uint32_t> inStreamRate_{48000};
  std::atomic<uint32_t> inDesiredChannels_{1};
  std::atomic<uint32_t> outStreamBytesPerFrame_{8};
  std::atomic<uint32_t> outDesiredChannels_{2};
  std::atomic<uint32_t> outStreamRate_{48000};
  // Render ring level right after the output converter's last pull, taken
  // before the render worker is woken: read later, it is sometimes the level
  // after the worker's refill and the render delay jumps by what it wrote.
  std::atomic<int32_t> renderRingAfterPull_{0};
  bool prevKeyState_[93];
  int32_t getMicVolumeCounterMs_;
  std::atomic<uint32_t> underrunSamples_;
  std::atomic<uint32_t> overrunSamples_;
  // When each loss was last traced; kNever until the first, which is always
  // traced (the monotonic clock may read less than the interval).
  int64_t lastUnderrunTraceMs_;
  int64_t lastOverrunTraceMs_;
};

}  // namespace TavixRTC
