// Raw-codec payloads from a remote sender into the I420 decoder: the 4-byte
// size header may announce any picture, the payload may hold any part of it.
#include <vector>

#include "fuzz/fuzz_input.h"
#include "modules/video_coding/codecs/i420.h"
#include "common_video/video_frame_utils.h"

namespace {

class Check : public TavixRTC::DecodedImageCallback {
 public:
  int32_t Decoded(unsigned int, TavixRTC::I420VideoFrame& frame) override {
    // Touch every sample the frame claims to have.
    unsigned sum = 0;
    for (int p = 0; p < TavixRTC::kNumOfPlanes; ++p) {
      const TavixRTC::PlaneType type = static_cast<TavixRTC::PlaneType>(p);
      const int w = p == 0 ? frame.width() : (frame.width() + 1) / 2;
      const int h = p == 0 ? frame.height() : (frame.height() + 1) / 2;
      for (int r = 0; r < h; ++r) sum += frame.buffer(type)[r * frame.stride(type) + w - 1];
    }
    last_sum = sum;
    ++count;
    return 0;
  }
  unsigned last_sum = 0;
  int count = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TavixRTC::I420Decoder decoder;
  Check check;
  TavixRTC::VideoCodec codec{};
  codec.width = 16;
  codec.height = 16;
  decoder.InitDecode(&codec, 1);
  decoder.RegisterDecodeCompleteCallback(&check);
  std::vector<uint8_t> copy(data, data + size);  // exactly the given bytes
  TavixRTC::EncodedImage image;
  image._buffer = copy.empty() ? nullptr : copy.data();
  image._length = static_cast<uint32_t>(copy.size());
  image._completeFrame = true;
  const int32_t ret = decoder.Decode(image, false, nullptr, nullptr, 0);
  if (ret == 0) {
    const int w = (copy[0] << 8) | copy[1];
    const int h = (copy[2] << 8) | copy[3];
    if (static_cast<int64_t>(copy.size()) - 4 < TavixRTC::CalcBufferSize(TavixRTC::kI420, w, h))
      kolvane::fuzz::Fail("decoded a picture larger than the payload");
    if (check.count != 1) kolvane::fuzz::Fail("decoded without delivering");
  } else if (check.count != 0) {
    kolvane::fuzz::Fail("delivered a picture for a refused payload");
  }
  return 0;
}
