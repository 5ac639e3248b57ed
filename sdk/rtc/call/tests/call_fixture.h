// A call context on simulated time with recording stand-ins for the engine
// and for the call's components.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sdk/commons/packer.h"
#include "sdk/commons/packet.h"
#include "sdk/commons/sim_timer.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/rtc/call/call_context.h"
#include "sdk/rtc/call/call_manager.h"

namespace tavix {
namespace rtc {
namespace testing {

// One broadcast as the link received it: at is simulated time in milliseconds, and compat tells
// which of the two send methods was used.
struct Sent {
  uint64_t at;
  uint32_t key;  // the inner message's key
  std::string bytes;
  bool compat;
};

// Reads only the header of the packed message. When that cannot be parsed it returns 0xFFFFFFFF,
// so the sender can still record the bytes.
inline uint32_t keyOf(const std::string& bytes) {
  commons::unpacker up(bytes.data(), bytes.size());
  uint16_t st = 0, uri = 0;
  if (!commons::event_dispatcher::parse_event(up, st, uri)) return 0xFFFFFFFF;
  return protocol::broadcast::key(st, uri);
}

// Plays both the engine and its notifier: notifier() returns the object itself. Most callbacks
// become short texts such as "error 101" in notices, which tests look up with count(). Values the
// call asks for come from public fields that a test sets beforehand.
class FakeHost : public ICallHost, public ICallNotifier {
 public:
  explicit FakeHost(commons::sim_timer_source& sim) : sim_(sim) {}

  const std::string& appId() const override { return appId_; }
  // The timer runs on simulated time, so it fires when a test advances the clock and not by
  // waiting.
  std::unique_ptr<commons::timer_base> createTimer(std::function<void()> fn, uint64_t ms) override {
    return sim_.repeating(std::move(fn), ms);
  }
  // Sleeping moves the simulated clock forward, so code that waits costs no real time but still
  // sees the time pass.
  void sleepMs(unsigned ms) override { sim_.advance(ms); }
  bool hasNetworkEngine() const override { return true; }
  commons::io_engine_base* ioEngine() override { return io; }
  uint32_t reportBytes() const override { return reportBytesValue; }
  int networkType() const override { return netType; }
  call_signal<bool, int, int>& networkChangeSignal() override { return networkChange; }
  IPacketObserver* packetObserver() const override { return observer; }
  std::mutex& dataStreamLock() override { return streamsLock; }
  std::vector<DataStreamEntry>& dataStreams() override { return streams; }
  void resetDataStreamCounter() override { ++streamCounterResets; }
  std::string lastSid() const override { return last; }
  std::string failedSid() const override { return failed; }
  void setLastSid(const std::string& sid) override { last = sid; }
  void setFailedSid(const std::string& sid) override { failed = sid; }
  void flushCache() override { ++flushes; }
  int setMediaParameter(const char* key, bool value) override {
    media[key] = value;
    return 0;
  }
  bool applyParameters(const std::string& json) override {
    applied.push_back(json);
    return true;
  }
  void setLogFile(const std::string& path, unsigned long) override { logFile = path; }
  void setLogFilter(unsigned bits) override { logFilter = bits; }
  ICallNotifier& notifier() override { return *this; }

  // ICallNotifier.
  void onError(int code) override { note("error " + std::to_string(code)); }
  void onWarning(int code) override { note("warning " + std::to_string(code)); }
  // While reports are suppressed the call is dropped altogether and not kept for later.
  void onApiCallExecuted(const char* name, int result) override {
    if (!suppressed) note(std::string("api ") + name + " " + std::to_string(result));
  }
  // Returns the earlier state so that a caller can put it back. With nested use, the inner caller
  // gets true and restores true, and reports stay off until the outer one restores false.
  bool suppressApiCallReports(bool s) override {
    bool previous = suppressed;
    suppressed = s;
    return previous;
  }
  void onStartCall(CallContext*) override { note("start call"); }
  void onEndCall(CallContext*) override { note("end call"); }
  void onStopEchoTest() override { note("stop echo test"); }
  int onJoinedChannel() override {
    note("joined");
    return 0;
  }
  void onConnectionLost() override { note("connection lost"); }
  void onConnectionInterrupted() override { note("connection interrupted"); }
  void onRtcStats(const RtcStats& s) override {
    std::lock_guard<std::mutex> guard(lock);
    // The simulated time is stored beside the statistics, so a test can check the interval between
    // reports.
    rtcStats.emplace_back(sim_.steady_ms(), s);
  }
  void onLeaveChannel(const RtcStats& s) override {
    std::lock_guard<std::mutex> guard(lock);
    leaveStats.push_back(s);
  }
  void onStreamMessage(uint32_t uid, uint16_t streamId, const char* data, size_t length) override {
    note("stream " + std::to_string(uid) + "/" + std::to_string(streamId) + ":" + std::string(data, length));
  }
  bool onCustomizedSei(const void** data, int* length) override {
    // Hands out the test's pointer and length unchecked, null and negative included, so the
    // caller's own checks are what gets tested. When seiGiven is false the outputs are not
    // touched.
    if (!seiGiven) return false;
    *data = seiData;
    *length = seiLength;
    return true;
  }

  // Notices can come from more than one thread, so they are added under lock. The same lock covers
  // the two lists of statistics; the other fields have no protection here.
  void note(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    notices.push_back(text);
  }
  // Compares whole texts: "error 10" does not count a notice "error 101".
  int count(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    int n = 0;
    for (const auto& t : notices) n += t == text;
    return n;
  }

  commons::sim_timer_source& sim_;
  std::string appId_ = "0123456789abcdef0123456789abcdef";
  commons::io_engine_base* io = nullptr;
  uint32_t reportBytesValue = 0;
  int netType = 2;
  call_signal<bool, int, int> networkChange;
  IPacketObserver* observer = nullptr;
  bool seiGiven = false;
  const void* seiData = nullptr;
  int seiLength = 0;
  std::mutex streamsLock;
  std::vector<DataStreamEntry> streams;
  int streamCounterResets = 0;
  std::string last, failed;
  int flushes = 0;
  std::map<std::string, bool> media;
  std::vector<std::string> applied;
  std::string logFile;
  unsigned logFilter = 0;
  bool suppressed = false;
  std::mutex lock;
  std::vector<std::string> notices;
  std::vector<std::pair<uint64_t, RtcStats>> rtcStats;
  std::vector<RtcStats> leaveStats;
};

// What the media-server links were given; it outlives the call manager that
// frees the links.
struct VosRecord {
  std::vector<audio_packet_t> audio;
  std::vector<video_packet_t> video;
  std::vector<Sent> broadcasts;
  std::vector<broadcast_packet_t> carriers;
  std::vector<data_stream_packet_t> streamMessages;
  std::vector<data_stream_sync_packet_t> syncs;
  // Simulated time and message type of each user report; the content is not kept.
  std::vector<std::pair<uint64_t, uint16_t>> reports;

  // Returns copies in the order of sending, from both broadcast methods alike; compat tells them
  // apart.
  std::vector<Sent> sentWithKey(uint32_t key) const {
    std::vector<Sent> out;
    for (const auto& s : broadcasts)
      if (s.key == key) out.push_back(s);
    return out;
  }
};

// Records what the call sends and reports success. The lists are references into a VosRecord, so a
// test can still read them after the call has ended and this object is freed.
class FakeVos : public IVosController {
 public:
  // Both arguments are kept by reference and must outlive the object. FakeFactory passes its own
  // clock reference and its sent record.
  FakeVos(commons::sim_timer_source& sim, VosRecord& record)
      : sim_(sim),
        audio(record.audio),
        video(record.video),
        broadcasts(record.broadcasts),
        carriers(record.carriers),
        streamMessages(record.streamMessages),
        syncs(record.syncs),
        reports(record.reports) {}
  int sendAudioPacket(audio_packet_t& p) override {
    audio.push_back(p);
    return 0;
  }
  int sendVideoPacket(video_packet_t& p) override {
    video.push_back(p);
    return 0;
  }
  int sendBroadcastPacket(broadcast_packet_t& p) override {
    // A packet sent this way is recorded twice, as its payload here and whole in carriers. The
    // compat method fills only broadcasts, so the same index in the two lists need not mean the
    // same message.
    broadcasts.push_back(Sent{sim_.steady_ms(), keyOf(p.payload), p.payload, false});
    carriers.push_back(p);
    return 0;
  }
  int sendBroadcastPacket_compat(std::string&& m) override {
    // The message is copied although it arrives as an rvalue, so the caller's string keeps its
    // content.
    broadcasts.push_back(Sent{sim_.steady_ms(), keyOf(m), m, true});
    return 0;
  }
  int sendVideoRtcpPacket(std::string&&) override { return 0; }
  int sendStreamMessage(data_stream_packet_t& p) override {
    streamMessages.push_back(p);
    return 0;
  }
  int sendStreamMessageSync(data_stream_sync_packet_t& p) override {
    syncs.push_back(p);
    return 0;
  }
  int sendStreamMessageNak(protocol::PStreamMessageNak&) override { return 0; }
  int sendUserReport(const commons::packet& r) override {
    reports.push_back(std::make_pair(sim_.steady_ms(), r.uri));
    return 0;
  }
  int sendVideoRexferReq4(unsigned, unsigned, int, const unsigned short*, unsigned char) override { return 0; }
  int sendClientRoleChangeReq() override {
    ++roleRequests;
    return 0;
  }
  bool joined() const override { return isJoined; }
  int getRtt() const override { return 0; }
  // Derived from isJoined, so the number of links and joined() cannot disagree.
  int activeLinkCount() const override { return isJoined ? 1 : 0; }
  void setMaxLinkCount(int) override {}
  int shutdownLink(int) override { return 0; }

  commons::sim_timer_source& sim_;
  bool isJoined = false;
  int roleRequests = 0;
  std::vector<audio_packet_t>& audio;
  std::vector<video_packet_t>& video;
  std::vector<Sent>& broadcasts;
  std::vector<broadcast_packet_t>& carriers;
  std::vector<data_stream_packet_t>& streamMessages;
  std::vector<data_stream_sync_packet_t>& syncs;
  std::vector<std::pair<uint64_t, uint16_t>>& reports;
};

// Answers questions about peers from maps that a test fills, and writes the changes it is told
// about into log as text. Packets pass its filters with 0; only broadcasts leave a trace, by
// adding their sender.
class FakePeers : public IPeerManager {
 public:
  int onFilterAudioPacket(audio_packet_t&) override { return 0; }
  int onFilterVideoPacket(video_packet_t&) override { return 0; }
  int onFilterBroadcastPacket(broadcast_packet_t& p) override {
    uids.insert(p.uid);  // the first message of a user makes it a peer
    return 0;
  }
  int onFilterDataStreamPacket(data_stream_packet_t&) override { return 0; }
  int onFilterDataStreamRexferredPacket(data_stream_rexferred_packet_t&) override { return 0; }
  // extraPeers makes a call look large without naming users: 100 extra and 3 known uids count as
  // 103. hasPeer() knows only the named ones.
  size_t peerCount() const override { return extraPeers + uids.size(); }
  bool hasPeer(uint32_t uid) const override { return uids.count(uid) != 0; }
  bool getPeerDelay(uint32_t uid, uint16_t& delay) const override {
    auto it = delays.find(uid);
    // An unknown uid gives false and leaves the output as the caller had it, which lets a test
    // cover the case of a missing delay.
    if (it == delays.end()) return false;
    delay = it->second;
    return true;
  }
  bool expectedStreamType(uint32_t uid, int& type) const override {
    auto it = expected.find(uid);
    if (it == expected.end()) return false;
    type = it->second;
    return true;
  }
  std::unordered_map<uint32_t, unsigned> subscriptions() const override { return subs; }
  std::vector<protocol::PPeerState_v2> getAllPeerStates() const override { return {}; }
  void setPeerRemoteMuteAudioState(uint32_t uid, bool muted) override {
    // The flag is printed as a number, so muting uid 42 is logged as "muteAudio 42 1".
    log.push_back("muteAudio " + std::to_string(uid) + " " + std::to_string(muted));
  }
  void setPeerRemoteMuteVideoState(uint32_t uid, bool muted) override {
    log.push_back("muteVideo " + std::to_string(uid) + " " + std::to_string(muted));
  }
  void setPeerQuit(uint32_t uid, int reason) override {
    log.push_back("quit " + std::to_string(uid) + " " + std::to_string(reason));
  }
  // The first heartbeat of a uid creates its entry at 0 and then counts it as 1.
  void updatePeerHeartbeat(uint32_t uid) override { ++heartbeats[uid]; }
  void updatePeerState(uint32_t uid, uint32_t flags) override {
    log.push_back("state " + std::to_string(uid) + " " + std::to_string(flags));
  }

  std::set<uint32_t> uids;
  size_t extraPeers = 0;
  std::map<uint32_t, int> expected;
  std::map<uint32_t, uint16_t> delays;  // uplink delays, ms
  std::unordered_map<uint32_t, unsigned> subs;
  std::vector<std::string> log;
  std::map<uint32_t, int> heartbeats;
};

// Keeps copies of packets and options in the order received and counts the calls whose arguments
// do not matter to the tests.
class FakeMedia : public MediaEngine {
 public:
  int onFilterAudioPacket(audio_packet_t& p) override {
    audio.push_back(p);
    return 0;
  }
  int onFilterVideoPacket(video_packet_t& p) override {
    video.push_back(p);
    return 0;
  }
  void onRecvVideoRtcpPacket(unsigned, std::string&, bool) override { ++rtcp; }
  void startVideoRenderer(unsigned) override {}
  // The codec name is the caller's for the call only (the bridge reads it
  // before it returns): the kept record points at a copy of its own.
  int setAudioNetOptions(const AudioNetOptions& o) override {
    AudioNetOptions kept = o;
    // A null codec stays null and adds nothing to codecs, so that list can be shorter than
    // audioOptions.
    if (o.codec) {
      codecs.push_back(o.codec);
      kept.codec = keptCodecs_.emplace_back(o.codec).c_str();
    }
    audioOptions.push_back(kept);
    return 0;
  }
  int setVideoNetOptions(const VideoNetOptions& o) override {
    videoOptions.push_back(o);
    return 0;
  }
  void onRequestPeerKeyFrame(unsigned) override {}
  int getSendTargetBitrate(unsigned&) const override { return 0; }
  int requestSwitchVideoStream(unsigned, video_packet_t::VIDEO_STREAM_TYPE) override { return 0; }
  int setVideoMinimumPlayout(unsigned, int) override { return 0; }
  void setActualSendBitrate(int, int) override {}
  void onApplicationModeChanged(bool) override { ++modeChanges; }
  int applyVideoProfile() override {
    ++profileApplied;
    return 0;
  }
  void notifyPeerNetworkType(unsigned, int) override {}

  std::vector<audio_packet_t> audio;
  std::vector<video_packet_t> video;
  std::vector<AudioNetOptions> audioOptions;
  std::vector<std::string> codecs;
  std::vector<VideoNetOptions> videoOptions;
  int rtcp = 0;
  int modeChanges = 0;
  int profileApplied = 0;

 private:
  // Appending to a deque does not move its elements. In a vector, growth would move the strings,
  // and the c_str() pointers held in audioOptions could then point at freed memory.
  std::deque<std::string> keptCodecs_;  // stays where it is as it grows
};

// counters() hands out the table itself, so the call counts directly in it. Each report stores a
// copy of the whole table and does not reset it, so successive reports show running totals unless
// the caller clears them.
class FakeReporter : public ICallReporter {
 public:
  // The table starts as 120 zeros, so an index used on it has to be below 120.
  FakeReporter() : table(120, 0) {}
  std::vector<uint32_t>& counters() override { return table; }
  void reportCounters() override { reports.push_back(table); }
  std::vector<uint32_t> table;
  std::vector<std::vector<uint32_t>> reports;
};

// Returns fixed load figures. Peaks equal the current values and resetting them does nothing, so a
// test sets only app and total.
class FakeMonitor : public ISystemMonitor {
 public:
  void setTimerDeviation(uint32_t) override {}
  void onUpdate(int) override {}
  uint32_t appCpu() const override { return app; }
  uint32_t totalCpu() const override { return total; }
  uint32_t peakAppCpu() const override { return app; }
  uint32_t peakTotalCpu() const override { return total; }
  void resetPeaks() override {}
  void setVideoProcessing(uint32_t, uint32_t) override {}
  uint32_t app = 0, total = 0;
};

// Gives ownership of each new fake to the caller and keeps a plain pointer for the test. That
// pointer is null until the component is first created, moves on when another is made, and must
// not be used after the owner has freed the object.
class FakeFactory : public CallComponentFactory {
 public:
  explicit FakeFactory(commons::sim_timer_source& sim) : sim_(sim) {}
  std::unique_ptr<MediaEngine> createMediaEngine(CallContext&) override {
    auto m = std::make_unique<FakeMedia>();
    media = m.get();
    ++mediaCreated;
    return m;
  }
  std::unique_ptr<IPeerManager> createPeerManager(CallContext&) override {
    auto p = std::make_unique<FakePeers>();
    // The peers are in place before the manager is handed over, so the call sees them from its
    // first question on.
    p->uids = initialPeers;
    peers = p.get();
    return p;
  }
  std::unique_ptr<IVosController> createVosController(CallManager&) override {
    // Each controller writes to the same record, so messages of a later call are added after those
    // of an earlier one.
    auto v = std::make_unique<FakeVos>(sim_, sent);
    vos = v.get();
    return v;
  }
  std::unique_ptr<ICallReporter> createCallReporter(CallContext&) override {
    // Lets a test run a call that has no reporter.
    if (!withReporter) return nullptr;
    auto r = std::make_unique<FakeReporter>();
    reporter = r.get();
    return r;
  }
  std::unique_ptr<ISystemMonitor> createSystemMonitor(CallContext&) override {
    auto m = std::make_unique<FakeMonitor>();
    // The figures are copied at creation. Later changes to cpuApp have no effect on a running
    // call; a test changes monitor->app instead.
    m->app = cpuApp;
    m->total = cpuTotal;
    monitor = m.get();
    return m;
  }
  // The array is taken by reference with its size of 33, which matches events, so a caller with
  // another size does not compile.
  int getEngineEvents(CallContext&, uint32_t (&words)[33]) override {
    for (int i = 0; i < 33; ++i) words[i] = events[i];
    return 0;
  }

  commons::sim_timer_source& sim_;
  FakeMedia* media = nullptr;
  int mediaCreated = 0;
  FakePeers* peers = nullptr;
  std::set<uint32_t> initialPeers;
  FakeVos* vos = nullptr;
  VosRecord sent;
  bool withReporter = true;
  FakeReporter* reporter = nullptr;
  FakeMonitor* monitor = nullptr;
  uint32_t cpuApp = 0, cpuTotal = 0;
  uint32_t events[33] = {};
};

// A call context on a simulated clock that is installed for the test.
struct CallFixture {
  CallFixture() : clock(sim), host(sim), factory(sim) {}
  // Kept apart from the constructor so that a test can first prepare the host, the factory or a
  // configuration folder. On a second call the new context is built before the old one is
  // destroyed.
  void make(const std::string& configDirectory = "/nonexistent-config-dir") {
    call = std::make_unique<CallContext>(host, factory, configDirectory);
  }
  // Starts a call with the smallest valid request, a key and a channel, and returns the result of
  // startCall() for the test to judge.
  int join(uint32_t uid = 7) {
    protocol::CmdJoinChannel cmd;
    cmd.key = "key";
    cmd.channel = "demo";
    cmd.uid = uid;
    return call->startCall(cmd);
  }
  // The link reports that it joined.
  void linkUp() {
    // Needs a started call, since both vos and the call manager are used unchecked. The flag is
    // set first, so joined() already answers true while the manager handles the two reports.
    factory.vos->isJoined = true;
    call->callManager()->onLinkStatusChanged(0, 0);
    call->callManager()->onJoinChannelSuccess(0);
  }

  // The order of these members matters. The clock source comes first because clock, host and
  // factory are built from it, and the context comes last so that it is destroyed while everything
  // it refers to still exists.
  commons::sim_timer_source sim;
  commons::scoped_clock_source clock;
  FakeHost host;
  FakeFactory factory;
  std::unique_ptr<CallContext> call;
};

}  // namespace testing
}  // namespace rtc
}  // namespace tavix
