#include "sdk/rtc/cache/cache_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sdk/commons/log.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/commons/utils.h"
#include "sdk/rtc/cache/compact_io.h"

namespace tavix {
namespace rtc {

namespace {

int64_t now_seconds() { return static_cast<int64_t>(commons::system_now_ms() / 1000); }

// Reads at most |limit| + 1 bytes, so that a larger file is seen as such.
bool read_file(const std::string& path, size_t limit, std::string& out, int& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  out.clear();
  char buffer[65536];
  while (out.size() <= limit) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (out.size() > limit) {
    error = EFBIG;
    return false;
  }
  return true;
}

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The new content goes to a temporary file in the same directory, is flushed
// to the disk and then renamed over the old file.
bool replace_file(const std::string& path, const std::string& bytes) {
  std::string temp = path + ".XXXXXX";
  int fd = ::mkstemp(&temp[0]);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0644) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

template <typename Document>
bool load_document(const std::string& path, Document& document, int& error) {
  std::string bytes;
  error = 0;
  if (!read_file(path, cache::kCacheFileLimits.maxBytes, bytes, error)) {
    document = Document();
    return false;
  }
  if (!cache::decodeCompact(bytes, cache::kCacheFileLimits, &document)) {
    error = bytes.empty() ? ENODATA : EILSEQ;
    return false;
  }
  return true;
}

template <typename Document>
bool save_document(const std::string& path, const Document& document) {
  std::string bytes;
  return cache::encodeCompact(document, &bytes) && replace_file(path, bytes);
}

bool is_install_id(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

CacheManager::CacheManager(CacheServices& services) : services_(services) {}

CacheManager::~CacheManager() {
  save();
  flushReportCache();
}

std::string CacheManager::joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  char last = dir.back();
  return last == '/' || last == '\\' ? dir + name : dir + "/" + name;
}

bool CacheManager::usableAddress(const std::string& text) {
  return commons::network::is_dotted_ipv4(text) || commons::network::is_ipv6_text(text);
}

bool CacheManager::initialize() {
  std::string dir = services_.dataDir();
  cachePath_ = joinPath(dir, kCacheFile);
  reportPath_ = joinPath(dir, kReportFile);
  if (!load()) cache = cache::CacheDocument();
  if (!loadReport()) reportCache = cache::ReportCacheDocument();
  return true;
}

bool CacheManager::load() {
  uint64_t start = commons::steady_now_ms();
  int error = 0;
  bool ok = load_document(cachePath_, cache, error);
  int elapsed = static_cast<int>(commons::steady_now_ms() - start);
  if (ok) {
    commons::log(commons::LOG_FILTER_INFO, "CacheManager: load cache from storage elapsed %d", elapsed);
  } else {
    commons::log(commons::LOG_FILTER_WARN, "CacheManager: load cache from storage error, err=%d elapsed %d", error,
                 elapsed);
  }
  return ok;
}

bool CacheManager::loadReport() {
  uint64_t start = commons::steady_now_ms();
  int error = 0;
  bool ok = load_document(reportPath_, reportCache, error);
  int elapsed = static_cast<int>(commons::steady_now_ms() - start);
  if (ok) {
    commons::log(commons::LOG_FILTER_INFO, "CacheManager: load report cache from storage elapsed %d", elapsed);
  } else {
    // The first start has no file yet, and the cache starts empty: a
    // warning, as for the other cache.
    commons::log(commons::LOG_FILTER_WARN, "CacheManager: load report cache from storage error, err=%d elapsed %d",
                 error, elapsed);
  }
  return ok;
}

void CacheManager::dropExpiredAddresses() {
  int64_t now = now_seconds();
  for (auto network = cache.dnsList2.begin(); network != cache.dnsList2.end();) {
    for (auto entry = network->second.begin(); entry != network->second.end();) {
      bool expired = entry->second.expired != 0 && entry->second.expired < now;
      entry = expired ? network->second.erase(entry) : std::next(entry);
    }
    network = network->second.empty() ? cache.dnsList2.erase(network) : std::next(network);
  }
}

bool CacheManager::save() {
  uint64_t start = commons::steady_now_ms();
  // Entries of networks left long ago would otherwise pile up run after run.
  dropExpiredAddresses();
  bool ok = !cachePath_.empty() && save_document(cachePath_, cache);
  commons::log(commons::LOG_FILTER_INFO, "CacheManager: save cache to storage elapsed %d",
               static_cast<int>(commons::steady_now_ms() - start));
  return ok;
}

void CacheManager::flushReportCache() {
  uint64_t start = commons::steady_now_ms();
  reportCache.__isset.reportCacheList = true;
  if (!reportPath_.empty()) save_document(reportPath_, reportCache);
  commons::log(commons::LOG_FILTER_INFO, "CacheManager: save report cache to storage elapsed %d",
               static_cast<int>(commons::steady_now_ms() - start));
}

std::string CacheManager::getCurrentNetworkCacheKey() const {
  commons::network::network_info_t info = services_.networkInfo();
  switch (info.network_type) {
    case commons::network::NETWORK_WIFI:
      return info.bssid;
    case commons::network::NETWORK_LAN:
    case commons::network::NETWORK_2G:
    case commons::network::NETWORK_3G:
    case commons::network::NETWORK_4G: {
      std::vector<std::string> addresses = services_.localAddresses(info.network_type);
      return addresses.empty() ? std::string() : addresses.front();
    }
    default:
      commons::log(commons::LOG_FILTER_WARN, "cannot get network cache key");
      return std::string();
  }
}

bool CacheManager::getCachedAddressList(const std::string& key, const std::string& name,
                                        std::vector<std::string>& out) const {
  if (key.empty()) return false;
  auto network = cache.dnsList2.find(key);
  if (network == cache.dnsList2.end()) return false;
  auto entry = network->second.find(name);
  if (entry == network->second.end()) return false;
  const cache::DnsItem2& item = entry->second;
  if (item.expired != 0 && item.expired < now_seconds()) return !out.empty();
  for (const std::string& address : item.ipList) {
    if (!usableAddress(address)) continue;
    out.push_back(address);
    commons::log(commons::LOG_FILTER_DEBUG, "[cm] load key '%s' dns '%s' ip '%s'", key.c_str(), name.c_str(),
                 address.c_str());
  }
  return !out.empty();
}

std::unique_ptr<commons::dns_parser> CacheManager::getDnsAddress(void* owner, const std::string& name,
                                                                  DnsCallback callback) {
  std::string key = getCurrentNetworkCacheKey();
  std::vector<std::string> addresses;
  if (getCachedAddressList(key, name, addresses)) {
    callback(0, std::move(addresses));
    return nullptr;
  }
  return services_.resolve(owner, name, [this, key, name, callback](int error, std::vector<std::string> answer) {
    callback(error, answer);
    storeAnswer(key, name, answer);
  });
}

void CacheManager::storeAnswer(const std::string& key, const std::string& name,
                               const std::vector<std::string>& addresses) {
  if (key.empty()) return;
  if (addresses.empty()) {
    auto network = cache.dnsList2.find(key);
    if (network != cache.dnsList2.end()) network->second.erase(name);
    return;
  }
  cache.__isset.dnsList2 = true;
  cache::DnsItem2& item = cache.dnsList2[key][name];
  item.ipList.clear();
  for (const std::string& address : addresses) {
    if (!usableAddress(address)) continue;
    item.ipList.push_back(address);
    commons::log(commons::LOG_FILTER_DEBUG, "[cm] save key '%s' dns '%s' ip '%s'", key.c_str(), name.c_str(),
                 address.c_str());
  }
  item.expired = now_seconds() + kDnsLifetimeSec;
}

const std::string& CacheManager::getInstallId() {
  // A damaged or foreign value is replaced like a missing one.
  if (!is_install_id(cache.installId)) {
    cache.__set_installId(commons::uuid());
    flush();
  }
  return cache.installId;
}

}  // namespace rtc
}  // namespace tavix
