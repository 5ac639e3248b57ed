// Linked into each test binary whose tests start engines or the test
// service's programs: before any test runs, the process moves into a network
// namespace of its own where only loopback is up, where the system allows it
// (as root), so whatever a test starts, and every process it starts in turn,
// cannot reach another machine or a name server. Where no namespace can be
// made the tests run on the machine's own network, as before; they point
// every service at loopback anyway.
#include "tests/support/fixed_port.h"

namespace {

// Runs while the process has one thread: every later thread and child
// shares the namespace.
struct LoopbackOnlyNetwork {
  LoopbackOnlyNetwork() { kolvane::test::enter_private_network(); }
} g_loopbackOnlyNetwork;

}  // namespace
