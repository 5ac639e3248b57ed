#include "tests/service/http_role.h"

#include <event2/buffer.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/socket.h>

#include <memory>

namespace tavix {
namespace testservice {

namespace {

// What the role remembers of its requests, for the tests that read them.
constexpr size_t kKeptRequests = 1000;
constexpr const char* kPolicyRoot = "/profile/policy/";
constexpr const char* kRecordingRoot = "/tavix/recording/";

std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string jsonEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

HttpRole::HttpRole(commons::libevent::event_engine& engine, uint16_t port, LogSink log) : log_(std::move(log)) {
  http_ = evhttp_new(engine.base());
  if (http_ == nullptr) return;
  evhttp_bound_socket* bound = evhttp_bind_socket_with_handle(http_, "127.0.0.1", port);
  if (bound == nullptr) return;
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  if (getsockname(evhttp_bound_socket_get_fd(bound), reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
  evhttp_set_gencb(http_, &HttpRole::onRequest, this);
  port_ = ntohs(address.sin_port);
}

HttpRole::~HttpRole() {
  if (http_ != nullptr) evhttp_free(http_);
}

void HttpRole::setDocument(const std::string& path, int status, const std::string& body) {
  documents_[path] = {status, body};
}

const std::string& HttpRole::publicKey() {
  if (!publicKey_.empty()) return publicKey_;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
  if (!key || !out || PEM_write_bio_PUBKEY(out.get(), key.get()) != 1) return publicKey_;
  char* text = nullptr;
  long size = BIO_get_mem_data(out.get(), &text);
  if (text != nullptr && size > 0) publicKey_.assign(text, static_cast<size_t>(size));
  return publicKey_;
}

void HttpRole::onRequest(evhttp_request* request, void* self) { static_cast<HttpRole*>(self)->handle(request); }

int HttpRole::recording(const std::string& path, std::string* body) {
  std::vector<std::string> parts = split(path);
  const std::string& what = parts.front();
  if (what == "getRecordingServerAndPublicKey" && parts.size() == 1) {
    *body = "{\"serverAddr\":\"127.0.0.1:" + std::to_string(port_) + "\",\"publicKey\":\"" +
            jsonEscaped(publicKey()) + "\"}";
    return 200;
  }
  if ((what == "start" || what == "stop") && parts.size() == 4 && !parts[1].empty() && !parts[3].empty()) {
    recording_[parts[1]] = what == "start";
    return 200;
  }
  if (what == "status" && parts.size() == 3 && !parts[1].empty()) {
    auto it = recording_.find(parts[1]);
    *body = it != recording_.end() && it->second ? "1" : "0";
    return 200;
  }
  return 404;
}

void HttpRole::handle(evhttp_request* request) {
  const char* uri = evhttp_request_get_uri(request);
  const evhttp_uri* parsed = evhttp_request_get_evhttp_uri(request);
  const char* pathText = parsed != nullptr ? evhttp_uri_get_path(parsed) : nullptr;
  const std::string path = pathText != nullptr ? pathText : "";
  const char* host = evhttp_find_header(evhttp_request_get_input_headers(request), "Host");
  int status = 404;
  std::string body;
  if (evhttp_request_get_command(request) != EVHTTP_REQ_GET) {
    status = 405;
  } else if (path.rfind(kPolicyRoot, 0) == 0) {
    auto it = documents_.find(path);
    if (it != documents_.end()) {
      status = it->second.first;
      body = it->second.second;
    }
  } else if (path.rfind(kRecordingRoot, 0) == 0) {
    status = recording(path.substr(std::string(kRecordingRoot).size()), &body);
  }
  if (requests_.size() >= kKeptRequests) requests_.erase(requests_.begin());
  requests_.push_back({uri != nullptr ? uri : "", host != nullptr ? host : "", status});
  log_("[http] GET " + std::string(uri != nullptr ? uri : "") + " host " + (host != nullptr ? host : "-") + ": " +
       std::to_string(status));
  evbuffer* out = evbuffer_new();
  if (out == nullptr) {
    evhttp_send_error(request, 500, nullptr);
    return;
  }
  evbuffer_add(out, body.data(), body.size());
  evhttp_send_reply(request, status, status == 200 ? "OK" : "Not Found", out);
  evbuffer_free(out);
}

}  // namespace testservice
}  // namespace tavix
