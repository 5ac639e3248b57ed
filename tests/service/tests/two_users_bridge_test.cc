// Audio between two engine users, each its own process on libKolvane.so,
// carried by the module's own media-engine bridge: each process lends the
// chat engine its test audio engine (--test-audio), which hands the bridge
// numbered 20 ms frames from a capture thread once the other user joined and
// counts what the bridge delivers to it. At least 95 % arrive each way, in
// the clear and with the packet encryption on (the intake then runs on the
// bridge's receive workers). The engine's device warning, device change and
// speakers report reach the application as its callbacks, and the call
// statistics come every 2 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/service/tests/audio_heard.h"

#ifdef KOLVANE_ENGINE_USER

namespace tavix {
namespace testservice {
namespace {

constexpr long kPackets = 500;
constexpr long kAtLeast = (kPackets * 95 + 99) / 100;

class TwoUsersBridge : public TwoUsers {
 protected:
  void talkBothWays(const std::vector<std::string>& extra) {
    drainService();
    std::vector<std::string> talk{"--test-audio", std::to_string(kPackets)};
    talk.insert(talk.end(), extra.begin(), extra.end());
    auto first = user(11, 90, talk);
    auto second = user(22, 90, talk);
    AudioHeard a = ListenToAudio(*first, 11, 22, kPackets, kAtLeast);
    AudioHeard b = ListenToAudio(*second, 22, 11, kPackets, kAtLeast);
    for (const AudioHeard* h : {&a, &b}) {
      EXPECT_EQ(1, h->mediaEngines);
      EXPECT_TRUE(h->sentAll);
      EXPECT_GE(h->fromOther, kAtLeast);
      EXPECT_LE(h->fromOther, kPackets);
      EXPECT_EQ(0, h->fromSelf);
      // The test audio engine's notices a second into its talk reach the
      // application through the bridge.
      auto has = [h](const std::string& want) {
        return std::find(h->lines.begin(), h->lines.end(), want) != h->lines.end();
      };
      EXPECT_TRUE(has("warning 1019")) << "a device warning stays a warning";
      EXPECT_TRUE(has("device test-microphone 1 1"));
      EXPECT_TRUE(has("volume 120 0:120"));
      // The call statistics every 2 s.
      std::vector<long long> stats;
      for (const std::string& l : h->lines) {
        if (l.compare(0, 10, "rtc stats ") == 0) stats.push_back(std::atoll(l.c_str() + 10));
      }
      ASSERT_GE(stats.size(), 3u);
      for (size_t i = 1; i < stats.size(); ++i) {
        const long long gap = stats[i] - stats[i - 1];
        EXPECT_GE(gap, 1500) << "statistics " << i;
        EXPECT_LE(gap, 3000) << "statistics " << i;
      }
    }
  }
};

TEST_F(TwoUsersBridge, AtLeastNinetyFivePerCentArriveEachWayInTheClear) { talkBothWays({}); }

TEST_F(TwoUsersBridge, AtLeastNinetyFivePerCentArriveEachWayEncrypted) {
  talkBothWays({"--param", "{\"rtc.encryption.master_key\":\"kolvane bridge secret\"}"});
}

}  // namespace
}  // namespace testservice
}  // namespace tavix

#endif
