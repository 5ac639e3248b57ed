#include "sdk/rtc/report/policy_service.h"

#include <algorithm>
#include <cstring>

#include "sdk/commons/cityhash.h"
#include "sdk/commons/json_wrapper.h"
#include "sdk/commons/log.h"
#include "sdk/commons/network_info.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/rtc/report/report_address.h"
#include "sdk/rtc/report/zip_functions.h"

namespace tavix {
namespace rtc {

using commons::log;
using commons::cjson::JsonWrapper;

namespace {

constexpr const char* kPolicyRoot = "/profile/policy/";
constexpr uint64_t kVendorSeed = 7;

int64_t nowSeconds() { return static_cast<int64_t>(commons::system_now_ms() / 1000); }

bool pathChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

}  // namespace

PolicyService::PolicyService(ReportContext& context, bool applyDisabled, const ReportSettings& settings)
    : context_(context),
      applyDisabled_(applyDisabled),
      settings_(settings),
      server_(report_address::parse(settings.policyFallback, settings.policyPort)) {
  query_ = context_.queryDns(
      this, settings_.policyHost,
      [this](int error, std::vector<std::string> addresses) { onParsedDns(error, addresses); }, true);
  checkCachedPolicy();
}

PolicyService::~PolicyService() = default;

void PolicyService::onParsedDns(int error, const std::vector<std::string>& addresses) {
  if (error != 0 || addresses.empty()) return;
  server_ = report_address::parse(addresses.front(), settings_.policyPort);
}

void PolicyService::checkCachedPolicy() {
  const cache::CacheDocument& document = context_.cacheDocument();
  if (!document.__isset.policy) {
    pollPolicy();
    return;
  }
  if (document.policy.__isset.params && !applyDisabled_) applyPolicy(document.policy.params);
  if (context_.cacheDocument().policy.expired < nowSeconds()) pollPolicy();
}

void PolicyService::replaceTimer(uint64_t periodMs) {
  timer_ = context_.createTimer([this] { onTimer(); }, periodMs);
  periodMs_ = periodMs;
}

void PolicyService::request(std::unique_ptr<commons::http_client_base>& client, const std::string& path,
                            void (PolicyService::*handler)(int)) {
  std::string url = "http://" + convertIpAddress() + path;
  client = context_.createHttpClient(url, settings_.policyHost);
  if (client) {
    client->set_request_callback([this, handler](int status) { (this->*handler)(status); });
    if (client->initialize() == 0) return;
  }
  log(commons::LOG_FILTER_ERROR, "[ps] http failed to init");
  client.reset();
}

void PolicyService::pollPolicy() {
  log(commons::LOG_FILTER_INFO, "[ps] starting");
  replaceTimer(kPollMs);
  std::string appId = context_.appId();
  std::string vendor =
      std::to_string(static_cast<unsigned long long>(commons::CityHash64WithSeed(appId.data(), appId.size(), kVendorSeed)));
  request(indexClient_, std::string(kPolicyRoot) + "deviceType/index.apf", &PolicyService::onDeviceIndexData);
  request(globalClient_, std::string(kPolicyRoot) + "global/default.apf", &PolicyService::onGlobalPolicyData);
  request(vendorClient_, std::string(kPolicyRoot) + "vendor/" + vendor + ".apf", &PolicyService::onVendorPolicyData);
  request(versionClient_, std::string(kPolicyRoot) + "version/" + context_.sdkVersion() + ".apf",
          &PolicyService::onSdkVersionPolicyData);
}

void PolicyService::getDataFromRequest(std::unique_ptr<commons::http_client_base>& client, const char* name,
                                       std::string& body, int status) {
  body.clear();
  if (status == 0 && client) {
    log(commons::LOG_FILTER_INFO, "[ps] received ok, %s", name);
    char piece[256];
    int n;
    while ((n = client->get_data(piece, sizeof(piece))) > 0) {
      if (body.size() + static_cast<size_t>(n) > kMaxBody) {
        log(commons::LOG_FILTER_WARN, "[ps] %s larger than %u bytes, dropped", name, static_cast<unsigned>(kMaxBody));
        body.clear();
        break;
      }
      body.append(piece, static_cast<size_t>(n));
    }
  } else {
    log(commons::LOG_FILTER_WARN, "[ps] error received, %s, err %d", name, status);
  }
  client.reset();
}

void PolicyService::record(int index, const std::string& json) { gathered_.emplace(index, json); }

void PolicyService::onPolicyData(std::unique_ptr<commons::http_client_base>& client, const char* name, int index,
                                 int status) {
  std::string body;
  getDataFromRequest(client, name, body, status);
  if (status == 404) record(index, "{}");
  updatePolicy(body, index);
}

void PolicyService::onGlobalPolicyData(int status) { onPolicyData(globalClient_, "globalPolicyRequest", kGlobal, status); }
void PolicyService::onDeviceTypePolicyData(int status) {
  onPolicyData(typeClient_, "deviceTyepPolicyRequest", kDeviceType, status);
}
void PolicyService::onVendorPolicyData(int status) { onPolicyData(vendorClient_, "vendorPolicyRequest", kVendor, status); }
void PolicyService::onSdkVersionPolicyData(int status) {
  onPolicyData(versionClient_, "versionPolicyRequest", kSdkVersion, status);
}

bool PolicyService::validIndexPath(const std::string& path) {
  if (path.empty() || path.size() > kMaxIndexPath) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (!std::all_of(segment.begin(), segment.end(), pathChar)) return false;
    start = end + 1;
  }
  return true;
}

std::string PolicyService::deviceTypePath(const std::string& indexJson, const std::string& device) {
  JsonWrapper index(indexJson.c_str());
  if (!index.isValid() || !index.isObject()) return std::string();
  const cJSON* best = nullptr;
  size_t bestLength = 0;
  for (const cJSON* member = index.node()->child; member != nullptr; member = member->next) {
    if (member->string == nullptr) continue;
    size_t length = std::strlen(member->string);
    if (length > device.size() || device.compare(0, length, member->string) != 0) continue;
    if (best == nullptr || length > bestLength) {
      best = member;
      bestLength = length;
    }
  }
  std::string path;
  if (best != nullptr && cJSON_IsString(best) && best->valuestring != nullptr) path = best->valuestring;
  if (!path.empty() && !validIndexPath(path)) {
    log(commons::LOG_FILTER_WARN, "[ps] device index path refused");
    path.clear();
  }
  return path;
}

void PolicyService::onDeviceIndexData(int status) {
  std::string body;
  getDataFromRequest(indexClient_, "deviceIndexRequest", body, status);
  if (status == 404) {
    record(kDeviceType, "{}");
    updatePolicy(std::string(), kDeviceType);
    return;
  }
  if (status != 0) return;
  cache::PolicyDocument document;
  std::string json;
  if (!convertThrfitToPolicyDoc(document, body) || !convertPolicyDocToJsonString(json, document.params)) return;
  if (!JsonWrapper(json.c_str()).isValid()) return;
  std::string path = deviceTypePath(json, context_.deviceId());
  if (!path.empty()) {
    request(typeClient_, std::string(kPolicyRoot) + "deviceType/" + path, &PolicyService::onDeviceTypePolicyData);
    return;
  }
  record(kDeviceType, "{}");
  updatePolicy(std::string(), kDeviceType);
}

bool PolicyService::updatePolicy(const std::string& body, int index) {
  log(commons::LOG_FILTER_INFO, "[ps] udpate priority: %d", index);
  cache::PolicyDocument document;
  std::string json;
  if (convertThrfitToPolicyDoc(document, body) && convertPolicyDocToJsonString(json, document.params)) {
    record(index, json);
  }
  if (gathered_.size() < 4) return false;
  JsonWrapper merged;
  std::string version;
  for (auto& entry : gathered_) {
    JsonWrapper policy(entry.second.c_str());
    if (!policy.isValid()) continue;
    version += std::to_string(policy.getIntValue("configVersion", 0)) + ".";
    merged.merge(policy);
  }
  if (!version.empty()) version.pop_back();
  JsonWrapper stamp;
  stamp.setObjectType();
  stamp.setStringValue("policyVersion", version.c_str());
  merged.merge(stamp);
  cache::PolicyDocument out;
  if (!convertJsonStringToPolicyDoc(out, merged.toString(false))) {
    gathered_.clear();
    return false;
  }
  cachePolicy(out.params);
  gathered_.clear();
  applyPolicy(out.params);
  return true;
}

bool PolicyService::applyPolicy(const std::string& encoded) {
  log(commons::LOG_FILTER_INFO, "[ps] start to apply");
  if (context_.callMode() == 1) return false;
  std::string json;
  if (!convertPolicyDocToJsonString(json, encoded) || applyDisabled_) return false;
  JsonWrapper policy(json.c_str());
  std::string version;
  if (policy.isValid()) {
    version = "0.0.0.0";
    policy.tryGetStringValue("policyVersion", version);
  }
  if (version != lastVersion_) {
    context_.setNetworkParameters(json);
    lastVersion_ = version;
    log(commons::LOG_FILTER_INFO, "[ps] applied");
  }
  const cache::CacheDocument& document = context_.cacheDocument();
  int64_t now = nowSeconds();
  if (document.__isset.policy && document.policy.expired > now) {
    int64_t period = std::min(std::max(document.policy.expired - now, kMinPeriodSec), kMaxPeriodSec);
    replaceTimer(static_cast<uint64_t>(period) * 1000);
  }
  return true;
}

void PolicyService::onTimer() {
  int type = context_.networkType();
  if (type != commons::network::NETWORK_LAN && type != commons::network::NETWORK_WIFI) return;
  const cache::CacheDocument& document = context_.cacheDocument();
  if (document.__isset.policy && document.policy.expired >= nowSeconds()) {
    std::string params = document.policy.params;
    applyPolicy(params);
  } else {
    pollPolicy();
  }
}

std::string PolicyService::convertIpAddress() const {
  commons::ip::sockaddr_t address = server_;
  if (report_address::fitToNetwork(address, context_.ipv6Only()) != 0 && !address.is_ipv6()) return std::string();
  std::string ip = commons::ip::address_to_ip(address);
  if (ip.empty()) return std::string();
  std::string port = std::to_string(address.host_port());
  return address.is_ipv6() ? "[" + ip + "]:" + port : ip + ":" + port;
}

bool PolicyService::convertThrfitToPolicyDoc(cache::PolicyDocument& document, const std::string& body) const {
  return cache::decodeCompact(body, kDocumentLimits, &document) && document.__isset.params;
}

bool decodePolicyText(const std::string& encoded, uint8_t scramble, std::string* json) {
  std::string clear(encoded);
  for (char& c : clear) c = static_cast<char>(c ^ scramble);
  return commons::zip::uncompress_to_buffer(clear, *json) == 0;
}

bool encodePolicyText(const std::string& json, uint8_t scramble, std::string* encoded) {
  if (commons::zip::compress_to_buffer(json, *encoded) != 0) return false;
  for (char& c : *encoded) c = static_cast<char>(c ^ scramble);
  return true;
}

bool PolicyService::convertPolicyDocToJsonString(std::string& json, const std::string& encoded) const {
  return decodePolicyText(encoded, settings_.policyScramble, &json);
}

bool PolicyService::convertJsonStringToPolicyDoc(cache::PolicyDocument& document, const std::string& json) const {
  std::string packed;
  if (!encodePolicyText(json, settings_.policyScramble, &packed)) return false;
  document.__set_params(packed);
  return true;
}

void PolicyService::cachePolicy(const std::string& encoded) {
  cache::CacheDocument& document = context_.cacheDocument();
  cache::Policy policy;
  policy.expired = nowSeconds() + kLifetimeSec;
  policy.__set_params(encoded);
  document.__set_policy(policy);
  context_.flushCache();
}

}  // namespace rtc
}  // namespace tavix
