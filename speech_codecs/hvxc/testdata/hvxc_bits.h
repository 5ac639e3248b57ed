// Bit-for-bit comparison of float outputs with the reference's golden vectors.
#ifndef SPEECH_CODECS_HVXC_TESTDATA_HVXC_BITS_H_
#define SPEECH_CODECS_HVXC_TESTDATA_HVXC_BITS_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace hvxc_test {

inline uint32_t Bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof(b));
  return b;
}

// Reports the first few differing entries and their count.
inline void ExpectSameBits(const float* want, const float* got, size_t n, const char* what) {
  size_t bad = 0;
  for (size_t i = 0; i < n; ++i) {
    if (Bits(want[i]) != Bits(got[i]) && bad++ < 5) {
      ADD_FAILURE() << what << "[" << i << "]: want " << want[i] << " got " << got[i];
    }
  }
  EXPECT_EQ(bad, 0u) << what;
}

}  // namespace hvxc_test

#endif
