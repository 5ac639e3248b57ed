// The small settings the media engine layer tunes the running engine with:
// jitter-buffer playout mode and delays, DTX, recap, bandwidth extension,
// volume reports, raw-audio formats for the host's frame observer, output
// mute and on-hold state, routing and device notes. Most go to the output
// mixer or the send coding module; the rest are kept here, where the audio
// paths read them, and survive Terminate and a later Init.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "voice_engine/include/che_base.h"
#include "voice_engine/include/voice_engine_services.h"
#include "voice_engine/shared_data.h"

namespace TavixRTC {

class AudioSendPath;

class EngineSettings {
 public:
  // Where the audio paths take the settings they read on their own side.
  struct Hooks {
    // The capture path's raw-audio handler, made on first use (null when
    // the service table has none).
    std::function<RawAudioFace*()> capture_raw;
    // The codec's buffer was cleared: the send timestamp starts over.
    std::function<void()> codec_cleared;
    // The volume-report interval in ms, after the mixer took it.
    std::function<void(int)> volume_report_interval;
    std::function<void(bool)> mute_output;
    std::function<void(bool)> output_on_hold;
  };

  // |callback_lock| is the engine's recursive callback lock, which the send
  // path reads the frame settings under.
  EngineSettings(SharedData* shared, CriticalSectionWrapper* callback_lock, AudioSendPath* send_path);
  ~EngineSettings();
  EngineSettings(const EngineSettings&) = delete;
  EngineSettings& operator=(const EngineSettings&) = delete;

  // Before any setting is made.
  void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }

  int SetNetJitterPlayoutMode(NetJitterModes mode);
  int GetNetJitterPlayoutMode(NetJitterModes& mode);
  int SetNetJitterMaximumPlayoutDelay(unsigned int uid, int delay_ms);
  int SetNetJitterMinimumPlayoutDelay(unsigned int uid, int delay_ms);
  int SetAudioRouting(int routing);
  int SetExternalJitterInfo(unsigned int uid, int delay_ms, bool flag);
  int SetDtxMode(int mode);
  int StartRecapPlaying();
  int StopRecapPlaying();
  int SetRecapFunctionEnable(int enable);
  int SetBweEnable(bool enable);
  int SetVolumeReportEnable(int interval, int smooth);
  int SetPlayoutSignalMultiplier(int multiplier);
  int SetMultiFrameInterleave(int frames, int interleave);
  int SetMuteOutput(bool mute);
  int SetOnHoldStatus(bool enable, OnHoldModes mode);
  int GetOnHoldStatus(bool& enabled, OnHoldModes& mode);
  int SetDualChannelProcessing(bool enabled);
  int QueryLoudspeakerStatus(int* route);
  void ClearCodecInternalBuffer();
  int NotifyPlayoutDevice(const char* name);
  int NotifyRecordingDevice(const char* name);

  int SetCaptureRawDataFormat(int rate, int channels, int mode);
  int SetCaptureRawDataInterval(int interval);
  int SetRenderRawDataFormat(int rate, int channels, int mode);
  int SetRenderRawDataInterval(int interval);
  int SetMixedRawDataFormat(int rate, int interval);

  // What the audio paths read.
  bool mute_output() const { return mute_output_.load(); }
  bool output_on_hold() const { return output_on_hold_.load(); }
  bool input_on_hold() const { return input_on_hold_.load(); }
  bool dual_channel_processing() const { return dual_channel_.load(); }
  // The local speaker report's period in 10 ms frames; -1 is off.
  int volume_report_frames() const { return volume_report_frames_.load(); }
  // Null until a mixed format was set or when the service table has no raw
  // audio.
  RawAudioFace* mixed_raw_handler() const { return mixed_raw_.get(); }
  std::string playout_device_name() const;
  std::string recording_device_name() const;

 private:
  bool CheckInitialized(const char* name) const;
  // The rate, channel and mode checks of the raw formats, in that order.
  bool CheckRawRate(int rate) const;
  bool CheckRawChannels(int channels) const;
  bool CheckRawMode(int mode) const;
  bool CheckRawInterval(int interval) const;
  // A mixer result: 0 stays 0, anything else records |error| with |message|.
  int MixerResult(int result, int error, const char* message) const;
  // For an operation of a service this engine does not have.
  int NotSupported(const char* name) const;
  // The engine's mixer; null (recorded as not supported) when it has none.
  PlayoutMixerFace* Mixer(const char* name) const;
  // The capture path's handler; null (recorded as not supported) without one.
  RawAudioFace* CaptureHandler();

  SharedData* const shared_;
  CriticalSectionWrapper* const callback_lock_;
  AudioSendPath* const send_path_;

  std::atomic<bool> mute_output_{false};
  std::atomic<bool> output_on_hold_{false};
  std::atomic<bool> input_on_hold_{false};
  std::atomic<bool> dual_channel_{false};
  std::atomic<int> volume_report_frames_{-1};
  Hooks hooks_;
  std::unique_ptr<RawAudioFace> mixed_raw_;
  mutable std::mutex names_lock_;
  std::string playout_device_name_;
  std::string recording_device_name_;
};

}  // namespace TavixRTC
