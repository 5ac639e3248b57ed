#include "sdk/commons/ping_client.h"

#include <arpa/inet.h>
#include <event2/event.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/log.h"
#include "sdk/commons/socket_address.h"
#include "sdk/commons/task_queue.h"

namespace tavix {
namespace commons {

namespace {

constexpr size_t kIpHeader = 20;
constexpr size_t kIcmpHeader = 8;
constexpr size_t kMaxDatagram = 65507;
constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kEchoRequest = 8;

// RFC 1071 over the bytes as they lie.
uint16_t internet_checksum(const uint8_t* data, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (n & 1) sum += static_cast<uint32_t>(data[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

void put_le(uint8_t* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t get_le(const uint8_t* at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(at[i]) << (8 * i);
  return value;
}

// A raw socket sees the echo replies of every program on the machine, told
// apart only by this identifier. The low bits of a heap address are alike in
// every process of one program (same allocations, page-aligned heap start),
// so the process id is mixed in: clients of one process still differ from
// each other, and a second engine process does not take our replies.
uint16_t make_identifier(const void* client) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(client) ^ static_cast<uintptr_t>(getpid()));
}

}  // namespace

ping_client_libevent::ping_client_libevent(io_engine_base* engine, callback_t&& callback, int interval_ms)
    : engine_(engine),
      callback_(std::move(callback)),
      interval_(static_cast<uint32_t>(interval_ms)),
      identifier_(make_identifier(this)) {
  auto* events = dynamic_cast<libevent::event_engine*>(engine);
  // A datagram ping socket needs no privilege where the system allows it;
  // otherwise a raw socket does the same work.
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  datagram_ = fd_ >= 0;
  if (fd_ < 0) fd_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd_ < 0) {
    log(LOG_FILTER_WARN, "create socket error: %s", socket_error_to_string(socket_error()).c_str());
    return;
  }
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  if (events != nullptr && events->base() != nullptr) {
    read_event_ = event_new(events->base(), fd_, EV_READ | EV_PERSIST, &ping_client_libevent::on_readable, this);
  }
  if (read_event_ == nullptr || event_add(read_event_, nullptr) != 0) {
    if (read_event_ != nullptr) event_free(read_event_);
    read_event_ = nullptr;
    ::close(fd_);
    fd_ = -1;
  }
}

ping_client_libevent::~ping_client_libevent() {
  if (read_event_ != nullptr) event_free(read_event_);
  if (fd_ >= 0) ::close(fd_);
  hosts_.clear();
}

ping_client_libevent::evhost* ping_client_libevent::find(const std::string& address) {
  for (evhost& h : hosts_) {
    if (h.address == address) return &h;
  }
  return nullptr;
}

int ping_client_libevent::add_address(const std::string& host, int delay, const std::string*) {
  if (!ip::is_address_text(host)) return -22;
  if (!has_socket()) return -19;
  if (evhost* known = find(host)) {
    // Pinging goes on only while a request of the host is outstanding.
    known->ping_timer.reset(engine_->create_timer([this, known](timer_base*) { ping(*known); },
                                                  static_cast<unsigned long long>(delay), false));
    return 0;
  }
  log(LOG_FILTER_INFO, "add ping address %s", host.c_str());
  hosts_.emplace_back();
  evhost& h = hosts_.back();
  h.address = host;
  evhost* self = &h;
  h.ping_timer.reset(
      engine_->create_timer([this, self](timer_base*) { ping(*self); }, static_cast<unsigned long long>(delay), false));
  h.noreply_timer.reset(engine_->create_timer([this, self](timer_base*) { no_reply(*self); }, reply_timeout_, false));
  ping(h);
  return 0;
}

int ping_client_libevent::remove_address(const std::string& host) {
  if (!ip::is_address_text(host)) return -1;
  for (auto it = hosts_.begin(); it != hosts_.end(); ++it) {
    if (it->address == host) {
      hosts_.erase(it);
      return 0;
    }
  }
  return -1;
}

int ping_client_libevent::remove_all_addresses() {
  hosts_.clear();
  return 0;
}

void ping_client_libevent::ping(evhost& host) {
  if (!has_socket()) return;
  host.noreply_timer->cancel();
  uint8_t request[kRequestSize] = {0};
  request[0] = kEchoRequest;
  put_le(request + 4, identifier_, 2);
  put_le(request + 6, host.sequence & 0xFF, 2);
  const uint64_t now = steady_ms();
  put_le(request + 8, now, 8);
  ip::sockaddr_t to = ip::to_address(host.address, 0);
  if (to.is_ipv4()) std::memcpy(request + 16, &to.sin4.sin_addr, 4);
  uint16_t sum = internet_checksum(request, sizeof(request));
  request[2] = static_cast<uint8_t>(sum >> 8);
  request[3] = static_cast<uint8_t>(sum);
  ssize_t sent = -1;
  if (to.is_ipv4()) {
    sent = sendto(fd_, request, sizeof(request), MSG_DONTWAIT | MSG_NOSIGNAL, to.addr(), to.length());
  }
  if (sent < static_cast<ssize_t>(sizeof(request))) {
    ++counters_.send_failures;  // left unarmed: not pinged again until added anew
    return;
  }
  ++counters_.requests_sent;
  if (host.sent == 0) {
    log(LOG_FILTER_INFO, "PING %s %d(%d) bytes of data", ip::to_string(to).c_str(),
        static_cast<int>(request_size_ - kIcmpHeader), static_cast<int>(sent + kIpHeader));
    host.first_request = now;
  }
  host.last_request = now;
  ++host.sent;
  host.bytes_sent += static_cast<uint64_t>(sent);
  host.noreply_timer->schedule(reply_timeout_);
}

void ping_client_libevent::on_readable(int, short, void* arg) { static_cast<ping_client_libevent*>(arg)->receive(); }

void ping_client_libevent::receive() {
  const uint64_t now = steady_ms();
  static thread_local uint8_t buffer[kIpHeader + kMaxDatagram];
  // A datagram socket hands over the message alone, with the identifier the
  // kernel chose; it is put behind an IP header and given ours again, so
  // both kinds of socket are read alike.
  uint8_t* into = datagram_ ? buffer + kIpHeader : buffer;
  ssize_t n = recv(fd_, into, kMaxDatagram, MSG_DONTWAIT);
  if (n < 0) {
    ++counters_.read_failures;
    return;
  }
  size_t length = static_cast<size_t>(n);
  if (datagram_) {
    std::memset(buffer, 0, kIpHeader);
    buffer[0] = 0x45;
    length += kIpHeader;
    if (length >= kIpHeader + kIcmpHeader) put_le(buffer + kIpHeader + 4, identifier_, 2);
  }
  ++counters_.datagrams_read;
  size_t header = static_cast<size_t>(buffer[0] & 0x0F) * 4;
  if ((buffer[0] & 0x0F) < 5 || length < header + kIcmpHeader) {
    ++counters_.bad_headers;
    return;
  }
  const uint8_t* icmp = buffer + header;
  // On loopback a raw socket also sees the requests themselves: they are
  // neither an answer nor a refusal.
  if (icmp[0] == kEchoRequest) return;
  if (length != kIpHeader + kRequestSize || get_le(icmp + 4, 2) != identifier_) {
    ++counters_.wrong_datagrams;
    return;
  }
  char text[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, buffer + 36, text, sizeof(text));
  evhost* host = find(text);
  if (host == nullptr) {
    ++counters_.unknown_hosts;
    return;
  }
  if (icmp[0] != kEchoReply) return no_reply(*host);
  uint32_t rtt = static_cast<uint32_t>(now) - static_cast<uint32_t>(get_le(icmp + 8, 8));
  if (host->replies == 0) host->first_reply = now;
  host->last_reply = now;
  ++host->replies;
  host->bytes_received += length;
  if (rtt < host->rtt_min) host->rtt_min = rtt;
  if (rtt > host->rtt_max) host->rtt_max = rtt;
  host->rtt_sum += rtt;
  host->rtt_square_sum += rtt * rtt;
  host->sequence = static_cast<uint16_t>((host->sequence & 0xFF00) | ((host->sequence + 1) & 0xFF));
  host->noreply_timer->cancel();
  host->ping_timer->schedule(interval_);
  // Last: the owner may remove the host or drop the client in its callback.
  std::string address = host->address;
  callback_(address, 0, static_cast<int>(rtt));
}

void ping_client_libevent::no_reply(evhost& host) {
  ++host.noreplies;
  host.ping_timer->schedule(interval_);
  host.sequence = static_cast<uint16_t>((host.sequence & 0xFF00) | ((host.sequence + 1) & 0xFF));
  std::string address = host.address;
  callback_(address, 1, static_cast<int>(reply_timeout_));
}

void ping_client_libevent::stats() const {
  for (const evhost& h : hosts_) {
    log(LOG_FILTER_INFO, "--- %s ping statistics ---", h.address.c_str());
    double loss = h.sent > 0 ? static_cast<double>(h.sent - h.replies) * 100.0 / static_cast<double>(h.sent) : 0.0;
    log(LOG_FILTER_INFO, "%llu packets transmitted, %llu received, %.2f%% packet loss, time %dms",
        static_cast<unsigned long long>(h.sent), static_cast<unsigned long long>(h.replies), loss,
        static_cast<int>(h.rtt_sum));
    if (h.replies == 0) continue;
    double r = static_cast<double>(h.replies);
    double deviation = 0.0;
    if (h.replies > 1) {
      double spread = (static_cast<double>(h.rtt_square_sum) * r - static_cast<double>(h.rtt_sum) * h.rtt_sum) /
                      (r * (r - 1));
      deviation = spread > 0 ? std::sqrt(spread) : 0.0;
    }
    log(LOG_FILTER_INFO, "rtt min/avg/max/sdev = %d/%d/%d/%d ms", static_cast<int>(h.rtt_min),
        static_cast<int>(h.rtt_sum / h.replies), static_cast<int>(h.rtt_max), static_cast<int>(deviation));
  }
}

const char* ping_client_libevent::error_to_string(int code) {
  switch (code) {
    case 0:
      return "no error";
    case 1:
      return "request timed out";
    case 10:
      return "ping subsystem shut down";
    case 12:
      return "ping request canceled";
    case 16:
      return "unknown";
    default:
      return "[Unknown error code]";
  }
}

ping_client::ping_client(io_engine_factory*, io_engine_base* engine,
                         std::function<void(const std::string&, int, int)>&& callback, int interval_ms)
    : impl_(new ping_client_libevent(engine, std::move(callback), interval_ms)) {}

const char* ping_client::status_to_string(int status) {
  switch (status) {
    case 0:
      return "ok";
    case 1:
      return "host unreachable";
    case 2:
      return "net unreachable";
    case 3:
      return "timed out";
    default:
      return "unknown error";
  }
}

}  // namespace commons
}  // namespace tavix
