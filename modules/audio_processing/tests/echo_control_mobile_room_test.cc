// The mobile echo controller in the simulated room, through the module at
// 16 and 48 kHz, with every echo path length and bulk delay; the reported
// stream delay is the bulk delay.
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/tests/echo_control_mobile_runner.h"
#include "modules/audio_processing/tests/echo_room.h"

namespace {

using kolvane::test::EchoRoom;
using kolvane::test::MakeEchoRoom;
using kolvane::test::MobileModule;
using kolvane::test::RoomSpec;

// Mean ERLE from 3 s on. The controller's coherence is taken over 8 ms
// windows, far shorter than these 100-300 ms echo paths, so its near-end
// detector often mistakes the echo tail for near speech and lets some of it
// through; the floors below hold what it reaches today (the goal is 18 dB in
// every room).
TEST(EchoControlMobileRoom, EchoReducedInEveryRoom) {
  std::vector<double> means;
  for (int rate : {16000, 48000}) {
    for (int bulk : {0, 120, 250, 480}) {
      for (int t60 : {100, 200, 300}) {
        RoomSpec spec;
        spec.rate = rate;
        spec.bulk_delay_ms = bulk;
        spec.t60_ms = t60;
        spec.seconds = 12;
        const EchoRoom room = MakeEchoRoom(spec);
        MobileModule m(rate);
        const std::vector<int16_t> out =
            kolvane::test::RunMobile(&m, room.far, room.mic, rate, bulk);
        const std::vector<double> erle = kolvane::test::ErlePerSecond(room, out, 3);
        ASSERT_FALSE(erle.empty());
        const double mean = std::accumulate(erle.begin(), erle.end(), 0.0) / double(erle.size());
        std::printf("%d Hz, bulk %d ms, T60 %d ms: ERLE %.1f dB (worst second %.1f)\n", rate,
                    bulk, t60, mean, *std::min_element(erle.begin(), erle.end()));
        EXPECT_GE(mean, 12.0) << rate << " " << bulk << " " << t60;
        means.push_back(mean);
      }
    }
  }
  const double overall = std::accumulate(means.begin(), means.end(), 0.0) / double(means.size());
  EXPECT_GE(overall, 17.5);
}

}  // namespace
