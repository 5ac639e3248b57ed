// Seeds of the cache file target: a cache document with every field (address
// entries of two networks, old entries, the policy, the ids) and a report
// document of a few unsent reports, each behind the byte that picks its kind.
#include <string>
#include <vector>

#include "cache_items_types.h"
#include "fuzz/seeds/seeds.h"
#include "sdk/rtc/cache/compact_io.h"

namespace {

template <typename Document>
std::vector<uint8_t> Seed(bool report, const Document& document) {
  std::string bytes;
  tavix::rtc::cache::encodeCompact(document, &bytes);
  std::vector<uint8_t> s{static_cast<uint8_t>(report ? 1 : 0)};
  s.insert(s.end(), bytes.begin(), bytes.end());
  return s;
}

}  // namespace

KOLVANE_FUZZ_SEEDS(cache) {
  namespace cache = tavix::rtc::cache;
  const char* target = "cache_file_fuzzer";
  cache::CacheDocument doc;
  cache::DnsItem2 entry;
  entry.expired = 1767225600;
  entry.ipList = {"10.0.0.1", "192.168.1.20", "fe80::1"};
  doc.dnsList2["aa:bb:cc:dd:ee:ff"]["ap.example"] = entry;
  entry.expired = 0;
  entry.ipList = {"127.0.0.1"};
  doc.dnsList2["10.1.2.3"]["report.example"] = entry;
  doc.__isset.dnsList2 = true;
  cache::DnsItem old;
  old.expired = 5;
  old.ipList = {0x0100007f, 0x0a000001};
  doc.dnsList["net"]["name"] = old;
  doc.__isset.dnsList = true;
  cache::Policy policy;
  policy.expired = 1767225600;
  policy.__set_params(R"({"rtc.audio.level":1})");
  doc.__set_policy(policy);
  doc.__set_lastSid("0123456789abcdef0123456789abcdef");
  doc.__set_failedSid("fedcba9876543210fedcba9876543210");
  doc.__set_installId("00112233445566778899AABBCCDDEEFF");
  doc.__set_netEngine(2);
  kolvane::fuzz::WriteSeed(target, "cache_document", Seed(false, doc));

  cache::ReportCacheDocument reports;
  for (int i = 0; i < 3; i++) {
    cache::ReportCacheItem item;
    item.sent_ts = 1767225600000 + i;
    item.payload = std::string(static_cast<size_t>(20 + 10 * i), static_cast<char>('a' + i));
    item.level = i;
    reports.reportCacheList[i] = item;
  }
  reports.__isset.reportCacheList = true;
  kolvane::fuzz::WriteSeed(target, "report_document", Seed(true, reports));
}
