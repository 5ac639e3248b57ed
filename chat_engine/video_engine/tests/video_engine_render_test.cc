// Remote renderers through the host's render factory, decoded frames to them,
// view switches and the layout's stream choice.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "chat_engine/video_engine/tests/video_engine_test_support.h"
#include "common_video/external_video_render.h"
#include "system_wrappers/interface/clock.h"
#include "video_engine/render/external_render_factory.h"

namespace tavix {
namespace media {
namespace testing {
namespace {

// A renderer that accepts everything and draws nothing, so a start can fail only for the engine's
// own reasons.
class CountingRender : public IExternalVideoRender {
 public:
  // The object deletes itself, so it must come from new, as the factory below does, and must not
  // be touched after release.
  void release() override { delete this; }
  int initialize() override { return 0; }
  int deliverFrame(const IVideoFrame&, int, bool) override { return 0; }
};

// Stands in for the host's factory. How often it is asked tells whether the engine kept a renderer
// or built a new one.
class CountingFactory : public IExternalVideoRenderFactory {
 public:
  IExternalVideoRender* createRenderInstance(const ExternalVideoRenerContext&) override {
    ++made;
    return new CountingRender();
  }
  // Atomic, so the count holds even if an instance is requested from another thread.
  std::atomic<int> made{0};
};

// Registers the factory for one test.
class FactoryScope {
 public:
  // The registration is global, so it has to be undone before the factory dies. Tests declare the
  // factory first, then this scope, then the fixture; destruction runs the other way round:
  // engine, registration, factory.
  explicit FactoryScope(IExternalVideoRenderFactory* factory) { registerVideoRenderFactory(factory); }
  ~FactoryScope() { registerVideoRenderFactory(nullptr); }
};

// Counts the frames the engine hands to a registered callback. GetPreferedFrameSettings answers
// -1, meaning that it has no preference to offer.
class FrameSink : public TavixRTC::ViEFrameCallback {
 public:
  void DeliverFrame(int, TavixRTC::I420VideoFrame*, int, const uint32_t*) override { ++frames; }
  bool ProcessVideoFrame(TavixRTC::I420VideoFrame*) override { return true; }
  void DelayChanged(int, int) override {}
  int GetPreferedFrameSettings(int*, int*, int*) override { return -1; }
  void ProviderDestroyed(int) override {}
  std::atomic<int> frames{0};
};

// Notes which user and width it was last shown and returns whatever the test has put in answer;
// false tells the engine to drop the frame.
class RemoteObserver : public IVideoFrameObserver {
 public:
  bool onCapturedFrame(ObservedFrame&) override { return true; }
  bool onRemoteFrame(unsigned uid, ObservedFrame& frame) override {
    lastUid = uid;
    lastWidth = frame.width;
    return answer;
  }
  bool answer = true;
  unsigned lastUid = 0;
  int lastWidth = 0;
};

// Collects first-frame reports as pairs of uid and width, and stream switches as pairs of uid and
// type, in order of arrival.
class FirstFrames : public DummyVideoListener {
 public:
  void onRemoteFirstFrameDecoded(unsigned uid, int width, int) override {
    events.push_back({uid, width});
  }
  void switchVideoStream(unsigned uid, VideoStreamType type) override {
    switches.push_back({uid, static_cast<int>(type)});
  }
  std::vector<std::pair<unsigned, int>> events, switches;
};

// Lock with true creates a missing record, so a view can be set before the user has sent anything.
// The tests pass addresses of local ints: the counting renderer does not draw, so the pointer
// serves as an identity.
void SetView(EngineFixture& f, unsigned uid, void* view) {
  VideoUser* user = f.users.Lock(uid, true);
  user->view = view;
  f.users.Unlock();
}

std::vector<uint8_t> VideoPacket(uint16_t sequence) {
  std::vector<uint8_t> p(40, 0);
  p[0] = 0x80;
  p[1] = 100;
  // Only the low byte of the sequence number is written, so values up to 255 stay distinct.
  p[3] = static_cast<uint8_t>(sequence);
  return p;
}

// Payload type 100 with codec 3 is accepted by an engine in custom mode, the fixture's default.
// The packet lives on this stack frame, so the record is valid for this one call.
void Receive(VideoEngine& engine, unsigned uid, uint16_t sequence) {
  std::vector<uint8_t> p = VideoPacket(sequence);
  IVideoListener::PacketInfo info;
  info.data = p.data();
  info.length = static_cast<uint32_t>(p.size());
  info.codec = 3;
  engine.receiveNetPacket(uid, info);
}

// A renderer is tied to the view it was made for: starting again with the same view keeps it, a
// changed view replaces it, and a stop removes it once.
TEST(VideoEngineRender, RemoteRendererFollowsTheUsersView) {
  CountingFactory factory;
  FactoryScope scope(&factory);
  EngineFixture f;
  VideoEngine& engine = f.MakeAndInit();
  int viewA = 0, viewB = 0;
  SetView(f, 7, &viewA);
  // The user's first packet starts its renderer.
  Receive(engine, 7, 1);
  EXPECT_TRUE(engine.doesRendererExists(7));
  EXPECT_TRUE(engine.isRemoteRendering());
  // The number is remembered instead of fixed, since the test does not depend on how many
  // instances one start asks for; later checks compare against it.
  const int made = factory.made;
  EXPECT_GE(made, 1);
  // The same view: the renderer stays.
  ASSERT_EQ(0, engine.startRemoteRender(7));
  EXPECT_EQ(made, factory.made.load());
  // A new view: it is made again.
  SetView(f, 7, &viewB);
  ASSERT_EQ(0, engine.startRemoteRender(7));
  EXPECT_GT(factory.made.load(), made);
  EXPECT_TRUE(engine.doesRendererExists(7));
  ASSERT_EQ(0, engine.stopRemoteRenderWithUid(7));
  EXPECT_FALSE(engine.doesRendererExists(7));
  // The second stop finds nothing to stop and says so with -1.
  EXPECT_EQ(-1, engine.stopRemoteRenderWithUid(7));
  EXPECT_TRUE(f.observer.Saw(0x100000e));
}

// Walks through the reasons for not making a renderer, each with its own status code: no record
// for the user, a record without a view, and a user that is disabled.
TEST(VideoEngineRender, RendererRefusalsAndTheirStatusCodes) {
  CountingFactory factory;
  FactoryScope scope(&factory);
  EngineFixture f;
  VideoEngine& engine = f.MakeAndInit();
  EXPECT_EQ(-1, engine.doStartRemoteRender(3));
  EXPECT_TRUE(f.observer.Saw(0x100000f));
  // Creates the record but leaves the view null, which takes the start one check further than
  // before.
  SetView(f, 3, nullptr);
  EXPECT_EQ(-1, engine.doStartRemoteRender(3));
  EXPECT_TRUE(f.observer.Saw(0x1000011));
  int view = 0;
  SetView(f, 3, &view);
  VideoUser* user = f.users.Lock(3, false);
  user->enabled = 0;
  f.users.Unlock();
  // For a disabled user the answer is 0, not -1, although no renderer is made. A return of 0
  // therefore does not prove that one exists; doesRendererExists does.
  EXPECT_EQ(0, engine.doStartRemoteRender(3));
  EXPECT_TRUE(f.observer.Saw(0x1000010));
  EXPECT_FALSE(engine.doesRendererExists(3));
  EXPECT_EQ(-22, engine.EnableRemoteVideo(3, true));  // remote rendering never started
  EXPECT_EQ(-22, engine.EnableRemoteVideo(99, true));
}

// Uid 0 is the local user. A switch exchanges the two view pointers and leaves both sides
// rendering, each in the other's former view.
TEST(VideoEngineRender, SwitchViewByUidChecksAndSwaps) {
  CountingFactory factory;
  FactoryScope scope(&factory);
  EngineFixture f;
  VideoEngine& engine = f.MakeAndInit();
  // The same uid twice is refused before anything else; the next call fails because neither user
  // is known. Each case has its own status code.
  EXPECT_EQ(-22, engine.SwitchViewByUid(5, 5));
  EXPECT_TRUE(f.observer.Saw(0x1000015));
  EXPECT_EQ(-22, engine.SwitchViewByUid(5, 6));
  EXPECT_TRUE(f.observer.Saw(0x1000017));
  int localView = 0, remoteView = 0;
  SetView(f, 0, &localView);
  SetView(f, 7, &remoteView);
  // The local view was set before the capture starts, so local rendering comes up with it.
  ASSERT_EQ(0, engine.startCapture(nullptr));
  EXPECT_TRUE(engine.isLocalRendering());
  ASSERT_EQ(0, engine.SwitchViewByUid(7, 0));
  VideoUser* local = f.users.Lock(0, false);
  EXPECT_EQ(&remoteView, local->view);
  f.users.Unlock();
  VideoUser* remote = f.users.Lock(7, false);
  EXPECT_EQ(&localView, remote->view);
  f.users.Unlock();
  EXPECT_TRUE(engine.isLocalRendering());
  // User 7 has sent no packet, so this renderer comes from the switch, not from a first packet.
  EXPECT_TRUE(engine.doesRendererExists(7));
}

// Sends one picture repeatedly and watches three things: what the sink gets, what the observer's
// refusal does, and how often the first frame is reported.
TEST(VideoEngineRender, DecodedFramesReachRenderersUnlessTheObserverDropsThem) {
  FirstFrames listener;  // outlives the engine's threads
  EngineFixture f;
  VideoEngine& engine = f.MakeAndInit();
  engine.setListener(&listener);
  // The packet comes first because it builds the user's receive path, which the frames depend on.
  Receive(engine, 9, 1);
  FrameSink sink;
  ASSERT_EQ(0, engine.RegisterFrameCallback(9, &sink));
  TavixRTC::I420VideoFrame frame;
  NumberedFrames(320, 180, 15).Make(1, &frame);
  EXPECT_EQ(0, engine.FrameToRender(9, frame));
  EXPECT_EQ(1, sink.frames.load());
  RemoteObserver observer;
  registerVideoFrameObserver(&observer);
  observer.answer = false;
  // A refused frame returns -1 and does not reach the sink. The observer has still seen it, as its
  // uid and width show.
  EXPECT_EQ(-1, engine.FrameToRender(9, frame));
  EXPECT_EQ(1, sink.frames.load());
  EXPECT_EQ(9u, observer.lastUid);
  EXPECT_EQ(320, observer.lastWidth);
  observer.answer = true;
  EXPECT_EQ(0, engine.FrameToRender(9, frame));
  EXPECT_EQ(2, sink.frames.load());
  // The observer is registered globally but lives on this stack frame, so it must be withdrawn
  // before the test ends.
  registerVideoFrameObserver(nullptr);
  EXPECT_EQ((std::vector<std::pair<unsigned, int>>{{9, 320}}), listener.events);
  // Three frames were decoded although the sink got two: the count includes the one the observer
  // dropped. The first-frame report came once for all of them.
  EXPECT_EQ(3, engine.remoteReceiveStat(9).decodedFrames);
  // A user whose path is gone gets no frame.
  ASSERT_EQ(0, engine.stopRemoteVideo(9));
  EXPECT_EQ(0, engine.FrameToRender(9, frame));
  EXPECT_EQ(2, sink.frames.load());
  // The sink is declared after the fixture and so dies before the engine; without this the engine
  // would be left with a dangling pointer.
  engine.DeregisterFrameCallback(&sink);
}

// Two frames in a row give one report. After five seconds without video packets the next frame
// counts as a first frame again, so the listener hears about the resumed picture.
TEST(VideoEngineRender, FirstFrameIsReportedAgainAfterAVideoGap) {
  FirstFrames listener;  // outlives the engine's threads
  TavixRTC::SimulatedClock clock(1000000000);
  EngineFixture f;
  f.clock = &clock;
  VideoEngine& engine = f.MakeAndInit();
  engine.setListener(&listener);
  Receive(engine, 9, 1);
  TavixRTC::I420VideoFrame frame;
  NumberedFrames(320, 180, 15).Make(1, &frame);
  engine.FrameToRender(9, frame);
  engine.FrameToRender(9, frame);
  engine.checkUserOffline();
  uint8_t rtcp[8] = {0x80, 200, 0, 1, 0, 0, 0, 9};
  // Five ticks of one second with RTCP before each: the user stays online while its video gap
  // grows to 5000 ms. Without the RTCP it would be removed, and a removed user's frames are not
  // rendered.
  for (int i = 0; i < 5; ++i) {
    clock.AdvanceTimeMilliseconds(1000);
    engine.receiveRtcpPacket(9, rtcp, sizeof(rtcp), false);
    engine.checkUserOffline();
  }
  engine.FrameToRender(9, frame);
  EXPECT_EQ((std::vector<std::pair<unsigned, int>>{{9, 320}, {9, 320}}), listener.events);
}

// The view sizes decide which stream each user is asked for: the smaller 320 x 240 view gets the
// low stream, the 640 x 480 view stays with the high one.
TEST(VideoEngineRender, LayoutPicksStreamsByViewSize) {
  FirstFrames listener;  // outlives the engine's threads
  EngineFixture f;
  VideoEngine& engine = f.MakeAndInit();
  engine.setListener(&listener);
  // Both users must have sent something before the sizes are reported, so that they count as
  // online.
  Receive(engine, 7, 1);
  Receive(engine, 8, 1);
  engine.onViewSizeChanged(7, 320, 240);
  engine.onViewSizeChanged(8, 640, 480);
  ASSERT_GE(listener.switches.size(), 1u);
  EXPECT_EQ((std::pair<unsigned, int>{7, 1}), listener.switches[0]);
  // User 8 already receives and asked for nothing else: only 7 is switched.
  for (const auto& s : listener.switches) EXPECT_NE((std::pair<unsigned, int>{8, 1}), s);
  // Forgets the switches made by size, so the list below holds what layout 3 alone causes.
  listener.switches.clear();
  // Layout 3: every online user is asked for the low stream (both still send high).
  engine.setViewLayoutType(3);
  engine.onViewSizeChanged(8, 640, 480);
  // User 7 appears again although it was already asked for the low stream, since it has not yet
  // changed over. The equal size reported for user 8 adds no second round.
  EXPECT_EQ((std::vector<std::pair<unsigned, int>>{{7, 1}, {8, 1}}), listener.switches);
}

}  // namespace
}  // namespace testing
}  // namespace media
}  // namespace tavix

namespace tavix {
namespace media {
namespace testing {
namespace {

// Stores each report as a row of uid, width, height and rotation.
class SizeListener : public DummyVideoListener {
 public:
  void onVideoSizeChanged(unsigned uid, int width, int height, int rotation) override {
    std::lock_guard<std::mutex> lock(mutex);
    sizes.push_back({static_cast<int>(uid), width, height, rotation});
  }
  std::mutex mutex;
  std::vector<std::vector<int>> sizes;
};

// A report is made when the size or the rotation differs from the last one. Four frames give three
// rows: the repeated large frame is silent, while going back to the large size is news again,
// since only the latest size is compared.
TEST(VideoEngineRender, PictureSizeChangesAreReportedOnce) {
  // Declared before the fixture, so it is still alive while the engine is torn down.
  SizeListener listener;
  EngineFixture f;
  VideoEngine& engine = f.MakeAndInit();
  engine.setListener(&listener);
  Receive(engine, 9, 1);
  TavixRTC::I420VideoFrame large, small;
  NumberedFrames(640, 360, 15).Make(1, &large);
  NumberedFrames(320, 180, 15).Make(1, &small);
  engine.FrameToRender(9, large);
  engine.FrameToRender(9, large);
  engine.FrameToRender(9, small);
  // The last frame differs from the small one in size and in rotation, yet both changes arrive in
  // a single row.
  large.set_rotation(90);
  engine.FrameToRender(9, large);
  EXPECT_EQ((std::vector<std::vector<int>>{{9, 640, 360, 0}, {9, 320, 180, 0}, {9, 640, 360, 90}}),
            listener.sizes);
  // An unknown user has no size to compare.
  EXPECT_FALSE(engine.CheckVideoSizeChanged(77, 640, 360, 0));
}

}  // namespace
}  // namespace testing
}  // namespace media
}  // namespace tavix
