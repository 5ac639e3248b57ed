// Round-trip times to servers with ICMP echo requests: every host is pinged
// in turn on its own timers, one request outstanding per host, on the loop's
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

struct event;

namespace tavix {
namespace commons {

class io_engine_base;
class io_engine_factory;
class timer_base;

class ping_client_libevent {
 public:
  // Callback: the host's address text, 0 for a reply or 1 for none, and the
  // round-trip time or the time-out in ms.
  using callback_t = std::function<void(const std::string&, int, int)>;

  static constexpr uint32_t kRequestSize = 24;
  static constexpr uint32_t kReplyTimeoutMs = 5000;

  struct evhost {
    std::string address;
    uint16_t sequence = 1;
    std::unique_ptr<timer_base> noreply_timer;
    std::unique_ptr<timer_base> ping_timer;
    uint64_t sent = 0, replies = 0, noreplies = 0;
    uint64_t bytes_sent = 0, bytes_received = 0;
    uint64_t first_request = 0, first_reply = 0, last_request = 0, last_reply = 0;
    uint32_t rtt_min = UINT32_MAX, rtt_max = 0, rtt_sum = 0, rtt_square_sum = 0;
  };

  struct counters {
    uint64_t send_failures = 0, requests_sent = 0, read_failures = 0, datagrams_read = 0, bad_headers = 0,
             wrong_datagrams = 0, unknown_hosts = 0;
  };

  ping_client_libevent(io_engine_base* engine, callback_t&& callback, int interval_ms);
  ~ping_client_libevent();
  ping_client_libevent(const ping_client_libevent&) = delete;
  ping_client_libevent& operator=(const ping_client_libevent&) = delete;

  // 0, -22 for a text that is not an address, -19 without ICMP socket.
  int add_address(const std::string& host, int delay, const std::string* unused);
  // 0, or -1 for a text that is not an address or a host not present.
  int remove_address(const std::string& host);
  int remove_all_addresses();
  void stats() const;
  static const char* error_to_string(int code);

  const counters& get_counters() const { return counters_; }
  bool has_socket() const { return read_event_ != nullptr; }
  bool datagram_socket() const { return datagram_; }
  uint16_t identifier() const { return identifier_; }
  const std::list<evhost>& hosts() const { return hosts_; }
  // Tests shorten the reply time-out.
  void set_reply_timeout_for_testing(uint32_t ms) { reply_timeout_ = ms; }

 private:
  static void on_readable(int fd, short events, void* arg);
  void ping(evhost& host);
  void receive();
  void no_reply(evhost& host);
  evhost* find(const std::string& address);

  io_engine_base* engine_;
  callback_t callback_;
  event* read_event_ = nullptr;
  int fd_ = -1;
  uint32_t request_size_ = kRequestSize;
  uint32_t reply_timeout_ = kReplyTimeoutMs;
  uint32_t interval_;
  counters counters_;
  // Of the echo requests: the client's address mixed with the process id.
  uint16_t identifier_;
  std::list<evhost> hosts_;
  bool datagram_ = false;
};

// The owners' handle of a ping client.
class ping_client {
 public:
  ping_client(io_engine_factory* factory, io_engine_base* engine,
              std::function<void(const std::string&, int, int)>&& callback, int interval_ms);

  int add_address(const std::string& host, int delay, const std::string* unused) {
    return impl_->add_address(host, delay, unused);
  }
  int remove_address(const std::string& host) { return impl_->remove_address(host); }
  int remove_all_addresses() { return impl_->remove_all_addresses(); }
  static const char* status_to_string(int status);
  ping_client_libevent& impl() { return *impl_; }

 private:
  std::unique_ptr<ping_client_libevent> impl_;
};

}  // namespace commons
}  // namespace tavix
