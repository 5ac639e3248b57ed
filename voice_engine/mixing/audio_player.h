// One remote user's playout: its own coding module (and so its own jitter
// buffer), fed with that user's frames and pulled every 10 ms.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/audio_coding/main/acm2/acm_common_defs.h"
#include "voice_engine/include/netjitter.h"

namespace TavixRTC {

class AudioCodingModule;
class AudioFrame;
class Clock;
class Config;

class AudioPlayer {
 public:
  // A player not pushed to for longer than this is dropped at the next pull.
  static constexpr int64_t kExpiryMs = 15000;

  AudioPlayer(const Config* config, int uid, Clock* clock);
  ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  // 0 or more on success, -1 when the frame is refused.
  int PushPayload(const uint8_t* payload, uint16_t length, int payload_type, uint32_t timestamp,
                  uint16_t sequence_number);
  int InitializeDecoder(int payload_type);
  int PullFrame(AudioFrame* frame);
  bool Expire() const;

  void SetBackgroundNoise(uint8_t byte) { background_noise_ = byte; }
  float GetBackgroundNoise() const;
  int GetReceiveCodec(CodecInst* codec) const;
  int SetMaximumPlayoutDelay(int ms);
  int SetMinimumPlayoutDelay(int ms);
  int SetAudioRouting(int routing);
  int SetRecapFunctionEnable(bool enable);
  int PullRecapState(uint8_t* state);
  int SetJitterStatistics(ChENetJitter* sink) {
    sink_ = sink;
    return 0;
  }
  int GetJitterBufferDelayMs(int& ms) const {
    ms = static_cast<int>(stats_.average_delay_ms);
    return 0;
  }
  const ChENetJitter::JitterStatistics& statistics() const { return stats_; }

  bool received_ = false;
  uint32_t uid_;

 private:
  Clock* clock_;
  uint32_t has_packet_ = 0;
  uint32_t background_noise_ = 0;
  int64_t last_push_ms_ = 0;
  int64_t last_pull_ms_ = 0;
  std::unique_ptr<AudioCodingModule> acm_;
  int playout_frequency_ = 0;
  uint32_t pulls_ = 0;
  uint64_t largest_delay_ = 0;
  uint64_t packet_sum_ = 0;
  uint32_t delay_count_ = 0;
  uint32_t delay_sum_ = 0;
  ChENetJitter::JitterStatistics stats_;
  ChENetJitter* sink_ = nullptr;
};

}  // namespace TavixRTC
