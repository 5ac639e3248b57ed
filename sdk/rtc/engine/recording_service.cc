#include "sdk/rtc/engine/recording_service.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <arpa/inet.h>
#include <event2/http.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sdk/commons/cityhash.h"
#include "sdk/commons/log.h"
#include "sdk/commons/network_info.h"
#include "sdk/commons/plugin_manager.h"
#include "sdk/commons/utils.h"
#include "sdk/rtc/engine/call_context_api.h"
#include "sdk/rtc/engine/call_parameters.h"
#include "sdk/rtc/engine/engine_settings.h"
#include "sdk/rtc/engine/rtc_context.h"

namespace tavix {
namespace rtc {

using commons::log;
using commons::LOG_FILTER_DEBUG;
using commons::LOG_FILTER_ERROR;
using commons::LOG_FILTER_INFO;

namespace {

struct KindTexts {
  const char* request;
  const char* urlLine;
  const char* codeLine;
  const char* timeoutLine;
  const char* api;
};

const KindTexts kTexts[3] = {
    {"[rec-s] starting", "[rec-s] startRecordingUrl: %s", "[rec-s] starting code: %d",
     "[rec-s] start request timeout", "rtc.api.start_recording_service"},
    {"[rec-s] request stop", "[rec-s] stopStatusUrl: %s", "[rec-s] stopping code: %d",
     "[rec-s] stop request timeout", "rtc.api.stop_recording_service"},
    {"[rec-s] request query", "[rec-s] queryRecordingUrl: %s", "[rec-s] query status code: %d",
     "[rec-s] query request timeout", "rtc.api.query_recording_service_status"},
};

bool isIpv4Literal(const std::string& text) {
  in_addr a;
  return commons::network::is_dotted_ipv4(text) && inet_pton(AF_INET, text.c_str(), &a) == 1;
}

bool isIpv6Literal(const std::string& text) {
  in6_addr a;
  return inet_pton(AF_INET6, text.c_str(), &a) == 1;
}

bool isHostName(const std::string& text) {
  if (text.empty() || text.size() > 253) return false;
  bool allDigitsAndDots = true;
  size_t label = 0;
  char previous = '.';
  for (char c : text) {
    if (c == '.') {
      if (label == 0 || previous == '-') return false;
      label = 0;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') {
      if (label == 0 && c == '-') return false;
      if (++label > 63) return false;
      if (c < '0' || c > '9') allDigitsAndDots = false;
    } else {
      return false;
    }
    previous = c;
  }
  if (previous == '-') return false;
  // A text of digits and dots names an address, never a host.
  return !allDigitsAndDots;
}

// "host:port", with the host in brackets when it is an IPv6 address.
std::string hostPort(const std::string& host, unsigned port) {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

}  // namespace

RecordingService::RecordingService(IEngineCallContext& call)
    : call_(call),
      serviceHost_(engineSettings().recordingHost),
      serviceIp_(engineSettings().recordingFallbackAddress),
      servicePort_(engineSettings().recordingPort) {
  const ServiceAddress& given = call_.rtcContext().serviceAddresses().recording;
  if (!given.empty()) {
    serviceHost_ = given.host;
    if (given.port != 0) servicePort_ = given.port;
    // An address is the answer: nothing to look up.
    if (given.literal) {
      serviceIp_ = given.host;
      return;
    }
  }
  serviceQuery_ = call_.rtcContext().queryDns(
      &serviceHost_, serviceHost_,
      [this](int code, const std::vector<std::string>& addresses) { onParsedDns(code, addresses); }, true);
}

RecordingService::~RecordingService() {
  for (auto& t : timers_) t.reset();
  addressTimer_.reset();
  for (auto& r : requests_) r.reset();
  addressRequest_.reset();
  serverQuery_.reset();
  serviceQuery_.reset();
}

std::string RecordingService::uriEncode(const std::string& text) {
  char* encoded = evhttp_encode_uri(text.c_str());
  if (encoded == nullptr) return std::string();
  std::string result(encoded);
  std::free(encoded);
  return result;
}

void RecordingService::onParsedDns(int code, const std::vector<std::string>& addresses) {
  if (code == 0 && !addresses.empty()) {
    serviceIp_ = addresses.front();
  }
}

std::string RecordingService::serviceAddressText() const {
  commons::network::network_info_t info = call_.rtcContext().currentNetwork();
  const std::string* learned = commons::network::getIpv6Prefix();
  static const unsigned char kWellKnown[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  unsigned char prefix[12];
  std::memcpy(prefix, learned != nullptr && learned->size() == 12 ? learned->data() : reinterpret_cast<const char*>(kWellKnown), 12);
  in_addr v4;
  in6_addr v6;
  bool isV4 = inet_pton(AF_INET, serviceIp_.c_str(), &v4) == 1;
  bool isV6 = !isV4 && inet_pton(AF_INET6, serviceIp_.c_str(), &v6) == 1;
  char text[INET6_ADDRSTRLEN] = {0};
  if (info.ipv6_only()) {
    if (isV4) {
      in6_addr synthesized;
      std::memcpy(synthesized.s6_addr, prefix, 12);
      std::memcpy(synthesized.s6_addr + 12, &v4, 4);
      inet_ntop(AF_INET6, &synthesized, text, sizeof(text));
      return hostPort(text, servicePort_);
    }
    if (isV6) return hostPort(serviceIp_, servicePort_);
    return std::string();
  }
  if (isV4) return hostPort(serviceIp_, servicePort_);
  if (isV6 && (std::memcmp(v6.s6_addr, kMapped, 12) == 0 || std::memcmp(v6.s6_addr, kWellKnown, 12) == 0 ||
               (learned != nullptr && learned->size() == 12 && std::memcmp(v6.s6_addr, learned->data(), 12) == 0))) {
    inet_ntop(AF_INET, v6.s6_addr + 12, text, sizeof(text));
    return hostPort(text, servicePort_);
  }
  return std::string();
}

int RecordingService::startRecording(const std::string& key) {
  log(LOG_FILTER_INFO, "[rec-s] start");
  return request(START, &key);
}

int RecordingService::stopRecording(const std::string& key) {
  log(LOG_FILTER_INFO, "[rec-s] stopping");
  return request(STOP, &key);
}

int RecordingService::queryStatus() {
  log(LOG_FILTER_INFO, "[rec-s] status querying");
  return request(STATUS, nullptr);
}

int RecordingService::request(Kind kind, const std::string* key) {
  if (key != nullptr && key->empty()) {
    log(LOG_FILTER_ERROR, "[rec-s]: invalid parameter, empty key");
    return -2;
  }
  if (call_.localUid() == 0) return -3;
  if (key != nullptr) key_ = *key;
  if (initialized_) {
    makeRequest(kind);
  } else {
    if (kind == STATUS) {
      pendingQuery_ = kQueryPending;
    } else {
      pendingOp_ = kind == START ? kStartPending : kStopPending;
    }
    initializeServer();
  }
  return -20;
}

std::unique_ptr<commons::timer_base> RecordingService::makeTimeout(std::function<void()> fire) {
  return std::unique_ptr<commons::timer_base>(
      call_.rtcContext().createTimer(std::move(fire), engineSettings().recordingTimeoutMs));
}

void RecordingService::initializeServer() {
  log(LOG_FILTER_INFO, "[rec-s] init");
  if (addressRequest_ || serverQuery_) {
    log(LOG_FILTER_INFO, "[rec-s] init request is not null");
    return;
  }
  std::string channel = uriEncode(call_.channelName());
  if (channel.empty() && !call_.channelName().empty()) {
    log(LOG_FILTER_ERROR, "[rec-s] failed to encord channelName: [%s]", call_.channelName().c_str());
    return;
  }
  const std::string& appId = call_.rtcContext().appId();
  uint64_t appKey = commons::CityHash64WithSeed(appId.data(), appId.size(), engineSettings().recordingKeySeed);
  std::string url = "http://" + serviceAddressText() + "/tavix/recording/getRecordingServerAndPublicKey?key=" +
                    std::to_string(appKey) + "&channelname=" + channel;
  log(LOG_FILTER_DEBUG, "[rec-s] recordingAddressUrl: %s", url.c_str());
  addressRequest_.reset(call_.rtcContext().createHttpClient(url, serviceHost_));
  if (addressRequest_) {
    addressRequest_->set_request_callback([this](int code) { onRecordingServerAddressData(code); });
    if (addressRequest_->initialize() != 0) addressRequest_.reset();
  }
  if (!addressRequest_) log(LOG_FILTER_INFO, "[rec-s] http failed to init");
  if (!addressTimer_) addressTimer_ = makeTimeout([this] { onInitTimer(); });
}

bool RecordingService::readBody(commons::http_client_base& client, std::string& body) {
  char piece[256];
  for (;;) {
    int n = client.get_data(piece, sizeof(piece));
    if (n <= 0) return true;
    if (body.size() + static_cast<size_t>(n) > kMaxBodyBytes) return false;
    body.append(piece, static_cast<size_t>(n));
  }
}

bool RecordingService::parseServerAddress(const std::string& text, std::string& host, unsigned& port) {
  std::string portText;
  port = 0;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    if (!isIpv6Literal(host)) return false;
    std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      portText = rest.substr(1);
      if (portText.empty()) return false;
    }
  } else {
    size_t colon = text.find(':');
    host = text.substr(0, colon);
    if (colon != std::string::npos) {
      portText = text.substr(colon + 1);
      if (portText.empty() || portText.find(':') != std::string::npos) return false;
    }
    if (!isIpv4Literal(host) && !isHostName(host)) return false;
  }
  if (!portText.empty()) {
    if (portText.size() > 5) return false;
    unsigned value = 0;
    for (char c : portText) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > 65535) return false;
    port = value;
  }
  return true;
}

int RecordingService::readAddressAnswer(const std::string& body, std::string& host, unsigned& port,
                                        std::string& publicKey) {
  commons::cjson::JsonWrapper answer(body.c_str());
  std::string address;
  publicKey.clear();
  if (answer.isValid() && answer.isObject()) {
    answer.tryGetStringValue("serverAddr", address);
    answer.tryGetStringValue("publicKey", publicKey);
  }
  if (address.empty()) {
    log(LOG_FILTER_INFO, "[rec-s] empty response for the service, error: not initialized");
    return 7;
  }
  if (!parseServerAddress(address, host, port)) {
    log(LOG_FILTER_ERROR, "[rec-s] invalid server address in the response");
    return 7;
  }
  return 0;
}

int RecordingService::statusOf(const std::string& body) { return std::atoi(body.c_str()); }

void RecordingService::onRecordingServerAddressData(int code) {
  log(LOG_FILTER_INFO, "[rec-s] get address code: %d", code);
  if (code != 0 || !addressRequest_) {
    addressRequest_.reset();
    addressTimer_.reset();
    handleInitError(1);
    return;
  }
  std::string body;
  bool fits = readBody(*addressRequest_, body);
  addressRequest_.reset();
  if (!fits) {
    addressTimer_.reset();
    handleInitError(1);
    return;
  }
  std::string host;
  unsigned port = 0;
  int failure = readAddressAnswer(body, host, port, publicKey_);
  if (failure != 0) {
    addressTimer_.reset();
    handleInitError(failure);
    return;
  }
  serverHost_ = host;
  serverPort_ = port != 0 ? port : 80;
  if (isIpv4Literal(host) || isIpv6Literal(host)) {
    serverAddress_ = hostPort(host, serverPort_);
    executeRequest();
    addressTimer_.reset();
    clearPending();
    return;
  }
  // The address time-out keeps running until the name resolves.
  serverQuery_ = call_.rtcContext().queryDns(
      &serverHost_, serverHost_,
      [this](int c, const std::vector<std::string>& addresses) { onParsedRecordingDns(c, addresses); }, true);
  if (!serverQuery_ && serverAddress_.empty() && (pendingOp_ != kNothingPending || pendingQuery_ != kNothingPending)) {
    // Neither answered at once nor under way: the name cannot be resolved.
    addressTimer_.reset();
    handleInitError(1);
  }
}

void RecordingService::onParsedRecordingDns(int code, const std::vector<std::string>& addresses) {
  serverQuery_.reset();
  if (code != 0 || addresses.empty()) {
    addressTimer_.reset();
    handleInitError(1);
    return;
  }
  serverAddress_ = hostPort(addresses.front(), serverPort_);
  executeRequest();
  clearPending();
}

void RecordingService::executeRequest() {
  if (serverAddress_.empty()) return;
  log(LOG_FILTER_INFO, "[rec-s] result: %s", serverAddress_.c_str());
  addressTimer_.reset();
  initialized_ = 1;
  if (pendingOp_ == kStopPending) makeRequest(STOP);
  if (pendingOp_ == kStartPending) makeRequest(START);
  if (pendingQuery_ == kQueryPending) makeRequest(STATUS);
}

void RecordingService::makeRequest(Kind kind) {
  log(LOG_FILTER_INFO, "%s", kTexts[kind].request);
  if (!initialized_ || call_.localUid() == 0) {
    log(LOG_FILTER_ERROR, "[rec-s] not initialized yet.");
    return;
  }
  if (requests_[kind]) {
    log(LOG_FILTER_ERROR, "[rec-s] repeated request.");
    return;
  }
  std::string base = "http://" + serverAddress_ + "/tavix/recording/";
  std::string channel = uriEncode(call_.channelName());
  std::string uid = std::to_string(call_.localUid());
  std::string url;
  std::string shown;
  if (kind == START) {
    std::string suffix = encryptUrlSuffix();
    bool live = call_.parameters().misc.channelProfile.value() == 1;
    std::string liveText = live ? (suffix.empty() ? "?live=1" : "&live=1") : "";
    url = base + "start/" + channel + "/" + uid + "/" + uriEncode(key_) + suffix + liveText;
    shown = base + "start/" + channel + "/" + uid + "/***" + (suffix.empty() ? "" : "?type=***&secret=***") + liveText;
  } else if (kind == STOP) {
    url = base + "stop/" + channel + "/" + uid + "/" + uriEncode(key_);
    shown = base + "stop/" + channel + "/" + uid + "/***";
  } else {
    url = base + "status/" + channel + "/" + uid;
    shown = url;
  }
  requests_[kind].reset(call_.rtcContext().createHttpClient(url, ""));
  if (requests_[kind]) {
    requests_[kind]->set_request_callback([this, kind](int code) { onRequestData(kind, code); });
    if (requests_[kind]->initialize() != 0) requests_[kind].reset();
  }
  if (!requests_[kind]) log(LOG_FILTER_INFO, "[rec-s] http failed to init");
  if (!timers_[kind]) timers_[kind] = makeTimeout([this, kind] { onRequestTimeout(kind); });
  log(LOG_FILTER_DEBUG, kTexts[kind].urlLine, shown.c_str());
}

void RecordingService::onRequestData(Kind kind, int code) {
  log(LOG_FILTER_INFO, kTexts[kind].codeLine, code);
  std::string body;
  bool fits = true;
  if (kind == STATUS && code == 0 && requests_[kind]) {
    fits = readBody(*requests_[kind], body);
    if (fits) log(LOG_FILTER_INFO, "[rec-s] status: %s", body.c_str());
  }
  timers_[kind].reset();
  requests_[kind].reset();
  RtcEngineNotification& notifier = call_.rtcContext().notifier();
  if (kind == STATUS) {
    if (code == 0 && fits) {
      notifier.onRefreshRecordingServiceStatus(statusOf(body));
    } else {
      notifier.onApiCallExecuted(kTexts[kind].api, 1);
    }
    return;
  }
  notifier.onApiCallExecuted(kTexts[kind].api, code == 0 ? 0 : 1);
}

void RecordingService::onRequestTimeout(Kind kind) {
  log(LOG_FILTER_INFO, "%s", kTexts[kind].timeoutLine);
  requests_[kind].reset();
  timers_[kind].reset();
  call_.rtcContext().notifier().onApiCallExecuted(kTexts[kind].api, 10);
}

void RecordingService::onInitTimer() {
  log(LOG_FILTER_INFO, "[rec-s] init request timeout");
  addressTimer_.reset();
  addressRequest_.reset();
  serverQuery_.reset();
  handleInitError(10);
}

void RecordingService::handleInitError(int code) {
  RtcEngineNotification& notifier = call_.rtcContext().notifier();
  if (pendingOp_ == kStopPending) notifier.onApiCallExecuted("rtc.api.stop_recording_service", code);
  if (pendingOp_ == kStartPending) notifier.onApiCallExecuted("rtc.api.start_recording_service", code);
  if (pendingQuery_ == kQueryPending) notifier.onApiCallExecuted("rtc.api.query_recording_service_status", code);
  clearPending();
}

void RecordingService::clearPending() {
  pendingOp_ = kNothingPending;
  pendingQuery_ = kNothingPending;
}

std::string RecordingService::encryptUrlSuffix() {
  CallParameterCollection& parameters = call_.parameters();
  std::string mode = parameters.misc.encryptionMode.value();
  std::string secret = parameters.misc.encryptionMasterKey.value();
  if (mode.empty() || secret.empty()) return std::string();
  if (crypto_ == nullptr) {
    PluginManager* manager = call_.rtcContext().pluginManager();
    plugin::PluginEncryption* adapter = manager != nullptr ? manager->getEncryptionPlugin() : nullptr;
    if (adapter == nullptr) {
      log(LOG_FILTER_ERROR, "[rec-s] cannot find crypto functions");
      return std::string();
    }
    crypto_ = &adapter->functions();
  }
  // The release functions come from the same loader; when it does not know
  // them, the linked ones serve only if the loader hands out the linked
  // library too (objects of another library must not be freed here).
  using BioFree = int (*)(void*);
  using RsaFree = void (*)(void*);
  auto bioFree = reinterpret_cast<BioFree>(PluginManager::getSymbolAddress(nullptr, "BIO_free"));
  auto rsaFree = reinterpret_cast<RsaFree>(PluginManager::getSymbolAddress(nullptr, "RSA_free"));
  bool linked = reinterpret_cast<void*>(crypto_->BIO_new_mem_buf) == reinterpret_cast<void*>(&BIO_new_mem_buf);
  if (bioFree == nullptr && linked) bioFree = reinterpret_cast<BioFree>(&BIO_free);
  if (rsaFree == nullptr && linked) rsaFree = reinterpret_cast<RsaFree>(&RSA_free);

  void* bio = crypto_->BIO_new_mem_buf(publicKey_.data(), static_cast<int>(publicKey_.size()));
  if (bio == nullptr) {
    std::printf("Failed to create key BIO\n");
    return std::string();
  }
  void* rsa = crypto_->PEM_read_bio_RSA_PUBKEY(bio, nullptr, nullptr, nullptr);
  if (bioFree != nullptr) bioFree(bio);
  if (rsa == nullptr) {
    std::printf("Failed to create RSA\n");
    return std::string();
  }
  auto encrypt = [&](const std::string& value) -> std::string {
    int size = crypto_->RSA_size(rsa);
    if (size <= 0) return std::string();
    std::vector<unsigned char> out(static_cast<size_t>(size));
    int n = crypto_->RSA_public_encrypt(static_cast<int>(value.size()),
                                        reinterpret_cast<const unsigned char*>(value.data()), out.data(), rsa,
                                        RSA_PKCS1_PADDING);
    // A failed encryption yields nothing: never the buffer's old bytes.
    if (n != size) return std::string();
    return uriEncode(commons::ZBase64::Encode(out.data(), n));
  };
  std::string type = encrypt(mode);
  std::string encryptedSecret = encrypt(secret);
  if (rsaFree != nullptr) rsaFree(rsa);
  if (type.empty() || encryptedSecret.empty()) return std::string();
  return "?type=" + type + "&secret=" + encryptedSecret;
}

}  // namespace rtc
}  // namespace tavix
