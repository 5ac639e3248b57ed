// The upper-band encoders against the upper-band decoders: the call
// pattern with the 48 carried samples at 16 kHz bandwidth, decodable
// payloads of both bandwidths, re-coding and the redundant copy, and the
// limiter's refusal.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_float/isac.h"
#include "modules/audio_coding/codecs/tests/isac_test_speech.h"

namespace {

// An upper-band-like signal: the speech itself, or seeded noise without it.
std::vector<float> Band() {
  std::vector<float> x = isac_test::Speech(2);
  if (x.empty()) {
    uint32_t seed = 3;
    x.resize(32000);
    for (float& v : x) {
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<float>(static_cast<int32_t>(seed >> 20) - 2048);
    }
  }
  for (float& v : x) v *= 0.3f;
  return x;
}

int DecodeWith(int khz, IsacUbDecoder* dec, const uint8_t* p, int n, int rcu, float* out) {
  TavixRtcIsac_CopyPayload(&dec->stream, p, static_cast<size_t>(n));
  int got = 0;
  int32_t jitter = 0;
  if (TavixRtcIsac_DecodeJitterInfo(&dec->stream, &jitter) < 0) return -1;
  if (TavixRtcIsac_DecodeBandwidth(&dec->stream, &got) < 0 || got != khz) return -1;
  return khz == 12 ? TavixRtcIsac_DecodeUb12(out, dec, rcu) : TavixRtcIsac_DecodeUb16(out, dec, rcu);
}

TEST(IsacEncoderUb, BothBandwidthsCodeDecodableFrames) {
  const std::vector<float> x = Band();
  for (int khz : {16, 12}) {
    auto enc = std::make_unique<IsacUbEncoder>();
    auto dec = std::make_unique<IsacUbDecoder>();
    auto red = std::make_unique<IsacUbDecoder>();
    TavixRtcIsac_InitEncoderUb(enc.get(), khz);
    TavixRtcIsac_InitDecoderUb(dec.get());
    TavixRtcIsac_InitDecoderUb(red.get());
    if (khz == 16) {
      EXPECT_EQ(enc->buffer_index, 48);  // 3 ms carried to meet the lower band
    }
    enc->bytes_used = 100 + 5;
    int frames = 0;
    double in_energy = 0.0, out_energy = 0.0;
    for (size_t c = 0; c + 160 <= x.size(); c += 160) {
      const int n = khz == 16 ? TavixRtcIsac_EncodeUb16(x.data() + c, enc.get(), 1)
                              : TavixRtcIsac_EncodeUb12(x.data() + c, enc.get(), 0);
      ASSERT_GE(n, 0) << c;
      if ((c / 160) % 3 != 2) {
        EXPECT_EQ(n, 0) << c;
        continue;
      }
      ASSERT_GT(n, 0) << c;
      ++frames;
      if (khz == 16) {
        EXPECT_EQ(enc->buffer_index, 48);
      }
      EXPECT_LE(n, 400 - 105 - 3 + 3);
      std::vector<uint8_t> packet(enc->stream.stream, enc->stream.stream + n);
      float out[480];
      ASSERT_EQ(DecodeWith(khz, dec.get(), packet.data(), n, 0, out), n) << c;
      for (int i = 0; i < 480; ++i) {
        ASSERT_TRUE(std::isfinite(out[i]));
        out_energy += double(out[i]) * out[i];
      }
      for (size_t i = c - 320; i < c + 160; ++i) in_energy += double(x[i]) * x[i];
      // Re-coded at scale 1: the same bytes unless the limiter rescaled.
      IsacBitstream again;
      const int m = TavixRtcIsac_EncodeStoredDataUb(&enc->saved, &again, khz == 16 ? 1 : 0, 1.0, khz);
      ASSERT_GT(m, 0);
      EXPECT_EQ(m, n);
      EXPECT_EQ(0, std::memcmp(again.stream, packet.data(), n)) << c;
      // The redundant copy decodes with its coefficients doubled back.
      IsacBitstream copy;
      const int r = TavixRtcIsac_GetRedPayloadUb(&enc->saved, &copy, khz);
      ASSERT_GT(r, 0);
      EXPECT_LE(r, n);
      ASSERT_EQ(DecodeWith(khz, red.get(), copy.stream, r, 1, out), r);
    }
    EXPECT_EQ(frames, static_cast<int>(x.size() / 480));
    const double ratio_db = 10.0 * std::log10((out_energy + 1.0) / (in_energy + 1.0));
    std::printf("upper band at %d kHz bandwidth: output energy %.1f dB of the input\n", khz, ratio_db);
    // At 12 kHz only the split's upper half is coded, where this signal
    // carries little; the whole band must keep its level.
    if (khz == 16) {
      EXPECT_GT(ratio_db, -6.0);
    }
    EXPECT_LT(ratio_db, 6.0);
  }
}

// A limit no payload can meet: five attempts, then -6450 (the band is
// dropped), never a payload over the limit.
TEST(IsacEncoderUb, UnlimitablePayloadIsRefused) {
  const std::vector<float> x = Band();
  auto enc = std::make_unique<IsacUbEncoder>();
  TavixRtcIsac_InitEncoderUb(enc.get(), 16);
  enc->bytes_used = 395;
  int refused = 0;
  for (size_t c = 0; c + 160 <= 160 * 30; c += 160) {
    const int n = TavixRtcIsac_EncodeUb16(x.data() + c, enc.get(), 0);
    if (n < 0) {
      EXPECT_EQ(n, -kIsacErrPayloadTooLong);
      ++refused;
    }
    EXPECT_LE(n, 2);
  }
  EXPECT_GT(refused, 0);
  IsacBitstream s;
  EXPECT_EQ(-6460, TavixRtcIsac_EncodeStoredDataUb(&enc->saved, &s, 0, 1.0, 8));
  EXPECT_EQ(-6460, TavixRtcIsac_GetRedPayloadUb(&enc->saved, &s, 14));
}

}  // namespace
