// Table-driven white noise: a seed that walks a fixed 256-entry table.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace TavixRTC {

class RandomVector {
 public:
  static constexpr size_t kRandomTableSize = 256;
  // White, RMS about 8192 (unit variance in Q13); made by tools/gen_random_table.py.
  static const int16_t kRandomTable[kRandomTableSize];

  RandomVector() : seed_(777), seed_increment_(1) {}

  void Reset();
  void Generate(size_t length, int16_t* output);
  void IncreaseSeedIncrement(int16_t increase_by);

  int16_t seed_increment() const { return static_cast<int16_t>(seed_increment_); }
  void set_seed_increment(int16_t value) { seed_increment_ = static_cast<uint32_t>(value) & 255; }

 private:
  uint32_t seed_;
  uint32_t seed_increment_;
};

}  // namespace TavixRTC
