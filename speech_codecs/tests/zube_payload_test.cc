// The payload format's fixed tables, gain coding, pitch lags and NLSF
// reconstruction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "speech_codecs/zube/core/zube_dsp.h"
#include "speech_codecs/zube/core/zube_tables.h"

namespace {

// Checks the fixed arithmetic of the payload format without a range coder: probability tables,
// gain indices, pitch lags and NLSF vectors are computed from literal inputs and compared with
// numbers worked out by hand or with the other direction of the same coding. The gain tests hinge
// on the running index that quantiser and dequantiser each keep between calls, since a delta means
// something only relative to it. The table test walks a list of rows, each giving a table, its
// entry count and the decoder's starting symbol.
struct Cdf {
  const char *name;
  const uint16_t *cdf;
  int size;
  int start;
};

TEST(ZubePayloadTables, EveryCdfRunsFromZeroTo65535StrictlyIncreasing) {
  // The sizes count entries, not symbols: a table of n symbols has n + 1 entries, symbol s lying
  // between entries s and s + 1. So vadflag has 3 entries for 2 symbols, and a start must stay
  // below size - 1.
  const Cdf cdfs[] = {
      {"SamplingRates", ZUBE_SamplingRates_CDF, 5, ZUBE_SamplingRates_offset},
      {"type_offset", ZUBE_type_offset_CDF, 5, ZUBE_type_offset_CDF_offset},
      {"type_offset_joint0", ZUBE_type_offset_joint_CDF[0], 5, 2},
      {"type_offset_joint1", ZUBE_type_offset_joint_CDF[1], 5, 2},
      {"type_offset_joint2", ZUBE_type_offset_joint_CDF[2], 5, 2},
      {"type_offset_joint3", ZUBE_type_offset_joint_CDF[3], 5, 2},
      {"NLSF_interpolation_factor", ZUBE_NLSF_interpolation_factor_CDF, 6, ZUBE_NLSF_interpolation_factor_offset},
      {"LTP_per_index", ZUBE_LTP_per_index_CDF, 4, ZUBE_LTP_per_index_CDF_offset},
      {"LTPscale", ZUBE_LTPscale_CDF, 4, ZUBE_LTPscale_offset},
      {"Seed", ZUBE_Seed_CDF, 5, ZUBE_Seed_offset},
      {"vadflag", ZUBE_vadflag_CDF, 3, ZUBE_vadflag_offset},
      {"FrameTermination", ZUBE_FrameTermination_CDF, 5, ZUBE_FrameTermination_offset},
      {"lsb", ZUBE_lsb_CDF, 3, 0},
  };
  for (const Cdf &c : cdfs) {
    EXPECT_EQ(c.cdf[0], 0) << c.name;
    EXPECT_EQ(c.cdf[c.size - 1], 65535) << c.name;
    // Two equal neighbours would leave a symbol with no share of the range, so it could not be
    // coded.
    for (int i = 1; i < c.size; i++) EXPECT_LT(c.cdf[i - 1], c.cdf[i]) << c.name << " " << i;
    // The decoder's search starts on a symbol of the table.
    EXPECT_GE(c.start, 0) << c.name;
    EXPECT_LT(c.start, c.size - 1) << c.name;
  }
}

TEST(ZubeGains, QuantisedGainsDecodeIdentically) {
  // Gains over the coder's range, with jumps up and down between sub-frames.
  const int32_t gains[][4] = {{65536, 70000, 80000, 60000},
                              {1 << 20, 1 << 24, 1 << 26, 3 << 27},
                              {100000, 90000, 30000, 20000},
                              {1 << 30, 1 << 30, 1 << 16, 1 << 16},
                              {1, 1, 1, 1}};
  // Both running indices live through all ten vectors and are not reset between the two passes.
  // The conditional pass therefore starts from where the last vector of the first pass left them,
  // and its first index is a delta too, limited to 44 instead of 63.
  int prev_enc = 0, prev_dec = 0;
  for (int conditional = 0; conditional < 2; conditional++) {
    for (const auto &g : gains) {
      int32_t q[4] = {g[0], g[1], g[2], g[3]};
      int ind[4];
      ZUBE_gains_quant(ind, q, &prev_enc, conditional);
      for (int k = 0; k < 4; k++) {
        if (k == 0 && !conditional) {
          EXPECT_GE(ind[k], 0);
          EXPECT_LE(ind[k], 63);
        } else {
          EXPECT_GE(ind[k], 0);
          EXPECT_LE(ind[k], 44);
        }
      }
      // The quantiser has overwritten q with the gains it settled on, so q, not g, is what the
      // dequantiser must reproduce exactly.
      int32_t d[4];
      ZUBE_gains_dequant(d, ind, &prev_dec, conditional);
      EXPECT_EQ(prev_dec, prev_enc);
      for (int k = 0; k < 4; k++) EXPECT_EQ(d[k], q[k]) << k;
    }
  }
}

TEST(ZubeGains, StepsAreAboutOnePointFiveDecibels) {
  // Consecutive absolute indices are 27.08 / 128 octaves apart: 1.27 dB.
  int prev = 0;
  int32_t g_prev = 0;
  for (int i = 1; i < 64; i++) {
    int32_t g[4];
    const int ind[4] = {i, 4, 4, 4};
    ZUBE_gains_dequant(g, ind, &prev, 0);
    // The first turn has no earlier gain: g_prev is still 0 and would be a divisor.
    if (i > 1) {
      EXPECT_NEAR(20 * std::log10(static_cast<double>(g[0]) / g_prev), 1.27, 0.15) << i;
    }
    g_prev = g[0];
  }
  // A gain between two levels comes back within one step.
  int32_t q[4] = {5 << 20, 5 << 20, 5 << 20, 5 << 20};
  int ind[4];
  prev = 0;
  ZUBE_gains_quant(ind, q, &prev, 0);
  EXPECT_NEAR(20 * std::log10(q[0] / (5.0 * (1 << 20))), 0.0, 1.5);
}

TEST(ZubeGains, CraftedDeltasCannotRunAway) {
  // A sender repeating the largest delta for hours: the gain stays at its
  // ceiling and nothing overflows.
  int prev = 0;
  int32_t g[4];
  const int up[4] = {44, 44, 44, 44};
  for (int frame = 0; frame < 200000; frame++) ZUBE_gains_dequant(g, up, &prev, 1);
  EXPECT_EQ(g[3], ZUBE_log2lin(3967));
  const int down[4] = {0, 0, 0, 0};
  // The descent starts from the index the climb left in prev. Had that index gone on growing
  // behind the capped gain, the fall would first have to undo the excess.
  for (int frame = 0; frame < 400000; frame++) ZUBE_gains_dequant(g, down, &prev, 1);
  EXPECT_EQ(g[3], 0);
}

TEST(ZubePitch, LagsFromIndexAndContour) {
  int lags[4];
  ZUBE_decode_pitch(0, 0, lags, 8);
  for (int l : lags) EXPECT_EQ(l, 16);
  // The shortest lag is 2 ms, 16 samples at 8 kHz. Index 5 gives 16 + 5 = 21, and contour 1 adds
  // 2, 1, 0 and -1 for the four sub-frames.
  ZUBE_decode_pitch(5, 1, lags, 8);
  EXPECT_EQ(lags[0], 23);
  EXPECT_EQ(lags[1], 22);
  EXPECT_EQ(lags[2], 21);
  EXPECT_EQ(lags[3], 20);
  // Here the base is 32 + 10 = 42, and contour 0 of the longer table adds -9, -3, 3 and 9.
  ZUBE_decode_pitch(10, 0, lags, 16);
  EXPECT_EQ(lags[0], 33);
  EXPECT_EQ(lags[1], 39);
  EXPECT_EQ(lags[2], 45);
  EXPECT_EQ(lags[3], 51);
  ZUBE_decode_pitch(385, 33, lags, 24);
  EXPECT_EQ(lags[0], 48 + 385 + 8);
  EXPECT_EQ(lags[3], 48 + 385 - 7);
}

TEST(ZubeNlsf, MultistageDecodeSumsAndStabilises) {
  // A two-stage codebook of order 2 (made up for the test).
  static const int16_t stage0[] = {8000, 16000, 10000, 10100};
  static const int16_t stage1[] = {0, 0, 500, -500};
  static const int16_t rates[] = {0, 0};
  static const ZUBE_NLSF_CBS stages[] = {{2, stage0, rates}, {2, stage1, rates}};
  static const int32_t dmin[] = {100, 1000, 100};
  // The last three pointers are null, so the decode may read only the stages and the minimum
  // distances.
  const ZUBE_NLSF_CB_struct cb = {2, stages, dmin, nullptr, nullptr, nullptr};
  int32_t nlsf[2];
  const int a[2] = {0, 1};
  ZUBE_NLSF_MSVQ_decode(nlsf, &cb, a, 2);
  // Vector 0 of the first stage plus vector 1 of the second: 8000 + 500 and 16000 - 500. The gap
  // of 7000 exceeds the required 1000, so nothing moves.
  EXPECT_EQ(nlsf[0], 8500);
  EXPECT_EQ(nlsf[1], 15500);
  // 10500 and 9600 cross: they are pushed apart around their centre.
  const int b[2] = {1, 1};
  ZUBE_NLSF_MSVQ_decode(nlsf, &cb, b, 2);
  // The centre is 10050, so the pair ends at 9550 and 10550.
  EXPECT_EQ(nlsf[1] - nlsf[0], 1000);
  EXPECT_EQ(nlsf[0] + 500, (10500 + 9600 + 1) / 2);
}

}  // namespace
