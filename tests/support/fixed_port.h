// Tests that need one of the protocol's fixed ports (a media server found by
// a find answer listens on 5888) run where no other test can hold that port:
// in a private network namespace with its own loopback when the system gives
// one, otherwise on the machine's own loopback, where the test's CTest
// registration holds a resource lock named after the port
// (kolvane_fixed_port_tests in fixed_port.cmake). Such tests never skip.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <thread>

namespace kolvane {
namespace test {

// Moves the calling thread into a new network namespace and brings its
// loopback up; false (the thread stays where it was) when either fails.
inline bool enter_private_network() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  close(fd);
  return up;
}

// Whether the calling thread's network has no interface but loopback: the
// namespace above, or a machine with no network at all.
inline bool in_private_network() {
  struct if_nameindex* list = if_nameindex();
  if (list == nullptr) return false;
  bool onlyLoopback = true;
  for (struct if_nameindex* i = list; i->if_index != 0; ++i) {
    if (std::strcmp(i->if_name, "lo") != 0) onlyLoopback = false;
  }
  if_freenameindex(list);
  return onlyLoopback;
}

// Runs |body| on a thread of its own inside a private network namespace, or,
// when none can be made, on the calling thread on the shared loopback. Every
// socket |body| makes belongs to the network it ran in. Returns whether the
// namespace was used.
inline bool run_with_fixed_ports(const std::function<void()>& body) {
  bool isolated = false;
  bool ran = false;
  std::thread([&] {
    if (!enter_private_network()) return;
    isolated = true;
    body();
    ran = true;
  }).join();
  if (!isolated) body();
  (void)ran;
  return isolated;
}

}  // namespace test
}  // namespace kolvane
