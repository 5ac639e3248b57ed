// The engine's makers of the call reporter and the rating report, registered
// with the call layer when the library loads.
#include "chat_engine/loader/chat_engine_lib.h"
#include "sdk/commons/cpu_usage.h"
#include "sdk/rtc/call/call_manager.h"
#include "sdk/rtc/call/engine_call_context.h"
#include "sdk/rtc/engine/api/rtc_engine.h"
#include "sdk/rtc/report/call/call_reporter.h"
#include "sdk/rtc/report/call/monitor_pinger.h"
#include "sdk/rtc/report/call/system_monitor.h"

namespace tavix {
namespace rtc {

namespace {

std::unique_ptr<ICallReporter> makeCallReporter(EngineCallContext& owner, CallContext& call) {
  RtcContext& context = owner.rtcContext();
  IReportService* service = context.getReportService();
  if (service == nullptr) return nullptr;
  CallReporter::Environment env;
  env.reportLevel = [&owner] { return owner.parameters().misc.reportLevel.value(); };
  env.activeLinkCount = [&call] {
    CallManager* manager = call.callManager();
    return manager ? manager->getActiveLinkCount() : 0;
  };
  env.maxDnsParseTime = [service] { return service->maxDnsParseTime(); };
  env.printStats = [service] { service->printStats(); };
  int build = 0;
  const char* version = IRtcEngineEx::getSdkVersion(&build);
  const char* source = context.engine().getSourceVersion();
  env.version = std::string(version ? version : "") + "_" + (source ? source : "");
  env.buildNumber = build;
  chatEngineLib.initialize();
  if (chatEngineLib.getChatEngineVersionEx != nullptr) {
    int cheBuild = 0;
    const char* cheVersion = chatEngineLib.getChatEngineVersionEx(&cheBuild);
    const char* cheSource =
        chatEngineLib.getChatEngineSourceVersion ? chatEngineLib.getChatEngineSourceVersion() : nullptr;
    env.chatEngineVersion = std::string(cheVersion ? cheVersion : "") + "_" + (cheSource ? cheSource : "");
    env.chatEngineBuildNumber = cheBuild;
  }
  env.networkInfo = [&context] { return context.currentNetwork(); };
  env.deviceId = context.deviceId();
  env.installId = [&context] { return context.cache().getInstallId(); };
  return std::make_unique<CallReporter>(call, *service, std::move(env));
}

std::unique_ptr<ISystemMonitor> makeSystemMonitor(EngineCallContext& owner, CallContext& call) {
  RtcContext& context = owner.rtcContext();
  SystemMonitor::Environment env = samplerEnvironment(std::make_shared<commons::cpu_usage>());
  env.reportCacheSize = [&context] {
    return static_cast<uint32_t>(context.cache().reportCache.reportCacheList.size());
  };
  env.ackedPercent = [&context] {
    IReportService* service = context.reportServiceIfMade();
    return service ? service->ackedPercent() : 0;
  };
  env.gateway = [&context] {
    auto info = context.currentNetwork();
    return info.ipv6_only() ? info.gateway_ip6 : info.gateway_ip4;
  };
  env.makePinger = [&context](SystemMonitor::PingCallback callback) {
    return makeLoopPinger(context.ioEngineFactory(), context.ioEngine(), std::move(callback));
  };
  return std::make_unique<SystemMonitor>(call, std::move(env));
}

int sendRating(EngineCallContext& owner, const std::string& callId, int rating, const std::string& description) {
  RtcContext& context = owner.rtcContext();
  IReportService* service = context.getReportService();
  if (service == nullptr) return -4;
  return sendCallRating(
      context.appId(), callId, rating, description,
      [service](const void* data, size_t length, int level, int retries) {
        return service->sendReport(data, length, level, retries);
      });
}

// The module's whole-archive link keeps this object, so loading the library
// registers the makers before any engine starts.
struct Registrar {
  Registrar() { registerCallReportMakers(); }
} g_registrar;

}  // namespace

void registerCallReportMakers() {
  CallReportMakers makers = callReportMakers();
  makers.reporter = &makeCallReporter;
  makers.monitor = &makeSystemMonitor;
  makers.rating = &sendRating;
  setCallReportMakers(makers);
}

}  // namespace rtc
}  // namespace tavix
