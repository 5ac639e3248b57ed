#pragma once

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "voice_engine/mixing/conference/audio_conference_mixer.h"

namespace TavixRTC {

class AudioConferenceMixerImpl : public AudioConferenceMixer {
 public:
  AudioConferenceMixerImpl(const Config* config, int id);
  ~AudioConferenceMixerImpl() override;
  bool Init();

  int32_t ChangeUniqueId(int32_t id) override;
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;
  int32_t SetMixabilityStatus(MixerParticipant& participant, bool mixable) override;
  int32_t MixabilityStatus(MixerParticipant& participant, bool& mixable) override;
  int32_t SetAnonymousMixabilityStatus(MixerParticipant& participant, bool anonymous) override;
  int32_t AnonymousMixabilityStatus(MixerParticipant& participant, bool& anonymous) override;
  int32_t SetMinimumMixingFrequency(Frequency freq) override;
  int32_t ReturnCurrentMixedFrame(AudioFrame& frame) override;
  int32_t UpdateParticipantList(int uid, AudioFrame& frame) override;
  int32_t ReduceParticipantList(int uid) override;
  void ReportActiveUserVolume(int* speakers, int* count, int* total) override;
  void SetVolumeReportOnOff(bool on) override { volume_report_ = on; }
  // Clamped to 0..10: the smoothing mixes factor / 10 of the new level.
  void SetVolumeSmoothFactor(int factor) override;
  void SetReceivePSTNFlag(bool on) override { pstn_ = on; }

  int32_t SetOutputFrequency(int freq);
  int32_t OutputFrequency() const;
  // The user ids in the last mix, in mixing order.
  std::vector<uint32_t> LastMixedIds() const;
  size_t NumberToMix() const { return num_to_mix_; }

 private:
  struct Item {
    AudioFrame* frame;
    MixerParticipant* participant;
  };
  typedef std::list<Item> ItemList;

  void UpdateNumberToMix();
  int GetLowestMixingFrequency() const;
  int GetLowestMixingFrequencyFromList(const std::list<MixerParticipant*>& list) const;
  void UpdateToMix(ItemList& mix, ItemList& ramp_out, std::map<uint32_t, MixerParticipant*>& mixed,
                   size_t& max);
  void GetAdditionalAudio(ItemList& list);
  void UpdateMixedStatus(const std::map<uint32_t, MixerParticipant*>& mixed);
  void MixFromList(AudioFrame& mixed, const ItemList& list);
  void MixAnonomouslyFromList(AudioFrame& mixed, const ItemList& list);
  bool LimitMixedAudio(AudioFrame& frame);
  void ReportActiveUser(const ItemList& mix);
  void ClearAudioFrameList(ItemList& list);
  bool LowPowerMode() const;
  static bool IsInList(const MixerParticipant& p, const std::list<MixerParticipant*>& list);
  static bool AddToList(MixerParticipant* p, std::list<MixerParticipant*>& list);
  static bool RemoveFromList(MixerParticipant* p, std::list<MixerParticipant*>& list);

  const Config* config_;
  mutable std::recursive_mutex mixer_lock_;
  mutable std::recursive_mutex participant_lock_;
  int32_t id_;
  int min_mixing_frequency_ = kLowestPossible;
  int output_frequency_ = kDefaultFrequency;
  int block_size_ = 160;
  MemoryPool<AudioFrame>* pool_ = nullptr;
  std::list<MixerParticipant*> participants_;
  std::list<MixerParticipant*> anonymous_;
  std::set<MixerParticipant*> owned_;
  size_t num_to_mix_ = 0;
  size_t num_mixed_ = 0;
  uint32_t timestamp_ = 0;
  TimeScheduler scheduler_;
  AudioLevel mix_level_;
  int16_t processing_calls_ = 0;
  std::unique_ptr<AudioProcessing> limiter_;
  AudioFrame mixed_frame_;
  std::vector<uint32_t> mixed_ids_;
  int speakers_[20] = {0};
  int speaker_count_ = 0;
  int total_level_ = 0;
  bool volume_report_ = false;
  int smooth_factor_ = 3;
  bool pstn_ = false;
};

}  // namespace TavixRTC
