// The jitter buffer of one remote stream: insertion on the packet thread,
// decisions and 10 ms output on the render thread, one lock for both.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "modules/audio_coding/common/audio_file_pcm_buffer.h"
#include "modules/audio_coding/netjitter/buffer_level_filter.h"
#include "modules/audio_coding/netjitter/decision_logic.h"
#include "modules/audio_coding/netjitter/decoder_database.h"
#include "modules/audio_coding/netjitter/defines.h"
#include "modules/audio_coding/netjitter/delay_manager.h"
#include "modules/audio_coding/netjitter/dtmf_buffer.h"
#include "modules/audio_coding/netjitter/lbr_stream.h"
#include "modules/audio_coding/netjitter/netjitter.h"
#include "modules/audio_coding/netjitter/netjitter_context.h"
#include "modules/audio_coding/netjitter/packet_buffer.h"
#include "modules/audio_coding/netjitter/payload_splitter.h"
#include "modules/audio_coding/netjitter/rtcp.h"
#include "modules/audio_coding/netjitter/statistics_calculator.h"
#include "modules/audio_coding/netjitter/timestamp_scaler.h"

namespace TavixRTC {

class AudioFilePCMBuffer;
class Recap;
class CriticalSectionWrapper;
struct RTPHeader;

class NetJitterImpl : public NetJitter {
 public:
  static constexpr int kMaxDelayReportMs = 10000;
  static constexpr size_t kDuplicateSlots = 512;
  static constexpr unsigned kAacFifoCapacity = 50000;
  static constexpr size_t kLbrCapacity = 150;
  // The most one comfort-noise period grows the buffer by, in ms: the period
  // may be a pause inside speech, where a longer silence is heard as a gap.
  static constexpr int kMaxCngGrowthMs = 60;
  // How far a packet may lie ahead of what its stream can have sent by its
  // arrival (the newest audio held that came in the stream's time, moved on
  // by the time since it came) and still count in the delay figure at once:
  // transit that varies by this much brings the stream's own packets that
  // early. One further on counts once the stream has come that far.
  static constexpr int kEarlyToleranceMs = 100;

  explicit NetJitterImpl(const NetJitter::Config& config);
  ~NetJitterImpl() override;

  int InsertPacket(const TavixRtcRTPHeader& header, const uint8_t* payload, int length_bytes,
                   uint32_t receive_timestamp) override;
  int InsertSyncPacket(const TavixRtcRTPHeader& header, uint32_t receive_timestamp) override;
  int GetAudio(size_t max_length, int16_t* output, int* samples_per_channel, int* num_channels,
               NetJitterOutputType* type) override;
  int RegisterPayloadType(NetJitterDecoder codec, uint8_t rtp_payload_type) override;
  int RegisterExternalDecoder(AudioDecoder* decoder, NetJitterDecoder kind,
                              uint8_t rtp_payload_type) override;
  int RemovePayloadType(uint8_t rtp_payload_type) override;
  bool SetMinimumDelay(int delay_ms) override;
  bool SetMaximumDelay(int delay_ms) override;
  bool SetAudioRouting(int routing) override;
  bool SetExternalJitterInfo(int delay_ms, bool flag) override;
  int LeastRequiredDelayMs() const override;
  int SetTargetDelay() override { return kNotImplemented; }
  int TargetDelay() override { return kNotImplemented; }
  int CurrentDelay() override { return kNotImplemented; }
  void SetPlayoutMode(NetJitterPlayoutMode mode) override;
  NetJitterPlayoutMode PlayoutMode() const override;
  int NetworkStatistics(NetJitterNetworkStatistics* stats) override;
  void WaitingTimes(std::vector<int>* waiting_times) override;
  void GetRtcpStatistics(RtcpStatistics* stats) override;
  void GetRtcpStatisticsNoReset(RtcpStatistics* stats) override;
  void EnableVad() override;
  void DisableVad() override;
  bool GetPlayoutTimestamp(uint32_t* timestamp) override;
  int SetTargetNumberOfChannels() override { return kNotImplemented; }
  int SetTargetSampleRate() override { return kNotImplemented; }
  int LastError() override;
  int LastDecoderError() override;
  void FlushBuffers() override;
  void PacketBufferStatistics(int* current_num_packets, int* max_num_packets) const override;
  int DecodedRtpInfo(int* sequence_number, uint32_t* timestamp) const override;
  int EnableRecap() override;
  int DisableRecap() override;
  int StartRecap() override;
  int StopRecap() override;
  int PullRecapArray(uint8_t* array) override;
  int GetNetJitterSimpleStatus(int* num_packets, int* max_num_packets, int* frame_length,
                               int* last_operation) override;
  int MaxMinTSInNetJitter(uint32_t* highest, uint32_t* lowest) override;
  int GetMaxMinSeqNumber(uint32_t* highest, uint32_t* lowest) override;
  int GetMaxDelayInJitter(uint32_t* delay) override;
  bool SetOriginalPackSize(int pack_size_samples, int pack_frame_count, int pack_option) override;
  int SetDtxMode(DtxModes mode) override;

  virtual const SyncBuffer* sync_buffer_for_test() const;
  virtual void UpdatePlcComponents(int fs_hz, size_t channels);
  virtual void CreateDecisionLogic(NetJitterPlayoutMode mode);

  NetJitterOutputType LastOutputType();

  // Read-outs for tests (not locked).
  const DelayManager& delay_manager_for_test() const { return *delay_manager_; }
  const DecisionLogic& decision_logic_for_test() const { return *decision_logic_; }
  const LbrStream& lbr_stream_for_test() const { return lbr_stream_; }
  const PacketBuffer& packet_buffer_for_test() const { return packet_buffer_; }
  const DtmfBuffer& dtmf_buffer_for_test() const { return dtmf_buffer_; }
  const TimestampScaler& timestamp_scaler_for_test() const { return timestamp_scaler_; }
  int fs_hz_for_test() const { return fs_hz_; }
  DtxModes dtx_mode_for_test() const { return dtx_mode_; }
  int same_sequence_run_for_test() const { return same_seq_run_; }
  const LocalCng& local_cng_for_test() const { return *context_->local_cng(); }
  int sync_buffer_channels_for_test() const { return static_cast<int>(context_->channels()); }
  Modes last_mode_for_test() const { return context_->last_mode; }
  int buffer_level_for_test() const { return buffer_level_filter_->filtered_current_level(); }
  unsigned aac_fifo_samples_for_test() const { return aac_fifo_ ? aac_fifo_->count() : 0; }

 private:
  int InsertPacketInternal(const TavixRtcRTPHeader& header, const uint8_t* payload,
                           int length_bytes, uint32_t receive_timestamp, bool is_sync_packet);
  int GetAudioInternal(size_t max_length, int16_t* output, int* samples_per_channel,
                       int* num_channels);
  int GetDecision(Operations* operation, PacketList* packet_list, DtmfEvent* dtmf_event,
                  bool* play_dtmf);
  int ExtractPackets(int required_samples, PacketList* packet_list);
  int Decode(PacketList* packet_list, Operations* operation, int* decoded_length,
             AudioDecoder::SpeechType* speech_type);
  int DecodeLoop(PacketList* packet_list, Operations* operation, AudioDecoder* decoder,
                 int* decoded_length, AudioDecoder::SpeechType* speech_type);
  int DoExpand(bool play_dtmf);
  int DoRfc3389Cng(PacketList* packet_list, bool play_dtmf);
  void DoCodecInternalCng();
  int DoDtmf(const DtmfEvent& dtmf_event, bool* play_dtmf);
  void DoAlternativePlc(bool increase_timestamp);
  int DtmfOverdub(const DtmfEvent& dtmf_event, size_t num_channels, int16_t* output) const;
  void SetSampleRateAndChannels(int fs_hz, size_t channels);
  uint8_t SelectCngPlType() const;
  // Frame length in the payload type's own RTP clock.
  uint32_t ExternalFrameLength(uint8_t payload_type) const;
  bool ComfortNoiseInUse() const { return current_cng_rtp_payload_type_ != 0xFF; }
  void ResetRateState(int fs_hz);

  const NetJitter::Config config_;
  Clock* const clock_;
  std::unique_ptr<CriticalSectionWrapper> crit_;
  std::unique_ptr<BufferLevelFilter> buffer_level_filter_;
  std::unique_ptr<DecoderDatabase> decoder_database_;
  std::unique_ptr<DelayPeakDetector> delay_peak_detector_;
  std::unique_ptr<DelayManager> delay_manager_;
  DtmfBuffer dtmf_buffer_;
  PacketBuffer packet_buffer_;
  PayloadSplitter payload_splitter_;
  TimestampScaler timestamp_scaler_;
  Rtcp rtcp_;
  StatisticsCalculator stats_;
  std::unique_ptr<NetJitterContext> context_;
  std::unique_ptr<DecisionLogic> decision_logic_;
  LbrStream lbr_stream_;
  std::unique_ptr<AudioFilePCMBuffer> aac_fifo_;
  std::unique_ptr<Recap> recap_;

  int fs_hz_;
  int fs_mult_;
  int output_size_samples_;
  std::vector<int16_t> decoded_buffer_;
  // Second block of the same size for decoder side paths (AAC, codec noise,
  // codec concealment, repetition), so no block allocates.
  std::vector<int16_t> scratch_;
  uint32_t playout_timestamp_;
  uint32_t last_output_position_;
  bool new_codec_;
  uint32_t timestamp_;
  bool reset_decoder_;
  uint8_t current_rtp_payload_type_;
  uint8_t current_cng_rtp_payload_type_;
  uint32_t ssrc_;
  bool first_packet_;
  int error_code_;
  int decoder_error_code_;
  int decoded_packet_sequence_number_;
  uint32_t decoded_packet_timestamp_;
  std::vector<uint32_t> duplicate_table_;
  DtxModes dtx_mode_;
  uint16_t last_seq_no_;
  int same_seq_run_;
  uint32_t max_extracted_index_;
  uint32_t min_extracted_index_;
  int pack_size_samples_;
  int pack_frame_count_;
  int pack_option_;
  bool recap_enabled_;
  bool cng_level_corrected_;
  // Comfort noise played in the current period, in samples, and the frames
  // its level correction took while no speech was in the buffer.
  int cng_period_samples_;
  int cng_growth_frames_;
  // Jitter reports: smoothed, last clamped, countdown, derived target, last
  // decay time, decay interval.
  int jitter_smoothed_ms_;
  int jitter_last_ms_;
  int jitter_countdown_;
  int jitter_target_ms_;
  int64_t jitter_decay_time_ms_;
  int jitter_decay_interval_ms_;
  Operations last_operation_;
  size_t last_frame_length_;
};

}  // namespace TavixRTC
