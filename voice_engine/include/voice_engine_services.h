// The services the voice engine reaches below itself: the output mixer with
// its players, far-end files and effects, the raw-audio handlers, the
// recordings, the file reader used as the microphone and the device test.
// The engine sees them only through these small faces, made from one
// process-wide table that the mixing library's registrar fills; tests fill
// it with mixers of their own. A slot left empty means the service is not
// there: the engine plays silence, refuses the related operations and keeps
// capturing and sending.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace TavixRTC {

class AudioDeviceModule;
class AudioEngineObserver;
class AudioFrame;
class AudioTransport;
class AudioProcessing;
class ChENetJitter;
class Config;
class Statistics;

// What a service gets of the engine that makes it.
struct VoiceServiceContext {
  uint32_t instance_id = 0;
  const Config* config = nullptr;
  Statistics* statistics = nullptr;
  // The registered observer at the time of the call (null when none).
  std::function<AudioEngineObserver*()> observer;
  AudioDeviceModule* device = nullptr;
  AudioProcessing* near_end = nullptr;
  AudioProcessing* far_end = nullptr;
};

// A mixed 10 ms block the playout side made last (mono or interleaved).
struct MixedBlock {
  const int16_t* samples = nullptr;
  int samples_per_channel = 0;
  int channels = 0;
  int sample_rate = 0;
};

// The far-end file played into the call; operations as the base view has them.
class FarendFileFace {
 public:
  virtual ~FarendFileFace() = default;
  virtual int Start(const char* path, int cycles, bool to_far_end, bool replace) = 0;
  virtual int Stop() = 0;
  virtual int Pause(bool pause) = 0;
  virtual int SetMode(bool replace) = 0;
  virtual int SetVolume(int percent) = 0;
  virtual int GetVolume() = 0;
  virtual int64_t LengthMs() = 0;
  virtual int PlayedMs() = 0;
  virtual int StoreState() = 0;
  virtual int RestoreState() = 0;
  virtual int SetPositionMs(int ms) = 0;
  virtual int GetPositionMs() = 0;
};

// Sound effects mixed after the remote users.
class EffectsFace {
 public:
  virtual ~EffectsFace() = default;
  virtual int Play(unsigned int sound_id, const char* path, bool loop, float pitch, float pan, float gain) = 0;
  virtual int Preload(unsigned int sound_id, const char* path) = 0;
  virtual int Stop(unsigned int sound_id) = 0;
  virtual int Unload(unsigned int sound_id) = 0;
  virtual int StopAll() = 0;
  virtual int Pause(unsigned int sound_id) = 0;
  virtual int PauseAll() = 0;
  virtual int Resume(unsigned int sound_id) = 0;
  virtual int ResumeAll() = 0;
  virtual double GetVolume() = 0;
  virtual int SetVolume(double volume) = 0;
  virtual int PlaceSoundPosition(unsigned int uid, float x, float y, float z) = 0;
  virtual int EnableBinauralMixing(bool enable) = 0;
};

// The playout side: a player per remote user, pulled and mixed every 10 ms.
// Settings a mixer does not keep answer -1.
class PlayoutMixerFace {
 public:
  virtual ~PlayoutMixerFace() = default;

  // One encoded frame of user |uid|; negative when refused.
  virtual int PushPayload(uint32_t uid, const uint8_t* payload, uint16_t length, int payload_type,
                          uint32_t timestamp, uint16_t sequence_number, uint8_t background_noise) = 0;
  // How the user packs its frames (packet size in samples, frames, interleave).
  virtual int SetOriginalPackSize(uint32_t /*uid*/, int /*samples*/, int /*frames*/, int /*interleave*/) {
    return 0;
  }
  // Fills the device's buffer; samples_out tells how many per channel.
  virtual int PullMixedData(uint32_t samples_per_channel, uint8_t bytes_per_sample, uint8_t channels,
                            uint32_t sample_rate, void* samples, uint32_t& samples_out) = 0;
  // The last mix as the recordings take it.
  virtual MixedBlock LastMix() const { return MixedBlock(); }
  // True once after a far-end file finished.
  virtual bool AudioFileMixingFinished() { return false; }

  virtual int SetNetJitterStatistics(ChENetJitter* /*source*/) { return 0; }
  virtual int GetPlayoutTimestampNir(uint32_t /*uid*/, unsigned int* /*timestamp*/) { return -1; }
  virtual int GetJitterBufferDelayMs(uint32_t /*uid*/, int& /*ms*/) { return -1; }
  virtual int GetNTP(uint32_t /*uid*/, unsigned int& /*high*/, unsigned int& /*low*/) { return -1; }
  virtual int GetLastReceivedTimestamp(uint32_t /*uid*/, unsigned int& /*timestamp*/) { return -1; }
  virtual int GetLastReceivedTimeMs(uint32_t /*uid*/, unsigned long long& /*ms*/) { return -1; }

  virtual int SetMaximumPlayoutDelay(uint32_t /*uid*/, int /*ms*/) { return -1; }
  virtual int SetMinimumPlayoutDelay(uint32_t /*uid*/, int /*ms*/) { return -1; }
  // Every user's bound (uid 0).
  int SetMaximumPlayoutDelay(int ms) { return SetMaximumPlayoutDelay(0, ms); }
  int SetMinimumPlayoutDelay(int ms) { return SetMinimumPlayoutDelay(0, ms); }
  virtual int SetInitialPlayoutDelay(uint32_t /*uid*/, int /*ms*/) { return -1; }
  virtual int SetAudioRouting(int /*routing*/) { return -1; }
  virtual int SetExternalJitterInfo(uint32_t /*uid*/, int /*delay_ms*/, bool /*flag*/) { return -1; }
  virtual int SetDtxMode(int /*mode*/) { return -1; }
  virtual int StartRecapPlaying() { return -1; }
  virtual int StopRecapPlaying() { return -1; }
  virtual int SetRecapFunctionEnable(int /*enable*/) { return -1; }
  virtual int SetBweEnable(bool /*enable*/) { return -1; }
  virtual int SetVolumeReportEnable(int /*interval_ms*/, int /*smooth*/) { return -1; }
  virtual int SetPlayoutSignalMultiplier(int /*multiplier*/) { return -1; }
  virtual int SetFarendRawDataFormat(int /*rate*/, int /*channels*/, int /*mode*/) { return -1; }
  virtual int SetFarendRawDataInterval(int /*interval*/) { return -1; }

  // Null when this mixer plays no files or effects.
  virtual FarendFileFace* farend_file() { return nullptr; }
  virtual EffectsFace* effects() { return nullptr; }
};

// The host observer's view of the captured or the mixed audio (mode 0 read,
// 1 write, 2 both).
class RawAudioFace {
 public:
  virtual ~RawAudioFace() = default;
  virtual void SetFormat(int rate, int channels, int mode) = 0;
  virtual void SetInterval(int interval) = 0;
  // -1 until a rate is set.
  virtual int sample_rate() const = 0;
  // False when the observer's block does not fit this frame's format.
  virtual bool CheckFormat(const AudioFrame& frame) = 0;
  // Lets the observer read, write or both on the frame as its mode says;
  // true when the frame is not to be used (no observer, or it refused).
  virtual bool Process(AudioFrame& frame, bool captured) = 0;
  // Mono samples of the mixed stream.
  virtual bool ProcessMixed(const int16_t* samples, int sample_rate, int count) = 0;
};

// The recordings of the near end, the far end and the call.
class RecordingsFace {
 public:
  virtual ~RecordingsFace() = default;
  virtual int StartCallRecording(const char* name) = 0;
  virtual int StopCallRecording() = 0;
  virtual int StartNearEndRecording(const char* name) = 0;
  virtual int StopNearEndRecording() = 0;
  virtual int StartFarEndRecording(const char* name) = 0;
  virtual int StopFarEndRecording() = 0;
  // Whether the call, near-end or far-end recording exists.
  virtual bool call_recording() const = 0;
  virtual bool near_end_recording() const = 0;
  virtual bool far_end_recording() const = 0;
  // A call writer that writes nothing, so the call mix still reaches the
  // host observer.
  virtual void InstallDummyCallWriter() = 0;
  virtual int PushToNearendBuffer(int16_t* samples, int samples_per_10ms) = 0;
  virtual int PushToFarendBuffer(int16_t* samples, int samples_per_10ms, int channels) = 0;
  virtual void ProcessBidirectionalRecording() = 0;
};

// The file read as the microphone: 10 ms at a time in its own format.
class InputFileReaderFace {
 public:
  virtual ~InputFileReaderFace() = default;
  virtual bool Open(const char* path) = 0;
  virtual void Close() = 0;
  virtual bool Rewind() = 0;
  virtual int channels() = 0;
  virtual int sample_rate() = 0;
  // Samples (all channels) in 10 ms.
  virtual int block_samples() = 0;
  // Reads one block into |samples|; false once a block came back short.
  // The samples behind a short read are left as they were.
  virtual bool Read(int16_t* samples) = 0;
};

// The hardware test: the devices' audio callback while no call runs.
class DeviceTestFace {
 public:
  virtual ~DeviceTestFace() = default;
  // The callback the device module takes while the test runs.
  virtual AudioTransport* audio_transport() = 0;
  virtual void SetLevelStatistics(ChENetJitter* sink) = 0;
  virtual void SetReportInterval(int ms) = 0;
  // 0, or 1 when the file cannot be played.
  virtual int OpenPlayoutFile(const char* file) = 0;
  virtual void ClosePlayoutFile() = 0;
  virtual int StartMeetingDecode(const char* file, int decode_rate) = 0;
  virtual void StopMeetingDecode() = 0;
  virtual int StartRecordIntro(const char* file, int sample_rate, int duration_ms) = 0;
  virtual int StopRecordIntro() = 0;
  virtual int level() const = 0;
};

struct VoiceEngineServices {
  std::unique_ptr<PlayoutMixerFace> (*make_mixer)(const VoiceServiceContext&) = nullptr;
  std::unique_ptr<RawAudioFace> (*make_raw_audio)(const VoiceServiceContext&) = nullptr;
  std::unique_ptr<RecordingsFace> (*make_recordings)(const VoiceServiceContext&) = nullptr;
  std::unique_ptr<InputFileReaderFace> (*make_file_reader)(const VoiceServiceContext&) = nullptr;
  std::unique_ptr<DeviceTestFace> (*make_device_test)(const VoiceServiceContext&) = nullptr;
};

// The process's table. An engine reads it once, when it is made; a table
// changed later reaches the next engine only.
class VoiceEngineServiceTable {
 public:
  static VoiceEngineServices Get() {
    std::lock_guard<std::mutex> hold(lock());
    return table();
  }
  static void Set(const VoiceEngineServices& services) {
    std::lock_guard<std::mutex> hold(lock());
    table() = services;
  }

 private:
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static VoiceEngineServices& table() {
    static VoiceEngineServices t;
    return t;
  }
};

}  // namespace TavixRTC
