// iLBC per-frame LPC work: the analysis windows against their rules, the
// split quantiser's search on exact matches and ties, the interpolated
// filters of consecutive frames, and golden results of our Python reference
// (tools/ilbc_ref.py) for the analysis of seeded speech-like noise, the lag
// window, the split search, the interpolation and whole frames' LPC coding in
// both frame modes; the trained codebook's shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common_audio/tests/golden_vectors.h"
#include "modules/audio_coding/codecs/ilbc/constants.h"
#include "modules/audio_coding/codecs/ilbc/lpc.h"
#include "modules/audio_coding/codecs/ilbc/lsf.h"
#include "modules/audio_coding/codecs/tests/ilbc_golden_vectors.h"
#include "modules/audio_coding/codecs/tests/ilbc_test_draws.h"

namespace {

using golden::Lcg;
using golden::Values;

using ilbc_test::Below;
// The results reach the named entry as one flat list, so the order and length of the Append calls
// in a test are part of what is compared, not only the numbers.
void Check(const char* name, const Values& v) { golden::Check(ilbc_golden::kGoldenVectors, name, v); }

using ilbc_test::DecoderState;
using ilbc_test::EncoderState;
using ilbc_test::SortedLsf;

TEST(IlbcLpc, WindowsFollowTheirRules) {
  for (int n = 0; n < 240; n++) {
    // Dividing by 241 with n + 1 puts the window's two zeros just outside the table. The ends are
    // small but not zero (n = 0 gives 5.57, rounded to 6), and the peak at n = 119 gives 32766.6,
    // rounded to 32767, which still fits 16 bits.
    const int hann = static_cast<int>(std::floor(32768.0 * 0.5 * (1 - std::cos(2 * M_PI * (n + 1) / 241)) + 0.5));
    EXPECT_EQ(hann, TavixRtcIlbcfix_kLpcWin[n]) << n;
    if (n < 220) {
      const double rule = 32768.0 * std::pow(std::sin(M_PI * (n + 1) / 441), 2);
      // The rising part is held to within one unit rather than to a rounding rule: n = 219 gives
      // about 32767.6, which either 32767 or 32768 would round, and only the first fits in 16
      // bits.
      EXPECT_LE(std::fabs(rule - TavixRtcIlbcfix_kLpcAsymWin[n]), 1.0) << n;
    } else if (n > 220) {
      EXPECT_EQ(static_cast<int>(std::floor(32768.0 * std::cos(2 * M_PI * (n - 220) / 80) + 0.5)),
                TavixRtcIlbcfix_kLpcAsymWin[n]) << n;
    }
  }
  // At n = 220 the cosine rule gives 32768, one more than an int16_t holds, so the loop skips that
  // entry and the saturated value is checked here.
  EXPECT_EQ(32767, TavixRtcIlbcfix_kLpcAsymWin[220]);
  EXPECT_EQ(2571, TavixRtcIlbcfix_kLpcAsymWin[239]);
  EXPECT_EQ(1921610283, TavixRtcIlbcfix_kLpcLagWin[10]);
  EXPECT_EQ(11747, TavixRtcIlbcfix_kLpcChirpSyntDenum[10]);
  EXPECT_EQ(6, TavixRtcIlbcfix_kLpcChirpWeightDenum[10]);
}

TEST(IlbcLpc, SearchFindsExactVectorsAndKeepsTheLowerOfTies) {
  // Code vectors 0 and 2 are equally far from the target; 3 is the target.
  const int16_t cb[5 * 4] = {100, 200, 300, 400,  5000, 6000, 7000, 8000, 140, 200, 300, 400,
                             120, 200, 300, 400,  120, 200, 300, 400};
  int16_t out[4];
  int16_t index = -1;
  const int16_t tie[4] = {120, 200, 300, 400};
  // Vectors 0 and 2 are both 20 away in the first element, a squared distance of 400 each. The
  // search must replace its best only on a strictly smaller distance, or index 2 would come back.
  TavixRtcIlbcfix_Vq4(out, &index, cb, tie, 3);  // only vectors 0-2
  EXPECT_EQ(0, index);
  TavixRtcIlbcfix_Vq4(out, &index, cb, tie, 5);
  EXPECT_EQ(3, index) << "an exact match, the first of two";
  EXPECT_TRUE(std::equal(out, out + 4, tie));
  // Starting one value in, the 3-element stride makes vector 0 {200, 300, 400}, equal to the
  // target's last three. Six vectors use 18 of the 19 values left, so a larger count would read
  // past cb.
  TavixRtcIlbcfix_Vq3(out, &index, cb + 1, tie + 1, 6);  // 3-dim view of the same values
  EXPECT_EQ(0, index);
  // Four differences near pi: 4 * 25736^2 passes 2^31 and must not wrap.
  const int16_t far_cb[2 * 4] = {0, 0, 0, 0, 25000, 25000, 25000, 25000};
  const int16_t top[4] = {25736, 25736, 25736, 25736};
  // The distance to vector 0 is 2649366784, which as a signed 32-bit sum would be -1645600512 and
  // beat vector 1's true distance of 4 * 736^2 = 2166784. Index 1 therefore shows that the sum did
  // not wrap.
  TavixRtcIlbcfix_Vq4(out, &index, far_cb, top, 2);
  EXPECT_EQ(1, index);
}

// Two 20 ms frames: the second frame's last sub-block is the polynomial of
// its own quantised LSF, its first mixes 3/4 of the previous frame's.
TEST(IlbcLpc, ConsecutiveTwentyMsFrames) {
  Lcg g(404);
  IlbcEncoderState enc = EncoderState(20);
  IlbcDecoderState dec = DecoderState(20);
  int16_t synth[6 * 11], weight[6 * 11], dsynth[6 * 11];
  std::vector<int16_t> prev;
  for (int frame = 0; frame < 2; frame++) {
    const std::vector<int16_t> lsf = SortedLsf(g);
    std::vector<int16_t> deq = SortedLsf(g);
    TavixRtcIlbcfix_LsfCheck(deq.data(), 10, 1);
    TavixRtcIlbcfix_SimpleInterpolateLsf(synth, weight, lsf.data(), deq.data(), enc.lsfOld,
                                         enc.lsfDequantOld, 10, &enc);
    TavixRtcIlbcfix_DecoderInterpolateLsp(dsynth, deq.data(), 10, &dec);
    // The decoder is given only deq and its own history, so equality here means the encoder's
    // synthesis filters depend on nothing the decoder lacks. 44 is four sub-blocks of 11
    // coefficients; the arrays have room for six.
    EXPECT_TRUE(std::equal(synth, synth + 44, dsynth)) << "decoder filters equal the encoder's";
    EXPECT_TRUE(std::equal(deq.begin(), deq.end(), enc.lsfDequantOld));
    EXPECT_TRUE(std::equal(lsf.begin(), lsf.end(), enc.lsfOld));
    EXPECT_TRUE(std::equal(deq.begin(), deq.end(), dec.lsfDequantOld));
    // The mix needs a previous frame, and prev is still empty on the first pass.
    if (frame == 1) {
      int16_t own[11], first[11], mixed[10];
      TavixRtcIlbcfix_Lsf2Poly(own, deq.data());
      EXPECT_TRUE(std::equal(own, own + 11, synth + 33));
      // 12288 is 3/4 of 16384, and the weight falls on the first argument: 1000 in prev and 2000
      // in deq mix to 1250. Swapping the two vectors would test the wrong blend.
      TavixRtcIlbcfix_Interpolate(mixed, prev.data(), deq.data(), 12288, 10);
      TavixRtcIlbcfix_Lsf2Poly(first, mixed);
      EXPECT_TRUE(std::equal(first, first + 11, synth));
    }
    // A copy of its own is needed because the interpolation call has already overwritten
    // lsfDequantOld with the current set by the time the mix is checked.
    prev = deq;
  }
}

TEST(IlbcLpc, GoldenAnalysisSearchAndInterpolation) {
  {
    // The seed and the order of draws fix the golden values. An added, removed or reordered draw
    // changes the inputs after it, and the stored results no longer apply.
    Lcg g(5800);
    Values v;
    for (int n = 0; n < 300; n++) {
      int32_t r[11];
      // The unsigned shift by at least one clears the top bit, so r[0] is never negative, while
      // the later entries are shifted as signed values and may be.
      r[0] = static_cast<int32_t>(g.Next() >> (1 + Below(g, 20)));
      for (int i = 1; i < 11; i++) {
        const int32_t x = static_cast<int32_t>(g.Next());
        r[i] = x >> (1 + Below(g, 20));
      }
      TavixRtcIlbcfix_Window32W32(r, r, TavixRtcIlbcfix_kLpcLagWin, 11);
      golden::Append(&v, r, 11);
    }
    Check("window32w32", v);
  }
  for (int mode : {20, 30}) {
    IlbcEncoderState st = EncoderState(mode);
    Lcg g(5900 + mode);
    Values v;
    for (int n = 0; n < 40; n++) {
      // Frames 3, 13, 23 and 33 use shift 0 and take no draw from g, so the condition also decides
      // which draws later frames get.
      const int shift = n % 10 == 3 ? 0 : 1 + Below(g, 8);
      std::vector<int16_t> frame = golden::Colored16(6000 + n + mode, st.blockLength, shift);
      if (n == 7) std::fill(frame.begin(), frame.end(), 0);
      int16_t lsf[20];
      TavixRtcIlbcfix_SimpleLpcAnalysis(lsf, frame.data(), &st);
      golden::Append(&v, lsf, static_cast<size_t>(10 * st.lpcSetCount));
    }
    // The state runs through all 40 frames, and the final buffer is compared as well, so an error
    // in what is carried over shows even if it comes after the last analysis.
    golden::Append(&v, st.lpcBuffer, 300);
    Check(mode == 20 ? "lpc_analysis20" : "lpc_analysis30", v);
  }
  {
    Lcg g(6100);
    // The three splits lie end to end: 64 vectors of 3, 128 of 3 and 128 of 4, or 192 + 384 + 512
    // = 1088 values.
    std::vector<int16_t> cb(64 * 3 + 128 * 3 + 128 * 4);
    for (int16_t& x : cb) x = static_cast<int16_t>(Below(g, 25737));
    Values v;
    for (int n = 0; n < 200; n++) {
      std::vector<int16_t> target = SortedLsf(g);
      // The first three targets get code vector n of the first split as their leading values, so
      // that split has an exact match at a known index. Overwriting after SortedLsf leaves the
      // draw sequence unchanged.
      if (n < 3) std::copy(cb.begin() + 3 * n, cb.begin() + 3 * n + 3, target.begin());
      int16_t q[10], idx[3];
      TavixRtcIlbcfix_SplitVq(q, idx, target.data(), cb.data(), TavixRtcIlbcfix_kLsfDimCb,
                              TavixRtcIlbcfix_kLsfSizeCb);
      if (n < 3) {
        EXPECT_EQ(n, idx[0]);
      }
      golden::Append(&v, q, 10);
      golden::Append(&v, idx, 3);
    }
    Check("split_vq", v);
  }
  for (int mode : {20, 30}) {
    IlbcEncoderState enc = EncoderState(mode);
    IlbcDecoderState dec = DecoderState(mode);
    Lcg g(6200 + mode);
    Values v;
    const int blocks = mode == 20 ? 4 : 6;
    for (int n = 0; n < 30; n++) {
      std::vector<int16_t> lsf, deq;
      for (int s = 0; s < enc.lpcSetCount; s++) {
        const std::vector<int16_t> a = SortedLsf(g);
        lsf.insert(lsf.end(), a.begin(), a.end());
        std::vector<int16_t> b = SortedLsf(g);
        // Only the dequantised set goes through the LSF check before use; the unquantised one is
        // passed on as drawn.
        TavixRtcIlbcfix_LsfCheck(b.data(), 10, 1);
        deq.insert(deq.end(), b.begin(), b.end());
      }
      int16_t synth[66], weight[66], dsynth[66];
      TavixRtcIlbcfix_SimpleInterpolateLsf(synth, weight, lsf.data(), deq.data(), enc.lsfOld,
                                           enc.lsfDequantOld, 10, &enc);
      TavixRtcIlbcfix_DecoderInterpolateLsp(dsynth, deq.data(), 10, &dec);
      ASSERT_TRUE(std::equal(synth, synth + 11 * blocks, dsynth));
      golden::Append(&v, synth, static_cast<size_t>(11 * blocks));
      golden::Append(&v, weight, static_cast<size_t>(11 * blocks));
      golden::Append(&v, enc.lsfOld, 10);
      golden::Append(&v, enc.lsfDequantOld, 10);
    }
    Check(mode == 20 ? "interpolate_lsf20" : "interpolate_lsf30", v);
  }
}

// The trained codebook: the printed first vector first, every vector
// ascending inside the range the LSF check keeps, no two alike in a split.
TEST(IlbcLpc, TrainedCodebookKeepsItsShape) {
  EXPECT_EQ(TavixRtcIlbcfix_kLsfCb[0], 1273);
  EXPECT_EQ(TavixRtcIlbcfix_kLsfCb[1], 2238);
  EXPECT_EQ(TavixRtcIlbcfix_kLsfCb[2], 3696);
  const int16_t* cb = TavixRtcIlbcfix_kLsfCb;
  int values = 0;
  for (int s = 0; s < 3; s++) {
    const int dim = TavixRtcIlbcfix_kLsfDimCb[s], size = TavixRtcIlbcfix_kLsfSizeCb[s];
    std::vector<std::vector<int16_t>> seen;
    for (int j = 0; j < size; j++) {
      const int16_t* v = cb + j * dim;
      for (int e = 0; e < dim; e++) {
        EXPECT_GE(v[e], 82) << s << " " << j;
        EXPECT_LE(v[e], 25723) << s << " " << j;
        if (e) {
          EXPECT_LT(v[e - 1], v[e]) << s << " " << j;
        }
      }
      seen.emplace_back(v, v + dim);
    }
    // std::unique finds only neighbouring duplicates, so the vectors are sorted first. The sort
    // works on copies, since the table's own order gives the indices their meaning.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "split " << s;
    cb += dim * size;
    values += dim * size;
  }
  EXPECT_EQ(values, 1088);
}

// Quantisation gives code vectors whose indices dequantise to them, one or
// two sets; indices past a split's size read its last vector, never beyond.
TEST(IlbcLpc, QuantisedSetsDequantiseToTheirCodeVectors) {
  Lcg g(707);
  for (int sets = 1; sets <= 2; sets++) {
    for (int n = 0; n < 200; n++) {
      std::vector<int16_t> lsf = SortedLsf(g);
      if (sets == 2) {
        const std::vector<int16_t> b = SortedLsf(g);
        lsf.insert(lsf.end(), b.begin(), b.end());
      }
      int16_t q[20], idx[6], back[20];
      TavixRtcIlbcfix_SimpleLsfQ(q, idx, lsf.data(), static_cast<int16_t>(sets));
      TavixRtcIlbcfix_SimpleLsfDeQ(back, idx, static_cast<int16_t>(sets));
      ASSERT_TRUE(std::equal(q, q + 10 * sets, back));
      for (int k = 0; k < 3 * sets; k++) {
        EXPECT_GE(idx[k], 0);
        // With two sets, idx[3] to idx[5] belong to the same three splits again, hence k % 3.
        EXPECT_LT(idx[k], TavixRtcIlbcfix_kLsfSizeCb[k % 3]);
      }
    }
  }
  // Each index is out of range for its split: 64 is one past the first split's last vector, 63;
  // 500 reads vector 127 of the second; and -1 reads vector 0 of the third, which starts at 192 +
  // 384 = 576.
  const int16_t far[3] = {64, 500, -1};
  int16_t out[10];
  TavixRtcIlbcfix_SimpleLsfDeQ(out, far, 1);
  EXPECT_TRUE(std::equal(out, out + 3, TavixRtcIlbcfix_kLsfCb + 63 * 3));
  EXPECT_TRUE(std::equal(out + 3, out + 6, TavixRtcIlbcfix_kLsfCb + 192 + 127 * 3));
  EXPECT_TRUE(std::equal(out + 6, out + 10, TavixRtcIlbcfix_kLsfCb + 192 + 384));
}

// Whole frames' LPC coding against the reference: filters, indices and the
// LSF history after 40 frames of seeded speech-like noise (one silent).
TEST(IlbcLpc, GoldenFrameLpcCoding) {
  for (int mode : {20, 30}) {
    IlbcEncoderState st = EncoderState(mode);
    Values v;
    const int blocks = mode == 20 ? 4 : 6;
    for (int n = 0; n < 40; n++) {
      std::vector<int16_t> frame =
          golden::Colored16(6300 + n + mode, st.blockLength, n % 10 == 3 ? 0 : 1 + n % 7);
      if (n == 7) std::fill(frame.begin(), frame.end(), 0);
      int16_t synth[66], weight[66], idx[6];
      TavixRtcIlbcfix_LpcEncode(synth, weight, idx, frame.data(), &st);
      golden::Append(&v, synth, static_cast<size_t>(11 * blocks));
      golden::Append(&v, weight, static_cast<size_t>(11 * blocks));
      golden::Append(&v, idx, static_cast<size_t>(3 * st.lpcSetCount));
    }
    // No later frame uses the history left by the last one, so it is compared directly here;
    // otherwise a wrong final update would go unseen.
    golden::Append(&v, st.lsfOld, 10);
    golden::Append(&v, st.lsfDequantOld, 10);
    Check(mode == 20 ? "lpc_encode20" : "lpc_encode30", v);
  }
}

}  // namespace
