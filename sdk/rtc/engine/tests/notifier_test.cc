// The notifier: what each operation and each call signal makes of the
// events, with a call context of our own and the real notification thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/commons/steady_clock.h"
#include "sdk/rtc/call_base/signal_collection.h"
#include "sdk/rtc/engine/call_context_interface.h"
#include "sdk/rtc/engine/call_parameters.h"
#include "sdk/rtc/engine/tests/engine_test_support.h"

namespace tavix {
namespace rtc {
namespace {

using testing::RecordingHandler;

// Drives the notifier with a fake call context and checks which lines reach a recording handler
// through the real notification thread. The fixture connects the notifier to the context first and
// starts the call second; tests then emit the context's signals or call the notifier directly, and
// delivered() collects the result. Error and warning codes take a second path, into the call
// statistics kept here, which record the caching thread beside each code. A small task thread
// plays the engine thread where that matters, and a settable clock makes elapsed times exact.
class FakeCallStat : public ICallStat {
 public:
  void cacheError(int code) override {
    std::lock_guard<std::mutex> guard(lock_);
    codes_.push_back(code);
    // Pushed under the same lock as the code, so entry i of both lists belongs to the same call.
    threads_.push_back(std::this_thread::get_id());
  }
  std::vector<int> codes() {
    std::lock_guard<std::mutex> guard(lock_);
    return codes_;
  }
  // The thread each code was cached on.
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> guard(lock_);
    return threads_;
  }

 private:
  std::mutex lock_;
  std::vector<int> codes_;
  std::vector<std::thread::id> threads_;
};

// A stand-in engine thread: runs posted tasks in order.
class TaskThread {
 public:
  TaskThread() : thread_([this] { run(); }) {}
  ~TaskThread() {
    // An empty function is the stop mark. The queue is first in, first out, so tasks posted before
    // it still run before the join returns.
    post(nullptr);
    thread_.join();
  }
  bool post(std::function<void()>&& task) {
    std::lock_guard<std::mutex> guard(lock_);
    tasks_.push_back(std::move(task));
    changed_.notify_all();
    return true;
  }
  // Returns once every task posted before has run.
  void drain() {
    std::unique_lock<std::mutex> guard(lock_);
    // An empty queue is not enough: run() takes a task off before running it, so busy_ covers the
    // last task while it is still at work.
    changed_.wait(guard, [this] { return tasks_.empty() && !busy_; });
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  void run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      changed_.wait(guard, [this] { return !tasks_.empty(); });
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      if (!task) return;
      busy_ = true;
      // The task runs unlocked, so it may post further tasks and other threads are not held up;
      // posting from inside it would deadlock otherwise.
      guard.unlock();
      task();
      guard.lock();
      busy_ = false;
      changed_.notify_all();
    }
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool busy_ = false;
  // Declared last because members are built in this order: the thread starts run() at once, which
  // needs the lock, the queue and busy_ already built.
  std::thread thread_;
};

class FakeCallContext : public ICallContext {
 public:
  FakeCallContext() : parameters_(store_) {}
  const std::string& channelName() const override { return channel; }
  uint32_t localUid() const override { return uid; }
  uint32_t joinStartTime() const override { return joinStart; }
  int mode() const override { return callMode; }
  bool isLinkUp() const override { return linkUp.load(); }
  int keyState() const override { return key.load(); }
  // Null when hasStat is off, which lets a test show that a code without statistics to go to is
  // still delivered.
  ICallStat* getCallStat() override { return hasStat ? &stat : nullptr; }
  CallParameterCollection& parameters() override { return parameters_; }
  SignalCollection& signals() override { return signals_; }

  RtcParameters& store() { return store_; }

  std::string channel = "room";
  uint32_t uid = 42;
  uint32_t joinStart = 1000;
  int callMode = CALL_MODE_IN_CALL;
  // The link and key states are atomic because a test changes them while other threads report
  // errors through the notifier.
  std::atomic<bool> linkUp{true};
  std::atomic<int> key{CHANNEL_KEY_JOINED};
  bool hasStat = true;
  FakeCallStat stat;

 private:
  SignalCollection signals_;
  // Must stay above parameters_, which is constructed from it.
  RtcParameters store_{nullptr};
  CallParameterCollection parameters_;
};

// Time stands still until a test sets now, so elapsed values can be compared exactly.
class FixedClock : public commons::clock_source {
 public:
  uint64_t steady_ms() const override { return now; }
  uint64_t system_ms() const override { return now; }
  uint64_t now = 0;
};

// Another task context, which the notifier leaves alone.
class OtherContext : public TaskContextBase<5> {};

class NotifierTest : public ::testing::Test {
 protected:
  NotifierTest() : notifier(&app, true) {
    // The context must be known before its call starts. The first step brings the context's own
    // signals, such as vocsEvent, and the second those of the running call, such as peerJoined;
    // onEndCall takes back only the second group.
    notifier.onTaskContextCreated(&call);
    notifier.onStartCall(&call);
  }
  ~NotifierTest() override { notifier.stopAsyncHandler(true); }

  // What reached the application since the last look.
  std::vector<std::string> delivered() {
    // The marker travels through the same ordered queue as the events, so once it has arrived,
    // everything reported before it has too. The lines are cut at the marker and the handler is
    // cleared, so each look starts empty. API reports must not be suppressed at this point, or the
    // marker never comes and the wait fails.
    notifier.onApiCallExecuted("marker", 0);
    EXPECT_TRUE(app.waitForLine("onApiCallExecuted(marker,0)"));
    std::vector<std::string> lines = app.lines();
    app.clear();
    lines.erase(std::find(lines.begin(), lines.end(), "onApiCallExecuted(marker,0)"), lines.end());
    return lines;
  }
  using Lines = std::vector<std::string>;

  // The notifier is declared after the context and the handler it points to, so it is destroyed
  // before them.
  FakeCallContext call;
  RecordingHandler app;
  RtcEngineNotification notifier;
};

TEST_F(NotifierTest, ApiResultsArriveAsPositiveCodesUnlessSilenced) {
  notifier.onApiCallExecuted("rtc.api.start_engine", -7);
  notifier.onApiCallExecuted("rtc.api.join_channel", 17);
  // INT32_MIN has no positive counterpart in 32 bits; it is expected as the largest value,
  // 2147483647, and not as an overflowed negation.
  notifier.onApiCallExecuted("rtc.api.min", INT32_MIN);
  notifier.setApiReportSuppressed(true);
  notifier.onApiCallExecuted("rtc.api.quiet", -2);
  notifier.setApiReportSuppressed(false);
  EXPECT_EQ(delivered(), (Lines{"onApiCallExecuted(rtc.api.start_engine,7)",
                                "onApiCallExecuted(rtc.api.join_channel,17)",
                                "onApiCallExecuted(rtc.api.min,2147483647)"}));
}

TEST_F(NotifierTest, LookupAndMediaServerCodes) {
  // Code 0 raises nothing. 103 from vocs and 107 from vos are warnings, the others errors, and 109
  // and 110 also ask the application for a new channel key, right after the error.
  auto vocs = [&](uint32_t code) {
    signal::VocsEventData d;
    d.code = code;
    call.signals().vocsEvent.emit(d);
  };
  auto vos = [&](uint32_t code) {
    signal::VosEventData d;
    d.code = code;
    call.signals().vosEvent.emit(d);
  };
  vocs(0);
  vocs(103);
  vocs(101);
  vocs(109);
  vocs(110);
  vos(0);
  vos(107);
  vos(109);
  EXPECT_EQ(delivered(), (Lines{"onWarning(103,null)", "onError(101,null)", "onError(109,null)",
                                "onRequestChannelKey()", "onError(110,null)", "onRequestChannelKey()",
                                "onWarning(107,null)", "onError(109,null)", "onRequestChannelKey()"}));
  // A create answer asked for the key already: key errors ask nothing more.
  call.key = CHANNEL_KEY_REQUESTED;
  vocs(109);
  notifier.onError(109, "expired");
  EXPECT_EQ(delivered(), (Lines{"onError(109,null)", "onError(109,expired)"}));
}

TEST_F(NotifierTest, ErrorsAreCachedWhileTheLinkIsUpWarningsAlways) {
  notifier.onError(5, nullptr);
  notifier.onWarning(6, nullptr);
  call.linkUp = false;
  notifier.onError(7, nullptr);
  notifier.onWarning(8, nullptr);
  call.hasStat = false;
  notifier.onWarning(9, nullptr);
  // 7 is missing because it is an error reported with the link down, and 9 because there were no
  // statistics to hold it. Caching does not decide delivery: all five reach the application.
  EXPECT_EQ(call.stat.codes(), (std::vector<int>{5, 6, 8}));
  EXPECT_EQ(delivered().size(), 5u);
}

TEST_F(NotifierTest, AudioQualityFromLoss) {
  // Each pair sits on an edge of a loss band: 0 gives quality 1, 1 to 10 gives 2, 11 to 30 gives
  // 3, 31 to 50 gives 4, and 51 upwards gives 5.
  struct Case {
    uint16_t lost;
    int quality;
  } cases[] = {{0, 1}, {1, 2}, {10, 2}, {11, 3}, {30, 3}, {31, 4}, {50, 4}, {51, 5}, {100, 5}};
  Lines expected;
  for (const Case& c : cases) {
    protocol::PAudioReport_v4 report;
    report.peerUid = 9;
    // 60000 + 6000 = 66000, which does not fit in 16 bits: 66000 - 65536 = 464.
    report.networkDelay = 60000;
    report.bufferDelay = 6000;
    report.lost = c.lost;
    call.signals().audioStat.emit(report, signal::AudioReportData2());
    // The delay is the sum cut to 16 bits.
    expected.push_back(testing::format("onAudioQuality(9,%d,464,%u)", c.quality, c.lost));
  }
  EXPECT_EQ(delivered(), expected);
  // The parameter is read at each report, so switching it off in mid-call silences the next one.
  call.parameters().misc.audioQualityIndication.set(false);
  call.signals().audioStat.emit(protocol::PAudioReport_v4(), signal::AudioReportData2());
  EXPECT_EQ(delivered(), Lines{});
}

TEST_F(NotifierTest, TransportQualityOnlyWhileAskedFor) {
  protocol::simple_receive_stat_data stat;
  stat.bitrate = 300;
  // The reported delay is the sum of the two: 30 + 20 of jitter = 50. The loss comes from
  // lossLate800.
  stat.jitter.p95 = 20;
  stat.delay = 30;
  stat.loss.lossLate800 = 4;
  // The indication is off by default, so this first report must vanish.
  call.signals().audioListenerStat.emit(7, stat);
  EXPECT_EQ(delivered(), Lines{});
  call.parameters().misc.transportQualityIndication.set(true);
  call.signals().audioListenerStat.emit(7, stat);
  call.signals().videoListenerStat.emit(8, stat);
  EXPECT_EQ(delivered(), (Lines{"onAudioTransportQuality(7,300,50,4)",
                                "onVideoTransportQuality(8,300,50,4)"}));
}

TEST_F(NotifierTest, JoinAndRejoin) {
  FixedClock clock;
  commons::scoped_clock_source installed(clock);
  // Elapsed time counts from the context's joinStart of 1000: 1250 - 1000 = 250. The second join
  // in a row raises nothing, since the state is already joined.
  clock.now = 1250;
  notifier.onJoinedChannel();
  notifier.onJoinedChannel();
  EXPECT_EQ(delivered(), Lines{"onJoinChannelSuccess(room,42,250)"});
  EXPECT_EQ(notifier.joinState(), RtcEngineNotification::JOIN_STATE_JOINED);

  // An interruption turns the next join into a rejoin, still timed from the same start: 5000 -
  // 1000 = 4000.
  notifier.onConnectionInterrupted();
  clock.now = 5000;
  notifier.onJoinedChannel();
  notifier.onJoinedChannel();
  EXPECT_EQ(delivered(), (Lines{"onConnectionInterrupted()", "onRejoinChannelSuccess(room,42,4000)"}));

  // Leaving resets the state, so the next join is reported as a first one again and not as a
  // rejoin.
  notifier.onLeaveChannel(RtcStats());
  notifier.onJoinedChannel();
  auto lines = delivered();
  ASSERT_EQ(lines.size(), 2u);
  // Only the start of the line is compared; the statistics printed after it are left open.
  EXPECT_EQ(lines[0].rfind("onLeaveChannel(", 0), 0u);
  EXPECT_EQ(lines[1], "onJoinChannelSuccess(room,42,4000)");

  notifier.onStopEchoTest();
  EXPECT_EQ(notifier.joinState(), RtcEngineNotification::JOIN_STATE_NONE);
  EXPECT_EQ(delivered(), Lines{}) << "the end of an echo test reaches nothing";
}

TEST_F(NotifierTest, PeersAndTheLink) {
  call.signals().peerJoined.emit(3, 100);
  call.signals().peerOffline.emit(3, 1);
  // With the link down a peer's going offline is not reported, so peer 4 is absent below, while
  // the mute and enable changes still pass.
  call.linkUp = false;
  call.signals().peerOffline.emit(4, 0);
  call.signals().peerMuteAudio.emit(3, true);
  call.signals().peerMuteVideo.emit(3, false);
  call.signals().peerEnableVideo.emit(3, true);
  EXPECT_EQ(delivered(), (Lines{"onUserJoined(3,100)", "onUserOffline(3,1)", "onUserMuteAudio(3,1)",
                                "onUserMuteVideo(3,0)", "onUserEnableVideo(3,1)"}));
}

TEST_F(NotifierTest, VideoStatisticsInListOrder) {
  protocol::PVideoStats stats;
  stats.local.sentBitrate = 800;
  stats.local.sentFrameRate = 15;
  for (uint32_t uid : {5u, 6u, 7u}) {
    protocol::PRemoteVideoStat r;
    r.uid = uid;
    // Differs for each peer, 45, 46 and 47, so a mixed-up record would show in the expected lines.
    r.delay = 40 + uid;
    r.receivedBitrate = 300;
    r.receivedFrameRate = 12;
    r.extra.width = 640;
    r.extra.height = 360;
    r.extra.rxStreamType = 1;
    stats.remotes.push_back(r);
  }
  call.signals().videoStat.emit(stats);
  EXPECT_EQ(delivered(), (Lines{"onLocalVideoStats(800,15)", "onRemoteVideoStats(5,45,640,360,300,12,1)",
                                "onRemoteVideoStats(6,46,640,360,300,12,1)",
                                "onRemoteVideoStats(7,47,640,360,300,12,1)"}));
}

TEST_F(NotifierTest, MediaEngineEventsFramesAndMessages) {
  notifier.onEvent(RTC_EVENT_MEDIA_ENGINE_LOAD_SUCCESS, "x");
  // 1003 and 1004 raise no callback at all, and so have no line in the expected list.
  notifier.onEvent(static_cast<RTC_EVENT>(1003), nullptr);
  notifier.onEvent(static_cast<RTC_EVENT>(1004), nullptr);
  notifier.onEvent(RTC_EVENT_CAMERA_READY, nullptr);
  notifier.onEvent(RTC_EVENT_MEDIA_ENGINE_START_CALL_SUCCESS, nullptr);
  notifier.onEvent(RTC_EVENT_VIDEO_STOPPED, nullptr);
  // The first argument picks the callback: true is the local frame, whose uid is not passed on,
  // false the remote one.
  call.signals().firstVideoFrame.emit(true, 0, 320, 240, 10);
  call.signals().firstVideoFrame.emit(false, 5, 640, 360, 20);
  notifier.onFirstFrameDecoded(5, 640, 360, 30);
  // The largest 16-bit length must arrive as 65535, not as -1.
  notifier.onStreamMessage(5, 0xFFFF, "ab", 2);
  signal::DataStreamEventData err;
  err.uid = 5;
  err.streamId = 2;
  err.error = 117;
  err.missed = 3;
  err.cached = 1;
  call.signals().streamMessageError.emit(err);
  // Event 10 has a callback of its own, the end of audio mixing; 11 goes through as a general
  // media-engine event.
  notifier.onChatEngineEvent(10);
  notifier.onChatEngineEvent(11);
  // A negative speaker count with a null list arrives as 0, and the total volume of 9 is kept.
  notifier.onAudioVolumeIndication(nullptr, -3, 9);
  notifier.onFirstRemoteAudioFrame(5, 7);
  notifier.onSignalStrenth(3);
  call.signals().signalStrength.emit(4);
  EXPECT_EQ(delivered(),
            (Lines{"onMediaEngineLoadSuccess()", "onCameraReady()", "onMediaEngineStartCallSuccess()",
                   "onVideoStopped()", "onFirstLocalVideoFrame(320,240,10)",
                   "onFirstRemoteVideoFrame(5,640,360,20)", "onFirstRemoteVideoDecoded(5,640,360,30)",
                   "onStreamMessage(5,65535,ab,2)", "onStreamMessageError(5,2,117,3,1)",
                   "onAudioMixingFinished()", "onMediaEngineEvent(11)",
                   "onAudioVolumeIndication(null,0,9)", "onFirstRemoteAudioFrame(5,7)",
                   "onLastmileQuality(3)", "onLastmileQuality(4)"}));
}

TEST_F(NotifierTest, TheCallsSignalsEndWithTheCall) {
  notifier.onEndCall(&call);
  call.signals().peerJoined.emit(3, 100);
  call.signals().audioStat.emit(protocol::PAudioReport_v4(), signal::AudioReportData2());
  signal::VocsEventData d;
  d.code = 103;
  call.signals().vocsEvent.emit(d);
  EXPECT_EQ(delivered(), Lines{"onWarning(103,null)"}) << "the context's own signals stay";

  // Another id is not a call context; the call context's removal ends all.
  OtherContext other;
  notifier.onTaskContextCreated(&other);
  notifier.onTaskContextDestroyed(&other);
  EXPECT_EQ(notifier.callContext(), &call);
  // The call is started again so that the removal below has both groups of signals to end, not
  // just the context's own.
  notifier.onStartCall(&call);
  notifier.onTaskContextDestroyed(&call);
  EXPECT_EQ(notifier.callContext(), nullptr);
  call.signals().vocsEvent.emit(d);
  call.signals().peerJoined.emit(3, 100);
  EXPECT_EQ(delivered(), Lines{});
  // Counts the connections themselves, so one left behind would show even if its signal were not
  // emitted here.
  EXPECT_EQ(notifier.connected_signal_count(), 0u);
}

TEST_F(NotifierTest, ThePlainHandlerGetsNoExtendedCallbacks) {
  RecordingHandler plainApp;
  // Built with false, so the handler counts as plain. This notifier listens to the same context as
  // the fixture's, but each delivers to its own handler.
  RtcEngineNotification plain(&plainApp, false);
  plain.onTaskContextCreated(&call);
  plain.onStartCall(&call);
  call.parameters().misc.transportQualityIndication.set(true);
  // Even with the indication switched on, transport quality is an extended callback and stops
  // here, as does media-engine event 11. Event 10 passes, because the end of mixing is a plain
  // callback.
  call.signals().audioListenerStat.emit(7, protocol::simple_receive_stat_data());
  plain.onChatEngineEvent(11);
  plain.onChatEngineEvent(10);
  plain.onApiCallExecuted("marker", 0);
  ASSERT_TRUE(plainApp.waitForLine("onApiCallExecuted(marker,0)"));
  EXPECT_EQ(plainApp.lines(), (Lines{"onAudioMixingFinished()", "onApiCallExecuted(marker,0)"}));
  EXPECT_FALSE(plain.isExHandler());
  EXPECT_EQ(plain.getEventHandler(), &plainApp);
  plain.stopAsyncHandler(true);
  EXPECT_TRUE(notifier.isExHandler());
}

TEST_F(NotifierTest, CodesFromOtherThreadsAreCachedOnTheEngineThread) {
  TaskThread engine;
  // The poster holds a reference to engine, which ends with this test body while the notifier
  // lives on in the fixture; clearEngineThread must therefore come before the end of the test.
  notifier.setEngineThread(engine.id(), [&](std::function<void()>&& task) { return engine.post(std::move(task)); });
  // From a receive thread (this one), and from the engine thread itself.
  notifier.onError(120, nullptr);
  notifier.onWarning(8, nullptr);
  engine.post([this] { notifier.onError(121, nullptr); });
  // The codes are cached by tasks on the other thread, so the lists are complete only after this.
  // Posting keeps the order 120, 8, 121.
  engine.drain();
  EXPECT_EQ(call.stat.codes(), (std::vector<int>{120, 8, 121}));
  EXPECT_EQ(call.stat.threads(), std::vector<std::thread::id>(3, engine.id()));
  // The application hears each at once, whatever thread caches it.
  EXPECT_EQ(delivered(), (Lines{"onError(120,null)", "onWarning(8,null)", "onError(121,null)"}));

  // Without an engine thread the caller's thread caches.
  notifier.clearEngineThread();
  notifier.onError(122, nullptr);
  EXPECT_EQ(call.stat.codes().back(), 122);
  EXPECT_EQ(call.stat.threads().back(), std::this_thread::get_id());
}

TEST_F(NotifierTest, ErrorsFromReceiveThreadsWhileTheEngineThreadWorks) {
  // Two receive threads report decryption errors while the engine thread
  // changes the link and the key state and reports its own.
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < 300; ++i) notifier.onError(120, nullptr);
    });
  }
  for (int i = 0; i < 300; ++i) {
    // Toggling the link affects only whether an error is cached, so the delivered counts below
    // stay exact.
    call.linkUp = (i % 2) == 0;
    call.key = (i % 3) == 0 ? CHANNEL_KEY_REQUESTED : CHANNEL_KEY_JOINED;
    notifier.onError(109, nullptr);
  }
  // Joined before delivered() posts its marker; an error reported after the marker would be cut
  // from the lines.
  for (auto& th : threads) th.join();
  auto lines = delivered();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "onError(120,null)"), 600);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "onError(109,null)"), 300);
  // i % 3 is 0 for 100 of the 300 rounds, where the key is already requested and 109 asks nothing
  // more; the other 200 each ask once. The count is exact because the same thread sets the key and
  // reports 109, and 120 never asks for a key.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "onRequestChannelKey()"), 200);
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
