#include "scripts/demo/delay_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int kRate = 16000;
constexpr int kMaxLag = kRate / 10;  // what the demo searches

// Seeded noise whose envelope rises to the end, so the loudest second is the
// last one: the stretch that leaves no room for a lag unless the search keeps it.
std::vector<int16_t> RisingNoise(double seconds, uint32_t seed) {
  const size_t n = static_cast<size_t>(seconds * kRate);
  std::vector<int16_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const double u = static_cast<int32_t>(seed) / 2147483648.0;
    out[i] = static_cast<int16_t>(std::lrint(u * (2000.0 + 20000.0 * i / n)));
  }
  return out;
}

// What a codec gives back: the input |lag| samples late, the same length.
std::vector<int16_t> Delayed(const std::vector<int16_t>& in, int lag) {
  std::vector<int16_t> out(in.size(), 0);
  for (size_t i = static_cast<size_t>(lag); i < in.size(); ++i) out[i] = in[i - lag];
  return out;
}

TEST(DemoDelaySearch, FindsEveryLagUpToTheLargestWhateverTheLength) {
  for (double seconds : {0.5, 1.0, 5.0}) {
    const std::vector<int16_t> in = RisingNoise(seconds, 7);
    for (int lag : {0, 1, 22, 371, kMaxLag - 1, kMaxLag}) {
      EXPECT_EQ(lag, kolvane_demo::best_delay(in, Delayed(in, lag), kRate, kMaxLag))
          << seconds << " s, lag " << lag;
    }
  }
}

TEST(DemoDelaySearch, SignalsTooShortForAnyWindowGiveZero) {
  const std::vector<int16_t> in = RisingNoise(0.05, 3);  // 800 samples, below the largest lag
  EXPECT_EQ(0, kolvane_demo::best_delay(in, Delayed(in, 5), kRate, kMaxLag));
  EXPECT_EQ(0, kolvane_demo::best_delay({}, {}, kRate, kMaxLag));
  // Just one sample more than the largest lag still leaves a one-sample window.
  const std::vector<int16_t> edge = RisingNoise((kMaxLag + 1.0) / kRate, 5);
  EXPECT_EQ(0, kolvane_demo::best_delay(edge, edge, kRate, kMaxLag));
}

}  // namespace
