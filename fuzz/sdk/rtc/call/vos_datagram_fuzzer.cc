// Datagrams of any uri from the server's own address into a logged-in
// media-server link of a joined call with the real peer manager: the uri, the
// bytes after the header, the call's profile and subscriptions and the
// passing time come from the input. Nothing may crash or read out of bounds.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_input.h"
#include "sdk/commons/io_engine_libevent.h"
#include "sdk/rtc/call/call_lookup_services.h"
#include "sdk/rtc/call/tests/call_fixture.h"
#include "sdk/rtc/call/vos_client.h"

namespace {

using namespace tavix::rtc;
using kolvane::fuzz::FuzzInput;

// Supplies the peer manager built by makePeerManager; the rest of the factory stays fake.
class Factory : public testing::FakeFactory {
 public:
  using FakeFactory::FakeFactory;
  std::unique_ptr<IPeerManager> createPeerManager(CallContext& call) override { return makePeerManager(call); }
};

// Gives the lookup services and the link real UDP server objects on its own event loop, but no TCP
// client and no DNS parser: both of those come back null. Fuzzed bytes do not travel through a
// socket; deliver hands them to the link directly.
class Engine : public LookupEngine {
 public:
  std::unique_ptr<tavix::commons::udp_server_base> createUdpServer() override {
    return std::make_unique<tavix::commons::libevent::udp_server>(loop, nullptr);
  }
  std::unique_ptr<tavix::commons::tcp_client_base> createTcpClient(const tavix::commons::ip::sockaddr_t&,
                                                                   tavix::commons::tcp_client_listener*) override {
    return nullptr;
  }
  std::unique_ptr<tavix::commons::dns_parser> queryDns(void*, const std::string&, DnsCallback, bool) override {
    return nullptr;
  }
  bool ipv6Only() const override { return false; }
  void updateIpv6Prefix(const std::string&) override {}
  void onSignalStrenth(int) override {}
  tavix::commons::libevent::event_engine loop{false};
};

// Takes the header off with parse_event and passes the unpacker on for the link to read the rest.
// Bytes whose header does not parse are dropped before the link sees them.
void deliver(VosClient& link, const tavix::commons::ip::sockaddr_t& from, const std::string& bytes) {
  tavix::commons::unpacker up(bytes.data(), bytes.size());
  uint16_t serverType = 0, uri = 0;
  if (!tavix::commons::event_dispatcher::parse_event(up, serverType, uri)) return;
  link.onPacket(from, up, serverType, uri);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  tavix::commons::sim_timer_source sim;
  tavix::commons::scoped_clock_source clock(sim);
  testing::FakeHost host(sim);
  Factory factory(sim);
  Engine engine;
  CallContext call(host, factory, "/nonexistent-config-dir");
  call.params().channelProfile.setValue(in.ReadRange(0, 2));
  call.params().videoEnabled.setValue(in.ReadBool());
  // Comes after the profile and video flag are set from the input and before the call starts.
  call.dataSet().updateSubscribedStreams();
  protocol::CmdJoinChannel cmd;
  cmd.key = "key";
  cmd.channel = "fuzz";
  cmd.uid = 1;
  if (call.startCall(cmd) != 0) return 0;
  call.setCid(1);
  CallLookupServices services(call, engine);
  // Declared after the engine, call and services it depends on, so it is destroyed before them.
  VosClient link(call, services, VosClientInfo{"1", "", "", ""}, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(4001);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The same address serves for the join and for every delivery, so each datagram appears to come
  // from the server the link joined.
  const tavix::commons::ip::sockaddr_t server(a);
  link.join(server, "ticket", 2);
  // A default-built login response goes through the same deliver path as the fuzzed datagrams, so
  // that they meet a link that has already had its login answer.
  protocol::PLoginVosRes_v2 ok;
  tavix::commons::packer p;
  ok.pack(p);
  deliver(link, server, std::string(p.buffer(), p.length()));
  while (!in.empty()) {
    // The limits of 130 and 300 are repeated in AddVosDatagram and VosDatagramSeeds, which write
    // seeds in this read order; change them together.
    uint16_t uri = static_cast<uint16_t>(in.ReadRange(0, 130));
    uint16_t length = static_cast<uint16_t>(in.ReadRange(0, 300));
    std::vector<uint8_t> body = in.ReadBytes(length);
    // Six header bytes come first: total length, server type and uri, each 16 bits with the low
    // byte first. Byte 3 keeps its zero fill, making the server type 1. A 300-byte body gives a
    // total of 306, or 0x0132, stored as 0x32 then 0x01.
    std::string bytes(6, '\0');
    bytes.append(body.begin(), body.end());
    // Measured on the assembled buffer, header included, so the length field matches the bytes
    // delivered.
    const size_t total = bytes.size();
    bytes[0] = static_cast<char>(total & 0xFF);
    bytes[1] = static_cast<char>(total >> 8);
    bytes[2] = 1;
    bytes[4] = static_cast<char>(uri & 0xFF);
    bytes[5] = static_cast<char>(uri >> 8);
    deliver(link, server, bytes);
    // Time passes only between datagrams, and only when the input asks for it, so several can
    // arrive at the same instant.
    if (in.ReadBool()) sim.advance(in.ReadRange(0, 3000));
  }
  return 0;
}
