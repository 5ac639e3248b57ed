// LSP quantisation of the HVXC encoder against the independent reference
// (speech_codecs/hvxc/tools/hvxc_ref.py) bit for bit, its tie rules, and the
// ordering the synthesis filters rely on.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

extern "C" {
#include "speech_codecs/hvxc/src/hvxc_lspq.h"
#include "speech_codecs/hvxc/src/hvxc_tables.h"
}
#include "speech_codecs/hvxc/testdata/hvxc_bits.h"
#include "speech_codecs/hvxc/testdata/hvxc_golden.h"

namespace {

using hvxc_test::ExpectSameBits;

const int kSizes1[2] = {10, 0}, kCounts1[2] = {32, 0};
const int kSizes2[2] = {5, 5}, kCounts2[2] = {64, 16};

// Strictly ascending inside [1/64, 63/64], neighbours at least min_gap apart (the
// base layer keeps 1/64; the enhancement's spacing may leave less, never disorder).
::testing::AssertionResult Stable(const float* q, float min_gap = HVXC_LSP_GAP) {
  if (q[0] < HVXC_LSP_GAP || q[9] > 1.0f - HVXC_LSP_GAP) return ::testing::AssertionFailure() << "out of range";
  for (int i = 1; i < 10; ++i) {
    if (!(q[i] > q[i - 1])) return ::testing::AssertionFailure() << "unordered at " << i;
    if (q[i] - q[i - 1] < min_gap * 0.999f) return ::testing::AssertionFailure() << "gap at " << i;
  }
  return ::testing::AssertionSuccess();
}

TEST(HvxcLspqTest, PathMatchesReferenceWithAndWithoutEnhancement) {
  for (int enh = 0; enh < 2; ++enh) {
    HvxcLspPath path;
    HvxcLspPathInit(&path);
    for (int n = 0; n < kGoldLspqFrames; ++n) {
      const float* l = kGoldLspqIn + 10 * n;
      const int k = enh * kGoldLspqFrames + n;
      float w[10];
      HvxcLspWeights(l, w);
      ExpectSameBits(kGoldLspqWeights + 10 * n, w, 10, "weights");
      float q[10];
      int32_t index[6];
      const int stabilised = HvxcLspQuantise(&path, l, enh, q, index);
      for (int i = 0; i < 6; ++i) EXPECT_EQ(index[i], kGoldLspqIndex[6 * k + i]) << enh << " " << n << " " << i;
      ExpectSameBits(kGoldLspqOut + 10 * k, q, 10, "lsp");
      EXPECT_EQ(stabilised, kGoldLspqStabilised[k]) << enh << " " << n;
      EXPECT_TRUE(Stable(q, enh ? 0.0f : HVXC_LSP_GAP)) << enh << " " << n;
    }
  }
}

TEST(HvxcLspqTest, IndicesStayInTheirFields) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  HvxcLspPath path;
  HvxcLspPathInit(&path);
  int predictive = 0, stabilised = 0;
  for (int n = 0; n < 400; ++n) {
    std::vector<float> l(10);
    for (float& v : l) v = u(rng);
    std::sort(l.begin(), l.end());
    float q[10];
    int32_t index[6];
    stabilised += HvxcLspQuantise(&path, l.data(), 1, q, index);
    EXPECT_GE(index[0], 0);
    EXPECT_LT(index[0], 32);
    EXPECT_EQ(index[1], 0);
    EXPECT_GE(index[2], 0);
    EXPECT_LT(index[2], 128);
    EXPECT_GE(index[3], 0);
    EXPECT_LT(index[3], 32);
    EXPECT_TRUE(index[4] == 0 || index[4] == 1);
    EXPECT_GE(index[5], 0);
    EXPECT_LT(index[5], 256);
    predictive += index[4];
    EXPECT_TRUE(Stable(q, 0.0f)) << n;
  }
  std::printf("random vectors: %d of 400 predictive, %d enhancements stabilised\n", predictive, stabilised);
}

TEST(HvxcLspqTest, EarlierCodewordRanksFirstAmongEqualErrors) {
  // Rows 1 and 3 are the same vector, nearest to the target; row 0 is farther.
  float book[4][10];
  for (int r = 0; r < 4; ++r) {
    for (int i = 0; i < 10; ++i) book[r][i] = 0.08f * (i + 1) + (r == 1 || r == 3 ? 0.0f : 0.01f * (r + 1));
  }
  float t[10], w[10];
  for (int i = 0; i < 10; ++i) {
    t[i] = 0.08f * (i + 1);
    w[i] = 1.0f;
  }
  int cands[3];
  pan_v_qtz_w_dd(t, cands, 4, &book[0][0], 10, w, 3);
  EXPECT_EQ(cands[0], 1);
  EXPECT_EQ(cands[1], 3);
  EXPECT_EQ(cands[2], 0);
}

TEST(HvxcLspqTest, PlusSignWinsAndMemorylessWinsTies) {
  // Target on the first-stage row: +row k and -row k are equally far, so the
  // + sign must be taken, and row 0 (smallest) over later ones.
  const float t[5] = {0.25f, 0.375f, 0.5f, 0.625f, 0.75f};
  const float w[5] = {1, 1, 1, 1, 1};
  const float book[2][5] = {{0.0625f, 0, 0, 0, 0}, {0.125f, 0, 0, 0, 0}};
  int64_t index = -1;
  float q[5];
  pan_d_qtz_w(t, t, &index, 2, &book[0][0], 5, w, q);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(q[0], 0.3125f);

  // With equal books and a memory equal to the first-stage row the prediction is
  // the row itself, so both second stages give the same totals: memoryless.
  float lsp1[32][10], d2[80][5];
  for (int r = 0; r < 32; ++r) {
    for (int i = 0; i < 10; ++i) lsp1[r][i] = (i + 1) / 16.0f + r / 1024.0f;
  }
  for (int r = 0; r < 80; ++r) {
    for (int i = 0; i < 5; ++i) d2[r][i] = (r % 7) / 512.0f * (i % 2 ? 1 : -1);
  }
  float l[10], prev[10], wt[10], out[10];
  for (int i = 0; i < 10; ++i) {
    l[i] = lsp1[0][i] - 0.003f;  // nearest to row 0
    prev[i] = lsp1[0][i];
    wt[i] = 1.0f;
  }
  int64_t idx[6];
  ASSERT_EQ(pan_lspqtz2_dd(l, prev, out, wt, 10, 1, idx, &lsp1[0][0], &d2[0][0], &d2[0][0], kSizes1, kCounts1,
                           kSizes2, kCounts2, 1, 0.7f, HVXC_LSP_GAP),
            0);
  EXPECT_EQ(idx[0], 0);
  EXPECT_EQ(idx[4], 0);
}

TEST(HvxcLspqTest, RefusedShapesWriteNothing) {
  float l[10] = {}, prev[10] = {}, w[10] = {}, out[10];
  int64_t idx[6] = {7, 7, 7, 7, 7, 7};
  for (int bad : {0, 9}) {
    EXPECT_EQ(pan_lspqtz2_dd(l, prev, out, w, 10, bad, idx, &hvxc_lsp_tbl[0][0], &hvxc_d_tbl[0][0],
                             &hvxc_pd_tbl[0][0], kSizes1, kCounts1, kSizes2, kCounts2, 1, 0.7f, HVXC_LSP_GAP),
              -1);
  }
  EXPECT_EQ(pan_lspqtz2_dd(l, prev, out, w, 11, 8, idx, &hvxc_lsp_tbl[0][0], &hvxc_d_tbl[0][0], &hvxc_pd_tbl[0][0],
                           kSizes1, kCounts1, kSizes2, kCounts2, 1, 0.7f, HVXC_LSP_GAP),
            -1);
  for (int64_t v : idx) EXPECT_EQ(v, 7);
}

TEST(HvxcLspqTest, EnhancementKeepsEndsOrderedAndStabilisesWhatItBreaks) {
  // Base vectors at the edges of the range, targets past them: the enhancement row
  // pushes the ends outside [1/64, 63/64], which must be repaired.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-0.03f, 0.03f);
  int repaired = 0;
  for (int n = 0; n < 300; ++n) {
    float q[11] = {0}, t[11] = {0}, w[10];
    for (int i = 1; i <= 10; ++i) q[i] = HVXC_LSP_GAP * i + (n % 2 ? 0.0f : 0.83f);
    for (int i = 1; i <= 10; ++i) t[i] = q[i] + u(rng);
    for (int i = 0; i < 10; ++i) w[i] = 1.0f + i;
    float out[11];
    int64_t idx[6] = {};
    repaired += IPC_quanlsp_enh(t, q, out, idx, w);
    EXPECT_GE(idx[5], 0);
    EXPECT_LT(idx[5], 256);
    EXPECT_EQ(out[0], q[0]);
    EXPECT_TRUE(Stable(out + 1, 0.0f)) << n;
  }
  std::printf("edge vectors: %d of 300 enhanced vectors stabilised\n", repaired);
  EXPECT_GT(repaired, 0);
}

}  // namespace
