// What crosses between the audio devices and the voice engine: the transport
// that takes captured blocks and gives playout blocks, the observer of device
// trouble, and the types they share. Virtual operations are declared in the
// order the voice engine relies on; do not reorder them.
#pragma once

#include <cstdint>

namespace TavixRTC {

// Longest device name and guid, with their terminators.
constexpr int kAdmMaxDeviceNameSize = 128;
constexpr int kAdmMaxGuidSize = 128;
constexpr int kAdmMaxFileNameSize = 512;

// Audio output route, 0 to 4: the device reports it (other or built-in
// speaker) and the mobile echo controller takes it as its echo mode. The one
// declaration for both, so the voice engine can see the two libraries at once.
enum RoutingMode : int32_t {
  kQuietEarpieceOrHeadset = 0,
  kEarpiece = 1,
  kLoudEarpiece = 2,
  kSpeakerphone = 3,
  kLoudSpeakerphone = 4,
  kRoutingOther = kQuietEarpieceOrHeadset,
  kRoutingBuiltInSpeaker = kSpeakerphone,
};

// Filled by no device of this system; kept so the query operations exist.
struct AudioParameters {
  int32_t sample_rate = 0;
  int32_t channels = 0;
  int32_t frames_per_buffer = 0;
};

// The device-change conversation of SoundDeviceControl: message 1 with the
// 4-byte input 4 answers the kind of change pending (3 recording devices, 2
// playout devices); messages 3 and 2 hand out the next change record of that
// direction and fail when none is left.
enum DeviceChangeMessage : unsigned int {
  kDeviceChangePendingKind = 1,
  kDeviceChangePlayoutRecord = 2,
  kDeviceChangeRecordingRecord = 3,
};
constexpr int32_t kDeviceChangeKindQuery = 4;
constexpr int32_t kDeviceChangePlayoutPending = 2;
constexpr int32_t kDeviceChangeRecordingPending = 3;
// A record's device kind (0 recording, 1 playout) and state (0 added,
// 1 removed), as the application's device-state event carries them; the
// name field holds the device's id as its list gives it.
constexpr int32_t kDeviceKindRecording = 0;
constexpr int32_t kDeviceKindPlayout = 1;
constexpr int32_t kDeviceStateRemoved = 1;
struct DeviceChangeRecord {
  int32_t kind;
  int32_t state;
  char name[kAdmMaxDeviceNameSize];
};
static_assert(sizeof(DeviceChangeRecord) == 136, "a change record is 136 bytes");

class AudioDeviceObserver {
 public:
  // Errors and warnings share this one enumeration.
  enum EventCode : int32_t {
    kRecordingError = 0,
    kPlayoutError = 1,
    kRecordingWarning = 2,
    kPlayoutWarning = 3,
  };

  virtual void OnErrorIsReported(const EventCode error) = 0;
  virtual void OnWarningIsReported(const EventCode warning) = 0;
  virtual void OnWindowsDeviceChange() = 0;
  virtual void OnMacDataSourceChange(RoutingMode mode) = 0;
  virtual void OniOSDeviceMalfunction(int code) = 0;
  virtual void OniOSAudioRoutingChange(int route) = 0;
  virtual void OniOSDeviceSampleRateChange(int rate) = 0;
  virtual void OniOSAudioCategoryNotPlayAndRecord() = 0;

 protected:
  virtual ~AudioDeviceObserver() {}
};

class AudioTransport {
 public:
  // One captured block of interleaved 16-bit samples; |nSamples| counts frames.
  // The callee may ask for another microphone level in |newMicLevel| (0: no
  // change). -1 means failure.
  virtual int32_t RecordedDataIsAvailable(const void* audioSamples, const uint32_t nSamples,
                                          const uint8_t nBytesPerSample, const uint8_t nChannels,
                                          const uint32_t samplesPerSec,
                                          const uint32_t totalDelayMS, const int32_t clockDrift,
                                          const uint32_t currentMicLevel, const bool keyPressed,
                                          uint32_t& newMicLevel) = 0;
  // The callee writes |nSamples| frames of interleaved 16-bit audio and says in
  // |nSamplesOut| how many it wrote; non-zero means failure.
  virtual int32_t NeedMorePlayData(const uint32_t nSamples, const uint8_t nBytesPerSample,
                                   const uint8_t nChannels, const uint32_t samplesPerSec,
                                   void* audioSamples, uint32_t& nSamplesOut) = 0;
  virtual int32_t LoopbackDataIsAvailable(const void* audioSamples, const uint32_t nSamples,
                                          const uint8_t nBytesPerSample, const uint8_t nChannels,
                                          const uint32_t samplesPerSec) = 0;
  // No device calls this.
  virtual int OnDataAvailable(const int* /*voe_channels*/, int /*number_of_voe_channels*/,
                              const int16_t* /*audio_data*/, int /*sample_rate*/,
                              int /*number_of_channels*/, int /*number_of_frames*/,
                              int /*audio_delay_milliseconds*/, int /*current_volume*/,
                              bool /*key_pressed*/, bool /*need_audio_processing*/) {
    return 0;
  }

 protected:
  virtual ~AudioTransport() {}
};

}  // namespace TavixRTC
