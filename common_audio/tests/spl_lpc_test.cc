// LPC analysis and filters of the signal processing library against a
// double-precision reference.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "gtest/gtest.h"

namespace {

// A stable all-pole process driven by the library's uniform generator.
std::vector<int16_t> ArSignal(int n, const std::vector<double>& a, double gain, uint32_t seed) {
  // The recursion feeds back the unrounded doubles in y, so the rounding and clamping applied to
  // out do not leak into later samples.
  std::vector<double> y(n, 0.0);
  std::vector<int16_t> out(n);
  for (int i = 0; i < n; i++) {
    // RandU yields 0..32767, so subtracting 16384 centres the excitation on zero. A gain of 0.4
    // then spans roughly -6554 to 6553.
    double v = (TavixRtcSpl_RandU(&seed) - 16384) * gain;
    // a[0] is taken as 1 and skipped. The guard on i treats samples before the start as zero: at i
    // = 1 just the j = 1 term contributes.
    for (size_t j = 1; j < a.size(); j++)
      if (i >= static_cast<int>(j)) v -= a[j] * y[i - j];
    y[i] = v;
    // The clamp has to precede the cast, because the narrowing conversion wraps: 40000 would turn
    // into -25536.
    out[i] = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, v))));
  }
  return out;
}

// Levinson-Durbin in doubles: predictor a (a[0] = 1) and reflection k.
void ReferenceLevinson(const std::vector<double>& r, int order, std::vector<double>* a,
                       std::vector<double>* k) {
  a->assign(order + 1, 0.0);
  k->assign(order, 0.0);
  (*a)[0] = 1.0;
  // err is the remaining prediction error and the divisor of the first step, so r[0] must not be
  // zero.
  double err = r[0];
  for (int i = 1; i <= order; i++) {
    // For r = {1, 0.5} the first step gives acc = 0.5, ki = -0.5 and a[1] = -0.5, and leaves err =
    // 0.75.
    double acc = r[i];
    for (int j = 1; j < i; j++) acc += (*a)[j] * r[i - j];
    const double ki = -acc / err;
    (*k)[i - 1] = ki;
    // The update of a[j] needs the old a[i - j], which an in-place loop would already have
    // overwritten in the second half. Hence the copy.
    std::vector<double> prev(*a);
    for (int j = 1; j < i; j++) (*a)[j] = prev[j] + ki * prev[i - j];
    (*a)[i] = ki;
    // While |ki| < 1 the error stays positive. At |ki| = 1 it reaches zero and the next step would
    // divide by it.
    err *= 1.0 - ki * ki;
  }
}

// Shares one synthetic signal, its integer autocorrelation and a double-precision solution among
// the tests. The reference is solved from the same integer lags as the kernels get, so differences
// in a and k come from the fixed-point recursions and not from how the lags were scaled.
class SplLpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TavixRtcSpl_Init();
    signal_ = ArSignal(480, {1.0, -1.3, 0.8, -0.2}, 0.4, 99);
    std::vector<int32_t> r(kOrder + 1);
    int scale = 0;
    // The return value is the number of lags, 11 for order 10. A fatal failure here also keeps the
    // test body from running on empty references.
    ASSERT_EQ(TavixRtcSpl_AutoCorrelation(signal_.data(), 480, kOrder, r.data(), &scale),
              kOrder + 1);
    r_ = r;
    rd_.resize(kOrder + 1);
    for (int i = 0; i <= kOrder; i++) rd_[i] = r[i];
    ReferenceLevinson(rd_, kOrder, &ref_a_, &ref_k_);
  }
  static constexpr int kOrder = 10;
  std::vector<int16_t> signal_;
  std::vector<int32_t> r_;
  std::vector<double> rd_, ref_a_, ref_k_;
};

TEST_F(SplLpcTest, AutoCorrelationScalesAndMatchesTheDirectSum) {
  std::vector<int32_t> r(kOrder + 1);
  int scale = -1;
  // scale starts at -1 so that a kernel which left it unset would be noticed.
  TavixRtcSpl_AutoCorrelation(signal_.data(), 480, kOrder, r.data(), &scale);
  // The scale keeps 480 squares of the peak inside 32 bits.
  const int peak = TavixRtcSpl_MaxAbsValueW16(signal_.data(), 480);
  // The leading 480.0 makes the whole product a double. In int, 480 squares of a large peak would
  // overflow.
  EXPECT_LT(480.0 * peak * peak / std::ldexp(1.0, scale), 2147483648.0);
  for (int lag = 0; lag <= kOrder; lag++) {
    int64_t want = 0;
    // The shift is applied to each product before adding, and exact equality depends on that: two
    // products of 3 at scale 1 give 1 + 1 = 2, while shifting their sum gives 3.
    for (int j = 0; j + lag < 480; j++) want += (signal_[j] * signal_[j + lag]) >> scale;
    EXPECT_EQ(r[lag], want) << lag;
  }

  int16_t four[4] = {1, 2, 3, 4};
  int32_t lags[5];
  // An order above the length is refused. A negative order means "as many as the length": 4
  // samples give 5 lags, where lag 0 is 1 + 4 + 9 + 16 = 30 and lag 4 has no overlapping samples.
  EXPECT_EQ(TavixRtcSpl_AutoCorrelation(four, 2, 3, lags, &scale), -1);
  EXPECT_EQ(TavixRtcSpl_AutoCorrelation(four, 4, -1, lags, &scale), 5);
  EXPECT_EQ(lags[0], 30);
  EXPECT_EQ(lags[4], 0);
  int16_t zeros[8] = {};
  EXPECT_EQ(TavixRtcSpl_AutoCorrelation(zeros, 8, 2, lags, &scale), 3);
  EXPECT_EQ(scale, 0);
  EXPECT_EQ(lags[0], 0);
}

TEST_F(SplLpcTest, LevinsonDurbinMatchesTheDoubleRecursion) {
  int16_t a[kOrder + 1], k[kOrder];
  // A return of 1 means stable. The predictor is in Q12, so 4096 is 1.0, and the reflection
  // coefficients are in Q15.
  ASSERT_EQ(TavixRtcSpl_LevinsonDurbin(r_.data(), a, k, kOrder), 1);
  EXPECT_EQ(a[0], 4096);
  // 2e-3 is about 8 steps of Q12; the 5e-4 allowed for k is about 16 steps of Q15.
  for (int i = 1; i <= kOrder; i++) EXPECT_NEAR(a[i] / 4096.0, ref_a_[i], 2e-3) << i;
  for (int i = 0; i < kOrder; i++) EXPECT_NEAR(k[i] / 32768.0, ref_k_[i], 5e-4) << i;

  int16_t a11[kOrder + 1], k11[kOrder];
  // This variant returns the predictor in Q11, where 1.0 is 2048, but its reflection coefficients
  // must equal the first kernel's bit for bit.
  ASSERT_EQ(TavixRtcSpl_LevinsonW32_JSK(r_.data(), a11, k11, kOrder), 1);
  EXPECT_EQ(a11[0], 2048);
  for (int i = 1; i <= kOrder; i++) EXPECT_NEAR(a11[i] / 2048.0, ref_a_[i], 2e-3) << i;
  for (int i = 0; i < kOrder; i++) EXPECT_EQ(k11[i], k[i]);
}

TEST_F(SplLpcTest, UnstableRecursionIsReported) {
  // r[2] = r[0] with r[1] = 0 asks for a second reflection coefficient of -1.
  const int32_t r[5] = {1 << 20, 0, 1 << 20, 0, 0};
  int16_t a[5], k[4];
  // Step 1 gives k[0] = 0 and leaves the error at r[0]; step 2 then divides r[2] by that same
  // value. The failing coefficient is still stored before the kernel gives up.
  EXPECT_EQ(TavixRtcSpl_LevinsonDurbin(r, a, k, 4), 0);
  EXPECT_EQ(k[0], 0);
  EXPECT_GT(std::abs(k[1]), 32750);
  EXPECT_EQ(TavixRtcSpl_LevinsonW32_JSK(r, a, k, 4), -2);  // -i: the step that failed
  // Just inside the limit passes.
  const int32_t r_ok[3] = {1 << 20, 0, (1 << 20) - (1 << 20) / 1000};
  // (1 << 20) / 1000 is 1048, so k[1] = -(1 - 1048 / 1048576), which is about -32735 in Q15.
  EXPECT_EQ(TavixRtcSpl_LevinsonDurbin(r_ok, a, k, 2), 1);
  EXPECT_NEAR(k[1], -32735, 2);
  // A quotient of exactly -1.0 (INT32_MIN) must wrap when negated, not
  // overflow, and is then reported as unstable.
  const int32_t r_min[3] = {INT32_MAX, -1480770228, INT32_MAX};
  // The first coefficient is about 0.6895. Step 2 then has 1 - 0.6895^2 both as numerator and as
  // remaining error, which makes the quotient -1.
  EXPECT_EQ(TavixRtcSpl_LevinsonDurbin(r_min, a, k, 2), 0);
  EXPECT_EQ(k[1], -32768);
  EXPECT_EQ(TavixRtcSpl_LevinsonW32_JSK(r_min, a, k, 2), -2);
}

// Orders the kernels' fixed work arrays cannot hold (and orders below 1)
// write nothing; the arrays here are large enough that only the kernels'
// own stack arrays could overflow.
TEST(SplLpcLimitsTest, OrdersBeyondTheWorkArraysWriteNothing) {
  std::vector<int32_t> r(64, 0);
  r[0] = 1 << 20;
  r[1] = 1 << 18;
  // A marker that none of the refused calls may replace in a or k.
  const int16_t kUntouched = 0x1234;
  struct Case {
    const char* name;
    int order;
    std::function<void(int16_t* a, int16_t* k, int order)> run;
  };
  const Case cases[] = {
      {"LevinsonDurbin", 21,
       [&](int16_t* a, int16_t* k, int o) {
         EXPECT_EQ(TavixRtcSpl_LevinsonDurbin(r.data(), a, k, static_cast<int16_t>(o)), 0);
       }},
      {"LevinsonDurbin", 0,
       [&](int16_t* a, int16_t* k, int o) {
         EXPECT_EQ(TavixRtcSpl_LevinsonDurbin(r.data(), a, k, static_cast<int16_t>(o)), 0);
       }},
      {"LevinsonW32_JSK", 21,
       [&](int16_t* a, int16_t* k, int o) {
         EXPECT_EQ(TavixRtcSpl_LevinsonW32_JSK(r.data(), a, k, static_cast<int16_t>(o)), 0);
       }},
      {"AutoCorrToReflCoef", 15,
       [&](int16_t*, int16_t* k, int o) { TavixRtcSpl_AutoCorrToReflCoef(r.data(), o, k); }},
      {"ReflCoefToLpc", 15,
       [&](int16_t* a, int16_t* k, int o) {
         // The input has its own vector, since a and k must keep the marker to reveal a write.
         std::vector<int16_t> in(o, 1000);
         TavixRtcSpl_ReflCoefToLpc(in.data(), o, a);
         (void)k;
       }},
      {"LpcToReflCoef", 51,
       [&](int16_t* a, int16_t* k, int o) {
         std::vector<int16_t> in(o + 1, 100);
         TavixRtcSpl_LpcToReflCoef(in.data(), o, k);
         (void)a;
       }},
      {"LpcToReflCoef", 0,
       [&](int16_t* a, int16_t* k, int o) {
         // Passing k + 1 makes a write to index -1 land in k[0], inside the array checked below.
         TavixRtcSpl_LpcToReflCoef(a, o, k + 1);  // k[-1] would be written
       }},
      {"AToK_JSK", 51,
       [&](int16_t* a, int16_t* k, int o) {
         std::vector<int16_t> in(o + 1, 100);
         TavixRtcSpl_AToK_JSK(in.data(), static_cast<int16_t>(o), k);
         (void)a;
       }},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> a(64, kUntouched), k(64, kUntouched);
    c.run(a.data(), k.data(), c.order);
    for (int i = 0; i < 64; i++) {
      ASSERT_EQ(a[i], kUntouched) << c.name << " order " << c.order << " a[" << i << "]";
      ASSERT_EQ(k[i], kUntouched) << c.name << " order " << c.order << " k[" << i << "]";
    }
  }
}

TEST_F(SplLpcTest, SchurGivesTheReflectionCoefficients) {
  int16_t k[kOrder];
  // Schur gets the same lags as Levinson but a wider tolerance: 3e-3 is about 98 steps of Q15.
  TavixRtcSpl_AutoCorrToReflCoef(r_.data(), kOrder, k);
  for (int i = 0; i < kOrder; i++) EXPECT_NEAR(k[i] / 32768.0, ref_k_[i], 3e-3) << i;
  // |r[1]| > r[0] cannot come from a signal: every coefficient becomes 0.
  const int32_t bad[3] = {0x40000000, 0x50000000, 5};
  // Starting from 7 proves that the zeros are written and not just left over.
  int16_t kb[2] = {7, 7};
  TavixRtcSpl_AutoCorrToReflCoef(bad, 2, kb);
  EXPECT_EQ(kb[0], 0);
  EXPECT_EQ(kb[1], 0);
}

TEST_F(SplLpcTest, StepDownAndStepUpAreInverse) {
  int16_t a[kOrder + 1], k[kOrder];
  ASSERT_EQ(TavixRtcSpl_LevinsonDurbin(r_.data(), a, k, kOrder), 1);

  int16_t a_copy[kOrder + 1];
  // Step-down works on a copy, so a remains a valid reference for the step-up check whatever
  // happens to the input.
  std::memcpy(a_copy, a, sizeof(a));
  int16_t k_down[kOrder];
  TavixRtcSpl_LpcToReflCoef(a_copy, kOrder, k_down);
  for (int i = 0; i < kOrder; i++) EXPECT_NEAR(k_down[i], k[i], 40) << i;

  int16_t a_up[kOrder + 1];
  TavixRtcSpl_ReflCoefToLpc(k, kOrder, a_up);
  for (int i = 0; i <= kOrder; i++) EXPECT_NEAR(a_up[i], a[i], 8) << i;

  // The Q11 step-down on Q11 coefficients.
  int16_t a11[kOrder + 1], k11[kOrder], k11_down[kOrder];
  ASSERT_EQ(TavixRtcSpl_LevinsonW32_JSK(r_.data(), a11, k11, kOrder), 1);
  TavixRtcSpl_AToK_JSK(a11, kOrder, k11_down);
  for (int i = 0; i < kOrder; i++) EXPECT_NEAR(k11_down[i], k11[i], 160) << i;  // Q11 keeps fewer bits

  // In Q15, 16384 is 0.5. A first-order predictor is {1, k}, hence 4096 and 2048 in Q12.
  const int16_t k_half[1] = {16384};
  int16_t a_half[2];
  TavixRtcSpl_ReflCoefToLpc(k_half, 1, a_half);
  EXPECT_EQ(a_half[0], 4096);
  EXPECT_EQ(a_half[1], 2048);
}

TEST(SplFilterTest, AllZeroFilterReadsItsHistory) {
  const int16_t b[3] = {4096, -2048, 1024};  // 1, -0.5, 0.25 in Q12
  const int16_t in[6] = {100, 200, 1000, -3000, 5, 7};  // first two are history
  int16_t out[4];
  // Three taps reach two samples back, so the input pointer must have two valid samples in front
  // of it.
  TavixRtcSpl_FilterMAFastQ12(in + 2, out, b, 3, 4);
  for (int i = 0; i < 4; i++) {
    // For i = 0 this is 4096000 - 409600 + 102400 = 3788800, which rounds to 925.
    const int32_t sum = 4096 * in[i + 2] - 2048 * in[i + 1] + 1024 * in[i];
    EXPECT_EQ(out[i], (sum + 2048) >> 12) << i;
  }
  // Two taps of 1.0 sum to 65534, which must clamp to 32767.
  const int16_t big[2] = {32767, 32767};
  const int16_t two[2] = {4096, 4096};
  TavixRtcSpl_FilterMAFastQ12(big + 1, out, two, 2, 1);
  EXPECT_EQ(out[0], 32767);
}

TEST(SplFilterTest, AllPoleFilterCopiesAndSaturates) {
  const int16_t unit[1] = {4096};
  const int16_t in[4] = {1, -32768, 32767, 17};
  int16_t out[5] = {0};
  TavixRtcSpl_FilterARFastQ12(in, out + 1, unit, 1, 4);
  EXPECT_EQ(std::memcmp(out + 1, in, sizeof(in)), 0);

  // y[i] = x[i] + 0.9 y[i-1] grows past the 16-bit range and is clamped.
  const int16_t a[2] = {4096, -3686};
  // y[0] is the past output that the filter reads, and stays 0 for both runs. Unclamped, the
  // output would approach 100000; it passes 32767 at the fourth sample.
  int16_t x[40], y[41] = {0};
  for (int i = 0; i < 40; i++) x[i] = 10000;
  TavixRtcSpl_FilterARFastQ12(x, y + 1, a, 2, 40);
  EXPECT_EQ(y[40], 32767);
  for (int i = 0; i < 40; i++) x[i] = -10000;
  TavixRtcSpl_FilterARFastQ12(x, y + 1, a, 2, 40);
  EXPECT_EQ(y[40], -32768);
}

TEST(SplFilterTest, ExtendedPrecisionFilterIsBlockInvariant) {
  const int16_t a[5] = {4096, -5000, 4000, -1500, 300};
  uint32_t seed = 5;
  int16_t x[64];
  for (int i = 0; i < 64; i++) x[i] = static_cast<int16_t>((TavixRtcSpl_RandU(&seed) - 16384) / 8);

  // The state may be longer than the a_length - 1 samples the filter reads:
  // its newest samples must still be the last ones.
  auto run = [&](const std::vector<int>& blocks, std::vector<int16_t>* out, int state_length) {
    // The filter memory is split into high and low parts, and both must be carried from block to
    // block to reproduce the single-block result exactly.
    std::vector<int16_t> state(state_length, 0), state_low(state_length, 0);
    out->assign(64, 0);
    std::vector<int16_t> low(64);
    int pos = 0;
    for (int len : blocks) {
      EXPECT_EQ(TavixRtcSpl_FilterAR(a, 5, x + pos, len, state.data(), state_length,
                                     state_low.data(), state_length, out->data() + pos,
                                     low.data() + pos, len),
                len);
      pos += len;
    }
  };
  std::vector<int16_t> whole;
  run({64}, &whole, 4);
  // Four is the minimum state for five coefficients; seven leaves three older samples in front.
  // Both block lists add up to 64.
  for (int state_length : {4, 7}) {
    for (const std::vector<int>& blocks :
         {std::vector<int>{3, 2, 1, 3, 55},  // blocks shorter than the state
          std::vector<int>{10, 4, 50}}) {
      std::vector<int16_t> split;
      run(blocks, &split, state_length);
      EXPECT_EQ(whole, split) << "state length " << state_length;
    }
  }

  // It tracks the plain Q12 all-pole filter within rounding.
  int16_t ref[64 + 4] = {0};
  // The four leading zeros of ref serve as output history, matching the zeroed state above.
  TavixRtcSpl_FilterARFastQ12(x, ref + 4, a, 5, 64);
  for (int i = 0; i < 64; i++) EXPECT_NEAR(whole[i], ref[i + 4], 3) << i;
}

}  // namespace
