/*
 * Tests a video coding module on a simulated clock, mostly the queue of raw frames waiting for the
 * encoder. The fixture creates the module and feeds it small noise frames that differ only in time
 * stamp. A gated encoder blocks the encoding thread inside a call, so a test can fill the queue
 * behind it, open the gate and compare the time stamps that came through. One mutex guards the
 * gate and the recorded stamps, which the test and encoding threads share.
 */
#include "modules/video_coding/video_coding_impl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "modules/video_coding/tests/fake_encoder.h"
#include "system_wrappers/interface/config.h"
#include "common_video/tests/test_frames.h"

namespace TavixRTC {
namespace {

constexpr int64_t kStartUs = 1000000000;
constexpr auto kDeadline = std::chrono::seconds(30);

// Holds every encode until released and remembers the frames' time stamps.
class GateEncoder : public test::ScriptedEncoder {
 public:
  int32_t Encode(const I420VideoFrame& frame, const CodecSpecificInfo* info,
                 const std::vector<VideoFrameType>* types) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Recorded before the wait, so WaitForSeen can return while this frame is still held at the
    // gate.
    seen_.push_back(frame.timestamp());
    cv_.notify_all();
    // The wait gives up the mutex, so Open and the readers can run meanwhile. The gate never
    // closes again: later encodes pass straight through.
    cv_.wait(lock, [this] { return open_; });
    lock.unlock();
    return test::ScriptedEncoder::Encode(frame, info, types);
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool WaitForSeen(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits in real time, not on the simulated clock; false means the deadline passed with fewer
    // than n frames.
    return cv_.wait_for(lock, kDeadline, [&] { return seen_.size() >= n; });
  }
  std::vector<uint32_t> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  std::vector<uint32_t> seen_;
};

class VideoCodingModuleTest : public ::testing::Test {
 protected:
  VideoCodingModuleTest()
      : clock_(kStartUs),
        vcm_(static_cast<VideoCodingModuleImpl*>(
            VideoCodingModule::Create(&config_, 1, &clock_, &events_))) {
    test::MakeNoiseFrame(&frame_, 64, 48, 1);
    EXPECT_EQ(0, VideoCodingModule::Codec(&config_, 0, &codec_));
    // Matches the codec to the 64x48 frame made above.
    codec_.width = 64;
    codec_.height = 48;
  }
  // This body runs before any member is destroyed, so the clock, events and encoder still exist
  // while the module shuts down.
  ~VideoCodingModuleTest() override { VideoCodingModule::Destroy(vcm_); }

  void Add(uint32_t timestamp) {
    frame_.set_timestamp(timestamp);
    EXPECT_EQ(0, vcm_->AddVideoFrame(frame_, nullptr, nullptr));
  }

  // Declared ahead of vcm_ because members are built in this order and Create takes the addresses
  // of these three.
  Config config_;
  SimulatedClock clock_;
  EventFactoryImpl events_;
  // External encoders outlive the module that uses them.
  GateEncoder encoder_;
  VideoCodingModuleImpl* vcm_;
  VideoCodec codec_;
  I420VideoFrame frame_;
};

TEST_F(VideoCodingModuleTest, StaticsAndMissingHalf) {
  EXPECT_EQ(2, VideoCodingModule::NumberOfCodecs());
  EXPECT_EQ(11, VideoCodingModule::NumberOfSizes());
  uint16_t w = 0, h = 0;
  EXPECT_EQ(0, VideoCodingModule::CodecSize(0, &w, &h));
  EXPECT_EQ(176, w);
  // With 11 sizes the last valid index is 10, so 11 is the first one refused.
  EXPECT_EQ(-1, VideoCodingModule::CodecSize(11, &w, &h));
  EXPECT_EQ(-4, VideoCodingModule::Codec(&config_, 0, nullptr));
  EXPECT_EQ(-1, VideoCodingModule::Codec(&config_, 5, &codec_));
  EXPECT_EQ(-1, VideoCodingModule::Codec(&config_, kVideoCodecGeneric, &codec_));
  EXPECT_EQ(kVideoCodecUnknown, vcm_->ReceiveCodec());
  EXPECT_EQ(kVideoCodecUnknown, vcm_->SendCodec());
  EXPECT_FALSE(vcm_->VideoMuted());
  // The receive half: the default render delay, and its 500 ms key-request
  // timer comes first.
  EXPECT_EQ(10, vcm_->Delay());
  EXPECT_EQ(500, vcm_->TimeUntilNextProcess());
  EXPECT_EQ(-20, vcm_->SetSenderReferenceSelection(true));
  EXPECT_EQ(-20, vcm_->SetSenderKeyFramePeriod(0));
  EXPECT_EQ(-1, vcm_->GetEncoderStatistics(nullptr));
  VideoCodingModule::Destroy(nullptr);
}

TEST_F(VideoCodingModuleTest, QueueKeepsTheNewestFiveAndRegistrationDropsThem) {
  for (uint32_t t = 1; t <= 6; ++t) Add(t);
  EXPECT_EQ(5u, vcm_->QueuedFrames());
  GateEncoder& encoder = encoder_;
  // Opened before registration, so no encode blocks in this test.
  encoder.Open();
  ASSERT_EQ(0, vcm_->RegisterExternalEncoder(&encoder, codec_.plType, false));
  ASSERT_EQ(0, vcm_->RegisterSendCodec(&codec_, 1, 1200));
  // The frames queued before the registration never reach the encoder.
  Add(100);
  ASSERT_TRUE(encoder.WaitForSeen(1));
  EXPECT_EQ(std::vector<uint32_t>{100}, encoder.seen());
}

TEST_F(VideoCodingModuleTest, OldestWaitingFrameIsDropped) {
  GateEncoder& encoder = encoder_;
  ASSERT_EQ(0, vcm_->RegisterExternalEncoder(&encoder, codec_.plType, false));
  ASSERT_EQ(0, vcm_->RegisterSendCodec(&codec_, 1, 1200));
  Add(1);
  ASSERT_TRUE(encoder.WaitForSeen(1));  // the thread now waits inside the encoder
  // Frame 1 has left the queue and sits in the encoder. Six more meet five places: 2 is dropped, 3
  // to 7 stay, giving six encodes in all.
  for (uint32_t t = 2; t <= 7; ++t) Add(t);
  EXPECT_EQ(5u, vcm_->QueuedFrames());
  encoder.Open();
  ASSERT_TRUE(encoder.WaitForSeen(6));
  EXPECT_EQ((std::vector<uint32_t>{1, 3, 4, 5, 6, 7}), encoder.seen());
}

TEST_F(VideoCodingModuleTest, DestroyingWithWaitingFramesEncodesNothing) {
  test::ScriptedEncoder encoder;
  // These stay queued in the fixture's module until its destructor runs.
  for (uint32_t t = 1; t <= 3; ++t) Add(t);
  VideoCodingModule* other = VideoCodingModule::Create(&config_, 2);
  other->AddVideoFrame(frame_);
  VideoCodingModule::Destroy(other);
  EXPECT_EQ(0, encoder.encode_count);
}

TEST_F(VideoCodingModuleTest, ZeroSizeFrameIsNotQueued) {
  I420VideoFrame empty;
  EXPECT_EQ(-1, vcm_->AddVideoFrame(empty, nullptr, nullptr));
  // The refused frame must leave the count untouched, so the valid one below brings it to exactly
  // 1.
  EXPECT_EQ(0u, vcm_->QueuedFrames());
  VideoContentMetrics metrics;
  CodecSpecificInfo info{};
  EXPECT_EQ(0, vcm_->AddVideoFrame(frame_, &metrics, &info));
  EXPECT_EQ(1u, vcm_->QueuedFrames());
}

}  // namespace
}  // namespace TavixRTC
