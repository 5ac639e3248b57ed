// What the golden-vector tests share: the seeded inputs (the same generators as
// common_audio/tools/spl_reference.py) and the check of one result against its
// golden vector (length, first values and a hash of all values).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace golden {

using Values = std::vector<int64_t>;

// One result of the reference: its length, first values and a hash of all.
struct Vector {
  const char* name;
  size_t count;
  uint64_t hash;  // FNV-1a over the values as little-endian int64
  int64_t head[4];
};

class Lcg {
 public:
  explicit Lcg(uint32_t seed) : state_(seed) {}
  uint32_t Next() { return state_ = state_ * 1664525u + 1013904223u; }

 private:
  uint32_t state_;
};

inline std::vector<int16_t> Noise16(uint32_t seed, int n, int shift = 0) {
  Lcg g(seed);
  std::vector<int16_t> out(n);
  for (int16_t& v : out) v = static_cast<int16_t>(static_cast<int16_t>(g.Next() >> 16) >> shift);
  return out;
}

inline std::vector<int32_t> Noise32(uint32_t seed, int n, int shift) {
  Lcg g(seed);
  std::vector<int32_t> out(n);
  for (int32_t& v : out) v = static_cast<int32_t>(g.Next()) >> shift;
  return out;
}

// Noise through y[n] = x[n] + y[n-1] - y[n-2] / 2, saturated: a resonant,
// speech-like spectrum.
inline std::vector<int16_t> Colored16(uint32_t seed, int n, int shift = 3) {
  const std::vector<int16_t> x = Noise16(seed, n, shift);
  std::vector<int16_t> out(n);
  int32_t y1 = 0, y2 = 0;
  for (int i = 0; i < n; i++) {
    int32_t y = x[i] + y1 - (y2 >> 1);
    y = y > 32767 ? 32767 : (y < -32768 ? -32768 : y);
    out[i] = static_cast<int16_t>(y);
    y2 = y1;
    y1 = y;
  }
  return out;
}

template <typename T>
void Append(Values* v, const T* data, size_t n) {
  v->insert(v->end(), data, data + n);
}
template <typename T>
void Append(Values* v, const std::vector<T>& data) {
  v->insert(v->end(), data.begin(), data.end());
}

inline uint64_t Fnv(const Values& values) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (int64_t v : values) {
    for (int b = 0; b < 8; b++) {
      h = (h ^ ((static_cast<uint64_t>(v) >> (8 * b)) & 0xFF)) * 0x100000001b3ull;
    }
  }
  return h;
}

// Compares |values| with the golden vector |name| of |table|.
template <typename Table>
void Check(const Table& table, const char* name, const Values& values) {
  for (const auto& g : table) {
    if (std::strcmp(g.name, name) != 0) continue;
    ASSERT_EQ(g.count, values.size()) << name;
    for (size_t i = 0; i < 4 && i < values.size(); i++) {
      EXPECT_EQ(g.head[i], values[i]) << name << " value " << i;
    }
    EXPECT_EQ(g.hash, Fnv(values)) << name << ": the values differ from the reference's";
    return;
  }
  ADD_FAILURE() << "no golden vector " << name;
}

}  // namespace golden
