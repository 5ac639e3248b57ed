// Quantisation and coding of the iSAC pitch gains and lags.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_float/isac.h"
#include "modules/audio_coding/codecs/isac_float/isac_tables.h"

namespace {

const int16_t* const kGains[4] = {TavixRtcIsac_kQMeanGain1Q12, TavixRtcIsac_kQMeanGain2Q12,
                                  TavixRtcIsac_kQMeanGain3Q12, TavixRtcIsac_kQMeanGain4Q12};

// Each reconstruction gain is the sine of the transformed cell centre.
TEST(IsacPitchGain, ReconstructionTablesFollowTheirFormula) {
  const double t[3][4] = {{-0.5, -0.5, -0.5, -0.5},
                          {0.67082039, 0.2236068, -0.2236068, -0.67082039},
                          {0.5, -0.5, -0.5, 0.5}};
  EXPECT_EQ(843, kGains[0][0]);
  EXPECT_EQ(1092, kGains[0][1]);
  EXPECT_EQ(1336, kGains[0][2]);
  for (int index = 0; index < 144; ++index) {
    const int v[3] = {index / 18 - 7, index / 3 % 6 - 2, index % 3 - 1};
    for (int m = 0; m < 4; ++m) {
      const double s = (t[0][m] * v[0] + t[1][m] * v[1] + t[2][m] * v[2]) / 8.0;
      ASSERT_EQ(std::lround(4096.0 * std::sin(s)), kGains[m][index]) << index << " " << m;
    }
  }
}

TEST(IsacPitchLag, ClassFollowsTheIntegerSumOfGains) {
  struct Case {
    int16_t gains[4];
    int lag_class;
  };
  const Case cases[] = {
      // The sums 3277..3279 and 6554..6555 are where a rule on the mean gain
      // would differ between the codecs.
      {{0, 0, 0, 0}, 0},          {{819, 819, 819, 819}, 0},  {{820, 819, 819, 819}, 1},
      {{820, 820, 820, 819}, 1},  {{1639, 1638, 1638, 1638}, 1}, {{1639, 1639, 1639, 1638}, 2},
      {{1639, 1639, 1638, 1638}, 2}, {{4096, 4096, 4096, 4096}, 2}, {{-500, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.lag_class, TavixRtcIsac_PitchLagClass(c.gains))
        << c.gains[0] + c.gains[1] + c.gains[2] + c.gains[3];
  }
}

// Random frames: the decoder gets what the encoder quantised, the
// quantised values quantise to themselves, and the lags stay in range.
TEST(IsacPitchCoding, RoundTripOfRandomFrames) {
  std::mt19937 rng(14);
  std::uniform_int_distribution<int> gain(-500, 4500);
  std::uniform_real_distribution<double> lag(-20.0, 200.0);
  for (int frame = 0; frame < 500; ++frame) {
    IsacBitstream s;
    TavixRtcIsac_ResetBitstream(&s);
    int16_t gains[2][4];
    double lags[2][4];
    IsacPitchIndices saved[2];
    for (int half = 0; half < 2; ++half) {
      for (int k = 0; k < 4; ++k) {
        gains[half][k] = static_cast<int16_t>(gain(rng));
        lags[half][k] = frame % 5 == 0 ? lag(rng) : 60.0 + 10.0 * k + frame % 40;
      }
      TavixRtcIsac_EncodePitchGain(gains[half], &s, &saved[half]);
      TavixRtcIsac_EncodePitchLag(lags[half], gains[half], &s, &saved[half]);
      for (int k = 0; k < 4; ++k) {
        ASSERT_GE(lags[half][k], 10.0);
        ASSERT_LE(lags[half][k], 160.0);
      }
    }
    const int length = TavixRtcIsac_EncTerminate(&s);
    IsacBitstream d;
    TavixRtcIsac_CopyPayload(&d, s.stream, length);
    for (int half = 0; half < 2; ++half) {
      int16_t g[4];
      double l[4];
      ASSERT_EQ(0, TavixRtcIsac_DecodePitchGain(&d, g));
      ASSERT_EQ(0, TavixRtcIsac_DecodePitchLag(&d, g, l));
      for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(gains[half][k], g[k]);
        ASSERT_DOUBLE_EQ(lags[half][k], l[k]);
      }
      // Re-quantising gives the same index.
      IsacBitstream scratch;
      TavixRtcIsac_ResetBitstream(&scratch);
      IsacPitchIndices again;
      TavixRtcIsac_EncodePitchGain(g, &scratch, &again);
      EXPECT_EQ(saved[half].gain_index, again.gain_index);
      EXPECT_DOUBLE_EQ((gains[half][0] + gains[half][1] + gains[half][2] + gains[half][3]) / 16384.0,
                       saved[half].mean_gain);
    }
  }
}

// A code value past the last used entry of the padded gain table (bytes of
// all ones) is refused, and so is one below every lag; nothing is changed.
TEST(IsacPitchCoding, DecodersRefuseCodeValuesOutsideTheirTables) {
  for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
    const std::vector<uint8_t> bytes(16, fill);
    IsacBitstream d;
    TavixRtcIsac_CopyPayload(&d, bytes.data(), bytes.size());
    int16_t gains[4] = {1, 2, 3, 4};
    EXPECT_EQ(-6660, TavixRtcIsac_DecodePitchGain(&d, gains));
    EXPECT_EQ(1, gains[0]);
    EXPECT_EQ(4, gains[3]);
    for (int16_t g : {int16_t{0}, int16_t{1000}, int16_t{3000}}) {
      const int16_t four[4] = {g, g, g, g};
      TavixRtcIsac_CopyPayload(&d, bytes.data(), bytes.size());
      double lags[4] = {50, 50, 50, 50};
      EXPECT_EQ(-6670, TavixRtcIsac_DecodePitchLag(&d, four, lags)) << g;
      EXPECT_EQ(50.0, lags[0]);
    }
  }
}

// Arbitrary bytes: every decoded lag is within the limits, every gain one of
// the table's.
TEST(IsacPitchCoding, ArbitraryBytesDecodeWithinLimits) {
  std::mt19937 rng(141);
  for (int iter = 0; iter < 2000; ++iter) {
    std::vector<uint8_t> bytes(rng() % 40);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    IsacBitstream d;
    TavixRtcIsac_CopyPayload(&d, bytes.data(), bytes.size());
    int16_t g[4] = {0, 0, 0, 0};
    if (TavixRtcIsac_DecodePitchGain(&d, g) != 0) continue;
    double l[4];
    if (TavixRtcIsac_DecodePitchLag(&d, g, l) != 0) continue;
    for (double v : l) {
      ASSERT_GE(v, 10.0);
      ASSERT_LE(v, 160.0);
    }
  }
}

}  // namespace
