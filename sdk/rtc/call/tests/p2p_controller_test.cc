// The direct-path controller against raw loopback endpoints that play the ICE
// server and the other user, on simulated time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/rtc/call/tests/p2p_fixture.h"

namespace tavix {
namespace rtc {
namespace testing {
namespace {

using protocol::peer_id;

// The fixture speaks for two users, 7 on this side and 9 on the raw peer endpoint. Tests that need
// an unknown sender use other numbers such as 12345 or 1234.
constexpr uint32_t kLocalUid = 7;
constexpr uint32_t kPeerUid = 9;
constexpr uint32_t kCid = 4;  // low two bits 0: the ICE port is the base itself
const char kPeerId[] = "peer-other";

class P2PControllerTest : public ::testing::Test {
 protected:
  // The three endpoints share the event loop of the fixture f, so one pump moves the controller
  // and all the counterparts played here.
  P2PControllerTest() : ice(f.engine.loop), peer(f.engine.loop), stranger(f.engine.loop) {}

  // A started call whose path joined the ICE endpoint.
  P2PController& start(uint32_t cid = kCid) {
    // The count is taken before joining because one test calls start() several times against the
    // same ICE endpoint. Waiting for a number above the old count proves that this call joined,
    // not an earlier one.
    size_t joins = ice.count(protocol::p_join_ice3::URI);
    // The controller adds the low two bits of the channel id to its base port, so the base is
    // lowered by the same amount to land on the real endpoint. With channel id 57 the bits give 1
    // and the base is the endpoint's port less 1; with the default 4 nothing is taken off.
    u = f.user(static_cast<uint16_t>(ice.port() - (cid & 3)));
    EXPECT_EQ(u->join(kLocalUid), 0);
    u->lookedUp(cid);
    EXPECT_NE(u->p2p(), nullptr);
    EXPECT_TRUE(f.pump([&] { return ice.count(protocol::p_join_ice3::URI) > joins; }));
    // The reference points into the user held by u. Another start() replaces that user, so a
    // reference kept from an earlier call must not be used after it.
    return *u->p2p();
  }
  // Builds the answer from the live controller's resource and peer id, so start() must have run
  // first. Tests that want a refused or odd reply take this valid one and spoil a single field.
  protocol::p_join_ice3_reply reply(std::vector<peer_id> peers) {
    protocol::p_join_ice3_reply r;
    r.resource = u->p2p()->resource();
    r.peerId = u->p2p()->peerId();
    r.uid = kLocalUid;
    r.publicIp = "127.0.0.1";
    r.publicPorts = {u->address().host_port()};
    r.peers = std::move(peers);
    return r;
  }
  // The join answered, naming the other user: a STUN request follows.
  void joined(std::vector<peer_id> peers = {{kPeerId, kPeerUid}}) {
    ice.send(u->address(), reply(peers));
    f.pump([&] { return u->p2p()->anyIceJoined(); });
  }
  // The threshold travels in rtt and the options in detail, keyed by 1 and 2. The address is the
  // raw peer endpoint's real port, so pings sent to this candidate arrive where the test can count
  // them.
  protocol::p_start_stun3 stun(uint32_t threshold = 20, std::map<uint32_t, std::string> options = {}) {
    protocol::p_start_stun3 m;
    m.resource = u->p2p()->resource();
    m.peerId = u->p2p()->peerId();
    m.token = "stun-1";
    m.targetPeerId = kPeerId;
    m.addresses = {commons::address_info_v2("127.0.0.1", {peer.port()})};
    m.uid = kLocalUid;
    m.targetUid = kPeerUid;
    m.rtt = threshold;
    m.detail = std::move(options);
    return m;
  }
  // Up to a connecting peer that pinged us at the candidate address.
  void connecting(uint32_t threshold = 20, std::map<uint32_t, std::string> options = {}) {
    // The order matters: the ICE server has to be joined and the ping count read before the STUN
    // start goes out. ASSERT_TRUE leaves just this helper, so a test calling it carries on after a
    // failure here.
    joined();
    size_t pings = peer.count(protocol::p_ping_peer2::URI);
    ice.send(u->address(), stun(threshold, std::move(options)));
    ASSERT_TRUE(f.pump([&] { return peer.count(protocol::p_ping_peer2::URI) > pings; }));
  }
  // A ping (16) or pong (17) of the other user to this one.
  template <typename Message>
  Message fromPeer(uint64_t ts) {
    // Works for both messages because their identity fields share the same names. From and to are
    // seen from the other user: from is 9 and "peer-other", to is this controller.
    Message m;
    m.resource = u->p2p()->resource();
    m.fromPeerId = kPeerId;
    m.toPeerId = u->p2p()->peerId();
    m.fromUid = kPeerUid;
    m.toUid = kLocalUid;
    m.ts = ts;
    return m;
  }
  protocol::p_ping_peer2 pingFromPeer(uint64_t ts) { return fromPeer<protocol::p_ping_peer2>(ts); }
  protocol::p_pong_peer2 pongFromPeer(uint64_t ts) { return fromPeer<protocol::p_pong_peer2>(ts); }
  // Connected, with one pong giving |delay|.
  void connectedWithDelay(uint16_t delay, uint32_t threshold = 20, std::map<uint32_t, std::string> options = {}) {
    connecting(threshold, std::move(options));
    uint64_t now = commons::steady_now_ms();
    // Inverts the controller's formula, which is half the age of the echoed time plus 1. For a
    // delay of 10 the stamp is 18 ms old, and 18 / 2 + 1 is 10 again. The delay must be at least
    // 1, or the unsigned subtraction wraps.
    peer.send(u->address(), pongFromPeer(now - 2u * (delay - 1u)));
    ASSERT_TRUE(f.pump([&] { return u->p2p()->peerDelay() == delay; }));
  }
  video_packet_t video(uint8_t stream = 0, uint32_t seq = 1) {
    video_packet_t p;
    p.sequence = seq;
    p.setStreamType(stream);
    p.payload = "frame";
    return p;
  }

  // Declaration order is part of the setup. f comes first because the endpoints take its loop
  // while they are constructed, and u comes last so that the user is destroyed before the
  // endpoints and the loop it runs on.
  P2PFixture f;
  Endpoint ice;
  Endpoint peer;
  Endpoint stranger;
  std::unique_ptr<P2PUser> u;
};

TEST(P2PControllerKeys, ChannelIdChoosesTheListKeyAndPort) {
  struct Case {
    uint32_t cid;
    const char* key;
    uint16_t port;
  };
  // The cases fit a key number of cid % 100 + 1 and a port of 3000 + (cid & 3). Channel 57 gives
  // ice58 and 3001, while 100 wraps round to ice1 and has both low bits clear, which gives 3000.
  // The list holds no other key, so a wrong key would yield the built-in servers instead.
  for (const Case& c : {Case{57, "ice58", 3001}, Case{100, "ice1", 3000}, Case{56, "ice57", 3000},
                        Case{3, "ice4", 3003}}) {
    P2PFixture f;
    auto u = std::make_unique<P2PUser>(f.sim, f.engine);
    u->call->params().iceList2.setValue(std::string("{\"") + c.key + "\":\"127.0.0.5,127.0.0.6\"}");
    ASSERT_EQ(u->join(kLocalUid), 0);
    u->lookedUp(c.cid);
    const auto& list = u->p2p()->iceConnections();
    ASSERT_EQ(list.size(), 2u) << c.key;
    EXPECT_EQ(commons::ip::to_string(list[0].server), "127.0.0.5:" + std::to_string(c.port));
    EXPECT_EQ(commons::ip::to_string(list[1].server), "127.0.0.6:" + std::to_string(c.port));
  }
}

TEST(P2PControllerKeys, MissingOrEmptyKeyUsesTheBuiltInServers) {
  // Channel id 4 looks for ice5. The inputs cover no text, no key, the right key with an empty
  // value, a list that has just another key, and text that does not parse; each must end in the
  // same four built-in servers.
  for (const char* json : {"", "{}", "{\"ice5\":\"\"}", "{\"ice58\":\"127.0.0.5\"}", "not json"}) {
    P2PFixture f;
    auto u = std::make_unique<P2PUser>(f.sim, f.engine);
    u->call->params().iceList2.setValue(json);
    ASSERT_EQ(u->join(kLocalUid), 0);
    // Without a user id nothing is sent: the built-in servers are not on
    // this machine.
    u->call->setUid(0);
    u->lookedUp(4);
    const auto& list = u->p2p()->iceConnections();
    ASSERT_EQ(list.size(), 4u) << json;
    // The low two bits of 4 are zero, so the built-in servers also get the plain base port 3000.
    EXPECT_EQ(commons::ip::to_string(list[0].server), "192.0.2.11:3000");
    EXPECT_EQ(commons::ip::to_string(list[3].server), "192.0.2.14:3000");
  }
}

// An id of 0 is a usable start but not a final one: it selects ice1 on port 3000 and leaves room
// for one later id. Id 57 then rebuilds the list from ice58 on port 3001 inside the same started
// path, which is why "open" is still counted once at the end.
TEST(P2PControllerKeys, LookupWithIdZeroStartsThenANonZeroIdRebuilds) {
  P2PFixture f;
  auto u = std::make_unique<P2PUser>(f.sim, f.engine);
  u->call->params().iceList2.setValue("{\"ice1\":\"127.0.0.5\",\"ice58\":\"127.0.0.6\"}");
  ASSERT_EQ(u->join(kLocalUid), 0);
  u->lookedUp(0);
  P2PController& p = *u->p2p();
  EXPECT_TRUE(p.started());
  EXPECT_EQ(commons::ip::to_string(p.iceConnections().at(0).server), "127.0.0.5:3000");
  EXPECT_EQ(u->signals->count("open"), 1u);
  u->lookedUp(57);
  EXPECT_EQ(commons::ip::to_string(p.iceConnections().at(0).server), "127.0.0.6:3001");
  // Calling join() on a path that is already started returns 0 and raises no second "open" signal.
  EXPECT_EQ(p.join(), 0);
  // Once a channel id is held, later answers change nothing.
  u->lookedUp(100);
  EXPECT_EQ(p.channelId(), 57u);
  EXPECT_EQ(u->signals->count("open"), 1u);
}

TEST(P2PControllerKeys, ResourceMasksTheApplicationIdentifier) {
  // Masking covers the part before the first dash and keeps its first four characters, one
  // asterisk for each one hidden. "01234-a-b" shows that the first dash counts, since splitting at
  // the last one would also hide "-a". A part of three characters has nothing to mask.
  EXPECT_EQ(dumpResource("0123456789-demo"), "0123******-demo");
  EXPECT_EQ(dumpResource("abc-demo"), "abc-demo");
  EXPECT_EQ(dumpResource("0123456789"), "0123******");
  EXPECT_EQ(dumpResource("01234-a-b"), "0123*-a-b");
  EXPECT_EQ(dumpResource(""), "");
}

TEST(P2PControllerDelay, SamplesKeepTheSmallestOfTheLastFour) {
  P2PController::PeerConnection p;
  std::vector<uint16_t> got;
  // The fifth sample pushes out the 30, leaving 21, 25, 60 and 22, whose smallest is 21. The
  // reported delay therefore follows the best recent sample, and the single 60 does not raise it.
  for (uint16_t s : {30, 21, 25, 60, 22}) {
    p.UpdateDelay(s);
    got.push_back(p.delay);
  }
  EXPECT_EQ(got, (std::vector<uint16_t>{30, 21, 21, 21, 21}));
  EXPECT_EQ(p.delays.size(), 4u);
}

TEST_F(P2PControllerTest, JoinSendsTheCandidateAndIdentity) {
  P2PController& p = start();
  protocol::p_join_ice3 m;
  ASSERT_TRUE(ice.last(m));
  EXPECT_EQ(m.resource, u->host.appId() + "-demo");
  // rfind with position 0 can match at the very start alone, so this is a prefix check.
  EXPECT_EQ(m.peerId.rfind("peer-", 0), 0u);
  // The peer id belongs to the process and not to one controller, so calls made in the same
  // process present the same id.
  EXPECT_EQ(m.peerId, P2PController::processPeerId());
  EXPECT_EQ(m.uid, kLocalUid);
  ASSERT_EQ(m.addresses.size(), 1u);
  EXPECT_EQ(m.addresses[0].to_string(), "127.0.0.1:" + std::to_string(u->address().host_port()));
  EXPECT_TRUE(m.detail.empty());
  EXPECT_EQ(p.linkNumber(), IP2PController::kLinkId);
}

TEST_F(P2PControllerTest, JoinReplyOfAnotherChannelIsIgnoredAnotherUidAccepted) {
  P2PController& p = start();
  auto wrong = reply({{kPeerId, kPeerUid}});
  // A reply is matched by its resource. The settle gives a wrongly accepted reply time to take
  // effect, so the two checks after it are not passed merely because nothing had arrived yet.
  wrong.resource = u->host.appId() + "-elsewhere";
  ice.send(u->address(), wrong);
  f.settle(50);
  EXPECT_FALSE(p.anyIceJoined());
  EXPECT_EQ(u->signals->count("joinIce"), 0u);
  auto other = reply({{kPeerId, kPeerUid}});
  // The uid in the reply is not compared with the local one; it is handed on as it came, which is
  // why the signal reports 12345.
  other.uid = 12345;
  ice.send(u->address(), other);
  ASSERT_TRUE(f.pump([&] { return p.anyIceJoined(); }));
  EXPECT_EQ(u->signals->joinIceUid, 12345u);
  EXPECT_TRUE(f.pump([&] { return ice.count(protocol::p_stun_request3::URI) >= 1; }));
  protocol::p_stun_request3 request;
  ASSERT_TRUE(ice.last(request));
  EXPECT_EQ(request.targetUid, kPeerUid);
  EXPECT_EQ(request.targetPeerId, kPeerId);
  EXPECT_EQ(p.publicAddressText(), "127.0.0.1:" + std::to_string(u->address().host_port()));
}

TEST_F(P2PControllerTest, ReplyFromAnAddressOutsideTheListChangesNothing) {
  // The stranger sends well-formed messages that carry the right resource and peer id, so the
  // source address is all that sets them apart. The refusal counter at the end shows that all
  // three arrived and were turned away, rather than got lost.
  P2PController& p = start();
  stranger.send(u->address(), reply({{kPeerId, kPeerUid}}));
  ice.send(u->address(), reply({{kPeerId, kPeerUid}}));
  ASSERT_TRUE(f.pump([&] { return p.anyIceJoined(); }));
  // A STUN start, a change notice and a quit answer from elsewhere count for nothing.
  stranger.send(u->address(), stun());
  protocol::p_peer_change_addr change;
  change.resource = p.resource();
  change.peerId = p.peerId();
  change.uid = kLocalUid;
  stranger.send(u->address(), change);
  f.settle(50);
  EXPECT_TRUE(p.connecting().empty());
  EXPECT_EQ(u->signals->count("startStun"), 0u);
  EXPECT_EQ(u->signals->count("switch 0"), 0u);  // no restart happened
  EXPECT_GE(p.refusedDatagrams(), 3u);
}

TEST_F(P2PControllerTest, AGroupOfThreeOthersGetsNoJoinSignalNorRequests) {
  P2PController& p = start();
  // The reply still marks the ICE server as joined, but three other users are too many for a
  // direct path. The three seconds that follow would give the one-second tick several chances to
  // send a STUN request.
  ice.send(u->address(), reply({{"a", 1}, {"b", 2}, {"c", 3}}));
  ASSERT_TRUE(f.pump([&] { return p.anyIceJoined(); }));
  f.advance(3000);
  EXPECT_EQ(u->signals->count("joinIce"), 0u);
  EXPECT_EQ(ice.count(protocol::p_stun_request3::URI), 0u);
  EXPECT_TRUE(p.candidates().empty());
}

TEST_F(P2PControllerTest, NetworkChangesThatRestart) {
  struct Case {
    bool ipv6Changed;
    int from, to;
    bool restarts;
  };
  P2PController& p = start();
  // Without an IPv6 change the outcome depends on the pair: 2 to 5 restarts but 4 to 5 does not,
  // and neither does a change to 0, to -1 or to the same value. With the IPv6 flag set, even 2 to
  // 2 and 4 to 5 restart.
  const Case cases[] = {{false, 4, 5, false}, {false, 2, 2, false}, {false, 2, 0, false}, {false, 2, -1, false},
                        {false, 2, 5, true},  {false, 1, 2, true},  {true, 2, 2, true},   {true, 4, 5, true}};
  for (const Case& c : cases) {
    // A restart shows as one "switch 0" signal. The signals add up over the cases, so each case
    // compares with the count just before it.
    size_t before = u->signals->count("switch 0");
    u->call->signals().networkChanged.emit(c.ipv6Changed, c.from, c.to);
    EXPECT_EQ(u->signals->count("switch 0") - before, c.restarts ? 1u : 0u) << c.from << "->" << c.to;
    EXPECT_TRUE(p.started());
  }
}

TEST_F(P2PControllerTest, IceActivityTimesOutAtExactly30000) {
  P2PController& p = start();
  joined();
  ASSERT_TRUE(p.iceConnections()[0].joined);
  uint64_t last = p.iceConnections()[0].lastActivity;
  // Pass by pass: the last activity 30000 ms old (or more) times it out.
  while (commons::steady_now_ms() - last < 30000) {
    EXPECT_TRUE(p.iceConnections()[0].joined) << commons::steady_now_ms() - last;
    f.advance(1000);
  }
  bool sawOut = false;
  // The ICE pass runs once in each five-second slot, so the timeout can be noticed some seconds
  // after it is due. Six steps of 1000 ms are longer than a slot and must meet a pass.
  for (int i = 0; i < 6 && !sawOut; ++i) {
    sawOut = !p.iceConnections()[0].joined;
    if (!sawOut) f.advance(1000);
  }
  EXPECT_TRUE(sawOut);
  // The loop can place the limit no closer than its one-second steps. These direct calls pin it to
  // the millisecond: 29999 is still alive and 30000 is out.
  EXPECT_FALSE(p.iceTimedout(last + 29999));
  EXPECT_TRUE(p.iceTimedout(last + 30000));
}

TEST_F(P2PControllerTest, CandidateLivesAt30000AndDiesAt30001) {
  P2PController& p = start();
  joined();
  ASSERT_EQ(p.candidates().size(), 1u);
  uint64_t since = p.candidates().begin()->second.since;
  // Moves to exactly 30000 ms after the candidate's own start, however much time the join took. A
  // candidate at that age survives and one more millisecond moves it to the dead table, unlike an
  // ICE server, which is already out at 30000.
  f.sim.advance(since + 30000 - commons::steady_now_ms());
  p.onTimer();
  EXPECT_EQ(p.candidates().size(), 1u);
  EXPECT_TRUE(p.dead().empty());
  f.sim.advance(1);
  p.onTimer();
  EXPECT_TRUE(p.candidates().empty());
  EXPECT_EQ(p.dead().count(kPeerUid), 1u);
}

TEST_F(P2PControllerTest, IcePassOncePerFiveSecondSlotEvenWithLateTicks) {
  P2PController& p = start();
  joined();
  size_t pings = ice.count(protocol::p_ping_ice2::URI);
  // Move to the last millisecond of a slot, then tick late into the next.
  uint64_t now = commons::steady_now_ms();
  // Slots are counted on the clock and not from the join. At 12345 the slot number is 2, so the
  // slot ends at 14999 and the advance is 2654 ms.
  uint64_t slotEnd = (now / 5000 + 1) * 5000 - 1;
  f.sim.advance(slotEnd - now);
  p.onTimer();
  f.settle(30);
  size_t afterFirst = ice.count(protocol::p_ping_ice2::URI);
  p.onTimer();  // same slot: nothing more
  f.sim.advance(1);
  p.onTimer();  // next slot
  f.settle(30);
  size_t afterSecond = ice.count(protocol::p_ping_ice2::URI);
  // At most one, because the current slot may already have had its pass before the ping count was
  // read.
  EXPECT_LE(afterFirst - pings, 1u);
  EXPECT_EQ(afterSecond - afterFirst, 1u);
  // A tick 7 s late still runs one pass, not two.
  f.sim.advance(7000);
  p.onTimer();
  p.onTimer();
  f.settle(30);
  EXPECT_EQ(ice.count(protocol::p_ping_ice2::URI) - afterSecond, 1u);
}

TEST_F(P2PControllerTest, FirstPingConnectsReportsAndIsAnswered) {
  P2PController& p = start();
  connecting();
  EXPECT_EQ(u->signals->count("startStun"), 1u);
  EXPECT_EQ(u->signals->startStunUid, kLocalUid);
  peer.send(u->address(), pingFromPeer(555));
  ASSERT_TRUE(f.pump([&] { return peer.count(protocol::p_pong_peer2::URI) >= 1; }));
  protocol::p_pong_peer2 pong;
  ASSERT_TRUE(peer.last(pong));
  // The pong returns the ping's own stamp, so the other user can measure the round trip on its own
  // clock without the two clocks agreeing.
  EXPECT_EQ(pong.ts, 555u);
  EXPECT_EQ(pong.toUid, kPeerUid);
  EXPECT_EQ(pong.fromUid, kLocalUid);
  EXPECT_EQ(p.connected().count(kPeerUid), 1u);
  ASSERT_EQ(u->signals->count("stunStat 20"), 1u);
  EXPECT_EQ(u->signals->stunStat[0], "stun-1");
  EXPECT_EQ(u->signals->stunStat[3], kPeerId);
  EXPECT_EQ(u->signals->stunStat[5], "");  // the destination is not known yet
  EXPECT_EQ(u->signals->succStunUid, kLocalUid);
  EXPECT_EQ(u->signals->succStunAddress, "127.0.0.1:" + std::to_string(peer.port()));
  EXPECT_EQ(u->host.count("joined"), 1);
  // No delay measured yet: not good.
  EXPECT_FALSE(p.isChannelGood());
}

TEST_F(P2PControllerTest, PongFortyMsAfterItsPingGives21) {
  P2PController& p = start();
  connecting();
  peer.send(u->address(), pongFromPeer(commons::steady_now_ms() - 40));
  ASSERT_TRUE(f.pump([&] { return p.peerDelay() != 0; }));
  EXPECT_EQ(p.peerDelay(), 21);
  // A first ping reports the local uid in this signal, as the test before shows, while a pong
  // reports the sender. Code that listens for it cannot assume one meaning.
  EXPECT_EQ(u->signals->succStunUid, kPeerUid);  // a pong names the other user
}

TEST_F(P2PControllerTest, StaleAndFuturePongsGiveNoSample) {
  P2PController& p = start();
  connectedWithDelay(30);
  uint64_t now = commons::steady_now_ms();
  // 40000 ms old would be 20001 ms; as a 16-bit sample of a huge age it
  // could wrap to a small, good value.
  peer.send(u->address(), pongFromPeer(now - 40000));
  peer.send(u->address(), pongFromPeer(now + 5));
  // Half of 140000 plus 1 is 70001, which 16 bits would store as 4465. The age has to be checked
  // before the value is narrowed.
  peer.send(u->address(), pongFromPeer(now - 140000));
  f.settle(50);
  EXPECT_EQ(p.peerDelay(), 30);
  // The delay alone proves little, since 20001 would lose to 30 in the minimum anyway. One stored
  // sample shows that the bad pongs were never recorded.
  EXPECT_EQ(p.connected().begin()->second.delays.size(), 1u);
}

TEST_F(P2PControllerTest, ThresholdDecidesOnlyWithOptionThree) {
  struct Case {
    uint16_t delay;
    const char* option1;
    const char* option2;
    bool good;
  };
  // Option 1 with exactly "3" makes the threshold count, and it is inclusive: 20 passes and 21
  // fails. With "0", "x3" or no option 1, even 500 ms would do. Option 2 with "1" closes the path
  // at 5 ms, but "2" does not.
  const Case cases[] = {{20, "3", nullptr, true},      {21, "3", nullptr, false}, {500, "0", nullptr, true},
                        {500, nullptr, nullptr, true}, {5, "x3", nullptr, true},  {5, nullptr, "1", false},
                        {5, "3", "2", true}};
  // Each case in a call of its own.
  for (const Case& c : cases) {
    start();
    std::map<uint32_t, std::string> options;
    if (c.option1) options[1] = c.option1;
    if (c.option2) options[2] = c.option2;
    connectedWithDelay(c.delay, 20, options);
    // Fetched anew in each round, because start() has just replaced the user and its controller.
    P2PController& p = *u->p2p();
    std::string label = std::to_string(c.delay) + " " + (c.option1 ? c.option1 : "-") + " " +
                        (c.option2 ? c.option2 : "-");
    EXPECT_EQ(p.isChannelGood(), c.good) << label;
    video_packet_t v = video();
    EXPECT_EQ(p.sendVideoPacket(v), c.good ? 0 : -3) << label;
  }
}

TEST_F(P2PControllerTest, VideoGoesDirectOnlyForTheHighStreamAndSwitchesOnce) {
  P2PController& p = start();
  connectedWithDelay(10);
  video_packet_t low = video(1);
  // A return of 0 does not mean that the packet went out. The stream of type 1 is accepted with 0,
  // yet the peer receives nothing and the payload stays as it was.
  EXPECT_EQ(p.sendVideoPacket(low), 0);
  f.settle(30);
  EXPECT_EQ(peer.count(protocol::PVideoData3::URI), 0u);
  EXPECT_EQ(low.payload, "frame");
  video_packet_t high = video(0, 42);
  high.descriptor[0] = 2;
  high.descriptor[4] = 1;
  EXPECT_EQ(p.sendVideoPacket(high), 0);
  EXPECT_EQ(high.payload, "frame");  // the caller keeps its payload
  ASSERT_TRUE(f.pump([&] { return peer.count(protocol::PVideoData3::URI) == 1; }));
  protocol::PVideoData3 m;
  ASSERT_TRUE(peer.last(m));
  EXPECT_EQ(m.seq, 42);
  EXPECT_EQ(m.uid, kLocalUid);
  EXPECT_EQ(m.payload, "frame");
  // The low stream sent first raised no signal, so this one belongs to the first packet that
  // really went direct.
  EXPECT_EQ(u->signals->count("switch 1"), 1u);
  EXPECT_EQ(u->signals->count("sendDataBeginning"), 1u);
  EXPECT_EQ(u->signals->sendDataUid, kPeerUid);
  EXPECT_EQ(p.switchState(), 1);
  EXPECT_GT(p.sentDataSize(), 28u);
  // Audio never goes direct, while the path is good.
  audio_packet_t a;
  EXPECT_EQ(p.sendAudioPacket(a), -1);
}

TEST_F(P2PControllerTest, AfterHighStreamVideoFromThePeerTheOlderFormIsSent) {
  P2PController& p = start();
  connectedWithDelay(10);
  protocol::PVideoDataHigh in;
  in.uid = kPeerUid;
  in.seq = 5;
  in.payload = "in";
  in.frame = 77;
  in.flags = protocol::PVideoDataHigh::makeFlags(2, 0, 1);
  peer.send(u->address(), in);
  // The media object may not exist before the first media arrives, so the pointer is tested before
  // its list is read.
  ASSERT_TRUE(f.pump([&] { return u->factory.media != nullptr && !u->factory.media->video.empty(); }));
  const video_packet_t& got = u->factory.media->video.back();
  EXPECT_EQ(got.descriptor[0], 2);
  EXPECT_EQ(got.descriptor[4], 1);
  EXPECT_EQ(got.link_id, IP2PController::kLinkId);
  video_packet_t out = video(0, 6);
  out.descriptor[0] = 0;
  out.descriptor[4] = 3;
  out.frame = 99;
  ASSERT_EQ(p.sendVideoPacket(out), 0);
  // Receiving PVideoDataHigh changes what this side sends: the same kind of packet that went out
  // as PVideoData3 in the previous test now leaves in the form the peer used.
  ASSERT_TRUE(f.pump([&] { return peer.count(protocol::PVideoDataHigh::URI) == 1; }));
  protocol::PVideoDataHigh sent;
  ASSERT_TRUE(peer.last(sent));
  EXPECT_EQ(sent.flags, 0x80);
  EXPECT_EQ(sent.frame, 99u);
}

TEST_F(P2PControllerTest, MediaCountsOnlyFromTheConnectedPeer) {
  P2PController& p = start();
  connectedWithDelay(10);
  protocol::PAudioData_p2p audio;
  audio.uid = kPeerUid;
  audio.seq = 1;
  audio.flag = 0;
  audio.payload = "aa";
  // Two halves of the sender check: the right uid from a wrong address, then a wrong uid from the
  // right address. Both must be refused, and the later packet with both correct shows that the
  // audio itself was acceptable.
  stranger.send(u->address(), audio);
  audio.uid = 1234;
  peer.send(u->address(), audio);
  f.settle(50);
  EXPECT_TRUE(u->factory.media->audio.empty());
  EXPECT_GE(p.refusedDatagrams(), 2u);
  audio.uid = kPeerUid;
  audio.flag = 1;
  peer.send(u->address(), audio);
  ASSERT_TRUE(f.pump([&] { return !u->factory.media->audio.empty(); }));
  EXPECT_EQ(u->factory.media->audio.back().vad, 1);
  EXPECT_EQ(u->factory.media->audio.back().link_id, IP2PController::kLinkId);
  // A ping for the connected uid from another address is not answered.
  size_t pongs = stranger.count(protocol::p_pong_peer2::URI);
  stranger.send(u->address(), pingFromPeer(1));
  f.settle(50);
  EXPECT_EQ(stranger.count(protocol::p_pong_peer2::URI), pongs);
}

TEST_F(P2PControllerTest, SilentPeerDiesAfter30001AndTheNextVideoSwitchesBack) {
  P2PController& p = start();
  connectedWithDelay(10);
  video_packet_t v = video();
  // One packet goes direct first, so that the path is in use and there is something to switch back
  // from.
  ASSERT_EQ(p.sendVideoPacket(v), 0);
  uint64_t since = p.connected().begin()->second.since;
  f.sim.advance(since + 30000 - commons::steady_now_ms());
  p.onTimer();
  EXPECT_EQ(p.connected().size(), 1u);
  f.sim.advance(1);
  p.onTimer();
  EXPECT_TRUE(p.connected().empty());
  EXPECT_EQ(p.dead().count(kPeerUid), 1u);
  // Losing the peer sends no signal by itself. The next video packet finds the path gone, returns
  // -3 and raises the one "switch 0".
  EXPECT_EQ(u->signals->count("switch 0"), 0u);
  EXPECT_EQ(p.sendVideoPacket(v), -3);
  EXPECT_EQ(u->signals->count("switch 0"), 1u);
}

TEST_F(P2PControllerTest, AThirdUserDisablesThePathUntilLeave) {
  P2PController& p = start();
  connectedWithDelay(10);
  video_packet_t v = video();
  ASSERT_EQ(p.sendVideoPacket(v), 0);
  u->factory.peers->extraPeers = 2;
  EXPECT_EQ(p.sendVideoPacket(v), -3);
  EXPECT_TRUE(p.disabled());
  EXPECT_EQ(u->signals->count("switch 0"), 1u);
  // Going back to two users does not reopen the path: the flag set by the extra users holds until
  // leave() clears it.
  u->factory.peers->extraPeers = 0;
  EXPECT_EQ(p.sendVideoPacket(v), -3);
  EXPECT_TRUE(p.disabled());
  p.leave();
  EXPECT_FALSE(p.disabled());
}

TEST_F(P2PControllerTest, LeaveQuitsResetsAndReportsTheLinkClosed) {
  P2PController& p = start();
  connectedWithDelay(10);
  // Leaves through the call's signal instead of calling leave(), so the controller's subscription
  // is tested as well.
  u->call->signals().leaveChannel.emit();
  ASSERT_TRUE(f.pump([&] { return ice.count(protocol::p_quit_ice::URI) >= 1; }));
  EXPECT_FALSE(p.started());
  EXPECT_TRUE(p.connected().empty());
  EXPECT_TRUE(p.resource().empty());
  EXPECT_EQ(p.sentDataSize(), 0u);
  EXPECT_EQ(p.linkNumber(), IP2PController::kLinkId);
  EXPECT_EQ(u->signals->count("switch 0"), 1u);
  // The ICE list survives; the server forgot this client on its quit, so
  // the next start joins it again at once.
  ASSERT_EQ(p.iceConnections().size(), 1u);
  EXPECT_FALSE(p.iceConnections()[0].joined);
  size_t joins = ice.count(protocol::p_join_ice3::URI);
  ASSERT_EQ(p.join(), 0);
  EXPECT_TRUE(f.pump([&] { return ice.count(protocol::p_join_ice3::URI) > joins; }));
}

TEST_F(P2PControllerTest, QuitAnswerAfterARestartKeepsTheNewTimer) {
  P2PController& p = start();
  joined();
  p.leave();
  ASSERT_EQ(p.join(), 0);
  // The late answer to the old quit carries the same resource and peer id as the new session, so
  // nothing in it tells the two apart. It must not stop the timer that the second join started.
  protocol::p_quit_ice_reply quit;
  quit.resource = p.resource();
  quit.peerId = p.peerId();
  quit.uid = kLocalUid;
  ice.send(u->address(), quit);
  f.settle(50);
  // Candidates are still asked for each second: the tick runs.
  size_t requests = ice.count(protocol::p_stun_request3::URI);
  ice.send(u->address(), reply({{kPeerId, kPeerUid}}));
  f.pump([&] { return ice.count(protocol::p_stun_request3::URI) > requests; });
  // Counted again after the first request, which the reply itself may have caused. More requests
  // during the next two seconds can then be put down to the tick.
  requests = ice.count(protocol::p_stun_request3::URI);
  f.advance(2000);
  EXPECT_GT(ice.count(protocol::p_stun_request3::URI), requests);
}

TEST_F(P2PControllerTest, PeerChangeAddressRestarts) {
  P2PController& p = start();
  joined();
  protocol::p_peer_change_addr change;
  change.resource = p.resource();
  change.peerId = p.peerId();
  change.uid = kLocalUid;
  ice.send(u->address(), change);
  // The same notice from a stranger was refused in an earlier test; from the ICE server it
  // restarts the path, which stays started.
  ASSERT_TRUE(f.pump([&] { return u->signals->count("switch 0") == 1; }));
  EXPECT_TRUE(p.started());
}

TEST_F(P2PControllerTest, CandidateListsAreCapped) {
  P2PController& p = start();
  std::vector<peer_id> many;
  // The uids 1 to 100 include both the local 7 and the peer's 9, and the list may hold fewer than
  // were sent, so the check is an upper bound.
  for (uint32_t i = 1; i <= 100; ++i) many.push_back({"p" + std::to_string(i), i});
  ice.send(u->address(), reply(many));
  ASSERT_TRUE(f.pump([&] { return p.anyIceJoined(); }));
  EXPECT_LE(p.peers().size(), P2PController::kMaxPeers);
  auto s = stun();
  // Forty ports join the one already in the message, making 41 addresses. The list must be cut to
  // exactly the limit and not thrown away whole.
  for (uint16_t i = 0; i < 40; ++i) s.addresses.push_back(commons::address_info_v2("127.0.0.1", {uint16_t(1 + i)}));
  ice.send(u->address(), s);
  ASSERT_TRUE(f.pump([&] { return !p.connecting().empty(); }));
  EXPECT_EQ(p.connecting().begin()->second.peer.addresses.size(), P2PController::kMaxCandidates);
}

}  // namespace
}  // namespace testing
}  // namespace rtc
}  // namespace tavix
