/*
 * Pins the byte layout of the four status records by packing them, checking sizes and chosen
 * bytes, and reading them back. The helpers `packed` and `readBack` carry most round trips, and a
 * read counts as good only if it consumes every byte. The last test cuts a list short and expects
 * the read to fail with the list left empty.
 */
#include "sdk/protocol/netob_messages.h"

#include <gtest/gtest.h>

#include <string>

#include "sdk/commons/packer.h"

namespace tavix {
namespace rtc {
namespace protocol {
namespace netob {
namespace {

std::string packed(const commons::packet& m) { return pack_to_string(m); }

// Starts after the two length bytes and demands that nothing is left over, so a reader that skips
// a trailing field fails as well as one that runs past the end.
template <class P>
bool readBack(const std::string& bytes, P& out) {
  commons::unpacker up(bytes.data(), bytes.size());
  up.set_position(2);
  out.unmarshall(up);
  return up.ok() && up.remaining() == 0;
}

TEST(NetObMessagesTest, LastmileObIsSeventyBytes) {
  p_lastmile_ob m;
  m.uid = 7;
  m.ob.uQos = 9;
  std::string b = packed(m);
  ASSERT_EQ(b.size(), 70u);
  // The header, low bytes first: length 0x46, which is 70 and counts itself, then 0x63 and uri 2.
  EXPECT_EQ(std::string(b.data(), 6), std::string("\x46\x00\x63\x00\x02\x00", 6));
  // The body starts at byte 6, and its sixteen 4-byte fields make up the rest: 6 + 16 * 4 = 70.
  // The last one therefore starts at 66.
  EXPECT_EQ(static_cast<uint8_t>(b[6]), 7);
  EXPECT_EQ(static_cast<uint8_t>(b[66]), 9);  // uQos is the last field
  p_lastmile_ob r;
  ASSERT_TRUE(readBack(b, r));
  EXPECT_EQ(r.uid, 7u);
  EXPECT_EQ(r.ob, m.ob);
}

TEST(NetObMessagesTest, SizesOfEveryRecord) {
  p_lastmile_video_ob v;
  EXPECT_EQ(packed(v).size(), 94u);
  p_lastmile_audio_stat a;
  std::string b = packed(a);
  ASSERT_EQ(b.size(), 52u);
  // An empty list still costs its 2-byte count, the last two bytes here. Each audio entry adds 32
  // bytes, so two entries give 52 + 64 = 116.
  EXPECT_EQ(b.substr(50), std::string("\0\0", 2));
  a.recv.resize(2);
  a.recv[0].uid = 3;
  a.recv[1].maxLst = 4;
  EXPECT_EQ(packed(a).size(), 116u);
  p_lastmile_video_stat s;
  s.recv.resize(1);
  // The empty record takes 60 bytes and one entry another 60.
  EXPECT_EQ(packed(s).size(), 120u);
}

TEST(NetObMessagesTest, EveryFieldRoundTrips) {
  p_lastmile_audio_stat a;
  // Distinct values let two swapped fields show up as a mismatch.
  a.uid = 1, a.seq = 2, a.dQos = 3, a.uQos = 4;
  a.send = {5, 6, 7, 8, 9, 10, 11};
  // The sixth and seventh members stay 0 because the wire carries zeros in those two places.
  a.recv.push_back({12, 13, 14, 15, 16, 0, 0, 17});
  a.recv.push_back({18, 19, 20, 21, 22, 0, 0, 23});
  p_lastmile_audio_stat ar;
  ASSERT_TRUE(readBack(packed(a), ar));
  EXPECT_EQ(ar.seq, 2u);
  EXPECT_EQ(ar.send, a.send);
  EXPECT_EQ(ar.recv, a.recv);

  p_lastmile_video_stat s;
  s.uid = 1, s.uQos = 4;
  s.send = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  p_network_video_recv_stat e{};
  e.uid = 5, e.width = 640, e.ex.render = 30;
  s.recv.push_back(e);
  p_lastmile_video_stat sr;
  ASSERT_TRUE(readBack(packed(s), sr));
  EXPECT_EQ(sr.send, s.send);
  EXPECT_EQ(sr.recv, s.recv);

  p_lastmile_video_ob v;
  v.seq = 99;
  v.recv.kbps = 321;
  p_lastmile_video_ob vr;
  ASSERT_TRUE(readBack(packed(v), vr));
  EXPECT_EQ(vr.recv, v.recv);
  EXPECT_EQ(vr.seq, 99u);
}

TEST(NetObMessagesTest, ListLongerThanTheBytesLeftFails) {
  p_lastmile_audio_stat a;
  a.recv.resize(3);
  std::string b = packed(a);
  // The full record is 52 + 3 * 32 = 148 bytes, so 147 still hold two whole entries. The list must
  // come back empty all the same: a failed list is dropped as a whole, not kept in part.
  b.resize(b.size() - 1);  // the third entry is cut
  p_lastmile_audio_stat r;
  commons::unpacker up(b.data(), b.size());
  up.set_position(2);
  r.unmarshall(up);
  EXPECT_TRUE(up.failed());
  EXPECT_TRUE(r.recv.empty());
}

}  // namespace
}  // namespace netob
}  // namespace protocol
}  // namespace rtc
}  // namespace tavix
