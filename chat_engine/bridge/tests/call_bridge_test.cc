// The call's bridge on a real call context, call manager and signals, on the
// simulated clock: the engine thread is the test's, which runs the posted
// tasks when it chooses.
#include "chat_engine/bridge/call_bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat_engine/tests/fake_media_engines.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/rtc/call/call_stat.h"
#include "sdk/rtc/call/tests/call_fixture.h"

namespace tavix {
namespace rtc {
namespace che {
namespace {

// Stands in for the engine thread: tasks posted from any thread wait until the test calls
// runTasks(). The notifier callbacks are noted as text, which the tests look up with count(), so a
// changed wording here must be changed there too.
class BridgeHost : public testing::FakeHost {
 public:
  using FakeHost::FakeHost;
  bool postToEngineThread(std::function<void()> task) override {
    std::lock_guard<std::mutex> guard(taskLock);
    tasks.push_back(std::move(task));
    return true;
  }
  // Swaps the queue out under the lock and runs the tasks without it: a task that posts would
  // otherwise lock the same non-recursive mutex again. Such new tasks wait for the next call and
  // are not in the returned count, which lets tests expect exact numbers.
  size_t runTasks() {
    std::deque<std::function<void()>> run;
    {
      std::lock_guard<std::mutex> guard(taskLock);
      run.swap(tasks);
    }
    for (auto& t : run) t();
    return run.size();
  }
  void onMediaEvent(int code) override { note("media event " + std::to_string(code)); }
  void onFirstLocalAudioFrame(int) override { note("first local audio"); }
  void onAudioVolumeIndication(const std::vector<std::pair<uint32_t, uint32_t>>& speakers, int total) override {
    std::string s = "volume " + std::to_string(total);
    for (const auto& p : speakers) s += " " + std::to_string(p.first) + ":" + std::to_string(p.second);
    note(s);
  }
  void onAudioDeviceStateChange(const std::string& id, int type, int state) override {
    note("device " + id + " " + std::to_string(type) + " " + std::to_string(state));
  }

  // Guards tasks, because capture, encoder and worker threads may post while the test thread swaps
  // the queue.
  std::mutex taskLock;
  std::deque<std::function<void()>> tasks;
};

// Gives the call a real CallBridge over the fake chat engine, while the rest of what the call
// needs comes from FakeFactory.
class BridgeFactory : public testing::FakeFactory {
 public:
  BridgeFactory(commons::sim_timer_source& sim, media::IChatEngine& chat) : FakeFactory(sim), chat_(chat) {}
  std::unique_ptr<MediaEngine> createMediaEngine(CallContext& call) override {
    auto b = std::make_unique<CallBridge>(call, &chat_);
    // Only a borrowed pointer is kept; the caller owns the bridge, so the pointer dangles once the
    // call has destroyed it.
    bridge = b.get();
    ++mediaCreated;
    return b;
  }
  CallBridge* bridge = nullptr;

 private:
  media::IChatEngine& chat_;
};

class CallBridgeTest : public ::testing::Test {
 protected:
  CallBridgeTest() : clock(sim), host(sim), factory(sim, chat) {}
  void SetUp() override { call = std::make_unique<CallContext>(host, factory, "/nonexistent-config-dir"); }
  // uid 7 is the local user that the audio report test expects as the report's sender. A failed
  // ASSERT returns from this helper only, not from the test that called it.
  void join() {
    protocol::CmdJoinChannel cmd;
    cmd.key = "key";
    cmd.channel = "demo";
    cmd.uid = 7;
    ASSERT_EQ(call->startCall(cmd), 0);
    ASSERT_NE(factory.bridge, nullptr);
  }
  // Brings the link up after join(): the joined flag is set first, then the link status and the
  // join success are raised. The media call starts in here, not in join().
  void linkUp() {
    factory.vos->isJoined = true;
    call->callManager()->onLinkStatusChanged(0, 0);
    call->callManager()->onJoinChannelSuccess(0);
  }
  // Runs the engine thread's tasks until |done| holds (the workers are real
  // threads).
  template <class Pred>
  bool waitFor(Pred done) {
    // Sleeps in real time, since advancing the simulated clock does not move real threads along.
    // 20000 passes of 1 ms give a slow machine at least 20 s. Tasks run before each check because
    // the condition may depend on one, and the last check catches a change made during the final
    // sleep.
    for (int i = 0; i < 20000; ++i) {
      host.runTasks();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }

  // The order of these members matters. sim comes first because clock, host and factory are built
  // from it, and chat comes before the factory that refers to it. call is last and so is destroyed
  // first, while all it uses still exists.
  commons::sim_timer_source sim;
  commons::scoped_clock_source clock;
  media::testing::FakeChatEngine chat;
  BridgeHost host;
  BridgeFactory factory;
  std::unique_ptr<CallContext> call;
};

TEST_F(CallBridgeTest, JoinStartsTheMediaCallAndLeaveStopsIt) {
  join();
  EXPECT_EQ(host.count("media event 1002"), 1) << "loaded at creation";
  EXPECT_EQ(chat.audio.startCalls, 0) << "the media call waits for the link";
  linkUp();
  EXPECT_EQ(chat.audio.startCalls, 1);
  EXPECT_EQ(host.count("media event 1006"), 1);
  // Compares the whole list, so an additional setting or another order fails as well.
  EXPECT_EQ(chat.audio.calls, (std::vector<std::string>{"dtx 2", "min delay 100"}))
      << "the call's audio settings follow the start";
  EXPECT_FALSE(factory.bridge->hasWorkers()) << "no encryption, no workers";
  call->callManager()->onJoinChannelSuccess(0);
  EXPECT_EQ(chat.audio.startCalls, 1) << "a second join does not restart the call";

  sim.advance(2000);
  sim.advance(2000);
  EXPECT_EQ(factory.bridge->statsTicks(), 2) << "the statistics tick every 2 s";

  call->signals().leaveChannel.emit();
  EXPECT_EQ(chat.audio.stopCalls, 1);
  // 4000 ms would hold two more periods of 2 s, so a timer left running would raise the count to
  // 4.
  sim.advance(4000);
  EXPECT_EQ(factory.bridge->statsTicks(), 2) << "no tick after the leave";
}

TEST_F(CallBridgeTest, CapturedAudioReachesTheLinksOnTheEngineThread) {
  join();
  linkUp();
  const unsigned char frame[20] = {1, 2, 3};  // voiced (flag 1): sent as it is
  // A real second thread plays the capture device. It is joined before anything is checked, so the
  // test reads the results without a race.
  std::thread capture([&] {
    for (unsigned short i = 0; i < 3; ++i) factory.bridge->core().sendAudioPacket(frame, 20, 0, 1, 160u * i, i);
  });
  capture.join();
  EXPECT_TRUE(factory.sent.audio.empty()) << "nothing is sent off the engine thread";
  // One task for each packet: runTasks() counts what was queued when it was called.
  EXPECT_EQ(host.runTasks(), 3u);
  ASSERT_EQ(factory.sent.audio.size(), 3u);
  EXPECT_EQ(factory.sent.audio[2].payload.size(), 20u);
  EXPECT_EQ(factory.sent.audio[2].uid, 0u);
  EXPECT_EQ(host.count("first local audio"), 1) << "once per call";
}

TEST_F(CallBridgeTest, BackChannelMessagesLeaveAsBroadcastsOnTheEngineThread) {
  join();
  linkUp();
  const uint8_t bytes[4] = {9, 8, 7, 6};
  const uint32_t key = protocol::broadcast::key_of<protocol::broadcast::PVideoRtcp>();
  // The return value is the number of bytes accepted, here all 4, although the message has not
  // been sent yet.
  std::thread encoder([&] { EXPECT_EQ(factory.bridge->core().sendVideoRtcpPacket(22, bytes, 4, false), 4); });
  encoder.join();
  EXPECT_TRUE(factory.sent.sentWithKey(key).empty()) << "nothing is sent off the engine thread";
  host.runTasks();
  const std::vector<testing::Sent> sent = factory.sent.sentWithKey(key);
  ASSERT_EQ(sent.size(), 1u);
  protocol::broadcast::PVideoRtcp m;
  commons::unpacker up(sent[0].bytes.data(), sent[0].bytes.size());
  uint16_t serverType = 0, uri = 0;
  ASSERT_TRUE(commons::event_dispatcher::parse_event(up, serverType, uri));
  // parse_event has already read from the buffer, so the position is set back to offset 2, where
  // the message's own unmarshall begins. failed() is asserted before the fields are compared,
  // because values from a short buffer would mean nothing.
  up.set_position(2);
  m.unmarshall(up);
  ASSERT_FALSE(up.failed());
  EXPECT_EQ(m.targetUid, 22u);
  EXPECT_EQ(m.payload, std::string("\x09\x08\x07\x06"));
}

TEST_F(CallBridgeTest, EncryptedCallReceivesOnTheAudioWorker) {
  join();
  // With the master key set before the link comes up, hasWorkers() turns true; the join without a
  // key in the first test has none.
  call->params().encryptionMasterKey.setValue("0123456789abcdef");
  linkUp();
  ASSERT_TRUE(factory.bridge->hasWorkers());
  audio_packet_t p;
  p.uid = 9;
  p.payload = "abcd";
  // A nonzero start value, so that the reset to 0 shows.
  p.reserved = 77;
  EXPECT_EQ(factory.bridge->onFilterAudioPacket(p), 0);
  EXPECT_EQ(p.reserved, 0u) << "the record in the chain has result 0";
  // The packet is delivered on another thread, so its arrival has to be waited for.
  ASSERT_TRUE(waitFor([&] { return chat.audio.received.load() == 1; }));
  EXPECT_EQ(chat.audio.lastReceiveThread(), "RtcAudioThread");
  EXPECT_EQ(chat.audio.lastLength, 4);

  call->signals().leaveChannel.emit();
  EXPECT_FALSE(factory.bridge->hasWorkers()) << "the workers stop in the leave";
  p.payload = "xy";
  factory.bridge->onFilterAudioPacket(p);
  // No waiting here: with the workers gone, the packet is delivered before onFilterAudioPacket
  // returns.
  EXPECT_EQ(chat.audio.received.load(), 2) << "after the leave the intake is inline";
  EXPECT_NE(chat.audio.lastReceiveThread(), "RtcAudioThread");
}

TEST_F(CallBridgeTest, WorkersEndBeforeTheChatEngineTerminates) {
  join();
  call->params().encryptionMasterKey.setValue("0123456789abcdef");
  linkUp();
  ASSERT_TRUE(factory.bridge->hasWorkers());
  audio_packet_t p;
  p.payload = "abcd";
  // Queues 200 packets without waiting, so the call may be destroyed while the worker still has
  // some to deliver. How many arrive is left open; the test only requires that the number no
  // longer changes once the engine has terminated.
  for (int i = 0; i < 200; ++i) factory.bridge->onFilterAudioPacket(p);
  // Destroys the bridge too, so factory.bridge must not be used after this line.
  call.reset();
  // The workers were joined before the chat engine terminated: what they
  // delivered was counted before it, nothing after.
  EXPECT_GE(chat.terminates, 1);
  EXPECT_EQ(chat.audio.received.load(), chat.audioReceivedAtTerminate);
}

TEST_F(CallBridgeTest, MediaEngineNoticesReachTheCallNotifier) {
  join();
  linkUp();
  CallBridge& b = *factory.bridge;
  // The same entry point gives two kinds of notice, depending on the code: 1019 arrives as a
  // warning and 1015 as an error.
  b.core().OnChatEngineError(1019);
  b.core().OnChatEngineError(1015);
  b.core().OnAudioDeviceStateChange("mic-1", 1, 2);
  media::IJitterStatistics::SpeakerInfo speakers[2];
  // uid 0 is passed on as 0 and not replaced by the call's own uid 7, as the expected text "0:30"
  // shows.
  speakers[0].uid = 0;
  speakers[0].volume = 30;
  speakers[1].uid = 9;
  speakers[1].volume = 200;
  EXPECT_EQ(b.core().GetSpeakersReport(speakers, 2, 200), 0);
  // A null list is refused with -2, even with a count of 0.
  EXPECT_EQ(b.core().GetSpeakersReport(nullptr, 0, 0), -2);
  host.runTasks();
  EXPECT_EQ(host.count("warning 1019"), 1);
  EXPECT_EQ(host.count("error 1015"), 1);
  EXPECT_EQ(host.count("device mic-1 1 2"), 1);
  EXPECT_EQ(host.count("volume 200 0:30 9:200"), 1);
}

TEST_F(CallBridgeTest, EngineEventsThroughTheCallFace) {
  join();
  // The call hands out the engine as a MediaEngine; the events interface is reached by a
  // cross-cast, which gives null if the bridge does not implement it.
  MediaEngineEvents* events = dynamic_cast<MediaEngineEvents*>(call->mediaEngine());
  ASSERT_NE(events, nullptr);
  uint32_t words[33];
  EXPECT_EQ(events->getEngineEvents(words), 0);
}

// Keeps what the call's videoStat signal carried.
struct VideoStatSlot : sigslot::has_slots<> {
  void onStat(const protocol::PVideoStats& s) { seen.push_back(s); }
  std::vector<protocol::PVideoStats> seen;
};

TEST_F(CallBridgeTest, VideoStatisticsReachTheCallOnTheEngineThread) {
  // Set before join(), so that user 9 is a peer when the statistics arrive. User 5 is left out and
  // must be filtered.
  factory.initialPeers = {9};
  join();
  // sigslot::has_slots disconnects in its destructor, so the slot may go out of scope before the
  // call does.
  VideoStatSlot slot;
  call->signals().videoStat.connect(&slot, &VideoStatSlot::onStat);
  media::IVideoListener::LocalVideoStat local;
  local.values[4] = 29;    // frames
  local.values[27] = 2000;  // the period, ms
  media::IVideoListener::RemoteVideoStat remotes[3];
  remotes[0].values[0] = 0;  // no user: skipped
  remotes[1].values[0] = 9;
  remotes[1].values[14] = 1000;
  remotes[2].values[0] = 5;  // not a peer (any more)
  remotes[2].values[14] = 1000;
  factory.bridge->core().onVideoStat(local, remotes, 3);
  EXPECT_TRUE(slot.seen.empty()) << "nothing while the call is not connected";
  linkUp();
  factory.bridge->core().onVideoStat(local, remotes, 3);
  EXPECT_TRUE(slot.seen.empty()) << "the signal is emitted on the engine thread only";
  // One task, not two: the report made before the link was up was dropped and not kept for later.
  EXPECT_EQ(host.runTasks(), 1u);
  ASSERT_EQ(slot.seen.size(), 1u);
  // 29 * 1000 / 2000 is 14.5, which rounds to 15.
  EXPECT_EQ(slot.seen[0].local.sentFrameRate, 15u) << "29 frames in 2000 ms, half up";
  ASSERT_EQ(slot.seen[0].remotes.size(), 1u);
  EXPECT_EQ(slot.seen[0].remotes[0].uid, 9u);

  // The call statistics accumulate the raw counts of each period.
  CallStat* stat = call->callManager()->getCallStat();
  ASSERT_NE(stat, nullptr);
  EXPECT_EQ(stat->localVideoTrace().l[12], 29) << "high-stream frames";
  EXPECT_EQ(stat->localVideoTrace().elapsed, 2000);
  EXPECT_EQ(stat->remoteVideoTrace().elapsed, 1000) << "the last counted user's period";
  // The same report again doubles the sums: 29 + 29 = 58 frames and 2000 + 2000 = 4000 ms. A trace
  // that kept only the last period would stay at 29 and 2000.
  factory.bridge->core().onVideoStat(local, remotes, 3);
  host.runTasks();
  EXPECT_EQ(stat->localVideoTrace().l[12], 58);
  EXPECT_EQ(stat->localVideoTrace().elapsed, 4000);
}

// Keeps the call's audioStat signal.
struct AudioStatSlot : sigslot::has_slots<> {
  // Both parts of an emission are stored at the same index, so reports[i] and extras[i] belong
  // together.
  void onStat(const protocol::PAudioReport_v4& r, const signal::AudioReportData2& d) {
    reports.push_back(r);
    extras.push_back(d);
  }
  std::vector<protocol::PAudioReport_v4> reports;
  std::vector<signal::AudioReportData2> extras;
};

TEST_F(CallBridgeTest, JitterStatisticsReachTheAudioStatSignalAndTheCallStatistics) {
  factory.initialPeers = {9, 11};
  join();
  linkUp();
  call->setRtt(60);
  auto* peers = dynamic_cast<testing::FakePeers*>(call->peerManager());
  ASSERT_NE(peers, nullptr);
  // Only user 9 gets a delay. User 11 is a peer without one, so it yields no report on the signal.
  peers->delays[9] = 100;
  AudioStatSlot slot;
  call->signals().audioStat.connect(&slot, &AudioStatSlot::onStat);
  media::IJitterStatistics::JitterStatistics j;
  j.j0 = 20;
  j.j1 = 7;
  j.j2 = 40;
  j.j3 = 3;
  j.j4 = 1000;
  j.j5 = 1100;
  j.j6 = 5;
  j.j7 = 2000;
  j.j8 = 100;
  j.j12 = 60;
  j.j13 = 13;
  j.j14 = 14;
  CallBridge& b = *factory.bridge;
  // The same numbers are given for both users, so each sum checked at the end is twice the value
  // set above.
  ASSERT_EQ(b.core().GetJitterStatistics(9, &j), 0);
  ASSERT_EQ(b.core().GetJitterStatistics(11, &j), 0);  // no known delay: statistics only
  EXPECT_TRUE(slot.reports.empty()) << "built on the engine thread";
  host.runTasks();
  ASSERT_EQ(slot.reports.size(), 1u);
  const protocol::PAudioReport_v4& r = slot.reports[0];
  EXPECT_EQ(r.uid, 7u);
  EXPECT_EQ(r.peerUid, 9u);
  EXPECT_EQ(r.meta.seqBegin, 1000u);
  EXPECT_EQ(r.meta.expected, 100u);
  EXPECT_EQ(r.meta.duration, 2000u);
  // The period j7 is counted back from the current time, which stands still unless the test
  // advances it, so an exact comparison works.
  EXPECT_EQ(r.meta.begin, commons::system_now_ms() - 2000);
  // 100 from the peer, 20 from j0 and 60 / 2 = 30 from the round trip make 150.
  EXPECT_EQ(r.networkDelay, 100 + 20 + 30) << "peer delay + j0 + half the call's round trip";
  EXPECT_EQ(r.bufferDelay, 40);
  EXPECT_EQ(r.lost, 7);
  EXPECT_EQ(r.extra, 3);
  EXPECT_EQ(slot.extras[0].j13, 13);
  EXPECT_EQ(slot.extras[0].j14, 14);

  // User 11 counts here although it gave no report: 5 + 5, 100 + 100, 60 + 60, and two periods of
  // 2000 ms.
  const che::RemoteAudioStats& acc = call->callManager()->getCallStat()->remoteAudioTrace();
  EXPECT_EQ(acc.a[0], 10) << "j6 of both users";
  EXPECT_EQ(acc.a[1], 200) << "j8";
  EXPECT_EQ(acc.a[5], 120) << "j12";
  EXPECT_EQ(acc.elapsed, 4000);
}

TEST_F(CallBridgeTest, SendGapsGoToTheReporterAtTheInboundCollection) {
  join();
  linkUp();
  const unsigned char frame[4] = {1};
  // The link has been up for 700 ms when the first packet is sent, and that wait counts as a gap.
  sim.advance(700);
  factory.bridge->core().sendAudioPacket(frame, 4, 0, 1, 0, 0);
  host.runTasks();
  commons::perf_counter_data counters;
  call->signals().collectInboundPerfCounters.emit(counters);
  ASSERT_NE(factory.reporter, nullptr);
  EXPECT_EQ(factory.reporter->counters()[24], 700u);
  // The clock has not moved since the last collection, so a gap that was not reset would show 700
  // again.
  call->signals().collectInboundPerfCounters.emit(counters);
  EXPECT_EQ(factory.reporter->counters()[24], 0u) << "the gap starts again after each collection";
}

TEST_F(CallBridgeTest, NetOptionsAndVideoSignalReachTheEngines) {
  join();
  linkUp();
  AudioNetOptions a;
  a.framesPerPacket = 8;
  a.interleave = 5;
  EXPECT_EQ(call->mediaEngine()->setAudioNetOptions(a), 0);
  ASSERT_NE(factory.reporter, nullptr);
  // The options go two ways: into the reporter's counters 22 and 23, and to the audio engine as
  // one call carrying both values.
  EXPECT_EQ(factory.reporter->counters()[22], 8u);
  EXPECT_EQ(factory.reporter->counters()[23], 5u);
  EXPECT_EQ(chat.audio.calls.back(), "frames 8 5");

  // The parameter is set before the signal is emitted, so a handler that reads it finds video
  // already enabled.
  call->params().videoEnabled.setValue(true);
  call->signals().enableVideo.emit(true);
  EXPECT_TRUE(chat.video.capturing) << "video on during the call starts the camera";
  VideoNetOptions v;
  v.codec = 1;
  EXPECT_EQ(call->mediaEngine()->setVideoNetOptions(v), 0);
  EXPECT_EQ(chat.video.codecs.back(), 1);
  call->signals().enableVideo.emit(false);
  EXPECT_FALSE(chat.video.capturing);
  // Stream type 3 is refused with -2.
  EXPECT_EQ(call->mediaEngine()->requestSwitchVideoStream(9, static_cast<video_packet_t::VIDEO_STREAM_TYPE>(3)), -2);
}

TEST(CallBridgeNoEngine, ACallWithoutAChatEngineRunsWithoutMedia) {
  commons::sim_timer_source sim;
  commons::scoped_clock_source clock(sim);
  BridgeHost host(sim);
  testing::FakeFactory factory(sim);
  CallContext call(host, factory, "/nonexistent-config-dir");
  // Built directly and not through the factory, which here is the plain fake. It is declared after
  // the call it refers to and so is destroyed first.
  CallBridge bridge(call, nullptr);
  // The error is raised by the constructor itself; no join is needed.
  EXPECT_EQ(host.count("error 1001"), 1);
  audio_packet_t p;
  p.payload = "ab";
  // The intake still returns 0 without an engine, as it does with one, whereas getEngineEvents
  // tells the two apart: -7 here, 0 with an engine.
  EXPECT_EQ(bridge.onFilterAudioPacket(p), 0);
  uint32_t words[33];
  EXPECT_EQ(bridge.getEngineEvents(words), -7);
}

}  // namespace
}  // namespace che
}  // namespace rtc
}  // namespace tavix
