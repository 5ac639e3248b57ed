// The media-server links of a started engine follow its network monitor: a
// NAT64 prefix learnt from a name server drops the links, looks the servers
// up again and logs in anew (the test service program plays the servers).
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sdk/rtc/call/tests/started_engine.h"
#include "sdk/rtc/engine/network_monitor.h"
#include "tests/service/service_process.h"

namespace tavix {
namespace rtc {
namespace {

struct JoinCounter : kolvane::test::NullEventHandler {
  void onJoinChannelSuccess(const char*, unsigned int, int) override { ++joins; }
  std::atomic<int> joins{0};
};

// Reads the service's log until a line starts with |prefix|, within 30 s in
// all (the keep-alive lines never let a per-line wait run out).
bool logged(testservice::ServiceProcess& service, const std::string& prefix) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string line = service.line(1000);
    if (line.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

TEST(EngineVosControl, ANat64PrefixMakesTheLinksLookUpAndLogInAgain) {
  testservice::ServiceProcess service({"--media-port", "0", "--lookup-port", "0"});
  ASSERT_NE(0, service.listeningPort("media"));
  uint16_t lookupPort = service.listeningPort("lookup");
  ASSERT_NE(0, lookupPort);

  JoinCounter handler;
  testing::StartedEngine engine;
  ASSERT_TRUE(engine.start(&handler));
  const std::string lookup = "{\"rtc.vocs_list\":[\"127.0.0.1\"],\"rtc.vocs_port\":" + std::to_string(lookupPort) + "}";
  ASSERT_EQ(0, engine.engine().setParameters(lookup.c_str()));
  ASSERT_EQ(0, engine.engine().joinChannel(nullptr, "demo", "", 11));
  ASSERT_TRUE(logged(service, "[media] uri 68 "));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (handler.joins.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(1, handler.joins.load());

  ASSERT_TRUE(engine.onEngineThread([](RtcContext& rtc) {
    NetworkMonitor* monitor = rtc.networkMonitor();
    if (monitor == nullptr) return false;
    monitor->dns64Responded.emit();
    return true;
  }));
  // The link quits, the lookup is asked again and a new link logs in.
  ASSERT_TRUE(logged(service, "[media] uri 3 "));
  ASSERT_TRUE(logged(service, "[lookup] "));
  ASSERT_TRUE(logged(service, "[media] uri 68 "));
  // Released in the middle of the call: the call ends with the engine.
  engine.stop();
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
