// The engine's persistent caches: the engine core's document ("tavixsdk.dat":
// resolved server addresses per network, session ids of the last call, the
// cached policy, the installation id) and the document of undelivered reports
// ("tavixreport.dat"). Both are loaded when the engine context is built and
// written on flush and at destruction; name resolution asks the address cache
// first. Files are replaced whole: written beside the old one and renamed over
// it, so a crash leaves the old or the new file, never a mix.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cache_items_types.h"
#include "sdk/commons/name_resolution.h"
#include "sdk/commons/network_info.h"

namespace tavix {
namespace rtc {

// What the cache manager takes from the engine context.
class CacheServices {
 public:
  using DnsCallback = std::function<void(int error, std::vector<std::string> addresses)>;
  virtual ~CacheServices() = default;
  virtual std::string dataDir() const = 0;
  // The network monitor's current network.
  virtual commons::network::network_info_t networkInfo() const = 0;
  // Local addresses of the interfaces of a network type, loopback excluded.
  virtual std::vector<std::string> localAddresses(int networkType) const = 0;
  // The resolver without the cache; null when no resolution could start.
  virtual std::unique_ptr<commons::dns_parser> resolve(void* owner, const std::string& name, DnsCallback callback) = 0;
};

class CacheManager {
 public:
  using DnsCallback = CacheServices::DnsCallback;

  static constexpr const char* kCacheFile = "tavixsdk.dat";
  static constexpr const char* kReportFile = "tavixreport.dat";
  static constexpr int64_t kDnsLifetimeSec = 86400;

  explicit CacheManager(CacheServices& services);
  ~CacheManager();
  CacheManager(const CacheManager&) = delete;
  CacheManager& operator=(const CacheManager&) = delete;

  bool initialize();
  bool load();
  bool loadReport();
  bool save();
  bool flush() { return save(); }
  void flushReportCache();

  std::string getCurrentNetworkCacheKey() const;
  bool getCachedAddressList(const std::string& key, const std::string& name, std::vector<std::string>& out) const;
  std::unique_ptr<commons::dns_parser> getDnsAddress(void* owner, const std::string& name, DnsCallback callback);
  const std::string& getInstallId();

  // "/" joins directory and name unless the directory ends in "/" or "\".
  static std::string joinPath(const std::string& dir, const std::string& name);
  // A dotted quad other than "0.0.0.0", or any text with ':'.
  static bool usableAddress(const std::string& text);

  const std::string& cachePath() const { return cachePath_; }
  const std::string& reportPath() const { return reportPath_; }

  cache::CacheDocument cache;
  cache::ReportCacheDocument reportCache;

 private:
  void storeAnswer(const std::string& key, const std::string& name, const std::vector<std::string>& addresses);
  void dropExpiredAddresses();

  CacheServices& services_;
  std::string cachePath_;
  std::string reportPath_;
};

}  // namespace rtc
}  // namespace tavix
