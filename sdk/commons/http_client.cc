#include "sdk/commons/http_client.h"

#include <event2/buffer.h>
#include <event2/dns.h>
#include <event2/event.h>
#include <event2/http.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/log.h"
#include "sdk/commons/name_resolution.h"
#include "sdk/commons/network_info.h"
#include "sdk/commons/socket_address.h"

namespace tavix {
namespace commons {
namespace libevent {

namespace {
constexpr int kFailure = 14;

// Whether |host| is a numeric address in any form the system's lookup reads
// without asking a name server ("127.1" too); |ip| becomes its usual text.
bool numeric_host(const char* host, std::string* ip) {
  in6_addr v6;
  if (inet_pton(AF_INET6, host, &v6) == 1) {
    *ip = host;
    return true;
  }
  in_addr v4;
  char text[INET_ADDRSTRLEN];
  if (inet_aton(host, &v4) == 0 || inet_ntop(AF_INET, &v4, text, sizeof(text)) == nullptr) return false;
  *ip = text;
  return true;
}
}  // namespace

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
      redirect_event_(evtimer_new(engine.base(), &http_client::on_redirect, this)),
      report_event_(evtimer_new(engine.base(), &http_client::on_report, this)) {}

http_client::~http_client() {
  if (destroyed_ != nullptr) *destroyed_ = true;
  stop_pending();
  if (redirect_event_ != nullptr) event_free(redirect_event_);
  if (report_event_ != nullptr) event_free(report_event_);
  context_.reset();
  evbuffer_free(body_);
}

void http_client::set_resolver(dns_parser_manager* manager, const std::vector<std::string>& name_servers,
                               int family) {
  stop_pending();  // a lookup under way belongs to the resolver it was asked of
  resolver_ = manager;
  name_servers_ = name_servers;
  family_ = family;
}

dns_parser_manager* http_client::resolver() {
  if (resolver_ != nullptr) return resolver_;
  if (!own_resolver_) {
    own_resolver_.reset(new dns_parser_manager(&create_dns_parser));
    name_servers_ = network::get_dns_list(true);
    family_ = AF_INET;
  }
  return own_resolver_.get();
}

void http_client::stop_pending() {
  if (!resolving_.empty()) {
    resolving_.clear();
    resolver()->erase_handler(this);
  }
  if (redirect_event_ != nullptr) evtimer_del(redirect_event_);
  if (report_event_ != nullptr) evtimer_del(report_event_);
}

int http_client::initialize() {
  stop_pending();
  context_.reset(new http_context());
  redirects_ = 0;
  evbuffer_drain(body_, evbuffer_get_length(body_));
  evhttp_uri* uri = evhttp_uri_parse(url_.c_str());
  if (uri == nullptr) {
    log(LOG_FILTER_ERROR, "malformed url: '%s'", url_.c_str());
    return -14;
  }
  int result = make_request(uri);
  evhttp_uri_free(uri);
  if (result != 0) stop_pending();  // refused: no outcome follows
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
  port_ = static_cast<unsigned short>(port < 0 ? 80 : port);
  const char* path = evhttp_uri_get_path(uri);
  target_ = (path != nullptr && *path != '\0') ? path : "/";
  const char* query = evhttp_uri_get_query(uri);
  if (query != nullptr) target_ += std::string("?") + query;
  // Without a host of the owner's, each request names its own URL's host:
  // a redirect to another server must not carry the first one's name.
  if (!owner_host_) host_ = host;
  std::string address;
  if (numeric_host(host, &address)) return send_request(address);

  // A name is resolved by the engine's resolver; the connection is made to the
  // first address it gives.
  dns_parser_manager* names = resolver();
  names->erase_handler(this);
  resolving_ = host;
  std::vector<std::string> servers = name_servers_;
  if (!names->create_parser(
          this, [this](int result, const std::vector<std::string>& addresses) { on_resolved(result, addresses); },
          &engine_, host, &servers, family_, SOCK_STREAM, IPPROTO_TCP, 0)) {
    resolving_.clear();
    log(LOG_FILTER_ERROR, "cannot resolve '%s'", host);
    return -14;
  }
  return 0;
}

void http_client::on_resolved(int result, const std::vector<std::string>& addresses) {
  const std::string host = resolving_;
  resolving_.clear();
  if (result != 0 || addresses.empty()) {
    log(LOG_FILTER_ERROR, "cannot resolve '%s' (%d)", host.c_str(), result);
    return report_later(kFailure);
  }
  if (send_request(addresses.front()) != 0) report_later(kFailure);
}

int http_client::send_request(const std::string& ip) {
  context_->close();
  // An address needs no lookup, so the library never blocks on one.
  context_->connection = evhttp_connection_base_bufferevent_new(engine_.base(), nullptr, nullptr, ip.c_str(), port_);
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
  evkeyvalq* headers = evhttp_request_get_output_headers(request);
  evhttp_add_header(headers, "Host", host_.c_str());
  evhttp_add_header(headers, "Connection", "close");
  context_->request = request;
  // The connection owns the request from here on, also when sending fails;
  // a failure it reports before returning is told to the owner from the loop.
  starting_ = true;
  const int sent = evhttp_make_request(context_->connection, request, EVHTTP_REQ_GET, target_.c_str());
  starting_ = false;
  if (sent != 0) {
    context_->request = nullptr;
    if (report_event_ != nullptr) evtimer_del(report_event_);
    log(LOG_FILTER_ERROR, "evhttp_make_request() failed");
    return -14;
  }
  return 0;
}

int http_client::get_data(char* buffer, unsigned long n) {
  if (!context_) return -14;
  if (buffer == nullptr || n == 0) return 0;
  int taken = evbuffer_remove(body_, buffer, n);
  return taken < 0 ? 0 : taken;
}

bool http_client::notify(const std::function<void(int)>& callback, int outcome) {
  if (!callback) return true;
  bool destroyed = false;
  destroyed_ = &destroyed;
  std::function<void(int)> call = callback;  // the owner may replace it or destroy us
  call(outcome);
  if (destroyed) return false;
  destroyed_ = nullptr;
  return true;
}

void http_client::report_later(int outcome) {
  reported_outcome_ = outcome;
  const timeval now = {0, 0};
  if (report_event_ == nullptr || evtimer_add(report_event_, &now) != 0) {
    log(LOG_FILTER_ERROR, "cannot report the outcome %d", outcome);
  }
}

void http_client::on_report(int, short, void* arg) {
  auto* self = static_cast<http_client*>(arg);
  self->notify(self->request_callback_, self->reported_outcome_);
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
  // Inside the client's own call the outcome waits for the loop.
  auto finish = [&](int outcome) {
    if (starting_) {
      if (!chunk) report_later(outcome);
      return;
    }
    notify(callback, outcome);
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
    if (chunk) return;  // the body of a redirect is not the owner's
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
    timeval now = {0, 0};
    if (redirect_event_ == nullptr || evtimer_add(redirect_event_, &now) != 0) finish(kFailure);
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
  // Told from the loop like every other failure, never inside this step.
  if (result != 0) self->report_later(kFailure);
}

}  // namespace libevent
}  // namespace commons
}  // namespace tavix
