// The audio coding module: the send side, and the receive side over its
// receiver and jitter buffer.
#pragma once

#include <stdint.h>

#include <memory>

#include "common_audio/audio_frame/audio_frame.h"
#include "modules/audio_coding/main/acm2/acm_codec_database.h"
#include "modules/audio_coding/main/acm2/acm_receiver.h"
#include "modules/audio_coding/main/acm2/acm_resampler.h"
#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {
namespace acm2 {

class ACMGenericCodec;

// Mixes a stereo frame down to mono; -1 for more than 960 samples per channel.
int DownMix(const AudioFrame& frame, int16_t* out_buff);

class AudioCodingModuleImpl : public AudioCodingModule {
 public:
  enum { kRedBufferBytes = 7680, kMaxRemixSamples = 960, kMaxResampledSamples = 3840 };
  // The largest block of redundancy an RFC 2198 header can describe, and the
  // largest time offset.
  enum { kMaxRedBlockBytes = 1023, kMaxRedTimeOffset = 16383 };

  AudioCodingModuleImpl(const Config* config, int id, Clock* clock);
  ~AudioCodingModuleImpl() override;

  int32_t ChangeUniqueId(const int32_t id) override;
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  int InitializeSender() override;
  int ResetEncoder() override;
  int RegisterSendCodec(const CodecInst& send_codec) override;
  int RegisterSecondarySendCodec(const CodecInst& send_codec) override;
  void UnregisterSecondarySendCodec() override;
  int SendCodec(CodecInst* current_send_codec) const override;
  int SecondarySendCodec(CodecInst* secondary_codec) const override;
  int SendFrequency() const override;
  int SendBitrate() const override;
  int SetReceivedEstimatedBandwidth(int bw) override;
  int RegisterTransportCallback(AudioPacketizationCallback* transport) override;
  int Add10MsData(const AudioFrame& audio_frame) override;
  int SetREDStatus(bool enable_red) override;
  bool REDStatus() const override;
  int SetCodecFEC(bool enable_codec_fec) override;
  bool CodecFEC() const override;
  int SetPacketLossRate(int packet_loss_rate) override;
  int SetVAD(bool enable_dtx, bool enable_vad, ACMVADMode vad_mode) override;
  int VAD(bool* dtx_enabled, bool* vad_enabled, ACMVADMode* vad_mode) const override;
  int ReplaceInternalDTXWithTavixRtc(bool use_tavixrtc_dtx) override;
  int IsInternalDTXReplacedWithTavixRtc(bool* uses_tavixrtc_dtx) override;
  int RegisterVADCallback(ACMVADCallback* vad_callback) override;

  int InitializeReceiver() override;
  int ResetDecoder() override { return 0; }
  int ReceiveFrequency() const override;
  int PlayoutFrequency() const override;
  int RegisterReceiveCodec(const CodecInst& receive_codec) override;
  int UnregisterReceiveCodec(uint8_t payload_type) override;
  int ReceiveCodec(CodecInst* current_codec) const override;
  int IncomingPacket(const uint8_t* incoming_payload, int32_t payload_length,
                     const TavixRtcRTPHeader& rtp_info) override;
  int IncomingPayload(const uint8_t* incoming_payload, int32_t payload_length,
                      uint8_t payload_type, uint32_t timestamp, uint16_t seq) override;
  int SetMinimumPlayoutDelay(int time_ms) override;
  int SetMaximumPlayoutDelay(int time_ms) override;
  int SetAudioRouting(int routing) override;
  int SetExternalJitterInfo(int jitter, bool enable) override;
  int LeastRequiredDelayMs() const override;
  int SetDtmfPlayoutStatus(bool) override { return 0; }
  bool DtmfPlayoutStatus() const override { return true; }
  int PlayoutTimestamp(uint32_t* timestamp) override;
  void FlushReceiveBuffers() override;
  int DecoderEstimatedBandwidth() const override;
  int SetPlayoutMode(AudioPlayoutMode mode) override;
  AudioPlayoutMode PlayoutMode() const override;
  int PlayoutData10Ms(int desired_freq_hz, AudioFrame* audio_frame) override;

  int SetISACMaxRate(int max_rate_bps) override;
  int SetISACMaxPayloadSize(int max_payload_len_bytes) override;
  int ConfigISACBandwidthEstimator(int init_frame_size_ms, int init_rate_bps,
                                   bool enforce_frame_size) override;
  int SetOpusMaxBandwidth(int bandwidth_hz) override;
  int SetZubeBitRate(int rate) override;

  int NetworkStatistics(ACMNetworkStatistics* statistics) override;
  int SetInitialPlayoutDelay(int delay_ms) override;
  int EnableNack(size_t max_nack_list_size) override;
  void DisableNack() override;
  std::vector<uint16_t> GetNackList(int round_trip_time_ms) const override;
  void GetDecodingCallStatistics(AudioDecodingCallStats* call_stats) const override;
  int StartRecapPlaying() override;
  int StopRecapPlaying() override;
  int SetBweEnable(bool enable) override;
  int PullRecapArray(uint8_t* recap) override;
  int SetRecapFunctionEnable(bool enable) override;
  int SetOriginalPackSize(int pack_size, int frame_count, int option) override;
  int SetDtxMode(DtxModes mode) override;
  int RegisterAudioFileCallback(ACMAudioFileCallback* callback) override;
  void ClearCodecInternalBuffer() override;
  int PacketInJitter(uint32_t* packets) override;
  int SupperJitterBufferCMD(uint16_t* cmd) override;
  int LostTimestamp(uint32_t* timestamp) override;
  int MaxMinTSInJitter(uint32_t* max_ts, uint32_t* min_ts) override;
  int MaxMinSeqNumber(uint32_t* max_seq, uint32_t* min_seq) override;
  int MaxDelayInJitter(uint32_t* delay) override;

  // The receiver and the module's clock, for inspection.
  AcmReceiver* receiver() { return &receiver_; }
  Clock* clock() const { return clock_; }
  // With a jitter buffer of the caller's (tests); taken over.
  AudioCodingModuleImpl(const Config* config, int id, Clock* clock, NetJitter* jitter);

  int REDPayloadISAC(int isac_rate, int isac_bw_estimate, uint8_t* payload, int16_t* length_bytes);
  void DestructEncoderInst(void* inst);
  // The send wrapper, for inspection (null without a send codec).
  ACMGenericCodec* send_encoder() const;

 private:
  int ProcessSingleStream();
  int ProcessDualStream();
  bool HaveValidEncoder(const char* caller_name) const;
  // The registered send wrapper, or null (no trace).
  ACMGenericCodec* RegisteredEncoder() const;
  ACMGenericCodec* CreateCodec(const CodecInst& codec);
  int PreprocessToAddData(const AudioFrame& in_frame, const AudioFrame** ptr_out);
  void ResetFragmentation(int vector_size);
  int SetVADLocked(bool enable_dtx, bool enable_vad, ACMVADMode vad_mode);
  int InitializeReceiverSafe();
  static NetJitter::Config JitterConfig(const Config* config, Clock* clock);
  bool IsCngPayloadType(uint8_t pt) const;

  const Config* config_;
  std::unique_ptr<CriticalSectionWrapper> acm_crit_sect_;
  int32_t id_;
  uint32_t expected_codec_ts_;
  uint32_t expected_in_ts_;
  CodecInst send_codec_inst_;
  uint8_t cng_nb_pltype_;
  uint8_t cng_wb_pltype_;
  uint8_t cng_swb_pltype_;
  uint8_t cng_fb_pltype_;
  int32_t zube_send_rate_;
  uint8_t red_pltype_;
  bool vad_enabled_;
  bool dtx_enabled_;
  DtxModes dtx_mode_;
  int32_t zube_dtx_counter_;
  ACMVADMode vad_mode_;
  ACMGenericCodec* codecs_[ACMCodecDB::kMaxNumCodecs];
  int mirror_codec_idx_[ACMCodecDB::kMaxNumCodecs];
  bool stereo_send_;
  int current_send_codec_idx_;
  bool send_codec_registered_;
  ACMResampler resampler_;
  bool is_first_red_;
  bool red_enabled_;
  uint8_t* red_buffer_;
  RTPFragmentationHeader fragmentation_;
  uint32_t last_red_timestamp_;
  bool codec_fec_enabled_;
  uint8_t previous_pltype_;
  AudioFrame preprocess_frame_;
  CodecInst secondary_send_codec_inst_;
  std::unique_ptr<ACMGenericCodec> secondary_encoder_;
  bool first_10ms_data_;
  std::unique_ptr<CriticalSectionWrapper> callback_crit_sect_;
  AudioPacketizationCallback* packetization_callback_;
  ACMVADCallback* vad_callback_;
  ACMAudioFileCallback* audio_file_callback_;
  Clock* clock_;

  // Receive side.
  AcmReceiver receiver_;
  bool receiver_initialized_ = false;
  std::unique_ptr<TavixRtcRTPHeader> aux_rtp_header_;
  int stale_timestamp_count_ = 0;
  // The write count of the speaker-mute parameter this receiver last acted on.
  unsigned long long mute_write_count_ = 0;
};

}  // namespace acm2
}  // namespace TavixRTC
