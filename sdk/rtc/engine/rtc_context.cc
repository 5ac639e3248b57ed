/*
 * Holds the parts a started engine works with and lends them out. The constructor settles
 * identifiers and addresses, loads the cache and builds the io engine; startService adds name
 * resolution, the network monitor and the plug-in manager, and stopService takes them down again.
 * The create functions put timers, sockets and HTTP clients on that one io engine and return null
 * when it is absent. Host names go through queryDns, by way of the cache or straight to the parser
 * with the current network's DNS servers. Task contexts are owned here by id, and the notifier
 * hears of each one that comes or goes.
 */
#include "sdk/rtc/engine/rtc_context.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "sdk/commons/http_client.h"
#include "sdk/commons/log.h"
#include "sdk/commons/plugin_manager.h"
#include "sdk/commons/socket_address.h"
#include "sdk/commons/tcp_client.h"
#include "sdk/commons/udp_server.h"
#include "sdk/commons/utils.h"
#include "sdk/rtc/call_base/video_profile.h"
#include "sdk/rtc/engine/call_context_api.h"
#include "sdk/rtc/engine/network_monitor.h"

namespace tavix {
namespace rtc {

using commons::log;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;

// The cache gets a reference to this object before the fields declared after it exist, so it must
// not call back until the body runs cache_.initialize(). A null application id becomes an empty
// string.
RtcContext::RtcContext(IRtcEngineEx& engine, const RtcEngineContextEx& context)
    : appId_(context.appId != nullptr ? context.appId : ""),
      deviceId_(commons::device_id()),
      cache_(*this),
      notifier_(context.eventHandler, context.isExHandler),
      parameters_(&notifier_),
      engine_(engine) {
  // The result is not looked at here: RtcEngine::initializeEx makes the same reading first and
  // refuses the start when it fails.
  readServiceAddresses(context, &serviceAddresses_);
  // The cache is loaded only once the notifier and the store exist and the
  // data directory is known.
  dataDir_ = context.dataDir;
  cache_.initialize();
  // A constructor has no result to give, so the caller must test ioEngine() for null and
  // is_valid() afterwards, as RtcEngine::startService does.
  createNetworkEngineFactory(static_cast<commons::io_engine_factory::EngineType>(context.engineType));
  if (ioEngine_) {
    ioEngine_->set_priorities(4);
    std::string local;
    if (readLocalAddress(context, &local) && !local.empty()) {
      ioEngine_->set_local_address(local);
      log(LOG_FILTER_INFO, "UDP sockets bind to %s", local.c_str());
    }
  }
}

namespace {
// Guards the default address, which is shared by the whole process and set through a static
// function, so without regard to any engine's thread.
std::mutex g_defaultLocalLock;
std::string g_defaultLocalAddress;
}  // namespace

void RtcContext::setDefaultLocalAddress(const std::string& ip) {
  std::lock_guard<std::mutex> guard(g_defaultLocalLock);
  g_defaultLocalAddress = ip;
}

// The start setting wins, then the environment variable, then the process default. A variable that
// is set but empty counts as absent, so the default still applies.
bool RtcContext::readLocalAddress(const RtcEngineContextEx& context, std::string* out) {
  const char* fromEnvironment = context.localAddress.empty() ? std::getenv("KOLVANE_LOCAL_ADDRESS") : nullptr;
  std::string text = fromEnvironment != nullptr ? std::string(fromEnvironment) : context.localAddress;
  if (text.empty()) {
    std::lock_guard<std::mutex> guard(g_defaultLocalLock);
    text = g_defaultLocalAddress;
  }
  // Cleared before the check, so that a false result leaves an empty text and not an old one.
  out->clear();
  // Naming no address is a success; the constructor then leaves the io engine without a local
  // address.
  if (text.empty()) return true;
  // An address text alone: no port, no name.
  unsigned char bytes[sizeof(in6_addr)];
  // The parsed bytes are thrown away, as only the verdict matters. The buffer has the size of an
  // IPv6 address, which also holds the four bytes of an IPv4 one.
  if (inet_pton(AF_INET, text.c_str(), bytes) != 1 && inet_pton(AF_INET6, text.c_str(), bytes) != 1) return false;
  *out = text;
  return true;
}

bool RtcContext::readServiceAddresses(const RtcEngineContextEx& context, ServiceAddresses* out) {
  auto read = [](const std::string& given, const char* variable, ServiceAddress* address) {
    // The environment is asked only when the host gave nothing, so a setting from the host cannot
    // be overridden from outside.
    const char* fromEnvironment = given.empty() ? std::getenv(variable) : nullptr;
    return parseServiceAddress(fromEnvironment != nullptr ? std::string(fromEnvironment) : given, address);
  };
  ServiceAddresses addresses;
  bool ok = read(context.policyServer, "KOLVANE_POLICY_SERVER", &addresses.policy);
  // The read stands left of "&& ok" on purpose: the other way round, one failure would skip the
  // remaining addresses. The result is stored even when false is returned, so callers must heed
  // the return value.
  ok = read(context.recordingServer, "KOLVANE_RECORDING_SERVER", &addresses.recording) && ok;
  ok = read(context.reportServer, "KOLVANE_REPORT_SERVER", &addresses.report) && ok;
  ok = read(context.reportDiscoveryServer, "KOLVANE_REPORT_DISCOVERY_SERVER", &addresses.reportDiscovery) && ok;
  *out = addresses;
  return ok;
}

// Most parts are already gone when RtcEngine::stopService ran first; the resets here also serve a
// context dropped after a failed start, where nothing was stopped.
RtcContext::~RtcContext() {
  // The notifier must not keep a call context that goes here.
  for (auto& entry : taskContexts_) {
    notifier_.onTaskContextDestroyed(entry.second);
    delete entry.second;
  }
  taskContexts_.clear();
  // Reverse order of the fields; every io object made through the context is
  // gone by now, so the io engine may go last but the factory.
  dataStreams_.clear();
  pluginManager_.reset();
  networkMonitor_.reset();
  mediaEngineContext_.reset();
  profile_.reset();
  reportService_.reset();
  dns_.reset();
  // The io engine was made by the factory's creator and so goes before it.
  ioEngine_.reset();
  factory_.reset();
}

bool RtcContext::createNetworkEngineFactory(commons::io_engine_factory::EngineType type) {
  log(LOG_FILTER_INFO, "use %s engine", type == commons::io_engine_factory::ENGINE_EVENT ? "event" : "uv");
  factory_.reset(new commons::io_engine_factory(type));
  // A factory without an engine creator leaves the io engine null; the create functions below test
  // for that.
  ioEngine_.reset(factory_->engine_creator ? factory_->engine_creator() : nullptr);
  if (type == commons::io_engine_factory::ENGINE_EVENT && (!ioEngine_ || !ioEngine_->is_valid())) {
    log(LOG_FILTER_WARN, "switch to UV engine");
    factory_.reset(new commons::io_engine_factory(commons::io_engine_factory::ENGINE_UV));
    ioEngine_.reset();
  }
  return ioEngine_ && ioEngine_->is_valid();
}

// Runs as part of the first task on the engine thread. The plug-in manager comes last because
// plug-ins may call the API as soon as they start, and should find the rest in place.
void RtcContext::startService(const RtcEngineContextEx& context) {
  dns_.reset(new commons::dns_parser_manager(factory_ ? factory_->dns_creator : nullptr));
  // Emptied first, as reset(new ...) alone would build the new monitor while the old one still
  // lives. While the new one is being constructed the pointer is null, so currentNetwork() gives
  // an empty reading.
  networkMonitor_.reset();
  networkMonitor_.reset(new NetworkMonitor(*this));
  // Taken at once, so that the first queries already have DNS servers and an address family to
  // work with.
  networkMonitor_->updateNetworkInfo();
  pluginManager_.reset();
  pluginManager_.reset(new PluginManager(&engine_, context.pluginDir));
}

void RtcContext::stopService() {
  pluginManager_.reset();
  // Makes RtcEngine::run return from the loop, which the join in RtcEngine::stopService waits for.
  if (ioEngine_) ioEngine_->break_loop();
  networkMonitor_.reset();
  reportService_.reset();
  dns_.reset();
}

commons::timer_base* RtcContext::createTimer(std::function<void()>&& callback, uint64_t periodMs) {
  if (!ioEngine_) return nullptr;
  // The io engine passes the timer to its callback; the wrapper drops it, so a callback that must
  // free its timer has to keep the pointer itself.
  return ioEngine_->create_timer([fn = std::move(callback)](commons::timer_base*) { fn(); }, periodMs, true);
}

commons::udp_server_base* RtcContext::createUdpServer(
    std::function<void(commons::udp_server_base*, int)>&& onError) {
  if (!factory_ || !ioEngine_ || !factory_->udp_creator) return nullptr;
  return factory_->udp_creator(ioEngine_.get(), std::move(onError));
}

commons::tcp_client_base* RtcContext::createTcpClient(const commons::ip::sockaddr_t& remote,
                                                      commons::tcp_client_listener* listener, bool keepAlive) {
  if (!factory_ || !ioEngine_ || !factory_->tcp_creator) return nullptr;
  return factory_->tcp_creator(ioEngine_.get(), remote, listener, keepAlive);
}

commons::http_client_base* RtcContext::createHttpClient(const std::string& url, const std::string& host) {
  if (!factory_ || !ioEngine_ || !factory_->http_creator) return nullptr;
  commons::http_client_base* client = factory_->http_creator(ioEngine_.get(), url, host);
  // Before startService, or when the network reading lists no DNS servers, the client is returned
  // without this resolver being set.
  if (client != nullptr && dns_) {
    commons::network::network_info_t info = currentNetwork();
    if (!info.dns_list.empty()) {
      client->set_resolver(dns_.get(), info.dns_list, info.ipv6_only() ? AF_INET6 : AF_INET);
    }
  }
  return client;
}

// A null result has two meanings: the answer has already been delivered, or the query did not
// start. The caller can tell them apart only by whether its callback ran.
std::unique_ptr<commons::dns_parser> RtcContext::queryDns(void* owner, const std::string& host,
                                                          DnsCallback callback, bool useCache) {
  if (useCache) {
    return cache_.getDnsAddress(owner, host,
                                [cb = std::move(callback)](int error, std::vector<std::string> addresses) {
                                  cb(error, addresses);
                                });
  }
  if (!dns_) return nullptr;
  commons::network::network_info_t info = currentNetwork();
  // The parser may call back before create_parser returns. The flag is shared because the wrapper
  // is moved away while this function still has to read it.
  auto answered = std::make_shared<bool>(false);
  commons::dns_parser_manager::callback_t wrapper =
      [answered, cb = std::move(callback)](int error, const std::vector<std::string>& addresses) {
        *answered = true;
        cb(error, addresses);
      };
  int family = info.ipv6_only() ? AF_INET6 : AF_INET;
  if (!dns_->create_parser(owner, std::move(wrapper), ioEngine_.get(), host, &info.dns_list, family, SOCK_STREAM,
                           IPPROTO_TCP, 0)) {
    return nullptr;
  }
  // With the answer delivered there is nothing left to cancel, so no handle is made for a finished
  // query.
  if (*answered) return nullptr;
  return std::unique_ptr<commons::dns_parser>(new commons::dns_parser(dns_.get(), owner));
}

// The cache's way out to the network. It passes false for useCache, since going back into the
// cache from here would loop.
std::unique_ptr<commons::dns_parser> RtcContext::resolve(void* owner, const std::string& name,
                                                         CacheServices::DnsCallback callback) {
  return queryDns(owner, name,
                  [cb = std::move(callback)](int error, const std::vector<std::string>& addresses) {
                    cb(error, addresses);
                  },
                  false);
}

std::vector<std::string> RtcContext::localAddresses(int networkType) const {
  return commons::network::local_addresses(static_cast<commons::network::NetworkType>(networkType));
}

commons::network::network_info_t RtcContext::currentNetwork() const {
  if (!networkMonitor_) return commons::network::network_info_t();
  return networkMonitor_->networkInfo();
}

// Takes ownership of the context and deletes a former one with the same id, so the argument must
// be a new object and not the one already registered.
bool RtcContext::resetTaskContext(ITaskContext* context) {
  if (context == nullptr) return false;
  int id = context->getTaskContextId();
  auto it = taskContexts_.find(id);
  if (it != taskContexts_.end()) {
    ITaskContext* old = it->second;
    // The notifier is told while the old object still lives, and before the new one is announced
    // below.
    notifier_.onTaskContextDestroyed(old);
    taskContexts_.erase(it);
    delete old;
  }
  taskContexts_[id] = context;
  notifier_.onTaskContextCreated(context);
  return true;
}

// False just means that nothing was registered under the id, as when no call context was ever
// made.
bool RtcContext::removeTaskContext(int id) {
  auto it = taskContexts_.find(id);
  if (it == taskContexts_.end()) return false;
  ITaskContext* old = it->second;
  notifier_.onTaskContextDestroyed(old);
  taskContexts_.erase(it);
  delete old;
  return true;
}

ITaskContext* RtcContext::getTaskContext(int id) const {
  // A lookup with find, since the index operator would add a null entry for an unknown id and
  // cannot be used in a const method.
  auto it = taskContexts_.find(id);
  return it != taskContexts_.end() ? it->second : nullptr;
}

IEngineCallContext* RtcContext::callContext() const {
  // The cast gives null both for a missing context and for one of another type.
  return dynamic_cast<IEngineCallContext*>(getTaskContext(kCallTaskContextId));
}

IReportService* RtcContext::getReportService() {
  if (!reportService_) {
    // Without a maker nothing is stored, so a later call tries again and can succeed once one is
    // registered.
    if (ReportServiceFactory make = reportServiceFactory()) reportService_.reset(make(*this));
  }
  return reportService_.get();
}

// Does not return null: an empty profile is made on demand, so that a merge has something to merge
// into.
commons::cjson::JsonWrapper* RtcContext::getProfile() {
  if (!profile_) profile_.reset(new JsonWrapper());
  return profile_.get();
}

// Takes ownership and frees the profile held before, so pointers from getProfile() end here.
void RtcContext::setProfile(JsonWrapper* profile) { profile_.reset(profile); }

// Prefixes the names and writes them in one go: {"audioEngine":{"gain":3}} becomes
// {"che.audio.gain":3}. Members outside "audioEngine" are left alone.
void RtcContext::applyProfile() {
  if (!profile_ || !profile_->isValid()) return;
  JsonWrapper object(cJSON_CreateObject(), true);
  const cJSON* audio = cJSON_GetObjectItemCaseSensitive(profile_->node(), "audioEngine");
  if (cJSON_IsObject(audio)) {
    for (const cJSON* member = audio->child; member != nullptr; member = member->next) {
      if (member->string == nullptr || member->string[0] == '\0') continue;
      std::string key = std::string("che.audio.") + member->string;
      // A deep copy, because the member still belongs to the profile's own tree and cannot hang in
      // two trees.
      cJSON* copy = cJSON_Duplicate(member, 1);
      // The object owns the copy once it is added; if adding fails, nobody does, and it must be
      // freed here.
      if (copy != nullptr && !object.addItemToObject(key.c_str(), copy)) cJSON_Delete(copy);
    }
  }
  if (object.isValid()) parameters_.onSetParameters(object, false, true, true);
}

bool RtcContext::getVideoOptionsByProfile(int profile, bool swap, VideoNetOptions& options) {
  return VideoProfile::getVideoOptionsByProfile(profile, swap, options);
}

int RtcContext::setVideoProfileEx(int profile, int width, int height, int frameRate, int bitrate) {
  return VideoProfile::setVideoProfile(profile, width, height, frameRate, bitrate);
}

}  // namespace rtc
}  // namespace tavix
