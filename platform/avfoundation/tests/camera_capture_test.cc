/*
 * Checks the capture layer from the bottom up: the serial queue that delivers pictures, the
 * drawing and reading of numbered NV12 frames, the Y4M parser, and whole capture sessions. In the
 * session tests a picture goes from a synthetic source through device, input and output to a
 * Collector, which measures it on the delivery queue and wakes the waiting test thread. The device
 * list and the tick mode are shared by the process, so the fixture sets both before a test and
 * puts them back after it. In stepped mode pictures come only when a test asks for them, which
 * keeps counts exact. The test of the initial device list needs a process of its own.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/avfoundation/capture.h"
#include "platform/foundation/dispatch_queue.h"
#include "platform/foundation/notification_center.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

TEST(DispatchQueueTest, RunsBlocksInOrderAndSyncWaits) {
  DispatchQueue queue("test.queue");
  std::vector<int> order;
  // The vector has no lock: the queue runs one block at a time, and the Sync below orders those
  // writes before the reads on this thread.
  for (int i = 0; i < 100; ++i) queue.Async([&order, i] { order.push_back(i); });
  int seen = -1;
  queue.Sync([&] { seen = static_cast<int>(order.size()); });
  EXPECT_EQ(100, seen);
  // Sync from the queue itself runs at once instead of waiting for itself.
  bool inner = false;
  queue.Sync([&] { queue.Sync([&] { inner = true; }); });
  EXPECT_TRUE(inner);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(i, order[i]);
}

TEST(DispatchQueueTest, ALastBlockMayReleaseItsOwnQueue) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto gate = std::make_shared<std::mutex>();  // shared: the block may outlive this scope
  {
    auto queue = std::make_shared<DispatchQueue>("self.release");
    // Held until the outer reference is dropped, so the block cannot get past its lock_guard
    // early. Otherwise its reset might not release the last reference, and the queue would be
    // destroyed on this thread instead of from within its own block.
    gate->lock();
    queue->Async([queue, gate, ran]() mutable {
      std::lock_guard<std::mutex> l(*gate);
      queue.reset();  // the caller's reference is gone by now: this was the last one
      *ran = true;
    });
    queue.reset();
    gate->unlock();
  }
  // Polls for up to 2000 x 5 ms = 10 s, because no queue is left to Sync on. A queue that
  // deadlocks while destroying itself shows up as ran staying false.
  for (int i = 0; i < 2000 && !*ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(*ran);
}

TEST(SyntheticFrameTest, NumberReadsBackAndBarsMove) {
  // 99999999 is the largest number that fits in eight digits; 0 checks that a number made of
  // leading zeros still reads.
  for (int64_t n : {0, 1, 7, 12345678, 99999999}) {
    Nv12Image image = MakeSyntheticFrame(n, 352, 288);
    EXPECT_EQ(n, ReadFrameNumber(image.y.data(), 352, 352, 288)) << n;
  }
  Nv12Image a = MakeSyntheticFrame(3, 640, 480), b = MakeSyntheticFrame(4, 640, 480);
  // Same number box position, different bars below it.
  EXPECT_NE(0, memcmp(a.y.data() + 640 * 200, b.y.data() + 640 * 200, 640));
  EXPECT_EQ(-1, ReadFrameNumber(a.y.data(), 640, 40, 20));  // too small for the box
  std::vector<uint8_t> grey(640 * 480, 128);
  EXPECT_EQ(-1, ReadFrameNumber(grey.data(), 640, 640, 480));
}

std::string Y4mHeader(const std::string& params) { return "YUV4MPEG2 " + params + "\n"; }

TEST(Y4mParseTest, AcceptsOnlyWellFormed420) {
  // A 4x2 picture has 8 luma bytes and two chroma planes of 2x1, so 12 bytes follow the FRAME
  // line.
  const std::string frame4x2 = "FRAME\n" + std::string(4 * 2 + 2 * 2 * 1, 'x');
  // The frames field counts only where ok is true. The accepted rows show that the F and C
  // parameters may be absent and that an incomplete last frame is dropped; a header with no
  // complete frame behind it is an error, not an empty video.
  struct Case {
    std::string bytes;
    bool ok;
    size_t frames;
  } cases[] = {
      {Y4mHeader("W4 H2 F30:1 Ip A1:1 C420jpeg") + frame4x2 + frame4x2, true, 2},
      {Y4mHeader("W4 H2") + frame4x2 + "FRAME\nxx", true, 1},  // partial tail dropped
      {Y4mHeader("W4 H2 C444") + frame4x2, false, 0},
      {Y4mHeader("W0 H2") + frame4x2, false, 0},
      {Y4mHeader("W4 H99999") + frame4x2, false, 0},
      {Y4mHeader("W4") + frame4x2, false, 0},
      {Y4mHeader("W4 H2 F0:1") + frame4x2, false, 0},
      {Y4mHeader("W4 H2"), false, 0},
      {Y4mHeader("W4 H2") + "FRAMX\n" + std::string(12, 'x'), false, 0},
      {"YUV4MPEG2 W4 H2", false, 0},
      {"RIFF", false, 0},
  };
  for (const Case& c : cases) {
    Y4mVideo video;
    std::string error;
    bool ok = ParseY4m(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &video, &error);
    EXPECT_EQ(c.ok, ok) << c.bytes.substr(0, 30) << " " << error;
    if (ok) {
      EXPECT_EQ(c.frames, video.frames.size());
    }
  }
}

TEST(Y4mParseTest, SeededRandomInputNeverBreaksTheParser) {
  // The fixed seed repeats the same edits on each run, so a failure can be reproduced.
  std::mt19937 rng(44);
  const std::string base = Y4mHeader("W6 H4 F25:1 C420") + "FRAME\n" + std::string(6 * 4 + 2 * 3 * 2, 'y');
  for (int i = 0; i < 3000; ++i) {
    std::string bytes = base;
    int edits = 1 + rng() % 8;
    for (int e = 0; e < edits; ++e) {
      size_t pos = rng() % bytes.size();
      switch (rng() % 3) {
        case 0: bytes[pos] = static_cast<char>(rng()); break;
        // Erasing near the end is fine: std::string cuts the count down to the bytes that remain.
        case 1: bytes.erase(pos, 1 + rng() % 4); break;
        default: bytes.insert(pos, 1, static_cast<char>(rng())); break;
      }
      // Keeps the next edit's modulo from dividing by zero.
      if (bytes.empty()) bytes = "Y";
    }
    Y4mVideo video;
    if (ParseY4m(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &video, nullptr)) {
      // Chroma sizes round up for odd pictures. An edit that turns W6 into W5 gives cw = 3, so a
      // 5x4 frame must hold 20 + 2 * 3 * 2 = 32 bytes.
      size_t cw = (video.width + 1) / 2, ch = (video.height + 1) / 2;
      for (auto& f : video.frames) ASSERT_EQ(size_t(video.width) * video.height + 2 * cw * ch, f.size());
    }
  }
}

// Keeps measurements rather than pixels, so no sample has to outlive its callback. The callback
// runs on the delegate queue while the test waits on another thread; the mutex guards the list
// between them.
class Collector : public AVCaptureVideoDataOutputSampleBufferDelegate {
 public:
  void captureOutput_didOutputSampleBuffer_fromConnection(AVCaptureOutput*, CMSampleBufferRef sample,
                                                          AVCaptureConnection*) override {
    CVPixelBufferRef pixels = CMSampleBufferGetImageBuffer(sample);
    // A failed ASSERT only leaves this callback. The picture is then not recorded, and a test
    // waiting for it also fails in WaitFor.
    ASSERT_NE(nullptr, pixels);
    // Plane addresses may be used only while the buffer is locked, so the number is read before
    // the unlock, which must pass the same flags.
    CVPixelBufferLockBaseAddress(pixels, kCVPixelBufferLock_ReadOnly);
    Picture p;
    p.width = static_cast<int>(CVPixelBufferGetWidth(pixels));
    p.height = static_cast<int>(CVPixelBufferGetHeight(pixels));
    p.stride0 = CVPixelBufferGetBytesPerRowOfPlane(pixels, 0);
    p.stride1 = CVPixelBufferGetBytesPerRowOfPlane(pixels, 1);
    CVPixelBufferGetExtendedPixels(pixels, &p.left, &p.right, &p.top, &p.bottom);
    auto* y = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(pixels, 0));
    auto* uv = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(pixels, 1));
    // Distance in bytes from the start of luma to the start of chroma, which shows whether padding
    // rows lie between the planes.
    p.chroma_offset = static_cast<size_t>(uv - y);
    p.number = ReadFrameNumber(y, static_cast<int>(p.stride0), p.width, p.height);
    CVPixelBufferUnlockBaseAddress(pixels, kCVPixelBufferLock_ReadOnly);
    std::lock_guard<std::mutex> lock(mutex);
    pictures.push_back(p);
    cv.notify_all();
  }
  struct Picture {
    int width, height;
    size_t stride0, stride1, left, right, top, bottom, chroma_offset;
    int64_t number;
  };
  // Returns false after 20 s. The predicate also counts pictures that arrived before the call, so
  // a notification sent earlier is not missed.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return pictures.size() >= count; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  // Tests read this without the mutex, but only after stopRunning or after the queue has gone
  // idle.
  std::vector<Picture> pictures;
};

// In a fresh process (the device list is made once, at first use).
TEST(CameraDeviceListTest, StartsWithTheSyntheticCameraAndTheFileNamedInTheEnvironment) {
  // The threadsafe style runs the test binary again for the child, so the device list has not been
  // made yet when the environment variable is set. With a plain fork the child would inherit a
  // list already made by an earlier test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports only through its exit code: 0 when the synthetic camera comes first and the
  // file's camera second, with one format of width 4 taken from the Y4M header.
  EXPECT_EXIT(
      {
        const std::string path = kolvane::test::TempRoot() + "/kolvane-camera-list-" + std::to_string(getpid()) + ".y4m";
        FILE* f = fopen(path.c_str(), "wb");
        const std::string bytes = Y4mHeader("W4 H2") + "FRAME\n" + std::string(12, 'x');
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        setenv("KOLVANE_CAMERA_Y4M", path.c_str(), 1);
        auto devices = AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo);
        remove(path.c_str());
        bool ok = devices.size() == 2 && devices[0]->uniqueID() == "kolvane-synthetic-camera" &&
                  devices[1]->uniqueID() == "kolvane-y4m-camera" && devices[1]->formats().size() == 1 &&
                  devices[1]->formats()[0].width == 4;
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

class CameraSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KvRemoveAllCaptureDevices();
    KvSetCameraTicksStepped(true);
    KvAddCaptureDevice(AVCaptureDevice::Make("cam-a", "Camera A", std::make_shared<SyntheticCameraSource>()));
  }
  void TearDown() override {
    KvRemoveAllCaptureDevices();
    KvSetCameraTicksStepped(false);
  }
  // Builds and starts a session on cam-a, which must still be in the device list. Delegate,
  // output, input and preset are all in place before startRunning, so the first picture already
  // has the requested size and a receiver.
  std::shared_ptr<AVCaptureSession> Running(const std::shared_ptr<Collector>& collector,
                                            std::shared_ptr<DispatchQueue> queue, const char* preset) {
    auto session = AVCaptureSession::Make();
    auto output = std::make_shared<AVCaptureVideoDataOutput>();
    output->setSampleBufferDelegate(collector, queue);
    session->addOutput(output);
    session->addInput(AVCaptureDeviceInput::deviceInputWithDevice(AVCaptureDevice::deviceWithUniqueID("cam-a"), nullptr));
    session->setSessionPreset(preset);
    session->startRunning();
    return session;
  }
};

// Rows are padded to strides that are multiples of 64, and 8 to 15 extra rows follow the luma.
// Chroma starts after those rows: at 352x288 with 8 extra rows, the offset is 448 * 296 = 132608.
TEST_F(CameraSessionTest, PresetsGivePaddedNv12WithIncreasingNumbers) {
  struct {
    const char* preset;
    int w, h;
    size_t stride;
  } cases[] = {{AVCaptureSessionPreset352x288, 352, 288, 448},
               {AVCaptureSessionPreset640x480, 640, 480, 704},
               {AVCaptureSessionPreset1280x720, 1280, 720, 1344}};
  for (auto& c : cases) {
    auto collector = std::make_shared<Collector>();
    auto queue = std::make_shared<DispatchQueue>("cam.test");
    auto session = Running(collector, queue, c.preset);
    KvStepCameras(3);
    ASSERT_TRUE(collector->WaitFor(3));
    session->stopRunning();
    for (size_t i = 0; i < 3; ++i) {
      auto& p = collector->pictures[i];
      EXPECT_EQ(c.w, p.width);
      EXPECT_EQ(c.h, p.height);
      EXPECT_EQ(c.stride, p.stride0);
      EXPECT_EQ(c.stride, p.stride1);
      EXPECT_EQ(0u, p.top + p.left + p.right);
      EXPECT_GE(p.bottom, 8u);
      EXPECT_LE(p.bottom, 15u);
      EXPECT_EQ(p.stride0 * (c.h + p.bottom), p.chroma_offset);
      if (i > 0) {
        // Numbers must rise but may skip, since the camera's count need not advance by exactly one
        // per delivered picture.
        EXPECT_GT(p.number, collector->pictures[i - 1].number);
      }
    }
  }
}

TEST_F(CameraSessionTest, DevicesComeAndGoAndARunningOnePostsTheRuntimeError) {
  EXPECT_EQ(1u, AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo).size());
  KvAddCaptureDevice(AVCaptureDevice::Make("cam-b", "Camera B", std::make_shared<SyntheticCameraSource>()));
  EXPECT_EQ(2u, AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo).size());
  EXPECT_TRUE(KvRemoveCaptureDevice("cam-b"));
  EXPECT_FALSE(KvRemoveCaptureDevice("cam-b"));

  auto collector = std::make_shared<Collector>();
  auto queue = std::make_shared<DispatchQueue>("cam.test");
  auto session = Running(collector, queue, AVCaptureSessionPreset352x288);
  std::atomic<int> errors{0};
  // Passing the session as the object limits the observer to this session's errors. The block
  // refers to a local counter, so the observer is removed before the test returns.
  uint64_t observer = NSNotificationCenter::defaultCenter().addObserver(
      AVCaptureSessionRuntimeErrorNotification, session.get(), [&](const NSNotification&) { ++errors; });
  EXPECT_TRUE(KvRemoveCaptureDevice("cam-a"));
  // Checked without waiting: the notification has to be delivered before KvRemoveCaptureDevice
  // returns.
  EXPECT_EQ(1, errors.load());
  KvStepCameras(2);
  // Lets any picture already queued reach the collector first; without this the list could look
  // empty merely because delivery was late.
  queue->WaitIdle();
  EXPECT_TRUE(collector->pictures.empty());
  EXPECT_EQ(nullptr, AVCaptureDeviceInput::deviceInputWithDevice(
                         AVCaptureDevice::deviceWithUniqueID("cam-a"), nullptr));
  NSNotificationCenter::defaultCenter().removeObserver(observer);
}

TEST_F(CameraSessionTest, RealTimeTicksFollowTheActiveFrameDuration) {
  KvSetCameraTicksStepped(false);
  auto collector = std::make_shared<Collector>();
  auto queue = std::make_shared<DispatchQueue>("cam.test");
  auto device = AVCaptureDevice::deviceWithUniqueID("cam-a");
  // AVFoundation requires the configuration lock around changes to the frame duration.
  ASSERT_TRUE(device->lockForConfiguration());
  device->setActiveVideoMinFrameDuration(CMTimeMake(1, 60));
  device->unlockForConfiguration();
  auto session = Running(collector, queue, AVCaptureSessionPreset352x288);
  // The clock starts after the session does, so the first pictures may come before it. Thirty
  // pictures span 29 intervals, 29 / 60 = 0.483 s; the bound of 0.45 s is 27 intervals and leaves
  // room for that.
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(collector->WaitFor(30));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  session->stopRunning();
  // Only a lower bound holds on a loaded machine: 30 pictures at 60 fps take 0.48 s at least.
  EXPECT_GE(seconds, 0.45);
  printf("30 pictures at 60 fps took %.3f s\n", seconds);
}

}  // namespace
}  // namespace platform
