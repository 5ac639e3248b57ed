// The fixed-point decoder's concealment: golden sequences of decoded and
// lost frames from the reference, the membership weights, the resampler's
// edges, and concealment before any decoded frame.
#include <cstdint>
#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_decoder.h"
#include "modules/audio_coding/codecs/isac_fix/tests/isacfix_golden_vectors.h"

namespace {

using namespace isacfix_golden;

TEST(IsacfixPlcGolden, LossSequenceMatchesTheReference) {
  IsacfixDecoderCore d;
  TavixRtcIsacfix_InitDecoderCore(&d);
  int at = 0;
  int16_t out[960];
  int16_t samples = 0;
  ASSERT_EQ(0, TavixRtcIsacfix_DecodePlcImpl(out, &d, &samples));
  ASSERT_EQ(480, samples);
  EXPECT_EQ(std::vector<int16_t>(kPlcOut, kPlcOut + 480), std::vector<int16_t>(out, out + 480));
  at += 480;
  for (int k = 0; k < kPlcFrames; ++k) {
    const int start = kPlcPayloadStart[k], end = kPlcPayloadStart[k + 1];
    if (start == end) {
      ASSERT_EQ(0, TavixRtcIsacfix_DecodePlcImpl(out, &d, &samples));
    } else {
      TavixRtcIsacfix_ResetReader(&d.reader, kPlcPayloads + start, end - start);
      ASSERT_GT(TavixRtcIsacfix_DecodeImpl(out, &d, &samples), 0) << k;
    }
    EXPECT_EQ(std::vector<int16_t>(kPlcOut + at, kPlcOut + at + samples), std::vector<int16_t>(out, out + samples))
        << k << (start == end ? " concealed" : " decoded");
    at += samples;
  }
}

TEST(IsacfixPlc, MembershipWeights) {
  int16_t a, b;
  TavixRtcIsacfix_MemshipValQ15(2850, &a, &b);
  EXPECT_EQ(24576, a);
  EXPECT_EQ(8191, b);
  TavixRtcIsacfix_MemshipValQ15(700, &a, &b);
  EXPECT_EQ(32767, a);
  EXPECT_EQ(0, b);
  TavixRtcIsacfix_MemshipValQ15(5000, &a, &b);
  EXPECT_EQ(0, a);
  EXPECT_EQ(32767, b);
  // Far below: noise, not wrapped into the periodic class.
  TavixRtcIsacfix_MemshipValQ15(-32768, &a, &b);
  EXPECT_EQ(32767, a);
  EXPECT_EQ(0, b);
}

TEST(IsacfixPlc, ResamplerEdges) {
  const int16_t in[5] = {100, -100, 200, 300, -50};
  int16_t out[8];
  std::memset(out, 0x55, sizeof(out));
  TavixRtcIsacfix_LinearResampler(in, out, 5, 1);  // n_out - 1 = 0 is not divided by
  EXPECT_EQ(100, out[0]);
  EXPECT_EQ(0x5555, static_cast<uint16_t>(out[1]));
  TavixRtcIsacfix_LinearResampler(in, out, 5, 5);
  EXPECT_EQ(0, std::memcmp(in, out, sizeof(in)));
  TavixRtcIsacfix_LinearResampler(in, out, 5, 6);
  EXPECT_EQ(100, out[0]);
  EXPECT_NEAR(-50, out[5], 10);  // the truncated step falls a little short of the end
}

// Before any payload: 480 zeros, nothing changes.
TEST(IsacfixPlc, BeforeAnyDecodeIsSilentAndStateless) {
  IsacfixDecoderCore d, before;
  TavixRtcIsacfix_InitDecoderCore(&d);
  std::memcpy(&before, &d, sizeof(d));
  int16_t out[480];
  std::memset(out, 1, sizeof(out));
  int16_t samples = 0;
  EXPECT_EQ(0, TavixRtcIsacfix_DecodePlcImpl(out, &d, &samples));
  EXPECT_EQ(480, samples);
  for (int16_t v : out) EXPECT_EQ(0, v);
  EXPECT_EQ(0, std::memcmp(&before, &d, sizeof(d)));
}

}  // namespace
