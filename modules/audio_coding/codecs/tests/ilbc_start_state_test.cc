// iLBC start state: where it lies in the frame, its quantisation with the
// all-pass dispersion and noise feedback, and its rebuilding; the level
// search's edges, the scale's ends and rounding shifts, golden results of
// tools/ilbc_ref.py, and the rebuilt state's fidelity on speech-like filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common_audio/tests/golden_vectors.h"
#include "modules/audio_coding/codecs/ilbc/constants.h"
#include "modules/audio_coding/codecs/ilbc/lpc.h"
#include "modules/audio_coding/codecs/ilbc/lsf.h"
#include "modules/audio_coding/codecs/ilbc/start_state.h"
#include "modules/audio_coding/codecs/tests/ilbc_golden_vectors.h"
#include "modules/audio_coding/codecs/tests/ilbc_test_draws.h"

namespace {

using golden::Lcg;
using golden::Values;
using ilbc_test::EncoderState;
using ilbc_test::SortedLsf;

void Check(const char* name, const Values& v) { golden::Check(ilbc_golden::kGoldenVectors, name, v); }

std::vector<int16_t> Poly(std::vector<int16_t> lsf) {
  TavixRtcIlbcfix_LsfCheck(lsf.data(), 10, 1);
  std::vector<int16_t> a(11);
  TavixRtcIlbcfix_Lsf2Poly(a.data(), lsf.data());
  return a;
}

std::vector<int16_t> Weighting(const std::vector<int16_t>& a) {
  std::vector<int16_t> w(11);
  TavixRtcIlbcfix_BwExpand(w.data(), a.data(), TavixRtcIlbcfix_kLpcChirpWeightDenum, 11);
  return w;
}

std::vector<int16_t> Analysed(IlbcEncoderState* st, uint32_t seed, int shift) {
  const std::vector<int16_t> frame = golden::Colored16(seed, 160, shift);
  int16_t lsf[10];
  TavixRtcIlbcfix_SimpleLpcAnalysis(lsf, frame.data(), st);
  std::vector<int16_t> a(11);
  TavixRtcIlbcfix_Lsf2Poly(a.data(), lsf);
  return a;
}

IlbcEncoderState StateOfLength(int n) {
  IlbcEncoderState st = EncoderState(n == 57 ? 20 : 30);
  st.stateShortLength = static_cast<int16_t>(n);
  return st;
}

TEST(IlbcStartState, LevelSearchEdges) {
  const int16_t* q = TavixRtcIlbcfix_kStateSq3;
  struct {
    int16_t value, index;
  } cases[] = {
      {-32768, 0}, {-30474, 0}, {-30473, 0},
      // The rounded midpoint of levels 0 and 1 takes the lower level.
      {static_cast<int16_t>((-30473 - 17838 + 1) >> 1), 0},
      {static_cast<int16_t>(((-30473 - 17838 + 1) >> 1) + 1), 1},
      {0, 3}, {551, 3}, {552, 4}, {-2537, 3}, {3639, 4}, {32636, 7}, {32767, 7},
  };
  for (const auto& c : cases) {
    int16_t level = 0, index = -1;
    TavixRtcIlbcfix_SortSq(&level, &index, c.value, q, 8);
    EXPECT_EQ(index, c.index) << c.value;
    EXPECT_EQ(level, q[c.index]) << c.value;
  }
}

TEST(IlbcStartState, StartPositionFollowsTheLoudestPair) {
  for (int mode : {20, 30}) {
    IlbcEncoderState st = EncoderState(mode);
    const int block = st.blockLength, pairs = st.subblockCount - 1;
    // All energy in the last pair.
    std::vector<int16_t> res(static_cast<size_t>(block), 0);
    const std::vector<int16_t> burst = golden::Noise16(11, 80, 2);
    std::copy(burst.begin(), burst.end(), res.end() - 80);
    EXPECT_EQ(TavixRtcIlbcfix_FrameClassify(&st, res.data()), pairs) << mode;
    // Equal energies in the first and last pairs, which the window weighs
    // alike (each burst lies in its pair alone): the earlier pair.
    std::fill(res.begin(), res.end(), 0);
    for (int i = 0; i < 38; i++) {
      res[static_cast<size_t>(2 + i)] = 1000;
      res[static_cast<size_t>(block - 40 + i)] = -1000;
    }
    EXPECT_EQ(TavixRtcIlbcfix_FrameClassify(&st, res.data()), 1) << mode;
    // Silence: the first pair.
    std::fill(res.begin(), res.end(), 0);
    EXPECT_GE(TavixRtcIlbcfix_FrameClassify(&st, res.data()), 1);
  }
}

TEST(IlbcStartState, ScaleEndsAndRebuildingShifts) {
  Lcg g(31);
  IlbcEncoderState st = StateOfLength(57);
  const std::vector<int16_t> a = Poly(SortedLsf(g));
  std::vector<int16_t> w = Weighting(a);
  w.insert(w.end(), w.begin(), w.end());
  IlbcFrameParams p;
  std::memset(&p, 0, sizeof(p));
  p.stateFirst = 1;
  // A start state of zeros: the smallest scale.
  std::vector<int16_t> res(57, 0);
  TavixRtcIlbcfix_StateSearch(&st, &p, res.data(), a.data(), w.data());
  EXPECT_EQ(p.scaleIndex, 0);
  // Full-scale alternation reaches 23170 after the shift: the largest scale.
  for (size_t i = 0; i < res.size(); i++) res[i] = i % 2 ? 32767 : -32768;
  TavixRtcIlbcfix_StateSearch(&st, &p, res.data(), a.data(), w.data());
  EXPECT_EQ(p.scaleIndex, 63);
  // Scale 36 rounds by 2^22, 37 by 2^19: one index 7 through a flat filter
  // (4096 then zeros) rebuilds 32636 * m, rounded at the scale's shift.
  std::vector<int16_t> flat(11, 0);
  flat[0] = 4096;
  int16_t idx[57] = {0};
  std::fill(idx, idx + 57, 4);  // level 3639
  int16_t out[57];
  for (int scale : {36, 37, 58, 59}) {
    TavixRtcIlbcfix_StateConstruct(static_cast<int16_t>(scale), idx, flat.data(), out, 57);
    const int shift = scale < 37 ? 22 : (scale < 59 ? 19 : 17);
    const int32_t v = (3639 * TavixRtcIlbcfix_kFrgQuantMod[scale] + (1 << (shift - 1))) >> shift;
    // Through the flat filter the numerator is a pure 10-sample delay, so
    // the folded circular result is the same constant everywhere.
    for (int k = 0; k < 57; k++) ASSERT_EQ(out[k], v) << scale << " " << k;
  }
}

TEST(IlbcStartState, GoldenPositionSearchAndRebuilding) {
  for (int mode : {20, 30}) {
    IlbcEncoderState st = EncoderState(mode);
    const int block = st.blockLength;
    Values v;
    for (int n = 0; n < 60; n++) {
      std::vector<int16_t> res = golden::Noise16(7000 + n + mode, block, n % 9);
      if (n == 1) {
        std::fill(res.begin(), res.end(), 0);
        const std::vector<int16_t> burst = golden::Noise16(7100, 80, 2);
        std::copy(burst.begin(), burst.end(), res.end() - 80);
      }
      if (n == 2) {
        const std::vector<int16_t> period = golden::Noise16(7200, 40, 3);
        for (int i = 0; i < block; i++) res[static_cast<size_t>(i)] = period[static_cast<size_t>(i % 40)];
      }
      v.push_back(TavixRtcIlbcfix_FrameClassify(&st, res.data()));
    }
    Check(mode == 20 ? "frame_classify20" : "frame_classify30", v);
  }
  Lcg g(7300);
  for (int n_state : {57, 58}) {
    IlbcEncoderState lpc = EncoderState(20);
    IlbcEncoderState st = StateOfLength(n_state);
    Values v;
    for (int n = 0; n < 60; n++) {
      std::vector<int16_t> a, w;
      if (n % 10 == 9) {
        a = Poly(SortedLsf(g));
        w = Weighting(Poly(SortedLsf(g)));
        const std::vector<int16_t> w2 = Weighting(Poly(SortedLsf(g)));
        w.insert(w.end(), w2.begin(), w2.end());
      } else {
        a = Analysed(&lpc, 7350 + n, 1 + n % 5);
        w = Weighting(a);
        const std::vector<int16_t> w2 = Weighting(Analysed(&lpc, 7380 + n, 2));
        w.insert(w.end(), w2.begin(), w2.end());
      }
      std::vector<int16_t> res = golden::Colored16(7400 + n + n_state, n_state, n % 13);
      if (n == 3) std::fill(res.begin(), res.end(), 0);
      if (n == 4) {
        for (size_t i = 0; i < res.size(); i++) res[i] = i % 2 ? 32767 : -32768;
      }
      IlbcFrameParams p;
      std::memset(&p, 0, sizeof(p));
      p.stateFirst = static_cast<int16_t>(n % 2);
      TavixRtcIlbcfix_StateSearch(&st, &p, res.data(), a.data(), w.data());
      int16_t rebuilt[58];
      TavixRtcIlbcfix_StateConstruct(p.scaleIndex, p.stateIndex, a.data(), rebuilt, n_state);
      v.push_back(p.scaleIndex);
      golden::Append(&v, p.stateIndex, static_cast<size_t>(n_state));
      golden::Append(&v, rebuilt, static_cast<size_t>(n_state));
    }
    Check(n_state == 57 ? "state_search57" : "state_search58", v);
  }
}

// On speech-like filters and residuals over the quantiser's range, the
// rebuilt state is the input with about 3 bits' worth of noise.
TEST(IlbcStartState, RebuiltStateFollowsTheResidual) {
  IlbcEncoderState lpc = EncoderState(20);
  for (int n_state : {57, 58}) {
    IlbcEncoderState st = StateOfLength(n_state);
    for (int shift : {3, 5, 8}) {
      double signal = 0, noise = 0;
      for (int n = 0; n < 20; n++) {
        const std::vector<int16_t> a = Analysed(&lpc, 100 + n, 2);
        std::vector<int16_t> w = Weighting(a);
        w.insert(w.end(), w.begin(), w.end());
        const std::vector<int16_t> res = golden::Noise16(900 + n, n_state, shift);
        IlbcFrameParams p;
        std::memset(&p, 0, sizeof(p));
        p.stateFirst = static_cast<int16_t>(n % 2);
        TavixRtcIlbcfix_StateSearch(&st, &p, res.data(), a.data(), w.data());
        int16_t out[58];
        TavixRtcIlbcfix_StateConstruct(p.scaleIndex, p.stateIndex, a.data(), out, n_state);
        for (int k = 0; k < n_state; k++) {
          signal += double(res[static_cast<size_t>(k)]) * res[static_cast<size_t>(k)];
          noise += double(res[static_cast<size_t>(k)] - out[k]) * (res[static_cast<size_t>(k)] - out[k]);
        }
      }
      const double snr = 10 * std::log10(signal / std::max(noise, 1.0));
      std::printf("start state of %d at shift %d: SNR %.1f dB\n", n_state, shift, snr);
      EXPECT_GT(snr, 12.0) << n_state << " " << shift;
    }
  }
}

}  // namespace
