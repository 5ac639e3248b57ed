// Audio between two engine users, each its own process on libKolvane.so,
// through the test service program: each process's stand-in media engine
// sends numbered 20 ms packets through the call once the other user joined,
// and counts what reaches it from the other. At least 95 % arrive in each
// direction, also while the media server drops a few per cent (the
// receivers ask for what they missed).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/tests/audio_heard.h"

#ifdef KOLVANE_ENGINE_USER

namespace tavix {
namespace testservice {
namespace {

constexpr long kPackets = 250;
constexpr long kAtLeast = (kPackets * 95 + 99) / 100;

class TwoUsersAudio : public TwoUsers {
 protected:
  // Whether the service logs a line starting with |prefix| within a
  // generous deadline.
  bool serviceLogged(const std::string& prefix) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& l : serviceLines()) {
        if (l.compare(0, prefix.size(), prefix) == 0) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void talkBothWays() {
    drainService();
    const std::vector<std::string> talk{"--audio-packets", std::to_string(kPackets)};
    auto first = user(11, 90, talk);
    auto second = user(22, 90, talk);
    AudioHeard a = ListenToAudio(*first, 11, 22, kPackets, kAtLeast);
    AudioHeard b = ListenToAudio(*second, 22, 11, kPackets, kAtLeast);
    for (const AudioHeard* h : {&a, &b}) {
      EXPECT_EQ(1, h->mediaEngines);
      EXPECT_TRUE(h->sentAll);
      EXPECT_GE(h->fromOther, kAtLeast);
      // Only numbered packets that were sent, and none of the own.
      EXPECT_LE(h->fromOther, kPackets);
      EXPECT_EQ(0, h->fromSelf);
    }
  }
};

TEST_F(TwoUsersAudio, AtLeastNinetyFivePerCentArriveEachWay) { talkBothWays(); }

TEST_F(TwoUsersAudio, AtLeastNinetyFivePerCentArriveWhileTheServerDropsSome) {
  service->send("loss 3");
  ASSERT_TRUE(service->waitFor("[media] dropping 3%"));
  talkBothWays();
  // The drops did happen: a receiver asked for audio it missed.
  EXPECT_TRUE(serviceLogged("[media] uri 26 "));
}

}  // namespace
}  // namespace testservice
}  // namespace tavix

#endif
