// The fixed-point codec's tables are the floating-point codec's: every
// distribution entry for entry, every real value as round(value x 2^Q).
#include <cmath>
#include <cstdint>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_tables.h"
#include "modules/audio_coding/codecs/isac_float/isac_tables.h"

namespace {

// Compares the fixed-point tables with the floating-point codec's, entry by entry, so that a value
// changed in one codec alone is reported by table and index. Integer tables must be equal as they
// stand; real-valued ones are first scaled by a power of two and rounded. Where the fixed codec
// packs rows into one flat array, the tests find each row through its start table or by computing
// the index. The checks do not stop at the first mismatch, so one run lists them all.
template <size_t N, size_t M>
void ExpectSameCdf(const uint16_t (&fixed)[N], const uint16_t (&flt)[M], const char* name) {
  // Both lengths come from the array types, so a fixed table that is too long stops the build and
  // cannot cause a read past the float's end. Extra float entries are not compared, which the gain
  // table needs.
  static_assert(N <= M, "the fixed table is at most the float's length");
  for (size_t i = 0; i < N; ++i) EXPECT_EQ(flt[i], fixed[i]) << name << "[" << i << "]";
}

// A single N for both arrays means that tables of different length do not compile. std::lround
// takes halves away from zero: at q = 10 a value of 0.3 becomes 307.2 and must be stored as 307,
// while 2.5 steps become 3 and -2.5 steps become -3.
template <size_t N>
void ExpectRounded(const int16_t (&fixed)[N], const double (&flt)[N], int q, const char* name) {
  for (size_t i = 0; i < N; ++i) {
    EXPECT_EQ(std::lround(flt[i] * (1 << q)), fixed[i]) << name << "[" << i << "]";
  }
}

TEST(IsacfixTables, DistributionsAreTheFloatCodecs) {
  ExpectSameCdf(TavixRtcIsacfix_kPitchGainCdf, TavixRtcIsac_kQPitchGainCdf, "gain");
  ExpectSameCdf(TavixRtcIsacfix_kPitchLagCdf1Lo, TavixRtcIsac_kQPitchLagCdf1Lo, "lag1Lo");
  ExpectSameCdf(TavixRtcIsacfix_kPitchLagCdf2Lo, TavixRtcIsac_kQPitchLagCdf2Lo, "lag2Lo");
  ExpectSameCdf(TavixRtcIsacfix_kPitchLagCdf3Lo, TavixRtcIsac_kQPitchLagCdf3Lo, "lag3Lo");
  ExpectSameCdf(TavixRtcIsacfix_kPitchLagCdf4Lo, TavixRtcIsac_kQPitchLagCdf4Lo, "lag4Lo");
  ExpectSameCdf(TavixRtcIsacfix_kPitchLagCdf1Mid, TavixRtcIsac_kQPitchLagCdf1Mid, "lag1Mid");
  ExpectSameCdf(TavixRtcIsacfix_kPitchLagCdf2Mid, TavixRtcIsac_kQPitchLagCdf2Mid, "lag2Mid");
  ExpectSameCdf(TavixRtcIsacfix_kPitchLagCdf3Mid, TavixRtcIsac_kQPitchLagCdf3Mid, "lag3Mid");
  ExpectSameCdf(TavixRtcIsacfix_kPitchLagCdf4Mid, TavixRtcIsac_kQPitchLagCdf4Mid, "lag4Mid");
  ExpectSameCdf(TavixRtcIsacfix_kPitchLagCdf1Hi, TavixRtcIsac_kQPitchLagCdf1Hi, "lag1Hi");
  ExpectSameCdf(TavixRtcIsacfix_kPitchLagCdf2Hi, TavixRtcIsac_kQPitchLagCdf2Hi, "lag2Hi");
  ExpectSameCdf(TavixRtcIsacfix_kPitchLagCdf3Hi, TavixRtcIsac_kQPitchLagCdf3Hi, "lag3Hi");
  ExpectSameCdf(TavixRtcIsacfix_kPitchLagCdf4Hi, TavixRtcIsac_kQPitchLagCdf4Hi, "lag4Hi");
  // The bisection of the gain table never reads past entry 254, which the
  // fixed table ends at; the float's last entry is padding.
  EXPECT_EQ(65535, TavixRtcIsac_kQPitchGainCdf[255]);
}

TEST(IsacfixTables, ReconstructionValuesAreTheFloatCodecsInTheirQ) {
  // The float codec already holds these gains as integers in the same scale, so they are compared
  // without rounding.
  for (int i = 0; i < 144; ++i) {
    EXPECT_EQ(TavixRtcIsac_kQMeanGain1Q12[i], TavixRtcIsacfix_kPitchGain1[i]) << i;
    EXPECT_EQ(TavixRtcIsac_kQMeanGain2Q12[i], TavixRtcIsacfix_kPitchGain2[i]) << i;
    EXPECT_EQ(TavixRtcIsac_kQMeanGain3Q12[i], TavixRtcIsacfix_kPitchGain3[i]) << i;
    EXPECT_EQ(TavixRtcIsac_kQMeanGain4Q12[i], TavixRtcIsacfix_kPitchGain4[i]) << i;
  }
  ExpectRounded(TavixRtcIsacfix_kMeanLag2Lo, TavixRtcIsac_kQMeanLag2Lo, 10, "mean2Lo");
  ExpectRounded(TavixRtcIsacfix_kMeanLag4Lo, TavixRtcIsac_kQMeanLag4Lo, 10, "mean4Lo");
  ExpectRounded(TavixRtcIsacfix_kMeanLag2Mid, TavixRtcIsac_kQMeanLag2Mid, 10, "mean2Mid");
  ExpectRounded(TavixRtcIsacfix_kMeanLag4Mid, TavixRtcIsac_kQMeanLag4Mid, 10, "mean4Mid");
  ExpectRounded(TavixRtcIsacfix_kMeanLag2Hi, TavixRtcIsac_kQMeanLag2Hi, 10, "mean2Hi");
  ExpectRounded(TavixRtcIsacfix_kMeanLag4Hi, TavixRtcIsac_kQMeanLag4Hi, 10, "mean4Hi");
  for (int j = 0; j < 4; ++j) {
    for (int k = 0; k < 4; ++k) {
      // 4096 is 2^12, so a transform entry of 0.5 has to be stored as 2048.
      EXPECT_EQ(std::lround(TavixRtcIsac_kTransform[j][k] * 4096), TavixRtcIsacfix_kTransform[j][k]);
    }
  }
}

}  // namespace

namespace {

// LPC model 0 and the masking window: the floating-point codec's tables.
TEST(IsacfixTables, LpcModelZeroAndWindowAreTheFloatCodecs) {
  for (int k = 0; k < 108; ++k) {
    // The fixed codec keeps all shape distributions end to end in one array and finds number k by
    // its start; the float codec has a pointer for each.
    const uint16_t* fixed = TavixRtcIsacfix_kCdfShape + TavixRtcIsacfix_kCdfShapeStart[k];
    const uint16_t* flt = TavixRtcIsac_kQKltCdfShape[k];
    // A distribution with n symbols has n + 1 boundaries. A largest index of 2 means three symbols
    // and four entries, 0 to 3, hence the + 1 with an inclusive limit.
    for (int i = 0; i <= TavixRtcIsac_kQKltMaxIndShape[k] + 1; ++i) EXPECT_EQ(flt[i], fixed[i]) << k << " " << i;
    EXPECT_EQ(TavixRtcIsac_kQKltQuantMinShape[k], TavixRtcIsacfix_kQuantMinShape[k]);
    EXPECT_EQ(TavixRtcIsac_kQKltMaxIndShape[k], TavixRtcIsacfix_kMaxIndShape[k]);
    EXPECT_EQ(TavixRtcIsac_kQKltOffsetShape[k], TavixRtcIsacfix_kOffsetShape[k]);
    EXPECT_EQ(TavixRtcIsac_kQKltInitIndexShape[k], TavixRtcIsacfix_kInitIndexShape[k]);
    EXPECT_EQ(std::lround(TavixRtcIsac_kLpcMeansShape[k] * (1 << 17)), TavixRtcIsacfix_kMeansShapeQ17[k]);
  }
  for (int k = 0; k < 12; ++k) {
    const uint16_t* fixed = TavixRtcIsacfix_kCdfGain + TavixRtcIsacfix_kCdfGainStart[k];
    const uint16_t* flt = TavixRtcIsac_kQKltCdfGain[k];
    // The limit comes from the fixed codec's own largest index, and that index is not itself
    // compared with the float's here.
    for (int i = 0; i <= TavixRtcIsacfix_kMaxIndGain[k] + 1; ++i) EXPECT_EQ(flt[i], fixed[i]) << k << " " << i;
  }
  for (int i = 0; i < 578; ++i) {
    EXPECT_EQ(std::lround(TavixRtcIsac_kQKltLevelsShape[i] * 1024), TavixRtcIsacfix_kLevelsShapeQ10[i]) << i;
  }
  for (int i = 0; i < 392; ++i) {
    EXPECT_EQ(std::lround(TavixRtcIsac_kQKltLevelsGain[i] * (1 << 17)), TavixRtcIsacfix_kLevelsGainQ17[i]) << i;
  }
  for (int r = 0; r < 18; ++r) {
    for (int c = 0; c < 18; ++c) {
      // The matrix is stored row by row, so row 2, column 3 is entry 39. A transposed copy would
      // fail wherever the matrix is not symmetric.
      EXPECT_EQ(std::lround(TavixRtcIsac_kKltT1Shape[r][c] * 32768), TavixRtcIsacfix_kT1ShapeQ15[18 * r + c]);
    }
  }
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(std::lround(TavixRtcIsac_kLpcCorrWindow[i] * (1 << 21)), TavixRtcIsacfix_kWindowAutocorr[i]) << i;
  }
  // Code lengths: round(-2048 log2 p) of model 0's distributions.
  for (int k = 0; k < 108; ++k) {
    const uint16_t* cdf = TavixRtcIsac_kQKltCdfShape[k];
    for (int i = 0; i <= TavixRtcIsac_kQKltMaxIndShape[k]; ++i) {
      // The step between neighbouring boundaries is the symbol's probability in units of 1/65536.
      // A step of 16384 is p = 0.25, two bits, and gives 4096; a step of 32768 gives 2048. Each
      // step has to be above zero, since the logarithm of 0 has no finite length to round.
      const double p = (cdf[i + 1] - cdf[i]) / 65536.0;
      // Code lengths are found through the offset table, not the CDF start table, because a
      // distribution has one length per symbol but one boundary more than that.
      EXPECT_EQ(std::lround(-2048 * std::log2(p)), TavixRtcIsacfix_kCodeLenShapeQ11[TavixRtcIsacfix_kOffsetShape[k] + i]);
    }
  }
}

}  // namespace
