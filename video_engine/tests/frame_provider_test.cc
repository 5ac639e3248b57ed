/*
 * Drives a frame provider with recording fakes and checks who gets a frame, in what order, and
 * whether it is copied. Consumers in a test write to one shared log, so a single comparison covers
 * both the calls and their order across consumers. The id given at registration decides a
 * consumer's role: 0 is asked to process a broadcast frame first, while -1 and other ids are not.
 * Tests that check delivery clear the log after registering, because registration itself can
 * report a delay.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "video_engine/capture/vie_frame_provider_base.h"

namespace TavixRTC {
namespace {

class TestProvider : public ViEFrameProviderBase {
 public:
  TestProvider() : ViEFrameProviderBase(4097, 0) {}
  // Counts accepted registrations and deregistrations; the refused ones in the tests below must
  // leave it unchanged.
  void FrameCallbackChanged() override { ++changes; }
  int changes = 0;
};

class RecordingConsumer : public ViEFrameCallback {
 public:
  explicit RecordingConsumer(std::vector<std::string>* log, const char* name, bool accept = true)
      : log_(log), name_(name), accept_(accept) {}
  void DeliverFrame(int id, I420VideoFrame* frame, int, const uint32_t*) override {
    log_->push_back(name_ + " deliver " + std::to_string(id));
    last_frame = frame;
    // Copied during the call, so tests can check the pixel later without reading through
    // last_frame, which this class does not own. It stays -1 when the frame has no luma plane.
    if (frame->buffer(kYPlane)) first_luma = frame->buffer(kYPlane)[0];
  }
  bool ProcessVideoFrame(I420VideoFrame* frame) override {
    log_->push_back(name_ + " process");
    // MakeFrame callers use luma 10, so a 200 seen at delivery shows that this write was passed
    // on.
    if (accept_ && frame->buffer(kYPlane)) frame->buffer(kYPlane)[0] = 200;  // the stage may change pixels
    return accept_;
  }
  void DelayChanged(int id, int delay) override {
    log_->push_back(name_ + " delay " + std::to_string(id) + " " + std::to_string(delay));
  }
  // Fills in the wishes even when it returns -1, so a test can offer large values that the
  // provider has to ignore.
  int GetPreferedFrameSettings(int* w, int* h, int* fr) override {
    *w = pref_w;
    *h = pref_h;
    *fr = pref_fr;
    return pref_valid ? 0 : -1;
  }
  void ProviderDestroyed(int) override {}

  I420VideoFrame* last_frame = nullptr;
  int first_luma = -1;
  int pref_w = 0, pref_h = 0, pref_fr = 0;
  bool pref_valid = false;

 private:
  // Not owned; the log must outlive the consumer.
  std::vector<std::string>* log_;
  std::string name_;
  bool accept_;
};

// Sets only the first luma pixel, the one the consumers read and change. It returns void because
// ASSERT_EQ needs that; a failure there leaves this helper but not the calling test.
void MakeFrame(I420VideoFrame* frame, int luma) {
  ASSERT_EQ(0, frame->CreateEmptyFrame(16, 16, 16, 8, 8));
  frame->buffer(kYPlane)[0] = static_cast<uint8_t>(luma);
}

TEST(FrameProviderTest, RegistrationWritesIdTellsDelayAndRefusesTwice) {
  std::vector<std::string> log;
  TestProvider provider;
  RecordingConsumer encoder(&log, "enc");
  // Set before anyone is registered, so the delay can reach the encoder only through registration.
  provider.SetFrameDelay(40);
  EXPECT_EQ(0, provider.RegisterFrameCallback(0, &encoder));
  EXPECT_EQ(0, encoder.registered_id);
  EXPECT_EQ(1, provider.changes);
  EXPECT_EQ(-1, provider.RegisterFrameCallback(0, &encoder));
  EXPECT_EQ(1, provider.changes);
  // One entry after two attempts: the refused registration reports no delay.
  ASSERT_EQ(1u, log.size());
  EXPECT_EQ("enc delay 4097 40", log[0]);
  EXPECT_TRUE(provider.IsFrameCallbackRegistered(&encoder));
  EXPECT_EQ(0, provider.DeregisterFrameCallback(&encoder));
  EXPECT_EQ(-1, provider.DeregisterFrameCallback(&encoder));
  EXPECT_EQ(2, provider.changes);
  EXPECT_EQ(0, provider.NumberOfRegisteredFrameCallbacks());
}

TEST(FrameProviderTest, BroadcastCopiesForEncoderAndSharesWithRenderer) {
  std::vector<std::string> log;
  TestProvider provider;
  RecordingConsumer renderer(&log, "render");
  RecordingConsumer encoder(&log, "enc");
  RecordingConsumer remote(&log, "remote");
  provider.RegisterFrameCallback(-1, &renderer);
  provider.RegisterFrameCallback(0, &encoder);
  provider.RegisterFrameCallback(1234, &remote);
  log.clear();
  I420VideoFrame frame;
  MakeFrame(&frame, 10);
  provider.DeliverFrame(&frame, -1);
  // Processing comes before both deliveries, although the renderer registered first. The consumer
  // under 1234 gets nothing from a broadcast with id -1.
  std::vector<std::string> want = {"enc process", "render deliver 4097", "enc deliver 4097"};
  EXPECT_EQ(want, log);
  EXPECT_EQ(&frame, renderer.last_frame);
  ASSERT_NE(nullptr, encoder.last_frame);
  EXPECT_NE(&frame, encoder.last_frame);
  // Both see the processed picture.
  EXPECT_EQ(200, renderer.first_luma);
  EXPECT_EQ(200, encoder.first_luma);
  EXPECT_EQ(nullptr, remote.last_frame);

  log.clear();
  // An id that matches a registration reaches that consumer alone, with no processing step.
  provider.DeliverFrame(&frame, 1234);
  EXPECT_EQ(std::vector<std::string>{"remote deliver 1234"}, log);
}

TEST(FrameProviderTest, EncoderVetoStopsTheWholeBroadcast) {
  std::vector<std::string> log;
  TestProvider provider;
  RecordingConsumer renderer(&log, "render");
  RecordingConsumer encoder(&log, "enc", /*accept=*/false);
  provider.RegisterFrameCallback(-1, &renderer);
  provider.RegisterFrameCallback(0, &encoder);
  log.clear();
  I420VideoFrame frame;
  MakeFrame(&frame, 10);
  provider.DeliverFrame(&frame, -1);
  // The renderer misses the frame too, since the encoder is asked before anyone is served.
  EXPECT_EQ(std::vector<std::string>{"enc process"}, log);
  EXPECT_EQ(nullptr, renderer.last_frame);
}

TEST(FrameProviderTest, DelayChangesReachEveryConsumer) {
  std::vector<std::string> log;
  TestProvider provider;
  RecordingConsumer a(&log, "a"), b(&log, "b");
  provider.RegisterFrameCallback(0, &a);
  provider.RegisterFrameCallback(-1, &b);
  log.clear();
  provider.SetFrameDelay(75);
  EXPECT_EQ(75, provider.FrameDelay());
  EXPECT_EQ((std::vector<std::string>{"a delay 4097 75", "b delay 4097 75"}), log);
}

TEST(FrameProviderTest, BestFormatIsTheMaximumOfValidWishes) {
  std::vector<std::string> log;
  TestProvider provider;
  RecordingConsumer a(&log, "a"), b(&log, "b"), c(&log, "c");
  a.pref_valid = true, a.pref_w = 640, a.pref_h = 360, a.pref_fr = 15;
  b.pref_valid = true, b.pref_w = 320, b.pref_h = 480, b.pref_fr = 30;
  c.pref_valid = false, c.pref_w = 1920, c.pref_h = 1080, c.pref_fr = 60;
  int w = -1, h = -1, fr = -1;
  provider.GetBestFormat(&w, &h, &fr);
  // With no consumers the outputs are still written: left untouched, they would add up to -3.
  EXPECT_EQ(0, w + h + fr);
  provider.RegisterFrameCallback(0, &a);
  provider.RegisterFrameCallback(-1, &b);
  provider.RegisterFrameCallback(5, &c);
  provider.GetBestFormat(&w, &h, &fr);
  // Each value is maximised separately: width from a (640 over 320), height and rate from b (480
  // over 360, 30 over 15). The result, 640x480, is a size nobody asked for.
  EXPECT_EQ(640, w);
  EXPECT_EQ(480, h);
  EXPECT_EQ(30, fr);
  for (auto* cb : {&a, &b, &c}) provider.DeregisterFrameCallback(cb);
}

class TestHandle : public NativeHandle {
 public:
  int32_t AddRef() override { return ++refs; }
  // Only counts and never deletes, because the test keeps the handle on the stack.
  int32_t Release() override { return --refs; }
  void* GetHandle() override { return this; }
  int refs = 0;
};

TEST(FrameProviderTest, ATextureFrameGoesUncopiedToASingleConsumer) {
  std::vector<std::string> log;
  TestProvider provider;
  RecordingConsumer encoder(&log, "enc");
  provider.RegisterFrameCallback(0, &encoder);
  TestHandle handle;
  TextureVideoFrame texture(&handle, 64, 48, 90000, 1234);
  log.clear();
  provider.DeliverFrame(&texture, -1);
  // No pixels to process into a copy: the consumer is asked, then gets the frame itself.
  EXPECT_EQ((std::vector<std::string>{"enc process", "enc deliver 4097"}), log);
  EXPECT_EQ(&texture, encoder.last_frame);
  log.clear();
  // No consumer is registered under 777, yet the only one, registered under 0, receives the frame
  // and is not asked to process it.
  provider.DeliverFrame(&texture, 777);
  EXPECT_EQ(std::vector<std::string>{"enc deliver 777"}, log);
  provider.DeregisterFrameCallback(&encoder);
}

}  // namespace
}  // namespace TavixRTC
