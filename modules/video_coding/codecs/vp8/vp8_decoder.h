// The VP8 decoder behind VideoDecoder, over stock libvpx. libvpx has no
// notion of a lost frame, so this wrapper keeps for each of the three
// reference buffers whether it holds an intact picture: a frame is clean
// when libvpx found no corruption and every buffer it predicted from is
// intact, and its verdict passes into the buffers it refreshed.
#pragma once

#include <cstdint>
#include <vector>

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "modules/video_coding/video_codec_interface.h"

namespace TavixRTC {

class VP8DecoderImpl : public VideoDecoder {
 public:
  // Results beside the common ones: a frame before any key frame, and a
  // corrupted frame in feedback mode (ask for a slice-loss indication).
  static constexpr int32_t kUninitializedStream = -40;
  static constexpr int32_t kCorruptedFrame = 2;
  static constexpr uint32_t kMaxFrameBytes = 16u << 20;
  // A key frame names its own size in 14 bits each way; libvpx allocates
  // its buffers for whatever it is told, so a sender's 16383 x 16383 would
  // cost well over a gigabyte. Nothing we send or receive is larger than 4K.
  static constexpr uint32_t kMaxPixels = 4096u * 4096u;

  VP8DecoderImpl();
  ~VP8DecoderImpl() override;

  int32_t InitDecode(const VideoCodec* settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                 const RTPFragmentationHeader* fragmentation,
                 const CodecSpecificInfo* codec_specific_info, int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override;
  int32_t Reset() override;
  VideoDecoder* Copy() override;
  void SetUid(unsigned int uid) override { uid_ = uid; }
  void RegisterBcManager(BcManager* bc) override { bc_ = bc; }
  int GetDecodeTimeMs() override {
    const int t = static_cast<int>(decode_time_ms_);
    decode_time_ms_ = 0;
    return t;
  }
  bool GetIsHardware() override { return false; }

  bool quality_enhancement_on() const { return mfqe_on_; }
  bool own_video_mode() const { return own_mode_; }
  // Reference buffer of libvpx (VP8_LAST_FRAME, ...) copied into |img|.
  bool CopyReference(int which, vpx_image_t* img);

  static VideoDecoder* Create();

 private:
  int32_t InitContext(int cores);
  int32_t ReturnFrame(const vpx_image_t* img, uint32_t timestamp, int mark, int rotation);
  void ResetPositiveCounter() {
    if (propagation_cnt_ > 0) propagation_cnt_ = 0;
  }

  DecodedImageCallback* callback_ = nullptr;
  BcManager* bc_ = nullptr;
  unsigned int uid_ = 0;
  bool inited_ = false;
  bool feedback_mode_ = false;
  bool own_mode_ = false;
  vpx_codec_ctx_t decoder_{};
  bool decoder_open_ = false;
  VideoCodec codec_{};
  I420VideoFrame decoded_image_;
  EncodedImage last_key_frame_;
  std::vector<uint8_t> last_key_buffer_;
  int image_format_ = -1;
  vpx_image_t ref_image_{};
  bool ref_image_alloc_ = false;
  int propagation_cnt_ = -1;
  bool mfqe_on_ = false;
  bool seen_key_ = false;
  int32_t cores_ = 1;
  // Whether LAST, golden and alt-ref hold intact pictures.
  bool intact_[3] = {false, false, false};
  int64_t decode_time_ms_ = 0;
};

}  // namespace TavixRTC
