// 160-byte audio packets per second through a logged-in media-server link on
// loopback: out through the link's send (message built from the packet, sent
// on its socket) and in through its receive (sender check, dispatch, packet
// built for the call), against the same datagrams between two bare sockets.
// The counter "vs_bare" is the link's time per packet over the bare sockets'.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <chrono>
#include <string>

#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/tests/loop_test_util.h"
#include "sdk/protocol/media_messages.h"
#include "sdk/rtc/call/call_lookup_services.h"
#include "sdk/rtc/call/tests/call_fixture.h"
#include "sdk/rtc/call/vos_client.h"

namespace tavix {
namespace rtc {
namespace {

constexpr int kBatch = 64;

// Gives the call's services UDP sockets only; TCP clients and DNS queries come back null. The loop
// is public so that the benchmark can put the server's socket on it and turn it by hand.
class Engine : public LookupEngine {
 public:
  std::unique_ptr<commons::udp_server_base> createUdpServer() override {
    return std::make_unique<commons::libevent::udp_server>(loop, nullptr);
  }
  std::unique_ptr<commons::tcp_client_base> createTcpClient(const commons::ip::sockaddr_t&,
                                                            commons::tcp_client_listener*) override {
    return nullptr;
  }
  std::unique_ptr<commons::dns_parser> queryDns(void*, const std::string&, DnsCallback, bool) override {
    return nullptr;
  }
  bool ipv6Only() const override { return false; }
  void updateIpv6Prefix(const std::string&) override {}
  void onSignalStrenth(int) override {}
  commons::libevent::event_engine loop{false};
};

// A socket that counts what it gets.
struct Peer {
  explicit Peer(commons::libevent::event_engine& loop) : udp(loop, nullptr) {
    // The sender is stored along with the count, so from holds a real address once received is
    // above zero.
    udp.bind([this](commons::udp_server_base*, const commons::ip::sockaddr_t& f, commons::unpacker&, uint16_t,
                    uint16_t) { from = f, ++received; },
             AF_INET, std::string(), 0, 1);
  }
  // Pairs the loopback address with the port the socket really has after bind. host_port() is in
  // host order here, hence the htons.
  commons::ip::sockaddr_t address() const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(udp.local_address().host_port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return commons::ip::sockaddr_t(a);
  }
  commons::libevent::udp_server udp;
  commons::ip::sockaddr_t from;
  uint64_t received = 0;
};

// Builds the 160-byte payload that the link's own packets also carry, so both phases move the same
// audio. The cid matches the call's setCid(1).
protocol::PAudioData_v2 audioMessage(uint16_t seq) {
  protocol::PAudioData_v2 m;
  m.cid = 1;
  m.uid = 9;
  m.seq = seq;
  m.payload.assign(160, 'a');
  m.length = 167;
  return m;
}

// Runs 420 rounds and counts the last 400, so it divides the time by 400 * 128 = 51200 packets. A
// lost datagram marks the state as failed and returns 1.
double bareSecondsPerPacket(benchmark::State& state) {
  commons::libevent::event_engine loop(false);
  Peer a(loop), b(loop);
  const commons::ip::sockaddr_t toA = a.address(), toB = b.address();
  uint16_t seq = 0;
  uint64_t packets = 0;
  auto start = std::chrono::steady_clock::now();
  // The first rounds warm the sockets up and are not counted.
  for (int round = -20; round < 400; ++round) {
    if (round == 0) {
      start = std::chrono::steady_clock::now();
      packets = 0;
    }
    // The targets are running totals taken before the sends, so nothing needs resetting between
    // rounds.
    uint64_t wantA = a.received + kBatch, wantB = b.received + kBatch;
    for (int i = 0; i < kBatch; ++i) {
      protocol::PAudioData_v2 m = audioMessage(seq++);
      a.udp.send_message(toB, m);
      b.udp.send_message(toA, m);
    }
    // Draining each batch before the next keeps at most 64 datagrams waiting per socket. UDP does
    // not resend, so the time limit is what ends the wait after a loss.
    if (!commons::testing::run_until(loop, [&] { return a.received >= wantA && b.received >= wantB; }, 5000)) {
      state.SkipWithError("bare datagrams lost");
      return 1;
    }
    packets += 2 * kBatch;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / packets;
}

void BM_LinkAudioOutAndIn(benchmark::State& state) {
  double bare = bareSecondsPerPacket(state);
  commons::sim_timer_source sim;
  testing::FakeHost host(sim);
  testing::FakeFactory factory(sim);
  // Declared before the services, the link and the server, so the loop is destroyed after them.
  Engine engine;
  CallContext call(host, factory, "/nonexistent-config-dir");
  call.setCid(1);
  call.setUid(2);
  CallLookupServices services(call, engine);
  VosClient link(call, services, VosClientInfo{"1", "", "", ""}, 0);
  Peer server(engine.loop);
  link.join(server.address(), "ticket", 2);
  // The first datagram from the link is taken as its login; it also fills server.from, which the
  // reply below needs.
  if (!commons::testing::run_until(engine.loop, [&] { return server.received >= 1; }, 5000)) {
    state.SkipWithError("no login");
    return;
  }
  server.udp.send_message(server.from, protocol::PLoginVosRes_v2());
  commons::testing::run_until(engine.loop, [&] { return link.loggedIn(); }, 5000);
  uint16_t seq = 0;
  uint64_t packets = 0;
  double seconds = 0;
  for (auto _ : state) {
    uint64_t wantOut = server.received + kBatch;
    // The inbound target uses the link's own audio statistics, so a packet counts once the link
    // has processed it, not when it reaches the socket.
    uint64_t wantIn = link.quality().audio().received + kBatch;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) {
      // Packets are built inside the timed span, as the baseline does with its messages.
      audio_packet_t p;
      p.sequence = seq;
      p.payload.assign(160, 'a');
      link.sendAudioPacket(p);
      server.udp.send_message(server.from, audioMessage(seq++));
    }
    if (!commons::testing::run_until(
            engine.loop,
            [&] { return server.received >= wantOut && link.quality().audio().received >= wantIn; }, 5000)) {
      state.SkipWithError("link datagrams lost");
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    packets += 2 * kBatch;
  }
  state.counters["packets_per_s"] = benchmark::Counter(static_cast<double>(packets), benchmark::Counter::kIsRate);
  // With 3 us per packet on the link and 2 us bare this gives 1.5. When no batch completed there
  // is nothing to divide by, and the counter is left out.
  if (packets != 0) state.counters["vs_bare"] = (seconds / packets) / bare;
}
BENCHMARK(BM_LinkAudioOutAndIn)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace rtc
}  // namespace tavix

