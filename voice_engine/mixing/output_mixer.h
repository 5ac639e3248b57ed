// The playout side: one player per remote user, pulled every 10 ms, mixed by
// the conference mixer, shown to the host's observer, handed to echo control
// as the far end and written into the device's buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "common_audio/audio_frame/audio_frame.h"
#include "common_audio/audio_frame/audio_level.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "voice_engine/include/netjitter.h"
#include "voice_engine/mixing/audio_player.h"
#include "voice_engine/mixing/conference/audio_conference_mixer_impl.h"
#include "voice_engine/mixing/effects/sound_effects.h"
#include "voice_engine/mixing/files/farend_file.h"
#include "voice_engine/mixing/files/raw_audio_handler.h"

namespace TavixRTC {

class AudioProcessing;
class Clock;
class Config;

class OutputMixer {
 public:
  static int Create(OutputMixer*& mixer, uint32_t instance_id, const Config* config,
                    Clock* clock = nullptr);
  static void Destroy(OutputMixer*& mixer);
  virtual ~OutputMixer();

  int SetAudioProcessingModule(AudioProcessing* apm);
  int set_netjitter_statistics(ChENetJitter* sink);
  // Speaker reports every interval (a report when the counter reaches the
  // period, so every period + 1 blocks); 0 or less switches them off.
  int SetVolumeReportEnable(int interval_ms, int smooth);
  int SetRecapFunctionEnable(int interval_ms);
  int PushPayload(uint32_t uid, const uint8_t* payload, uint16_t length, int payload_type,
                  uint32_t timestamp, uint16_t sequence_number, uint8_t background_noise);
  // Fills |samples| (samples_per_channel × channels 16-bit samples at
  // sample_rate); samples_out tells how many per channel were written, the
  // rest of the buffer is silence.
  int PullMixedData(uint32_t samples_per_channel, uint8_t bytes_per_sample, uint8_t channels,
                    uint32_t sample_rate, void* samples, uint32_t& samples_out);

  int SetMaximumPlayoutDelay(int ms);
  int SetMinimumPlayoutDelay(int ms);
  int SetAudioRouting(int routing);
  int SetDtxMode(int mode);
  // uid 0 means every player (and the default for new ones); otherwise the
  // user's player's answer, -1 for an unknown user.
  int SetMaximumPlayoutDelay(uint32_t uid, int ms);
  int SetMinimumPlayoutDelay(uint32_t uid, int ms);
  // The user's player's answer; -1 for an unknown user.
  int SetInitialPlayoutDelay(uint32_t uid, int ms);
  int SetExternalJitterInfo(uint32_t uid, int jitter, bool enable);
  // 0 when size < 1 or the user is unknown, else the player's answer.
  int SetOriginalPackSize(uint32_t uid, int size, int frames, int interleave);
  // Every player; 0.
  int StartRecapPlaying();
  int StopRecapPlaying();
  int SetBweEnable(bool enable);
  // The DTX mode a user's player was given; -1 for an unknown user.
  int dtx_mode(uint32_t uid) const;
  // percent / 100 within 0..4.
  int SetPlayoutSignalMultiplier(int percent);
  float playout_gain() const { return playout_gain_.load(); }
  int SetFarendRawDataFormat(int sample_rate, int channels, RawAudioUseMode mode);
  int SetFarendRawDataInterval(int samples);

  // Sound effects, streamed from a file or preloaded (at most 60 s).
  int PlayEffect(unsigned int sound_id, const char* path, bool loop, float pitch, float pan,
                 float gain);
  int PreloadEffect(unsigned int sound_id, const char* path);
  int StopEffect(unsigned int sound_id);
  int UnloadEffect(unsigned int sound_id) { return StopEffect(sound_id); }
  int StopAllEffects();
  int PauseEffect(unsigned int sound_id);
  int ResumeEffect(unsigned int sound_id);
  int PauseAllEffects();
  int ResumeAllEffects();
  int PlaceSoundPosition(unsigned int uid, float x, float y, float z);
  int EnableBinauralMixing(bool enable);
  float GetEffectsVolume() const { return effects_volume_.load(); }
  void SetEffectsVolume(float volume) { effects_volume_ = volume; }
  // Mixes every playing effect into the mix frame; the state of the last one.
  bool MixAudioEffectOnFarend();
  size_t effect_count() const;

  // The far-end file (see FarendFileSource).
  int StartRenderFarendAudioFile(const char* path, int cycles, bool to_far_end, bool replace);
  int StopRenderFarendAudioFile();
  int PauseRenderFarendAudioFile(bool pause);
  int SetRenderFarendAudioFileMode(bool replace);
  int SetRenderFarendAudioFileVolume(int percent);
  int GetRenderFarendAudioFileVolume();
  int64_t GetRenderFarendAudioFileLengthMs();
  int GetRenderFarendAudioFilePlayedMs();
  int SetAudioFilePositionMillisecond(int ms);
  int GetAudioFilePositionMillisecond();
  int StoreFarendAudioFileState();
  int RestoreFarendAudioFileState();
  bool MixAudioFileOnFarend(int mode);
  bool AudioFileMixingFinished();

  // -1 for an unknown user.
  int GetJitterBufferDelayMs(uint32_t uid, int& ms);
  // -1 for an unknown user or when the user's jitter buffer has no playout
  // timestamp yet.
  int GetPlayoutTimestampNir(uint32_t uid, uint32_t* timestamp);
  // -1 for an unknown user; otherwise the player's field and 0.
  int GetLastReceivedTimestamp(uint32_t uid, uint32_t& timestamp);
  int GetLastReceivedTimeMs(uint32_t uid, uint64_t& ms);
  int GetNTP(uint32_t uid, uint32_t& seconds, uint32_t& fraction);
  // The last speaker list: (uid, volume) pairs.
  std::vector<std::pair<int, int>> speakers() const;

  size_t player_count() const;
  int mixing_rate() const { return mixing_rate_; }
  // The last mix as handed to the recordings (far-end copy).
  const AudioFrame& farend_frame() const { return farend_frame_; }

 private:
  OutputMixer(uint32_t instance_id, const Config* config, Clock* clock);
  bool ObserverStep();
  void AnalyzeReverse();

  const Config* config_;
  Clock* clock_;
  AudioProcessing* apm_ = nullptr;
  mutable std::recursive_mutex lock_;
  std::unique_ptr<AudioConferenceMixerImpl> conference_;
  AudioFrame mix_frame_;
  AudioFrame pull_frame_;
  AudioFrame farend_frame_;
  AudioFrame scratch_frame_;
  PushResampler output_resampler_;
  PushResampler reverse_resampler_;
  std::map<uint32_t, std::unique_ptr<AudioPlayer>> players_;
  AudioLevel mix_level_;
  uint32_t id_;
  int max_delay_ = 0;
  int min_delay_ = 0;
  int routing_ = 1;
  int dtx_mode_ = 0;
  bool bwe_enabled_ = false;
  int mixing_rate_ = 32000;
  std::atomic<float> playout_gain_{1.0f};
  std::unique_ptr<RawAudioHandler> raw_;
  int binaural_mode_ = 0;
  std::map<unsigned int, EffectPanningObject> effects_;
  std::map<uint32_t, EffectPanningObject> binaural_sources_;
  std::atomic<float> effects_volume_{1.0f};
  std::vector<int16_t> effect_scratch_;
  FarendFileSource file_;
  ChENetJitter* sink_ = nullptr;
  bool recap_enabled_ = false;
  int recap_period_ = 24;
  int recap_counter_ = 0;
  uint8_t recap_scratch_[512] = {};
  uint8_t recap_state_[512] = {};
  bool volume_enabled_ = false;
  int smooth_factor_ = 3;
  int volume_period_ = 10;
  int volume_counter_ = 0;
  std::map<uint32_t, VolumeMonitor> monitors_;
  static constexpr int kMaxBinauralSpeakers = 15;
  int speakers_[2 * kMaxBinauralSpeakers] = {};
  int speaker_count_ = 0;
  int total_level_ = 0;
};

}  // namespace TavixRTC
