// A DNS server of the test's own on loopback UDP: answers every A question
// with one IPv4 address and every AAAA question with one IPv6 address (or
// "no such name" for a family it has none of), and counts the questions.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace tavix {
namespace rtc {
namespace testing {

class DnsResponder {
 public:
  // |v6| and |v4| are the answers (null: none of that family).
  explicit DnsResponder(const char* v6, const char* v4 = nullptr) {
    if (v6 != nullptr) has6_ = inet_pton(AF_INET6, v6, &address6_) == 1;
    if (v4 != nullptr) has4_ = inet_pton(AF_INET, v4, &address4_) == 1;
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t n = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~DnsResponder() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  DnsResponder(const DnsResponder&) = delete;
  DnsResponder& operator=(const DnsResponder&) = delete;

  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
  int questions() const { return questions_.load(); }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      unsigned char q[512];
      sockaddr_in from{};
      socklen_t n = sizeof(from);
      ssize_t len = recvfrom(fd_, q, sizeof(q), 0, reinterpret_cast<sockaddr*>(&from), &n);
      if (len < 12) continue;
      ++questions_;
      // The question section ends after the name and its type and class.
      size_t end = 12;
      while (end < static_cast<size_t>(len) && q[end] != 0) end += q[end] + 1;
      end += 5;
      if (end > static_cast<size_t>(len)) continue;
      unsigned type = (q[end - 4] << 8) | q[end - 3];
      bool six = type == 28;
      bool has = six ? has6_ : (type == 1 && has4_);
      unsigned char r[600];
      std::memcpy(r, q, end);
      r[2] = 0x81;                // an answer, recursion desired
      r[3] = has ? 0x80 : 0x83;   // recursion available; no error or no such name
      r[6] = 0;
      r[7] = has ? 1 : 0;
      std::memset(r + 8, 0, 4);
      size_t out = end;
      if (has) {
        unsigned char size = six ? 16 : 4;
        const unsigned char record[] = {0xC0, 0x0C, 0x00, static_cast<unsigned char>(type), 0x00, 0x01,
                                        0,    0,    0,    60,  0,  size};
        std::memcpy(r + out, record, sizeof(record));
        out += sizeof(record);
        std::memcpy(r + out, six ? static_cast<const void*>(address6_.s6_addr) : static_cast<const void*>(&address4_),
                    size);
        out += size;
      }
      sendto(fd_, r, out, 0, reinterpret_cast<sockaddr*>(&from), n);
    }
  }

  int fd_ = -1;
  unsigned short port_ = 0;
  bool has6_ = false;
  bool has4_ = false;
  in6_addr address6_{};
  in_addr address4_{};
  std::atomic<bool> stop_{false};
  std::atomic<int> questions_{0};
  std::thread thread_;
};

}  // namespace testing
}  // namespace rtc
}  // namespace tavix
