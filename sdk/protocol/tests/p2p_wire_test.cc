// Byte-exact examples of the ICE (200) and peer (201) messages and of the two
// media messages only the direct path uses, worked out by hand from the
// messages' field tables, and seeded mutations of them read back.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "sdk/protocol/media_messages.h"
#include "sdk/protocol/p2p_messages.h"
#include "test_support.h"

namespace protocol_test {
namespace {

using namespace tavix::rtc::protocol;

p_join_ice3_reply joinReply() {
  p_join_ice3_reply m;
  m.resource = "r";
  m.peerId = "p";
  m.uid = 7;
  m.publicIp = "1.2.3.4";
  m.publicPorts = {3000};
  m.peers = {{"q", 9}};
  m.detail = {{1, "x"}};
  return m;
}

p_start_stun3 startStun() {
  p_start_stun3 m;
  m.resource = "r";
  m.peerId = "p";
  m.token = "t";
  m.targetPeerId = "q";
  m.addresses = {tavix::commons::address_info_v2("1.2.3.4", {3000})};
  m.uid = 7;
  m.targetUid = 9;
  m.rtt = 20;
  m.detail = {{1, "3"}};
  return m;
}

p_ping_peer2 pingPeer() {
  p_ping_peer2 m;
  m.resource = "r";
  m.fromPeerId = "a";
  m.toPeerId = "b";
  m.fromUid = 1;
  m.toUid = 2;
  m.ts = 0x0102030405060708ull;
  return m;
}

PAudioData_p2p peerAudio() {
  PAudioData_p2p m;
  m.cid = 1;
  m.uid = 2;
  m.seq = 3;
  m.sentTs = 4;
  m.length = 5;
  m.codec = 6;
  m.flag = 1;
  m.ts = 7;
  m.payload = "ab";
  return m;
}

PVideoDataHigh highVideo() {
  PVideoDataHigh m;
  m.cid = 1;
  m.uid = 2;
  m.seq = 3;
  m.sentTs = 4;
  m.payload = "v";
  m.frame = 5;
  m.flags = 0x88;
  return m;
}

TEST(P2PWire, MessagesPackToTheirExactBytes) {
  p_ping_ice2 ping;
  ping.resource = "r";
  ping.peerId = "p";
  ping.uid = 2;
  ping.seq = 3;
  EXPECT_EQ(hex(packed(ping)), "12 00 C8 00 0C 00 01 00 72 01 00 70 02 00 00 00 03 00");

  p_quit_ice quit;
  quit.resource = "r";
  quit.peerId = "p";
  quit.uid = 2;
  EXPECT_EQ(hex(packed(quit)), "10 00 C8 00 05 00 01 00 72 01 00 70 02 00 00 00");

  // The join request and the STUN request write their maps empty.
  p_join_ice3 join;
  join.appId = "a";
  join.resource = "r";
  join.peerId = "p";
  join.uid = 2;
  join.addresses = {tavix::commons::address_info_v2("1.2.3.4", {3000})};
  EXPECT_EQ(hex(packed(join)),
            "24 00 C8 00 12 00 01 00 61 01 00 72 01 00 70 02 00 00 00 01 00 07 00 31 2E 32 2E 33 2E 34 01 00 "
            "B8 0B 00 00");

  p_stun_request3 request;
  request.resource = "r";
  request.peerId = "p";
  request.targetPeerId = "q";
  request.uid = 7;
  request.targetUid = 9;
  EXPECT_EQ(hex(packed(request)),
            "19 00 C8 00 14 00 01 00 72 01 00 70 01 00 71 07 00 00 00 09 00 00 00 00 00");

  EXPECT_EQ(hex(packed(joinReply())),
            "33 00 C8 00 13 00 00 00 00 00 01 00 72 01 00 70 07 00 00 00 07 00 31 2E 32 2E 33 2E 34 01 00 B8 0B "
            "01 00 01 00 71 09 00 00 00 01 00 01 00 00 00 01 00 78");
  EXPECT_EQ(hex(packed(startStun())),
            "36 00 C8 00 15 00 01 00 72 01 00 70 01 00 74 01 00 71 01 00 07 00 31 2E 32 2E 33 2E 34 01 00 B8 0B "
            "07 00 00 00 09 00 00 00 14 00 00 00 01 00 01 00 00 00 01 00 33");
  EXPECT_EQ(hex(packed(pingPeer())),
            "1F 00 C9 00 10 00 01 00 72 01 00 61 01 00 62 01 00 00 00 02 00 00 00 08 07 06 05 04 03 02 01");
  p_pong_peer2 pong;
  pong.ts = 1;
  EXPECT_EQ(hex(packed(pong)),
            "1C 00 C9 00 11 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00");
  EXPECT_EQ(hex(packed(peerAudio())),
            "1E 00 01 00 19 00 01 00 00 00 02 00 00 00 03 00 04 00 05 00 06 01 07 00 00 00 02 00 61 62");
  EXPECT_EQ(hex(packed(highVideo())),
            "1A 00 01 00 57 00 01 00 00 00 02 00 00 00 03 00 04 00 01 00 76 05 00 00 00 88");
}

// Any mutation either fails to read or reads to a message that packs and
// reads back to itself.
template <typename Message>
void mutationsReadBackStable(const Message& original, std::mt19937& rng) {
  const std::string bytes = packed(original);
  for (int i = 0; i < 400; ++i) {
    std::string mutated = bytes;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      size_t at = 2 + rng() % (mutated.size() - 2);
      mutated[at] = static_cast<char>(rng());
    }
    if (rng() % 3 == 0) mutated.resize(2 + rng() % (mutated.size() - 2));
    tavix::commons::unpacker up(mutated.data(), mutated.size());
    up.set_position(2);
    Message read;
    read.unmarshall(up);
    if (up.failed()) continue;
    const std::string again = packed(read);
    tavix::commons::unpacker up2(again.data(), again.size());
    up2.set_position(2);
    Message reread;
    reread.unmarshall(up2);
    ASSERT_FALSE(up2.failed());
    EXPECT_EQ(packed(reread), again);
  }
}

TEST(P2PWire, SeededMutationsReadBackStable) {
  std::mt19937 rng(20261227);
  mutationsReadBackStable(joinReply(), rng);
  mutationsReadBackStable(startStun(), rng);
  mutationsReadBackStable(pingPeer(), rng);
  mutationsReadBackStable(peerAudio(), rng);
  mutationsReadBackStable(highVideo(), rng);
}

}  // namespace
}  // namespace protocol_test
