/*
 * Turns packets pushed per uid into 10 ms blocks of device audio. PushPayload creates and feeds a
 * player for each uid, and PullMixedData drains those players, drops the expired ones and carries
 * the result through shared frames: pull_frame_ for one user, mix_frame_ for the running mix,
 * farend_frame_ for the copy that is kept. The far-end file, the sound effects and the raw-data
 * observer work in place on mix_frame_, so the order of the steps decides who hears what. One
 * recursive mutex guards the players, effects and frames, because PullMixedData calls methods that
 * take it again. Settings are stored as well as forwarded, so that a player created later starts
 * with the same values.
 */
#include "voice_engine/mixing/output_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common_audio/audio_frame/audio_frame_operations.h"
#include "common_audio/resampler/include/simple_resampler.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {

// Each link of the chain is tested before it is followed, so a missing config, context or
// collection reads as an unset flag. A key that GetInt cannot deliver gives false too, and any
// non-zero value gives true.
bool ReadFlag(const Config* config, const char* key) {
  int value = 0;
  if (!config || !config->Context() || !config->Context()->parameter_collection()) return false;
  return config->Context()->parameter_collection()->GetInt(key, &value) && value != 0;
}

// Makes the frame one silent 10 ms block. The format goes in first because SampleCount is read
// from the frame afterwards: 48000 Hz with 2 channels gives 480 samples per channel and 960 to
// clear.
void Silence(AudioFrame& frame, int rate, int channels) {
  frame.sample_rate_hz_ = rate;
  frame.num_channels_ = channels;
  frame.length_per_channel_ = rate / 100;
  std::memset(frame.samples_, 0, sizeof(int16_t) * static_cast<size_t>(frame.SampleCount()));
}

}  // namespace

int OutputMixer::Create(OutputMixer*& mixer, uint32_t instance_id, const Config* config,
                        Clock* clock) {
  Trace::Add(kTraceMemory, kTraceVoice, static_cast<int>(instance_id),
             "OutputMixer::Create(instanceId=%d)", static_cast<int>(instance_id));
  mixer = new OutputMixer(instance_id, config, clock);
  return 0;
}

// Clears the caller's pointer as well, so a second call with the same variable deletes null and
// does nothing.
void OutputMixer::Destroy(OutputMixer*& mixer) {
  delete mixer;
  mixer = nullptr;
}

OutputMixer::OutputMixer(uint32_t instance_id, const Config* config, Clock* clock)
    : config_(config),
      clock_(clock),
      conference_(static_cast<AudioConferenceMixerImpl*>(
          AudioConferenceMixer::Create(config, static_cast<int>(instance_id)))),
      id_(instance_id),
      file_(config) {
  // Matches volume_enabled_, which starts false; SetVolumeReportEnable later switches both
  // together.
  if (conference_) conference_->SetVolumeReportOnOff(false);
  Trace::Add(kTraceMemory, kTraceVoice, static_cast<int>(id_), "OutputMixer::OutputMixer() - ctor");
}

OutputMixer::~OutputMixer() {
  Trace::Add(kTraceMemory, kTraceVoice, static_cast<int>(id_), "OutputMixer::~OutputMixer() - dtor");
}

// The module stays the caller's: it is kept as a plain pointer and not deleted here, so it must
// outlive its use by PullMixedData. Null is allowed and means no echo reference and no rate to
// follow.
int OutputMixer::SetAudioProcessingModule(AudioProcessing* apm) {
  apm_ = apm;
  return 0;
}

// Players receive the sink when PushPayload creates them, so it should be set before the first
// packet of a user whose jitter statistics are wanted. The recap and speaker reports read sink_ at
// the time of reporting.
int OutputMixer::set_netjitter_statistics(ChENetJitter* sink) {
  sink_ = sink;
  return 0;
}

namespace {
// Converts milliseconds to 10 ms blocks, so 200 becomes 20. Intervals from -9 to 9 would divide to
// 0 and are raised to one block.
int ReportPeriod(int interval_ms) { return interval_ms >= -9 && interval_ms <= 9 ? 1 : interval_ms / 10; }
}  // namespace

int OutputMixer::SetVolumeReportEnable(int interval_ms, int smooth) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  volume_enabled_ = interval_ms > 0;
  // A factor outside 0..10 would weigh the old volume negatively.
  smooth_factor_ = std::max(0, std::min(10, smooth));
  conference_->SetVolumeReportOnOff(interval_ms >= 1);
  conference_->SetVolumeSmoothFactor(smooth_factor_);
  volume_period_ = ReportPeriod(interval_ms);
  return 0;
}

// Players already present are told here, while later ones get recap_enabled_ from PushPayload. The
// period counts pulled blocks, as for the volume report.
int OutputMixer::SetRecapFunctionEnable(int interval_ms) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  recap_enabled_ = interval_ms > 0;
  recap_period_ = ReportPeriod(interval_ms);
  if (recap_enabled_)
    for (auto& p : players_)
      if (!p.second->Expire()) p.second->SetRecapFunctionEnable(true);
  return 0;
}

int OutputMixer::GetJitterBufferDelayMs(uint32_t uid, int& ms) {
  // Held through the player's own call and not just the lookup, because PullMixedData erases
  // expired players under this lock and would otherwise destroy the object in use. The getters
  // below follow the same pattern.
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = players_.find(uid);
  if (it == players_.end()) return -1;
  return it->second->GetJitterBufferDelayMs(ms);
}

int OutputMixer::GetPlayoutTimestampNir(uint32_t uid, uint32_t* timestamp) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = players_.find(uid);
  if (it == players_.end()) return -1;
  return it->second->PlayoutTSNir(timestamp);
}

int OutputMixer::GetLastReceivedTimestamp(uint32_t uid, uint32_t& timestamp) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = players_.find(uid);
  if (it == players_.end()) return -1;
  return it->second->GetLastReceivedTimestamp(timestamp);
}

int OutputMixer::GetLastReceivedTimeMs(uint32_t uid, uint64_t& ms) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = players_.find(uid);
  if (it == players_.end()) return -1;
  return it->second->GetLastReceivedTimeMs(ms);
}

int OutputMixer::GetNTP(uint32_t uid, uint32_t& seconds, uint32_t& fraction) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = players_.find(uid);
  if (it == players_.end()) return -1;
  return it->second->GetNTP(seconds, fraction);
}

std::vector<std::pair<int, int>> OutputMixer::speakers() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  std::vector<std::pair<int, int>> out;
  // The array is flat, with the uid in the even slot and the volume in the odd one: entry 1 is
  // read from slots 2 and 3.
  for (int i = 0; i < speaker_count_; i++) out.emplace_back(speakers_[2 * i], speakers_[2 * i + 1]);
  return out;
}

size_t OutputMixer::player_count() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return players_.size();
}

// The first packet of a uid creates its player, and there is no separate call to add a user. A
// player that expired and was erased by PullMixedData is built afresh by the next packet, again
// from the stored settings.
int OutputMixer::PushPayload(uint32_t uid, const uint8_t* payload, uint16_t length,
                             int payload_type, uint32_t timestamp, uint16_t sequence_number,
                             uint8_t background_noise) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = players_.find(uid);
  if (it == players_.end()) {
    std::unique_ptr<AudioPlayer> player(new AudioPlayer(config_, static_cast<int>(uid), clock_));
    // A new player must catch up with everything set before its user appeared. A setting added to
    // this class needs a line here as well as the loop over the existing players, or late joiners
    // will behave differently from the rest.
    player->SetMaximumPlayoutDelay(max_delay_);
    player->SetMinimumPlayoutDelay(min_delay_);
    player->SetAudioRouting(routing_);
    player->SetRecapFunctionEnable(recap_enabled_);
    player->SetDtxMode(dtx_mode_);
    if (bwe_enabled_) player->SetBweEnable(true);
    if (sink_) player->SetJitterStatistics(sink_);
    it = players_.emplace(uid, std::move(player)).first;
  }
  AudioPlayer& player = *it->second;
  player.SetBackgroundNoise(background_noise);
  // Marked before the payload is handed over, so it holds whatever PushPayload answers.
  // PullMixedData runs the conference mix only when every unexpired player has this mark.
  player.received_ = true;
  return player.PushPayload(payload, length, payload_type, timestamp, sequence_number);
}

// Shows the mix to the host's observer in the mode that was chosen. True means the pull may go on,
// which includes having no observer at all; false means the frame did not fit the requested raw
// format, and PullMixedData then ends early.
bool OutputMixer::ObserverStep() {
  if (!ExternalAudioFrameObserver.load()) return true;
  // Created on first need, here or in the SetFarendRawData methods, so the format may be set
  // before or after an observer is registered.
  if (!raw_) raw_.reset(new RawAudioHandler());
  if (!raw_->CheckRawAudioDataFormat(mix_frame_)) {
    Trace::Add(kTraceError, kTraceVoice, static_cast<int>(id_),
               "The required raw format is not supported, required samples = %d",
               raw_->required_samples_);
    return false;
  }
  RawAudioHandler::RawFrame raw;
  switch (raw_->use_mode_) {
    case kRawAudioReadOnly:
      raw_->ProcessRawAudioDataRead(raw, mix_frame_, false);
      break;
    case kRawAudioWriteOnly:
      raw_->ProcessRawAudioDataWrite(raw, mix_frame_, false);
      break;
    default:
      raw_->ProcessRawAudioDataReadWrite(raw, mix_frame_, false);
      break;
  }
  return true;
}

// Applies the playout gain to mix_frame_ and then gives that same signal to echo control, so the
// reference has the loudness that is played. It must run after farend_frame_ is copied, which
// therefore holds the mix without this gain, and before the device buffer is written.
void OutputMixer::AnalyzeReverse() {
  const float gain = playout_gain_.load();
  // Gains within two percent of unity are left alone to save the pass over the samples: 101
  // percent gives 1.01 and is skipped, 150 percent gives 1.5 and is scaled with saturation.
  if (gain < 0.98f || gain > 1.02f) AudioFrameOperations::ScaleWithSat(gain, mix_frame_);
  if (!apm_) return;
  const bool need = apm_->echo_cancellation()->is_enabled() ||
                    apm_->echo_control_mobile()->is_enabled();
  if (!need) return;
  if (mix_frame_.sample_rate_hz_ == apm_->sample_rate_hz()) {
    apm_->AnalyzeReverseStream(&mix_frame_);
    return;
  }
  // The conversion goes to a copy because mix_frame_ must keep the device rate; PullMixedData
  // still has to write it out. CopyFrom brings the other frame fields along, and the rate, length
  // and samples are then replaced.
  AudioFrame temp;
  temp.CopyFrom(mix_frame_);
  const int n = Simple_Resampler::ProcessResample(
      mix_frame_.samples_, mix_frame_.length_per_channel_,
      static_cast<int8_t>(mix_frame_.num_channels_), mix_frame_.sample_rate_hz_, temp.samples_, 0,
      static_cast<int8_t>(mix_frame_.num_channels_), apm_->sample_rate_hz(), reverse_resampler_);
  // Without a converted reference the block is not analysed, but playback carries on with
  // mix_frame_ untouched.
  if (n < 0) return;
  temp.sample_rate_hz_ = apm_->sample_rate_hz();
  temp.length_per_channel_ = n;
  temp.frame_energy_ = 0xFFFFFFFF;
  apm_->AnalyzeReverseStream(&temp);
}

// Has two paths. With no players it builds a silent frame and adds the file and effects to it.
// Otherwise it pulls each player, mixes, sends the periodic reports, converts to the device rate,
// adds the file and effects, copies the far end, runs the observer and echo control, and finally
// fits channels and length to the buffer.
int OutputMixer::PullMixedData(uint32_t samples_per_channel, uint8_t bytes_per_sample,
                               uint8_t channels, uint32_t sample_rate, void* samples,
                               uint32_t& samples_out) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  samples_out = samples_per_channel;
  int16_t* device = static_cast<int16_t*>(samples);
  const int device_channels = channels == 2 ? 2 : 1;
  // Counted in 16-bit samples over all channels, so 480 per channel in stereo gives 960. Every
  // copy into the device buffer is limited by it. A channel count other than 2 is treated as mono.
  const size_t room = static_cast<size_t>(samples_per_channel) * device_channels;
  const int rate = static_cast<int>(sample_rate);
  // A rate below 100 would make a 10 ms block of zero samples, since lengths are computed as rate
  // / 100.
  if (device == nullptr || rate < 100) return -1;

  if (players_.empty()) {
    const int mix_channels = ReadFlag(config_, "che.audio.stereo.codec") ? 2 : 1;
    // With nobody to pull, the mix is built at the processing module's rate if there is one, and
    // is converted to the device rate only at the end.
    const int mix_rate = apm_ ? apm_->sample_rate_hz() : rate;
    Silence(mix_frame_, mix_rate, mix_channels);
    const bool file_mixed = file_.Mix(mix_frame_, 0, apm_);
    const bool effect_mixed = MixAudioEffectOnFarend();
    farend_frame_.CopyFrom(mix_frame_);
    // Decides whether the frame can hold anything worth converting. An effect that is loaded but
    // paused counts as well, because the map is tested and not the playing state; if nothing
    // applies, the device buffer is simply zeroed.
    const bool observed = ExternalAudioFrameObserver.load() != nullptr || file_mixed ||
                          effect_mixed || !effects_.empty();
    if (!ObserverStep()) return 0;
    if (observed) {
      const int n = Simple_Resampler::ProcessResample(
          mix_frame_.samples_, mix_frame_.length_per_channel_,
          static_cast<int8_t>(mix_frame_.num_channels_), mix_frame_.sample_rate_hz_,
          scratch_frame_.samples_, 0, static_cast<int8_t>(device_channels), rate, output_resampler_);
      // A failed conversion counts as zero samples, which turns the whole buffer into silence.
      // Otherwise n is per channel, so 441 in stereo copies 882 values, never more than room.
      const size_t copy = n < 0 ? 0 : std::min(room, static_cast<size_t>(n) * device_channels);
      std::memcpy(device, scratch_frame_.samples_, sizeof(int16_t) * copy);
      std::memset(device + copy, 0, sizeof(int16_t) * (room - copy));
      samples_out = static_cast<uint32_t>(copy / device_channels);
    } else {
      std::memset(samples, 0, static_cast<size_t>(bytes_per_sample) * samples_per_channel);
    }
    return 0;
  }

  bool all_received = true;
  for (const auto& p : players_)
    if (!p.second->Expire()) all_received = all_received && p.second->received_;
  int mixing_rate = 0;
  // Everybody is pulled at the highest codec rate in use, so that no user loses bandwidth in the
  // mix: 8000 and 16000 together give 16000. If no player knows its codec yet, 32000 is used.
  for (const auto& p : players_) {
    CodecInst codec;
    if (p.second->GetReceiveCodec(&codec) == 0) mixing_rate = std::max(mixing_rate, codec.plfreq);
  }
  if (mixing_rate <= 0) mixing_rate = 32000;
  mixing_rate_ = mixing_rate;
  conference_->SetReceivePSTNFlag(mixing_rate == 8000);

  if (binaural_mode_ == 2) {
    // Each user placed by its head-related responses, the others in the middle.
    AudioFrame left, right;
    int length = 0;
    // The list is rebuilt in every block of this branch, so it must start empty. In the conference
    // branch it is filled by ReportActiveUserVolume instead, and only when a report is due.
    speaker_count_ = 0;
    total_level_ = 0;
    for (auto it = players_.begin(); it != players_.end();) {
      AudioPlayer& player = *it->second;
      if (player.Expire()) {
        // The level monitor is keyed by the same uid and must go with the player; a user who comes
        // back would otherwise start from the old smoothed volume. The erase returns the next
        // iterator, which is why the loop header has no increment.
        monitors_.erase(it->first);
        it = players_.erase(it);
        continue;
      }
      pull_frame_.sample_rate_hz_ = mixing_rate;
      pull_frame_.stream_id_ = static_cast<int32_t>(it->first);
      player.PullFrame(&pull_frame_);
      VolumeMonitor& monitor = monitors_[it->first];
      monitor.level->ComputeLevel(pull_frame_);
      const int f = smooth_factor_;
      // Weighs the new level against the old volume in tenths. With f = 3, a level of 5 and an old
      // volume of 100, x = 5 * 3 * 28 + 7 * 100 = 1120 and the volume becomes 112.
      const int x = monitor.level->Level() * f * 28 + (10 - f) * monitor.volume;
      monitor.volume = x / 10;
      // The threshold is applied to x, which is ten times the volume, so a speaker needs a volume
      // of at least 101 to be listed. The count is tested because speakers_ has room for
      // kMaxBinauralSpeakers pairs; as the map is ordered, the lowest uids take the places first.
      if (pull_frame_.voice_state_ == AudioFrame::kVoiceActive && x >= 1010 &&
          speaker_count_ < kMaxBinauralSpeakers) {
        speakers_[2 * speaker_count_] = static_cast<int>(it->first);
        speakers_[2 * speaker_count_ + 1] = monitor.volume;
        speaker_count_++;
      }
      // Left and right are accumulated as separate one-channel frames and interleaved after the
      // loop, so each user has to be mono before being added.
      if (pull_frame_.num_channels_ == 2) AudioFrameOperations::StereoToMono(&pull_frame_);
      length = pull_frame_.length_per_channel_;
      auto source = binaural_sources_.find(it->first);
      if (source != binaural_sources_.end()) {
        PanBinauralFrames(&left, &right, &pull_frame_, source->second);
      } else {
        left += pull_frame_;
        right += pull_frame_;
      }
      ++it;
    }
    mix_frame_.sample_rate_hz_ = mixing_rate;
    mix_frame_.num_channels_ = 2;
    // Half of the sample array is the limit because the frame is stereo and each position takes
    // two values. A side shorter than this length is filled with zeros below.
    mix_frame_.length_per_channel_ = std::min(length, AudioFrame::kMaxFrameSamples / 2);
    for (int i = 0; i < mix_frame_.length_per_channel_; i++) {
      mix_frame_.samples_[2 * i] = i < left.length_per_channel_ ? left.samples_[i] : 0;
      mix_frame_.samples_[2 * i + 1] = i < right.length_per_channel_ ? right.samples_[i] : 0;
    }
  } else if (all_received) {
    for (auto it = players_.begin(); it != players_.end();) {
      AudioPlayer& player = *it->second;
      if (player.Expire()) {
        // The conference keeps its own participant list, so the user is removed there as well
        // before the player is destroyed.
        conference_->ReduceParticipantList(static_cast<int>(it->first));
        it = players_.erase(it);
        continue;
      }
      pull_frame_.sample_rate_hz_ = mixing_rate;
      pull_frame_.stream_id_ = static_cast<int32_t>(it->first);
      player.PullFrame(&pull_frame_);
      pull_frame_.noise_level_ = player.GetBackgroundNoise();
      // Loaded once into a local, so the pointer that was tested is the one that is called, even
      // if the observer is changed meanwhile.
      if (tavix::media::IAudioFrameObserver* observer = ExternalAudioFrameObserver.load()) {
        RawAudioHandler::RawFrame raw;
        raw.samples = pull_frame_.length_per_channel_;
        raw.channels = pull_frame_.num_channels_;
        raw.samplesPerSec = pull_frame_.sample_rate_hz_;
        // Points straight at the pulled samples and not at a copy: what the observer changes here
        // goes into the mix through UpdateParticipantList, and the pointer is only good during the
        // call, since the next player reuses pull_frame_.
        raw.buffer = pull_frame_.samples_;
        observer->onPlaybackAudioFrameBeforeMixing(it->first, raw);
      }
      conference_->UpdateParticipantList(static_cast<int>(it->first), pull_frame_);
      ++it;
    }
    conference_->Process();
    conference_->ReturnCurrentMixedFrame(mix_frame_);
    mix_level_.ComputeLevel(mix_frame_);
  }

  if (recap_enabled_) {
    if (recap_counter_ == recap_period_) {
      // Starts with all ones and lets any player's zero clear its position, which amounts to a
      // logical AND over the players: states 1,1,0 and 1,0,1 combine to 1,0,0.
      std::memset(recap_state_, 1, sizeof(recap_state_));
      int n = 0;
      for (auto& p : players_) {
        if (p.second->Expire()) continue;
        // The scratch has its 512 bytes whatever the player writes.
        n = std::max(0, std::min(p.second->PullRecapState(recap_scratch_), 512));
        for (int i = 0; i < n; i++)
          if (recap_scratch_[i] == 0) recap_state_[i] = 0;
      }
      if (sink_) sink_->GetRecapStatistics(recap_state_, n);
      recap_counter_ = 0;
    } else {
      recap_counter_++;
    }
  }
  if (volume_enabled_) {
    // The counter is compared before it is raised, so an interval of 200 ms gives a period of 20
    // and a report after 21 blocks, every 210 ms.
    if (volume_counter_ == volume_period_) {
      // In binaural mode the list was already made while pulling, so the conference is asked only
      // when it did the mixing.
      if (binaural_mode_ == 0) conference_->ReportActiveUserVolume(speakers_, &speaker_count_, &total_level_);
      if (speaker_count_ > 0 && sink_) sink_->GetSpeakersReport(speakers_, speaker_count_, total_level_);
      volume_counter_ = 0;
    } else {
      volume_counter_++;
    }
  }

  // To the device rate through a scratch frame: the mix may hold more
  // samples than the device's buffer (48 kHz stereo into 16 kHz mono).
  if (mix_frame_.length_per_channel_ > 0 && mix_frame_.sample_rate_hz_ > 0) {
    const int n = Simple_Resampler::ProcessResample(
        mix_frame_.samples_, mix_frame_.length_per_channel_,
        static_cast<int8_t>(mix_frame_.num_channels_), mix_frame_.sample_rate_hz_,
        scratch_frame_.samples_, 0, static_cast<int8_t>(mix_frame_.num_channels_), rate,
        output_resampler_);
    if (n > 0) {
      std::memcpy(mix_frame_.samples_, scratch_frame_.samples_,
                  sizeof(int16_t) * static_cast<size_t>(n * mix_frame_.num_channels_));
    }
    // The steps that follow take the rate and length from the frame, so both must describe the
    // device's block: 44100 Hz gives 441 samples per channel.
    mix_frame_.sample_rate_hz_ = rate;
    mix_frame_.length_per_channel_ = rate / 100;
  }
  file_.Mix(mix_frame_, 1, apm_);
  MixAudioEffectOnFarend();
  // Taken after the file and effects, so the copy contains them, but before the observer, the
  // playout gain and the channel change, none of which reach it.
  farend_frame_.CopyFrom(mix_frame_);
  if (!ObserverStep()) return 0;
  AnalyzeReverse();
  // Has to come this late because MixAudioEffectOnFarend may widen a mono mix to stereo, so the
  // channel count is not settled earlier.
  if (device_channels == 1 && mix_frame_.num_channels_ == 2) {
    AudioFrameOperations::StereoToMono(&mix_frame_);
  } else if (device_channels == 2 && mix_frame_.num_channels_ == 1) {
    AudioFrameOperations::MonoToStereo(&mix_frame_);
  }
  // At most what was asked for; the rest of the buffer is silence.
  const size_t have = static_cast<size_t>(mix_frame_.SampleCount());
  const size_t copy = std::min(room, have);
  std::memcpy(device, mix_frame_.samples_, sizeof(int16_t) * copy);
  std::memset(device + copy, 0, sizeof(int16_t) * (room - copy));
  samples_out = static_cast<uint32_t>(copy / device_channels);
  return 0;
}

namespace {

// Preloads longer than this are refused: the whole file is held decoded.
constexpr int64_t kMaxPreloadMs = 60000;

// Multiplies and saturates instead of wrapping: 20000 with gain 2 gives 32767. The limits lie half
// a step inside the range, where rounding already reaches the last value, so the cast never sees a
// number that does not fit.
int16_t ScaleSample(int16_t sample, float gain) {
  const float v = sample * gain;
  if (v >= 32766.5f) return 32767;
  if (v <= -32767.5f) return -32768;
  return static_cast<int16_t>(std::lround(v));
}

}  // namespace

size_t OutputMixer::effect_count() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return effects_.size();
}

int OutputMixer::PlayEffect(unsigned int id, const char* path, bool loop, float pitch, float pan,
                            float gain) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = effects_.find(id);
  // A preloaded effect is restarted from memory with the new parameters; the path is not looked at
  // and no file is opened.
  if (it != effects_.end() && it->second.preloaded) {
    EffectPanningObject& e = it->second;
    e.loop = loop;
    e.pitch = pitch;
    e.pan = pan;
    e.gain = gain;
    e.position = 0;
    e.paused = false;
    return 0;
  }
  // The old stream must be removed first, because emplace leaves an existing key as it is and the
  // new effect would be lost. If the open below fails, the id is therefore gone and nothing plays
  // for it.
  if (it != effects_.end()) effects_.erase(it);
  std::unique_ptr<AudioFileReader> reader(new AudioFileReaderMac());
  if (!reader->AudioFileOpen(path)) {
    reader->AudioFileClose();
    return -1;
  }
  EffectPanningObject e;
  e.loop = loop;
  e.pitch = pitch;
  e.pan = pan;
  e.gain = gain;
  // Holds one 10 ms read of the file. At least one element keeps the buffer from being empty when
  // the reader reports no size.
  e.pcm.assign(static_cast<size_t>(std::max(reader->AudioFile10msSize(), 1)), 0);
  e.output.assign(640, 0);
  e.resampler.reset(new PushResampler());
  e.sample_rate = reader->AudioFileSampleRate();
  e.channels = reader->AudioFileChannels();
  e.reader = std::move(reader);
  effects_.emplace(id, std::move(e));
  return 0;
}

// Decodes the whole file into memory and leaves the effect paused at position 0 until PlayEffect
// starts it. An earlier effect with this id is dropped first, even when the new file then fails to
// load.
int OutputMixer::PreloadEffect(unsigned int id, const char* path) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  effects_.erase(id);
  std::unique_ptr<AudioFileReader> reader(new AudioFileReaderMac());
  if (!reader->AudioFileOpen(path)) {
    Trace::Add(kTraceStateInfo, kTraceVoice, static_cast<int>(id_), "[Effect], fail to preload the file");
    return -1;
  }
  const int64_t length = reader->AudioFileLengthMs();
  const int rate = reader->AudioFileSampleRate();
  const int channels = reader->AudioFileChannels();
  const int block = reader->AudioFile10msSize();
  // A block size of zero or less is refused too, since the read loop advances by it and would
  // never reach the end.
  if (length > kMaxPreloadMs || block <= 0) {
    Trace::Add(kTraceStateInfo, kTraceVoice, static_cast<int>(id_), "[Effect], fail to preload the file");
    reader->AudioFileClose();
    return -1;
  }
  // Every channel's samples: counting frames alone played a stereo file half.
  const int total = static_cast<int>(length * rate / 1000 * channels);
  EffectPanningObject e;
  e.pcm.assign(static_cast<size_t>(total), 0);
  // Only whole blocks are read, so that a read never runs past the buffer; a tail shorter than one
  // block, or whatever follows a failed read, stays zero.
  int position = 0;
  while (position + block <= total && reader->AudioFileRead(e.pcm.data() + position)) position += block;
  reader->AudioFileClose();
  // Mixing reads a preloaded effect from output and indexes it by position, whereas a streamed one
  // is read block by block into pcm.
  e.output = e.pcm;
  e.paused = true;
  e.resampler.reset(new PushResampler());
  e.preloaded = true;
  e.sample_rate = rate;
  e.channels = channels;
  e.total_samples = total;
  effects_.emplace(id, std::move(e));
  return 0;
}

// Removes the effect with its samples, also when it was preloaded; playing that id again opens the
// given file as a stream unless it is preloaded anew. An unknown id is accepted and returns 0.
int OutputMixer::StopEffect(unsigned int id) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  effects_.erase(id);
  return 0;
}

int OutputMixer::StopAllEffects() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  effects_.clear();
  return 0;
}

// Only sets a flag, so the position or the open reader is kept and ResumeEffect goes on from the
// same place.
int OutputMixer::PauseEffect(unsigned int id) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = effects_.find(id);
  if (it != effects_.end()) it->second.paused = true;
  return 0;
}

int OutputMixer::ResumeEffect(unsigned int id) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = effects_.find(id);
  if (it != effects_.end()) it->second.paused = false;
  return 0;
}

int OutputMixer::PauseAllEffects() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  for (auto& e : effects_) e.second.paused = true;
  return 0;
}

// Clears the flag on every entry, including preloaded effects that were never played or have run
// to their end; those begin at position 0.
int OutputMixer::ResumeAllEffects() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  for (auto& e : effects_) e.second.paused = false;
  return 0;
}

// Stores where a user is to be heard, under the uid that the binaural branch of PullMixedData
// looks up. The user need not have a player yet. A user without an entry is added equally to both
// sides.
int OutputMixer::PlaceSoundPosition(unsigned int uid, float x, float y, float z) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  const SoundPosition p = ComputeSoundPosition(y, z);
  auto it = binaural_sources_.find(uid);
  if (it != binaural_sources_.end()) {
    it->second.pan = p.pan;
    it->second.gain = p.gain;
    return 0;
  }
  EffectPanningObject e;
  e.pitch = x;
  e.pan = p.pan;
  e.gain = p.gain;
  e.render_mode = 1;
  binaural_sources_.emplace(uid, std::move(e));
  return 0;
}

int OutputMixer::EnableBinauralMixing(bool enable) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // PullMixedData checks for 2 to choose the binaural mix and for 0 to ask the conference for
  // volumes, so both values matter there.
  binaural_mode_ = enable ? 2 : 0;
  return 0;
}

// Adds one 10 ms block of each unpaused effect to mix_frame_: fetch, scale by gain, shift the
// pitch, convert to mono at the mix's rate, then pan into the stereo mix. PullMixedData calls it
// with the lock already held, which works because the mutex is recursive.
bool OutputMixer::MixAudioEffectOnFarend() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  bool state = false;
  AudioFrame& m = mix_frame_;
  // The conversion buffer follows the mix frame (a 96 kHz mix needs 960).
  const size_t length = static_cast<size_t>(std::max(m.length_per_channel_, 1));
  for (auto& entry : effects_) {
    EffectPanningObject& e = entry.second;
    if (e.paused) continue;
    if (e.output.size() < length && !e.preloaded) e.output.assign(length, 0);
    const int16_t* source = nullptr;
    int per_channel = 0;
    bool ok = false;
    if (e.preloaded) {
      // Counts interleaved samples, so 44100 Hz stereo gives 882, or 441 per channel. If fewer
      // than that remain, the effect goes back to its start and adds nothing in this block.
      const int block = e.sample_rate * e.channels / 100;
      if (block <= 0 || e.position + block > e.total_samples) {
        e.position = 0;
        if (!e.loop) e.paused = true;
        continue;
      }
      // Gain and pitch are applied to a scratch copy, so the preloaded samples stay as decoded and
      // can be replayed with other settings.
      effect_scratch_.assign(static_cast<size_t>(block), 0);
      for (int i = 0; i < block; i++)
        effect_scratch_[static_cast<size_t>(i)] = ScaleSample(e.output[static_cast<size_t>(e.position + i)], e.gain);
      HandleEffectPitchShift(effect_scratch_.data(), static_cast<unsigned>(e.channels),
                             static_cast<unsigned>(block), e);
      source = effect_scratch_.data();
      per_channel = block / e.channels;
      e.position += block;
      ok = e.total_samples - e.position > block;
    } else if (e.reader) {
      ok = e.reader->AudioFileRead(e.pcm.data());
      for (int16_t& v : e.pcm) v = ScaleSample(v, e.gain);
      HandleEffectPitchShift(e.pcm.data(), static_cast<unsigned>(e.channels),
                             static_cast<unsigned>(e.pcm.size()), e);
      source = e.pcm.data();
      per_channel = e.sample_rate / 100;
    } else {
      continue;
    }
    // Panning needs two channels, so a mono mix is widened by the first effect that plays and
    // stays stereo for the following ones and for the caller.
    if (m.num_channels_ == 1) AudioFrameOperations::MonoToStereo(&m);
    std::vector<int16_t> converted(AudioFrame::kMaxFrameSamples, 0);
    const int n = Simple_Resampler::ProcessResample(
        const_cast<int16_t*>(source), per_channel, static_cast<int8_t>(e.channels), e.sample_rate,
        converted.data(), 0, 1, m.sample_rate_hz_, *e.resampler);
    if (n < 0)
      Trace::Add(kTraceStateInfo, kTraceVoice, static_cast<int>(id_),
                 "[Effect], MixAudioEffectOnFarend(), resample error");
    MixBinauralEffectOnFarend(m.samples_, converted.data(),
                              std::min(m.length_per_channel_, AudioFrame::kMaxFrameSamples / 2), e);
    state = ok;
    if (e.preloaded) {
      if (!ok) {
        e.position = 0;
        if (!e.loop) e.paused = true;
      }
    } else if (!ok) {
      if (e.loop) {
        e.reader->AudioFileRewind();
      } else {
        // A finished stream gives up its reader but keeps its entry in the map. Later blocks skip
        // it for lack of a reader, and effect_count still includes it until it is stopped or
        // played again.
        e.reader->AudioFileClose();
        e.reader.reset();
      }
    }
  }
  return state;
}

// This and the following file methods pass straight to file_. The lock is what they add:
// PullMixedData mixes from the same object, and a start, stop or seek must not fall in the middle
// of a block.
int OutputMixer::StartRenderFarendAudioFile(const char* path, int cycles, bool to_far_end,
                                            bool replace) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return file_.Start(path, cycles, to_far_end, replace);
}
int OutputMixer::StopRenderFarendAudioFile() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return file_.Stop();
}
int OutputMixer::PauseRenderFarendAudioFile(bool pause) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return file_.Pause(pause);
}
int OutputMixer::SetRenderFarendAudioFileMode(bool replace) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return file_.SetMode(replace);
}
int OutputMixer::SetRenderFarendAudioFileVolume(int percent) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return file_.SetVolume(percent);
}
int OutputMixer::GetRenderFarendAudioFileVolume() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return file_.GetVolume();
}
int64_t OutputMixer::GetRenderFarendAudioFileLengthMs() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return file_.LengthMs();
}
int OutputMixer::GetRenderFarendAudioFilePlayedMs() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return file_.PlayedMs();
}
int OutputMixer::SetAudioFilePositionMillisecond(int ms) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return file_.SetPositionMs(ms);
}
int OutputMixer::GetAudioFilePositionMillisecond() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return file_.GetPositionMs();
}
int OutputMixer::StoreFarendAudioFileState() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return file_.StoreState();
}
int OutputMixer::RestoreFarendAudioFileState() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return file_.RestoreState();
}
// Works on the shared mix_frame_, as PullMixedData does itself, so each call adds to whatever that
// frame holds at the moment.
bool OutputMixer::MixAudioFileOnFarend(int mode) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return file_.Mix(mix_frame_, mode, apm_);
}
bool OutputMixer::AudioFileMixingFinished() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return file_.Finished();
}

// Keeps the value for players still to come and hands it to those present. Routing, DTX mode and
// bandwidth extension below follow the same scheme.
int OutputMixer::SetMaximumPlayoutDelay(int ms) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  max_delay_ = ms;
  for (auto& p : players_) p.second->SetMaximumPlayoutDelay(ms);
  return 0;
}

int OutputMixer::SetMinimumPlayoutDelay(int ms) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  min_delay_ = ms;
  for (auto& p : players_) p.second->SetMinimumPlayoutDelay(ms);
  return 0;
}

int OutputMixer::SetAudioRouting(int routing) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  routing_ = routing;
  for (auto& p : players_) p.second->SetAudioRouting(routing);
  return 0;
}

int OutputMixer::SetDtxMode(int mode) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  dtx_mode_ = mode;
  for (auto& p : players_) p.second->SetDtxMode(mode);
  return 0;
}

int OutputMixer::dtx_mode(uint32_t uid) const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = players_.find(uid);
  return it == players_.end() ? -1 : it->second->dtx_mode();
}

// A value for one user goes to that player alone and is not remembered here; if the player expires
// and is created again, it starts with the common delay.
int OutputMixer::SetMaximumPlayoutDelay(uint32_t uid, int ms) {
  if (uid == 0) return SetMaximumPlayoutDelay(ms);
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = players_.find(uid);
  return it == players_.end() ? -1 : it->second->SetMaximumPlayoutDelay(ms);
}

int OutputMixer::SetMinimumPlayoutDelay(uint32_t uid, int ms) {
  if (uid == 0) return SetMinimumPlayoutDelay(ms);
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = players_.find(uid);
  return it == players_.end() ? -1 : it->second->SetMinimumPlayoutDelay(ms);
}

int OutputMixer::SetInitialPlayoutDelay(uint32_t uid, int ms) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = players_.find(uid);
  return it == players_.end() ? -1 : it->second->SetInitialPlayoutDelay(ms);
}

int OutputMixer::SetExternalJitterInfo(uint32_t uid, int jitter, bool enable) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = players_.find(uid);
  return it == players_.end() ? -1 : it->second->SetExternalJitterInfo(jitter, enable);
}

int OutputMixer::SetOriginalPackSize(uint32_t uid, int size, int frames, int interleave) {
  if (size < 1) return 0;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  auto it = players_.find(uid);
  return it == players_.end() ? 0 : it->second->SetOriginalPackSize(size, frames, interleave);
}

// Reaches the players present now; nothing is stored, so one created afterwards is not started by
// this call.
int OutputMixer::StartRecapPlaying() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  for (auto& p : players_) p.second->StartRecapPlaying();
  return 0;
}

int OutputMixer::StopRecapPlaying() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  for (auto& p : players_) p.second->StopRecapPlaying();
  return 0;
}

int OutputMixer::SetBweEnable(bool enable) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  bwe_enabled_ = enable;
  for (auto& p : players_) p.second->SetBweEnable(enable);
  return 0;
}

int OutputMixer::SetPlayoutSignalMultiplier(int percent) {
  // Limits the gain to 0..4: 150 gives 1.5, 900 gives 4 and -20 gives 0. The value is atomic, so
  // no lock is needed, and AnalyzeReverse reads it once per block.
  playout_gain_ = std::max(0.0f, std::min(4.0f, static_cast<float>(percent) / 100.0f));
  return 0;
}

int OutputMixer::SetFarendRawDataFormat(int sample_rate, int channels, RawAudioUseMode mode) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!raw_) raw_.reset(new RawAudioHandler());
  raw_->sample_rate_ = sample_rate;
  raw_->channels_ = channels;
  raw_->use_mode_ = mode;
  return 0;
}

int OutputMixer::SetFarendRawDataInterval(int samples) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!raw_) raw_.reset(new RawAudioHandler());
  raw_->required_samples_ = samples;
  return 0;
}

}  // namespace TavixRTC
