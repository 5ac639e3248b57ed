/*
 * Drives the camera capture module from both ends: through a simulated camera and the shared
 * capture queue, and by handing raw buffers straight to IncomingFrame. FrameSink records what
 * comes out, and the tests compare it with pictures built independently through libyuv or ffmpeg.
 * Most timing runs on a SimulatedClock, which has to move between pictures because a second one
 * with the same capture time is dropped. Starts and stops are queued, so camera tests call Settle
 * before they look at the result. Device selection, enumeration limits, the watchdog and seeded
 * random inputs are covered as well.
 */
#include <gtest/gtest.h>
#include <libyuv.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "fuzz/video_engine/capture_inputs.h"
#include "platform/avfoundation/capture.h"
#include "system_wrappers/interface/clock.h"
#include "tests/support/trace_lines.h"
#include "video_engine/capture/camera/device_info_impl.h"
#include "video_engine/capture/camera/video_capture_factory.h"
#include "video_engine/capture/camera/video_capture_ios.h"

namespace TavixRTC {
namespace videocapturemodule {
namespace {

using platform::AVCaptureDevice;

// I420 planes packed (stride = width) for exact comparison.
std::vector<uint8_t> PackI420(const I420VideoFrame& f) {
  // Chroma sides round up, so an odd width keeps its last column: 5 x 3 luma has 3 x 2 samples in
  // each chroma plane.
  std::vector<uint8_t> out;
  const int w = f.width(), h = f.height(), cw = (w + 1) / 2, ch = (h + 1) / 2;
  for (int r = 0; r < h; ++r) out.insert(out.end(), f.buffer(kYPlane) + r * f.stride(kYPlane), f.buffer(kYPlane) + r * f.stride(kYPlane) + w);
  for (PlaneType p : {kUPlane, kVPlane})
    for (int r = 0; r < ch; ++r) out.insert(out.end(), f.buffer(p) + r * f.stride(p), f.buffer(p) + r * f.stride(p) + cw);
  return out;
}

// Rebuilds picture n at the given size and converts it with libyuv into the packed layout PackI420
// produces: luma, then U, then V. The frame number read from a delivered picture is enough to
// recompute all its bytes.
std::vector<uint8_t> ExpectedSynthetic(int64_t n, int w, int h) {
  platform::Nv12Image img = platform::MakeSyntheticFrame(n, w, h);
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  std::vector<uint8_t> out(static_cast<size_t>(w) * h + 2 * cw * ch);
  uint8_t* u = out.data() + w * h;
  uint8_t* v = u + cw * ch;
  libyuv::NV12ToI420(img.y.data(), w, img.uv.data(), img.uv_stride(), out.data(), w, u, cw, v, cw, w, h);
  return out;
}

// Records what the module reports. Frames are appended under the mutex and announced through the
// condition variable, since a camera delivers them on another thread than the test's.
class FrameSink : public VideoCaptureDataCallback, public VideoCaptureFeedBack {
 public:
  void OnIncomingCapturedFrame(const int32_t, I420VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    // The pixels are copied out during the callback, so later checks do not depend on the module's
    // frame buffer.
    Frame f{frame.width(), frame.height(), frame.render_time_ms(), frame.get_rotation(), PackI420(frame),
            platform::ReadFrameNumber(frame.buffer(kYPlane), frame.stride(kYPlane), frame.width(), frame.height())};
    frames.push_back(std::move(f));
    cv.notify_all();
  }
  void OnCaptureDelayChanged(const int32_t, const int32_t delay) override { delays.push_back(delay); }
  void OnCaptureFrameRate(const int32_t, const uint32_t rate) override { rates.push_back(rate); }
  void OnNoPictureAlarm(const int32_t, const VideoCaptureAlarm alarm) override { alarms.push_back(alarm); }
  // Returns false after 20 seconds instead of hanging the run. The predicate also covers frames
  // that arrived before the call.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return frames.size() >= n; });
  }
  struct Frame {
    int width, height;
    int64_t render_time;
    int rotation;
    std::vector<uint8_t> i420;
    // Read back from the luma plane; the picture test requires it to be at least 0 before using
    // it.
    int64_t number;
  };
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Frame> frames;
  std::vector<int> delays;
  std::vector<uint32_t> rates;
  std::vector<VideoCaptureAlarm> alarms;
};

// Gives each test one registered synthetic camera, "cam-1", in stepped mode, where the test asks
// for pictures with KvStepCameras. The device list and camera settings are shared by the whole
// process, so they are reset on both sides of a test.
class CameraModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::KvRemoveAllCaptureDevices();
    platform::KvSetCameraTicksStepped(true);
    platform::KvAddCaptureDevice(AVCaptureDevice::Make("cam-1", "Front", std::make_shared<platform::SyntheticCameraSource>()));
  }
  void TearDown() override {
    platform::KvRemoveAllCaptureDevices();
    platform::KvSetCameraTicksStepped(false);
    // Row padding is set by one test only, and would otherwise carry over into the next one.
    platform::KvSetCameraExtraRows(0);
  }
  // Waits until the capture queue has run the queued start or stop.
  static void Settle() { TavixVideoCaptureIosObjC::captureQueue()->WaitIdle(); }
};

// The remaining fields, such as the raw and codec types, keep their defaults.
VideoCaptureCapability Cap(int w, int h, int fps) {
  VideoCaptureCapability c;
  c.width = w;
  c.height = h;
  c.maxFPS = fps;
  return c;
}

// The table pairs a request with the size that must come out. 1920 x 1080 is served as 1280 x 720,
// 320 x 240 is raised to 352 x 288, and 1280 x 720 at 61 fps drops to 352 x 288. The nine extra
// rows check that padding below the luma does not shift the chroma.
TEST_F(CameraModuleTest, DeliveredFramesAreTheCameraPicturesExactly) {
  struct {
    VideoCaptureCapability request;
    int w, h;
    int extra_rows;
  } cases[] = {{Cap(1920, 1080, 30), 1280, 720, 0},
               {Cap(320, 240, 30), 352, 288, 0},
               {Cap(640, 480, 30), 640, 480, 9},  // odd padding below the picture
               {Cap(1280, 720, 61), 352, 288, 0}};
  for (auto& c : cases) {
    platform::KvSetCameraExtraRows(c.extra_rows);
    SimulatedClock clock(1000000);  // stepped with the pictures: no two share a capture time
    VideoCaptureIos* module = VideoCaptureIos::Create(1, "cam-1", &clock);
    ASSERT_NE(nullptr, module);
    module->AddRef();
    FrameSink sink;
    module->RegisterCaptureDataCallback(sink);
    ASSERT_EQ(0, module->StartCapture(c.request));
    // The start runs on the capture queue. Stepping the camera before it has run could lose the
    // first pictures.
    Settle();
    for (int i = 0; i < 5; ++i) {
      // The clock moves before the step, so this picture gets a new capture time; Settle then lets
      // it through before the clock moves again.
      clock.AdvanceTimeMilliseconds(33);
      platform::KvStepCameras(1);
      Settle();
    }
    ASSERT_TRUE(sink.WaitFor(5));
    module->StopCapture();
    Settle();
    // The frames are read without the lock: capture has been stopped and the queue is idle.
    for (size_t i = 0; i < sink.frames.size(); ++i) {
      auto& f = sink.frames[i];
      ASSERT_EQ(c.w, f.width);
      ASSERT_EQ(c.h, f.height);
      ASSERT_GE(f.number, 0);
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole pictures.
      EXPECT_TRUE(f.i420 == ExpectedSynthetic(f.number, c.w, c.h)) << "frame " << f.number;
      // Numbers must rise but need not be consecutive, so a skipped picture passes while a
      // repeated or reordered one fails.
      if (i > 0) {
        EXPECT_GT(f.number, sink.frames[i - 1].number);
      }
    }
    // Released while the sink is still in scope, because the module was given a reference to it.
    module->Release();
  }
}

// A request for 15 fps still sets a timescale of 30, while 30 and 60 are kept as asked. The
// shortest and longest frame durations must agree, which pins the camera to one rate instead of a
// range.
TEST_F(CameraModuleTest, RateRangeFollowsTheRequest) {
  struct {
    int fps;
    int64_t expected_timescale;
  } cases[] = {{30, 30}, {60, 60}, {15, 30}};
  for (auto& c : cases) {
    VideoCaptureIos* module = VideoCaptureIos::Create(1, "cam-1");
    module->AddRef();
    module->StartCapture(Cap(640, 480, c.fps));
    Settle();
    auto device = AVCaptureDevice::deviceWithUniqueID("cam-1");
    EXPECT_EQ(c.expected_timescale, device->activeVideoMinFrameDuration().timescale) << c.fps;
    EXPECT_EQ(c.expected_timescale, device->activeVideoMaxFrameDuration().timescale) << c.fps;
    EXPECT_EQ(platform::AVCaptureWhiteBalanceModeContinuousAutoWhiteBalance, device->whiteBalanceMode());
    EXPECT_EQ(platform::AVCaptureFocusModeContinuousAutoFocus, device->focusMode());
    module->StopCapture();
    Settle();
    module->Release();
  }
}

// Checks the moment between asking for a stop and the queue carrying it out: a picture made then
// must not reach the sink.
TEST_F(CameraModuleTest, FramesAfterStopAreIgnoredAndDestroyedOwnersGetNothing) {
  VideoCaptureIos* module = VideoCaptureIos::Create(1, "cam-1");
  module->AddRef();
  FrameSink sink;
  module->RegisterCaptureDataCallback(sink);
  module->StartCapture(Cap(352, 288, 30));
  Settle();
  auto session_object = module->session_object();
  auto session = session_object->SessionForTesting();
  ASSERT_NE(nullptr, session);
  // Hold the queue so the stop cannot run yet, then make a picture: it is queued
  // behind the stop's flag, which is already set.
  std::mutex gate;
  // The test thread takes the gate first, so the queued block waits on it and holds up all that is
  // queued behind it.
  gate.lock();
  TavixVideoCaptureIosObjC::captureQueue()->Async([&] { std::lock_guard<std::mutex> l(gate); });
  module->StopCapture();
  session->EmitFrame();
  // The gate has to open before Settle, which would otherwise wait for a queue that cannot go on.
  // Settle in turn has to finish before the gate leaves scope, since the queued block refers to
  // it.
  gate.unlock();
  Settle();
  EXPECT_TRUE(sink.frames.empty());
  module->Release();
  Settle();
}

TEST_F(CameraModuleTest, QueuedWorkOutlivesTheModule) {
  // Hold the capture queue, start and destroy a module, then let the queue run:
  // the queued start and stop still find their session object alive.
  std::mutex gate;
  gate.lock();
  TavixVideoCaptureIosObjC::captureQueue()->Async([&] { std::lock_guard<std::mutex> l(gate); });
  // A weak pointer observes the session object without keeping it alive, so what is measured is
  // the hold of the queued blocks alone.
  std::weak_ptr<TavixVideoCaptureIosObjC> object;
  {
    VideoCaptureIos* module = VideoCaptureIos::Create(1, "cam-1");
    module->AddRef();
    object = module->session_object();
    module->StartCapture(Cap(640, 480, 30));
    // This gives back the test's one reference while the start is still waiting in the queue.
    module->Release();
  }
  EXPECT_FALSE(object.expired());  // held by the queued blocks
  gate.unlock();
  Settle();
  // Once the blocks have run, their references are gone too; an object still alive here would be a
  // leak.
  EXPECT_TRUE(object.expired());
}

TEST_F(CameraModuleTest, QueuedStartsKeepTheirOwnCapability) {
  // Two starts queued behind a busy queue: each runs with the capability it was
  // asked for, not with the one stored last.
  test::TraceLines traces;
  // The trace collector is created before the module, so it is in place when the queued starts
  // write their lines.
  VideoCaptureIos* module = VideoCaptureIos::Create(1, "cam-1");
  module->AddRef();
  std::mutex gate;
  gate.lock();
  TavixVideoCaptureIosObjC::captureQueue()->Async([&] { std::lock_guard<std::mutex> l(gate); });
  module->StartCapture(Cap(352, 288, 30));
  module->StopCapture();
  module->StartCapture(Cap(1280, 720, 30));
  gate.unlock();
  Settle();
  const int small = traces.IndexOf("use capability 352 x 288");
  const int large = traces.IndexOf("use capability 1280 x 720");
  EXPECT_NE(-1, small);
  // This also covers a missing second line. IndexOf gives -1 for it, and no index found for the
  // first line is below -1.
  EXPECT_LT(small, large);
  module->StopCapture();
  Settle();
  module->Release();
  Settle();
}

// Covers two failed starts with different outcomes. With the camera gone, the session exists but
// has no input; with outputs refused, no session is left at all.
TEST_F(CameraModuleTest, RemovedCameraRestartFindsNoInputAndAddOutputGivesUp) {
  VideoCaptureIos* module = VideoCaptureIos::Create(1, "cam-1");
  module->AddRef();
  module->StartCapture(Cap(640, 480, 30));
  Settle();
  platform::KvRemoveCaptureDevice("cam-1");  // posts the runtime error: stop, then start again
  Settle();
  Settle();
  auto session = module->session_object()->SessionForTesting();
  ASSERT_NE(nullptr, session);
  EXPECT_TRUE(session->inputs().empty());
  module->StopCapture();
  Settle();

  platform::KvRefuseSessionOutputs(true);
  // The start keeps trying to add its output until this timeout, so 50 ms keeps the test short.
  TavixVideoCaptureIosObjC::SetAddOutputTimeoutMsForTesting(50);
  module->StartCapture(Cap(640, 480, 30));
  Settle();
  EXPECT_EQ(nullptr, module->session_object()->SessionForTesting());
  // Both settings outlive the module and TearDown does not reset them, so they are put back here
  // for the tests that follow.
  platform::KvRefuseSessionOutputs(false);
  TavixVideoCaptureIosObjC::SetAddOutputTimeoutMsForTesting(1000);
  module->Release();
  Settle();
}

// Calls the metadata handler directly, with null for the output and connection, and reads the
// result from the device.
TEST_F(CameraModuleTest, MetadataSteersExposure) {
  VideoCaptureIos* module = VideoCaptureIos::Create(1, "cam-1");
  module->AddRef();
  module->StartCapture(Cap(640, 480, 30));
  Settle();
  auto object = module->session_object();
  auto device = AVCaptureDevice::deviceWithUniqueID("cam-1");
  object->captureOutput_didOutputMetadataObjects_fromConnection(
      nullptr, {{"barcode", {0, 0, 0.2, 0.2}}, {platform::AVMetadataObjectTypeFace, {0.1, 0.2, 0.4, 0.2}}}, nullptr);
  // The exposure point is the middle of the face: 0.1 + 0.4 / 2 = 0.3 across and 0.2 + 0.2 / 2 =
  // 0.3 down. The barcode comes first in the list and would have given 0.1, so this also shows
  // that other kinds are passed over.
  EXPECT_DOUBLE_EQ(0.3, device->exposurePointOfInterest().x);
  EXPECT_DOUBLE_EQ(0.3, device->exposurePointOfInterest().y);
  // With no objects the point returns to the middle of the picture and exposure to continuous
  // automatic.
  object->captureOutput_didOutputMetadataObjects_fromConnection(nullptr, {}, nullptr);
  EXPECT_DOUBLE_EQ(0.5, device->exposurePointOfInterest().x);
  EXPECT_DOUBLE_EQ(0.5, device->exposurePointOfInterest().y);
  EXPECT_EQ(platform::AVCaptureExposureModeContinuousAutoExposure, device->exposureMode());
  module->StopCapture();
  module->Release();
  Settle();
}

// ---- IncomingFrame on the external side, on a simulated clock ----

struct Nv12Buffer {
  // The bytes travel with the capability that describes their strides and row count, so a test can
  // alter one and leave the other alone.
  std::vector<uint8_t> bytes;
  VideoCaptureCapability cap;
};

// Builds an NV12 buffer with padding beside and below the picture. The luma takes stride * (h +
// extra_rows) bytes, and the chroma has half as many rows plus half the extra ones. For 1280 x 720
// with stride 1344 and 9 extra rows that is 1344 * 729 + 1344 * 364 = 1468992 bytes.
Nv12Buffer PaddedNv12(int w, int h, int stride, int extra_rows) {
  Nv12Buffer b;
  b.bytes.assign(static_cast<size_t>(stride) * (h + extra_rows) + static_cast<size_t>(stride) * ((h + 1) / 2 + extra_rows / 2), 0);
  // The fixed seed gives the same bytes for the same arguments, and noise in the padding makes a
  // read from the wrong place show up in the comparison.
  std::mt19937 rng(7);
  for (auto& x : b.bytes) x = static_cast<uint8_t>(rng());
  b.cap.width = w;
  b.cap.height = h;
  b.cap.maxFPS = 30;
  b.cap.rawType = kVideoNV12;
  b.cap.src_stride_y = stride;
  b.cap.src_stride_uv = stride;
  // Tells the module where the chroma begins: after the padded rows, not after the picture height.
  b.cap.src_rows = h + extra_rows;
  return b;
}

// Probes the length check at its exact edge. The padded 1280 x 720 case reads 1344 * 729 + 1344 *
// 360 = 1463616 bytes: that length is accepted and one byte less is refused, although the whole
// buffer is longer still.
TEST(CaptureModuleIncomingTest, StridesAndLengthsAreCheckedAgainstWhatTheConversionReads) {
  SimulatedClock clock(1000000);
  VideoCaptureImpl module(7, &clock);
  FrameSink sink;
  module.RegisterCaptureDataCallback(sink);
  const int64_t padded = static_cast<int64_t>(PaddedNv12(1280, 720, 1344, 9).bytes.size());
  struct {
    const char* name;
    int w, h, stride, rows_extra;
    bool whole_buffer;     // else the bytes the conversion reads, plus the delta
    int length_delta;
    int expected;
  } cases[] = {
      {"padded 1280x720", 1280, 720, 1344, 9, true, 0, 0},
      {"exactly what is read", 1280, 720, 1344, 9, false, 0, 0},
      {"one byte short", 1280, 720, 1344, 9, false, -1, -1},
      {"stride below width", 1280, 720, 1000, 9, true, 0, -1},
      {"no padding", 640, 480, 640, 0, true, 0, 0},
      {"no padding, one short", 640, 480, 640, 0, false, -1, -1},
  };
  for (auto& c : cases) {
    Nv12Buffer b = PaddedNv12(c.w, c.h, c.stride, c.rows_extra);
    // The time moves for the refused cases too, so that a -1 cannot come from a repeated capture
    // time.
    clock.AdvanceTimeMilliseconds(33);
    // The padding rows after the chroma are not counted, because the conversion stops at the last
    // chroma row of the picture.
    const int64_t read = int64_t{c.stride} * (c.h + c.rows_extra) + int64_t{c.stride} * ((c.h + 1) / 2);
    int32_t length = static_cast<int32_t>(c.whole_buffer ? b.bytes.size() : read + c.length_delta);
    EXPECT_EQ(c.expected, module.IncomingFrame(b.bytes.data(), length, b.cap)) << c.name;
  }
  // Confirms that the padded buffer is larger than a tight 1280 x 720 picture, so the padded cases
  // do differ from the unpadded ones.
  EXPECT_GT(padded, CalcBufferSize(kNV12, 1280, 720));
  // What was delivered equals libyuv's conversion of the padded buffer.
  Nv12Buffer b = PaddedNv12(1280, 720, 1344, 9);
  clock.AdvanceTimeMilliseconds(33);
  size_t before = sink.frames.size();
  ASSERT_EQ(0, module.IncomingFrame(b.bytes.data(), static_cast<int32_t>(b.bytes.size()), b.cap));
  // IncomingFrame delivers before it returns, so no waiting is needed here.
  ASSERT_EQ(before + 1, sink.frames.size());
  std::vector<uint8_t> want(1280 * 720 * 3 / 2);
  // The chroma is taken from row 729, after the 9 padding rows. In the packed result U starts at
  // 1280 * 720 = 921600 and V a quarter of that further on, at 1152000.
  libyuv::NV12ToI420(b.bytes.data(), 1344, b.bytes.data() + 1344 * 729, 1344, want.data(), 1280,
                     want.data() + 1280 * 720, 640, want.data() + 1280 * 720 * 5 / 4, 640, 1280, 720);
  EXPECT_TRUE(want == sink.frames.back().i420);
  // A separate chroma stride the conversion cannot honour, an unknown codec type.
  b.cap.src_stride_uv = 1408;
  clock.AdvanceTimeMilliseconds(33);
  EXPECT_EQ(-1, module.IncomingFrame(b.bytes.data(), static_cast<int32_t>(b.bytes.size()), b.cap));
  // The stride is made valid again so that the codec type is the remaining reason for a refusal.
  b.cap.src_stride_uv = 1344;
  b.cap.codecType = 9;
  EXPECT_EQ(-1, module.IncomingFrame(b.bytes.data(), static_cast<int32_t>(b.bytes.size()), b.cap));
}

// Follows what a frame carries besides its pixels: capture time, rotation and delay. The clock
// stands still unless a step moves it, which is what makes the second frame a duplicate.
TEST(CaptureModuleIncomingTest, SameCaptureTimeTwiceDropsTheSecondAndRotationIsCarried) {
  SimulatedClock clock(1000000);
  VideoCaptureImpl module(7, &clock);
  FrameSink sink;
  module.RegisterCaptureDataCallback(sink);
  Nv12Buffer b = PaddedNv12(64, 48, 128, 8);
  const int32_t len = static_cast<int32_t>(b.bytes.size());
  EXPECT_EQ(0, module.IncomingFrame(b.bytes.data(), len, b.cap));
  EXPECT_EQ(-1, module.IncomingFrame(b.bytes.data(), len, b.cap));
  module.SetCaptureRotation(270);
  clock.AdvanceTimeMilliseconds(10);
  EXPECT_EQ(0, module.IncomingFrame(b.bytes.data(), len, b.cap));
  EXPECT_EQ(270, sink.frames.back().rotation);
  // The clock has not moved since the last frame, yet this module accepts one: the duplicate check
  // is kept per module.
  VideoCaptureImpl other(8, &clock);
  other.RegisterCaptureDataCallback(sink);
  other.SetCaptureRotation(45);
  EXPECT_EQ(0, other.IncomingFrame(b.bytes.data(), len, b.cap));
  // 45 degrees is not a rotation a frame can carry, so the frame comes out with 0.
  EXPECT_EQ(0, sink.frames.back().rotation);
  // Capture times in NTP milliseconds come out on the tick clock.
  const int64_t ntp = clock.CurrentNtpInMilliseconds() - 40;
  clock.AdvanceTimeMilliseconds(10);
  EXPECT_EQ(0, other.IncomingFrame(b.bytes.data(), len, b.cap, ntp));
  // The stamp was 40 ms old when it was made and the clock then moved 10 ms, so the render time
  // lies 50 ms back.
  EXPECT_EQ(clock.TimeInMilliseconds() - 50, sink.frames.back().render_time);
  // A changed capture delay is reported once, before the frame.
  other.SetCaptureDelay(77);
  clock.AdvanceTimeMilliseconds(10);
  other.IncomingFrame(b.bytes.data(), len, b.cap);
  clock.AdvanceTimeMilliseconds(10);
  other.IncomingFrame(b.bytes.data(), len, b.cap);
  // Two frames followed the change but there is one report, so the delay is not repeated for each
  // frame.
  EXPECT_EQ(std::vector<int>{77}, sink.delays);
  EXPECT_EQ(77, other.CaptureDelay());
}

// The request is for 10 fps and the input runs at about 30. Over the last 5 seconds 10 fps would
// give 50 frames and no thinning 150; the 75 expected here are 15 fps.
TEST(CaptureModuleIncomingTest, PreDecimatorKeepsAtLeastFifteenFps) {
  SimulatedClock clock(1000000);
  VideoCaptureImpl module(7, &clock);
  FrameSink sink;
  module.RegisterCaptureDataCallback(sink);
  VideoCaptureCapability req = Cap(64, 48, 10);
  module.StartCapture(req);
  module.EnableCapturePreDecimator(true);
  Nv12Buffer b = PaddedNv12(64, 48, 128, 8);
  for (int i = 0; i < 300; ++i) {  // 10 s at 30 fps
    clock.AdvanceTimeMicroseconds(33333);
    // The return value is ignored, as the decimator is meant to drop many of these frames.
    module.IncomingFrame(b.bytes.data(), static_cast<int32_t>(b.bytes.size()), b.cap);
  }
  // Frames of the last 5 s (the decimator has learnt the incoming rate by then).
  int late = 0;
  for (auto& f : sink.frames)
    if (f.render_time > clock.TimeInMilliseconds() - 5000) ++late;
  EXPECT_NEAR(75, late, 5);
}

// First no frames for one second, then a steady flow for three. The lists are compared whole, so
// an alarm raised or cleared a second time fails the test.
TEST(CaptureModuleWatchdogTest, AlarmRisesOnceClearsOnceAndFrameRateIsCounted) {
  SimulatedClock clock(1000000);
  VideoCaptureImpl module(7, &clock);
  FrameSink sink;
  module.RegisterCaptureDataCallback(sink);
  module.RegisterCaptureCallback(sink);
  module.EnableNoPictureAlarm(true);
  module.EnableFrameRateCallback(true);
  Nv12Buffer b = PaddedNv12(64, 48, 128, 8);
  // Moves the clock 1 ms at a time and runs Process when it falls due, as a process thread would.
  // A frame_every_ms of 0 sends nothing.
  auto run_watchdog_for = [&](int ms, int frame_every_ms) {
    for (int t = 0; t < ms; ++t) {
      clock.AdvanceTimeMilliseconds(1);
      if (frame_every_ms > 0 && t % frame_every_ms == 0)
        module.IncomingFrame(b.bytes.data(), static_cast<int32_t>(b.bytes.size()), b.cap);
      if (module.TimeUntilNextProcess() <= 0) module.Process();
    }
  };
  run_watchdog_for(1000, 0);
  EXPECT_EQ(std::vector<VideoCaptureAlarm>{Raised}, sink.alarms);
  run_watchdog_for(3000, 33);  // about 30 fps
  EXPECT_EQ((std::vector<VideoCaptureAlarm>{Raised, Cleared}), sink.alarms);
  ASSERT_GE(sink.rates.size(), 2u);
  EXPECT_NEAR(30, static_cast<int>(sink.rates.back()), 1);
  // A frame at 0, 33, 66 and so on up to 2970 ms makes 91, which is why the count has some room.
  EXPECT_NEAR(90, static_cast<int>(sink.frames.size()), 2);
}

// The rate counts intervals, not frames: 31 frames enclose 30 gaps and span exactly one second.
TEST(CaptureModuleWatchdogTest, ThirtyOneFramesOverOneSecondAreThirtyFps) {
  SimulatedClock clock(1000000);
  VideoCaptureImpl module(7, &clock);
  Nv12Buffer b = PaddedNv12(64, 48, 128, 8);
  const int64_t start = clock.TimeInMicroseconds();
  for (int i = 0; i < 31; ++i) {
    // Each target is worked out from the start, so rounding does not add up. Steps of 33333 us
    // would end at 999990, while this ends at 1000000.
    int64_t target = start + i * 1000000LL / 30;
    clock.AdvanceTimeMicroseconds(target - clock.TimeInMicroseconds());
    module.IncomingFrame(b.bytes.data(), static_cast<int32_t>(b.bytes.size()), b.cap);
  }
  EXPECT_EQ(30u, module.CalculateFrameRate(clock.TimeInMilliseconds()));
}

// ---- enumeration ----

TEST_F(CameraModuleTest, DeviceNamesAndCameraLimits) {
  // The list begins with one camera and is later filled past its limit; buffer sizes and bad
  // indices are tried on the way.
  std::unique_ptr<VideoCaptureModule::DeviceInfo> info(VideoCaptureFactory::CreateDeviceInfo(nullptr, 0xFFFF));
  char name[256], uid[1024];
  // One camera answers for every index at the session layer.
  EXPECT_EQ("cam-1", TavixDeviceInfoIosObjC::deviceUniqueIdForIndex(5));
  EXPECT_EQ(1u, info->NumberOfDevices());
  EXPECT_EQ(0, info->GetDeviceName(0, name, sizeof(name), uid, sizeof(uid)));
  EXPECT_STREQ("Front", name);
  EXPECT_STREQ("cam-1", uid);
  EXPECT_EQ(-1, info->GetDeviceName(1, name, sizeof(name), uid, sizeof(uid)));
  // A name buffer of size 0 is an error, while a short one is filled as far as it goes.
  EXPECT_EQ(-1, info->GetDeviceName(0, name, 0, uid, sizeof(uid)));
  char tiny[3];
  EXPECT_EQ(0, info->GetDeviceName(0, tiny, sizeof(tiny), uid, sizeof(uid)));
  // Three bytes hold two letters and the terminating null.
  EXPECT_STREQ("Fr", tiny);
  // Sixteen more cameras make 17 in all, one above the 16 the list reports. Index 15, the last
  // valid one, is therefore cam-16, and index 16 fails.
  for (int i = 2; i <= 17; ++i)
    platform::KvAddCaptureDevice(AVCaptureDevice::Make("cam-" + std::to_string(i), "Cam " + std::to_string(i),
                                                       std::make_shared<platform::SyntheticCameraSource>()));
  info->RefreshCameraList();
  EXPECT_EQ(16u, info->NumberOfDevices());
  EXPECT_EQ(-1, info->GetDeviceName(16, name, sizeof(name), uid, sizeof(uid)));
  EXPECT_EQ(0, info->GetDeviceName(15, name, sizeof(name), uid, sizeof(uid)));
  EXPECT_STREQ("cam-16", uid);
  VideoCaptureRotation rotation = kCameraRotate0;
  EXPECT_EQ(0, info->GetOrientation("cam-1", rotation));
  EXPECT_EQ(kCameraRotate90, rotation);
  VideoCaptureCapability c;
  EXPECT_EQ(-1, info->NumberOfCapabilities("cam-1"));
  EXPECT_EQ(-1, info->GetCapability("cam-1", 0, c));
  EXPECT_TRUE(info->CaptureDeviceAccessible());
  // A module is not created for an empty id or for one of 1025 characters.
  EXPECT_EQ(nullptr, VideoCaptureIos::Create(1, ""));
  EXPECT_EQ(nullptr, VideoCaptureIos::Create(1, std::string(1025, 'x').c_str()));
}

// Gives the shared matching code a fixed capability table in place of a real device. An entry's
// position in the vector is its index in the map, so the tests can name the expected match by
// number, and maps_built shows how often the base class asked for the table.
class TableDeviceInfo : public DeviceInfoImpl {
 public:
  explicit TableDeviceInfo(std::vector<VideoCaptureCapability> caps) : DeviceInfoImpl(0), caps_(std::move(caps)) {}
  int32_t Init() override { return 0; }
  int32_t CreateCapabilityMap(const char* id) override {
    ++maps_built;
    capture_capabilities_.clear();
    for (size_t i = 0; i < caps_.size(); ++i) capture_capabilities_[static_cast<int>(i)] = caps_[i];
    // Records whose table is loaded; the rebuild checks depend on it.
    last_used_device_name_ = id;
    return 0;
  }
  uint32_t NumberOfDevices() override { return 1; }
  int32_t RefreshCameraList() override { return 0; }
  int32_t GetDeviceName(uint32_t, char*, uint32_t, char*, uint32_t, char*, uint32_t) override { return -1; }
  int32_t DisplayCaptureSettingsDialogBox(const char*, const char*, void*, uint32_t, uint32_t) override { return -1; }
  bool CaptureDeviceAccessible() override { return true; }
  int maps_built = 0;

 private:
  std::vector<VideoCaptureCapability> caps_;
};

VideoCaptureCapability Raw(int w, int h, int fps, RawVideoType type) {
  VideoCaptureCapability c = Cap(w, h, fps);
  c.rawType = type;
  return c;
}

// Entries 1, 2 and 4 share the size 640 x 480 and differ in rate or type, so each pair isolates
// one step of the ranking.
TEST(BestMatchedCapabilityTest, PicksSizeThenRateThenType) {
  std::vector<VideoCaptureCapability> caps = {Raw(352, 288, 30, kVideoI420), Raw(640, 480, 30, kVideoNV12),
                                              Raw(640, 480, 15, kVideoI420), Raw(1280, 720, 30, kVideoNV12),
                                              Raw(640, 480, 30, kVideoI420)};
  TableDeviceInfo all(caps);
  VideoCaptureCapability result;
  EXPECT_EQ(4, all.GetBestMatchedCapability("dev", Raw(640, 480, 30, kVideoI420), result));
  EXPECT_EQ(640, result.width);
  EXPECT_EQ(kVideoI420, result.rawType);
  caps.pop_back();
  TableDeviceInfo fewer(caps);
  // With the exact match gone, entry 1 has the right rate and the wrong type, and entry 2 the
  // reverse. Entry 1 wins, so rate counts before type.
  EXPECT_EQ(1, fewer.GetBestMatchedCapability("dev", Raw(640, 480, 30, kVideoI420), result));
  struct {
    VideoCaptureCapability request;
    int index;
  } more[] = {{Raw(1920, 1080, 30, kVideoI420), 3},   // nothing as big: the largest
              {Raw(320, 240, 30, kVideoUnknown), 0},  // the smallest at least as big
              {Raw(1280, 720, 60, kVideoNV12), 3}};
  // The last case asks for 60 fps where 1280 x 720 has 30; it still gets entry 3, as size goes
  // before rate.
  for (auto& m : more) EXPECT_EQ(m.index, all.GetBestMatchedCapability("dev", m.request, result));
  VideoCaptureCapability texture = Raw(640, 480, 30, kVideoI420);
  texture.codecType = kCaptureCodecTexture;
  EXPECT_EQ(-1, all.GetBestMatchedCapability("dev", texture, result));
  // The map is rebuilt only when another device is asked about (case does not matter).
  EXPECT_EQ(5, all.NumberOfCapabilities("DEV"));
  // The calls so far asked about "dev" or "DEV", so a single build has served them all.
  EXPECT_EQ(1, all.maps_built);
  EXPECT_EQ(5, all.NumberOfCapabilities("other"));
  EXPECT_EQ(2, all.maps_built);
  EXPECT_EQ(-1, all.GetCapability("other", 5, result));
  EXPECT_EQ(0, all.GetCapability("other", 2, result));
  // Entry 2 is the 15 fps one, which shows that the index reaches the map unchanged.
  EXPECT_EQ(15, result.maxFPS);
}

}  // namespace
}  // namespace videocapturemodule
}  // namespace TavixRTC

namespace TavixRTC {
namespace videocapturemodule {
namespace {

// Seeded twins of the capture fuzz targets: the same runs over random inputs.
TEST(CaptureFuzzTwinTest, RandomPicturesAndY4mFilesAreHandledSafely) {
  // The fixed seed makes a failing run repeatable. There are no expectations in these loops: they
  // look for crashes and for checks inside the fuzz entry points.
  std::mt19937 rng(1234);
  for (int i = 0; i < 1500; ++i) {
    // Lengths run from 0 to 2999, so the empty input can occur too.
    std::vector<uint8_t> bytes(rng() % 3000);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    kolvane::fuzz::RunCaptureFrameInput(bytes.data(), bytes.size());
  }
  const std::string header = "YUV4MPEG2 W6 H4 F30:1 C420\nFRAME\n";
  for (int i = 0; i < 1500; ++i) {
    // A 6 x 4 picture takes 24 + 6 + 6 = 36 bytes. The text holds one to three pictures' worth of
    // data after a single FRAME line, so the longer ones are already malformed.
    std::string text = header + std::string(36 * (1 + rng() % 3), 'a');
    // The limit is drawn again on each pass, which gives at least one and at most six overwritten
    // bytes, with small counts more likely. They can land in the header as well as in the pixels.
    for (int e = 0; e < 1 + static_cast<int>(rng() % 6); ++e) text[rng() % text.size()] = static_cast<char>(rng());
    kolvane::fuzz::RunY4mCameraInput(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
}

}  // namespace
}  // namespace videocapturemodule
}  // namespace TavixRTC

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/support/temp_dir.h"

namespace TavixRTC {
namespace videocapturemodule {
namespace {

// A file that cannot be opened gives an empty vector, which the size check in the test then
// catches.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class Y4mCameraTest : public CameraModuleTest {};

// ffmpeg writes the same seven pictures twice, as a Y4M file for the camera and as raw planes for
// the comparison. It must be on the path, or the test fails at the first command.
TEST_F(Y4mCameraTest, FramesAreFfmpegsRawPicturesLooped) {
  kolvane::test::TempDir dir("y4m-camera-");
  ASSERT_TRUE(dir.ok());
  const int w = 176, h = 144, count = 7;
  const std::string y4m = dir.file("testsrc2.y4m"), raw = dir.file("testsrc2.yuv");
  const std::string source = "-f lavfi -i testsrc2=size=176x144:rate=30 -frames:v 7 -pix_fmt yuv420p";
  ASSERT_EQ(0, std::system(("ffmpeg -nostdin -hide_banner -loglevel error " + source + " -f yuv4mpegpipe -y " + y4m).c_str()));
  ASSERT_EQ(0, std::system(("ffmpeg -nostdin -hide_banner -loglevel error " + source + " -f rawvideo -y " + raw).c_str()));
  std::vector<uint8_t> pictures = ReadAll(raw);
  const size_t picture = w * h * 3 / 2;
  // One picture is 176 * 144 * 3 / 2 = 38016 bytes, so seven make 266112.
  ASSERT_EQ(picture * count, pictures.size());

  auto camera = platform::Y4mCameraSource::Open(y4m);
  ASSERT_NE(nullptr, camera);
  // The fixture's synthetic camera stays registered next to this one, so the module is created by
  // id.
  platform::KvAddCaptureDevice(AVCaptureDevice::Make("y4m-1", "File", std::move(camera)));
  // Stepped pictures come faster than the clock moves: the module's clock is
  // stepped with them, so no two share a capture time.
  SimulatedClock clock(1000000);
  VideoCaptureIos* module = VideoCaptureIos::Create(1, "y4m-1", &clock);
  ASSERT_NE(nullptr, module);
  module->AddRef();
  FrameSink sink;
  module->RegisterCaptureDataCallback(sink);
  module->StartCapture(Cap(640, 480, 30));
  Settle();
  const int delivered = count + 3;  // past the end: the file loops
  for (int i = 0; i < delivered; ++i) {
    clock.AdvanceTimeMilliseconds(33);
    platform::KvStepCameras(1);
    Settle();
  }
  ASSERT_TRUE(sink.WaitFor(delivered));
  module->StopCapture();
  Settle();
  for (int i = 0; i < delivered; ++i) {
    auto& f = sink.frames[i];
    // The request was for 640 x 480, but the file's own size comes through.
    ASSERT_EQ(w, f.width);
    ASSERT_EQ(h, f.height);
    // Delivery 7 wraps round to picture 0, and delivery 8 is picture 1, at bytes 38016 to 76031.
    std::vector<uint8_t> want(pictures.begin() + picture * (i % count), pictures.begin() + picture * (i % count + 1));
    EXPECT_TRUE(want == f.i420) << "picture " << i;
  }
  module->Release();
}

TEST_F(CameraModuleTest, ThreeSecondsAtThirtyFpsOnTheSimulatedClock) {
  // The camera stepped once every 1/30 s of the simulated clock, the watchdog
  // run as the process thread would: 90 pictures, 30 fps reported, render
  // times a frame period apart.
  SimulatedClock clock(1000000);
  VideoCaptureIos* module = VideoCaptureIos::Create(1, "cam-1", &clock);
  ASSERT_NE(nullptr, module);
  module->AddRef();
  FrameSink sink;
  module->RegisterCaptureDataCallback(sink);
  module->RegisterCaptureCallback(sink);
  module->EnableFrameRateCallback(true);
  ASSERT_EQ(0, module->StartCapture(Cap(640, 480, 30)));
  Settle();
  const int64_t start_us = clock.TimeInMicroseconds();
  for (int i = 1; i <= 90; ++i) {
    // Targets are taken from the start, so 90 steps end at exactly 3 seconds with no rounding left
    // over.
    clock.AdvanceTimeMicroseconds(start_us + i * 1000000LL / 30 - clock.TimeInMicroseconds());
    platform::KvStepCameras(1);
    Settle();
    // Runs after the picture has been delivered, so the rate report can include it.
    if (module->TimeUntilNextProcess() <= 0) module->Process();
  }
  module->StopCapture();
  Settle();
  {
    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_NEAR(90, static_cast<int>(sink.frames.size()), 2);
    ASSERT_FALSE(sink.rates.empty());
    EXPECT_NEAR(30, static_cast<int>(sink.rates.back()), 1);
    for (size_t i = 1; i < sink.frames.size(); ++i) {
      // Render times are whole milliseconds, so even an exact 33.3 ms period cannot give equal
      // gaps.
      EXPECT_NEAR(33, sink.frames[i].render_time - sink.frames[i - 1].render_time, 5) << "frame " << i;
      EXPECT_GT(sink.frames[i].number, sink.frames[i - 1].number);
    }
  }
  module->Release();
}

// On the real clock: the counts are printed (a loaded machine stretches them); the
// same rules are asserted on the simulated clock above.
TEST_F(CameraModuleTest, ThirtyFpsInRealTimeIsPrinted) {
  // Undoes the fixture's stepped mode so that the camera runs by itself in real time.
  platform::KvSetCameraTicksStepped(false);
  VideoCaptureIos* module = VideoCaptureIos::Create(1, "cam-1");
  module->AddRef();
  FrameSink sink;
  module->RegisterCaptureDataCallback(sink);
  module->RegisterCaptureCallback(sink);
  module->EnableFrameRateCallback(true);
  module->StartCapture(Cap(640, 480, 30));
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    // Polled about every 5 ms, since no process thread runs the watchdog in this test.
    if (module->TimeUntilNextProcess() <= 0) module->Process();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  module->StopCapture();
  Settle();
  std::unique_lock<std::mutex> lock(sink.mutex);
  double mean_gap = 0;
  for (size_t i = 1; i < sink.frames.size(); ++i) mean_gap += sink.frames[i].render_time - sink.frames[i - 1].render_time;
  // The sum covers one gap fewer than there are frames, and the check avoids a division by zero
  // when just one arrived.
  if (sink.frames.size() > 1) mean_gap /= static_cast<double>(sink.frames.size() - 1);
  printf("3 s at 30 fps: %zu frames (goal 90 +- 2), last reported rate %u (goal 30 +- 1), mean gap %.1f ms (goal 33 +- 5)\n",
         sink.frames.size(), sink.rates.empty() ? 0u : sink.rates.back(), mean_gap);
  // A low bar that shows the camera is running, even on a slow machine.
  EXPECT_GT(sink.frames.size(), 10u);
  lock.unlock();  // the module's teardown takes its own locks, which deliveries hold before the sink's
  module->Release();
}

}  // namespace
}  // namespace videocapturemodule
}  // namespace TavixRTC
