#include "sdk/rtc/netob/tactics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/rtc/netob/tests/log_lines.h"

namespace tavix {
namespace rtc {
namespace netob {
namespace {

TacticsTable builtIn(const TacticsPolicy& policy = kCommunicationTactics) {
  TacticsTable t(policy);
  t.initTactics();
  t.parseConfig("");
  return t;
}

LastMileTactics key(const std::string& local, const std::string& peer) {
  LastMileTactics k;
  k.local_net_type = local;
  k.peer_net_type = peer;
  return k;
}

// The row of |list| that |chosen| copies, 1-based; 0 for none.
size_t rowOf(const std::vector<LastMileTactics>& list, LastMileTactics chosen) {
  chosen.ext.clear();
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == chosen) return i + 1;
  }
  return 0;
}

TEST(TacticsTableTest, BuiltInListsHoldTheirRowsInBothObservers) {
  for (const TacticsPolicy* p : {&kCommunicationTactics, &kBroadcastingTactics}) {
    TacticsTable t = builtIn(*p);
    EXPECT_EQ(t.beckon.size(), 15u);
    EXPECT_EQ(t.beckonVideo.size(), 13u);
    EXPECT_EQ(t.beckonPoorDev.size(), 4u);
    EXPECT_EQ(t.beckon[13].lost_3rd_min, 14u);
    EXPECT_EQ(t.beckonVideo[11].peer_net_type, "2G");
    EXPECT_EQ(t.beckonPoorDev[3].frame_interleave, 0u);
  }
}

TEST(TacticsTableTest, ResetRow) {
  LastMileTactics t("a", "b", "c", "d", "e", 1, 2, 3, 4, 6, 7);
  t.ext = "x";
  t.reset();
  EXPECT_EQ(t, LastMileTactics("default", "default", "NULL", "NULL", "ZUBE", 0, 0, 1, 0, 5, 0));
  EXPECT_EQ(t.ext, "");
}

TEST(TacticsTableTest, AudioModeBandsAndKeys) {
  TacticsTable t = builtIn();
  TacticsState s;
  struct Case {
    const char* local;
    const char* peer;
    uint32_t loss;
    size_t row;
  } cases[] = {
      {"WIFI", "WIFI", 30, 2}, {"WIFI", "WIFI", 31, 3}, {"3G", "2G", 15, 13}, {"3G", "2G", 16, 14},
      {"WIFI", "WIFI", 0, 1},  {"WIFI", "WIFI", 150, 3}, {"2G", "WIFI", 10, 10}, {"4G", "3G", 20, 5},
      {"NULL", "4G", 40, 9},   {"2G", "2G", 99, 12},
  };
  for (const Case& c : cases) {
    LastMileTactics k = key(c.local, c.peer);
    ASSERT_TRUE(t.getLastMileTactics(c.loss, s, k)) << c.local << "/" << c.peer << " " << c.loss;
    EXPECT_EQ(rowOf(t.beckon, k), c.row) << c.local << "/" << c.peer << " " << c.loss;
    EXPECT_EQ(k.ext, "audioMode");
  }
}

TEST(TacticsTableTest, EveryKeyPairAndLossFindsARowInAudioAndVideoLists) {
  TacticsTable t = builtIn();
  const char* words[] = {"WIFI", "2G", "3G", "4G", "NULL"};
  for (const char* l : words) {
    for (const char* p : words) {
      for (uint32_t loss = 1; loss <= 99; ++loss) {
        TacticsState audio;
        LastMileTactics k = key(l, p);
        EXPECT_TRUE(t.getLastMileTactics(loss, audio, k)) << l << p << loss;
        TacticsState video;
        video.sendingVideo = true;
        k = key(l, p);
        EXPECT_TRUE(t.getLastMileTactics(loss, video, k)) << l << p << loss;
      }
    }
  }
}

TEST(TacticsTableTest, WebModeKeepsTheCallersOtherFields) {
  TacticsTable t = builtIn();
  TacticsState s;
  s.webModePeer = true;
  s.localPoorDevice = true;
  s.sendingVideo = true;
  LastMileTactics k = key("WIFI", "WIFI");
  k.silence_duration = 77;
  k.lost_3rd_min = 3;
  k.lost_3rd_max = 4;
  ASSERT_TRUE(t.getLastMileTactics(50, s, k));
  EXPECT_EQ(k.codec, "OPUS");
  EXPECT_EQ(k.frame_count, 1u);
  EXPECT_EQ(k.frame_interleave, 0u);
  EXPECT_EQ(k.min_jitter, 100u);
  EXPECT_EQ(k.ext, "webModePeer");
  EXPECT_EQ(k.silence_duration, 77u);
  EXPECT_EQ(k.lost_3rd_min, 3u);
  EXPECT_EQ(k.lost_3rd_max, 4u);
}

TEST(TacticsTableTest, PoorDeviceIgnoresKeys) {
  TacticsTable t = builtIn();
  TacticsState s;
  s.localPoorDevice = true;
  LastMileTactics k = key("nothing", "matches");
  k.verdon = "zzz";
  ASSERT_TRUE(t.getLastMileTactics(40, s, k));
  EXPECT_EQ(rowOf(t.beckonPoorDev, k), 3u);
  EXPECT_EQ(k.ext, "poorDeviceLocal");
  s.localPoorDevice = false;
  s.peerPoorDevice = true;
  k = key("WIFI", "WIFI");
  ASSERT_TRUE(t.getLastMileTactics(40, s, k));
  EXPECT_EQ(k.ext, "poorDevicePeer");
}

TEST(TacticsTableTest, VideoModeSendAndReceive) {
  TacticsTable t = builtIn();
  TacticsState s;
  s.sendingVideo = true;
  LastMileTactics k = key("3G", "2G");
  ASSERT_TRUE(t.getLastMileTactics(10, s, k));
  EXPECT_EQ(rowOf(t.beckonVideo, k), 12u);
  EXPECT_EQ(k.ext, "sendVideoMode");
  s.sendingVideo = false;
  s.videoStatSeen = true;
  k = key("3G", "2G");
  ASSERT_TRUE(t.getLastMileTactics(10, s, k));
  EXPECT_EQ(rowOf(t.beckonVideo, k), 12u);
  EXPECT_EQ(k.ext, "recvVideoMode");
}

TEST(TacticsTableTest, AudioModeRefusesMoreThanFiveUsers) {
  TacticsTable t = builtIn();
  TacticsState s;
  s.peerCount = 6;
  LastMileTactics k = key("WIFI", "WIFI");
  LastMileTactics before = k;
  EXPECT_FALSE(t.getLastMileTactics(10, s, k));
  EXPECT_EQ(k, before);
  s.peerCount = 5;
  EXPECT_TRUE(t.getLastMileTactics(10, s, k));
}

TEST(TacticsTableTest, AppIdAndVersionMustBeContainedInDefault) {
  TacticsTable t = builtIn();
  TacticsState s;
  LastMileTactics k = key("WIFI", "WIFI");
  k.verdon = "0123456789abcdef";
  k.version = "2.1.0";
  EXPECT_FALSE(t.getLastMileTactics(10, s, k));
  k.version = "default";
  EXPECT_FALSE(t.getLastMileTactics(10, s, k));
  k.verdon = "default";
  EXPECT_TRUE(t.getLastMileTactics(10, s, k));
}

TEST(TacticsTableTest, CodecCodesAndNetTypeWords) {
  TacticsTable comm = builtIn(kCommunicationTactics);
  TacticsTable bc = builtIn(kBroadcastingTactics);
  struct Case {
    const char* name;
    uint32_t comm, bc;
  } cases[] = {{"QELT", 85, 85}, {"ZUBE", 82, 82}, {"OPUS", 120, 120}, {"SILK", 83, 83},
               {"HWAAC", 0, 77}, {"HEAAC", 0, 79}, {"opus", 0, 0},     {"", 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(comm.codecCode(c.name), c.comm) << c.name;
    EXPECT_EQ(bc.codecCode(c.name), c.bc) << c.name;
  }
  const char* words[] = {"NULL", "NULL", "WIFI", "2G", "3G", "4G", "NULL"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(netTypeWord(i), words[i]) << i;
  EXPECT_EQ(netTypeWord(-1), "NULL");
}

TEST(TacticsConfigTest, NoConfigurationKeepsDefaultsAndLogsTheBeckonError) {
  LogLines logs;
  TacticsTable c = builtIn(kCommunicationTactics);
  TacticsTable b = builtIn(kBroadcastingTactics);
  EXPECT_EQ(c.configVersion, "20150101-0000");
  EXPECT_TRUE(c.allowDualLink);
  EXPECT_EQ(c.goodDualLink, 20u);
  EXPECT_EQ(c.badDualLink, 40u);
  EXPECT_EQ(b.badDualLink, 30u);
  EXPECT_EQ(logs.count("[tactics] parse config for beckon error for tactics size:15"), 2);
}

TEST(TacticsConfigTest, ArraysFormAChain) {
  LogLines logs;
  TacticsTable t(kCommunicationTactics);
  t.initTactics();
  t.parseConfig(R"({"beckon":[{"codec":"A","lost_3rd_min":0,"lost_3rd_max":50},{"codec":"B"}],
                   "beckonPoorDev":[]})");
  ASSERT_EQ(t.beckon.size(), 2u);
  EXPECT_EQ(t.beckon[0].codec, "A");
  EXPECT_EQ(t.beckon[0].verdon, "");
  EXPECT_EQ(t.beckon[1].silence_duration, 0u);
  EXPECT_EQ(t.beckon[1].frame_count, 0u);
  EXPECT_EQ(t.beckonVideo.size(), 13u);
  EXPECT_EQ(t.beckonPoorDev.size(), 4u);
  EXPECT_EQ(logs.count("[tactics] parse config for beckonVideo error for tactics size:13"), 1);
  EXPECT_EQ(logs.count("[tactics] beckon, verdon: version: localnet: peerNet: lostMin:0 lostMax:50, codec:A"), 1);

  // A row with only a codec and its band matches every key.
  TacticsState s;
  LastMileTactics k = key("anything", "at all");
  k.verdon = "some app";
  k.version = "9.9";
  ASSERT_TRUE(t.getLastMileTactics(20, s, k));
  EXPECT_EQ(k.codec, "A");
}

TEST(TacticsConfigTest, FullChainAndEmptyArrayClears) {
  LogLines logs;
  TacticsTable t(kCommunicationTactics);
  t.initTactics();
  t.parseConfig(R"({"beckon":[],"beckonVideo":[{"codec":"V"}],"beckonPoorDev":[1,"x"]})");
  EXPECT_TRUE(t.beckon.empty());
  ASSERT_EQ(t.beckonVideo.size(), 1u);
  ASSERT_EQ(t.beckonPoorDev.size(), 2u);
  EXPECT_EQ(t.beckonPoorDev[0].codec, "");  // not an object: empty strings, zeros
  EXPECT_EQ(logs.count("[tactics] parse config done: 0 1  2"), 1);
  EXPECT_EQ(logs.count("[tactics] benckonVideo, verdon:"), 1);
  EXPECT_EQ(logs.count("[tactics] benckonPoorDev, verdon:"), 2);
  TacticsState s;
  LastMileTactics k = key("WIFI", "WIFI");
  EXPECT_FALSE(t.getLastMileTactics(10, s, k));
}

TEST(TacticsConfigTest, TypedReadsFallBack) {
  TacticsTable t(kCommunicationTactics);
  t.initTactics();
  t.parseConfig(R"({"version":7,"allowDualLink":"no","goodDaulLink":"30","badDUalLink":12,
                   "GoodDaulLink":1})");
  EXPECT_EQ(t.configVersion, "20150101-0000");
  EXPECT_TRUE(t.allowDualLink);
  EXPECT_EQ(t.goodDualLink, 20u);
  EXPECT_EQ(t.badDualLink, 12u);
  t.parseConfig(R"({"version":"v2","allowDualLink":false,"goodDaulLink":0})");
  EXPECT_EQ(t.configVersion, "v2");
  EXPECT_FALSE(t.allowDualLink);
  EXPECT_EQ(t.goodDualLink, 0u);
  EXPECT_EQ(t.badDualLink, 40u);
  t.parseConfig("{ not json");
  EXPECT_EQ(t.beckon.size(), 15u);
}

TEST(TacticsConfigTest, NumbersConvertWithoutUndefinedBehaviour) {
  struct Case {
    double in;
    uint32_t out;
  } cases[] = {{-1, 4294967295u},   {4294967295.0, 4294967295u}, {4294967296.0, 0u}, {1e300, 4294967295u},
               {-1e300, 0u},        {12.9, 12u},                 {-0.5, 0u},         {3e9, 3000000000u}};
  for (const Case& c : cases) EXPECT_EQ(configNumber(c.in), c.out) << c.in;
  TacticsTable t(kCommunicationTactics);
  t.parseConfig(R"({"beckon":[{"frame_count":-1,"min_jitter":1e40}]})");
  ASSERT_EQ(t.beckon.size(), 1u);
  EXPECT_EQ(t.beckon[0].frame_count, 4294967295u);
  EXPECT_EQ(t.beckon[0].min_jitter, 4294967295u);
}

}  // namespace
}  // namespace netob
}  // namespace rtc
}  // namespace tavix
