// The fixed-point codec's pitch analysis and pitch filters: golden vectors
// of the reference over sequences of blocks, and the pinned edge cases.
#include <cstdint>
#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_dsp.h"
#include "modules/audio_coding/codecs/isac_fix/tests/isacfix_golden_vectors.h"

namespace {

using namespace isacfix_golden;

template <typename T>
std::vector<T> Slice(const T* p, int start, int n) {
  return std::vector<T>(p + start, p + start + n);
}

TEST(IsacfixPitchGolden, AnalysisMatchesTheReference) {
  IsacfixPitchAnalysisState s;
  TavixRtcIsacfix_InitPitchAnalysis(&s);
  EXPECT_EQ(6400, s.gain_filter.old_lag);
  for (int b = 0; b < kPitchBlocks; ++b) {
    int16_t out[264], lags[4], gains[4];
    TavixRtcIsacfix_PitchAnalysis(kPitchIn + 240 * b, out, &s, lags, gains);
    EXPECT_EQ(Slice(kPitchLags, 4 * b, 4), std::vector<int16_t>(lags, lags + 4)) << b;
    EXPECT_EQ(Slice(kPitchGainsEst, 4 * b, 4), std::vector<int16_t>(gains, gains + 4)) << b;
    EXPECT_EQ(Slice(kPitchAnalysisOut, 264 * b, 264), std::vector<int16_t>(out, out + 264)) << b;
    for (int k = 0; k < 4; ++k) {
      EXPECT_GE(gains[k], 0);
      EXPECT_LE(gains[k], 1843);
    }
  }
}

TEST(IsacfixPitchGolden, PreAndPostFiltersMatchTheReference) {
  IsacfixPitchFilterState pre, post;
  TavixRtcIsacfix_InitPitchFilter(&pre);
  TavixRtcIsacfix_InitPitchFilter(&post);
  for (int b = 0; b < kFiltBlocks; ++b) {
    int16_t y[240], z[240], gains[4];
    std::memcpy(gains, kFiltGains + 4 * b, sizeof(gains));
    TavixRtcIsacfix_PitchFilter(kFiltIn + 240 * b, y, &pre, kFiltLags + 4 * b, gains, kIsacfixPitchPre);
    EXPECT_EQ(Slice(kFiltGains, 4 * b, 4), std::vector<int16_t>(gains, gains + 4)) << b;
    EXPECT_EQ(Slice(kFiltPre, 240 * b, 240), std::vector<int16_t>(y, y + 240)) << b;
    TavixRtcIsacfix_PitchFilter(y, z, &post, kFiltLags + 4 * b, gains, kIsacfixPitchPost);
    EXPECT_EQ(Slice(kFiltPost, 240 * b, 240), std::vector<int16_t>(z, z + 240)) << b;
    // The caller's gains are the scaled ones, and so is the stored old gain.
    EXPECT_EQ(Slice(kFiltPostGains, 4 * b, 4), std::vector<int16_t>(gains, gains + 4)) << b;
    EXPECT_EQ(gains[3], post.old_gain);
  }
}

// The post-filter undoes the pre-filter (its internal signal is input plus
// output on both sides), up to the 1.3 it adds to the gains.
TEST(IsacfixPitch, PostFilterAtTheSameGainsInvertsThePreFilter) {
  IsacfixPitchFilterState pre, post;
  TavixRtcIsacfix_InitPitchFilter(&pre);
  TavixRtcIsacfix_InitPitchFilter(&post);
  const int16_t lags[4] = {50 * 128, 50 * 128, 50 * 128, 50 * 128};
  const int16_t gains[4] = {2000, 2000, 2000, 2000};
  int16_t post_gains[4];
  for (int k = 0; k < 4; ++k) post_gains[k] = static_cast<int16_t>((gains[k] * 16384 + 21298) / 21299);
  int64_t err = 0, energy = 0;
  for (int b = 0; b < 4; ++b) {
    int16_t x[240], y[240], z[240], g[4];
    for (int k = 0; k < 240; ++k) x[k] = static_cast<int16_t>(((240 * b + k) % 50) * 200 - 5000);
    std::memcpy(g, gains, sizeof(g));
    TavixRtcIsacfix_PitchFilter(x, y, &pre, lags, g, kIsacfixPitchPre);
    std::memcpy(g, post_gains, sizeof(g));
    TavixRtcIsacfix_PitchFilter(y, z, &post, lags, g, kIsacfixPitchPost);
    for (int k = 0; k < 240; ++k) {
      err += (z[k] - x[k]) * (z[k] - x[k]);
      energy += x[k] * x[k];
    }
  }
  EXPECT_LT(err * 1000, energy);
}

// Lag exactly half-way (fraction index 8) takes row 0 with the unrounded lag;
// mode 2 writes 264 samples and leaves the state as mode 1 on the first 240.
TEST(IsacfixPitch, LookaheadModeKeepsTheStateOfTheFrame) {
  IsacfixPitchFilterState a, b;
  TavixRtcIsacfix_InitPitchFilter(&a);
  TavixRtcIsacfix_InitPitchFilter(&b);
  int16_t x[264];
  for (int k = 0; k < 264; ++k) x[k] = static_cast<int16_t>((k * 977) % 4000 - 2000);
  const int16_t lags[4] = {64 * 81, 64 * 81, 64 * 81, 64 * 81};
  int16_t g1[4] = {1500, 1500, 1500, 1500}, g2[4] = {1500, 1500, 1500, 1500};
  int16_t y1[240], y2[264];
  TavixRtcIsacfix_PitchFilter(x, y1, &a, lags, g1, kIsacfixPitchPre);
  TavixRtcIsacfix_PitchFilter(x, y2, &b, lags, g2, kIsacfixPitchPreLookahead);
  EXPECT_EQ(std::vector<int16_t>(y1, y1 + 240), std::vector<int16_t>(y2, y2 + 240));
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof(a)));
}

// Silence: the output is silent; both gain sums keep their start values, a
// tie that gives 1843; the second search finds only the taper's edge peak,
// which scores nothing above 0, so its lag is 14 samples (1792).
TEST(IsacfixPitch, SilenceGivesTheTieGainAndTheNoScoreLag) {
  IsacfixPitchAnalysisState s;
  TavixRtcIsacfix_InitPitchAnalysis(&s);
  int16_t in[240] = {0}, out[264], lags[4], gains[4];
  TavixRtcIsacfix_PitchAnalysis(in, out, &s, lags, gains);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(1843, gains[k]);
  EXPECT_EQ(1792, lags[2]);
  EXPECT_EQ(1792, lags[3]);
  for (int k = 0; k < 264; ++k) EXPECT_EQ(0, out[k]);
}

}  // namespace
