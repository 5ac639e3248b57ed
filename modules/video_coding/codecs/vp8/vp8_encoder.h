// The VP8 encoder behind VideoEncoder, over stock libvpx: temporal layers or
// feedback-mode reference selection in the standard mode; in the system's
// own FEC video mode, acknowledged references, oversize drops, the frame-rate
// and resolution recommendation and the back-channel status.
#pragma once

#include <cstdint>
#include <memory>
#include <random>

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include "modules/video_coding/codecs/vp8/reference_picture_selection.h"
#include "modules/video_coding/codecs/vp8/temporal_layers.h"
#include "modules/video_coding/video_codec_interface.h"
#include "video_codecs/vp8/vp8_adapt.h"
#include "video_codecs/vp8/vp8_record.h"
#include "video_codecs/vp8/vp8_refs.h"

namespace TavixRTC {

class VP8EncoderImpl : public VideoEncoder {
 public:
  VP8EncoderImpl();
  ~VP8EncoderImpl() override;

  int32_t InitEncode(const VideoCodec* settings, int32_t number_of_cores,
                     uint32_t max_payload_size) override;
  int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                 const std::vector<VideoFrameType>* frame_types) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override;
  int32_t SetChannelParameters(uint32_t packet_loss, int rtt) override;
  int32_t SetRates(uint32_t new_bitrate_kbit, uint32_t frame_rate) override;
  int32_t SetFrameRateToEncoder(uint32_t) override { return 0; }
  int32_t SetCodecApplicationMode(int) override { return 0; }
  int32_t SetCodecSEIInformation(const char*, int) override { return 0; }
  void SetListener(VideoQualityListener* listener) override { listener_ = listener; }
  int32_t GetEncoderStatistics(EncoderStats* stats) override;
  void SetGlobalBcManager(BcManager* bc) override { bc_ = bc; }
  void SetParasFromVNM(BcManager::EncodeParameters& params) override;

  // -1 outside -3..3, without a listener, or off the ladder; 0 for step 0.
  int NotifyVideoFrameResize(int step);

  bool own_video_mode() const { return own_mode_; }
  const kolvane::vp8::Vp8Record& record() const { return record_; }
  // The encoder's current LAST reference (for checks against a decoder).
  bool CopyLastReference(vpx_image_t* out);
  // The ladder sizes (level 0 is the configured size).
  int ladder_width(int level) const { return ladder_w_[level]; }
  int ladder_height(int level) const { return ladder_h_[level]; }
  int cpu_speed() const { return cpu_speed_; }
  int max_intra_pct() const { return max_intra_pct_; }
  const vpx_codec_enc_cfg_t& config() const { return cfg_; }
  int pending_acks() const { return pending_ack_count_; }

  static VideoEncoder* Create();
  // The rc_max_quantizer that keeps libvpx at or below a base quantiser index.
  static int MaxQuantizerForIndex(int qindex);

 private:
  int32_t EncodeOwnMode(vpx_image_t* img, uint32_t duration, bool key_requested,
                        const I420VideoFrame& frame);
  int32_t EncodeLow(int flags, uint32_t duration);
  int32_t GetEncodedPartitions(const I420VideoFrame& frame, bool skipped);
  // Copies one frame's packets into the output buffer; true when its last
  // packet was seen.
  bool CollectPackets(vpx_codec_ctx_t* ctx, RTPFragmentationHeader* fragments, bool* key,
                      bool* droppable);
  int32_t GetEncodedLow(const I420VideoFrame& frame);
  void ApplyOwnModeRate();
  bool ApplyConfigIfChanged();

  EncodedImageCallback* callback_ = nullptr;
  VideoQualityListener* listener_ = nullptr;
  BcManager* bc_ = nullptr;
  bool inited_ = false;
  VideoCodec codec_{};
  bool own_mode_ = false;
  bool feedback_mode_ = false;
  int cpu_speed_ = -6;
  int max_intra_pct_ = 0;
  uint32_t timestamp_ = 0;
  int picture_id_ = 0;
  std::mt19937 rng_;
  ReferencePictureSelection rps_;
  std::unique_ptr<TemporalLayers> layers_;

  vpx_codec_ctx_t encoder_{};
  vpx_codec_enc_cfg_t cfg_{};
  vpx_codec_enc_cfg_t applied_cfg_{};
  bool encoder_open_ = false;
  vpx_image_t raw_{};

  vpx_codec_ctx_t low_encoder_{};
  vpx_codec_enc_cfg_t low_cfg_{};
  bool low_open_ = false;
  std::vector<uint8_t> low_planes_;
  vpx_image_t low_raw_{};
  bool low_stream_on_ = false;

  EncodedImage image_;
  std::vector<uint8_t> buffer_;
  RTPFragmentationHeader fragmentation_;
  CodecSpecificInfo info_{};
  unsigned int frame_counter_ = 0;

  // Own-mode state.
  kolvane::vp8::Vp8Record record_;
  kolvane::vp8::Vp8AckRefs refs_;
  kolvane::vp8::Vp8BufferModel bucket_;
  int32_t pending_acks_[kolvane::vp8::kMaxAcks] = {0};
  int pending_ack_count_ = 0;
  int target_kbps_ = 0;
  int rtt_ms_ = 0;
  vpx_image_t saved_last_{};
  bool saved_last_alloc_ = false;
  int ladder_w_[4] = {0};
  int ladder_h_[4] = {0};

  // Statistics of the current period.
  int64_t encode_time_ms_ = 0;
  int input_frames_ = 0;
  int skipped_frames_ = 0;
  int encoded_frames_ = 0;
  int64_t qp_sum_ = 0;
  int64_t last_encoded_ms_ = 0;
  int max_gap_ms_ = 0;
};

}  // namespace TavixRTC
