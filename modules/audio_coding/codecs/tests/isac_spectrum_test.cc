// Spectrum coding of the three bands: dither, reflection coefficients and
// gain, inverse AR envelope, logistic coding, pinned to the Python reference
// (payload bytes, decoded values and byte counts), and the decoder's
// refusal of streams no encoder writes.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_float/isac.h"
#include "modules/audio_coding/codecs/tests/isac_spectrum_golden.h"

namespace {

using namespace isac_spectrum_golden;

void CodePrefix(IsacBitstream* s, int c) {
  for (int i = kPrefixFirst[c]; i < kPrefixFirst[c + 1]; ++i) {
    const int sym = kPrefix[i];
    TavixRtcIsac_EncHistMulti(s, &sym, TavixRtcIsac_kBwCdfPtr, 1);
  }
}

std::vector<uint8_t> EncodeCase(int c, int* result) {
  IsacBitstream s;
  TavixRtcIsac_ResetBitstream(&s);
  CodePrefix(&s, c);
  *result = TavixRtcIsac_EncodeSpec(kFrIn + 240 * c, kFiIn + 240 * c, kPitchGain[c], kBand[c], &s);
  const int n = TavixRtcIsac_EncTerminate(&s);
  return std::vector<uint8_t>(s.stream, s.stream + n);
}

TEST(IsacSpectrum, EncoderMatchesTheReference) {
  for (int c = 0; c < kCases; ++c) {
    int result = 1;
    const std::vector<uint8_t> bytes = EncodeCase(c, &result);
    EXPECT_EQ(result, kResult[c]) << "case " << c;
    const std::vector<uint8_t> want(kPayload + kPayloadFirst[c], kPayload + kPayloadFirst[c + 1]);
    EXPECT_EQ(bytes, want) << "case " << c;
  }
}

TEST(IsacSpectrum, DecoderMatchesTheReference) {
  for (int c = 0; c < kCases; ++c) {
    IsacBitstream s;
    TavixRtcIsac_CopyPayload(&s, kPayload + kPayloadFirst[c], kPayloadFirst[c + 1] - kPayloadFirst[c]);
    for (int i = kPrefixFirst[c]; i < kPrefixFirst[c + 1]; ++i) {
      int16_t sym = -1;
      ASSERT_GE(TavixRtcIsac_DecodeSendBW(&s, &sym), 0);
      ASSERT_EQ(sym, kPrefix[i]);
    }
    double fr[240], fi[240];
    for (int i = 0; i < 240; ++i) fr[i] = fi[i] = 99.0;
    EXPECT_EQ(TavixRtcIsac_DecodeSpec(&s, kPitchGain[c], kBand[c], fr, fi), kDecodedBytes[c]) << c;
    for (int i = 0; i < 240; ++i) {
      ASSERT_EQ(fr[i], kFrOut[240 * c + i]) << "case " << c << " re " << i;
      ASSERT_EQ(fi[i], kFiOut[240 * c + i]) << "case " << c << " im " << i;
    }
  }
}

// A zero power spectrum: correlation 2 then zeros, a shift of 11 and every
// reflection coefficient in the middle cell; the 12 kHz band leaves the
// upper halves zero, whatever the input holds there.
TEST(IsacSpectrum, ZeroSpectrumAndTheHalfBand) {
  int32_t P[120] = {0};
  int32_t C[7];
  EXPECT_EQ(TavixRtcIsac_ArCorrelation(P, C), 11);
  EXPECT_EQ(C[0], 2 << 11);
  for (int k = 1; k < 7; ++k) EXPECT_EQ(C[k], 0) << k;
  int16_t rc[6];
  TavixRtcSpl_AutoCorrToReflCoef(C, 6, rc);
  IsacBitstream s;
  TavixRtcIsac_ResetBitstream(&s);
  TavixRtcIsac_EncodeRc(rc, &s);
  static const int16_t kMiddle[6] = {-2577, -1399, -1359, -342, -106, -37};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(rc[k], kMiddle[k]);

  int16_t fr[240], fi[240];
  for (int i = 0; i < 240; ++i) {
    fr[i] = static_cast<int16_t>(i < 120 ? 3000 - 20 * i : 30000);
    fi[i] = static_cast<int16_t>(i < 120 ? -1000 + 9 * i : -30000);
  }
  IsacBitstream a, b;
  TavixRtcIsac_ResetBitstream(&a);
  TavixRtcIsac_ResetBitstream(&b);
  ASSERT_EQ(0, TavixRtcIsac_EncodeSpec(fr, fi, 0, 1, &a));
  for (int i = 120; i < 240; ++i) fr[i] = fi[i] = 0;
  ASSERT_EQ(0, TavixRtcIsac_EncodeSpec(fr, fi, 0, 1, &b));
  const int na = TavixRtcIsac_EncTerminate(&a);
  ASSERT_EQ(na, TavixRtcIsac_EncTerminate(&b));
  EXPECT_EQ(0, std::memcmp(a.stream, b.stream, na));
  IsacBitstream d;
  TavixRtcIsac_CopyPayload(&d, a.stream, na);
  double out_r[240], out_i[240];
  ASSERT_GT(TavixRtcIsac_DecodeSpec(&d, 0, 1, out_r, out_i), 0);
  for (int i = 120; i < 240; ++i) {
    EXPECT_EQ(out_r[i], 0.0);
    EXPECT_EQ(out_i[i], 0.0);
  }
}

TEST(IsacSpectrum, DitherMatchesTheReference) {
  int16_t d[480];
  int idx = 0;
  for (uint32_t seed : kDitherSeeds) {
    for (int16_t g : kDitherGains) {
      for (int band : {0, 2}) {
        TavixRtcIsac_GenerateDitherQ7(d, seed, g, band);
        for (int k = 0; k < 480; ++k) ASSERT_EQ(d[k], kDither[idx + k]) << seed << " " << g << " " << band;
        idx += 480;
      }
    }
  }
}

TEST(IsacSpectrum, InverseArSpectrumMatchesTheReference) {
  const int n = static_cast<int>(sizeof(kArGain) / sizeof(kArGain[0]));
  for (int c = 0; c < n; ++c) {
    int32_t curve[120];
    TavixRtcIsac_FindInvArSpec(kArPoly + 7 * c, kArGain[c], curve);
    for (int m = 0; m < 120; ++m) ASSERT_EQ(curve[m], kCurve[120 * c + m]) << c << " " << m;
  }
}

// Boundary values of both quantisers: exactly on a boundary stays below it
// (the search moves only past values strictly above).
TEST(IsacSpectrum, QuantiserBoundaries) {
  struct {
    int32_t gain;
    int32_t level;
  } const kGains[] = {{4505, 3405}, {4506, 6078}, {8397, 6078}, {0, 128}, {2147483647, 2048000}};
  for (const auto& g : kGains) {
    int32_t v = g.gain;
    IsacBitstream s;
    TavixRtcIsac_ResetBitstream(&s);
    EXPECT_EQ(0, TavixRtcIsac_EncodeGain2(&v, &s));
    EXPECT_EQ(v, g.level) << g.gain;
  }
  // Exactly on the middle boundaries: -4663 falls to cell 4, 4663 stays in
  // cell 5, one more reaches cell 6; the ends reach cells 0 and 10.
  int16_t rc[6] = {-4663, 4663, 4664, -32768, 32767, 0};
  IsacBitstream s;
  TavixRtcIsac_ResetBitstream(&s);
  TavixRtcIsac_EncodeRc(rc, &s);
  EXPECT_EQ(rc[0], -9279);
  EXPECT_EQ(rc[1], -1399);
  EXPECT_EQ(rc[2], 5829);
  EXPECT_EQ(rc[3], -32104);
  EXPECT_EQ(rc[4], 32104);
  EXPECT_EQ(rc[5], -37);
}

// Arbitrary bytes: refused with -6690 (outputs untouched) or decoded into
// bounded values; never a read past the buffer (ASan) or an endless loop.
TEST(IsacSpectrum, ArbitraryBytesDecodeWithinLimits) {
  uint32_t seed = 115;
  for (int trial = 0; trial < 600; ++trial) {
    uint8_t bytes[600];
    const int n = 1 + trial % 600;
    for (int i = 0; i < n; ++i) {
      seed = seed * 1664525u + 1013904223u;
      bytes[i] = static_cast<uint8_t>(seed >> 24);
    }
    IsacBitstream s;
    TavixRtcIsac_CopyPayload(&s, bytes, n);
    double fr[240], fi[240];
    for (int i = 0; i < 240; ++i) fr[i] = fi[i] = 99.0;
    const int r = TavixRtcIsac_DecodeSpec(&s, static_cast<int16_t>(trial * 7 % 4096), trial % 3, fr, fi);
    if (r < 0) {
      ASSERT_EQ(r, -kIsacErrSpectrumDecode);
      for (int i = 0; i < 240; ++i) ASSERT_EQ(fr[i], 99.0);
    } else {
      for (int i = 0; i < 240; ++i) {
        ASSERT_LE(std::fabs(fr[i]), 2e6);
        ASSERT_LE(std::fabs(fi[i]), 2e6);
      }
    }
  }
}

}  // namespace
