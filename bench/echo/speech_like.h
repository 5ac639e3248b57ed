// Speech-like test signal for the audio processing benchmarks: sawtooth bursts
// of changing pitch over noise, 400 ms on and 400 ms off, so that every
// detector and suppressor sees talk, pauses and their edges.
#pragma once

#include <random>
#include <vector>

namespace kolvane {
namespace bench {

// |blocks| 10 ms blocks at |rate|, samples in int (never past +-6300).
inline std::vector<int> SpeechLike(int rate, int blocks, std::mt19937* rng) {
  const int n = rate / 100;
  std::vector<int> out(size_t(n) * size_t(blocks));
  for (int i = 0; i < n * blocks; ++i) {
    const int b = i / n;
    const int period = rate / (100 + (b % 60));
    int v = int((*rng)() % 600) - 300;
    if ((b / 40) % 2 == 0) v += (i % period) * 12000 / period - 6000;
    out[size_t(i)] = v;
  }
  return out;
}

}  // namespace bench
}  // namespace kolvane
