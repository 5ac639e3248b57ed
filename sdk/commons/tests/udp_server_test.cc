/*
 * Checks the UDP server with real datagrams on the loopback interface, sent between servers, from
 * plain sockets and through a small SOCKS5 relay. Servers and relay share one event loop, so a
 * datagram waits in its socket until a test runs the loop. Tests use this to queue several
 * datagrams first and then see how many a callback or a wake-up consumes. Bound servers pass
 * packets to a handler that records them, answers them, or closes, rebinds or frees the server.
 * Port allocation, address choice, size limits and failed sends are covered as well.
 */
#include "sdk/commons/udp_server.h"

#include <arpa/inet.h>
#include <event2/event.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sdk/commons/io_engine_factory.h"
#include "sdk/commons/packet.h"
#include "sdk/commons/tests/log_capture.h"
#include "sdk/commons/tests/loop_test_util.h"

namespace tavix {
namespace commons {
namespace {

using libevent::event_engine;
using libevent::udp_server;
using testing::PTestPing;
using testing::run_until;

ip::sockaddr_t loopback(unsigned short port) { return ip::to_address("127.0.0.1", port); }

// A raw datagram socket on 127.0.0.1 for the tests' own traffic.
class RawSocket {
 public:
  RawSocket() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    // The zeroed address leaves the port at 0, so the system picks a free one, and address() reads
    // it back from the socket.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  ~RawSocket() { close(fd_); }
  void send(const std::vector<unsigned char>& bytes, const ip::sockaddr_t& to) const {
    // A datagram is sent whole or not at all, so any other count is a failure. The assertion
    // leaves this helper only; the calling test goes on.
    ASSERT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, to.addr(), to.length()),
              static_cast<ssize_t>(bytes.size()));
  }
  int fd() const { return fd_; }
  ip::sockaddr_t address() const { return loopback(testing::port_of(fd_)); }

 private:
  int fd_;
};

// |size| bytes whose length field says |length|: server type 1, uri 9, then
// a counting pattern.
std::vector<unsigned char> datagram(size_t size, uint16_t length) {
  // |size| and |length| are separate so that a case can lie about its length. datagram(80, 100)
  // holds 80 bytes but starts with 100, 0. For 1500 the field reads 0xdc, 0x05. Below 6 bytes the
  // type and uri are not written, and the counting pattern stays in their place.
  std::vector<unsigned char> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i);
  if (size >= 2) {
    bytes[0] = static_cast<unsigned char>(length & 0xff);
    bytes[1] = static_cast<unsigned char>(length >> 8);
  }
  if (size >= 6) {
    bytes[2] = 1;
    bytes[3] = 0;
    bytes[4] = 9;
    bytes[5] = 0;
  }
  return bytes;
}

// Puts a 10-byte IPv4 relay header, in the layout Socks5Relay below reads, in front of |packet|.
// An empty packet gives the header alone.
std::vector<unsigned char> relay_prefixed(const std::vector<unsigned char>& packet) {
  static const unsigned char kPrefix[10] = {0, 0, 0, 1, 127, 0, 0, 1, 0x0f, 0xa0};
  std::vector<unsigned char> bytes(sizeof(kPrefix) + packet.size());
  memcpy(bytes.data(), kPrefix, sizeof(kPrefix));
  if (!packet.empty()) memcpy(bytes.data() + sizeof(kPrefix), packet.data(), packet.size());
  return bytes;
}

// Plain copies of what a handler was given. The unpacker is noted by its length and position, so
// nothing here points into the receive buffer.
struct Received {
  ip::sockaddr_t from;
  uint16_t server_type;
  uint16_t uri;
  size_t length;
  uint16_t position;
};

class UdpServerTest : public ::testing::Test {
 protected:
  UdpServerTest() : factory_(io_engine_factory::ENGINE_EVENT), engine_(false) {}

  std::unique_ptr<udp_server_base> make() {
    return std::unique_ptr<udp_server_base>(factory_.udp_creator(&engine_, nullptr));
  }

  // Binds |server| on the IPv4 wildcard and records what it receives.
  void bind_recording(udp_server_base& server, std::vector<Received>& into) {
    // The handler keeps a reference to |into|, so the vector has to exist whenever the loop runs
    // with this server bound.
    ASSERT_TRUE(server.bind(
        [&into](udp_server_base*, const ip::sockaddr_t& from, unpacker& up, uint16_t st, uint16_t uri) {
          into.push_back({from, st, uri, up.length(), up.position()});
        },
        AF_INET, "", 0, 1));
  }

  io_engine_factory factory_;
  event_engine engine_;
};

TEST_F(UdpServerTest, PacketsTravelWholeAndReachTheOwnersHandler) {
  std::unique_ptr<udp_server_base> a = make();
  std::unique_ptr<udp_server_base> b = make();

  // b hands its packets to a dispatcher, answers each ping and closes itself
  // from inside its callback.
  event_dispatcher dispatcher;
  std::vector<PTestPing> at_b;
  ip::sockaddr_t b_saw_from;
  dispatcher.add_handler(PTestPing::URI, bind_handler<PTestPing>([&](PTestPing& m, const ip::sockaddr_t* from, bool udp) {
                           EXPECT_TRUE(udp);
                           b_saw_from = *from;
                           at_b.push_back(m);
                         }));
  ASSERT_TRUE(b->bind(
      [&](udp_server_base* self, const ip::sockaddr_t& from, unpacker& up, uint16_t st, uint16_t uri) {
        // The dispatcher calls the ping handler before it returns, and that handler fills |at_b|.
        // The answer below takes its number from the last entry, so this call must come first.
        dispatcher.dispatch(&from, up, st, uri, true);
        PTestPing pong;
        pong.seq = at_b.back().seq + 1;
        pong.text = "pong";
        // Sent before close(), since a server without a socket refuses to send. The pong must
        // still reach a although b closes right after.
        EXPECT_EQ(self->send_message(from, pong), 0);
        self->close();
      },
      AF_INET, "", 0, 1));
  std::vector<Received> at_a;
  bind_recording(*a, at_a);

  // A reference into b, read again below after b has closed itself. The later port checks
  // therefore rely on a closed server keeping its last address.
  const ip::sockaddr_t& local = b->local_address();
  EXPECT_TRUE(local.is_ipv4());
  EXPECT_NE(local.host_port(), 0);
  EXPECT_EQ(ip::address_to_ip(local), "") << "bound on the wildcard";
  EXPECT_TRUE(b->binded());

  PTestPing ping;
  ping.seq = 41;
  ping.text = std::string(300, 'p');
  size_t length = 0;
  // b is bound on the wildcard, which is no destination, so the test sends to the loopback address
  // with b's port.
  ASSERT_EQ(a->send_message(loopback(local.host_port()), ping, length), 0);
  // 6 bytes of header, 4 of seq, 2 for the text's length and 300 of text make 312.
  EXPECT_EQ(length, 6u + 4 + 2 + 300);

  ASSERT_TRUE(run_until(engine_, [&] { return !at_a.empty(); }));
  ASSERT_EQ(at_b.size(), 1u);
  EXPECT_EQ(at_b[0].seq, 41u);
  EXPECT_EQ(at_b[0].text, ping.text);
  // The handler is given the sender's address, whose port has to be the one a is bound to, or the
  // pong could not find its way back.
  EXPECT_EQ(b_saw_from.host_port(), a->local_address().host_port());
  EXPECT_FALSE(b->binded());

  EXPECT_EQ(at_a[0].server_type, PTestPing::SERVER_TYPE);
  EXPECT_EQ(at_a[0].uri, PTestPing::URI);
  EXPECT_EQ(at_a[0].position, 2u) << "the unpacker starts after the length field";
  EXPECT_EQ(at_a[0].from.host_port(), local.host_port());

  const size_t pong_length = 6 + 4 + 2 + 4;
  // Both servers count on the same engine, and each datagram adds 28 bytes to its own size: 312 +
  // 28 + 16 + 28 = 384, once as sent and once as received.
  EXPECT_EQ(engine_.tx_bytes(), length + 28 + pong_length + 28);
  EXPECT_EQ(engine_.rx_bytes(), length + 28 + pong_length + 28);
  EXPECT_EQ(engine_.tx_packets(), 2u);
  EXPECT_EQ(engine_.rx_packets(), 2u);
  // The pong came in last: 16 + 28 = 44.
  EXPECT_EQ(engine_.last_rx_bytes(), pong_length + 28);
}

TEST_F(UdpServerTest, OwnerMayFreeTheSocketFromItsDatagramCallback) {
  // Two datagrams wait when the first one's callback frees the socket.
  udp_server_base* server = make().release();
  int calls = 0;
  ASSERT_TRUE(server->bind(
      [&](udp_server_base* self, const ip::sockaddr_t&, unpacker&, uint16_t, uint16_t) {
        // Counted before the delete. Once the server is gone, the lambda must not touch it or
        // anything it owned.
        ++calls;
        delete self;
      },
      AF_INET, "", 0, 1));
  RawSocket sender;
  ip::sockaddr_t to = loopback(server->local_address().host_port());
  sender.send(datagram(8, 8), to);
  // The second datagram is queued before the loop runs, so the read loop has a reason to go on
  // after the callback and must notice that its server no longer exists.
  sender.send(datagram(8, 8), to);
  ASSERT_TRUE(run_until(engine_, [&] { return calls > 0; }));
  testing::run_for(engine_, 10);
  // The datagram still waiting is lost with its socket, not delivered.
  EXPECT_EQ(calls, 1);
}

TEST_F(UdpServerTest, AWakeUpReadsABoundedBurst) {
  std::unique_ptr<udp_server_base> server = make();
  std::vector<Received> got;
  bind_recording(*server, got);
  RawSocket sender;
  ip::sockaddr_t to = loopback(server->local_address().host_port());
  // Five more than two full shares, so at least three wake-ups are needed and a remainder must not
  // be left behind.
  const size_t burst = 2 * udp_server::kReadsPerWakeUp + 5;
  // Loopback queues each datagram at the receiver before sendto returns.
  for (size_t i = 0; i < burst; ++i) sender.send(datagram(8, 8), to);
  // EVLOOP_ONCE waits for events, runs their callbacks and returns, which gives the server one
  // wake-up while the whole burst is already queued.
  ASSERT_EQ(event_base_loop(engine_.base(), EVLOOP_ONCE), 0);
  EXPECT_EQ(got.size(), udp_server::kReadsPerWakeUp) << "one wake-up reads several, but no more than its share";
  // The rest arrives without any new datagram: the socket is still readable, so the loop wakes the
  // server again.
  ASSERT_TRUE(run_until(engine_, [&] { return got.size() == burst; }));
  testing::run_for(engine_, 10);
  EXPECT_EQ(got.size(), burst);
  EXPECT_EQ(engine_.rx_packets(), burst);
}

// Waiting datagrams of a binding its owner ended from the callback are not
// read: neither after a close nor by the next binding, which may get the
// same descriptor number.
TEST_F(UdpServerTest, ABindingEndedFromTheCallbackReadsNoMore) {
  for (bool bindAgain : {false, true}) {
    SCOPED_TRACE(bindAgain ? "bound again" : "closed");
    std::unique_ptr<udp_server_base> server = make();
    int calls = 0, laterCalls = 0;
    ASSERT_TRUE(server->bind(
        [&](udp_server_base* self, const ip::sockaddr_t&, unpacker&, uint16_t, uint16_t) {
          ++calls;
          // Closing drops the socket together with the two datagrams still queued on it.
          self->close();
          if (!bindAgain) return;
          // Binds again while the old handler is still running. A read loop that went on here
          // would hand the next datagrams to the new handler, and |laterCalls| would show it.
          EXPECT_TRUE(self->bind([&](udp_server_base*, const ip::sockaddr_t&, unpacker&, uint16_t,
                                     uint16_t) { ++laterCalls; },
                                 AF_INET, "", 0, 1));
        },
        AF_INET, "", 0, 1));
    RawSocket sender;
    ip::sockaddr_t to = loopback(server->local_address().host_port());
    // All three are queued before the first callback runs, so two are waiting when the binding
    // ends.
    for (int i = 0; i < 3; ++i) sender.send(datagram(8, 8), to);
    ASSERT_TRUE(run_until(engine_, [&] { return calls > 0; }));
    testing::run_for(engine_, 10);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(laterCalls, 0);
    if (!bindAgain) continue;
    // The address is read again, because the new binding asked for port 0 and may have been given
    // another port. One datagram then shows that the new binding does receive.
    sender.send(datagram(8, 8), loopback(server->local_address().host_port()));
    ASSERT_TRUE(run_until(engine_, [&] { return laterCalls == 1; }));
  }
}

TEST_F(UdpServerTest, Ipv6SocketsBindTheWildcardOfTheirFamily) {
  std::unique_ptr<udp_server_base> server = make();
  std::vector<Received> got;
  ASSERT_TRUE(server->bind(
      [&](udp_server_base*, const ip::sockaddr_t& from, unpacker& up, uint16_t st, uint16_t uri) {
        got.push_back({from, st, uri, up.length(), up.position()});
      },
      AF_INET6, "", 0, 1));
  EXPECT_TRUE(server->local_address().is_ipv6());
  EXPECT_NE(server->local_address().host_port(), 0);
  EXPECT_EQ(ip::address_to_ip(server->local_address()), "");

  PTestPing ping;
  // The server sends to itself over ::1. A machine without IPv6 loopback fails at this send, and
  // the test is skipped rather than failed.
  if (server->send_message(ip::to_address("::1", server->local_address().host_port()), ping) != 0) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ASSERT_TRUE(run_until(engine_, [&] { return !got.empty(); }));
  EXPECT_TRUE(got[0].from.is_ipv6());
  EXPECT_EQ(got[0].uri, PTestPing::URI);
}

TEST_F(UdpServerTest, TheLoopsLocalAddressIsWhereItsSocketsBindAndSendFrom) {
  engine_.set_local_address("127.0.0.2");
  std::unique_ptr<udp_server_base> a = make();
  std::vector<Received> unused;
  bind_recording(*a, unused);
  EXPECT_EQ(ip::address_to_ip(a->local_address()), "127.0.0.2");

  RawSocket peer;
  PTestPing ping;
  ASSERT_EQ(a->send_message(peer.address(), ping), 0);
  sockaddr_in from{};
  socklen_t length = sizeof(from);
  unsigned char bytes[64];
  // This read blocks, and the loop is not run in between. It returns because send_message hands
  // the datagram to the system before it returns.
  ASSERT_GT(recvfrom(peer.fd(), bytes, sizeof(bytes), 0, reinterpret_cast<sockaddr*>(&from), &length), 0);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
  EXPECT_STREQ(text, "127.0.0.2") << "the datagram leaves from the loop's address";

  // A socket of the other family binds every address of its own.
  std::unique_ptr<udp_server_base> v6 = make();
  ASSERT_TRUE(v6->bind([](udp_server_base*, const ip::sockaddr_t&, unpacker&, uint16_t, uint16_t) {}, AF_INET6, "",
                       0, 1));
  // The loop's IPv4 address cannot be used for an IPv6 socket, so it must be passed over, not make
  // the bind fail.
  EXPECT_EQ(ip::address_to_ip(v6->local_address()), "");
  // An owner's own address wins over the loop's.
  std::unique_ptr<udp_server_base> named = make();
  ASSERT_TRUE(named->bind([](udp_server_base*, const ip::sockaddr_t&, unpacker&, uint16_t, uint16_t) {}, AF_INET,
                          "127.0.0.3", 0, 1));
  EXPECT_EQ(ip::address_to_ip(named->local_address()), "127.0.0.3");
  engine_.set_local_address("");
  std::unique_ptr<udp_server_base> wild = make();
  bind_recording(*wild, unused);
  EXPECT_EQ(ip::address_to_ip(wild->local_address()), "") << "empty again: every address";
}

TEST_F(UdpServerTest, HeaderChecksDropWhatCannotBeAPacket) {
  // Each case gives the bytes on the wire, whether the server expects relay headers, the length
  // its handler should see and the start of the one log line. A case without a log text must log
  // nothing.
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    bool through_relay;
    long delivered_length;  // -1: dropped
    std::string log_prefix;
  };
  // 1500 bytes is the largest packet let through. A datagram shorter than its length field says is
  // damaged, but a longer one is accepted and keeps its full size: the one that says 80 arrives as
  // 100. Through a relay the limits count after the 10-byte header is removed, so 1510 bytes on
  // the wire pass as 1500, and a datagram of just 10 bytes has nothing left.
  const Case cases[] = {
      {"2 bytes", datagram(2, 2), false, -1, "udp server received 2 bytes, too short"},
      {"5 bytes", datagram(5, 5), false, -1, ""},
      {"1500 bytes", datagram(1500, 1500), false, 1500, ""},
      {"1501 bytes", datagram(1501, 1501), false, -1, "udp_server receive 1501 packet > MTU, dismiss"},
      {"says 100 holds 80", datagram(80, 100), false, -1, "on_datagram damaged packet from 127.0.0.1:"},
      {"says 80 holds 100", datagram(100, 80), false, 100, ""},
      {"relay, 10 bytes", datagram(10, 10), true, -1, ""},
      {"relay, 1-byte packet", relay_prefixed(datagram(1, 1)), true, -1, ""},
      {"relay, 1500-byte packet", relay_prefixed(datagram(1500, 1500)), true, 1500, ""},
      {"relay, 1501-byte packet", relay_prefixed(datagram(1501, 1501)), true, -1,
       "udp_server receive 1501 packet > MTU, dismiss"},
  };
  RawSocket sender;
  // Nothing runs at this address. The relay cases come straight from |sender|, and the descriptor
  // just tells the server to expect the header. It is declared outside the loop so that it
  // outlives each server that points to it.
  socks5_client relay{ip::to_address("127.0.0.2", 1080)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<udp_server_base> server = make();
    if (c.through_relay) server->set_proxy_server(&relay);
    std::vector<Received> got;
    bind_recording(*server, got);
    // Capturing starts after the bind, so the line counts below concern the datagrams alone.
    testing::LogCapture logs;
    ip::sockaddr_t to = loopback(server->local_address().host_port());
    sender.send(c.bytes, to);
    // A valid marker behind the case: once it is in, the case was handled.
    std::vector<unsigned char> marker = datagram(7, 7);
    sender.send(c.through_relay ? relay_prefixed(marker) : marker, to);
    ASSERT_TRUE(run_until(engine_, [&] { return !got.empty() && got.back().length == 7; }));

    // The marker is one entry. A delivered case comes before it as the first of two.
    ASSERT_EQ(got.size(), c.delivered_length < 0 ? 1u : 2u);
    if (c.delivered_length >= 0) {
      EXPECT_EQ(static_cast<long>(got[0].length), c.delivered_length);
      EXPECT_EQ(got[0].server_type, 1);
      EXPECT_EQ(got[0].uri, 9);
      // With a relay set, the handler is given the relay's configured address, not the one the
      // datagram came from: here they differ, as the bytes really came from |sender|.
      EXPECT_EQ(got[0].from, c.through_relay ? relay.address : sender.address());
    }
    auto lines = logs.taken();
    if (c.log_prefix.empty()) {
      // The message is built only when the check fails, and then there is a first line to show.
      EXPECT_TRUE(lines.empty()) << lines.front().second;
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].second.rfind(c.log_prefix, 0), 0u) << lines[0].second;
    }
  }
}

// A small SOCKS5 UDP relay: datagrams from its client carry the request
// header and go on to their destination; datagrams from anyone else go back
// to the client with the sender in the header.
class Socks5Relay {
 public:
  explicit Socks5Relay(event_base* base) {
    // |socket_| is declared before |ev_|, so its descriptor exists here. On the way out the
    // destructor frees the event before the member closes the socket.
    ev_ = event_new(base, socket_.fd(), EV_READ | EV_PERSIST, &Socks5Relay::on_read, this);
    event_add(ev_, nullptr);
  }
  ~Socks5Relay() { event_free(ev_); }

  // Returned by value. A test keeps the copy in a variable, since set_proxy_server takes a pointer
  // to it.
  socks5_client descriptor() const { return socks5_client{socket_.address()}; }
  // Every datagram its client sent, header included.
  std::vector<std::vector<unsigned char>> from_client;

 private:
  static void on_read(int fd, short, void* arg) {
    auto* self = static_cast<Socks5Relay*>(arg);
    unsigned char buffer[4096];
    sockaddr_storage from{};
    socklen_t length = sizeof(from);
    ssize_t n = recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n <= 0) return;
    ip::sockaddr_t sender(reinterpret_cast<sockaddr*>(&from), length);
    // Whoever sends first becomes the client, so the client has to speak before any other peer
    // does. From then on the sender's address decides the direction.
    if (!self->client_.has_family() || sender == self->client_) {
      self->client_ = sender;
      self->from_client.emplace_back(buffer, buffer + n);
      // Byte 3 is the address type, 1 for IPv4. The address follows in bytes 4 to 7, the port in 8
      // and 9, and the payload starts at 10.
      if (n < 10 || buffer[3] != 1) return;
      sockaddr_in to{};
      to.sin_family = AF_INET;
      // Address and port are in network byte order both in the header and in sockaddr_in, so they
      // are copied without conversion.
      memcpy(&to.sin_addr, buffer + 4, 4);
      memcpy(&to.sin_port, buffer + 8, 2);
      // Only loopback destinations are forwarded.
      if (buffer[4] != 127) return;
      sendto(fd, buffer + 10, n - 10, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    } else {
      // The way back: the same 10-byte header, now naming the sender, then the payload unchanged.
      // The relay's socket is IPv4, so the sender's address can be read through |sin4|.
      std::vector<unsigned char> out = {0, 0, 0, 1};
      out.insert(out.end(), reinterpret_cast<unsigned char*>(&sender.sin4.sin_addr),
                 reinterpret_cast<unsigned char*>(&sender.sin4.sin_addr) + 4);
      out.insert(out.end(), reinterpret_cast<unsigned char*>(&sender.sin4.sin_port),
                 reinterpret_cast<unsigned char*>(&sender.sin4.sin_port) + 2);
      out.insert(out.end(), buffer, buffer + n);
      sendto(fd, out.data(), out.size(), 0, self->client_.addr(), self->client_.length());
    }
  }

  RawSocket socket_;
  event* ev_;
  ip::sockaddr_t client_;
};

TEST_F(UdpServerTest, DatagramsTravelThroughASocks5Relay) {
  Socks5Relay relay(engine_.base());
  socks5_client descriptor = relay.descriptor();

  // The echo server knows nothing of the relay. It answers the address it sees, which is the
  // relay, and the relay passes the answer on to the client.
  std::unique_ptr<udp_server_base> echo = make();
  ip::sockaddr_t echo_saw;
  ASSERT_TRUE(echo->bind(
      [&](udp_server_base* self, const ip::sockaddr_t& from, unpacker& up, uint16_t, uint16_t) {
        echo_saw = from;
        PTestPing m;
        // Reading starts just after the two-byte length field, where the message's own fields
        // begin.
        up.set_position(2);
        m.unmarshall(up);
        m.text += " back";
        self->send_message(from, m);
      },
      AF_INET, "", 0, 1));

  std::unique_ptr<udp_server_base> client = make();
  // The server keeps using this pointer when it sends, so |descriptor| has to stay in place for as
  // long as the client does.
  client->set_proxy_server(&descriptor);
  std::vector<std::string> answers;
  ip::sockaddr_t answer_from;
  ASSERT_TRUE(client->bind(
      [&](udp_server_base*, const ip::sockaddr_t& from, unpacker& up, uint16_t, uint16_t) {
        answer_from = from;
        PTestPing m;
        up.set_position(2);
        m.unmarshall(up);
        answers.push_back(m.text);
      },
      AF_INET, "", 0, 1));

  PTestPing ping;
  ping.text = "there";
  ASSERT_EQ(client->send_message(loopback(echo->local_address().host_port()), ping), 0);
  ASSERT_TRUE(run_until(engine_, [&] { return !answers.empty(); }));
  EXPECT_EQ(answers[0], "there back");
  // The header of the answer names the echo server, but that address is not what the handler is
  // given.
  EXPECT_EQ(answer_from, descriptor.address) << "the sender handed on is the relay";
  EXPECT_EQ(echo_saw, descriptor.address);

  // The exact prefix for an IPv4 destination, and what the counters add.
  engine_.reset_bytes();
  std::vector<char> payload(200, 'x');
  ASSERT_EQ(client->send_buffer(ip::to_address("10.1.2.3", 4000), payload.data(), payload.size()), 0);
  // The ping was the first datagram the relay recorded, so this one is entry 1. The relay does not
  // forward it, as its destination is not loopback.
  ASSERT_TRUE(run_until(engine_, [&] { return relay.from_client.size() == 2; }));
  const std::vector<unsigned char>& sent = relay.from_client[1];
  ASSERT_EQ(sent.size(), 210u);
  // The address appears as 0A 01 02 03, and port 4000, which is 0x0FA0, as 0F A0 with the high
  // byte first.
  EXPECT_EQ(std::vector<unsigned char>(sent.begin(), sent.begin() + 10),
            (std::vector<unsigned char>{0x00, 0x00, 0x00, 0x01, 0x0A, 0x01, 0x02, 0x03, 0x0F, 0xA0}));
  EXPECT_EQ(std::string(sent.begin() + 10, sent.end()), std::string(200, 'x'));
  // 200 bytes of payload, 10 of relay header and the 28 counted for each datagram.
  EXPECT_EQ(engine_.tx_bytes(), 238u);

  // An IPv6 destination gets the relay protocol's IPv6 form of the header.
  ASSERT_EQ(client->send_buffer(ip::to_address("::1", 4000), payload.data(), 20), 0);
  ASSERT_TRUE(run_until(engine_, [&] { return relay.from_client.size() == 3; }));
  const std::vector<unsigned char>& v6 = relay.from_client[2];
  // The IPv6 header is 4 + 16 + 2 = 22 bytes. The address fills bytes 4 to 19, so the final 1 of
  // ::1 is at 19 and the port follows at 20 and 21.
  ASSERT_EQ(v6.size(), 22u + 20);
  EXPECT_EQ(v6[3], 4);
  EXPECT_EQ(v6[19], 1) << "::1";
  EXPECT_EQ(v6[20], 0x0F);
  EXPECT_EQ(v6[21], 0xA0);

  // What does not fit one relay datagram is refused.
  std::vector<char> big(2048 - 10 + 1, 'y');
  // One byte too many: 2039 of payload and 10 of header make 2049, over the 2048 that fit.
  EXPECT_EQ(client->send_buffer(ip::to_address("127.0.0.1", 4000), big.data(), big.size()), -14);
}

TEST(PortAllocator, HandsOutTheLowestFreePort) {
  // Both ends belong to the range, so three ports are available and the fourth request fails.
  port_allocator allocator(5000, 5002);
  unsigned short port = 0;
  for (unsigned short expected : {5000, 5001, 5002}) {
    ASSERT_TRUE(allocator.alloc_port(port));
    EXPECT_EQ(port, expected);
  }
  EXPECT_FALSE(allocator.alloc_port(port));
  // A port given back is the lowest free one again, so the next request gets 5001.
  EXPECT_TRUE(allocator.free_port(5001));
  ASSERT_TRUE(allocator.alloc_port(port));
  EXPECT_EQ(port, 5001);
  // 4999 and 5003 lie just outside the range and are refused, so the allocator cannot come to hand
  // out a port it does not own.
  EXPECT_FALSE(allocator.free_port(4999));
  EXPECT_FALSE(allocator.free_port(5003));

  // A range whose end lies before its start holds no ports, and the first request already fails.
  port_allocator empty(6000, 5999);
  EXPECT_FALSE(empty.alloc_port(port));
}

TEST_F(UdpServerTest, AllocatedPortsAreGivenBackExactlyOnce) {
  // Yields the first of two neighbouring ports that are free right now, or 0 if none were found.
  // Real sockets are bound to them below.
  unsigned short first = testing::free_udp_ports(2);
  ASSERT_NE(first, 0);
  auto allocator = std::make_shared<port_allocator>(first, first + 1);
  std::vector<Received> ignored;

  std::unique_ptr<udp_server_base> a = make();
  // Set before the bind, which then takes its port from the allocator although the port argument
  // is 0.
  a->set_port_allocator(allocator);
  bind_recording(*a, ignored);
  EXPECT_EQ(a->local_address().host_port(), first);
  a->close();  // gives |first| back

  std::unique_ptr<udp_server_base> b = make();
  b->set_port_allocator(allocator);
  bind_recording(*b, ignored);
  EXPECT_EQ(b->local_address().host_port(), first);

  // a gave |first| back when it closed, and b holds it now. If the destructor gave it back again,
  // c would be handed b's port instead of |first| + 1.
  a.reset();  // closing again must not give b's port away
  std::unique_ptr<udp_server_base> c = make();
  c->set_port_allocator(allocator);
  bind_recording(*c, ignored);
  EXPECT_EQ(c->local_address().host_port(), first + 1);

  std::unique_ptr<udp_server_base> d = make();
  d->set_port_allocator(allocator);
  EXPECT_FALSE(d->bind([](udp_server_base*, const ip::sockaddr_t&, unpacker&, uint16_t, uint16_t) {}, AF_INET, "",
                       0, 1))
      << "the allocator has no port left";

  // A port of the range held by someone else: the bind fails and the port
  // goes back to the allocator.
  b.reset();
  int squatter = testing::take_port(first);
  ASSERT_GE(squatter, 0);
  EXPECT_FALSE(d->bind([](udp_server_base*, const ip::sockaddr_t&, unpacker&, uint16_t, uint16_t) {}, AF_INET, "",
                       0, 1));
  unsigned short port = 0;
  // Succeeds only if the failed bind returned the port: c still holds the other one, so a lost
  // |first| would leave nothing to hand out.
  ASSERT_TRUE(allocator->alloc_port(port));
  EXPECT_EQ(port, first);
  close(squatter);
}

TEST_F(UdpServerTest, SendAndSocketOptionFailures) {
  std::unique_ptr<udp_server_base> server = make();
  char byte = 0;
  EXPECT_EQ(server->send_buffer(loopback(9), &byte, 1), -14) << "not bound";
  // The option is set on a socket, and before bind there is none.
  EXPECT_LT(server->set_socket_buffer_size(65536), 0);

  std::vector<Received> ignored;
  bind_recording(*server, ignored);
  EXPECT_EQ(server->set_socket_buffer_size(65536), 0);
  EXPECT_EQ(server->send_buffer(ip::sockaddr_t(), &byte, 1), -14) << "an address without family";
  // Both refused sends left the counter alone, so it reflects datagrams that really went out.
  EXPECT_EQ(engine_.tx_packets(), 0u);
}

}  // namespace
}  // namespace commons
}  // namespace tavix
