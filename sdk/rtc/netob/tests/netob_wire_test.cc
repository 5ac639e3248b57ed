// The packed status records read by a Python struct reader written from
// their layouts: every field of every record kind, lists included, lands
// where the reader expects it and the lengths add up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/protocol/netob_messages.h"
#include "tests/support/temp_dir.h"

namespace tavix {
namespace rtc {
namespace protocol {
namespace netob {
namespace {

// Two lowercase digits for each byte, high half first. Going through unsigned char matters: a
// negative char would shift to a negative index into `digits`.
std::string hex(const std::string& b) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Fields numbered 1, 2, 3, ... in wire order, so a misplaced one shows.
template <class... F>
uint32_t number(uint32_t start, F&... fields) {
  // The fold over the comma operator assigns strictly left to right, so the order of the arguments
  // is the numbering. The result is the next unused number, which lets a later call carry on where
  // this one stopped: number(1, a, b) sets 1 and 2 and returns 3.
  uint32_t n = start;
  ((fields = n++), ...);
  return n;
}

// Numbers the fields of the four records, writes them as hex lines, lets the Python reader decode
// them and compares selected fields. The arguments must be listed in wire order. A new field in
// the middle shifts every number after it in that record, so the expected values below move with
// it.
TEST(NetObWireTest, PythonReaderReadsEveryRecord) {
  p_lastmile_ob ob;
  // Seven fields take 1 to 7 and the nine below take 8 to 16, which leaves 17 as the next number
  // and 16 in `uQos`.
  uint32_t n = number(1, ob.uid, ob.seq, ob.codec, ob.sPkCount, ob.rPkCount, ob.netType, ob.poorDevice);
  n = number(n, ob.ob.PkLst, ob.ob.frameLst, ob.ob.rtt, ob.ob.jitter, ob.ob.frame_count, ob.ob.frame_interleave,
             ob.ob.maxLst, ob.ob.dQos, ob.ob.uQos);
  EXPECT_EQ(n, 17u);
  p_lastmile_video_ob v;
  // The thirteen fields up to `send.width` take 100 to 112, and the nine of `recv` take 113 to
  // 121.
  n = number(100, v.uid, v.seq, v.dQos, v.uQos, v.send.bwe, v.send.lost, v.send.rtt, v.send.kbps, v.send.fps,
             v.send.sendPk, v.send.qp, v.send.height, v.send.width);
  number(n, v.recv.lost3rd, v.recv.lost4th, v.recv.rtt, v.recv.kbps, v.recv.fps, v.recv.packets, v.recv.qp,
         v.recv.height, v.recv.width);
  p_lastmile_audio_stat a;
  // Eleven fields take 200 to 210, so the first list entry starts at 211.
  n = number(200, a.uid, a.seq, a.dQos, a.uQos, a.send.codec, a.send.frame_count, a.send.frame_interleave,
             a.send.sPkCount, a.send.netType, a.send.poorDevice, a.send.cpu);
  for (int i = 0; i < 2; ++i) {
    p_network_audio_recv_stat r;
    n = number(n, r.uid, r.PkLst, r.frameLst, r.rtt, r.jitter);
    // Two zero words sit between `jitter` and `maxLst` on the wire. They get no number, so
    // `maxLst` follows `jitter` directly in the count: the entries run 211 to 216 and 217 to 222.
    r.maxLst = n++;
    a.recv.push_back(r);
  }
  p_lastmile_video_stat s;
  // Takes 300 to 312; the fifteen fields of the single list entry then take 313 to 327.
  n = number(300, s.uid, s.seq, s.dQos, s.uQos, s.send.bwe, s.send.lost, s.send.rtt, s.send.kbps, s.send.fps,
             s.send.sendPk, s.send.qp, s.send.height, s.send.width);
  p_network_video_recv_stat r;
  number(n, r.uid, r.lost3rd, r.lost4th, r.rtt, r.kbps, r.qp, r.height, r.width, r.ex.streamType, r.ex.packets,
         r.ex.frames, r.ex.complete, r.ex.decSuc, r.ex.decFail, r.ex.render);
  s.recv.push_back(r);

  std::string dir = kolvane::test::MakeTempDir("netob_wire_");
  ASSERT_FALSE(dir.empty());
  {
    // The inner scope closes the file before the reader starts; without it, buffered lines could
    // still be missing on disk.
    std::ofstream f(dir + "/records");
    f << "ob " << hex(pack_to_string(ob)) << "\n";
    f << "video " << hex(pack_to_string(v)) << "\n";
    f << "audio_stat " << hex(pack_to_string(a)) << "\n";
    f << "video_stat " << hex(pack_to_string(s)) << "\n";
  }
  std::string script = std::string(KOLVANE_SOURCE_DIR) + "/sdk/rtc/netob/tests/netob_wire.py";
  std::string cmd = "/usr/bin/python3 " + script + " " + dir + "/records " + dir + "/fields";
  // A failed reader ends the test here, before its output is opened.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::map<std::string, std::map<std::string, uint32_t>> read;
  std::ifstream in(dir + "/fields");
  std::string line;
  // A line holds the record's name and then words of the form field=value, split at the first
  // equals sign. The names carry their path, such as `recv[0].uid`.
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string name, kv;
    words >> name;
    while (words >> kv) read[name][kv.substr(0, kv.find('='))] = std::stoul(kv.substr(kv.find('=') + 1));
  }
  // Everything needed is in `read` by now, so the directory goes before the checks and a failed
  // check leaves nothing behind.
  kolvane::test::RemoveTree(dir);
  EXPECT_EQ(read["ob"]["length"], 70u);
  EXPECT_EQ(read["ob"]["uid"], 1u);
  EXPECT_EQ(read["ob"]["ob.uQos"], 16u);
  EXPECT_EQ(read["video"]["length"], 94u);
  EXPECT_EQ(read["video"]["send.width"], 112u);
  EXPECT_EQ(read["video"]["recv.width"], 121u);
  EXPECT_EQ(read["audio_stat"]["length"], 116u);
  EXPECT_EQ(read["audio_stat"]["send.cpu"], 210u);
  EXPECT_EQ(read["audio_stat"]["recv[0].uid"], 211u);
  EXPECT_EQ(read["audio_stat"]["recv[0].zero1"], 0u);
  EXPECT_EQ(read["audio_stat"]["recv[0].zero2"], 0u);
  EXPECT_EQ(read["audio_stat"]["recv[1].maxLst"], 222u);
  EXPECT_EQ(read["video_stat"]["length"], 120u);
  EXPECT_EQ(read["video_stat"]["send.width"], 312u);
  EXPECT_EQ(read["video_stat"]["recv[0].uid"], 313u);
  EXPECT_EQ(read["video_stat"]["recv[0].render"], 327u);
}

}  // namespace
}  // namespace netob
}  // namespace protocol
}  // namespace rtc
}  // namespace tavix
