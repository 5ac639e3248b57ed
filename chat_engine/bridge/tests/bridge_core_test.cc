/*
 * Drives BridgeCore between a fake host and fake media engines and checks what comes out on either
 * side. FakeHost queues posted tasks instead of running them, so a test calls the bridge, can
 * check that nothing has happened yet, and then plays the engine thread with runTasks. Outcomes
 * are read from the host's text notes, parameter writes and sent packets, and from the calls the
 * engines recorded, so their order is checked along with their content. The fixtures initialize
 * the bridge before a test body starts, and the video fixture also binds the video engine and
 * clears the records that this leaves. Time moves only when a test sets the host's clock, which
 * makes gaps and elapsed times exact.
 */
#include "chat_engine/bridge/bridge_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "chat_engine/tests/fake_media_engines.h"
#include "sdk/protocol/broadcast_messages.h"

namespace tavix {
namespace rtc {
namespace che {
namespace {

using media::testing::FakeAudioEngine;
using media::testing::FakeVideoEngine;

// The call as the bridge sees it: tasks wait until the test runs them, as
// on the engine thread; time is the test's.
class FakeHost : public IBridgeHost {
 public:
  bool connected() const override { return isConnected.load(); }
  int64_t nowMs() const override { return now.load(); }
  // Called from the sending threads as well as the test's own, hence the lock. It accepts every
  // task, so a limit on queued packets has to come from the bridge and not from here.
  bool post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex);
    tasks.push_back(std::move(task));
    return true;
  }
  int channelProfile() const override { return profile; }
  int clientRole() const override { return role; }
  int peerCount() const override { return peers; }
  bool videoEnabled() const override { return video; }
  int applyParameters(const std::string& json) override {
    applied.push_back(json);
    return 0;
  }
  void sendAudio(audio_packet_t& p) override { audio.push_back(p); }
  void sendVideo(video_packet_t& p) override { videoSent.push_back(p); }
  void sendVideoRtcp(std::string&& packed, bool toServer) override {
    rtcpSent.push_back({std::move(packed), toServer});
  }
  void onEvent(int code) override { notes.push_back("event " + std::to_string(code)); }
  void onError(int code) override { notes.push_back("error " + std::to_string(code)); }
  void onWarning(int code) override { notes.push_back("warning " + std::to_string(code)); }
  void onFirstLocalAudioFrame(int elapsed) override {
    notes.push_back("first audio " + std::to_string(elapsed));
  }
  void onAudioDeviceStateChange(const std::string& id, int type, int state) override {
    notes.push_back("device " + id + " " + std::to_string(type) + " " + std::to_string(state));
  }
  void onAudioVolumeIndication(const media::IJitterStatistics::SpeakerInfo* list, int count,
                               int total) override {
    std::string s = "volume " + std::to_string(count) + " " + std::to_string(total);
    for (int i = 0; i < count; ++i) s += " " + std::to_string(list[i].uid) + ":" + std::to_string(list[i].volume);
    notes.push_back(s);
  }
  bool videoPreview() const override { return preview; }
  bool localVideoCapture() const override { return capture; }
  std::string videoCodecName() const override { return codecName; }
  bool webH264Interop() const override { return webInterop; }
  bool inCall() const override { return calling; }
  // A negative width stands for a call without a profile. The other three values are fixed and
  // show up again in the profile test: frame rate 15, and bitrate 400 as 400000.
  bool videoProfileOptions(VideoNetOptions& o) override {
    if (profileWidth < 0) return false;
    o.width = profileWidth;
    o.height = 360;
    o.frameRate = 15;
    o.bitrate = 400;
    return true;
  }
  // |o.codec| points into the caller's |codec| string, so that string has to outlive the use of
  // |o|. The assignment comes before c_str(), since assigning afterwards could leave the pointer
  // dangling. An empty name becomes null.
  void audioOptions(AudioNetOptions& o, std::string& codec) override {
    codec = audioCodec;
    o.codec = codec.empty() ? nullptr : codec.c_str();
    o.dtxMode = 2;
    o.minPlayoutDelay = 100;
  }
  void setReporterCounter(size_t index, uint32_t value) override {
    notes.push_back("counter " + std::to_string(index) + " " + std::to_string(value));
  }
  void onAudioReport(uint32_t uid, const JitterStatistics& j, uint64_t reportMs) override {
    notes.push_back("audio report " + std::to_string(uid) + " j2 " + std::to_string(j.j2) + " at " +
                    std::to_string(reportMs));
  }
  void onFirstVideoFrame(bool local, unsigned uid, int width, int height, int elapsedMs) override {
    notes.push_back(std::string("first frame drawn ") + (local ? "local" : "remote") + " " + std::to_string(uid) +
                    " " + std::to_string(width) + "x" + std::to_string(height) + " after " +
                    std::to_string(elapsedMs));
  }
  void onRemoteFirstVideoDecoded(unsigned uid, int width, int height) override {
    notes.push_back("first frame decoded " + std::to_string(uid) + " " + std::to_string(width) + "x" +
                    std::to_string(height));
  }
  void onVideoSizeChanged(unsigned uid, int width, int height, int rotation) override {
    notes.push_back("size " + std::to_string(uid) + " " + std::to_string(width) + "x" + std::to_string(height) +
                    " " + std::to_string(rotation));
  }
  bool knowsPeer(unsigned uid) const override { return uid != unknownPeer; }
  int64_t joinStartMs() const override { return joinStart; }
  // Plays the engine thread for one turn and returns how many tasks ran. The queue is swapped out
  // under the lock and run without it, because a task that posts again would otherwise lock the
  // same mutex twice. Such a task waits for the next call.
  size_t runTasks() {
    std::deque<std::function<void()>> run;
    {
      std::lock_guard<std::mutex> lock(mutex);
      run.swap(tasks);
    }
    for (auto& t : run) t();
    return run.size();
  }

  // These two are atomic because sending threads read them inside the bridge's send calls while
  // the test thread moves the clock. The plain fields below have no such protection and belong to
  // the thread that runs the tasks.
  std::atomic<bool> isConnected{true};
  std::atomic<int64_t> now{1000};
  int profile = 0, role = 1, peers = 0;
  bool video = false;
  bool preview = false, capture = true, webInterop = false, calling = true;
  std::string codecName = "vp8";
  std::string audioCodec;
  int profileWidth = -1;  // none
  // With the default of 0, uid 0 is the unknown one; a test names another uid to have its notices
  // dropped.
  unsigned unknownPeer = 0;  // a uid the peer manager does not know
  int64_t joinStart = 0;
  std::vector<std::string> applied, notes;
  std::vector<audio_packet_t> audio;
  std::vector<video_packet_t> videoSent;
  std::vector<std::pair<std::string, bool>> rtcpSent;
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
};

using FakeChat = media::testing::FakeChatEngine;

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge = std::make_unique<BridgeCore>(host, &chat);
    ASSERT_EQ(bridge->initializeEngine(), 0);
  }
  // Returns the one character after the key, so it works for modes of a single digit and expects
  // the last write to be a mode write. The opening quote in the search text keeps it from matching
  // inside "che.engine_mode".
  std::string lastMode() const {
    if (host.applied.empty()) return "";
    const std::string& j = host.applied.back();
    return j.substr(j.find("\"mode\":") + 7, 1);
  }
  // The order matters: members are destroyed in reverse, so the bridge goes first, while the host
  // and the chat engine it still uses in its destructor exist.
  FakeHost host;
  FakeChat chat;
  std::unique_ptr<BridgeCore> bridge;
};

TEST_F(BridgeTest, ModeFollowsProfileRoleAndPeers) {
  host.profile = 1;
  host.role = 1;
  bridge->onJoinedChannel();
  EXPECT_EQ(bridge->appliedEngineMode(), 2) << "a broadcaster alone";
  EXPECT_EQ(host.applied.back(), R"({"che.engine_mode":{"videoEnabled":false,"mode":2}})");
  host.peers = 1;
  bridge->onPeersChanged();
  EXPECT_EQ(bridge->appliedEngineMode(), 1) << "the first peer";
  host.peers = 0;
  bridge->onPeersChanged();
  EXPECT_EQ(bridge->appliedEngineMode(), 2) << "alone again";
  // The number of writes is compared, not the text, because a second write of the same mode would
  // leave the last entry looking the same.
  const size_t writes = host.applied.size();
  bridge->onApplicationModeChanged(false);
  EXPECT_EQ(host.applied.size(), writes) << "an unchanged mode is not written again";
  host.role = 2;
  bridge->onApplicationModeChanged(false);
  EXPECT_EQ(bridge->appliedEngineMode(), 3) << "audience";
  host.profile = 2;
  bridge->onApplicationModeChanged(false);
  EXPECT_EQ(lastMode(), "4");
  host.profile = 0;
  bridge->onApplicationModeChanged(false);
  EXPECT_EQ(lastMode(), "0");
  // A profile with no mode of its own is refused with -5 before anything is written, even with the
  // argument true, and the mode applied last, 0, stays in force.
  host.profile = 7;
  const size_t before = host.applied.size();
  EXPECT_EQ(bridge->onApplicationModeChanged(true), -5);
  EXPECT_EQ(host.applied.size(), before);
  EXPECT_EQ(bridge->appliedEngineMode(), 0);
}

TEST_F(BridgeTest, SecondJoinDoesNotRestartTheCall) {
  bridge->onJoinedChannel();
  bridge->onJoinedChannel();
  EXPECT_EQ(chat.audio.startCalls, 1);
  bridge->onLeaveChannel();
  EXPECT_EQ(chat.audio.stopCalls, 1);
  // The leave ends the running state, so this join counts as a new call and starts the audio
  // engine a second time.
  bridge->onJoinedChannel();
  EXPECT_EQ(chat.audio.startCalls, 2);
}

TEST_F(BridgeTest, VideoCodecNames) {
  EXPECT_EQ(bridge->setVideoCodec("vp8"), -7) << "no video engine yet";
  ASSERT_EQ(bridge->initVideo(), 0);
  // The rows run in order on one bridge, and |type| is the codec in force after the row. The three
  // refused names therefore expect 7, left by "e264" before them. Names are matched with their
  // case: "VP8" is refused where "vp8" is taken.
  struct Case {
    const char* name;
    int result, type;
  } cases[] = {{"default", 0, 6}, {"vp8", 0, 0}, {"h264", 0, 1}, {"evp", 0, 6},
               {"e264", 0, 7},    {"VP8", -2, 7}, {"", -2, 7},  {nullptr, -2, 7}};
  for (const Case& c : cases) {
    EXPECT_EQ(bridge->setVideoCodec(c.name), c.result) << (c.name ? c.name : "(null)");
    EXPECT_EQ(bridge->currentVideoCodec(), c.type);
  }
  chat.video.codecResult = -1;
  EXPECT_EQ(bridge->setVideoCodec("vp8"), -1);
  EXPECT_EQ(bridge->currentVideoCodec(), 7) << "a failing codec is not taken";
}

// The video start of a dual-microphone profile replaces the audio engine.
class RebuildingChat : public FakeChat {
 public:
  int initVideo() override {
    rebuilt = true;
    return 0;
  }
  // The answer changes once initVideo has run, so a bridge that kept the pointer from
  // initializeEngine would go on feeding |audio|. The two engines count separately, which shows
  // where a packet went.
  media::IAudioEngine* getAudioEngine() override { return rebuilt ? &second : &audio; }
  FakeAudioEngine second;
  bool rebuilt = false;
};

TEST(BridgeRebind, TheNewAudioEngineIsBoundAfterAVideoStart) {
  FakeHost host;
  RebuildingChat chat;
  BridgeCore bridge(host, &chat);
  ASSERT_EQ(bridge.initializeEngine(), 0);
  ASSERT_EQ(bridge.initVideo(), 0);
  audio_packet_t p;
  p.payload = "abc";
  bridge.onFilterAudioPacket(p);
  EXPECT_EQ(chat.audio.received.load(), 0) << "the old engine is not used";
  EXPECT_EQ(chat.second.received.load(), 1);
}

TEST_F(BridgeTest, FailingVideoStartWarns) {
  chat.videoFails = true;
  EXPECT_EQ(bridge->initVideo(), -1);
  EXPECT_EQ(host.notes.back(), "warning 16");
}

TEST_F(BridgeTest, VideoSequencesPerStream) {
  ASSERT_EQ(bridge->startCall(), 0);
  const uint8_t byte = 1;
  media::IVideoListener::PacketInfo info;
  info.data = &byte;
  info.length = 1;
  // Streams 0 and 1 are numbered apart: stream 0 gets 0, 1, 2 and stream 1 gets 0, 1, however they
  // are mixed. Both packets of type 2 carry 0, which is why the expected list ends in 0 and not 1.
  for (int stream : {0, 0, 1, 0, 2, 1, 2}) {
    info.streamType = stream;
    EXPECT_EQ(bridge->sendVideoPacket(info), 0);
  }
  host.runTasks();
  std::vector<uint32_t> seqs;
  for (const video_packet_t& p : host.videoSent) seqs.push_back(p.sequence);
  EXPECT_EQ(seqs, (std::vector<uint32_t>{0, 1, 0, 2, 0, 1, 0}));
  // 70000 bytes is more than the 65535 a record can carry. The refusal is counted and reported at
  // once, and no task is queued for it.
  std::vector<uint8_t> big(70000, 0);
  info.data = big.data();
  info.length = static_cast<uint32_t>(big.size());
  EXPECT_EQ(bridge->sendVideoPacket(info), -2);
  EXPECT_EQ(bridge->refusedVideoPackets(), 1u);
  EXPECT_EQ(host.runTasks(), 0u) << "nothing of it is sent";
  // An empty packet is no error, unlike the oversized one before it.
  info.length = 0;
  EXPECT_EQ(bridge->sendVideoPacket(info), 0);
  host.isConnected = false;
  info.data = &byte;
  info.length = 1;
  EXPECT_EQ(bridge->sendVideoPacket(info), -3);
}

// The receiver's back-channel messages (picture feedback, loss and rate
// reports) are what move the sender's encoder off its floor: each one goes
// to the call, packed for the user it is meant for, on the engine thread.
TEST_F(BridgeTest, BackChannelMessagesReachTheCallPackedForTheirUser) {
  ASSERT_EQ(bridge->startCall(), 0);
  // The zero bytes in the middle and at the end would cut the payload short if it were handled as
  // a C string anywhere on its way.
  const uint8_t bytes[5] = {0x81, 0, 0xFF, 7, 0};
  // The return value is the number of bytes taken, here 5 and then 3, and not 0 as in the other
  // send calls.
  EXPECT_EQ(bridge->sendVideoRtcpPacket(22, bytes, 5, false), 5);
  EXPECT_EQ(bridge->sendVideoRtcpPacket(0, bytes, 3, true), 3);
  EXPECT_TRUE(host.rtcpSent.empty()) << "nothing is sent off the engine thread";
  EXPECT_EQ(host.runTasks(), 2u);
  ASSERT_EQ(host.rtcpSent.size(), 2u);
  struct Want {
    uint32_t target;
    std::string payload;
    bool toServer;
  } wants[] = {{22, std::string(reinterpret_cast<const char*>(bytes), 5), false},
               {0, std::string(reinterpret_cast<const char*>(bytes), 3), true}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    protocol::broadcast::PVideoRtcp m;
    const std::string& packed = host.rtcpSent[i].first;
    commons::unpacker up(packed.data(), packed.size());
    uint16_t serverType = 0, uri = 0;
    ASSERT_TRUE(commons::event_dispatcher::parse_event(up, serverType, uri));
    EXPECT_EQ(serverType, protocol::broadcast::PVideoRtcp::SERVER_TYPE);
    EXPECT_EQ(uri, protocol::broadcast::PVideoRtcp::URI);
    // The header was already read by parse_event, which moved the unpacker on. The message reads
    // its own fields from byte 2, so the position is set back first.
    up.set_position(2);
    m.unmarshall(up);
    // Checked before the fields are compared, so that a message that was too short is reported as
    // such and not as a wrong value.
    ASSERT_FALSE(up.failed());
    EXPECT_EQ(m.targetUid, wants[i].target);
    EXPECT_EQ(m.payload, wants[i].payload);
    EXPECT_EQ(host.rtcpSent[i].second, wants[i].toServer);
  }
  host.isConnected = false;
  EXPECT_EQ(bridge->sendVideoRtcpPacket(22, bytes, 5, false), -3);
  EXPECT_EQ(host.runTasks(), 0u) << "nothing is sent outside a call";
}

TEST_F(BridgeTest, AudioSendPathOneFirstFramePerCall) {
  ASSERT_EQ(bridge->startCall(), 0);
  const unsigned char bytes[] = {1, 2, 3};
  host.now = 1040;
  EXPECT_EQ(bridge->sendAudioPacket(bytes, 3, 5, 1, 960, 7), 0);
  host.now = 1100;
  EXPECT_EQ(bridge->sendAudioPacket(bytes, 3, 5, 1, 1920, 8), 0);
  host.runTasks();
  ASSERT_EQ(host.audio.size(), 2u);
  // The length is given so that the comparison covers exactly three bytes.
  EXPECT_EQ(host.audio[0].payload, std::string("\x01\x02\x03", 3));
  EXPECT_EQ(host.audio[0].codec, 5);
  EXPECT_EQ(host.audio[0].ts, 960u);
  EXPECT_EQ(host.audio[1].sequence, 8u);
  // The gap is taken from the clock at the moment of each send, 1100 - 1040 = 60. Both tasks ran
  // later, at the same clock time, so measuring in the tasks would give 0.
  EXPECT_EQ(bridge->maxAudioSendGapMs(), 60);
  int firsts = 0;
  // rfind with position 0 tests for a prefix, and the result adds 0 or 1. The notes are not
  // cleared in this test, so the second count covers both calls and expects 2.
  for (const std::string& n : host.notes) firsts += n.rfind("first audio", 0) == 0;
  EXPECT_EQ(firsts, 1);
  EXPECT_EQ(bridge->sendAudioPacket(nullptr, 0, 5, 1, 0, 9), 0) << "nothing to send";
  EXPECT_EQ(host.runTasks(), 0u);
  // Only the new call makes a further first frame possible; the second send above, within the same
  // call, added none.
  bridge->stopCall();
  bridge->startCall();
  EXPECT_EQ(bridge->sendAudioPacket(bytes, 3, 5, 1, 960, 1), 0);
  host.runTasks();
  firsts = 0;
  for (const std::string& n : host.notes) firsts += n.rfind("first audio", 0) == 0;
  EXPECT_EQ(firsts, 2) << "one per call";
  host.isConnected = false;
  EXPECT_EQ(bridge->sendAudioPacket(bytes, 3, 5, 1, 960, 1), -3);
}

// A frame captured before the leave and handled after it, or one sent
// between two calls, is the first frame of no call.
TEST_F(BridgeTest, NoFirstAudioFrameAfterTheLeave) {
  // Counts over all notes since the test began. The total may therefore move only once, when the
  // last call's own first frame is handled.
  auto firsts = [&] {
    int n = 0;
    for (const std::string& note : host.notes) n += note.rfind("first audio", 0) == 0;
    return n;
  };
  const unsigned char bytes[] = {1, 2, 3};
  // Queued in the first call, before its first frame was announced.
  ASSERT_EQ(bridge->startCall(), 0);
  EXPECT_EQ(bridge->sendAudioPacket(bytes, 3, 5, 1, 960, 1), 0);
  bridge->stopCall();
  host.runTasks();
  EXPECT_EQ(firsts(), 0) << "the call ended before its frame was handled";
  // Sent after the leave, while the link still stands.
  EXPECT_EQ(bridge->sendAudioPacket(bytes, 3, 5, 1, 1920, 2), 0);
  host.runTasks();
  EXPECT_EQ(firsts(), 0) << "no call is running";
  // Queued in a call that then ended, handled while the next one runs.
  ASSERT_EQ(bridge->startCall(), 0);
  EXPECT_EQ(bridge->sendAudioPacket(bytes, 3, 5, 1, 960, 3), 0);
  bridge->stopCall();
  ASSERT_EQ(bridge->startCall(), 0);
  // A call is running again at this point, so asking only whether one runs would announce the old
  // frame. It has to be told apart by the call it was sent in.
  host.runTasks();
  EXPECT_EQ(firsts(), 0) << "the frame was the ended call's";
  EXPECT_EQ(bridge->sendAudioPacket(bytes, 3, 5, 1, 960, 4), 0);
  EXPECT_EQ(bridge->sendAudioPacket(bytes, 3, 5, 1, 1920, 5), 0);
  // The stale frame handled before must not have used up this call's announcement, and the second
  // of these two frames must not repeat it.
  host.runTasks();
  EXPECT_EQ(firsts(), 1) << "the running call's first frame, once";
  bridge->stopCall();
  EXPECT_EQ(bridge->sendAudioPacket(bytes, 3, 5, 1, 2880, 6), 0);
  host.runTasks();
  EXPECT_EQ(firsts(), 1);
}

TEST_F(BridgeTest, GapNeedsAPreviousSendAndIsClamped) {
  const unsigned char b = 0;
  bridge->stopCall();  // no send time
  host.now = 5000;
  bridge->sendAudioPacket(&b, 1, 0, 0, 0, 0);
  EXPECT_EQ(bridge->maxAudioSendGapMs(), 0) << "the first send after a reset has no gap";
  // The gap is 2^40 ms, far beyond INT_MAX. Its low 32 bits are all zero, so a plain cut to int
  // would report 0 where the clamp reports the largest value.
  host.now = 5000 + (int64_t{1} << 40);
  bridge->sendAudioPacket(&b, 1, 0, 0, 0, 0);
  EXPECT_EQ(bridge->maxAudioSendGapMs(), INT_MAX);
}

TEST_F(BridgeTest, FullQueueDropsAndCounts) {
  const unsigned char b = 0;
  // No task runs during the loop, so the first kQueueCapacity packets fill the queue and the
  // remaining five are dropped. No call has been started either: a standing connection is enough
  // for sending.
  for (int i = 0; i < BridgeCore::kQueueCapacity + 5; ++i) bridge->sendAudioPacket(&b, 1, 0, 0, 0, 0);
  EXPECT_EQ(bridge->droppedPackets(), 5u);
  EXPECT_EQ(host.runTasks(), static_cast<size_t>(BridgeCore::kQueueCapacity));
  bridge->sendAudioPacket(&b, 1, 0, 0, 0, 0);
  EXPECT_EQ(host.runTasks(), 1u) << "room again once the engine thread ran";
}

TEST_F(BridgeTest, ReceivedPacketsReachTheEngines) {
  ASSERT_EQ(bridge->initVideo(), 0);
  audio_packet_t a;
  a.uid = 9;
  a.payload = "abc";
  // Received packets go to the engine within the call itself; there is no runTasks before the
  // counters are read.
  EXPECT_EQ(bridge->onFilterAudioPacket(a), 0);
  EXPECT_EQ(chat.audio.received.load(), 1);
  EXPECT_EQ(chat.audio.lastLength, 3);
  video_packet_t v;
  v.payload = "x";
  v.frame = 0xFFFFFF;
  EXPECT_EQ(bridge->onFilterVideoPacket(v), 0);
  EXPECT_EQ(chat.video.lastFrame, 0xFFFFFFFFu);
  // Only the low 24 bits of the number count, so 2^24 + 5 arrives as 5.
  v.frame = (1u << 24) + 5;
  bridge->onFilterVideoPacket(v);
  EXPECT_EQ(chat.video.lastFrame, 5u);
}

TEST_F(BridgeTest, EngineErrorsWarningsAndDeviceChanges) {
  // Seven reports give five notes: 1019 is passed on as a warning although it came in as an error,
  // and the device changes with an empty or null id are dropped.
  bridge->OnChatEngineError(1019);
  bridge->OnChatEngineError(1015);
  bridge->OnChatEngineWarning(8);
  bridge->OnChatEngineEvent(1007);
  bridge->OnAudioDeviceStateChange("", 1, 1);
  bridge->OnAudioDeviceStateChange(nullptr, 1, 1);
  bridge->OnAudioDeviceStateChange("mic-1", 1, 2);
  // Whatever the bridge noted before this point is thrown away, so the list below holds only what
  // the queued tasks produce, in the order they were posted.
  host.notes.clear();
  host.runTasks();
  EXPECT_EQ(host.notes, (std::vector<std::string>{"warning 1019", "error 1015", "warning 8",
                                                  "event 1007", "device mic-1 1 2"}));
}

// The media engine's first frames and size changes go to the engine thread:
// remote ones only while connected and for users the peer manager knows,
// timed from the join (decoded, drawn) or from the local video's start.
TEST_F(BridgeTest, FirstFramesAndSizeChanges) {
  host.joinStart = 400;
  host.now = 1000;
  host.unknownPeer = 9;
  // With the clock at 1000 and the join at 400, the remote frame is drawn after 600. No local
  // video was started, so the local frame counts from 0 and shows 1000. User 9 is unknown to the
  // host and leaves no note.
  bridge->onRemoteFirstFrameDecoded(5, 640, 360);
  bridge->onRemoteFirstFrameDecoded(9, 640, 360);
  bridge->onRemoteFirstFrameDrawed(0, 5, 640, 360);
  bridge->onLocalFirstFrameDrawed(320, 180);
  bridge->onVideoSizeChanged(5, 1280, 720, 90);
  EXPECT_TRUE(host.notes.empty()) << "the notices wait for the engine thread";
  host.runTasks();
  const std::vector<std::string> want{"first frame decoded 5 640x360", "first frame drawn remote 5 640x360 after 600",
                                      "first frame drawn local 0 320x180 after 1000", "size 5 1280x720 90"};
  EXPECT_EQ(host.notes, want);
  host.notes.clear();
  host.isConnected = false;
  bridge->onRemoteFirstFrameDecoded(5, 640, 360);
  bridge->onRemoteFirstFrameDrawed(0, 5, 640, 360);
  host.runTasks();
  EXPECT_TRUE(host.notes.empty()) << "no remote first frame while not connected";
}

TEST_F(BridgeTest, SpeakersReport) {
  media::IJitterStatistics::SpeakerInfo list[2] = {{7, 100}, {8, 50}};
  // The pointer and the count have to agree: a null list with a count and a list with count 0 are
  // both refused. Null with 0 is valid further down and still reports the total volume.
  EXPECT_EQ(bridge->GetSpeakersReport(nullptr, 2, 0), -2);
  EXPECT_EQ(bridge->GetSpeakersReport(list, 0, 0), -2);
  // The array holds two entries, so reading as many as the count says would run past its end. The
  // count has to be checked first.
  EXPECT_EQ(bridge->GetSpeakersReport(list, BridgeCore::kMaxSpeakers + 1, 90), -2)
      << "refused before the list is read";
  EXPECT_EQ(bridge->GetSpeakersReport(list, 2, 90), 0);
  list[0].volume = 1;  // the report holds its own copy
  EXPECT_EQ(bridge->GetSpeakersReport(nullptr, 0, 40), 0);
  host.notes.clear();
  host.runTasks();
  EXPECT_EQ(host.notes, (std::vector<std::string>{"volume 2 90 7:100 8:50", "volume 0 40"}));
}

TEST(BridgeReport, SpanAndDelay) {
  media::IJitterStatistics::JitterStatistics s;
  s.j4 = 100;
  s.j5 = 150;
  EXPECT_EQ(BridgeCore::ReportSpan(s), 50u);
  // In unsigned arithmetic 90 - 100 would wrap to 4294967286; the span has to stop at 0 instead.
  s.j5 = 90;
  EXPECT_EQ(BridgeCore::ReportSpan(s), 0u) << "j5 below j4";
  s.j4 = 0xFFFFFFFF;
  s.j5 = 5;
  EXPECT_EQ(BridgeCore::ReportSpan(s), 0u) << "j4 absent";
  s.j0 = 100;
  // The plain sum would be 170. The expected 160 fits 50 + 100 plus half of the last argument, 10.
  EXPECT_EQ(BridgeCore::ReportDelay(50, s, 20), 160);
  // In 32 bits 0xFFFFFFF0 + 100 wraps around to 84, a small number that a cap at 65535 would let
  // through. The sum has to be made in a wider type before it is capped.
  EXPECT_EQ(BridgeCore::ReportDelay(0xFFFFFFF0u, s, 0xFFFF), 0xFFFF) << "the sum stops at 65535";
}

TEST(BridgeLifetime, TasksAfterTheBridgeWentDoNothing) {
  FakeHost host;
  FakeChat chat;
  auto bridge = std::make_unique<BridgeCore>(host, &chat);
  ASSERT_EQ(bridge->initializeEngine(), 0);
  bridge->startCall();
  const unsigned char b = 0;
  bridge->sendAudioPacket(&b, 1, 0, 0, 0, 0);
  bridge->OnChatEngineError(1015);
  // The two tasks posted above stay in the host's queue and outlive the bridge. They must find out
  // that it is gone without touching its memory. The destructor also ends the chat engine, exactly
  // once.
  bridge.reset();
  EXPECT_TRUE(chat.released);
  EXPECT_EQ(chat.terminates, 1);
  host.notes.clear();
  host.runTasks();
  EXPECT_TRUE(host.audio.empty());
  EXPECT_TRUE(host.notes.empty());
}

// A capture thread and an encode thread send while the engine thread runs
// their tasks and starts and stops calls (run under TSan).
TEST(BridgeThreads, SendPathsAgainstTheEngineThread) {
  FakeHost host;
  FakeChat chat;
  BridgeCore bridge(host, &chat);
  ASSERT_EQ(bridge.initializeEngine(), 0);
  ASSERT_EQ(bridge.initVideo(), 0);
  bridge.startCall();
  std::atomic<bool> stop{false};
  std::thread capture([&] {
    // Each thread sends from its own buffers, so the state the two share lies in the bridge and
    // the host.
    const unsigned char b[4] = {1, 2, 3, 4};
    for (unsigned short i = 0; !stop.load(); ++i) bridge.sendAudioPacket(b, 4, 0, 0, i, i);
  });
  std::thread encode([&] {
    const uint8_t b[2] = {1, 2};
    media::IVideoListener::PacketInfo info;
    info.data = b;
    info.length = 2;
    for (int i = 0; !stop.load(); ++i) {
      info.streamType = i % 3;
      bridge.sendVideoPacket(info);
    }
  });
  size_t ran = 0;
  // The second condition keeps the loop going until 1000 tasks have run, since 200 rounds could
  // pass before the two threads are scheduled. Every 50th round, from the first on, ends a call
  // and starts another in the middle of the traffic.
  for (int round = 0; round < 200 || ran < 1000; ++round) {
    ran += host.runTasks();
    if (round % 50 == 0) {
      bridge.stopCall();
      bridge.startCall();
    }
    host.now += 10;
  }
  // Both threads use locals of this function, so they are stopped and joined before it ends. The
  // last runTasks handles what they queued after the loop's final turn.
  stop = true;
  capture.join();
  encode.join();
  host.runTasks();
  EXPECT_GE(ran, 1000u);
}

}  // namespace
}  // namespace che
}  // namespace rtc
}  // namespace tavix

namespace tavix {
namespace rtc {
namespace che {
namespace {

// A bridge with its video engine bound and the call running.
class VideoBridgeTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    host.video = true;
    ASSERT_EQ(bridge->initVideo(), 0);
    // Binding the engine records calls, parameter writes and notes of its own. They are cleared so
    // that a test can compare whole lists with what it caused itself.
    chat.video.calls.clear();
    chat.video.codecs.clear();
    host.applied.clear();
    host.notes.clear();
  }
  int count(const std::vector<std::string>& v, const std::string& s) const {
    return static_cast<int>(std::count(v.begin(), v.end(), s));
  }
};

TEST_F(BridgeTest, AudioNetOptionsStepByStep) {
  AudioNetOptions o;
  o.codec = "OPUS\"x";
  o.dtxMode = 2;
  o.framesPerPacket = 8;
  o.interleave = 5;
  o.minPlayoutDelay = 80;
  o.maxPlayoutDelay = 900;
  host.applied.clear();
  EXPECT_EQ(bridge->setAudioNetOptions(o), 0);
  ASSERT_EQ(host.applied.size(), 1u);
  EXPECT_EQ(host.applied[0], R"({"che.audio.codec.name":"OPUS\"x"})") << "the name is written as JSON text";
  // The order of the calls is part of the check: DTX, frames with their interleave, then the
  // shortest and the longest delay. The two frame values are also kept as reporter counters 22 and
  // 23.
  EXPECT_EQ(chat.audio.calls, (std::vector<std::string>{"dtx 2", "frames 8 5", "min delay 80", "max delay 900"}));
  EXPECT_EQ(host.notes, (std::vector<std::string>{"counter 22 8", "counter 23 5"}));

  // A live channel without web clients keeps its codec settings; delays
  // still apply.
  chat.audio.calls.clear();
  host.applied.clear();
  // In profile 1 the codec name, DTX and frame steps are skipped unless web interop is on, so two
  // of the four engine calls remain. With interop set, all four come back.
  host.profile = 1;
  EXPECT_EQ(bridge->setAudioNetOptions(o), 0);
  EXPECT_TRUE(host.applied.empty());
  EXPECT_EQ(chat.audio.calls, (std::vector<std::string>{"min delay 80", "max delay 900"}));
  host.webInterop = true;
  chat.audio.calls.clear();
  EXPECT_EQ(bridge->setAudioNetOptions(o), 0);
  EXPECT_EQ(chat.audio.calls.size(), 4u);

  // Negative fields keep their settings; frames need an interleave.
  chat.audio.calls.clear();
  AudioNetOptions keep;
  keep.framesPerPacket = 4;
  EXPECT_EQ(bridge->setAudioNetOptions(keep), 0);
  EXPECT_TRUE(chat.audio.calls.empty());

  // A failing step ends the steps with its result.
  chat.audio.dtxResult = -9;
  AudioNetOptions failing;
  // Web interop is still on from above. Without it the DTX step would be skipped in this profile
  // and its failure could not show.
  failing.dtxMode = 0;
  failing.maxPlayoutDelay = 500;
  EXPECT_EQ(bridge->setAudioNetOptions(failing), -9);
  EXPECT_EQ(chat.audio.calls, (std::vector<std::string>{"dtx 0"}));
  // The engine would still answer -9 here, so -2 shows that the mode is refused before the engine
  // is asked.
  failing.dtxMode = 4;
  EXPECT_EQ(bridge->setAudioNetOptions(failing), -2) << "no such DTX mode";
}

TEST_F(BridgeTest, TheCallsAudioSettingsFollowEachCallStart) {
  host.audioCodec = "OPUS";
  host.applied.clear();
  bridge->onJoinedChannel();
  // These are the two values FakeHost::audioOptions fills in; fields it leaves alone cause no
  // call. Every start adds this pair, so the list holds 2 entries after one call and 4 after two.
  EXPECT_EQ(chat.audio.calls, (std::vector<std::string>{"dtx 2", "min delay 100"}));
  EXPECT_EQ(host.applied.back(), R"({"che.audio.codec.name":"OPUS"})");
  bridge->onJoinedChannel();
  EXPECT_EQ(chat.audio.calls.size(), 2u) << "not again while the call runs";
  bridge->onLeaveChannel();
  bridge->onJoinedChannel();
  EXPECT_EQ(chat.audio.calls.size(), 4u) << "again with the next call";
}

TEST_F(BridgeTest, NetOptionsWithoutTheEngines) {
  BridgeCore bare(host, nullptr);
  EXPECT_EQ(bare.setAudioNetOptions(AudioNetOptions()), -7);
  EXPECT_EQ(bare.setVideoNetOptions(VideoNetOptions()), -7);
  VideoNetOptions o;
  o.codec = 0;
  EXPECT_EQ(bridge->setVideoNetOptions(o), -7) << "a video step without a video engine";
  // The FEC level travels as a parameter write through the host, while the codec needs the video
  // engine itself. That is why one set of options fails and the other succeeds on the same bridge.
  VideoNetOptions valuesOnly;
  valuesOnly.fecLevel = 1;
  EXPECT_EQ(bridge->setVideoNetOptions(valuesOnly), 0) << "che. values need no video engine";
  EXPECT_EQ(bridge->applyVideoProfile(), -7);
  EXPECT_EQ(bridge->requestSwitchVideoStream(9, 1), -7);
}

TEST_F(VideoBridgeTest, VideoNetOptionsThenOneParameterWrite) {
  VideoNetOptions o;
  o.codec = 1;
  o.width = 640;
  o.height = 360;
  o.bitrate = 500;
  o.frameRate = 15;
  o.adjustedFrameRate = 12;
  o.fecLevel = 0;
  o.autoResize = 3;
  o.lowBitrateStream = 0;
  EXPECT_EQ(bridge->setVideoNetOptions(o), 0);
  EXPECT_EQ(chat.video.codecs, std::vector<int>{1});
  EXPECT_EQ(bridge->currentVideoCodec(), 1);
  // The bitrate is handed over multiplied by 1000, so 500 becomes 500000. The options that are
  // che. values share a single write, in which 0 is a real value for the FEC level, and the resize
  // value 3 is written as true.
  EXPECT_EQ(chat.video.calls, (std::vector<std::string>{"resolution 640x360", "max bitrate 500000", "rates 0 15"}));
  ASSERT_EQ(host.applied.size(), 1u);
  EXPECT_EQ(host.applied[0],
            R"({"che.video.local.adjust.frame_rate":12,"che.video.set_send_fec_level":0,)"
            R"("che.video.enableAutoVideoResize":true,"che.video.enableLowBitRateStream":false})");

  // The low stream's numbers move on by 4096 at a dual-mode change.
  media::IVideoListener::PacketInfo info;
  const uint8_t byte = 1;
  info.data = &byte;
  info.length = 1;
  info.streamType = 1;
  ASSERT_EQ(bridge->sendVideoPacket(info), 0);
  host.runTasks();
  ASSERT_EQ(host.videoSent.size(), 1u);
  // This is the first packet of stream 1, which would otherwise carry 0; switching the low stream
  // moved its counter to 0 + 4096.
  EXPECT_EQ(host.videoSent[0].sequence, 4096u);

  // Only the fields in range act; nothing at all writes no values.
  chat.video.calls.clear();
  host.applied.clear();
  VideoNetOptions partial;
  partial.width = 640;       // without a height
  partial.bitrate = 0;
  partial.frameRate = -1;
  partial.adjustedFrameRate = 0;
  EXPECT_EQ(bridge->setVideoNetOptions(partial), 0);
  EXPECT_TRUE(chat.video.calls.empty());
  EXPECT_TRUE(host.applied.empty());
  // Cut to 16 bits, 70000 would turn into 4464, a size nobody asked for, so the resolution is left
  // out as a whole. INT_MAX times 1000 does not fit 32 bits and is held at 4294967295.
  VideoNetOptions huge;
  huge.width = 70000;  // past 16 bits: skipped, never cut to another size
  huge.height = 360;
  huge.bitrate = INT_MAX;
  EXPECT_EQ(bridge->setVideoNetOptions(huge), 0);
  EXPECT_EQ(chat.video.calls, std::vector<std::string>{"max bitrate 4294967295"});
}

TEST_F(VideoBridgeTest, AFailingCodecAppliesNoValue) {
  chat.video.codecResult = -3;
  VideoNetOptions o;
  o.codec = 0;
  o.width = 320;
  o.height = 240;
  o.fecLevel = 2;
  o.lowBitrateStream = 1;
  EXPECT_EQ(bridge->setVideoNetOptions(o), -3);
  EXPECT_TRUE(chat.video.calls.empty()) << "the steps end at the failure";
  EXPECT_TRUE(host.applied.empty()) << "no che. value";
  // 99 is what the bridge reports while no codec has been taken; the failed attempt leaves it
  // there.
  EXPECT_EQ(bridge->currentVideoCodec(), 99);
}

TEST_F(VideoBridgeTest, VideoProfileAndStreamSwitch) {
  EXPECT_EQ(bridge->applyVideoProfile(), -4) << "no profile yet";
  host.profileWidth = 640;
  EXPECT_EQ(bridge->applyVideoProfile(), 0);
  EXPECT_EQ(chat.video.calls, std::vector<std::string>{"parameters 640x360 15 400000"});
  chat.video.calls.clear();
  // The type is checked before the engine is called, so the empty call list matters as much as the
  // result.
  EXPECT_EQ(bridge->requestSwitchVideoStream(9, 3), -2);
  EXPECT_TRUE(chat.video.calls.empty()) << "type 3 never reaches the video engine";
  EXPECT_EQ(bridge->requestSwitchVideoStream(9, 1), 0);
  EXPECT_EQ(chat.video.calls, std::vector<std::string>{"stream 9 1"});
}

TEST_F(VideoBridgeTest, CameraFailures) {
  struct Case {
    int result;
    const char* note;
  } cases[] = {{-1501, "error 1501"}, {-5, "error 1003"}};
  for (const Case& c : cases) {
    host.notes.clear();
    chat.video.captureResult = c.result;
    EXPECT_EQ(bridge->startLocalVideo(), c.result);
    EXPECT_EQ(host.notes, std::vector<std::string>{c.note}) << c.result;
    EXPECT_EQ(count(chat.video.calls, "local render"), 0) << "no render without a camera";
  }
  host.notes.clear();
  chat.video.captureResult = 0;
  EXPECT_EQ(bridge->startVideo(), 0);
  EXPECT_EQ(host.notes, std::vector<std::string>{"event 1005"}) << "start camera success";
  EXPECT_EQ(chat.video.codecs.back(), 0) << "the codec named by the call, vp8";
  EXPECT_EQ(count(chat.video.calls, "local render"), 1);
  // The engine would now fail a new capture, so the 0 and the missing note show that a running
  // camera is not started again.
  chat.video.captureResult = -1501;
  host.notes.clear();
  EXPECT_EQ(bridge->startVideo(), 0) << "already capturing";
  EXPECT_TRUE(host.notes.empty());
}

TEST_F(VideoBridgeTest, PreviewKeptAtLeave) {
  bridge->onJoinedChannel();
  ASSERT_EQ(bridge->enableVideo(), 0);
  ASSERT_TRUE(chat.video.capturing);
  host.preview = true;
  // Cleared just before the leave, so the list shows that with a preview the leave writes one
  // parameter, the stop of the peers' renders.
  host.applied.clear();
  bridge->onLeaveChannel();
  EXPECT_TRUE(chat.video.capturing) << "the preview goes on";
  EXPECT_TRUE(chat.video.localRendering);
  EXPECT_EQ(host.applied, std::vector<std::string>{R"({"che.video.peer.stop_all_renders":true})"});
  EXPECT_EQ(chat.audio.stopCalls, 1);

  // The camera still runs from the first call when this join happens. The second leave, without a
  // preview, ends it and also drops the codec back to 99.
  bridge->onJoinedChannel();
  host.preview = false;
  host.applied.clear();
  host.notes.clear();
  bridge->onLeaveChannel();
  EXPECT_FALSE(chat.video.capturing) << "without the preview the video stops";
  EXPECT_FALSE(chat.video.localRendering);
  EXPECT_EQ(count(host.notes, "event 1007"), 1) << "video disabled";
  EXPECT_EQ(bridge->currentVideoCodec(), 99);
  EXPECT_EQ(bridge->stopRemoteVideo(9), 0);
  EXPECT_EQ(host.applied.back(), R"({"che.video.peer.stop_render":9})");
}

TEST_F(VideoBridgeTest, EnableVideoStartsOnlyInACallOrPreview) {
  host.calling = false;
  EXPECT_EQ(bridge->enableVideo(), 0);
  EXPECT_FALSE(chat.video.capturing);
  host.preview = true;
  EXPECT_EQ(bridge->enableVideo(), 0);
  EXPECT_TRUE(chat.video.capturing);
  host.capture = false;
  // The engine's flag is reset by hand, since it is still set from the start above. Otherwise a
  // capture started against the setting could not be seen.
  chat.video.capturing = false;
  EXPECT_EQ(bridge->startLocalVideo(), 0) << "local capture off: nothing, no failure";
  EXPECT_FALSE(chat.video.capturing);
}

TEST_F(VideoBridgeTest, OldSendersCustomVp8SwitchesTheEncoderOnce) {
  video_packet_t p;
  p.uid = 9;
  p.payload = "x";
  p.descriptor[kVideoCodec] = 3;
  p.descriptor[kVideoSenderVersion] = 1;
  // The packet is changed in place: 0x07 is binary 111, and without bit 1 it reads 101, which is
  // 0x05. The later packets reuse the same record.
  p.descriptor[kVideoFlags] = 0x07;
  bridge->onFilterVideoPacket(p);
  EXPECT_TRUE(chat.video.codecs.empty()) << "a newer sender";
  EXPECT_EQ(p.descriptor[kVideoFlags], 0x05) << "bit 1 of the flags is cleared";
  p.descriptor[kVideoSenderVersion] = 0;
  // The numbers follow on: 100 and 101 are not enough, and 102 brings the first switch, which
  // fails. 103 tries again and succeeds, and 104 and 105 ask for nothing more. That makes two
  // codec calls, and with the newer sender's packet seven received in all.
  p.sequence = 100;
  for (int i = 0; i < 2; ++i, ++p.sequence) bridge->onFilterVideoPacket(p);
  EXPECT_TRUE(chat.video.codecs.empty()) << "two packets do not yet show the sender's stream";
  chat.video.codecResult = -1;
  bridge->onFilterVideoPacket(p);
  ++p.sequence;
  EXPECT_EQ(chat.video.codecs, std::vector<int>{6});
  chat.video.codecResult = 0;
  for (int i = 0; i < 3; ++i, ++p.sequence) bridge->onFilterVideoPacket(p);
  EXPECT_EQ(chat.video.codecs, (std::vector<int>{6, 6})) << "a failed switch is retried, a good one kept";
  EXPECT_EQ(bridge->currentVideoCodec(), 6);
  EXPECT_EQ(chat.video.received.load(), 7);
}

// A hostile member forges packets with an honest user's uid: copies of the
// honest ones with their numbers moved a little, and packets made up whole
// (descriptor bytes and number random). Those that read as a first-version
// sender's custom VP8 must not move the encoder to that mode for the rest of
// the call (one did: the call's video ran at 11-13 of 15 frames a second for
// seconds while every decoder restarted on the new codec).
TEST_F(VideoBridgeTest, ForgedOldSenderPacketsLeaveTheEncoderAlone) {
  // A fixed seed gives the same packets in every run, so a failure can be repeated.
  std::mt19937 random(71);
  video_packet_t honest;
  honest.uid = 9;
  honest.payload = "h";
  honest.descriptor[kVideoCodec] = 1;
  honest.descriptor[kVideoSenderVersion] = 10;
  for (int i = 0; i < 20000; ++i) {
    video_packet_t p = honest;
    // Even turns send the honest stream with the numbers 0, 1, 2 and so on, and each odd turn puts
    // one forged packet after it.
    if (i % 2 == 0) {
      p.sequence = static_cast<uint16_t>(i / 2);
    } else {
      if (random() % 2 == 0) {
        // The honest packet just sent had number i / 2, so this copy lies 1 to 8 ahead of it and
        // runs into numbers the honest stream has yet to use.
        p.sequence = static_cast<uint16_t>(i / 2 + 1 + random() % 8);
      } else {
        p.sequence = static_cast<uint16_t>(random());
        if (random() % 4 == 0) p.uid = random();
        for (uint8_t& b : p.descriptor) b = static_cast<uint8_t>(random());
        // Half of the made-up packets are set to look exactly like a first-version sender, about
        // 2500 of the 20000. Left to chance, the right bytes would hardly ever come together.
        if (random() % 2 == 0) {
          p.descriptor[kVideoSenderVersion] = 0;
          p.descriptor[kVideoCodec] = 3;
          p.descriptor[1] = 0;  // the stream type of the honest stream
        }
      }
    }
    bridge->onFilterVideoPacket(p);
  }
  EXPECT_TRUE(chat.video.codecs.empty());
  EXPECT_NE(bridge->currentVideoCodec(), 6);
  // A first-version sender joining afterwards is followed within its first packets.
  video_packet_t old;
  old.uid = 12;
  old.payload = "o";
  old.descriptor[kVideoCodec] = 3;
  old.descriptor[kVideoSenderVersion] = 0;
  // The numbers are 65534, 65535, 0 and 1, so the run has to be followed across the 16-bit wrap.
  // The switch is asked for once although four packets arrive.
  for (uint16_t s = 65534; s != 2; ++s) {
    old.sequence = s;
    bridge->onFilterVideoPacket(old);
  }
  EXPECT_EQ(chat.video.codecs, std::vector<int>{6});
}

TEST_F(BridgeTest, JitterStatisticsBecomeAudioReports) {
  media::IJitterStatistics::JitterStatistics j;
  EXPECT_EQ(bridge->GetJitterStatistics(9, &j), 0);
  EXPECT_EQ(host.runTasks(), 0u) << "no samples (j2 0): no report";
  j.j2 = 40;
  EXPECT_EQ(bridge->GetJitterStatistics(9, &j), 0);
  EXPECT_TRUE(host.notes.empty()) << "the report is built on the engine thread";
  host.runTasks();
  ASSERT_EQ(host.notes.size(), 1u);
  // Only the start of the note is compared, because the report time that follows is not fixed by
  // this test.
  EXPECT_EQ(host.notes[0].rfind("audio report 9 j2 40 at ", 0), 0u) << host.notes[0];
  host.isConnected = false;
  EXPECT_EQ(bridge->GetJitterStatistics(9, &j), -3);
}

TEST_F(BridgeTest, SendGapsAreTakenOnce) {
  host.now = 5000;
  bridge->onJoinedChannel();  // the call's start is the first send time
  const unsigned char frame[4] = {1};
  host.now = 5100;
  bridge->sendAudioPacket(frame, 4, 0, 1, 0, 0);
  host.now = 5400;
  bridge->sendAudioPacket(frame, 4, 0, 1, 0, 1);
  // The two gaps are 5100 - 5000 = 100, measured from the call's start, and 5400 - 5100 = 300. The
  // larger one is returned, and taking it sets the maximum back to 0.
  EXPECT_EQ(bridge->takeMaxAudioSendGapMs(), 300);
  EXPECT_EQ(bridge->takeMaxAudioSendGapMs(), 0) << "reset by the collection";
}

}  // namespace
}  // namespace che
}  // namespace rtc
}  // namespace tavix
