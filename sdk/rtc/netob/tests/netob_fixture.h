// A call on simulated time whose call manager makes a real network observer,
// with the links, the media engine and the reporter recording what the
// observer asks of them.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/protocol/broadcast_messages.h"
#include "sdk/protocol/netob_messages.h"
#include "sdk/rtc/call/tests/call_fixture.h"
#include "sdk/rtc/netob/net_observer.h"

namespace tavix {
namespace rtc {
namespace netob {
namespace testing {

using rtc::testing::FakeHost;
using rtc::testing::VosRecord;

// The requests in the order they arrive. The factory owns this record and the links object only
// refers to it, so a test can still read the lists after the links object is gone.
struct LinkActions {
  std::vector<int> maxCounts;
  std::vector<int> shutdowns;
};

class RecordingVos : public rtc::testing::FakeVos {
 public:
  // Both `record` and `actions` are taken by reference and must outlive this object; NetObFactory
  // passes its own members.
  RecordingVos(commons::sim_timer_source& sim, VosRecord& record, LinkActions& actions)
      : FakeVos(sim, record), actions_(actions) {}
  void setMaxLinkCount(int count) override { actions_.maxCounts.push_back(count); }
  int shutdownLink(int linkId) override {
    actions_.shutdowns.push_back(linkId);
    // The id is recorded first, so a callback already finds it in `shutdowns`. The test for a set
    // callback is needed because calling an empty std::function throws.
    if (onShutdown) onShutdown(linkId);
    return 0;
  }
  std::function<void(int)> onShutdown;

 private:
  LinkActions& actions_;
};

// Keeps the text of the four event calls in four separate lists, so a test can tell by the list
// which call carried a record.
class RecordingReporter : public rtc::testing::FakeReporter {
 public:
  int reportNetObEvent(std::string&& p) override {
    // A named rvalue reference is an lvalue, so this copies and leaves the caller's string as it
    // was.
    events.push_back(p);
    return 0;
  }
  int reportNetObEvent2(std::string&& p) override {
    texts.push_back(p);
    return 0;
  }
  int reportNetObEvent3(const std::string& p) override {
    audioStats.push_back(p);
    return 0;
  }
  int reportNetObEvent4(const std::string& p) override {
    videoStats.push_back(p);
    return 0;
  }
  std::vector<std::string> events, texts, audioStats, videoStats;
};

struct NetworkStat {
  uint32_t uid;
  int tx, rx;
  bool operator==(const NetworkStat& o) const { return uid == o.uid && tx == o.tx && rx == o.rx; }
};

// Builds the recording parts and keeps raw pointers to them beside the owners the call receives.
// The pointers are for looking only: they are null until the matching create call has run and
// dangle once the call has destroyed its parts.
class NetObFactory : public rtc::testing::FakeFactory {
 public:
  explicit NetObFactory(commons::sim_timer_source& sim) : FakeFactory(sim), sim_(sim) {}
  std::unique_ptr<IVosController> createVosController(CallManager&) override {
    auto v = std::make_unique<RecordingVos>(sim_, sent, links);
    vos = v.get();
    // The same object as `vos`, held under its own type so that tests can reach `onShutdown`.
    recordingVos = v.get();
    return v;
  }
  std::unique_ptr<ICallReporter> createCallReporter(CallContext&) override {
    auto r = std::make_unique<RecordingReporter>();
    reporter = r.get();
    recorder = r.get();
    return r;
  }
  INetObserver* createNetObserver(CallManager& m, bool broadcast) override {
    ObserverEnvironment env;
    env.sdkVersion = sdkVersion;
    // The callback captures this factory, so the factory has to outlive the observer. NetObCall
    // sees to that by declaring `factory` before `call`.
    env.onNetworkStat = [this](uint32_t uid, int tx, int rx) { stats.push_back({uid, tx, rx}); };
    // The two observer classes are different pointer types, so the conditional needs both sides
    // cast to the shared base to compile.
    NetObserverBase* o = broadcast ? static_cast<NetObserverBase*>(new broadcasting::NetObserver(m, env))
                                   : static_cast<NetObserverBase*>(new communication::NetObserver(m, env));
    observer = o;
    return o;
  }

  commons::sim_timer_source& sim_;
  // Read at the moment an observer is created, so a test that wants another version has to set it
  // before then.
  std::string sdkVersion = "2.9.1";
  LinkActions links;
  RecordingVos* recordingVos = nullptr;
  RecordingReporter* recorder = nullptr;
  NetObserverBase* observer = nullptr;
  std::vector<NetworkStat> stats;
};

// Owns the simulated time, the host, the factory and the call, and starts the call in its
// constructor. A test then calls linkUp(), feeds samples or peer payloads, advances `sim` and
// reads what `factory` recorded.
struct NetObCall {
  explicit NetObCall(int profile = 0, int role = 1, const std::string& config = "", int videoProfile = 30)
      : clock(sim), host(sim), factory(sim) {
    call = std::make_unique<CallContext>(host, factory, "/nonexistent-config-dir");
    // All parameters are set before startCall(), so whatever the start creates already finds them
    // in place.
    call->params().videoProfile.setValue(VideoProfileValue{videoProfile, false});
    call->params().channelProfile.set(profile);
    call->params().netob.setValue(config);
    // `role` matters for profile 1 only; with another profile the argument is ignored.
    if (profile == 1) call->params().clientRole.set(ClientRoleValue{role, ""});
    protocol::CmdJoinChannel cmd;
    cmd.key = "key";
    cmd.channel = "demo";
    cmd.uid = kLocalUid;
    call->startCall(cmd);
  }
  // Ends the call while the factory, host, clock and time source still exist. Since `call` is the
  // last member, the default order would do the same; the reset keeps that true if members are
  // moved.
  ~NetObCall() { call.reset(); }
  void linkUp() {
    // The joined flag goes up before the two notifications, so code they trigger that asks the
    // links for their state finds them joined.
    factory.vos->isJoined = true;
    call->callManager()->onLinkStatusChanged(0, 0);
    call->callManager()->onJoinChannelSuccess(0);
  }
  NetObserverBase& ob() { return *factory.observer; }
  MediaEngine* media() { return call->mediaEngine(); }
  rtc::testing::FakeMedia& fakeMedia() { return *factory.media; }
  // The status records the observer sent, as their inner payloads.
  std::vector<std::string> sentRecords(uint16_t uri = p_lastmile_ob::URI) const {
    std::vector<std::string> out;
    for (const auto& s : factory.sent.broadcasts) {
      // Other broadcast messages share this list, so anything without the PNetOb key is passed
      // over before it is unpacked.
      if (s.key != protocol::broadcast::key_of<protocol::broadcast::PNetOb>()) continue;
      commons::unpacker up(s.bytes.data(), s.bytes.size());
      // Skips the two length bytes at the front, as unmarshall starts with what follows them.
      up.set_position(2);
      protocol::broadcast::PNetOb m;
      m.unmarshall(up);
      // A record opens with two length bytes, two more bytes, then the uri in bytes 4 and 5, low
      // byte first. Anything shorter than these 6 bytes is dropped, and only the low uri byte is
      // compared, so a `uri` above 255 would match nothing.
      if (m.payload.size() >= 6 && static_cast<uint8_t>(m.payload[4]) == uri) out.push_back(m.payload);
    }
    return out;
  }
  // Gives the overall, audio and video loss the same value in each direction. A test that needs
  // audio and video to differ has to fill a VosQosData itself, as the broadcaster script does.
  void sample(int linkId, uint32_t up, uint32_t down, int32_t rtt = 50) {
    signal::VosQosData d;
    d.txLost = d.audioTxLost = d.videoTxLost = up;
    d.rxLost = d.audioRxLost = d.videoRxLost = down;
    d.rtt = rtt;
    call->signals().vosQosStat.emit(linkId, d);
  }

  static constexpr uint32_t kLocalUid = 7;
  // The order of these members counts: `clock`, `host` and `factory` are built from `sim`, and
  // `call` uses `host` and `factory`. Destruction runs the other way, so `call` goes first and
  // `sim` last.
  commons::sim_timer_source sim;
  commons::scoped_clock_source clock;
  FakeHost host;
  NetObFactory factory;
  std::unique_ptr<CallContext> call;
};

// Fields without a parameter, such as the sequence and packet counts, keep the defaults of
// p_lastmile_ob.
inline std::string lastmileOb(uint32_t uid, uint32_t netType, uint32_t pkLst, uint32_t frameLst, uint32_t dQos,
                              uint32_t uQos, uint32_t poor = 0) {
  p_lastmile_ob ob;
  ob.uid = uid;
  ob.netType = netType;
  ob.poorDevice = poor;
  ob.ob.PkLst = pkLst;
  ob.ob.frameLst = frameLst;
  ob.ob.dQos = dQos;
  ob.ob.uQos = uQos;
  return protocol::pack_to_string(ob);
}

}  // namespace testing
}  // namespace netob
}  // namespace rtc
}  // namespace tavix
