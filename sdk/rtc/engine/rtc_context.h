// The one context of a started engine: identifiers, the persistent cache,
// the io engine with its factory, name resolution, the notifier, the
// parameter store, the device profile, the network monitor, the encryption
// plug-in manager, the report service, the data streams and the registered
// task contexts (the call context is id 2).
//
// Everything runs on "RtcEngineThread" except construction and destruction
// (the thread that starts and releases the engine) and the three things the
// application's thread reaches while the engine runs: the notifier's handler,
// the data streams (their own lock) and the packet observer (an atomic).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "chat_engine/loader/media_engine_entries.h"
#include "sdk/commons/io_engine_factory.h"
#include "sdk/commons/json_wrapper.h"
#include "sdk/commons/name_resolution.h"
#include "sdk/commons/network_info.h"
#include "sdk/commons/socket_address.h"
#include "sdk/rtc/cache/cache_manager.h"
#include "sdk/rtc/engine/api/rtc_engine.h"
#include "sdk/rtc/engine/data_stream_manager.h"
#include "sdk/rtc/engine/engine_settings.h"
#include "sdk/rtc/engine/rtc_engine_notification.h"
#include "sdk/rtc/engine/rtc_parameters.h"
#include "sdk/rtc/engine/task_context.h"

namespace tavix {
namespace commons {
class udp_server_base;
class tcp_client_base;
class tcp_client_listener;
class http_client_base;
}  // namespace commons
namespace rtc {

class NetworkMonitor;
class PluginManager;
class IReportService;
class IEngineCallContext;
struct VideoNetOptions;

class RtcContext : public CacheServices {
 public:
  using DnsCallback = std::function<void(int, const std::vector<std::string>&)>;
  using JsonWrapper = commons::cjson::JsonWrapper;

  RtcContext(IRtcEngineEx& engine, const RtcEngineContextEx& context);
  ~RtcContext() override;

  // The service addresses of |context|, an empty one taken from its
  // environment variable; false when one cannot be read.
  static bool readServiceAddresses(const RtcEngineContextEx& context, ServiceAddresses* out);
  // The address the engine's UDP sockets bind to: the start setting, else
  // KOLVANE_LOCAL_ADDRESS; false when it is not an IP address.
  static bool readLocalAddress(const RtcEngineContextEx& context, std::string* out);
  // The address used when neither names one (the process's test network).
  static void setDefaultLocalAddress(const std::string& ip);
  RtcContext(const RtcContext&) = delete;
  RtcContext& operator=(const RtcContext&) = delete;

  // Name resolution, the network monitor (with its first reading) and the
  // plug-in manager.
  void startService(const RtcEngineContextEx& context);
  // Frees them, breaks the event loop and frees the report service.
  void stopService();
  // The factory and io engine of |type|; whether a valid io engine exists.
  bool createNetworkEngineFactory(commons::io_engine_factory::EngineType type);

  // A repeating timer (first after |periodMs|) owned by the caller; a
  // one-shot time-out frees it in its own callback. Null without io engine.
  commons::timer_base* createTimer(std::function<void()>&& callback, uint64_t periodMs);
  commons::udp_server_base* createUdpServer(std::function<void(commons::udp_server_base*, int)>&& onError);
  commons::tcp_client_base* createTcpClient(const commons::ip::sockaddr_t& remote,
                                            commons::tcp_client_listener* listener, bool keepAlive);
  // |host| names the request's "Host" header; empty: the URL's own host.
  commons::http_client_base* createHttpClient(const std::string& url, const std::string& host);
  // Resolves |host| for |owner| (one pending query per owner). With
  // |useCache| the cache may answer at once (null result, callback already
  // run). Null, and no callback, when the query cannot start; the handle
  // cancels the query when dropped.
  std::unique_ptr<commons::dns_parser> queryDns(void* owner, const std::string& host, DnsCallback callback,
                                                bool useCache);

  bool resetTaskContext(ITaskContext* context);
  bool removeTaskContext(int id);
  ITaskContext* getTaskContext(int id) const;
  // The call context (task context 2), or null.
  IEngineCallContext* callContext() const;

  // Made on first use through the registered maker; null without one.
  IReportService* getReportService();
  // The same without making one.
  IReportService* reportServiceIfMade() const { return reportService_.get(); }
  JsonWrapper* getProfile();
  void setProfile(JsonWrapper* profile);
  // The profile's "audioEngine" members as quiet "che.audio." writes.
  void applyProfile();
  bool getVideoOptionsByProfile(int profile, bool swap, VideoNetOptions& options);
  int setVideoProfileEx(int profile, int width, int height, int frameRate, int bitrate);

  const std::string& appId() const { return appId_; }
  // Where this engine's policy, recording and report services are.
  const ServiceAddresses& serviceAddresses() const { return serviceAddresses_; }
  const std::string& deviceId() const { return deviceId_; }
  void setDeviceId(const std::string& id) { deviceId_ = id; }
  CacheManager& cache() { return cache_; }
  commons::io_engine_factory* ioEngineFactory() const { return factory_.get(); }
  commons::io_engine_base* ioEngine() const { return ioEngine_.get(); }
  commons::dns_parser_manager* nameResolution() const { return dns_.get(); }
  RtcEngineNotification& notifier() { return notifier_; }
  RtcParameters& parameters() { return parameters_; }
  NetworkMonitor* networkMonitor() const { return networkMonitor_.get(); }
  IRtcEngineEx& engine() { return engine_; }
  IPacketObserver* packetObserver() const { return packetObserver_.load(); }
  void setPacketObserver(IPacketObserver* observer) { packetObserver_.store(observer); }
  PluginManager* pluginManager() const { return pluginManager_.get(); }
  IMediaEngineContext* mediaEngineContext() const { return mediaEngineContext_.get(); }
  void setMediaEngineContext(IMediaEngineContext* context) { mediaEngineContext_.reset(context); }
  DataStreamManager& dataStreams() { return dataStreams_; }
  // The current network reading (empty, type -1, before the monitor exists).
  commons::network::network_info_t currentNetwork() const;

  // CacheServices.
  std::string dataDir() const override { return dataDir_; }
  commons::network::network_info_t networkInfo() const override { return currentNetwork(); }
  std::vector<std::string> localAddresses(int networkType) const override;
  std::unique_ptr<commons::dns_parser> resolve(void* owner, const std::string& name,
                                               CacheServices::DnsCallback callback) override;

 private:
  std::string appId_;
  ServiceAddresses serviceAddresses_;
  std::string deviceId_;
  std::string dataDir_;
  CacheManager cache_;
  std::unique_ptr<commons::io_engine_factory> factory_;
  std::unique_ptr<commons::io_engine_base> ioEngine_;
  std::unique_ptr<commons::dns_parser_manager> dns_;
  std::unordered_map<int, ITaskContext*> taskContexts_;
  std::unique_ptr<IReportService> reportService_;
  RtcEngineNotification notifier_;
  RtcParameters parameters_;
  std::unique_ptr<JsonWrapper> profile_;
  std::unique_ptr<IMediaEngineContext> mediaEngineContext_;
  std::unique_ptr<NetworkMonitor> networkMonitor_;
  IRtcEngineEx& engine_;
  std::atomic<IPacketObserver*> packetObserver_{nullptr};
  std::unique_ptr<PluginManager> pluginManager_;
  DataStreamManager dataStreams_;
};

}  // namespace rtc
}  // namespace tavix
