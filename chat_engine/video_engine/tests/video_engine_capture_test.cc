// Choosing and running the local source, its rotation and the local preview.
#include <gtest/gtest.h>

#include "chat_engine/video_engine/tests/video_engine_test_support.h"

namespace tavix {
namespace media {
namespace testing {
namespace {

TEST(VideoEngineCapture, SharingSizeFitsWithin1280AndPricesThePicture) {
  struct Case {
    int width, height, wantWidth, wantHeight, wantBitrate;
  } cases[] = {
      {2560, 1440, 1280, 720, 1200000}, {1001, 600, 1000, 600, 600000},
      {1440, 2560, 720, 1280, 1200000}, {320, 240, 320, 240, 0},
      {1282, 802, 1280, 800, 1200000},  {1921, 1081, 1280, 720, 1200000},
  };
  for (const Case& c : cases) {
    // The call rewrites all three arguments in place, so the row is copied first. Starting the
    // bitrate at -1 proves that the 0 expected for 320x240 was written by the call and not left
    // over.
    int w = c.width, h = c.height, bitrate = -1;
    VideoEngine::chooseSharingSize(w, h, bitrate);
    EXPECT_EQ(c.wantWidth, w) << c.width << "x" << c.height;
    EXPECT_EQ(c.wantHeight, h) << c.width << "x" << c.height;
    EXPECT_EQ(c.wantBitrate, bitrate) << c.width << "x" << c.height;
  }
}

// The preset is the smallest of 640x480, 1280x720 and 1920x1080 that holds both sides. 1280x724 is
// four rows too tall for 1280x720 and moves up to 1920x1080; 640x360 has no preset of its own and
// takes 640x480.
TEST(VideoEngineCapture, CapturerIsAskedForThePresetOfTheSendSize) {
  struct Case {
    int width, height, wantWidth, wantHeight;
  } cases[] = {{1280, 720, 1280, 720}, {1280, 724, 1920, 1080}, {640, 480, 640, 480},
               {640, 484, 1280, 720}, {640, 360, 640, 480}};
  for (const Case& c : cases) {
    EngineFixture f;
    VideoEngine& engine = f.MakeAndInit();
    // The size has to be set before startCapture, since the preset is read back from what the
    // capturer was started with.
    ASSERT_EQ(0, engine.setCodecResolution(static_cast<unsigned short>(c.width),
                                           static_cast<unsigned short>(c.height)));
    ASSERT_EQ(0, engine.startCapture(nullptr));
    SteppedCapturer* capturer = f.capturer();
    ASSERT_NE(nullptr, capturer);
    EXPECT_EQ(c.wantWidth, capturer->started.width) << c.width << "x" << c.height;
    EXPECT_EQ(c.wantHeight, capturer->started.height) << c.width << "x" << c.height;
    EXPECT_EQ(15, capturer->started.maxFPS);
    EXPECT_EQ(99, capturer->started.rawType);
    // Cropping on: the capturer crops to the send size.
    EXPECT_EQ(c.width, capturer->targetWidth);
    EXPECT_EQ(c.height, capturer->targetHeight);
  }
}

TEST(VideoEngineCapture, PreferredFrameSettingsAskFor4By3WhenCropping) {
  EngineFixture f;
  VideoEngine& engine = f.MakeAndInit();
  int w = 0, h = 0, fps = 0;
  ASSERT_EQ(0, engine.GetPreferedFrameSettings(&w, &h, &fps));
  EXPECT_EQ(640, w);
  EXPECT_EQ(480, h);
  EXPECT_EQ(15, fps);
  // Only the height tells the two modes apart: with cropping off the engine asks for 640x360, the
  // send size itself, instead of a taller picture to cut down.
  engine.EnableCropping(false);
  ASSERT_EQ(0, engine.GetPreferedFrameSettings(&w, &h, &fps));
  EXPECT_EQ(640, w);
  EXPECT_EQ(360, h);
}

// A result of 0 does not mean that capture runs: an audience member and a disabled capture both
// get 0 with no device. Callers have to ask isCapturing, which is why every row checks it.
TEST(VideoEngineCapture, StartRefusalsAndTheirStatusCodes) {
  struct Case {
    const char* what;
    bool audience;
    bool captureEnabled;
    int cameras;
    // Error the device factory gives back. 12312 becomes -1501, so the host can tell a camera in
    // use from other failures; 12310 becomes the plain -1.
    int createResult;
    int wantResult;
    int wantStatus;  // 0: no status at all
  } cases[] = {
      {"audience", true, true, 2, 0, 0, 0x2000003},
      {"capture disabled", false, false, 2, 0, 0, 0},
      {"no camera", false, true, 0, 0, -1, 0x2000006},
      {"camera held elsewhere", false, true, 2, 12312, -1501, 0x2000007},
      {"camera failed", false, true, 2, 12310, -1, 0x2000008},
  };
  for (const Case& c : cases) {
    EngineFixture f(false, 0, c.cameras);
    f.collection.SetValue("che.audienceMode", c.audience);
    f.collection.SetValue("che.video.local.capture", c.captureEnabled);
    f.input.createResult = c.createResult;
    VideoEngine& engine = f.MakeAndInit();
    // Drops the statuses of the setup, so that the empty list wanted for the disabled row speaks
    // of startCapture alone.
    f.observer.Clear();
    EXPECT_EQ(c.wantResult, engine.startCapture(nullptr)) << c.what;
    EXPECT_FALSE(engine.isCapturing()) << c.what;
    EXPECT_EQ(0, f.input.live()) << c.what;
    if (c.wantStatus == 0) {
      EXPECT_TRUE(f.observer.statuses().empty()) << c.what;
    } else {
      EXPECT_TRUE(f.observer.Saw(c.wantStatus)) << c.what;
    }
  }
}

TEST(VideoEngineCapture, LaterFailuresDestroyTheNewDevice) {
  struct Case {
    const char* what;
    int registerResult;
    int startResult;
    // Each window row falls short on one side only, 63x600 in width and 800x40 in height, so both
    // limits are tested separately.
    int windowWidth, windowHeight;  // 0: a camera
    int wantStatus;
  } cases[] = {
      {"register", -1, 0, 0, 0, 0x200000a},
      {"start", 0, -1, 0, 0, 0x200000b},
      {"window too narrow", 0, 0, 63, 600, 0x2000005},
      {"window too low", 0, 0, 800, 40, 0x2000005},
  };
  for (const Case& c : cases) {
    EngineFixture f;
    VideoEngine& engine = f.MakeAndInit();
    // These values go to the device the input creates next, so they must be in place before
    // startCapture creates it.
    f.input.nextRegisterResult = c.registerResult;
    f.input.nextStartResult = c.startResult;
    f.input.nextWindowWidth = c.windowWidth;
    f.input.nextWindowHeight = c.windowHeight;
    if (c.windowWidth > 0) {
      engine.setWindowSharingID(77);
      ASSERT_EQ(0, engine.setCaptureDevice(kCaptureWindow));
    }
    f.observer.Clear();
    EXPECT_EQ(-1, engine.startCapture(nullptr)) << c.what;
    EXPECT_FALSE(engine.isCapturing()) << c.what;
    EXPECT_EQ(-1, engine.captureId()) << c.what;
    EXPECT_EQ(0, f.input.live()) << c.what;
    // No live device would also be true if none had been created. One destroyed device shows that
    // it was created first and then given up.
    EXPECT_EQ(1, f.input.destroyed) << c.what;
    EXPECT_TRUE(f.observer.Saw(c.wantStatus)) << c.what;
    if (c.windowWidth > 0) {
      EXPECT_EQ("window 77", f.input.lastCreated);
    }
  }
}

TEST(VideoEngineCapture, DeviceChoiceByIdAndIndex) {
  EngineFixture f(false, 0, 3);
  VideoEngine& engine = f.MakeAndInit();
  EXPECT_EQ("cam0", engine.captureDeviceId());
  // An unknown id selects camera 0; a known one its camera.
  ASSERT_EQ(0, engine.setCaptureDevice("cam2"));
  EXPECT_EQ("cam2", engine.captureDeviceId());
  ASSERT_EQ(0, engine.setCaptureDevice("no such camera"));
  EXPECT_EQ("cam0", engine.captureDeviceId());
  // With three cameras 7 is out of range. A refused index leaves the selection alone, as the
  // stored id below confirms.
  EXPECT_EQ(-1, engine.setCaptureDevice(7));
  EXPECT_EQ(-1, engine.setCaptureDevice(-3));
  std::string stored;
  // The setting holds the camera really selected, not the unknown id that was asked for.
  ASSERT_TRUE(f.collection.GetString("che.video.local.camera_id", &stored));
  EXPECT_EQ("cam0", stored);

  ASSERT_EQ(0, engine.startCapture(nullptr));
  EXPECT_EQ("cam0", f.input.lastCreated);
  EXPECT_EQ(0, engine.captureKind());
  // Kept to tell a restart from an untouched capture: the id changes when capture moves to another
  // device.
  const int firstId = engine.captureId();
  // The device already capturing: nothing restarts.
  ASSERT_EQ(0, engine.setCaptureDevice(0));
  EXPECT_EQ(firstId, engine.captureId());
  EXPECT_EQ(1, f.capturer()->starts);
  // Another camera: capture moves to it.
  ASSERT_EQ(0, engine.setCaptureDevice(1));
  EXPECT_NE(firstId, engine.captureId());
  EXPECT_EQ("cam1", f.input.lastCreated);
  EXPECT_EQ(1, engine.captureKind());
  // One live device after the move means that the first camera was released.
  EXPECT_EQ(1, f.input.live());
  EXPECT_EQ(1, engine.getCaptureDeviceIndex());
  char name[64] = {}, id[64] = {};
  ASSERT_EQ(0, engine.getCaptureDevice(2, name, sizeof(name), id, sizeof(id)));
  EXPECT_STREQ("cam2", id);
  EXPECT_EQ(3, engine.numberOfCaptureDevices());
}

TEST(VideoEngineCapture, ScreenSharingSizesTheStreamAndStopRestoresTheCamera) {
  EngineFixture f;
  VideoEngine& engine = f.MakeAndInit();
  // The window size also serves as the screen size here. 2560x1440 is scaled to 1280x720 at
  // 1200000 bit/s.
  f.input.nextWindowWidth = 2560;
  f.input.nextWindowHeight = 1440;
  ASSERT_EQ(0, engine.startDesktopCapture(false));
  EXPECT_TRUE(engine.isCapturing());
  EXPECT_EQ("screen", f.input.lastCreated);
  EXPECT_EQ(kCaptureScreen, engine.captureKind());
  EXPECT_EQ("TavixCapScreenShare", engine.captureDeviceId());
  EXPECT_EQ(1280, engine.sendWidth());
  EXPECT_EQ(720, engine.sendHeight());
  EXPECT_EQ(1200000, engine.maxBitrate());
  TavixRTC::VideoCodec codec;
  ASSERT_EQ(0, engine.sendVcm()->SendCodec(&codec));
  EXPECT_EQ(1280, codec.width);
  // The codec counts in kilobits: 1200000 / 1000 = 1200.
  EXPECT_EQ(1200u, codec.maxBitrate);

  // Stopping brings back the camera as the selected device, with the 640x360 size and no bitrate
  // cap, but does not start it.
  ASSERT_EQ(0, engine.stopDesktopCapture());
  EXPECT_FALSE(engine.isCapturing());
  EXPECT_EQ("cam0", engine.captureDeviceId());
  EXPECT_EQ(640, engine.sendWidth());
  EXPECT_EQ(360, engine.sendHeight());
  EXPECT_EQ(0, engine.maxBitrate());
}

TEST(VideoEngineCapture, SourceRotationFollowsTheBarAndTheCustomSetting) {
  EngineFixture f;
  VideoEngine& engine = f.MakeAndInit();
  ASSERT_EQ(0, engine.startCapture(nullptr));
  // The camera's orientation is unknown here: it keeps 90 degrees.
  EXPECT_EQ(90, f.capturer()->rotation);
  struct Case {
    int bar, quarters;
  } bars[] = {{1, 1}, {2, 3}, {3, 0}, {4, 2}, {0, 1}, {9, 1}};
  for (const Case& c : bars) {
    // The bar is read at each call, so a turn takes effect while capture runs. Values outside 1 to
    // 4, here 0 and 9, count as one quarter.
    gBarOrientation = c.bar;
    EXPECT_EQ(c.quarters, engine.GetVideoSourceRotation()) << c.bar;
  }
  engine.stopCapture();

  // The custom setting is taken modulo 360 first: -100 is 260 degrees.
  f.collection.SetValue("che.video.customRotation", true);
  ASSERT_EQ(0, engine.setCaptureDevice(kCaptureExternal));
  ASSERT_EQ(0, engine.startCapture(nullptr));
  EXPECT_EQ("external", f.input.lastCreated);
  struct Setting {
    int degrees, quarters;
  } settings[] = {{-100, 3}, {260, 3}, {0, 1}, {-360, 1}, {1000, 0}, {270, 0}};
  // The rows fit whole quarters rounded down, plus one, modulo four: 260 gives 2 + 1 = 3, 270
  // gives 3 + 1 = 0, and 1000 is first reduced to 280, which also gives 0.
  for (const Setting& s : settings) {
    engine.setCaptureRotation(s.degrees);
    EXPECT_EQ(s.quarters, engine.GetVideoSourceRotation()) << s.degrees;
  }
}

TEST(VideoEngineCapture, LocalRenderNeedsCaptureAndAView) {
  EngineFixture f;
  VideoEngine& engine = f.MakeAndInit();
  EXPECT_EQ(-1, engine.doStartLocalRender());
  EXPECT_TRUE(f.observer.Saw(0x1000005));
  // Capture starts the preview, which has no view and no render factory.
  ASSERT_EQ(0, engine.startCapture(nullptr));
  EXPECT_TRUE(f.observer.Saw(0x1000007));
  EXPECT_FALSE(engine.isLocalRendering());
  EXPECT_EQ(-1, engine.stopLocalRender());
  EXPECT_TRUE(f.observer.Saw(0x1000001));
  // A second start while capturing changes nothing.
  f.observer.Clear();
  EXPECT_EQ(0, engine.startCapture(nullptr));
  // The whole list is compared: a second start reports this one status and does not try the
  // preview again.
  EXPECT_EQ((std::vector<int>{0x2000004}), f.observer.statuses());
  EXPECT_EQ(0, engine.stopCapture());
  EXPECT_EQ(0, engine.stopCapture());
  EXPECT_TRUE(f.observer.Saw(0x200000c));
}

TEST(VideoEngineCapture, LocalSwitches) {
  EngineFixture f;
  VideoEngine& engine = f.MakeAndInit();
  ASSERT_EQ(0, engine.EnableLocalVideoCapture(false));
  EXPECT_TRUE(f.observer.Saw(0x2000002));
  // Returns 0 without capturing, because the switch is off.
  EXPECT_EQ(0, engine.startCapture(nullptr));
  EXPECT_FALSE(engine.isCapturing());
  ASSERT_EQ(0, engine.EnableLocalVideoCapture(true));
  EXPECT_TRUE(f.observer.Saw(0x2000001));
  // Switching capture back on starts it without another startCapture.
  EXPECT_TRUE(engine.isCapturing());
  ASSERT_EQ(0, engine.enableLocalVideoSend(false));
  EXPECT_TRUE(f.observer.Saw(0x100000c));
  uint8_t packet[20] = {0x80, 0x60};
  // A packet held back by the send switch returns 1, whereas a sent one is not told apart here by
  // its status.
  EXPECT_EQ(1, engine.SendVideoPacket(packet, sizeof(packet), TavixRTC::kVideoFrameKey, 1, 0, 0, 0));
  ASSERT_EQ(0, engine.enableLocalVideoSend(true));
  EXPECT_TRUE(f.observer.Saw(0x100000b));
  EXPECT_EQ(0, engine.EnableLocalVideo(false));
  EXPECT_FALSE(engine.isCapturing());
  // The local user is kept under uid 0. Its fields are read between Lock and Unlock, and the lock
  // is given back before the engine is called again.
  VideoUser* local = f.users.Lock(0, false);
  ASSERT_NE(nullptr, local);
  EXPECT_EQ(0, local->enabled);
  f.users.Unlock();
  EXPECT_EQ(-1, engine.EnableLocalVideo(true));  // capture starts; the preview has no view
  EXPECT_TRUE(engine.isCapturing());
}

}  // namespace
}  // namespace testing
}  // namespace media
}  // namespace tavix
