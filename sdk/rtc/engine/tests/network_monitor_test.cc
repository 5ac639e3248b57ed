// The network monitor on a real engine context and event loop, with a DNS
// responder of the test's own on loopback standing in for a DNS64 resolver.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "sdk/commons/network_info.h"
#include "sdk/rtc/engine/engine_settings.h"
#include "sdk/rtc/engine/network_monitor.h"
#include "sdk/rtc/engine/tests/dns_responder.h"
#include "sdk/rtc/engine/tests/engine_fakes.h"
#include "sdk/rtc/engine/tests/started_engine.h"

namespace tavix {
namespace rtc {
namespace testing {
namespace {

using commons::network::network_info_t;

network_info_t wifi() {
  network_info_t info;
  info.network_type = commons::network::NETWORK_WIFI;
  info.local_ip4 = "8.8.4.4";
  return info;
}

network_info_t ipv6Only(const std::string& server) {
  network_info_t info;
  info.network_type = commons::network::NETWORK_LAN;
  info.local_ip6 = "2a00:1450:4001::5";
  info.dns_list = {server};
  return info;
}

class Recorder : public sigslot::has_slots<> {
 public:
  void onChanged(bool v6, int before, int after) { changes.push_back(format("(%d,%d,%d)", v6, before, after)); }
  void onPrefix() { ++prefixes; }
  std::vector<std::string> changes;
  int prefixes = 0;
};

// Back-off timing is the point of some tests: short periods, same doubling.
class ShortBackoff {
 public:
  ShortBackoff() : saved_(engineSettings()) {
    engineSettings().dns64BackoffBaseMs = 20;
    engineSettings().dns64BackoffMaxMs = 60000;
  }
  ~ShortBackoff() { engineSettings() = saved_; }

 private:
  EngineSettings saved_;
};

// Waits on the loop's state: the answer arrives there.
bool waitUntil(ContextLoop& loop, const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    bool ok = false;
    loop.runSync([&] { ok = done(); });
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(NetworkMonitor, ChangesRaiseTheSignalWithBothTypes) {
  ContextLoop loop;
  Recorder recorder;
  LogCapture log;
  loop.runSync([&] {
    NetworkMonitor* monitor = loop.context().networkMonitor();
    ASSERT_NE(monitor, nullptr);
    monitor->networkChanged.connect(&recorder, &Recorder::onChanged);
    monitor->onNetworkChange(wifi());
    network_info_t down;
    down.network_type = commons::network::NETWORK_DISCONNECTED;
    monitor->onNetworkChange(std::move(down));
    // The same reading again raises nothing.
    network_info_t same;
    same.network_type = commons::network::NETWORK_DISCONNECTED;
    monitor->onNetworkChange(std::move(same));
    network_info_t odd;
    odd.network_type = 9;
    monitor->onNetworkChange(std::move(odd));
    monitor->networkChanged.disconnect(&recorder);
  });
  ASSERT_GE(recorder.changes.size(), 2u);
  size_t n = recorder.changes.size();
  EXPECT_EQ(recorder.changes[n - 2], "(0,2,0)");
  EXPECT_EQ(recorder.changes[n - 1], "(0,0,9)");
  EXPECT_TRUE(log.contains("network: 'WIFI' -> 'DISCONNECTED'"));
  EXPECT_TRUE(log.contains("-> 'NETWORK_UNKOWN'"));
}

TEST(NetworkMonitor, LearnsTheNat64PrefixFromTheResolver) {
  DnsResponder responder("64:ff9b::c0a8:101");
  ContextLoop loop;
  Recorder recorder;
  loop.runSync([&] {
    NetworkMonitor* monitor = loop.context().networkMonitor();
    monitor->dns64Responded.connect(&recorder, &Recorder::onPrefix);
    monitor->onNetworkChange(ipv6Only(responder.server()));
  });
  ASSERT_TRUE(waitUntil(loop, [&] { return recorder.prefixes > 0; }));
  std::string prefix;
  loop.runSync([&] {
    prefix = loop.context().networkMonitor()->ipv6Prefix();
    EXPECT_EQ(commons::network::getIpv6Prefix(), &loop.context().networkMonitor()->ipv6Prefix());
    // A prefix is kept: a later address does not replace it; IPv4 texts never count.
    EXPECT_FALSE(loop.context().networkMonitor()->updateIpv6Prefix("2001:db8::1"));
    EXPECT_FALSE(loop.context().networkMonitor()->do_updateIpv6Prefix("192.168.1.1"));
    loop.context().networkMonitor()->dns64Responded.disconnect(&recorder);
  });
  const unsigned char expected[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(prefix, std::string(reinterpret_cast<const char*>(expected), 12));
  EXPECT_EQ(recorder.prefixes, 1);
}

TEST(NetworkMonitor, AFailingResolverIsAskedLogarithmicallyOftenAndNeverOnIpv4) {
  ShortBackoff backoff;
  DnsResponder responder(nullptr);
  ContextLoop loop;
  auto begin = std::chrono::steady_clock::now();
  loop.runSync([&] { loop.context().networkMonitor()->onNetworkChange(ipv6Only(responder.server())); });
  constexpr int kQueries = 6;
  int started = 0;
  double elapsedMs = 0;
  ASSERT_TRUE(waitUntil(loop, [&] {
    started = loop.context().networkMonitor()->queriesStarted();
    elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    return started >= kQueries;
  }));
  // Query k waits 20 * 2^(k-2) ms after the previous failure: n queries take
  // at least 20 * (2^(n-1) - 1) ms, so the count grows with the logarithm of
  // the time. Timers never fire early (the loop's cached clock may read up to
  // a millisecond short per timer), so this bound cannot flake.
  EXPECT_GE(elapsedMs, 20.0 * ((1 << (started - 1)) - 1) - started);
  EXPECT_LE(responder.questions(), 2 * started + 2);

  // An IPv4 network stops the search at once, with nothing left armed.
  loop.runSync([&] {
    NetworkMonitor* monitor = loop.context().networkMonitor();
    monitor->onNetworkChange(wifi());
    EXPECT_FALSE(monitor->retryPending());
    started = monitor->queriesStarted();
  });
  // A late answer of a query asked before the change starts nothing either.
  loop.runSync([&] {
    NetworkMonitor* monitor = loop.context().networkMonitor();
    monitor->onParsedDns(1, {});
    EXPECT_FALSE(monitor->retryPending());
    EXPECT_EQ(monitor->queriesStarted(), started);
  });
  // Back to IPv6-only: the back-off starts again from its base.
  loop.runSync([&] {
    NetworkMonitor* monitor = loop.context().networkMonitor();
    monitor->onNetworkChange(ipv6Only(responder.server()));
    EXPECT_EQ(monitor->queriesStarted(), started + 1);
    EXPECT_EQ(monitor->nextBackoffMs(), 20u);
  });
}

// A reachability change comes on another thread: the engine carries it to
// its own thread, where the monitor applies it; a stopped engine drops it.
TEST(NetworkMonitor, ChangesFromTheReachabilityThreadAreAppliedOnTheEngineThread) {
  StartedEngine engine(false);
  NetworkMonitor* monitor = engine.context().networkMonitor();
  ASSERT_NE(monitor, nullptr);
  std::thread reachability([&] {
    network_info_t info;
    info.network_type = 4;
    info.local_ip4 = "8.8.4.4";
    monitor->onAsyncNetworkChange(info);
  });
  reachability.join();
  int type = -1;
  for (int i = 0; i < 3000 && type != 4; ++i) {
    engine.onLoop([&] { type = monitor->networkInfo().network_type; });
    if (type != 4) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(type, 4);

  IRtcEngine* stopped = createTavixRtcEngine();
  EXPECT_EQ(static_cast<IRtcEngineEx*>(stopped)->notifyNetworkChange(network_info_t()), -7);
  stopped->release(true);
}

TEST(EngineContext, ATimerFreedInItsOwnCallbackRunsOnce) {
  ContextLoop loop;
  std::atomic<int> runs{0};
  std::unique_ptr<commons::timer_base> timer;
  std::unique_ptr<commons::timer_base> witness;
  std::atomic<int> witnessRuns{0};
  loop.runSync([&] {
    timer.reset(loop.context().createTimer(
        [&] {
          ++runs;
          timer.reset();
        },
        5));
    // A second timer of a longer period proves time went on past several
    // periods of the first.
    witness.reset(loop.context().createTimer([&] { ++witnessRuns; }, 40));
  });
  ASSERT_TRUE(waitUntil(loop, [&] { return witnessRuns.load() >= 2; }));
  loop.runSync([&] { witness.reset(); });
  EXPECT_EQ(runs.load(), 1);
}

TEST(EngineContext, TaskContextsAndProfile) {
  ContextLoop loop;
  loop.runSync([&] {
    RtcContext& c = loop.context();
    EXPECT_FALSE(c.removeTaskContext(2));
    EXPECT_TRUE(c.resetTaskContext(new FakeCallContext(c)));
    EXPECT_NE(c.callContext(), nullptr);
    EXPECT_TRUE(c.removeTaskContext(2));
    EXPECT_FALSE(c.removeTaskContext(2));
    EXPECT_EQ(c.callContext(), nullptr);

    // The profile's audio section becomes "che.audio." writes; empty names
    // are skipped.
    struct Seen : IRtcParameter {
      int onSetParameter(const std::string& key, cJSON* const& value) override {
        keys.push_back(key + "=" + std::to_string(value->valueint));
        return 0;
      }
      int onGetParameter(const std::string&, const char*, commons::cjson::JsonWrapper&) override { return -4; }
      std::vector<std::string> keys;
    } seen;
    c.parameters().registerHandler2("che.audio.", &seen);
    c.setProfile(new commons::cjson::JsonWrapper("{\"audioEngine\":{\"\":1,\"aec\":2},\"other\":{\"x\":3}}"));
    c.applyProfile();
    c.parameters().unregisterHandler2("che.audio.", &seen);
    ASSERT_EQ(seen.keys.size(), 1u);
    EXPECT_EQ(seen.keys[0], "che.audio.aec=2");
  });
}

}  // namespace
}  // namespace testing
}  // namespace rtc
}  // namespace tavix
