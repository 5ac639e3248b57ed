// LPC parameter conversions and the upper band's vector quantisation.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_float/isac.h"

namespace {

// A random stable polynomial of the order: its reflection coefficients lie
// inside the unit interval.
std::vector<double> StablePoly(std::mt19937* rng, int order, std::vector<double>* rc_out) {
  std::uniform_real_distribution<double> rc(-0.95, 0.95);
  std::vector<double> k(order);
  // Staying within 0.95 keeps the step-down well conditioned: it divides by 1 - k^2 at each stage,
  // here at least 1 - 0.9025 = 0.0975.
  for (double& v : k) v = rc(*rng);
  std::vector<double> a(order + 1);
  TavixRtcIsac_Rc2Poly(k.data(), order, a.data());
  // Callers that need only the polynomial pass nullptr. The result has order + 1 entries with a
  // leading 1, which several tests overwrite with a gain or drop.
  if (rc_out) *rc_out = k;
  return a;
}

// The step-up recursion against a direct product of its stages
// A_{m+1}(z) = A_m(z) + k z^-(m+1) A_m(1/z); the step-down inverts it.
TEST(IsacLpc, ReflectionCoefficientsAndPolynomialsInvertEachOther) {
  std::mt19937 rng(114);
  for (int order : {1, 2, 4, 6, 12}) {
    for (int trial = 0; trial < 50; ++trial) {
      std::vector<double> k;
      const std::vector<double> a = StablePoly(&rng, order, &k);
      // Grows one stage per reflection coefficient. For k = {k0, k1} it goes {1}, {1, k0}, {1, k0
      // + k1 * k0, k1}, so the last coefficient is the last reflection coefficient. That is where
      // the step-down starts.
      std::vector<double> direct = {1.0};
      for (int m = 0; m < order; ++m) {
        std::vector<double> next(m + 2, 0.0);
        for (int i = 0; i <= m; ++i) next[i] += direct[i];
        for (int i = 0; i <= m; ++i) next[m + 1 - i] += k[m] * direct[i];
        direct = next;
      }
      for (int i = 0; i <= order; ++i) {
        ASSERT_NEAR(direct[i], a[i], 1e-12) << order;
      }
      std::vector<double> back(order);
      TavixRtcIsac_Poly2Rc(a.data(), order, back.data());
      for (int i = 0; i < order; ++i) {
        // Looser than the 1e-12 above, because the step-down's divisions magnify rounding errors
        // from stage to stage, up to twelve times over.
        ASSERT_NEAR(k[i], back[i], 1e-9) << order << " " << i;
      }
    }
  }
}

TEST(IsacLpc, LogAreaRatiosOfLimitedCoefficients) {
  // The ratio is log((1 + k) / (1 - k)): 0.5 gives log(1.5 / 0.5) = log(3). Inputs at or past 1 in
  // magnitude count as 0.9999 with their sign, so 1.0 and 2.0 both give log(1.9999 / 0.0001),
  // about 9.9, and a NaN counts as 0.
  const double rc[] = {0.0, 0.5, -0.5, 0.9999, 1.0, -1.0, 2.0, std::nan("")};
  const double want[] = {0.0, std::log(3.0), -std::log(3.0), std::log(1.9999 / 0.0001),
                         std::log(1.9999 / 0.0001), -std::log(1.9999 / 0.0001),
                         std::log(1.9999 / 0.0001), 0.0};
  double lar[8], back[8];
  TavixRtcIsac_Rc2Lar(rc, lar, 8);
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(std::isfinite(lar[i])) << i;
    EXPECT_NEAR(want[i], lar[i], 1e-9) << i;
  }
  // Only the first four can come back. The others were limited or replaced on the way in, so their
  // original values are gone.
  TavixRtcIsac_Lar2Rc(lar, back, 4);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(rc[i], back[i], 1e-12);
  // A polynomial whose last coefficient is 1 (unstable) still converts.
  const double a[] = {1.0, 0.3, 1.0};
  double k[2];
  // The last coefficient is k[1] itself. Unlimited, it would make the next stage divide by 1 - 1 =
  // 0; held at 0.9999 it leaves k[0] finite.
  TavixRtcIsac_Poly2Rc(a, 2, k);
  EXPECT_TRUE(std::isfinite(k[0]));
  EXPECT_EQ(0.9999, k[1]);
}

TEST(IsacLpc, PolyToLarAndBackKeepsPolynomialsAndGains) {
  std::mt19937 rng(6);
  std::vector<double> lo, hi;
  for (int j = 0; j < 6; ++j) {
    std::vector<double> l = StablePoly(&rng, 12, nullptr), h = StablePoly(&rng, 6, nullptr);
    // Coefficient 0 carries the subframe's gain in place of the implied 1. The gains differ
    // between bands and subframes, so a swapped band or a wrong stride shows up in the
    // comparisons.
    l[0] = 0.01 * (j + 1);
    h[0] = 3.0 + j;
    lo.insert(lo.end(), l.begin(), l.end());
    hi.insert(hi.end(), h.begin(), h.end());
  }
  // The conversion works on copies because it resets coefficient 0 to 1. The 120 outputs are six
  // subframes of 20: low gain, high gain, then 12 low and 6 high log area ratios.
  std::vector<double> lo2 = lo, hi2 = hi, lars(120);
  TavixRtcIsac_Poly2Lar(lo2.data(), 12, hi2.data(), 6, 6, lars.data());
  for (int j = 0; j < 6; ++j) {
    EXPECT_EQ(1.0, lo2[13 * j]);
    EXPECT_EQ(1.0, hi2[7 * j]);
    EXPECT_EQ(lo[13 * j], lars[20 * j]);
    EXPECT_EQ(hi[7 * j], lars[20 * j + 1]);
  }
  std::vector<double> lo3(78, 0.0), hi3(42, 0.0);
  TavixRtcIsac_Lar2Poly(lars.data(), lo3.data(), 12, hi3.data(), 6, 6);
  // Compares whole polynomials, gains included: the way back puts each gain into coefficient 0
  // again.
  for (int i = 0; i < 78; ++i) ASSERT_NEAR(lo[i], lo3[i], 1e-9) << i;
  for (int i = 0; i < 42; ++i) ASSERT_NEAR(hi[i], hi3[i], 1e-9) << i;
}

TEST(IsacLpcUpperBand, InterpolationRunsFromOneVectorToTheNext) {
  // Two vectors of four log area ratios, the start and end of the interpolation. Each output
  // polynomial has order 4 and so takes five doubles.
  const double lars[8] = {0.4, -0.2, 0.1, 0.05, -0.6, 0.3, 0.0, 0.2};
  double out[6 * 5];
  TavixRtcIsac_Lar2PolyInterpolUB(lars, out, 6);
  for (int i = 0; i < 6; ++i) {
    double rc[4], lar[4];
    TavixRtcIsac_Poly2Rc(out + 5 * i, 4, rc);
    TavixRtcIsac_Rc2Lar(rc, lar, 4);
    for (int k = 0; k < 4; ++k) {
      // The interpolation is linear in log area ratios, not in coefficients, hence the conversion
      // back before comparing. Polynomial 0 matches the first vector and polynomial 5 the second;
      // for k = 0 and i = 2 the value is 0.4 + 2 * (-0.6 - 0.4) / 5 = 0.
      EXPECT_NEAR(lars[k] + i * (lars[4 + k] - lars[k]) / 5.0, lar[k], 1e-9);
    }
    EXPECT_EQ(1.0, out[5 * i]);
  }
  double one[5];
  TavixRtcIsac_Lar2PolyInterpolUB(lars, one, 1);  // no division by zero
  for (double v : one) EXPECT_TRUE(std::isfinite(v));
}

// Every operation takes only 12 or 16; any other leaves its output alone.
TEST(IsacLpcUpperBand, OtherBandwidthsAreRefused) {
  for (int bw : {0, 8, 13, 24, -16}) {
    // The 7.0 and 9 are markers: all calls share these buffers, so a single write by one of them
    // breaks the comparisons at the end of the loop.
    std::vector<double> in(16, 0.5), out(16, 7.0);
    std::vector<int> idx(16, 9);
    EXPECT_EQ(-1, TavixRtcIsac_RemoveLarMean(out.data(), bw));
    EXPECT_EQ(-1, TavixRtcIsac_AddLarMean(out.data(), bw));
    EXPECT_EQ(-1, TavixRtcIsac_DecorrelateIntraVec(in.data(), out.data(), bw));
    EXPECT_EQ(-1, TavixRtcIsac_CorrelateIntraVec(in.data(), out.data(), bw));
    EXPECT_EQ(-1, TavixRtcIsac_DecorrelateInterVec(in.data(), out.data(), bw));
    EXPECT_EQ(-1, TavixRtcIsac_CorrelateInterVec(in.data(), out.data(), bw));
    EXPECT_EQ(-1, TavixRtcIsac_QuantizeUncorrLar(out.data(), idx.data(), bw));
    EXPECT_EQ(-1, TavixRtcIsac_DequantizeLpcParam(idx.data(), out.data(), bw));
    EXPECT_EQ(-1, TavixRtcIsac_Poly2LarUB(out.data(), bw));
    EXPECT_EQ(std::vector<double>(16, 7.0), out);
    EXPECT_EQ(std::vector<int>(16, 9), idx);
  }
}

TEST(IsacLpcUpperBand, QuantiserEndsAndPoints) {
  struct Case {
    int bandwidth;
    int values;
    double first_left;
    int first_levels;
    int last_levels;
  };
  // The 8 values are two vectors of four and the 16 are four. Level counts vary with position, so
  // the top index is checked at both the first and the last value.
  const Case cases[] = {{12, 8, -0.9, 13, 48}, {16, 16, -0.825, 13, 70}};
  for (const Case& c : cases) {
    // With a step of 0.15, mid lies 0.07 above level 3 of the first value, just inside the half
    // step of 0.075. At 12 that is -0.38, which must round to -0.45.
    std::vector<double> low(c.values, -1e9), high(c.values, 1e9), mid(c.values, c.first_left + 0.15 * 3 + 0.07);
    std::vector<int> idx(c.values);
    // The quantiser writes the index and also replaces its input with the reconstructed value,
    // which the checks on low and mid rely on.
    ASSERT_EQ(0, TavixRtcIsac_QuantizeUncorrLar(low.data(), idx.data(), c.bandwidth));
    for (int i : idx) EXPECT_EQ(0, i);
    EXPECT_DOUBLE_EQ(c.first_left, low[0]);
    ASSERT_EQ(0, TavixRtcIsac_QuantizeUncorrLar(high.data(), idx.data(), c.bandwidth));
    EXPECT_EQ(c.first_levels - 1, idx[0]);
    EXPECT_EQ(c.last_levels - 1, idx[c.values - 1]);
    ASSERT_EQ(0, TavixRtcIsac_QuantizeUncorrLar(mid.data(), idx.data(), c.bandwidth));
    EXPECT_EQ(3, idx[0]);
    EXPECT_NEAR(c.first_left + 0.45, mid[0], 1e-12);
    std::vector<double> back(c.values);
    ASSERT_EQ(0, TavixRtcIsac_DequantizeLpcParam(idx.data(), back.data(), c.bandwidth));
    // Exact equality is intended: the encoder continues from the values the quantiser left in
    // place, so the decoder's must be the same doubles.
    EXPECT_EQ(mid, back);
  }
  std::vector<double> nan(8, std::nan(""));
  std::vector<int> idx(8, 5);
  ASSERT_EQ(0, TavixRtcIsac_QuantizeUncorrLar(nan.data(), idx.data(), 12));
  // Converting a NaN to an integer is undefined in C++, so it needs a defined index. The initial 5
  // shows that 0 was really written.
  EXPECT_EQ(0, idx[0]);
}

// Decorrelating then correlating gives the vectors back (the printed
// matrices are orthogonal to their printed precision); so do the means.
TEST(IsacLpcUpperBand, TransformsInvertEachOther) {
  std::mt19937 rng(16);
  std::normal_distribution<double> n(0.0, 1.0);
  for (int bw : {12, 16}) {
    const int values = bw == 12 ? 8 : 16;
    std::vector<double> x(16), y(16), z(16), y2(16), x2(16);
    for (double& v : x) v = n(rng);
    // The mean is removed in place, so the original is kept for the comparison. The inverse steps
    // then run in reverse order: between vectors, within vectors, mean.
    std::vector<double> x0 = x;
    ASSERT_EQ(0, TavixRtcIsac_RemoveLarMean(x.data(), bw));
    ASSERT_EQ(0, TavixRtcIsac_DecorrelateIntraVec(x.data(), y.data(), bw));
    ASSERT_EQ(0, TavixRtcIsac_DecorrelateInterVec(y.data(), z.data(), bw));
    ASSERT_EQ(0, TavixRtcIsac_CorrelateInterVec(z.data(), y2.data(), bw));
    ASSERT_EQ(0, TavixRtcIsac_CorrelateIntraVec(y2.data(), x2.data(), bw));
    ASSERT_EQ(0, TavixRtcIsac_AddLarMean(x2.data(), bw));
    for (int i = 0; i < values; ++i) EXPECT_NEAR(x0[i], x2[i], 1e-4) << bw << " " << i;
  }
  double g[6], y[6], g2[6];
  for (double& v : g) v = std::exp(n(rng));
  const std::vector<double> g0(g, g + 6);
  TavixRtcIsac_ToLogDomainRemoveMean(g);
  TavixRtcIsac_DecorrelateLPGain(g, y);
  TavixRtcIsac_CorrelateLpcGain(y, g2);
  TavixRtcIsac_AddMeanToLinearDomain(g2);
  // The tolerance scales with the gain because an error added in the log domain becomes a factor
  // in the linear one.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(g0[i], g2[i], 1e-4 * g0[i]);
}

TEST(IsacLpcUpperBand, GainQuantiser) {
  // The inputs cover both ends, an interior cell, a value too large for an integer and a NaN. The
  // third is 0.04 above level 7 of a grid from -1.2 in steps of 0.1, so it becomes -0.5. The top
  // index depends on the position: 19 for the second gain, 76 for the fifth.
  double y[6] = {-100, 100, -1.2 + 0.1 * 7 + 0.04, 0, 1e300, std::nan("")};
  int idx[6];
  TavixRtcIsac_QuantizeLpcGain(y, idx);
  const int want[6] = {0, 19, 7, 22, 76, 0};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(want[k], idx[k]) << k;
  double back[6];
  TavixRtcIsac_DequantizeLpcGain(idx, back);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(y[k], back[k]);
  EXPECT_NEAR(-1.2 + 0.7, y[2], 1e-12);
  // A zero gain is raised before its logarithm.
  double zero[6] = {0, 0, 0, 0, 0, 0};
  TavixRtcIsac_ToLogDomainRemoveMean(zero);
  // Subtracting a mean of -3.3822 adds 3.3822, so the floor of 1e-10 comes out near -19.64.
  for (double v : zero) EXPECT_NEAR(std::log(1e-10) + 3.3822, v, 1e-9);
}

// The decoder rebuilds what the encoder quantised: the interpolated
// polynomials, with the gains in coefficient 0.
TEST(IsacLpcUpperBand, CodedShapeAndGainsRoundTrip) {
  std::mt19937 rng(118);
  std::uniform_real_distribution<double> gain(1e-4, 50.0);
  for (int trial = 0; trial < 100; ++trial) {
    const int bw = trial % 2 ? 16 : 12;
    const int vectors = bw == 12 ? 2 : 4;
    const int sets = bw == 12 ? 1 : 2;
    std::vector<double> v;
    for (int i = 0; i < vectors; ++i) {
      const std::vector<double> a = StablePoly(&rng, 4, nullptr);
      // The leading 1 is dropped, leaving four coefficients per vector as the encoder takes them.
      v.insert(v.end(), a.begin() + 1, a.end());
    }
    IsacBitstream s;
    TavixRtcIsac_ResetBitstream(&s);
    std::vector<double> polys(13 * 5, 0.0);
    std::vector<int> idx(16);
    ASSERT_EQ(0, TavixRtcIsac_EncodeLpcUB(v.data(), &s, polys.data(), bw, idx.data()));
    std::vector<double> gains(12);
    for (double& g : gains) g = trial == 0 ? 0.0 : gain(rng);
    for (int set = 0; set < sets; ++set) {
      int gidx[6];
      // The gains are replaced by their quantised values, which the expected polynomials below
      // use. They follow the shape in the stream, and the decoder reads in that order.
      TavixRtcIsac_EncodeLpcGainUb(gains.data() + 6 * set, &s, gidx);
    }
    const int length = TavixRtcIsac_EncTerminate(&s);
    // At 16 there are 13 interpolated polynomials but only 12 gains, so polynomial 0 gets none and
    // the gains fill 1 to 12. At 12 the six gains match the six polynomials.
    const int first = bw == 12 ? 0 : 1;
    for (int i = 0; i < 6 * sets; ++i) polys[5 * (first + i)] = gains[i];

    IsacBitstream d;
    TavixRtcIsac_CopyPayload(&d, s.stream, length);
    std::vector<double> got(13 * 5, 0.0);
    ASSERT_EQ(0, TavixRtcIsac_DecodeInterpolLpcUb(&d, got.data(), bw));
    const int count = bw == 12 ? 6 : 13;
    for (int i = 0; i < 5 * count; ++i) {
      ASSERT_NEAR(polys[i], got[i], 1e-9 * std::max(1.0, std::fabs(polys[i]))) << trial << " " << i;
    }
    // The quantised LARs of the vectors are what the decoder reads.
    IsacBitstream d2;
    // Decoding advances the stream's state, so the second decoder needs a fresh copy of the
    // payload.
    TavixRtcIsac_CopyPayload(&d2, s.stream, length);
    std::vector<double> lars(16), g2(12);
    ASSERT_EQ(0, TavixRtcIsac_DecodeLpcCoefUB(&d2, lars.data(), g2.data(), bw));
    // By now v holds quantised log area ratios: the encoder converted the polynomial coefficients
    // it was given in place.
    for (int i = 0; i < 4 * vectors; ++i) ASSERT_NEAR(v[i], lars[i], 1e-12);
  }
}

TEST(IsacLpcUpperBand, CodingRefusesOtherBandwidthsAndBadStreams) {
  std::vector<double> v(16, 0.1), out(65, 3.0), gains(12, 2.0);
  std::vector<int> idx(16, 4);
  IsacBitstream s;
  TavixRtcIsac_ResetBitstream(&s);
  EXPECT_EQ(-1, TavixRtcIsac_EncodeLpcUB(v.data(), &s, out.data(), 8, idx.data()));
  // The refusal must come before anything is coded, or a rejected call would leave a damaged
  // stream behind.
  EXPECT_EQ(0u, s.stream_index);
  EXPECT_EQ(-1, TavixRtcIsac_DecodeInterpolLpcUb(&s, out.data(), 24));
  EXPECT_EQ(-1, TavixRtcIsac_DecodeLpcCoefUB(&s, v.data(), gains.data(), 0));
  EXPECT_EQ(std::vector<double>(65, 3.0), out);
  EXPECT_EQ(std::vector<double>(16, 0.1), v);
  for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
    const std::vector<uint8_t> bytes(32, fill);
    for (int bw : {12, 16}) {
      IsacBitstream d;
      TavixRtcIsac_CopyPayload(&d, bytes.data(), bytes.size());
      EXPECT_EQ(-6680, TavixRtcIsac_DecodeInterpolLpcUb(&d, out.data(), bw));
    }
    IsacBitstream d;
    TavixRtcIsac_CopyPayload(&d, bytes.data(), bytes.size());
    EXPECT_EQ(-1, TavixRtcIsac_DecodeLpcGainUb(gains.data(), &d));
    EXPECT_EQ(std::vector<double>(12, 2.0), gains);
  }
}

TEST(IsacLpcLowerBand, GainsRoundTripThroughTheirIndices) {
  const int kMaxInd[12] = {6, 12, 8, 14, 10, 19, 12, 31, 22, 56, 52, 138};
  std::mt19937 rng(114);
  std::normal_distribution<double> n(0.0, 1.5);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<double> lo(78, 0.5), hi(42, 0.5);
    for (int j = 0; j < 6; ++j) {
      // Typical gains, spread log-normally around exp(-6.87), about 0.001, in the low band and
      // exp(-5.36), about 0.0047, in the high one.
      lo[13 * j] = std::exp(-6.87 + n(rng));
      hi[7 * j] = std::exp(-5.36 + n(rng));
      if (trial == 1) lo[13 * j] = 0.0;    // silence
      if (trial == 2) hi[7 * j] = 1e30;    // far past the top level
    }
    int transcoded[12], coded[12];
    // Called before the encoder, which overwrites the gains with quantised ones; the indices found
    // here must be those it codes.
    TavixRtcIsac_TranscodeLPCCoef(lo.data(), hi.data(), transcoded);
    IsacBitstream s;
    TavixRtcIsac_ResetBitstream(&s);
    TavixRtcIsac_EncodeLpcGainLb(lo.data(), hi.data(), &s, coded);
    for (int k = 0; k < 12; ++k) {
      ASSERT_EQ(transcoded[k], coded[k]);
      ASSERT_GE(coded[k], 0);
      ASSERT_LE(coded[k], kMaxInd[k]);
    }
    for (int j = 0; j < 6; ++j) {
      ASSERT_EQ(0.5, lo[13 * j + 1]);  // only the gains change
      // Holds for the silent trial too: a zero gain must come back as a small positive one, since
      // its logarithm is taken again when it is requantised.
      ASSERT_TRUE(std::isfinite(lo[13 * j]) && lo[13 * j] > 0.0);
    }
    const int length = TavixRtcIsac_EncTerminate(&s);
    IsacBitstream d;
    TavixRtcIsac_CopyPayload(&d, s.stream, length);
    double gains[12];
    ASSERT_EQ(0, TavixRtcIsac_DecodeLpcGainsLb(&d, gains));
    for (int j = 0; j < 6; ++j) {
      // Decoded gains alternate low and high for each subframe.
      ASSERT_DOUBLE_EQ(lo[13 * j], gains[2 * j]);
      ASSERT_DOUBLE_EQ(hi[7 * j], gains[2 * j + 1]);
    }
    // Quantised gains quantise to the same indices.
    int again[12];
    TavixRtcIsac_TranscodeLPCCoef(lo.data(), hi.data(), again);
    if (trial > 2) {
      for (int k = 0; k < 12; ++k) EXPECT_EQ(coded[k], again[k]) << trial << " " << k;
    }
  }
  for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
    const std::vector<uint8_t> bytes(32, fill);
    IsacBitstream d;
    TavixRtcIsac_CopyPayload(&d, bytes.data(), bytes.size());
    double gains[12] = {7};
    // Only the sign of the error is checked. The 7 in the first gain shows that a failed decode
    // leaves it untouched.
    EXPECT_GT(0, TavixRtcIsac_DecodeLpcGainsLb(&d, gains));
    EXPECT_EQ(7.0, gains[0]);
  }
}

}  // namespace
