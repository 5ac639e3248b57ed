#include "sdk/rtc/call/engine_report_service.h"

#include <functional>
#include <mutex>

#include "sdk/rtc/call/engine_call_context.h"
#include "sdk/rtc/engine/api/rtc_engine.h"
#include "sdk/rtc/engine/network_monitor.h"

namespace tavix {
namespace rtc {

std::string EngineReportContext::sdkVersion() const {
  const char* version = IRtcEngineEx::getSdkVersion(nullptr);
  return version != nullptr ? version : "";
}

std::unique_ptr<commons::udp_server_base> EngineReportContext::createUdpServer() {
  // Send errors show as missing acknowledgements; the service resends.
  return std::unique_ptr<commons::udp_server_base>(
      context_.createUdpServer([](commons::udp_server_base*, int) {}));
}

std::unique_ptr<commons::timer_base> EngineReportContext::createTimer(std::function<void()> fn, uint64_t ms) {
  return std::unique_ptr<commons::timer_base>(context_.createTimer(std::move(fn), ms));
}

std::unique_ptr<commons::http_client_base> EngineReportContext::createHttpClient(const std::string& url,
                                                                                 const std::string& host) {
  return std::unique_ptr<commons::http_client_base>(context_.createHttpClient(url, host));
}

std::unique_ptr<commons::dns_parser> EngineReportContext::queryDns(void* owner, const std::string& name,
                                                                   DnsCallback callback, bool cached) {
  return context_.queryDns(
      owner, name,
      [callback = std::move(callback)](int error, const std::vector<std::string>& addresses) {
        callback(error, addresses);
      },
      cached);
}

ReportContext::NetworkSignal& EngineReportContext::networkChanged() {
  if (NetworkMonitor* monitor = context_.networkMonitor()) return monitor->networkChanged;
  return networkChanged_;
}

ReportContext::PrefixSignal& EngineReportContext::dns64Responded() {
  if (NetworkMonitor* monitor = context_.networkMonitor()) return monitor->dns64Responded;
  return dns64Responded_;
}

int EngineReportContext::callMode() const {
  IEngineCallContext* call = context_.callContext();
  return call != nullptr ? call->mode() : 0;
}

uint32_t EngineReportContext::channelId() const {
  auto* call = dynamic_cast<EngineCallContext*>(context_.callContext());
  return call != nullptr ? call->call().cid() : 0;
}

uint32_t EngineReportContext::joinValue() const {
  auto* call = dynamic_cast<EngineCallContext*>(context_.callContext());
  return call != nullptr ? call->call().joinRecordValue() : 0;
}

std::map<int64_t, cache::ReportCacheItem>& EngineReportContext::reportCache() {
  return context_.cache().reportCache.reportCacheList;
}

// ---- registration -----------------------------------------------------------------

namespace {

std::mutex g_settingsLock;
ReportSettings g_settings;

IReportService* makeEngineReportService(RtcContext& context) {
  return new EngineReportService(context, engineReportSettings(context));
}

// A given address names the service's host; an address (not a name) is also
// its fallback, so the service reaches it with no name lookup at all.
void pointAt(const ServiceAddress& given, std::string* host, uint16_t* port,
             const std::function<void(const std::string&)>& setFallback) {
  if (given.empty()) return;
  *host = given.host;
  if (given.port != 0) *port = given.port;
  if (given.literal) setFallback(given.host);
}

// The module's whole-archive link keeps this object, so loading the library
// registers the maker before any engine starts.
struct Registrar {
  Registrar() { registerEngineReportService(); }
} g_registrar;

}  // namespace

void registerEngineReportService() { setReportServiceFactory(&makeEngineReportService); }

void setEngineReportSettings(const ReportSettings& settings) {
  std::lock_guard<std::mutex> lock(g_settingsLock);
  g_settings = settings;
}

ReportSettings engineReportSettings() {
  std::lock_guard<std::mutex> lock(g_settingsLock);
  return g_settings;
}

ReportSettings engineReportSettings(const RtcContext& context) {
  return engineReportSettings(context.serviceAddresses());
}

ReportSettings engineReportSettings(const ServiceAddresses& given) {
  ReportSettings settings = engineReportSettings();
  pointAt(given.report, &settings.reportHost, &settings.reportPort,
          [&](const std::string& ip) { settings.reportFallback = {ip}; });
  pointAt(given.reportDiscovery, &settings.balancerHost, &settings.balancerPort,
          [&](const std::string& ip) { settings.balancerFallback = ip; });
  pointAt(given.policy, &settings.policyHost, &settings.policyPort,
          [&](const std::string& ip) { settings.policyFallback = ip; });
  return settings;
}

}  // namespace rtc
}  // namespace tavix
