// High-stream video packets per second from one call's direct-path
// controller to another's on loopback (the message built from the packet,
// sent on the controller's socket, received, checked against the connected
// peer, dispatched and handed to the call as a packet), against the same
// number of equal-sized datagrams between two bare POSIX sockets with
// sendto/recvfrom. The counter "vs_bare" is the controllers' packet rate
// over the bare sockets' (goal: at least 0.7).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <event2/event.h>

#include <chrono>
#include <string>

#include "sdk/rtc/call/tests/p2p_fixture.h"
#include "tests/service/ice_role.h"

namespace tavix {
namespace rtc {
namespace {

constexpr int kBatch = 64;
constexpr size_t kPayload = 1000;

double barePacketsPerSecond() {
  int a = socket(AF_INET, SOCK_DGRAM, 0), b = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(b, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(b, reinterpret_cast<sockaddr*>(&addr), &len);
  int size = 4 << 20;
  setsockopt(b, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  timeval timeout{2, 0};
  setsockopt(b, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  std::string bytes(kPayload + 26, 'v');
  char buffer[2048];
  uint64_t packets = 0;
  auto start = std::chrono::steady_clock::now();
  for (int round = -20; round < 400; ++round) {
    if (round == 0) {
      start = std::chrono::steady_clock::now();
      packets = 0;
    }
    for (int i = 0; i < kBatch; ++i) {
      sendto(a, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    }
    for (int i = 0; i < kBatch; ++i) {
      if (recvfrom(b, buffer, sizeof(buffer), 0, nullptr, nullptr) > 0) ++packets;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(a);
  close(b);
  return packets / seconds;
}

void BM_DirectPathVideo(benchmark::State& state) {
  const double bare = barePacketsPerSecond();
  testing::P2PFixture f;
  testservice::IceRole role(f.engine.loop, testservice::IceOptions(), 0, [](const std::string&) {});
  auto a = f.user(role.port());
  auto b = f.user(role.port());
  // The receiving call's media engine only counts, as a decoder's queue
  // would take the packet.
  size_t received = 0;
  struct Counting : testing::FakeMedia {
    explicit Counting(size_t& n) : n(n) {}
    int onFilterVideoPacket(video_packet_t&) override { return static_cast<int>(++n, 0); }
    size_t& n;
  };
  b->factory.makeMedia = [&received] { return std::make_unique<Counting>(received); };
  a->join(7);
  b->join(9);
  a->lookedUp(8);
  f.pump([&] { return a->p2p()->anyIceJoined(); });
  b->lookedUp(8);
  for (int i = 0; i < 40 && !(a->p2p()->isChannelGood() && b->p2p()->connected().size() == 1); ++i) f.advance(1000);
  if (!a->p2p()->isChannelGood()) {
    state.SkipWithError("the two controllers did not connect");
    return;
  }
  uint32_t seq = 0;
  uint64_t packets = 0;
  double seconds = 0;
  for (auto _ : state) {
    received = 0;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) {
      video_packet_t p;
      p.sequence = seq++;
      p.payload.assign(kPayload, 'v');
      a->p2p()->sendVideoPacket(p);
    }
    // Served as the bare receiver is: each turn waits for the next datagram.
    auto deadline = start + std::chrono::seconds(5);
    while (received < static_cast<size_t>(kBatch)) {
      event_base_loop(f.engine.loop.base(), EVLOOP_ONCE | EVLOOP_NONBLOCK);
      if (std::chrono::steady_clock::now() > deadline) {
        state.SkipWithError("direct-path datagrams lost");
        return;
      }
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    packets += kBatch;
  }
  state.counters["packets_per_s"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
  if (seconds > 0) state.counters["vs_bare"] = (packets / seconds) / bare;
}
BENCHMARK(BM_DirectPathVideo)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace rtc
}  // namespace tavix
