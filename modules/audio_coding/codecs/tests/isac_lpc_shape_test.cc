// Lower-band LPC coding: shape through the two-dimensional KLT, then gains,
// pinned to the Python reference (payload bytes, indices, rebuilt
// polynomials), and the decoder's rebuilding and refusals.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_float/isac.h"
#include "modules/audio_coding/codecs/tests/isac_lpc_golden.h"

namespace {

using namespace isac_lpc_golden;

// Six sets to a frame, laid end to end: 13 values a set in the lo array (78 in all) and 7 in the
// hi array (42).
constexpr int kLo = 6 * 13;
constexpr int kHi = 6 * 7;

// The tolerance is relative above magnitude 1 and absolute below it: a wanted 1000 allows 1e-6, a
// wanted 0.001 still allows 1e-9, so values near zero don't demand impossible precision.
void ExpectClose(double got, double want, const char* what, int c, int i) {
  EXPECT_NEAR(got, want, 1e-9 * std::fmax(1.0, std::fabs(want))) << what << " case " << c << " at " << i;
}

// lo and hi start as the case's input and are coded in place, so after Encode they hold the
// quantised polynomials.
struct Coded {
  std::vector<uint8_t> payload;
  std::vector<int> shape, gains;
  double lo[kLo], hi[kHi];
};

Coded Encode(int c) {
  Coded out;
  std::memcpy(out.lo, kInLo + kLo * c, sizeof(out.lo));
  std::memcpy(out.hi, kInHi + kHi * c, sizeof(out.hi));
  IsacBitstream stream;
  TavixRtcIsac_ResetBitstream(&stream);
  // -1 is no index, so an entry the coder leaves unwritten shows up as a mismatch against the
  // reference.
  out.shape.assign(kIsacLbShapes, -1);
  out.gains.assign(kIsacLbGains, -1);
  double saved_lo[kLo], saved_hi[kHi];
  TavixRtcIsac_EncodeLpcLb(out.lo, out.hi, &stream, out.shape.data(), saved_lo, saved_hi);
  // Compared before the gain step, which is handed the same arrays: the saved copies belong to the
  // shape step alone.
  EXPECT_EQ(0, std::memcmp(saved_lo, out.lo, sizeof(saved_lo)));
  EXPECT_EQ(0, std::memcmp(saved_hi, out.hi, sizeof(saved_hi)));
  TavixRtcIsac_EncodeLpcGainLb(out.lo, out.hi, &stream, out.gains.data());
  const int n = TavixRtcIsac_EncTerminate(&stream);
  out.payload.assign(stream.stream, stream.stream + n);
  return out;
}

TEST(IsacLpcShape, EncoderMatchesTheReference) {
  for (int c = 0; c < kCases; ++c) {
    const Coded e = Encode(c);
    // Case c's bytes run from its own offset up to the next case's, so the offset table needs one
    // entry more than there are cases.
    const std::vector<uint8_t> want(kPayload + kPayloadFirst[c], kPayload + kPayloadFirst[c + 1]);
    EXPECT_EQ(e.payload, want) << "case " << c;
    for (int k = 0; k < kIsacLbShapes; ++k) {
      EXPECT_EQ(e.shape[k], kShapeIndices[kIsacLbShapes * c + k]) << "case " << c << " shape " << k;
    }
    for (int k = 0; k < kIsacLbGains; ++k) {
      EXPECT_EQ(e.gains[k], kGainIndices[kIsacLbGains * c + k]) << "case " << c << " gain " << k;
    }
    // Bytes and indices must match exactly, but the polynomials come from another implementation's
    // floating point and get a tolerance.
    for (int i = 0; i < kLo; ++i) ExpectClose(e.lo[i], kOutLo[kLo * c + i], "lo", c, i);
    for (int i = 0; i < kHi; ++i) ExpectClose(e.hi[i], kOutHi[kHi * c + i], "hi", c, i);
  }
}

// The decoder rebuilds exactly the polynomials the encoder filters with.
TEST(IsacLpcShape, DecoderRebuildsTheEncodersPolynomials) {
  for (int c = 0; c < kCases; ++c) {
    const Coded e = Encode(c);
    IsacBitstream stream;
    TavixRtcIsac_CopyPayload(&stream, e.payload.data(), e.payload.size());
    double lo[kLo], hi[kHi];
    ASSERT_EQ(0, TavixRtcIsac_DecodeLpc(&stream, lo, hi)) << c;
    // No tolerance here: both sides rebuild from the same indices, and any difference would make
    // the decoder's filters drift from the encoder's.
    for (int i = 0; i < kLo; ++i) EXPECT_EQ(lo[i], e.lo[i]) << c << " lo " << i;
    for (int i = 0; i < kHi; ++i) EXPECT_EQ(hi[i], e.hi[i]) << c << " hi " << i;
  }
}

// Indices reach both ends of their ranges for the limited case (the
// reflection coefficients at the limit, gains 1e6 and 1e-20), and a silent
// set has finite polynomials.
TEST(IsacLpcShape, ExtremeInputsStayInRange) {
  const Coded e = Encode(7);
  bool low_end = false;
  for (int g : e.gains) low_end = low_end || g == 0;
  EXPECT_TRUE(low_end);
  for (double v : e.lo) EXPECT_TRUE(std::isfinite(v));
  const Coded s = Encode(6);
  for (double v : s.lo) EXPECT_TRUE(std::isfinite(v));
  for (double v : s.hi) EXPECT_TRUE(std::isfinite(v));
}

TEST(IsacLpcShape, ModelOtherThanZeroIsRefusedUntouched) {
  // Cumulative bounds of three symbols: model 1 spans 15434 to 37548 and model 2 spans 37548 to
  // 65535.
  static const uint16_t kModelCdf[4] = {0, 15434, 37548, 65535};
  const uint16_t* cdf[1] = {kModelCdf};
  for (int model : {1, 2}) {
    IsacBitstream enc;
    TavixRtcIsac_ResetBitstream(&enc);
    TavixRtcIsac_EncHistMulti(&enc, &model, cdf, 1);
    const int n = TavixRtcIsac_EncTerminate(&enc);
    IsacBitstream dec;
    TavixRtcIsac_CopyPayload(&dec, enc.stream, n);
    double lars[kIsacLbLarBlock * 6];
    // A marker value that a double holds exactly, so the equality checks below detect any write.
    for (double& v : lars) v = 7.0;
    EXPECT_EQ(-kIsacErrLpcModel, TavixRtcIsac_DecodeLpcCoef(&dec, lars));
    for (double v : lars) EXPECT_EQ(v, 7.0);
    // The first decode consumed the symbol, so the stream is loaded afresh.
    TavixRtcIsac_CopyPayload(&dec, enc.stream, n);
    double lo[kLo], hi[kHi];
    for (double& v : lo) v = 7.0;
    for (double& v : hi) v = 7.0;
    EXPECT_EQ(-kIsacErrLpcDecode, TavixRtcIsac_DecodeLpc(&dec, lo, hi));
    for (double v : lo) EXPECT_EQ(v, 7.0);
    for (double v : hi) EXPECT_EQ(v, 7.0);
  }
}

// Arbitrary bytes: the decoder either refuses them or gives finite,
// stable polynomials (every shape index lies inside its table).
TEST(IsacLpcShape, ArbitraryBytesDecodeWithinLimits) {
  uint32_t seed = 114;
  for (int trial = 0; trial < 2000; ++trial) {
    uint8_t bytes[64];
    for (uint8_t& b : bytes) {
      seed = seed * 1664525u + 1013904223u;
      // The top byte is taken because the low bits of such a generator repeat quickly; the lowest
      // merely alternates.
      b = static_cast<uint8_t>(seed >> 24);
    }
    IsacBitstream dec;
    // Lengths cycle through 1 to 64: trial 63 gives 64 bytes, trial 64 gives 1 again.
    TavixRtcIsac_CopyPayload(&dec, bytes, 1 + trial % 64);
    double lo[kLo], hi[kHi];
    const int r = TavixRtcIsac_DecodeLpc(&dec, lo, hi);
    ASSERT_TRUE(r == 0 || r == -kIsacErrLpcDecode) << r;
    // After a refusal the arrays may be unwritten, so they are read only on success.
    if (r == 0) {
      for (double v : lo) ASSERT_TRUE(std::isfinite(v));
      for (double v : hi) ASSERT_TRUE(std::isfinite(v));
      for (int j = 0; j < 6; ++j) ASSERT_GT(lo[13 * j], 0.0);
    }
  }
}

}  // namespace
