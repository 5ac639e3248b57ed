// The send road on real threads: a capture thread preprocesses numbered
// frames and hands them to the coding module, whose encode thread runs the
// raw codec with a real back-channel manager; the packetiser side decodes
// every payload again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "modules/rtp_rtcp/source/bc/bc_manager.h"
#include "modules/video_coding/codecs/i420.h"
#include "modules/video_coding/video_coding.h"
#include "system_wrappers/interface/config.h"
#include "common_video/print_string.h"
#include "common_video/video_frame_utils.h"
#include "video_engine/processing/video_processing.h"

namespace TavixRTC {
namespace {

constexpr uint8_t kRawPayloadType = 96;
constexpr auto kDeadline = std::chrono::seconds(60);

// Frame n: a gradient with n drawn into it, time stamp n x 3000.
void MakeNumberedFrame(int n, I420VideoFrame* frame) {
  frame->CreateEmptyFrame(640, 480, 640, 320, 320);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      frame->buffer(kYPlane)[y * frame->stride(kYPlane) + x] = static_cast<uint8_t>(x + y + n);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      frame->buffer(kUPlane)[y * frame->stride(kUPlane) + x] = static_cast<uint8_t>(x - n);
      frame->buffer(kVPlane)[y * frame->stride(kVPlane) + x] = static_cast<uint8_t>(y + 2 * n);
    }
  PrintStringOnY(frame->buffer(kYPlane), frame->stride(kYPlane), 480, 20, 20, "FRAME %d", n);
  frame->set_timestamp(static_cast<uint32_t>(n) * 3000);
  frame->set_render_time_ms(1000 + n * 33);
}

// The packetiser's side: keeps each payload, optionally holding the encode
// thread inside SendData until released.
class Receiver : public VCMPacketizationCallback {
 public:
  int32_t SendData(FrameType type, uint8_t payload_type, uint32_t timestamp, int64_t,
                   const uint8_t* data, uint32_t size, const RTPFragmentationHeader& frag,
                   const RTPVideoHeader* header, unsigned int, int stream) override {
    std::unique_lock<std::mutex> lock(mutex_);
    Payload p{type, payload_type, timestamp, std::vector<uint8_t>(data, data + size),
              frag.fragmentationVectorSize, header != nullptr, stream};
    payloads_.push_back(std::move(p));
    cv_.notify_all();
    cv_.wait(lock, [this] { return !stalled_; });
    return 0;
  }
  int32_t onEncodeVideoSEI(char**, int*) override { return 0; }

  struct Payload {
    FrameType type;
    uint8_t payload_type;
    uint32_t timestamp;
    std::vector<uint8_t> bytes;
    uint16_t fragments;
    bool has_header;
    int stream;
  };
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kDeadline, [&] { return payloads_.size() >= n; });
  }
  void Stall(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    stalled_ = on;
    cv_.notify_all();
  }
  std::vector<Payload> payloads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return payloads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stalled_ = false;
  std::vector<Payload> payloads_;
};

class KeepDecoded : public DecodedImageCallback {
 public:
  int32_t Decoded(unsigned int, I420VideoFrame& image) override {
    frame.CopyFrame(image);
    return 0;
  }
  I420VideoFrame frame;
};

class SendRoadTest : public ::testing::Test {
 protected:
  SendRoadTest()
      : bc_(&config_, 0),
        vpm_(VideoProcessingModule::Create(1)),
        vcm_(VideoCodingModule::Create(&config_, 1)) {
    vpm_->EnableTemporalDecimation(false);
    vpm_->EnableContentAnalysis(false);
    EXPECT_EQ(0, vpm_->SetTargetResolution(640, 360, 30));
    memset(&codec_, 0, sizeof(codec_));
    codec_.codecType = kVideoCodecGeneric;
    strcpy(codec_.plName, "I420");
    codec_.plType = kRawPayloadType;
    codec_.width = 640;
    codec_.height = 360;
    codec_.startBitrate = 300;
    codec_.maxFramerate = 30;
    vcm_->RegisterTransportCallback(&receiver_);
    vcm_->SetGlobalBcManager(&bc_);
    EXPECT_EQ(0, vcm_->RegisterExternalEncoder(&encoder_, kRawPayloadType, false));
    EXPECT_EQ(0, vcm_->RegisterSendCodec(&codec_, 1, 1200));
  }
  ~SendRoadTest() override {
    receiver_.Stall(false);
    VideoCodingModule::Destroy(vcm_);
    VideoProcessingModule::Destroy(vpm_);
  }

  // On the capture thread: preprocess frame n, remember the result, queue it.
  void CaptureOne(int n) {
    I420VideoFrame captured;
    MakeNumberedFrame(n, &captured);
    I420VideoFrame* processed = nullptr;
    ASSERT_EQ(0, vpm_->PreprocessFrame(captured, &processed, 0, 640, 360));
    const I420VideoFrame& out = processed != nullptr ? *processed : captured;
    {
      std::lock_guard<std::mutex> lock(sent_mutex_);
      sent_[out.timestamp()].CopyFrame(out);
    }
    ASSERT_EQ(0, vcm_->AddVideoFrame(out));
  }

  Config config_;
  BcManager bc_;
  I420Encoder encoder_;
  Receiver receiver_;
  VideoProcessingModule* vpm_;
  VideoCodingModule* vcm_;
  VideoCodec codec_;
  std::mutex sent_mutex_;
  std::map<uint32_t, I420VideoFrame> sent_;
};

TEST_F(SendRoadTest, ThreeHundredFramesArriveIntactAndInOrder) {
  std::thread capture([this] {
    for (int n = 1; n <= 300; ++n) {
      // At most three frames in flight: nothing is dropped from the queue.
      if (n > 3) {
        ASSERT_TRUE(receiver_.WaitFor(n - 3));
      }
      CaptureOne(n);
    }
  });
  capture.join();
  ASSERT_TRUE(receiver_.WaitFor(300));
  std::vector<Receiver::Payload> payloads = receiver_.payloads();
  ASSERT_EQ(300u, payloads.size());

  I420Decoder decoder;
  KeepDecoded decoded;
  ASSERT_EQ(0, decoder.InitDecode(&codec_, 1));
  decoder.RegisterDecodeCompleteCallback(&decoded);
  for (int n = 1; n <= 300; ++n) {
    const Receiver::Payload& p = payloads[n - 1];
    ASSERT_EQ(static_cast<uint32_t>(n) * 3000, p.timestamp);
    EXPECT_EQ(kVideoFrameKey, p.type);
    EXPECT_EQ(kRawPayloadType, p.payload_type);
    EXPECT_EQ(0, p.fragments);
    EXPECT_FALSE(p.has_header);
    EXPECT_EQ(0, p.stream);
    ASSERT_EQ(4u + 640u * 360u * 3u / 2u, p.bytes.size());
    ASSERT_EQ((std::vector<uint8_t>{0x02, 0x80, 0x01, 0x68}),
              std::vector<uint8_t>(p.bytes.begin(), p.bytes.begin() + 4));
    EncodedImage image;
    image._buffer = const_cast<uint8_t*>(p.bytes.data());
    image._length = p.bytes.size();
    image._completeFrame = true;
    image._timeStamp = p.timestamp;
    ASSERT_EQ(0, decoder.Decode(image, false, nullptr, nullptr, 0));
    std::lock_guard<std::mutex> lock(sent_mutex_);
    ASSERT_EQ(48.0, I420PSNR(&sent_[p.timestamp], &decoded.frame)) << n;
  }
}

TEST_F(SendRoadTest, StalledTransportDropsTheOldest) {
  receiver_.Stall(true);
  std::thread capture([this] {
    CaptureOne(1);
    // The encode thread now waits inside the packetiser with frame 1.
    ASSERT_TRUE(receiver_.WaitFor(1));
    for (int n = 2; n <= 21; ++n) CaptureOne(n);
  });
  capture.join();
  receiver_.Stall(false);
  ASSERT_TRUE(receiver_.WaitFor(6));
  std::vector<uint32_t> numbers;
  for (const Receiver::Payload& p : receiver_.payloads()) numbers.push_back(p.timestamp / 3000);
  EXPECT_EQ((std::vector<uint32_t>{1, 17, 18, 19, 20, 21}), numbers);
}

}  // namespace
}  // namespace TavixRTC
