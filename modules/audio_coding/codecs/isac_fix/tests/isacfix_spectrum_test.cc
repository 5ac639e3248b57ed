// The fixed-point codec's spectrum coding: golden vectors of the reference,
// the dither's forms, the quantisers' cells, and the floating-point codec
// decoding the same field to the same values.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_coder.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_tables.h"
#include "modules/audio_coding/codecs/isac_fix/tests/isacfix_golden_vectors.h"
#include "modules/audio_coding/codecs/isac_float/isac.h"

namespace {

using namespace isacfix_golden;

// Drives the spectrum coder in both directions and compares bytes and values. A writer codes a few
// prefix symbols and then the spectrum, is terminated and has its bytes copied out. A reader over
// those bytes has to take the same prefix first and be given the same gain, or it would decode the
// spectrum from the wrong place. Stored vectors pin exact output, while the other tests cover
// dither ranges, quantiser ties, shortened payloads and agreement with the floating-point codec.
// Slice cuts one case's block out of a flat vector array.
template <typename T>
std::vector<T> Slice(const T* p, int start, int n) {
  return std::vector<T>(p + start, p + start + n);
}

// The multi-symbol calls take an array of table pointers, so this array of one serves calls that
// code or read a single symbol.
const uint16_t* const kBwCdfPtr[1] = {TavixRtcIsacfix_kBwCdf};

TEST(IsacfixSpectrumGolden, EncoderAndDecoderMatchTheReference) {
  for (int c = 0; c < kSpectrumCases; ++c) {
    IsacfixBitWriter w;
    TavixRtcIsacfix_ResetWriter(&w);
    // Each case owns five prefix slots, and a negative slot ends the list early: case 2 starts at
    // slot 10. The prefix puts the spectrum in the middle of a stream, not at its start, so the
    // reader below has to stop at the same slot.
    for (int i = 0; i < 5 && kSpectrumPrefix[5 * c + i] >= 0; ++i) {
      ASSERT_EQ(0, TavixRtcIsacfix_EncHistMulti(&w, &kSpectrumPrefix[5 * c + i], kBwCdfPtr, 1));
    }
    int16_t real[240], imag[240];
    std::memcpy(real, kSpectrumInReal + 240 * c, sizeof(real));
    std::memcpy(imag, kSpectrumInImag + 240 * c, sizeof(imag));
    ASSERT_EQ(0, TavixRtcIsacfix_EncodeSpec(real, imag, &w, kSpectrumGain[c])) << c;
    // The caller's arrays are not changed.
    EXPECT_EQ(Slice(kSpectrumInReal, 240 * c, 240), std::vector<int16_t>(real, real + 240));
    const int length = TavixRtcIsacfix_EncTerminate(&w);
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    TavixRtcIsacfix_WriterBytes(&w, bytes.data(), length);
    const int start = kSpectrumByteStart[c];
    // The start table has one entry more than there are cases, so c + 1 is valid for the last one.
    // The length is asserted because the slice below takes that many golden bytes and could
    // otherwise run past the array.
    ASSERT_EQ(kSpectrumByteStart[c + 1] - start, length) << c;
    EXPECT_EQ(Slice(kSpectrumBytes, start, length), bytes) << c;

    IsacfixBitReader r;
    TavixRtcIsacfix_ResetReader(&r, bytes.data(), length);
    for (int i = 0; i < 5 && kSpectrumPrefix[5 * c + i] >= 0; ++i) {
      int16_t v;
      const uint16_t init = 7;
      ASSERT_LE(0, TavixRtcIsacfix_DecHistOneStepMulti(&v, &r, kBwCdfPtr, &init, 1));
    }
    int16_t dreal[240], dimag[240];
    // The count covers the whole payload, prefix included, since it is compared with the length of
    // everything the writer produced.
    const int n = TavixRtcIsacfix_DecodeSpec(&r, dreal, dimag, kSpectrumGain[c]);
    EXPECT_EQ(kSpectrumCount[c], n) << c;
    // An intact payload's count is the encoder's length.
    EXPECT_EQ(length, n) << c;
    EXPECT_EQ(Slice(kSpectrumOutReal, 240 * c, 240), std::vector<int16_t>(dreal, dreal + 240)) << c;
    EXPECT_EQ(Slice(kSpectrumOutImag, 240 * c, 240), std::vector<int16_t>(dimag, dimag + 240)) << c;
  }
}

TEST(IsacfixSpectrumGolden, DitherMatchesTheReference) {
  const int16_t gains[4] = {0, 613, 614, 2000};
  // The golden blocks run over the gains inside each seed, so i must advance in this loop order.
  // The second seed with gain 613 is block 5 and starts at 2400.
  int i = 0;
  for (uint32_t seed : kDitherSeed) {
    for (int16_t g : gains) {
      int16_t d[480];
      TavixRtcIsacfix_GenerateDitherQ7(d, seed, g);
      EXPECT_EQ(Slice(kDither, 480 * i, 480), std::vector<int16_t>(d, d + 480)) << seed << " " << g;
      ++i;
    }
  }
}

// Below 614 two values of every triple are drawn (one of them 0..127, the
// other -64..63); from 614 one value per pair, scaled by 22528 - 10 gain.
TEST(IsacfixSpectrum, DitherForms) {
  int16_t d[480];
  TavixRtcIsacfix_GenerateDitherQ7(d, 12345, 613);
  for (int k = 0; k < 480; k += 3) {
    // At least one zero is asked for, not exactly one, because a drawn value can itself be 0. A
    // value above 63 can come only from the 0..127 draw, so two of them in a triple would mean
    // that both draws used that range.
    int zeros = 0, unsigned_one = 0;
    for (int j = 0; j < 3; ++j) {
      zeros += d[k + j] == 0;
      EXPECT_GE(d[k + j], -64);
      EXPECT_LE(d[k + j], 127);
      unsigned_one += d[k + j] > 63;
    }
    EXPECT_GE(zeros, 1);
    EXPECT_LE(unsigned_one, 1);
  }
  TavixRtcIsacfix_GenerateDitherQ7(d, 12345, 614);
  const int32_t scale = 22528 - 6140;
  EXPECT_EQ(16388, scale);
  for (int k = 0; k < 480; k += 2) {
    EXPECT_TRUE(d[k] == 0 || d[k + 1] == 0) << k;
    const int v = d[k] != 0 ? d[k] : d[k + 1];
    // The added 8192 is half of 2^14 and rounds the shift. With scale 16388 the upper limit is
    // 1040636 >> 14 = 63 and the lower one is -1040640 >> 14 = -64, so just above the switch the
    // range is still that of the unscaled draw.
    EXPECT_LE(v, (63 * scale + 8192) >> 14);
    EXPECT_GE(v, (-64 * scale + 8192) >> 14);
  }
}

TEST(IsacfixSpectrum, CellsAtTheirBoundaries) {
  struct GainCase {
    int bound;
    int index;
  };
  // A gain equal to a bound is a tie between two cells. Bounds 11, 12 and 14 give the level one
  // index lower, but bound 9 gives level 9, so changing a strict comparison to a non-strict one in
  // the search can break some of these cases and not others.
  for (const GainCase& g : {GainCase{11, 10}, GainCase{12, 11}, GainCase{9, 9}, GainCase{14, 13}}) {
    IsacfixBitWriter w;
    TavixRtcIsacfix_ResetWriter(&w);
    int32_t gain = TavixRtcIsacfix_kGain2Bound[g.bound];
    // The encoder replaces gain with the level it chose, which is the value the decoder must
    // return further down.
    ASSERT_EQ(0, TavixRtcIsacfix_EncodeGain2(&gain, &w));
    EXPECT_EQ(TavixRtcIsacfix_kGain2Lev[g.index], gain) << g.bound;
    TavixRtcIsacfix_EncTerminate(&w);
    uint8_t bytes[8] = {0};
    TavixRtcIsacfix_WriterBytes(&w, bytes, TavixRtcIsacfix_WriterLength(&w));
    IsacfixBitReader r;
    TavixRtcIsacfix_ResetReader(&r, bytes, TavixRtcIsacfix_WriterLength(&w));
    int32_t back = 0;
    ASSERT_EQ(0, TavixRtcIsacfix_DecodeGain2(&r, &back));
    EXPECT_EQ(gain, back);
  }
  struct RcCase {
    int bound;
    int index;
  };
  for (const RcCase& c : {RcCase{5, 4}, RcCase{6, 5}}) {
    IsacfixBitWriter w;
    TavixRtcIsacfix_ResetWriter(&w);
    int16_t rc[6];
    // All six coefficients are put on the same bound. The bounds are shared, but each coefficient
    // has its own row of levels, so one index gives six separate expectations.
    for (int16_t& v : rc) v = TavixRtcIsacfix_kRcBound[c.bound];
    ASSERT_EQ(0, TavixRtcIsacfix_EncodeRcCoef(rc, &w));
    for (int k = 0; k < 6; ++k) EXPECT_EQ(TavixRtcIsacfix_kRcLevels[k][c.index], rc[k]) << c.bound;
  }
}

// A payload cut inside the spectrum is refused, or reads (as zeros) past
// its end, which the byte count shows to the caller.
TEST(IsacfixSpectrum, CutPayloadIsRefusedOrOverrunsItsLength) {
  for (int c = 0; c < kSpectrumCases; ++c) {
    const int start = kSpectrumByteStart[c];
    const int length = kSpectrumByteStart[c + 1] - start;
    // For a payload of 100 bytes the cuts leave 33, 50 and 96.
    for (int cut_length : {length / 3, length / 2, length - 4}) {
      // The cut bytes get a vector of their own, so the reader's data really ends there and is not
      // followed by the rest of the payload.
      std::vector<uint8_t> cut(kSpectrumBytes + start, kSpectrumBytes + start + cut_length);
      IsacfixBitReader r;
      TavixRtcIsacfix_ResetReader(&r, cut.data(), static_cast<int32_t>(cut.size()));
      for (int i = 0; i < 5 && kSpectrumPrefix[5 * c + i] >= 0; ++i) {
        int16_t v;
        const uint16_t init = 7;
        TavixRtcIsacfix_DecHistOneStepMulti(&v, &r, kBwCdfPtr, &init, 1);
      }
      int16_t re[240], im[240];
      const int n = TavixRtcIsacfix_DecodeSpec(&r, re, im, kSpectrumGain[c]);
      // With 96 bytes given, a count of 97 passes and 96 fails: a decode that seems to fit the
      // shortened payload is the one result not accepted.
      EXPECT_TRUE(n == -6690 || n > cut_length) << c << " " << cut_length << " " << n;
    }
  }
}

// Both codecs decode one field to the same values (the float's times 128),
// whichever wrote it; the envelope is the same arithmetic in both.
TEST(IsacfixInterop, SpectrumDecodesAlikeInBothCodecs) {
  std::mt19937 rng(133);
  for (int run = 0; run < 200; ++run) {
    // About a third of the runs take a gain of 613, 614 or 615, on both sides of the change of
    // dither form; the rest spread over 0..3999.
    const int16_t gain = static_cast<int16_t>(rng() % 3 == 0 ? 613 + rng() % 3 : rng() % 4000);
    const double amp = 20.0 + rng() % 3000;
    std::normal_distribution<double> g(0.0, amp);
    int16_t real[240], imag[240];
    for (int k = 0; k < 240; ++k) {
      const double tilt = std::exp(-0.01 * k);
      // The clamp comes before the cast because a normal draw has no limit, and converting an
      // out-of-range double to int16_t is undefined.
      real[k] = static_cast<int16_t>(std::max(-32000.0, std::min(32000.0, g(rng) * tilt)));
      imag[k] = static_cast<int16_t>(std::max(-32000.0, std::min(32000.0, g(rng) * tilt)));
    }
    for (int writer = 0; writer < 2; ++writer) {
      std::vector<uint8_t> bytes;
      if (writer == 0) {
        IsacfixBitWriter w;
        TavixRtcIsacfix_ResetWriter(&w);
        // A field the encoder refuses skips this writer only; the other one still gets its turn.
        if (TavixRtcIsacfix_EncodeSpec(real, imag, &w, gain) != 0) continue;
        const int length = TavixRtcIsacfix_EncTerminate(&w);
        bytes.resize(static_cast<size_t>(length));
        TavixRtcIsacfix_WriterBytes(&w, bytes.data(), length);
      } else {
        IsacBitstream f;
        TavixRtcIsac_ResetBitstream(&f);
        if (TavixRtcIsac_EncodeSpec(real, imag, gain, 0, &f) != 0) continue;
        const int length = TavixRtcIsac_EncTerminate(&f);
        bytes.assign(f.stream, f.stream + length);
      }
      IsacfixBitReader r;
      TavixRtcIsacfix_ResetReader(&r, bytes.data(), static_cast<int32_t>(bytes.size()));
      int16_t xr[240], xi[240];
      const int fixed_count = TavixRtcIsacfix_DecodeSpec(&r, xr, xi, gain);
      IsacBitstream d;
      TavixRtcIsac_CopyPayload(&d, bytes.data(), bytes.size());
      double fr[240], fi[240];
      const int float_count = TavixRtcIsac_DecodeSpec(&d, gain, 0, fr, fi);
      ASSERT_GT(fixed_count, 0) << run << " " << writer;
      ASSERT_EQ(float_count, fixed_count) << run << " " << writer;
      for (int k = 0; k < 240; ++k) {
        // Exact comparison of doubles works here because multiplying by 128, a power of two, adds
        // no rounding: 1.5 has to match 192.
        ASSERT_EQ(fr[k] * 128.0, xr[k]) << run << " " << writer << " " << k;
        ASSERT_EQ(fi[k] * 128.0, xi[k]) << run << " " << writer << " " << k;
      }
    }
  }
}

}  // namespace
