// What the jitter buffer does with the next 10 ms: play, merge, conceal,
// stretch, comfort noise or DTMF. The normal rules serve the "on" and
// streaming playout modes, the fax rules the fax and "off" modes.
#pragma once

#include <stdint.h>

#include "modules/audio_coding/netjitter/defines.h"
#include "modules/audio_coding/netjitter/netjitter.h"

namespace TavixRTC {

class BufferLevelFilter;
class DecoderDatabase;
class DelayManager;
class Expand;
class PacketBuffer;
class SyncBuffer;
struct RTPHeader;

// Holds the state that carries over from one output block to the next, and leaves the choice
// itself to a subclass. The sequence is fixed in the non-virtual GetDecision, so a new rule set
// overrides GetDecisionSpecialized and can rely on the noise count and the filtered level being
// current.
class DecisionLogic {
 public:
  enum CngState { kCngOff = 0, kCngRfc3389On = 1, kCngInternalOn = 2 };
  // Other values of dtx_rules_ select the ordinary buffer size and waiting rules.
  static constexpr int kDtxRulesOn = 2;

  // Null for a playout mode outside 0..3.
  static DecisionLogic* Create(int fs_hz, int output_size_samples,
                               NetJitterPlayoutMode playout_mode,
                               DecoderDatabase* decoder_database,
                               const PacketBuffer& packet_buffer, DelayManager* delay_manager,
                               BufferLevelFilter* buffer_level_filter);

  // Stores the pointers and the packet buffer reference without taking ownership, but uses
  // |delay_manager| at once, so it must not be null.
  DecisionLogic(int fs_hz, int output_size_samples, NetJitterPlayoutMode playout_mode,
                DecoderDatabase* decoder_database, const PacketBuffer& packet_buffer,
                DelayManager* delay_manager, BufferLevelFilter* buffer_level_filter);
  virtual ~DecisionLogic() {}
  DecisionLogic(const DecisionLogic&) = delete;
  DecisionLogic& operator=(const DecisionLogic&) = delete;

  void Reset();
  // Restarts the time-stretch hold-off and forgets any pending stretch, while noise and expand
  // counts carry on.
  void SoftReset();
  // |fs_hz| must be at least 8000: the rate is kept as a multiple of 8000, and a multiple of 0
  // would make the level filter divide by zero.
  void SetSampleRate(int fs_hz, int output_size_samples);

  // Call once per output block, since each call advances counters and filters. |packet_header| is
  // null when no packet is available. |reset_decoder| is written only to set it to true, so the
  // caller must clear it beforehand.
  Operations GetDecision(const SyncBuffer& sync_buffer, const Expand& expand,
                         int decoder_frame_length, const RTPHeader* packet_header,
                         Modes prev_mode, bool play_dtmf, bool* reset_decoder);

  // GetDecision does not call this. The caller passes in an operation; kExpand extends the run and
  // anything else ends it.
  virtual void ExpandDecision(Operations operation);

  int cng_state() const { return cng_state_; }
  void set_cng_state(int state) { cng_state_ = state; }
  int generated_noise_samples() const { return generated_noise_samples_; }
  void set_generated_noise_samples(int value) { generated_noise_samples_ = value; }
  int packet_length_samples() const { return packet_length_samples_; }
  void set_packet_length_samples(int value) { packet_length_samples_ = value; }
  int sample_memory() const { return sample_memory_; }
  void set_sample_memory(int value) { sample_memory_ = value; }
  bool prev_time_scale() const { return prev_time_scale_; }
  void set_prev_time_scale(bool value) { prev_time_scale_ = value; }
  int timescale_hold_off() const { return timescale_hold_off_; }
  int num_consecutive_expands() const { return num_consecutive_expands_; }
  NetJitterPlayoutMode playout_mode() const { return playout_mode_; }
  int dtx_rules() const { return dtx_rules_; }
  void set_dtx_rules(int value) { dtx_rules_ = value; }
  uint32_t prev_output_position() const { return prev_output_position_; }
  void set_prev_output_position(uint32_t value) { prev_output_position_ = value; }
  bool newest_packet_is_speech() const { return newest_packet_is_speech_; }
  void set_newest_packet_is_speech(bool value) { newest_packet_is_speech_ = value; }

 protected:
  virtual Operations GetDecisionSpecialized(const SyncBuffer& sync_buffer, const Expand& expand,
                                            int decoder_frame_length,
                                            const RTPHeader* packet_header, Modes prev_mode,
                                            bool play_dtmf, bool* reset_decoder) = 0;

  // Samples waiting: the sync buffer's future beyond the overlap plus the
  // packets, or under the DTX rules the span up to the newest packet.
  int BufferSizeSamples(const SyncBuffer& sync_buffer, const Expand& expand,
                        int decoder_frame_length, bool count_durations) const;
  // Feeds the level filter and counts the hold-off down by one, never below 0.
  void FilterBufferLevel(int buffer_size_samples, Modes prev_mode);

  DecoderDatabase* decoder_database_;
  const PacketBuffer& packet_buffer_;
  DelayManager* delay_manager_;
  BufferLevelFilter* buffer_level_filter_;
  int fs_mult_;
  int output_size_samples_;
  // Holds a CngState value. While it is not kCngOff, a missing packet is answered with noise
  // instead of concealment.
  int cng_state_;
  // Samples played since the sync buffer's end timestamp last moved forward through a packet, as
  // far as the caller resets it; added to that timestamp when judging whether a packet is due.
  int generated_noise_samples_;
  int packet_length_samples_;
  // Samples removed by the last stretch, applied to the level only while prev_time_scale_ is set.
  // A negative value raises the level.
  int sample_memory_;
  bool prev_time_scale_;
  int timescale_hold_off_;
  // Run length reported through ExpandDecision; the ordinary waiting rules and the decoder reset
  // use it, while the DTX rules use num_consecutive_expand_decisions_.
  int num_consecutive_expands_;
  const NetJitterPlayoutMode playout_mode_;
  int num_consecutive_expand_decisions_;
  int dtx_rules_;
  // An RTP timestamp, where 0 means not set. Only the DTX form of the buffer size reads it.
  uint32_t prev_output_position_;
  bool newest_packet_is_speech_;
};

// Sorts by packet timing: no packet, the expected one, or one from the future. Each case has its
// own virtual hook, so one can be replaced without touching the others.
class DecisionLogicNormal : public DecisionLogic {
 public:
  using DecisionLogic::DecisionLogic;

 protected:
  Operations GetDecisionSpecialized(const SyncBuffer& sync_buffer, const Expand& expand,
                                    int decoder_frame_length, const RTPHeader* packet_header,
                                    Modes prev_mode, bool play_dtmf,
                                    bool* reset_decoder) override;
  // Reached only with |available_timestamp| ahead of |target_timestamp|, so their unsigned
  // difference is the size of the gap.
  virtual Operations FuturePacketAvailable(const SyncBuffer& sync_buffer, const Expand& expand,
                                           int decoder_frame_length, Modes prev_mode,
                                           uint32_t target_timestamp,
                                           uint32_t available_timestamp, bool play_dtmf);
  virtual Operations ExpectedPacketAvailable(Modes prev_mode, bool play_dtmf);
  virtual Operations NoPacket(bool play_dtmf);
};

// Never stretches, merges or expands; gaps are filled by repetition or alternative concealment
// according to the playout mode.
class DecisionLogicFax : public DecisionLogic {
 public:
  using DecisionLogic::DecisionLogic;

 protected:
  Operations GetDecisionSpecialized(const SyncBuffer& sync_buffer, const Expand& expand,
                                    int decoder_frame_length, const RTPHeader* packet_header,
                                    Modes prev_mode, bool play_dtmf,
                                    bool* reset_decoder) override;
};

}  // namespace TavixRTC
