// The audio coding module's send side (the receive side answers -1 until its
// receiver is built).
#pragma once

#include <stdint.h>

#include <memory>

#include "common_audio/audio_frame/audio_frame.h"
#include "modules/audio_coding/main/acm2/acm_codec_database.h"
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

  int InitializeReceiver() override { return -1; }
  int ResetDecoder() override { return -1; }
  int ReceiveFrequency() const override { return -1; }
  int PlayoutFrequency() const override { return -1; }
  int RegisterReceiveCodec(const CodecInst&) override { return -1; }
  int UnregisterReceiveCodec(uint8_t) override { return -1; }
  int ReceiveCodec(CodecInst*) const override { return -1; }
  int IncomingPacket(const uint8_t*, int32_t, const TavixRtcRTPHeader&) override { return -1; }
  int IncomingPayload(const uint8_t*, int32_t, uint8_t, uint32_t, uint16_t) override { return -1; }
  int SetMinimumPlayoutDelay(int) override { return -1; }
  int SetMaximumPlayoutDelay(int) override { return -1; }
  int SetAudioRouting(int) override { return -1; }
  int SetExternalJitterInfo(int, bool) override { return -1; }
  int LeastRequiredDelayMs() const override { return -1; }
  int SetDtmfPlayoutStatus(bool) override { return 0; }
  bool DtmfPlayoutStatus() const override { return true; }
  int PlayoutTimestamp(uint32_t*) override { return -1; }
  int DecoderEstimatedBandwidth() const override { return -1; }
  int SetPlayoutMode(AudioPlayoutMode) override { return -1; }
  AudioPlayoutMode PlayoutMode() const override { return voice; }
  int PlayoutData10Ms(int, AudioFrame*) override { return -1; }

  int SetISACMaxRate(int max_rate_bps) override;
  int SetISACMaxPayloadSize(int max_payload_len_bytes) override;
  int ConfigISACBandwidthEstimator(int init_frame_size_ms, int init_rate_bps,
                                   bool enforce_frame_size) override;
  int SetOpusMaxBandwidth(int bandwidth_hz) override;
  int SetZubeBitRate(int rate) override;

  int NetworkStatistics(ACMNetworkStatistics*) override { return -1; }
  int SetInitialPlayoutDelay(int) override { return -1; }
  int EnableNack(size_t) override { return -1; }
  void DisableNack() override {}
  std::vector<uint16_t> GetNackList(int) const override { return {}; }
  void GetDecodingCallStatistics(AudioDecodingCallStats*) const override {}
  int StartRecapPlaying() override { return -1; }
  int StopRecapPlaying() override { return -1; }
  int SetBweEnable(bool) override { return -1; }
  int PullRecapArray(uint8_t*) override { return -1; }
  int SetRecapFunctionEnable(bool) override { return -1; }
  int SetOriginalPackSize(int, int, int) override { return -1; }
  int SetDtxMode(DtxModes mode) override;
  int RegisterAudioFileCallback(ACMAudioFileCallback* callback) override;
  void ClearCodecInternalBuffer() override;
  int PacketInJitter(uint32_t*) override { return -1; }
  int SupperJitterBufferCMD(uint16_t*) override { return -1; }
  int LostTimestamp(uint32_t*) override { return -1; }
  int MaxMinTSInJitter(uint32_t*, uint32_t*) override { return -1; }
  int MaxMinSeqNumber(uint32_t*, uint32_t*) override { return -1; }
  int MaxDelayInJitter(uint32_t*) override { return -1; }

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
};

}  // namespace acm2
}  // namespace TavixRTC
