// The engine's cache files: the bytes of a cache document or of a report
// document (the first byte picks which) read with the limits the cache
// manager reads its files with. A read document must write back and read
// again to the same document, and its addresses be looked up as the manager
// looks them up; a refused one must leave an empty document.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "sdk/rtc/cache/cache_manager.h"
#include "sdk/rtc/cache/compact_io.h"

namespace {

struct Services : tavix::rtc::CacheServices {
  std::string dataDir() const override { return std::string(); }
  tavix::commons::network::network_info_t networkInfo() const override {
    tavix::commons::network::network_info_t info;
    info.network_type = tavix::commons::network::NETWORK_WIFI;
    info.bssid = "aa:bb:cc:dd:ee:ff";
    return info;
  }
  std::vector<std::string> localAddresses(int) const override { return {}; }
  std::unique_ptr<tavix::commons::dns_parser> resolve(void*, const std::string&, DnsCallback) override {
    return nullptr;
  }
};

template <typename Document>
void RoundTrip(const Document& document) {
  std::string bytes;
  if (!tavix::rtc::cache::encodeCompact(document, &bytes)) kolvane::fuzz::Fail("a loaded document does not write");
  Document again;
  if (!tavix::rtc::cache::decodeCompact(bytes, tavix::rtc::cache::kCacheFileLimits, &again) || !(again == document))
    kolvane::fuzz::Fail("a written document does not read back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kolvane::fuzz::FuzzInput in(data, size);
  const bool report = in.ReadBool();
  const std::vector<uint8_t> file = in.ReadRest();
  Services services;
  {
    // Never initialised, so its paths stay empty and it writes nothing back.
    tavix::rtc::CacheManager manager(services);
    tavix::rtc::cache::CacheDocument cache;
    tavix::rtc::cache::ReportCacheDocument reports;
    std::string bytes(file.begin(), file.end());
    if (report) {
      if (tavix::rtc::cache::decodeCompact(bytes, tavix::rtc::cache::kCacheFileLimits, &reports)) {
        RoundTrip(reports);
      } else if (!(reports == tavix::rtc::cache::ReportCacheDocument())) {
        kolvane::fuzz::Fail("a refused report document is not empty");
      }
    } else {
      if (tavix::rtc::cache::decodeCompact(bytes, tavix::rtc::cache::kCacheFileLimits, &cache)) {
        RoundTrip(cache);
        manager.cache = cache;
        std::vector<std::string> addresses;
        for (const auto& network : cache.dnsList2)
          for (const auto& entry : network.second) manager.getCachedAddressList(network.first, entry.first, addresses);
      } else if (!(cache == tavix::rtc::cache::CacheDocument())) {
        kolvane::fuzz::Fail("a refused cache document is not empty");
      }
    }
  }
  return 0;
}
