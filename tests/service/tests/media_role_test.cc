// The media role against clients built on the message catalogue alone: logins
// and pings, relays within a channel by kind and subscription, the echo test,
// quits, and resend requests answered from the role's history while it drops
// a fifth of the relayed media.
#include "tests/service/media_role.h"
#include "tests/service/rate_cap.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "sdk/commons/packer.h"
#include "sdk/commons/tests/loop_test_util.h"
#include "sdk/protocol/broadcast_messages.h"
#include "sdk/protocol/media_messages.h"
#include "sdk/protocol/message.h"
#include "sdk/protocol/vos_messages.h"

namespace tavix {
namespace testservice {
namespace {

namespace protocol = rtc::protocol;

template <typename Message>
bool parse(const std::string& bytes, Message& m) {
  commons::unpacker up(bytes.data(), bytes.size());
  up.set_position(2);
  m.unmarshall(up);
  return up.ok();
}

class Client {
 public:
  Client(commons::libevent::event_engine& loop, uint16_t port, uint32_t uid) : uid_(uid) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server_ = commons::ip::sockaddr_t(a);
    udp_ = std::make_unique<commons::libevent::udp_server>(loop, nullptr);
    udp_->bind(
        [this](commons::udp_server_base*, const commons::ip::sockaddr_t& from, commons::unpacker& up, uint16_t,
               uint16_t uri) {
          got[uri].emplace_back(up.data(), up.length());
          ports[uri].push_back(from.host_port());
          when[uri].push_back(std::chrono::steady_clock::now());
          order.push_back(uri);
        },
        AF_INET, std::string(), 0, 1);
  }
  void login(const std::string& ticket = "ticket", const std::string& subscription = "7") {
    protocol::PLoginVos_v6 login;
    login.cid = 1;
    login.uid = uid_;
    login.ticket = ticket;
    login.detail[11] = subscription;
    send(login);
  }
  void send(const commons::packet& m) { udp_->send_message(server_, m); }
  void audio(uint16_t seq) {
    protocol::PAudioData_v2 m;
    m.cid = 1;
    m.uid = uid_;
    m.seq = seq;
    m.payload = "a" + std::to_string(seq);
    m.length = static_cast<uint16_t>(m.payload.size() + 7);
    send(m);
  }
  void video(uint16_t seq, int streamType = 1) {
    protocol::PVideoData3 m;
    m.cid = 1;
    m.uid = uid_;
    m.seq = seq;
    m.header.kinds = protocol::Video3Header::makeKinds(0, streamType);
    m.payload = "v" + std::to_string(seq);
    send(m);
  }
  // Sequence numbers of |uri| in arrival order.
  template <typename Message>
  std::vector<uint32_t> arrivals(uint16_t uri) {
    std::vector<uint32_t> out;
    for (const auto& bytes : got[uri]) {
      Message m;
      if (parse(bytes, m)) out.push_back(m.seq);
    }
    return out;
  }
  void streamMessage(uint32_t seq) {
    protocol::PStreamMessage m;
    m.cid = 1;
    m.uid = uid_;
    m.streamId = 1;
    m.seq = seq;
    m.payload = "s" + std::to_string(seq);
    send(m);
  }
  template <typename Message>
  std::set<uint16_t> seqs(uint16_t uri) {
    std::vector<uint32_t> all = arrivals<Message>(uri);
    return std::set<uint16_t>(all.begin(), all.end());
  }
  size_t count(uint16_t uri) { return got[uri].size(); }

  std::map<uint16_t, std::vector<std::string>> got;
  std::map<uint16_t, std::vector<uint16_t>> ports;  // the sender's port per packet
  std::vector<uint16_t> order;                      // uris in arrival order
  std::map<uint16_t, std::vector<std::chrono::steady_clock::time_point>> when;  // arrival times per packet

 private:
  uint32_t uid_;
  commons::ip::sockaddr_t server_;
  std::unique_ptr<commons::libevent::udp_server> udp_;
};

class MediaRoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    role = std::make_unique<MediaRole>(loop, MediaOptions(), 0, [](const std::string&) {});
    ASSERT_TRUE(role->ok());
    a = std::make_unique<Client>(loop, role->port(), 10);
    b = std::make_unique<Client>(loop, role->port(), 20);
  }
  bool pump(const std::function<bool()>& done) { return commons::testing::run_until(loop, done, 10000); }
  void settle() { commons::testing::run_for(loop, 50); }
  void bothIn() {
    a->login();
    b->login();
    ASSERT_TRUE(pump([&] { return a->count(69) == 1 && b->count(69) == 1; }));
  }

  commons::libevent::event_engine loop{false};
  std::unique_ptr<MediaRole> role;
  std::unique_ptr<Client> a, b;
};

TEST_F(MediaRoleTest, LoginAndPingAreAnswered) {
  role->options().loginCode = 7;
  a->login();
  ASSERT_TRUE(pump([&] { return a->count(69) == 1; }));
  protocol::PLoginVosRes_v2 refused;
  ASSERT_TRUE(parse(a->got[69][0], refused));
  EXPECT_EQ(7u, refused.code);
  EXPECT_TRUE(role->links().empty());
  role->options().loginCode = 0;
  a->login();
  b->login();
  ASSERT_TRUE(pump([&] { return a->count(69) == 2 && b->count(69) == 1; }));
  protocol::PPing1_v5 ping;
  ping.cid = 1;
  ping.uid = 10;
  ping.ts = 12345;
  ping.audioTx = 3;
  a->audio(0);
  a->send(ping);
  ASSERT_TRUE(pump([&] { return a->count(127) == 1; }));
  protocol::PPong1_v5 pong;
  ASSERT_TRUE(parse(a->got[127][0], pong));
  EXPECT_EQ(12345u, pong.pingTs);
  EXPECT_EQ(3u, pong.audio.clientTx);
  EXPECT_EQ(1u, pong.audio.serverRx);
  EXPECT_EQ(1u, pong.delays.count(20));
}

TEST_F(MediaRoleTest, RelaysWithinTheChannelToTheOthers) {
  bothIn();
  a->audio(1);
  a->video(1);
  protocol::PBroadcastPacket3 broadcast;
  broadcast.uid = 10;
  broadcast.packet = "x";
  a->send(broadcast);
  protocol::PStreamMessage message;
  message.uid = 10;
  message.payload = "hello";
  a->send(message);
  ASSERT_TRUE(pump([&] { return b->count(25) && b->count(103) && b->count(97) && b->count(119); }));
  settle();
  EXPECT_EQ(0u, a->count(25) + a->count(103) + a->count(97) + a->count(119));
  // Audio-only subscribers get no video.
  Client c(loop, role->port(), 30);
  c.login("ticket", "1");
  ASSERT_TRUE(pump([&] { return c.count(69) == 1; }));
  a->video(2);
  a->audio(2);
  ASSERT_TRUE(pump([&] { return c.count(25) == 1; }));
  settle();
  EXPECT_EQ(0u, c.count(103));
}

TEST_F(MediaRoleTest, EchoTestGetsItsAudioBackAndQuitEndsTheLink) {
  a->login("");
  b->login();
  ASSERT_TRUE(pump([&] { return a->count(69) == 1 && b->count(69) == 1; }));
  a->audio(5);
  ASSERT_TRUE(pump([&] { return a->count(25) == 1; }));
  settle();
  EXPECT_EQ(0u, b->count(25));
  protocol::PQuitVos quit;
  b->send(quit);
  ASSERT_TRUE(pump([&] { return role->links().size() == 1; }));
}

TEST_F(MediaRoleTest, ResendsFillTheGapsOfATwentyPerCentDrop) {
  bothIn();
  role->command("loss-even 20");
  for (uint16_t s = 0; s < 100; ++s) {
    a->audio(s);
    a->video(s);
    if (s % 10 == 9) settle();
  }
  ASSERT_TRUE(pump([&] { return role->count(25) == 100 && role->count(103) == 100; }));
  settle();
  EXPECT_EQ(40u, role->dropped());
  std::set<uint16_t> audio = b->seqs<protocol::PAudioData_v2>(25);
  std::set<uint16_t> video = b->seqs<protocol::PVideoData3>(103);
  EXPECT_EQ(160u, audio.size() + video.size());
  protocol::PAudioRexferReq_v2 askAudio;
  askAudio.peerUid = 10;
  protocol::PVideoRexferReq4 askVideo;
  askVideo.peerUid = 10;
  askVideo.streamType = 1;
  for (uint16_t s = 0; s < 100; ++s) {
    if (!audio.count(s)) askAudio.seqs.insert(s);
    if (!video.count(s)) askVideo.seqs.insert(s);
  }
  b->send(askAudio);
  b->send(askVideo);
  size_t wantAudio = askAudio.seqs.size(), wantVideo = askVideo.seqs.size();
  ASSERT_TRUE(pump([&] { return b->count(27) == wantAudio && b->count(108) == wantVideo; }));
  for (uint16_t s : b->seqs<protocol::PAudioRexferRes_v2>(27)) audio.insert(s);
  for (uint16_t s : b->seqs<protocol::PVideoRexferRes4>(108)) video.insert(s);
  EXPECT_EQ(100u, audio.size());
  EXPECT_EQ(100u, video.size());
}

// Random and bursty loss take the relayed packets the model of the same
// seed picks, in the order they reach the role, and the answer says how.
TEST_F(MediaRoleTest, RandomAndBurstyLossTakeWhatTheSeededModelPicks) {
  bothIn();
  struct Case {
    const char* command;
    const char* answer;
    LossModel model;
  } cases[] = {
      {"loss 20 7", "[media] dropping 20% of relayed packets, at random (seed 7)", LossModel::Random(20, 7)},
      {"burst 25 2.5", "[media] dropping 25% of relayed packets, in bursts of 2.5 packets on average (seed 1)",
       LossModel::Burst(25, 2.5)},
      {"loss-even 10", "[media] dropping 10% of relayed packets, evenly spaced", LossModel::Even(10)},
  };
  uint16_t seq = 0;
  size_t lost = 0;
  for (Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(c.answer, role->command(c.command));
    std::set<uint16_t> want;
    const uint16_t first = seq;
    for (int i = 0; i < 200; ++i, ++seq) {
      if (c.model.Lose()) {
        ++lost;
      } else {
        want.insert(seq);
      }
      a->audio(seq);
      if (i % 10 == 9) {
        ASSERT_TRUE(pump([&] { return role->count(25) == static_cast<size_t>(seq) + 1; }));
      }
    }
    settle();
    std::set<uint16_t> got;
    for (uint16_t s : b->seqs<protocol::PAudioData_v2>(25)) {
      if (s >= first) got.insert(s);
    }
    EXPECT_EQ(want, got);
  }
  // What the demo's loss column reads as the loss on the wire: each
  // sender's audio seen and dropped so far, before any resend repairs it.
  EXPECT_EQ("[media] counts: audio from 10 seen 600 dropped " + std::to_string(lost) + ";", role->command("counts"));
  EXPECT_EQ("[media] dropping 0% of relayed packets", role->command("loss 0"));
}

TEST_F(MediaRoleTest, CommandsAreCheckedAndSendToEveryLink) {
  bothIn();
  for (const char* bad : {"drop 300", "drop", "drop x", "delay", "delay 20000", "direction", "reorder", "ask maybe",
                          "jitter", "jitter 20000", "jitter x", "cap", "cap 20", "cap 0 300", "cap x 300",
                          "cap 20 -5", "cap 20 300 more", "cap 20 99999999", "loss", "loss 101", "loss x",
                          "loss -1", "loss 10 x", "loss 10 4294967296", "loss 10 1 more", "loss-even 10 3",
                          "loss-even", "burst 10", "burst 10 0.5", "burst 60 1", "burst 10 x", "burst 10 3 x",
                          "burst 101 3"}) {
    EXPECT_EQ(0u, role->command(bad).find("[media] " + std::string(bad).substr(0, std::string(bad).find(' ')) + ":"))
        << bad;
  }
  role->command("send 29 {\"rtc.x\":1}");
  role->command("send 102 20 0 300");
  ASSERT_TRUE(pump([&] { return a->count(29) == 1 && b->count(29) == 1 && b->count(102) == 1; }));
  protocol::PTestCommand command;
  ASSERT_TRUE(parse(a->got[29][0], command));
  EXPECT_EQ("{\"rtc.x\":1}", command.parameters);
  EXPECT_EQ(0u, role->command("bogus").find("[media] unknown command"));
}

// Seeded random command lines of the verbs and of junk: each answers one
// line of the role and none stops it serving.
TEST_F(MediaRoleTest, RandomCommandLinesAnswerALineEach) {
  bothIn();
  const char* words[] = {"drop", "loss", "loss-even", "burst", "2.5", "numbers", "uri", "direction", "delay", "jitter", "cap", "reorder", "ask",
                         "on", "off", "lose", "up", "down", "login", "0", "1", "10", "20", "300",
                         "100", "101", "4294967295", "-1", "99999999999", "x", "", "send", "send-other", "29",
                         "21", "102", "100", "{\"a\":1}"};
  std::mt19937 random(54);
  for (int t = 0; t < 3000; ++t) {
    std::string line;
    const int count = std::uniform_int_distribution<int>(0, 6)(random);
    for (int i = 0; i < count; ++i) line += std::string(i ? " " : "") + words[random() % std::size(words)];
    const std::string answer = role->command(line);
    ASSERT_EQ(0u, answer.find("[media] ")) << line;
    ASSERT_EQ(std::string::npos, answer.find('\n')) << line;
  }
  // Still relaying, with every rule lifted.
  for (const char* reset : {"loss 0", "drop numbers", "uri", "direction 0", "delay 0", "jitter 0", "cap 10 0",
                            "cap 20 0", "reorder 0", "ask off", "login 0", "lose 10 1 up 0 down 0",
                            "lose 20 1 up 0 down 0"}) {
    role->command(reset);
  }
  a->audio(7);
  ASSERT_TRUE(pump([&] { return b->count(25) >= 1; }));
}

TEST_F(MediaRoleTest, DropRulesCoverChosenUrisNumbersAndOneDirection) {
  bothIn();
  // Stream messages only: every second one, and every copy of number 3.
  role->command("uri 119");
  role->command("loss-even 50");
  role->command("drop numbers 3");
  role->command("direction 10");
  for (uint32_t s = 0; s < 8; ++s) {
    a->streamMessage(s);
    a->audio(static_cast<uint16_t>(s));
    b->streamMessage(100 + s);
  }
  ASSERT_TRUE(pump([&] { return b->count(25) == 8 && a->count(119) == 8; }));
  settle();
  // Half of a's messages are dropped, number 3 among them whatever the count;
  // a's audio is not covered, b's messages are the other direction.
  std::vector<uint32_t> got = b->arrivals<protocol::PStreamMessage>(119);
  EXPECT_EQ(4u, got.size());
  EXPECT_EQ(got.end(), std::find(got.begin(), got.end(), 3u));
  EXPECT_EQ(8u, a->count(119));
}

TEST_F(MediaRoleTest, DelayIsReportedInPongsAndOneUsersPacketsComeInSwappedPairs) {
  bothIn();
  role->command("delay 30");
  role->command("reorder 10");
  for (uint16_t s = 0; s < 6; ++s) a->audio(s);
  ASSERT_TRUE(pump([&] { return b->count(25) == 6; }));
  EXPECT_EQ((std::vector<uint32_t>{1, 0, 3, 2, 5, 4}), b->arrivals<protocol::PAudioData_v2>(25));
  protocol::PPing1_v5 ping;
  ping.cid = 1;
  ping.uid = 10;
  a->send(ping);
  ASSERT_TRUE(pump([&] { return a->count(127) == 1; }));
  protocol::PPong1_v5 pong;
  ASSERT_TRUE(parse(a->got[127][0], pong));
  EXPECT_EQ(30u, pong.delays[20]);
}

TEST_F(MediaRoleTest, SendersAreAskedAgainForDroppedPackets) {
  bothIn();
  role->command("ask on");
  role->command("drop numbers 4 7");
  for (uint16_t s = 0; s < 10; ++s) a->audio(s);
  a->video(7);
  ASSERT_TRUE(pump([&] { return a->count(26) == 2 && a->count(107) == 1; }));
  std::set<uint16_t> asked;
  for (const auto& bytes : a->got[26]) {
    protocol::PAudioRexferReq_v2 req;
    ASSERT_TRUE(parse(bytes, req));
    EXPECT_EQ(10u, req.peerUid) << "the request names the sender itself";
    asked.insert(req.seqs.begin(), req.seqs.end());
  }
  EXPECT_EQ((std::set<uint16_t>{4, 7}), asked);
  protocol::PVideoRexferReq4 video;
  ASSERT_TRUE(parse(a->got[107][0], video));
  EXPECT_EQ(10u, video.peerUid);
  EXPECT_EQ(1, video.streamType);
}

TEST_F(MediaRoleTest, VideoGoesByStreamTypeAndControlPacketsToTheirTarget) {
  a->login();
  b->login("ticket", "3");  // audio and the low stream
  auto c = std::make_unique<Client>(loop, role->port(), 30);
  c->login("ticket", "5");  // audio and the high stream
  ASSERT_TRUE(pump([&] { return a->count(69) == 1 && b->count(69) == 1 && c->count(69) == 1; }));
  a->video(1, 1);
  a->video(2, 0);
  // A control packet for 30 only, then one for everybody.
  for (uint32_t target : {30u, 0u}) {
    protocol::broadcast::PVideoRtcp inner;
    inner.targetUid = target;
    inner.payload = "rtcp" + std::to_string(target);
    protocol::PTavixRTCPToVos out;
    out.cid = 1;
    out.uid = 10;
    out.payload = protocol::pack_to_string(inner);
    a->send(out);
  }
  ASSERT_TRUE(pump([&] { return b->count(103) == 1 && c->count(103) == 1 && c->count(115) == 2 && b->count(115) == 1; }));
  settle();
  EXPECT_EQ((std::vector<uint32_t>{1}), b->arrivals<protocol::PVideoData3>(103));
  EXPECT_EQ((std::vector<uint32_t>{2}), c->arrivals<protocol::PVideoData3>(103));
  EXPECT_EQ(0u, a->count(115));
  EXPECT_EQ(1u, b->count(115));
  protocol::PTavixRTCPToClient relayed;
  ASSERT_TRUE(parse(c->got[115][0], relayed));
  EXPECT_EQ(1u, relayed.value1);
  EXPECT_EQ(10u, relayed.uid);
  protocol::broadcast::PVideoRtcp inner;
  ASSERT_TRUE(parse(relayed.payload, inner));
  EXPECT_EQ(30u, inner.targetUid);
  EXPECT_EQ("rtcp30", inner.payload);
}

TEST_F(MediaRoleTest, SendOtherSendsFromTheSecondPort) {
  bothIn();
  ASSERT_NE(0, role->otherPort());
  ASSERT_NE(role->port(), role->otherPort());
  EXPECT_EQ(0u, role->command("send-other 29 {\"rtc.x\":2}").find("[media] sent 29 to 2 links from the second port"));
  role->command("send 21");
  ASSERT_TRUE(pump([&] { return a->count(29) == 1 && a->count(21) == 1; }));
  EXPECT_EQ(role->otherPort(), a->ports[29][0]);
  EXPECT_EQ(role->port(), a->ports[21][0]);
}

// A flood keeps the role's memory bounded: the window holds the latest
// datagrams (what tests read), counts still cover everything, and the resend
// history still answers for recent packets.
TEST_F(MediaRoleTest, AFloodKeepsOnlyAWindowOfTheLatestDatagrams) {
  bothIn();
  constexpr uint16_t kAudioPackets = 3 * MediaOptions::kWindow;
  for (uint16_t s = 1; s <= kAudioPackets; ++s) {
    a->audio(s);
    // Batches the role's socket buffer holds: loopback drops nothing then.
    if (s % 64 == 0) {
      ASSERT_TRUE(pump([&] { return role->count(25) == s; })) << s;
    }
  }
  ASSERT_TRUE(pump([&] { return role->count(25) == kAudioPackets; }));
  EXPECT_LE(role->received().size(), MediaOptions::kWindow);
  EXPECT_GE(role->received().size(), MediaOptions::kWindow / 2);
  protocol::PAudioData_v2 newest;
  ASSERT_TRUE(parse(role->last(25), newest));
  EXPECT_EQ(kAudioPackets, newest.seq);
  ASSERT_TRUE(parse(role->received().back().bytes, newest));
  EXPECT_EQ(kAudioPackets, newest.seq);

  // Video of two senders over a small history budget: the sender that
  // floods gives up its own oldest packets, the other keeps its history.
  role->options().historyBytes = 256 << 10;
  b->video(1);
  ASSERT_TRUE(pump([&] { return role->count(103) == 1; }));
  constexpr uint16_t kVideoPackets = 1024;
  for (uint16_t s = 1; s <= kVideoPackets; ++s) {
    protocol::PVideoData3 m;
    m.cid = 1;
    m.uid = 10;
    m.seq = s;
    m.header.kinds = protocol::Video3Header::makeKinds(0, 1);
    m.payload.assign(1200, 'v');
    a->send(m);
    if (s % 32 == 0) {
      ASSERT_TRUE(pump([&] { return role->count(103) == s + 1u; })) << s;
    }
  }
  size_t windowBytes = 0;
  for (const auto& r : role->received()) windowBytes += r.bytes.size();
  EXPECT_LE(role->retainedBytes(), windowBytes + role->options().historyBytes);
  protocol::PVideoRexferReq4 askVideo;
  askVideo.streamType = 1;
  askVideo.peerUid = 10;
  askVideo.seqs = {kVideoPackets};
  a->send(askVideo);  // a asks for its own, as any link may
  askVideo.peerUid = 20;
  askVideo.seqs = {1};
  a->send(askVideo);
  ASSERT_TRUE(pump([&] { return a->count(108) == 2; }));
  std::set<uint16_t> answered = a->seqs<protocol::PVideoRexferRes4>(108);
  EXPECT_EQ((std::set<uint16_t>{1, kVideoPackets}), answered);

  // The history still holds the latest audio.
  protocol::PAudioRexferReq_v2 ask;
  ask.peerUid = 10;
  ask.seqs = {static_cast<uint16_t>(kAudioPackets - 1), kAudioPackets};
  b->send(ask);
  ASSERT_TRUE(pump([&] { return b->count(27) == 2; }));
}

// Logins from ever new addresses stop at the cap; the link heard from the
// longest ago makes room, so a link that keeps talking stays and the newest
// link is served.
TEST_F(MediaRoleTest, LinksStopAtTheirCapAndTheQuietestMakesRoom) {
  a->login();
  ASSERT_TRUE(pump([&] { return a->count(69) == 1; }));
  std::vector<std::unique_ptr<Client>> crowd;
  for (uint32_t i = 0; i < 2 * MediaOptions::kMaxLinks; ++i) {
    crowd.push_back(std::make_unique<Client>(loop, role->port(), 1000 + i));
    crowd.back()->login();
    ASSERT_TRUE(pump([&] { return crowd.back()->count(69) == 1; })) << i;
    ASSERT_LE(role->links().size(), MediaOptions::kMaxLinks);
    if (i % 8 == 0) {
      protocol::PPing1_v5 ping;
      ping.cid = 1;
      ping.uid = 10;
      a->send(ping);
      size_t pongs = a->count(127);
      ASSERT_TRUE(pump([&] { return a->count(127) == pongs + 1; }));
    }
  }
  EXPECT_EQ(MediaOptions::kMaxLinks, role->links().size());
  std::set<uint32_t> uids;
  for (const auto& l : role->links()) uids.insert(l.second.uid);
  EXPECT_EQ(1u, uids.count(10)) << "the talking link was cut off";
  EXPECT_EQ(1u, uids.count(1000 + 2 * MediaOptions::kMaxLinks - 1));
  EXPECT_EQ(0u, uids.count(1000)) << "the quietest link stayed";
  a->audio(1);
  ASSERT_TRUE(pump([&] { return crowd.back()->count(25) == 1; }));
  EXPECT_EQ(0u, crowd.front()->count(25));
}

TEST_F(MediaRoleTest, LinkLossIsSeenByTheLinksCounters) {
  bothIn();
  EXPECT_EQ(role->command("lose 10 1 up 40 down 0"), "[media] link 1 of 10 loses 40% up 0% down");
  EXPECT_EQ(role->command("lose 20 1 up 0 down 25"), "[media] link 1 of 20 loses 0% up 25% down");
  EXPECT_EQ(role->command("lose 10 0 up 5 down 5"), "[media] lose: UID LINK up P down P");
  for (uint16_t seq = 1; seq <= 100; ++seq) a->audio(seq);
  // 60 of a's packets are received; of those 45 reach b, and the pong says so.
  ASSERT_TRUE(pump([&] { return b->count(25) == 45; }));
  protocol::PPing1_v5 ping;
  ping.cid = 1;
  ping.uid = 10;
  a->send(ping);
  ping.uid = 20;
  b->send(ping);
  ASSERT_TRUE(pump([&] { return a->count(127) == 1 && b->count(127) == 1; }));
  protocol::PPong1_v5 pa, pb;
  ASSERT_TRUE(parse(a->got[127][0], pa));
  ASSERT_TRUE(parse(b->got[127][0], pb));
  EXPECT_EQ(60u, pa.audio.serverRx);
  EXPECT_EQ(60u, pb.audio.serverTx);
  EXPECT_EQ(55u, role->lost());
  // A second link of the same user is link 2 and loses nothing.
  Client a2(loop, role->port(), 10);
  a2.login();
  ASSERT_TRUE(pump([&] { return a2.count(69) == 1; }));
  EXPECT_EQ(role->command("lose 20 1 up 0 down 0"), "[media] link 1 of 20 loses 0% up 0% down");
  for (uint16_t seq = 101; seq <= 110; ++seq) a2.audio(seq);
  ASSERT_TRUE(pump([&] { return b->count(25) == 55; }));
  // Once the first link is shut down the second keeps its number: the
  // first's loss does not move to it.
  const size_t linksBefore = role->links().size();
  a->send(protocol::PQuitVos());
  ASSERT_TRUE(pump([&] { return role->links().size() == linksBefore - 1; }));
  for (uint16_t seq = 111; seq <= 130; ++seq) a2.audio(seq);
  ASSERT_TRUE(pump([&] { return b->count(25) == 75; }));
  settle();
  EXPECT_EQ(55u, role->lost());
  // A link logging in now is the user's third.
  Client a3(loop, role->port(), 10);
  a3.login();
  ASSERT_TRUE(pump([&] { return a3.count(69) == 1; }));
  EXPECT_EQ(role->command("lose 10 3 up 100 down 0"), "[media] link 3 of 10 loses 100% up 0% down");
  a3.audio(131);
  a2.audio(132);
  ASSERT_TRUE(pump([&] { return b->count(25) == 76; }));
  settle();
  EXPECT_EQ(76u, b->count(25));
  EXPECT_EQ(56u, role->lost());
}

// A token bucket fed on a simulated clock: a steady stream above the cap
// passes at the cap (bytes never beyond one bucket over it), waits at most
// the short queue and leaves in order; a stream below the cap passes at once.
TEST(RateCapTest, SteadyStreamsPassAtTheCapOrUntouched) {
  struct Case {
    uint32_t capKbits, offeredKbits;
    size_t packetBytes;
  } cases[] = {{300, 1000, 1200}, {300, 600, 200}, {2000, 8000, 1400}, {64, 500, 100}, {1000, 400, 1200},
               {300, 299, 1200}};
  for (const Case& c : cases) {
    RateCap cap(c.capKbits);
    const int64_t gapUs = static_cast<int64_t>(c.packetBytes * 8000.0 / c.offeredKbits);
    constexpr int64_t kSpanUs = 20000000;
    uint64_t passedBytes = 0;
    int64_t lastDepart = 0, longestWait = 0;
    bool inOrder = true;
    for (int64_t t = 0; t < kSpanUs; t += gapUs) {
      int64_t depart = -1;
      if (!cap.Admit(t, c.packetBytes, &depart)) continue;
      inOrder = inOrder && depart >= lastDepart && depart >= t;
      lastDepart = depart;
      longestWait = std::max(longestWait, depart - t);
      if (depart < kSpanUs) passedBytes += c.packetBytes;
    }
    const double kbits = passedBytes * 8000.0 / kSpanUs;
    const double want = std::min(c.capKbits, c.offeredKbits);
    SCOPED_TRACE(::testing::Message() << "cap " << c.capKbits << " offered " << c.offeredKbits << ": passed "
                                      << kbits << " kbit/s");
    EXPECT_TRUE(inOrder);
    EXPECT_LE(longestWait, RateCap::kQueueUs);
    const double burstBytes = std::max<double>(RateCap::kMinBurstBytes, c.capKbits * 2.5);
    EXPECT_NEAR(want, kbits, want * 0.01 + (c.packetBytes + burstBytes) * 8000.0 / kSpanUs);
    // Over the whole span no more than the rate and one bucket passed.
    EXPECT_LE(passedBytes, c.capKbits * (kSpanUs / 8000.0) + burstBytes);
    if (c.offeredKbits < c.capKbits) {
      EXPECT_EQ(0u, cap.dropped());
      EXPECT_EQ(0, longestWait);
    } else {
      EXPECT_GT(cap.dropped(), 0u);
    }
  }
}

TEST(RateCapTest, ABurstFillsTheBucketThenTheQueueThenDrops) {
  RateCap cap(800);  // 100 bytes a millisecond; a bucket of 3000 bytes
  int64_t depart = 0;
  std::vector<int64_t> departs;
  int passed = 0;
  for (int i = 0; i < 40; ++i) {
    if (cap.Admit(0, 1000, &depart)) {
      ++passed;
      departs.push_back(depart);
    }
  }
  // Three go at once from the bucket, then one every 10 ms for the 150 ms the
  // queue holds.
  ASSERT_EQ(3 + 15, passed);
  EXPECT_EQ(0, departs[2]);
  EXPECT_EQ(10000, departs[3]);
  EXPECT_EQ(150000, departs.back());
  EXPECT_EQ(22u, cap.dropped());
  // Idle for a second, the bucket is full again.
  EXPECT_TRUE(cap.Admit(1200000, 3000, &depart));
  EXPECT_EQ(1200000, depart);
}

namespace {
// A video packet of |bytes| payload from |uid| with number |seq|.
protocol::PVideoData3 BigVideo(uint32_t uid, uint16_t seq, size_t bytes) {
  protocol::PVideoData3 m;
  m.cid = 1;
  m.uid = uid;
  m.seq = seq;
  m.header.kinds = protocol::Video3Header::makeKinds(0, 1);
  m.payload.assign(bytes, 'v');
  return m;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }
}  // namespace

// A steady stream of about 1 Mbit/s to a user capped at 300 kbit/s comes at
// about 300 kbit/s in order, the rest dropped; lifting the cap lets it all
// through again. Only the upper bound is tight: a loaded machine may offer
// less than planned, never more.
TEST_F(MediaRoleTest, CapHoldsWhatOneUserGetsToItsRateAndLiftingRestoresIt) {
  bothIn();
  EXPECT_EQ("[media] relaying to 20 at most 300 kbit/s", role->command("cap 20 300"));
  constexpr size_t kPayload = 1200;
  const auto start = std::chrono::steady_clock::now();
  uint16_t seq = 0;
  // 1200-byte packets every 10 ms for 3 s: a little over 1 Mbit/s offered.
  for (int tick = 0; tick < 300; ++tick) {
    a->send(BigVideo(10, seq++, kPayload));
    const auto next = start + std::chrono::milliseconds(10 * (tick + 1));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
    if (left.count() > 0) commons::testing::run_for(loop, static_cast<uint64_t>(left.count()));
  }
  const double offeredSeconds = Seconds(std::chrono::steady_clock::now() - start);
  ASSERT_TRUE(pump([&] { return role->count(103) == seq; }));
  commons::testing::run_for(loop, 2 * RateCap::kQueueUs / 1000);
  const auto& got = b->got[103];
  ASSERT_GE(got.size(), 10u);
  size_t bytes = 0;
  for (size_t i = 1; i < got.size(); ++i) bytes += got[i].size();
  const double span = Seconds(b->when[103].back() - b->when[103].front());
  const double kbits = bytes * 8 / span / 1000;
  const double offered = seq * (got[0].size() * 8.0) / offeredSeconds / 1000;
  std::printf("offered %.0f kbit/s, received %.0f kbit/s under a cap of 300 (%zu of %u packets)\n", offered, kbits,
              got.size(), seq);
  EXPECT_LE(kbits, 300 * 1.05 + RateCap::kMinBurstBytes * 8 / span / 1000);
  EXPECT_GE(kbits, std::min(offered, 300.0) * 0.6);
  EXPECT_GT(role->capDropped(20), 0u);
  EXPECT_EQ(got.size(), role->capPassed(20));
  std::vector<uint32_t> order = b->arrivals<protocol::PVideoData3>(103);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  // The other direction is not capped.
  for (uint16_t s = 0; s < 20; ++s) b->send(BigVideo(20, s, kPayload));
  ASSERT_TRUE(pump([&] { return a->count(103) == 20; }));

  EXPECT_EQ("[media] no cap on 20", role->command("cap 20 0"));
  const size_t before = b->count(103);
  for (uint16_t s = 0; s < 100; ++s, ++seq) {
    a->send(BigVideo(10, seq, kPayload));
    if (s % 20 == 19) settle();
  }
  ASSERT_TRUE(pump([&] { return b->count(103) == before + 100; }));
  EXPECT_EQ(0u, role->capDropped(20));
}

// Resends asked by a capped user count against its cap as well.
TEST_F(MediaRoleTest, ResendsToACappedUserPassItsBucket) {
  bothIn();
  for (uint16_t s = 0; s < 40; ++s) {
    a->send(BigVideo(10, s, 1200));
    if (s % 10 == 9) settle();
  }
  ASSERT_TRUE(pump([&] { return b->count(103) == 40; }));
  role->command("cap 20 100");
  protocol::PVideoRexferReq4 ask;
  ask.peerUid = 10;
  ask.streamType = 1;
  for (uint16_t s = 0; s < 40; ++s) ask.seqs.insert(s);
  b->send(ask);
  // 100 kbit/s empties 1.9 kB of a 150 ms queue: a few pass, the rest drop.
  ASSERT_TRUE(pump([&] { return role->capPassed(20) + role->capDropped(20) == 40; }));
  commons::testing::run_for(loop, 2 * RateCap::kQueueUs / 1000);
  EXPECT_EQ(role->capPassed(20), b->count(108));
  EXPECT_GT(role->capDropped(20), 20u);
}

// Jitter spreads the delays of packets within the range around the delay and
// keeps their order; a loaded machine can only make them later.
TEST_F(MediaRoleTest, JitterSpreadsTheDelayAndKeepsTheOrder) {
  bothIn();
  EXPECT_EQ("[media] forwarding after 20 ms", role->command("delay 20"));
  EXPECT_EQ("[media] forwarding after 20 ms +- 15 ms, in order", role->command("jitter 15"));
  std::vector<std::chrono::steady_clock::time_point> sent;
  constexpr uint16_t kPackets = 150;
  for (uint16_t s = 0; s < kPackets; ++s) {
    sent.push_back(std::chrono::steady_clock::now());
    a->audio(s);
    commons::testing::run_for(loop, 3);
  }
  ASSERT_TRUE(pump([&] { return b->count(25) == kPackets; }));
  std::vector<uint32_t> order = b->arrivals<protocol::PAudioData_v2>(25);
  std::vector<uint32_t> want(kPackets);
  for (uint16_t s = 0; s < kPackets; ++s) want[s] = s;
  EXPECT_EQ(want, order);
  double least = 1e9, most = 0;
  for (uint16_t s = 0; s < kPackets; ++s) {
    const double ms = Seconds(b->when[25][s] - sent[s]) * 1000;
    least = std::min(least, ms);
    most = std::max(most, ms);
  }
  std::printf("delay 20 ms, jitter 15 ms: packets took %.1f to %.1f ms\n", least, most);
  EXPECT_GE(least, 5 - 0.5);
  EXPECT_GE(most - least, 10) << "the delays hardly varied";

  // Off again: every packet waits the delay itself.
  EXPECT_EQ("[media] jitter off", role->command("jitter 0"));
  sent.clear();
  for (uint16_t s = 0; s < 20; ++s) {
    sent.push_back(std::chrono::steady_clock::now());
    a->audio(static_cast<uint16_t>(kPackets + s));
    commons::testing::run_for(loop, 3);
  }
  ASSERT_TRUE(pump([&] { return b->count(25) == kPackets + 20u; }));
  for (uint16_t s = 0; s < 20; ++s) {
    EXPECT_GE(Seconds(b->when[25][kPackets + s] - sent[s]) * 1000, 20 - 0.5) << s;
  }
}

}  // namespace
}  // namespace testservice
}  // namespace tavix
