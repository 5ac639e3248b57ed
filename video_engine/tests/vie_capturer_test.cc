/*
 * Drives capturers and the input manager from end to end: pictures go in through an external
 * module, a simulated camera, a desktop frame or an X server, and come out at consumers that
 * record their size, number and pixels. Delivery happens on another thread, so the tests wait on a
 * condition variable before they judge a result, and they deregister a consumer before it goes out
 * of scope. Expected pixels come from libyuv or from the pushed picture itself, and both sides are
 * packed without row padding before they are compared. The fixtures own the parameters, the
 * context and the process thread, which have to outlive the capturers and managers built on them.
 */
#include <gtest/gtest.h>
#include <libyuv.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/avfoundation/capture.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"
#include "video_engine/capture/camera/video_capture_impl.h"
#include "video_engine/capture/camera/camera_session.h"
#include "video_engine/capture/vie_capturer.h"
#include "video_engine/capture/vie_input_manager.h"

namespace TavixRTC {
namespace {

// Keeps sizes, numbers and a copy of the latest picture, so a test can still look at them after
// the delivering call has returned. The mutex guards the vectors and |last|; a test that reads
// them while frames may still arrive has to take it.
class Consumer : public ViEFrameCallback {
 public:
  void DeliverFrame(int, I420VideoFrame* frame, int, const uint32_t*) override {
    std::lock_guard<std::mutex> lock(mutex);
    widths.push_back(frame->width());
    heights.push_back(frame->height());
    // The number is read out of the luma pixels themselves. The stepped camera test requires these
    // numbers to rise; the tests that push random noise leave them unread.
    numbers.push_back(platform::ReadFrameNumber(frame->buffer(kYPlane), frame->stride(kYPlane), frame->width(), frame->height()));
    // The copy is made under the same lock as the push_backs, so a waiter that sees n widths also
    // finds the n-th picture, or a later one, complete in |last|.
    last.CopyFrame(*frame);
    cv.notify_all();
  }
  // The answer acts as a veto: a consumer registered with id 0 that returns false here also keeps
  // the picture from the renderers registered with -1.
  bool ProcessVideoFrame(I420VideoFrame*) override { return accept; }
  void DelayChanged(int, int) override {}
  // Returns -1 and leaves the outputs unwritten, which states no wish; WishingConsumer overrides
  // this to state one.
  int GetPreferedFrameSettings(int*, int*, int*) override { return -1; }
  void ProviderDestroyed(int) override {}
  // Counts deliveries since construction, not since the call, so a test that wants one more
  // picture passes its earlier count plus one. Pictures that came before the call satisfy it at
  // once, and after 20 seconds it gives up with false instead of hanging.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return widths.size() >= n; });
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return widths.size();
  }
  // Atomic because a test flips it while the delivering side may be reading it without the mutex.
  std::atomic<bool> accept{true};
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<int> widths, heights;
  std::vector<int64_t> numbers;
  I420VideoFrame last;
};

// Fills a frame with noise that depends on the seed alone: equal seeds repeat a picture of the
// same size, and different seeds let a comparison tell which picture arrived. A failed ASSERT
// leaves just this helper, and the calling test runs on.
void FillI420(I420VideoFrame* f, int w, int h, uint32_t seed) {
  // Chroma strides round up, so an odd width keeps its last column: 33 luma columns get 17 chroma
  // columns.
  ASSERT_EQ(0, f->CreateEmptyFrame(w, h, w, (w + 1) / 2, (w + 1) / 2));
  std::mt19937 rng(seed);
  for (PlaneType p : {kYPlane, kUPlane, kVPlane})
    for (int i = 0; i < f->allocated_size(p); ++i) f->buffer(p)[i] = static_cast<uint8_t>(rng());
}

// Borrows the planes without copying a pixel, so the frame has to outlive the view and stay
// unchanged while the view is in use. Sizes are narrowed to 16 bits and must not exceed 65535.
VideoFrameI420 View(I420VideoFrame& f) {
  VideoFrameI420 v;
  v.y_plane = f.buffer(kYPlane);
  v.u_plane = f.buffer(kUPlane);
  v.v_plane = f.buffer(kVPlane);
  v.y_pitch = f.stride(kYPlane);
  v.u_pitch = f.stride(kUPlane);
  v.v_pitch = f.stride(kVPlane);
  v.width = static_cast<uint16_t>(f.width());
  v.height = static_cast<uint16_t>(f.height());
  return v;
}

// Copies a rectangle into one tight buffer, Y then U then V, which lets frames with different
// strides compare equal. Chroma sizes round up: 33x10 gives 330 + 2 * 17 * 5 = 500 bytes. Chroma
// offsets round down, so x0 and y0 should be even to keep the planes aligned.
std::vector<uint8_t> Pack(const I420VideoFrame& f, int x0, int y0, int w, int h) {
  std::vector<uint8_t> out;
  for (int r = 0; r < h; ++r) out.insert(out.end(), f.buffer(kYPlane) + (y0 + r) * f.stride(kYPlane) + x0, f.buffer(kYPlane) + (y0 + r) * f.stride(kYPlane) + x0 + w);
  for (PlaneType p : {kUPlane, kVPlane})
    for (int r = 0; r < (h + 1) / 2; ++r)
      out.insert(out.end(), f.buffer(p) + (y0 / 2 + r) * f.stride(p) + x0 / 2, f.buffer(p) + (y0 / 2 + r) * f.stride(p) + x0 / 2 + (w + 1) / 2);
  return out;
}

class CapturerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config.SetContext(&context);
    process = ProcessThread::CreateProcessThread("test");
  }
  // Runs after the test body, when the capturers and managers that are locals of the test and were
  // given this thread are already destroyed.
  void TearDown() override { ProcessThread::DestroyProcessThread(process); }
  // Must stay declared before |context|, which is built from its address; members are built in
  // this order and destroyed in reverse.
  tavix::media::MediaEngineParameterCollection collection;
  tavix::media::MediaEngineContext context{&collection};
  Config config;
  ProcessThread* process = nullptr;
};

TEST_F(CapturerTest, CropsToTheTargetAspectLikeLibyuv) {
  // The target sets a shape, not a size: 320x180 is 16:9, so 640x480 keeps its width and 640 * 180
  // / 320 = 360 rows, while the square 480x480 keeps all rows and 480 columns. A target with a
  // zero or negative side leaves the picture whole.
  struct {
    int src_h;
    int target_w, target_h;
    int crop_w, crop_h;
  } cases[] = {{480, 320, 180, 640, 360}, {480, 480, 480, 480, 480}, {480, -1, -1, 640, 480},
               {480, 0, 360, 640, 480},   {480, 640, 0, 640, 480},     {479, 320, 180, 640, 360}};
  for (auto& c : cases) {
    // 479 rows cut to 360 leave an odd 119: the crop starts at the whole row 59.
    std::unique_ptr<ViECapturer> capturer(ViECapturer::CreateViECapture(&config, 4097, 0, "External Push", 13, process));
    ASSERT_NE(nullptr, capturer);
    Consumer consumer;
    capturer->RegisterFrameCallback(-1, &consumer);
    capturer->SetTargetWidthHeight(c.target_w, c.target_h);
    CaptureCapability cap;
    capturer->Start(cap);
    I420VideoFrame src;
    FillI420(&src, 640, c.src_h, 3);
    ASSERT_EQ(0, capturer->external_capture_module()->IncomingFrameI420(View(src)));
    ASSERT_TRUE(consumer.WaitFor(1));
    EXPECT_EQ(c.crop_w, consumer.widths[0]);
    EXPECT_EQ(c.crop_h, consumer.heights[0]);
    // libyuv's crop of the same picture: rows (src_h - h) / 2 and columns (640 - w) / 2 cut.
    std::vector<uint8_t> want(c.crop_w * c.crop_h * 3 / 2);
    // For 479 rows y0 is (479 - 360) / 2 = 59, so luma starts at row 59 and chroma at row 59 / 2 =
    // 29.
    const int x0 = (640 - c.crop_w) / 2, y0 = (c.src_h - c.crop_h) / 2;
    // libyuv expects the source as one contiguous buffer with no row padding, whatever strides the
    // frame uses. For 479 rows Pack writes 240 chroma rows, the same rounding up that libyuv
    // applies to an odd height.
    std::vector<uint8_t> packed = Pack(src, 0, 0, 640, c.src_h);
    libyuv::ConvertToI420(packed.data(), packed.size(), want.data(), c.crop_w, want.data() + c.crop_w * c.crop_h,
                          c.crop_w / 2, want.data() + c.crop_w * c.crop_h * 5 / 4, c.crop_w / 2, x0, y0, 640, c.src_h,
                          c.crop_w, c.crop_h, libyuv::kRotate0, libyuv::FOURCC_I420);
    EXPECT_TRUE(want == Pack(consumer.last, 0, 0, c.crop_w, c.crop_h))
        << "640x" << c.src_h << " to " << c.target_w << "x" << c.target_h;
    capturer->DeregisterFrameCallback(&consumer);
  }
}

// The source made with a null name runs on a timer. The first half shows that a refusal by the id
// 0 consumer silences the renderer too, the second that an unchanged picture is not sent again on
// later ticks.
TEST_F(CapturerTest, EncoderVetoStopsAllAndTimedSourcesSendOnlyNewPictures) {
  std::unique_ptr<ViECapturer> capturer(ViECapturer::CreateViECapture(&config, 4097, 0, nullptr, 0, process));
  Consumer renderer, encoder;
  // Hold delivery while two pictures arrive.
  I420VideoFrame a, b;
  FillI420(&a, 64, 48, 1);
  FillI420(&b, 64, 48, 2);
  capturer->RegisterFrameCallback(-1, &renderer);
  capturer->RegisterFrameCallback(0, &encoder);
  encoder.accept = false;
  capturer->external_capture_module()->IncomingFrameI420(View(a));
  // The pushes here carry no time of their own, so a pause keeps them at least a millisecond
  // apart.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  capturer->external_capture_module()->IncomingFrameI420(View(b));
  CaptureCapability cap;
  capturer->Start(cap);  // the timer starts ticking
  // At the periods of 66 and 100 ms that timed sources show in these tests, 350 ms holds at least
  // three ticks, so a count of zero means the veto held and not that no tick came.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_EQ(0u, renderer.count());
  encoder.accept = true;
  I420VideoFrame c;
  FillI420(&c, 64, 48, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  capturer->external_capture_module()->IncomingFrameI420(View(c));
  ASSERT_TRUE(renderer.WaitFor(1));
  // A timed source sends only what was pushed since its last delivery.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  EXPECT_EQ(1u, renderer.count());
  // The delivered picture has to be c; a or b here would mean that a vetoed picture had been kept
  // and sent late.
  EXPECT_TRUE(Pack(c, 0, 0, 64, 48) == Pack(renderer.last, 0, 0, 64, 48));
  capturer->DeregisterFrameCallback(&renderer);
  capturer->DeregisterFrameCallback(&encoder);
}

// A capture module that notes what it was asked for and how often, then hands the call on to the
// base class, so the capturer still works with a module that starts for real.
class RecordingModule : public videocapturemodule::VideoCaptureImpl {
 public:
  RecordingModule() : VideoCaptureImpl(1) {}
  int32_t StartCapture(const VideoCaptureCapability& c) override {
    started = c;
    ++starts;
    return VideoCaptureImpl::StartCapture(c);
  }
  // Reports the last requested format as the current one; before the first start that is a
  // default-constructed capability.
  int32_t CaptureSettings(VideoCaptureCapability& settings) override {
    settings = started;
    return 0;
  }
  VideoCaptureCapability started;
  int starts = 0;
};

class WishingConsumer : public Consumer {
 public:
  WishingConsumer(int w, int h, int fps) : w_(w), h_(h), fps_(fps) {}
  int GetPreferedFrameSettings(int* w, int* h, int* fps) override {
    *w = w_, *h = h_, *fps = fps_;
    return 0;
  }

 private:
  int w_, h_, fps_;
};

TEST_F(CapturerTest, ConsumerWishesRestartAnUnfixedCapture) {
  // The test takes a reference of its own, so |module| can be read until the Release at the end,
  // whatever the capturer does with its own.
  auto* module = new RecordingModule;
  module->AddRef();
  std::unique_ptr<ViECapturer> capturer(ViECapturer::CreateViECapture(&config, 4097, 0, module, process));
  // The small wish is below the large one in all three values, so the maxima are 640x360 at 30
  // both with and without it. That is why its removal later must not cause a restart.
  WishingConsumer small(320, 180, 15), large(640, 360, 30);
  capturer->RegisterFrameCallback(0, &small);
  CaptureCapability zero;
  capturer->Start(zero);
  EXPECT_EQ(320, module->started.width);
  EXPECT_EQ(15, module->started.maxFPS);
  EXPECT_EQ(1, module->starts);
  capturer->RegisterFrameCallback(-1, &large);  // a bigger wish: restart at the maxima
  EXPECT_EQ(2, module->starts);
  EXPECT_EQ(640, module->started.width);
  EXPECT_EQ(360, module->started.height);
  EXPECT_EQ(30, module->started.maxFPS);
  capturer->DeregisterFrameCallback(&small);  // the best format is unchanged: no restart
  EXPECT_EQ(2, module->starts);
  capturer->DeregisterFrameCallback(&large);
  // A fixed capability is kept whatever the consumers wish.
  CaptureCapability fixed;
  fixed.width = 1280, fixed.height = 720, fixed.maxFPS = 30, fixed.rawType = kVideoNV12;
  capturer->Stop();
  capturer->Start(fixed);
  // Going from 2 to exactly 3 also shows that the departure of the last consumer did not start the
  // module again.
  EXPECT_EQ(3, module->starts);
  // With no fixed format this wish for 320x180 at 15 would count; after Start(fixed) it must
  // change neither the format nor the number of starts.
  capturer->RegisterFrameCallback(0, &small);
  EXPECT_EQ(3, module->starts);
  EXPECT_EQ(1280, module->started.width);
  EXPECT_EQ(kVideoNV12, module->started.rawType);
  capturer->DeregisterFrameCallback(&small);
  capturer.reset();
  module->Release();
}

// Records a picture and then holds the delivering thread until the test opens the gate. The gate
// stays open afterwards, so later deliveries pass straight through.
class GatedConsumer : public Consumer {
 public:
  void DeliverFrame(int id, I420VideoFrame* frame, int n, const uint32_t* csrcs) override {
    // The base class releases its own mutex before the gate is reached. The gate needs a second
    // mutex, so that the recorded pictures can still be read while the delivery is held.
    Consumer::DeliverFrame(id, frame, n, csrcs);
    std::unique_lock<std::mutex> lock(gate_mutex);
    in_delivery = true;
    gate_cv.notify_all();
    gate_cv.wait(lock, [&] { return open; });
  }
  std::mutex gate_mutex;
  std::condition_variable gate_cv;
  bool in_delivery = false;
  bool open = false;
};

TEST_F(CapturerTest, TwoPicturesBeforeTheThreadWakesDeliverOnlyTheSecond) {
  std::unique_ptr<ViECapturer> capturer(ViECapturer::CreateViECapture(&config, 4097, 0, "External Push", 13, process));
  GatedConsumer consumer;
  capturer->RegisterFrameCallback(-1, &consumer);
  I420VideoFrame x, a, b;
  FillI420(&x, 64, 48, 1);
  FillI420(&a, 64, 48, 2);
  FillI420(&b, 64, 48, 3);
  // The explicit times 1000, 2000 and 3000 keep the three pictures apart without relying on how
  // fast the test runs.
  capturer->external_capture_module()->IncomingFrameI420(View(x), 1000);
  {
    // The capture thread is now held inside the delivery of x.
    std::unique_lock<std::mutex> lock(consumer.gate_mutex);
    ASSERT_TRUE(consumer.gate_cv.wait_for(lock, std::chrono::seconds(20), [&] { return consumer.in_delivery; }));
  }
  // Both pushes have to return while the consumer is still blocked: this same thread opens the
  // gate afterwards, so a push that waited for delivery would never end.
  capturer->external_capture_module()->IncomingFrameI420(View(a), 2000);
  capturer->external_capture_module()->IncomingFrameI420(View(b), 3000);
  {
    std::lock_guard<std::mutex> lock(consumer.gate_mutex);
    consumer.open = true;
    consumer.gate_cv.notify_all();
  }
  ASSERT_TRUE(consumer.WaitFor(2));
  capturer->DeregisterFrameCallback(&consumer);
  std::lock_guard<std::mutex> lock(consumer.mutex);
  // Exactly two deliveries, x and b. Picture a was replaced while the thread was held, so it must
  // neither be sent nor counted.
  EXPECT_EQ(2u, consumer.widths.size());
  EXPECT_TRUE(Pack(b, 0, 0, 64, 48) == Pack(consumer.last, 0, 0, 64, 48));
}

TEST_F(CapturerTest, ZeroCapabilityStartsAt352x288AndTimersFollowTheParameter) {
  auto* module = new RecordingModule;
  module->AddRef();
  std::unique_ptr<ViECapturer> capturer(ViECapturer::CreateViECapture(&config, 4097, 0, module, process));
  CaptureCapability zero;
  // No consumer is registered, so neither the capability nor a wish gives a size and the default
  // format has to appear.
  capturer->Start(zero);
  EXPECT_EQ(352, module->started.width);
  EXPECT_EQ(288, module->started.height);
  EXPECT_EQ(30, module->started.maxFPS);
  EXPECT_EQ(kVideoI420, module->started.rawType);
  EXPECT_EQ(0, capturer->timer_period_ms());  // a camera-like module has no timer
  capturer.reset();
  module->Release();

  // A rate of 15 gives 1000 / 15 = 66 whole milliseconds. Zero and an unreadable value both give
  // 100, which also keeps zero out of the division. External push has no timer, so its period
  // stays 0 whatever the rate is.
  struct {
    const char* name;
    int parameter;
    int period;
  } cases[] = {{nullptr, 15, 66}, {nullptr, 0, 100}, {nullptr, -1, 100}, {"External Push", 15, 0}};
  for (auto& c : cases) {
    // The -1 in the table is just a mark for this branch and is never stored as a rate.
    if (c.parameter >= 0) {
      collection.SetValue("che.video.maxVideoFrameRate", c.parameter);
    } else {
      collection.SetValue("che.video.maxVideoFrameRate", std::string("fast"));  // unreadable as a number
    }
    // The capturer is made after the parameter is stored, so each case gets a new one instead of
    // changing a running one.
    std::unique_ptr<ViECapturer> timed(ViECapturer::CreateViECapture(&config, 4098, 0, c.name, c.name ? 13 : 0, process));
    timed->Start(zero);
    EXPECT_EQ(c.period, timed->timer_period_ms()) << c.parameter;
    timed->Stop();
  }
}

// Has no lock, so it suits tests where the callbacks run on the test's own thread; LockedObserver
// is the one for reports that come from elsewhere.
class Observer : public ViECaptureObserver {
 public:
  void BrightnessAlarm(const int, const int) override {}
  void CaptureFrameRate(const int, const unsigned char rate) override { rates.push_back(rate); }
  void NoPictureAlarm(const int, const int alarm) override { alarms.push_back(alarm); }
  std::vector<int> rates, alarms;
};

TEST_F(CapturerTest, RotationIsPassedInDegrees) {
  std::unique_ptr<ViECapturer> capturer(ViECapturer::CreateViECapture(&config, 4097, 0, "External Push", 13, process));
  Consumer consumer;
  capturer->RegisterFrameCallback(-1, &consumer);
  std::vector<uint8_t> raw(64 * 48 * 3 / 2, 128);
  VideoCaptureCapability c;
  c.width = 64, c.height = 48, c.rawType = kVideoI420, c.maxFPS = 30;
  std::vector<int> rotations;
  int64_t t = 1000;
  for (int degrees : {90, 45, 270, 0}) {
    capturer->SetRotateCapturedFrames(degrees);
    // Pictures go through one at a time: waiting for one more than the count so far stops the next
    // push from replacing this one before its rotation is read.
    const size_t before = consumer.count();
    // The time grows by 1000 with each push, from 2000 to 5000, so no picture repeats the time of
    // the one before.
    capturer->external_capture_module()->IncomingFrame(raw.data(), static_cast<int32_t>(raw.size()), c, t += 1000);
    ASSERT_TRUE(consumer.WaitFor(before + 1));
    // The lock ends with this pass of the loop. It has to, since count() takes the same mutex at
    // the start of the next one.
    std::lock_guard<std::mutex> lock(consumer.mutex);
    rotations.push_back(consumer.last.get_rotation());
  }
  capturer->DeregisterFrameCallback(&consumer);
  EXPECT_EQ((std::vector<int>{90, 90, 270, 0}), rotations);  // 45 is ignored: the last rotation stays
}

TEST_F(CapturerTest, FrameRateSaturatesAtEightBits) {
  std::unique_ptr<ViECapturer> capturer(ViECapturer::CreateViECapture(&config, 4097, 0, nullptr, 0, process));
  Observer observer;
  EXPECT_EQ(0, capturer->RegisterObserver(&observer));
  // A second registration is refused even for the same observer; the slot is free again after
  // DeRegisterObserver.
  EXPECT_EQ(-1, capturer->RegisterObserver(&observer));
  capturer->OnCaptureFrameRate(4097, 30);
  // 300 does not fit the unsigned char of the callback. It has to arrive as the limit 255 and not
  // wrapped to 300 - 256 = 44.
  capturer->OnCaptureFrameRate(4097, 300);
  capturer->OnNoPictureAlarm(4097, Raised);
  EXPECT_EQ((std::vector<int>{30, 255}), observer.rates);
  // A raised alarm reaches the observer as 0, the value the camera removal test looks for as well.
  EXPECT_EQ(std::vector<int>{0}, observer.alarms);
  capturer->DeRegisterObserver();
}

// A desktop frame over pixels the test owns, rows |stride| apart from |data|.
class PixelView : public DesktopFrame {
 public:
  // The last argument is null because the pixels belong to a vector in the test, which has to
  // outlive the frame.
  PixelView(DesktopSize size, int32_t stride, uint8_t* data) : DesktopFrame(size, stride, data, nullptr) {}
};

TEST_F(CapturerTest, DesktopFramesUseTheirOwnStride) {
  // Rows as far apart as each frame says: packed, padded (also by bytes that
  // are not whole pixels) and bottom-up with a negative stride.
  const int w = 33, h = 10;
  struct {
    int padding;
    bool inverted;
  } cases[] = {{0, false}, {16, false}, {6, false}, {16, true}, {0, true}};
  for (auto& c : cases) {
    std::unique_ptr<ViECapturer> capturer(ViECapturer::CreateViECapture(&config, 4097, 0, nullptr, 0, process));
    Consumer consumer;
    capturer->RegisterFrameCallback(-1, &consumer);
    CaptureCapability cap;
    capturer->Start(cap);
    // Strides are counted in bytes: 33 pixels take 132, and the paddings give 132, 148 and 138,
    // the last not a multiple of four.
    const int stride = w * 4 + c.padding;
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * h);
    std::mt19937 rng(5);
    for (uint8_t& b : pixels) b = static_cast<uint8_t>(rng());
    // For a bottom-up frame |data| points at the last row in memory and the stride steps
    // backwards. With padding 16 the picture's top row starts at byte 9 * 148 = 1332.
    DesktopFrame* frame = c.inverted ? new PixelView(DesktopSize(w, h), -stride, pixels.data() + (h - 1) * stride)
                                     : new PixelView(DesktopSize(w, h), stride, pixels.data());
    // 330 luma bytes and two chroma planes of 17 * 5 = 85, so V starts at 330 + 85. These are the
    // sizes Pack produces for 33x10, which lets the buffers be compared whole.
    std::vector<uint8_t> want(w * h + 2 * 17 * 5);
    libyuv::ARGBToI420(frame->data(), frame->stride(), want.data(), w, want.data() + w * h, 17,
                       want.data() + w * h + 85, 17, w, h);
    // The frame is given up here: the test neither deletes it nor touches it again, which is why
    // |want| is computed first.
    capturer->OnCaptureCompleted(frame);
    ASSERT_TRUE(consumer.WaitFor(1));
    EXPECT_TRUE(want == Pack(consumer.last, 0, 0, w, h)) << "padding " << c.padding << (c.inverted ? ", inverted" : "");
    capturer->DeregisterFrameCallback(&consumer);
  }
}

// Leaves the picture as it is; it exists to have an address to register.
class NullFilter : public ViEEffectFilter {
 public:
  int Transform(int, unsigned char*, unsigned int, unsigned int, unsigned int) override { return 0; }
};

// The processing module appears with the first stage that needs it and goes with the last. The
// return values differ by stage: enabling denoising twice succeeds both times, while a repeated
// call for deflickering or the brightness alarm gives -1.
TEST_F(CapturerTest, OptionalStagesShareOneProcessingModule) {
  std::unique_ptr<ViECapturer> capturer(ViECapturer::CreateViECapture(&config, 4097, 0, "External Push", 13, process));
  EXPECT_EQ(0, capturer->EnableDenoising(true));
  EXPECT_EQ(0, capturer->EnableDenoising(true));  // already on: nothing to do
  // Turning off an alarm that was never on is an error, and it must not take away the module that
  // denoising is using.
  EXPECT_EQ(-1, capturer->EnableBrightnessAlarm(false));
  EXPECT_TRUE(capturer->HasImageProcessingModuleForTesting());
  EXPECT_EQ(0, capturer->EnableDeflickering(true));
  EXPECT_EQ(-1, capturer->EnableDeflickering(true));
  EXPECT_EQ(0, capturer->EnableBrightnessAlarm(true));
  EXPECT_EQ(-1, capturer->EnableBrightnessAlarm(true));
  // Frames pass through all three stages.
  Consumer consumer;
  capturer->RegisterFrameCallback(-1, &consumer);
  CaptureCapability cap;
  capturer->Start(cap);
  I420VideoFrame f;
  FillI420(&f, 64, 48, 4);
  capturer->external_capture_module()->IncomingFrameI420(View(f));
  ASSERT_TRUE(consumer.WaitFor(1));
  capturer->DeregisterFrameCallback(&consumer);
  EXPECT_EQ(0, capturer->EnableDenoising(false));
  EXPECT_EQ(0, capturer->EnableDeflickering(false));
  // Two of the three stages are off, but the brightness alarm still needs the module, so it may
  // not be freed yet.
  EXPECT_TRUE(capturer->HasImageProcessingModuleForTesting());
  EXPECT_EQ(0, capturer->EnableBrightnessAlarm(false));
  EXPECT_FALSE(capturer->HasImageProcessingModuleForTesting());
  NullFilter filter;
  // Null means remove, which fails while no filter is registered and succeeds at the end of the
  // test. A second filter is refused until the first is removed, even when it is the same object.
  EXPECT_EQ(-1, capturer->RegisterEffectFilter(nullptr));
  EXPECT_EQ(0, capturer->RegisterEffectFilter(&filter));
  EXPECT_EQ(-1, capturer->RegisterEffectFilter(&filter));
  EXPECT_EQ(0, capturer->RegisterEffectFilter(nullptr));
}

// ---- the input manager ----

class InputManagerTest : public CapturerTest {
 protected:
  void SetUp() override {
    CapturerTest::SetUp();
    platform::KvRemoveAllCaptureDevices();
    // In stepped mode a picture comes when a test calls KvStepCameras. Tests that want a
    // free-running camera switch this off again.
    platform::KvSetCameraTicksStepped(true);
    platform::KvAddCaptureDevice(platform::AVCaptureDevice::Make("cam-1", "Front", std::make_shared<platform::SyntheticCameraSource>()));
  }
  void TearDown() override {
    platform::KvRemoveAllCaptureDevices();
    platform::KvSetCameraTicksStepped(false);
    CapturerTest::TearDown();
  }
};

TEST_F(InputManagerTest, CameraFramesReachConsumersAndIdsAreLimited) {
  ViEInputManager manager(0, &config);
  manager.SetModuleProcessThread(process);
  SimulatedClock clock(1000000);  // stepped with the pictures: no two share a capture time
  manager.SetClockForTesting(&clock);
  EXPECT_EQ(1, manager.NumberOfCaptureDevices());
  platform::KvAddCaptureDevice(platform::AVCaptureDevice::Make("cam-2", "Back", std::make_shared<platform::SyntheticCameraSource>()));
  // The list is refreshed after a device is added, before the manager is asked for the new count.
  manager.RefreshCaptureList();
  EXPECT_EQ(2, manager.NumberOfCaptureDevices());
  int id = 0;
  ASSERT_EQ(0, manager.CreateCaptureDevice("cam-1", 5, id));
  EXPECT_EQ(4097, id);
  int other = 0;
  EXPECT_EQ(kViECaptureDeviceAlreadyAllocated, manager.CreateCaptureDevice("cam-1", 5, other));
  EXPECT_EQ(kViECaptureDeviceDoesNotExist, manager.CreateCaptureDevice("nope", 4, other));
  // cam-2 exists and is free, so the refusal comes from the length of 1025 alone.
  EXPECT_EQ(-1, manager.CreateCaptureDevice("cam-2", 1025, other));
  int degrees = -1;
  EXPECT_EQ(0, manager.GetOrientation("cam-1", degrees));
  EXPECT_EQ(90, degrees);
  Consumer consumer;
  {
    // Each scoped accessor lives in a block of its own and is gone before DestroyCaptureDevice is
    // called; the pointers it hands out are not kept past that call either. New tests should hold
    // to this order.
    ViEInputManagerScoped scoped(manager);
    ViECapturer* capturer = scoped.Capture(id);
    ASSERT_NE(nullptr, capturer);
    // 4353 and 4096 lie one above and one below the valid ids 4097 to 4352, so both ends of the
    // range are checked.
    EXPECT_EQ(nullptr, scoped.Capture(4353));
    EXPECT_EQ(nullptr, scoped.Capture(4096));
    capturer->RegisterFrameCallback(-1, &consumer);
    EXPECT_EQ(capturer, scoped.FrameProvider(&consumer));
    CaptureCapability cap;
    cap.width = 640, cap.height = 480, cap.maxFPS = 30;
    capturer->Start(cap);
  }
  auto queue = videocapturemodule::TavixVideoCaptureIosObjC::captureQueue();
  // Lets work already on the capture queue finish before the first step, so that no step is spent
  // on a camera that is still starting.
  queue->WaitIdle();
  for (int i = 0; i < 4; ++i) {
    // Clock first, then one picture, then a wait for its delivery. Stepping several at once could
    // let a later picture replace an earlier one and leave the expected count unreached.
    clock.AdvanceTimeMilliseconds(33);
    platform::KvStepCameras(1);
    queue->WaitIdle();
    ASSERT_TRUE(consumer.WaitFor(static_cast<size_t>(i + 1)));
  }
  {
    ViEInputManagerScoped scoped(manager);
    scoped.Capture(id)->DeregisterFrameCallback(&consumer);
  }
  for (size_t i = 0; i < consumer.numbers.size(); ++i) {
    EXPECT_EQ(640, consumer.widths[i]);
    ASSERT_GE(consumer.numbers[i], 0);
    if (i > 0) {
      // Strictly rising numbers rule out repeats and swapped order; a gap would still pass.
      EXPECT_GT(consumer.numbers[i], consumer.numbers[i - 1]);
    }
  }
  EXPECT_EQ(0, manager.DestroyCaptureDevice(id));
  EXPECT_EQ(-1, manager.DestroyCaptureDevice(id));

  // 256 capture ids, 4097..4352; the 257th is refused.
  std::vector<int> ids;
  for (int i = 0; i < 256; ++i) {
    int x = 0;
    ASSERT_EQ(0, manager.CreateExternalCaptureDevice(x, true));
    ids.push_back(x);
  }
  EXPECT_EQ(4097, ids.front());
  EXPECT_EQ(4352, ids.back());
  int x = 0;
  EXPECT_EQ(kViECaptureDeviceMaxNoDevicesAllocated, manager.CreateExternalCaptureDevice(x, true));
  {
    ViEInputManagerScoped scoped(manager);
    EXPECT_NE(nullptr, scoped.Capture(4352));
  }
  // The camera in the last slot is still known as taken: with 4352 holding it,
  // a second capturer for it is refused although a slot is free again.
  EXPECT_EQ(0, manager.DestroyCaptureDevice(ids.back()));
  int camera = 0;
  ASSERT_EQ(0, manager.CreateCaptureDevice("cam-1", 5, camera));
  EXPECT_EQ(4352, camera);
  // Frees 4097, so the refusal below cannot be blamed on a lack of slots.
  EXPECT_EQ(0, manager.DestroyCaptureDevice(ids.front()));
  int again = 0;
  EXPECT_EQ(kViECaptureDeviceAlreadyAllocated, manager.CreateCaptureDevice("cam-1", 5, again));
  EXPECT_EQ(0, manager.DestroyCaptureDevice(camera));
  // Skips the first and last entries, whose ids were destroyed above.
  for (size_t i = 1; i + 1 < ids.size(); ++i) EXPECT_EQ(0, manager.DestroyCaptureDevice(ids[i]));
  queue->WaitIdle();
}

// For reports that arrive on another thread while the test waits; every callback that records
// something notifies under the mutex.
class LockedObserver : public ViECaptureObserver {
 public:
  void BrightnessAlarm(const int, const int) override {}
  void CaptureFrameRate(const int, const unsigned char) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++rate_reports;
    cv.notify_all();
  }
  void NoPictureAlarm(const int, const int alarm) override {
    std::lock_guard<std::mutex> lock(mutex);
    alarms.push_back(alarm);
    cv.notify_all();
  }
  // The predicate runs with the mutex held, so it may read the fields directly but must not lock
  // the mutex itself. Returns false if 30 seconds pass first.
  template <typename Pred>
  bool WaitUntil(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(30), pred);
  }
  std::mutex mutex;
  std::condition_variable cv;
  int rate_reports = 0;
  std::vector<int> alarms;
};

TEST_F(InputManagerTest, DestroyedWhilePicturesFlow) {
  platform::KvSetCameraTicksStepped(false);
  ViEInputManager manager(0, &config);
  manager.SetModuleProcessThread(process);
  // Each round opens the same camera again, which works only if the previous destroy has really
  // released it.
  for (int round = 0; round < 3; ++round) {
    int id = 0;
    ASSERT_EQ(0, manager.CreateCaptureDevice("cam-1", 5, id));
    Consumer consumer;
    {
      ViEInputManagerScoped scoped(manager);
      scoped.Capture(id)->RegisterFrameCallback(-1, &consumer);
      CaptureCapability cap;
      cap.width = 352, cap.height = 288, cap.maxFPS = 60;
      scoped.Capture(id)->Start(cap);
    }
    ASSERT_TRUE(consumer.WaitFor(2));
    {
      ViEInputManagerScoped scoped(manager);
      scoped.Capture(id)->DeregisterFrameCallback(&consumer);
    }
    EXPECT_EQ(0, manager.DestroyCaptureDevice(id));  // the camera still ticks
  }
  videocapturemodule::TavixVideoCaptureIosObjC::captureQueue()->WaitIdle();
}

TEST_F(InputManagerTest, RemovingTheOpenCameraRestartsWithoutInputAndRaisesTheAlarmOnce) {
  platform::KvSetCameraTicksStepped(false);
  // Rate reports and the alarm are what this test waits for, so it is the one test here that
  // starts the process thread.
  ASSERT_EQ(0, process->Start());
  ViEInputManager manager(0, &config);
  manager.SetModuleProcessThread(process);
  int id = 0;
  ASSERT_EQ(0, manager.CreateCaptureDevice("cam-1", 5, id));
  Consumer consumer;
  LockedObserver observer;
  {
    ViEInputManagerScoped scoped(manager);
    ViECapturer* capturer = scoped.Capture(id);
    capturer->RegisterFrameCallback(-1, &consumer);
    ASSERT_EQ(0, capturer->RegisterObserver(&observer));
    CaptureCapability cap;
    cap.width = 352, cap.height = 288, cap.maxFPS = 30;
    capturer->Start(cap);
  }
  ASSERT_TRUE(consumer.WaitFor(5));
  EXPECT_TRUE(observer.alarms.empty());
  ASSERT_TRUE(platform::KvRemoveCaptureDevice("cam-1"));
  ASSERT_TRUE(observer.WaitUntil([&] { return !observer.alarms.empty(); }));
  // Two more frame-rate reports (a second apart) and the alarm has still risen only once.
  int reports = 0;
  {
    // The count is read under the lock and used as a base: with 3 reports so far, the next wait
    // ends at 5. That leaves time for a repeated alarm to show up.
    std::lock_guard<std::mutex> lock(observer.mutex);
    reports = observer.rate_reports;
  }
  ASSERT_TRUE(observer.WaitUntil([&] { return observer.rate_reports >= reports + 2; }));
  {
    std::lock_guard<std::mutex> lock(observer.mutex);
    EXPECT_EQ(std::vector<int>{0}, observer.alarms);  // raised
  }
  {
    ViEInputManagerScoped scoped(manager);
    ViECapturer* capturer = scoped.Capture(id);
    capturer->DeregisterFrameCallback(&consumer);
    capturer->DeRegisterObserver();
  }
  EXPECT_EQ(0, manager.DestroyCaptureDevice(id));
  // Stopped after the device is destroyed and before TearDown destroys the thread object.
  process->Stop();
  videocapturemodule::TavixVideoCaptureIosObjC::captureQueue()->WaitIdle();
}

TEST_F(CapturerTest, ConsumersComeAndGoWhileFramesFlowAndDestroyMidCapture) {
  std::unique_ptr<ViECapturer> capturer(ViECapturer::CreateViECapture(&config, 4097, 0, "External Push", 13, process));
  CaptureCapability cap;
  capturer->Start(cap);
  std::atomic<bool> stop{false};
  // Pushes without pause at rising times, so consumers are added and removed while deliveries are
  // under way.
  std::thread pusher([&] {
    I420VideoFrame f;
    FillI420(&f, 64, 48, 9);
    int64_t t = 1;
    while (!stop) capturer->external_capture_module()->IncomingFrameI420(View(f), t++ * 1000);
  });
  std::vector<std::thread> churn;
  for (int k = 0; k < 3; ++k) {
    // k is captured by value because the loop variable changes while the thread runs; the rest is
    // shared by reference.
    churn.emplace_back([&, k] {
      for (int i = 0; i < 200; ++i) {
        // The consumer lives for one pass on this thread's stack. DeregisterFrameCallback
        // therefore may not return while a delivery to it is still running, or the frame would be
        // written into a dead object.
        Consumer c;
        // One thread registers with id 0 and two with -1, so both kinds of consumer come and go at
        // once.
        capturer->RegisterFrameCallback(k == 0 ? 0 : -1, &c);
        capturer->DeregisterFrameCallback(&c);
      }
    });
  }
  for (auto& t : churn) t.join();
  Consumer last;
  capturer->RegisterFrameCallback(-1, &last);
  EXPECT_TRUE(last.WaitFor(3));
  capturer->DeregisterFrameCallback(&last);
  // The pusher uses the capturer through a reference, so it has to be joined before the reset.
  stop = true;
  pusher.join();
  // Stop was not called: the destructor has to end a capture that is still started.
  capturer.reset();
}

}  // namespace
}  // namespace TavixRTC

#include "tests/support/x_server.h"

namespace TavixRTC {
namespace {

// Holds the same members in the same order as CapturerTest, so the same lifetime rules apply. X
// servers are started by the tests that need one.
class ScreenSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config.SetContext(&context);
    process = ProcessThread::CreateProcessThread("test");
  }
  void TearDown() override { ProcessThread::DestroyProcessThread(process); }
  tavix::media::MediaEngineParameterCollection collection;
  tavix::media::MediaEngineContext context{&collection};
  Config config;
  ProcessThread* process = nullptr;
};

TEST_F(ScreenSourceTest, ScreenPicturesReachConsumersEveryTick) {
  constexpr int kW = 320, kH = 240;
  kolvane::test::XServer server;
  std::string error;
  ASSERT_TRUE(server.Start({{kW, kH}}, &error)) << error;
  // A picture with a value of its own at every pixel, as the root shows it and
  // as 32-bit blue, green, red, alpha bytes.
  std::vector<uint32_t> pattern(kW * kH);
  std::vector<uint8_t> bgra(kW * kH * 4);
  for (int i = 0; i < kW * kH; ++i) {
    const int x = i % kW, y = i / kW;
    // Packs red, green and blue as 0x00RRGGBB. At x = 1, y = 2 they are 7 + 6 = 13, 5 + 22 = 27
    // and 1 ^ 2 = 3, which makes 0x0D1B03 and the bytes 03 1B 0D below. The fourth byte stays 0,
    // and the conversion to I420 does not use it.
    pattern[i] = (static_cast<uint32_t>((x * 7 + y * 3) & 0xff) << 16) | (((x * 5 + y * 11) & 0xff) << 8) | ((x ^ y) & 0xff);
    bgra[4 * i] = pattern[i] & 0xff;
    bgra[4 * i + 1] = (pattern[i] >> 8) & 0xff;
    bgra[4 * i + 2] = (pattern[i] >> 16) & 0xff;
  }
  {
    kolvane::test::XPainter painter;
    ASSERT_TRUE(painter.ok());
    painter.PutPixels(painter.root(), 0, 0, kW, kH, pattern);
    // A cursor that covers nothing: the composer draws it, and it leaves every pixel.
    painter.SetRootCursor(16, 16, 0, 0, std::vector<uint32_t>(16 * 16, 0));
  }

  // On a plain timed source this would give 66 ms, so the 100 ms checked below cannot come from
  // it.
  collection.SetValue("che.video.maxVideoFrameRate", 15);
  std::unique_ptr<ViECapturer> capturer(
      ViECapturer::CreateViECapture(&config, 4097, 0, "Screen Capture", 14, process));
  ASSERT_NE(nullptr, capturer);
  int w = 0, h = 0;
  capturer->GetWindowSize(&w, &h);
  EXPECT_EQ(kW, w);
  EXPECT_EQ(kH, h);
  Consumer consumer;
  capturer->RegisterFrameCallback(-1, &consumer);
  CaptureCapability cap;
  capturer->Start(cap);
  EXPECT_EQ(100, capturer->timer_period_ms());  // screens tick every 100 ms whatever the parameter
  // The screen does not change after it is painted, so a second delivery shows that a screen
  // source sends on every tick, unlike a pushed timed source, which waits for a new picture.
  ASSERT_TRUE(consumer.WaitFor(2));
  capturer->DeregisterFrameCallback(&consumer);
  EXPECT_EQ(kW, consumer.widths[0]);
  EXPECT_EQ(kH, consumer.heights[0]);
  // The delivered picture is libyuv's conversion of what the screen shows.
  std::vector<uint8_t> want(kW * kH * 3 / 2);
  // libyuv's ARGB is named by the little-endian word, so in memory the bytes run blue, green, red,
  // alpha, as |bgra| was filled.
  libyuv::ARGBToI420(bgra.data(), kW * 4, want.data(), kW, want.data() + kW * kH, kW / 2,
                     want.data() + kW * kH * 5 / 4, kW / 2, kW, kH);
  {
    std::lock_guard<std::mutex> lock(consumer.mutex);
    EXPECT_TRUE(want == Pack(consumer.last, 0, 0, kW, kH));
  }
  capturer.reset();
}

TEST_F(ScreenSourceTest, NoDisplayNoScreenCapturer) {
  const char* old = getenv("DISPLAY");
  // The value is copied first, because the pointer from getenv may no longer be valid once the
  // environment changes. After that |old| serves just to tell whether the variable was set.
  std::string saved = old ? old : "";
  unsetenv("DISPLAY");
  EXPECT_EQ(nullptr, ViECapturer::CreateViECapture(&config, 4097, 0, "Screen Capture", 14, process));
  // Window capturers are made without a display; choosing a window then fails.
  std::unique_ptr<ViECapturer> window(ViECapturer::CreateViECapture(&config, 4097, 0, "Window Capture", 14, process));
  ASSERT_NE(nullptr, window);
  EXPECT_EQ(-1, window->SetWindowID(1234));
  if (old) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

// A mapped top-level window of one colour.
Window MakeWindow(Display* display, int x, int y, int w, int h, unsigned long colour) {
  XSetWindowAttributes attributes;
  attributes.background_pixel = colour;
  attributes.override_redirect = False;
  Window window = XCreateWindow(display, DefaultRootWindow(display), x, y, w, h, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWBackPixel, &attributes);
  XMapWindow(display, window);
  // Paints the window with its background pixel, and the XSync after it waits until the server has
  // handled the requests, so the colour is there before a capturer looks.
  XClearWindow(display, window);
  XSync(display, False);
  return window;
}

// Converts a 2x2 block of the colour with libyuv instead of using a formula, so the expected luma
// has exactly the rounding of the real conversion. The block needs 4 luma bytes and one byte for
// each chroma plane.
uint8_t LumaOf(uint8_t r, uint8_t g, uint8_t b) {
  uint8_t argb[16];
  for (int i = 0; i < 4; ++i) argb[4 * i] = b, argb[4 * i + 1] = g, argb[4 * i + 2] = r, argb[4 * i + 3] = 0xFF;
  uint8_t y[4], u[1], v[1];
  libyuv::ARGBToI420(argb, 8, y, 2, u, 1, v, 1, 2, 2);
  return y[0];
}

TEST_F(ScreenSourceTest, WindowSourceFollowsTheChosenWindowWithOneComposer) {
  kolvane::test::XServer server;
  std::string error;
  ASSERT_TRUE(server.Start({{640, 480}}, &error)) << error;
  Display* display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(nullptr, display);
  Window green = MakeWindow(display, 10, 20, 301, 199, 0x00FF00);
  Window blue = MakeWindow(display, 350, 200, 120, 90, 0x0000FF);

  ViEInputManager manager(0, &config);
  manager.SetModuleProcessThread(process);
  int id = 0;
  ASSERT_EQ(0, manager.CreateWindowCaptureDevice(id, static_cast<WindowCapturer::WindowId>(green)));
  Consumer consumer;
  {
    ViEInputManagerScoped scoped(manager);
    ViECapturer* capturer = scoped.Capture(id);
    ASSERT_NE(nullptr, capturer);
    EXPECT_TRUE(capturer->is_window());
    capturer->RegisterFrameCallback(-1, &consumer);
    CaptureCapability cap;
    capturer->Start(cap);
  }
  ASSERT_TRUE(consumer.WaitFor(1));
  {
    std::lock_guard<std::mutex> lock(consumer.mutex);
    EXPECT_EQ(301, consumer.widths.back());
    EXPECT_EQ(199, consumer.heights.back());
    // Row 100, column 150 is the middle of the 301x199 window, well away from its edges.
    EXPECT_EQ(LumaOf(0, 0xFF, 0), consumer.last.buffer(kYPlane)[100 * consumer.last.stride(kYPlane) + 150]);
  }
  // A second choice replaces the cursor monitor in the one composer (two
  // composers owning the window capturer would delete it twice).
  size_t before = consumer.count();
  {
    ViEInputManagerScoped scoped(manager);
    EXPECT_EQ(0, scoped.Capture(id)->SetWindowID(static_cast<WindowCapturer::WindowId>(blue)));
  }
  // Waits for three more pictures, since one that was already under way when the window changed
  // may still show the first window.
  ASSERT_TRUE(consumer.WaitFor(before + 3));
  {
    std::lock_guard<std::mutex> lock(consumer.mutex);
    EXPECT_EQ(120, consumer.widths.back());
    EXPECT_EQ(90, consumer.heights.back());
    EXPECT_EQ(LumaOf(0, 0, 0xFF), consumer.last.buffer(kYPlane)[40 * consumer.last.stride(kYPlane) + 60]);
  }
  {
    ViEInputManagerScoped scoped(manager);
    scoped.Capture(id)->DeregisterFrameCallback(&consumer);
  }
  EXPECT_EQ(0, manager.DestroyCaptureDevice(id));
  // A screen source can be made after the window source is gone, from the same manager and on the
  // same display.
  int screen = 0;
  EXPECT_EQ(0, manager.CreateScreenCaptureDevice(screen));
  EXPECT_EQ(0, manager.DestroyCaptureDevice(screen));
  // Closing the connection also destroys the windows made through it, so it has to stay open until
  // the capturing is over.
  XCloseDisplay(display);
}

}  // namespace
}  // namespace TavixRTC
