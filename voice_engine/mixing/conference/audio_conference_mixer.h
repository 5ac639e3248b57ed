// Mixes the remote users' 10 ms frames: at most three in the mix (voice
// active and loud first, then those mixed last block), entries and exits
// ramped over 80 samples, weights by background noise, halved before the
// sum and doubled again behind a limiter.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "common_audio/audio_frame/audio_level.h"
#include "voice_engine/mixing/conference/memory_pool.h"
#include "voice_engine/mixing/conference/time_scheduler.h"

namespace TavixRTC {

class AudioProcessing;
class Config;

class MixHistory {
 public:
  int32_t IsMixed(bool& mixed) const {
    mixed = mixed_;
    return 0;
  }
  int32_t WasMixed(bool& mixed) const { return IsMixed(mixed); }
  int32_t SetIsMixed(bool mixed) {
    mixed_ = mixed;
    return 0;
  }
  void ResetMixedStatus() { mixed_ = false; }

 private:
  bool mixed_ = false;
};

class MixerParticipant {
 public:
  explicit MixerParticipant(uint32_t uid) : uid_(uid), history_(new MixHistory()) {}
  int32_t GetAudioFrame(int /*id*/, AudioFrame& frame) {
    frame.CopyFrom(frame_);
    return 0;
  }
  int32_t NeededFrequency(int /*id*/) const { return frame_.sample_rate_hz_; }
  int32_t IsMixed(bool& mixed) const { return history_->IsMixed(mixed); }

  uint32_t uid_;
  bool new_frame_ = false;
  std::unique_ptr<MixHistory> history_;
  AudioFrame frame_;
  int32_t volume_ = 0;
  AudioLevel level_;
};

class AudioConferenceMixer {
 public:
  enum Frequency { kNbInHz = 8000, kWbInHz = 16000, kSwbInHz = 32000, kFbInHz = 48000,
                   kLowestPossible = -1, kDefaultFrequency = kWbInHz };
  static constexpr int kMaximumAmountOfMixedParticipants = 3;

  // Null when the mixer cannot be made.
  static AudioConferenceMixer* Create(const Config* config, int id);
  virtual ~AudioConferenceMixer() = default;

  virtual int32_t ChangeUniqueId(int32_t id) = 0;
  virtual int32_t TimeUntilNextProcess() = 0;
  virtual int32_t Process() = 0;
  virtual int32_t SetMixabilityStatus(MixerParticipant& participant, bool mixable) = 0;
  virtual int32_t MixabilityStatus(MixerParticipant& participant, bool& mixable) = 0;
  virtual int32_t SetAnonymousMixabilityStatus(MixerParticipant& participant, bool anonymous) = 0;
  virtual int32_t AnonymousMixabilityStatus(MixerParticipant& participant, bool& anonymous) = 0;
  virtual int32_t SetMinimumMixingFrequency(Frequency freq) = 0;
  virtual int32_t ReturnCurrentMixedFrame(AudioFrame& frame) = 0;
  virtual int32_t UpdateParticipantList(int uid, AudioFrame& frame) = 0;
  virtual int32_t ReduceParticipantList(int uid) = 0;
  virtual void ReportActiveUserVolume(int* speakers, int* count, int* total) = 0;
  virtual void SetVolumeReportOnOff(bool on) = 0;
  virtual void SetVolumeSmoothFactor(int factor) = 0;
  virtual void SetReceivePSTNFlag(bool on) = 0;
};

// Free helpers of the mix, exposed for their tests.
void MixFrames(AudioFrame* mixed, AudioFrame* frame, float weight);
// Σ (sample / 10)² over the first length-per-channel samples, in 64 bits (a
// 48 kHz frame of loud speech wraps 32).
uint64_t CalculateEnergy(const AudioFrame& frame);
void RampIn(AudioFrame& frame);
void RampOut(AudioFrame& frame);
extern const float rampArray[80];

}  // namespace TavixRTC
