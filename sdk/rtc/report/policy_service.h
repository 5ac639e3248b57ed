// Remote tuning: the policy service fetches four policy documents (global,
// device type, vendor, SDK version) over HTTP, merges their parameters (a
// later one overrides an earlier one), stamps the result with a combined
// version, caches it for a day and applies it through the parameter store's
// network form, never during a call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cache_items_types.h"
#include "sdk/commons/socket_address.h"
#include "sdk/rtc/cache/compact_io.h"
#include "sdk/rtc/report/report_context.h"
#include "sdk/rtc/report/report_settings.h"

namespace tavix {
namespace rtc {

// A policy text as documents carry it: zlib-compressed, then every byte
// XOR-ed with |scramble|; decoding fails for damaged data and for texts over
// 65536 bytes.
bool encodePolicyText(const std::string& json, uint8_t scramble, std::string* encoded);
bool decodePolicyText(const std::string& encoded, uint8_t scramble, std::string* json);

class PolicyService {
 public:
  enum Index { kGlobal = 1, kDeviceType = 2, kVendor = 3, kSdkVersion = 4 };

  static constexpr uint64_t kPollMs = 300000;
  static constexpr int64_t kLifetimeSec = 86400;
  static constexpr int64_t kMinPeriodSec = 300;
  static constexpr int64_t kMaxPeriodSec = 86400;
  // A body larger than this is not read.
  static constexpr size_t kMaxBody = 256 * 1024;
  static constexpr size_t kMaxIndexPath = 256;
  // What a policy document read from the network may hold.
  static constexpr cache::ReadLimits kDocumentLimits{kMaxBody, static_cast<int32_t>(kMaxBody), 1000};

  PolicyService(ReportContext& context, bool applyDisabled, const ReportSettings& settings = ReportSettings());
  ~PolicyService();
  PolicyService(const PolicyService&) = delete;
  PolicyService& operator=(const PolicyService&) = delete;

  void onParsedDns(int error, const std::vector<std::string>& addresses);
  void checkCachedPolicy();
  void pollPolicy();
  void onTimer();
  void onDeviceIndexData(int status);
  void onGlobalPolicyData(int status);
  void onDeviceTypePolicyData(int status);
  void onVendorPolicyData(int status);
  void onSdkVersionPolicyData(int status);
  void getDataFromRequest(std::unique_ptr<commons::http_client_base>& client, const char* name, std::string& body,
                          int status);
  bool updatePolicy(const std::string& body, int index);
  bool applyPolicy(const std::string& encoded);
  std::string convertIpAddress() const;
  bool convertThrfitToPolicyDoc(cache::PolicyDocument& document, const std::string& body) const;
  bool convertPolicyDocToJsonString(std::string& json, const std::string& encoded) const;
  bool convertJsonStringToPolicyDoc(cache::PolicyDocument& document, const std::string& json) const;
  void cachePolicy(const std::string& encoded);

  // A device-type path: relative segments of [A-Za-z0-9._-], none "." or
  // "..", at most 256 bytes.
  static bool validIndexPath(const std::string& path);
  // The device-type path the index names for |device| (the longest member
  // name that is a prefix of it, the first of equal ones); empty for none or
  // a refused path.
  static std::string deviceTypePath(const std::string& indexJson, const std::string& device);

  // Readings.
  const std::string& lastAppliedVersion() const { return lastVersion_; }
  const std::map<int, std::string>& gathered() const { return gathered_; }
  uint64_t pollPeriodMs() const { return periodMs_; }
  const commons::ip::sockaddr_t& serverAddress() const { return server_; }

 private:
  void request(std::unique_ptr<commons::http_client_base>& client, const std::string& path, void (PolicyService::*handler)(int));
  void onPolicyData(std::unique_ptr<commons::http_client_base>& client, const char* name, int index, int status);
  void record(int index, const std::string& json);
  void replaceTimer(uint64_t periodMs);

  ReportContext& context_;
  bool applyDisabled_;
  ReportSettings settings_;
  std::string lastVersion_;
  commons::ip::sockaddr_t server_;
  std::unique_ptr<commons::dns_parser> query_;
  std::unique_ptr<commons::http_client_base> indexClient_;
  std::unique_ptr<commons::http_client_base> globalClient_;
  std::unique_ptr<commons::http_client_base> typeClient_;
  std::unique_ptr<commons::http_client_base> vendorClient_;
  std::unique_ptr<commons::http_client_base> versionClient_;
  std::unique_ptr<commons::timer_base> timer_;
  uint64_t periodMs_ = 0;
  std::map<int, std::string> gathered_;
};

}  // namespace rtc
}  // namespace tavix
