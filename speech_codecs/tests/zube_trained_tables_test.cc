// The trained tables must hold for any training run: every probability table
// codeable, bit costs matching the probabilities the coder really spends,
// codebooks whose decoded spectra stay ordered and whose taps stay sane.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include "speech_codecs/zube/core/zube_dsp.h"
#include "speech_codecs/zube/core/zube_tables.h"
#include "speech_codecs/zube/core/zube_trained_tables.h"
}

namespace {

// Symbol s owns the range from cdf[s] to cdf[s + 1], so entries is one more than the number of
// symbols: 12 entries describe symbols 0 to 10.
struct Cdf {
  std::string name;
  const uint16_t* cdf;
  int entries;
  int start;  // the decoder's search start, -1 when the format gives none
};

// The records point straight at the linked tables, so a check through them sees what the codec
// uses. Lengths are written out here, because a bare pointer carries none; a table that changes
// size needs its number changed too.
std::vector<Cdf> AllCdfs() {
  std::vector<Cdf> v = {
      {"gain voiced", ZUBE_gain_CDF[0], ZUBE_N_LEVELS_QGAIN + 1, ZUBE_gain_CDF_offset},
      {"gain unvoiced", ZUBE_gain_CDF[1], ZUBE_N_LEVELS_QGAIN + 1, ZUBE_gain_CDF_offset},
      {"delta gain", ZUBE_delta_gain_CDF, ZUBE_N_DELTA_GAINS + 1, ZUBE_delta_gain_CDF_offset},
      {"lag NB", ZUBE_pitch_lag_NB_CDF, 130, ZUBE_pitch_lag_NB_CDF_offset},
      {"lag MB", ZUBE_pitch_lag_MB_CDF, 194, ZUBE_pitch_lag_MB_CDF_offset},
      {"lag WB", ZUBE_pitch_lag_WB_CDF, 258, ZUBE_pitch_lag_WB_CDF_offset},
      {"lag SWB", ZUBE_pitch_lag_SWB_CDF, 386, ZUBE_pitch_lag_SWB_CDF_offset},
      {"contour NB", ZUBE_pitch_contour_NB_CDF, 12, ZUBE_pitch_contour_NB_CDF_offset},
      {"contour", ZUBE_pitch_contour_CDF, 35, ZUBE_pitch_contour_CDF_offset},
      {"LTP 0", ZUBE_LTP_gain_CDF_0, 11, ZUBE_LTP_gain_CDF_offsets[0]},
      {"LTP 1", ZUBE_LTP_gain_CDF_1, 21, ZUBE_LTP_gain_CDF_offsets[1]},
      {"LTP 2", ZUBE_LTP_gain_CDF_2, 41, ZUBE_LTP_gain_CDF_offsets[2]},
      {"rate levels voiced", ZUBE_rate_levels_CDF[0], ZUBE_N_RATE_LEVELS, ZUBE_rate_levels_CDF_offset},
      {"rate levels unvoiced", ZUBE_rate_levels_CDF[1], ZUBE_N_RATE_LEVELS, ZUBE_rate_levels_CDF_offset},
  };
  // There is one row more than a rate level can name: the rate level tables have
  // ZUBE_N_RATE_LEVELS entries and so one symbol fewer.
  for (int r = 0; r < ZUBE_N_RATE_LEVELS; r++)
    v.push_back({"pulses row " + std::to_string(r), ZUBE_pulses_per_block_CDF[r], ZUBE_PULSES_ESCAPE + 2,
                 ZUBE_pulses_per_block_CDF_offset});
  const uint16_t* shell[4] = {ZUBE_shell_code_table0, ZUBE_shell_code_table1, ZUBE_shell_code_table2,
                              ZUBE_shell_code_table3};
  // A count of n has n + 1 outcomes and therefore n + 2 entries: n = 1 takes three values, n = 2
  // four. The loop starts at 1, since a count of zero leaves nothing to code.
  for (int t = 0; t < 4; t++)
    for (int n = 1; n <= ZUBE_MAX_PULSES_PER_BLOCK; n++)
      v.push_back({"shell " + std::to_string(t) + " count " + std::to_string(n),
                   shell[t] + ZUBE_shell_code_table_offsets[n], n + 2, -1});
  const ZUBE_NLSF_CB_struct* cbs[4] = {&ZUBE_NLSF_CB0_10, &ZUBE_NLSF_CB1_10, &ZUBE_NLSF_CB0_16, &ZUBE_NLSF_CB1_16};
  // Each stage has its own CDF and its own search start, so a fault is reported by codebook and
  // stage.
  for (int c = 0; c < 4; c++)
    for (int s = 0; s < cbs[c]->nStages; s++)
      v.push_back({"NLSF " + std::to_string(c) + " stage " + std::to_string(s), cbs[c]->StartPtr[s],
                   static_cast<int>(cbs[c]->CBStages[s].nVectors) + 1, static_cast<int>(cbs[c]->MiddleIx[s])});
  return v;
}

// Two equal neighbours would give the symbol between them no probability, and it could not be
// coded. The fixed ends make the symbols share the full 16-bit range.
TEST(ZubeTrainedTables, EveryCdfRunsFromZeroTo65535StrictlyIncreasing) {
  for (const Cdf& c : AllCdfs()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.cdf[0], 0);
    EXPECT_EQ(c.cdf[c.entries - 1], 65535);
    for (int i = 1; i < c.entries; i++) EXPECT_LT(c.cdf[i - 1], c.cdf[i]) << "entry " << i;
    if (c.start >= 0) {
      // The search start must be a symbol of the table.
      EXPECT_GE(c.start, 0);
      // The last symbol is entries - 2: with 130 entries the symbols are 0 to 128, and a start of
      // 129 would have no upper bound to read.
      EXPECT_LE(c.start, c.entries - 2);
    }
  }
  // Each sign value is the one inner boundary between two outcomes, the ends 0 and 65535 not being
  // stored. At either end one sign would have no probability.
  for (int i = 0; i < ZUBE_N_SIGN_CDFS; i++) {
    EXPECT_GT(ZUBE_sign_CDF[i], 0) << i;
    EXPECT_LT(ZUBE_sign_CDF[i], 65535) << i;
  }
}

// AllCdfs only lets the previous test check that a start lies inside its table. Here the exact
// values are pinned, so that retraining the probabilities cannot move them unnoticed.
TEST(ZubeTrainedTables, SearchStartsAreThoseOfTheFormat) {
  EXPECT_EQ(ZUBE_gain_CDF_offset, 32);
  EXPECT_EQ(ZUBE_delta_gain_CDF_offset, 5);
  EXPECT_EQ(ZUBE_pitch_lag_NB_CDF_offset, 43);
  EXPECT_EQ(ZUBE_pitch_lag_MB_CDF_offset, 64);
  EXPECT_EQ(ZUBE_pitch_lag_WB_CDF_offset, 86);
  EXPECT_EQ(ZUBE_pitch_lag_SWB_CDF_offset, 128);
  EXPECT_EQ(ZUBE_pitch_contour_NB_CDF_offset, 5);
  EXPECT_EQ(ZUBE_pitch_contour_CDF_offset, 17);
  EXPECT_EQ(ZUBE_LTP_gain_CDF_offsets[0], 1);
  EXPECT_EQ(ZUBE_LTP_gain_CDF_offsets[1], 3);
  EXPECT_EQ(ZUBE_LTP_gain_CDF_offsets[2], 10);
  EXPECT_EQ(ZUBE_rate_levels_CDF_offset, 4);
  EXPECT_EQ(ZUBE_pulses_per_block_CDF_offset, 6);
  // The shell table of the largest count must end exactly where the array ends, n + 2 entries
  // after its offset.
  EXPECT_EQ(ZUBE_shell_code_table_offsets[ZUBE_MAX_PULSES_PER_BLOCK] + ZUBE_MAX_PULSES_PER_BLOCK + 2,
            ZUBE_SHELL_TABLE_SIZE);
}

// A cost table must be -log2 of the probability its CDF gives the symbol, or
// the encoder's rate decisions optimise a different coder than it runs.
void ExpectCostsMatch(const std::string& name, const uint16_t* cdf, const int16_t* bits, int n, int q) {
  // n counts symbols, not entries, and the loop reads up to cdf[n]. q is the number of fraction
  // bits in the stored costs.
  SCOPED_TRACE(name);
  for (int s = 0; s < n; s++) {
    const double p = (cdf[s + 1] - cdf[s]) / 65535.0;
    // For example, a symbol 16384 wide has a probability of about 1/4 and costs 2 bits, stored as
    // about 128 in Q6 or 64 in Q5. A symbol of zero width gives an infinite cost and fails the
    // comparison.
    const double want = -std::log2(p) * (1 << q);
    EXPECT_NEAR(bits[s], want, 1.0) << "symbol " << s;
    EXPECT_GE(bits[s], 0);
  }
}

// Tables are reached through the pointer arrays where these exist, so a pointer to the wrong table
// shows up as a cost mismatch. NLSF rates are kept in Q5, the others in Q6.
TEST(ZubeTrainedTables, BitCostsAreMinusLog2OfTheirCdfs) {
  for (int c = 0; c < 3; c++)
    ExpectCostsMatch("LTP " + std::to_string(c), ZUBE_LTP_gain_CDF_ptrs[c], ZUBE_LTP_gain_BITS_Q6_ptrs[c],
                     ZUBE_LTP_vq_sizes[c], 6);
  for (int t = 0; t < 2; t++)
    ExpectCostsMatch("rate levels " + std::to_string(t), ZUBE_rate_levels_CDF[t], ZUBE_rate_levels_BITS_Q6[t],
                     ZUBE_N_RATE_LEVELS - 1, 6);
  // Only the rows that a rate level symbol can select are compared; the CDF of the last row is
  // covered by AllCdfs.
  for (int r = 0; r < ZUBE_N_RATE_LEVELS - 1; r++)
    ExpectCostsMatch("pulses row " + std::to_string(r), ZUBE_pulses_per_block_CDF[r],
                     ZUBE_pulses_per_block_BITS_Q6[r], ZUBE_PULSES_ESCAPE + 1, 6);
  const ZUBE_NLSF_CB_struct* cbs[4] = {&ZUBE_NLSF_CB0_10, &ZUBE_NLSF_CB1_10, &ZUBE_NLSF_CB0_16, &ZUBE_NLSF_CB1_16};
  for (int c = 0; c < 4; c++)
    for (int s = 0; s < cbs[c]->nStages; s++)
      ExpectCostsMatch("NLSF " + std::to_string(c) + " stage " + std::to_string(s), cbs[c]->StartPtr[s],
                       cbs[c]->CBStages[s].Rates_Q5, cbs[c]->CBStages[s].nVectors, 5);
}

TEST(ZubeTrainedTables, LtpPointersAndTapsAreSane) {
  const int16_t* books[3] = {&ZUBE_LTP_gain_vq_0_Q14[0][0], &ZUBE_LTP_gain_vq_1_Q14[0][0],
                             &ZUBE_LTP_gain_vq_2_Q14[0][0]};
  const uint16_t* cdfs[3] = {ZUBE_LTP_gain_CDF_0, ZUBE_LTP_gain_CDF_1, ZUBE_LTP_gain_CDF_2};
  const int16_t* bits[3] = {ZUBE_LTP_gain_BITS_Q6_0, ZUBE_LTP_gain_BITS_Q6_1, ZUBE_LTP_gain_BITS_Q6_2};
  for (int c = 0; c < 3; c++) {
    SCOPED_TRACE(c);
    // The pointer arrays must lead to the very tables that AllCdfs checks by name, or the two sets
    // of checks would cover different data.
    EXPECT_EQ(ZUBE_LTP_vq_ptrs_Q14[c], books[c]);
    EXPECT_EQ(ZUBE_LTP_gain_CDF_ptrs[c], cdfs[c]);
    EXPECT_EQ(ZUBE_LTP_gain_BITS_Q6_ptrs[c], bits[c]);
    for (int k = 0; k < ZUBE_LTP_vq_sizes[c]; k++) {
      // Taps are Q14, so 16384 is a gain of 1.0. The sum needs an int: five taps of 28000 make
      // 140000, beyond 16 bits.
      int sum = 0;
      for (int i = 0; i < 5; i++) {
        const int tap = books[c][k * 5 + i];
        // The encoder's own tap smoothing keeps every tap in this range.
        EXPECT_GE(tap, -16000) << k;
        EXPECT_LE(tap, 28000) << k;
        sum += tap;
      }
      // A pitch predictor's overall gain: from a little negative to well under 2.
      EXPECT_GT(sum, -8192) << k;
      // The limit on single taps is not enough: two taps of 28000 would each pass, yet sum to a
      // gain of about 3.4.
      EXPECT_LT(sum, 2 * 16384) << k;
    }
  }
}

// sizes lists the expected vectors per stage, and its length is the expected number of stages.
struct NlsfBook {
  const char* name;
  const ZUBE_NLSF_CB_struct* cb;
  int order;
  std::vector<int> sizes;
};

TEST(ZubeTrainedTables, NlsfCodebooksHaveTheFormatsSizesAndDecodeOrdered) {
  const NlsfBook books[] = {
      {"CB0_10", &ZUBE_NLSF_CB0_10, 10, {64, 16, 8, 8, 8, 16}},
      {"CB1_10", &ZUBE_NLSF_CB1_10, 10, {32, 8, 8, 8, 8, 8}},
      {"CB0_16", &ZUBE_NLSF_CB0_16, 16, {128, 16, 8, 8, 8, 8, 8, 8, 8, 16}},
      {"CB1_16", &ZUBE_NLSF_CB1_16, 16, {32, 8, 8, 8, 8, 8, 8, 8, 8, 8}},
  };
  // A fixed seed repeats the same index draws on every run. The generator runs on from book to
  // book, so reordering the books changes their draws.
  std::mt19937 rng(26);
  for (const NlsfBook& b : books) {
    SCOPED_TRACE(b.name);
    const ZUBE_NLSF_CB_struct* cb = b.cb;
    // This has to stop the test, because the loop below indexes b.sizes by the codebook's own
    // stage count.
    ASSERT_EQ(cb->nStages, static_cast<int32_t>(b.sizes.size()));
    int pos = 0;
    for (int s = 0; s < cb->nStages; s++) {
      EXPECT_EQ(cb->CBStages[s].nVectors, b.sizes[s]) << "stage " << s;
      // Stage tables lie back to back in the one CDF array.
      EXPECT_EQ(cb->StartPtr[s], cb->CDF + pos) << "stage " << s;
      // The extra one is the CDF's closing entry: in CB0_10 stage 1 starts at 64 + 1 = 65 and
      // stage 2 at 65 + 17 = 82.
      pos += b.sizes[s] + 1;
    }
    const int32_t* dmin = cb->NDeltaMin_Q15;
    int32_t total = 0;
    // There are order + 1 spacings: one below the first value, one between each pair of neighbours
    // and one above the last.
    for (int i = 0; i <= b.order; i++) {
      EXPECT_GE(dmin[i], 1) << i;
      total += dmin[i];
    }
    // If the spacings filled the whole range, no spectrum would have room to vary.
    EXPECT_LT(total, 32768);
    // First-stage codewords are spectra by themselves: ordered, inside
    // (0, 32768) and at least the minimum spacings apart.
    for (int k = 0; k < cb->CBStages[0].nVectors; k++) {
      const int16_t* v = &cb->CBStages[0].CB_NLSF_Q15[k * b.order];
      EXPECT_GE(v[0], dmin[0]) << k;
      for (int i = 1; i < b.order; i++) EXPECT_GE(v[i] - v[i - 1], dmin[i]) << k << " " << i;
      EXPECT_LE(v[b.order - 1], 32768 - dmin[b.order]) << k;
    }
    // Any index combination decodes to an ordered spectrum with those spacings.
    for (int trial = 0; trial < 2000; trial++) {
      int idx[16];
      // All stage sizes are powers of two, so the remainder favours no index. CB0_10 alone has
      // 8388608 combinations, which is why they are sampled and not listed.
      for (int s = 0; s < cb->nStages; s++) idx[s] = static_cast<int>(rng() % cb->CBStages[s].nVectors);
      int32_t nlsf[16];
      ZUBE_NLSF_MSVQ_decode(nlsf, cb, idx, b.order);
      // ASSERT ends the test at the first bad trial, which avoids thousands of repeated messages
      // but leaves the later books unchecked.
      ASSERT_GE(nlsf[0], dmin[0]) << trial;
      for (int i = 1; i < b.order; i++) ASSERT_GE(nlsf[i] - nlsf[i - 1], dmin[i]) << trial << " " << i;
      ASSERT_LE(nlsf[b.order - 1], 32768 - dmin[b.order]) << trial;
    }
  }
}

}  // namespace
