// A plain-HTTP GET client on the loop's thread: one request for a URL,
// redirects followed, the outcome told to the owner as one integer, the body
// pulled out by the owner.
#pragma once

#include <functional>
#include <memory>
#include <string>

struct event;
struct evbuffer;
struct evdns_base;
struct evhttp_connection;
struct evhttp_request;
struct evhttp_uri;

namespace tavix {
namespace commons {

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
};

namespace libevent {

class event_engine;

struct http_context {
  evdns_base* dns = nullptr;  // never set: the HTTP library resolves the host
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

 private:
  static void on_request_done(evhttp_request* request, void* arg);
  static void on_chunk(evhttp_request* request, void* arg);
  static void on_redirect(int, short, void* arg);
  void handle(evhttp_request* request, const std::function<void(int)>& callback, bool chunk);
  int make_request(const evhttp_uri* uri);
  void notify(const std::function<void(int)>& callback, int outcome);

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
  // While a callback runs: set when the owner destroys the client in it.
  bool* destroyed_ = nullptr;
};

}  // namespace libevent
}  // namespace commons
}  // namespace tavix
