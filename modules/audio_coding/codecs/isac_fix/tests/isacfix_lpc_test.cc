// The fixed-point codec's LPC coding: golden vectors of the reference (the
// encoder's indices, size, bytes and quantised model; models 1 and 2 read
// back), the scalar conversions and their edge cases, and the floating-point
// decoder refusing what only this one reads.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_coder.h"
#include "modules/audio_coding/codecs/isac_fix/tests/isacfix_golden_vectors.h"
#include "modules/audio_coding/codecs/isac_float/isac.h"

namespace {

using namespace isacfix_golden;

template <typename T>
std::vector<T> Slice(const T* p, int start, int n) {
  return std::vector<T>(p + start, p + start + n);
}

TEST(IsacfixLpcGolden, EncoderGivesTheReferenceIndicesBytesAndModel) {
  for (int c = 0; c < kLpcCases; ++c) {
    int32_t gains[12];
    int16_t lower[72], upper[36];
    std::memcpy(gains, kLpcGainsIn + 12 * c, sizeof(gains));
    std::memcpy(lower, kLpcLowerIn + 72 * c, sizeof(lower));
    std::memcpy(upper, kLpcUpperIn + 36 * c, sizeof(upper));
    IsacfixBitWriter w;
    TavixRtcIsacfix_ResetWriter(&w);
    IsacfixSaveEncData store{};
    store.start_index = 1;
    IsacfixTranscodeState transcode{};
    int16_t model = -1;
    int32_t size = -1;
    ASSERT_EQ(0, TavixRtcIsacfix_EncodeLpc(gains, lower, upper, &model, &size, &w, &store, &transcode));
    EXPECT_EQ(0, model);
    EXPECT_EQ(kLpcSize[c], size) << c;
    EXPECT_EQ(Slice(kLpcShapeIndex, 108 * c, 108), Slice(store.lpc_shape_index, 108, 108)) << c;
    EXPECT_EQ(Slice(kLpcGainIndex, 12 * c, 12), Slice(store.lpc_gain_index, 12, 12)) << c;
    EXPECT_EQ(Slice(kLpcGainsIn, 12 * c, 12), Slice(store.lpc_gain, 12, 12)) << c;
    EXPECT_EQ(Slice(kLpcGainsOut, 12 * c, 12), std::vector<int32_t>(gains, gains + 12)) << c;
    EXPECT_EQ(Slice(kLpcLowerOut, 72 * c, 72), std::vector<int16_t>(lower, lower + 72)) << c;
    EXPECT_EQ(Slice(kLpcUpperOut, 36 * c, 36), std::vector<int16_t>(upper, upper + 36)) << c;
    const int length = TavixRtcIsacfix_EncTerminate(&w);
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    TavixRtcIsacfix_WriterBytes(&w, bytes.data(), length);
    EXPECT_EQ(Slice(kLpcBytes, kLpcByteStart[c], kLpcByteStart[c + 1] - kLpcByteStart[c]), bytes) << c;

    // The gain indices alone, as the rate reduction codes them.
    int16_t index[12];
    TavixRtcIsacfix_TranscodeLpcCoef(kLpcGainsIn + 12 * c, index);
    EXPECT_EQ(Slice(kLpcGainIndex, 12 * c, 12), std::vector<int16_t>(index, index + 12));

    // The decoder reads back what the encoder filters with.
    IsacfixBitReader r;
    TavixRtcIsacfix_ResetReader(&r, bytes.data(), length);
    int32_t dgains[12];
    int16_t dlower[72], dupper[36];
    ASSERT_EQ(0, TavixRtcIsacfix_DecodeLpc(dgains, dlower, dupper, &r, &model));
    EXPECT_EQ(std::vector<int32_t>(gains, gains + 12), std::vector<int32_t>(dgains, dgains + 12));
    EXPECT_EQ(std::vector<int16_t>(lower, lower + 72), std::vector<int16_t>(dlower, dlower + 72));
    EXPECT_EQ(std::vector<int16_t>(upper, upper + 36), std::vector<int16_t>(dupper, dupper + 36));
  }
}

// A payload of model 1 or 2 decodes here with that model's tables; the
// floating-point decoder refuses it.
TEST(IsacfixLpcGolden, ModelsOneAndTwoDecodeHereOnly) {
  for (int c = 0; c < kLpcDecCases; ++c) {
    const int start = kLpcDecByteStart[c];
    const int length = kLpcDecByteStart[c + 1] - start;
    IsacfixBitReader r;
    TavixRtcIsacfix_ResetReader(&r, kLpcDecBytes + start, length);
    int32_t gains[12];
    int16_t lower[72], upper[36], model = -1;
    ASSERT_EQ(0, TavixRtcIsacfix_DecodeLpc(gains, lower, upper, &r, &model)) << c;
    EXPECT_EQ(kLpcDecModel[c], model);
    EXPECT_EQ(Slice(kLpcDecGains, 12 * c, 12), std::vector<int32_t>(gains, gains + 12)) << c;
    EXPECT_EQ(Slice(kLpcDecLower, 72 * c, 72), std::vector<int16_t>(lower, lower + 72)) << c;
    EXPECT_EQ(Slice(kLpcDecUpper, 36 * c, 36), std::vector<int16_t>(upper, upper + 36)) << c;

    IsacBitstream f;
    TavixRtcIsac_CopyPayload(&f, kLpcDecBytes + start, static_cast<size_t>(length));
    double lo[78], hi[42];
    EXPECT_EQ(-6680, TavixRtcIsac_DecodeLpc(&f, lo, hi)) << c;
    TavixRtcIsac_CopyPayload(&f, kLpcDecBytes + start, static_cast<size_t>(length));
    double lars[120];
    EXPECT_EQ(-6760, TavixRtcIsac_DecodeLpcCoef(&f, lars)) << c;
  }
}

TEST(IsacfixLpc, ScalarConversionsMatchTheReference) {
  for (size_t i = 0; i < sizeof(kRcIn) / sizeof(kRcIn[0]); ++i) {
    int32_t lar;
    int16_t back;
    TavixRtcIsacfix_Rc2LarFix(&kRcIn[i], &lar, 1);
    TavixRtcIsacfix_Lar2RcFix(&lar, &back, 1);
    EXPECT_EQ(kLarOut[i], lar) << kRcIn[i];
    EXPECT_EQ(kRcBack[i], back) << kRcIn[i];
  }
  for (size_t i = 0; i < sizeof(kLogIn) / sizeof(kLogIn[0]); ++i) {
    EXPECT_EQ(kLogOut[i], TavixRtcIsacfix_CalcLogN(kLogIn[i])) << kLogIn[i];
  }
  for (size_t i = 0; i < sizeof(kExpIn) / sizeof(kExpIn[0]); ++i) {
    EXPECT_EQ(kExpOut[i], TavixRtcIsacfix_CalcExpN(kExpIn[i])) << kExpIn[i];
  }
}

TEST(IsacfixLpc, LogAndExpPins) {
  EXPECT_EQ(131072, TavixRtcIsacfix_CalcExpN(0));
  EXPECT_EQ(3027, TavixRtcIsacfix_CalcLogN(131072));
  // Silence is not 2^31.
  EXPECT_EQ(0, TavixRtcIsacfix_CalcLogN(0));
  // Large inputs saturate instead of turning negative; far below gives 0.
  EXPECT_EQ(INT32_MAX, TavixRtcIsacfix_CalcExpN(3000));
  EXPECT_EQ(INT32_MAX, TavixRtcIsacfix_CalcExpN(30000));
  EXPECT_EQ(0, TavixRtcIsacfix_CalcExpN(-30000));
  EXPECT_GT(TavixRtcIsacfix_CalcExpN(2838), 0);
}

// Every coefficient returns within 8 Q15 steps (8 exactly at +-32500), 0 to
// 0; from |lar| of about 11 on the inverse saturates instead of wrapping.
TEST(IsacfixLpc, LarRoundTripWithinEight) {
  int worst = 0;
  for (int v = -32767; v <= 32767; ++v) {
    const int16_t rc = static_cast<int16_t>(v);
    int32_t lar;
    int16_t back;
    TavixRtcIsacfix_Rc2LarFix(&rc, &lar, 1);
    TavixRtcIsacfix_Lar2RcFix(&lar, &back, 1);
    const int err = std::abs(back - v);
    ASSERT_LE(err, 8) << v;
    if (err > worst) worst = err;
    if (v == 0) {
      EXPECT_EQ(0, lar);
      EXPECT_EQ(0, back);
    }
  }
  EXPECT_EQ(8, worst);
  for (int16_t v : {32500, -32500}) {
    int32_t lar;
    int16_t back;
    TavixRtcIsacfix_Rc2LarFix(&v, &lar, 1);
    TavixRtcIsacfix_Lar2RcFix(&lar, &back, 1);
    EXPECT_EQ(8, std::abs(back - v)) << v;
  }
  const int32_t big[4] = {11 << 17, -(11 << 17), 40 << 17, INT32_MIN};
  int16_t rc[4];
  TavixRtcIsacfix_Lar2RcFix(big, rc, 4);
  EXPECT_GT(rc[0], 32000);
  EXPECT_LT(rc[1], -32000);
  EXPECT_EQ(32767, rc[2]);
  EXPECT_EQ(-32767, rc[3]);
}

// The size output is the sum of the model-0 code lengths of the 120 indices,
// and about the bits the coder spends on them.
TEST(IsacfixLpc, SizeIsTheChosenIndicesCodeLength) {
  int32_t gains[12];
  int16_t lower[72], upper[36];
  std::memcpy(gains, kLpcGainsIn + 12 * 5, sizeof(gains));
  std::memcpy(lower, kLpcLowerIn + 72 * 5, sizeof(lower));
  std::memcpy(upper, kLpcUpperIn + 36 * 5, sizeof(upper));
  IsacfixBitWriter w;
  TavixRtcIsacfix_ResetWriter(&w);
  int16_t model;
  int32_t size;
  ASSERT_EQ(0, TavixRtcIsacfix_EncodeLpc(gains, lower, upper, &model, &size, &w, nullptr, nullptr));
  const int bytes = TavixRtcIsacfix_EncTerminate(&w);
  // The model symbol (about 1.2 bits) and termination are outside the size.
  EXPECT_NEAR(size / 2048.0, 8.0 * bytes, 16.0);
}

}  // namespace
