// A scripted encoder for the send half's tests: it answers with the results
// it is given and hands each frame on as a small encoded image.
#pragma once

#include <atomic>
#include <cstring>
#include <deque>
#include <vector>

#include "modules/video_coding/video_codec_interface.h"

namespace TavixRTC {
namespace test {

// Test double whose behaviour is set through its public fields. InitEncode keeps the settings,
// Encode uses them to label its output, and the registered callback receives the image before
// Encode returns.
class ScriptedEncoder : public VideoEncoder {
 public:
  int32_t InitEncode(const VideoCodec* codec, int32_t cores, uint32_t max_payload) override {
    ++init_count;
    last_cores = cores;
    last_max_payload = max_payload;
    codec_ = *codec;
    // The counters and settings are updated first, so a scripted failure still counts as an
    // initialisation and leaves its settings readable.
    return init_result;
  }
  int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo*,
                 const std::vector<VideoFrameType>* types) override {
    ++encode_count;
    // One entry is stored per call, including failing ones: the first requested type, or a delta
    // frame if the list is null or empty.
    requested.push_back(types != nullptr && !types->empty() ? (*types)[0] : kDeltaFrame);
    int32_t result = 0;
    // Queued results are used up one per frame; with an empty queue the frame succeeds.
    if (!results.empty()) {
      result = results.front();
      results.pop_front();
    }
    // An error, or a missing callback, ends the call without an image, though the frame has
    // already been counted.
    if (result != 0 || callback_ == nullptr) return result;
    EncodedImage image;
    image._encodedWidth = frame.width();
    image._encodedHeight = frame.height();
    image._timeStamp = frame.timestamp();
    image._frameType = requested.back();
    // The image points into this member, which the next Encode call overwrites, so a receiver that
    // keeps the data must copy it.
    payload_.assign(encoded_size, 0xAB);
    image._buffer = payload_.data();
    image._length = encoded_size;
    image._size = encoded_size;
    image._completeFrame = true;
    CodecSpecificInfo info;
    // Clears the fields that are not set below, so the receiver never reads leftover stack
    // contents.
    memset(&info, 0, sizeof(info));
    info.codecType = codec_.codecType;
    if (codec_.codecType == kVideoCodecVP8) {
      info.codecSpecific.VP8.pictureId = 7;
      info.codecSpecific.VP8.tl0PicIdx = -1;
      info.codecSpecific.VP8.keyIdx = -1;
      info.codecSpecific.VP8.temporalIdx = 0xFF;
    }
    callback_->Encoded(image, &info, nullptr, 0, 0);
    return 0;
  }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override {
    ++release_count;
    return 0;
  }
  int32_t SetChannelParameters(uint32_t, int) override { return 0; }
  int32_t SetRates(uint32_t kbit, uint32_t fps) override {
    last_rate_kbit = kbit;
    last_fps = fps;
    return 0;
  }
  int32_t SetFrameRateToEncoder(uint32_t) override { return 0; }
  int32_t SetCodecApplicationMode(int) override { return 0; }
  int32_t SetCodecSEIInformation(const char*, int) override { return 0; }
  int32_t GetEncoderStatistics(EncoderStats* stats) override {
    stats->encoded_frames = 1;
    return 0;
  }

  int init_result = 0;
  // The counters are atomic so that a test can watch them while another thread encodes; the plain
  // fields beside them give no such guarantee.
  std::atomic<int> init_count{0};
  std::atomic<int> encode_count{0};
  std::atomic<int> release_count{0};
  int last_cores = 0;
  uint32_t last_max_payload = 0;
  uint32_t last_rate_kbit = 0;
  uint32_t last_fps = 0;
  // Payload size in bytes for the following frames; a test may change it between calls.
  uint32_t encoded_size = 100;
  std::deque<int32_t> results;
  std::vector<VideoFrameType> requested;
  // The settings of the last initialisation.
  const VideoCodec& codec() const { return codec_; }

 private:
  VideoCodec codec_{};
  EncodedImageCallback* callback_ = nullptr;
  std::vector<uint8_t> payload_;
};

// Records what the packetiser is handed.
class RecordingPacketizer : public VCMPacketizationCallback {
 public:
  // Holds copies, since the data and header pointers belong to the caller. has_header tells a null
  // header from one with default values.
  struct Sent {
    FrameType type;
    uint8_t payload_type;
    uint32_t timestamp;
    std::vector<uint8_t> payload;
    bool has_header;
    RTPVideoHeader header;
    uint16_t fragments;
  };
  int32_t SendData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp, int64_t,
                   const uint8_t* data, uint32_t size, const RTPFragmentationHeader& frag,
                   const RTPVideoHeader* header, unsigned int, int) override {
    Sent s{frame_type, payload_type, timestamp, std::vector<uint8_t>(data, data + size),
           header != nullptr, header != nullptr ? *header : RTPVideoHeader(),
           frag.fragmentationVectorSize};
    // Recorded before the scripted result is returned, so rejected sends appear in the list as
    // well.
    sent.push_back(s);
    return result;
  }
  int32_t onEncodeVideoSEI(char**, int*) override { return 0; }
  std::vector<Sent> sent;
  int32_t result = 0;
};

}  // namespace test
}  // namespace TavixRTC
