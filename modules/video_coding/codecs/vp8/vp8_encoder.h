// The VP8 encoder behind VideoEncoder, over stock libvpx: temporal layers or
// feedback-mode reference selection in the standard mode; in the system's
// own FEC video mode, acknowledged references, oversize drops, the frame-rate
// and resolution recommendation and the back-channel status.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include "modules/video_coding/codecs/vp8/reference_picture_selection.h"
#include "modules/video_coding/codecs/vp8/temporal_layers.h"
#include "modules/video_coding/video_codec_interface.h"
#include "system_wrappers/interface/clock.h"
#include "video_codecs/common/video_denoiser.h"
#include "video_codecs/vp8/vp8_adapt.h"
#include "video_codecs/vp8/vp8_frame_limiter.h"
#include "video_codecs/vp8/vp8_record.h"
#include "video_codecs/vp8/vp8_refs.h"

namespace TavixRTC {

namespace vp8 = kolvane::vp8;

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
  // Frames from a raw I420 file named ..._<width>x<height>.<ext> replace the
  // camera's; a name without the size, a size outside 16..16384 or a file
  // shorter than one frame is refused.
  void StartVideoFile(const char* file_name) override;
  void StopVideoFile() override;
  bool video_file_on() const { return file_on_; }
  // The width and height a file name announces; false when it has none.
  static bool SizeFromFileName(const std::string& name, int* width, int* height);

  // -1 outside -3..3, without a listener, or off the ladder; 0 for step 0.
  int NotifyVideoFrameResize(int step);

  bool own_video_mode() const { return own_mode_; }
  const vp8::Vp8Record& record() const { return record_; }
  // The encoder's current LAST reference (for checks against a decoder).
  bool CopyLastReference(vpx_image_t* out);
  // The low stream's LAST reference.
  bool CopyLowLastReference(vpx_image_t* out);
  // The ladder sizes (level 0 is the configured size).
  int ladder_width(int level) const { return ladder_w_[level]; }
  int ladder_height(int level) const { return ladder_h_[level]; }
  int cpu_speed() const { return cpu_speed_; }
  int max_intra_pct() const { return max_intra_pct_; }
  const vpx_codec_enc_cfg_t& config() const { return cfg_; }
  int pending_acks() const { return pending_ack_count_; }
  // The own mode's frame limiter rate, frames per second.
  double limiter_rate() const { return limiter_.rate(); }
  // The clock whose milliseconds the frame limiter paces by; null (the
  // default) is the wall clock of vp8_time(). Not owned.
  void set_frame_clock(Clock* clock) { frame_clock_ = clock; }
  // The picture id the next frame gets (for tests of its wrap).
  void set_picture_id(int id) { picture_id_ = id & 0x7fff; }

  static VideoEncoder* Create();
  // The rc_max_quantizer that keeps libvpx at or below a base quantiser index.
  static int MaxQuantizerForIndex(int qindex);

 private:
  // Reads the next file picture into our own planes; -1 when the file's
  // picture is smaller than the frame.
  int32_t ReadFilePicture(int width, int height);
  // Points raw_ at our own planes of the given size, allocating them.
  void UseOwnPlanes(int width, int height);
  void Denoise(const I420VideoFrame& frame);
  int32_t EncodeOwnMode(vpx_image_t* img, uint32_t duration, bool key_requested,
                        const I420VideoFrame& frame);
  int32_t EncodeLow(int flags, uint32_t duration);
  int32_t GetEncodedPartitions(const I420VideoFrame& frame, bool skipped);
  // Copies one frame's packets into the output buffer; true when its last
  // packet was seen.
  bool CollectPackets(vpx_codec_ctx_t* ctx, RTPFragmentationHeader* fragments, bool* key,
                      bool* droppable);
  // Delivers the low stream's frame; |coded_key| tells whether libvpx coded
  // it as a key frame.
  int32_t GetEncodedLow(const I420VideoFrame& frame, bool* coded_key = nullptr);
  void ApplyOwnModeRate();
  void ApplyControls();
  bool ReopenEncoder();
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
  unsigned int last_main_index_ = 0;

  // Own-mode state.
  vp8::Vp8Record record_;
  vp8::Vp8AckRefs refs_;
  vp8::Vp8MirrorRefs mirror_;
  // The previous frame was planned as a key frame (for the skip-low rule).
  bool previous_key_ = true;
  vp8::Vp8BufferModel bucket_;
  int32_t pending_acks_[vp8::kMaxAcks] = {0};
  int pending_ack_count_ = 0;
  int target_kbps_ = 0;
  int rtt_ms_ = 0;
  vpx_image_t saved_last_{};
  bool saved_last_alloc_ = false;
  // The adaptation asked for a smaller picture: the next inter frame at this
  // size is coded at the worst quantiser of the size table (libvpx has no
  // control for its base index: its quantiser range is closed to that one
  // value for the frame).
  bool worst_quantizer_next_ = false;
  // The trace category's flag, looked up at initialisation.
  const unsigned char* trace_enabled_ = nullptr;
  unsigned int worst_pinned_width_ = 0;
  int ladder_w_[4] = {0};
  int ladder_h_[4] = {0};

  // Our own copy of the picture, when it must differ from the caller's
  // (file input, denoising): the caller's frame is shared with the preview.
  std::vector<uint8_t> own_planes_;
  VideoDenoiser* denoiser_ = nullptr;
  int denoiser_w_ = 0, denoiser_h_ = 0;
  int denoiser_class_ = -1;
  bool denoise_on_ = false;
  vp8::Vp8FrameLimiter limiter_;
  bool frame_limit_on_ = false;
  Clock* frame_clock_ = nullptr;
  std::mutex file_lock_;
  FILE* file_ = nullptr;
  bool file_on_ = false;
  int file_w_ = 0, file_h_ = 0;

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
