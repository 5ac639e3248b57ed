// A call on simulated time with the real peer manager, and stand-ins that
// record what the peers ask of the links, the media engine and the notifier.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/rtc/call/peer_manager.h"
#include "sdk/rtc/call/tests/call_fixture.h"

namespace tavix {
namespace rtc {
namespace testing {

// One resend request for video, stamped with simulated milliseconds.
struct VideoRequest {
  uint64_t at;
  unsigned uid;
  unsigned requestValue;
  std::vector<uint16_t> seqs;
  unsigned streamType;
};

struct PeerRecord {
  std::vector<std::pair<uint64_t, protocol::PStreamMessageNak>> naks;
  std::vector<VideoRequest> videoRequests;
  std::vector<std::pair<unsigned, int>> videoPlayout;  // uid, delay
  std::vector<int> audioPlayout;
  std::vector<std::pair<uint32_t, int>> firstAudio;
};

// Both overrides answer 0, as if the request had gone out, and do not forward to FakeVos.
class RecordingVos : public FakeVos {
 public:
  RecordingVos(commons::sim_timer_source& sim, VosRecord& sent, PeerRecord& record)
      : FakeVos(sim, sent), record_(record) {}
  int sendStreamMessageNak(protocol::PStreamMessageNak& nak) override {
    record_.naks.emplace_back(sim_.steady_ms(), nak);
    return 0;
  }
  int sendVideoRexferReq4(unsigned uid, unsigned value, int count, const unsigned short* seqs,
                          unsigned char type) override {
    // The sequence numbers arrive as a bare pointer and count, so they are copied into a vector
    // that stays valid after the call returns.
    record_.videoRequests.push_back(VideoRequest{sim_.steady_ms(), uid, value,
                                                 std::vector<uint16_t>(seqs, seqs + count), type});
    return 0;
  }

 private:
  PeerRecord& record_;
};

class RecordingMedia : public FakeMedia {
 public:
  explicit RecordingMedia(PeerRecord& record) : record_(record) {}
  int setVideoMinimumPlayout(unsigned uid, int delayMs) override {
    record_.videoPlayout.emplace_back(uid, delayMs);
    return 0;
  }
  int setAudioNetOptions(const AudioNetOptions& o) override {
    // A negative delay is not recorded as a playout request, but the options still go on to
    // FakeMedia whole.
    if (o.minPlayoutDelay >= 0) record_.audioPlayout.push_back(o.minPlayoutDelay);
    return FakeMedia::setAudioNetOptions(o);
  }

 private:
  PeerRecord& record_;
};

class PeerHost : public FakeHost {
 public:
  PeerHost(commons::sim_timer_source& sim, PeerRecord& record) : FakeHost(sim), record_(record) {}
  void onFirstRemoteAudioFrame(uint32_t uid, int elapsed) override {
    record_.firstAudio.emplace_back(uid, elapsed);
  }
  // Takes the host's lock while it reads the notices. rfind at position 0 is a prefix test, and
  // the 7 characters of "stream " are cut off: "stream 9 hi" becomes "9 hi".
  std::vector<std::string> streamMessages() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> out;
    for (const auto& n : notices)
      if (n.rfind("stream ", 0) == 0) out.push_back(n.substr(7));
    return out;
  }

 private:
  PeerRecord& record_;
};

// Swaps in the recording link and media engine but builds the real peer manager, which is the part
// under test.
class PeerFactory : public FakeFactory {
 public:
  PeerFactory(commons::sim_timer_source& sim, PeerRecord& record)
      : FakeFactory(sim), record_(record) {}
  std::unique_ptr<MediaEngine> createMediaEngine(CallContext&) override {
    auto m = std::make_unique<RecordingMedia>(record_);
    // A borrowed pointer, taken before ownership passes to the caller; it is usable only as long
    // as the call keeps the engine. The link pointer below works the same way.
    media = m.get();
    return m;
  }
  std::unique_ptr<IPeerManager> createPeerManager(CallContext& call) override {
    return makePeerManager(call);
  }
  std::unique_ptr<IVosController> createVosController(CallManager&) override {
    auto v = std::make_unique<RecordingVos>(sim_, sent, record_);
    vos = v.get();
    return v;
  }

 private:
  PeerRecord& record_;
};

// Records the presence and state signals of the call as text.
struct SignalLog : sigslot::has_slots<> {
  // Flags become 1 or 0 in the text, so muting user 9's audio reads "muteAudio 9 1". The second
  // argument of peerJoined is left out.
  explicit SignalLog(SignalCollection& s) {
    s.peerJoined.connect(this, [this](unsigned uid, int) { add("joined " + std::to_string(uid)); });
    s.peerOffline.connect(this, [this](unsigned uid, int reason) {
      add("offline " + std::to_string(uid) + " " + std::to_string(reason));
    });
    s.peerMuteAudio.connect(this, [this](unsigned uid, bool m) {
      add("muteAudio " + std::to_string(uid) + " " + std::to_string(m));
    });
    s.peerMuteVideo.connect(this, [this](unsigned uid, bool m) {
      add("muteVideo " + std::to_string(uid) + " " + std::to_string(m));
    });
    s.peerEnableVideo.connect(this, [this](unsigned uid, bool e) {
      add("enableVideo " + std::to_string(uid) + " " + std::to_string(e));
    });
    s.audioVideoSync.connect(this, [this](unsigned uid, int a, int v) {
      add("sync " + std::to_string(uid) + " " + std::to_string(a) + " " + std::to_string(v));
    });
    s.audioListenerStat.connect(this,
                                [this](unsigned uid, const protocol::simple_receive_stat_data& d) {
                                  // The text holds only the uid; the full statistics go to
                                  // audioStats in the same order.
                                  add("audioStat " + std::to_string(uid));
                                  audioStats.push_back(d);
                                });
    s.dataStreamListenerStat.connect(
        this, [this](unsigned uid, unsigned short id, const protocol::simple_receive_stat_data&) {
          add("streamStat " + std::to_string(uid) + " " + std::to_string(id));
        });
    s.streamMessageError.connect(this, [this](const signal::DataStreamEventData& e) {
      // Calling an empty std::function throws, so time 0 is stored until a clock is set. Each
      // entry pairs with the one at the same index in errors.
      errorTimes.push_back(now ? now() : 0);
      errors.push_back(e);
    });
    s.webSdkPeerJoined.connect(this, [this](unsigned uid) { add("web " + std::to_string(uid)); });
  }
  void add(const std::string& s) { events.push_back(s); }
  // Compares whole strings: "joined 1" does not count "joined 12".
  int count(const std::string& s) const {
    int n = 0;
    for (const auto& e : events) n += e == s;
    return n;
  }
  std::vector<std::string> events;
  std::vector<protocol::simple_receive_stat_data> audioStats;
  std::vector<signal::DataStreamEventData> errors;
  std::vector<uint64_t> errorTimes;
  std::function<uint64_t()> now;
};

// Members are destroyed in reverse order, so the log goes first, then the call, and only then the
// factory, host, record and clock they rely on. Keep call and log last.
struct PeerFixture {
  PeerFixture() : clock(sim), host(sim, record), factory(sim, record) {}
  void make() { call = std::make_unique<CallContext>(host, factory, "/nonexistent-config-dir"); }
  // A call of user 1 that joined its link (timers running).
  void start(int profile = 0) {
    // Parameters are set between creating the call and starting it, so the start already sees
    // them. Profile 1 also gets a minimum audio playout delay of 1000.
    make();
    call->params().channelProfile.setValue(profile);
    if (profile == 1) call->params().audioMinPlayoutDelay.setValue(1000);
    protocol::CmdJoinChannel cmd;
    cmd.key = "key";
    cmd.channel = "demo";
    cmd.uid = 1;
    // A failed ASSERT leaves only this function, not the test that called it; log would then still
    // be null.
    ASSERT_EQ(call->startCall(cmd), 0);
    // Attached after startCall, so signals emitted during the start itself are not in the log.
    log = std::make_unique<SignalLog>(call->signals());
    log->now = [this] { return sim.steady_ms(); };
    // The factory fills vos when the link is created, so this must follow startCall. The flag is
    // set first so that the link already counts as joined when the two notifications below run.
    factory.vos->isJoined = true;
    call->callManager()->onLinkStatusChanged(0, 0);
    call->callManager()->onJoinChannelSuccess(0);
  }
  // Needs make() or start() first, since call is dereferenced.
  PeerManager& peers() { return *PeerManager::from(*call); }

  // Sent and received at the same simulated instant, so transit time is zero; a test that wants
  // delay or jitter changes the stamps itself. The vad of 1 marks the frame as voiced.
  audio_packet_t audio(uint32_t uid, uint32_t seq) {
    audio_packet_t p;
    p.uid = uid;
    p.sequence = seq;
    p.sent_ts = sim.steady_ms();
    p.recv_ts = sim.steady_ms();
    p.payload = std::string(40, 'a');
    p.vad = 1;
    return p;
  }
  video_packet_t video(uint32_t uid, uint32_t seq, uint8_t streamType = 0) {
    video_packet_t p;
    p.uid = uid;
    p.sequence = seq;
    p.sent_ts = sim.steady_ms();
    p.recv_ts = sim.steady_ms();
    p.payload = std::string(300, 'v');
    p.setStreamType(streamType);
    return p;
  }
  // Like the media helpers it only builds the packet; receive() or receiveResent() delivers it.
  data_stream_packet_t message(uint32_t uid, uint16_t stream, uint32_t seq,
                               const std::string& text) {
    data_stream_packet_t p;
    p.uid = uid;
    p.stream_id = stream;
    p.sequence = seq;
    p.sent_ts = sim.steady_ms();
    p.recv_ts = sim.steady_ms();
    p.payload = text;
    return p;
  }
  // Through the call manager, as a link hands it over.
  int receive(data_stream_packet_t p) { return call->callManager()->onRecvStreamMessagePacket(p); }
  // Resent messages have their own packet type and entry point, so the fields are copied across.
  // The original sent_ts is kept, which lets a test build one message and deliver it either way.
  int receiveResent(data_stream_packet_t p) {
    data_stream_rexferred_packet_t r;
    r.uid = p.uid;
    r.stream_id = p.stream_id;
    r.sequence = p.sequence;
    r.sent_ts = p.sent_ts;
    r.recv_ts = p.recv_ts;
    r.payload = p.payload;
    return call->callManager()->onRecvStreamMessageRexferredPacket(r);
  }

  commons::sim_timer_source sim;
  commons::scoped_clock_source clock;
  PeerRecord record;
  PeerHost host;
  PeerFactory factory;
  std::unique_ptr<CallContext> call;
  std::unique_ptr<SignalLog> log;
};

}  // namespace testing
}  // namespace rtc
}  // namespace tavix
