// Construction, init, terminate and the video entry points of the engine.
#include <gtest/gtest.h>

#include <vector>

#include "chat_engine/include/media_engine_makers.h"
#include "chat_engine/pipeline/pipeline_manager.h"
#include "chat_engine/video_engine/tests/video_engine_test_support.h"
#include "tests/support/trace_lines.h"

namespace tavix {
namespace media {
namespace testing {
namespace {

// Runs engines through construction, init, capture, packet sending and teardown, and checks what
// each step leaves in the engine and in the objects around it. Most tests get their engine from a
// fixture: Make gives one that is not yet initialised, MakeAndInit one ready for use, and settings
// go into the collection before either call. Some results land in process-wide state, such as
// g_tv_fec, gApplicationMode, the SPS/PPS store, the frame observer and the pipeline manager. A
// test that registers its own stack object there has to remove it before that object goes out of
// scope.
TEST(VideoEngineLifecycle, InitOnceTerminateAndInitAgain) {
  TavixRTC::test::TraceLines traces;
  EngineFixture f;
  VideoEngine& engine = f.Make();
  EXPECT_FALSE(engine.initialised());
  EXPECT_TRUE(f.users.engineExists());
  EXPECT_EQ(&engine, f.users.destination());
  // Before init: nothing to terminate.
  EXPECT_EQ(0, engine.terminate());
  // terminate answers 0 here as it does after a real shutdown, so the trace line is what tells the
  // two apart.
  EXPECT_TRUE(traces.Has(TavixRTC::kTraceWarning, "terminate: VideoEngine haven't init"));

  ASSERT_EQ(0, engine.init());
  EXPECT_TRUE(engine.initialised());
  EXPECT_EQ(640, engine.sendWidth());
  EXPECT_EQ(360, engine.sendHeight());
  EXPECT_EQ(15, engine.maxFrameRate());
  TavixRTC::VideoCodec codec;
  // Read back from the send module, not from the engine's own fields, so this shows that init
  // passed the codec and size on.
  ASSERT_EQ(0, engine.sendVcm()->SendCodec(&codec));
  EXPECT_EQ(TavixRTC::kVideoCodecVP8, static_cast<TavixRTC::VideoCodecType>(codec.codecType));
  EXPECT_EQ(640, codec.width);
  EXPECT_EQ(360, codec.height);

  // A second init answers 0 with a warning and changes nothing.
  ASSERT_EQ(0, engine.init());
  EXPECT_TRUE(traces.Has(TavixRTC::kTraceWarning, "VideoEngine have already init"));

  EXPECT_EQ(0, engine.terminate());
  EXPECT_FALSE(engine.initialised());
  // The -1 comes from the terminated state; the init that follows shows the same object can be
  // brought up again.
  EXPECT_EQ(-1, engine.stopCapture());
  ASSERT_EQ(0, engine.init());
  EXPECT_TRUE(engine.initialised());
  // Destroyed while initialised, with no terminate before it. The user directory outlives the
  // engine, so the destructor has to withdraw it; otherwise destination() would keep a dangling
  // pointer.
  f.engine.reset();
  EXPECT_FALSE(f.users.engineExists());
  EXPECT_EQ(nullptr, f.users.destination());
}

TEST(VideoEngineLifecycle, VideoModeFollowsStandardVp8) {
  struct Case {
    bool set;
    bool standard;
    bool custom;
  } cases[] = {{false, false, true}, {true, false, true}, {true, true, false}};
  // With set false the standard field is not used: the key is absent, and an absent key has to act
  // like a stored false, which is custom mode. A new fixture for each row makes init read the key
  // again.
  for (const Case& c : cases) {
    EngineFixture f;
    if (c.set) {
      f.collection.SetValue("che.video.standardVP8", c.standard);
    } else {
      f.collection.ClearValue("che.video.standardVP8");
    }
    f.MakeAndInit();
    EXPECT_EQ(c.custom, g_tv_fec != 0) << c.set << c.standard;
  }
}

TEST(VideoEngineLifecycle, LiveModeRolesAndPreRotation) {
  struct Case {
    int engineMode;
    bool solo;
    bool audience;
    int role;
    bool preRotation;
  } cases[] = {{0, false, false, 0, false}, {1, false, false, 1, true}, {1, true, false, 2, true},
               {1, false, true, 3, true}, {2, false, false, 0, false}};
  // Only mode 1 looks at the two flags: plain gives role 1, solo 2, audience 3. Modes 0 and 2 both
  // give role 0 and no pre-rotation.
  for (const Case& c : cases) {
    EngineFixture f(true);
    f.collection.set_engine_mode(c.engineMode);
    f.collection.set_engine_mode2(c.solo);
    f.collection.SetValue("che.audienceMode", c.audience);
    VideoEngine& engine = f.MakeAndInit();
    EXPECT_EQ(c.role, engine.roleMode()) << c.engineMode;
    EXPECT_EQ(c.preRotation, engine.preRotation()) << c.engineMode;
    EXPECT_EQ(c.engineMode, gApplicationMode.load());
  }
}

TEST(VideoEngineLifecycle, ListenerSurvivesDeregisterAndComesBack) {
  EngineFixture f;
  VideoEngine& engine = f.MakeAndInit();
  RecordingListener listener;
  EXPECT_EQ(0, engine.setListener(&listener));
  EXPECT_EQ(0, engine.deregisterTransport());
  // Without a listener a packet is counted nowhere and dropped.
  uint8_t packet[20] = {0x80, 0x60};
  // Still answers 0, so a sender cannot tell from the result that its packet was dropped.
  EXPECT_EQ(0, engine.SendVideoPacket(packet, sizeof(packet), TavixRTC::kVideoFrameKey, 1, 0, 0, 0));
  EXPECT_EQ(0, engine.setListener(&listener));
  EXPECT_EQ(0, engine.SendVideoPacket(packet, sizeof(packet), TavixRTC::kVideoFrameKey, 1, 0, 0, 0));
  // Two packets were sent, but only the one after the listener came back is recorded.
  EXPECT_EQ(1u, listener.packets().size());
}

TEST(VideoEngineLifecycle, StatusCodesCarryTheModuleInTheTopByte) {
  EngineFixture f;
  VideoEngine& engine = f.Make();
  engine.OnStatus(2, 7);
  engine.OnWarning(1, 0xb);
  engine.OnError(3, 0x1000001);  // the number keeps its low 24 bits
  // Module and number combine as (module << 24) | (number & 0xFFFFFF): 2 and 7 give 0x2000007. In
  // the last case 0x1000001 is cut to 1, so its top bit cannot turn module 3 into 4.
  EXPECT_EQ((std::vector<int>{0x2000007, 0x100000b, 0x3000001}), f.observer.statuses());
  engine.OnDeviceStateChanged("cam0", 2);
  // The 3 in the middle is not an argument of the call above; it is added between the device id
  // and the state 2 on the way to the observer.
  EXPECT_EQ((std::vector<std::string>{"cam0/3/2"}), f.observer.deviceChanges());
}

TEST(VideoEngineEntryPoints, SpsPpsKeepsAtMost256BytesAndRefusesBadInput) {
  std::vector<char> sets(300);
  // The first 256 bytes hold each byte value once, so a copy that starts at the wrong offset fails
  // the comparison below.
  for (size_t i = 0; i < sets.size(); ++i) sets[i] = static_cast<char>(i);
  // Over-long input is cut, not refused: the answer is 0 although 44 of the 300 bytes are left
  // out.
  ASSERT_EQ(0, Set264SPSPPS(sets.data(), 300));
  uint8_t out[300] = {};
  EXPECT_EQ(256, serverSpsPps(out, sizeof(out)));
  EXPECT_EQ(0, memcmp(out, sets.data(), 256));
  // A null buffer or a negative length stores nothing and answers -1.
  EXPECT_EQ(-1, Set264SPSPPS(nullptr, 10));
  // Starts one byte further on, so if the refused call had stored anything, out[0] would read 1
  // and not 0.
  EXPECT_EQ(-1, Set264SPSPPS(sets.data() + 1, -5));
  EXPECT_EQ(256, serverSpsPps(out, sizeof(out)));
  EXPECT_EQ(0, out[0]);
  // A shorter set replaces the longer one completely: the stored length falls from 256 to 3.
  ASSERT_EQ(0, Set264SPSPPS(sets.data() + 7, 3));
  EXPECT_EQ(3, serverSpsPps(out, sizeof(out)));
  EXPECT_EQ(7, out[0]);
}

class CountingObserver : public IVideoFrameObserver {
 public:
  bool onCapturedFrame(ObservedFrame& frame) override {
    ++captured;
    // Copies the description, not the pixels: the plane pointers still lead into the captured
    // frame and hold only as long as it does.
    last = frame;
    // Becomes the result of ProcessVideoFrame; false drops the frame.
    return answer;
  }
  bool onRemoteFrame(unsigned, ObservedFrame&) override { return true; }
  int captured = 0;
  bool answer = true;
  ObservedFrame last;
};

TEST(VideoEngineEntryPoints, FrameObserverSeesCapturedFramesAndCanDropThem) {
  EngineFixture f;
  VideoEngine& engine = f.MakeAndInit();
  TavixRTC::I420VideoFrame frame;
  NumberedFrames(320, 180, 15).Make(1, &frame);
  EXPECT_TRUE(engine.ProcessVideoFrame(&frame));
  CountingObserver observer;
  ASSERT_EQ(0, registerVideoFrameObserver(&observer));
  gBarOrientation = 2;
  EXPECT_TRUE(engine.ProcessVideoFrame(&frame));
  observer.answer = false;
  EXPECT_FALSE(engine.ProcessVideoFrame(&frame));
  // The registration is process-wide and the observer lives on this stack, so it must be cleared
  // before the test returns. The frame after it passes unseen, which is why captured stays at 2.
  ASSERT_EQ(0, registerVideoFrameObserver(nullptr));
  EXPECT_TRUE(engine.ProcessVideoFrame(&frame));
  EXPECT_EQ(2, observer.captured);
  EXPECT_EQ(320, observer.last.width);
  EXPECT_EQ(180, observer.last.height);
  EXPECT_EQ(frame.buffer(TavixRTC::kYPlane), observer.last.yBuffer);
  EXPECT_EQ(frame.stride(TavixRTC::kUPlane), observer.last.uStride);
  // Bar orientation 2 is 180 degrees, plus the camera's 90.
  EXPECT_EQ(270, observer.last.rotation);
}

TEST(VideoEngineEntryPoints, RegistrarFillsTheMakersTable) {
  // Nothing in this test registers the maker; the table has to be filled already when the test
  // starts.
  ASSERT_NE(nullptr, mediaEngineMakers().createVideoEngine);
  MediaEngineParameterCollection collection;
  MediaEngineContext context(&collection);
  IVideoEngine* engine = mediaEngineMakers().createVideoEngine(context, nullptr, nullptr);
  ASSERT_NE(nullptr, engine);
  EXPECT_NE(nullptr, dynamic_cast<VideoEngine*>(engine));
  // The caller owns what the maker returns and deletes it through the interface, here without ever
  // having called init.
  delete engine;
}

}  // namespace
}  // namespace testing
}  // namespace media
}  // namespace tavix

namespace tavix {
namespace media {
namespace testing {
namespace {

// Adds only a name; the record through which frames are pushed comes from the base class and is
// filled in on registration.
class AppSource : public VideoSource {
 public:
  const char* className() const override { return "AppSource"; }
};

TEST(VideoEngineEntryPoints, ApplicationSourceFramesReachTheEncoder) {
  MediaEngineParameterCollection collection;
  collection.SetValue("che.video.local.send", true);
  collection.SetValue("che.video.local.capture", true);
  collection.SetValue("che.video.videoCodecIndex", 0);
  MediaEngineContext context(&collection);
  SteppedInput input;
  VideoEngineFaces faces;
  faces.input = &input;  // the process's users and pipeline
  // init sets this process-wide mode, so it is saved here and put back after the engine is gone.
  const uint8_t oldMode = g_tv_fec;
  {
    VideoEngine engine(context, nullptr, nullptr, faces);
    ASSERT_EQ(0, engine.init());
    AppSource source;
    registerVideoSourceEx(&source);
    // Registration hands the source a callback and its context. From then on the source pushes
    // frames by calling deliver itself, and they enter through the process's pipeline manager.
    EXPECT_NE(nullptr, source.record.deliver);
    EXPECT_EQ(&thePipelineManager(), source.record.context);
    // Whatever camera was chosen, a registered source captures as the pushed device.
    ASSERT_EQ(0, engine.startCapture(nullptr));
    EXPECT_EQ("push", input.lastCreated);
    EXPECT_EQ(kCaptureExternalPush, engine.captureKind());
    std::vector<uint8_t> i420(640 * 360 * 3 / 2, 128);
    for (int n = 0; n < 3; ++n) {
      source.record.deliver(source.record.context, i420.data(), 640, 360, 0, 0, 0, 0, 0,
                            1000 + n * 66, kPipelineI420);
    }
    EXPECT_EQ(3, engine.framesDelivered());
    // The source's frames carry their rotation; the engine's source rotation
    // (quarter turns) follows the last one.
    for (int degrees : {90, 270, 180, 0}) {
      source.record.deliver(source.record.context, i420.data(), 640, 360, 0, 0, 0, 0, degrees, 1300,
                            kPipelineI420);
      // The pipeline keeps degrees and the engine quarter turns: 270 reads back as 270 here and as
      // 3 below.
      EXPECT_EQ(degrees, thePipelineManager().LastRotation());
      EXPECT_EQ(degrees / 90, engine.GetVideoSourceRotation()) << degrees;
    }
    // A null source removes it: the pushed device stays chosen until a camera is.
    engine.stopCapture();
    // Has to come before the end of the block, where the source is destroyed while the pipeline
    // manager lives on.
    registerVideoSource(nullptr);
    EXPECT_FALSE(thePipelineManager().ExistsExtSource());
    EXPECT_EQ("TavixCapExternalPushDevice", engine.captureDeviceId());
    ASSERT_EQ(0, engine.setCaptureDevice(0));
    ASSERT_EQ(0, engine.startCapture(nullptr));
    EXPECT_EQ("cam0", input.lastCreated);
  }
  EXPECT_TRUE(true);
  g_tv_fec = oldMode;
}

TEST(VideoEngineLifecycle, TwoEnginesKeepTheirOwnLocalRecords) {
  EngineFixture a, b;
  VideoEngine& first = a.MakeAndInit();
  VideoEngine& second = b.MakeAndInit();
  // Only the first engine is switched off, so a record shared by both would show the wrong value
  // in one of the checks below.
  ASSERT_EQ(0, first.EnableLocalVideo(false));
  ASSERT_EQ(0, second.startCapture(nullptr));
  VideoUser* user = a.users.Lock(0, false);
  ASSERT_NE(nullptr, user);
  EXPECT_EQ(0, user->enabled);
  // Each Lock is paired with an Unlock, and the user pointer is not used after it; the next Lock
  // gives a new one.
  a.users.Unlock();
  user = b.users.Lock(0, false);
  ASSERT_NE(nullptr, user);
  EXPECT_EQ(1, user->enabled);
  b.users.Unlock();
  EXPECT_FALSE(first.isCapturing());
  EXPECT_TRUE(second.isCapturing());
}

}  // namespace
}  // namespace testing
}  // namespace media
}  // namespace tavix
