// Initialisation, memory utilities, vector kernels and extrema of the signal
// processing library.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "common_audio/signal_processing/spl_tables.h"
#include "gtest/gtest.h"

namespace {

// Runs Init before each test and stops the test if it fails, because kernels such as
// MaxAbsValueW16 are reached through function pointers that Init sets.
class SplTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TavixRtcSpl_Init(), 0); }
};

TEST_F(SplTest, InitFromManyThreadsPointsAtThePortableKernels) {
  std::vector<std::thread> threads;
  // Concurrent calls must each report success. The threads are joined before the pointers are
  // compared, so no call is still running by then.
  for (int i = 0; i < 8; i++) threads.emplace_back([] { EXPECT_EQ(TavixRtcSpl_Init(), 0); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(TavixRtcSpl_MaxAbsValueW16, &TavixRtcSpl_MaxAbsValueW16C);
  EXPECT_EQ(TavixRtcSpl_CrossCorrelation, &TavixRtcSpl_CrossCorrelationC);
  EXPECT_EQ(TavixRtcSpl_RealInverseFFT, &TavixRtcSpl_RealInverseFFTC);
}

TEST_F(SplTest, VersionIsCopiedLikeStrncpy) {
  char full[16];
  // Prefilling with 'x' shows where the terminator lands: the five version characters plus a zero
  // must come from the call itself.
  std::memset(full, 'x', sizeof(full));
  EXPECT_EQ(TavixRtcSpl_get_version(full, sizeof(full)), 0);
  EXPECT_STREQ(full, "1.2.0");
  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(TavixRtcSpl_get_version(small, 3), 0);
  EXPECT_EQ(std::memcmp(small, "1.2x", 4), 0);  // no terminator written
}

TEST_F(SplTest, MemoryUtilities) {
  int16_t v[6] = {9, 9, 9, 9, 9, 9};
  // Four of the six entries are set, so v[4] guards the end. The later call with length 0 must
  // leave v[0] at 3.
  TavixRtcSpl_MemSetW16(v, 3, 4);
  EXPECT_EQ(v[3], 3);
  EXPECT_EQ(v[4], 9);
  TavixRtcSpl_MemSetW16(v, 5, 0);
  EXPECT_EQ(v[0], 3);

  const int16_t src[3] = {1, 2, 3};
  int16_t dst[3] = {0, 0, 0};
  // The destination pointer names the last slot and the copy runs downwards: src[0] goes to
  // dst[2].
  TavixRtcSpl_MemCpyReversedOrder(&dst[2], src, 3);
  EXPECT_EQ(dst[0], 3);
  EXPECT_EQ(dst[2], 1);

  const int16_t in[5] = {1, 2, 3, 4, 5};
  int16_t out[2];
  EXPECT_EQ(TavixRtcSpl_CopyFromEndW16(in, 5, 2, out), 2);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[1], 5);

  int32_t w[3] = {7, 7, 7};
  EXPECT_EQ(TavixRtcSpl_OnesArrayW32(w, 2), 2);
  EXPECT_EQ(w[1], 1);
  EXPECT_EQ(w[2], 7);
  EXPECT_EQ(TavixRtcSpl_ZerosArrayW32(w, 3), 3);
  EXPECT_EQ(w[2], 0);
  // A negative length is handed back unchanged and writes nothing.
  EXPECT_EQ(TavixRtcSpl_ZerosArrayW16(v, -1), -1);
  EXPECT_EQ(v[0], 3);
}

TEST_F(SplTest, ScalingSquareAndEnergy) {
  const int16_t zeros[4] = {0, 0, 0, 0};
  // An all-zero vector has no peak to normalise, so the expected shift is simply 0.
  EXPECT_EQ(TavixRtcSpl_GetScalingSquare(zeros, 4, 4), 0);
  const int16_t loud[4] = {-32768, 1000, 32767, 0};
  // 32768^2 = 2^30 is already normalised; 4 squares need bits(4) = 3 shifts.
  EXPECT_EQ(TavixRtcSpl_GetScalingSquare(loud, 4, 4), 3);
  EXPECT_EQ(TavixRtcSpl_GetScalingSquare(loud + 1, 1, 1), 0);  // 1000^2: 11 spare bits
  int scale = -1;
  const int32_t energy = TavixRtcSpl_Energy(loud, 4, &scale);
  EXPECT_EQ(scale, 3);
  // The squares are shifted one by one before adding: 134217728 + 125000 + 134209536. Shifting the
  // total instead could differ in the low bits.
  EXPECT_EQ(energy, (1 << 27) + (1000000 >> 3) + ((32767 * 32767) >> 3));
  const int16_t quiet[3] = {10, -20, 30};
  EXPECT_EQ(TavixRtcSpl_Energy(quiet, 3, &scale), 1400);
  EXPECT_EQ(scale, 0);
  // An empty vector gives zero energy and also resets scale to 0.
  EXPECT_EQ(TavixRtcSpl_Energy(quiet, 0, &scale), 0);
  EXPECT_EQ(scale, 0);
}

TEST_F(SplTest, ShiftsSaturateOnlyWhereTheyShould) {
  const int16_t in16[3] = {-5, 16384, 3};
  int16_t out16[3];
  // A positive count shifts right and a negative one shifts left, in all three shift kernels.
  TavixRtcSpl_VectorBitShiftW16(out16, 3, in16, 1);
  EXPECT_EQ(out16[0], -3);  // arithmetic: towards minus infinity
  TavixRtcSpl_VectorBitShiftW16(out16, 3, in16, -1);
  EXPECT_EQ(out16[0], -10);
  EXPECT_EQ(out16[1], -32768);  // low 16 bits, no saturation

  const int32_t in32[4] = {70000, -70000, -7, 1 << 30};
  int32_t out32[4];
  TavixRtcSpl_VectorBitShiftW32(out32, 4, in32, 2);
  EXPECT_EQ(out32[2], -2);
  TavixRtcSpl_VectorBitShiftW32(out32, 4, in32, -1);
  // 2^30 doubled is 2^31, which wraps to INT32_MIN: the 32-bit kernel does not saturate either.
  EXPECT_EQ(out32[3], INT32_MIN);

  // The narrowing kernel clamps: 70000 becomes 32767 at shift 0, but fits as 17500 after a shift
  // by 2.
  TavixRtcSpl_VectorBitShiftW32ToW16(out16, 3, in32, 0);
  EXPECT_EQ(out16[0], 32767);
  EXPECT_EQ(out16[1], -32768);
  EXPECT_EQ(out16[2], -7);
  TavixRtcSpl_VectorBitShiftW32ToW16(out16, 3, in32, 2);
  EXPECT_EQ(out16[0], 17500);
  // Starting at in32 + 2, the first value is -7. Shifted left by 20 it is -7340032, which must
  // clamp and not keep its low 16 bits.
  TavixRtcSpl_VectorBitShiftW32ToW16(out16, 2, in32 + 2, -20);
  EXPECT_EQ(out16[0], -32768);
}

TEST_F(SplTest, ScalingKernels) {
  const int16_t a[3] = {20000, -20000, 7};
  const int16_t b[3] = {20000, 20000, -3};
  int16_t out[3];

  // 20000 * 3 exceeds 16 bits before the shift brings it back to 30000, so the product must be
  // formed in a wider type. 21 >> 1 gives 10.
  TavixRtcSpl_ScaleVector(a, out, 3, 3, 1);
  EXPECT_EQ(out[0], static_cast<int16_t>(30000));
  EXPECT_EQ(out[2], 10);
  TavixRtcSpl_ScaleVectorWithSat(a, out, 3, 3, 0);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32768);
  EXPECT_EQ(out[2], 21);

  // The two terms are shifted separately before the addition. For the last element, 14 >> 1 = 7
  // and -3 >> 1 = -2 give 5.
  TavixRtcSpl_ScaleAndAddVectors(a, 2, 1, b, 1, 1, out, 3);
  EXPECT_EQ(out[0], static_cast<int16_t>(30000));
  EXPECT_EQ(out[2], 7 + (-2));

  // Rounding adds half the divisor: 3 -> 2 and -3 -> -1 for one shift.
  const int16_t one[2] = {3, -3};
  const int16_t zero[2] = {0, 0};
  ASSERT_EQ(TavixRtcSpl_ScaleAndAddVectorsWithRound(one, 1, zero, 1, 1, out, 2), 0);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], -1);
  // A negative shift, a zero length and a null input are all refused with -1.
  EXPECT_EQ(TavixRtcSpl_ScaleAndAddVectorsWithRound(one, 1, zero, 1, -1, out, 2), -1);
  EXPECT_EQ(TavixRtcSpl_ScaleAndAddVectorsWithRound(one, 1, zero, 1, 1, out, 0), -1);
  EXPECT_EQ(TavixRtcSpl_ScaleAndAddVectorsWithRound(nullptr, 1, zero, 1, 1, out, 2), -1);

  const int16_t win[3] = {16384, 8192, 4096};
  // The window is in Q14, so 16384 is 1.0, 8192 is 0.5 and 4096 is 0.25.
  TavixRtcSpl_ElementwiseVectorMult(out, a, win, 3, 14);
  EXPECT_EQ(out[0], 20000);
  EXPECT_EQ(out[1], -10000);
  // The window pointer names its last element and is walked backwards: a[0] meets 4096 and gives
  // 5000, a[2] meets 16384 and stays 7.
  TavixRtcSpl_ReverseOrderMultArrayElements(out, a, &win[2], 3, 14);
  EXPECT_EQ(out[0], 5000);
  EXPECT_EQ(out[2], 7);

  // 20000 + 20000 does not fit in 16 bits, so the sum has to be halved before it is narrowed.
  TavixRtcSpl_AddVectorsAndShift(out, a, b, 3, 1);
  EXPECT_EQ(out[0], 20000);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 2);

  // Computes (x * gain + offset) >> shift, with the offset of 2^13 being half of 2^14 for
  // rounding. The results are 2 and -2.
  TavixRtcSpl_AffineTransformVector(out, a, 2, 1 << 13, 14, 3);
  EXPECT_EQ(out[0], (40000 + 8192) >> 14);
  EXPECT_EQ(out[1], (-40000 + 8192) >> 14);
  int16_t acc[3] = {100, 100, 100};
  // Same transform, but added to the existing contents: 100 + 2.
  TavixRtcSpl_AddAffineVectorToVector(acc, a, 2, 1 << 13, 14, 3);
  EXPECT_EQ(acc[0], 100 + ((40000 + 8192) >> 14));
}

TEST_F(SplTest, Extrema) {
  const int16_t v[] = {-32768, 5};
  // The magnitude 32768 does not fit in int16_t, so it is reported as 32767. Empty or null input
  // gives -1, which no magnitude can equal.
  EXPECT_EQ(TavixRtcSpl_MaxAbsValueW16(v, 2), 32767);
  EXPECT_EQ(TavixRtcSpl_MaxAbsValueW16(v, 0), -1);
  EXPECT_EQ(TavixRtcSpl_MaxAbsValueW16(nullptr, 2), -1);
  EXPECT_EQ(TavixRtcSpl_MaxAbsIndexW16(v, 2), 0);
  const int32_t w[] = {INT32_MIN, 3, -9};
  EXPECT_EQ(TavixRtcSpl_MaxAbsValueW32(w, 3), INT32_MAX);
  EXPECT_EQ(TavixRtcSpl_MaxAbsValueW32(w + 1, 2), 9);
  EXPECT_EQ(TavixRtcSpl_MaxAbsValueW32(w, 0), -1);

  const int16_t t[] = {3, 7, 7, -2, -2};
  // On a tie the first position wins: 7 stands at 1 and 2, -2 at 3 and 4.
  EXPECT_EQ(TavixRtcSpl_MaxIndexW16(t, 5), 1);
  EXPECT_EQ(TavixRtcSpl_MinIndexW16(t, 5), 3);
  EXPECT_EQ(TavixRtcSpl_MaxValueW16(t, 5), 7);
  EXPECT_EQ(TavixRtcSpl_MinValueW16(t, 5), -2);
  // Without elements, the value searches return the weakest candidate, lowest for a maximum and
  // highest for a minimum, while the index searches return -1.
  EXPECT_EQ(TavixRtcSpl_MaxValueW16(t, 0), -32768);
  EXPECT_EQ(TavixRtcSpl_MinValueW16(nullptr, 3), 32767);
  EXPECT_EQ(TavixRtcSpl_MaxIndexW16(t, -1), -1);

  const int32_t u[] = {2, 2, 5};
  EXPECT_EQ(TavixRtcSpl_MinIndexW32(u, 3), 0);
  EXPECT_EQ(TavixRtcSpl_MaxIndexW32(u, 3), 2);
  EXPECT_EQ(TavixRtcSpl_MaxValueW32(u, 3), 5);
  EXPECT_EQ(TavixRtcSpl_MinValueW32(u, 3), 2);
  EXPECT_EQ(TavixRtcSpl_MaxValueW32(u, 0), INT32_MIN);
  EXPECT_EQ(TavixRtcSpl_MinValueW32(u, 0), INT32_MAX);
  EXPECT_EQ(TavixRtcSpl_MinIndexW32(nullptr, 3), -1);
}

TEST_F(SplTest, CorrelationAndDotProduct) {
  const int16_t s1[4] = {1000, -2000, 3000, 4};
  const int16_t s2[8] = {5, 6, -7, 8, 9, 10, 11, 12};
  int32_t out[3];
  // Four samples per window, three lags, a shift of 1 and a step of 2: the last lag reads s2[4] to
  // s2[7], the end of the array.
  TavixRtcSpl_CrossCorrelation(out, s1, s2, 4, 3, 1, 2);
  for (int i = 0; i < 3; i++) {
    int32_t want = 0;
    for (int j = 0; j < 4; j++) want += (s1[j] * s2[2 * i + j]) >> 1;
    EXPECT_EQ(out[i], want);
  }
  // A step of -1 moves the second window one sample earlier per lag.
  TavixRtcSpl_CrossCorrelation(out, s1, &s2[4], 4, 3, 0, -1);
  int32_t want = 0;
  // Two steps back from s2[4] is s2[2], so the sum is -7000 - 16000 + 27000 + 40 = 4040.
  for (int j = 0; j < 4; j++) want += s1[j] * s2[2 + j];
  EXPECT_EQ(out[2], want);

  // Each product is shifted before it is added; odd tails are included.
  const int16_t a[7] = {3, 3, 3, 3, 3, 3, 3};
  // Shifting first gives 7 * 4 = 28, where 63 >> 1 would give 31.
  EXPECT_EQ(TavixRtcSpl_DotProductWithScale(a, a, 7, 1), 7 * (9 >> 1));
  EXPECT_EQ(TavixRtcSpl_DotProductWithScale(a, a, 0, 0), 0);
}

TEST_F(SplTest, DownsampleFastBoundsAndFilter) {
  int16_t in[16];
  for (int i = 0; i < 16; i++) in[i] = static_cast<int16_t>(1000 * i);
  const int16_t coef[2] = {2048, 2048};  // average of two samples in Q12
  int16_t out[4];
  // delay 1, factor 4, 4 outputs need 1 + 12 + 1 = 14 input samples.
  EXPECT_EQ(TavixRtcSpl_DownsampleFast(in, 14, out, 4, coef, 2, 4, 1), 0);
  // The first output averages samples 1 and 0 to 500; the fourth, at index 1 + 3 * 4 = 13,
  // averages 13000 and 12000 to 12500.
  EXPECT_EQ(out[0], (2048 * 1000 + 2048 * 0 + 2048) >> 12);
  EXPECT_EQ(out[3], (2048 * 13000 + 2048 * 12000 + 2048) >> 12);
  // With 13 samples, index 13 lies outside the input, so the call is refused. Zero outputs or zero
  // coefficients are refused as well.
  EXPECT_EQ(TavixRtcSpl_DownsampleFast(in, 13, out, 4, coef, 2, 4, 1), -1);
  EXPECT_EQ(TavixRtcSpl_DownsampleFast(in, 14, out, 0, coef, 2, 4, 1), -1);
  EXPECT_EQ(TavixRtcSpl_DownsampleFast(in, 14, out, 4, coef, 0, 4, 1), -1);
  // Saturation of the Q12 result.
  const int16_t big[2] = {32767, 32767};
  // 8192 is 2.0 in Q12, so 32767 doubles to 65534 and must clamp.
  const int16_t gain[1] = {8192};
  EXPECT_EQ(TavixRtcSpl_DownsampleFast(big, 2, out, 1, gain, 1, 1, 1), 0);
  EXPECT_EQ(out[0], 32767);
}

TEST_F(SplTest, HanningWindow) {
  EXPECT_EQ(TavixRtcSpl_kHanningTable[0], 1);
  EXPECT_EQ(TavixRtcSpl_kHanningTable[3], 10);
  EXPECT_EQ(TavixRtcSpl_kHanningTable[255], 16384);
  for (int i = 0; i < 256; i++) {
    const double want = 16384 * (1 - std::cos(M_PI * (i + 1) / 256)) / 2;
    // The table holds the rising half of the window in Q14, ending at 1.0. An error of at most 0.5
    // means correct rounding to an integer.
    ASSERT_LE(std::fabs(TavixRtcSpl_kHanningTable[i] - want), 0.5) << i;
  }
  int16_t w256[256];
  TavixRtcSpl_GetHanningWindow(w256, 256);
  EXPECT_EQ(std::memcmp(w256, TavixRtcSpl_kHanningTable, sizeof(w256)), 0);
  int16_t w128[128];
  TavixRtcSpl_GetHanningWindow(w128, 128);
  // At half the table's size the window takes every second entry, starting at 1 so that it ends on
  // entry 255.
  for (int k = 0; k < 128; k++) ASSERT_EQ(w128[k], TavixRtcSpl_kHanningTable[2 * k + 1]) << k;
  int16_t w1024[1024];
  TavixRtcSpl_GetHanningWindow(w1024, 1024);
  // At four times the size each table entry is repeated four times.
  for (int k = 0; k < 1024; k++) ASSERT_EQ(w1024[k], TavixRtcSpl_kHanningTable[k / 4]) << k;
  // Longer windows start before the first table position: they must stay
  // inside the table and still rise from its first to its last entry.
  for (int size : {1025, 2048, 32767}) {
    std::vector<int16_t> w(size);
    TavixRtcSpl_GetHanningWindow(w.data(), static_cast<int16_t>(size));
    EXPECT_EQ(w[0], TavixRtcSpl_kHanningTable[0]) << size;
    EXPECT_EQ(w[size - 1], TavixRtcSpl_kHanningTable[255]) << size;
    // Long windows repeat entries, so neighbours may be equal but must not fall.
    for (int k = 1; k < size; k++) ASSERT_GE(w[k], w[k - 1]) << size << " " << k;
  }
}

}  // namespace
