// The raw codec: I420 pictures behind a 4-byte header (width and height,
// 16-bit big-endian each).
#pragma once

#include <cstdint>
#include <vector>

#include "modules/video_coding/video_codec_interface.h"

namespace TavixRTC {

// InitEncode and RegisterEncodeCompleteCallback may come in either order, but both must precede
// Encode. After Release only InitEncode has to be repeated.
class I420Encoder : public VideoEncoder {
 public:
  I420Encoder();
  ~I420Encoder() override;

  int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                     uint32_t max_payload_size) override;
  int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                 const std::vector<VideoFrameType>* frame_types) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  // Rates are accepted without effect, as the output size follows from the picture's dimensions
  // alone.
  int32_t SetChannelParameters(uint32_t, int) override { return VIDEO_CODEC_OK; }
  int32_t SetRates(uint32_t, uint32_t) override { return VIDEO_CODEC_OK; }
  int32_t CodecConfigParameters(uint8_t*, int32_t) override { return VIDEO_CODEC_OK; }
  // Not carried by the raw codec.
  int32_t SetFrameRateToEncoder(uint32_t) override { return VIDEO_CODEC_ERROR; }
  int32_t SetCodecApplicationMode(int) override { return VIDEO_CODEC_ERROR; }
  int32_t SetCodecSEIInformation(const char*, int) override { return VIDEO_CODEC_ERROR; }

 private:
  bool inited_ = false;
  // Its _buffer points into buffer_ and has to be set again whenever that vector is reallocated.
  EncodedImage encoded_image_;
  std::vector<uint8_t> buffer_;
  // Not owned: it is never deleted here and must stay valid for as long as Encode may be called.
  EncodedImageCallback* encoded_complete_callback_ = nullptr;
};

// Decode needs both InitDecode and a registered callback. The picture size comes from each
// payload, so it may change between frames without a new init.
class I420Decoder : public VideoDecoder {
 public:
  I420Decoder();
  ~I420Decoder() override;

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override;
  // Refuses payloads shorter than the header or than the picture it announces.
  int32_t Decode(const EncodedImage& input_image, bool missing_frames,
                 const RTPFragmentationHeader* fragmentation,
                 const CodecSpecificInfo* codec_specific_info, int64_t render_time_ms) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  // No decoding state passes from one frame to the next, so there is nothing to clear.
  int32_t Reset() override { return VIDEO_CODEC_OK; }
  int32_t SetCodecConfigParameters(const uint8_t*, int32_t) override { return VIDEO_CODEC_OK; }
  // Not carried by the raw codec.
  void SetUid(unsigned int) override {}
  void RegisterBcManager(BcManager*) override {}

 private:
  // Reused for each output; the next Decode overwrites what the callback was given.
  I420VideoFrame decoded_image_;
  bool inited_ = false;
  // Not owned, and kept across Release.
  DecodedImageCallback* decode_complete_callback_ = nullptr;
};

}  // namespace TavixRTC
