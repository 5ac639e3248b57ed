// The TCP client of the engine core: one connection to one server, the byte
// stream framed into protocol packets by their length field, with an optional
// silence time-out that reconnects.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/socket_address.h"

namespace tavix {
namespace commons {

class packet;
class unpacker;
class tcp_client_base;

// What the owner of a client implements. Every call comes on the loop's
// thread; the owner may close() the client from inside any of them.
class tcp_client_listener {
 public:
  virtual void on_connect(tcp_client_base* client, bool connected) = 0;
  // One whole packet, positioned after its length field.
  virtual void on_packet(tcp_client_base* client, unpacker& up, unsigned short server_type,
                         unsigned short uri) = 0;
  // Every 4 s while connected: time to send a keep-alive.
  virtual void on_ping_cycle(tcp_client_base* client) = 0;
  // The connection was lost (reset, closed by the peer, or unframeable).
  virtual void on_socket_error(tcp_client_base* client) = 0;

 protected:
  ~tcp_client_listener() = default;
};

class tcp_client_base {
 public:
  virtual ~tcp_client_base() = default;
  // Seconds of silence after which a keep-alive client drops and reconnects.
  virtual void set_timeout(unsigned int seconds) = 0;
  virtual bool is_connected() const = 0;
  virtual bool is_closed() const = 0;
  // True when a connection was started or is already under way.
  virtual bool connect() = 0;
  // Drops the connection and stops the client; the listener hears nothing.
  virtual void close() = 0;
  // 0 when the bytes were queued on the connection, -14 otherwise.
  virtual int send_message(const packet& message) = 0;
  virtual int send_buffer(const char* data, unsigned int n) = 0;
  virtual std::string remote_addr() const = 0;
  virtual const ip::sockaddr_t& remote_socket_address() const = 0;
  virtual std::string remote_ip() const = 0;
  virtual unsigned short remote_port() const = 0;
};

namespace libevent {

class tcp_client : public tcp_client_base, public connect_listener, public tcp_listener {
 public:
  enum status_t : uint32_t { IDLE = 0, CONNECTING = 1, CONNECTED = 2 };

  static constexpr unsigned int kDefaultTimeout = 10;  // s
  static constexpr unsigned int kPingCycle = 4;        // s
  // The checks count whole seconds; two ticks a second keep the ping cycle and
  // the time-out within half a second of their due time.
  static constexpr unsigned long long kCheckPeriodMs = 500;
  // What the traffic counters add per packet for the IPv4 and TCP headers.
  static constexpr size_t kHeaderOverhead = 40;
  static constexpr size_t kHeaderSize = 6;

  tcp_client(event_engine& engine, const ip::sockaddr_t& remote, tcp_client_listener* listener, bool keep_alive);
  ~tcp_client() override;
  tcp_client(const tcp_client&) = delete;
  tcp_client& operator=(const tcp_client&) = delete;

  void set_timeout(unsigned int seconds) override { timeout_ = seconds; }
  bool is_connected() const override { return status_ == CONNECTED; }
  bool is_closed() const override { return bev_ == nullptr; }
  bool connect() override;
  void close() override;
  int send_message(const packet& message) override;
  int send_buffer(const char* data, unsigned int n) override;
  std::string remote_addr() const override;
  const ip::sockaddr_t& remote_socket_address() const override { return remote_; }
  std::string remote_ip() const override;
  unsigned short remote_port() const override;

  void on_connect(bufferevent* bev, short events) override;
  void on_read(bufferevent* bev) override;
  void on_write(bufferevent* bev) override;
  void on_event(bufferevent* bev, short events) override;

 private:
  void check();
  // Forgets and frees the connection after a framing error and tells the
  // listener as for a lost connection.
  void drop_unframeable(bufferevent* bev, unsigned int length);

  event_engine& engine_;
  char read_buffer_[65544];
  timer_base* timer_ = nullptr;
  ip::sockaddr_t remote_;
  bufferevent* bev_ = nullptr;
  uint32_t last_activity_ = 0;
  uint32_t status_ = IDLE;
  uint32_t last_ping_cycle_ = 0;
  tcp_client_listener* listener_;
  bool stopped_ = true;
  unsigned int timeout_ = kDefaultTimeout;
  bool keep_alive_;
  // The check timer runs only while the client is not stopped.
  bool checking_ = false;
  bool* destroyed_ = nullptr;
};

}  // namespace libevent
}  // namespace commons
}  // namespace tavix
