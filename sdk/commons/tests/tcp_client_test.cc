/*
 * Drives the TCP client over real loopback sockets, with client, test server and engine sharing
 * one event loop. Nothing is accepted, read or reported until a test runs that loop, so the tests
 * start an action, run the loop until a condition holds, then check what the listener recorded.
 * Where something must not happen, they run the loop a little longer before checking. The server
 * side is raw sockets, which lets a test split, corrupt or reset the byte stream at will. The
 * cases cover framing, ownership inside callbacks, connect failures, lost connections and
 * keep-alive.
 */
#include "sdk/commons/tcp_client.h"

#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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
using testing::run_for;
using testing::PTestPing;
using testing::run_until;

// |length| bytes of a frame: its length field, server type 3, uri 4, then a
// pattern that starts at |tag|.
std::string frame(uint16_t length, unsigned char tag = 0) {
  // The length counts the whole frame, itself included, and is stored low byte first. frame(20, 1)
  // starts 20, 0, 3, 0, 4, 0 and its pattern goes on with 1 + 6 = 7 at byte 6. frame(65535) sets
  // both length bytes to 0xff, the most the field can say.
  std::string bytes(length, '\0');
  bytes[0] = static_cast<char>(length & 0xff);
  bytes[1] = static_cast<char>(length >> 8);
  if (length >= 6) {
    bytes[2] = 3;
    bytes[4] = 4;
  }
  for (size_t i = 6; i < bytes.size(); ++i) bytes[i] = static_cast<char>(tag + i);
  return bytes;
}

// A TCP server on 127.0.0.1, run by the loop: it accepts, collects what each
// connection sends, and writes raw bytes on command.
class TestServer : public bind_listener {
 public:
  // Stays in the server's list after its socket is gone, so an index taken by a test remains valid
  // and |closed| can still be read.
  struct Connection {
    int fd = -1;
    event* ev = nullptr;
    std::string received;
    bool closed = false;
    TestServer* ev_owner = nullptr;
  };

  explicit TestServer(event_engine& engine) : engine_(engine) {
    // Port 0 lets the system choose a free port, which is read back from the listening socket for
    // address().
    listener_ = engine.tcp_bind(0, this, "127.0.0.1");
    port_ = testing::port_of(evconnlistener_get_fd(listener_));
  }
  ~TestServer() override {
    // The read events belong to the engine's event base, so this server has to be destroyed before
    // the engine it was given.
    for (auto& c : connections_) drop(*c);
    evconnlistener_free(listener_);
  }

  void on_accept(evconnlistener*, int fd, sockaddr*, int) override {
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    // The event keeps a raw pointer to the Connection. Holding each one through a unique_ptr keeps
    // that pointer good when the vector grows and moves its elements.
    c->ev = event_new(engine_.base(), fd, EV_READ | EV_PERSIST, &TestServer::on_readable, c.get());
    event_add(c->ev, nullptr);
    c->ev_owner = this;
    connections_.push_back(std::move(c));
  }

  ip::sockaddr_t address() const { return ip::to_address("127.0.0.1", port_); }
  size_t count() const { return connections_.size(); }
  Connection& at(size_t i) { return *connections_.at(i); }
  // The client reads on this same loop: whatever the socket does not take at
  // once is sent while the loop runs, so a full buffer never blocks the test.
  void write(size_t i, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      // MSG_DONTWAIT makes a full socket answer EAGAIN, and the loop then runs briefly so that the
      // client can drain it. A blocking send could wait for a reader that needs this same loop to
      // run. MSG_NOSIGNAL turns a closed peer into an error that the assertion below reports.
      ssize_t n = send(at(i).fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else {
        ASSERT_TRUE(n < 0 && (errno == EAGAIN || errno == EINTR)) << "send failed, errno " << errno;
        run_for(engine_, 1);
      }
    }
  }
  // Closes with a reset instead of an orderly end.
  void reset(size_t i) {
    // Linger switched on with a time of zero makes close() discard unsent data and send a reset,
    // so the option has to be set before drop() closes the socket.
    linger l{1, 0};
    setsockopt(at(i).fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    drop(at(i));
  }
  // Echo every byte back: each ping frame comes back as a packet.
  bool echo = false;

 private:
  static void on_readable(int fd, short, void* arg) {
    auto* c = static_cast<Connection*>(arg);
    char buffer[4096];
    // One read per wake-up is enough: the event is persistent and fires again while bytes are
    // left.
    ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n > 0) {
      c->received.append(buffer, n);
      if (c->ev_owner->echo) send(fd, buffer, n, MSG_NOSIGNAL);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      // An orderly end (0) and a real error both end the connection. EAGAIN and EINTR do not, as
      // they only mean there is nothing to read right now.
      c->ev_owner->drop(*c);
    }
  }
  void drop(Connection& c) {
    // A negative fd marks a connection already dropped. The peer's close, reset() and the
    // destructor can each come here for the same connection, and a second pass would free the
    // event twice.
    if (c.fd < 0) return;
    // The event goes before its descriptor is closed, so the loop does not watch a number the
    // system may hand out again.
    event_free(c.ev);
    close(c.fd);
    c.fd = -1;
    c.closed = true;
  }

  event_engine& engine_;
  evconnlistener* listener_;
  unsigned short port_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

// Records what a client tells its owner, and acts as the test asks.
class Recorder : public tcp_client_listener {
 public:
  struct Packet {
    std::string bytes;
    unsigned short server_type;
    unsigned short uri;
  };

  void on_connect(tcp_client_base* client, bool connected) override {
    connects.push_back(connected);
    if (!connected && close_on_failure) client->close();
  }
  void on_packet(tcp_client_base* client, unpacker& up, unsigned short st, unsigned short uri) override {
    // Position 2 means the length field has been consumed, while data() and length() still cover
    // the whole frame. That is why the recorded bytes can be compared with frame() output
    // directly.
    EXPECT_EQ(up.position(), 2u);
    packets.push_back({std::string(up.data(), up.length()), st, uri});
    if (delete_on_packet) {
      // The client is gone after this line, and nothing here may touch it again. The test that
      // sets the flag must also keep its unique_ptr from deleting the client a second time.
      delete client;
      owned_deleted = true;
    } else if (close_on_packet) {
      client->close();
    }
  }
  void on_ping_cycle(tcp_client_base* client) override {
    ping_times.push_back(steady_ms());
    if (send_pings) {
      PTestPing ping;
      // The time was pushed first, so the first ping carries seq 1.
      ping.seq = static_cast<uint32_t>(ping_times.size());
      EXPECT_EQ(client->send_message(ping), 0);
    }
  }
  void on_socket_error(tcp_client_base* client) override {
    ++errors;
    if (close_on_failure) client->close();
  }

  std::vector<bool> connects;
  std::vector<Packet> packets;
  std::vector<uint64_t> ping_times;
  int errors = 0;
  bool close_on_failure = false;
  bool close_on_packet = false;
  bool delete_on_packet = false;
  bool send_pings = false;
  bool owned_deleted = false;
};

class TcpClientTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order: the server frees its events and listener while the
  // engine's event base still exists.
  TcpClientTest() : factory_(io_engine_factory::ENGINE_EVENT), engine_(false), server_(engine_) {}

  std::unique_ptr<tcp_client_base> make(Recorder& r, bool keep_alive, const ip::sockaddr_t* to = nullptr) {
    // The creator returns a raw pointer that the caller owns. The listener is passed by address,
    // so a test declares its Recorder before the client and the client is destroyed first.
    return std::unique_ptr<tcp_client_base>(
        factory_.tcp_creator(&engine_, to ? *to : server_.address(), &r, keep_alive));
  }

  // A client connected to the test server, its server side at |index|.
  std::unique_ptr<tcp_client_base> connected(Recorder& r, size_t& index, bool keep_alive = false) {
    // Connections are appended in the order they are accepted, so the count before connecting is
    // the index the new one will get.
    size_t before = server_.count();
    auto client = make(r, keep_alive);
    EXPECT_TRUE(client->connect());
    // The client's result and the server's accept are separate events of the loop, and either may
    // come first, so both are awaited. The Recorder must be fresh: an older entry in |connects|
    // would satisfy the wait too early and fail the check below.
    EXPECT_TRUE(run_until(engine_, [&] { return !r.connects.empty() && server_.count() > before; }));
    EXPECT_EQ(r.connects, std::vector<bool>{true});
    EXPECT_TRUE(client->is_connected());
    index = before;
    return client;
  }

  io_engine_factory factory_;
  event_engine engine_;
  TestServer server_;
};

TEST_F(TcpClientTest, FramesAreDeliveredWholeAndInOrderHoweverTheyArrive) {
  const std::string p20 = frame(20, 1);
  const std::string p30 = frame(30, 2);
  const std::string big = frame(65535, 3);
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::vector<size_t> packets_after;  // packets delivered after each write
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"two packets in one write", {p20 + p30}, {2}, {p20, p30}},
      {"30 bytes as 2, 10 and 18", {p30.substr(0, 2), p30.substr(2, 10), p30.substr(12)}, {0, 0, 1}, {p30}},
      {"split inside the length field", {p20.substr(0, 1), p20.substr(1)}, {0, 1}, {p20}},
      {"a packet and a half", {p20 + p30.substr(0, 5), p30.substr(5)}, {1, 2}, {p20, p30}},
      {"the largest packet", {big}, {1}, {big}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    size_t index;
    auto client = connected(r, index);
    // The engine is shared by all cases, so its counters start again for each.
    engine_.reset_bytes();
    for (size_t i = 0; i < c.writes.size(); ++i) {
      server_.write(index, c.writes[i]);
      // The counts are cumulative. Where none is expected yet, as after the first 2 of 30 bytes,
      // this wait ends at once and the extra run below is what lets the bytes reach the client.
      EXPECT_TRUE(run_until(engine_, [&] { return r.packets.size() >= c.packets_after[i]; }));
      run_for(engine_, 15);  // time for a wrong, early delivery
      // Stops the test on a wrong count, which also keeps the indexing of |packets| below within
      // range.
      ASSERT_EQ(r.packets.size(), c.packets_after[i]) << "after write " << i;
    }
    size_t bytes = 0;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to 65535 bytes.
      EXPECT_TRUE(r.packets[i].bytes == c.expected[i]) << "packet " << i << " differs";
      EXPECT_EQ(r.packets[i].server_type, 3);
      EXPECT_EQ(r.packets[i].uri, 4);
      // The engine counts 40 bytes on top of each delivered packet, however many writes carried
      // it. Packets of 20 and 30 bytes in one write give 60 + 70 = 130, and the 30 bytes sent in
      // three pieces still give 70.
      bytes += c.expected[i].size() + 40;
    }
    EXPECT_EQ(engine_.rx_bytes(), bytes);
    EXPECT_EQ(engine_.rx_packets(), c.expected.size());
    EXPECT_EQ(r.errors, 0);
  }
}

TEST_F(TcpClientTest, ALengthBelowTheHeaderClosesTheConnection) {
  // 5 is the largest length that cannot hold the 6-byte header. 0 matters too: a reader that
  // advanced by the stated length would stay on the same spot.
  for (uint16_t length : {0, 1, 5}) {
    SCOPED_TRACE(length);
    testing::LogCapture logs;
    Recorder r;
    size_t index;
    auto client = connected(r, index);
    // Six bytes really are sent, so the header is complete and the stated length alone is at
    // fault.
    std::string bad = frame(6);
    bad[0] = static_cast<char>(length);
    bad[1] = 0;
    // The good frame in front must still be delivered. The one behind must not, since after a bad
    // length the start of the next frame is unknown.
    server_.write(index, frame(20) + bad + frame(20));
    ASSERT_TRUE(run_until(engine_, [&] { return r.errors > 0 && server_.at(index).closed; }));
    run_for(engine_, 15);
    EXPECT_EQ(r.packets.size(), 1u) << "nothing after the bad length is read";
    EXPECT_EQ(r.errors, 1);
    EXPECT_TRUE(client->is_closed());
    EXPECT_FALSE(client->is_connected());
    bool logged = false;
    for (const auto& line : logs.taken()) {
      if (line.first == LOG_FILTER_ERROR && line.second.find("below the 6-byte header") != std::string::npos) {
        logged = true;
      }
    }
    EXPECT_TRUE(logged);
  }
}

TEST_F(TcpClientTest, OwnerMayCloseOrFreeTheClientFromItsPacketCallback) {
  for (bool free_it : {false, true}) {
    SCOPED_TRACE(free_it ? "freed" : "closed");
    Recorder r;
    size_t index;
    auto client = connected(r, index);
    if (free_it) {
      r.delete_on_packet = true;
    } else {
      r.close_on_packet = true;
    }
    // Three frames in one write can be waiting in the client's input together, so its read loop
    // has to notice after the first callback that the client was closed or freed.
    server_.write(index, frame(20) + frame(30) + frame(40));
    ASSERT_TRUE(run_until(engine_, [&] { return !r.packets.empty(); }));
    ASSERT_TRUE(run_until(engine_, [&] { return server_.at(index).closed; }));
    EXPECT_EQ(r.packets.size(), 1u);
    if (free_it) {
      EXPECT_TRUE(r.owned_deleted);
      // The callback has already deleted the client. Giving up the pointer keeps the unique_ptr
      // from deleting it again.
      client.release();
    } else {
      EXPECT_TRUE(client->is_closed());
    }
  }
}

// An owner that frees its client from whichever callback the test names.
class FreeingOwner : public tcp_client_listener {
 public:
  enum When { ON_CONNECTED, ON_CONNECT_FAILED, ON_SOCKET_ERROR, ON_PING_CYCLE };
  explicit FreeingOwner(When when) : when_(when) {}

  void on_connect(tcp_client_base* client, bool connected) override {
    free_if(client, connected ? ON_CONNECTED : ON_CONNECT_FAILED);
  }
  void on_packet(tcp_client_base*, unpacker&, unsigned short, unsigned short) override {}
  void on_ping_cycle(tcp_client_base* client) override { free_if(client, ON_PING_CYCLE); }
  void on_socket_error(tcp_client_base* client) override { free_if(client, ON_SOCKET_ERROR); }

  bool freed = false;

 private:
  void free_if(tcp_client_base* client, When now) {
    // |freed| is set before the delete, so a callback that arrives during or after destruction
    // cannot delete a second time.
    if (now != when_ || freed) return;
    freed = true;
    delete client;
  }
  When when_;
};

TEST_F(TcpClientTest, OwnerMayFreeTheClientFromAnyCallback) {
  // Taking a port and closing it again yields an address where nobody listens, so a connect to it
  // is refused.
  int probe = testing::take_port(0, SOCK_STREAM);
  ip::sockaddr_t refused = ip::to_address("127.0.0.1", testing::port_of(probe));
  close(probe);
  const struct {
    const char* name;
    FreeingOwner::When when;
    bool to_server;
  } cases[] = {
      {"connected", FreeingOwner::ON_CONNECTED, true},
      {"connect failed", FreeingOwner::ON_CONNECT_FAILED, false},
      {"socket error", FreeingOwner::ON_SOCKET_ERROR, true},
      {"ping cycle", FreeingOwner::ON_PING_CYCLE, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FreeingOwner owner(c.when);
    size_t before = server_.count();
    // A raw pointer, because the owner deletes the client from its callback. Once the loop has
    // run, the test may use it only while the owner has not yet done so.
    tcp_client_base* client =
        factory_.tcp_creator(&engine_, c.to_server ? server_.address() : refused, &owner, true);
    ASSERT_TRUE(client->connect());
    if (c.when == FreeingOwner::ON_SOCKET_ERROR) {
      // The client must be connected before the reset. Otherwise the failure could be reported as
      // a failed connect, which this owner ignores.
      ASSERT_TRUE(run_until(engine_, [&] { return server_.count() > before && client->is_connected(); }));
      server_.reset(before);
    }
    ASSERT_TRUE(run_until(engine_, [&] { return owner.freed; }));
    if (c.to_server) {
      // For the clients freed while connected, the server seeing the close shows that the delete
      // also closed the socket.
      ASSERT_TRUE(run_until(engine_, [&] { return server_.count() > before && server_.at(before).closed; }));
    }
    // Gives events still pending for the freed client a chance to fire and reveal a use after the
    // free.
    testing::run_for(engine_, 10);
  }

  // Freed before the result of its connect comes: the result reaches nobody.
  for (bool to_server : {true, false}) {
    Recorder r;
    size_t before = server_.count();
    std::unique_ptr<tcp_client_base> client = make(r, true, to_server ? nullptr : &refused);
    ASSERT_TRUE(client->connect());
    client.reset();
    if (to_server) {
      // The system completes the handshake for a listening socket without the client's help, so
      // the server may still accept this connection and then see it end. A refused address offers
      // no such sign, and just the fixed wait below covers it.
      ASSERT_TRUE(run_until(engine_, [&] { return server_.count() > before && server_.at(before).closed; }));
    }
    testing::run_for(engine_, 20);
    EXPECT_TRUE(r.connects.empty());
  }
}

TEST_F(TcpClientTest, ConnectFailuresAndSendingWithoutAConnection) {
  testing::LogCapture logs;
  int probe = testing::take_port(0, SOCK_STREAM);
  ip::sockaddr_t closed_port = ip::to_address("127.0.0.1", testing::port_of(probe));
  close(probe);

  Recorder r;
  auto client = make(r, false, &closed_port);
  PTestPing ping;
  EXPECT_EQ(client->send_message(ping), -14);
  EXPECT_TRUE(logs.contains("cannot send message 1 77 to " + ip::to_string(closed_port) + ", not connected"));
  EXPECT_EQ(client->send_buffer("abc", 3), -14);
  EXPECT_TRUE(logs.contains("cannot send buffer 3 to " + ip::to_string(closed_port) + ", not connected"));

  EXPECT_TRUE(client->connect());
  // A second call while the first is under way counts as success but is ignored. The single entry
  // in |connects| further down shows that it started no second attempt.
  EXPECT_TRUE(client->connect());
  EXPECT_TRUE(logs.contains("ignore tcp_client connect @ status 1"));
  ASSERT_TRUE(run_until(engine_, [&] { return !r.connects.empty(); }));
  EXPECT_EQ(r.connects, std::vector<bool>{false});
  EXPECT_FALSE(client->is_connected());
  EXPECT_TRUE(client->is_closed());
  EXPECT_EQ(client->remote_ip(), "127.0.0.1");
  EXPECT_EQ(client->remote_port(), closed_port.host_port());

  // A connect that cannot start leaves the client idle, so it can try again.
  Recorder none;
  ip::sockaddr_t nowhere;
  auto lost = make(none, true, &nowhere);
  EXPECT_FALSE(lost->connect());
  EXPECT_TRUE(logs.contains("Failed to connect "));
  // Failing again is the proof of idleness: a client left in the connecting state would ignore the
  // call and answer true, as above.
  EXPECT_FALSE(lost->connect());
  EXPECT_EQ(lost->remote_ip(), "");
  EXPECT_EQ(lost->remote_port(), 0);
}

TEST_F(TcpClientTest, APeerThatResetsIsALostConnection) {
  Recorder r;
  size_t index;
  auto client = connected(r, index);
  PTestPing ping;
  EXPECT_EQ(client->send_message(ping), 0);
  server_.reset(index);
  // The reset is noticed once the loop runs, by a read or by a write. The loop gives it up to 20
  // rounds of 5 ms and ends at the first error.
  for (int i = 0; i < 20 && r.errors == 0; ++i) {
    client->send_message(ping);  // writes meet the reset socket
    run_for(engine_, 5);
  }
  ASSERT_TRUE(run_until(engine_, [&] { return r.errors > 0; }));
  // Exactly one report, although several sends may have met the dead socket.
  EXPECT_EQ(r.errors, 1);
  EXPECT_FALSE(client->is_connected());
  EXPECT_EQ(client->send_message(ping), -14);
  run_for(engine_, 20);
  EXPECT_EQ(r.connects, std::vector<bool>{true}) << "no reconnect without keep-alive";
}

TEST(TcpEngine, WritingToAClosedPeerNeverRaisesSigpipe) {
  // Whatever the host set before, the engine keeps SIGPIPE from ending it.
  signal(SIGPIPE, SIG_DFL);
  event_engine engine(false);
  struct sigaction now;
  sigaction(SIGPIPE, nullptr, &now);
  // Set to the default just before, the handler can be SIG_IGN here only if creating the engine
  // changed it.
  EXPECT_EQ(now.sa_handler, SIG_IGN);

  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  struct Listener : tcp_listener {
    void on_read(bufferevent*) override {}
    void on_write(bufferevent*) override {}
    void on_event(bufferevent*, short events) override {
      // Requires an error on the writing side, so an end of stream found by reading would not
      // pass.
      failed = (events & BEV_EVENT_ERROR) != 0 && (events & BEV_EVENT_WRITING) != 0;
    }
    bool failed = false;
  } listener;
  bufferevent* bev = engine.set_tcp_listener(fds[0], &listener);
  bufferevent_disable(bev, EV_READ);  // only the write may notice the closed peer
  close(fds[1]);
  // All 4 bytes are accepted although the peer is gone, because the bufferevent queues them and
  // writes when the loop runs. The failure therefore arrives through on_event, not through this
  // result.
  EXPECT_EQ(engine.send_buffer(bev, "lost", 4), 4);
  ASSERT_TRUE(run_until(engine, [&] { return listener.failed; }));
  // The engine freed the bufferevent after the error.
}

TEST_F(TcpClientTest, KeepAlivePingsTimeOutAndReconnect) {
  testing::LogCapture logs;
  // A: pings every cycle to an echo server and so stays up.
  TestServer echo(engine_);
  echo.echo = true;
  Recorder a;
  a.send_pings = true;
  ip::sockaddr_t echo_address = echo.address();
  auto pinging = make(a, true, &echo_address);
  // The time-out is in seconds and exceeds the 4-second ping cycle, so each echo arrives before
  // the silence grows too long.
  pinging->set_timeout(5);
  // B: silent server, 1 s time-out: dropped and connected again.
  TestServer silent_b(engine_);
  Recorder b;
  ip::sockaddr_t b_address = silent_b.address();
  auto reconnecting = make(b, true, &b_address);
  reconnecting->set_timeout(1);
  // C: silent, but without keep-alive nothing is watched.
  TestServer silent_c(engine_);
  Recorder c;
  ip::sockaddr_t c_address = silent_c.address();
  auto unwatched = make(c, false, &c_address);
  unwatched->set_timeout(1);
  // D: silent, and its owner closes it when it times out.
  TestServer silent_d(engine_);
  Recorder d;
  d.close_on_failure = true;
  ip::sockaddr_t d_address = silent_d.address();
  auto closing = make(d, true, &d_address);
  closing->set_timeout(1);

  for (tcp_client_base* client : {pinging.get(), reconnecting.get(), unwatched.get(), closing.get()}) {
    ASSERT_TRUE(client->connect());
  }
  // B needs three results: connected, lost, connected again. D needs two, and A two ping cycles.
  // The long limit leaves room for those cycles.
  ASSERT_TRUE(run_until(
      engine_, [&] { return a.ping_times.size() >= 2 && b.connects.size() >= 3 && d.connects.size() >= 2; },
      12000));
  // Lets the second echo come back to A, and gives C or D time for a reconnect they must not make.
  run_for(engine_, 100);

  // The bound leaves a second of slack below the 4-second cycle.
  EXPECT_GE(a.ping_times[1] - a.ping_times[0], 3000u) << "a ping cycle is 4 whole seconds";
  EXPECT_EQ(a.connects, std::vector<bool>{true});
  EXPECT_TRUE(pinging->is_connected());
  EXPECT_GE(a.packets.size(), 2u) << "the echoed pings";
  EXPECT_EQ(a.packets[0].uri, PTestPing::URI);

  // With keep-alive a time-out is reported as on_connect(false). The first three results alone are
  // compared, because the new connection is silent too and may time out in its turn.
  EXPECT_EQ((std::vector<bool>(b.connects.begin(), b.connects.begin() + 3)), (std::vector<bool>{true, false, true}));
  EXPECT_GE(silent_b.count(), 2u);
  EXPECT_TRUE(silent_b.at(0).closed) << "the silent connection was closed";

  EXPECT_EQ(c.connects, std::vector<bool>{true});
  EXPECT_TRUE(unwatched->is_connected());

  // D's owner closes the client from inside the on_connect(false) call, and that has to cancel the
  // reconnect that B goes through.
  EXPECT_EQ(d.connects, (std::vector<bool>{true, false}));
  EXPECT_EQ(silent_d.count(), 1u) << "a client closed by its owner does not reconnect";

  bool timed_out = false;
  int stopped = 0;
  for (const auto& line : logs.taken()) {
    // rfind with start position 0 tests whether the line begins with this text. The rest of the
    // line varies.
    if (line.second.rfind("TCP connection to " + ip::to_string(b_address) + " timeout since ", 0) == 0) {
      timed_out = true;
    }
    if (line.second == "TCP connection to " + ip::to_string(d_address) + " stopped") ++stopped;
  }
  EXPECT_TRUE(timed_out);
  EXPECT_EQ(stopped, 1) << "a stopped client says so once";
}

}  // namespace
}  // namespace commons
}  // namespace tavix
