// The lookup client inside a call context: the join of a call starts the
// lookup, the answer updates the call, and the call's parameters steer it.
#include "sdk/rtc/call/call_lookup_services.h"

#include <gtest/gtest.h>

#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/network_info.h"
#include "sdk/commons/tests/loop_test_util.h"
#include "sdk/rtc/call/tests/call_fixture.h"
#include "sdk/rtc/call/vocs_client.h"
#include "tests/service/lookup_role.h"

namespace tavix {
namespace rtc {
namespace {

// Opens real sockets on a libevent loop, so lookups travel over the loopback interface to a local
// server. Name resolution is the exception: it is only recorded.
class SocketEngine : public LookupEngine {
 public:
  std::unique_ptr<commons::udp_server_base> createUdpServer() override {
    return std::make_unique<commons::libevent::udp_server>(loop, nullptr);
  }
  std::unique_ptr<commons::tcp_client_base> createTcpClient(const commons::ip::sockaddr_t& to,
                                                            commons::tcp_client_listener* listener) override {
    return std::make_unique<commons::libevent::tcp_client>(loop, to, listener, false);
  }
  std::unique_ptr<commons::dns_parser> queryDns(void*, const std::string& name, DnsCallback, bool) override {
    names.push_back(name);
    // No query is started and the callback is not called, so a lookup that depended on a name
    // would get no answer.
    return nullptr;
  }
  bool ipv6Only() const override { return false; }
  void updateIpv6Prefix(const std::string&) override {}
  void onSignalStrenth(int level) override { levels.push_back(level); }

  commons::libevent::event_engine loop{false};
  std::vector<std::string> names;
  std::vector<int> levels;
};

// Keeps the event codes in order of arrival. As a has_slots object it disconnects itself from the
// signal when it is destroyed.
struct Recorder : sigslot::has_slots<sigslot::thread::st> {
  void on(const signal::VocsEventData& e) { codes.push_back(e.code); }
  std::vector<uint32_t> codes;
};

// Joins two kinds of time: the sockets need the real loop to run through pump(), while the call's
// clock moves only when a test advances sim.
class CallLookup : public ::testing::Test, public testing::CallFixture {
 protected:
  void SetUp() override {
    make();
    testservice::LookupOptions o;
    o.uid = 55;
    o.serverTs = 999;
    o.servers = {{"10.0.0.5", 4001, ""}};
    o.detail["app"] = "tag";
    role = std::make_unique<testservice::LookupRole>(engine.loop, o, 0, [](const std::string&) {});
    ASSERT_TRUE(role->ok());
    // The server role is created first because its port is known only then. The address and port
    // are set before the client exists, so it starts with configured servers.
    call->params().vocsList.set({"127.0.0.1"});
    call->params().vocsPort.set(role->port());
    services = std::make_unique<CallLookupServices>(*call, engine);
    client = std::make_unique<VocsClient>(*services, VocsClient::Context::of(call->signals()), 3);
    call->signals().vocsEvent.connect(&recorder, &Recorder::on);
  }
  void TearDown() override {
    // The client refers to the services, so it has to go first. The role follows while the loop it
    // was given still exists.
    client.reset();
    services.reset();
    role.reset();
  }
  // Returns once done() holds, or after the limit of 10000, so that a missing answer fails the
  // test and does not hang it.
  bool pump(const std::function<bool()>& done) { return commons::testing::run_until(engine.loop, done, 10000); }

  SocketEngine engine;
  Recorder recorder;
  std::unique_ptr<testservice::LookupRole> role;
  std::unique_ptr<CallLookupServices> services;
  std::unique_ptr<VocsClient> client;
};

// Joining with uid 0 leaves the number to the service, and the client then holds 55 from the
// answer. The server time reads exactly 999 because the simulated clock stands still here. One
// request is enough.
TEST_F(CallLookup, JoinLooksUpAndTheAnswerUpdatesTheCall) {
  EXPECT_TRUE(engine.names.empty());  // configured servers: no name resolution
  ASSERT_EQ(0, join(0));
  ASSERT_TRUE(pump([&] { return !recorder.codes.empty(); }));
  EXPECT_EQ(0u, recorder.codes[0]);
  EXPECT_EQ(999u, call->serverTimeMs());
  EXPECT_EQ("tag", call->appTag());
  EXPECT_EQ(55u, client->uid());
  EXPECT_EQ(1u, role->udpRequests());
}

// Code 9 from the service arrives as event 110 and puts the connection in the refused state, where
// even a forced opening answers -20. Setting a new key moves the state to lost, which ends the
// refusal.
TEST_F(CallLookup, RefusalHoldsUntilTheKeyIsRenewedThroughTheParameter) {
  role->options().code = 9;
  ASSERT_EQ(0, join(0));
  ASSERT_TRUE(pump([&] { return !recorder.codes.empty(); }));
  EXPECT_EQ(110u, recorder.codes[0]);
  EXPECT_EQ(CONNECTION_STATE_REFUSED, call->connectionState());
  EXPECT_EQ(-20, client->selectAndOpenChannels(true));
  call->params().renewChannelKey.set("fresh key");
  EXPECT_EQ(CONNECTION_STATE_LOST, call->connectionState());
}

TEST_F(CallLookup, LastMileTestOfTheCallReportsThroughTheEngine) {
  host.netType = commons::network::NETWORK_LAN;
  role->options().silent = true;  // no echo server yet: the socket stays unbound
  std::unique_ptr<ILastMileTest> test = makeLastMileTest(*call, engine);
  // Its own lookup asks the configured server in find mode at once.
  ASSERT_TRUE(pump([&] { return role->udpRequests() == 1; }));
  EXPECT_EQ(28, role->requestUris().back());
  // The result is due in simulated time, so the clock is advanced and the loop is not run. The
  // same 6 must reach the engine once and be kept as the last quality.
  sim.advance(2000);
  EXPECT_EQ(std::vector<int>{6}, engine.levels);
  EXPECT_EQ(6, test->lastQuality());
  EXPECT_EQ(-1, test->networkState());
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
