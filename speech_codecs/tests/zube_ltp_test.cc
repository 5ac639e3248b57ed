// The ZUBE encoder's long-term prediction: least-squares taps, the weighted
// codebook search, the loss-dependent scale, the LTP residual and the final
// gains, against the independent reference's golden vectors and the rules
// of each decision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "speech_codecs/tests/zube_ltp_nlsf_golden.h"
#include "speech_codecs/zube/core/zube_dsp.h"
#include "speech_codecs/zube/core/zube_ltp.h"
#include "speech_codecs/zube/core/zube_trained_tables.h"

namespace {

using namespace zube_ltp_golden;

// Holds the two heap-allocated structs that the encoder steps read and write. The empty
// parentheses value-initialise them, so plain fields a test leaves unset start at zero.
// ScaleHighPassDecaysByHalves relies on this for the loss percentage and the previous gain.
struct Encoder {
  std::unique_ptr<ZUBE_encoder_state> st{new ZUBE_encoder_state()};
  std::unique_ptr<ZUBE_encoder_control> ctrl{new ZUBE_encoder_control()};
};

TEST(ZubeLtp, FindLtpMatchesReference) {
  for (const LtpCase &c : kLtp) {
    // Four sub-frames of five taps each, and below it four 5x5 weighting matrices, stored one
    // after another. Sub-frame k owns b[5k..5k+4] and W[25k..25k+24].
    int16_t b[20];
    int32_t W[100];
    int32_t gain = -1;
    int shifts[4];
    // The second residual pointer lies half a frame after the first, and the sub-frame length is a
    // quarter frame: 160 and 80 samples for a frame of 320.
    ZUBE_find_LTP_FIX(b, W, &gain, c.res, c.res + c.frame / 2, c.lags, c.wght, c.frame / 4, c.frame, shifts);
    for (int i = 0; i < 20; i++) EXPECT_EQ(b[i], c.b[i]) << "frame " << c.frame << " tap " << i;
    for (int i = 0; i < 100; i++) EXPECT_EQ(W[i], c.W[i]) << "frame " << c.frame << " W " << i;
    EXPECT_EQ(gain, c.gain) << "frame " << c.frame;
    for (int k = 0; k < 4; k++) EXPECT_EQ(shifts[k], c.shifts[k]) << "frame " << c.frame;
    // The range is checked apart from the golden values. In Q14 the limits are about -0.98 and
    // 1.71, and ExtremeInputsStayInRange holds its own inputs to the same pair.
    for (int i = 0; i < 20; i++) {
      EXPECT_GE(b[i], -16000);
      EXPECT_LE(b[i], 28000);
    }
  }
}

TEST(ZubeLtp, FindLtpStandsAloneWithoutTheGain) {
  // The table training asks for taps and matrices only.
  const LtpCase &c = kLtp[0];
  int16_t b[20];
  int32_t W[100];
  int shifts[4];
  // A null gain pointer has to be accepted, and leaving the gain out must not change the other
  // results. That is why taps and matrices are compared byte for byte with the same golden case.
  ZUBE_find_LTP_FIX(b, W, nullptr, c.res, c.res + c.frame / 2, c.lags, c.wght, c.frame / 4, c.frame, shifts);
  EXPECT_EQ(0, std::memcmp(b, c.b, sizeof(b)));
  EXPECT_EQ(0, std::memcmp(W, c.W, sizeof(W)));
}

TEST(ZubeLtp, FindLtpOnSilenceGivesNoTapsAndALowGain) {
  // Silence: nothing to predict, no division by zero, taps stay in range.
  std::vector<int16_t> res(640, 0);
  const int lags[4] = {100, 100, 100, 100};
  const int32_t wght[4] = {2048, 2048, 2048, 2048};
  int16_t b[20];
  int32_t W[100];
  // The expected gain is a multiple of 3 and -1 is not, so a call that left the gain untouched
  // would fail the check below.
  int32_t gain = -1;
  int shifts[4];
  ZUBE_find_LTP_FIX(b, W, &gain, res.data(), res.data() + 160, lags, wght, 80, 320, shifts);
  // Both weighted energies round to nothing: the gain is the logarithm of a
  // zero ratio, far below any real frame's, and can only lower the LTP scale.
  EXPECT_EQ(gain, 3 * (ZUBE_lin2log(0) - (16 << 7)));
  for (int i = 0; i < 20; i++) EXPECT_EQ(b[i], 0);
}

TEST(ZubeLtp, FitRoundsAndSaturates) {
  // The fit drops two fraction bits with rounding: (6 + 2) >> 2 = 2, (-6 + 2) >> 2 = -1 and (7 +
  // 2) >> 2 = 2. The two extremes must clip to 16 bits. INT32_MAX also covers the rounding itself,
  // because adding 2 to it directly in 32 bits would overflow.
  const int32_t in[5] = {6, -6, 7, INT32_MAX, INT32_MIN};
  int16_t out[5];
  ZUBE_fit_LTP(in, out);
  EXPECT_EQ(out[0], 2);  // 1.5 rounds up
  EXPECT_EQ(out[1], -1); // -1.5 rounds up
  EXPECT_EQ(out[2], 2);
  EXPECT_EQ(out[3], 32767);
  EXPECT_EQ(out[4], -32768);
}

TEST(ZubeLtp, WeightedCodebookSearchMatchesReference) {
  // Row layout: 0 is the rate weight, 1 to 5 the target taps, 6 to 30 the 5x5 matrix, 31 the
  // expected index and 32 the expected rate-distortion value. The order must stay in step with the
  // golden header.
  for (const auto &row : kVqCases) {
    int16_t in[5];
    int32_t W[25];
    for (int i = 0; i < 5; i++) in[i] = (int16_t)row[1 + i];
    for (int i = 0; i < 25; i++) W[i] = row[6 + i];
    int ind = -1;
    int32_t rd = 0;
    ZUBE_VQ_WMat_EC_FIX(&ind, &rd, in, W, &kVqCb[0][0], kVqCl, row[0], 12);
    EXPECT_EQ(ind, row[31]);
    EXPECT_EQ(rd, row[32]);
  }
}

TEST(ZubeLtp, WeightedCodebookSearchTakesTheFirstOfEqualCodewords) {
  // Codewords 1 and 2 are identical and match the target exactly, while codeword 0 is off in one
  // tap at the same rate. A search that replaced its best on equality would return 2 instead of 1.
  int16_t cb[3][5] = {{100, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}};
  const int16_t cl[3] = {10, 10, 10};
  int32_t W[25] = {};
  for (int i = 0; i < 5; i++) W[i * 5 + i] = 1 << 24;
  const int16_t in[5] = {0, 0, 0, 0, 0};
  int ind = -1;
  int32_t rd = 0;
  // With zero error the cost is the rate weight times the codeword's length, 8 * 10 = 80.
  ZUBE_VQ_WMat_EC_FIX(&ind, &rd, in, W, &cb[0][0], cl, 8, 3);
  EXPECT_EQ(ind, 1);
  EXPECT_EQ(rd, 80);  // the rate term alone
}

// Total over the four sub-frames of one codebook, as the chooser sums it.
int64_t CodebookTotal(int c, const int16_t *b, const int32_t *W, int mu, int idx[4]) {
  // Summed in 64 bits, since four 32-bit costs can exceed the 32-bit range.
  int64_t total = 0;
  for (int k = 0; k < 4; k++) {
    int32_t rd;
    // Each sub-frame is searched on its own with its own taps and matrix. The winning index goes
    // straight into idx, so callers get both the codebook's total and the choices behind it.
    ZUBE_VQ_WMat_EC_FIX(&idx[k], &rd, b + 5 * k, W + 25 * k, ZUBE_LTP_vq_ptrs_Q14[c], ZUBE_LTP_gain_BITS_Q6_ptrs[c],
                        mu, ZUBE_LTP_vq_sizes[c]);
    total += rd;
  }
  return total;
}

TEST(ZubeLtp, QuantisationPicksTheLowestTotalAndItsCodewords) {
  for (const LtpCase &c : kLtp) {
    for (int mu : {4, 8}) {
      int16_t b[20];
      int32_t W[100];
      int shifts[4];
      // The taps are computed afresh for each rate weight because the quantiser below overwrites b
      // with codewords. Reusing b for the second weight would feed it taps that are already
      // quantised.
      ZUBE_find_LTP_FIX(b, W, nullptr, c.res, c.res + c.frame / 2, c.lags, c.wght, c.frame / 4, c.frame, shifts);
      int64_t totals[3];
      int idx[3][4];
      // The totals have to be taken before the quantiser runs, while b still holds the unquantised
      // taps.
      for (int cb = 0; cb < 3; cb++) totals[cb] = CodebookTotal(cb, b, W, mu, idx[cb]);
      int expect = 0;
      for (int cb = 1; cb < 3; cb++) {
        if (totals[cb] < totals[expect]) expect = cb;  // the lower codebook on ties
      }
      int ind[4], per = -1;
      ZUBE_quant_LTP_gains_FIX(b, ind, &per, W, mu, 0);
      EXPECT_EQ(per, expect);
      for (int k = 0; k < 4; k++) {
        EXPECT_EQ(ind[k], idx[expect][k]);
        // Stops the test before an index past the end of the codebook is used to read the table.
        ASSERT_LT(ind[k], ZUBE_LTP_vq_sizes[per]);
        for (int i = 0; i < 5; i++) EXPECT_EQ(b[5 * k + i], ZUBE_LTP_vq_ptrs_Q14[per][5 * ind[k] + i]);
      }
    }
  }
}

TEST(ZubeLtp, LowComplexityStopsAtTheFirstCodebookBelowTheThreshold) {
  // Taps equal to a codeword of the first codebook under a light weighting:
  // that codebook's total is its rate alone, far below the threshold.
  int16_t b[20];
  int32_t W[100] = {};
  for (int k = 0; k < 4; k++) {
    for (int i = 0; i < 5; i++) {
      // The modulo keeps the row valid even if the first codebook holds fewer than four codewords.
      b[5 * k + i] = ZUBE_LTP_gain_vq_0_Q14[k % ZUBE_LTP_vq_sizes[0]][i];
      // 6 * i is the diagonal element 5 * i + i of the 5x5 matrix, for example 12 for i = 2. The
      // rest stays zero, so the tap errors are weighted independently.
      W[25 * k + 6 * i] = 1 << 10;
    }
  }
  int idx[4];
  const int64_t total0 = CodebookTotal(0, b, W, 1, idx);
  // A precondition of the test: unless the first total is below the threshold, the early stop
  // would not be exercised and the checks below would prove nothing.
  ASSERT_LT(total0, ZUBE_LTP_GAIN_MIDDLE_AVG_RD_Q14);
  int ind[4], per = -1;
  int16_t lc[20];
  // The quantiser works in place, so it gets a copy. The original taps are needed again for the
  // totals of all three codebooks and for the second run.
  std::memcpy(lc, b, sizeof(b));
  ZUBE_quant_LTP_gains_FIX(lc, ind, &per, W, 1, 1);
  EXPECT_EQ(per, 0);
  for (int k = 0; k < 4; k++) EXPECT_EQ(ind[k], idx[k]);

  // Without the switch every codebook is tried and the lowest total wins.
  int64_t totals[3];
  int all[3][4];
  for (int cb = 0; cb < 3; cb++) totals[cb] = CodebookTotal(cb, b, W, 1, all[cb]);
  int expect = 0;
  for (int cb = 1; cb < 3; cb++) {
    if (totals[cb] < totals[expect]) expect = cb;
  }
  std::memcpy(lc, b, sizeof(b));
  ZUBE_quant_LTP_gains_FIX(lc, ind, &per, W, 1, 0);
  EXPECT_EQ(per, expect);
}

TEST(ZubeLtp, AnalysisFilterMatchesReference) {
  // Each of the four output blocks holds the sub-frame plus the kFiltPre samples that precede it,
  // so neighbouring blocks overlap in the signal they cover.
  std::vector<int16_t> out(4 * (kFiltL + kFiltPre));
  ZUBE_LTP_analysis_filter_FIX(out.data(), kFiltX + kFiltStart, kFiltB, kFiltLags, kFiltInv, kFiltL, kFiltPre);
  // The sizes must agree before the loop, which uses the output's length to index the golden
  // array.
  ASSERT_EQ(out.size(), sizeof(kFiltOut) / sizeof(kFiltOut[0]));
  for (size_t i = 0; i < out.size(); i++) EXPECT_EQ(out[i], kFiltOut[i]) << i;
}

TEST(ZubeLtp, AnalysisFilterWithZeroTapsScalesTheInput) {
  std::vector<int16_t> x(400);
  for (size_t i = 0; i < x.size(); i++) x[i] = (int16_t)((i * 7919) % 20001 - 10000);
  const int16_t b[20] = {};
  const int lags[4] = {50, 60, 70, 80};
  const int32_t inv[4] = {65536, 32768, 16384, 363};
  std::vector<int16_t> out(4 * (40 + 10));
  // Starting 200 samples in leaves history for the longest lag, 80. Input advances by 40 per
  // sub-frame while output advances by 50, so the last ten samples of one block are the first ten
  // of the next.
  ZUBE_LTP_analysis_filter_FIX(out.data(), x.data() + 200, b, lags, inv, 40, 10);
  for (int k = 0; k < 4; k++) {
    for (int i = 0; i < 50; i++) {
      const int32_t v = x[200 + 40 * k + i];
      // The shift rounds towards minus infinity, not towards zero. In block 1 the first input is
      // x[240] = -9535; halved by the inverse 32768 it gives -4767.5, which becomes -4768.
      EXPECT_EQ(out[50 * k + i], (int16_t)(((int64_t)v * inv[k]) >> 16)) << k << " " << i;
    }
  }
}

// One row for the scale decision. prev_gain_Q7 and hp_Q7 are the state carried over from the
// previous frame, and expect is an index into the scale table.
struct ScaleCase {
  int loss, packet_ms, frames_in_payload;
  int32_t gain_Q7, prev_gain_Q7, hp_Q7;
  int expect;
};

TEST(ZubeLtp, ScaleFollowsLossAndCodingGain) {
  // With a steady gain (no rise) the limit is sigm(gain / 16 - 96): 3072 is
  // just past 31129, 3056 just below it; 2288 is just past 26214, 2272 below.
  const ScaleCase cases[] = {
      {0, 20, 0, 3072, 3072, 0, 2},  {0, 20, 0, 3056, 3056, 0, 1}, {0, 20, 0, 2288, 2288, 0, 1},
      {0, 20, 0, 2272, 2272, 0, 0},  {0, 20, 1, 3072, 3072, 0, 0}, {0, 20, 3, 9000, 9000, 0, 0},
      // longer packets move one threshold along per 20 ms
      {0, 40, 0, 3072, 3072, 0, 2},  {0, 40, 0, 2272, 2272, 0, 1}, {0, 40, 0, 0, 0, 0, 0},
      {0, 60, 0, 2288, 2288, 0, 2},
      // gain 0 gives the limit 1554: past the last threshold (0) only at 10 %
      {10, 20, 0, 0, 0, 0, 2},       {9, 20, 0, 0, 0, 0, 1},       {8, 20, 0, 0, 0, 0, 0},
      {100, 100, 0, 0, 0, 0, 2},     {0, 20, 0, 2272, 0, 0, 2},  // a rise counts twice
  };
  for (const ScaleCase &c : cases) {
    // A fresh encoder for each row, because the call updates the previous gain and the high-passed
    // gain, which would otherwise leak into the next row.
    Encoder e;
    e.st->PacketLoss_perc = c.loss;
    e.st->PacketSize_ms = c.packet_ms;
    // Once the payload already holds frames the index is 0 whatever the gain, as the rows with 1
    // and 3 frames show even at a gain of 9000.
    e.st->nFramesInPayloadBuf = c.frames_in_payload;
    e.st->sLTPscale.prevLTPredCodGain_Q7 = c.prev_gain_Q7;
    e.st->sLTPscale.HPLTPredCodGain_Q7 = c.hp_Q7;
    // Traced for the last row: the rise from 0 to 2272 adds a second 2272 / 16 = 142, so the
    // sigmoid's argument is 142 + 142 - 96 = 188. The steady row with the same gain has only 142 -
    // 96 = 46 and gets index 0.
    e.ctrl->LTPredCodGain_Q7 = c.gain_Q7;
    ZUBE_LTP_scale_ctrl_FIX(e.st.get(), e.ctrl.get());
    EXPECT_EQ(e.ctrl->ind.LTP_scaleIndex, c.expect) << c.loss << "% " << c.packet_ms << " ms gain " << c.gain_Q7;
    EXPECT_EQ(e.ctrl->LTP_scale_Q14, ZUBE_LTPScales_table_Q14[c.expect]);
    EXPECT_EQ(e.st->sLTPscale.prevLTPredCodGain_Q7, c.gain_Q7);
  }
}

TEST(ZubeLtp, ScaleHighPassDecaysByHalves) {
  Encoder e;
  e.st->PacketSize_ms = 20;
  e.ctrl->LTPredCodGain_Q7 = 1000;
  // The previous gain starts at zero, so the whole 1000 counts as a rise. The second call sees no
  // rise and only halves the state to 500; the third halves it again to 250.
  ZUBE_LTP_scale_ctrl_FIX(e.st.get(), e.ctrl.get());
  EXPECT_EQ(e.st->sLTPscale.HPLTPredCodGain_Q7, 1000);
  ZUBE_LTP_scale_ctrl_FIX(e.st.get(), e.ctrl.get());
  EXPECT_EQ(e.st->sLTPscale.HPLTPredCodGain_Q7, 500);
  e.ctrl->LTPredCodGain_Q7 = 200;  // a fall adds nothing
  ZUBE_LTP_scale_ctrl_FIX(e.st.get(), e.ctrl.get());
  EXPECT_EQ(e.st->sLTPscale.HPLTPredCodGain_Q7, 250);
}

TEST(ZubeLtp, ProcessGainsMatchesReference) {
  // Row layout: 0 to 5 are the voiced flag, coding gain, SNR, sub-frame length, last gain index
  // and frames in the payload. 6 to 17 are four gains, four residual energies and their Q values.
  // 18 to 26 are the expected indices, gains and last index.
  for (const auto &row : kGainCases) {
    Encoder e;
    e.ctrl->ind.sigtype = row[0] ? ZUBE_SIG_TYPE_VOICED : ZUBE_SIG_TYPE_UNVOICED;
    e.ctrl->LTPredCodGain_Q7 = row[1];
    e.ctrl->current_SNR_dB_Q7 = row[2];
    e.st->subfr_length = row[3];
    // Both input and output: the indices are coded relative to this state, and the call leaves the
    // new last index here for the next frame.
    e.st->LastGainIndex = row[4];
    e.st->nFramesInPayloadBuf = row[5];
    for (int k = 0; k < 4; k++) {
      e.ctrl->Gains_Q16[k] = row[6 + k];
      e.ctrl->ResNrg[k] = row[10 + k];
      e.ctrl->ResNrgQ[k] = row[14 + k];
    }
    ZUBE_process_gains_FIX(e.st.get(), e.ctrl.get());
    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(e.ctrl->ind.GainsIndices[k], row[18 + k]) << k;
      EXPECT_EQ(e.ctrl->Gains_Q16[k], row[22 + k]) << k;
    }
    EXPECT_EQ(e.st->LastGainIndex, row[26]);
  }
}

TEST(ZubeLtp, ProcessGainsOffsetTypeOfVoicedFrames) {
  struct Case {
    int sigtype, type_in;
    int32_t ltp_gain, tilt_Q15;
    int expect;
  };
  // A voiced frame gets type 0 when gain plus tilt, both in Q7, exceeds 128, otherwise 1. So 100 +
  // 29 = 129 gives 0 and 200 - 73 = 127 gives 1. The voiced rows start from the opposite type, so
  // a call that left it alone would fail; the unvoiced rows must keep what they were given.
  const Case cases[] = {
      {ZUBE_SIG_TYPE_VOICED, 1, 129, 0, 0},      {ZUBE_SIG_TYPE_VOICED, 0, 128, 0, 1},
      {ZUBE_SIG_TYPE_VOICED, 1, 100, 29 << 8, 0}, {ZUBE_SIG_TYPE_VOICED, 0, 200, -(73 << 8), 1},
      {ZUBE_SIG_TYPE_UNVOICED, 1, 5000, 0, 1},    {ZUBE_SIG_TYPE_UNVOICED, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    Encoder e;
    e.st->subfr_length = 80;
    e.ctrl->ind.sigtype = c.sigtype;
    e.ctrl->ind.QuantOffsetType = c.type_in;
    e.ctrl->LTPredCodGain_Q7 = c.ltp_gain;
    e.ctrl->input_tilt_Q15 = c.tilt_Q15;
    for (int k = 0; k < 4; k++) e.ctrl->Gains_Q16[k] = 1 << 20;
    ZUBE_process_gains_FIX(e.st.get(), e.ctrl.get());
    EXPECT_EQ(e.ctrl->ind.QuantOffsetType, c.expect) << c.ltp_gain << " " << c.tilt_Q15;
  }
}

TEST(ZubeLtp, ProcessGainsRateWeight) {
  // lambda = 1.2 - 0.05 states - 0.3 activity - 0.2 input quality
  //          - 0.1 coding quality + 1.5 offset, in Q10 to within rounding.
  std::mt19937 rng(26);
  for (int n = 0; n < 200; n++) {
    Encoder e;
    e.st->subfr_length = 80;
    // The moduli include both ends of each range: 0 to 4 states, activity 0 to 256, and qualities
    // 0 to 16384, which is 1.0 in Q14.
    e.st->nStatesDelayedDecision = (int)(rng() % 5);
    e.st->speech_activity_Q8 = (int)(rng() % 257);
    e.ctrl->input_quality_Q14 = (int32_t)(rng() % 16385);
    e.ctrl->coding_quality_Q14 = (int32_t)(rng() % 16385);
    e.ctrl->ind.sigtype = (int)(rng() % 2);
    e.ctrl->ind.QuantOffsetType = (int)(rng() % 2);
    e.ctrl->LTPredCodGain_Q7 = (int32_t)(rng() % 3000);
    e.ctrl->input_tilt_Q15 = (int32_t)(rng() % 20000) - 10000;
    for (int k = 0; k < 4; k++) e.ctrl->Gains_Q16[k] = 1 << 18;
    ZUBE_process_gains_FIX(e.st.get(), e.ctrl.get());
    // Looked up only after the call, since process_gains may change the offset type of a voiced
    // frame and the weight uses the new one.
    const double offset =
        ZUBE_Quantization_Offsets_Q10[e.ctrl->ind.sigtype][e.ctrl->ind.QuantOffsetType] / 1024.0;
    // The constants as the fixed-point code holds them (0.05 is 50 / 1024).
    const double lambda_Q10 = 1229 - 50.0 * e.st->nStatesDelayedDecision -
                              78642.0 * e.st->speech_activity_Q8 / 65536 - 818.0 * e.ctrl->input_quality_Q14 / 65536 -
                              409.0 * e.ctrl->coding_quality_Q14 / 65536 + 1.5 * offset * 1024;
    // At full activity the term is 78642 * 256 / 65536 = 307.2, or 0.3 in Q10. Each truncated
    // product may lose almost one unit, which sets the tolerance.
    EXPECT_NEAR(e.ctrl->Lambda_Q10, lambda_Q10, 4.0);  // four truncations
    const double lambda = 1.2 - 0.05 * e.st->nStatesDelayedDecision - 0.3 * e.st->speech_activity_Q8 / 256.0 -
                          0.2 * e.ctrl->input_quality_Q14 / 16384.0 - 0.1 * e.ctrl->coding_quality_Q14 / 16384.0 +
                          1.5 * offset;
    // The second check uses the ideal decimal constants, so it needs a wider margin of about 10
    // units in Q10. Holding 0.05 as 50 instead of 51.2 alone costs 4.8 units at four states.
    EXPECT_NEAR(e.ctrl->Lambda_Q10 / 1024.0, lambda, 0.01);
  }
}

TEST(ZubeLtp, ProcessGainsRateWeightMatchesReference) {
  // Row layout: 0 is the voiced flag, 1 the offset type going in, 2 to 7 the gain, tilt, states,
  // activity and two qualities. 8 is the offset type coming out and 9 the expected weight.
  for (const auto &row : kRateWeightCases) {
    Encoder e;
    e.st->subfr_length = 80;
    e.ctrl->ind.sigtype = row[0] ? ZUBE_SIG_TYPE_VOICED : ZUBE_SIG_TYPE_UNVOICED;
    e.ctrl->ind.QuantOffsetType = row[1];
    e.ctrl->LTPredCodGain_Q7 = row[2];
    e.ctrl->input_tilt_Q15 = row[3];
    e.st->nStatesDelayedDecision = row[4];
    e.st->speech_activity_Q8 = row[5];
    e.ctrl->input_quality_Q14 = row[6];
    e.ctrl->coding_quality_Q14 = row[7];
    for (int k = 0; k < 4; k++) e.ctrl->Gains_Q16[k] = 1 << 18;
    ZUBE_process_gains_FIX(e.st.get(), e.ctrl.get());
    EXPECT_EQ(e.ctrl->ind.QuantOffsetType, row[8]) << row[2] << " " << row[3];
    EXPECT_EQ(e.ctrl->Lambda_Q10, row[9]) << row[4] << " " << row[5] << " " << row[6] << " " << row[7];
  }
}

TEST(ZubeLtp, StrongPredictionLowersVoicedGains) {
  // At a coding gain far above 12 dB voiced gains are about halved (by
  // 1 - sigm(154) / 2); unvoiced frames keep theirs. The residual energies are
  // zero here, so only the gain quantiser's steps (about 17 %) come between.
  double ratio[2];
  // The signal type also indexes ratio, so this relies on the two constants being 0 and 1.
  for (int sig : {ZUBE_SIG_TYPE_VOICED, ZUBE_SIG_TYPE_UNVOICED}) {
    Encoder e;
    e.st->subfr_length = 80;
    e.st->LastGainIndex = 0;
    e.st->nFramesInPayloadBuf = 0;
    e.ctrl->ind.sigtype = sig;
    // In Q7, 12 dB is 1536, and (4000 - 1536) / 16 = 154 is the argument of the sigmoid named
    // above.
    e.ctrl->LTPredCodGain_Q7 = 4000;
    e.ctrl->current_SNR_dB_Q7 = 30 << 7;
    for (int k = 0; k < 4; k++) e.ctrl->Gains_Q16[k] = 1 << 22;
    ZUBE_process_gains_FIX(e.st.get(), e.ctrl.get());
    ratio[sig] = e.ctrl->Gains_Q16[0] / (double)(1 << 22);
  }
  EXPECT_GT(ratio[ZUBE_SIG_TYPE_UNVOICED], 0.8);
  EXPECT_LE(ratio[ZUBE_SIG_TYPE_UNVOICED], 1.0);
  // The tolerance is about one quantiser step: 17 % of 0.504 is 0.086.
  EXPECT_NEAR(ratio[ZUBE_SIG_TYPE_VOICED] / ratio[ZUBE_SIG_TYPE_UNVOICED], 1 - 32490 / 65536.0, 0.09);
}

// A 16 kHz frame set up as the control step leaves it, with a signal in the
// input history and the pitch residual.
struct PredFrame : Encoder {
  static constexpr int kFrame = 320, kSub = 80, kOrder = 16;
  // The inverse gains and their reciprocals as the test expects the encoder to derive them. The
  // energy checks are exact, so the integer steps must be the same, including the truncation.
  int32_t inv_Q14[4], local[4];
  // A period of 0 selects noise, otherwise pulses at that spacing. The period also becomes the lag
  // of all four sub-frames.
  PredFrame(int sigtype, int period, uint32_t seed) {
    st->fs_kHz = 16;
    st->frame_length = kFrame;
    st->subfr_length = kSub;
    st->predictLPCOrder = kOrder;
    st->psNLSF_CB[0] = &ZUBE_NLSF_CB0_16;
    st->psNLSF_CB[1] = &ZUBE_NLSF_CB1_16;
    st->NLSF_MSVQ_Survivors = 4;
    st->useInterpolatedNLSFs = 1;
    st->mu_LTP_Q8 = 5;
    st->PacketSize_ms = 20;
    st->speech_activity_Q8 = 180;
    // An evenly spaced, increasing spectrum, so that interpolation has a valid previous frame to
    // start from. The first line is 32768 / 17 = 1927.
    for (int i = 0; i < kOrder; i++) st->prev_NLSFq_Q15[i] = (i + 1) * 32768 / (kOrder + 1);
    std::mt19937 rng(seed);
    // The standard fixes the output of mt19937 but not that of normal_distribution, so the signal
    // may differ between standard libraries. Tests on this frame therefore check relations instead
    // of golden samples.
    std::normal_distribution<double> noise(0, 1);
    double y1 = 0, y2 = 0;
    // One frame of history, the current frame from index kFrame on, and 80 samples after it.
    for (int i = 0; i < 2 * kFrame + 80; i++) {
      double v = period ? (i % period == 0 ? 6000.0 : 0.0) + 40 * noise(rng) : 1500 * noise(rng);
      const double y = v + 1.3 * y1 - 0.6 * y2;  // a resonance, so the spectrum has a shape
      y2 = y1;
      y1 = y;
      // Clamped first, because converting a double outside the range of int16_t is undefined.
      st->x_buf[i] = (int16_t)std::max(-32768.0, std::min(32767.0, y));
      st->pitch_res[i] = (int16_t)std::max(-32768.0, std::min(32767.0, v));
    }
    ctrl->ind.sigtype = sigtype;
    // The last gain is over 45 times the smallest: its inverse takes the floor.
    const int32_t gains[4] = {3 << 16, 5 << 16, 4 << 16, 200 << 16};
    for (int k = 0; k < 4; k++) {
      ctrl->Gains_Q16[k] = gains[k];
      ctrl->pitchL[k] = period;
    }
    for (int k = 0; k < 4; k++) {
      // 3 << 16 is the smallest of the gains above and must change with them. The inverses are
      // about 16384, 9830 and 12288, and for the last 246, raised to 363. Their truncated
      // reciprocals are 4, 6, 5 and 180.
      inv_Q14[k] = std::max<int32_t>(SKP_DIV32_varQ(3 << 16, gains[k], 14), 363);
      local[k] = 65536 / inv_Q14[k];
    }
  }
  // Residual energies of a given LPC input with the frame's filters.
  void ExpectEnergiesOf(const int16_t *lpc_in) {
    int32_t nrg[4];
    int q[4];
    // Only meaningful after ZUBE_find_pred_coefs_FIX has run, since it reads the prediction
    // filters that call leaves in the control struct.
    ZUBE_residual_energy_FIX(nrg, q, lpc_in, (const int16_t(*)[ZUBE_MAX_ORDER])ctrl->PredCoef_Q12, local, kSub, kOrder);
    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(ctrl->ResNrg[k], nrg[k]) << k;
      EXPECT_EQ(ctrl->ResNrgQ[k], q[k]) << k;
    }
  }
  void ExpectQuantisedSpectrumKept() {
    int32_t dec[16];
    // Decoding the transmitted indices must give the spectrum the encoder keeps for the next
    // frame. Otherwise encoder and decoder would interpolate from different starting points.
    ZUBE_NLSF_MSVQ_decode(dec, st->psNLSF_CB[ctrl->ind.sigtype], ctrl->ind.NLSFIndices, kOrder);
    for (int i = 0; i < kOrder; i++) EXPECT_EQ(st->prev_NLSFq_Q15[i], dec[i]);
    int16_t a[16];
    ZUBE_NLSF2A_stable(a, dec, kOrder);
    // Compared with the second filter set, which comes from the frame's own spectrum; the first
    // set may be interpolated with the previous frame.
    EXPECT_EQ(0, std::memcmp(a, ctrl->PredCoef_Q12[1], sizeof(a)));
  }
};

TEST(ZubeLtp, PredCoefsOfAnUnvoicedFrame) {
  PredFrame f(ZUBE_SIG_TYPE_UNVOICED, 0, 3);
  for (int i = 0; i < 20; i++) f.ctrl->LTPCoef_Q14[i] = 999;  // left over from an earlier frame
  f.ctrl->LTPredCodGain_Q7 = 77;
  ZUBE_find_pred_coefs_FIX(f.st.get(), f.ctrl.get(), f.st->pitch_res);
  for (int i = 0; i < 20; i++) EXPECT_EQ(f.ctrl->LTPCoef_Q14[i], 0);
  EXPECT_EQ(f.ctrl->LTPredCodGain_Q7, 0);
  f.ExpectQuantisedSpectrumKept();
  // The LPC input is the gain-normalised signal itself: each block is the
  // sub-frame with the order samples before it.
  std::vector<int16_t> lpc_in(4 * (PredFrame::kSub + PredFrame::kOrder));
  for (int k = 0; k < 4; k++) {
    // Block k starts at 320 - 16 + 80 * k in the input history, so the first begins at 304 and its
    // sub-frame at 320.
    ZUBE_scale_copy_vector16(&lpc_in[k * (PredFrame::kSub + PredFrame::kOrder)],
                             f.st->x_buf + PredFrame::kFrame - PredFrame::kOrder + k * PredFrame::kSub, f.inv_Q14[k],
                             PredFrame::kSub + PredFrame::kOrder);
  }
  f.ExpectEnergiesOf(lpc_in.data());
}

TEST(ZubeLtp, PredCoefsOfAVoicedFrame) {
  PredFrame f(ZUBE_SIG_TYPE_VOICED, 100, 4);
  ZUBE_find_pred_coefs_FIX(f.st.get(), f.ctrl.get(), f.st->pitch_res);
  // A clean pulse train predicts well from one period back.
  EXPECT_GT(f.ctrl->LTPredCodGain_Q7, 3 << 7);
  const int per = f.ctrl->ind.PERIndex;
  // Asserted, not merely expected, because per and the indices select table entries in the checks
  // below.
  ASSERT_GE(per, 0);
  ASSERT_LT(per, 3);
  for (int k = 0; k < 4; k++) {
    ASSERT_GE(f.ctrl->ind.LTPIndex[k], 0);
    ASSERT_LT(f.ctrl->ind.LTPIndex[k], ZUBE_LTP_vq_sizes[per]);
    for (int i = 0; i < 5; i++) {
      EXPECT_EQ(f.ctrl->LTPCoef_Q14[5 * k + i], ZUBE_LTP_vq_ptrs_Q14[per][5 * f.ctrl->ind.LTPIndex[k] + i]);
    }
  }
  EXPECT_EQ(f.ctrl->LTP_scale_Q14, ZUBE_LTPScales_table_Q14[f.ctrl->ind.LTP_scaleIndex]);
  EXPECT_EQ(f.st->sLTPscale.prevLTPredCodGain_Q7, f.ctrl->LTPredCodGain_Q7);
  f.ExpectQuantisedSpectrumKept();
  // The LPC input is the LTP residual of the current frame with the order
  // samples before it, by the quantised taps.
  std::vector<int16_t> lpc_in(4 * (PredFrame::kSub + PredFrame::kOrder));
  // The taps are read back from the control struct after quantisation. Unquantised taps would give
  // a different residual and the exact energy comparison would fail.
  ZUBE_LTP_analysis_filter_FIX(lpc_in.data(), f.st->x_buf + PredFrame::kFrame - PredFrame::kOrder, f.ctrl->LTPCoef_Q14,
                               f.ctrl->pitchL, f.inv_Q14, PredFrame::kSub, PredFrame::kOrder);
  f.ExpectEnergiesOf(lpc_in.data());
}

TEST(ZubeLtp, PredCoefsAfterAResetDoNotInterpolate) {
  for (int reset : {0, 1}) {
    PredFrame f(ZUBE_SIG_TYPE_VOICED, 100, 9);
    f.st->first_frame_after_reset = reset;
    ZUBE_find_pred_coefs_FIX(f.st.get(), f.ctrl.get(), f.st->pitch_res);
    if (reset) {
      // An interpolation factor of 4 means the new spectrum is used for the whole frame, so
      // nothing from before the reset enters.
      EXPECT_EQ(f.ctrl->ind.NLSFInterpCoef_Q2, 4);
    }
    // Also runs without a reset, if the search happens to choose 4: both halves of the frame must
    // then share one filter.
    if (f.ctrl->ind.NLSFInterpCoef_Q2 == 4) {
      EXPECT_EQ(0, std::memcmp(f.ctrl->PredCoef_Q12[0], f.ctrl->PredCoef_Q12[1], sizeof(f.ctrl->PredCoef_Q12[0])));
    }
  }
}

TEST(ZubeLtp, ExtremeInputsStayInRange) {
  // Silence, full-scale noise, DC, square waves and impulses, at every frame
  // length and over the whole lag range: taps, indices and the residual stay
  // in range (and the sanitiser builds find nothing undefined).
  std::mt19937 rng(143);
  const int frames[4] = {160, 240, 320, 480};
  for (int n = 0; n < 240; n++) {
    const int frame = frames[n % 4], L = frame / 4, kHz = frame / 20;
    std::vector<int16_t> res(2 * frame);
    // Kind changes every fourth round while the frame length changes every round, so the 24
    // combinations each come up ten times in 240 rounds. Kind 0 falls to the default case,
    // silence.
    const int kind = (n / 4) % 6;
    for (int i = 0; i < 2 * frame; i++) {
      int32_t v = 0;
      switch (kind) {
        case 1: v = (int32_t)(rng() % 65536) - 32768; break;
        case 2: v = 32767; break;
        case 3: v = (i / (1 + n % 7)) % 2 ? 32767 : -32768; break;
        case 4: v = i % (20 + n % 90) == 0 ? -32768 : 0; break;
        case 5: v = (int32_t)(rng() % 7) - 3; break;
        default: break;
      }
      res[i] = (int16_t)v;
    }
    int lags[4];
    int32_t wght[4];
    for (int k = 0; k < 4; k++) {
      // The longest lag of 18 ms stays inside the 20 ms frame of history in front of the current
      // one. At 8 kHz that is 144 of 160 samples.
      lags[k] = n % 8 == 5 ? 18 * kHz : 2 * kHz + (int)(rng() % (16 * kHz + 1));  // 2 .. 18 ms
      // At least 1, so a sub-frame's weight is never zero.
      wght[k] = 1 + (int32_t)(rng() % 2048);
    }
    int16_t b[20];
    int32_t W[100], gain;
    int shifts[4];
    ZUBE_find_LTP_FIX(b, W, &gain, res.data(), res.data() + frame / 2, lags, wght, L, frame, shifts);
    for (int i = 0; i < 20; i++) {
      ASSERT_GE(b[i], -16000);
      ASSERT_LE(b[i], 28000);
    }
    int ind[4], per;
    ZUBE_quant_LTP_gains_FIX(b, ind, &per, W, 4 + n % 5, n % 2);
    ASSERT_GE(per, 0);
    ASSERT_LT(per, 3);
    for (int k = 0; k < 4; k++) {
      ASSERT_GE(ind[k], 0);
      ASSERT_LT(ind[k], ZUBE_LTP_vq_sizes[per]);
    }
    const int32_t inv[4] = {363, 16384, 65536, (int32_t)(rng() % 65536)};
    const int order = frame == 160 ? 10 : 16;  // as the encoder runs it
    std::vector<int16_t> out(4 * (L + order));
    // Starting order samples early makes the last block end exactly at the end of res. The history
    // left in front, 150 samples at 8 kHz, still covers the longest lag of 144.
    ZUBE_LTP_analysis_filter_FIX(out.data(), res.data() + frame - order, b, lags, inv, L, order);
  }
}

TEST(ZubeLtp, ProcessGainsOnExtremeEnergies) {
  std::mt19937 rng(1143);
  for (int n = 0; n < 500; n++) {
    Encoder e;
    e.st->subfr_length = 40 + 20 * (n % 5);
    e.st->LastGainIndex = (int)(rng() % 64);
    e.st->nFramesInPayloadBuf = n % 2;
    e.st->nStatesDelayedDecision = 1 + n % 4;
    e.st->speech_activity_Q8 = (int)(rng() % 257);
    e.ctrl->ind.sigtype = n % 2;
    e.ctrl->LTPredCodGain_Q7 = (int32_t)(rng() % 10000) - 6600;
    e.ctrl->current_SNR_dB_Q7 = (int32_t)(rng() % 12000) - 2000;
    for (int k = 0; k < 4; k++) {
      // The remainder is at most INT32_MAX - 1, so adding 1 cannot overflow and the gain is never
      // zero.
      e.ctrl->Gains_Q16[k] = n % 7 == 0 ? INT32_MAX : 1 + (int32_t)(rng() % INT32_MAX);
      e.ctrl->ResNrg[k] = n % 5 == 0 ? INT32_MAX : (int32_t)(rng() % INT32_MAX);
      e.ctrl->ResNrgQ[k] = (int)(rng() % 80) - 40;
    }
    ZUBE_process_gains_FIX(e.st.get(), e.ctrl.get());
    for (int k = 0; k < 4; k++) {
      EXPECT_GT(e.ctrl->Gains_Q16[k], 0);
      EXPECT_GE(e.ctrl->ind.GainsIndices[k], 0);
      // The first sub-frame of a payload is coded as an absolute index up to 63. The others are
      // coded as a change from the previous index, with at most 44.
      EXPECT_LE(e.ctrl->ind.GainsIndices[k], k == 0 && !e.st->nFramesInPayloadBuf ? 63 : 44);
    }
  }
}

}  // namespace
