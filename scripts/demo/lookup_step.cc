// Step 2: the io engine on its own thread, and one channel lookup on loopback.
// A lookup "server" socket answers the client's join request for channel
// "demo" with two media servers and their login tickets.
#include <arpa/inet.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/mach/mach.h"
#include "scripts/demo/demo_output.h"
#include "sdk/commons/io_engine_factory.h"
#include "sdk/commons/packet.h"
#include "sdk/commons/udp_server.h"
#include "sdk/commons/utils.h"
#include "sdk/protocol/vocs_messages.h"

namespace kolvane_demo {

namespace {

using tavix::commons::event_dispatcher;
using tavix::commons::io_engine_base;
using tavix::commons::io_engine_factory;
using tavix::commons::udp_server_base;
using tavix::commons::unpacker;
using tavix::commons::ZBase64;
namespace ip = tavix::commons::ip;
namespace protocol = tavix::rtc::protocol;

using Task = std::function<void()>;

constexpr const char* kChannel = "demo";
// The id the made-up answer gives for kChannel. The client prints it but does not check it.
constexpr uint32_t kChannelId = 9001;
constexpr uint32_t kUid = 1001;
// One port per media server in the answer. They appear only as data in the records, as this step
// opens no socket on them.
constexpr uint16_t kMediaPorts[2] = {4001, 4002};

// What the client learnt from the answer.
struct LookupAnswer {
  // Zero is what run_lookup_step requires for success.
  uint32_t code = 0;
  uint32_t cid = 0;
  uint32_t uid = 0;
  std::vector<protocol::vos_address_info> servers;
  // Filled in the same pass as servers, so join_ids[i] belongs to servers[i]. An unreadable ticket
  // still adds its 0, which keeps the two lists in step.
  std::vector<uint32_t> join_ids;  // from each server's ticket, 0 when unreadable
  double rtt_ms = 0;
};

uint32_t ipv4_loopback() {
  in_addr a{};
  inet_pton(AF_INET, "127.0.0.1", &a);
  // In memory the bytes are 127, 0, 0, 1. Read as an integer on a little-endian machine that is
  // 0x0100007F, so the value must not pass through htonl again.
  return a.s_addr;  // the octets in network order, as the record carries them
}

// The server's side: a join request gets the channel's two media servers.
protocol::PCreateChannelAndGetAddrs_Res_v3 make_answer(
    const protocol::PCreateChannelAndGetAddrs_v3& request) {
  protocol::PCreateChannelAndGetAddrs_Res_v3 answer;
  answer.code = 0;
  answer.cid = kChannelId;
  // A client that sends uid 0 gets kUid assigned; any other uid is echoed back.
  answer.uid = request.uid != 0 ? request.uid : kUid;
  answer.serverTs = request.ts;
  // The bound matches the size of kMediaPorts and the count of two that run_lookup_step checks at
  // its end. The join ids come out as 70 and 71, both nonzero, so they can't be mistaken for the 0
  // that read_answer stores for an unreadable ticket.
  for (size_t i = 0; i < 2; ++i) {
    protocol::vocs_join_info5 join;
    join.joinId = 70 + static_cast<uint32_t>(i);
    join.text = request.channel;
    const std::string bytes = protocol::make_ticket_bytes(join);
    protocol::vos_address_info_v1 server;
    server.ip = ipv4_loopback();
    server.port = kMediaPorts[i];
    // The ticket bytes are binary, so the length is passed explicitly and the record carries them
    // as text. read_answer undoes the two layers in reverse: ZBase64 first, then the join info.
    server.ticket = ZBase64::Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                    static_cast<int>(bytes.size()));
    answer.servers.push_back(server);
  }
  answer.detail["uip"] = "127.0.0.1";
  return answer;
}

LookupAnswer read_answer(const protocol::PCreateChannelAndGetAddrs_Res_v3& res) {
  LookupAnswer out;
  out.code = res.code;
  out.cid = res.cid;
  out.uid = res.uid;
  for (const auto& server : res.servers) {
    out.servers.push_back(protocol::to_vos_address_info(server));
    int count = 0;
    const std::string bytes =
        ZBase64::Decode(server.ticket.data(), static_cast<int>(server.ticket.size()), count);
    protocol::vocs_join_info5 join;
    out.join_ids.push_back(protocol::read_ticket_join_info(bytes, &join) ? join.joinId : 0);
  }
  return out;
}

}  // namespace

// Both ends of the lookup live in this function and share one engine. The calling thread sets
// everything up, posts the request as a task, waits on a future, then posts the shutdown and
// joins. The lambdas capture locals by reference, so once the loop thread has started no path may
// return before loop.join().
bool run_lookup_step() {
  io_engine_factory factory(io_engine_factory::ENGINE_EVENT);
  std::unique_ptr<io_engine_base> engine(factory.engine_creator());
  if (!engine || !engine->is_valid()) {
    report("lookup: [2/5] FAILED: no io engine");
    return false;
  }
  auto on_error = [](udp_server_base*, int error) { report("lookup: socket error %d", error); };
  std::unique_ptr<udp_server_base> server(factory.udp_creator(engine.get(), on_error));
  std::unique_ptr<udp_server_base> client(factory.udp_creator(engine.get(), on_error));

  // The server's handler compares senders with this on the loop thread. It needs no lock because
  // it is written before that thread is created and not changed afterwards.
  ip::sockaddr_t client_address;  // set before the loop runs
  event_dispatcher server_dispatch;
  event_dispatcher client_dispatch;
  // Carries the answer from the loop thread to the calling thread, which touches it only through
  // the future.
  std::promise<LookupAnswer> answered;
  std::chrono::steady_clock::time_point sent_at;
  // Used only by the client's handler. A promise accepts one value and a second set_value throws,
  // so this flag must be set before the first one.
  bool have_answer = false;

  server_dispatch.add_handler(
      protocol::PCreateChannelAndGetAddrs_v3::URI,
      tavix::commons::bind_handler<protocol::PCreateChannelAndGetAddrs_v3>(
          [&](protocol::PCreateChannelAndGetAddrs_v3& request, const ip::sockaddr_t* from, bool) {
            // The sockets listen on every interface: answer our own client only.
            if (*from != client_address) return;
            server->send_message(*from, make_answer(request));
          }));
  client_dispatch.add_handler(
      protocol::PCreateChannelAndGetAddrs_Res_v3::URI,
      tavix::commons::bind_handler<protocol::PCreateChannelAndGetAddrs_Res_v3>(
          [&](protocol::PCreateChannelAndGetAddrs_Res_v3& res, const ip::sockaddr_t*, bool) {
            if (have_answer) return;  // a late duplicate
            have_answer = true;
            LookupAnswer answer = read_answer(res);
            // The clock is read after read_answer, so the figure covers the round trip plus
            // decoding the tickets. sent_at is written and read on the loop thread.
            answer.rtt_ms = std::chrono::duration<double, std::milli>(
                                std::chrono::steady_clock::now() - sent_at)
                                .count();
            answered.set_value(std::move(answer));
          }));
  // The returned callback holds a reference to the dispatcher, not a copy, so each dispatcher has
  // to stay alive while its socket can still receive.
  auto route = [](event_dispatcher& dispatch) {
    return [&dispatch](udp_server_base*, const ip::sockaddr_t& from, unpacker& up,
                       uint16_t server_type,
                       uint16_t uri) { dispatch.dispatch(&from, up, server_type, uri, true); };
  };
  // Both sockets are bound before the loop's thread starts, so the event base
  // is only ever touched by one thread at a time.
  if (!server->bind(route(server_dispatch), AF_INET, "", 0, 1) ||
      !client->bind(route(client_dispatch), AF_INET, "", 0, 1)) {
    report("lookup: [2/5] FAILED: cannot bind the UDP sockets");
    return false;
  }
  const ip::sockaddr_t server_address =
      ip::to_address("127.0.0.1", server->local_address().host_port());
  client_address = ip::to_address("127.0.0.1", client->local_address().host_port());

  // Each queued item is a closure, and the handler just calls it. That is how this thread gets
  // work done on the loop thread without touching the sockets itself.
  std::unique_ptr<tavix::commons::async_queue_base<Task, int>> tasks(
      factory.create_async_queue<Task>(engine.get(), [](Task& task) { task(); }));
  std::string thread_name;
  std::thread loop([&] {
    tavix::commons::set_thread_name("RtcEngineThread");
    // Written on the loop thread before run() and read by the caller only after join(), which
    // orders the two accesses.
    thread_name = platform::CurrentThreadName();
    engine->run();
  });

  tasks->async_call([&] {
    protocol::PCreateChannelAndGetAddrs_v3 request;
    // Wall-clock milliseconds, which the server copies into serverTs. The round trip is timed with
    // steady_clock instead, since the wall clock can be adjusted while waiting.
    request.ts = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
    request.key = "demo-app";
    request.channel = kChannel;
    request.uid = kUid;
    sent_at = std::chrono::steady_clock::now();
    client->send_message(server_address, request);
  });

  // Taking the future after posting the request is fine: the promise keeps its value even if the
  // answer comes first.
  std::future<LookupAnswer> result = answered.get_future();
  const bool in_time = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // The sockets belong to the loop's thread: it closes them, then stops.
  tasks->async_call([&] {
    // Shutdown runs on the timeout path too. Without break_loop the join below would not return.
    client->close();
    server->close();
    engine->break_loop();
  });
  loop.join();
  // Read after the join, when the loop thread can no longer change the counters.
  const uint64_t tx = engine->tx_packets();
  const uint64_t rx = engine->rx_packets();
  // The queue and the sockets were created on the engine, so they are released while it still
  // exists.
  tasks.reset();
  client.reset();
  server.reset();

  if (!in_time) {
    report("lookup: [2/5] FAILED: no answer from the lookup socket within 5 s");
    return false;
  }
  // Reached only when the wait succeeded; with no value set, get() would block.
  const LookupAnswer answer = result.get();
  report(
      "lookup: [2/5] io engine on thread \"%s\"; join request for channel \"%s\" to %s, "
      "answer in %.3f ms (%llu datagrams sent, %llu received)",
      thread_name.c_str(), kChannel, ip::to_string(server_address).c_str(), answer.rtt_ms,
      static_cast<unsigned long long>(tx), static_cast<unsigned long long>(rx));
  report("lookup: answer code %u, channel id %u, uid %u, %zu media servers", answer.code,
         answer.cid, answer.uid, answer.servers.size());
  for (size_t i = 0; i < answer.servers.size(); ++i) {
    report("lookup:   media server %zu: %s:%u, ticket join id %u", i + 1,
           answer.servers[i].ip.c_str(), answer.servers[i].port, answer.join_ids[i]);
  }
  // The size test stands before join_ids[0], so an answer without servers gives false instead of
  // reading an empty vector.
  return answer.code == 0 && answer.servers.size() == 2 && answer.join_ids[0] != 0;
}

}  // namespace kolvane_demo
