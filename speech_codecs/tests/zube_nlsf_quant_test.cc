// The ZUBE encoder's NLSF quantiser: weights, errors and the multistage tree
// search against the independent reference (on a made-up codebook), and its
// behaviour on the trained codebooks: round trips through the decoder,
// stability, survivors, ties and the frame's two filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "speech_codecs/tests/zube_ltp_nlsf_golden.h"
#include "speech_codecs/zube/core/zube_dsp.h"
#include "speech_codecs/zube/core/zube_nlsf_quant.h"
#include "speech_codecs/zube/core/zube_resampler.h"
#include "speech_codecs/zube/core/zube_tables.h"
#include "speech_codecs/zube/core/zube_trained_tables.h"
#include "tests/support/test_data.h"

namespace {

using namespace zube_ltp_golden;

TEST(ZubeNlsfQuant, LaroiaWeightsMatchReference) {
  for (size_t n = 0; n < sizeof(kLaroiaOrder) / sizeof(kLaroiaOrder[0]); n++) {
    int32_t w[16];
    ZUBE_NLSF_VQ_weights_laroia(w, kLaroiaIn[n], kLaroiaOrder[n]);
    for (int i = 0; i < kLaroiaOrder[n]; i++) EXPECT_EQ(w[i], kLaroiaOut[n][i]) << n << " " << i;
  }
}

TEST(ZubeNlsfQuant, LaroiaWeightsSaturateForCrowdedAndEdgeValues) {
  // Spacings of 3 or less count as 3: 2^21 / 3 alone passes 32767.
  const int32_t crowded[10] = {2, 4, 4, 9000, 12000, 15000, 18000, 21000, 24000, 32767};
  int32_t w[10];
  ZUBE_NLSF_VQ_weights_laroia(w, crowded, 10);
  EXPECT_EQ(w[0], 32767);
  EXPECT_EQ(w[1], 32767);
  EXPECT_EQ(w[2], 32767);
  EXPECT_EQ(w[9], 32767);
  EXPECT_EQ(w[5], (1 << 21) / 3000 * 2);
  for (int32_t v : w) EXPECT_LE(v, 32767);
}

TEST(ZubeNlsfQuant, SumErrorMatchesReference) {
  std::vector<int32_t> err(3 * 6);
  ZUBE_NLSF_VQ_sum_error_FIX(err.data(), &kSumErrIn16[0][0], kSumErrW16, &kSumErrCb16[0][0], 3, 6, 16);
  for (int i = 0; i < 18; i++) EXPECT_EQ(err[i], kSumErrOut16[i]) << i;
  ZUBE_NLSF_VQ_sum_error_FIX(err.data(), &kSumErrIn10[0][0], kSumErrW10, &kSumErrCb10[0][0], 3, 6, 10);
  for (int i = 0; i < 18; i++) EXPECT_EQ(err[i], kSumErrOut10[i]) << i;
}

// The reference's made-up order-10 codebook of three stages.
struct MadeUpCodebook {
  ZUBE_NLSF_CBS stages[3];
  ZUBE_NLSF_CB_struct cb;
  MadeUpCodebook() {
    stages[0] = {16, &kMsvqSt0[0][0], kMsvqRate0};
    stages[1] = {8, &kMsvqSt1[0][0], kMsvqRate1};
    stages[2] = {8, &kMsvqSt2[0][0], kMsvqRate2};
    cb = {3, stages, kMsvqDmin, nullptr, nullptr, nullptr};
  }
};

TEST(ZubeNlsfQuant, MultistageSearchMatchesReference) {
  MadeUpCodebook m;
  for (const auto &row : kMsvqCases) {
    int32_t nlsf[10], prev[10], w[10];
    for (int i = 0; i < 10; i++) {
      nlsf[i] = row[4 + i];
      prev[i] = row[14 + i];
    }
    ZUBE_NLSF_VQ_weights_laroia(w, nlsf, 10);
    int ind[ZUBE_MAX_NLSF_STAGES] = {};
    ZUBE_NLSF_MSVQ_encode_FIX(ind, nlsf, &m.cb, prev, w, row[1], row[2], row[0], 10, row[3]);
    for (int s = 0; s < 3; s++) EXPECT_EQ(ind[s], row[24 + s]) << "survivors " << row[0] << " stage " << s;
    for (int i = 0; i < 10; i++) EXPECT_EQ(nlsf[i], row[27 + i]) << "survivors " << row[0] << " " << i;
  }
}

TEST(ZubeNlsfQuant, EqualCandidatesKeepTheFirst) {
  // Stage 0 holds the same codeword at 3 and 5 with equal rates: both totals
  // tie, with and without the fluctuation term, and 3 came first.
  int16_t st0[8][10];
  int16_t st1[2][10] = {};
  for (int k = 0; k < 8; k++) {
    for (int i = 0; i < 10; i++) st0[k][i] = (int16_t)(1000 + 3000 * i + (k == 3 || k == 5 ? 0 : 700 + 40 * k));
  }
  const int16_t r0[8] = {50, 50, 50, 50, 50, 50, 50, 50};
  const int16_t r1[2] = {10, 10};
  const int32_t dmin[11] = {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100};
  ZUBE_NLSF_CBS stages[2] = {{8, &st0[0][0], r0}, {2, &st1[0][0], r1}};
  ZUBE_NLSF_CB_struct cb = {2, stages, dmin, nullptr, nullptr, nullptr};
  for (int fluc_off : {0, 1}) {
    for (int S : {2, 4, 16}) {
      int32_t nlsf[10], prev[10], w[10];
      for (int i = 0; i < 10; i++) {
        nlsf[i] = 1000 + 3000 * i + 5;
        prev[i] = 900 + 3000 * i;
      }
      ZUBE_NLSF_VQ_weights_laroia(w, nlsf, 10);
      int ind[ZUBE_MAX_NLSF_STAGES] = {};
      ZUBE_NLSF_MSVQ_encode_FIX(ind, nlsf, &cb, prev, w, 20, 6554, S, 10, fluc_off);
      EXPECT_EQ(ind[0], 3) << S << " " << fluc_off;
      EXPECT_EQ(ind[1], 0) << S << " " << fluc_off;
    }
  }
}

TEST(ZubeNlsfQuant, TwoSurvivorsKeepTheSecondOnlyWithinAFifthOfTheBest) {
  // One stage of two codewords, flat weights (1.0 in Q6), no rate: codeword
  // 0 errs by 10000 (3200 in one coefficient), codeword 1 by 12000 or 12001.
  // The previous spectrum is codeword 1, and the fluctuation weight is high,
  // so codeword 1 wins whenever it survives: with two survivors only while
  // 12000 <= 10000 + SMULWB(2 x 10000, 6554) = 12000.
  int32_t x[10];
  for (int i = 0; i < 10; i++) x[i] = 1500 + 3300 * i;
  for (int extra : {0, 1}) {
    int16_t cw[2][10];
    for (int i = 0; i < 10; i++) cw[0][i] = cw[1][i] = (int16_t)x[i];
    cw[0][0] = (int16_t)(x[0] + 3200);  // 3200^2 / 1024 = 10000
    cw[1][4] = (int16_t)(x[4] + 3200);  // 10000
    cw[1][1] = (int16_t)(x[1] + 1431);  // 1999
    cw[1][2] = (int16_t)(x[2] + 32);    // 1
    cw[1][3] = (int16_t)(x[3] + 32 * extra);
    const int16_t rates[2] = {0, 0};
    const int32_t dmin[11] = {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
    ZUBE_NLSF_CBS stage = {2, &cw[0][0], rates};
    ZUBE_NLSF_CB_struct cb = {1, &stage, dmin, nullptr, nullptr, nullptr};
    int32_t w[10], prev[10];
    for (int i = 0; i < 10; i++) {
      w[i] = 64;
      prev[i] = cw[1][i];
    }
    int32_t rd[2];
    const int32_t acc = 0;
    ZUBE_NLSF_VQ_rate_distortion_FIX(rd, &stage, x, w, &acc, 1, 1, 10);
    ASSERT_EQ(rd[0], 10000);
    ASSERT_EQ(rd[1], 12000 + extra);
    for (int S : {2, 4}) {
      int32_t q[10];
      std::copy(x, x + 10, q);
      int ind[ZUBE_MAX_NLSF_STAGES] = {};
      ZUBE_NLSF_MSVQ_encode_FIX(ind, q, &cb, prev, w, 1, 32767, S, 10, 0);
      // Four survivors never prune below two.
      EXPECT_EQ(ind[0], S == 2 && extra ? 0 : 1) << "S " << S << " rd " << rd[1];
    }
  }
}

const ZUBE_NLSF_CB_struct *const kTrained[4] = {&ZUBE_NLSF_CB0_10, &ZUBE_NLSF_CB1_10, &ZUBE_NLSF_CB0_16,
                                                &ZUBE_NLSF_CB1_16};
int OrderOf(int c) { return c < 2 ? 10 : 16; }

// A plausible spectrum: the decoding of random indices, moved a little and
// sorted again.
std::vector<int32_t> RandomSpectrum(std::mt19937 &rng, const ZUBE_NLSF_CB_struct *cb, int order) {
  int ind[ZUBE_MAX_NLSF_STAGES];
  for (int s = 0; s < cb->nStages; s++) ind[s] = (int)(rng() % cb->CBStages[s].nVectors);
  std::vector<int32_t> v(order);
  ZUBE_NLSF_MSVQ_decode(v.data(), cb, ind, order);
  for (int32_t &x : v) x = std::clamp<int32_t>(x + (int32_t)(rng() % 301) - 150, 1, 32767);
  std::sort(v.begin(), v.end());
  for (int i = 1; i < order; i++) v[i] = std::max(v[i], v[i - 1] + 1);
  return v;
}

// What the search minimises for the chosen indices: the weighted error of
// the codewords' sum (before stabilisation) plus mu times their rate.
int64_t RateDistortion(const std::vector<int32_t> &in, const int *ind, const ZUBE_NLSF_CB_struct *cb,
                       const int32_t *w, int mu) {
  const int order = (int)in.size();
  int16_t sum[16] = {};
  int64_t rate = 0;
  for (int s = 0; s < cb->nStages; s++) {
    for (int i = 0; i < order; i++) sum[i] = (int16_t)(sum[i] + cb->CBStages[s].CB_NLSF_Q15[ind[s] * order + i]);
    rate += cb->CBStages[s].Rates_Q5[ind[s]];
  }
  int32_t err;
  ZUBE_NLSF_VQ_sum_error_FIX(&err, in.data(), w, sum, 1, 1, order);
  return err + rate * mu;
}

TEST(ZubeNlsfQuant, TrainedCodebooksRoundTripThroughTheDecoder) {
  std::mt19937 rng(146);
  for (int c = 0; c < 4; c++) {
    const ZUBE_NLSF_CB_struct *cb = kTrained[c];
    const int order = OrderOf(c);
    int64_t sum_abs = 0, count = 0;
    for (int n = 0; n < 60; n++) {
      std::vector<int32_t> in = RandomSpectrum(rng, cb, order);
      std::vector<int32_t> prev = RandomSpectrum(rng, cb, order);
      int32_t w[16];
      ZUBE_NLSF_VQ_weights_laroia(w, in.data(), order);
      for (int S : {2, 4, 16}) {
        int32_t q[16];
        std::copy(in.begin(), in.end(), q);
        int ind[ZUBE_MAX_NLSF_STAGES] = {};
        ZUBE_NLSF_MSVQ_encode_FIX(ind, q, cb, prev.data(), w, 20, 3277, S, order, n % 2);
        int32_t dec[16];
        for (int s = 0; s < cb->nStages; s++) {
          ASSERT_GE(ind[s], 0);
          ASSERT_LT(ind[s], cb->CBStages[s].nVectors);
        }
        ZUBE_NLSF_MSVQ_decode(dec, cb, ind, order);
        for (int i = 0; i < order; i++) EXPECT_EQ(dec[i], q[i]) << c << " " << i;
        // Stable: spaced at least by the decoder's minimum spacings.
        EXPECT_GE(q[0], cb->NDeltaMin_Q15[0]);
        for (int i = 1; i < order; i++) EXPECT_GE(q[i] - q[i - 1], cb->NDeltaMin_Q15[i]) << c << " " << i;
        EXPECT_LE(q[order - 1], 32768 - cb->NDeltaMin_Q15[order]);
        for (int i = 0; i < order; i++) {
          sum_abs += std::abs(q[i] - in[i]);
          count++;
          EXPECT_LT(std::abs(q[i] - in[i]), 3000) << "codebook " << c << " coefficient " << i;
        }
      }
    }
    // Spectra the codebook can nearly represent come back close on average.
    EXPECT_LT(sum_abs / count, 400) << "codebook " << c;
  }
}

TEST(ZubeNlsfQuant, MoreSurvivorsQuantiseNoWorse) {
  // Without the fluctuation term the result is the best rate-distortion path
  // the tree kept. A wider tree keeps a superset at the first stage, yet a
  // bounded search is not monotonic path by path: a later stage may push the
  // narrow tree's path out for ones that end worse. So: over many spectra
  // the wider tree is better on the whole and very rarely worse on one.
  std::mt19937 rng(2146);
  const int surv[3] = {2, 4, 16};
  for (int c = 0; c < 4; c++) {
    const ZUBE_NLSF_CB_struct *cb = kTrained[c];
    const int order = OrderOf(c);
    int64_t total[3] = {};
    int worse = 0, better = 0;
    const int n_spectra = 200;
    for (int n = 0; n < n_spectra; n++) {
      std::vector<int32_t> in = RandomSpectrum(rng, cb, order);
      int32_t w[16];
      ZUBE_NLSF_VQ_weights_laroia(w, in.data(), order);
      int64_t rd[3];
      for (int j = 0; j < 3; j++) {
        int32_t q[16];
        std::copy(in.begin(), in.end(), q);
        int ind[ZUBE_MAX_NLSF_STAGES] = {};
        ZUBE_NLSF_MSVQ_encode_FIX(ind, q, cb, in.data(), w, 20, 0, surv[j], order, 1);
        rd[j] = RateDistortion(in, ind, cb, w, 20);
        total[j] += rd[j];
      }
      worse += rd[2] > rd[0];
      better += rd[2] < rd[0];
    }
    EXPECT_LE(total[1], total[0]) << "codebook " << c;
    EXPECT_LE(total[2], total[1]) << "codebook " << c;
    EXPECT_LE(worse * 20, n_spectra) << "codebook " << c;  // at most 5 %
    EXPECT_GT(better, 4 * worse) << "codebook " << c;
  }
}

TEST(ZubeNlsfQuant, SurvivorCountIsBounded) {
  // Counts outside 1..16 are held to that range, never past the buffers.
  std::mt19937 rng(7);
  const ZUBE_NLSF_CB_struct *cb = &ZUBE_NLSF_CB0_16;
  std::vector<int32_t> in = RandomSpectrum(rng, cb, 16);
  int32_t w[16];
  ZUBE_NLSF_VQ_weights_laroia(w, in.data(), 16);
  int32_t q16[16], qbig[16], q0[16], q1[16];
  int ind[ZUBE_MAX_NLSF_STAGES];
  std::copy(in.begin(), in.end(), q16);
  std::copy(in.begin(), in.end(), qbig);
  std::copy(in.begin(), in.end(), q0);
  std::copy(in.begin(), in.end(), q1);
  ZUBE_NLSF_MSVQ_encode_FIX(ind, q16, cb, in.data(), w, 20, 0, 16, 16, 1);
  ZUBE_NLSF_MSVQ_encode_FIX(ind, qbig, cb, in.data(), w, 20, 0, 1000, 16, 1);
  ZUBE_NLSF_MSVQ_encode_FIX(ind, q0, cb, in.data(), w, 20, 0, 0, 16, 1);
  ZUBE_NLSF_MSVQ_encode_FIX(ind, q1, cb, in.data(), w, 20, 0, 1, 16, 1);
  EXPECT_EQ(0, std::memcmp(q16, qbig, sizeof(q16)));
  EXPECT_EQ(0, std::memcmp(q0, q1, sizeof(q0)));
}

struct Frame {
  std::unique_ptr<ZUBE_encoder_state> st{new ZUBE_encoder_state()};
  std::unique_ptr<ZUBE_encoder_control> ctrl{new ZUBE_encoder_control()};
  explicit Frame(int order) {
    st->predictLPCOrder = order;
    st->psNLSF_CB[0] = order == 10 ? &ZUBE_NLSF_CB0_10 : &ZUBE_NLSF_CB0_16;
    st->psNLSF_CB[1] = order == 10 ? &ZUBE_NLSF_CB1_10 : &ZUBE_NLSF_CB1_16;
    st->NLSF_MSVQ_Survivors = 4;
    st->useInterpolatedNLSFs = 1;
    st->speech_activity_Q8 = 200;
    for (int i = 0; i < order; i++) st->prev_NLSFq_Q15[i] = (i + 1) * 32768 / (order + 1);
  }
};

TEST(ZubeNlsfQuant, ProcessNlsfsMakesBothFilters) {
  std::mt19937 rng(15);
  for (int order : {10, 16}) {
    for (int sig : {ZUBE_SIG_TYPE_VOICED, ZUBE_SIG_TYPE_UNVOICED}) {
      for (int k = 0; k <= 4; k++) {
        Frame f(order);
        f.ctrl->ind.sigtype = sig;
        f.ctrl->ind.NLSFInterpCoef_Q2 = k;
        f.ctrl->sparseness_Q8 = 100;
        std::vector<int32_t> nlsf = RandomSpectrum(rng, f.st->psNLSF_CB[sig], order);
        ZUBE_process_NLSFs_FIX(f.st.get(), f.ctrl.get(), nlsf.data());

        int32_t dec[16];
        ZUBE_NLSF_MSVQ_decode(dec, f.st->psNLSF_CB[sig], f.ctrl->ind.NLSFIndices, order);
        for (int i = 0; i < order; i++) EXPECT_EQ(dec[i], nlsf[i]);
        int16_t a1[16], a0[16];
        ZUBE_NLSF2A_stable(a1, nlsf.data(), order);
        EXPECT_EQ(0, std::memcmp(a1, f.ctrl->PredCoef_Q12[1], order * sizeof(int16_t)));
        if (k == 4) {
          EXPECT_EQ(0, std::memcmp(f.ctrl->PredCoef_Q12[0], f.ctrl->PredCoef_Q12[1], order * sizeof(int16_t)));
        } else {
          int32_t mid[16];
          ZUBE_interpolate(mid, f.st->prev_NLSFq_Q15, nlsf.data(), k, order);
          ZUBE_NLSF2A_stable(a0, mid, order);
          EXPECT_EQ(0, std::memcmp(a0, f.ctrl->PredCoef_Q12[0], order * sizeof(int16_t))) << k;
        }
      }
    }
  }
}

// The whole frame step on the made-up codebook against the reference: the
// rate and fluctuation weights of each signal type from activity and
// sparseness, the interpolated half's weights, the reset.
TEST(ZubeNlsfQuant, ProcessNlsfsMatchesReference) {
  const MadeUpCodebook made_up;
  for (const auto &row : kProcNlsfCases) {
    Frame f(10);
    f.st->psNLSF_CB[0] = f.st->psNLSF_CB[1] = &made_up.cb;
    f.ctrl->ind.sigtype = row[0] ? ZUBE_SIG_TYPE_VOICED : ZUBE_SIG_TYPE_UNVOICED;
    f.st->speech_activity_Q8 = row[1];
    f.ctrl->sparseness_Q8 = row[2];
    f.ctrl->ind.NLSFInterpCoef_Q2 = row[3];
    f.st->useInterpolatedNLSFs = row[4];
    f.st->first_frame_after_reset = row[5];
    f.st->NLSF_MSVQ_Survivors = row[6];
    std::copy(&row[17], &row[27], f.st->prev_NLSFq_Q15);
    std::vector<int32_t> nlsf(&row[7], &row[17]);
    ZUBE_process_NLSFs_FIX(f.st.get(), f.ctrl.get(), nlsf.data());
    for (int s = 0; s < 3; s++) EXPECT_EQ(f.ctrl->ind.NLSFIndices[s], row[27 + s]) << row[1] << " stage " << s;
    EXPECT_EQ(nlsf, std::vector<int32_t>(&row[30], &row[40])) << row[1];
  }
}

TEST(ZubeNlsfQuant, FirstFrameAfterResetIgnoresThePreviousSpectrum) {
  std::mt19937 rng(5);
  int differ = 0;
  for (int n = 0; n < 40; n++) {
    std::vector<int32_t> in = RandomSpectrum(rng, &ZUBE_NLSF_CB0_16, 16);
    std::vector<int32_t> far = RandomSpectrum(rng, &ZUBE_NLSF_CB0_16, 16);
    int ind[2][2][ZUBE_MAX_NLSF_STAGES];
    for (int reset : {0, 1}) {
      for (int p = 0; p < 2; p++) {
        Frame f(16);
        f.st->first_frame_after_reset = reset;
        f.st->speech_activity_Q8 = 0;  // the strongest fluctuation weight
        f.ctrl->ind.sigtype = ZUBE_SIG_TYPE_VOICED;
        f.ctrl->ind.NLSFInterpCoef_Q2 = 4;
        if (p) std::copy(far.begin(), far.end(), f.st->prev_NLSFq_Q15);
        std::vector<int32_t> q = in;
        ZUBE_process_NLSFs_FIX(f.st.get(), f.ctrl.get(), q.data());
        std::memcpy(ind[reset][p], f.ctrl->ind.NLSFIndices, sizeof(ind[reset][p]));
      }
    }
    EXPECT_EQ(0, std::memcmp(ind[1][0], ind[1][1], sizeof(ind[1][0]))) << n;
    differ += std::memcmp(ind[0][0], ind[0][1], sizeof(ind[0][0])) != 0;
  }
  // Otherwise the previous spectrum does steer the choice now and then.
  EXPECT_GT(differ, 0);
}

TEST(ZubeNlsfQuant, UnorderedAndEdgeSpectraStillQuantiseStably) {
  // The analysis always hands over an increasing spectrum; anything else
  // must still come back stable and decodable.
  std::mt19937 rng(46);
  for (int n = 0; n < 200; n++) {
    const int order = n % 2 ? 10 : 16;
    Frame f(order);
    f.ctrl->ind.sigtype = (n / 2) % 2;
    f.ctrl->ind.NLSFInterpCoef_Q2 = (int)(rng() % 5);
    f.st->NLSF_MSVQ_Survivors = 1 << (n % 5);
    f.st->speech_activity_Q8 = (int)(rng() % 257);
    f.ctrl->sparseness_Q8 = (int32_t)(rng() % 257);
    std::vector<int32_t> nlsf(order);
    for (int32_t &v : nlsf) v = n % 3 == 0 ? (int32_t)(rng() % 32768) : (n % 3 == 1 ? 0 : 32767);
    ZUBE_process_NLSFs_FIX(f.st.get(), f.ctrl.get(), nlsf.data());
    const ZUBE_NLSF_CB_struct *cb = f.st->psNLSF_CB[f.ctrl->ind.sigtype];
    for (int s = 0; s < cb->nStages; s++) {
      ASSERT_GE(f.ctrl->ind.NLSFIndices[s], 0);
      ASSERT_LT(f.ctrl->ind.NLSFIndices[s], cb->CBStages[s].nVectors);
    }
    EXPECT_GE(nlsf[0], cb->NDeltaMin_Q15[0]);
    for (int i = 1; i < order; i++) EXPECT_GE(nlsf[i] - nlsf[i - 1], cb->NDeltaMin_Q15[i]);
  }
}

// Log-spectral distance (dB) between the envelopes of two Q12 filters.
double EnvelopeDistance(const int16_t *a, const int16_t *b, int order) {
  double sum = 0;
  const int bins = 128;
  for (int n = 0; n < bins; n++) {
    const double w = M_PI * (n + 0.5) / bins;
    double ra = 1, ia = 0, rb = 1, ib = 0;
    for (int k = 0; k < order; k++) {
      ra -= a[k] / 4096.0 * std::cos(w * (k + 1));
      ia += a[k] / 4096.0 * std::sin(w * (k + 1));
      rb -= b[k] / 4096.0 * std::cos(w * (k + 1));
      ib += b[k] / 4096.0 * std::sin(w * (k + 1));
    }
    const double d = 10 * std::log10((rb * rb + ib * ib) / (ra * ra + ia * ia));
    sum += d * d;
  }
  return std::sqrt(sum / bins);
}

// The stage-by-stage greedy choice in double precision under the same
// weights, without rates: the plain search the tree must beat.
void GreedyQuantise(int32_t *q, const int32_t *nlsf, const int32_t *w, const ZUBE_NLSF_CB_struct *cb, int order) {
  double r[16];
  for (int i = 0; i < order; i++) {
    r[i] = nlsf[i];
    q[i] = 0;
  }
  for (int s = 0; s < cb->nStages; s++) {
    const ZUBE_NLSF_CBS &st = cb->CBStages[s];
    int best = 0;
    double best_e = 1e300;
    for (int k = 0; k < st.nVectors; k++) {
      double e = 0;
      for (int i = 0; i < order; i++) {
        const double d = r[i] - st.CB_NLSF_Q15[k * order + i];
        e += d * d * w[i];
      }
      if (e < best_e) {
        best_e = e;
        best = k;
      }
    }
    for (int i = 0; i < order; i++) {
      r[i] -= st.CB_NLSF_Q15[best * order + i];
      q[i] += st.CB_NLSF_Q15[best * order + i];
    }
  }
  ZUBE_NLSF_stabilize(q, cb->NDeltaMin_Q15, order);
}

TEST(ZubeNlsfQuant, SpeechSpectraComeBackClose) {
  // The spectra of real speech frames (the frame LPC search on the signal,
  // scaled into its range), quantised frame after frame as the encoder does
  // at its highest complexity: stable, decodable, close in envelope, and on
  // the whole at least as close as a greedy search in double precision (the
  // codebooks set the absolute level, so that bound is loose).
  kolvane::test::Wav wav;
  ASSERT_TRUE(kolvane::test::ReadWav(kolvane::test::SpeechFile("en_female_16k.wav"), &wav))
      << "no test speech; run ./run setup";
  ASSERT_EQ(wav.sample_rate, 16000);
  for (int kHz : {16, 8}) {
    const int order = kHz == 16 ? 16 : 10, frame = 20 * kHz, subfr = frame / 4;
    std::vector<int16_t> x;
    if (kHz == 16) {
      x = wav.samples;
    } else {
      ZUBE_resampler_state_struct rs;
      ASSERT_EQ(ZUBE_resampler_init(&rs, 16000, 8000), 0);
      std::vector<int16_t> half(160);
      for (size_t at = 0; at + 320 <= wav.samples.size(); at += 320) {
        ZUBE_resampler(&rs, half.data(), wav.samples.data() + at, 320);
        x.insert(x.end(), half.begin(), half.end());
      }
    }
    Frame f(order);
    f.st->NLSF_MSVQ_Survivors = 16;
    f.st->first_frame_after_reset = 1;
    double sum_tree = 0, sum_greedy = 0;
    int frames = 0;
    std::vector<int16_t> blocks(4 * (subfr + order));
    for (size_t at = order; at + frame <= x.size(); at += frame) {
      int64_t energy = 0;
      for (int i = 0; i < frame; i++) energy += (int64_t)x[at + i] * x[at + i];
      if (energy < (int64_t)frame * 300 * 300) continue;  // active frames only
      for (int k = 0; k < 4; k++) {
        for (int i = 0; i < subfr + order; i++) blocks[k * (subfr + order) + i] = x[at + k * subfr + i - order] >> 2;
      }
      int zc = 0;
      for (int i = 1; i < frame; i++) zc += (x[at + i] < 0) != (x[at + i - 1] < 0);
      int32_t nlsf[16], w[16], greedy[16];
      int interp;
      ZUBE_find_LPC_FIX(nlsf, &interp, f.st->prev_NLSFq_Q15, 0, order, blocks.data(), subfr + order);
      int16_t a_in[16], a_greedy[16];
      ZUBE_NLSF2A_stable(a_in, nlsf, order);
      f.ctrl->ind.sigtype = zc < frame / 6 ? ZUBE_SIG_TYPE_VOICED : ZUBE_SIG_TYPE_UNVOICED;
      f.ctrl->ind.NLSFInterpCoef_Q2 = 4;
      const ZUBE_NLSF_CB_struct *cb = f.st->psNLSF_CB[f.ctrl->ind.sigtype];
      ZUBE_NLSF_VQ_weights_laroia(w, nlsf, order);
      GreedyQuantise(greedy, nlsf, w, cb, order);
      ZUBE_NLSF2A_stable(a_greedy, greedy, order);

      ZUBE_process_NLSFs_FIX(f.st.get(), f.ctrl.get(), nlsf);
      for (int i = 1; i < order; i++) ASSERT_GE(nlsf[i] - nlsf[i - 1], cb->NDeltaMin_Q15[i]);
      sum_tree += EnvelopeDistance(a_in, f.ctrl->PredCoef_Q12[1], order);
      sum_greedy += EnvelopeDistance(a_in, a_greedy, order);
      frames++;
      std::copy(nlsf, nlsf + order, f.st->prev_NLSFq_Q15);
      f.st->first_frame_after_reset = 0;
    }
    ASSERT_GT(frames, 100);
    std::printf("%d kHz: %d frames, mean envelope distance %.2f dB (greedy %.2f dB)\n", kHz, frames,
                sum_tree / frames, sum_greedy / frames);
    EXPECT_LT(sum_tree / frames, 5.0) << kHz << " kHz";
    // The rate and fluctuation terms may cost a little closeness.
    EXPECT_LT(sum_tree, sum_greedy * 1.02) << kHz << " kHz";
  }
}

}  // namespace
