// UDP sockets of the engine core: one protocol packet per datagram, received
// datagrams handed to the owner already split into their header fields,
// optionally through a SOCKS5 UDP relay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/socket_address.h"

namespace tavix {
namespace commons {

class packet;
class unpacker;

// A SOCKS5 UDP relay. Every datagram sent through it goes to |address| with
// the relay's request header in front.
struct socks5_client {
  ip::sockaddr_t address;
};

// Hands out the local ports of one range, lowest free first.
class port_allocator {
 public:
  port_allocator(unsigned short first, unsigned short last);
  bool alloc_port(unsigned short& port);
  // False for a port outside the range.
  bool free_port(unsigned short port);

 private:
  unsigned short first_;
  std::vector<bool> used_;
};

class udp_server_base {
 public:
  // The socket, the sender, the packet (positioned after its length field),
  // its server type and its uri.
  using datagram_callback =
      std::function<void(udp_server_base*, const ip::sockaddr_t&, unpacker&, uint16_t, uint16_t)>;
  using error_callback = std::function<void(udp_server_base*, int)>;

  virtual ~udp_server_base() = default;
  virtual void close() = 0;
  virtual void set_port_allocator(std::shared_ptr<port_allocator>& allocator) = 0;
  virtual void set_proxy_server(const socks5_client* relay) = 0;
  // Binds the wildcard address of |family|; with port 0 and an allocator the
  // allocator chooses the port, with port 0 alone the system.
  virtual bool bind(datagram_callback&& callback, int family, const std::string& ip, unsigned short port,
                    size_t tries) = 0;
  // 0, or -49 (address or network unusable), -55 (no buffer space), -14.
  virtual int send_message(const ip::sockaddr_t& to, const packet& message) = 0;
  // The same, and |length| tells the packed size.
  virtual int send_message(const ip::sockaddr_t& to, const packet& message, size_t& length) = 0;
  virtual int send_buffer(const ip::sockaddr_t& to, const char* data, size_t n) = 0;
  virtual const ip::sockaddr_t& local_address() const = 0;
  virtual bool binded() const = 0;
  // 0, or the negated system error number.
  virtual int set_socket_buffer_size(int bytes) = 0;
};

namespace libevent {

class udp_server : public udp_server_base {
 public:
  static constexpr size_t kReceiveBufferSize = 65536;
  // The largest packet a datagram may carry.
  static constexpr size_t kMtu = 1500;
  // The relay's request header for an IPv4 destination, and the largest
  // datagram sent through the relay.
  static constexpr size_t kRelayHeaderSize = 10;
  static constexpr size_t kRelayHeaderSizeV6 = 22;
  static constexpr size_t kRelayDatagramSize = 2048;
  // What the traffic counters add per datagram for the IPv4 and UDP headers.
  static constexpr size_t kHeaderOverhead = 28;
  // Datagrams read per wake-up of the loop: a burst of video no longer costs
  // a loop turn per datagram, and the loop's other sockets and timers still
  // get their turn after at most this many.
  static constexpr size_t kReadsPerWakeUp = 16;

  udp_server(event_engine& engine, error_callback&& on_error);
  ~udp_server() override;
  udp_server(const udp_server&) = delete;
  udp_server& operator=(const udp_server&) = delete;

  void close() override;
  void set_port_allocator(std::shared_ptr<port_allocator>& allocator) override { allocator_ = allocator; }
  void set_proxy_server(const socks5_client* relay) override { relay_ = relay; }
  bool bind(datagram_callback&& callback, int family, const std::string& ip, unsigned short port,
            size_t tries) override;
  int send_message(const ip::sockaddr_t& to, const packet& message) override;
  int send_message(const ip::sockaddr_t& to, const packet& message, size_t& length) override;
  int send_buffer(const ip::sockaddr_t& to, const char* data, size_t n) override;
  const ip::sockaddr_t& local_address() const override { return local_; }
  bool binded() const override { return watcher_ != nullptr; }
  int set_socket_buffer_size(int bytes) override;

 private:
  void on_readable(int fd);
  // Reads and hands over one datagram; false when none was waiting or the
  // socket failed.
  bool read_datagram(int fd);
  int send_datagram(const ip::sockaddr_t& to, const char* data, size_t n);

  event_engine& engine_;
  std::unique_ptr<event_udp> watcher_;
  int fd_ = -1;
  char buffer_[kReceiveBufferSize];
  datagram_callback on_datagram_;
  error_callback on_error_;
  ip::sockaddr_t local_;
  const socks5_client* relay_ = nullptr;
  std::shared_ptr<port_allocator> allocator_;
  // The port taken from the allocator for the current binding, 0 for none;
  // given back exactly once, to the allocator that gave it.
  unsigned short allocated_port_ = 0;
  std::shared_ptr<port_allocator> port_owner_;
  // The owner may close, bind again or free the socket from its callback:
  // the read loop stops when the binding it started on is gone (a new
  // socket may get the same descriptor number) or the object is freed.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  uint64_t binding_ = 0;
};

}  // namespace libevent
}  // namespace commons
}  // namespace tavix
