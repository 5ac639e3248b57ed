// The AGC golden vectors' test signal, as tests/reference/agc_reference.py
// makes it: congruential noise under a block envelope that walks through
// loud, soft and silent stretches, the cycle advancing every 20 blocks.
#pragma once

#include <cstdint>
#include <vector>

namespace agc_test {

class Signal {
 public:
  explicit Signal(uint32_t seed) : seed_(seed) {}
  std::vector<int16_t> NextBlock(int n) {
    static const int32_t kAmps[10] = {16000, 32767, 3000, 0, 600, 24000, 9000, 100, 0, 32767};
    const int32_t amp = kAmps[(block_ / 20) % 10];
    ++block_;
    std::vector<int16_t> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      seed_ = (seed_ * 1103515245u + 12345u) & 0x7FFFFFFFu;
      const int32_t noise = static_cast<int32_t>((seed_ >> 15) & 0xFFFF) - 32768;
      int32_t v = (noise * amp) >> 15;
      if (v > 32767) v = 32767;
      if (v < -32768) v = -32768;
      out[static_cast<size_t>(i)] = static_cast<int16_t>(v);
    }
    return out;
  }

 private:
  uint32_t seed_;
  int block_ = 0;
};

inline uint64_t Fnv(const int16_t* v, size_t n, uint64_t h = 0xCBF29CE484222325ULL) {
  for (size_t i = 0; i < n; ++i) {
    h ^= static_cast<uint32_t>(static_cast<int32_t>(v[i]));
    h *= 0x100000001B3ULL;
  }
  return h;
}

inline uint64_t Fnv32(const int32_t* v, size_t n, uint64_t h = 0xCBF29CE484222325ULL) {
  for (size_t i = 0; i < n; ++i) {
    h ^= static_cast<uint32_t>(v[i]);
    h *= 0x100000001B3ULL;
  }
  return h;
}

}  // namespace agc_test
