// One media-server link against the test service's media role on loopback,
// on simulated time: login sends and answers, keep-alive, quitting, the role
// change, test commands and datagrams from elsewhere.
#include <gtest/gtest.h>

#include <random>

#include "sdk/protocol/report_messages.h"
#include "sdk/protocol/vos_messages.h"
#include "sdk/rtc/call/tests/vos_fixture.h"

namespace tavix {
namespace rtc {
namespace {

using testing::loopback;
using testing::parsePacket;

class VosLink : public ::testing::Test, public testing::VosFixture {
 protected:
  void SetUp() override {
    call->setCid(1);
    call->setUid(2);
    role = media();
    ASSERT_TRUE(role->ok());
  }
  // Logs the link in at the role and lets the first ping arrive.
  VosClient& loggedIn() {
    VosClient& l = makeLink();
    EXPECT_EQ(0, l.join(loopback(role->port()), "ticket", 2));
    EXPECT_TRUE(pump([&] { return l.loggedIn(); }));
    EXPECT_TRUE(pump([&] { return role->count(protocol::PPing1_v5::URI) >= 1; }));
    return l;
  }
  // Logs the link in at the current simulated time with one packet from the
  // silent server, which answers none of the pings that follow.
  VosClient& loggedInSilently() {
    role->options().silent = true;
    const size_t logins = role->count(68);
    VosClient& l = makeLink();
    EXPECT_EQ(0, l.join(loopback(role->port()), "ticket", 2));
    EXPECT_TRUE(pump([&] { return role->count(68) > logins; }));
    role->sendTo(role->received().back().from, protocol::PVideoBitrateRes());
    EXPECT_TRUE(pump([&] { return l.loggedIn(); }));
    return l;
  }
  // Sends |message| from the server and waits until the link has read it,
  // which it marks with the simulated time of reading.
  void serverSends(VosClient& l, const commons::ip::sockaddr_t& client, const commons::packet& message) {
    sim.advance(1);
    role->sendTo(client, message);
    ASSERT_TRUE(pump([&] { return l.lastReceiveTime() == sim.steady_ms(); }));
  }
  std::unique_ptr<testservice::MediaRole> role;
};

TEST_F(VosLink, SilentServerGetsThreeLoginsTwoHundredMillisecondsApart) {
  role->options().silent = true;
  VosClient& l = makeLink();
  ASSERT_EQ(0, l.join(loopback(role->port()), "ticket", 2));
  ASSERT_TRUE(pump([&] { return role->count(68) == 1; }));
  advance(199, 199);
  EXPECT_EQ(1u, role->count(68));
  advance(1, 1);
  ASSERT_TRUE(pump([&] { return role->count(68) == 2; }));
  advance(200, 200);
  ASSERT_TRUE(pump([&] { return role->count(68) == 3; }));
  advance(1000);
  settle(50);
  EXPECT_EQ(3u, role->count(68));
  EXPECT_FALSE(l.loggedIn());
  EXPECT_EQ(1, l.loginAttemptsLeft());
}

TEST_F(VosLink, ConnectionStateDecidesHowALoginGoesOut) {
  VosClient& l = makeLink();
  role->options().silent = true;
  call->setConnectionState(CONNECTION_STATE_LOST);
  ASSERT_EQ(0, l.join(loopback(role->port()), "ticket", 2));
  ASSERT_TRUE(pump([&] { return role->count(68) == 1; }));
  advance(1000);
  settle(50);
  EXPECT_EQ(1u, role->count(68));  // no resend timer
  call->setConnectionState(CONNECTION_STATE_REFUSED);
  EXPECT_EQ(-20, l.join(-1));
  EXPECT_EQ(0, l.loginAttemptsLeft());  // the refused attempt was used up
  EXPECT_EQ(-11, l.join(-1));
  settle(50);
  EXPECT_EQ(1u, role->count(68));
}

TEST_F(VosLink, LoginResultsBecomeLinkEvents) {
  struct Case {
    uint32_t result;
    uint32_t code;
    int state;
  } cases[] = {{4, 119, CONNECTION_STATE_CONNECTED},
               {3, 119, CONNECTION_STATE_CONNECTED},
               {2, 109, CONNECTION_STATE_REFUSED},
               {7, 107, CONNECTION_STATE_CONNECTED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    call->setConnectionState(CONNECTION_STATE_CONNECTED);
    events.codes.clear();
    events.serverCodes.clear();
    role->options().loginCode = c.result;
    VosClient& l = makeLink();
    ASSERT_EQ(0, l.join(loopback(role->port()), "ticket", 2));
    ASSERT_TRUE(pump([&] { return !events.codes.empty(); }));
    // The resends of the attempt stop with the first answer.
    size_t logins = role->count(68);
    advance(1000);
    settle(50);
    EXPECT_EQ(logins, role->count(68));
    EXPECT_EQ(std::vector<uint32_t>{c.code}, events.codes);
    EXPECT_EQ(std::vector<uint32_t>{c.result}, events.serverCodes);
    EXPECT_EQ(c.state, call->connectionState());
    EXPECT_FALSE(l.loggedIn());
  }
}

TEST_F(VosLink, ThreeAnsweredResendsGiveOneLogin) {
  // The server is slow: all three sends are out before the first answer.
  role->options().answerLogins = false;
  VosClient& l = makeLink();
  ASSERT_EQ(0, l.join(loopback(role->port()), "ticket", 2));
  advance(400, 200);
  ASSERT_TRUE(pump([&] { return role->count(68) == 3; }));
  protocol::PLoginVosRes_v2 ok;
  const commons::ip::sockaddr_t client = role->received().back().from;
  for (int i = 0; i < 3; ++i) role->sendTo(client, ok);
  ASSERT_TRUE(pump([&] { return l.loggedIn(); }));
  settle(100);
  EXPECT_EQ(std::vector<uint32_t>{0}, events.codes);
  EXPECT_EQ(1u, l.successCount());
}

TEST_F(VosLink, LoginCarriesTheDetailKeysInOrder) {
  factory.info.deviceId = std::string(70, 'd');
  host.netType = 1;
  call->setSid("SID1");
  VosClient& l = makeLink();
  ASSERT_EQ(0, l.join(loopback(role->port()), "ticket", 2));
  ASSERT_TRUE(pump([&] { return role->count(68) >= 1; }));
  protocol::PLoginVos_v6 login;
  ASSERT_TRUE(parsePacket(role->last(protocol::PLoginVos_v6::URI), login));
  EXPECT_EQ(1u, login.cid);
  EXPECT_EQ(2u, login.uid);
  EXPECT_EQ(7u, login.proto);
  EXPECT_EQ("ticket", login.ticket);
  std::vector<int32_t> keys;
  for (const auto& d : login.detail) keys.push_back(d.first);
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5, 11, 12, 13, 14, 18}), keys);
  EXPECT_EQ("3.0.0", login.detail[1]);
  EXPECT_EQ("LAN", login.detail[2]);
  EXPECT_EQ(std::string(64, 'd'), login.detail[3]);
  EXPECT_EQ("127.0.0.1", login.detail[4]);
  EXPECT_EQ("SID1", login.detail[5]);
  EXPECT_EQ("1", login.detail[11]);
  EXPECT_EQ("0", login.detail[12]);
  EXPECT_EQ("8", login.detail[13]);
  EXPECT_EQ(call->channelName(), login.detail[14]);
  EXPECT_EQ("0", login.detail[18]);
  // The map's wire order is ascending by key.
  const std::string& bytes = role->received().front().bytes;
  size_t one = bytes.find(std::string("\x01\x00\x00\x00\x05\x00", 6));
  size_t two = bytes.find(std::string("\x02\x00\x00\x00\x03\x00LAN", 9));
  ASSERT_NE(std::string::npos, one);
  ASSERT_NE(std::string::npos, two);
  EXPECT_LT(one, two);
}

TEST_F(VosLink, LoginAddsTheOptionalKeysWhenSet) {
  call->params().videoBitrateLimit.setValue(800);
  call->params().channelProfile.setValue(1);
  call->params().clientRole.setValue({1, "permission"});
  call->params().dualStreamMode.setValue(true);
  call->setAppTag("tag");
  VosClient& l = makeLink();
  ASSERT_EQ(0, l.join(loopback(role->port()), "ticket", 2));
  ASSERT_TRUE(pump([&] { return role->count(68) >= 1; }));
  protocol::PLoginVos_v6 login;
  ASSERT_TRUE(parsePacket(role->last(protocol::PLoginVos_v6::URI), login));
  EXPECT_EQ("{\"bitrateLimit\":800}", login.detail[10]);
  EXPECT_EQ("3", login.detail[12]);
  EXPECT_EQ("tag", login.detail[16]);
  EXPECT_EQ("permission", login.detail[17]);
}

TEST_F(VosLink, NoTicketNoLogin) {
  VosClient& l = makeLink();
  EXPECT_EQ(-2, l.join(loopback(role->port()), "", 2));
  call->params().vosList.setValue({"127.0.0.1"});
  EXPECT_EQ(0, l.join(loopback(role->port()), "", 2));
}

TEST_F(VosLink, KeepAlivePingsAndSilenceLimit) {
  // Silent from the start, so the only pong is the test's own: a server that
  // answered the login's ping by itself would give a second ping2 or none.
  VosClient& l = loggedInSilently();
  ASSERT_TRUE(pump([&] { return role->count(126) >= 1; }));
  ASSERT_EQ(1u, role->count(126));
  // Answered pings with traffic every 500 ms: the next ping waits 2000 ms.
  protocol::PTestCommand filler;  // any server packet keeps the link fresh
  const commons::ip::sockaddr_t client = role->received().back().from;
  protocol::PPong1_v5 pong;
  pong.pingTs = sim.steady_ms();
  role->sendTo(client, pong);
  ASSERT_TRUE(pump([&] { return role->count(20) == 1; }));  // the pong's ping2
  for (int i = 0; i < 3; ++i) {
    advance(500, 100);
    role->sendTo(client, protocol::PVideoBitrateRes());
    settle(20);
  }
  EXPECT_EQ(1u, role->count(126));  // 1500 ms: still quiet
  advance(300, 100);
  settle(20);
  EXPECT_EQ(1u, role->count(126));  // the tick at 1800 ms is under 2000 ms after the ping
  advance(600, 100);
  ASSERT_TRUE(pump([&] { return role->count(126) == 2; }));
  // Unanswered: again on every tick (traffic keeps the link fresh).
  role->sendTo(client, protocol::PVideoBitrateRes());
  settle(20);
  advance(600, 100);
  ASSERT_TRUE(pump([&] { return role->count(126) == 3; }));
  // Silence: event 106 at the first tick past 4000 ms.
  events.codes.clear();
  advance(3000, 100);
  settle(20);
  EXPECT_TRUE(events.codes.empty());
  advance(1200, 100);
  EXPECT_EQ(std::vector<uint32_t>{106}, events.codes);
  EXPECT_FALSE(l.loggedIn());
}

// Anybody can send a pong from the server's address: one counts only as the
// answer to a ping this link sent and has not seen answered, its echoed ping
// time matching, once. Any other changes nothing: no round trip, no answer,
// no settings sent, no quality figures (so no delays or names either).
TEST_F(VosLink, OnlyAPongAnsweringAWaitingPingCounts) {
  struct Qos : sigslot::has_slots<> {
    void on(int, const signal::VosQosData& d) { rtts.push_back(d.rtt); }
    std::vector<int> rtts;
  } qos;
  call->signals().vosQosStat.connect(&qos, &Qos::on);
  VosClient& l = loggedInSilently();
  ASSERT_TRUE(pump([&] { return role->count(protocol::PPing1_v5::URI) == 1; }));
  protocol::PPing1_v5 ping;
  ASSERT_TRUE(parsePacket(role->last(protocol::PPing1_v5::URI), ping));
  EXPECT_EQ(l.unansweredPings(), 1u);
  const commons::ip::sockaddr_t client = role->received().back().from;
  advance(40, 10);
  protocol::PPong1_v5 pong;
  pong.sync = 99;  // another version: an answer would send the settings
  pong.delays[5] = 40;
  for (uint64_t forged : {uint64_t{0}, ping.ts - 1, ping.ts + 1, sim.steady_ms(), uint64_t{5000}}) {
    SCOPED_TRACE(forged);
    pong.pingTs = forged;
    const uint64_t stray = l.strayPongs();
    serverSends(l, client, pong);
    EXPECT_EQ(l.strayPongs(), stray + 1);
  }
  settle(20);
  EXPECT_EQ(role->count(20), 0u) << "no ping2 answered a stray pong";
  EXPECT_EQ(role->count(protocol::PSynchronizeStatus::URI), 0u);
  EXPECT_TRUE(qos.rtts.empty());
  EXPECT_EQ(l.quality().rtt(), 0);
  // The answer itself: taken once, with its round trip.
  pong.pingTs = ping.ts;
  serverSends(l, client, pong);
  ASSERT_TRUE(pump([&] { return role->count(20) == 1; }));
  ASSERT_EQ(qos.rtts.size(), 1u);
  EXPECT_EQ(qos.rtts[0], static_cast<int>(sim.steady_ms() - ping.ts));
  EXPECT_EQ(l.unansweredPings(), 0u);
  const uint16_t rtt = l.quality().rtt();
  EXPECT_GT(rtt, 0);
  // The same answer again, later (a copy, or a forger who saw it): nothing.
  advance(500, 100);
  const uint64_t stray = l.strayPongs();
  serverSends(l, client, pong);
  settle(20);
  EXPECT_EQ(l.strayPongs(), stray + 1);
  EXPECT_EQ(role->count(20), 1u);
  EXPECT_EQ(qos.rtts.size(), 1u);
  EXPECT_EQ(l.quality().rtt(), rtt);
  // Pings left unanswered stay answerable, the newest few of them.
  std::vector<uint64_t> sent;
  for (size_t i = 0; i < VosClient::kMaxUnansweredPings + 2; ++i) {
    const size_t before = role->count(protocol::PPing1_v5::URI);
    for (int step = 0; step < 25 && role->count(protocol::PPing1_v5::URI) == before; ++step) advance(100, 100);
    ASSERT_TRUE(pump([&] { return role->count(protocol::PPing1_v5::URI) > before; }));
    protocol::PPing1_v5 p;
    ASSERT_TRUE(parsePacket(role->last(protocol::PPing1_v5::URI), p));
    sent.push_back(p.ts);
    role->sendTo(client, protocol::PVideoBitrateRes());  // keeps the link alive
    settle(10);
  }
  EXPECT_EQ(l.unansweredPings(), VosClient::kMaxUnansweredPings);
  pong.pingTs = sent.front();  // pushed out by the newer ones
  serverSends(l, client, pong);
  settle(20);
  EXPECT_EQ(role->count(20), 1u);
  pong.pingTs = sent[sent.size() - 3];
  serverSends(l, client, pong);
  ASSERT_TRUE(pump([&] { return role->count(20) == 2; }));
  EXPECT_EQ(qos.rtts.size(), 2u);
}

TEST_F(VosLink, LeaveSendsTwoQuitPackets) {
  VosClient& l = loggedIn();
  EXPECT_EQ(0, l.leave(0));
  ASSERT_TRUE(pump([&] { return role->count(3) == 2; }));
  const std::string expected("\x0E\x00\x01\x00\x03\x00\x01\x00\x00\x00\x02\x00\x00\x00", 14);
  size_t quits = 0;
  for (const auto& r : role->received()) {
    if (r.uri == 3) {
      EXPECT_EQ(expected, r.bytes);
      ++quits;
    }
  }
  EXPECT_EQ(2u, quits);
  EXPECT_EQ(-3, l.leave(0));
  EXPECT_EQ(0u, l.successCount());
}

TEST_F(VosLink, ServerPacketsAfterTheQuitDoNotLogTheLinkInAgain) {
  VosClient& l = loggedIn();
  const commons::ip::sockaddr_t client = role->received().back().from;
  ASSERT_EQ(0, l.leave(0));
  const size_t pings = role->count(protocol::PPing1_v5::URI);
  // What the server sent before it saw the quit: answers to a resent login
  // and to the last ping, and any other packet.
  serverSends(l, client, protocol::PLoginVosRes_v2());
  protocol::PPong1_v5 pong;
  pong.pingTs = sim.steady_ms();
  serverSends(l, client, pong);
  serverSends(l, client, protocol::PVideoBitrateRes());
  EXPECT_FALSE(l.loggedIn());
  EXPECT_EQ(0u, l.successCount());
  EXPECT_EQ(std::vector<uint32_t>{0}, events.codes);
  EXPECT_EQ(-3, l.leave(0));
  advance(1200);
  settle(20);
  EXPECT_EQ(pings, role->count(protocol::PPing1_v5::URI));  // no keep-alive pings
  // A new attempt logs in as before.
  ASSERT_EQ(0, l.join(loopback(role->port()), "ticket", 2));
  ASSERT_TRUE(pump([&] { return l.loggedIn(); }));
  EXPECT_EQ(1u, l.successCount());
}

TEST_F(VosLink, KeepAliveTicksEverySixHundredMilliseconds) {
  // The ping sent at the login stays unanswered, so every tick pings again.
  loggedInSilently();
  ASSERT_TRUE(pump([&] { return role->count(126) >= 1; }));
  for (size_t pings = 2; pings <= 4; ++pings) {
    SCOPED_TRACE(pings);
    advance(599, 599);
    settle(20);
    EXPECT_EQ(pings - 1, role->count(126));
    advance(1, 1);
    ASSERT_TRUE(pump([&] { return role->count(126) >= pings; }));
    EXPECT_EQ(pings, role->count(126));
  }
}

TEST_F(VosLink, SilenceLimitIsFourThousandMilliseconds) {
  // The server's last packet comes |offset| ms after the login, so the tick
  // at 4200 ms sees 4200 - offset ms of silence: 4000 keep the link until
  // the next tick, 4001 end it there.
  struct Case {
    uint64_t offset;
    bool endsAt4200;
  } cases[] = {{200, false}, {199, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    VosClient& l = loggedInSilently();
    const commons::ip::sockaddr_t client = role->received().back().from;
    advance(c.offset - 1, c.offset - 1);
    serverSends(l, client, protocol::PVideoBitrateRes());
    events.codes.clear();
    advance(4199 - c.offset, 100);
    EXPECT_TRUE(events.codes.empty());
    advance(1, 1);
    EXPECT_EQ(c.endsAt4200 ? std::vector<uint32_t>{106} : std::vector<uint32_t>{}, events.codes);
    advance(600, 600);
    EXPECT_EQ(std::vector<uint32_t>{106}, events.codes);
    EXPECT_FALSE(l.loggedIn());
  }
}

TEST_F(VosLink, UnansweredRoleChangeGivesUpAfterFiveResends) {
  VosClient& l = loggedIn();
  role->options().answerRoleChanges = false;
  call->params().clientRole.setValue({1, "abcdefgh"});
  ASSERT_EQ(0, l.sendClientRoleChangeRequest());
  advance(5000, 1000);
  settle(50);
  EXPECT_EQ(6u, role->count(123));
  EXPECT_EQ(1, host.count("warning 118"));
  advance(3000, 1000);
  settle(50);
  EXPECT_EQ(6u, role->count(123));
}

TEST_F(VosLink, RoleChangeAnswerWithOldSequenceIsIgnored) {
  VosClient& l = loggedIn();
  role->options().answerRoleChanges = false;
  call->params().clientRole.setValue({1, ""});
  ASSERT_EQ(0, l.sendClientRoleChangeRequest());
  ASSERT_TRUE(pump([&] { return role->count(123) == 1; }));
  protocol::PClientRoleChangeReq sent;
  ASSERT_TRUE(parsePacket(role->last(protocol::PClientRoleChangeReq::URI), sent));
  protocol::PClientRoleChangeRes answer;
  answer.seq = static_cast<uint16_t>(sent.seq - 1);
  answer.role = 1;
  role->sendTo(role->received().back().from, answer);
  settle(50);
  advance(1000, 1000);
  ASSERT_TRUE(pump([&] { return role->count(123) == 2; }));  // still resending
  answer.seq = sent.seq;
  role->sendTo(role->received().back().from, answer);
  settle(50);
  advance(3000, 1000);
  settle(50);
  EXPECT_EQ(2u, role->count(123));
}

TEST_F(VosLink, TestCommandGoesToTheNetworkFormOnlyFromTheServer) {
  VosClient& l = loggedIn();
  const commons::ip::sockaddr_t client = role->received().back().from;
  protocol::PTestCommand command;
  command.parameters = "{\"rtc.log_file\":\"x\"}";
  // From another port of the same host: dropped and counted.
  auto other = media();
  other->sendTo(client, command);
  other->sendTo(client, command);
  ASSERT_TRUE(pump([&] { return l.foreignDatagrams() == 2; }));
  EXPECT_TRUE(host.network.empty());
  role->sendTo(client, command);
  ASSERT_TRUE(pump([&] { return host.network.size() == 1; }));
  EXPECT_EQ(command.parameters, host.network[0]);
  EXPECT_TRUE(host.logFile.empty());
}

TEST_F(VosLink, ForeignPacketDoesNotLogIn) {
  role->options().silent = true;
  VosClient& l = makeLink();
  ASSERT_EQ(0, l.join(loopback(role->port()), "ticket", 2));
  ASSERT_TRUE(pump([&] { return role->count(68) == 1; }));
  const commons::ip::sockaddr_t client = role->received().back().from;
  auto other = media();
  other->sendTo(client, protocol::PVideoBitrateRes());
  ASSERT_TRUE(pump([&] { return l.foreignDatagrams() == 1; }));
  EXPECT_FALSE(l.loggedIn());
  // Any other packet from the server itself proves the login.
  role->sendTo(client, protocol::PVideoBitrateRes());
  ASSERT_TRUE(pump([&] { return l.loggedIn(); }));
  EXPECT_EQ(std::vector<uint32_t>{0}, events.codes);
}

TEST_F(VosLink, PongWithAnotherVersionSendsTheSettings) {
  VosClient& l = loggedInSilently();
  ASSERT_TRUE(l.loggedIn());
  ASSERT_TRUE(pump([&] { return role->count(protocol::PPing1_v5::URI) == 1; }));
  protocol::PPing1_v5 ping;
  ASSERT_TRUE(parsePacket(role->last(protocol::PPing1_v5::URI), ping));
  protocol::PPong1_v5 pong;
  pong.sync = 99;
  pong.pingTs = ping.ts;  // the answer to the link's ping
  role->sendTo(role->received().back().from, pong);
  ASSERT_TRUE(pump([&] { return role->count(128) == 1; }));
  protocol::PSynchronizeStatus sync;
  ASSERT_TRUE(parsePacket(role->last(protocol::PSynchronizeStatus::URI), sync));
  EXPECT_EQ(call->dataSet().version(), sync.sync);
  EXPECT_EQ(call->dataSet().generateDataset(), sync.dataset);
}

// Seeded random and mutated datagrams of every uri from the server's own
// address into a logged-in link: nothing may crash or read out of bounds.
TEST_F(VosLink, MutatedServerDatagramsAreSafe) {
  VosClient& l = loggedIn();
  const commons::ip::sockaddr_t server = loopback(role->port());
  std::mt19937 random(18);
  std::vector<std::string> seeds;
  auto add = [&](const commons::packet& m) {
    commons::packer p;
    ASSERT_TRUE(m.pack(p));
    seeds.emplace_back(p.buffer(), p.length());
  };
  protocol::PPong1_v5 pong;
  pong.delays[5] = 40;
  add(pong);
  add(protocol::PLoginVosRes_v2());
  protocol::PTestCommand command;
  command.parameters = "{\"rtc.x\":1}";
  add(command);
  add(protocol::PClientRoleChangeRes());
  add(protocol::PSpeakerReport());
  protocol::PPresenterReport presenter;
  presenter.stats.resize(2);
  add(presenter);
  for (int i = 0; i < 3000; ++i) {
    std::string bytes = seeds[random() % seeds.size()];
    int edits = 1 + random() % 4;
    for (int e = 0; e < edits; ++e) {
      switch (random() % 4) {
        case 0:
          if (!bytes.empty()) bytes[random() % bytes.size()] = static_cast<char>(random());
          break;
        case 1:
          bytes.resize(random() % (bytes.size() + 1));
          break;
        case 2:
          bytes.push_back(static_cast<char>(random()));
          break;
        default:
          if (bytes.size() >= 6) bytes[4] = static_cast<char>(random() % 130);  // any uri
          break;
      }
    }
    commons::unpacker up(bytes.data(), bytes.size());
    uint16_t st = 0, uri = 0;
    if (!commons::event_dispatcher::parse_event(up, st, uri)) continue;
    l.onPacket(server, up, st, uri);
  }
  SUCCEED();
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
