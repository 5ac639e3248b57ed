#include "modules/audio_coding/codecs/comfort_noise/cng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct EncDeleter {
  void operator()(CNG_enc_inst* e) const { TavixRtcCng_FreeEnc(e); }
};
struct DecDeleter {
  void operator()(CNG_dec_inst* d) const { TavixRtcCng_FreeDec(d); }
};
using Encoder = std::unique_ptr<CNG_enc_inst, EncDeleter>;
using Decoder = std::unique_ptr<CNG_dec_inst, DecDeleter>;

Encoder MakeEncoder(uint16_t fs, int16_t interval, int16_t order) {
  CNG_enc_inst* e = nullptr;
  EXPECT_EQ(0, TavixRtcCng_CreateEnc(&e));
  EXPECT_EQ(0, TavixRtcCng_InitEnc(e, fs, interval, order));
  return Encoder(e);
}

Decoder MakeDecoder() {
  CNG_dec_inst* d = nullptr;
  EXPECT_EQ(0, TavixRtcCng_CreateDec(&d));
  EXPECT_EQ(0, TavixRtcCng_InitDec(d));
  return Decoder(d);
}

// Noise of a fixed seed through a one-pole filter: x[n] = pole * x[n-1] + e[n].
std::vector<int16_t> ColouredNoise(int n, double rms, double pole, uint32_t seed) {
  std::vector<int16_t> out(n);
  double y = 0, sum = 0;
  std::vector<double> v(n);
  for (int i = 0; i < n; i++) {
    double g = 0;  // roughly normal: sum of four uniforms
    for (int k = 0; k < 4; k++) {
      seed = seed * 1664525u + 1013904223u;
      g += (seed >> 8) / 16777216.0 - 0.5;
    }
    y = pole * y + g;
    v[i] = y;
    sum += y * y;
  }
  const double scale = rms / std::sqrt(sum / n);
  for (int i = 0; i < n; i++) out[i] = static_cast<int16_t>(std::lrint(v[i] * scale));
  return out;
}

double MeanSquare(const int16_t* x, int n) {
  double s = 0;
  for (int i = 0; i < n; i++) s += double(x[i]) * x[i];
  return s / n;
}

// The analysis in floating point: Hanning window, autocorrelation, lag window,
// Levinson recursion; reflection coefficients with the codec's sign.
std::vector<double> ReferenceReflection(const int16_t* x, int n, int order) {
  static const double kLag[12] = {32702, 32636, 32570, 32505, 32439, 32374,
                                  32309, 32244, 32179, 32114, 32049, 31985};
  const int half = n / 2;
  std::vector<double> w(n);
  for (int i = 0; i < half; i++) {
    w[i] = w[n - 1 - i] = 0.5 * (1 - std::cos(M_PI * (i + 1) / half));
  }
  std::vector<double> r(order + 1, 0.0);
  for (int k = 0; k <= order; k++)
    for (int i = 0; i + k < n; i++) r[k] += x[i] * w[i] * x[i + k] * w[i + k];
  for (int k = 0; k < order; k++) r[k] *= kLag[k] / 32768.0;
  std::vector<double> a(order + 1, 0.0), tmp(order + 1), refl(order);
  a[0] = 1;
  double err = r[0];
  for (int m = 0; m < order; m++) {
    double acc = r[m + 1];
    for (int i = 1; i <= m; i++) acc += a[i] * r[m + 1 - i];
    const double k = -acc / err;
    refl[m] = k;
    tmp = a;
    for (int i = 1; i <= m; i++) a[i] = tmp[i] + k * tmp[m + 1 - i];
    a[m + 1] = k;
    err *= 1 - k * k;
  }
  return refl;
}

// Decoded value of one coefficient byte, in Q15.
double CoefficientOf(uint8_t byte, int order) {
  return order == 12 ? static_cast<int8_t>(byte) * 256.0 : (byte - 127) * 256.0;
}

TEST(ComfortNoise, SilenceGivesTheSilenceLevelAndZeroCoefficients) {
  for (int16_t order : {int16_t(8), int16_t(12)}) {
    Encoder enc = MakeEncoder(16000, 100, order);
    std::vector<int16_t> silence(160, 0);
    silence[5] = 1;  // energy of at most 1 counts as silence too
    uint8_t sid[kTavixRtcCngMaxSidBytes];
    int16_t bytes = -1;
    ASSERT_EQ(order + 1, TavixRtcCng_Encode(enc.get(), silence.data(), 160, sid, &bytes, 1));
    EXPECT_EQ(order + 1, bytes);
    EXPECT_EQ(94, sid[0]);
    for (int i = 1; i <= order; i++) EXPECT_EQ(order == 12 ? 0 : 127, sid[i]) << order << " " << i;
  }
}

TEST(ComfortNoise, SidEveryIntervalAfterAForcedOne) {
  Encoder enc = MakeEncoder(16000, 100, 8);
  const std::vector<int16_t> noise = ColouredNoise(160 * 35, 300, 0.3, 1);
  std::vector<int> sid_blocks;
  for (int b = 0; b < 35; b++) {
    uint8_t sid[kTavixRtcCngMaxSidBytes];
    int16_t bytes = -1;
    const int res = TavixRtcCng_Encode(enc.get(), noise.data() + 160 * b, 160, sid, &bytes, b == 0);
    ASSERT_GE(res, 0);
    EXPECT_EQ(res, bytes);
    if (res > 0) sid_blocks.push_back(b);
  }
  EXPECT_EQ((std::vector<int>{0, 10, 20, 30}), sid_blocks);

  // 8000 Hz blocks of 80 samples count 10 ms as well.
  Encoder narrow = MakeEncoder(8000, 100, 8);
  int sids = 0;
  for (int b = 0; b < 21; b++) {
    uint8_t sid[kTavixRtcCngMaxSidBytes];
    int16_t bytes = 0;
    sids += TavixRtcCng_Encode(narrow.get(), noise.data() + 80 * b, 80, sid, &bytes, b == 0) > 0;
  }
  EXPECT_EQ(3, sids);
}

// Coloured noise of a level, a pole and the LPC order to describe it with.
struct NoiseCase {
  double rms, pole;
  int16_t order;
};

TEST(ComfortNoise, SidDescribesTheNoiseLevelAndSpectrum) {
  for (const NoiseCase& c : {NoiseCase{1000, 0.0, 8}, NoiseCase{200, 0.8, 12}, NoiseCase{3000, -0.5, 8},
                             NoiseCase{40, 0.6, 4}}) {
    Encoder enc = MakeEncoder(16000, 100, c.order);
    const std::vector<int16_t> noise = ColouredNoise(160, c.rms, c.pole, 3);
    uint8_t sid[kTavixRtcCngMaxSidBytes];
    int16_t bytes = 0;
    ASSERT_EQ(c.order + 1, TavixRtcCng_Encode(enc.get(), noise.data(), 160, sid, &bytes, 1));
    // Level: the first index whose energy lies below the block's mean square.
    const double energy = MeanSquare(noise.data(), 160);
    ASSERT_GE(sid[0], 1);
    ASSERT_LE(sid[0], 92);
    EXPECT_LT(TavixRtcCng_kDbov[sid[0]], energy * 1.01) << c.rms;
    EXPECT_GE(TavixRtcCng_kDbov[sid[0] - 1], energy * 0.99) << c.rms;
    // Coefficients: the quantised analysis, within one step.
    const std::vector<double> ref = ReferenceReflection(noise.data(), 160, c.order);
    for (int i = 0; i < c.order; i++) {
      EXPECT_NEAR(ref[i] * 32768.0, CoefficientOf(sid[i + 1], c.order), 256 + 128)
          << "rms " << c.rms << " pole " << c.pole << " coefficient " << i;
    }
  }
}

// Generates `blocks` blocks of 160 after one SID; returns everything.
std::vector<int16_t> Generate(CNG_dec_inst* dec, std::vector<uint8_t> sid, int blocks) {
  EXPECT_EQ(0, TavixRtcCng_UpdateSid(dec, sid.data(), static_cast<int16_t>(sid.size())));
  std::vector<int16_t> out(160 * blocks);
  for (int b = 0; b < blocks; b++) {
    EXPECT_EQ(0, TavixRtcCng_Generate(dec, out.data() + 160 * b, 160, b == 0));
  }
  return out;
}

TEST(ComfortNoise, CoefficientsNearOneKeepTheirSign) {
  // A noisy alternating signal has a first reflection coefficient just below
  // +1, which rounds to 128 in Q7. Sent as 255 it would reach every receiver
  // as -1 (255 is also what -128 gives): it must go out as 254, the largest
  // positive value.
  const std::vector<int16_t> noise = ColouredNoise(160, 250, 0.0, 5);
  std::vector<int16_t> x(160);
  for (int i = 0; i < 160; i++) x[i] = static_cast<int16_t>((i & 1 ? -4000 : 4000) + noise[i]);
  Encoder enc = MakeEncoder(16000, 100, 1);
  uint8_t sid[kTavixRtcCngMaxSidBytes];
  int16_t bytes = 0;
  ASSERT_EQ(2, TavixRtcCng_Encode(enc.get(), x.data(), 160, sid, &bytes, 1));
  EXPECT_EQ(254, sid[1]);

  // What a receiver makes of it: noise that alternates like the input.
  Decoder dec = MakeDecoder();
  const std::vector<int16_t> out = Generate(dec.get(), {sid[0], sid[1]}, 40);
  double r0 = 0, r1 = 0;
  for (size_t i = 160 * 20 + 1; i < out.size(); i++) {
    r0 += double(out[i]) * out[i];
    r1 += double(out[i]) * out[i - 1];
  }
  EXPECT_LT(r1 / r0, -0.5);
}

TEST(ComfortNoise, SidBytesAsTheDecoderReadsThem) {
  // -16384 in Q15 is 0xC0 at order 12 and 0x3F at other orders.
  std::vector<uint8_t> order12(13, 0), order8(9, 127);
  order12[0] = order8[0] = 40;
  order12[1] = 0xC0;
  order8[1] = 0x3F;
  Decoder a = MakeDecoder(), b = MakeDecoder();
  const std::vector<int16_t> from12 = Generate(a.get(), order12, 6);
  EXPECT_EQ(from12, Generate(b.get(), order8, 6));
  std::vector<uint8_t> opposite = order12;
  opposite[1] = 0x40;
  Decoder c = MakeDecoder();
  EXPECT_NE(from12, Generate(c.get(), opposite, 6));

  // A level-only SID means a flat spectrum, as does an order-12 SID of zeros;
  // bytes beyond the twelfth coefficient are not read.
  Decoder d = MakeDecoder(), e = MakeDecoder(), f = MakeDecoder(), g = MakeDecoder();
  std::vector<uint8_t> flat12(13, 0), longer(20, 0x10);
  flat12[0] = 40;
  std::vector<uint8_t> first13(longer.begin(), longer.begin() + 13);
  EXPECT_EQ(Generate(d.get(), {40}, 6), Generate(e.get(), flat12, 6));
  EXPECT_EQ(Generate(f.get(), longer, 6), Generate(g.get(), first13, 6));

  // A level byte above 93 is read, and rewritten, as 93.
  Decoder h = MakeDecoder(), i = MakeDecoder();
  std::vector<uint8_t> loud = {200, 127, 127}, level93 = {93, 127, 127};
  EXPECT_EQ(0, TavixRtcCng_UpdateSid(h.get(), loud.data(), 3));
  EXPECT_EQ(93, loud[0]);
  EXPECT_EQ(Generate(h.get(), loud, 4), Generate(i.get(), level93, 4));

  // An empty SID changes nothing.
  Decoder j = MakeDecoder(), k = MakeDecoder();
  std::vector<uint8_t> sid = {30, 100, 150};
  EXPECT_EQ(0, TavixRtcCng_UpdateSid(j.get(), sid.data(), 3));
  EXPECT_EQ(0, TavixRtcCng_UpdateSid(j.get(), sid.data(), 0));
  EXPECT_EQ(Generate(j.get(), sid, 4), Generate(k.get(), sid, 4));
}

TEST(ComfortNoise, GeneratedNoiseHasTheDescribedLevelAndColour) {
  for (const NoiseCase& c : {NoiseCase{1000, 0.0, 8}, NoiseCase{300, 0.9, 12}, NoiseCase{2000, -0.6, 8},
                             NoiseCase{60, 0.5, 8}}) {
    Encoder enc = MakeEncoder(16000, 100, c.order);
    const std::vector<int16_t> noise = ColouredNoise(160 * 10, c.rms, c.pole, 11);
    std::vector<uint8_t> sid(kTavixRtcCngMaxSidBytes);
    int16_t bytes = 0;
    for (int b = 0; b < 10; b++) {
      ASSERT_GE(TavixRtcCng_Encode(enc.get(), noise.data() + 160 * b, 160, sid.data(), &bytes, b == 0), 0);
    }
    sid.resize(c.order + 1);

    Decoder dec = MakeDecoder();
    const std::vector<int16_t> out = Generate(dec.get(), sid, 200);
    // Skip the first blocks, while the used values converge to the SID's.
    const int start = 160 * 20, n = static_cast<int>(out.size()) - start;
    const double level = 10 * std::log10(MeanSquare(out.data() + start, n) / TavixRtcCng_kDbov[sid[0]]);
    const double vs_input = 10 * std::log10(MeanSquare(out.data() + start, n) / MeanSquare(noise.data(), 1600));
    double r0 = 0, r1 = 0, q0 = 0, q1 = 0;
    for (int i = start + 1; i < static_cast<int>(out.size()); i++) {
      r0 += double(out[i]) * out[i];
      r1 += double(out[i]) * out[i - 1];
    }
    for (int i = 1; i < 1600; i++) {
      q0 += double(noise[i]) * noise[i];
      q1 += double(noise[i]) * noise[i - 1];
    }
    std::printf("comfort noise rms %.0f pole %.1f: level %+.2f dB of the SID's, %+.2f dB of the input; "
                "lag-1 correlation %.2f (input %.2f)\n",
                c.rms, c.pole, level, vs_input, r1 / r0, q1 / q0);
    EXPECT_LT(std::fabs(level), 2.0);
    EXPECT_LT(std::fabs(vs_input), 3.0);
    EXPECT_NEAR(q1 / q0, r1 / r0, 0.15);
  }
}

TEST(ComfortNoise, ErrorsAndTheirCodes) {
  CNG_enc_inst* enc = nullptr;
  ASSERT_EQ(0, TavixRtcCng_CreateEnc(&enc));
  Encoder enc_owner(enc);
  int16_t speech[641] = {0}, bytes = 0;
  uint8_t sid[kTavixRtcCngMaxSidBytes];
  EXPECT_EQ(-1, TavixRtcCng_Encode(enc, speech, 160, sid, &bytes, 1));
  EXPECT_EQ(CNG_ENCODER_NOT_INITIATED, TavixRtcCng_GetErrorCodeEnc(enc));
  EXPECT_EQ(-1, TavixRtcCng_InitEnc(enc, 16000, 100, 13));
  EXPECT_EQ(CNG_DISALLOWED_LPC_ORDER, TavixRtcCng_GetErrorCodeEnc(enc));
  EXPECT_EQ(-1, TavixRtcCng_Encode(enc, speech, 160, sid, &bytes, 1));
  EXPECT_EQ(CNG_ENCODER_NOT_INITIATED, TavixRtcCng_GetErrorCodeEnc(enc));
  EXPECT_EQ(-1, TavixRtcCng_InitEnc(enc, 16000, 100, 0));
  // A zero rate would make every block's duration a division by zero.
  EXPECT_EQ(-1, TavixRtcCng_InitEnc(enc, 0, 100, 8));
  EXPECT_EQ(CNG_DISALLOWED_SAMPLING_FREQUENCY, TavixRtcCng_GetErrorCodeEnc(enc));
  EXPECT_EQ(-1, TavixRtcCng_Encode(enc, speech, 160, sid, &bytes, 0));
  EXPECT_EQ(CNG_ENCODER_NOT_INITIATED, TavixRtcCng_GetErrorCodeEnc(enc));
  ASSERT_EQ(0, TavixRtcCng_InitEnc(enc, 16000, 100, 12));
  for (int16_t n : {int16_t(641), int16_t(0), int16_t(-5)}) {
    EXPECT_EQ(-1, TavixRtcCng_Encode(enc, speech, n, sid, &bytes, 1)) << n;
    EXPECT_EQ(CNG_DISALLOWED_FRAME_SIZE, TavixRtcCng_GetErrorCodeEnc(enc));
  }
  EXPECT_EQ(13, TavixRtcCng_Encode(enc, speech, 640, sid, &bytes, 1));

  CNG_dec_inst* dec = nullptr;
  ASSERT_EQ(0, TavixRtcCng_CreateDec(&dec));
  Decoder dec_owner(dec);
  uint8_t payload[3] = {40, 127, 127};
  EXPECT_EQ(-1, TavixRtcCng_UpdateSid(dec, payload, 3));
  EXPECT_EQ(CNG_DECODER_NOT_INITIATED, TavixRtcCng_GetErrorCodeDec(dec));
  ASSERT_EQ(0, TavixRtcCng_InitDec(dec));
  EXPECT_EQ(0, TavixRtcCng_UpdateSid(dec, payload, 3));
  std::vector<int16_t> out(641, 0x1234);
  EXPECT_EQ(-1, TavixRtcCng_Generate(dec, out.data(), 641, 1));
  EXPECT_EQ(CNG_DISALLOWED_FRAME_SIZE, TavixRtcCng_GetErrorCodeDec(dec));
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 0x1234; }));
  EXPECT_EQ(0, TavixRtcCng_Generate(dec, out.data(), 640, 1));
  EXPECT_EQ(0x1234, out[640]);

  // Refused creation leaves nothing behind that a call could trip over.
  EXPECT_EQ(-1, TavixRtcCng_CreateEnc(nullptr));
  EXPECT_EQ(-1, TavixRtcCng_CreateDec(nullptr));
  EXPECT_EQ(-1, TavixRtcCng_InitEnc(nullptr, 16000, 100, 8));
  EXPECT_EQ(-1, TavixRtcCng_InitDec(nullptr));
  EXPECT_EQ(-1, TavixRtcCng_Encode(nullptr, speech, 160, sid, &bytes, 1));
  EXPECT_EQ(-1, TavixRtcCng_UpdateSid(nullptr, payload, 3));
  EXPECT_EQ(-1, TavixRtcCng_Generate(nullptr, out.data(), 160, 1));
  EXPECT_EQ(-1, TavixRtcCng_GetErrorCodeEnc(nullptr));
  EXPECT_EQ(-1, TavixRtcCng_GetErrorCodeDec(nullptr));
}

TEST(ComfortNoise, ReflectionToPolynomial) {
  // One stage: a = [1, k]; two stages: a1 = k1 + k1 k2, a2 = k2 (Q12).
  int16_t a[13];
  const int16_t one[1] = {16384};
  TavixRtcCng_K2a16(one, 1, a);
  EXPECT_EQ(4096, a[0]);
  EXPECT_EQ(2048, a[1]);
  const int16_t two[2] = {16384, -8192};
  TavixRtcCng_K2a16(two, 2, a);
  EXPECT_EQ(4096, a[0]);
  EXPECT_EQ(2048 - 512, a[1]);
  EXPECT_EQ(-1024, a[2]);
  // Against the recursion in floating point, for twelve stages.
  const int16_t k[12] = {-20000, 15000, -9000, 5000, -3000, 2000, -1500, 1000, -800, 600, -400, 200};
  TavixRtcCng_K2a16(k, 12, a);
  std::vector<double> ref(13, 0.0), tmp;
  ref[0] = 1;
  for (int m = 0; m < 12; m++) {
    tmp = ref;
    const double km = k[m] / 32768.0;
    for (int i = 1; i <= m; i++) ref[i] = tmp[i] + km * tmp[m + 1 - i];
    ref[m + 1] = km;
  }
  for (int i = 0; i <= 12; i++) EXPECT_NEAR(ref[i] * 4096, a[i], 4.0) << i;
}

}  // namespace

namespace {

// Loud blocks: a block whose energy passes 32 bits on its way to the mean used to wrap
// and leave as a silence SID (level 94) in the middle of loud sound. The blocks are a
// loud 1 kHz square wave under a little noise, as clipped speech gives.
TEST(ComfortNoise, LoudBlocksKeepTheirLevel) {
  uint32_t seed = 99;
  for (int amplitude : {22000, 26000, 29000, 31000}) {
    Encoder enc = MakeEncoder(16000, 100, 8);
    std::vector<int16_t> x(160);
    double sum = 0;
    for (size_t i = 0; i < x.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>(seed >> 16) % 3001 - 1500;
      x[i] = static_cast<int16_t>(((i / 8) % 2 ? -amplitude : amplitude) + noise);
      sum += double(x[i]) * x[i];
    }
    int expected = 94;
    for (int i = 1; i <= 92; ++i) {
      if (sum / x.size() > TavixRtcCng_kDbov[i]) {
        expected = i;
        break;
      }
    }
    ASSERT_LE(expected, 4);  // loud enough that the sum passes 2^36
    uint8_t sid[kTavixRtcCngMaxSidBytes];
    int16_t bytes = 0;
    ASSERT_EQ(9, TavixRtcCng_Encode(enc.get(), x.data(), 160, sid, &bytes, 1)) << amplitude;
    EXPECT_NEAR(expected, sid[0], 1) << amplitude;
  }
}

}  // namespace
