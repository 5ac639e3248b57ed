// The engine and call services the lookup tests give the lookup client, the
// last-mile test: real sockets on one event loop,
// timers and clocks of a simulated timer source, recorded notices.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/network_info.h"
#include "sdk/commons/sim_timer.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/commons/tcp_client.h"
#include "sdk/commons/tests/loop_test_util.h"
#include "sdk/commons/udp_server.h"
#include "sdk/rtc/call/lookup_services.h"

namespace tavix {
namespace rtc {
namespace testing {

// Getters answer from the public fields below, which a test sets beforehand, and setters and
// notices leave their values there to be checked. Nothing is locked: the host, its loop and the
// code under test belong to one thread. Sockets and timers handed out are built on engine and sim,
// so whatever holds them must be destroyed before the host.
class LookupTestHost : public LookupServices {
 public:
  using DnsCallback = LookupServices::DnsCallback;

  LookupTestHost() : clockGuard_(sim) {}

  // Runs the real loop until |done| holds (generous deadline) .
  bool pump(const std::function<bool()>& done, uint64_t limitMs = 10000) {
    // The simulated clock stands still meanwhile, so timers made by createTimer do not fire during
    // the wait.
    return commons::testing::run_until(engine, done, limitMs);
  }
  // Lets socket traffic settle without moving the simulated clock.
  void settle(uint64_t ms = 50) { commons::testing::run_for(engine, ms); }
  // Moves the simulated clock in steps of |step|, serving sockets in between.
  void advance(uint64_t ms, uint64_t step = 1000) {
    // The last step is cut to what remains: 2500 ms in steps of 1000 moves 1000, 1000 and 500.
    // Sockets are served for 20 real ms after a step, so a reply is read at the step's end; pass a
    // smaller step when timers and replies must interleave. A step of 0 would never finish.
    for (uint64_t done = 0; done < ms; done += step) {
      sim.advance(std::min(step, ms - done));
      settle(20);
    }
  }

  // LookupServices
  std::string appId() const override { return appIdValue; }
  std::unique_ptr<commons::udp_server_base> createUdpServer() override {
    if (!hasEventLoop) return nullptr;
    return std::make_unique<commons::libevent::udp_server>(engine, nullptr);
  }
  std::unique_ptr<commons::tcp_client_base> createTcpClient(const commons::ip::sockaddr_t& to,
                                                            commons::tcp_client_listener* listener) override {
    // Counted before the loop check, so refused requests count too.
    ++tcpClientsMade;
    if (!hasEventLoop) return nullptr;
    return std::make_unique<commons::libevent::tcp_client>(engine, to, listener, false);
  }
  std::unique_ptr<commons::timer_base> createTimer(std::function<void()> fn, uint64_t ms) override {
    // Runs on simulated time: the function is called from sim.advance, not from the event loop.
    return sim.repeating(std::move(fn), ms);
  }
  std::unique_ptr<commons::dns_parser> queryDns(void*, const std::string& name, DnsCallback callback,
                                                bool cached) override {
    queriedNames.push_back(name);
    queriedCached.push_back(cached);
    // No answer comes by itself: the test calls pendingDns when it wants one. A second query
    // replaces the first callback, though both names stay recorded. The callback also outlives
    // whoever asked, so it must not be called once that object is gone.
    pendingDns = std::move(callback);
    return nullptr;
  }
  int networkType() const override { return networkTypeValue; }
  bool ipv6Only() const override { return ipv6OnlyValue; }
  void updateIpv6Prefix(const std::string& address) override { prefixOffers.push_back(address); }
  call_signal<bool, int, int>* networkMonitorChanged() override { return &monitorChanged; }
  void onSignalStrenth(int level) override { levels.push_back(level); }
  SignalCollection& signals() override { return signalCollection; }
  int connectionState() const override { return state; }
  void setConnectionState(int s) override { state = s; }
  std::shared_ptr<commons::port_allocator> portAllocator() override { return allocator; }
  // The host keeps ownership; null, the default, stands for no proxy.
  const commons::socks5_client* proxy() const override { return proxyValue.get(); }
  std::string channelName() const override { return channel; }
  uint32_t uid() const override { return uidValue; }
  bool joined() const override { return joinedValue; }
  uint64_t joinTime() const override { return joinTimeValue; }
  void setRegion(int r) override { region = r; }
  void setAppTag(const std::string& tag) override { appTag = tag; }
  void setServerTime(uint64_t serverMs, uint64_t localMs) override { serverTime = {serverMs, localMs}; }
  uint32_t joinRecordValue() const override { return joinRecord; }
  void setJoinRecordValue(uint32_t v) override { joinRecord = v; }
  std::vector<std::string> vocsList() const override { return vocs; }
  uint16_t vocsPort() const override { return vocsPortValue; }
  std::vector<std::string> vosList() const override { return vos; }
  uint16_t vosPort() const override { return vosPortValue; }
  bool videoEnabled() const override { return video; }
  std::pair<int, bool> videoProfile() const override { return profile; }
  void onRenewChannelKey(void* owner, std::function<void(const std::string&)> handler) override {
    // One handler for an owner: registering again replaces the earlier one.
    renewHandlers[owner] = std::move(handler);
  }
  // An owner must be forgotten before it dies, or renewKey would still call its handler.
  // Forgetting an unknown owner does nothing.
  void forget(void* owner) override { renewHandlers.erase(owner); }
  void renewKey(const std::string& key) {
    // Works on a copy because a handler may register or forget owners, which would change the map
    // under the loop. A handler forgotten during the round is therefore still called in it.
    auto handlers = renewHandlers;
    for (auto& h : handlers) h.second(key);
  }

  commons::libevent::event_engine engine{false};
  commons::sim_timer_source sim;
  SignalCollection signalCollection;
  call_signal<bool, int, int> monitorChanged;
  // When false, both socket factories return null, as for an engine without a loop.
  bool hasEventLoop = true;
  std::string appIdValue = "0123456789abcdef0123456789abcdef";
  std::string channel = "demo";
  int networkTypeValue = commons::network::NETWORK_LAN;
  bool ipv6OnlyValue = false;
  int state = 2;
  std::shared_ptr<commons::port_allocator> allocator;
  std::unique_ptr<commons::socks5_client> proxyValue;
  uint32_t uidValue = 0;
  bool joinedValue = false;
  uint64_t joinTimeValue = 0;
  int region = -1;
  std::string appTag;
  // Server time first, then the local time it was paired with.
  std::pair<uint64_t, uint64_t> serverTime{0, 0};
  uint32_t joinRecord = 0;
  std::vector<std::string> vocs;
  uint16_t vocsPortValue = 0;
  std::vector<std::string> vos;
  uint16_t vosPortValue = 4001;
  bool video = false;
  std::pair<int, bool> profile{30, false};
  std::map<void*, std::function<void(const std::string&)>> renewHandlers;
  std::vector<std::string> queriedNames;
  // Same index as queriedNames.
  std::vector<bool> queriedCached;
  DnsCallback pendingDns;
  std::vector<std::string> prefixOffers;
  std::vector<int> levels;
  int tcpClientsMade = 0;

 private:
  // Declared last, so it is made after sim and released before it; the clock source never refers
  // to a destroyed sim.
  commons::scoped_clock_source clockGuard_;
};

}  // namespace testing
}  // namespace rtc
}  // namespace tavix
