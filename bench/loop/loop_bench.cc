// Cost of the event loop's own machinery: tasks handed over from another
// thread, and datagrams received through a UDP socket object compared with a
// bare libevent loop reading the same kind of socket.
#include <benchmark/benchmark.h>
#include <event2/event.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "sdk/commons/io_engine_factory.h"
#include "sdk/commons/packer.h"
#include "sdk/commons/udp_server.h"

namespace {

using tavix::commons::async_queue_base;
using tavix::commons::io_engine_factory;
using tavix::commons::timer_base;
using tavix::commons::udp_server_base;
using tavix::commons::unpacker;
using tavix::commons::ip::sockaddr_t;
using tavix::commons::libevent::event_engine;
using task_t = std::function<void()>;

// Tasks posted from the benchmark's thread and run on a loop thread.
void BM_TasksPostedFromAnotherThread(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  io_engine_factory factory(io_engine_factory::ENGINE_EVENT);
  event_engine engine(false);
  // The priorities, the queue and its own priority are all in place before the loop thread starts,
  // so setup and the running loop never touch the engine at the same time.
  engine.set_priorities(4);
  std::unique_ptr<async_queue_base<task_t, int>> queue(
      factory.create_async_queue<task_t>(&engine, [](task_t& t) { t(); }));
  queue->set_priority(0);
  std::thread loop([&] { engine.run(); });

  // Counts tasks over the whole run, not per iteration. With a batch of 100, the third iteration
  // waits until it reaches 300. Relaxed order is enough because the counter is the only data the
  // two threads share through these tasks.
  std::atomic<long> ran{0};
  long posted = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) {
      queue->async_call([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
    }
    posted += batch;
    while (ran.load(std::memory_order_relaxed) < posted) std::this_thread::yield();
  }
  state.SetItemsProcessed(posted);
  // The loop is stopped by a task of its own, so break_loop runs on the loop thread, after the
  // counted tasks have finished. join then waits for run() to return before the queue and engine
  // are destroyed.
  queue->async_call([&] { engine.break_loop(); });
  loop.join();
}
BENCHMARK(BM_TasksPostedFromAnotherThread)->Arg(1)->Arg(100)->Arg(1000)->UseRealTime();

// Datagrams per iteration and also the stop rule: each loop breaks when its running count reaches
// a multiple of 128. A whole batch, 128 x 100 = 12800 bytes of payload, must therefore fit in the
// receive buffer.
constexpr int kDatagrams = 128;
// fill() writes this size into a single byte of the packet, so it has to stay below 256.
constexpr size_t kDatagramSize = 100;

// Opens a non-blocking socket on the loopback address with port 0, which lets the kernel choose a
// free port. getsockname reads the choice back, and it is returned through port in host byte
// order.
int open_receiver(unsigned short& port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  // Asks for 1 MiB, the same as the UDP server requests below, so neither side gets a larger
  // buffer request. The kernel may cap the value.
  int size = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t length = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  port = ntohs(a.sin_port);
  return fd;
}

// Queues kDatagrams valid packets in the receiver's socket buffer.
void fill(int sender, unsigned short port) {
  unsigned char packet[kDatagramSize] = {};
  packet[0] = kDatagramSize;
  packet[2] = 1;
  packet[4] = 9;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  mmsghdr messages[kDatagrams];
  iovec iov[kDatagrams];
  // All messages share one packet and one destination, which is fine because sending only reads
  // them. Each still needs its own header and iovec entry.
  for (int i = 0; i < kDatagrams; ++i) {
    iov[i] = {packet, sizeof(packet)};
    messages[i] = {};
    messages[i].msg_hdr.msg_name = &to;
    messages[i].msg_hdr.msg_namelen = sizeof(to);
    messages[i].msg_hdr.msg_iov = &iov[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  int sent = 0;
  while (sent < kDatagrams) {
    // sendmmsg may accept only part of the array. If the first call takes 100, the next starts at
    // message 100 and offers the other 28. An error ends the loop.
    int n = sendmmsg(sender, messages + sent, kDatagrams - sent, 0);
    if (n <= 0) break;
    sent += n;
  }
}

// The bare loop: one event on a plain socket, one datagram read per event.
struct BareReceiver {
  event_base* base;
  int fd;
  int received = 0;
  char buffer[65536];
  // Static because libevent calls a plain function pointer; the receiver itself comes back through
  // arg.
  static void on_read(int fd, short, void* arg) {
    auto* self = static_cast<BareReceiver*>(arg);
    sockaddr_storage from;
    socklen_t length = sizeof(from);
    // The count rises only after a successful, non-empty read, since the right side of && is
    // skipped otherwise. The loop breaks at 128, 256 and so on.
    if (recvfrom(fd, self->buffer, sizeof(self->buffer), 0, reinterpret_cast<sockaddr*>(&from), &length) > 0 &&
        ++self->received % kDatagrams == 0) {
      event_base_loopbreak(self->base);
    }
  }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both loops drain the same number of queued datagrams per iteration; the
// counter cost_ratio is the socket object's time over the bare loop's.
void BM_UdpReceiveAgainstBareLoop(benchmark::State& state) {
  int sender = socket(AF_INET, SOCK_DGRAM, 0);

  io_engine_factory factory(io_engine_factory::ENGINE_EVENT);
  event_engine engine(false);
  std::unique_ptr<udp_server_base> server(factory.udp_creator(&engine, nullptr));
  int received = 0;
  // Port 0 leaves the choice to the system, so the port is read back from local_address() after
  // binding. The callback stops the engine by the same count rule as the bare receiver.
  server->bind(
      [&](udp_server_base*, const sockaddr_t&, unpacker& up, uint16_t, uint16_t) {
        benchmark::DoNotOptimize(up.length());
        if (++received % kDatagrams == 0) engine.break_loop();
      },
      AF_INET, "", 0, 1);
  server->set_socket_buffer_size(1 << 20);
  const unsigned short server_port = server->local_address().host_port();

  BareReceiver bare;
  bare.base = event_base_new();
  unsigned short bare_port = 0;
  bare.fd = open_receiver(bare_port);
  // EV_PERSIST keeps the event registered after it fires. Without it the event would be dropped
  // after one datagram and the bare loop would end with the rest unread.
  event* bare_event = event_new(bare.base, bare.fd, EV_READ | EV_PERSIST, &BareReceiver::on_read, &bare);
  event_add(bare_event, nullptr);

  double server_seconds = 0;
  double bare_seconds = 0;
  for (auto _ : state) {
    // The whole batch is queued before the clock starts, so sending is not measured and each loop
    // finds its datagrams waiting.
    fill(sender, server_port);
    auto start = std::chrono::steady_clock::now();
    engine.run();
    double a = seconds_since(start);

    fill(sender, bare_port);
    start = std::chrono::steady_clock::now();
    event_base_loop(bare.base, 0);
    double b = seconds_since(start);

    server_seconds += a;
    bare_seconds += b;
    // Reports only the two drain times. The fills between them would otherwise count, which is why
    // the benchmark is registered with UseManualTime.
    state.SetIterationTime(a + b);
  }
  if (received != bare.received) state.SkipWithError("the loops received different counts");
  state.counters["udp_server_dgram_per_s"] = received / server_seconds;
  state.counters["bare_loop_dgram_per_s"] = bare.received / bare_seconds;
  state.counters["cost_ratio"] = server_seconds / bare_seconds;
  state.SetItemsProcessed(received + bare.received);

  // The event goes first, while its descriptor and base still exist, because freeing it also
  // removes it from the base.
  event_free(bare_event);
  close(bare.fd);
  event_base_free(bare.base);
  close(sender);
}
BENCHMARK(BM_UdpReceiveAgainstBareLoop)->UseManualTime()->MinTime(1.0);

}  // namespace
