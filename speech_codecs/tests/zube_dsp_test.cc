// The ZUBE core's shared fixed-point routines against worked values and
// against the golden vectors of the independent Python reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "speech_codecs/tests/zube_dsp_golden.h"
#include "speech_codecs/zube/core/zube_dsp.h"

namespace {

using namespace zube_golden;

// Pins the shared fixed-point routines in three ways: hand-computed values at edges, exact
// equality with reference tables, and floating-point checks of what the results mean. The groups
// build on each other, from scalar arithmetic through line and filter conversion to correlation
// solving and spectral analysis. Several routines work in place, so inputs are copied or reloaded
// before each call. Where stages are chained, the output and shift of one call feed the next, and
// an early mismatch therefore shows up in later comparisons too.
TEST(ZubeFixed, WorkedValues) {
  // 2^12 / 40 is 102.4, and the fraction is dropped.
  EXPECT_EQ(SKP_INVERSE32_varQ(40, 12), 102);
  EXPECT_EQ(ZUBE_SQRT_APPROX(65536), 256);
  EXPECT_EQ(ZUBE_SQRT_APPROX(1), 1);
  EXPECT_EQ(ZUBE_SQRT_APPROX(0), 0);
  EXPECT_EQ(ZUBE_SQRT_APPROX(-7), 0);
  EXPECT_EQ(ZUBE_log2lin(-1), 0);
  EXPECT_EQ(ZUBE_log2lin(0), 1);
  EXPECT_EQ(ZUBE_lin2log(1), 0);
  EXPECT_EQ(ZUBE_sigm_Q15(0), 16384);
  EXPECT_EQ(ZUBE_sigm_Q15(-192), 0);
  // The upper end stops at 32767, since 1.0 in Q15 would be 32768 and not fit 16 bits.
  EXPECT_EQ(ZUBE_sigm_Q15(192), 32767);
  for (int32_t b : {1, -1, 7, -1000, 123456789, INT32_MAX}) {
    for (int q = 0; q < 32; q++) EXPECT_EQ(SKP_DIV32_varQ(0, b, q), 0) << b << " " << q;
  }
}

TEST(ZubeFixed, OperationsAtTheirLimits) {
  // The product is 2^46, and dropping 16 bits leaves 2^30.
  EXPECT_EQ(ZUBE_SMULWB(INT32_MIN, -32768), 1 << 30);
  EXPECT_EQ(ZUBE_SMULWB(0x10000, 0x18000), -32768);  // only the low half of b counts
  EXPECT_EQ(ZUBE_SMULWW(INT32_MAX, 65536), INT32_MAX);
  EXPECT_EQ(ZUBE_SMMUL(INT32_MIN, INT32_MIN), 1 << 30);
  // Halves round upwards, not away from zero: -1.5 becomes -1.
  EXPECT_EQ(ZUBE_RSHIFT_ROUND(-3, 1), -1);
  // The rounding must not be added to the full value first, as INT32_MAX + 1 does not fit 32 bits.
  EXPECT_EQ(ZUBE_RSHIFT_ROUND(INT32_MAX, 1), 1 << 30);
  EXPECT_EQ(ZUBE_RSHIFT_ROUND(5, 2), 1);
  EXPECT_EQ(ZUBE_RSHIFT_ROUND(6, 2), 2);
  // Saturation clamps the value before shifting, so the low 12 bits are zero and the result is
  // 0x7FFFF000 rather than INT32_MAX.
  EXPECT_EQ(ZUBE_LSHIFT_SAT32(1 << 20, 12), INT32_MAX & ~0xFFF);
  EXPECT_EQ(ZUBE_LSHIFT_SAT32(-(1 << 20), 12), INT32_MIN);
  EXPECT_EQ(ZUBE_ADD_SAT32(INT32_MAX, 1), INT32_MAX);
  EXPECT_EQ(ZUBE_SUB_SAT32(INT32_MIN, 1), INT32_MIN);
  // Unlike the saturating forms above, the plain addition wraps around.
  EXPECT_EQ(ZUBE_ADD32(INT32_MAX, 1), INT32_MIN);
  EXPECT_EQ(ZUBE_CLZ32(0), 32);
  EXPECT_EQ(ZUBE_CLZ32(-1), 0);
  // A negative count rotates left: bit 0 moves to bit 7.
  EXPECT_EQ(ZUBE_ROR32(1u, -7), 128u);
}

TEST(ZubeFixed, QuotientsMatchReference) {
  for (const DivCase &c : kDiv) {
    EXPECT_EQ(SKP_DIV32_varQ(c.a, c.b, c.q), c.div) << c.a << " / " << c.b << " Q" << c.q;
    EXPECT_EQ(SKP_INVERSE32_varQ(c.b, c.q), c.inv) << "1 / " << c.b << " Q" << c.q;
  }
}

TEST(ZubeFixed, QuotientIsCloseToTheTrueOne) {
  // Where the result is representable it stays within a few parts in 2^14.
  for (const DivCase &c : kDiv) {
    const double exact = std::ldexp(static_cast<double>(c.a), c.q) / c.b;
    // Quotients near the 32-bit limit are left out, and so are those below 1000, where a single
    // unit of integer rounding already exceeds the 1e-3 tolerance.
    if (std::fabs(exact) > 1e9 || std::fabs(exact) < 1e3) continue;
    EXPECT_NEAR(c.div / exact, 1.0, 1e-3) << c.a << " / " << c.b << " Q" << c.q;
  }
}

TEST(ZubeFixed, SquareRootsAndLogsMatchReference) {
  for (size_t i = 0; i < sizeof(kSqrtIn) / sizeof(kSqrtIn[0]); i++) {
    EXPECT_EQ(ZUBE_SQRT_APPROX(kSqrtIn[i]), kSqrtOut[i]) << kSqrtIn[i];
    // Smaller inputs are held to the reference alone; from a root of 256 up the result must also
    // lie within 3 percent of the true one.
    if (kSqrtIn[i] >= 65536) {
      EXPECT_NEAR(kSqrtOut[i], std::sqrt(static_cast<double>(kSqrtIn[i])), 0.03 * kSqrtOut[i]);
    }
  }
  for (size_t i = 0; i < sizeof(kLogIn) / sizeof(kLogIn[0]); i++) EXPECT_EQ(ZUBE_lin2log(kLogIn[i]), kLogOut[i]);
  for (size_t i = 0; i < sizeof(kExpIn) / sizeof(kExpIn[0]); i++) EXPECT_EQ(ZUBE_log2lin(kExpIn[i]), kExpOut[i]);
}

TEST(ZubeLpc, NlsfToLpcMatchesReference) {
  for (size_t n = 0; n < sizeof(kNlsfIn) / sizeof(kNlsfIn[0]); n++) {
    // The order follows the position in the table, 16 for even and 10 for odd entries, so
    // inserting a vector shifts the order of those after it.
    const int d = (n % 2) ? 10 : 16;
    int16_t a[16] = {0};
    ZUBE_NLSF2A(a, kNlsfIn[n], d);
    for (int k = 0; k < d; k++) EXPECT_EQ(a[k], kNlsfA[n][k]) << "vector " << n << " coefficient " << k;
  }
}

TEST(ZubeLpc, NlsfToLpcGivesTheSpectrumOfItsLines) {
  // Two resonances near 0.1 pi and 0.5 pi: the whitening filter's zeros sit
  // there, so the synthesis response peaks at the line pairs.
  const int32_t nlsf[10] = {3000, 3400, 8000, 11000, 16000, 16500, 20000, 24000, 27000, 30000};
  int16_t a[10];
  ZUBE_NLSF2A_stable(a, nlsf, 10);
  // Gain in dB of the synthesis filter 1/A at angle w, with A(z) = 1 - sum of a[k] z^-(k+1).
  // Coefficients are Q12, hence the division by 4096.
  auto response = [&](double w) {
    double re = 1, im = 0;
    for (int k = 0; k < 10; k++) {
      re -= a[k] / 4096.0 * std::cos(w * (k + 1));
      im += a[k] / 4096.0 * std::sin(w * (k + 1));
    }
    return -10 * std::log10(re * re + im * im);
  };
  // Line value 32768 stands for pi. 3200 lies midway between the close pair 3000 and 3400, while
  // 6000 falls in the wide gap before 8000.
  const double at_pair = response(M_PI * 3200 / 32768);
  const double at_gap = response(M_PI * 6000 / 32768);
  EXPECT_GT(at_pair, at_gap + 10);
  int32_t inv_gain;
  EXPECT_EQ(ZUBE_LPC_inverse_pred_gain(&inv_gain, a, 10), 0);
}

TEST(ZubeLpc, StabilityTestAndFallback) {
  // One-pole filters a z^-1: stable below 1, unstable at 1.
  int16_t a[2] = {2048, 0};  // 0.5
  int32_t inv_gain;
  // The inverse gain is Q30, so 0.75 reads as 805306368. A return of 0 means stable and 1
  // unstable.
  ASSERT_EQ(ZUBE_LPC_inverse_pred_gain(&inv_gain, a, 2), 0);
  EXPECT_NEAR(inv_gain / 1073741824.0, 0.75, 1e-3);  // 1 - 0.5^2
  // 4096 is 1.0 in Q12, which puts the pole exactly on the unit circle; that already counts as
  // unstable.
  int16_t unstable[2] = {4096, 0};
  EXPECT_EQ(ZUBE_LPC_inverse_pred_gain(&inv_gain, unstable, 2), 1);
  // Shifting by 12 turns the Q12 value into Q24, so both variants see the same filter and must
  // agree.
  int32_t a24[2] = {2048 << 12, 0};
  ASSERT_EQ(ZUBE_LPC_inverse_pred_gain_Q24(&inv_gain, a24, 2), 0);
  EXPECT_NEAR(inv_gain / 1073741824.0, 0.75, 1e-3);

  // Coinciding lines put a zero on the unit circle; the stabilised
  // coefficients always pass the stability test (or are all zero).
  const int32_t crowded[10] = {10000, 10000, 10000, 10000, 10000, 10000, 10000, 10000, 10000, 10000};
  int16_t b[10];
  ZUBE_NLSF2A_stable(b, crowded, 10);
  bool all_zero = true;
  for (int16_t v : b) all_zero = all_zero && v == 0;
  EXPECT_TRUE(all_zero || ZUBE_LPC_inverse_pred_gain(&inv_gain, b, 10) == 0);
}

TEST(ZubeLpc, StabilizeMatchesReferenceAndKeepsSpacing) {
  for (size_t n = 0; n < sizeof(kStabIn) / sizeof(kStabIn[0]); n++) {
    const int L = (n % 2) ? 10 : 16;
    int32_t v[16];
    for (int k = 0; k < L; k++) v[k] = kStabIn[n][k];
    ZUBE_NLSF_stabilize(v, kStabD[n], L);
    for (int k = 0; k < L; k++) EXPECT_EQ(v[k], kStabOut[n][k]) << "vector " << n << " line " << k;
    // The spacing rule is checked apart from the reference match, so a wrong table cannot hide a
    // violation. Entry 0 is the distance from zero and entry L the distance from 32768.
    EXPECT_GE(v[0], kStabD[n][0]);
    for (int k = 1; k < L; k++) EXPECT_GE(v[k] - v[k - 1], kStabD[n][k]) << n << " " << k;
    EXPECT_LE(v[L - 1], 32768 - kStabD[n][L]);
  }
}

TEST(ZubeLpc, BandwidthExpansion) {
  const struct {
    int32_t chirp;
    const int16_t *out;
  } cases[] = {{65536, kBwOut65536}, {64880, kBwOut64880}, {52429, kBwOut52429}};
  // Coefficient k is scaled by the chirp to the power k + 1, with the chirp in Q16: 65536 is 1.0
  // and 52429 is about 0.8. The expansion is in place, so the input is reloaded for each case.
  for (const auto &c : cases) {
    int16_t a[16];
    for (int k = 0; k < 16; k++) a[k] = kBwIn[k];
    ZUBE_bwexpander(a, 16, c.chirp);
    for (int k = 0; k < 16; k++) EXPECT_EQ(a[k], c.out[k]) << c.chirp << " " << k;
  }
  int32_t a32[3] = {1 << 24, 1 << 24, 1 << 24};
  ZUBE_bwexpander_32(a32, 3, 32768);  // chirp 0.5: halves, quarters, eighths
  EXPECT_EQ(a32[0], 1 << 23);
  EXPECT_EQ(a32[1], 1 << 22);
  EXPECT_EQ(a32[2], 1 << 21);
}

TEST(ZubeLpc, ReflectionToPrediction) {
  // One reflection coefficient k gives a[0] = -k; two give the step-up.
  const int16_t rc[2] = {16384, -8192};  // 0.5, -0.25
  int32_t a[2];
  ZUBE_k2a(a, rc, 2);
  // The first step gives -0.5; the second adds (-0.5)(-0.25) = 0.125, leaving -0.375. The last
  // coefficient is the negated second reflection, 0.25.
  EXPECT_EQ(a[0], -(1 << 23) + (1 << 21));  // -(0.5) + (-0.25)(-0.5)... in Q24
  EXPECT_EQ(a[1], 1 << 22);
  // The same two reflections in Q16 must give identical Q24 coefficients.
  const int32_t rc16[2] = {32768, -16384};
  int32_t b[2];
  ZUBE_k2a_Q16(b, rc16, 2);
  EXPECT_EQ(b[0], a[0]);
  EXPECT_EQ(b[1], a[1]);
}

TEST(ZubeLpc, SumOfSquaresKeepsHeadroom) {
  std::vector<int16_t> loud(321, -32768);
  int32_t e;
  int shift;
  ZUBE_sum_sqr_shift(&e, &shift, loud.data(), static_cast<int>(loud.size()));
  // Each square is 2^30, so 321 of them need a shift of at least 9 to come below 2^30. The
  // shifted-out bits explain the tolerance on the next check.
  EXPECT_LE(e, 0x3FFFFFFF);
  EXPECT_NEAR(std::ldexp(static_cast<double>(e), shift), 321.0 * 32768 * 32768, 321.0 * 32768 * 32768 * 1e-3);
  const int16_t small[3] = {3, -4, 12};
  ZUBE_sum_sqr_shift(&e, &shift, small, 3);
  EXPECT_EQ(e, 169);
  EXPECT_EQ(shift, 0);
}

TEST(ZubeLpc, VectorHelpers) {
  const int16_t v[6] = {5, -32768, 7, 32767, -9, 0};
  // The magnitude of -32768 does not fit 16 bits and saturates to 32767.
  EXPECT_EQ(ZUBE_int16_array_maxabs(v, 6), 32767);
  const int16_t ties[4] = {-6, 6, 3, 0};
  EXPECT_EQ(ZUBE_int16_array_maxabs(ties, 4), 6);
  EXPECT_EQ(ZUBE_int16_array_maxabs(v, 0), 0);
  EXPECT_EQ(ZUBE_inner_prod_aligned(v, v, 1), 25);
  EXPECT_EQ(ZUBE_inner_prod16_aligned_64(v, v, 4), 25LL + 32768LL * 32768 + 49 + 32767LL * 32767);

  int32_t vals[8] = {40, 10, 30, 70, 20, 5, 60, 50};
  int idx[3];
  // A partial sort: all 8 values are considered, but just the first 3 places are checked, with idx
  // giving their original positions.
  ZUBE_insertion_sort_increasing(vals, idx, 8, 3);
  EXPECT_EQ(vals[0], 5);
  EXPECT_EQ(vals[1], 10);
  EXPECT_EQ(vals[2], 20);
  EXPECT_EQ(idx[0], 5);
  EXPECT_EQ(idx[1], 1);
  EXPECT_EQ(idx[2], 4);
  int16_t v16[6] = {3, 9, -2, 9, 12, 0};
  int idx16[2];
  ZUBE_insertion_sort_decreasing_int16(v16, idx16, 6, 2);
  EXPECT_EQ(v16[0], 12);
  EXPECT_EQ(v16[1], 9);
  EXPECT_EQ(idx16[0], 4);
  // The value 9 occurs at positions 1 and 3; the earlier one wins the tie.
  EXPECT_EQ(idx16[1], 1);
  int32_t all[5] = {3, -1, 2, -7, 0};
  ZUBE_insertion_sort_increasing_all_values(all, 5);
  EXPECT_EQ(all[0], -7);
  EXPECT_EQ(all[4], 3);

  const int32_t x0[2] = {0, 100}, x1[2] = {100, -100};
  int32_t xi[2];
  // The weight counts in quarters: 0 + 100/4 = 25 and 100 - 200/4 = 50.
  ZUBE_interpolate(xi, x0, x1, 1, 2);
  EXPECT_EQ(xi[0], 25);
  EXPECT_EQ(xi[1], 50);
}

TEST(ZubeCorrelation, MatrixAndVectorMatchReference) {
  struct Case {
    const int16_t *x, *t;
    const int32_t *XX, *Xt, *sol;
    int shift;
  } cases[] = {{kCorrXLoud, kCorrTLoud, kCorrXXLoud, kCorrXtLoud, kLdlXLoud, kCorrShiftLoud},
               {kCorrXSoft, kCorrTSoft, kCorrXXSoft, kCorrXtSoft, kLdlXSoft, kCorrShiftSoft}};
  for (const Case &c : cases) {
    int32_t XX[25], Xt[5], x[5];
    int rshifts = 0;
    ZUBE_corrMatrix_FIX(c.x, 40, 5, 2, XX, &rshifts);
    EXPECT_EQ(rshifts, c.shift);
    // The matrix has to be compared before the solver runs, because the solver may raise its
    // diagonal.
    for (int i = 0; i < 25; i++) EXPECT_EQ(XX[i], c.XX[i]) << i;
    for (int i = 0; i < 5; i++)
      for (int j = 0; j < 5; j++) EXPECT_EQ(XX[i * 5 + j], XX[j * 5 + i]);
    // Passing on the matrix's shift gives both sides of the system the same scale, which then
    // cancels out of the solution.
    ZUBE_corrVector_FIX(c.x, c.t, 40, 5, Xt, rshifts);
    for (int i = 0; i < 5; i++) EXPECT_EQ(Xt[i], c.Xt[i]) << i;
    ZUBE_solve_LDL_FIX(XX, 5, Xt, x);
    for (int i = 0; i < 5; i++) EXPECT_EQ(x[i], c.sol[i]) << i;
  }
  // A larger shift passed in is kept.
  int32_t XX[25];
  int rshifts = 9;
  ZUBE_corrMatrix_FIX(kCorrXSoft, 40, 5, 2, XX, &rshifts);
  EXPECT_EQ(rshifts, 9);
}

TEST(ZubeCorrelation, LdlSolvesAWellPosedSystem) {
  // A = diag(4, 2, 1) * 2^20 plus a little coupling; x = A^-1 b in Q16.
  int32_t A[9] = {4 << 20, 1 << 18, 0, 1 << 18, 2 << 20, 1 << 17, 0, 1 << 17, 1 << 20};
  // A divided by 2^20. The residual is computed from this copy because the solver can alter A.
  const double Ad[9] = {4, 0.25, 0, 0.25, 2, 0.125, 0, 0.125, 1};
  const int32_t b[3] = {1 << 20, -(1 << 19), 3 << 18};
  int32_t x[3];
  ZUBE_solve_LDL_FIX(A, 3, b, x);
  for (int i = 0; i < 3; i++) {
    double sum = 0;
    for (int j = 0; j < 3; j++) sum += Ad[i * 3 + j] * x[j] / 65536.0;
    EXPECT_NEAR(sum, b[i] / 1048576.0, 1e-3) << i;
  }
}

TEST(ZubeCorrelation, SingularMatricesAreLoaded) {
  int32_t A[25] = {0};
  const int32_t b[5] = {0};
  int32_t x[5];
  ZUBE_solve_LDL_FIX(A, 5, b, x);
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(A[i * 5 + i], 512);  // the first failing pass adds diag_min - 0
    EXPECT_EQ(x[i], 0);
  }
  int32_t R[25];
  // With all entries equal the matrix has rank one, so it cannot be factored without raising the
  // diagonal.
  for (int32_t &v : R) v = 100000;
  const int32_t rb[5] = {5000, 4000, 3000, 2000, 1000};
  ZUBE_solve_LDL_FIX(R, 5, rb, x);
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(x[i], kLdlRankOneX[i]) << i;
    EXPECT_EQ(R[i * 5 + i], kLdlRankOneDiag[i]) << i;
  }
  int32_t XX[4] = {10, 3, 3, 10}, xx = 7;
  // The value 5 is added to both diagonal entries and to xx, while the off-diagonal 3 stays.
  ZUBE_regularize_correlations_FIX(XX, &xx, 5, 2);
  EXPECT_EQ(XX[0], 15);
  EXPECT_EQ(XX[1], 3);
  EXPECT_EQ(XX[3], 15);
  EXPECT_EQ(xx, 12);
}

TEST(ZubeAnalysis, AutocorrelationAndSchurMatchReference) {
  struct Case {
    const int16_t *x;
    const int32_t *r, *rc;
    int scale;
    int32_t e;
  } cases[] = {{kAcXLoud, kAcRLoud, kSchurRcLoud, kAcScaleLoud, kSchurELoud},
               {kAcXMid, kAcRMid, kSchurRcMid, kAcScaleMid, kSchurEMid},
               {kAcXTiny, kAcRTiny, kSchurRcTiny, kAcScaleTiny, kSchurETiny}};
  for (const Case &c : cases) {
    int32_t r[17], rc[16];
    int scale;
    // Order 16 needs 17 lags, lag 0 included. The computed lags feed the recursion directly, so a
    // mismatch here also upsets the reflection coefficients below.
    ZUBE_autocorr(r, &scale, c.x, 160, 17);
    EXPECT_EQ(scale, c.scale);
    for (int i = 0; i < 17; i++) EXPECT_EQ(r[i], c.r[i]) << i;
    EXPECT_EQ(ZUBE_schur64(rc, r, 16), c.e);
    for (int i = 0; i < 16; i++) EXPECT_EQ(rc[i], c.rc[i]) << i;
  }
}

TEST(ZubeAnalysis, ZeroInput) {
  const int16_t zero[160] = {0};
  int32_t r[17];
  int scale;
  ZUBE_autocorr(r, &scale, zero, 160, 17);
  // A negative scale means a left shift: 2^28 with scale -28 stands for an energy of 1, so silence
  // does not yield a zero lag 0.
  EXPECT_EQ(scale, -28);
  EXPECT_EQ(r[0], 1 << 28);
  for (int i = 1; i < 17; i++) EXPECT_EQ(r[i], 0);

  int32_t rc[16];
  const int32_t r_zero[17] = {0};
  EXPECT_EQ(ZUBE_schur64(rc, r_zero, 16), 0);
  for (int32_t v : rc) EXPECT_EQ(v, 0);

  int32_t nrg, A[16];
  int q;
  ZUBE_burg_modified(&nrg, &q, A, zero, 40, 4, 107374, 16);
  // Silence reports the smallest positive residual, 1 in Q16, instead of 0.
  EXPECT_EQ(nrg, 1);
  EXPECT_EQ(q, 16);
  for (int32_t v : A) EXPECT_EQ(v, 0);
}

TEST(ZubeAnalysis, SchurStopsAtZeroResidualEnergy) {
  // A perfectly predictable sequence: r = (R, R, R, ...) has residual energy
  // 0 after the first order. The recursion stops there instead of dividing
  // by the empty residual; the remaining coefficients are 0.
  int32_t r[17];
  for (int32_t &v : r) v = 1 << 28;
  int32_t rc16[16];
  EXPECT_EQ(ZUBE_schur64(rc16, r, 16), 0);
  // This is -1.0 in Q16. A positive correlation gives a negative reflection coefficient; in the
  // Q15 variant below, -32768 is the same value and just fits 16 bits.
  EXPECT_EQ(rc16[0], -65536);
  for (int i = 1; i < 16; i++) EXPECT_EQ(rc16[i], 0) << i;
  int16_t rc15[16];
  EXPECT_EQ(ZUBE_schur(rc15, r, 16), 0);
  EXPECT_EQ(rc15[0], -32768);
  for (int i = 1; i < 16; i++) EXPECT_EQ(rc15[i], 0) << i;
}

TEST(ZubeAnalysis, BurgFindsAResonance) {
  // A resonance x[n] = 1.8 x[n-1] - 0.9 x[n-2] + noise, loud enough that the
  // analysis runs with a positive shift.
  std::vector<int16_t> x(160);
  double y1 = 0, y2 = 0;
  uint32_t seed = 7;
  for (int n = 0; n < 160; n++) {
    // Unsigned arithmetic makes the generator's wrap-around well defined, so the signal is the
    // same on each platform.
    seed = seed * 1664525u + 1013904223u;
    const double e = static_cast<int>((seed >> 16) % 2001) - 1000.0;
    const double y = 1.8 * y1 - 0.9 * y2 + e;
    // Clipping touches just the stored sample; the recursion continues on the unclipped y and
    // stays linear.
    x[n] = static_cast<int16_t>(std::lround(std::fmax(-32768, std::fmin(32767, y))));
    y2 = y1;
    y1 = y;
  }
  int32_t nrg, A[2];
  int q;
  ZUBE_burg_modified(&nrg, &q, A, x.data(), 40, 4, 107374, 2);
  // The coefficients come back in Q16 with the sign of the recurrence itself, so they compare
  // directly with 1.8 and -0.9.
  EXPECT_NEAR(A[0] / 65536.0, 1.8, 0.1);
  EXPECT_NEAR(A[1] / 65536.0, -0.9, 0.1);
  // Residual energy per sample is near the excitation's (about 333k), far
  // below the signal's.
  const double residual = std::ldexp(static_cast<double>(nrg), -q);
  double energy = 0;
  for (int16_t v : x) energy += static_cast<double>(v) * v;
  EXPECT_LT(residual, energy / 10);
  EXPECT_GT(residual, 0);
}

}  // namespace
