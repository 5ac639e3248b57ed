// What the report service, the load-balancer client and the policy service
// take from the engine context, its network monitor and cache manager, the
// call context and the parameter store. Reporting lies below all of them:
// they implement this face (the engine context in the product), tests
// implement it with a real loop and sockets and simulated clocks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cache_items_types.h"
#include "sdk/commons/http_client.h"
#include "sdk/commons/io_engine.h"
#include "sdk/commons/name_resolution.h"
#include "sdk/commons/udp_server.h"
#include "sdk/sigslot/sigslot.h"

namespace tavix {
namespace rtc {

class ReportContext {
 public:
  using DnsCallback = std::function<void(int error, std::vector<std::string> addresses)>;
  using NetworkSignal = sigslot::signal<sigslot::thread::st, bool, int, int>;
  using PrefixSignal = sigslot::signal<sigslot::thread::st>;

  virtual ~ReportContext() = default;

  // Engine context.
  virtual std::string appId() const = 0;
  // The device description text (model, kernel, system name and version).
  virtual std::string deviceId() const = 0;
  virtual std::string sdkVersion() const = 0;
  // Not bound; null without an event loop.
  virtual std::unique_ptr<commons::udp_server_base> createUdpServer() = 0;
  // Calls |fn| every |ms| until destroyed; may be destroyed inside |fn|.
  virtual std::unique_ptr<commons::timer_base> createTimer(std::function<void()> fn, uint64_t ms) = 0;
  // A one-shot GET that sends |host| as its Host header; null without a loop.
  virtual std::unique_ptr<commons::http_client_base> createHttpClient(const std::string& url,
                                                                      const std::string& host) = 0;
  // With |cached| a cached answer may come before this returns (the handle is
  // then null). Dropping the handle cancels.
  virtual std::unique_ptr<commons::dns_parser> queryDns(void* owner, const std::string& name, DnsCallback callback,
                                                        bool cached) = 0;

  // Network monitor.
  virtual int networkType() const = 0;
  virtual bool ipv6Only() const = 0;
  // (IPv6-only changed, old type, new type).
  virtual NetworkSignal& networkChanged() = 0;
  // A NAT64 prefix was learnt.
  virtual PrefixSignal& dns64Responded() = 0;

  // Call context (task context 2): 0 idle, 1 in a call, 2 echo test.
  virtual int callMode() const = 0;
  virtual uint32_t channelId() const = 0;
  virtual uint32_t joinValue() const = 0;

  // Cache manager.
  virtual std::map<int64_t, cache::ReportCacheItem>& reportCache() = 0;
  virtual void flushReportCache() = 0;
  virtual cache::CacheDocument& cacheDocument() = 0;
  virtual void flushCache() = 0;

  // The parameter store's network form: quiet, and the keys the network may
  // not write are refused by the store.
  virtual int setNetworkParameters(const std::string& json) = 0;
};

}  // namespace rtc
}  // namespace tavix
