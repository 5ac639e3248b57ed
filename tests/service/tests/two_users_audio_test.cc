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

#include "tests/service/tests/two_users.h"

#ifdef KOLVANE_ENGINE_USER

namespace tavix {
namespace testservice {
namespace {

constexpr long kPackets = 250;
constexpr long kAtLeast = (kPackets * 95 + 99) / 100;

// What one user printed of the audio.
struct Heard {
  bool sentAll = false;
  long fromOther = 0;
  long fromSelf = 0;
  long mediaEngines = 0;
};

class TwoUsersAudio : public TwoUsers {
 protected:
  // Reads |user|'s lines until it sent all its packets and counted at least
  // kAtLeast from |other|, or until nothing more comes.
  static Heard listen(ServiceProcess& user, uint32_t self, uint32_t other) {
    const std::string fromOther = "audio from " + std::to_string(other) + " ";
    const std::string fromSelf = "audio from " + std::to_string(self) + " ";
    const std::string sent = "audio sent " + std::to_string(kPackets);
    Heard h;
    while (!(h.sentAll && h.fromOther >= kAtLeast)) {
      std::string l = user.line(20000);
      if (l.empty()) break;
      if (l == sent) h.sentAll = true;
      if (l == "media engine") ++h.mediaEngines;
      if (l.compare(0, fromOther.size(), fromOther) == 0) h.fromOther = std::strtol(l.c_str() + fromOther.size(), nullptr, 10);
      if (l.compare(0, fromSelf.size(), fromSelf) == 0) h.fromSelf = std::strtol(l.c_str() + fromSelf.size(), nullptr, 10);
    }
    return h;
  }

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
    Heard a = listen(*first, 11, 22);
    Heard b = listen(*second, 22, 11);
    for (const Heard* h : {&a, &b}) {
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
  service->send("drop 3");
  ASSERT_TRUE(service->waitFor("[media] dropping 3%"));
  talkBothWays();
  // The drops did happen: a receiver asked for audio it missed.
  EXPECT_TRUE(serviceLogged("[media] uri 26 "));
}

}  // namespace
}  // namespace testservice
}  // namespace tavix

#endif
