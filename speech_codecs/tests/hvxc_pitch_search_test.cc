// Supporting routines of the HVXC pitch candidate search: printed filters, the band
// filtering, the peak sort with its tie order, the ambiguity test and the scans.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

extern "C" {
#include "speech_codecs/hvxc/src/hvxc_pitch_search.h"
}

namespace {

// Both filters have 19 taps, symmetric about index 9. The high-pass taps are the low-pass taps
// times about 0.853 with alternating signs, which moves the pass band from the bottom of the
// spectrum to the top. A change to one table should therefore be checked against the other.
TEST(HvxcPitchSearchTest, PrintedFiltersAndLagWindow) {
  const float lpf[] = {0.001991f, 0, -0.006003f, -0.016366f, -0.020612f, 0, 0.057490f,
                       0.141337f, 0.217772f, 0.248785f};
  const float hpf[] = {-0.001699f, 0, 0.005123f, -0.013965f, 0.017588f, 0, -0.049056f,
                       0.120602f, -0.185824f, 0.212287f};
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(kHvxcLpfPiPer4[k], lpf[k]) << k;
    EXPECT_EQ(kHvxcLpfPiPer4[18 - k], lpf[k]) << k;  // symmetric
    EXPECT_EQ(kHvxcHpfPi1Per4[k], hpf[k]) << k;
    EXPECT_EQ(kHvxcHpfPi1Per4[18 - k], hpf[k]) << k;
  }
  // The window falls as a Gaussian: its logarithm grows with the square of the lag, so the value
  // at lag 10 is the value at lag 1 to the power 100, 0.9994438^100 = 0.9459.
  EXPECT_EQ(kHvxcPitchLagWindow[0], 1.0f);
  EXPECT_EQ(kHvxcPitchLagWindow[1], 0.9994438f);
  EXPECT_EQ(kHvxcPitchLagWindow[10], 0.9458861f);
}

TEST(HvxcPitchSearchTest, BandFiltersSplitTheSpectrum) {
  // Centred filtering of a unit impulse gives the taps; a tone at pi/8 passes the
  // low-pass and not the high-pass, one at 7 pi/8 the reverse (the high-pass keeps
  // only the top quarter of the band).
  std::vector<float> x(256, 0.0f), y(256);
  // With the impulse at 100 the taps land on 91 to 109, centred on it, so the filter adds no
  // delay. The comparison can be exact because all other input samples are zero.
  x[100] = 1.0f;
  ASSERT_EQ(HvxcBandFilter(x.data(), y.data(), kHvxcBandLow), 0);
  for (int k = 0; k < 19; ++k) EXPECT_EQ(y[91 + k], kHvxcLpfPiPer4[k]) << k;
  ASSERT_EQ(HvxcBandFilter(x.data(), y.data(), kHvxcBandNone), 0);
  EXPECT_EQ(y, x);
  // Unknown modes are refused with -1. The mode constants are not a plain 0, 1, 2 run, since those
  // three values are refused here.
  for (int mode : {0, 1, 2, 4, 5, 6, 7, 8, 11, -1}) {
    EXPECT_EQ(HvxcBandFilter(x.data(), y.data(), mode), -1) << mode;
  }
  struct {
    double w;
    int mode;
    bool passes;
  } cases[] = {{M_PI / 8, kHvxcBandLow, true},  {M_PI / 8, kHvxcBandHigh, false},
               {M_PI / 2, kHvxcBandHigh, false}, {0.875 * M_PI, kHvxcBandLow, false},
               {0.875 * M_PI, kHvxcBandHigh, true}};
  for (const auto& c : cases) {
    for (int n = 0; n < 256; ++n) x[n] = float(std::cos(c.w * n));
    ASSERT_EQ(HvxcBandFilter(x.data(), y.data(), c.mode), 0);
    float peak = 0;
    // The first and last 20 samples are skipped because the filter reaches 9 samples to each side
    // and would run past the window there.
    for (int n = 20; n < 236; ++n) peak = std::max(peak, std::fabs(y[n]));
    if (c.passes) {
      // The bound is 0.75 and not close to 1 because the high-pass has a gain of only about 0.853
      // even at pi.
      EXPECT_GT(peak, 0.75f) << c.w << " " << c.mode;
    } else {
      EXPECT_LT(peak, 0.05f) << c.w << " " << c.mode;
    }
  }
}

// The values have only 16 levels, so ties are common, while each lag is unique and identifies its
// element. A lag that moved apart from its value would change the set of pairs.
TEST(HvxcPitchSearchTest, SortFallingCarriesLags) {
  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    const int n = int(rng() % 128) + 1;
    std::vector<float> v(n), lag(n);
    for (int i = 0; i < n; ++i) {
      v[i] = float(rng() % 16);  // many ties
      lag[i] = float(21 + i);
    }
    std::vector<std::pair<float, float>> want;
    for (int i = 0; i < n; ++i) want.push_back({v[i], lag[i]});
    // Both bounds are inclusive, hence n - 1.
    sort2(v.data(), 0, n - 1, lag.data());
    for (int i = 1; i < n; ++i) ASSERT_GE(v[i - 1], v[i]);
    std::vector<std::pair<float, float>> got;
    for (int i = 0; i < n; ++i) got.push_back({v[i], lag[i]});
    // Ordering both lists as pairs removes the order among ties, which this part does not fix;
    // only the pairing is compared.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got, want);  // every lag stayed with its value
  }
  // Already falling, all equal and a single element are left as they are.
  float v[] = {5, 5, 5}, l[] = {1, 2, 3};
  sort2(v, 0, 2, l);
  EXPECT_EQ(l[0], 2);  // the middle pivot goes first among equals
  float s[] = {7}, sl[] = {9};
  sort2(s, 0, 0, sl);
  EXPECT_EQ(sl[0], 9);
}

// Two lags are ambiguous when one is near twice or three times the other, whichever is larger. The
// pair 55.4 and 55.6 brackets the lower edge for twice: 100 / 55.4 = 1.805 counts and 100 / 55.6 =
// 1.799 does not. Equal lags and zero lags are not ambiguous.
TEST(HvxcPitchSearchTest, AmbiguityTest) {
  struct {
    float a, b;
    int want;
  } cases[] = {{100, 50, 1}, {100, 33, 1}, {100, 70, 0}, {100, 200, 1}, {100, 300, 1},
               {100, 100, 0}, {100, 55.4f, 1}, {100, 55.6f, 0}, {0, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(Ambiguous(c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST(HvxcPitchSearchTest, ScansNearAPitch) {
  std::vector<float> r(512, 0.0f);
  r[0] = 100;
  r[40] = 50;
  r[80] = 40;
  r[120] = 5;
  const float lags[] = {40, 80, 120}, values[] = {50, 40, 5};
  float lag = -1, rec[5] = {-1, -1, -1, -1, -1};
  // The peak at 80 is the one near 78. The record takes its lag, but rec[2] is the best peak's 50
  // / 100 and not the 40 / 100 of the peak that was found.
  EXPECT_EQ(ScanPeakPos(&lag, 3, lags, values, r.data(), rec, 78), 1);
  EXPECT_EQ(lag, 80);
  EXPECT_EQ(rec[0], 80);
  EXPECT_EQ(rec[1], 50.0f / 40.0f);
  EXPECT_EQ(rec[2], 0.5f);
  lag = -1;
  // 60 lies 20 away from both 40 and 80, too far for either. A failed scan returns 0 and leaves
  // lag and record as they were, so a caller must look at the return value.
  EXPECT_EQ(ScanPeakPos(&lag, 3, lags, values, r.data(), rec, 60), 0);
  EXPECT_EQ(lag, -1);
  EXPECT_EQ(rec[0], 80);  // unchanged
  EXPECT_EQ(ScanPeakPos(&lag, 0, lags, values, r.data(), rec, 40), 0);

  // For 70.5 the range is 57.1 to 84.6, which holds only 80. When no peak qualifies, the result is
  // the given pitch with its fraction cut off.
  EXPECT_EQ(p_scan(3, lags, r.data(), 70.5f), 80);   // 0.81 p < 80 < 1.2 p
  EXPECT_EQ(p_scan(3, lags, r.data(), 110.7f), 110); // 120's r / r[0] is below 0.1
  EXPECT_EQ(p_scan(3, lags, r.data(), 200.9f), 200); // nothing near
  EXPECT_EQ(p_scan(0, lags, r.data(), 64.2f), 64);
  // With a zero r[0] the two scans differ: p_scan gives 0 instead of falling back to the given
  // pitch, while ScanPeakPos still finds its peak and records a normalised value of 0.
  r[0] = 0;
  EXPECT_EQ(p_scan(3, lags, r.data(), 70.5f), 0);
  lag = -1;
  EXPECT_EQ(ScanPeakPos(&lag, 3, lags, values, r.data(), rec, 40), 1);
  EXPECT_EQ(rec[2], 0.0f);  // no division by a zero r[0]
}

TEST(HvxcPitchSearchTest, NeighbourRecordsAge) {
  float rec[3][kHvxcNgbFields] = {{1, 1, 1, 1, 1}, {2, 2, 2, 2, 2}, {3, 3, 3, 3, 3}};
  // Each record takes the contents of the next, so 1, 2, 3 becomes 2, 3, 3. The newest slot keeps
  // its old contents until something overwrites it, and a single record has nothing to take over.
  shift_ngbPrm(3, rec);
  EXPECT_EQ(rec[0][0], 2);
  EXPECT_EQ(rec[1][4], 3);
  EXPECT_EQ(rec[2][2], 3);
  shift_ngbPrm(1, rec);
  EXPECT_EQ(rec[0][0], 2);
}

}  // namespace

extern "C" {
#include "speech_codecs/hvxc/src/hvxc_common.h"
}
#include "speech_codecs/hvxc/testdata/hvxc_bits.h"
#include "speech_codecs/hvxc/testdata/hvxc_golden.h"

namespace {

TEST(HvxcPitchSearchTest, PeaksMatchReference) {
  float coef[256];
  IPC_makeCoef(coef, 256);
  for (int w = 0; w < kGoldPeakWindows; ++w) {
    float r[512], lags[kHvxcMaxPeaks], values[kHvxcMaxPeaks];
    unsigned stops = 0;
    const int n = HvxcPitchPeaks(kGoldPeakIn + 256 * w, coef, kGoldPeakModes[w], r, lags, values,
                                 &stops);
    // An equal count is required before the lists are compared, since only the first n entries of
    // each 128-entry row are looked at.
    ASSERT_EQ(n, kGoldPeakCount[w]) << w;
    hvxc_test::ExpectSameBits(kGoldPeakR + 512 * w, r, 512, "autocorrelation");
    hvxc_test::ExpectSameBits(kGoldPeakLags + 128 * w, lags, size_t(n), "lags");
    hvxc_test::ExpectSameBits(kGoldPeakValues + 128 * w, values, size_t(n), "values");
    // These hold whatever the reference says: lags stay in the search range and values fall, so
    // index 0 is the best peak.
    for (int i = 0; i < n; ++i) {
      EXPECT_GE(lags[i], kHvxcPeakLagMin);
      EXPECT_LE(lags[i], kHvxcPeakLagMax);
      if (i > 0) {
        EXPECT_GE(values[i - 1], values[i]);
      }
    }
  }
}

TEST(HvxcPitchSearchTest, QuietWindowHasNoPeaksAndPulsesShowTheirPeriod) {
  float coef[256];
  IPC_makeCoef(coef, 256);
  float r[512], lags[kHvxcMaxPeaks], values[kHvxcMaxPeaks];
  std::vector<float> x(256, 3.0f);  // energy 2304 < 4096
  // r is uninitialised here, so the zeros checked next show that a quiet window still has all 512
  // values written.
  EXPECT_EQ(HvxcPitchPeaks(x.data(), coef, kHvxcBandLow, r, lags, values, nullptr), 0);
  for (float v : r) EXPECT_EQ(v, 0.0f);
  // The window is still the quiet one, so a bad mode gives -1 even where a valid mode would give 0
  // peaks.
  EXPECT_EQ(HvxcPitchPeaks(x.data(), coef, 4, r, lags, values, nullptr), -1);
  // A pulse train of period 57 through the low-pass: the best peak is at 57.
  std::fill(x.begin(), x.end(), 0.0f);
  // The pulses fall at 10, 67, 124, 181 and 238. Four pairs are 57 apart but only three are 114
  // apart, which is why the period beats its multiples.
  for (int n = 10; n < 256; n += 57) x[n] = 8000;
  const int n = HvxcPitchPeaks(x.data(), coef, kHvxcBandLow, r, lags, values, nullptr);
  ASSERT_GT(n, 0);
  EXPECT_EQ(lags[0], 57.0f);
}

}  // namespace

namespace {

// One candidate of a hand-made window. The lag also serves as an index into the autocorrelation,
// so it must be a whole number within that array.
struct Peak {
  float lag, value;
};

// An analysed window with r[0] = r0 and the given peaks, already in falling order.
HvxcPitchResult Analysed(float r0, std::vector<Peak> peaks) {
  HvxcPitchResult res = {};
  res.r[0] = r0;
  res.npeaks = int(peaks.size());
  for (size_t i = 0; i < peaks.size(); ++i) {
    res.lags[i] = peaks[i].lag;
    res.values[i] = peaks[i].value;
    // The height goes into the autocorrelation as well as the peak list, so a rule sees the same
    // figure whichever of the two it reads.
    res.r[int(peaks[i].lag)] = peaks[i].value;
  }
  return res;
}

TEST(HvxcPitchSearchTest, DecisionRules) {
  // Each case gives a window, the previous frame's lag and normalised value, the level and the two
  // global pitches, then the expected decision. Two cases differ only in the best peak: 0.2
  // against 0.19 moves to the lag nearer the previous one, while 0.23 against 0.2 stays.
  struct Case {
    const char* what;
    float r0;
    std::vector<Peak> peaks;
    float prev_lag, prev_norm, level, g, g_prev;
    // The expected ratio is the chosen peak's value over the other's, so it drops below 1 when the
    // choice leaves the best peak: 0.48 / 0.5 for lag 80. It is 2 where there is no second peak to
    // compare. The norm stays the best peak's, 0.5 in that case.
    float lag, ratio, norm;
  } cases[] = {
      {"strongly periodic takes the best peak", 1, {{50, 0.8f}, {100, 0.7f}}, 80, 0.5f, 500, 0, 0,
       50, 0.8f / 0.7f, 0.8f},
      {"single peak: ratio 2", 1, {{50, 0.7f}}, 80, 0.5f, 500, 0, 0, 50, 2.0f, 0.7f},
      {"octave ambiguity follows the previous lag", 1, {{40, 0.5f}, {80, 0.48f}}, 78, 0.5f, 1500, 80,
       0, 80, 0.48f / 0.5f, 0.5f},
      {"ambiguous, no global pitch: nearer the previous lag", 1, {{40, 0.2f}, {80, 0.19f}}, 78, 0.5f,
       2000, 0, 0, 80, 0.19f / 0.2f, 0.2f},
      {"ambiguous, no global pitch, clear best peak stays", 1, {{40, 0.23f}, {80, 0.2f}}, 78, 0.5f,
       2000, 0, 0, 40, 0.23f / 0.2f, 0.23f},
      {"weak frame follows the previous lag", 1, {{100, 0.05f}, {62, 0.04f}}, 60, 0.5f, 500, 0, 0,
       62, 0.04f / 0.05f, 0.05f},
      {"weak frame, nothing near the previous lag", 1, {{100, 0.05f}}, 60, 0.5f, 500, 0, 0, 0, 2.0f,
       0},
      {"no history: scan near the global pitch", 1, {{100, 0.2f}, {61, 0.1f}}, 0, 0, 500, 62, 0, 61,
       2.0f, 0.2f},
      {"no peaks", 1, {}, 0, 0, 500, 0, 0, 0, 2.0f, 0},
      {"zero autocorrelation: the global pitch, value 0", 0, {}, 70, 0.2f, 500, 57.6f, 0, 57, 2.0f,
       0},
      {"zero autocorrelation after a voiced frame: no lag", 0, {}, 70, 0.5f, 500, 57.6f, 0, 0, 2.0f,
       0},
  };
  for (const auto& c : cases) {
    HvxcPitchResult res = Analysed(c.r0, c.peaks);
    // The records use the field order ScanPeakPos writes: lag, ratio, normalised value.
    float cur[5] = {}, prev[5] = {c.prev_lag, 1, c.prev_norm, 0, 0};
    HvxcPitchDecide(&res, cur, prev, c.level, c.g, c.g_prev);
    EXPECT_EQ(res.lag, c.lag) << c.what;
    EXPECT_FLOAT_EQ(res.ratio, c.ratio) << c.what;
    EXPECT_FLOAT_EQ(res.norm, c.norm) << c.what;
  }
}

TEST(HvxcPitchSearchTest, QuietWindowTakesTheGlobalPitch) {
  float coef[256];
  IPC_makeCoef(coef, 256);
  std::vector<float> x(256, 3.0f);
  HvxcPitchResult res;
  float cur[5] = {}, prev[5] = {60, 1, 0.2f, 0, 0};
  // The energy is 256 * 9 = 2304, below the 4096 limit, so there are no peaks and the
  // autocorrelation is zero. With a previous normalised value of only 0.2 the global pitch 57.6 is
  // taken, cut to 57.
  ASSERT_EQ(GetPitchNFD(x.data(), coef, kHvxcBandHigh, cur, prev, &res, 100, 57.6f, 0, nullptr), 0);
  EXPECT_EQ(res.npeaks, 0);
  EXPECT_EQ(res.lag, 57.0f);
  EXPECT_EQ(res.norm, 0.0f);
  EXPECT_EQ(GetPitchNFD(x.data(), coef, 5, cur, prev, &res, 100, 57.6f, 0, nullptr), -1);
}

}  // namespace

namespace {

TEST(HvxcPitchSearchTest, DecisionsMatchReference) {
  int took_other = 0, no_lag = 0;
  for (int k = 0; k < kGoldDecideCases; ++k) {
    // Row layout: peak count, r[0], up to six lags from index 2, up to six values from index 8,
    // then previous lag, previous normalised value, level and the two global pitches.
    const float* in = kGoldDecideIn + kGoldDecideRow * k;
    std::vector<Peak> peaks;
    for (int i = 0; i < int(in[0]); ++i) peaks.push_back({in[2 + i], in[8 + i]});
    HvxcPitchResult res = Analysed(in[1], peaks);
    float cur[5] = {}, prev[5] = {in[14], 1, in[15], 0, 0};
    HvxcPitchDecide(&res, cur, prev, in[16], in[17], in[18]);
    const float got[3] = {res.lag, res.ratio, res.norm};
    hvxc_test::ExpectSameBits(kGoldDecideOut + 3 * k, got, 3, "decision");
    // A dropped lag is counted separately below, and a row without peaks has no best peak to
    // leave.
    if (!peaks.empty() && res.lag != 0 && res.lag != peaks[0].lag) took_other++;
    if (res.lag == 0) no_lag++;
  }
  // The seeded cases reach the rules that move off the best peak and drop the lag.
  EXPECT_GT(took_other, 10);
  EXPECT_GT(no_lag, 10);
}

}  // namespace
