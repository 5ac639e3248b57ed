// The io engine on one libevent event base, its timers and the readable
// socket watcher under a UDP socket.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "sdk/commons/io_engine.h"
#include "sdk/commons/socket_address.h"

struct event;
struct event_base;

namespace tavix {
namespace commons {

class packet;
class unpacker;

namespace libevent {

// The wildcard address of |family| with |port| (host order); for a family
// other than IPv4 and IPv6, only the family.
ip::sockaddr_t wildcard_address(int family, unsigned short port);

// An unsigned 16-bit little-endian field of a packet's header.
inline uint16_t wire_u16(const char* p) {
  return static_cast<uint16_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8));
}

class event_timer : public timer_base {
 public:
  event_timer(event_base* base, std::function<void(timer_base*)>&& fn, bool repeat);
  ~event_timer() override;
  event_timer(const event_timer&) = delete;
  event_timer& operator=(const event_timer&) = delete;

  void schedule(unsigned long long ms) override;
  void cancel() override;

 private:
  static void on_fire(int, short, void* arg);

  event* event_ = nullptr;
  std::function<void(timer_base*)> fn_;
  // While the callback runs: set when the timer is destroyed from inside it.
  bool* destroyed_ = nullptr;
};

// Watches a bound, non-blocking UDP socket for reading.
class event_udp {
 public:
  // Opens and binds a socket of |family| on the wildcard address, trying
  // |port|, |port|+1, ... for |tries| ports. On success |ip| becomes the bound
  // address text (empty for the wildcard) and |port| the bound port; on
  // failure the watcher has no event.
  event_udp(std::function<void(int)>&& readable, event_base* base, int family, std::string& ip,
            unsigned short& port, size_t tries);
  ~event_udp();
  event_udp(const event_udp&) = delete;
  event_udp& operator=(const event_udp&) = delete;

  event* get_event() const { return event_; }
  // The socket, -1 without event.
  int fd() const { return fd_; }

 private:
  static void on_event(int fd, short events, void* arg);

  std::function<void(int)> readable_;
  event* event_ = nullptr;
  int fd_ = -1;
};

class event_engine : public io_engine_base {
 public:
  // |thread_safe| asks for bufferevents that may be used from several threads.
  explicit event_engine(bool thread_safe);
  ~event_engine() override;
  event_engine(const event_engine&) = delete;
  event_engine& operator=(const event_engine&) = delete;

  void run() override;
  bool is_valid() const override { return base_ != nullptr; }
  void break_loop() override;
  void set_priorities(int n) override;
  timer_base* create_timer(std::function<void(timer_base*)>&& fn, unsigned long long ms,
                           bool repeat) override;

  void reset_bytes() override;
  void inc_tx_bytes(size_t n) override {
    tx_bytes_ += n;
    ++tx_packets_;
  }
  void inc_rx_bytes(size_t n) override {
    rx_bytes_ += n;
    ++rx_packets_;
    last_rx_bytes_ = static_cast<uint16_t>(n);
  }
  uint64_t tx_bytes() const override { return tx_bytes_; }
  uint64_t rx_bytes() const override { return rx_bytes_; }
  uint16_t last_rx_bytes() const override { return last_rx_bytes_; }
  uint64_t tx_packets() const override { return tx_packets_; }
  uint64_t rx_packets() const override { return rx_packets_; }

  event_base* base() const { return base_; }

  void set_local_address(const std::string& ip) override {
    std::lock_guard<std::mutex> guard(local_lock_);
    local_address_ = ip;
  }
  std::string local_address() const override {
    std::lock_guard<std::mutex> guard(local_lock_);
    return local_address_;
  }

  // A new watcher owned by the caller (see event_udp).
  event_udp* udp_bind(std::function<void(int)>&& readable, int family, std::string& ip,
                      unsigned short& port, size_t tries);

  // Starts a non-blocking connect; the listener hears the result. Null when
  // the connect could not be started.
  bufferevent* tcp_connect(const ip::sockaddr_t& address, connect_listener* listener);
  bufferevent* tcp_connect(const std::string& ip, unsigned short port, connect_listener* listener);
  // Routes the bufferevent's traffic to the listener and enables reading and
  // writing.
  void set_tcp_listener(bufferevent* bev, tcp_listener* listener);
  // The same on a new bufferevent for an accepted socket; the bufferevent.
  bufferevent* set_tcp_listener(int fd, tcp_listener* listener);
  // Opens a listening socket on |ip|:|port| that hands accepted sockets to the
  // listener. Owned by the caller; free with evconnlistener_free.
  evconnlistener* tcp_bind(unsigned short port, bind_listener* listener, const std::string& ip);

  // n, or -14 when the bufferevent refuses the bytes.
  int send_buffer(bufferevent* bev, const char* data, size_t n);
  // The packed length, or -14.
  int send_message(bufferevent* bev, const packet& message);
  // Queues the unpacker's bytes unchanged: their length, or -14.
  int send_message(bufferevent* bev, const unpacker& bytes);
  // One datagram: the bytes sent, or -14 (errno tells why).
  int sendto(int fd, const ip::sockaddr_t& to, const char* data, size_t n);

  // Frees the bufferevent and its socket; null is ignored.
  void close(bufferevent* bev);
  // Frees the event and closes its descriptor; null is ignored.
  void close(event* ev);
  // Ends the loop after |after|.
  void stop(const timeval* after);

 private:
  event_base* base_ = nullptr;
  mutable std::mutex local_lock_;
  std::string local_address_;
  int bufferevent_options_ = 0;
  uint64_t tx_bytes_ = 0;
  uint64_t rx_bytes_ = 0;
  uint64_t tx_packets_ = 0;
  uint64_t rx_packets_ = 0;
  uint16_t last_rx_bytes_ = 0;
};

}  // namespace libevent
}  // namespace commons
}  // namespace tavix
