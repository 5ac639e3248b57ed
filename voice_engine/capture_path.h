// The capture path: every 10 ms block of the microphone goes through the
// host's observer where it asked, near-end processing at the send codec's
// rate and channels, the file used as input, the recordings and the send
// coding module. On the way it maps the device's microphone level to the
// processing's AGC level and back, reports the local speaker's level, keeps
// the engine event record and warns about broken capture.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "common_audio/audio_frame/audio_frame.h"
#include "common_audio/audio_frame/audio_level.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "voice_engine/include/voice_engine_services.h"

namespace TavixRTC {

class AudioSendPath;
class Clock;
class EngineLifecycle;
class RecordingsFace;
class SharedData;

// The device's microphone level (0..max_volume) in the AGC's 0..255 range,
// rounded; a level beyond the range is 255 and the way back then scales by
// the device level itself (|*max_used|).
uint32_t MicLevelToAgcLevel(uint32_t mic_level, uint32_t max_volume, uint32_t* max_used);
// The AGC's level back in the device's range, rounded.
uint32_t AgcLevelToMicLevel(uint32_t agc_level, uint32_t max_volume);

// Callback counts both paths keep and both read (the abnormal-rate check,
// the event record).
struct AudioPathCounters {
  std::atomic<uint32_t> capture_calls{0};
  std::atomic<uint32_t> playout_calls{0};
};

class CapturePath {
 public:
  // Largest block taken: 10 ms of 192 kHz stereo (the capture frame's room).
  static constexpr uint32_t kMaxBlockSamples = 3840;
  // The file reader's buffer: 1920 bytes.
  static constexpr int kFileBufferSamples = 960;

  // |recordings| may be null. |clock| times the encode and the abnormal-rate
  // check (the real-time clock when null).
  CapturePath(SharedData* shared, EngineLifecycle* lifecycle, AudioSendPath* send_path,
              AudioPathCounters* counters, RecordingsFace* recordings, Clock* clock = nullptr);
  ~CapturePath();
  CapturePath(const CapturePath&) = delete;
  CapturePath& operator=(const CapturePath&) = delete;

  // The device's block; always 0. |new_mic_level| is 0 to keep the level.
  int32_t RecordedDataIsAvailable(const void* samples, uint32_t samples_per_channel, uint8_t bytes_per_sample,
                                  uint8_t channels, uint32_t sample_rate, uint32_t total_delay_ms,
                                  int32_t clock_drift, uint32_t mic_level, bool key_pressed,
                                  uint32_t& new_mic_level);

  // 0 when the file is open, 1 when it is not (or no reader exists); a null
  // name closes the current file (1; 0 when there was none).
  int StartFileAsInput(const char* file_name);
  // Rewinds the open file; 0 without one.
  int ReStartFileAsInput();

  // Only stops the local speaker report.
  int setMuteStatus(bool muted);
  // From the volume-report setting: a report every interval / 10 blocks when
  // the interval is at least 10 ms, else none.
  void SetVolumeReportInterval(int interval_ms);
  // ClearCodecInternalBuffer starts the send timestamp over.
  void ResetSendTimestamp() { send_timestamp_.store(0); }
  uint32_t send_timestamp() const { return send_timestamp_.load(); }

  // The capture raw-audio handler, made on first use; null when the service
  // table has none.
  RawAudioFace* capture_raw_handler();

  // The howling state is read from here when set instead of from the
  // exception detector; tests script it.
  void SetHowlingStateSource(std::function<int()> source);

  const AudioFrame& record_frame() const { return record_frame_; }
  int smoothed_level() const { return smoothed_level_; }

 private:
  int32_t ProcessNearendDataWithAPM(const int16_t* samples, uint32_t sample_rate, uint8_t channels,
                                    uint32_t samples_per_channel, uint32_t total_delay_ms, int32_t clock_drift,
                                    uint32_t mic_level);
  int GenerateRecordFrame(const int16_t* samples, int samples_per_channel, int channels, int sample_rate);
  int EncodeAndSend();
  int ReadSamplesFromFile(uint8_t channels, uint32_t sample_rate, int16_t* out);
  void UpdateStatistics();
  int HowlingState() const;
  // The observer's step on the capture frame; true when the block is to go
  // no further.
  bool ObserverStep();
  // The handler when one was made, without making it.
  RawAudioFace* existing_raw_handler();

  SharedData* const shared_;
  EngineLifecycle* const lifecycle_;
  AudioSendPath* const send_path_;
  AudioPathCounters* const counters_;
  RecordingsFace* const recordings_;
  Clock* const clock_;

  AudioFrame record_frame_;
  PushResampler resampler_;
  uint32_t agc_level_ = 0;
  uint32_t device_level_ = 0;
  AudioLevel level_meter_;
  int smoothed_level_ = 0;
  std::atomic<int> report_period_{-1};
  int report_counter_ = 0;
  std::atomic<bool> mute_{false};
  std::atomic<uint32_t> send_timestamp_{0};
  uint32_t encode_ms_ = 0;

  // Abnormal-rate check: counts and time at the previous check.
  int64_t last_check_ms_ = 0;
  uint32_t last_check_captures_ = 0;
  uint32_t last_check_playouts_ = 0;

  std::mutex file_lock_;
  std::unique_ptr<InputFileReaderFace> file_;
  int16_t file_buffer_[kFileBufferSamples] = {};
  PushResampler file_resampler_;

  std::mutex raw_lock_;
  std::unique_ptr<RawAudioFace> raw_;

  std::function<int()> howling_source_;
};

}  // namespace TavixRTC
