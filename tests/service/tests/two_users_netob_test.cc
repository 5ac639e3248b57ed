// Network tactics between two engine users, each its own process on
// libKolvane.so, through the test service program: their stand-in media
// engines send numbered audio at 50 packets/s and print every settings
// record the call hands them, and "rtc.netob" gives the audio rows of the
// three loss bands 2 s holds. Loss on one direction reaches the sender
// through the peer's status records and moves its tactic up a band at a
// time and back; delay without loss raises the round trips of those records
// and leaves the tactic alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/service/tests/two_users.h"

#ifdef KOLVANE_ENGINE_USER

namespace tavix {
namespace testservice {
namespace {

// The same three rows serve every mode: a machine loaded enough for the
// monitor to call the device poor (or a video report) changes the list the
// choice reads, not the rows.
#define KOLVANE_NETOB_BANDS                                                                              \
  R"([{"codec":"QELT","lost_3rd_min":0,"lost_3rd_max":15,"frame_count":4,"frame_interleave":2,)"          \
  R"("silence_duration":2},)"                                                                           \
  R"({"codec":"QELT","lost_3rd_min":15,"lost_3rd_max":30,"frame_count":6,"frame_interleave":3,)"         \
  R"("silence_duration":2},)"                                                                           \
  R"({"codec":"QELT","lost_3rd_min":30,"lost_3rd_max":99,"frame_count":8,"frame_interleave":5,)"         \
  R"("silence_duration":2}])"
const char kTactics[] = R"({"rtc.netob":{"version":"two-users","beckon":)" KOLVANE_NETOB_BANDS
    R"(,"beckonVideo":)" KOLVANE_NETOB_BANDS R"(,"beckonPoorDev":)" KOLVANE_NETOB_BANDS R"(}})";
#undef KOLVANE_NETOB_BANDS

class TwoUsersNetOb : public TwoUsers {
 protected:
  std::unique_ptr<ServiceProcess> talker(uint32_t uid) {
    // Without resends a dropped packet stays lost, as the receiver's
    // listener statistics then count it.
    // The stand-ins also report each sender's audio delay, and the engine
    // logs the peers' status records for the program to print.
    return user(uid, 150,
                {"--audio-packets", "100000", "--fake-media", "report", "--param", kTactics, "--param",
                 R"({"rtc.resend":false})", "--param", R"({"rtc.log_filter":65535})"});
  }
  // |u|'s next line within |timeoutMs|; a "poor device" on the way is noted.
  std::string next(ServiceProcess& u, int timeoutMs) {
    std::string l = u.line(timeoutMs);
    if (l == "poor device") poor_.insert(&u);
    return l;
  }
  std::set<const ServiceProcess*> poor_;
  // Whether |u| said "poor device" so far or says it within |timeoutMs|.
  bool saysPoorDevice(ServiceProcess& u, int timeoutMs) {
    if (poor_.count(&u) != 0) return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      next(u, 500);
      if (poor_.count(&u) != 0) return true;
    }
    return false;
  }
  // Reads |u|'s lines until an audio settings record with |frames| frames
  // and |interleave| comes; false at the deadline. |order| collects the
  // (frames, interleave) pairs seen on the way.
  bool waitForRow(ServiceProcess& u, int frames, int interleave, std::vector<std::string>* order, int timeoutMs) {
    const std::string want = "frames " + std::to_string(frames) + " interleave " + std::to_string(interleave) + " ";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string l = next(u, 1000);
      if (l.compare(0, 20, "audio options codec ") != 0) continue;
      size_t at = l.find("frames ");
      if (order) order->push_back(l.substr(at, l.find(" min ") - at));
      if (l.find(want) != std::string::npos) return true;
    }
    return false;
  }
  // The round trip of |peer|'s last status record that |u| printed within
  // |timeoutMs| ("peer record UID rtt R"), -1 for none; settings lines seen
  // on the way go to |options|.
  int latestPeerRtt(ServiceProcess& u, uint32_t peer, int timeoutMs, std::vector<std::string>* options) {
    return scanPeerRtt(u, peer, -1, timeoutMs, options);
  }
  // The first round trip of |peer|'s records of at least |atLeast| ms.
  int waitForPeerRtt(ServiceProcess& u, uint32_t peer, int atLeast, int timeoutMs,
                     std::vector<std::string>* options) {
    return scanPeerRtt(u, peer, atLeast, timeoutMs, options);
  }
  int scanPeerRtt(ServiceProcess& u, uint32_t peer, int atLeast, int timeoutMs,
                  std::vector<std::string>* options) {
    const std::string want = "peer record " + std::to_string(peer) + " rtt ";
    int last = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string l = next(u, 500);
      if (options && l.compare(0, 20, "audio options codec ") == 0) options->push_back(l);
      if (l.compare(0, want.size(), want) != 0) continue;
      last = std::atoi(l.c_str() + want.size());
      if (atLeast >= 0 && last >= atLeast) return last;
    }
    return atLeast >= 0 ? -1 : last;
  }
};

TEST_F(TwoUsersNetOb, LossOnOneDirectionMovesTheSendersTacticABandAtATime) {
  drainService();
  auto a = talker(11);
  auto b = talker(22);
  // Warm-up: with clean links A settles in the lowest band, and B's status
  // records reach A (the call is up: loss from here on is the call's, not
  // the join's, which on a busy machine can still be under way).
  ASSERT_TRUE(waitForRow(*a, 4, 2, nullptr, 60000));
  ASSERT_GE(waitForPeerRtt(*a, 22, 0, 60000, nullptr), 0) << "no status record of B reached A";
  service->send("direction 11");
  service->send("loss 40");
  std::vector<std::string> up;
  ASSERT_TRUE(waitForRow(*a, 8, 5, &up, 60000)) << "rows on the way: " << ::testing::PrintToString(up);
  service->send("loss 0");
  // The verdict resets the tactic once, when it comes: only one from here on
  // can explain a fall on the way down.
  poor_.erase(a.get());
  std::vector<std::string> down;
  ASSERT_TRUE(waitForRow(*a, 4, 2, &down, 60000)) << ::testing::PrintToString(down);
  // Down through the middle band: one band per hold. A machine busy enough
  // for the system monitor to call A's device poor resets A's tactic to the
  // lowest band at once; A's log says so, within a poll of its file. The
  // row before the lowest is the last one on the way up where the reset
  // came as the first row down.
  ASSERT_FALSE(down.empty());
  const std::string& rowBefore = down.size() >= 2 ? down[down.size() - 2] : up.back();
  if (rowBefore != "frames 6 interleave 3") {
    EXPECT_TRUE(saysPoorDevice(*a, 5000)) << "the row fell more than a band: " << ::testing::PrintToString(down);
  }

  // Delay without loss: B hears A's audio 300 ms late, its status records
  // tell A so, and A's tactic stays where it is.
  std::vector<std::string> during;
  const int before = latestPeerRtt(*a, 22, 10000, nullptr);
  service->send("delay 300");
  const int late = waitForPeerRtt(*a, 22, 250, 30000, &during);
  ASSERT_GE(late, 250) << "the round trips of B's records before the delay: " << before;
  EXPECT_LT(before, 250);
  std::printf("B's records' round trip for A: %d ms before the delay, %d ms with 300 ms\n", before, late);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string l = next(*a, 500);
    if (l.compare(0, 20, "audio options codec ") == 0) during.push_back(l);
  }
  for (const std::string& l : during) {
    if (l.compare(0, 20, "audio options codec ") != 0) continue;
    EXPECT_NE(l.find("frames 4 interleave 2 "), std::string::npos) << "the row moved under delay: " << l;
  }
}

}  // namespace
}  // namespace testservice
}  // namespace tavix

#endif
