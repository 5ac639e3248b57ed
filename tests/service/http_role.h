// The local test service's HTTP role: the policy server and the recording
// server of a client, on one loopback port.
//
// Policy: GET /profile/policy/... answers the document set for that path
// (status and body), 404 for any other, as a policy server without that
// document does. Recording: the address request
// (/tavix/recording/getRecordingServerAndPublicKey) names this same port as
// the recording server and hands out a real RSA public key, made once per
// role; start/CHANNEL/UID/KEY and stop/CHANNEL/UID/KEY answer 200 and set
// the channel's state that status/CHANNEL/UID answers ("1" recording, "0"
// not). Anything else is 404. Each request is one log line.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sdk/commons/io_engine_libevent.h"
#include "tests/service/lookup_role.h"

struct evhttp;
struct evhttp_request;

namespace tavix {
namespace testservice {

class HttpRole {
 public:
  HttpRole(commons::libevent::event_engine& engine, uint16_t port = 0, LogSink log = log_to_stderr);
  ~HttpRole();
  HttpRole(const HttpRole&) = delete;
  HttpRole& operator=(const HttpRole&) = delete;

  bool ok() const { return port_ != 0; }
  uint16_t port() const { return port_; }

  // The answer to GET |path| (the path alone, without query).
  void setDocument(const std::string& path, int status, const std::string& body);

  struct Request {
    std::string path;  // with its query
    std::string host;  // the Host header
    int status = 0;
  };
  const std::vector<Request>& requests() const { return requests_; }

  // The PEM text of the public key the address request hands out.
  const std::string& publicKey();

 private:
  static void onRequest(evhttp_request* request, void* self);
  void handle(evhttp_request* request);
  // Status and body of a recording request; |path| follows "/tavix/recording/".
  int recording(const std::string& path, std::string* body);

  LogSink log_;
  evhttp* http_ = nullptr;
  uint16_t port_ = 0;
  std::map<std::string, std::pair<int, std::string>> documents_;
  std::map<std::string, bool> recording_;  // by channel
  std::vector<Request> requests_;
  std::string publicKey_;
};

}  // namespace testservice
}  // namespace tavix
