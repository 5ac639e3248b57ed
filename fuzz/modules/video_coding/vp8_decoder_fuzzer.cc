// Received VP8 frames into the VP8 decoder: any bytes, frame types that may
// contradict them, missing-frame marks and codec information, lengths that
// may exceed the buffer, with feedback mode on or off, and copies of the
// decoder taken mid-stream.
//
// Input: one byte of settings (bit 0 feedback mode), then records of
//   u8 flags (bit 0 missing frames, bit 1 key frame, bit 2 complete, bit 3
//   codec info present, bit 4 length beyond the buffer, bit 5 take a copy),
//   u8 temporal index, i16 picture id, u16 length and the frame bytes.
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "modules/video_coding/codecs/vp8/vp8_decoder.h"

namespace {

class Check : public TavixRTC::DecodedImageCallback {
 public:
  int32_t Decoded(unsigned int, TavixRTC::I420VideoFrame& frame) override {
    unsigned sum = 0;
    for (int p = 0; p < TavixRTC::kNumOfPlanes; ++p) {
      const TavixRTC::PlaneType type = static_cast<TavixRTC::PlaneType>(p);
      const int w = p == 0 ? frame.width() : (frame.width() + 1) / 2;
      const int h = p == 0 ? frame.height() : (frame.height() + 1) / 2;
      for (int r = 0; r < h; ++r) sum += frame.buffer(type)[r * frame.stride(type) + w - 1];
    }
    last_sum = sum;
    return 0;
  }
  unsigned last_sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kolvane::fuzz::FuzzInput in(data, size);
  TavixRTC::VideoCodec codec{};
  codec.codecType = TavixRTC::kVideoCodecVP8;
  codec.codecSpecific.VP8.feedbackModeOn = in.ReadBool();
  TavixRTC::VP8DecoderImpl decoder;
  Check check;
  if (decoder.InitDecode(&codec, 1) != 0) return 0;
  decoder.RegisterDecodeCompleteCallback(&check);
  std::unique_ptr<TavixRTC::VideoDecoder> copy;
  Check copy_check;
  int records = 0;
  while (!in.empty() && records++ < 64) {
    const uint8_t flags = in.Read<uint8_t>();
    TavixRTC::CodecSpecificInfo info{};
    info.codecType = TavixRTC::kVideoCodecVP8;
    info.codecSpecific.VP8.temporalIdx = in.Read<uint8_t>();
    info.codecSpecific.VP8.pictureId = in.Read<int16_t>();
    std::vector<uint8_t> frame = in.ReadChunk();
    TavixRTC::EncodedImage image;
    image._buffer = frame.empty() ? nullptr : frame.data();
    image._size = static_cast<uint32_t>(frame.size());
    image._length = image._size + ((flags & 16) ? 1 : 0);
    image._frameType = (flags & 2) ? TavixRTC::kKeyFrame : TavixRTC::kDeltaFrame;
    image._completeFrame = (flags & 4) != 0;
    const TavixRTC::CodecSpecificInfo* pinfo = (flags & 8) ? &info : nullptr;
    decoder.Decode(image, (flags & 1) != 0, nullptr, pinfo, 0);
    if (copy) copy->Decode(image, (flags & 1) != 0, nullptr, pinfo, 0);
    if (flags & 32) {
      copy.reset(decoder.Copy());
      if (copy) copy->RegisterDecodeCompleteCallback(&copy_check);
    }
  }
  return 0;
}
