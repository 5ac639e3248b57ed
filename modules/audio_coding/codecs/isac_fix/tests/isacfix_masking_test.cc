// The fixed-point encoder's masking model: golden vectors of the reference
// over a sequence of blocks (its memories carried), and the pinned edge cases.
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_dsp.h"
#include "modules/audio_coding/codecs/isac_fix/tests/isacfix_golden_vectors.h"

namespace {

using namespace isacfix_golden;

template <typename T>
std::vector<T> Slice(const T* p, int start, int n) {
  return std::vector<T>(p + start, p + start + n);
}

TEST(IsacfixMaskingGolden, BlocksMatchTheReference) {
  IsacfixMaskFiltState s;
  TavixRtcIsacfix_InitMaskingEnc(&s);
  for (int b = 0; b < kMaskBlocks; ++b) {
    int32_t gains[12];
    int16_t lo[72], hi[36];
    TavixRtcIsacfix_GetLpcCoef(kMaskLower + 264 * b, kMaskUpper + 240 * b, &s, kMaskS2nr[b],
                               kMaskPitchGains + 4 * b, gains, lo, hi);
    EXPECT_EQ(Slice(kMaskGains, 12 * b, 12), std::vector<int32_t>(gains, gains + 12)) << b;
    EXPECT_EQ(Slice(kMaskLowerRc, 72 * b, 72), std::vector<int16_t>(lo, lo + 72)) << b;
    EXPECT_EQ(Slice(kMaskUpperRc, 36 * b, 36), std::vector<int16_t>(hi, hi + 36)) << b;
  }
}

// 256 samples of -32768: E = 2^38, so the scale is 8 and r[0] = 2^30.
TEST(IsacfixMasking, FullScaleAutocorrelationScale) {
  std::vector<int16_t> x(256, -32768);
  int32_t r[14];
  int16_t scale = -1;
  EXPECT_EQ(14, TavixRtcIsacfix_AutocorrC(r, x.data(), 256, 13, &scale));
  EXPECT_EQ(8, scale);
  EXPECT_EQ(kAutocorrFullScaleScale, scale);
  EXPECT_EQ(1 << 30, r[0]);
  EXPECT_EQ(kAutocorrFullScaleR0, r[0]);
}

// Silence: the noise floor alone, a positive residual energy and gains from
// the hearing threshold, no division by zero; the old energy takes 0.
TEST(IsacfixMasking, SilentBlockHasFiniteGains) {
  IsacfixMaskFiltState s;
  TavixRtcIsacfix_InitMaskingEnc(&s);
  EXPECT_EQ(10u, s.old_energy);
  std::vector<int16_t> lo(264, 0), hi(240, 0);
  const int16_t pitch[4] = {0, 0, 0, 0};
  for (int b = 0; b < 3; ++b) {
    int32_t gains[12];
    int16_t lrc[72], hrc[36];
    TavixRtcIsacfix_GetLpcCoef(lo.data(), hi.data(), &s, 0, pitch, gains, lrc, hrc);
    for (int k = 0; k < 12; ++k) EXPECT_GT(gains[k], 0) << b << " " << k;
    for (int k = 0; k < 72; ++k) EXPECT_EQ(0, lrc[k]);
  }
  EXPECT_EQ(0u, s.old_energy);
}

TEST(IsacfixMasking, VarianceScaleStaysInRange) {
  std::vector<int16_t> lo(264);
  for (int i = 0; i < 264; ++i) lo[i] = static_cast<int16_t>(i < 132 ? 0 : (i % 2 ? 30000 : -30000));
  const int16_t strong[4] = {4000, 4000, 4000, 4000};
  const int16_t none[4] = {0, 0, 0, 0};
  for (const int16_t* g : {strong, none}) {
    uint32_t old_energy = 10;
    int16_t v = 0;
    TavixRtcIsacfix_GetVars(lo.data(), g, &old_energy, &v);
    EXPECT_GT(v, 0);
    EXPECT_LE(v, 16383);
  }
}

}  // namespace
