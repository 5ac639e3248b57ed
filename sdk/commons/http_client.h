// A plain-HTTP GET client on the loop's thread: one request for a URL,
// redirects followed, the outcome told to the owner as one integer, the body
// pulled out by the owner.
//
// Host names are resolved through the engine's asynchronous name resolution,
// never by a blocking lookup on the loop's thread, and every outcome reaches the
// owner from the loop: never from inside initialize() or the step that starts a
// redirected request, so an owner may free the client in its callback.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct event;
struct evbuffer;
struct evdns_base;
struct evhttp_connection;
struct evhttp_request;
struct evhttp_uri;

namespace tavix {
namespace commons {

class dns_parser_manager;

class http_client_base {
 public:
  virtual ~http_client_base() = default;
  // Starts the request: 0, or -14 when it cannot be made.
  virtual int initialize() = 0;
  // The outcome: 0 for status 200, 14 for failure, else the HTTP status.
  virtual void set_request_callback(std::function<void(int)>&& callback) = 0;
  // The same outcome for each piece of the body as it arrives; set it before
  // initialize().
  virtual void set_request_chunked_callback(std::function<void(int)>&& callback) = 0;
  // Moves up to |n| bytes of the body into |buffer|: how many, or -14 before
  // the first request.
  virtual int get_data(char* buffer, unsigned long n) = 0;
  // The engine's name resolution and its name servers, asked for |family|
  // addresses; set before initialize(). The manager must outlive the client.
  // Without it the client resolves through a manager of its own with the
  // system's IPv4 name servers.
  virtual void set_resolver(dns_parser_manager* /*manager*/, const std::vector<std::string>& /*name_servers*/,
                            int /*family*/) {}
};

namespace libevent {

class event_engine;

struct http_context {
  // Never set: the connection is made to an address the client resolved.
  evdns_base* dns = nullptr;
  evhttp_connection* connection = nullptr;
  evhttp_request* request = nullptr;  // owned by the connection
  ~http_context() { close(); }
  void close();
};

class http_client : public http_client_base {
 public:
  // Redirects followed for one request before it fails.
  static constexpr int kMaxRedirects = 10;

  http_client(event_engine& engine, const std::string& url, const std::string& host);
  ~http_client() override;
  http_client(const http_client&) = delete;
  http_client& operator=(const http_client&) = delete;

  int initialize() override;
  void set_request_callback(std::function<void(int)>&& callback) override { request_callback_ = std::move(callback); }
  void set_request_chunked_callback(std::function<void(int)>&& callback) override {
    chunk_callback_ = std::move(callback);
  }
  int get_data(char* buffer, unsigned long n) override;
  void set_resolver(dns_parser_manager* manager, const std::vector<std::string>& name_servers,
                    int family) override;

 private:
  static void on_request_done(evhttp_request* request, void* arg);
  static void on_chunk(evhttp_request* request, void* arg);
  static void on_redirect(int, short, void* arg);
  static void on_report(int, short, void* arg);
  void handle(evhttp_request* request, const std::function<void(int)>& callback, bool chunk);
  // Starts the request for |uri|: its host resolved first when it is a name.
  // -14 when the URL is refused or nothing could be started.
  int make_request(const evhttp_uri* uri);
  // Connects to |ip| and sends the request: 0 or -14.
  int send_request(const std::string& ip);
  void on_resolved(int result, const std::vector<std::string>& addresses);
  dns_parser_manager* resolver();
  // Tells the owner |outcome| from the next pass of the loop.
  void report_later(int outcome);
  // Forgets what is under way: a lookup, a redirect and an outcome not yet told.
  void stop_pending();
  // Calls the owner's callback; false when the owner destroyed the client in it.
  bool notify(const std::function<void(int)>& callback, int outcome);

  event_engine& engine_;
  std::unique_ptr<http_context> context_;
  std::function<void(int)> request_callback_;
  std::function<void(int)> chunk_callback_;
  std::string host_;
  // Whether the owner gave the host text; it then names every request's host.
  bool owner_host_;
  std::string url_;
  // The body received so far, kept by the client so the owner can read it
  // after libevent has freed the request.
  evbuffer* body_ = nullptr;
  std::string redirect_to_;
  int redirects_ = 0;
  // Starts the next request of a redirect outside the library's callback.
  event* redirect_event_ = nullptr;
  // Tells the owner an outcome that arose inside a call of the client.
  event* report_event_ = nullptr;
  int reported_outcome_ = 0;
  // While a callback runs: set when the owner destroys the client in it.
  bool* destroyed_ = nullptr;
  // Set while the client itself calls into libevent to start a request, whose
  // failure libevent may report before the call returns.
  bool starting_ = false;
  // The request being resolved or sent.
  std::string target_;
  unsigned short port_ = 80;
  std::string resolving_;
  dns_parser_manager* resolver_ = nullptr;
  std::unique_ptr<dns_parser_manager> own_resolver_;
  std::vector<std::string> name_servers_;
  int family_ = 0;
};

}  // namespace libevent
}  // namespace commons
}  // namespace tavix
