// The playout path: every 10 ms the device asks for samples, which the
// output mixer makes from the remote users, the far-end file and the effects
// (silence when the service table has no mixer); the recordings get the
// mix, the engine event record the time spent, the observer the end of a
// file, and a muted output zeroes the block after all of that. Also the
// loopback intake of the system's own output and the engine's own
// playout-frame operation with the far-end VAD observer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "voice_engine/capture_path.h"

namespace TavixRTC {

class Clock;
class EngineLifecycle;
class RecordingsFace;
class SharedData;

class PlayoutPath {
 public:
  // 400 ms of 48 kHz stereo; ready once half of it is held.
  static constexpr int kLoopbackSamples = 38400;
  static constexpr int kLoopbackReadySamples = 19200;

  PlayoutPath(SharedData* shared, EngineLifecycle* lifecycle, AudioPathCounters* counters,
              RecordingsFace* recordings, CriticalSectionWrapper* callback_lock, Clock* clock = nullptr);
  PlayoutPath(const PlayoutPath&) = delete;
  PlayoutPath& operator=(const PlayoutPath&) = delete;

  int32_t NeedMorePlayData(uint32_t samples_per_channel, uint8_t bytes_per_sample, uint8_t channels,
                           uint32_t sample_rate, void* samples, uint32_t& samples_out);

  void SetMuteOutput(bool mute) { mute_output_.store(mute); }
  bool mute_output() const { return mute_output_.load(); }

  // The loopback intake: the system's own output, summed into a frame.
  int32_t LoopbackDataIsAvailable(const void* samples, uint32_t samples_per_channel, uint8_t bytes_per_sample,
                                  uint8_t channels, uint32_t sample_rate);
  int SumLoopbackSamples(AudioFrame& frame);
  int loopback_length() const;
  bool loopback_ready() const;

  // The engine's own playout frame from the send coding module's receive
  // side, with the output settings below applied.
  int GeneratePlayoutFrame();
  void SetOutputOnHold(bool hold) { output_on_hold_.store(hold); }
  bool output_on_hold() const { return output_on_hold_.load(); }
  void SetOutputVolumeScaling(float scaling) { output_scaling_.store(scaling); }
  float output_volume_scaling() const { return output_scaling_.load(); }
  void SetOutputVolumePan(float left, float right) {
    pan_left_.store(left);
    pan_right_.store(right);
  }
  float pan_left() const { return pan_left_.load(); }
  float pan_right() const { return pan_right_.load(); }
  // Told 1 when the played frame turns to speech and 0 when it turns to
  // none (the far-end VAD observer's call); an empty function switches the
  // detection off. Called under the callback lock.
  void SetFarendVadSink(std::function<void(int)> sink);
  const AudioFrame& playout_frame() const { return playout_frame_; }

 private:
  int ProcessFarendDataWithAPM(AudioFrame& frame);
  void UpdateVadDetection(AudioFrame& frame);
  void OnVadDetected(int vad);

  SharedData* const shared_;
  EngineLifecycle* const lifecycle_;
  AudioPathCounters* const counters_;
  RecordingsFace* const recordings_;
  CriticalSectionWrapper* const callback_lock_;
  Clock* const clock_;

  std::atomic<bool> mute_output_{false};
  uint32_t playout_ms_ = 0;

  // Written by the loopback thread, read by the capture thread.
  mutable std::mutex loopback_lock_;
  std::vector<int16_t> loopback_;
  int loopback_length_ = 0;
  int loopback_rate_ = 44100;
  int loopback_channels_ = 2;
  bool loopback_ready_ = false;
  PushResampler loopback_resampler_;

  AudioFrame playout_frame_;
  std::atomic<bool> output_on_hold_{false};
  std::atomic<float> output_scaling_{1.0f};
  std::atomic<float> pan_left_{1.0f};
  std::atomic<float> pan_right_{1.0f};
  std::function<void(int)> vad_sink_;
  std::atomic<bool> vad_enabled_{false};
  int last_vad_ = 0;
};

}  // namespace TavixRTC
