// Golden vectors of the fixed-point kernels: seeded inputs (built as
// common_audio/tools/spl_golden.py builds them) through the library, compared
// with what an independent reference of the definitions computed. A change of
// one rounding, saturation or coefficient anywhere in a kernel fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "common_audio/resampler/include/resampler.h"
#include "common_audio/signal_processing/include/resample_by_2_internal.h"
#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "common_audio/tests/golden_vectors.h"
#include "common_audio/tests/spl_golden_vectors.h"

namespace {

using golden::Append;
using golden::Colored16;
using golden::Noise16;
using golden::Noise32;
using golden::Values;

// Binds the checks of this file to its own table, so a test passes just a name and its values. The
// order in which a test appends results is part of the vector: moving a call inside a test changes
// the values as much as a changed kernel does.
void Check(const char* name, const Values& values) {
  golden::Check(spl_golden::kGoldenVectors, name, values);
}

// Prediction order. Polynomials hold kOrder + 1 coefficients with the leading one included,
// reflection coefficients kOrder. The filter histories below are written as a literal 12 and have
// to follow if this changes.
constexpr int kOrder = 12;
constexpr int kFrames = 6;
// 96 blocks give 96 * 160 = 15360 samples from the downsampler, so a step that shows once in 2048
// is expected about seven times.
constexpr int kBy2Blocks = 96;  // a rounding step shows on about one sample in 2048
constexpr int kFftMany = 16;

// Returns order + 1 lags, lag 0 first. The count is tested with EXPECT because the ASSERT macros
// return without a value and so can't be used in a function that returns one.
std::vector<int32_t> Autocorr(const std::vector<int16_t>& x, int order, int* scale) {
  std::vector<int32_t> r(order + 1);
  EXPECT_EQ(order + 1, TavixRtcSpl_AutoCorrelation(x.data(), static_cast<int>(x.size()), order,
                                                   r.data(), scale));
  return r;
}

// The same f gives the same lags, so the Filters test runs its filters on polynomials of frames
// that LinearPrediction also covers. The scale is dropped because the recursions take just the
// lags.
std::vector<int32_t> FrameR(int f) {
  int scale = 0;
  return Autocorr(Colored16(60 + f, 160), kOrder, &scale);
}

// Nearly equal lags, 1000000, 999990, 999960 down to 998560 at lag 12, close to those of a very
// slow sine. The first ratio is 0.99999, so the first reflection coefficient is almost one in
// magnitude, the hard end of the range for the recursions.
std::vector<int32_t> ToneR() {
  std::vector<int32_t> r;
  for (int i = 0; i <= kOrder; i++) r.push_back(1000000 - 10 * i * i);
  return r;
}

class SplGolden : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no kernel runs after a failed
  // initialisation.
  void SetUp() override { ASSERT_EQ(0, TavixRtcSpl_Init()); }
};

TEST_F(SplGolden, VectorKernels) {
  Values v;
  for (const std::vector<int16_t>& x : {Noise16(11, 160), Noise16(12, 240, 3), Colored16(13, 80)}) {
    // Preset to -1 so that a kernel that left the scale unwritten would put -1 into the vector.
    int scale = -1;
    v.push_back(TavixRtcSpl_Energy(x.data(), static_cast<int>(x.size()), &scale));
    v.push_back(scale);
  }
  Check("energy", v);

  v.clear();
  for (int size : {80, 128, 256, 600}) {
    std::vector<int16_t> w(size);
    TavixRtcSpl_GetHanningWindow(w.data(), static_cast<int16_t>(size));
    Append(&v, w);
  }
  Check("hanning", v);

  v.clear();
  const std::vector<int16_t> a = Noise16(21, 200, 1), b = Noise16(22, 200, 1);
  std::vector<int16_t> out(200);
  ASSERT_EQ(0, TavixRtcSpl_ScaleAndAddVectorsWithRound(a.data(), 12345, b.data(), -23456, 15,
                                                       out.data(), 200));
  Append(&v, out);
  // The small weights and the shift of 1 bring out ties: for a = 5 and b = 2 the sum is 13, and 13
  // / 2 lies halfway between 6 and 7, so the direction of rounding shows.
  ASSERT_EQ(0, TavixRtcSpl_ScaleAndAddVectorsWithRound(a.data(), 3, b.data(), -1, 1, out.data(), 200));
  Append(&v, out);
  Check("scale_add_round", v);

  const std::vector<int16_t> in = Noise16(23, 200);
  // The offset 1 << 13 is half of the divisor 1 << 14, which turns the truncating shift into
  // rounding to nearest. An input of 100 gives (-1200000 + 8192) >> 14 = -73, where the exact
  // value is -73.24.
  TavixRtcSpl_AffineTransformVector(out.data(), in.data(), -12000, 1 << 13, 14, 200);
  Check("affine", Values(out.begin(), out.end()));

  // The second sequence needs 64 + 19 * 2 = 102 samples: 20 correlations of 64 samples, with the
  // start moved by 2 from one to the next.
  const std::vector<int16_t> s1 = Noise16(24, 64, 2), s2 = Noise16(25, 102, 2);
  int32_t cc[20];
  TavixRtcSpl_CrossCorrelation(cc, s1.data(), s2.data(), 64, 20, 3, 2);
  Check("cross_correlation", Values(cc, cc + 20));

  const std::vector<int16_t> d1 = Noise16(26, 333), d2 = Noise16(27, 333);
  // 333 is 4 * 83 + 1, so a loop that works in groups of four also has to handle a remainder.
  Check("dot_with_scale", {TavixRtcSpl_DotProductWithScale(d1.data(), d2.data(), 333, 6)});

  // The element-wise kernels, one after another.
  v.clear();
  const std::vector<int16_t> x = Noise16(7001, 64), y = Noise16(7002, 64);
  const std::vector<int32_t> w32 = Noise32(7003, 64, 15);
  std::vector<int16_t> o(64);
  // A positive count shifts right, zero just narrows to 16 bits, and a negative one shifts left,
  // so the three values cover the three cases.
  for (int shift : {3, 0, -2}) {
    TavixRtcSpl_VectorBitShiftW32ToW16(o.data(), 64, w32.data(), shift);
    Append(&v, o);
  }
  TavixRtcSpl_ScaleVectorWithSat(x.data(), o.data(), 23456, 64, 13);
  Append(&v, o);
  TavixRtcSpl_ScaleVector(x.data(), o.data(), -23456, 64, 13);
  Append(&v, o);
  TavixRtcSpl_ScaleAndAddVectors(x.data(), 12000, 14, y.data(), -9000, 13, o.data(), 64);
  Append(&v, o);
  TavixRtcSpl_ElementwiseVectorMult(o.data(), x.data(), y.data(), 64, 15);
  Append(&v, o);
  // The second factor is read backwards, hence the pointer to its last element: output i is built
  // from x[i] and y[63 - i].
  TavixRtcSpl_ReverseOrderMultArrayElements(o.data(), x.data(), y.data() + 63, 64, 14);
  Append(&v, o);
  TavixRtcSpl_AddVectorsAndShift(o.data(), x.data(), y.data(), 64, 1);
  Append(&v, o);
  // The next kernel adds to what its output already holds, so the output first needs known
  // contents.
  o = y;
  TavixRtcSpl_AddAffineVectorToVector(o.data(), x.data(), -7000, 4096, 13, 64);
  Append(&v, o);
  for (int i = 0; i < 64; i++) v.push_back(TavixRtcSpl_DivW32W16ResW16(w32[i], y[i]));
  for (int i = 0; i < 64; i++) {
    // The casts keep the bits, so negative noise becomes large unsigned operands: -1 turns into
    // the divisor 65535. This reaches the upper half of both unsigned ranges.
    v.push_back(TavixRtcSpl_DivU32U16(static_cast<uint32_t>(w32[i]), static_cast<uint16_t>(y[i])));
  }
  TavixRtcSpl_SqrtOfOneMinusXSquared(x.data(), 64, o.data());
  Append(&v, o);
  uint32_t seed = 4242;
  EXPECT_EQ(64, TavixRtcSpl_RandUArray(o.data(), 64, &seed));
  Append(&v, o);
  // The final seed is recorded too, so the state the generator leaves behind is checked along with
  // its numbers.
  v.push_back(seed);
  // The lengths 1 and 7 take prefixes of x, so the peak that decides the scaling can differ
  // between lengths, while the second loop varies how many squares are to be summed.
  for (int n : {1, 7, 64}) {
    for (int times : {1, 64, 4000}) v.push_back(TavixRtcSpl_GetScalingSquare(x.data(), n, times));
  }
  Check("small_kernels", v);

  const int16_t taps[7] = {-120, 410, 1310, 1770, 1310, 410, -120};
  const std::vector<int16_t> ds = Noise16(28, 304, 1);
  std::vector<int16_t> dso(100);
  // 304 inputs are exactly enough: with a delay of 6 and a factor of 3, output 99 is centred on
  // input 6 + 3 * 99 = 303, the last one. The delay equals the tap count less one, so output 0
  // reads inputs 0 to 6 and nothing before the buffer.
  ASSERT_EQ(0, TavixRtcSpl_DownsampleFast(ds.data(), 304, dso.data(), 100, taps, 7, 3, 6));
  Check("downsample_fast", Values(dso.begin(), dso.end()));
}

TEST_F(SplGolden, DivisionRootsAndRandomNumbers) {
  Values v;
  const std::vector<int32_t> nums = Noise32(31, 200, 0);
  const std::vector<int16_t> dens = Noise16(32, 200);
  for (int i = 0; i < 200; i++) v.push_back(TavixRtcSpl_DivW32W16(nums[i], dens[i]));
  Check("div_w32_w16", v);

  v.clear();
  const std::vector<int32_t> qa = Noise32(33, 200, 2), qb = Noise32(34, 200, 0);
  for (int i = 0; i < 200; i++) {
    // Keeps the magnitude of the denominator at 2^30 or more without overflow. Halving first
    // leaves -2^30 to 2^30 - 1, and adding 2^30 with the matching sign then stays inside int32,
    // down to INT32_MIN for the most negative input.
    const int32_t den = (qb[i] >> 1) + (qb[i] >= 0 ? 0x40000000 : -0x40000000);
    v.push_back(TavixRtcSpl_DivResultInQ31(qa[i], den));
  }
  Check("div_q31", v);

  v.clear();
  const std::vector<int32_t> hx = Noise32(35, 200, 1), hy = Noise32(36, 200, 2);
  for (int i = 0; i < 200; i++) {
    // Bit 30 is forced on, so the denominator is normalised and its high half is at least 0x4000.
    const int32_t den = std::abs(hx[i]) | 0x40000000;
    const int16_t hi = static_cast<int16_t>(den >> 16);
    // Splits the denominator into its upper 16 bits and the next 15, dropping the lowest bit so
    // that the low part fits a non-negative int16. For 0x40012345 the parts are 0x4001 and 0x2345
    // >> 1 = 0x11A2.
    const int16_t low = static_cast<int16_t>((den - (static_cast<int32_t>(hi) << 16)) >> 1);
    v.push_back(TavixRtcSpl_DivW32HiLow(std::abs(hy[i]), hi, low));
  }
  Check("div_hi_low", v);

  v.clear();
  // Edge values by hand. The last two lie on either side of a limit: adding 0x8000 to 0x7FFF8000
  // leaves the int32 range, while 0x7FFF7FFF + 0x8000 is just 0x7FFFFFFF. INT32_MIN has no
  // positive counterpart in 32 bits.
  std::vector<int32_t> values = {0,     1,          2,           3,          4,         100, -100,
                                 32767, 65535,      1 << 30,     0x7FFFFFFF, INT32_MIN, 0x7FFF8000,
                                 0x7FFF7FFF};
  const std::vector<int32_t> sq = Noise32(41, 300, 0);
  // The shift runs from 0 to 30 and starts again, so the inputs cover small and large magnitudes
  // alike. Negative values stay negative and are part of the vector.
  for (int i = 0; i < 300; i++) values.push_back(sq[i] >> (i % 31));
  for (int32_t x : values) v.push_back(TavixRtcSpl_Sqrt(x));
  Check("sqrt", v);

  v.clear();
  // The masks clear the sign and set bit 30, so the inputs lie in 0x40000000 to 0x7FFFFFFF,
  // already normalised.
  for (int32_t x : Noise32(42, 300, 0)) v.push_back(TavixRtcSpl_SqrtLocal((x & 0x3FFFFFFF) | 0x40000000));
  Check("sqrt_local", v);

  v.clear();
  for (int32_t x : Noise32(43, 300, 0)) v.push_back(TavixRtcSpl_SqrtFloor(x & 0x7FFFFFFF));
  // 24 and 25 straddle a perfect square, with floors 4 and 5. The largest input has the floor
  // 46340.
  for (int32_t x : {0, 24, 25, 0x7FFFFFFF}) v.push_back(TavixRtcSpl_SqrtFloor(x));
  Check("sqrt_floor", v);

  v.clear();
  // One seed runs through both generators, so the normal draws start where the uniform ones ended.
  // Changing either count changes the numbers that follow.
  uint32_t seed = 12345;
  for (int i = 0; i < 100; i++) v.push_back(TavixRtcSpl_RandU(&seed));
  for (int i = 0; i < 300; i++) v.push_back(TavixRtcSpl_RandN(&seed));
  v.push_back(seed);
  Check("rand", v);
}

TEST_F(SplGolden, LinearPrediction) {
  Values v;
  int scale = -1;
  Append(&v, Autocorr(Colored16(51, 160), 12, &scale));
  v.push_back(scale);
  Append(&v, Autocorr(Noise16(52, 240), 10, &scale));
  v.push_back(scale);
  Check("autocorr", v);

  // Each vector gathers one kernel over the frames. The step-down and step-up kernels are fed with
  // what the recursions just produced, so a fault in a recursion can fail their vectors too; look
  // at the recursion's own vector first.
  Values lev, jsk, schur, down, down_jsk, up;
  for (int f = 0; f < kFrames; f++) {
    const std::vector<int32_t> r = FrameR(f);
    // Cleared because the arrays are recorded whole, also if the recursion returns early without
    // filling them.
    int16_t a[kOrder + 1] = {0}, k[kOrder] = {0};
    // The return value comes first, so the stability verdict is compared as well as the
    // coefficients.
    lev.push_back(TavixRtcSpl_LevinsonDurbin(r.data(), a, k, kOrder));
    Append(&lev, a, kOrder + 1);
    Append(&lev, k, kOrder);
    int16_t rk[kOrder];
    TavixRtcSpl_LpcToReflCoef(a, kOrder, rk);
    Append(&down, rk, kOrder);

    int16_t aj[kOrder + 1] = {0}, kj[kOrder] = {0};
    jsk.push_back(TavixRtcSpl_LevinsonW32_JSK(r.data(), aj, kj, kOrder));
    Append(&jsk, aj, kOrder + 1);
    Append(&jsk, kj, kOrder);
    // Overwrites rk, which is fine since the earlier result was already copied into its vector.
    TavixRtcSpl_AToK_JSK(aj, kOrder, rk);
    Append(&down_jsk, rk, kOrder);

    int16_t ks[kOrder];
    // Goes from the lags straight to reflection coefficients, without a polynomial. The step-up
    // below then builds the polynomial from them.
    TavixRtcSpl_AutoCorrToReflCoef(r.data(), kOrder, ks);
    Append(&schur, ks, kOrder);
    int16_t as[kOrder + 1];
    TavixRtcSpl_ReflCoefToLpc(ks, kOrder, as);
    Append(&up, as, kOrder + 1);
  }
  // For the tone the verdict and the reflection coefficients are recorded but not the polynomial,
  // whose array both recursions share here.
  const std::vector<int32_t> tone = ToneR();
  int16_t a[kOrder + 1] = {0}, k[kOrder] = {0};
  lev.push_back(TavixRtcSpl_LevinsonDurbin(tone.data(), a, k, kOrder));
  Append(&lev, k, kOrder);
  int16_t kj[kOrder] = {0};
  jsk.push_back(TavixRtcSpl_LevinsonW32_JSK(tone.data(), a, kj, kOrder));
  Append(&jsk, kj, kOrder);
  int16_t ks[kOrder];
  TavixRtcSpl_AutoCorrToReflCoef(tone.data(), kOrder, ks);
  Append(&schur, ks, kOrder);
  // Compared after the loop, as a vector spans the frames and, for the first three, the tone. This
  // one has 6 * (1 + 13 + 12) + 1 + 12 = 169 values.
  Check("levinson", lev);
  Check("levinson_jsk", jsk);
  Check("schur", schur);
  Check("lpc_to_refl", down);
  Check("atok_jsk", down_jsk);
  Check("refl_to_lpc", up);
}

TEST_F(SplGolden, Filters) {
  const int16_t taps[9] = {512, -1024, 2048, 4096, 3000, -2000, 1000, -500, 250};
  const std::vector<int16_t> x = Noise16(71, 308, 1);
  std::vector<int16_t> out(300);
  // Nine taps look back eight samples, so the input starts at offset 8 and 8 + 300 = 308 samples
  // are needed.
  TavixRtcSpl_FilterMAFastQ12(x.data() + 8, out.data(), taps, 9, 300);
  Check("filter_ma", Values(out.begin(), out.end()));

  int16_t a0[kOrder + 1], k[kOrder];
  // The filter feeds its output back, so the test goes on only if the recursion reports a stable
  // polynomial.
  ASSERT_EQ(1, TavixRtcSpl_LevinsonDurbin(FrameR(0).data(), a0, k, kOrder));
  std::vector<int16_t> ar = Noise16(73, 12, 6);  // history, then the outputs
  // Growing the vector keeps the 12 history samples in front of the 300 outputs. The filter gets a
  // pointer past them and reads backwards from it, and the comparison leaves them out.
  ar.resize(12 + 300);
  const std::vector<int16_t> ar_in = Noise16(72, 300, 4);
  TavixRtcSpl_FilterARFastQ12(ar_in.data(), ar.data() + 12, a0, kOrder + 1, 300);
  Check("filter_ar_q12", Values(ar.begin() + 12, ar.end()));

  int16_t a1[kOrder + 1];
  ASSERT_EQ(1, TavixRtcSpl_LevinsonDurbin(FrameR(1).data(), a1, k, kOrder));
  // The blocks add up to the 400 inputs. Those of 5 and 7 samples are shorter than the order, so
  // the new state must mix old and new samples: after 5 outputs, 7 of the 12 entries come from the
  // previous state.
  const int blocks[4] = {160, 5, 7, 228};
  const std::vector<int16_t> xin = Noise16(74, 400, 5);
  int16_t state[12] = {0}, state_low[12] = {0};
  Values v;
  int at = 0;
  for (int n : blocks) {
    std::vector<int16_t> f(n), fl(n);
    EXPECT_EQ(n, TavixRtcSpl_FilterAR(a1, kOrder + 1, xin.data() + at, n, state, 12, state_low, 12,
                                      f.data(), fl.data(), n));
    Append(&v, f);
    Append(&v, fl);
    // Both states are recorded after each block, so a wrong carry shows where it arises and not
    // just in later output.
    Append(&v, state, 12);
    Append(&v, state_low, 12);
    at += n;
  }
  Check("filter_ar", v);
}

TEST_F(SplGolden, Ffts) {
  for (int stages : {7, 8, 10}) {
    for (int mode : {0, 1}) {
      // Real and imaginary parts alternate, so 2 << stages is two values for each of the 2^stages
      // points: 256 values for 7 stages.
      std::vector<int16_t> d = Noise16(80 + stages, 2 << stages, 2);
      // The transform works in place and expects its input in bit-reversed order, so this step has
      // to come first.
      TavixRtcSpl_ComplexBitReverse(d.data(), stages);
      ASSERT_EQ(0, TavixRtcSpl_ComplexFFT(d.data(), stages, mode));
      Check(("fft_s" + std::to_string(stages) + "_m" + std::to_string(mode)).c_str(),
            Values(d.begin(), d.end()));
    }
  }
  // Many transforms of 1024 points in mode 1: a rounding inside a butterfly
  // reaches the output only now and then.
  Values many, many_inverse;
  for (int t = 0; t < kFftMany; t++) {
    std::vector<int16_t> d = Noise16(4000 + t, 2048, 1);
    TavixRtcSpl_ComplexBitReverse(d.data(), 10);
    ASSERT_EQ(0, TavixRtcSpl_ComplexFFT(d.data(), 10, 1));
    Append(&many, d);
    d = Noise16(5000 + t, 2048);
    TavixRtcSpl_ComplexBitReverse(d.data(), 10);
    // The inverse picks its shifts from the data and returns their sum. Without it the output
    // can't be related to the true magnitude, so it is recorded as well.
    const int scale = TavixRtcSpl_ComplexIFFT(d.data(), 10, 1);
    Append(&many_inverse, d);
    many_inverse.push_back(scale);
  }
  Check("fft_s10_m1_many", many);
  Check("ifft_s10_m1_many", many_inverse);
  for (int stages : {8, 9}) {
    for (int mode : {0, 1}) {
      std::vector<int16_t> d = Noise16(90 + stages, 2 << stages);
      TavixRtcSpl_ComplexBitReverse(d.data(), stages);
      const int scale = TavixRtcSpl_ComplexIFFT(d.data(), stages, mode);
      Values v(d.begin(), d.end());
      v.push_back(scale);
      Check(("ifft_s" + std::to_string(stages) + "_m" + std::to_string(mode)).c_str(), v);
    }
  }
  for (int order : {7, 8}) {
    const int n = 1 << order;
    RealFFT* fft = TavixRtcSpl_CreateRealFFT(order);
    ASSERT_NE(nullptr, fft);
    const std::vector<int16_t> x = Noise16(95 + order, n, 1);
    // A real transform of n samples has n / 2 + 1 complex bins, thus n + 2 values: 130 for order
    // 7.
    std::vector<int16_t> spec(n + 2), back(n);
    ASSERT_EQ(0, TavixRtcSpl_RealForwardFFT(fft, x.data(), spec.data()));
    const int scale = TavixRtcSpl_RealInverseFFT(fft, spec.data(), back.data());
    TavixRtcSpl_FreeRealFFT(fft);
    Values v(spec.begin(), spec.end());
    Append(&v, back);
    v.push_back(scale);
    Check(("real_fft_o" + std::to_string(order)).c_str(), v);
  }
}

TEST_F(SplGolden, HalfBandFiltersAndQmf) {
  // Runs |step(block, state, values)| over |blocks| blocks with one state.
  auto stream = [](int blocks, auto&& step) {
    Values v;
    // Cleared once per stream and not per block, so the samples at block borders depend on the
    // state carried over.
    int32_t state[16] = {0};
    for (int b = 0; b < blocks; b++) step(b, state, &v);
    return v;
  };
  // Output buffers shared by the stages below. A step must append just what its stage wrote: half
  // the input length when going down, twice when going up, the same for the low-pass. The rest may
  // hold older results.
  std::vector<int32_t> wide(640);
  std::vector<int16_t> narrow(640);
  Check("downsample_by2", stream(kBy2Blocks + 1, [&](int b, int32_t* st, Values* v) {
          // The last block is full scale: the output settles there without wrapping.
          const std::vector<int16_t> x =
              b < kBy2Blocks ? Colored16(1000 + b, 320, 1) : std::vector<int16_t>(320, 32767);
          TavixRtcSpl_DownsampleBy2(x.data(), 320, narrow.data(), st);
          Append(v, narrow.data(), 160);
        }));
  Check("upsample_by2", stream(kBy2Blocks, [&](int b, int32_t* st, Values* v) {
          const std::vector<int16_t> x = Colored16(2000 + b, 160, 1);
          TavixRtcSpl_UpsampleBy2(x.data(), 160, narrow.data(), st);
          Append(v, narrow.data(), 320);
        }));

  // The internal stages' int32 inputs are scaled by 2^15 with 16384 added.
  auto scaled = [](uint32_t seed, int n) {
    // Always draws 320 samples and then cuts, so a request for 160 gets the first half of the
    // longer sequence. The scaling can't overflow: the largest value is 32767 * 32768 + 16384,
    // below 2^30.
    std::vector<int32_t> s;
    for (int16_t x : Colored16(seed, 320, 2)) s.push_back(static_cast<int32_t>(x) * 32768 + 16384);
    s.resize(n);
    return s;
  };
  Check("down_by2_int_to_short", stream(2, [&](int b, int32_t* st, Values* v) {
          // Not const, as the stage takes a mutable pointer; the input is built anew for each
          // block. The seeds of these stages step by two, which gives each stage two blocks of its
          // own.
          std::vector<int32_t> in = scaled(110 + b, 320);
          TavixRtcSpl_DownBy2IntToShort(in.data(), 320, narrow.data(), st);
          Append(v, narrow.data(), 160);
        }));
  Check("down_by2_short_to_int", stream(2, [&](int b, int32_t* st, Values* v) {
          const std::vector<int16_t> in = Colored16(112 + b, 320, 2);
          TavixRtcSpl_DownBy2ShortToInt(in.data(), 320, wide.data(), st);
          Append(v, wide.data(), 160);
        }));
  Check("up_by2_short_to_int", stream(2, [&](int b, int32_t* st, Values* v) {
          const std::vector<int16_t> in = Colored16(114 + b, 160, 2);
          TavixRtcSpl_UpBy2ShortToInt(in.data(), 160, wide.data(), st);
          Append(v, wide.data(), 320);
        }));
  Check("up_by2_int_to_int", stream(2, [&](int b, int32_t* st, Values* v) {
          const std::vector<int32_t> in = scaled(116 + b, 160);
          TavixRtcSpl_UpBy2IntToInt(in.data(), 160, wide.data(), st);
          Append(v, wide.data(), 320);
        }));
  Check("up_by2_int_to_short", stream(2, [&](int b, int32_t* st, Values* v) {
          const std::vector<int32_t> in = scaled(118 + b, 160);
          TavixRtcSpl_UpBy2IntToShort(in.data(), 160, narrow.data(), st);
          Append(v, narrow.data(), 320);
        }));
  Check("lp_by2_short_to_int", stream(2, [&](int b, int32_t* st, Values* v) {
          const std::vector<int16_t> in = Colored16(120 + b, 160, 2);
          TavixRtcSpl_LPBy2ShortToInt(in.data(), 160, wide.data(), st);
          Append(v, wide.data(), 160);
        }));
  Check("lp_by2_int_to_int", stream(2, [&](int b, int32_t* st, Values* v) {
          const std::vector<int32_t> in = scaled(122 + b, 160);
          TavixRtcSpl_LPBy2IntToInt(in.data(), 160, wide.data(), st);
          Append(v, wide.data(), 160);
        }));

  Values analysis, synthesis;
  // Separate states for the two branches of the analysis and of the synthesis, carried through the
  // blocks.
  int32_t a1[6] = {0}, a2[6] = {0}, s1[6] = {0}, s2[6] = {0};
  for (int b = 0; b < kBy2Blocks; b++) {
    const std::vector<int16_t> x = Colored16(3000 + b, 320, 1);
    int16_t low[160], high[160], back[320];
    TavixRtcSpl_AnalysisQMF(x.data(), low, high, a1, a2);
    Append(&analysis, low, 160);
    Append(&analysis, high, 160);
    // Synthesis runs on the bands just computed, so a change in the analysis can fail both
    // vectors.
    TavixRtcSpl_SynthesisQMF(low, high, back, s1, s2);
    Append(&synthesis, back, 320);
  }
  Check("analysis_qmf", analysis);
  Check("synthesis_qmf", synthesis);
}

// Widens the samples without scaling them, unlike the 2^15 format of the half-band stages.
std::vector<int32_t> Wide(const std::vector<int16_t>& x) { return {x.begin(), x.end()}; }

TEST_F(SplGolden, FractionalStagesAndConverters) {
  std::vector<int32_t> out(64);
  std::vector<int16_t> narrow(64);
  // Twenty blocks turn 3 samples into 2 each, 60 into 40. The input has 66 because the filter of
  // the last block reaches six samples past the part it consumes; the inputs below have a similar
  // surplus.
  TavixRtcSpl_Resample48khzTo32khz(Wide(Noise16(140, 66, 1)).data(), out.data(), 20);
  Check("r48_32", Values(out.begin(), out.begin() + 40));
  TavixRtcSpl_Resample32khzTo24khz(Wide(Noise16(141, 86, 1)).data(), out.data(), 20);
  Check("r32_24", Values(out.begin(), out.begin() + 60));
  TavixRtcSpl_Resample44khzTo32khz(Wide(Noise16(142, 73, 1)).data(), out.data(), 6);
  Check("r44_32", Values(out.begin(), out.begin() + 48));
  TavixRtcSpl_32khzTo22khzIntToInt(Wide(Noise16(143, 71, 1)).data(), out.data(), 4);
  Check("r32_22_int", Values(out.begin(), out.begin() + 44));
  // The same seed as the call above, so the two variants differ in their output type alone.
  TavixRtcSpl_32khzTo22khzIntToShort(Wide(Noise16(143, 71, 1)).data(), narrow.data(), 4);
  Check("r32_22_short", Values(narrow.begin(), narrow.begin() + 44));

  // In the order of their names, as the reference numbers their seeds.
  struct Converter {
    const char* name;
    int in, out;
    void (*run)(const int16_t*, int16_t*, void*, int32_t*);
    void (*reset)(void*);
  };
// Hides the distinct state types behind void pointers so the converters fit one table. The lambdas
// capture nothing, which lets them convert to plain function pointers. The rates are pasted into
// the names, and the sizes are 10 ms of samples, with 220 for 22 kHz.
#define KOLVANE_CONVERTER(name, from, to, in, out)                                             \
  {name, in, out,                                                                              \
   [](const int16_t* i, int16_t* o, void* s, int32_t* t) {                                     \
     TavixRtcSpl_Resample##from##khzTo##to##khz(i, o,                                          \
                                                 static_cast<TavixRtcSpl_State##from##khzTo##to##khz*>(s), t); \
   },                                                                                          \
   [](void* s) {                                                                               \
     TavixRtcSpl_ResetResample##from##khzTo##to##khz(                                          \
         static_cast<TavixRtcSpl_State##from##khzTo##to##khz*>(s));                            \
   }}
  const Converter converters[] = {
      KOLVANE_CONVERTER("resample_16_22", 16, 22, 160, 220),
      KOLVANE_CONVERTER("resample_16_48", 16, 48, 160, 480),
      KOLVANE_CONVERTER("resample_22_16", 22, 16, 220, 160),
      KOLVANE_CONVERTER("resample_22_8", 22, 8, 220, 80),
      KOLVANE_CONVERTER("resample_48_16", 48, 16, 480, 160),
      KOLVANE_CONVERTER("resample_48_8", 48, 8, 480, 80),
      KOLVANE_CONVERTER("resample_8_22", 8, 22, 80, 220),
      KOLVANE_CONVERTER("resample_8_48", 8, 48, 80, 480),
  };
#undef KOLVANE_CONVERTER
  for (size_t i = 0; i < sizeof(converters) / sizeof(converters[0]); i++) {
    const Converter& c = converters[i];
    // Raw storage for whichever state type the entry uses, so it must be at least as large and as
    // aligned as the largest of them. It starts uninitialised, hence the reset before the first
    // run.
    alignas(8) int32_t state[64];
    std::vector<int32_t> scratch(640);
    c.reset(state);
    Values v;
    std::vector<int16_t> o(c.out);
    for (int b = 0; b < 3; b++) {
      // The seed comes from the position in the table: entry 0 uses 150 to 152, entry 7 uses 171
      // to 173. Moving or inserting an entry changes the inputs and breaks the comparison.
      const std::vector<int16_t> x = Colored16(static_cast<uint32_t>(150 + 3 * i + b), c.in, 2);
      c.run(x.data(), o.data(), state, scratch.data());
      Append(&v, o);
    }
    Check(c.name, v);
  }
}

TEST_F(SplGolden, FixedRatioResamplerChains) {
  struct Case {
    // A hundredth of the input rate, for example 44000 / 100 = 440.
    int in_hz, out_hz, block;  // 10 ms pushes
  } cases[] = {{8000, 48000, 80},   {32000, 48000, 320}, {11000, 32000, 110},
               {48000, 32000, 480}, {48000, 8000, 480},  {44000, 8000, 440}};
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    const Case& c = cases[i];
    TavixRTC::Resampler resampler;
    ASSERT_EQ(0, resampler.Reset(c.in_hz, c.out_hz, TavixRTC::kResamplerSynchronous));
    Values v;
    std::vector<int16_t> out(2000);
    for (int b = 0; b < 3; b++) {
      // As with the converters, the seeds follow the position of the case, so new cases belong at
      // the end.
      const std::vector<int16_t> x = Colored16(static_cast<uint32_t>(170 + 3 * i + b), c.block, 2);
      int written = 0;
      ASSERT_EQ(0, resampler.Push(x.data(), c.block, out.data(), 2000, written));
      // Appends the count the resampler reports and not an expected one, so a wrong count changes
      // the vector as well.
      Append(&v, out.data(), written);
    }
    const std::string name = "fixed_ratio_" + std::to_string(c.in_hz) + "_" + std::to_string(c.out_hz);
    Check(name.c_str(), v);
  }
}

// Needs a hand-kept list because separate processes can't share a record of the names used. Adding
// a check means adding its name here and its vector to the table.
TEST(SplGoldenTable, EveryVectorHasItsCheck) {
  // The names the tests above check (each test runs in its own process).
  const std::set<std::string> checked = {
      "affine",
      "analysis_qmf",
      "atok_jsk",
      "autocorr",
      "cross_correlation",
      "div_hi_low",
      "div_q31",
      "div_w32_w16",
      "dot_with_scale",
      "down_by2_int_to_short",
      "down_by2_short_to_int",
      "downsample_by2",
      "downsample_fast",
      "energy",
      "fft_s10_m0",
      "fft_s10_m1",
      "fft_s10_m1_many",
      "fft_s7_m0",
      "fft_s7_m1",
      "fft_s8_m0",
      "fft_s8_m1",
      "filter_ar",
      "filter_ar_q12",
      "filter_ma",
      "fixed_ratio_11000_32000",
      "fixed_ratio_32000_48000",
      "fixed_ratio_44000_8000",
      "fixed_ratio_48000_32000",
      "fixed_ratio_48000_8000",
      "fixed_ratio_8000_48000",
      "hanning",
      "ifft_s8_m0",
      "ifft_s8_m1",
      "ifft_s9_m0",
      "ifft_s10_m1_many",
      "ifft_s9_m1",
      "levinson",
      "levinson_jsk",
      "lp_by2_int_to_int",
      "lp_by2_short_to_int",
      "lpc_to_refl",
      "r32_22_int",
      "r32_22_short",
      "r32_24",
      "r44_32",
      "r48_32",
      "rand",
      "real_fft_o7",
      "real_fft_o8",
      "refl_to_lpc",
      "resample_16_22",
      "resample_16_48",
      "resample_22_16",
      "resample_22_8",
      "resample_48_16",
      "resample_48_8",
      "resample_8_22",
      "resample_8_48",
      "scale_add_round",
      "small_kernels",
      "schur",
      "sqrt",
      "sqrt_floor",
      "sqrt_local",
      "synthesis_qmf",
      "up_by2_int_to_int",
      "up_by2_int_to_short",
      "up_by2_short_to_int",
      "upsample_by2"};
  std::set<std::string> table;
  for (const auto& g : spl_golden::kGoldenVectors) table.insert(g.name);
  // Equality works both ways: a vector in the table without a listed check fails, and so does a
  // listed name without a vector. Sets make the order irrelevant.
  EXPECT_EQ(checked, table);
}

}  // namespace
