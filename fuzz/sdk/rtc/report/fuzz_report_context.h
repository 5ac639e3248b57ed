// The reporting services' face for the fuzz targets: no sockets, timers, name
// resolution or HTTP; the caches kept in memory.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "sdk/commons/packer.h"
#include "sdk/rtc/report/report_context.h"

namespace tavix {
namespace rtc {
namespace fuzzing {

class FuzzReportContext : public ReportContext {
 public:
  std::string appId() const override { return "0123456789abcdef0123456789abcdef"; }
  std::string deviceId() const override { return "MacBookPro11,5/x86_64/Darwin/10.12.6"; }
  std::string sdkVersion() const override { return "1.9.0"; }
  std::unique_ptr<commons::udp_server_base> createUdpServer() override { return nullptr; }
  std::unique_ptr<commons::timer_base> createTimer(std::function<void()>, uint64_t) override { return nullptr; }
  std::unique_ptr<commons::http_client_base> createHttpClient(const std::string&, const std::string&) override {
    return nullptr;
  }
  std::unique_ptr<commons::dns_parser> queryDns(void*, const std::string&, DnsCallback, bool) override {
    return nullptr;
  }
  int networkType() const override { return 1; }
  bool ipv6Only() const override { return false; }
  NetworkSignal& networkChanged() override { return network; }
  PrefixSignal& dns64Responded() override { return prefix; }
  int callMode() const override { return 0; }
  uint32_t channelId() const override { return 0; }
  uint32_t joinValue() const override { return 0; }
  std::map<int64_t, cache::ReportCacheItem>& reportCache() override { return reports; }
  void flushReportCache() override {}
  cache::CacheDocument& cacheDocument() override { return document; }
  void flushCache() override {}
  int setNetworkParameters(const std::string&) override { return 0; }

  NetworkSignal network;
  PrefixSignal prefix;
  std::map<int64_t, cache::ReportCacheItem> reports;
  cache::CacheDocument document;
};

// The datagram as the socket hands it on: at least 6 bytes, its length field
// within them, the reader behind that field.
template <typename Fn>
void asDatagram(const uint8_t* data, size_t size, Fn fn) {
  if (size < 6 || size > 1500) return;
  size_t length = data[0] | (data[1] << 8);
  if (length > size) return;
  commons::unpacker up(data, size);
  up.set_position(2);
  fn(up, static_cast<uint16_t>(data[2] | (data[3] << 8)), static_cast<uint16_t>(data[4] | (data[5] << 8)));
}

}  // namespace fuzzing
}  // namespace rtc
}  // namespace tavix
