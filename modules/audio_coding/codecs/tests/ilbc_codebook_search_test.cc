// iLBC codebook search: the gain quantiser's ends, the best-candidate rule
// with its gain limit, the criterion, the stream indices a segment may use,
// a silent segment, and golden results of tools/ilbc_ref.py over every
// segment shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common_audio/tests/golden_vectors.h"
#include "modules/audio_coding/codecs/ilbc/codebook.h"
#include "modules/audio_coding/codecs/ilbc/codebook_search.h"
#include "modules/audio_coding/codecs/ilbc/constants.h"
#include "modules/audio_coding/codecs/ilbc/lpc.h"
#include "modules/audio_coding/codecs/ilbc/lsf.h"
#include "modules/audio_coding/codecs/tests/ilbc_golden_vectors.h"
#include "modules/audio_coding/codecs/tests/ilbc_test_draws.h"

namespace {

using golden::Lcg;
using golden::Values;
using ilbc_test::Below;
using ilbc_test::EncoderState;

void Check(const char* name, const Values& v) { golden::Check(ilbc_golden::kGoldenVectors, name, v); }

// A memory with four writable samples either side.
struct Memory {
  explicit Memory(const std::vector<int16_t>& s) : buffer(s.size() + 8, 0) {
    std::copy(s.begin(), s.end(), buffer.begin() + 4);
  }
  const int16_t* data() const { return buffer.data() + 4; }
  std::vector<int16_t> buffer;
};

std::vector<int16_t> WeightingFilter(IlbcEncoderState* st, uint32_t seed, int shift) {
  const std::vector<int16_t> frame = golden::Colored16(seed, 160, shift);
  int16_t lsf[10], a[11];
  TavixRtcIlbcfix_SimpleLpcAnalysis(lsf, frame.data(), st);
  TavixRtcIlbcfix_Lsf2Poly(a, lsf);
  std::vector<int16_t> w(11);
  TavixRtcIlbcfix_BwExpand(w.data(), a, TavixRtcIlbcfix_kLpcChirpWeightDenum, 11);
  return w;
}

TEST(IlbcCodebookSearch, GainQuantiserStaysInsideItsTables) {
  const int sizes[3] = {32, 16, 8};
  for (int stage = 0; stage < 3; stage++) {
    for (int prev : {0, 1638, 8000, 16384, 23593, 32767}) {
      for (int gain = -32768; gain <= 32767; gain += 97) {
        int16_t index = -1;
        const int16_t q = TavixRtcIlbcfix_GainQuant(static_cast<int16_t>(gain),
                                                    static_cast<int16_t>(prev),
                                                    static_cast<int16_t>(stage), &index);
        ASSERT_GE(index, 0);
        ASSERT_LT(index, sizes[stage]);
        const int32_t scale = std::max(prev, 1638);
        const int32_t exact = (scale * TavixRtcIlbcfix_kGain[stage][index] + 8192) >> 14;
        ASSERT_EQ(q, std::max(-32768, std::min(32767, exact)));
        // The chosen entry is the nearest or next to it.
        const int32_t target = gain * 16384;
        int nearest = 0;
        for (int i = 1; i < sizes[stage]; i++) {
          if (std::abs(scale * TavixRtcIlbcfix_kGain[stage][i] - target) <
              std::abs(scale * TavixRtcIlbcfix_kGain[stage][nearest] - target)) {
            nearest = i;
          }
        }
        ASSERT_LE(std::abs(index - nearest), 1) << stage << " " << prev << " " << gain;
      }
    }
  }
  int16_t index;
  EXPECT_EQ(TavixRtcIlbcfix_GainQuant(0, 16384, 0, &index), 614);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(TavixRtcIlbcfix_GainQuant(0, 16384, 1, &index), 0);
  EXPECT_EQ(index, 7);
  EXPECT_EQ(TavixRtcIlbcfix_GainQuant(0, 16384, 2, &index), 0);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(TavixRtcIlbcfix_GainQuant(21299, 16384, 0, &index), 19661);
  EXPECT_EQ(index, 31);
}

TEST(IlbcCodebookSearch, BestCandidateRuleAndGainLimit) {
  int32_t crit = 0;
  int16_t sh = -100, index = 0, gain = 0;
  // Equal criteria at one scale: the kept one stays.
  TavixRtcIlbcfix_CbUpdateBestIndex(1000, 20, 5, 1 << 20, 16384, 10, &crit, &sh, &index, &gain);
  EXPECT_EQ(index, 5);
  TavixRtcIlbcfix_CbUpdateBestIndex(1000, 20, 6, 1 << 20, 16384, 10, &crit, &sh, &index, &gain);
  EXPECT_EQ(index, 5);
  // Larger at a larger shift: the kept one is brought down to compare.
  TavixRtcIlbcfix_CbUpdateBestIndex(1000, 21, 7, 1 << 20, 16384, 10, &crit, &sh, &index, &gain);
  EXPECT_EQ(index, 7);
  // A loud target on a near-silent memory: the shift would be negative, so
  // the gain is at its limit, with the correlation's sign.
  crit = 0;
  sh = -100;
  TavixRtcIlbcfix_CbUpdateBestIndex(5, 0, 3, 0x40000000, 32767, 30, &crit, &sh, &index, &gain);
  EXPECT_EQ(gain, 21299);
  crit = 0;
  sh = -100;
  TavixRtcIlbcfix_CbUpdateBestIndex(5, 0, 3, -0x40000000, 32767, 30, &crit, &sh, &index, &gain);
  EXPECT_EQ(gain, -21299);
}

TEST(IlbcCodebookSearch, FirstStageIgnoresNegativeCorrelations) {
  int32_t corr[4] = {-100000, 50, -7, 40};
  int16_t inv[4] = {32767, 16384, 32767, 16384}, shifts[4] = {3, 3, 3, 3};
  int32_t crit[4], best_crit;
  int16_t best, csh;
  TavixRtcIlbcfix_CbSearchCore(corr, 4, 0, inv, shifts, crit, &best, &best_crit, &csh);
  EXPECT_EQ(corr[0], 0);
  EXPECT_EQ(corr[2], 0);
  EXPECT_EQ(best, 1);
  int32_t corr2[4] = {-100000, 50, -7, 40};
  TavixRtcIlbcfix_CbSearchCore(corr2, 4, 1, inv, shifts, crit, &best, &best_crit, &csh);
  EXPECT_EQ(best, 0);
}

TEST(IlbcCodebookSearch, SilentSegmentKeepsIndexZeroAndTheSmallestGains) {
  IlbcEncoderState st = EncoderState(20);
  const std::vector<int16_t> wf = WeightingFilter(&st, 5, 2);
  for (int block = 0; block < 5; block++) {
    const int n = block == 0 ? 23 : 40, m = block == 0 ? 85 : 147;
    Memory mem(std::vector<int16_t>(static_cast<size_t>(m), 0));
    const std::vector<int16_t> target(static_cast<size_t>(n), 0);
    int16_t index[3] = {-1, -1, -1}, gains[3] = {-1, -1, -1};
    ASSERT_EQ(TavixRtcIlbcfix_CbSearch(&st, index, gains, target.data(), mem.data(),
                                       static_cast<int16_t>(m), static_cast<int16_t>(n), wf.data(),
                                       static_cast<int16_t>(block)),
              0);
    // Search index 0 of a 40-sample codebook is its first repeated-lag
    // vector, stream index 108.
    const int16_t first = block == 0 ? 0 : 108;
    EXPECT_EQ(index[0], first) << block;
    EXPECT_EQ(index[1], first) << block;
    EXPECT_EQ(index[2], first) << block;
    EXPECT_EQ(gains[0], 0) << block;
    EXPECT_EQ(gains[1], 7) << block;
    EXPECT_EQ(gains[2], 3) << block;
  }
}

TEST(IlbcCodebookSearch, RefusesShapesOutsideTheCodebooks) {
  IlbcEncoderState st = EncoderState(20);
  const std::vector<int16_t> wf = WeightingFilter(&st, 5, 2);
  Memory mem(std::vector<int16_t>(147, 1));
  const std::vector<int16_t> target(40, 1);
  int16_t index[3], gains[3];
  EXPECT_EQ(TavixRtcIlbcfix_CbSearch(&st, index, gains, target.data(), mem.data(), 147, 30,
                                     wf.data(), 1),
            -1);
  EXPECT_EQ(TavixRtcIlbcfix_CbSearch(&st, index, gains, target.data(), mem.data(), 147, 40,
                                     wf.data(), 5),
            -1);
}

// Every shape's indices decode: they lie inside the codebook, and the
// second segment's later stages inside what the stream can carry.
TEST(IlbcCodebookSearch, IndicesFitTheStream) {
  IlbcEncoderState st = EncoderState(20);
  for (int n = 0; n < 200; n++) {
    const int block = n % 5;
    const int len = block == 0 ? (n % 2 ? 22 : 23) : 40, m = block == 0 ? 85 : 147;
    const std::vector<int16_t> wf = WeightingFilter(&st, static_cast<uint32_t>(900 + n), 1 + n % 4);
    Memory mem(golden::Colored16(static_cast<uint32_t>(1000 + n), m, 1 + n % 7));
    const std::vector<int16_t> target = golden::Colored16(static_cast<uint32_t>(1100 + n), len, n % 8);
    int16_t index[3], gains[3];
    ASSERT_EQ(TavixRtcIlbcfix_CbSearch(&st, index, gains, target.data(), mem.data(),
                                       static_cast<int16_t>(m), static_cast<int16_t>(len),
                                       wf.data(), static_cast<int16_t>(block)),
              0);
    for (int s = 0; s < 3; s++) {
      ASSERT_GE(index[s], 0);
      ASSERT_LT(index[s], TavixRtcIlbcfix_CbSize(m, len)) << n << " " << s;
      if (block == 1 && s > 0) {
        const int i = index[s];
        EXPECT_TRUE(i <= 43 || (i >= 108 && i <= 171) || i >= 236) << n << " " << i;
      }
    }
    EXPECT_LT(gains[0], 32);
    EXPECT_LT(gains[1], 16);
    EXPECT_LT(gains[2], 8);
  }
}

TEST(IlbcCodebookSearch, GoldenSegments) {
  IlbcEncoderState st = EncoderState(20);
  Lcg g(8000);
  Values vals;
  for (int n = 0; n < 60; n++) {
    const int block = n % 5;
    const int len = block == 0 ? (n % 2 ? 22 : 23) : 40, m = block == 0 ? 85 : 147;
    const std::vector<int16_t> wf =
        WeightingFilter(&st, static_cast<uint32_t>(8100 + n), 1 + n % 4);
    Memory mem(golden::Colored16(static_cast<uint32_t>(8200 + n), m, 2 + n % 5));
    std::vector<int16_t> target =
        golden::Colored16(static_cast<uint32_t>(8300 + n), len, 1 + Below(g, 6));
    if (n == 5) std::fill(target.begin(), target.end(), 0);
    int16_t index[3], gains[3];
    ASSERT_EQ(TavixRtcIlbcfix_CbSearch(&st, index, gains, target.data(), mem.data(),
                                       static_cast<int16_t>(m), static_cast<int16_t>(len),
                                       wf.data(), static_cast<int16_t>(block)),
              0);
    golden::Append(&vals, index, 3);
    golden::Append(&vals, gains, 3);
  }
  Check("cb_search", vals);
}

}  // namespace
