/*
 * Hands out local ports and runs a UDP socket on the event engine. After bind, the engine's
 * watcher calls on_readable, which reads datagrams one by one, strips a relay header if a relay is
 * set, checks the lengths and passes the packet to the owner's callback. Sending runs the other
 * way: pack, wrap for the relay if there is one, then hand to the engine and count the bytes. The
 * relay is held as a plain pointer, so it must outlive its use here. Nothing is locked, so calls
 * on one socket or one allocator must not overlap.
 */
#include "sdk/commons/udp_server.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "sdk/commons/log.h"
#include "sdk/commons/packer.h"
#include "sdk/commons/packet.h"

namespace tavix {
namespace commons {

namespace {

// RFC 1928 address types of the relay's UDP request header.
constexpr unsigned char kRelayAddressIpv4 = 1;
constexpr unsigned char kRelayAddressIpv6 = 4;

}  // namespace

// Both ends belong to the range: 5000 to 5003 gives four entries. A last port below the first
// gives an empty range, from which each allocation fails.
port_allocator::port_allocator(unsigned short first, unsigned short last)
    : first_(first), used_(last >= first ? static_cast<size_t>(last - first) + 1 : 0, false) {}

// On failure port keeps the value the caller had in it.
bool port_allocator::alloc_port(unsigned short& port) {
  for (size_t i = 0; i < used_.size(); ++i) {
    if (!used_[i]) {
      used_[i] = true;
      port = static_cast<unsigned short>(first_ + i);
      return true;
    }
  }
  return false;
}

// The lower bound is tested first, so the index can't be negative. Freeing a port that is already
// free also returns true.
bool port_allocator::free_port(unsigned short port) {
  if (port < first_ || static_cast<size_t>(port - first_) >= used_.size()) return false;
  used_[port - first_] = false;
  return true;
}

namespace libevent {

udp_server::udp_server(event_engine& engine, error_callback&& on_error)
    : engine_(engine), on_error_(std::move(on_error)) {}

// The read loop keeps its own reference to the flag, so it can still read it after this object is
// gone.
udp_server::~udp_server() {
  close();
  *alive_ = false;
}

// Can be called repeatedly: the port number is cleared once returned, so a second call can't free
// a port that another socket has since taken. The relay and the allocator stay set for a later
// bind.
void udp_server::close() {
  ++binding_;
  if (allocated_port_ != 0 && port_owner_) port_owner_->free_port(allocated_port_);
  allocated_port_ = 0;
  port_owner_.reset();
  watcher_.reset();
  fd_ = -1;
}

// An existing binding is closed first, even if the new one then fails. The callback is moved from
// the caller on success alone.
bool udp_server::bind(datagram_callback&& callback, int family, const std::string& ip, unsigned short port,
                      size_t tries) {
  if (binded()) close();
  if (port == 0 && allocator_) {
    if (!allocator_->alloc_port(port)) return false;
    allocated_port_ = port;
    // Remembered apart from allocator_, which may be replaced while this port is still in use.
    port_owner_ = allocator_;
  }

  std::string bound_ip = ip;
  watcher_.reset(engine_.udp_bind([this](int fd) { on_readable(fd); }, family, bound_ip, port, tries));
  // The watcher object exists even when the bind failed, so close must drop it; otherwise binded()
  // would report true. It also returns the port taken above.
  if (watcher_->get_event() == nullptr || watcher_->fd() < 0) {
    fd_ = -1;
    close();
    return false;
  }
  fd_ = watcher_->fd();
  on_datagram_ = std::move(callback);

  local_ = ip::to_address(bound_ip, port);
  // Keeps local_ in the socket's family, with the port that was bound, when the given text yields
  // an address of another family.
  if (local_.family() != family) local_ = wildcard_address(family, port);
  return true;
}

void udp_server::on_readable(int fd) {
  const std::shared_ptr<bool> alive = alive_;
  const uint64_t binding = binding_;
  for (size_t read = 0; read < kReadsPerWakeUp; ++read) {
    if (!read_datagram(fd)) return;
    // The flag must be tested first, because binding_ is a member and can't be read once the
    // object is freed.
    if (!*alive || binding_ != binding) return;  // freed, closed or bound again by its owner
  }
}

// A dropped datagram returns true so that the loop goes on to the next one; false ends the
// wake-up.
bool udp_server::read_datagram(int fd) {
  sockaddr_storage from{};
  socklen_t from_length = sizeof(from);
  ssize_t n = ::recvfrom(fd, buffer_, sizeof(buffer_), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
  if (n < 0) {
    // Saved before logging, which may overwrite errno.
    int err = socket_error();
    // Nothing to read after all: not a socket failure.
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return false;
    log(LOG_FILTER_WARN, "failed to receive data on udp %p, err=%d '%s'. socket closed", static_cast<void*>(this),
        err, socket_error_to_string(err).c_str());
    // With an error callback, closing is left to the owner. As the owner may free the object
    // there, the loop returns on false without reading a member.
    if (on_error_) {
      on_error_(this, err);
    } else {
      close();
    }
    return false;
  }
  size_t size = static_cast<size_t>(n);
  // Counted before the checks, so dropped datagrams are included: 100 bytes received add 128.
  engine_.inc_rx_bytes(size + kHeaderOverhead);
  // An empty datagram is legal in UDP and ends here too, since a result of 0 is no error.
  if (size <= 2) {
    log(LOG_FILTER_WARN, "udp server received %u bytes, too short", static_cast<unsigned>(size));
    return true;
  }

  const char* data = buffer_;
  ip::sockaddr_t sender(reinterpret_cast<sockaddr*>(&from), from_length);
  if (relay_ != nullptr) {
    size_t header = static_cast<unsigned char>(buffer_[3]) == kRelayAddressIpv6 ? kRelayHeaderSizeV6
                                                                               : kRelayHeaderSize;
    if (size <= header) return true;
    data += header;
    size -= header;
    // The callback gets the relay's address as sender; the address inside the header is not passed
    // on.
    sender = relay_->address;
  }

  // Applies after the relay header is removed, so a relayed datagram may be up to 1510 bytes with
  // the IPv4 header or 1522 with the IPv6 one.
  if (size > kMtu) {
    log(LOG_FILTER_WARN, "udp_server receive %u packet > MTU, dismiss", static_cast<unsigned>(size));
    return true;
  }
  // Three 16-bit fields, length, server type and uri, must be present before they are read below.
  if (size < 6) return true;
  uint16_t length = wire_u16(data);
  // A length field below the received size is accepted: in 40 bytes, 36 passes and 44 is dropped.
  if (length > size) {
    log(LOG_FILTER_WARN, "on_datagram damaged packet from %s, packet length %u exceeded data length %u!",
        ip::to_string(sender).c_str(), static_cast<unsigned>(length), static_cast<unsigned>(size));
    return true;
  }

  unpacker up(data, size);
  // Skips the length field alone, so the owner can still unpack the server type and uri.
  up.set_position(2);
  // The owner may close or free this socket from inside its callback: nothing
  // here touches the socket afterwards.
  on_datagram_(this, sender, up, wire_u16(data + 2), wire_u16(data + 4));
  return true;
}

int udp_server::send_message(const ip::sockaddr_t& to, const packet& message) {
  size_t length = 0;
  return send_message(to, message, length);
}

// length is set before sending, so it holds the packed size even when the send fails; it is 0 if
// packing failed.
int udp_server::send_message(const ip::sockaddr_t& to, const packet& message, size_t& length) {
  packer p;
  if (!message.pack(p)) {
    length = 0;
    return -14;
  }
  length = p.length();
  return send_buffer(to, p.buffer(), p.length());
}

int udp_server::send_buffer(const ip::sockaddr_t& to, const char* data, size_t n) {
  if (relay_ == nullptr) return send_datagram(to, data, n);

  // The relay's UDP request header: reserved (2), fragment 0, address type,
  // destination address and port in network byte order, then the packet.
  char datagram[kRelayDatagramSize];
  size_t header;
  datagram[0] = 0;
  datagram[1] = 0;
  datagram[2] = 0;
  if (to.is_ipv4()) {
    datagram[3] = static_cast<char>(kRelayAddressIpv4);
    // Address and port are already in network order in the socket structure, so they are copied
    // unchanged. Here 4 + 4 + 2 bytes make the header of 10; for IPv6 it is 4 + 16 + 2, or 22.
    memcpy(datagram + 4, &to.sin4.sin_addr, 4);
    memcpy(datagram + 8, &to.sin4.sin_port, 2);
    header = kRelayHeaderSize;
  } else if (to.is_ipv6()) {
    datagram[3] = static_cast<char>(kRelayAddressIpv6);
    memcpy(datagram + 4, &to.sin6.sin6_addr, 16);
    memcpy(datagram + 20, &to.sin6.sin6_port, 2);
    header = kRelayHeaderSizeV6;
  } else {
    return -14;
  }
  // Subtracting from the buffer size avoids an overflow that header + n could have. The packet may
  // be up to 2038 bytes for IPv4 and 2026 for IPv6.
  if (n > sizeof(datagram) - header) return -14;
  memcpy(datagram + header, data, n);
  return send_datagram(relay_->address, datagram, header + n);
}

int udp_server::send_datagram(const ip::sockaddr_t& to, const char* data, size_t n) {
  if (engine_.sendto(fd_, to, data, n) >= 0) {
    // Successful sends alone are counted, and through a relay n includes its header.
    engine_.inc_tx_bytes(n + kHeaderOverhead);
    return 0;
  }
  // errno must be examined before another call can change it.
  switch (errno) {
    case EADDRNOTAVAIL:
    case ENETUNREACH:
    case EHOSTUNREACH:
      return -49;
    case ENOBUFS:
      return -55;
    default:
      return -14;
  }
}

// Needs a bound socket and must be repeated after a new bind, which brings a new descriptor. If
// the second option fails, the receive buffer keeps its new size.
int udp_server::set_socket_buffer_size(int bytes) {
  if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) != 0) {
    int err = socket_error();
    log(LOG_FILTER_ERROR, "set_socket_buffer_size error: setsockopt rx buffer to %d, err=%d '%s'", bytes, err,
        socket_error_to_string(err).c_str());
    return -err;
  }
  if (setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes)) != 0) {
    int err = socket_error();
    log(LOG_FILTER_ERROR, "set_socket_buffer_size error: setsockopt tx buffer to %d, err=%d '%s'", bytes, err,
        socket_error_to_string(err).c_str());
    return -err;
  }
  return 0;
}

}  // namespace libevent
}  // namespace commons
}  // namespace tavix
