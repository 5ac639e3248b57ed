/*
 * Chooses the operation for the next output block from the waiting packet's timestamp, the
 * previous mode and the smoothed buffer level. Each decision first advances the noise clock and
 * the level filter, and then hands over to the rules of the playout mode. Timestamps are compared
 * through wrapping 32-bit differences, so order survives the wrap at 2^32. Much of the state is
 * also written from outside through setters, so results depend on the caller keeping packet
 * length, stretch memory and noise count up to date between decisions.
 */
#include "modules/audio_coding/netjitter/decision_logic.h"

#include <algorithm>

#include "modules/audio_coding/netjitter/buffer_level_filter.h"
#include "modules/audio_coding/netjitter/decoder_database.h"
#include "modules/audio_coding/netjitter/delay_manager.h"
#include "modules/audio_coding/netjitter/expand.h"
#include "modules/audio_coding/netjitter/packet_buffer.h"
#include "modules/audio_coding/netjitter/sync_buffer.h"
#include "system_wrappers/interface/logging.h"

namespace TavixRTC {

namespace {
// Counted in decisions, not in milliseconds.
constexpr int kTimeScaleHoldOff = 6;

bool IsTimeStretchMode(Modes mode) {
  return mode == kModeAccelerateSuccess || mode == kModeAccelerateLowEnergy ||
         mode == kModePreemptiveExpandSuccess || mode == kModePreemptiveExpandLowEnergy;
}
bool IsCngMode(Modes mode) { return mode == kModeRfc3389Cng || mode == kModeCodecInternalCng; }
}  // namespace

// The caller owns the returned object. The database, packet buffer, delay manager and filter are
// borrowed and must outlive it.
DecisionLogic* DecisionLogic::Create(int fs_hz, int output_size_samples,
                                     NetJitterPlayoutMode playout_mode,
                                     DecoderDatabase* decoder_database,
                                     const PacketBuffer& packet_buffer,
                                     DelayManager* delay_manager,
                                     BufferLevelFilter* buffer_level_filter) {
  switch (playout_mode) {
    case kPlayoutOn:
    case kPlayoutStreaming:
      return new DecisionLogicNormal(fs_hz, output_size_samples, playout_mode, decoder_database,
                                     packet_buffer, delay_manager, buffer_level_filter);
    case kPlayoutFax:
    case kPlayoutOff:
      return new DecisionLogicFax(fs_hz, output_size_samples, playout_mode, decoder_database,
                                  packet_buffer, delay_manager, buffer_level_filter);
  }
  return nullptr;
}

DecisionLogic::DecisionLogic(int fs_hz, int output_size_samples,
                             NetJitterPlayoutMode playout_mode,
                             DecoderDatabase* decoder_database,
                             const PacketBuffer& packet_buffer, DelayManager* delay_manager,
                             BufferLevelFilter* buffer_level_filter)
    : decoder_database_(decoder_database),
      packet_buffer_(packet_buffer),
      delay_manager_(delay_manager),
      buffer_level_filter_(buffer_level_filter),
      fs_mult_(fs_hz / 8000),
      output_size_samples_(output_size_samples),
      cng_state_(kCngOff),
      generated_noise_samples_(0),
      packet_length_samples_(0),
      sample_memory_(0),
      prev_time_scale_(false),
      timescale_hold_off_(kTimeScaleHoldOff),
      num_consecutive_expands_(0),
      playout_mode_(playout_mode),
      num_consecutive_expand_decisions_(0),
      dtx_rules_(0),
      prev_output_position_(0),
      newest_packet_is_speech_(true) {
  // Streaming shares the normal rules; this flag on the delay manager is what sets it apart at
  // construction.
  delay_manager_->set_streaming_mode(playout_mode_ == kPlayoutStreaming);
}

// Clears the hold-off, so time stretching is allowed at once, whereas SoftReset starts a full
// hold-off. The DTX rules, the previous output position and the speech flag keep their values.
void DecisionLogic::Reset() {
  cng_state_ = kCngOff;
  generated_noise_samples_ = 0;
  packet_length_samples_ = 0;
  sample_memory_ = 0;
  prev_time_scale_ = false;
  timescale_hold_off_ = 0;
  num_consecutive_expands_ = 0;
  num_consecutive_expand_decisions_ = 0;
}

void DecisionLogic::SoftReset() {
  sample_memory_ = 0;
  prev_time_scale_ = false;
  timescale_hold_off_ = kTimeScaleHoldOff;
}

void DecisionLogic::SetSampleRate(int fs_hz, int output_size_samples) {
  fs_mult_ = fs_hz / 8000;
  output_size_samples_ = output_size_samples;
}

// The overlap is subtracted because Expand needs those samples for blending, so samples_left can
// be negative. With count_durations the packet buffer sums the samples itself; otherwise each
// packet counts as one decoder frame.
int DecisionLogic::BufferSizeSamples(const SyncBuffer& sync_buffer, const Expand& expand,
                                     int decoder_frame_length, bool count_durations) const {
  const int samples_left = static_cast<int>(sync_buffer.FutureLength()) -
                           static_cast<int>(expand.overlap_length());
  int buffer_size =
      samples_left + (count_durations
                          ? packet_buffer_.NumSamplesInBuffer(decoder_database_,
                                                              decoder_frame_length)
                          : packet_buffer_.NumPacketsInBuffer() * decoder_frame_length);
  if (dtx_rules_ == kDtxRulesOn) {
    uint32_t newest = 0;
    // A previous position of 0 counts as not set, and a newest packet that is not ahead of it
    // leaves the ordinary sum in place.
    if (packet_buffer_.NewestDueTimestamp(&newest) &&
        prev_output_position_ != 0 && IsNewerTimestamp(newest, prev_output_position_)) {
      // Modulo 2^32, and never more than the buffer could hold: a stale
      // position must not make the level look enormous.
      int capacity = 0, max_packets = 0;
      packet_buffer_.BufferStat(&capacity, &max_packets);
      // With 160-sample frames, newest 1320 and previous position 1000, the span is 160 + 320 =
      // 480 samples. The extra frame covers the newest packet's own audio. A limit of 50 packets
      // would cap the result at 8000.
      const int64_t span = static_cast<int64_t>(decoder_frame_length) +
                           static_cast<uint32_t>(newest - prev_output_position_);
      buffer_size = static_cast<int>(
          std::min<int64_t>(span, static_cast<int64_t>(max_packets) * decoder_frame_length));
    }
  }
  return buffer_size;
}

Operations DecisionLogic::GetDecision(const SyncBuffer& sync_buffer, const Expand& expand,
                                      int decoder_frame_length, const RTPHeader* packet_header,
                                      Modes prev_mode, bool play_dtmf, bool* reset_decoder) {
  // Concealment and noise both move playout on without using up packets, so the block just played
  // is added before any timestamp is compared. The CNG state is latched here and outlasts the
  // noise mode: it changes back only through Reset or set_cng_state.
  if (prev_mode == kModeExpand || IsCngMode(prev_mode)) {
    generated_noise_samples_ += output_size_samples_;
    if (prev_mode == kModeRfc3389Cng) cng_state_ = kCngRfc3389On;
    if (prev_mode == kModeCodecInternalCng) cng_state_ = kCngInternalOn;
  }
  const int buffer_size = BufferSizeSamples(sync_buffer, expand, decoder_frame_length, true);
  LOG(LS_VERBOSE) << "Buffers: " << packet_buffer_.NumPacketsInBuffer() << " packets * "
                  << decoder_frame_length << " samples/packet + "
                  << static_cast<int>(sync_buffer.FutureLength()) -
                         static_cast<int>(expand.overlap_length())
                  << " samples in sync buffer = " << buffer_size;
  // A stretch request counts only if the previous mode shows that stretching was attempted. This
  // must come before FilterBufferLevel, which uses up the flag.
  prev_time_scale_ = prev_time_scale_ && IsTimeStretchMode(prev_mode);
  FilterBufferLevel(buffer_size, prev_mode);
  const Operations operation = GetDecisionSpecialized(sync_buffer, expand, decoder_frame_length,
                                                      packet_header, prev_mode, play_dtmf,
                                                      reset_decoder);
  // Counts decisions returned here, including the current one. num_consecutive_expands_ is
  // separate and moves only when ExpandDecision is called.
  num_consecutive_expand_decisions_ =
      operation == kExpand ? num_consecutive_expand_decisions_ + 1 : 0;
  return operation;
}

void DecisionLogic::ExpandDecision(Operations operation) {
  num_consecutive_expands_ = operation == kExpand ? num_consecutive_expands_ + 1 : 0;
}

// Runs once per decision and works in this order: delay counters, level filter, hold-off. The
// counters get the block length in milliseconds: 160 samples at 16000 Hz is 160 / (8 * 2) = 10.
void DecisionLogic::FilterBufferLevel(int buffer_size_samples, Modes prev_mode) {
  delay_manager_->UpdateCounters(output_size_samples_ / (8 * fs_mult_));
  // During noise, with a newest packet that is not speech, the level is frozen; the few packets
  // sent in silence would otherwise drag it down.
  if (!(IsCngMode(prev_mode) && !newest_packet_is_speech_)) {
    buffer_level_filter_->SetTargetBufferLevel(delay_manager_->base_target_level());
    // Whole packets only: 500 samples with 160-sample packets count as 3. Until a packet length is
    // known the count is 0.
    const int buffer_size_packets =
        packet_length_samples_ > 0 ? buffer_size_samples / packet_length_samples_ : 0;
    int time_stretched_samples = 0;
    // The stretched samples are taken off the level once, and the hold-off restarts. The decrement
    // below runs in the same call, so this decision sees 5 and the fifth one after it sees 0,
    // provided no further stretch intervenes.
    if (prev_time_scale_) {
      time_stretched_samples = sample_memory_;
      timescale_hold_off_ = kTimeScaleHoldOff;
    }
    buffer_level_filter_->Update(buffer_size_packets, time_stretched_samples,
                                 packet_length_samples_);
    prev_time_scale_ = false;
  }
  timescale_hold_off_ = std::max(timescale_hold_off_ - 1, 0);
}

// ---------------------------------------------------------------------------

Operations DecisionLogicNormal::GetDecisionSpecialized(const SyncBuffer& sync_buffer,
                                                       const Expand& expand,
                                                       int decoder_frame_length,
                                                       const RTPHeader* packet_header,
                                                       Modes prev_mode, bool play_dtmf,
                                                       bool* reset_decoder) {
  // After an error an available packet yields kUndefined rather than being played; without one the
  // gap is concealed.
  if (prev_mode == kModeError) return packet_header ? kUndefined : kExpand;
  if (!packet_header) return NoPacket(play_dtmf);
  const uint32_t target_timestamp = sync_buffer.end_timestamp();
  const uint32_t available_timestamp = packet_header->timestamp;
  if (decoder_database_->IsComfortNoise(packet_header->payloadType)) {
    // A noise packet is due once the playout point plus the generated noise reaches its timestamp.
    // With target 1000, 160 generated and a packet at 1320, diff is -160: running noise is
    // prolonged, and any other mode conceals until the packet is due.
    const int32_t diff = static_cast<int32_t>(target_timestamp - available_timestamp +
                                              static_cast<uint32_t>(generated_noise_samples_));
    if (prev_mode == kModeRfc3389Cng) return diff < 0 ? kRfc3389CngNoPacket : kRfc3389Cng;
    return diff < 0 ? kExpand : kRfc3389Cng;
  }
  // Checked after the noise case, so only non-noise packets trigger it. The 101st consecutive
  // expand gives up on continuity: the packet is played whatever its timestamp, and the decoder is
  // flagged for a reset.
  if (num_consecutive_expands_ > 100) {
    *reset_decoder = true;
    return kNormal;
  }
  if (available_timestamp == target_timestamp) return ExpectedPacketAvailable(prev_mode, play_dtmf);
  // The signed difference handles the wrap: a packet at 5 against a target of 0xFFFFFFFB is 10
  // ahead, not far behind. A packet that really is older cannot be played any more.
  if (static_cast<int32_t>(available_timestamp - target_timestamp) < 0) return kUndefined;
  return FuturePacketAvailable(sync_buffer, expand, decoder_frame_length, prev_mode,
                               target_timestamp, available_timestamp, play_dtmf);
}

// A noise period in progress continues until a packet ends it, and takes precedence over DTMF.
Operations DecisionLogicNormal::NoPacket(bool play_dtmf) {
  if (cng_state_ == kCngRfc3389On) return kRfc3389CngNoPacket;
  if (cng_state_ == kCngInternalOn) return kCodecInternalCng;
  return play_dtmf ? kDtmf : kExpand;
}

// The right packet is here, so the only question is playout speed. Stretching is ruled out
// straight after concealment and while DTMF plays.
Operations DecisionLogicNormal::ExpectedPacketAvailable(Modes prev_mode, bool play_dtmf) {
  if (prev_mode != kModeExpand && !play_dtmf) {
    int low_limit = 0, high_limit = 0;
    delay_manager_->BufferLimits(&low_limit, &high_limit);
    const int level = buffer_level_filter_->filtered_current_level();
    // Normally the hold-off must have run out, but a level of four times the high limit overrides
    // it: with a limit of 1024, a level of 4096 accelerates at once. The 64-bit product keeps a
    // large limit from overflowing.
    if ((level >= high_limit && timescale_hold_off_ == 0) ||
        static_cast<int64_t>(level) >= 4 * static_cast<int64_t>(high_limit)) {
      return kAccelerate;
    }
    if (level < low_limit && timescale_hold_off_ == 0) return kPreemptiveExpand;
  }
  return kNormal;
}

Operations DecisionLogicNormal::FuturePacketAvailable(const SyncBuffer& sync_buffer,
                                                      const Expand& expand,
                                                      int decoder_frame_length, Modes prev_mode,
                                                      uint32_t target_timestamp,
                                                      uint32_t available_timestamp,
                                                      bool play_dtmf) {
  const bool dtx = dtx_rules_ == kDtxRulesOn;
  // After concealment, keep concealing only while every test holds: the gap is under 100 output
  // blocks, the wait has not lasted too long, concealment has not yet filled the gap, and the
  // buffer is no fuller than the target. With 160-sample blocks and a gap of 480, two expands
  // (320) still wait, while three (480) go on to merge. The DTX rules wait longer, allow twice the
  // target level, and still wait when the gap is filled exactly.
  if (prev_mode == kModeExpand) {
    const uint32_t leap = available_timestamp - target_timestamp;
    const bool not_reinit = leap < 100u * static_cast<uint32_t>(output_size_samples_);
    const bool not_waited_too_long = dtx ? num_consecutive_expand_decisions_ <= 41
                                         : num_consecutive_expands_ < 10;
    const bool too_early =
        dtx ? static_cast<int64_t>(output_size_samples_) * num_consecutive_expand_decisions_ <=
                  static_cast<int64_t>(leap)
            : static_cast<int64_t>(output_size_samples_) * num_consecutive_expands_ <
                  static_cast<int64_t>(leap);
    const int64_t target = delay_manager_->TargetLevel();
    const bool level_low = buffer_level_filter_->filtered_current_level() <=
                           (dtx ? 2 * target : target);
    if (not_reinit && not_waited_too_long && too_early && level_low) {
      return play_dtmf ? kDtmf : kExpand;
    }
  }
  const int buffer_size = BufferSizeSamples(sync_buffer, expand, decoder_frame_length, false);
  if (IsCngMode(prev_mode)) {
    const int32_t diff = static_cast<int32_t>(target_timestamp - available_timestamp +
                                              static_cast<uint32_t>(generated_noise_samples_));
    // The target level is in Q8 packets, so 1024 with 160-sample packets gives an optimum of 640
    // samples.
    const int optimum = static_cast<int>(
        (static_cast<int64_t>(delay_manager_->TargetLevel()) * packet_length_samples_) >> 8);
    // Speech resumes when the noise has covered the gap, or early when more than four times the
    // optimum is waiting, which stops delay from building up during silence.
    if (diff >= 0 || static_cast<int64_t>(buffer_size) > 4 * static_cast<int64_t>(optimum)) {
      return kNormal;
    }
    if (dtx && -(static_cast<int64_t>(diff) + optimum) > optimum / 4) {
      // Jump the comfort-noise timeline so exactly the optimum is left to wait.
      generated_noise_samples_ -= diff + optimum;
    }
    return prev_mode == kModeRfc3389Cng ? kRfc3389CngNoPacket : kCodecInternalCng;
  }
  // Concealed audio does not line up with the new packet, so the two are merged instead of played
  // back to back.
  if (prev_mode == kModeExpand) return kMerge;
  // Frames shorter than the output block are merged across the gap once more than 20 ms is
  // waiting: 160 samples at 8000 Hz, 320 at 16000 Hz.
  if (output_size_samples_ > decoder_frame_length && buffer_size > 160 * fs_mult_) return kMerge;
  return play_dtmf ? kDtmf : kExpand;
}

// ---------------------------------------------------------------------------

Operations DecisionLogicFax::GetDecisionSpecialized(const SyncBuffer& sync_buffer,
                                                    const Expand&, int,
                                                    const RTPHeader* packet_header, Modes,
                                                    bool, bool*) {
  const uint32_t target_timestamp = sync_buffer.end_timestamp();
  if (packet_header) {
    const uint32_t available_timestamp = packet_header->timestamp;
    // Time is kept by timestamps alone here, with no stretching and no use of the buffer level.
    // With target 1000, 320 generated and a packet at 1320, diff is 0 and the packet is due.
    const int32_t diff = static_cast<int32_t>(target_timestamp - available_timestamp +
                                              static_cast<uint32_t>(generated_noise_samples_));
    if (decoder_database_->IsComfortNoise(packet_header->payloadType)) {
      return diff >= 0 ? kRfc3389Cng : kRfc3389CngNoPacket;
    }
    if (available_timestamp == target_timestamp || diff >= 0) return kNormal;
  }
  if (cng_state_ == kCngRfc3389On) return kRfc3389CngNoPacket;
  if (cng_state_ == kCngInternalOn) return kCodecInternalCng;
  // The IncreaseTimestamp variants are chosen when a packet is waiting but not yet due; the plain
  // ones when there is no packet at all.
  switch (playout_mode_) {
    case kPlayoutOff:
      return packet_header ? kAlternativePlcIncreaseTimestamp : kAlternativePlc;
    case kPlayoutFax:
      return packet_header ? kAudioRepetitionIncreaseTimestamp : kAudioRepetition;
    default:
      return kUndefined;
  }
}

}  // namespace TavixRTC
