// The lower-band decoder against the encoder on real speech: aligned
// waveform SNR of 30 and 60 ms packets, the redundant (transcoded) copy,
// the synthesis lattice inverting the analysis lattice, and the filter
// bank recombining what the split took apart.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_float/isac.h"
#include "modules/audio_coding/codecs/tests/isac_fuzz_driver.h"
#include "modules/audio_coding/codecs/tests/isac_test_speech.h"

namespace {

std::vector<float> Speech() { return isac_test::Speech(3); }

// Best SNR over delays 0..max_delay of y against x (dB).
double AlignedSnr(const std::vector<float>& x, const std::vector<float>& y, int max_delay, int* delay) {
  double best = -100.0;
  for (int d = 0; d <= max_delay; ++d) {
    double s = 0.0, e = 0.0;
    for (size_t n = 2000; n + d < y.size() && n < x.size(); ++n) {
      s += double(x[n]) * x[n];
      const double diff = double(y[n + d]) - x[n];
      e += diff * diff;
    }
    const double snr = 10.0 * std::log10(s / (e + 1e-9));
    if (snr > best) {
      best = snr;
      *delay = d;
    }
  }
  return best;
}

std::vector<float> RoundTrip(const std::vector<float>& x, int instantaneous, double bottleneck, bool rcu) {
  auto enc = std::make_unique<IsacLbEncoder>();
  auto dec = std::make_unique<IsacLbDecoder>();
  TavixRtcIsac_InitEncoderLb(enc.get(), instantaneous);
  TavixRtcIsac_InitDecoderLb(dec.get());
  enc->bottleneck = bottleneck;
  std::vector<float> y;
  for (size_t c = 0; c + 160 <= x.size(); c += 160) {
    const int n = TavixRtcIsac_EncodeLb(x.data() + c, enc.get(), 1, 0);
    EXPECT_GE(n, 0);
    if (n <= 0) continue;
    IsacBitstream copy;
    const uint8_t* bytes = enc->stream.stream;
    int length = n;
    if (rcu) {
      length = TavixRtcIsac_EncodeStoredDataLb(&enc->saved, &copy, 0, 0.4);
      EXPECT_GT(length, 0);
      bytes = copy.stream;
    }
    TavixRtcIsac_CopyPayload(&dec->stream, bytes, static_cast<size_t>(length));
    float out[960];
    int16_t samples = 0;
    EXPECT_EQ(TavixRtcIsac_DecodeLb(out, dec.get(), &samples, rcu ? 1 : 0), length);
    y.insert(y.end(), out, out + samples);
  }
  return y;
}

TEST(IsacDecoderLb, SpeechRoundTrip) {
  const std::vector<float> x = Speech();
  if (x.empty()) GTEST_SKIP() << "no test speech";
  struct Case {
    int instantaneous;
    double bottleneck;
    bool rcu;
    double min_snr;
  } const kCases[] = {{1, 32000, false, 8.0}, {0, 16000, false, 5.0}, {1, 32000, true, 3.0}};
  for (const Case& c : kCases) {
    const std::vector<float> y = RoundTrip(x, c.instantaneous, c.bottleneck, c.rcu);
    int delay = 0;
    const double snr = AlignedSnr(x, y, 700, &delay);
    std::printf("%s ms packets at %.0f bit/s%s: SNR %.2f dB at delay %d\n", c.instantaneous ? "30" : "60",
                c.bottleneck, c.rcu ? " (redundant copy)" : "", snr, delay);
    EXPECT_GT(snr, c.min_snr);
  }
}

// The synthesis lattice undoes the analysis lattice with the same
// polynomials (single precision).
TEST(IsacDecoderLb, SynthesisLatticeInvertsAnalysis) {
  for (int order : {12, 6, 4}) {
    double coef[6 * 13];
    uint32_t seed = 7u + order;
    for (int u = 0; u < 6; ++u) {
      double rc[12], a[13];
      for (int i = 0; i < order; ++i) {
        seed = seed * 1664525u + 1013904223u;
        rc[i] = ((seed >> 8) % 1800 / 1000.0 - 0.9) * std::pow(0.85, i);
      }
      TavixRtcIsac_Rc2Poly(rc, order, a);
      a[0] = 0.05 + u * 0.3;
      std::memcpy(coef + (order + 1) * u, a, sizeof(double) * (order + 1));
    }
    float fa[13] = {0}, ga[13] = {0}, fs[13] = {0}, gs[13] = {0};
    for (int call = 0; call < 3; ++call) {
      float in[240];
      for (int n = 0; n < 240; ++n) {
        seed = seed * 1664525u + 1013904223u;
        in[n] = static_cast<float>(static_cast<int32_t>(seed >> 20) - 2048);
      }
      double mid[240];
      float back[240];
      TavixRtcIsac_NormLatticeFilterMa(order, fa, ga, in, coef, mid);
      TavixRtcIsac_NormLatticeFilterAr(order, fs, gs, mid, coef, back);
      for (int n = 0; n < 240; ++n) ASSERT_NEAR(back[n], in[n], 0.05) << order << " " << call << " " << n;
    }
  }
}

// Split then combine: the magnitude of a tone stays within 0.5 dB from 200
// to 7600 Hz.
TEST(IsacDecoderLb, SplitAndCombineKeepTheMagnitude) {
  for (double hz = 200.0; hz <= 7600.0; hz += 400.0) {
    PreFilterBankState pre;
    PostFilterBankState post;
    TavixRtcIsac_InitPreFilterbank(&pre);
    TavixRtcIsac_InitPostFilterbank(&post);
    double in_energy = 0.0, out_energy = 0.0;
    for (int frame = 0; frame < 20; ++frame) {
      float x[480], lp[240], hp[240], y[480];
      double lp_la[240], hp_la[240];
      for (int n = 0; n < 480; ++n) x[n] = static_cast<float>(8000.0 * std::sin(2 * M_PI * hz * (480 * frame + n) / 16000.0));
      TavixRtcIsac_SplitAndFilterFloat(x, lp, hp, lp_la, hp_la, &pre);
      TavixRtcIsac_FilterAndCombineFloat(lp, hp, y, &post);
      if (frame >= 10) {
        for (int n = 0; n < 480; ++n) {
          in_energy += double(x[n]) * x[n];
          out_energy += double(y[n]) * y[n];
        }
      }
    }
    const double db = 10.0 * std::log10(out_energy / in_energy);
    EXPECT_NEAR(db, 0.0, 0.5) << hz << " Hz";
  }
}

// The upper-band decoders on payloads laid out by the field coders: finite
// output, and at 12 kHz the filter bank's silent low input keeps the band
// above 8 kHz' half (the decoded signal lands in the odd, upper channel).
TEST(IsacDecoderUb, DecodesPayloadsOfBothBandwidths) {
  for (int khz : {12, 16}) {
    auto dec = std::make_unique<IsacUbDecoder>();
    TavixRtcIsac_InitDecoderUb(dec.get());
    for (uint32_t seed = 1; seed <= 5; ++seed) {
      const std::vector<uint8_t> p = isac_fuzz::UpperBandPayload(seed, khz);
      TavixRtcIsac_CopyPayload(&dec->stream, p.data(), p.size());
      int got_khz = 0;
      int32_t jitter = 0;
      // In packet order: the jitter bit, then the bandwidth.
      ASSERT_GE(TavixRtcIsac_DecodeJitterInfo(&dec->stream, &jitter), 0);
      ASSERT_EQ(jitter, static_cast<int32_t>(seed & 1));
      ASSERT_GE(TavixRtcIsac_DecodeBandwidth(&dec->stream, &got_khz), 0);
      ASSERT_EQ(got_khz, khz);
      float out[480];
      const int r = khz == 12 ? TavixRtcIsac_DecodeUb12(out, dec.get(), 0) : TavixRtcIsac_DecodeUb16(out, dec.get(), 0);
      ASSERT_GT(r, 0) << khz << " " << seed;
      double energy = 0.0;
      for (float v : out) {
        ASSERT_TRUE(std::isfinite(v));
        energy += double(v) * v;
      }
      EXPECT_GT(energy, 0.0);
    }
  }
}

}  // namespace
