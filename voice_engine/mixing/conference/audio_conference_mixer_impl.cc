/*
 * Each Process call turns the frames stored since the last one into a single 10 ms block.
 * UpdateParticipantList stores a copy of a user's frame; Process then fixes the block's rate,
 * picks and ramps the candidates in UpdateToMix, sums them with the anonymous and fading frames,
 * limits the sum and keeps it for ReturnCurrentMixedFrame. Working frames are borrowed from a pool
 * and go back before Process returns. The participant lock guards the choice and the mixer lock
 * the mixing and its results; where both are held, the participant lock is taken first.
 * num_to_mix_ decides whether frames are halved and later doubled, so MixFromList,
 * MixAnonomouslyFromList and LimitMixedAudio must read it alike.
 */
#include "voice_engine/mixing/conference/audio_conference_mixer_impl.h"

#include <algorithm>
#include <cmath>

#include "common_audio/audio_frame/audio_frame_operations.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

// i / 79 to four decimals.
const float rampArray[80] = {
    0.0f, 0.0127f, 0.0253f, 0.0380f, 0.0506f, 0.0633f, 0.0759f, 0.0886f,
    0.1013f, 0.1139f, 0.1266f, 0.1392f, 0.1519f, 0.1646f, 0.1772f, 0.1899f,
    0.2025f, 0.2152f, 0.2278f, 0.2405f, 0.2532f, 0.2658f, 0.2785f, 0.2911f,
    0.3038f, 0.3165f, 0.3291f, 0.3418f, 0.3544f, 0.3671f, 0.3797f, 0.3924f,
    0.4051f, 0.4177f, 0.4304f, 0.4430f, 0.4557f, 0.4684f, 0.4810f, 0.4937f,
    0.5063f, 0.5190f, 0.5316f, 0.5443f, 0.5570f, 0.5696f, 0.5823f, 0.5949f,
    0.6076f, 0.6203f, 0.6329f, 0.6456f, 0.6582f, 0.6709f, 0.6835f, 0.6962f,
    0.7089f, 0.7215f, 0.7342f, 0.7468f, 0.7595f, 0.7722f, 0.7848f, 0.7975f,
    0.8101f, 0.8228f, 0.8354f, 0.8481f, 0.8608f, 0.8734f, 0.8861f, 0.8987f,
    0.9114f, 0.9241f, 0.9367f, 0.9494f, 0.9620f, 0.9747f, 0.9873f, 1.0f,
};

namespace {

constexpr int kRampLength = 80;
// Process borrows a frame for the participants it considers, for the anonymous ones and for the
// mix itself, all from this one pool.
constexpr uint32_t kPoolFrames = 50;

int16_t Saturate(int32_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// Undoes the halving of MixFrames: 10000 becomes 20000, while 20000 would be 40000 and is clipped
// to 32767. The energy field is set back to the value Process gives a fresh frame, as the samples
// it would describe have changed.
void DoubleWithSaturation(AudioFrame& frame) {
  if (frame.num_channels_ != 1 && frame.num_channels_ != 2) return;
  const int n = frame.SampleCount();
  for (int i = 0; i < n; i++) frame.samples_[i] = Saturate(2 * static_cast<int32_t>(frame.samples_[i]));
  frame.frame_energy_ = 0xFFFFFFFF;
}

// Folds 24 and 12 kHz up to the next rate Process accepts; other values pass unchanged and are
// judged by the caller.
int NormaliseFrequency(int f) {
  if (f == 24000) return 32000;
  if (f == 12000) return 16000;
  return f;
}

}  // namespace

// Halving leaves headroom for the sum: a sample of 1000 at weight 0.5 adds 250. The work is done
// in place, so |frame| is spoilt afterwards; Process passes pool copies, never a participant's own
// frame_.
void MixFrames(AudioFrame* mixed, AudioFrame* frame, float weight) {
  if (frame->num_channels_ != 1 && frame->num_channels_ != 2) return;
  *frame >>= 1;
  if (mixed->num_channels_ > frame->num_channels_) AudioFrameOperations::MonoToStereo(frame);
  // Counted after the upmix, which raises the number of samples to be weighted.
  const int n = frame->SampleCount();
  for (int i = 0; i < n; i++)
    frame->samples_[i] = static_cast<int16_t>(static_cast<int>(frame->samples_[i] * weight));
  *mixed += *frame;
}

// Dividing by 10 first does not remove the need for 64 bits: 480 samples of 32767 give 480 x 3276
// x 3276, about 5.15e9, above the 32-bit limit of about 4.29e9.
uint64_t CalculateEnergy(const AudioFrame& frame) {
  uint64_t energy = 0;
  const int limit = AudioFrame::kMaxFrameSamples;
  const int n = std::min(frame.length_per_channel_, limit);
  for (int i = 0; i < n; i++) {
    const int64_t v = frame.samples_[i] / 10;
    energy += static_cast<uint64_t>(v * v);
  }
  return energy;
}

// Fades in a voice that was not in the last block, so that it does not start with a jump. A frame
// of fewer than 80 samples is left as it is.
void RampIn(AudioFrame& frame) {
  if (frame.SampleCount() < kRampLength) return;
  for (int i = 0; i < kRampLength; i++)
    frame.samples_[i] = static_cast<int16_t>(static_cast<int>(frame.samples_[i] * rampArray[i]));
}

// Last block of a voice leaving the mix: the gain falls from 1 to 0 over 80 samples and the rest
// is silence. A mono 16 kHz frame of 160 samples fades over its first half and is zero in its
// second.
void RampOut(AudioFrame& frame) {
  const int n = frame.SampleCount();
  if (n < kRampLength) return;
  for (int i = 0; i < kRampLength; i++)
    frame.samples_[i] =
        static_cast<int16_t>(static_cast<int>(frame.samples_[i] * rampArray[kRampLength - 1 - i]));
  for (int i = kRampLength; i < n; i++) frame.samples_[i] = 0;
}

// The caller owns the mixer returned. Init can fail halfway, hence the two steps and the delete.
AudioConferenceMixer* AudioConferenceMixer::Create(const Config* config, int id) {
  AudioConferenceMixerImpl* mixer = new AudioConferenceMixerImpl(config, id);
  if (!mixer->Init()) {
    delete mixer;
    return nullptr;
  }
  return mixer;
}

AudioConferenceMixerImpl::AudioConferenceMixerImpl(const Config* config, int id)
    : config_(config), id_(id), scheduler_(10) {}

// Only participants made by UpdateParticipantList are in owned_; those registered through
// SetMixabilityStatus belong to their caller and are left alone.
AudioConferenceMixerImpl::~AudioConferenceMixerImpl() {
  for (MixerParticipant* p : owned_) delete p;
  MemoryPool<AudioFrame>::DeleteMemoryPool(pool_);
}

bool AudioConferenceMixerImpl::Init() {
  limiter_.reset(AudioProcessing::Create(config_, id_));
  if (!limiter_) return false;
  // The instance is a limiter and nothing else: its gain manager is meant for
  // a microphone, and run on the mix it raised the compression gain towards
  // its 12 dB maximum, so the mix came out 9-12 dB above its inputs and at
  // full scale. Without its analysis the fixed digital stage below keeps the
  // configured 0 dB and only pulls peaks down.
  limiter_->enable_voice_activity_detection(false);
  if (MemoryPool<AudioFrame>::CreateMemoryPool(pool_, kPoolFrames) != 0) return false;
  if (SetOutputFrequency(kDefaultFrequency) != 0) return false;
  GainControl* agc = limiter_->gain_control();
  if (agc->set_mode(GainControl::kFixedDigital) != 0) return false;
  // The limiter sees the halved sum and DoubleWithSaturation adds about 6 dB behind it, so peaks
  // held 7 dB below full scale come out about 1 dB below it.
  if (agc->set_target_level_dbfs(7) != 0) return false;
  if (agc->set_compression_gain_db(0) != 0) return false;
  if (agc->enable_limiter(true) != 0) return false;
  if (agc->Enable(true) != 0) return false;
  return true;
}

int32_t AudioConferenceMixerImpl::ChangeUniqueId(int32_t id) {
  id_ = id;
  return 0;
}

int32_t AudioConferenceMixerImpl::TimeUntilNextProcess() {
  std::lock_guard<std::recursive_mutex> lock(mixer_lock_);
  int32_t ms = 0;
  if (scheduler_.TimeToNextUpdate(ms) != 0) {
    Trace::Add(kTraceError, kTraceAudioMixerServer, id_, "failed in TimeToNextUpdate() call");
    return -1;
  }
  return ms;
}

// A block is 10 ms, hence the division by 100: 16000 Hz gives 160 samples per channel. The lock is
// recursive, so this may be called with it already held.
int32_t AudioConferenceMixerImpl::SetOutputFrequency(int freq) {
  std::lock_guard<std::recursive_mutex> lock(mixer_lock_);
  output_frequency_ = freq;
  block_size_ = freq / 100;
  return 0;
}

int32_t AudioConferenceMixerImpl::OutputFrequency() const {
  std::lock_guard<std::recursive_mutex> lock(mixer_lock_);
  return output_frequency_;
}

// Sets a floor under the rate that GetLowestMixingFrequency finds. 12000 and 24000 are taken as
// 16000 and 32000, kLowestPossible removes the floor, and 48000 is refused: the mix runs at 48 kHz
// only when a participant's frame asks for it.
int32_t AudioConferenceMixerImpl::SetMinimumMixingFrequency(Frequency freq) {
  int f = NormaliseFrequency(static_cast<int>(freq));
  if (f == kNbInHz || f == kWbInHz || f == kSwbInHz || f == kLowestPossible) {
    min_mixing_frequency_ = f;
    return 0;
  }
  Trace::Add(kTraceError, kTraceAudioMixerServer, id_,
             "SetMinimumMixingFrequency incorrect frequency: %i", f);
  return -1;
}

// Tenths of the new level in the reported volume: 10 follows the level at once, 0 freezes the
// volume. The clamp keeps both weights in ReportActiveUser from going negative.
void AudioConferenceMixerImpl::SetVolumeSmoothFactor(int factor) {
  smooth_factor_ = std::max(0, std::min(10, factor));
}

// Counts who is registered, not who has a frame this block. Five participants and one anonymous
// give 3 + 1 = 4. Must be called after each change of either list, since the halving and doubling
// of the mix hang on it.
void AudioConferenceMixerImpl::UpdateNumberToMix() {
  std::lock_guard<std::recursive_mutex> lock(mixer_lock_);
  num_to_mix_ = std::min<size_t>(participants_.size(), kMaximumAmountOfMixedParticipants) +
                anonymous_.size();
}

// A uid not seen before gets a participant owned by the mixer, with a cleared history so that its
// first active frame is ramped in. A second frame stored before the next Process replaces the
// first.
int32_t AudioConferenceMixerImpl::UpdateParticipantList(int uid, AudioFrame& frame) {
  {
    std::lock_guard<std::recursive_mutex> lock(participant_lock_);
    MixerParticipant* found = nullptr;
    for (MixerParticipant* p : participants_)
      if (p->uid_ == static_cast<uint32_t>(uid)) {
        found = p;
        break;
      }
    if (!found) {
      found = new MixerParticipant(static_cast<uint32_t>(uid));
      found->history_->ResetMixedStatus();
      participants_.push_back(found);
      owned_.insert(found);
    }
    found->frame_.CopyFrom(frame);
    found->new_frame_ = true;
  }
  UpdateNumberToMix();
  return 0;
}

// An unknown uid changes nothing and still returns 0. The object is deleted only if the mixer made
// it.
int32_t AudioConferenceMixerImpl::ReduceParticipantList(int uid) {
  {
    std::lock_guard<std::recursive_mutex> lock(participant_lock_);
    for (auto it = participants_.begin(); it != participants_.end(); ++it) {
      if ((*it)->uid_ == static_cast<uint32_t>(uid)) {
        MixerParticipant* p = *it;
        participants_.erase(it);
        if (owned_.erase(p)) delete p;
        break;
      }
    }
  }
  UpdateNumberToMix();
  return 0;
}

int32_t AudioConferenceMixerImpl::ReturnCurrentMixedFrame(AudioFrame& frame) {
  std::lock_guard<std::recursive_mutex> lock(mixer_lock_);
  frame.CopyFrom(mixed_frame_);
  return 0;
}

// |speakers| receives pairs of uid and volume and needs room for twice the count, at most 20 ints.
// Each pointer may be null.
void AudioConferenceMixerImpl::ReportActiveUserVolume(int* speakers, int* count, int* total) {
  std::lock_guard<std::recursive_mutex> lock(mixer_lock_);
  if (speakers) std::copy(speakers_, speakers_ + 2 * speaker_count_, speakers);
  if (count) *count = speaker_count_;
  if (total) *total = total_level_;
}

std::vector<uint32_t> AudioConferenceMixerImpl::LastMixedIds() const {
  std::lock_guard<std::recursive_mutex> lock(mixer_lock_);
  return mixed_ids_;
}

// In fact the highest rate among the participants' stored frames, and 8000 for an empty list, so
// that no voice is mixed below its own rate.
int AudioConferenceMixerImpl::GetLowestMixingFrequencyFromList(
    const std::list<MixerParticipant*>& list) const {
  int highest = kNbInHz;
  for (const MixerParticipant* p : list) highest = std::max(highest, p->NeededFrequency(id_));
  return highest;
}

// Users at 16000 and 24000 give 24000, which is then folded to 32000. The floor is applied before
// the folding.
int AudioConferenceMixerImpl::GetLowestMixingFrequency() const {
  int f = std::max(GetLowestMixingFrequencyFromList(participants_),
                   GetLowestMixingFrequencyFromList(anonymous_));
  if (min_mixing_frequency_ != kLowestPossible && min_mixing_frequency_ > f) f = min_mixing_frequency_;
  return NormaliseFrequency(f);
}

// Read anew on each call, so a change of the parameter takes effect at the next block. Without a
// config, context or parameter collection the answer is false and the limiter is used.
bool AudioConferenceMixerImpl::LowPowerMode() const {
  int power = 0;
  if (!config_ || !config_->Context() || !config_->Context()->parameter_collection()) return false;
  return config_->Context()->parameter_collection()->GetInt("che.audio.cpuPower", &power) &&
         power != 0;
}

// Chooses the frames of the block. Active voices fill up to |max| places, and a further one must
// be louder than the quietest chosen; passive ones take what is left, those of the last block
// first. |mixed| gets the chosen participants, |ramp_out| the active frames of voices losing their
// place. On return |max| is the number of places still free. The caller gives the frames in both
// lists back to the pool; the others are returned here.
void AudioConferenceMixerImpl::UpdateToMix(ItemList& mix, ItemList& ramp_out,
                                           std::map<uint32_t, MixerParticipant*>& mixed,
                                           size_t& max) {
  ItemList active, passive_was_mixed, passive_not_mixed;
  for (MixerParticipant* p : participants_) {
    // A participant without a fresh frame is not put in |mixed|, so UpdateMixedStatus marks it
    // unmixed and its next chosen frame is ramped in.
    if (!p->new_frame_) continue;
    p->new_frame_ = false;
    AudioFrame* frame = nullptr;
    if (pool_->PopMemory(frame) != 0 || !frame) {
      Trace::Add(kTraceMemory, kTraceAudioMixerServer, id_, "failed PopMemory() call");
      break;
    }
    frame->sample_rate_hz_ = output_frequency_;
    p->GetAudioFrame(id_, *frame);
    if (frame->voice_state_ == AudioFrame::kVoiceUnknown)
      Trace::Add(kTraceWarning, kTraceAudioMixerServer, id_, "invalid VAD state from participant");
    bool was_mixed = false;
    // The history still describes the previous block here, because UpdateMixedStatus runs only
    // after the choice is complete.
    p->history_->WasMixed(was_mixed);
    if (frame->voice_state_ == AudioFrame::kVoiceActive) {
      if (!was_mixed) RampIn(*frame);
      if (active.size() < max) {
        active.push_front({frame, p});
        mixed[p->uid_] = p;
        continue;
      }
      // All places are taken, so the quietest chosen voice is sought. With energies 900, 400 and
      // 700 chosen, a newcomer of 500 replaces the 400; a newcomer of 400 replaces nobody, as the
      // comparison is strict.
      const uint64_t energy = CalculateEnergy(*frame);
      auto lowest = active.end();
      uint64_t lowest_energy = energy;
      for (auto it = active.begin(); it != active.end(); ++it) {
        const uint64_t e = CalculateEnergy(*it->frame);
        if (e < lowest_energy) {
          lowest_energy = e;
          lowest = it;
        }
      }
      if (lowest != active.end()) {
        // Copied before the slot is overwritten, as the loser's frame must still be faded out or
        // returned to the pool.
        Item removed = *lowest;
        mixed.erase(removed.participant->uid_);
        *lowest = {frame, p};
        mixed[p->uid_] = p;
        bool removed_was_mixed = false;
        removed.participant->history_->WasMixed(removed_was_mixed);
        // A voice heard in the last block needs a fade; one that was not has not been heard at all
        // and can be dropped at once.
        if (removed_was_mixed) {
          RampOut(*removed.frame);
          ramp_out.push_back(removed);
        } else {
          pool_->PushMemory(removed.frame);
        }
      } else if (was_mixed) {
        RampOut(*frame);
        ramp_out.push_back({frame, p});
      } else {
        pool_->PushMemory(frame);
      }
    } else if (was_mixed) {
      passive_was_mixed.push_back({frame, p});
    } else if (active.size() + passive_was_mixed.size() + passive_not_mixed.size() < max) {
      RampIn(*frame);
      passive_not_mixed.push_back({frame, p});
    } else {
      pool_->PushMemory(frame);
    }
  }
  // Actives go in first, then passives mixed last block, then new passives, until |max| frames
  // were added. With two actives and two passives from the last block, three are mixed, the last
  // passive's frame returns to the pool and |max| becomes 0.
  const size_t initial = mix.size();
  mix.insert(mix.end(), active.begin(), active.end());
  for (ItemList* passive : {&passive_was_mixed, &passive_not_mixed}) {
    for (Item& item : *passive) {
      if (mix.size() < max + initial) {
        mix.push_back(item);
        mixed[item.participant->uid_] = item.participant;
      } else {
        pool_->PushMemory(item.frame);
      }
    }
  }
  const size_t added = mix.size() - initial;
  max = added > max ? 0 : max - added;
}

// Anonymous participants do not compete for places, and new_frame_ is not consulted: whatever
// frame they hold is taken, unless it is empty. If the pool runs out, those gathered so far are
// still mixed.
void AudioConferenceMixerImpl::GetAdditionalAudio(ItemList& list) {
  for (MixerParticipant* p : anonymous_) {
    AudioFrame* frame = nullptr;
    if (pool_->PopMemory(frame) != 0 || !frame) {
      Trace::Add(kTraceMemory, kTraceAudioMixerServer, id_, "failed PopMemory() call");
      return;
    }
    frame->sample_rate_hz_ = output_frequency_;
    p->GetAudioFrame(id_, *frame);
    if (frame->length_per_channel_ == 0) {
      pool_->PushMemory(frame);
      continue;
    }
    list.push_back({frame, p});
  }
}

// Records this block's choice for the next one's ramps. Anonymous participants are not in |mixed|
// and so are marked unmixed.
void AudioConferenceMixerImpl::UpdateMixedStatus(const std::map<uint32_t, MixerParticipant*>& mixed) {
  for (std::list<MixerParticipant*>* list : {&participants_, &anonymous_}) {
    for (MixerParticipant* p : *list) {
      bool is_mixed = false;
      for (const auto& m : mixed)
        if (m.second == p) is_mixed = true;
      p->history_->SetIsMixed(is_mixed);
    }
  }
}

// Adds the chosen frames with weights derived from their background noise and notes their uids for
// LastMixedIds.
void AudioConferenceMixerImpl::MixFromList(AudioFrame& mixed, const ItemList& list) {
  if (list.empty()) return;
  // The only source is copied at full level, without halving; LimitMixedAudio tests the same count
  // and leaves out the doubling.
  if (num_to_mix_ == 1) {
    mixed.CopyFrom(*list.front().frame);
    mixed_ids_.push_back(list.front().participant ? list.front().participant->uid_ : 0);
    return;
  }
  float sum = 0.0f;
  float top = -1.0f;
  for (const Item& item : list) {
    sum += item.frame->noise_level_;
    top = std::max(top, item.frame->noise_level_);
  }
  // With noise levels 10, 5 and 5 the sum of 20 is cut to 11. The raw weights 1 - b / s are then
  // about 0.09, 0.55 and 0.55, and divided by the largest they become about 0.17, 1 and 1. As the
  // cap lies above the top level, no raw weight is negative.
  const float cap = std::max(top * 1.1f, 8.0f);
  sum = std::min(sum, cap);
  // Silent backgrounds all round (noise levels summing to 0) weigh every
  // frame alike; the ratio b / s would be 0 / 0.
  const bool flat = !(sum > 0.0f);
  float w_max = -1.0f;
  if (!flat)
    for (const Item& item : list) w_max = std::max(w_max, 1.0f - item.frame->noise_level_ / sum);
  // Keeps the divisor above 0 when the largest raw weight is 0. In the flat case w_max is not
  // used.
  w_max += 0.0001f;
  size_t slot = 0;
  for (const Item& item : list) {
    const float weight =
        flat ? 1.0f : std::max(0.01f, (1.0f - item.frame->noise_level_ / sum) / w_max);
    MixFrames(&mixed, item.frame, weight);
    if (slot == kMaximumAmountOfMixedParticipants) {
      Trace::Add(kTraceMemory, kTraceAudioMixerServer, id_,
                 "Trying to mix more than max amount of mixed participants:%d!",
                 kMaximumAmountOfMixedParticipants);
      slot = 0;
    }
    slot++;
    mixed_ids_.push_back(item.participant ? item.participant->uid_ : 0);
  }
}

// Used for anonymous frames and for those fading out: both are added at weight 1, whatever their
// noise level, and leave no entry in mixed_ids_.
void AudioConferenceMixerImpl::MixAnonomouslyFromList(AudioFrame& mixed, const ItemList& list) {
  if (list.empty()) return;
  if (num_to_mix_ == 1) {
    mixed.CopyFrom(*list.front().frame);
    return;
  }
  for (const Item& item : list) MixFrames(&mixed, item.frame, 1.0f);
}

// Brings the halved sum back to full level, with the limiter in front of the doubling. False means
// the limiter reported an error; the frame has been doubled even so.
bool AudioConferenceMixerImpl::LimitMixedAudio(AudioFrame& frame) {
  // Low power mode spares the limiter, so peaks are clipped by the doubling instead of being
  // pulled down.
  if (LowPowerMode()) {
    if (num_to_mix_ < 2) return true;
    DoubleWithSaturation(frame);
    return true;
  }
  if (pstn_) {
    // A lone frame was copied at full level, while the doubling below expects a halved one.
    if (num_to_mix_ == 1) frame >>= 1;
    limiter_->gain_control()->set_compression_gain_db(6);
  } else if (num_to_mix_ < 2) {
    return true;
  }
  // Set for each block, since the channel count follows the frames being mixed.
  limiter_->set_num_channels(frame.num_channels_, frame.num_channels_);
  const int result = limiter_->ProcessStream(&frame);
  DoubleWithSaturation(frame);
  if (result != 0) {
    Trace::Add(kTraceError, kTraceAudioMixerServer, id_, "Error from AudioProcessing: %d", result);
    return false;
  }
  return true;
}

// Must run after mixed_frame_ is filled and before the mix list is cleared, as it reads both.
// Volumes are updated for every participant, mixed or not, but only voice-active ones in the mix
// are listed as speakers.
void AudioConferenceMixerImpl::ReportActiveUser(const ItemList& mix) {
  speaker_count_ = 0;
  const int f = smooth_factor_;
  for (MixerParticipant* p : participants_) {
    // Measured on the participant's own frame; the copy in |mix| may already be halved and
    // weighted.
    p->level_.ComputeLevel(p->frame_);
    const int level = p->level_.Level();
    // With a factor of 5, a level of 4 and a previous volume of 56: (4 x 5 x 28 + 5 x 56) / 10 =
    // 84, halfway between 56 and 4 x 28 = 112.
    p->volume_ = (level * f * 28 + (10 - f) * p->volume_) / 10;
    for (const Item& item : mix) {
      if (item.participant == p && item.frame->voice_state_ == AudioFrame::kVoiceActive &&
          speaker_count_ < 10) {
        speakers_[2 * speaker_count_] = static_cast<int>(p->uid_);
        speakers_[2 * speaker_count_ + 1] = p->volume_;
        speaker_count_++;
        break;
      }
    }
  }
  mix_level_.ComputeLevel(mixed_frame_);
  total_level_ = mix_level_.Level() * 28;
}

void AudioConferenceMixerImpl::ClearAudioFrameList(ItemList& list) {
  for (Item& item : list) pool_->PushMemory(item.frame);
  list.clear();
}

// Returns 0 on success and also when there is nothing to do; -1 for a rate it cannot mix, an empty
// pool or a limiter error. After a limiter error the block is still stored. processing_calls_ goes
// up once and must come down on each way out.
int32_t AudioConferenceMixerImpl::Process() {
  {
    std::lock_guard<std::recursive_mutex> lock(mixer_lock_);
    processing_calls_++;
    scheduler_.UpdateScheduler();
  }
  ItemList mix, anonymous, ramp_out;
  std::map<uint32_t, MixerParticipant*> mixed_map;
  {
    // The mixer lock is taken inside this one, here and in SetAnonymousMixabilityStatus. Code
    // holding the mixer lock must not wait for the participant lock, or the two could deadlock.
    std::lock_guard<std::recursive_mutex> lock(participant_lock_);
    const int f = GetLowestMixingFrequency();
    if (f <= 0) {
      std::lock_guard<std::recursive_mutex> m(mixer_lock_);
      processing_calls_--;
      return 0;
    }
    if (f != kNbInHz && f != kWbInHz && f != kSwbInHz && f != kFbInHz) {
      std::lock_guard<std::recursive_mutex> m(mixer_lock_);
      processing_calls_--;
      return -1;
    }
    if (OutputFrequency() != f) SetOutputFrequency(f);
    size_t max = kMaximumAmountOfMixedParticipants;
    UpdateToMix(mix, ramp_out, mixed_map, max);
    GetAdditionalAudio(anonymous);
    // Must follow UpdateToMix, which reads the history of the previous block to decide on ramps.
    UpdateMixedStatus(mixed_map);
    num_mixed_ = mix.size();
  }

  AudioFrame* frame = nullptr;
  if (pool_->PopMemory(frame) != 0 || !frame) {
    Trace::Add(kTraceMemory, kTraceAudioMixerServer, id_, "failed PopMemory() call");
    ClearAudioFrameList(mix);
    ClearAudioFrameList(anonymous);
    ClearAudioFrameList(ramp_out);
    std::lock_guard<std::recursive_mutex> m(mixer_lock_);
    processing_calls_--;
    return -1;
  }
  int result = 0;
  {
    // Held through the whole mixing, so num_to_mix_ cannot change between the halving and the
    // doubling.
    std::lock_guard<std::recursive_mutex> lock(mixer_lock_);
    int channels = 1;
    // One stereo frame makes the whole block stereo; MixFrames then widens the mono ones.
    for (const ItemList* list : {&mix, &anonymous, &ramp_out})
      for (const Item& item : *list) channels = std::max(channels, item.frame->num_channels_);
    frame->stream_id_ = -1;
    frame->rtp_timestamp_ = timestamp_;
    // Zero marks the block as empty; if it is still zero after mixing, nobody contributed and a
    // silent block of full length is stored.
    frame->length_per_channel_ = 0;
    frame->sample_rate_hz_ = output_frequency_;
    frame->speech_kind_ = AudioFrame::kSpeechNormal;
    frame->voice_state_ = AudioFrame::kVoicePassive;
    frame->frame_energy_ = 0xFFFFFFFF;
    frame->num_channels_ = std::min(channels, 2);
    // Advances by the samples per channel, 160 at 16 kHz, whether or not anyone was mixed.
    timestamp_ += static_cast<uint32_t>(block_size_);
    mixed_ids_.clear();

    MixFromList(*frame, mix);
    MixAnonomouslyFromList(*frame, anonymous);
    MixAnonomouslyFromList(*frame, ramp_out);

    if (frame->length_per_channel_ > 0) {
      limiter_->set_sample_rate_hz(output_frequency_);
      if (!LimitMixedAudio(*frame)) result = -1;
    } else {
      frame->length_per_channel_ = block_size_;
      std::memset(frame->samples_, 0, sizeof(int16_t) * static_cast<size_t>(frame->SampleCount()));
    }
    mixed_frame_.CopyFrom(*frame);
    if (volume_report_) ReportActiveUser(mix);
  }
  pool_->PushMemory(frame);
  ClearAudioFrameList(mix);
  ClearAudioFrameList(anonymous);
  ClearAudioFrameList(ramp_out);
  std::lock_guard<std::recursive_mutex> m(mixer_lock_);
  processing_calls_--;
  return result;
}

// Compares uids, while RemoveFromList compares addresses: another object with the same uid is
// found here but cannot be removed there, and the setters then return -1.
bool AudioConferenceMixerImpl::IsInList(const MixerParticipant& p,
                                        const std::list<MixerParticipant*>& list) {
  for (const MixerParticipant* q : list)
    if (q->uid_ == p.uid_) return true;
  return false;
}

// The cleared history makes the next chosen frame ramp in, also for a participant moved between
// the lists.
bool AudioConferenceMixerImpl::AddToList(MixerParticipant* p, std::list<MixerParticipant*>& list) {
  list.push_back(p);
  p->history_->ResetMixedStatus();
  return true;
}

bool AudioConferenceMixerImpl::RemoveFromList(MixerParticipant* p,
                                              std::list<MixerParticipant*>& list) {
  auto it = std::find(list.begin(), list.end(), p);
  if (it == list.end()) return false;
  list.erase(it);
  p->history_->ResetMixedStatus();
  return true;
}

// Registers or removes a participant owned by the caller, who must keep it alive while it is
// listed. Asking for the state it already has returns -1.
int32_t AudioConferenceMixerImpl::SetMixabilityStatus(MixerParticipant& p, bool mixable) {
  // An anonymous participant is first moved back to the normal list, where the removal below looks
  // for it.
  if (!mixable) SetAnonymousMixabilityStatus(p, false);
  {
    std::lock_guard<std::recursive_mutex> lock(participant_lock_);
    if (IsInList(p, participants_)) {
      if (mixable) {
        Trace::Add(kTraceWarning, kTraceAudioMixerServer, id_, "Mixable is aready %s", "ON");
        return -1;
      }
      if (!RemoveFromList(&p, participants_)) {
        Trace::Add(kTraceError, kTraceAudioMixerServer, id_, "failed to %s participant", "remove");
        return -1;
      }
    } else {
      if (!mixable) {
        Trace::Add(kTraceWarning, kTraceAudioMixerServer, id_, "Mixable is aready %s", "off");
        return -1;
      }
      AddToList(&p, participants_);
    }
  }
  UpdateNumberToMix();
  return 0;
}

// Looks at the normal list alone, so an anonymous participant is reported as not mixable.
int32_t AudioConferenceMixerImpl::MixabilityStatus(MixerParticipant& p, bool& mixable) {
  std::lock_guard<std::recursive_mutex> lock(participant_lock_);
  mixable = IsInList(p, participants_);
  return 0;
}

// Moves a participant between the two lists, so that it is in one of them at a time. Asking for
// the state it already has returns 0, but making an unregistered one anonymous returns -1.
int32_t AudioConferenceMixerImpl::SetAnonymousMixabilityStatus(MixerParticipant& p,
                                                               bool anonymous) {
  std::lock_guard<std::recursive_mutex> lock(participant_lock_);
  if (IsInList(p, anonymous_)) {
    if (anonymous) return 0;
    if (!RemoveFromList(&p, anonymous_)) {
      Trace::Add(kTraceError, kTraceAudioMixerServer, id_,
                 "unable to remove participant from anonymous list");
      return -1;
    }
    AddToList(&p, participants_);
    UpdateNumberToMix();
    return 0;
  }
  if (!anonymous) return 0;
  if (!RemoveFromList(&p, participants_)) {
    Trace::Add(kTraceWarning, kTraceAudioMixerServer, id_,
               "participant must be registered before turning it into anonymous");
    return -1;
  }
  AddToList(&p, anonymous_);
  UpdateNumberToMix();
  return 0;
}

int32_t AudioConferenceMixerImpl::AnonymousMixabilityStatus(MixerParticipant& p, bool& anonymous) {
  std::lock_guard<std::recursive_mutex> lock(participant_lock_);
  anonymous = IsInList(p, anonymous_);
  return 0;
}

}  // namespace TavixRTC
