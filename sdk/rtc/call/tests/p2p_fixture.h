// Calls on simulated time whose direct-path controller is the real one, its
// socket on one loop with the test service's ICE role or raw loopback
// endpoints that play the ICE server and the other user.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/packer.h"
#include "sdk/commons/tests/loop_test_util.h"
#include "sdk/rtc/call/p2p_controller.h"
#include "sdk/rtc/call/tests/call_fixture.h"
#include "sdk/rtc/call/tests/vos_fixture.h"
#include "tests/service/ice_role.h"

namespace tavix {
namespace rtc {
namespace testing {

// A raw socket on loopback that records what reaches it.
struct Endpoint {
  struct Received {
    commons::ip::sockaddr_t from;
    uint16_t uri = 0;
    std::string bytes;
  };
  explicit Endpoint(commons::libevent::event_engine& loop) {
    udp = std::make_unique<commons::libevent::udp_server>(loop, nullptr);
    udp->bind([this](commons::udp_server_base*, const commons::ip::sockaddr_t& from, commons::unpacker& up, uint16_t,
                     uint16_t uri) { got.push_back({from, uri, std::string(up.data(), up.length())}); },
              AF_INET, std::string(), 0, 1);
  }
  uint16_t port() const { return udp->local_address().host_port(); }
  commons::ip::sockaddr_t address() const { return loopback(port()); }
  int send(const commons::ip::sockaddr_t& to, const commons::packet& m) { return udp->send_message(to, m); }
  size_t count(uint16_t uri) const {
    size_t n = 0;
    for (const auto& r : got) n += r.uri == uri;
    return n;
  }
  // The last message of |uri|; false when none came.
  template <typename Message>
  bool last(Message& m) const {
    for (auto it = got.rbegin(); it != got.rend(); ++it) {
      if (it->uri == Message::URI) return parsePacket(it->bytes, m);
    }
    return false;
  }
  const Received* lastOf(uint16_t uri) const {
    for (auto it = got.rbegin(); it != got.rend(); ++it) {
      if (it->uri == uri) return &*it;
    }
    return nullptr;
  }
  std::unique_ptr<commons::libevent::udp_server> udp;
  std::deque<Received> got;
};

// The signals the controller emits, in order.
struct P2PSignals : sigslot::has_slots<sigslot::thread::st> {
  explicit P2PSignals(SignalCollection& s) {
    s.openP2P.connect(this, &P2PSignals::onOpen);
    s.joinIce.connect(this, &P2PSignals::onJoinIce);
    s.startStun.connect(this, &P2PSignals::onStartStun);
    s.succStun.connect(this, &P2PSignals::onSuccStun);
    s.sendDataBeginning.connect(this, &P2PSignals::onSendDataBeginning);
    s.p2pSwitch.connect(this, &P2PSignals::onSwitch);
    s.p2pStunStat.connect(this, &P2PSignals::onStunStat);
  }
  void onOpen() { names.push_back("open"); }
  void onJoinIce(unsigned uid, unsigned long long, const SignalCollection::address_map& external,
                 const SignalCollection::address_list& local) {
    names.push_back("joinIce");
    joinIceUid = uid;
    externalCount = external.size();
    localCount = local.size();
  }
  void onStartStun(unsigned uid, unsigned long long, unsigned long long) {
    names.push_back("startStun");
    startStunUid = uid;
  }
  void onSuccStun(unsigned uid, unsigned long long, unsigned long long, unsigned long long, std::string address) {
    names.push_back("succStun");
    succStunUid = uid;
    succStunAddress = address;
  }
  void onSendDataBeginning(unsigned uid, unsigned long long, unsigned long long, unsigned long long,
                           unsigned long long) {
    names.push_back("sendDataBeginning");
    sendDataUid = uid;
  }
  void onSwitch(unsigned short v) { names.push_back("switch " + std::to_string(v)); }
  void onStunStat(unsigned short code, std::string stunId, std::string resource, std::string from, std::string to,
                  std::string source, std::string dest) {
    names.push_back("stunStat " + std::to_string(code));
    stunStat = {stunId, resource, from, to, source, dest};
  }
  size_t count(const std::string& name) const {
    size_t n = 0;
    for (const auto& x : names) n += x == name;
    return n;
  }
  std::vector<std::string> names;
  unsigned joinIceUid = 0, startStunUid = 0, succStunUid = 0, sendDataUid = 0;
  size_t externalCount = 0, localCount = 0;
  std::string succStunAddress;
  std::vector<std::string> stunStat;
};

class P2PFactory : public FakeFactory {
 public:
  P2PFactory(commons::sim_timer_source& sim, LoopEngine& engine) : FakeFactory(sim), engine_(engine) {}
  std::unique_ptr<IP2PController> createP2PController(CallManager& manager) override {
    return makeP2PController(manager, engine_, settings);
  }
  std::unique_ptr<MediaEngine> createMediaEngine(CallContext& call) override {
    if (makeMedia) return makeMedia();
    return FakeFactory::createMediaEngine(call);
  }
  P2PSettings settings;
  // The call's media engine when set (made as the call starts); else the
  // recording stand-in.
  std::function<std::unique_ptr<MediaEngine>()> makeMedia;

 private:
  LoopEngine& engine_;
};

// One user: a call whose controller talks over the shared loop.
struct P2PUser {
  P2PUser(commons::sim_timer_source& sim, LoopEngine& engine) : host(sim), factory(sim, engine) {
    factory.settings.localIp4 = "127.0.0.1";
    call = std::make_unique<CallContext>(host, factory, "/nonexistent-config-dir");
    call->params().channelMode.set(3);
    signals = std::make_unique<P2PSignals>(call->signals());
  }
  ~P2PUser() {
    signals.reset();
    call.reset();
  }
  // Starts the call; the controller exists from here on.
  int join(uint32_t uid, const std::string& channel = "demo") {
    protocol::CmdJoinChannel cmd;
    cmd.key = "key";
    cmd.channel = channel;
    cmd.uid = uid;
    int r = call->startCall(cmd);
    call->setUid(uid);
    return r;
  }
  // The channel lookup's answer, which starts the path.
  void lookedUp(uint32_t cid) {
    signal::VocsEventData e;
    e.cid = cid;
    e.uid = call->uid();
    call->signals().vocsEvent.emit(e);
  }
  P2PController* p2p() {
    return call->callManager() ? p2pControllerOf(call->callManager()->p2pController()) : nullptr;
  }
  commons::ip::sockaddr_t address() { return loopback(p2p()->socket()->local_address().host_port()); }

  FakeHost host;
  P2PFactory factory;
  std::unique_ptr<CallContext> call;
  std::unique_ptr<P2PSignals> signals;
};

struct P2PFixture {
  P2PFixture() : clock(sim) {}
  bool pump(const std::function<bool()>& done, uint64_t limit = 10000) {
    return commons::testing::run_until(engine.loop, done, limit);
  }
  void settle(uint64_t ms = 20) { commons::testing::run_for(engine.loop, ms); }
  // Moves simulated time in steps, serving the sockets after each.
  void advance(uint64_t ms, uint64_t step = 1000) {
    for (uint64_t done = 0; done < ms; done += step) {
      sim.advance(std::min(step, ms - done));
      settle(10);
    }
  }
  // A user whose ICE servers are |ice| (one loopback server at |port|, for
  // channel ids whose low two bits are 0).
  std::unique_ptr<P2PUser> user(uint16_t icePort) {
    auto u = std::make_unique<P2PUser>(sim, engine);
    u->factory.settings.icePortBase = icePort;
    u->factory.settings.builtinIceServers = {"127.0.0.1"};
    return u;
  }

  commons::sim_timer_source sim;
  commons::scoped_clock_source clock;
  LoopEngine engine;
};

}  // namespace testing
}  // namespace rtc
}  // namespace tavix
