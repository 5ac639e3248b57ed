#include "sdk/commons/packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sdk/commons/tests/log_capture.h"

namespace tavix {
namespace commons {
namespace {

// A message with a field of every encoding, as the catalogue writes them.
struct PLoginTest : packet {
  static constexpr uint16_t SERVER_TYPE = 1;
  static constexpr uint16_t URI = 69;
  uint32_t code = 0;
  uint64_t ts = 0;
  double ratio = 0;
  std::string ticket;
  std::vector<address_info_v2> servers;
  std::map<uint32_t, std::string> detail;
  std::set<uint16_t> seqs;
  address_info_v1 legacy;
  uint8_t flag = 0;

  PLoginTest() : packet(SERVER_TYPE, URI) {}
  void marshall(packer& p) const override {
    packet::marshall(p);
    p << code << ts << ratio << ticket << servers << detail << seqs << legacy << flag;
  }
  void unmarshall(unpacker& up) override {
    packet::unmarshall(up);
    up >> code >> ts >> ratio >> ticket >> servers >> detail >> seqs >> legacy >> flag;
  }
};

struct PPing : packet {
  static constexpr uint16_t SERVER_TYPE = 1;
  static constexpr uint16_t URI = 65;
  uint32_t seq = 0;
  PPing() : packet(SERVER_TYPE, URI) {}
  void marshall(packer& p) const override {
    packet::marshall(p);
    p << seq;
  }
  void unmarshall(unpacker& up) override {
    packet::unmarshall(up);
    up >> seq;
  }
};

std::vector<uint8_t> sealed(const packet& m) {
  packer p;
  EXPECT_TRUE(m.pack(p));
  return std::vector<uint8_t>(p.buffer(), p.buffer() + p.length());
}

PLoginTest sample_login() {
  PLoginTest m;
  m.code = 7;
  m.ts = 1234567890123ull;
  m.ratio = 0.25;
  m.ticket = "ticket";
  m.servers = {{"10.0.0.1", {4001, 4002}}, {"::1", {80}}};
  m.detail = {{2, "b"}, {1, "a"}};
  m.seqs = {3, 1};
  m.legacy.ip = 0x0100000A;
  m.legacy.port = 8000;
  m.flag = 1;
  return m;
}

// The owner of a dispatcher, as a client component holds one.
class Receiver {
 public:
  Receiver() {
    dispatcher.add_handler<PLoginTest>(this, &Receiver::onLogin);
    dispatcher.add_handler<PPing>(this, &Receiver::onPing);
  }
  // Feeds one packet as a socket does: header check, then dispatch.
  bool feed(const std::vector<uint8_t>& bytes, const ip::sockaddr_t* source, bool udp) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
    if (!bytes.empty()) memcpy(exact.get(), bytes.data(), bytes.size());
    unpacker up(exact.get(), bytes.size());
    uint16_t server_type = 0, uri = 0;
    if (!event_dispatcher::parse_event(up, server_type, uri)) return false;
    dispatcher.dispatch(source, up, server_type, uri, udp);
    return true;
  }
  void onLogin(PLoginTest& m, const ip::sockaddr_t* source, bool udp) {
    logins.push_back(m);
    last_source = source;
    last_udp = udp;
    moved_ticket = std::move(m.ticket);
  }
  void onPing(PPing& m, const ip::sockaddr_t*, bool) { pings.push_back(m.seq); }

  event_dispatcher dispatcher;
  std::vector<PLoginTest> logins;
  std::vector<uint32_t> pings;
  const ip::sockaddr_t* last_source = nullptr;
  bool last_udp = false;
  std::string moved_ticket;
};

std::vector<uint8_t> ping_bytes(uint32_t seq) {
  PPing ping;
  ping.seq = seq;
  return sealed(ping);
}

TEST(PacketTest, DispatchByUriToTypedHandler) {
  Receiver r;
  ip::sockaddr_t from = ip::to_address("10.0.0.1", 5000);
  PLoginTest sent = sample_login();
  ASSERT_TRUE(r.feed(sealed(sent), &from, true));
  ASSERT_EQ(1u, r.logins.size());
  const PLoginTest& got = r.logins[0];
  EXPECT_EQ(1, got.server_type);
  EXPECT_EQ(69, got.uri);
  EXPECT_EQ(sent.code, got.code);
  EXPECT_EQ(sent.ts, got.ts);
  EXPECT_EQ(sent.ratio, got.ratio);
  EXPECT_EQ(sent.servers, got.servers);
  EXPECT_EQ(sent.detail, got.detail);
  EXPECT_EQ(sent.seqs, got.seqs);
  EXPECT_EQ(sent.legacy.ip, got.legacy.ip);
  EXPECT_EQ(sent.legacy.port, got.legacy.port);
  EXPECT_EQ(1, got.flag);
  EXPECT_EQ(&from, r.last_source);
  EXPECT_TRUE(r.last_udp);
  // The handler moved the ticket out of the message it was given.
  EXPECT_EQ("ticket", r.moved_ticket);

  // Only the uri chooses the class: server type 0 with uri 69 is a login too,
  // and its header fields carry what was read.
  PLoginTest other_server = sample_login();
  other_server.server_type = 0;
  ASSERT_TRUE(r.feed(sealed(other_server), nullptr, false));
  ASSERT_EQ(2u, r.logins.size());
  EXPECT_EQ(0, r.logins[1].server_type);
  EXPECT_FALSE(r.last_udp);
  EXPECT_EQ(nullptr, r.last_source);

  ASSERT_TRUE(r.feed(ping_bytes(42), nullptr, true));
  EXPECT_EQ(std::vector<uint32_t>{42}, r.pings);
}

TEST(PacketTest, FirstRegistrationOfAUriStays) {
  event_dispatcher d;
  int first = 0, second = 0;
  EXPECT_TRUE(d.add_handler(65, [&](unpacker&, const ip::sockaddr_t*, bool) { ++first; }));
  EXPECT_FALSE(d.add_handler(65, [&](unpacker&, const ip::sockaddr_t*, bool) { ++second; }));
  auto bytes = ping_bytes(1);
  unpacker up(bytes.data(), bytes.size());
  up.set_position(2);
  d.dispatch(nullptr, up, 1, 65, true);
  EXPECT_EQ(1, first);
  EXPECT_EQ(0, second);
}

TEST(PacketTest, UnknownUriIsLoggedAndDropped) {
  testing::LogCapture capture;
  Receiver r;
  PPing unknown;
  unknown.uri = 77;
  ip::sockaddr_t from = ip::to_address("10.0.0.1", 5000);
  ASSERT_TRUE(r.feed(sealed(unknown), &from, true));
  ASSERT_TRUE(r.feed(sealed(unknown), nullptr, true));
  ASSERT_TRUE(r.feed(ping_bytes(5), &from, true));
  EXPECT_TRUE(capture.contains("unrecognized uri 77 from server 10.0.0.1:5000"));
  EXPECT_TRUE(capture.contains("unrecognized uri 77 from server null"));
  EXPECT_EQ(std::vector<uint32_t>{5}, r.pings);
}

TEST(PacketTest, HeaderChecks) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool passes;
    const char* error;
  };
  const Case cases[] = {
      {{0x05, 0x00, 0x01, 0x00, 0x41}, false, "incomplete packet: length=5"},
      {{}, false, "incomplete packet: length=0"},
      {{0x0C, 0x00, 0x01, 0x00, 0x41, 0x00, 0, 0, 0, 0}, false, "packet length is too small: expected=12 actual=10"},
      {{0x08, 0x00, 0x01, 0x00, 0x41, 0x00, 1, 0, 0, 0, 9, 9}, true, nullptr},
      {{0x06, 0x00, 0xC8, 0x00, 0x13, 0x00}, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error ? c.error : "passes");
    testing::LogCapture capture;
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size() + 1]);
    if (!c.bytes.empty()) memcpy(exact.get(), c.bytes.data(), c.bytes.size());
    unpacker up(exact.get(), c.bytes.size());
    uint16_t server_type = 0, uri = 0;
    EXPECT_EQ(c.passes, event_dispatcher::parse_event(up, server_type, uri));
    if (c.passes) {
      EXPECT_EQ(2, up.position());
      EXPECT_EQ(c.bytes[2], server_type);
      EXPECT_EQ(c.bytes[4], uri);
      EXPECT_TRUE(capture.taken().empty());
    } else {
      ASSERT_EQ(1u, capture.taken().size());
      EXPECT_EQ(static_cast<unsigned>(LOG_FILTER_ERROR), capture.taken()[0].first);
      EXPECT_EQ(c.error, capture.taken()[0].second);
    }
  }
}

TEST(PacketTest, TruncatedMessageAtEveryLengthFailsAndIsDropped) {
  const std::vector<uint8_t> full = sealed(sample_login());
  ASSERT_GT(full.size(), 60u);
  Receiver r;
  testing::LogCapture capture;
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::vector<uint8_t> part(full.begin(), full.begin() + cut);
    // As received: the header check refuses the short packet.
    EXPECT_FALSE(r.feed(part, nullptr, true));
    if (cut < 6) continue;
    // With a length field that agrees with the cut, the header passes and
    // reading the message fails: the handler is not called and dispatch goes on.
    part[0] = static_cast<uint8_t>(cut & 0xFF);
    part[1] = static_cast<uint8_t>(cut >> 8);
    EXPECT_TRUE(r.feed(part, nullptr, true));
    EXPECT_TRUE(r.logins.empty());
    std::unique_ptr<uint8_t[]> exact(new uint8_t[cut]);
    memcpy(exact.get(), part.data(), cut);
    unpacker up(exact.get(), cut);
    up.set_position(2);
    PLoginTest m;
    m.unmarshall(up);
    EXPECT_TRUE(up.failed());
  }
  EXPECT_TRUE(capture.contains("truncated packet dropped: server type 1 uri 69 from server null"));
  ASSERT_TRUE(r.feed(full, nullptr, true));
  EXPECT_EQ(1u, r.logins.size());
}

}  // namespace
}  // namespace commons
}  // namespace tavix
