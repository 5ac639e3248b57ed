// Seeds of the call reporter's target: call settings, then steps that write
// counters, run a counter cycle, send three video samples and a long
// application counter list.
#include <cstdint>
#include <vector>

#include "fuzz/seeds/seeds.h"

KOLVANE_FUZZ_SEEDS(call_report) {
  // LAN, report level 20, communication profile, broadcaster.
  const std::vector<uint8_t> settings = {1, 20, 0, 1, 0};
  std::vector<uint8_t> cycle = settings;
  for (uint8_t index : {13, 59, 61, 25, 28}) cycle.insert(cycle.end(), {0, index, 0, 0, 1, 0});
  cycle.push_back(1);
  cycle.push_back(1);
  kolvane::fuzz::WriteSeed("call_reporter_fuzzer", "counter_cycle", cycle);

  std::vector<uint8_t> video = settings;
  for (int sample = 0; sample < 3; ++sample) {
    video.insert(video.end(), {3, 0, 0, 1, 0, 0, 0, 0, 9, 0, 0, 0, 2, 2});
    for (int user = 0; user < 2; ++user) {
      video.push_back(static_cast<uint8_t>(user + 1));
      for (int word = 0; word < 6; ++word) video.insert(video.end(), {0, 0, 0, static_cast<uint8_t>(10 * sample + word)});
    }
  }
  kolvane::fuzz::WriteSeed("call_reporter_fuzzer", "video_samples", video);

  std::vector<uint8_t> app = {3, 20, 0, 1, 0};  // 2G
  app.insert(app.end(), {7, 0, 0, 0, 12, 0x50, 0x0F, 0, 0, 0, 10});
  app.insert(app.end(), {4, 0, 64, 0, 0, 0, 30, 0, 0, 0, 5, 3, 0, 0, 0, 9, 0, 0, 0, 2});
  kolvane::fuzz::WriteSeed("call_reporter_fuzzer", "app_counters_on_2g", app);
}
