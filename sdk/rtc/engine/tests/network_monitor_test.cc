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
#include "sdk/rtc/engine/tests/engine_fakes.h"

namespace tavix {
namespace rtc {
namespace testing {
namespace {

using commons::network::network_info_t;

// Answers every AAAA question with one address, or with "no such name" when
// it has none; counts the questions.
class DnsResponder {
 public:
  explicit DnsResponder(const char* answer) {
    if (answer != nullptr) {
      has_ = inet_pton(AF_INET6, answer, &address_) == 1;
    }
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t n = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~DnsResponder() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
  int questions() const { return questions_.load(); }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      unsigned char q[512];
      sockaddr_in from{};
      socklen_t n = sizeof(from);
      ssize_t len = recvfrom(fd_, q, sizeof(q), 0, reinterpret_cast<sockaddr*>(&from), &n);
      if (len < 12) continue;
      ++questions_;
      // The question section ends after the name and its type and class.
      size_t end = 12;
      while (end < static_cast<size_t>(len) && q[end] != 0) end += q[end] + 1;
      end += 5;
      if (end > static_cast<size_t>(len)) continue;
      unsigned char r[600];
      std::memcpy(r, q, end);
      r[2] = 0x81;  // answer, recursion desired
      r[3] = has_ ? 0x80 : 0x83;  // recursion available; no error or no such name
      r[6] = 0;
      r[7] = has_ ? 1 : 0;
      std::memset(r + 8, 0, 4);
      size_t out = end;
      if (has_) {
        const unsigned char record[] = {0xC0, 0x0C, 0x00, 0x1C, 0x00, 0x01, 0, 0, 0, 60, 0, 16};
        std::memcpy(r + out, record, sizeof(record));
        out += sizeof(record);
        std::memcpy(r + out, address_.s6_addr, 16);
        out += 16;
      }
      sendto(fd_, r, out, 0, reinterpret_cast<sockaddr*>(&from), n);
    }
  }

  int fd_ = -1;
  unsigned short port_ = 0;
  bool has_ = false;
  in6_addr address_{};
  std::atomic<bool> stop_{false};
  std::atomic<int> questions_{0};
  std::thread thread_;
};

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
  ASSERT_TRUE(waitUntil(loop, [&] { return loop.context().networkMonitor()->queriesStarted() >= kQueries; }));
  double elapsedMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  int started = 0;
  loop.runSync([&] { started = loop.context().networkMonitor()->queriesStarted(); });
  // Query k waits 20 * 2^(k-2) ms after the previous failure: n queries take
  // at least 20 * (2^(n-1) - 1) ms, so the count grows with the logarithm of
  // the time. Timers never fire early, so this bound cannot flake.
  EXPECT_GE(elapsedMs, 20.0 * ((1 << (started - 1)) - 1));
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
