#include "sdk/commons/http_client.h"

#include <event2/buffer.h>
#include <event2/dns.h>
#include <event2/event.h>
#include <event2/http.h>
#include <strings.h>

#include <cerrno>
#include <cstring>

#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/log.h"
#include "sdk/commons/socket_address.h"

namespace tavix {
namespace commons {
namespace libevent {

namespace {
constexpr int kFailure = 14;
}

void http_context::close() {
  if (connection != nullptr) evhttp_connection_free(connection);
  connection = nullptr;
  if (dns != nullptr) evdns_base_free(dns, 0);
  dns = nullptr;
  request = nullptr;
}

http_client::http_client(event_engine& engine, const std::string& url, const std::string& host)
    : engine_(engine),
      host_(host),
      owner_host_(!host.empty()),
      url_(url),
      body_(evbuffer_new()),
      redirect_event_(evtimer_new(engine.base(), &http_client::on_redirect, this)) {}

http_client::~http_client() {
  if (destroyed_ != nullptr) *destroyed_ = true;
  if (redirect_event_ != nullptr) event_free(redirect_event_);
  context_.reset();
  evbuffer_free(body_);
}

int http_client::initialize() {
  context_.reset(new http_context());
  if (redirect_event_ != nullptr) evtimer_del(redirect_event_);
  redirects_ = 0;
  evbuffer_drain(body_, evbuffer_get_length(body_));
  evhttp_uri* uri = evhttp_uri_parse(url_.c_str());
  if (uri == nullptr) {
    log(LOG_FILTER_ERROR, "malformed url: '%s'", url_.c_str());
    return -14;
  }
  int result = make_request(uri);
  evhttp_uri_free(uri);
  return result;
}

int http_client::make_request(const evhttp_uri* uri) {
  context_->close();
  const char* scheme = evhttp_uri_get_scheme(uri);
  if (scheme == nullptr || strcasecmp(scheme, "http") != 0) {
    log(LOG_FILTER_ERROR, "url must be http");
    return -14;
  }
  const char* host = evhttp_uri_get_host(uri);
  if (host == nullptr || *host == '\0') {
    log(LOG_FILTER_ERROR, "url must have a host");
    return -14;
  }
  int port = evhttp_uri_get_port(uri);
  if (port < 0) port = 80;
  const char* path = evhttp_uri_get_path(uri);
  std::string target = (path != nullptr && *path != '\0') ? path : "/";
  const char* query = evhttp_uri_get_query(uri);
  if (query != nullptr) target += std::string("?") + query;

  context_->connection =
      evhttp_connection_base_bufferevent_new(engine_.base(), nullptr, nullptr, host, static_cast<unsigned short>(port));
  if (context_->connection == nullptr) {
    log(LOG_FILTER_ERROR, "evhttp_connection_base_bufferevent_new() failed");
    return -14;
  }
  evhttp_request* request = evhttp_request_new(&http_client::on_request_done, this);
  if (request == nullptr) {
    log(LOG_FILTER_ERROR, "evhttp_request_new() failed");
    return -14;
  }
  if (chunk_callback_) evhttp_request_set_chunked_cb(request, &http_client::on_chunk);
  // Without a host of the owner's, each request names its own URL's host:
  // a redirect to another server must not carry the first one's name.
  if (!owner_host_) host_ = host;
  evkeyvalq* headers = evhttp_request_get_output_headers(request);
  evhttp_add_header(headers, "Host", host_.c_str());
  evhttp_add_header(headers, "Connection", "close");
  // The connection owns the request from here on, also when sending fails.
  if (evhttp_make_request(context_->connection, request, EVHTTP_REQ_GET, target.c_str()) != 0) {
    log(LOG_FILTER_ERROR, "evhttp_make_request() failed");
    return -14;
  }
  context_->request = request;
  return 0;
}

int http_client::get_data(char* buffer, unsigned long n) {
  if (!context_) return -14;
  if (buffer == nullptr || n == 0) return 0;
  int taken = evbuffer_remove(body_, buffer, n);
  return taken < 0 ? 0 : taken;
}

void http_client::notify(const std::function<void(int)>& callback, int outcome) {
  if (callback) callback(outcome);
}

void http_client::on_request_done(evhttp_request* request, void* arg) {
  auto* self = static_cast<http_client*>(arg);
  self->handle(request, self->request_callback_, false);
}

void http_client::on_chunk(evhttp_request* request, void* arg) {
  auto* self = static_cast<http_client*>(arg);
  self->handle(request, self->chunk_callback_, true);
}

void http_client::handle(evhttp_request* request, const std::function<void(int)>& callback, bool chunk) {
  if (!callback) return;
  bool destroyed = false;
  destroyed_ = &destroyed;
  std::function<void(int)> call = callback;  // the owner may replace it or destroy us
  auto finish = [&](int outcome) {
    call(outcome);
    if (!destroyed) destroyed_ = nullptr;
  };
  if (request == nullptr) {
    int error = errno;
    log(LOG_FILTER_ERROR, "some request failed - no idea which one though!");
    log(LOG_FILTER_ERROR, "socket error = %s (%d)", socket_error_to_string(error).c_str(), error);
    if (!chunk && context_) context_->request = nullptr;
    return finish(kFailure);
  }
  if (!context_ || context_->request != request) return finish(kFailure);
  int status = evhttp_request_get_response_code(request);
  if (status == 301 || status == 302) {
    if (chunk) {
      destroyed_ = nullptr;
      return;  // the body of a redirect is not the owner's
    }
    const char* location = evhttp_find_header(evhttp_request_get_input_headers(request), "Location");
    evhttp_uri* next = location != nullptr ? evhttp_uri_parse(location) : nullptr;
    context_->request = nullptr;
    if (next == nullptr) return finish(kFailure);
    evhttp_uri_free(next);
    if (++redirects_ > kMaxRedirects) {
      log(LOG_FILTER_ERROR, "too many redirects: '%s'", url_.c_str());
      return finish(kFailure);
    }
    // The connection cannot be freed inside its own callback: the next
    // request starts in the next pass of the loop.
    redirect_to_ = location;
    destroyed_ = nullptr;
    timeval now = {0, 0};
    if (redirect_event_ == nullptr || evtimer_add(redirect_event_, &now) != 0) notify(request_callback_, kFailure);
    return;
  }
  evbuffer* input = evhttp_request_get_input_buffer(request);
  if (input != nullptr) evbuffer_add_buffer(body_, input);
  if (!chunk) context_->request = nullptr;
  if (status == 200) return finish(0);
  if (status == 0) return finish(kFailure);
  finish(status);
}

void http_client::on_redirect(int, short, void* arg) {
  auto* self = static_cast<http_client*>(arg);
  evbuffer_drain(self->body_, evbuffer_get_length(self->body_));
  evhttp_uri* uri = evhttp_uri_parse(self->redirect_to_.c_str());
  int result = uri != nullptr ? self->make_request(uri) : -14;
  if (uri != nullptr) evhttp_uri_free(uri);
  if (result != 0) self->notify(self->request_callback_, kFailure);
}

}  // namespace libevent
}  // namespace commons
}  // namespace tavix
