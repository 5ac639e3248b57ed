#include "voice_engine/mixing/audio_player.h"

#include <strings.h>

#include <algorithm>
#include <cmath>

#include "common_audio/audio_frame/audio_frame.h"
#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
constexpr int kRedundancyPayloadType = 127;
}  // namespace

AudioPlayer::AudioPlayer(const Config* config, int uid, Clock* clock)
    : uid_(static_cast<uint32_t>(uid)),
      clock_(clock ? clock : Clock::GetRealTimeClock()),
      acm_(AudioCodingModule::Create(config, uid)) {
  if (acm_) acm_->InitializeReceiver();
}

AudioPlayer::~AudioPlayer() = default;

int AudioPlayer::GetReceiveCodec(CodecInst* codec) const {
  return acm_ ? acm_->ReceiveCodec(codec) : -1;
}

int AudioPlayer::PlayoutTSNir(uint32_t* timestamp) {
  if (!acm_ || !timestamp) return -1;
  return acm_->PlayoutTimestamp(timestamp) == 0 ? 0 : -1;
}

// Timestamp units per ms in the codec's own clock: G.722's runs at 8 kHz,
// every other codec's at its table rate (Opus at 16000 here, not 48000).
// A rate below 1000 has no whole unit per ms and would divide by zero: 0.
int AudioPlayer::TicksPerMs(const CodecInst& codec) {
  if (strcasecmp(codec.plname, "G722") == 0) return 8;
  return codec.plfreq < 1000 ? 0 : codec.plfreq / 1000;
}

void AudioPlayer::FollowTimeline(uint32_t timestamp, uint16_t sequence_number, int64_t now_ms, bool restarted) {
  uint32_t playout = 0;
  CodecInst codec;
  if (acm_->PlayoutTimestamp(&playout) != 0 || acm_->ReceiveCodec(&codec) != 0) return;
  // Serial order: behind the playout point when positive.
  const int64_t behind = static_cast<int32_t>(playout - timestamp);
  if (restarted) {
    behind_run_ = 0;
    if (behind > 0) acm_->FlushReceiveBuffers();
    return;
  }
  const int64_t per_ms = TicksPerMs(codec);
  if (per_ms == 0 || behind <= kFarBehindMs * per_ms) {
    behind_run_ = 0;
    in_time_ms_ = now_ms;
    return;
  }
  const uint16_t step = static_cast<uint16_t>(sequence_number - behind_seq_);
  const int64_t advance = static_cast<int32_t>(timestamp - behind_ts_);
  // The frames of one packet share its number.
  if (behind_run_ > 0 && step <= kBehindFollow && advance > 0 && advance <= kBehindFollowMs * per_ms) {
    ++behind_run_;
  } else {
    behind_run_ = 1;
    behind_first_ms_ = now_ms;
    behind_first_ts_ = timestamp;
  }
  behind_seq_ = sequence_number;
  behind_ts_ = timestamp;
  // At the stream's pace: a burst of old frames (a member sending what it
  // recorded, fast) is no sender's timeline.
  const int64_t spoken_ms = static_cast<int32_t>(timestamp - behind_first_ts_) / per_ms;
  // And only once the stream's own frames stopped: copies numbered and timed
  // that far behind, a few at a time between the frames of a stream that
  // flows, must not empty its buffer.
  if (behind_run_ >= kBehindRunFrames && 2 * (now_ms - behind_first_ms_) >= spoken_ms &&
      now_ms - in_time_ms_ >= kStoppedMs) {
    behind_run_ = 0;
    acm_->FlushReceiveBuffers();
  }
}

void AudioPlayer::UpdatePacketDelay(uint32_t timestamp) {
  if (!acm_) return;
  CodecInst codec;
  if (acm_->ReceiveCodec(&codec) != 0) return;
  least_required_delay_ = acm_->LeastRequiredDelayMs();
  uint32_t playout = 0;
  if (acm_->PlayoutTimestamp(&playout) != 0) return;
  const int per_ms = TicksPerMs(codec);
  if (per_ms == 0) return;
  // Differences in serial order: a timestamp behind the playout point is no
  // delay, and the interval is taken from the previous frame before it is
  // replaced (replaced first, every interval was 0).
  const int64_t delay = static_cast<int32_t>(timestamp - playout) / per_ms;
  const int64_t interval = static_cast<int32_t>(timestamp - previous_timestamp_) / per_ms;
  previous_timestamp_ = timestamp;
  if (delay < 1 || delay > 20000) return;
  if (interval >= 10 && interval <= 60) packet_delay_ = static_cast<uint16_t>(interval);
  const uint32_t d = static_cast<uint32_t>(delay) * 1000;
  average_delay_ = average_delay_ == 0 ? d
                                       : static_cast<uint32_t>((static_cast<uint64_t>(d) + 7ull * average_delay_ + 500) / 8);
}

bool AudioPlayer::CodecOf(int payload_type, CodecInst* codec) {
  const int n = AudioCodingModule::NumberOfCodecs();
  for (int i = 0; i < n; i++) {
    if (AudioCodingModule::Codec(i, codec) == 0 && codec->pltype == payload_type) return true;
  }
  return false;
}

int AudioPlayer::InitializeDecoder(int payload_type) {
  CodecInst codec;
  return CodecOf(payload_type, &codec) ? acm_->RegisterReceiveCodec(codec) : -1;
}

int AudioPlayer::PushPayload(const uint8_t* payload, uint16_t length, int payload_type,
                             uint32_t timestamp, uint16_t sequence_number) {
  if (!acm_) return -1;
  // Anybody can stamp a packet with this user's id: one numbered or timed
  // where the stream cannot be would drag the jitter buffer's delay (and the
  // video's synchronised delay with it) off for many seconds.
  const int64_t now = clock_->TimeInMilliseconds();
  const uint64_t restarts = gate_.restarts();
  if (!gate_.Admit(sequence_number, timestamp, now)) {
    if (gate_.dropped() == 1 || gate_.dropped() % 1000 == 0) {
      Trace::Add(kTraceWarning, kTraceVoice, static_cast<int>(uid_),
                 "user %u: %llu audio packets refused, numbered or timed off the stream", uid_,
                 static_cast<unsigned long long>(gate_.dropped()));
    }
    return -1;
  }
  FollowTimeline(timestamp, sequence_number, now, gate_.restarts() != restarts);
  CodecInst current;
  if (acm_->ReceiveCodec(&current) != 0) current.pltype = -1;
  last_push_ms_ = now;
  has_packet_ = 1;
  int effective = payload_type & 127;
  if (effective == kRedundancyPayloadType) {
    // The redundancy header names the primary codec in its first byte; an
    // empty payload has none to read.
    if (payload == nullptr || length == 0) return -1;
    effective = payload[0] & 127;
  }
  // Comfort noise comes at the rate of the codec it stands in for. One of
  // another rate (a forged copy with a random payload type) flushes the
  // jitter buffer, which then runs at the noise's rate while the codec's
  // frames go on being decoded into it at theirs, until the sender's own
  // next noise frame: a 32 kHz stream played at 8 kHz lasted four times as
  // long and fell seconds behind.
  if (effective != current.pltype && current.pltype >= 0 && strcasecmp(current.plname, "CN") != 0) {
    CodecInst noise;
    if (CodecOf(effective, &noise) && strcasecmp(noise.plname, "CN") == 0 && noise.plfreq != current.plfreq) {
      return -1;
    }
  }
  if (effective != current.pltype && InitializeDecoder(effective) != 0) return -1;
  const int r = acm_->IncomingPayload(payload, length, static_cast<uint8_t>(payload_type), timestamp,
                                      sequence_number);
  return r >= 0 ? r : -1;
}

int AudioPlayer::PullFrame(AudioFrame* frame) {
  if (!acm_) return -1;
  if (has_packet_ == 0) pulls_ = 0;
  const int r = acm_->PlayoutData10Ms(frame->sample_rate_hz_, frame);
  last_pull_ms_ = clock_->TimeInMilliseconds();
  uint32_t packets = 0;
  if (acm_->PacketInJitter(&packets) == -1) return -1;
  const int playout = acm_->PlayoutFrequency();
  playout_frequency_ = playout > 0 ? playout : frame->sample_rate_hz_;
  packet_sum_ += packets;
  if (packets != 0) {
    uint32_t delay = 0;
    if (acm_->MaxDelayInJitter(&delay) == -1) return -1;
    // Each figure is kept as time at the rate of the codec that gave it: an
    // interval that spans a codec change holds figures of two clocks, and
    // reading them all at the new one's rate doubled the old ones after a
    // change from 32 to 16 kHz (700 ms reported beside 410 heard).
    const uint64_t rate = playout_frequency_ > 0 ? static_cast<uint64_t>(playout_frequency_) : 16000u;
    const uint64_t us = uint64_t{delay} * 1000000u / rate;
    largest_delay_ = std::max<uint64_t>(largest_delay_, us);
    if (delay != 0) {
      delay_count_++;
      delay_sum_ += us;
    }
  }
  if (sink_) {
    int64_t when = last_pull_ms_;
    uint16_t count = 0;
    sink_->GetJitterStatisticsByPkt(static_cast<int>(uid_), &when, &count);
  }
  if (++pulls_ != 200) return r;

  // Every 2 s: the interval's figures.
  uint32_t first = 0xFFFFFFFF, second = 0xFFFFFFFF;
  if (acm_->MaxMinSeqNumber(&first, &second) != 0) first = second = 0xFFFFFFFF;
  if (delay_count_ < 20) largest_delay_ = 0;
  ACMNetworkStatistics net;
  acm_->NetworkStatistics(&net);
  const auto percent = [](uint16_t q14) { return static_cast<uint16_t>(q14 / 163.84); };
  stats_ = ChENetJitter::JitterStatistics();
  stats_.extra1 = net.concealedFrames;
  stats_.max_delay_ms = static_cast<uint32_t>(largest_delay_ / 1000u);
  stats_.extra2 = net.longestBurst;
  stats_.sequence_second = second;
  stats_.sequence_first = first;
  stats_.redundancy_shortfall = net.currentRedundancyShortfall;
  stats_.extra5_to_8[0] = net.receivedSequenceNumbers;
  stats_.extra5_to_8[1] = net.acceptedFrames;
  stats_.extra5_to_8[2] = net.lateFrames;
  stats_.extra5_to_8[3] = net.decodedFrames;
  stats_.extra9 = net.goodDecodedFrames;
  stats_.extra3 = net.longBursts;
  stats_.extra4 = net.longBurstDurationMs;
  stats_.average_delay_ms = delay_count_ == 0 ? 0 : static_cast<uint32_t>(delay_sum_ / delay_count_ / 1000u);
  stats_.loss_rate = percent(net.currentPacketLossRate);
  stats_.redundancy_shortfall_again = net.currentRedundancyShortfall;
  stats_.preemptive_rate = percent(net.currentExpandRate);
  stats_.accelerate_rate = percent(net.currentAccelerateRate);
  stats_.mean_waiting_ms = static_cast<uint32_t>(net.meanWaitingTimeMs);
  stats_.median_waiting_ms = static_cast<uint32_t>(net.medianWaitingTimeMs);
  stats_.min_waiting_ms = static_cast<uint32_t>(net.minWaitingTimeMs);
  stats_.max_waiting_ms = static_cast<uint32_t>(net.maxWaitingTimeMs);
  if (sink_) sink_->GetJitterStatistics(static_cast<int>(uid_), &stats_);
  pulls_ = 0;
  largest_delay_ = packet_sum_ = 0;
  delay_count_ = delay_sum_ = 0;
  return r;
}

bool AudioPlayer::Expire() const { return clock_->TimeInMilliseconds() - last_push_ms_ > kExpiryMs; }

float AudioPlayer::GetBackgroundNoise() const {
  return std::exp((static_cast<float>(background_noise_ & 0xFF) - 1.0f) / 93.8f);
}

int AudioPlayer::SetMaximumPlayoutDelay(int ms) { return acm_ ? acm_->SetMaximumPlayoutDelay(ms) : -1; }
int AudioPlayer::SetMinimumPlayoutDelay(int ms) { return acm_ ? acm_->SetMinimumPlayoutDelay(ms) : -1; }
int AudioPlayer::SetAudioRouting(int routing) { return acm_ ? acm_->SetAudioRouting(routing) : -1; }
int AudioPlayer::SetRecapFunctionEnable(bool enable) {
  if (acm_) acm_->SetRecapFunctionEnable(enable);
  return 0;
}
int AudioPlayer::SetDtxMode(int mode) {
  dtx_mode_ = mode;
  return acm_ ? acm_->SetDtxMode(static_cast<DtxModes>(mode)) : -1;
}
int AudioPlayer::SetInitialPlayoutDelay(int ms) { return acm_ ? acm_->SetInitialPlayoutDelay(ms) : -1; }
int AudioPlayer::SetExternalJitterInfo(int jitter, bool enable) {
  return acm_ ? acm_->SetExternalJitterInfo(jitter, enable) : -1;
}
int AudioPlayer::SetBweEnable(bool enable) {
  if (acm_) acm_->SetBweEnable(enable);
  return 0;
}
int AudioPlayer::StartRecapPlaying() {
  if (acm_) acm_->StartRecapPlaying();
  return 0;
}
int AudioPlayer::StopRecapPlaying() {
  if (acm_) acm_->StopRecapPlaying();
  return 0;
}
int AudioPlayer::SetOriginalPackSize(int size, int frames, int interleave) {
  if (size < 1) return 0;
  if (pack_size_[0] == size && pack_size_[1] == frames && pack_size_[2] == interleave) return 0;
  pack_size_[0] = size;
  pack_size_[1] = frames;
  pack_size_[2] = interleave;
  return acm_ ? acm_->SetOriginalPackSize(size, frames, interleave) : -1;
}
int AudioPlayer::PullRecapState(uint8_t* state) { return acm_ ? acm_->PullRecapArray(state) : 0; }

}  // namespace TavixRTC
