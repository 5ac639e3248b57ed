// Helpers of the io tests: running a loop until a condition holds, and free
// local ports.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sdk/commons/io_engine.h"
#include "sdk/commons/packet.h"
#include "sdk/commons/task_queue.h"

namespace tavix {
namespace commons {
namespace testing {

// The message the io tests send.
struct PTestPing : packet {
  static constexpr uint16_t SERVER_TYPE = 1;
  static constexpr uint16_t URI = 77;
  uint32_t seq = 0;
  std::string text;
  PTestPing() : packet(SERVER_TYPE, URI) {}
  void marshall(packer& p) const override {
    packet::marshall(p);
    p.push(seq);
    p.push(text);
  }
  void unmarshall(unpacker& up) override {
    packet::unmarshall(up);
    up >> seq >> text;
  }
};

// Runs the loop until |done| returns true or |limit_ms| have passed; the
// condition's last answer.
inline bool run_until(io_engine_base& engine, const std::function<bool()>& done, uint64_t limit_ms = 5000) {
  const uint64_t deadline = steady_ms() + limit_ms;
  std::unique_ptr<timer_base> poll(engine.create_timer(
      [&](timer_base*) {
        if (done() || steady_ms() >= deadline) engine.break_loop();
      },
      2, true));
  if (!done()) engine.run();
  return done();
}

// Runs the loop for |ms| milliseconds.
inline void run_for(io_engine_base& engine, uint64_t ms) {
  run_until(engine, [] { return false; }, ms);
}

// Binds a socket of |type| on the IPv4 wildcard; -1 when the port is taken.
inline int take_port(unsigned short port, int type = SOCK_DGRAM) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline unsigned short port_of(int fd) {
  sockaddr_in a{};
  socklen_t length = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  return ntohs(a.sin_port);
}

// The first of |count| consecutive UDP ports that are free now; 0 if none found.
inline unsigned short free_udp_ports(int count) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int probe = take_port(0);
    unsigned short first = port_of(probe);
    close(probe);
    if (first == 0 || first > 65535 - count) continue;
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) fds.push_back(take_port(static_cast<unsigned short>(first + i)));
    bool all = true;
    for (int fd : fds) {
      if (fd < 0) {
        all = false;
      } else {
        close(fd);
      }
    }
    if (all) return first;
  }
  return 0;
}

}  // namespace testing
}  // namespace commons
}  // namespace tavix
