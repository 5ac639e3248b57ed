// Audio between two engine users, each its own process on libKolvane.so,
// carried by the module's own media-engine bridge: each process lends the
// chat engine its test audio engine (--test-audio), which hands the bridge
// numbered 20 ms frames from a capture thread once the other user joined and
// counts what the bridge delivers to it. At least 95 % arrive each way, in
// the clear and with the packet encryption on (the intake then runs on the
// bridge's receive workers).
#include <gtest/gtest.h>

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
