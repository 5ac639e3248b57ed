// A name server on loopback for the tests of name lookups.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sdk/commons/socket_address.h"
#include "sdk/commons/tests/loop_test_util.h"

namespace tavix {
namespace commons {
namespace testing {

// A name server on loopback: answers A and AAAA questions from its table,
// NXDOMAIN for unknown names, and nothing at all for names it ignores.
class DnsResponder {
 public:
  DnsResponder() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    const ip::sockaddr_t local = ip::to_address("127.0.0.1", 0);
    bind(fd_, local.addr(), local.length());
    port_ = port_of(fd_);
    thread_ = std::thread([this] { serve(); });
  }
  ~DnsResponder() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
  // The table is filled while the server thread already listens.
  void add(const std::string& name, const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.emplace(name, address);
  }
  void ignore(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    ignored_.insert(name);
  }
  int questions() const { return questions_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      uint8_t q[512];
      sockaddr_in from{};
      socklen_t n = sizeof(from);
      ssize_t got = recvfrom(fd_, q, sizeof(q), 0, reinterpret_cast<sockaddr*>(&from), &n);
      if (got < 17) continue;
      ++questions_;
      std::vector<uint8_t> r;
      if (answer(q, static_cast<size_t>(got), &r)) {
        sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
      }
    }
  }

  // The reply to the question in |q|; false for a question it ignores or
  // cannot read.
  bool answer(const uint8_t* q, size_t got, std::vector<uint8_t>* r) {
    std::string name;
    size_t at = 12;
    while (at < got && q[at] != 0) {
      if (at + 1 + q[at] > got) return false;
      if (!name.empty()) name += '.';
      name.append(reinterpret_cast<const char*>(q + at + 1), q[at]);
      at += q[at] + 1;
    }
    const size_t question_end = at + 5;
    if (question_end > got) return false;
    // The resolver mixes the letter case of its questions.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const int type = q[at + 1] << 8 | q[at + 2];
    std::lock_guard<std::mutex> lock(mutex_);
    if (ignored_.count(name)) return false;
    r->assign(q, q + question_end);
    (*r)[2] = 0x81;
    (*r)[3] = 0x80;
    int answers = 0;
    auto range = records_.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
      uint8_t bytes[16];
      bool v6 = it->second.find(':') != std::string::npos;
      if ((v6 ? 28 : 1) != type) continue;
      inet_pton(v6 ? AF_INET6 : AF_INET, it->second.c_str(), bytes);
      const uint8_t head[] = {0xC0, 12, 0, static_cast<uint8_t>(type), 0, 1, 0, 0, 0, 60, 0,
                              static_cast<uint8_t>(v6 ? 16 : 4)};
      r->insert(r->end(), head, head + sizeof(head));
      r->insert(r->end(), bytes, bytes + (v6 ? 16 : 4));
      ++answers;
    }
    if (range.first == range.second) (*r)[3] = 0x83;  // no such name
    (*r)[6] = 0;
    (*r)[7] = static_cast<uint8_t>(answers);
    (*r)[8] = (*r)[9] = (*r)[10] = (*r)[11] = 0;
    return true;
  }

  int fd_;
  unsigned short port_;
  std::mutex mutex_;
  std::multimap<std::string, std::string> records_;
  std::set<std::string> ignored_;
  std::atomic<bool> stop_{false};
  std::atomic<int> questions_{0};
  std::thread thread_;
};

}  // namespace testing
}  // namespace commons
}  // namespace tavix
