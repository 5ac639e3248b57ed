// Cloud recording of the channel: an address service names the recording
// server for the application and channel and hands out the server's RSA
// public key; the recording server then takes start, stop and status
// requests. All plain HTTP GET, as the service speaks it: the public key is
// not authenticated. When media encryption is set, the encryption mode and
// secret travel with the start request, each encrypted under that key.
// Engine thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/commons/http_client.h"
#include "sdk/commons/io_engine.h"
#include "sdk/commons/name_resolution.h"
#include "sdk/commons/plugin_encryption.h"

namespace tavix {
namespace rtc {

class IEngineCallContext;

class RecordingService {
 public:
  static constexpr size_t kMaxBodyBytes = 64 * 1024;

  explicit RecordingService(IEngineCallContext& call);
  ~RecordingService();
  RecordingService(const RecordingService&) = delete;
  RecordingService& operator=(const RecordingService&) = delete;

  // -2 empty key, -3 not joined, else -20: the outcome is reported later.
  int startRecording(const std::string& key);
  int stopRecording(const std::string& key);
  int queryStatus();

  // "host:port" of the recording server, empty until known.
  const std::string& serverAddress() const { return serverAddress_; }
  bool initialized() const { return initialized_ != 0; }
  // The address service's address text as requests use it ("ip:port").
  std::string serviceAddressText() const;
  // The start request's query of encryption parameters, or empty.
  std::string encryptUrlSuffix();

  // Whether |text| is a host name or an address literal with an optional
  // port 1..65535; fills the host (brackets removed) and the port (0 when
  // none).
  static bool parseServerAddress(const std::string& text, std::string& host, unsigned& port);
  // The address service's answer: 0 with the server's host, port (0 when
  // none) and public key, or 7 when it names no usable server.
  static int readAddressAnswer(const std::string& body, std::string& host, unsigned& port, std::string& publicKey);
  // The status answer's leading decimal number, 0 when there is none.
  static int statusOf(const std::string& body);
  // Every byte outside the unreserved characters as "%XX".
  static std::string uriEncode(const std::string& text);

 private:
  enum Kind { START = 0, STOP = 1, STATUS = 2 };
  static constexpr int kNothingPending = 3;
  static constexpr int kStartPending = 0;
  static constexpr int kStopPending = 2;
  static constexpr int kQueryPending = 1;

  // The checks and the road of the three operations (|key| null: status).
  int request(Kind kind, const std::string* key);
  void onParsedDns(int code, const std::vector<std::string>& addresses);
  void initializeServer();
  void onRecordingServerAddressData(int code);
  void onParsedRecordingDns(int code, const std::vector<std::string>& addresses);
  void executeRequest();
  void makeRequest(Kind kind);
  void onRequestData(Kind kind, int code);
  void onRequestTimeout(Kind kind);
  void onInitTimer();
  void handleInitError(int code);
  void clearPending();
  // The body of |client| up to the limit; false when it is larger.
  static bool readBody(commons::http_client_base& client, std::string& body);
  std::unique_ptr<commons::timer_base> makeTimeout(std::function<void()> fire);

  IEngineCallContext& call_;
  const crypto::crypto_func_t* crypto_ = nullptr;
  std::unique_ptr<commons::dns_parser> serviceQuery_;
  std::unique_ptr<commons::dns_parser> serverQuery_;
  std::string serviceHost_;
  std::string serviceIp_;
  unsigned servicePort_;
  std::string serverAddress_;
  std::string serverHost_;
  unsigned serverPort_ = 0;
  std::string key_;
  std::string publicKey_;
  int initialized_ = 0;
  int pendingOp_ = kNothingPending;
  int pendingQuery_ = kNothingPending;
  std::unique_ptr<commons::http_client_base> addressRequest_;
  std::unique_ptr<commons::http_client_base> requests_[3];
  std::unique_ptr<commons::timer_base> addressTimer_;
  std::unique_ptr<commons::timer_base> timers_[3];
};

}  // namespace rtc
}  // namespace tavix
