// The base of every encoder wrapper: the input buffer of 10 ms blocks with
// their timestamps, frame assembly, voice activity detection, generic
// discontinuous transmission with comfort noise, and a reader/writer lock that
// makes each public operation atomic. Operations ending in Safe or beginning
// with Internal run with the lock held exclusively by the caller.
#pragma once

#include <stdint.h>

#include <memory>

#include "modules/audio_coding/main/acm2/acm_common_defs.h"
#include "modules/audio_processing/include/tavixrtc_vad.h"
#include "modules/audio_coding/codecs/comfort_noise/cng.h"
#include "system_wrappers/interface/rw_lock_wrapper.h"

namespace TavixRTC {

class AudioDecoder;

namespace acm2 {

enum {
  kMaxFrameSizeSamples = 7680,     // sample buffer, all channels
  kMaxNumTimestamps = 96,          // one per buffered 10 ms block
  kMaxFrameSizeBytes = 7680,       // one encoded frame
  kMaxVadSamples = 1440,           // 30 ms at 48 kHz
  kMaxNumVadLabels = 6,
};
// Outside the enum: a value above INT_MAX would make every size above unsigned.
constexpr uint32_t kInitialLastTimestamp = 0xD87F3F9F;

class ACMGenericCodec {
 public:
  ACMGenericCodec();
  virtual ~ACMGenericCodec();
  ACMGenericCodec(const ACMGenericCodec&) = delete;
  ACMGenericCodec& operator=(const ACMGenericCodec&) = delete;

  virtual ACMGenericCodec* CreateInstance() = 0;
  virtual int16_t UpdateDecoderSampFreq(int16_t codec_id);
  virtual int16_t UpdateEncoderSampFreq(uint16_t samp_freq_hz);
  virtual int16_t EncoderSampFreq(uint16_t* samp_freq_hz);
  virtual int32_t ConfigISACBandwidthEstimator(uint8_t init_frame_size_msec,
                                               uint16_t init_rate_bps, bool enforce_frame_size);
  virtual int32_t SetISACMaxPayloadSize(uint16_t max_payload_len_bytes);
  virtual int32_t SetISACMaxRate(uint32_t max_rate_bps);
  virtual int16_t REDPayloadISAC(int32_t isac_rate, int16_t isac_bw_estimate, uint8_t* payload,
                                 int16_t* payload_len_bytes);
  virtual int SetOpusMaxBandwidth(int max_bandwidth);
  // DTX status of the split-band codec's last frame: 0 normal, 1 empty, 2 DTX.
  virtual int16_t GetZUBEDTXPkgStatus() { return 0; }
  // Bytes of low-bit-rate redundancy behind the last frame's primary data.
  virtual int16_t GetLbrDataLength() { return 0; }
  // Samples the redundant tail's own frame lies before the payload's timestamp.
  virtual uint32_t GetLbrTimestampBack() { return 0; }
  virtual AudioDecoder* Decoder(int codec_id);
  virtual int SetFEC(bool enable_fec);
  virtual int SetPacketLossRate(int loss_rate);
  virtual void ClearCodecInternalBuffer() {}

  // Public operations, each under the wrapper lock.
  int32_t Add10MsData(uint32_t timestamp, const int16_t* data, uint16_t length_per_channel,
                      uint8_t audio_channel);
  bool HasFrameToEncode() const;
  // Encodes one frame into |bitstream| (room for kMaxFrameSizeBytes): the
  // bytes, or -1.
  int16_t Encode(uint8_t* bitstream, int16_t* bitstream_len_byte, uint32_t* timestamp,
                 TavixRtcACMEncodingType* encoding_type);
  bool EncoderInitialized();
  int16_t EncoderParams(TavixRtcACMCodecParams* enc_params);
  int16_t InitEncoder(TavixRtcACMCodecParams* codec_params, bool force_initialization);
  int16_t ResetEncoder();
  void DestructEncoder();
  int16_t SetBitRate(int32_t bitrate_bps);
  int32_t GetEstimatedBandwidth();
  int32_t SetEstimatedBandwidth(int32_t estimated_bandwidth);
  int32_t GetRedPayload(uint8_t* red_payload, int16_t* payload_bytes);
  int32_t ReplaceInternalDTX(bool replace_internal_dtx);
  int32_t IsInternalDTXReplaced(bool* internal_dtx_replaced);
  void DestructEncoderInst(void* ptr_inst);
  int16_t SetVAD(bool* enable_dtx, bool* enable_vad, ACMVADMode* mode);
  uint32_t EarliestTimestamp() const;
  int16_t SamplesLeftToEncode();
  uint32_t NoMissedSamples() const;
  void ResetNoMissedSamples();
  void IncreaseNoMissedSamples(int16_t num_samples);
  void SetUniqueID(uint32_t id) { unique_id_ = id; }
  bool HasInternalFEC() const { return has_internal_fec_; }
  int16_t codec_id() const { return codec_id_; }
  // Current bit rate (the wrapper's, or the stored parameters').
  int32_t CurrentBitRate();
  int frame_length() const { return frame_len_smpl_; }

 protected:
  virtual int32_t Add10MsDataSafe(uint32_t timestamp, const int16_t* data,
                                  uint16_t length_per_channel, uint8_t audio_channel);
  virtual void DestructEncoderSafe() = 0;
  virtual int16_t SetBitRateSafe(int32_t bitrate_bps);
  virtual int32_t GetEstimatedBandwidthSafe();
  virtual int32_t SetEstimatedBandwidthSafe(int32_t estimated_bandwidth);
  virtual int32_t GetRedPayloadSafe(uint8_t* red_payload, int16_t* payload_bytes);
  virtual int32_t ReplaceInternalDTXSafe(bool replace_internal_dtx);
  virtual int32_t IsInternalDTXReplacedSafe(bool* internal_dtx_replaced);
  virtual int16_t EnableDTX();
  virtual int16_t DisableDTX();
  // Encodes from the sample buffer at the read index into at most |room_bytes|
  // bytes and advances the read index by what it consumed; >= 0 or negative.
  virtual int16_t InternalEncode(uint8_t* bitstream, int16_t* bitstream_len_byte,
                                 int room_bytes) = 0;
  virtual int16_t InternalInitEncoder(TavixRtcACMCodecParams* codec_params) = 0;
  virtual int16_t InternalCreateEncoder() = 0;
  virtual void InternalDestructEncoderInst(void* ptr_inst) = 0;
  virtual int16_t InternalResetEncoder();
  virtual void CurrentRate(int32_t* /*rate_bps*/) {}

  int16_t EncodeSafe(uint8_t* bitstream, int16_t* bitstream_len_byte, uint32_t* timestamp,
                     TavixRtcACMEncodingType* encoding_type);
  int16_t InitEncoderSafe(TavixRtcACMCodecParams* codec_params, bool force_initialization);
  int16_t ResetEncoderSafe();
  int16_t EncoderParamsSafe(TavixRtcACMCodecParams* enc_params);
  int16_t SetVADSafe(bool* enable_dtx, bool* enable_vad, ACMVADMode* mode);
  int16_t CreateEncoder();
  int16_t EnableVAD(ACMVADMode mode);
  void DisableVAD();
  int16_t ProcessFrameVADDTX(uint8_t* bitstream, int16_t* bitstream_len_byte,
                             int16_t* samples_processed);
  // The frame's samples (all channels), and those left behind the read index.
  int FrameSamples() const { return frame_len_smpl_ * num_channels_; }

  int16_t in_audio_ix_write_;
  int16_t in_audio_ix_read_;
  int16_t in_timestamp_ix_write_;
  int16_t* in_audio_;
  uint32_t* in_timestamp_;
  int16_t frame_len_smpl_;
  int16_t num_channels_;
  int16_t codec_id_;
  uint32_t num_missed_samples_;
  bool encoder_exist_;
  bool encoder_initialized_;
  bool has_internal_dtx_;
  VadInst* ptr_vad_inst_;
  bool vad_enabled_;
  ACMVADMode vad_mode_;
  int16_t vad_label_[kMaxNumVadLabels];
  bool dtx_enabled_;
  CNG_enc_inst* ptr_dtx_inst_;
  uint8_t num_lpc_params_;
  bool sent_cn_previous_;
  int16_t prev_frame_cng_;
  bool has_internal_fec_;
  TavixRtcACMCodecParams encoder_params_;
  std::unique_ptr<RWLockWrapper> codec_wrapper_lock_;
  uint32_t last_timestamp_;
  uint32_t unique_id_;
};

}  // namespace acm2
}  // namespace TavixRTC
