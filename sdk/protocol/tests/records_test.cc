// Tickets, address conversions, peer texts and statistics rates.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "sdk/protocol/commands.h"
#include "sdk/protocol/p2p_messages.h"
#include "sdk/protocol/vocs_messages.h"
#include "test_support.h"

namespace protocol_test {
namespace {

using namespace tavix::rtc::protocol;

uint32_t ipv4(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

TEST(Tickets, HoldJoinInformationWithoutItsLengthThenFurtherData) {
  vocs_join_info7 own;
  own.joinId = 9;
  own.channel = "demo";
  const std::string bytes = make_ticket_bytes(own);
  EXPECT_EQ(hex(bytes),
            "1A 00 01 00 07 00 09 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 04 00 64 65 6D 6F "
            "00 00");
  vocs_join_info5 read;
  read.joinId = 77;
  EXPECT_FALSE(read_ticket_join_info(bytes, &read)) << "uri 7 is not read";
  EXPECT_EQ(read.joinId, 77u);

  vocs_join_info5 server = filled<vocs_join_info5>();
  const std::string ticket = make_ticket_bytes(server, "more");
  ASSERT_TRUE(read_ticket_join_info(ticket, &read));
  EXPECT_TRUE(read.fields() == server.fields());

  for (size_t n = 0; n < ticket.size() - 6; ++n) {
    vocs_join_info5 cut;
    EXPECT_FALSE(read_ticket_join_info(ticket.substr(0, n), &cut)) << n;
  }
}

TEST(AddressConversions, RawAddressesBecomeTextOrAreDropped) {
  struct Case {
    std::vector<uint8_t> raw;
    bool kept;
    std::string text;
  };
  const Case cases[] = {
      {{10, 0, 0, 1}, true, "10.0.0.1"},
      {{0, 0, 0, 0}, true, ""},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true, "::1"},
      {std::vector<uint8_t>(16, 0), true, ""},
      {{10, 0, 0, 1, 0, 0}, false, ""},
      {{}, false, ""},
  };
  for (const Case& c : cases) {
    vos_address_info_v2 server;
    server.flags = 3;
    server.ip = c.raw;
    server.port = 4001;
    server.ticket = "t";
    vos_address_info out;
    ASSERT_EQ(to_vos_address_info(server, &out), c.kept) << c.text;
    if (!c.kept) continue;
    EXPECT_EQ(out.ip, c.text);
    EXPECT_EQ(out.flags, 0);
    EXPECT_EQ(out.port, 4001);
    EXPECT_EQ(out.ticket, "t");
  }
}

TEST(AddressConversions, OlderAnswersMatchTheirNewerForm) {
  PCreateChannelAndGetAddrs_Res_v3 v3 = filled<PCreateChannelAndGetAddrs_Res_v3>();
  v3.servers[0].ip = ipv4("192.168.1.2");
  v3.servers[1].ip = ipv4("10.0.0.1");
  PCreateChannelAndGetAddrs_Res_v4 v4 = to_v4(v3);
  EXPECT_EQ(v4.code, v3.code);
  EXPECT_EQ(v4.cid, v3.cid);
  EXPECT_EQ(v4.uid, v3.uid);
  EXPECT_EQ(v4.serverTs, v3.serverTs);
  EXPECT_EQ(v4.reserved, v3.reserved);
  EXPECT_EQ(v4.detail, v3.detail);
  ASSERT_EQ(v4.servers.size(), 2u);
  EXPECT_EQ(v4.servers[0].ip, (std::vector<uint8_t>{192, 168, 1, 2}));
  for (size_t i = 0; i < 2; ++i) {
    vos_address_info fromV4;
    ASSERT_TRUE(to_vos_address_info(v4.servers[i], &fromV4));
    EXPECT_EQ(to_vos_address_info(v3.servers[i]), fromV4);
  }
  EXPECT_EQ(to_vos_address_info(v3.servers[1]).ip, "10.0.0.1");

  // Equal answers give equal server lists, the all-zero address included,
  // whichever of the two forms the server sent.
  PCreateChannelAndGetAddrs_Res_v3 zeros = filled<PCreateChannelAndGetAddrs_Res_v3>();
  zeros.servers[0].ip = 0;
  zeros.servers[1].ip = ipv4("10.0.0.2");
  PCreateChannelAndGetAddrs_Res_v4 zerosV4 = to_v4(zeros);
  ASSERT_EQ(zerosV4.servers.size(), zeros.servers.size());
  for (size_t i = 0; i < zeros.servers.size(); ++i) {
    vos_address_info fromRaw;
    ASSERT_TRUE(to_vos_address_info(zerosV4.servers[i], &fromRaw));
    EXPECT_EQ(to_vos_address_info(zeros.servers[i]), fromRaw) << i;
  }
  EXPECT_EQ(to_vos_address_info(zeros.servers[0]).ip, "");
  EXPECT_EQ(to_vos_address_info(zeros.servers[0]).port, zeros.servers[0].port);

  PGetVos_Res_v1 list;
  list.code = 4;
  list.servers = {{ipv4("10.0.0.1"), 8000}, {0, 53}};
  PGetVos_Res_v2 list2 = to_v2(list);
  EXPECT_EQ(list2.code, 4u);
  ASSERT_EQ(list2.servers.size(), 2u);
  EXPECT_EQ(list2.servers[0], (tavix::commons::address_info_v2{"10.0.0.1", {8000}}));
  EXPECT_EQ(list2.servers[1], (tavix::commons::address_info_v2{"", {53}}));
}

TEST(PeerTexts, IdentifiersPrintAndCompare) {
  EXPECT_FALSE((peer_id{"p", 5}) == (peer_id{"p", 6}));
  EXPECT_FALSE((peer_id{"p", 5}) == (peer_id{"q", 5}));
  EXPECT_TRUE((peer_id{"p", 5}) == (peer_id{"p", 5}));

  std::ostringstream os;
  os << peer_id{"peer-1", 5};
  EXPECT_EQ(os.str(), "peer-1 5");

  const std::vector<peer_id> peers = {{"a", 1}, {"b", 2}};
  EXPECT_EQ(tavix::commons::make_string(peers, ", "), "a 1, b 2");
  EXPECT_EQ(tavix::commons::make_string(std::vector<peer_id>(), ", "), "");

  peer_info info{"peer-1", 5, {{"10.0.0.1", {1}}, {"10.0.0.2", {2}}}};
  std::ostringstream text;
  text << info;
  EXPECT_EQ(text.str(), "id: peer-1, uid: 5, addresses: [10.0.0.1:1,10.0.0.2:2,]");
}

TEST(VideoStats, CopyAssignmentReplacesTheRemoteList) {
  PVideoStats three;
  three.local.sentBitrate = 300;
  three.local.extra.intervalMs = 1000;
  three.remotes.resize(3);
  for (uint32_t i = 0; i < 3; ++i) three.remotes[i].uid = 10 + i;
  three.remotes[2].extra.rxStreamType = 1;
  PVideoStats five;
  five.remotes.resize(5);

  five = three;
  ASSERT_EQ(five.remotes.size(), 3u);
  EXPECT_EQ(five.local.sentBitrate, 300u);
  EXPECT_EQ(five.local.extra.intervalMs, 1000);
  EXPECT_EQ(five.remotes[2].uid, 12u);
  EXPECT_EQ(five.remotes[2].extra.rxStreamType, 1);

  const PVideoStats& same = five;
  five = same;
  EXPECT_EQ(five.remotes.size(), 3u);
  EXPECT_EQ(five.remotes[0].uid, 10u);
}

TEST(VideoStatRates, BytesAndCountsOverTheInterval) {
  EXPECT_EQ(video_stat_kbps(800, 800), 8);
  EXPECT_EQ(video_stat_per_second(24, 800), 31);
  EXPECT_EQ(video_stat_kbps(800, 0), 0);
  EXPECT_EQ(video_stat_per_second(24, -5), 0);
  EXPECT_EQ(video_stat_kbps(2000000000, 1000), 16000000) << "no overflow on large counts";
}

}  // namespace
}  // namespace protocol_test
