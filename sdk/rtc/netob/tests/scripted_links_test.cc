// Scripted links on the simulated clock: a seeded script of status cycles
// drives the communication observer through its signals and peer records,
// and an independent model of the observer's rules (tactics_model.py)
// replays the same script. Both write one line per cycle; they must agree
// at every line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/rtc/netob/tests/netob_fixture.h"
#include "tests/support/temp_dir.h"

namespace tavix {
namespace rtc {
namespace netob {
namespace {

using testing::lastmileOb;
using testing::NetObCall;

// One status cycle's input. `l1` and `l2` hold loss up, loss down and round-trip time for link 1
// and link 2; the fields after `record` describe the peer's record and are used by the C++ run
// only when `record` is true.
struct Cycle {
  std::string event = "none";  // none, poor, web, video
  uint32_t l1[3] = {0, 0, 0};
  uint32_t l2[3] = {0, 0, 0};
  bool record = false;
  uint32_t uid = 9, netType = 2, pkLst = 0, frameLst = 0, dQos = 0, uQos = 0, poor = 0;
};

struct Script {
  std::string config;  // empty: the built-in tables
  int localNet = 2;
  std::vector<Cycle> cycles;
};

// Builds the same script for the same seed on any standard library: the output of mt19937 is fixed
// by the standard, and the values are cut with remainders rather than with distributions, whose
// results are not. Each draw moves the generator on, so adding, removing or reordering one changes
// everything after it.
Script makeScript(uint32_t seed, int count, int localNet, const std::string& config, int videoAt, int poorAt,
                  int webAt) {
  std::mt19937 r(seed);
  Script s;
  s.config = config;
  s.localNet = localNet;
  uint32_t base1 = 0, base2 = 0, rttBase = 100;
  // Type 2 fills three of the eight places and so turns up more often than the others.
  const uint32_t netTypes[] = {2, 2, 2, 3, 4, 5, 0, 1};
  for (int i = 0; i < count; ++i) {
    // Fresh base levels every 40 cycles give stretches of steady conditions with jumps between
    // them; 5000 cycles see 125 such levels.
    if (i % 40 == 0) {
      base1 = r() % 41;
      base2 = r() % 41;
      rttBase = 20 + r() % 781;
    }
    Cycle c;
    // A cycle carries one event, so if two of the positions were equal, the later assignment would
    // win.
    if (i == videoAt) c.event = "video";
    if (i == poorAt) c.event = "poor";
    if (i == webAt) c.event = "web";
    auto noisy = [&](uint32_t b) {
      // Adds -5 to 5 in signed arithmetic, then clamps to 0 to 40. A base of 2 with the lowest
      // draw gives -3 and becomes 0, where unsigned arithmetic would wrap to a huge loss.
      int v = static_cast<int>(b) + static_cast<int>(r() % 11) - 5;
      return static_cast<uint32_t>(std::min(40, std::max(0, v)));
    };
    c.l1[0] = noisy(base1);
    c.l1[1] = noisy(base1 / 2);
    // The base reaches 800 and the extra 39, so the cap is needed to hold the value at 800.
    c.l1[2] = std::min<uint32_t>(800, rttBase + r() % 40);
    c.l2[0] = noisy(base2);
    c.l2[1] = noisy(base2 / 2);
    c.l2[2] = std::min<uint32_t>(800, rttBase + r() % 40);
    if (r() % 3 != 0) {
      c.record = true;
      // About one record in fifty names uid 11, although runScript hands over every record as
      // coming from 9. Both sides have to treat the mismatch alike.
      c.uid = r() % 50 == 0 ? 11 : 9;
      c.netType = netTypes[r() % 8];
      c.pkLst = r() % 41;
      c.frameLst = r() % 41;
      // Mostly 0 to 40, with about one in twenty set to 101, just above 100, so that the
      // out-of-range case is compared too.
      c.dQos = r() % 20 == 0 ? 101 : r() % 41;
      c.uQos = r() % 20 == 0 ? 101 : r() % 41;
      c.poor = r() % 400 == 0 ? 1 : 0;
    }
    s.cycles.push_back(c);
  }
  return s;
}

// The word order is the contract with the Python model and has to change on both sides together.
// The record's fields are written even when the flag before them is 0, so every cycle line has the
// same 16 words.
void writeScript(const Script& s, const std::string& path) {
  std::ofstream f(path);
  // An empty configuration becomes a dash so that the line keeps a value. The text itself must not
  // contain a line break, as it shares the line with its keyword.
  f << "config " << (s.config.empty() ? "-" : s.config) << "\n";
  f << "localnet " << s.localNet << "\n";
  for (const Cycle& c : s.cycles) {
    f << "cycle " << c.event << " " << c.l1[0] << " " << c.l1[1] << " " << c.l1[2] << " " << c.l2[0] << " "
      << c.l2[1] << " " << c.l2[2] << " " << (c.record ? 1 : 0) << " " << c.uid << " " << c.netType << " "
      << c.pkLst << " " << c.frameLst << " " << c.dQos << " " << c.uQos << " " << c.poor << "\n";
  }
}

// One line per cycle: the choice's loss (or -), the tactic in force and its
// tag, its hold, the options applied so far, the copies of the cycle's
// status record, the application's grades and the dual-link actions so far.
std::vector<std::string> runScript(const Script& s) {
  NetObCall call(0, 1, s.config);
  // Set after the call has started but before linkUp() reports the links.
  call.host.netType = s.localNet;
  call.linkUp();
  NetObserverBase& ob = call.ob();
  std::vector<std::string> out;
  size_t applied = 0;
  for (const Cycle& c : s.cycles) {
    // Events go out before the cycle's samples and record, so a switch they cause already applies
    // to this cycle.
    if (c.event == "video") call.call->signals().videoStat.emit(protocol::PVideoStats{});
    if (c.event == "poor") {
      signal::EndpointQualityData q;
      q.cpu = 4;
      call.call->signals().endpointQuality.emit(q);
    }
    if (c.event == "web") call.call->signals().webSdkPeerJoined.emit(21);
    call.sample(1, c.l1[0], c.l1[1], static_cast<int32_t>(c.l1[2]));
    // Link 2 is sampled only while the observer runs two audio links; the script holds its values
    // for every cycle regardless.
    if (ob.isDualAudioLink()) call.sample(2, c.l2[0], c.l2[1], static_cast<int32_t>(c.l2[2]));
    // Taken before the record, the grading and the status cycle, so a choice made in any of the
    // three counts for this line.
    uint32_t choices = ob.choiceCount();
    if (c.record) {
      ob.onRecvNetObPayload(9, lastmileOb(c.uid, c.netType, c.pkLst, c.frameLst, c.dQos, c.uQos, c.poor));
    }
    // Cleared just before the direct onCallStat() call and copied right after it, so grades
    // reported while time advances stay out of this line.
    call.factory.stats.clear();
    ob.onCallStat();
    std::vector<testing::NetworkStat> grades = call.factory.stats;
    // Leaves only what this cycle sends, which makes the count of records below the number of
    // copies of a single status record.
    call.factory.sent.broadcasts.clear();
    call.sim.advance(NetObserverBase::kStatusIntervalMs);
    size_t copies = call.sentRecords().size();
    // Counts only options that name a codec. The list is emptied afterwards because `applied` is a
    // running total and would otherwise count old entries again.
    for (const auto& o : call.fakeMedia().audioOptions) applied += o.codec != nullptr ? 1 : 0;
    call.fakeMedia().audioOptions.clear();
    const LastMileTactics& t = ob.currentTactic();
    std::ostringstream line;
    // The loss is printed only if a choice was made in this cycle; otherwise a dash takes its
    // place, so an old value is not mistaken for a new one.
    line << (ob.choiceCount() != choices ? std::to_string(ob.lastChoiceLoss()) : std::string("-")) << " "
         << t.codec << " " << t.frame_count << " " << t.frame_interleave << " " << t.min_jitter << " "
         << (t.ext.empty() ? "-" : t.ext) << " " << (ob.holdUntil() == 0 ? 0
                                                                  : static_cast<int64_t>(ob.holdUntil()) -
                                                                        static_cast<int64_t>(call.sim.steady_ms()))
         << " " << applied << " " << copies << " grades";
    for (const auto& st : grades) line << " " << st.uid << ":" << st.tx << ":" << st.rx;
    // Both numbers are totals since the start of the call, which is why agreeWithModel can read
    // them from the last line alone.
    line << " dual " << call.factory.links.maxCounts.size() << " " << call.factory.links.shutdowns.size();
    out.push_back(line.str());
  }
  return out;
}

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream f(path);
  std::vector<std::string> lines;
  std::string l;
  while (std::getline(f, l)) lines.push_back(l);
  return lines;
}

// Writes the script, has the model replay it, runs the observer on the same script and compares
// line by line. `minOpens` is the least number of link-count requests the script must provoke. The
// early checks return before the directory is removed, so after a failed model run the script is
// still on disk.
void agreeWithModel(const Script& s, const std::string& name, int minOpens) {
  std::string dir = kolvane::test::MakeTempDir("netob_script_");
  ASSERT_FALSE(dir.empty());
  std::string script = dir + "/" + name + ".script";
  std::string expected = dir + "/" + name + ".model";
  writeScript(s, script);
  std::string model = std::string(KOLVANE_SOURCE_DIR) + "/sdk/rtc/netob/tests/tactics_model.py";
  std::string cmd = "/usr/bin/python3 " + model + " " + script + " " + expected;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<std::string> want = readLines(expected);
  std::vector<std::string> got = runScript(s);
  ASSERT_EQ(want.size(), got.size());
  int shown = 0;
  // Stops after five differences, since one early divergence tends to spoil the lines after it.
  for (size_t i = 0; i < got.size() && shown < 5; ++i) {
    if (want[i] != got[i]) {
      ADD_FAILURE() << name << " cycle " << i << "\n model: " << want[i] << "\n   c++: " << got[i];
      ++shown;
    }
  }
  kolvane::test::RemoveTree(dir);
  // The script must reach every kind of step, or agreeing proves little.
  std::set<std::string> tags;
  size_t choices = 0;
  for (const std::string& l : got) {
    // Picks the first six words of the line as runScript writes them; a new column before the tag
    // has to be read here too.
    std::istringstream in(l);
    std::string loss, codec, frames, inter, jitter, tag;
    in >> loss >> codec >> frames >> inter >> jitter >> tag;
    tags.insert(tag);
    choices += loss != "-" ? 1 : 0;
  }
  EXPECT_GE(tags.size(), 4u) << name;
  EXPECT_GT(choices, 1000u) << name;
  // The six characters of the search text are skipped, which leaves the two totals at the front.
  std::istringstream last(got.back().substr(got.back().find(" dual ") + 6));
  int opens = 0, closes = 0;
  last >> opens >> closes;
  EXPECT_GE(opens, minOpens) << name;
  // One fewer than the opens, because the last second link may still be up when the script ends.
  EXPECT_GE(closes, minOpens - 1) << name;
}

TEST(ScriptedLinksTest, BuiltInTablesAgreeWithTheModel) {
  agreeWithModel(makeScript(20261227, 5000, 2, "", 1500, 3000, 4200), "builtin", 1);
}

// The configuration's adjacent literals join into one line, as writeScript needs. Its entries
// include empty strings for some conditions, and both sides must read those the same way. The
// local network is type 4 here instead of 2, and the poor-device event comes before the video one.
TEST(ScriptedLinksTest, ConfiguredTablesWithEmptyStringsAgreeWithTheModel) {
  const std::string config =
      R"({"version":"scripted","goodDaulLink":15,"badDUalLink":30,"beckon":[)"
      R"({"codec":"QELT","lost_3rd_min":0,"lost_3rd_max":12,"frame_count":2,"frame_interleave":1,)"
      R"("silence_duration":10,"min_jitter":50},)"
      R"({"verdon":"","version":"2.9","local_net_type":"3G","peer_net_type":"","codec":"SILK","lost_3rd_min":12,)"
      R"("lost_3rd_max":99,"frame_count":3,"frame_interleave":2,"silence_duration":20,"min_jitter":150},)"
      R"({"local_net_type":"3G/4G","peer_net_type":"WIFI/2G","codec":"ZUBE","lost_3rd_min":12,"lost_3rd_max":50,)"
      R"("frame_count":5,"frame_interleave":3,"silence_duration":15,"min_jitter":700}],)"
      R"("beckonVideo":[{"codec":"QELT","lost_3rd_min":0,"lost_3rd_max":25,"frame_count":4,"silence_duration":8},)"
      R"({"peer_net_type":"NULL","codec":"ZUBE","lost_3rd_min":25,"lost_3rd_max":99,"frame_count":8,)"
      R"("frame_interleave":4,"silence_duration":12,"min_jitter":20000}],)"
      R"("beckonPoorDev":[{"codec":"ZUBE","lost_3rd_min":0,"lost_3rd_max":40,"frame_count":6,"frame_interleave":2,)"
      R"("silence_duration":6,"min_jitter":400}]})";
  agreeWithModel(makeScript(7, 5000, 4, config, 3500, 1200, 4700), "configured", 3);
}

// The broadcaster: per cycle a video report with a bandwidth estimate
// (capped at 80 to 1200 kbit/s) and a sent bitrate, a media-server sample,
// the application's grades, then the status cycle; each line gives the
// frame rates the ladder set so far (the last and how many), its level, the
// grades and the copies of the status record.
std::vector<std::string> runBroadcaster(int videoProfile, uint32_t seed, int count, const std::string& script) {
  // Profile 1 with role 1 makes the factory create the broadcasting observer.
  NetObCall call(1, 1, "", videoProfile);
  call.linkUp();
  NetObserverBase& ob = call.ob();
  protocol::PAudioReport_v4 peer;
  peer.peerUid = 9;
  call.call->signals().audioStat.emit(peer, signal::AudioReportData2{});
  std::mt19937 r(seed);
  // The script is written while the cycles run and is closed when this function returns, so the
  // model can be started only after that.
  std::ofstream f(script);
  f << "broadcast " << videoProfile << "\n";
  uint32_t cap = 600;
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    // A new ceiling every 25 cycles, from 80 to 1200, pushes the ladder both ways.
    if (i % 25 == 0) cap = 80 + r() % 1121;
    // The subtraction cannot wrap: the lowest ceiling, 80, less the largest draw, 59, is still 21.
    uint32_t bwe = std::max<uint32_t>(10, cap - r() % 60);
    // The sent bitrate is held to the estimate, so the script contains no cycle that sends more
    // than the estimate allows.
    uint32_t sent = std::min<uint32_t>(bwe, 100 + r() % 900);
    uint32_t upA = r() % 30, downA = r() % 30, upV = r() % 25, downV = r() % 25, rtt = 20 + r() % 781;
    f << "cycle " << bwe << " " << sent << " " << upA << " " << downA << " " << upV << " " << downV << " " << rtt
      << "\n";
    protocol::PVideoStats stats;
    stats.local.value17 = bwe;
    stats.local.sentBitrate = sent;
    call.call->signals().videoStat.emit(stats);
    // Audio and video loss are set separately, while the overall loss fields keep their defaults;
    // sample() could not express that.
    signal::VosQosData d;
    d.audioTxLost = upA;
    d.audioRxLost = downA;
    d.videoTxLost = upV;
    d.videoRxLost = downV;
    d.rtt = static_cast<int32_t>(rtt);
    call.call->signals().vosQosStat.emit(1, d);
    call.factory.stats.clear();
    ob.onCallStat();
    std::vector<testing::NetworkStat> grades = call.factory.stats;
    call.factory.sent.broadcasts.clear();
    call.sim.advance(NetObserverBase::kStatusIntervalMs);
    size_t copies = call.sentRecords().size();
    std::vector<int> rates;
    // The options are not cleared between cycles, so this walks every one since the start and the
    // count is a running total. Options with a negative rate are passed over.
    for (const auto& o : call.fakeMedia().videoOptions) {
      if (o.adjustedFrameRate >= 0) rates.push_back(o.adjustedFrameRate);
    }
    std::ostringstream line;
    line << "fps " << (rates.empty() ? -1 : rates.back()) << " " << rates.size() << " level " << ob.videoLevel()
         << " copies " << copies << " grades";
    for (const auto& st : grades) line << " " << st.uid << ":" << st.tx << ":" << st.rx;
    out.push_back(line.str());
  }
  return out;
}

TEST(ScriptedLinksTest, BroadcasterLadderAgreesWithTheModel) {
  for (int profile : {38, 35, 52}) {  // 360P at 15 fps, 240P at 30 fps, 720P at 30 fps
    std::string dir = kolvane::test::MakeTempDir("netob_script_");
    ASSERT_FALSE(dir.empty());
    std::string script = dir + "/broadcast.script", expected = dir + "/broadcast.model";
    // The observer has to run first here, because that run writes the script the model reads. The
    // seed differs by profile, 1038 for profile 38.
    std::vector<std::string> got = runBroadcaster(profile, 1000 + profile, 1000, script);
    std::string model = std::string(KOLVANE_SOURCE_DIR) + "/sdk/rtc/netob/tests/tactics_model.py";
    std::string cmd = "/usr/bin/python3 " + model + " " + script + " " + expected;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<std::string> want = readLines(expected);
    kolvane::test::RemoveTree(dir);
    ASSERT_EQ(want.size(), got.size());
    int shown = 0;
    std::set<std::string> levels;
    for (size_t i = 0; i < got.size(); ++i) {
      // Nine characters cover " level ", the digit and the space after it, so the set collects the
      // distinct single-digit levels.
      levels.insert(got[i].substr(got[i].find(" level "), 9));
      // The counter moves only on a mismatch. Output stops after five, but the loop goes on so
      // that `levels` sees every line.
      if (want[i] != got[i] && shown++ < 5) {
        ADD_FAILURE() << "profile " << profile << " cycle " << i << "\n model: " << want[i] << "\n   c++: " << got[i];
      }
    }
    // Fewer than four distinct levels would mean the script hardly moved the ladder, and agreement
    // would then say little.
    EXPECT_GE(levels.size(), 4u) << profile;
  }
}

}  // namespace
}  // namespace netob
}  // namespace rtc
}  // namespace tavix
