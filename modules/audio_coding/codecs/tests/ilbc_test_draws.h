// The seeded draws the iLBC tests share with tools/ilbc_ref.py (below(),
// rand16() and the sorted LSF vectors there).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common_audio/tests/golden_vectors.h"

namespace ilbc_test {

inline int Below(golden::Lcg& g, int n) {
  return static_cast<int>((g.Next() >> 8) % static_cast<uint32_t>(n));
}

inline int16_t Rand16(golden::Lcg& g) { return static_cast<int16_t>(g.Next() >> 16); }

// Ten LSFs in 0..pi (Q13), drawn then sorted.
inline std::vector<int16_t> SortedLsf(golden::Lcg& g) {
  std::vector<int16_t> v(10);
  for (int16_t& x : v) x = static_cast<int16_t>(Below(g, 25737));
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace ilbc_test
