// The trained tables keep the shapes the coders rely on: every distribution
// strictly increasing from 0 to 65535 over exactly its symbols (padded with
// 65535 where it is searched by bisection), level tables laid out by their
// offsets, the given values where they are fixed, an orthonormal KLT and a
// correlation window of unit sum.
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_float/isac_tables.h"

namespace {

// `used` strictly increasing entries from 0 to 65535, then 65535 up to `size`.
void ExpectCdf(const uint16_t* cdf, int used, int size, const std::string& name) {
  // The assertions here are fatal only for this helper: a failure returns to the calling test,
  // which goes on with its next table. The null check has to be one of them, since the next line
  // reads through the pointer.
  ASSERT_NE(cdf, nullptr) << name;
  EXPECT_EQ(cdf[0], 0) << name;
  // `used` counts boundaries, not symbols: n symbols need n + 1 entries, so the last used index
  // holds the top of the range.
  EXPECT_EQ(cdf[used - 1], 65535) << name;
  for (int i = 1; i < used; ++i) {
    // Symbol i - 1 owns the interval between these two entries. Equal neighbours would give it
    // zero width, and an arithmetic coder cannot code such a symbol.
    ASSERT_LT(cdf[i - 1], cdf[i]) << name << " entry " << i;
  }
  for (int i = used; i < size; ++i) {
    ASSERT_EQ(cdf[i], 65535) << name << " padding " << i;
  }
}

TEST(IsacTables, LowerBandShapeLayout) {
  int levels = 0;
  for (int k = 0; k < 108; ++k) {
    // Checked before this table's own levels are added, so offset k has to equal the number of
    // levels in tables 0 to k - 1.
    ASSERT_EQ(TavixRtcIsac_kQKltOffsetShape[k], levels) << k;
    const int max_ind = TavixRtcIsac_kQKltMaxIndShape[k];
    if (k < 9) {
      // With max_ind 0 the distribution below has just two entries, 0 and 65535.
      EXPECT_EQ(max_ind, 0) << k;  // a single level
    }
    ASSERT_GE(max_ind, 0);
    levels += max_ind + 1;
    // max_ind is the highest index, so there are max_ind + 1 symbols and max_ind + 2 boundaries.
    ExpectCdf(TavixRtcIsac_kQKltCdfShape[k], max_ind + 2, max_ind + 2, "shape " + std::to_string(k));
    EXPECT_LE(TavixRtcIsac_kQKltInitIndexShape[k], max_ind) << k;
    // Levels are cell centroids: they rise with the index.
    for (int i = 1; i <= max_ind; ++i) {
      const double* l = TavixRtcIsac_kQKltLevelsShape + TavixRtcIsac_kQKltOffsetShape[k];
      EXPECT_LT(l[i - 1], l[i]) << k << " level " << i;
    }
  }
  // Nine single levels plus 569 from the other 99 tables.
  EXPECT_EQ(levels, 578);
  EXPECT_EQ(TavixRtcIsac_kLpcMeansShape[0], -0.91232981);
  EXPECT_EQ(TavixRtcIsac_kLpcMeansShape[1], 0.26258634);
  EXPECT_EQ(TavixRtcIsac_kLpcMeansShape[2], -0.33716701);
}

TEST(IsacTables, ShapeTransformIsOrthonormalWithTheGivenCorner) {
  // Orthonormality alone would still hold with a column negated or two rows swapped; a pinned
  // entry ties down part of that freedom.
  EXPECT_EQ(TavixRtcIsac_kKltT1Shape[0][17], 0.98889721);
  for (int i = 0; i < 18; ++i) {
    for (int j = 0; j < 18; ++j) {
      double dot = 0.0;
      // Dot product of columns i and j. The matrix is square, so orthonormal columns also make its
      // transpose its inverse.
      for (int n = 0; n < 18; ++n) dot += TavixRtcIsac_kKltT1Shape[n][i] * TavixRtcIsac_kKltT1Shape[n][j];
      EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-9) << i << "," << j;
    }
  }
}

TEST(IsacTables, LowerBandGainLayout) {
  static const int kMaxInd[12] = {6, 12, 8, 14, 10, 19, 12, 31, 22, 56, 52, 138};
  // Running sum of kMaxInd + 1: 0, then 0 + 7 = 7, then 7 + 13 = 20, and so on. A change to one
  // entry of kMaxInd moves every later offset.
  static const int kOffset[12] = {0, 7, 20, 29, 44, 55, 75, 88, 120, 143, 200, 253};
  for (int k = 0; k < 12; ++k) {
    ExpectCdf(TavixRtcIsac_kQKltCdfGain[k], kMaxInd[k] + 2, kMaxInd[k] + 2, "gain " + std::to_string(k));
    for (int i = 1; i <= kMaxInd[k]; ++i) {
      // Levels are compared only inside one table; the first level of a table may lie below the
      // last of the table before it.
      EXPECT_LT(TavixRtcIsac_kQKltLevelsGain[kOffset[k] + i - 1], TavixRtcIsac_kQKltLevelsGain[kOffset[k] + i])
          << k << " level " << i;
    }
  }
  EXPECT_EQ(kOffset[11] + kMaxInd[11] + 1, 392);
}

TEST(IsacTables, PitchDistributionsAndMeans) {
  // 144 symbols take 145 entries; the remaining 111 of the 256 must be padding.
  ExpectCdf(TavixRtcIsac_kQPitchGainCdf, 145, 256, "pitch gain");
  // One row per set of lag tables. used[k] counts the entries of cdf[k], and size0 is the padded
  // length of cdf[0], the only one of the four with padding.
  struct Lag {
    const uint16_t* cdf[4];
    int used[4];
    int size0;
    const double* mean2;
    const double* mean3;
    const double* mean4;
    const char* name;
  };
  const Lag kLags[3] = {
      {{TavixRtcIsac_kQPitchLagCdf1Lo, TavixRtcIsac_kQPitchLagCdf2Lo, TavixRtcIsac_kQPitchLagCdf3Lo,
        TavixRtcIsac_kQPitchLagCdf4Lo},
       {122, 20, 2, 10}, 128, TavixRtcIsac_kQMeanLag2Lo, TavixRtcIsac_kQMeanLag3Lo,
       TavixRtcIsac_kQMeanLag4Lo, "Lo"},
      {{TavixRtcIsac_kQPitchLagCdf1Mid, TavixRtcIsac_kQPitchLagCdf2Mid, TavixRtcIsac_kQPitchLagCdf3Mid,
        TavixRtcIsac_kQPitchLagCdf4Mid},
       {242, 36, 2, 20}, 256, TavixRtcIsac_kQMeanLag2Mid, TavixRtcIsac_kQMeanLag3Mid,
       TavixRtcIsac_kQMeanLag4Mid, "Mid"},
      {{TavixRtcIsac_kQPitchLagCdf1Hi, TavixRtcIsac_kQPitchLagCdf2Hi, TavixRtcIsac_kQPitchLagCdf3Hi,
        TavixRtcIsac_kQPitchLagCdf4Hi},
       {474, 68, 2, 35}, 512, TavixRtcIsac_kQMeanLag2Hi, TavixRtcIsac_kQMeanLag3Hi,
       TavixRtcIsac_kQMeanLag4Hi, "Hi"}};
  for (const Lag& l : kLags) {
    for (int k = 0; k < 4; ++k) {
      ExpectCdf(l.cdf[k], l.used[k], k == 0 ? l.size0 : l.used[k], std::string(l.name) + std::to_string(k));
    }
    // There is one mean per symbol, one fewer than the entries: 20 entries in the Lo table give
    // means 0 to 18, which is why index 18 is pinned below as the last.
    for (int i = 1; i < l.used[1] - 1; ++i) {
      EXPECT_LT(l.mean2[i - 1], l.mean2[i]) << l.name << " " << i;
    }
    for (int i = 1; i < l.used[3] - 1; ++i) {
      EXPECT_LT(l.mean4[i - 1], l.mean4[i]) << l.name << " " << i;
    }
    // The third distribution has two entries in all three sets, hence one symbol and a single
    // mean.
    EXPECT_EQ(l.mean3[0], 0.0);
  }
  EXPECT_EQ(TavixRtcIsac_kQMeanLag2Lo[0], -17.2138507);
  EXPECT_EQ(TavixRtcIsac_kQMeanLag2Lo[2], -14.07123081);
  EXPECT_EQ(TavixRtcIsac_kQMeanLag2Lo[18], 17.10976611);
  EXPECT_EQ(TavixRtcIsac_kQMeanLag4Lo[4], 0.03724681);
  EXPECT_EQ(TavixRtcIsac_kQMeanGain1Q12[0], 843);
  EXPECT_EQ(TavixRtcIsac_kQMeanGain1Q12[1], 1092);
  EXPECT_EQ(TavixRtcIsac_kQMeanGain1Q12[2], 1336);
}

TEST(IsacTables, UpperBandDistributions) {
  // These lists hold symbol counts, not highest indices as in the lower-band tests, so the entry
  // count is + 1 here and not + 2.
  static const int k12[8] = {13, 15, 19, 27, 19, 24, 32, 48};
  static const int k16[16] = {13, 15, 17, 29, 15, 16, 20, 35, 20, 20, 27, 54, 25, 27, 33, 70};
  static const int kGain[6] = {17, 20, 25, 45, 77, 170};
  for (int k = 0; k < 8; ++k) ExpectCdf(TavixRtcIsac_kLpcShapeCdfMatUb12[k], k12[k] + 1, k12[k] + 1, "ub12");
  for (int k = 0; k < 16; ++k) ExpectCdf(TavixRtcIsac_kLpcShapeCdfMatUb16[k], k16[k] + 1, k16[k] + 1, "ub16");
  for (int k = 0; k < 6; ++k) ExpectCdf(TavixRtcIsac_kLpcGainCdfMat[k], kGain[k] + 1, kGain[k] + 1, "ub gain");
}

TEST(IsacTables, CorrelationWindow) {
  const double* w = TavixRtcIsac_kLpcCorrWindow;
  double sum = 0.0;
  int peak = 0;
  for (int i = 0; i < 256; ++i) {
    EXPECT_GE(w[i], 0.0) << i;
    sum += w[i];
    if (w[i] > w[peak]) peak = i;
  }
  EXPECT_NEAR(sum, 1.0, 1e-12);
  // The window is lopsided: it climbs for 201 samples and falls away over the last 54.
  EXPECT_EQ(peak, 201);
  EXPECT_EQ(w[0], 0.0);
  EXPECT_EQ(w[1], 1e-08);
  EXPECT_EQ(w[50], 0.00023946);
  EXPECT_EQ(w[100], 0.00195799);
  EXPECT_EQ(w[150], 0.00600973);
  EXPECT_EQ(w[201], 0.00949294);
  EXPECT_EQ(w[255], 0.00015881);
  // The fixed-point codec's Q15 window is this one times 2^21.
  static const int kHead[16] = {0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 5, 6, 8, 10, 12, 14};
  static const int kTail[16] = {9583, 8998, 8399, 7787, 7162, 6527, 5883, 5231,
                                4576, 3919, 3265, 2620, 1990, 1386, 825,  333};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(std::lround(w[i] * 2097152.0), kHead[i]) << i;
    // The tail covers samples 240 to 255. The last one gives 0.00015881 * 2097152 = 333.05, which
    // rounds to 333.
    EXPECT_EQ(std::lround(w[240 + i] * 2097152.0), kTail[i]) << 240 + i;
  }
  EXPECT_EQ(std::lround(w[201] * 2097152.0), 19908);
}

}  // namespace
