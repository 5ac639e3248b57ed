// The engine, call and cache services the reporting tests give the report,
// balancer and policy services: real sockets and HTTP on one event loop, the
// timers and clocks of a simulated timer source, the real parameter store,
// and a report cache and cache document kept here.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/commons/http_client.h"
#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/network_info.h"
#include "sdk/commons/sim_timer.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/commons/tests/loop_test_util.h"
#include "sdk/commons/udp_server.h"
#include "sdk/rtc/engine/rtc_parameters.h"
#include "sdk/rtc/report/report_context.h"
#include "sdk/rtc/report/report_settings.h"

namespace tavix {
namespace rtc {
namespace testing {

// Stands in for the engine, call and cache side of the reporting services. Sockets and HTTP
// clients run on the real event loop |engine|, while timers and the clock follow |sim| and move
// when a test advances it. What the services ask for (timers, URLs, DNS names, flushes, parameter
// texts) is recorded in public fields for the tests to check. What they read comes from the *Value
// fields, so a change by a test is seen at the next call.
class ReportTestHost : public ReportContext {
 public:
  ReportTestHost() : clockGuard_(sim) {}

  // Runs the real loop until |done| holds (generous deadline).
  bool pump(const std::function<bool()>& done, uint64_t limitMs = 20000) {
    // Simulated time stands still in here. A condition that waits for one of the services' timers
    // needs sim.advance() as well.
    return commons::testing::run_until(engine, done, limitMs);
  }
  // For giving stray traffic time to show up before a test states that nothing more came.
  void settle(uint64_t ms = 30) { commons::testing::run_for(engine, ms); }
  // Moves the simulated clock in steps, serving sockets in between.
  void advance(uint64_t ms, uint64_t step = 1000) {
    // The last step is cut to what is left: advance(2500) moves by 1000, 1000 and 500. |step| must
    // be above zero, or the loop would not end.
    for (uint64_t done = 0; done < ms; done += step) {
      sim.advance(std::min(step, ms - done));
      settle(5);
    }
  }

  // Settings that point every service at loopback and fix the random picks.
  static ReportSettings loopbackSettings() {
    ReportSettings s;
    s.reportFallback = {"127.0.0.1"};
    s.balancerFallback = "127.0.0.1";
    s.policyFallback = "127.0.0.1";
    s.seed = 17;
    return s;
  }

  // ReportContext
  std::string appId() const override { return appIdValue; }
  std::string deviceId() const override { return deviceIdValue; }
  std::string sdkVersion() const override { return sdkVersionValue; }
  std::unique_ptr<commons::udp_server_base> createUdpServer() override {
    return std::make_unique<commons::libevent::udp_server>(engine, nullptr);
  }
  // The period is recorded, and the timer belongs to |sim|, so it fires while a test advances the
  // clock and not while the loop runs.
  std::unique_ptr<commons::timer_base> createTimer(std::function<void()> fn, uint64_t ms) override {
    timerPeriods.push_back(ms);
    return sim.repeating(std::move(fn), ms);
  }
  std::unique_ptr<commons::http_client_base> createHttpClient(const std::string& url,
                                                              const std::string& host) override {
    urls.push_back(url);
    return std::make_unique<commons::libevent::http_client>(engine, url, host);
  }
  // A name in |dnsAnswers| is answered before this returns, so the caller's callback runs inside
  // its own call. Other queries stay open until answerDns(), and a second one for the same name
  // replaces the first callback. The result is null either way: the caller gets no parser object
  // to hold.
  std::unique_ptr<commons::dns_parser> queryDns(void*, const std::string& name, DnsCallback callback,
                                                bool cached) override {
    queried.push_back(name);
    queriedCached.push_back(cached);
    auto answer = dnsAnswers.find(name);
    if (answer != dnsAnswers.end()) {
      callback(0, answer->second);
      return nullptr;
    }
    pendingDns[name] = std::move(callback);
    return nullptr;
  }
  // Answers the last query of |name| that is still open.
  bool answerDns(const std::string& name, int error, const std::vector<std::string>& addresses) {
    auto it = pendingDns.find(name);
    if (it == pendingDns.end()) return false;
    // Taken out of the map before the call, because the callback may query the same name again;
    // erasing afterwards would remove that new query.
    DnsCallback cb = std::move(it->second);
    pendingDns.erase(it);
    cb(error, addresses);
    return true;
  }
  int networkType() const override { return networkTypeValue; }
  bool ipv6Only() const override { return ipv6OnlyValue; }
  NetworkSignal& networkChanged() override { return networkSignal; }
  PrefixSignal& dns64Responded() override { return prefixSignal; }
  int callMode() const override { return callModeValue; }
  uint32_t channelId() const override { return channelIdValue; }
  uint32_t joinValue() const override { return joinValueValue; }
  // Handed out by reference: the services change this very map, and tests fill and check it
  // directly.
  std::map<int64_t, cache::ReportCacheItem>& reportCache() override { return reportCacheValue; }
  // Counts the writes and saves nothing.
  void flushReportCache() override { ++reportFlushes; }
  cache::CacheDocument& cacheDocument() override { return document; }
  void flushCache() override { ++cacheFlushes; }
  int setNetworkParameters(const std::string& json) override {
    // Recorded before the store sees it, so texts the store refuses are listed too.
    appliedTexts.push_back(json);
    return store.onSetNetworkParameters(json, true);
  }

  commons::libevent::event_engine engine{false};
  commons::sim_timer_source sim;
  NetworkSignal networkSignal;
  PrefixSignal prefixSignal;
  RtcParameters store{nullptr};
  std::string appIdValue = "0123456789abcdef0123456789abcdef";
  std::string deviceIdValue = "MacBookPro11,5/x86_64/Darwin/10.12.6";
  std::string sdkVersionValue = "1.9.0";
  int networkTypeValue = commons::network::NETWORK_LAN;
  bool ipv6OnlyValue = false;
  int callModeValue = 0;
  uint32_t channelIdValue = 0;
  uint32_t joinValueValue = 0;
  std::map<int64_t, cache::ReportCacheItem> reportCacheValue;
  cache::CacheDocument document;
  int reportFlushes = 0;
  int cacheFlushes = 0;
  std::map<std::string, std::vector<std::string>> dnsAnswers;
  std::map<std::string, DnsCallback> pendingDns;
  std::vector<std::string> queried;
  std::vector<bool> queriedCached;
  std::vector<uint64_t> timerPeriods;
  std::vector<std::string> urls;
  std::vector<std::string> appliedTexts;

 private:
  // Declared last, so it is destroyed first and the clock is released while |sim| still exists.
  commons::scoped_clock_source clockGuard_;
};

}  // namespace testing
}  // namespace rtc
}  // namespace tavix
