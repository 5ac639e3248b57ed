/*
 * Carries uncompressed I420 pictures through the codec interface. The encoder writes the picture's
 * width and height in front of its planes, and the decoder reads them back to learn how much data
 * must follow. Both hand their result to the registered callback from inside the call, before
 * Encode or Decode returns. Each needs a successful init and a callback first, and answers
 * VIDEO_CODEC_UNINITIALIZED otherwise. No frame depends on an earlier one.
 */
#include "modules/video_coding/codecs/i420.h"

#include <cstring>

#include "common_video/video_frame_utils.h"

namespace TavixRTC {

namespace {
// Two bytes of width and two of height; the planes start at offset 4.
constexpr int kHeaderSize = 4;
// The largest side two header bytes can hold.
constexpr int kMaxSide = 65535;
}  // namespace

I420Encoder::I420Encoder() = default;

I420Encoder::~I420Encoder() { Release(); }

// Also run by the destructor. The registered callback is kept, so a new InitEncode is enough to
// encode again.
int32_t I420Encoder::Release() {
  buffer_.clear();
  buffer_.shrink_to_fit();
  // encoded_image_ only borrows the storage of buffer_, so its pointer must go when that storage
  // does.
  encoded_image_._buffer = nullptr;
  encoded_image_._size = 0;
  inited_ = false;
  return VIDEO_CODEC_OK;
}

// Sizes the buffer for the configured picture, for example 640x480: 460800 bytes of planes plus 4
// makes 460804. Encode adapts if frames arrive in another size.
int32_t I420Encoder::InitEncode(const VideoCodec* codec_settings, int32_t, uint32_t) {
  if (codec_settings == nullptr || codec_settings->width == 0 || codec_settings->height == 0)
    return VIDEO_CODEC_ERR_PARAMETER;
  const int64_t size =
      CalcBufferSize(kI420, codec_settings->width, codec_settings->height) + kHeaderSize;
  buffer_.assign(static_cast<size_t>(size), 0);
  encoded_image_._buffer = buffer_.data();
  encoded_image_._size = static_cast<uint32_t>(size);
  encoded_image_._completeFrame = true;
  inited_ = true;
  return VIDEO_CODEC_OK;
}

int32_t I420Encoder::Encode(const I420VideoFrame& frame, const CodecSpecificInfo*,
                            const std::vector<VideoFrameType>*) {
  if (!inited_ || encoded_complete_callback_ == nullptr) return VIDEO_CODEC_UNINITIALIZED;
  // Checked before the header is written: a width of 65536 would be stored as 00 00, which the
  // decoder refuses as an empty picture.
  if (frame.width() > kMaxSide || frame.height() > kMaxSide) return VIDEO_CODEC_ERR_SIZE;
  const int64_t picture = CalcBufferSize(kI420, frame.width(), frame.height());
  if (picture < 0) return VIDEO_CODEC_ERR_PARAMETER;
  const size_t size = static_cast<size_t>(picture) + kHeaderSize;
  // Frames of an unchanged size reuse the storage. A new size may move it, which is why the
  // image's pointer is taken again afterwards.
  if (buffer_.size() != size) {
    buffer_.assign(size, 0);
    encoded_image_._size = static_cast<uint32_t>(size);
  }
  encoded_image_._buffer = buffer_.data();
  uint8_t* out = buffer_.data();
  // High byte first: a width of 1280 (0x0500) becomes 05 00, a height of 720 (0x02D0) becomes 02
  // D0.
  out[0] = static_cast<uint8_t>(frame.width() >> 8);
  out[1] = static_cast<uint8_t>(frame.width() & 0xFF);
  out[2] = static_cast<uint8_t>(frame.height() >> 8);
  out[3] = static_cast<uint8_t>(frame.height() & 0xFF);
  // The limit passed is the picture size without the header, since writing begins behind it.
  const int written = ExtractBuffer(frame, size - kHeaderSize, out + kHeaderSize);
  if (written < 0) return VIDEO_CODEC_CONVERSION_FAILED;
  encoded_image_._length = static_cast<uint32_t>(written) + kHeaderSize;
  encoded_image_._encodedWidth = frame.width();
  encoded_image_._encodedHeight = frame.height();
  encoded_image_._timeStamp = frame.timestamp();
  encoded_image_.capture_time_ms_ = frame.render_time_ms();
  // Every picture stands alone, so each is marked as a key frame and the requested frame types are
  // not consulted.
  encoded_image_._frameType = kKeyFrame;
  encoded_image_._completeFrame = true;
  encoded_image_.rotation_ = frame.get_rotation();
  // The image points into buffer_, which the next Encode overwrites; a receiver that needs the
  // bytes later has to copy them.
  encoded_complete_callback_->Encoded(encoded_image_, nullptr, nullptr, 0xFFFFFFFFu, 0);
  return VIDEO_CODEC_OK;
}

int32_t I420Encoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  encoded_complete_callback_ = callback;
  return VIDEO_CODEC_OK;
}

I420Decoder::I420Decoder() = default;

I420Decoder::~I420Decoder() { Release(); }

// The configured size is only checked for zero and not stored, because each payload announces its
// own.
int32_t I420Decoder::InitDecode(const VideoCodec* codec_settings, int32_t) {
  if (codec_settings == nullptr || codec_settings->width == 0 || codec_settings->height == 0)
    return VIDEO_CODEC_ERR_PARAMETER;
  inited_ = true;
  return VIDEO_CODEC_OK;
}

int32_t I420Decoder::Decode(const EncodedImage& input_image, bool, const RTPFragmentationHeader*,
                            const CodecSpecificInfo*, int64_t) {
  if (input_image._buffer == nullptr || input_image._length == 0 ||
      !input_image._completeFrame)
    return VIDEO_CODEC_ERR_PARAMETER;
  if (decode_complete_callback_ == nullptr || !inited_) return VIDEO_CODEC_UNINITIALIZED;
  // Must come before the four header bytes are read.
  if (input_image._length < static_cast<uint32_t>(kHeaderSize)) return VIDEO_CODEC_ERROR;
  const uint8_t* in = input_image._buffer;
  const int width = (in[0] << 8) | in[1];
  const int height = (in[2] << 8) | in[3];
  if (width == 0 || height == 0) return VIDEO_CODEC_ERROR;
  // Counted in 64 bits: 65535 x 65535 pictures do not fit in 32.
  const int64_t picture = CalcBufferSize(kI420, width, height);
  // The payload may be longer than the picture but not shorter: 640x480 needs at least 460804
  // bytes, and surplus bytes are ignored.
  if (picture < 0 || static_cast<int64_t>(input_image._length) - kHeaderSize < picture)
    return VIDEO_CODEC_ERROR;
  // Rounded up so that odd widths keep their last chroma column: a width of 5 gives 3.
  const int half_width = (width + 1) / 2;
  if (decoded_image_.CreateEmptyFrame(width, height, width, half_width, half_width) < 0)
    return VIDEO_CODEC_CONVERSION_FAILED;
  const int ret = ConvertToI420(kI420, in + kHeaderSize, 0, 0, width, height,
                                static_cast<size_t>(picture), 0, &decoded_image_);
  if (ret < 0) return VIDEO_CODEC_CONVERSION_FAILED;
  decoded_image_.set_timestamp(input_image._timeStamp);
  decode_complete_callback_->Decoded(0, decoded_image_);
  return VIDEO_CODEC_OK;
}

int32_t I420Decoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  decode_complete_callback_ = callback;
  return VIDEO_CODEC_OK;
}

// Keeps the callback and the picture; InitDecode makes the decoder usable again.
int32_t I420Decoder::Release() {
  inited_ = false;
  return VIDEO_CODEC_OK;
}

}  // namespace TavixRTC
