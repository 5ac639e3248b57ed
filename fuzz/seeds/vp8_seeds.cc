// Seeds of the VP8 decoder target: our own streams (standard, three temporal
// layers, feedback mode), each as decoder records, plus one with a skipped
// frame and a copy taken mid-stream.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/seeds/seeds.h"
#include "modules/video_coding/codecs/vp8/vp8_encoder.h"
#include "tests/support/video_source.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes synthetic 64 by 48 pictures and rewrites the resulting streams as decoder records.
// Encode drives one encoder whose callback, Collect, gathers frame bytes, key flags and temporal
// indices in three vectors that grow in step. Records then walks them by a shared index and may
// leave out one frame or flag one for a copy. The encoder is gone by then, so Collect has to hold
// its own copy of the bytes.
struct Collect : public TavixRTC::EncodedImageCallback {
  int32_t Encoded(TavixRTC::EncodedImage& image, const TavixRTC::CodecSpecificInfo* info,
                  const TavixRTC::RTPFragmentationHeader*, unsigned int, int) override {
    frames.emplace_back(image._buffer, image._buffer + image._length);
    keys.push_back(image._frameType == TavixRTC::kKeyFrame);
    tidx.push_back(info ? info->codecSpecific.VP8.temporalIdx : 0);
    return 0;
  }
  int32_t EncodeSEI(char**, int*) override { return 0; }
  std::vector<Bytes> frames;
  std::vector<bool> keys;
  std::vector<uint8_t> tidx;
};

Collect Encode(int layers, bool feedback, int count) {
  TavixRTC::VP8EncoderImpl enc;
  Collect sink;
  TavixRTC::VideoCodec c;
  memset(&c, 0, sizeof(c));
  c.codecType = TavixRTC::kVideoCodecVP8;
  c.width = 64;
  c.height = 48;
  c.startBitrate = 100;
  c.maxBitrate = 200;
  c.maxFramerate = 15;
  c.qpMax = 56;
  c.codecSpecific.VP8.numberOfTemporalLayers = static_cast<uint8_t>(layers);
  c.codecSpecific.VP8.feedbackModeOn = feedback;
  // If initialisation fails the sink comes back empty, and Records then yields just its mode byte.
  if (enc.InitEncode(&c, 1, 1200) != 0) return sink;
  enc.RegisterEncodeCompleteCallback(&sink);
  kolvane::test::VideoSource src(64, 48, 7);
  for (int i = 0; i < count; ++i) {
    kolvane::test::I420Picture pic = src.Frame(i);
    TavixRTC::I420VideoFrame frame;
    frame.CreateFrame(pic.stride[0] * 48, pic.data(0), pic.stride[1] * 24, pic.data(1),
                      pic.stride[2] * 24, pic.data(2), 64, 48, pic.stride[0], pic.stride[1],
                      pic.stride[2]);
    // 6000 ticks of the 90 kHz video clock make one frame at the 15 a second set above.
    frame.set_timestamp(static_cast<uint32_t>(i * 6000));
    enc.Encode(frame, nullptr, nullptr);
  }
  return sink;
}

Bytes Records(const Collect& s, bool feedback, int skip, int copy_at) {
  kolvane::fuzz::FuzzInputWriter w;
  w.Write<uint8_t>(feedback ? 1 : 0);
  bool missing = false;
  for (size_t i = 0; i < s.frames.size(); ++i) {
    // Comparing as int lets a skip of -1 match no frame; an unsigned comparison would rely on
    // wrapping.
    if (static_cast<int>(i) == skip) {
      missing = true;
      continue;
    }
    uint8_t flags = 4 | 8;
    // Just the first record after the gap carries this bit. With skip 3, frame 4 gets it, and the
    // written frame number jumps from 2 to 4.
    if (missing) flags |= 1;
    if (s.keys[i]) flags |= 2;
    if (static_cast<int>(i) == copy_at) flags |= 32;
    missing = false;
    w.Write<uint8_t>(flags).Write<uint8_t>(s.tidx[i]).Write<int16_t>(static_cast<int16_t>(i));
    w.Chunk(s.frames[i]);
  }
  return w.bytes();
}

}  // namespace

KOLVANE_FUZZ_SEEDS(vp8) {
  const Collect standard = Encode(1, false, 8);
  kolvane::fuzz::WriteSeed("vp8_decoder_fuzzer", "standard", Records(standard, false, -1, -1));
  kolvane::fuzz::WriteSeed("vp8_decoder_fuzzer", "skip_and_copy", Records(standard, false, 3, 5));
  const Collect layered = Encode(3, false, 8);
  kolvane::fuzz::WriteSeed("vp8_decoder_fuzzer", "three_layers", Records(layered, false, -1, 2));
  const Collect feedback = Encode(1, true, 6);
  kolvane::fuzz::WriteSeed("vp8_decoder_fuzzer", "feedback", Records(feedback, true, 2, -1));
}
