// The engine's report service: the reporting side's context face over the
// engine context (its loop, name resolution, network monitor, cache manager,
// the parameter store's network form and the call context), and the maker the
// engine uses on first need of getReportService(). Reporting lies below the
// engine, so the two meet here, in the layer that sees both.
#pragma once

#include <memory>
#include <string>

#include "sdk/rtc/engine/call_context_api.h"
#include "sdk/rtc/engine/rtc_context.h"
#include "sdk/rtc/report/report_context.h"
#include "sdk/rtc/report/report_service.h"
#include "sdk/rtc/report/report_settings.h"

namespace tavix {
namespace rtc {

class EngineReportContext : public ReportContext {
 public:
  explicit EngineReportContext(RtcContext& context) : context_(context) {}

  std::string appId() const override { return context_.appId(); }
  std::string deviceId() const override { return context_.deviceId(); }
  std::string sdkVersion() const override;
  std::unique_ptr<commons::udp_server_base> createUdpServer() override;
  std::unique_ptr<commons::timer_base> createTimer(std::function<void()> fn, uint64_t ms) override;
  std::unique_ptr<commons::http_client_base> createHttpClient(const std::string& url,
                                                              const std::string& host) override;
  std::unique_ptr<commons::dns_parser> queryDns(void* owner, const std::string& name, DnsCallback callback,
                                                bool cached) override;

  int networkType() const override { return context_.currentNetwork().network_type; }
  bool ipv6Only() const override { return context_.currentNetwork().ipv6_only(); }
  NetworkSignal& networkChanged() override;
  PrefixSignal& dns64Responded() override;

  int callMode() const override;
  uint32_t channelId() const override;
  uint32_t joinValue() const override;

  std::map<int64_t, cache::ReportCacheItem>& reportCache() override;
  void flushReportCache() override { context_.cache().flushReportCache(); }
  cache::CacheDocument& cacheDocument() override { return context_.cache().cache; }
  void flushCache() override { context_.cache().flush(); }

  int setNetworkParameters(const std::string& json) override {
    return context_.parameters().onSetNetworkParameters(json, false);
  }

 private:
  RtcContext& context_;
  // Stand in for the monitor's signals while the engine has no monitor (the
  // monitor goes before the report service when the engine stops).
  NetworkSignal networkChanged_;
  PrefixSignal dns64Responded_;
};

// The engine context's IReportService: the context face and the service on it.
class EngineReportService : public IReportService {
 public:
  EngineReportService(RtcContext& context, const ReportSettings& settings)
      : context_(context), service_(context_, settings) {}

  int sendReport(const void* data, size_t length, int level, int retries) override {
    return service_.sendReport(data, length, level, retries);
  }
  uint32_t sentBytes() const override { return service_.sentBytes(); }
  int ackedPercent() const override { return service_.ackedPercent(); }
  int maxDnsParseTime() const override { return service_.maxDnsParseTime(); }
  void printStats() const override { service_.printStats(); }
  ReportService& service() { return service_; }

 private:
  EngineReportContext context_;
  ReportService service_;
};

// Registers the maker with the engine. The library does it once at load;
// calling it again changes nothing.
void registerEngineReportService();
// Where services made from now on find their servers (the product keeps the
// defaults; tests point them at loopback peers).
// The same settings name the policy server.
void setEngineReportSettings(const ReportSettings& settings);
ReportSettings engineReportSettings();
// The process's settings with |given| addresses in place of the built-in
// ones (of |context|'s engine: the ones it was started with).
ReportSettings engineReportSettings(const ServiceAddresses& given);
ReportSettings engineReportSettings(const RtcContext& context);

}  // namespace rtc
}  // namespace tavix
