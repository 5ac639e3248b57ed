// Between a device's worker threads and the voice engine: captured blocks go
// to AudioTransport::RecordedDataIsAvailable, playout blocks come from
// NeedMorePlayData. Also records the raw device audio on request and counts
// the blocks of each direction.
#pragma once

#include <atomic>
#include <cstdint>

#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_device/include/audio_device_defines.h"

namespace TavixRTC {

class CriticalSectionWrapper;
class FileWrapper;

// 10 ms of stereo 16-bit audio at 96 kHz.
constexpr uint32_t kMaxBufferSizeBytes = 3840;

class AudioDeviceBuffer {
 public:
  typedef AudioDeviceModule::ChannelType ChannelType;

  AudioDeviceBuffer();
  virtual ~AudioDeviceBuffer();

  // Frames the transport produced, or -1.
  virtual int32_t RequestPlayoutData(uint32_t nSamples);
  // Copies the requested block; the requested frame count, or -1.
  virtual int32_t GetPlayoutData(void* audioBuffer);

  void SetId(uint32_t id);
  int32_t RegisterAudioCallback(AudioTransport* audioCallback);
  int32_t RegisterAudioDeviceObserver(AudioDeviceObserver* observer);
  AudioDeviceObserver* Observer() const;

  int32_t InitPlayout();
  int32_t InitRecording();

  int32_t SetRecordingSampleRate(uint32_t fsHz);
  int32_t SetPlayoutSampleRate(uint32_t fsHz);
  int32_t SetLoopbackSampleRate(uint32_t fsHz);
  int32_t RecordingSampleRate() const;
  int32_t PlayoutSampleRate() const;

  int32_t SetRecordingChannels(uint8_t channels);
  int32_t SetPlayoutChannels(uint8_t channels);
  int32_t SetLoopbackChannels(uint8_t channels);
  uint8_t RecordingChannels() const;
  uint8_t PlayoutChannels() const;
  int32_t SetRecordingChannel(const ChannelType channel);
  int32_t RecordingChannel(ChannelType& channel) const;

  int32_t SetRecordedBuffer(const void* audioBuffer, uint32_t nSamples);
  int32_t SetCurrentMicLevel(uint32_t level);
  void SetVQEData(int playDelayMS, int recDelayMS, int clockDrift);
  int32_t DeliverRecordedData();
  uint32_t NewMicLevel() const;
  int32_t SetTypingStatus(bool typingStatus);

  int32_t SetLoopbackBuffer(const void* audioBuffer, uint32_t nSamples);
  int32_t DeliverLoopbackData();

  int32_t StartInputFileRecording(const char fileName[kAdmMaxFileNameSize]);
  int32_t StopInputFileRecording();
  int32_t StartOutputFileRecording(const char fileName[kAdmMaxFileNameSize]);
  int32_t StopOutputFileRecording();

  void iOSAudioRoutingChange(int /*route*/) {}
  void iOSDeviceSampleRateChange(int /*rate*/) {}
  void iOSAudioCategoryNotPlayAndRecord() {}

  uint32_t GetRecordCount() const;
  uint32_t GetPlayoutCount() const;

  AudioDeviceBuffer(const AudioDeviceBuffer&) = delete;
  AudioDeviceBuffer& operator=(const AudioDeviceBuffer&) = delete;

 private:
  int32_t id_;
  CriticalSectionWrapper& critSect_;
  CriticalSectionWrapper& critSectCb_;
  AudioTransport* ptrCbAudioTransport_;
  AudioDeviceObserver* ptrObserver_;

  uint32_t recSampleRate_;
  uint32_t playSampleRate_;
  uint8_t recChannels_;
  uint8_t playChannels_;
  ChannelType recChannel_;
  uint8_t recBytesPerSample_;
  uint8_t playBytesPerSample_;

  int8_t recBuffer_[kMaxBufferSizeBytes];
  uint32_t recSamples_;
  uint32_t recSize_;

  uint32_t loopbackSampleRate_;
  uint8_t loopbackChannels_;
  // Always both channels: kept beside the loopback format it describes.
  [[maybe_unused]] ChannelType loopbackChannel_;
  uint8_t loopbackBytesPerSample_;
  int8_t loopbackBuffer_[kMaxBufferSizeBytes];
  uint32_t loopbackSamples_;
  uint32_t loopbackSize_;

  int8_t playBuffer_[kMaxBufferSizeBytes];
  uint32_t playSamples_;
  uint32_t playSize_;

  FileWrapper& recFile_;
  FileWrapper& playFile_;

  uint32_t currentMicLevel_;
  std::atomic<uint32_t> newMicLevel_;  // read by API threads
  bool typingStatus_;

  int playDelayMS_;
  int recDelayMS_;
  int clockDrift_;
  int highDelayCounter_;

  // Read by API threads while the device threads count.
  std::atomic<uint32_t> recordCount_;
  std::atomic<uint32_t> playoutCount_;
};

}  // namespace TavixRTC
