// A call on simulated time whose media-server controller is the real one,
// with real sockets on one loop and the test service's lookup and media roles
// on loopback.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/tests/loop_test_util.h"
#include "sdk/rtc/call/call_lookup_services.h"
#include "sdk/rtc/call/tests/call_fixture.h"
#include "sdk/rtc/call/vos_client.h"
#include "sdk/rtc/call/vos_controller.h"
#include "tests/service/lookup_role.h"
#include "tests/service/media_role.h"

namespace tavix {
namespace rtc {
namespace testing {

// Every socket it hands out lives on the one public loop, so running that loop serves the call's
// side and the test service's roles together, in one thread.
class LoopEngine : public LookupEngine {
 public:
  std::unique_ptr<commons::udp_server_base> createUdpServer() override {
    return std::make_unique<commons::libevent::udp_server>(loop, nullptr);
  }
  std::unique_ptr<commons::tcp_client_base> createTcpClient(const commons::ip::sockaddr_t& to,
                                                            commons::tcp_client_listener* listener) override {
    return std::make_unique<commons::libevent::tcp_client>(loop, to, listener, false);
  }
  // No parser and no callback: tests have to name servers by address literals such as 127.0.0.1.
  std::unique_ptr<commons::dns_parser> queryDns(void*, const std::string&, DnsCallback, bool) override {
    return nullptr;
  }
  bool ipv6Only() const override { return ipv6; }
  void updateIpv6Prefix(const std::string&) override {}
  void onSignalStrenth(int) override {}

  commons::libevent::event_engine loop{false};
  bool ipv6 = false;
};

class VosHost : public FakeHost {
 public:
  using FakeHost::FakeHost;
  // Records the JSON instead of applying it, so a test can check what arrived and in which order.
  bool applyNetworkParameters(const std::string& json) override {
    network.push_back(json);
    return true;
  }
  std::vector<std::string> network;
};

class VosFactory : public FakeFactory {
 public:
  VosFactory(commons::sim_timer_source& sim, LoopEngine& engine) : FakeFactory(sim), engine_(engine) {}
  std::unique_ptr<IVosController> createVosController(CallManager& manager) override {
    auto v = makeVosController(manager, engine_, info);
    // A borrowed pointer for tests to query; the caller owns the controller, so this is valid only
    // as long as that object lives. It is null if the real maker returns another type.
    controller = dynamic_cast<VosController*>(v.get());
    return v;
  }
  std::unique_ptr<IPeerManager> createPeerManager(CallContext& call) override {
    // Read when the peer manager is created, so set realPeers before the CallContext is built.
    if (realPeers) return makePeerManager(call);
    return FakeFactory::createPeerManager(call);
  }
  VosClientInfo info{"3.0.0", "", "127.0.0.1", ""};
  bool realPeers = false;
  VosController* controller = nullptr;

 private:
  LoopEngine& engine_;
};

// Both vectors grow together: the same index in each describes one event. Clear both or the
// pairing is lost.
struct VosEvents : sigslot::has_slots<sigslot::thread::st> {
  void on(const signal::VosEventData& e) {
    codes.push_back(e.code);
    serverCodes.push_back(e.serverCode);
  }
  std::vector<uint32_t> codes;
  std::vector<uint32_t> serverCodes;
};

// Takes the port in host byte order and converts it here.
inline commons::ip::sockaddr_t loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return commons::ip::sockaddr_t(a);
}

template <typename Message>
bool parsePacket(const std::string& bytes, Message& message) {
  commons::unpacker up(bytes.data(), bytes.size());
  // Skips the two-byte length in front of the packet. A quit packet starts 0E 00 01 00 03 00: 0E
  // 00 is its size of 14, and unmarshall starts at the 01.
  up.set_position(2);
  message.unmarshall(up);
  return up.ok();
}

// A media role and a lookup role whose answers name it, on |engine|'s loop.
inline bool startServiceRoles(LoopEngine& engine, std::unique_ptr<testservice::MediaRole>& server,
                              std::unique_ptr<testservice::LookupRole>& lookup) {
  // Port 0 lets the system pick a free port. The media role must be up first, because its port
  // goes into the lookup role's answer below.
  server = std::make_unique<testservice::MediaRole>(engine.loop, testservice::MediaOptions(), 0,
                                                    [](const std::string&) {});
  if (!server->ok()) return false;
  testservice::LookupOptions o;
  o.cid = 1;
  o.servers = {{"127.0.0.1", server->port(), "ticket"}};
  lookup = std::make_unique<testservice::LookupRole>(engine.loop, o, 0, [](const std::string&) {});
  return lookup->ok();
}

struct VosFixture {
  VosFixture() : clock(sim), host(sim), factory(sim, engine) {
    call = std::make_unique<CallContext>(host, factory, "/nonexistent-config-dir");
    call->signals().vosEvent.connect(&events, &VosEvents::on);
  }
  ~VosFixture() {
    // The link was built on the services and the call, and the services on the call, so users go
    // before what they use.
    link.reset();
    services.reset();
    call.reset();
  }
  std::unique_ptr<testservice::MediaRole> media(testservice::MediaOptions o = {}) {
    auto r = std::make_unique<testservice::MediaRole>(engine.loop, o, 0, [](const std::string&) {});
    return r;
  }
  // A link of its own, outside any controller.
  VosClient& makeLink(int id = 0) {
    // A further makeLink replaces the previous link, so references returned earlier must no longer
    // be used.
    services = std::make_unique<CallLookupServices>(*call, engine);
    link = std::make_unique<VosClient>(*call, *services, factory.info, id);
    return *link;
  }
  bool pump(const std::function<bool()>& done, uint64_t limit = 10000) {
    return commons::testing::run_until(engine.loop, done, limit);
  }
  void settle(uint64_t ms = 30) { commons::testing::run_for(engine.loop, ms); }
  // Moves simulated time in steps, serving the sockets after each.
  void advance(uint64_t ms, uint64_t step = 100) {
    // The last step is cut to fit: 250 ms in steps of 100 moves 100, 100 and 50. Short steps let
    // answers be read close to the simulated time they belong to. A step of zero would never end.
    for (uint64_t done = 0; done < ms; done += step) {
      sim.advance(std::min(step, ms - done));
      settle(10);
    }
  }
  int join(uint32_t uid = 7) {
    protocol::CmdJoinChannel cmd;
    cmd.key = "key";
    cmd.channel = "demo";
    cmd.uid = uid;
    return call->startCall(cmd);
  }

  // Declared first because the clock, host and factory are constructed from it; engine likewise
  // precedes factory, which keeps a reference to it.
  commons::sim_timer_source sim;
  commons::scoped_clock_source clock;
  LoopEngine engine;
  VosHost host;
  VosFactory factory;
  VosEvents events;
  std::unique_ptr<CallContext> call;
  std::unique_ptr<CallLookupServices> services;
  std::unique_ptr<VosClient> link;
};

}  // namespace testing
}  // namespace rtc
}  // namespace tavix
