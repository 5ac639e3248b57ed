// Seeds of the call reporter's target: call settings, then steps that write
// counters, run a counter cycle, send three video samples and a long
// application counter list, and build the lookup, network-change and ICE-join
// reports from long texts and many candidates.
#include <cstdint>
#include <string>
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

  // A call's header: session id "abcd", channel "demo", ids and clock.
  const std::vector<uint8_t> header = {4, 'a', 'b', 'c', 'd', 4, 'd', 'e', 'm', 'o', 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 9};
  // A lookup answer with a zoned public address, a 28000-byte operator name,
  // the minor-operator mark and three timed-out servers.
  std::vector<uint8_t> lookup = settings;
  lookup.insert(lookup.end(), {8, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 0, 0, 1, 11});
  for (char c : std::string("fe80::1%en0")) lookup.push_back(static_cast<uint8_t>(c));
  lookup.insert(lookup.end(), {0xF0, 1, 3, 0});
  lookup.insert(lookup.end(), header.begin(), header.end());
  lookup.insert(lookup.end(), {0, 0, 0, 5});
  kolvane::fuzz::WriteSeed("call_reporter_fuzzer", "lookup_texts", lookup);

  // A Wi-Fi reading whose names run to 28000 bytes each.
  std::vector<uint8_t> network = settings;
  network.insert(network.end(), {9, 2, 8, '1', '0', '.', '1', '.', '2', '.', '3', 0, 0xF4, 'h', 'o', 'm', 'e', 0xF0});
  network.insert(network.end(), {0, 0, 0, 13, 0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xB9, 1});
  network.insert(network.end(), header.begin(), header.end());
  kolvane::fuzz::WriteSeed("call_reporter_fuzzer", "network_texts", network);

  // 300 ICE candidates, each a mapped pair and a local address.
  std::vector<uint8_t> ice = settings;
  ice.insert(ice.end(), {10, 0x12, 0x0C});
  for (int i = 0; i < 300; ++i) {
    for (int a = 0; a < 3; ++a) {
      ice.insert(ice.end(), {1, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 0, 0, 0x0F,
                             static_cast<uint8_t>(a)});
    }
  }
  ice.insert(ice.end(), {0, 0, 0, 22, 0, 0, 0, 1});
  ice.insert(ice.end(), header.begin(), header.end());
  ice.insert(ice.end(), {0, 0, 0, 3});
  kolvane::fuzz::WriteSeed("call_reporter_fuzzer", "ice_candidates", ice);
}
