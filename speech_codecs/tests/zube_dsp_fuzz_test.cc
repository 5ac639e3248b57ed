// Seeded random and extreme inputs through the shared routines that see
// decoded or analysed data: no undefined behaviour, results in range.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "speech_codecs/zube/core/zube_dsp.h"

namespace {

// Drives the fixed-point routines with fixed-seed generators, so a failing trial repeats exactly.
// Extreme supplies 32-bit values at the type's edges and at many magnitudes. The first test chains
// line-to-filter, filter-to-line, stability and spacing calls at orders 16 and 10. The second
// covers scalar functions and reflection recursions, then sends four kinds of signal through the
// analysis and correlation chain. Many results are discarded: those calls merely have to survive
// their input.
int32_t Extreme(std::mt19937 &rng) {
  static const int32_t kEdges[] = {0, 1, -1, INT32_MAX, INT32_MIN, 32767, -32768, 65536, -65536, 1 << 30};
  if (rng() % 4 == 0) return kEdges[rng() % 10];
  // The random shift of 0 to 30 spreads magnitudes over the bit widths; unshifted words would
  // nearly always be huge.
  return static_cast<int32_t>(rng()) >> (rng() % 31);
}

TEST(ZubeDspFuzz, ConversionsAndStability) {
  std::mt19937 rng(99);
  for (int trial = 0; trial < 3000; trial++) {
    const int d = trial % 2 ? 10 : 16;
    int32_t nlsf[16], A[16], back[16], inv_gain;
    int16_t a[16];
    // The lines are deliberately left unsorted, so crossing and coinciding ones occur.
    for (int k = 0; k < d; k++) nlsf[k] = static_cast<int32_t>(rng() % 32768);
    ZUBE_NLSF2A_stable(a, nlsf, d);
    bool zero = true;
    for (int k = 0; k < d; k++) zero = zero && a[k] == 0;
    EXPECT_TRUE(zero || ZUBE_LPC_inverse_pred_gain(&inv_gain, a, d) == 0);

    for (int k = 0; k < d; k++) A[k] = Extreme(rng);
    // Absurd filters give absurd (but bounded above) lines; the quantiser
    // stabilises whatever comes.
    ZUBE_A2NLSF(back, A, d);
    for (int k = 0; k < d; k++) EXPECT_LE(back[k], 32767);
    for (int k = 0; k < d; k++) a[k] = static_cast<int16_t>(rng());
    ZUBE_LPC_inverse_pred_gain(&inv_gain, a, d);
    ZUBE_LPC_inverse_pred_gain_Q24(&inv_gain, A, d);

    int32_t spacing[17];
    // The d + 1 gaps must fit into 32768 together: for d = 16 each is at most 1927, and 17 * 1927
    // = 32759.
    for (int k = 0; k <= d; k++) spacing[k] = 1 + static_cast<int32_t>(rng() % (32768 / (d + 1)));
    // Values run from -4000 to 35999, past both ends of the valid range.
    for (int k = 0; k < d; k++) nlsf[k] = static_cast<int32_t>(rng() % 40000) - 4000;
    ZUBE_NLSF_stabilize(nlsf, spacing, d);
    EXPECT_GE(nlsf[0], spacing[0]);
    for (int k = 1; k < d; k++) EXPECT_GE(nlsf[k] - nlsf[k - 1], spacing[k]);
    EXPECT_LE(nlsf[d - 1], 32768 - spacing[d]);
  }
}

TEST(ZubeDspFuzz, QuotientsRecursionsAndAnalysis) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 3000; trial++) {
    int32_t b = Extreme(rng);
    if (b == 0) b = 1;
    SKP_DIV32_varQ(Extreme(rng), b, static_cast<int>(rng() % 32));
    SKP_INVERSE32_varQ(b, static_cast<int>(rng() % 64));
    ZUBE_SQRT_APPROX(Extreme(rng));
    ZUBE_log2lin(Extreme(rng) >> 19);
    if (b > 0) ZUBE_lin2log(b);
    ZUBE_sigm_Q15(Extreme(rng) >> 16);

    int32_t r[17], rc[16];
    int16_t rc15[16];
    for (int32_t &v : r) v = Extreme(rng);
    // Lag 0 is an energy and must not be negative. Adding 1 before negating keeps INT32_MIN from
    // overflowing: it becomes INT32_MAX.
    r[0] = r[0] < 0 ? -(r[0] + 1) : r[0];
    ZUBE_schur64(rc, r, 16);
    ZUBE_schur(rc15, r, 16);
  }
  for (int trial = 0; trial < 300; trial++) {
    std::vector<int16_t> x(4 * 96);
    const int kind = trial % 4;
    for (size_t n = 0; n < x.size(); n++) {
      switch (kind) {
        case 0: x[n] = static_cast<int16_t>(rng()); break;                       // full-scale noise
        case 1: x[n] = (n / 7) % 2 ? 32767 : -32768; break;                       // square
        case 2: x[n] = n == 100 ? 32767 : 0; break;                               // impulse
        default: x[n] = static_cast<int16_t>(static_cast<int32_t>(rng() % 5) - 2);  // tiny
      }
    }
    int32_t nrg, A[16], corr[17], nlsf[16], prev[16];
    int q, interp, scale;
    ZUBE_burg_modified(&nrg, &q, A, x.data(), 96, 4, 107374, 16);
    // Within the analysis's range (energy below 2^38, as the encoder's
    // gain-normalised input always is) the residual energy is never negative.
    double energy = 0;
    for (int16_t v : x) energy += static_cast<double>(v) * v;
    // The limit is 2^38. The square wave, about 384 * 2^30 or 1.5 * 2^38, exceeds it and skips the
    // sign check.
    if (energy < 274877906944.0) {
      EXPECT_GE(nrg, 0) << kind;
    }
    ZUBE_autocorr(corr, &scale, x.data(), static_cast<int>(x.size()), 17);
    ZUBE_warped_autocorrelation_FIX(corr, &scale, x.data(), 19661, static_cast<int>(x.size()), 16);
    for (int k = 0; k < 16; k++) prev[k] = (k + 1) * 1927;
    ZUBE_find_LPC_FIX(nlsf, &interp, prev, 1, 16, x.data(), 96);
    EXPECT_GE(interp, 0);
    EXPECT_LE(interp, 4);
    int32_t XX[25], Xt[5], sol[5];
    int rsh = 0;
    ZUBE_corrMatrix_FIX(x.data(), 40, 5, 2, XX, &rsh);
    // The vector takes the shift the matrix call settled on, so both sides of the system share one
    // scale.
    ZUBE_corrVector_FIX(x.data(), x.data() + 4, 40, 5, Xt, rsh);
    ZUBE_solve_LDL_FIX(XX, 5, Xt, sol);
  }
}

}  // namespace
