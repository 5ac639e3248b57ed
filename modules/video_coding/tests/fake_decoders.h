// A decoder that answers each frame with a picture of its time stamp (or with
// a chosen result), and a render side that records what it is given.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "modules/video_coding/generic_decoder.h"
#include "modules/video_coding/video_codec_interface.h"

namespace TavixRTC {
namespace test {

// Stands in for a real decoder: a test sets the results, passes frames in and compares the time
// stamps that come out.
class EchoDecoder : public VideoDecoder {
 public:
  int32_t InitDecode(const VideoCodec*, int32_t) override {
    ++inits;
    return init_result;
  }
  int32_t Decode(const EncodedImage& image, bool, const RTPFragmentationHeader*,
                 const CodecSpecificInfo*, int64_t) override {
    // Stored before the result is chosen, so frames that are answered with an error are listed
    // too.
    decoded.push_back(image._timeStamp);
    int32_t ret = result;
    // Queued results go first; once the queue is empty, the standing result applies to each
    // further frame.
    if (!results.empty()) {
      ret = results.front();
      results.pop_front();
    }
    // Just a result of 0 produces a picture. It is delivered from inside Decode, so the callback
    // has finished before the caller sees the return value.
    if (ret == 0 && callback != nullptr) {
      I420VideoFrame picture;
      picture.CreateEmptyFrame(16, 16, 16, 8, 8);
      picture.set_timestamp(image._timeStamp);
      callback->Decoded(7, picture);
    }
    return ret;
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* cb) override {
    callback = cb;
    return 0;
  }
  int32_t Release() override {
    ++releases;
    return 0;
  }
  int32_t Reset() override {
    ++resets;
    return 0;
  }
  void SetUid(unsigned int) override {}
  void RegisterBcManager(BcManager*) override {}

  DecodedImageCallback* callback = nullptr;
  std::vector<uint32_t> decoded;
  int32_t result = 0;
  std::deque<int32_t> results;  // taken first, one per frame
  int32_t init_result = 0;
  int inits = 0;
  int releases = 0;
  int resets = 0;
};

// FrameToRender adds one entry to each of three lists, so equal indexes describe the same frame.
class RecordingRenderer : public VCMReceiveCallback {
 public:
  int32_t FrameToRender(unsigned int uid, I420VideoFrame& frame) override {
    uids.push_back(uid);
    timestamps.push_back(frame.timestamp());
    render_times.push_back(frame.render_time_ms());
    return 0;
  }
  void IncomingCodecChanged(const VideoCodec& codec) override { codecs.push_back(codec.plType); }
  std::vector<unsigned int> uids;
  std::vector<uint32_t> timestamps;
  std::vector<int64_t> render_times;
  std::vector<uint8_t> codecs;
};

}  // namespace test
}  // namespace TavixRTC
