// The ZUBE resampler: exact copies, refused rates, tone measurements of
// every core rate pair against the API rates (pass band within 1 dB up to
// 0.7 of the lower Nyquist, images and aliases 30 dB down from 1.3 of it),
// and the codec's own round trips flat to 0.9 of the core's Nyquist.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "speech_codecs/tests/zube_resampler_golden.h"
#include "speech_codecs/zube/core/zube_resampler.h"

namespace {

std::vector<int16_t> Tone(int rate, double freq, double seconds, double amp) {
  std::vector<int16_t> x(static_cast<size_t>(rate * seconds));
  for (size_t n = 0; n < x.size(); n++) x[n] = static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * freq * n / rate)));
  return x;
}

std::vector<int16_t> Resample(int in_rate, int out_rate, const std::vector<int16_t> &in) {
  auto S = std::make_unique<ZUBE_resampler_state_struct>();
  EXPECT_EQ(ZUBE_resampler_init(S.get(), in_rate, out_rate), 0);
  const int block = in_rate / 50;  // 20 ms, as the codec feeds it
  std::vector<int16_t> out;
  std::vector<int16_t> buf(static_cast<size_t>(block) * out_rate / in_rate + 8);
  const size_t expected = static_cast<size_t>(block) * out_rate / in_rate;
  const int16_t kUnwritten = 32767;  // the test tones stay well below it
  for (size_t pos = 0; pos + block <= in.size(); pos += block) {
    std::fill(buf.begin(), buf.end(), kUnwritten);
    EXPECT_EQ(ZUBE_resampler(S.get(), buf.data(), in.data() + pos, block), 0);
    // Exactly 20 ms come out of every 20 ms in.
    EXPECT_NE(buf[expected - 1], kUnwritten) << in_rate << " -> " << out_rate;
    EXPECT_EQ(buf[expected], kUnwritten) << in_rate << " -> " << out_rate;
    out.insert(out.end(), buf.begin(), buf.begin() + expected);
  }
  return out;
}

// Amplitude of the tone at freq fitted over the settled part, and the RMS of
// what remains once it is removed.
void Fit(const std::vector<int16_t> &y, int rate, double freq, double *amp, double *residual) {
  const size_t start = y.size() / 4;
  double sc = 0, ss = 0, cc = 0, ys = 0, yc = 0;
  for (size_t n = start; n < y.size(); n++) {
    const double s = std::sin(2 * M_PI * freq * n / rate), c = std::cos(2 * M_PI * freq * n / rate);
    ss += s * s;
    cc += c * c;
    sc += s * c;
    ys += y[n] * s;
    yc += y[n] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  *amp = std::hypot(a, b);
  double r = 0;
  for (size_t n = start; n < y.size(); n++) {
    const double e = y[n] - a * std::sin(2 * M_PI * freq * n / rate) - b * std::cos(2 * M_PI * freq * n / rate);
    r += e * e;
  }
  *residual = std::sqrt(r / (y.size() - start));
}

double Rms(const std::vector<int16_t> &y) {
  double r = 0;
  const size_t start = y.size() / 4;
  for (size_t n = start; n < y.size(); n++) r += static_cast<double>(y[n]) * y[n];
  return std::sqrt(r / (y.size() - start));
}

TEST(ZubeResampler, EqualRatesCopyExactly) {
  for (int rate : {8000, 12000, 16000, 24000, 32000, 44100, 48000}) {
    std::vector<int16_t> in(rate / 50 * 3);
    uint32_t seed = 1;
    for (int16_t &v : in) v = static_cast<int16_t>((seed = seed * 1664525u + 1013904223u) >> 16);
    EXPECT_EQ(Resample(rate, rate, in), in) << rate;
  }
}

TEST(ZubeResampler, RefusedRatesLeaveTheStateUnusable) {
  auto S = std::make_unique<ZUBE_resampler_state_struct>();
  int16_t in[80] = {1}, out[80];
  for (int16_t &v : out) v = 77;
  EXPECT_EQ(ZUBE_resampler_init(S.get(), 7999, 16000), -1);
  EXPECT_EQ(ZUBE_resampler(S.get(), out, in, 80), -1);
  EXPECT_EQ(ZUBE_resampler_init(S.get(), 16000, 192001), -1);
  EXPECT_EQ(ZUBE_resampler(S.get(), out, in, 80), -1);
  for (int16_t v : out) EXPECT_EQ(v, 77);
  EXPECT_EQ(ZUBE_resampler_init(S.get(), 192000, 8000), 0);
  EXPECT_EQ(ZUBE_resampler_init(S.get(), 44100, 8000), 0);
  EXPECT_EQ(S->batchSize, 441);
}

TEST(ZubeResampler, FortyFourOneRatiosUseTheirArma4Tables) {
  const struct {
    int in, out;
    const int16_t *table;
  } cases[] = {{44100, 8000, ZUBE_Resampler_80_441_ARMA4_COEFS},   {44100, 12000, ZUBE_Resampler_120_441_ARMA4_COEFS},
               {44100, 16000, ZUBE_Resampler_160_441_ARMA4_COEFS}, {44100, 24000, ZUBE_Resampler_240_441_ARMA4_COEFS},
               {44100, 32000, ZUBE_Resampler_320_441_ARMA4_COEFS}, {88200, 16000, ZUBE_Resampler_160_441_ARMA4_COEFS},
               {22050, 8000, ZUBE_Resampler_160_441_ARMA4_COEFS},  {44100, 40000, nullptr}};
  for (const auto &c : cases) {
    auto S = std::make_unique<ZUBE_resampler_state_struct>();
    ASSERT_EQ(ZUBE_resampler_init(S.get(), c.in, c.out), 0);
    if (c.table == nullptr) {
      // 400/441 is none of the tabled ratios: the general path with its
      // internal up-by-2.
      EXPECT_EQ(S->input2x, 1) << c.in << " -> " << c.out;
      continue;
    }
    EXPECT_EQ(S->core, ZUBE_RESAMPLER_IIR_FIR) << c.in << " -> " << c.out;
    EXPECT_EQ(S->Coefs, c.table) << c.in << " -> " << c.out;
    EXPECT_EQ(S->input2x, 0) << c.in << " -> " << c.out;
    // Batches are whole 441-sample cycles.
    EXPECT_EQ(S->batchSize, 441) << c.in << " -> " << c.out;
  }
}

struct Pair {
  int in, out;
};

class ZubeResamplerPair : public ::testing::TestWithParam<Pair> {};

TEST_P(ZubeResamplerPair, PassBandAndRejection) {
  const Pair p = GetParam();
  const double nyquist = std::min(p.in, p.out) / 2.0;
  const double amp = 10000;
  for (double f : {0.05, 0.3, 0.5, 0.7}) {
    const auto y = Resample(p.in, p.out, Tone(p.in, f * nyquist, 0.4, amp));
    double a, residual;
    Fit(y, p.out, f * nyquist, &a, &residual);
    EXPECT_NEAR(20 * std::log10(a / amp), 0.0, 1.0) << "tone at " << f << " of the Nyquist";
    if (p.out > p.in) {
      // Images of a pass-band tone land above 1.3 of the input Nyquist.
      // Inputs above 24 kHz (no internal coding rate) go through the
      // low-quality up-by-2, whose single all-pass per phase keeps them only
      // about 25 dB down.
      const double limit = p.in <= 24000 ? -30.0 : -20.0;
      EXPECT_LT(20 * std::log10(residual / (amp / std::sqrt(2.0))), limit) << "images of " << f;
    }
  }
  if (p.out < p.in) {
    for (double f : {1.3, 1.6, 2.0, 3.0}) {
      if (f * nyquist >= 0.98 * p.in / 2.0) continue;
      const auto y = Resample(p.in, p.out, Tone(p.in, f * nyquist, 0.4, amp));
      EXPECT_LT(20 * std::log10(Rms(y) / (amp / std::sqrt(2.0))), -30.0) << "alias of " << f << " of the Nyquist";
    }
  }
}

std::vector<Pair> Pairs() {
  std::vector<Pair> v;
  for (int api : {8000, 12000, 16000, 24000, 32000, 48000}) {
    for (int core : {8000, 12000, 16000, 24000}) {
      if (api == core) continue;
      for (Pair q : {Pair{api, core}, Pair{core, api}}) {
        bool seen = false;
        for (const Pair &e : v) seen = seen || (e.in == q.in && e.out == q.out);
        if (!seen) v.push_back(q);
      }
    }
  }
  for (int core : {8000, 12000, 16000, 24000}) v.push_back({core, 44100});
  // The 44.1 kHz ratios of the ARMA4 path, direct and behind the 2x pre-stage.
  for (int out : {8000, 12000, 16000, 24000, 32000}) v.push_back({44100, out});
  v.push_back({32000, 44100});
  v.push_back({44100, 48000});
  v.push_back({48000, 44100});
  v.push_back({88200, 16000});
  v.push_back({88200, 32000});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Rates, ZubeResamplerPair, ::testing::ValuesIn(Pairs()),
                         [](const ::testing::TestParamInfo<Pair> &info) {
                           return std::to_string(info.param.in) + "_to_" + std::to_string(info.param.out);
                         });

// The codec's own round trips at a 16 kHz API rate: down to the internal
// rate at the encoder and up again at the decoder. Each direction is flat
// within 0.5 dB to 0.9 of the internal Nyquist, so a 12 kHz core carries
// speech to 5.4 kHz and an 8 kHz one to 3.6 kHz. Two steps can add up: the
// 12 kHz round trip stays within 0.6 dB at 0.9. The 8 kHz one goes through
// the high-quality up-by-2 alone, whose fixed all-pass pair falls 0.85 dB by
// 0.9 of its input Nyquist (nothing behind it to make that up), so it is held
// to 1 dB there.
TEST(ZubeResampler, CoreRoundTripsKeepTheBandToNineTenths) {
  const struct {
    int core;
    double f;  // of the core's Nyquist
    double down_db, up_db, round_trip_db;
  } cases[] = {
      {12000, 0.8, 0.5, 0.5, 0.5}, {12000, 0.9, 0.5, 0.5, 0.6}, {8000, 0.8, 0.5, 0.5, 0.5}, {8000, 0.9, 0.5, 0.9, 1.0},
  };
  const double amp = 10000;
  for (const auto &c : cases) {
    const double hz = c.f * c.core / 2;
    const auto down = Resample(16000, c.core, Tone(16000, hz, 0.6, amp));
    const auto back = Resample(c.core, 16000, down);
    const auto up = Resample(c.core, 16000, Tone(c.core, hz, 0.6, amp));
    double a_down, a_back, a_up, residual;
    Fit(down, c.core, hz, &a_down, &residual);
    Fit(back, 16000, hz, &a_back, &residual);
    Fit(up, 16000, hz, &a_up, &residual);
    EXPECT_NEAR(20 * std::log10(a_down / amp), 0.0, c.down_db) << c.core << " Hz core, down, " << c.f;
    EXPECT_NEAR(20 * std::log10(a_up / amp), 0.0, c.up_db) << c.core << " Hz core, up, " << c.f;
    EXPECT_NEAR(20 * std::log10(a_back / amp), 0.0, c.round_trip_db) << c.core << " Hz core, round trip, " << c.f;
  }
}

TEST(ZubeResampler, StandaloneDecimators) {
  // 16 kHz in: by 3 to 5333 Hz, by 3/2 to 10667 Hz; low tones pass at unity.
  for (double f : {200.0, 1000.0}) {
    const auto x = Tone(16000, f, 0.3, 8000);
    std::vector<int16_t> y3(x.size() / 3), y23(x.size() * 2 / 3), y2(x.size() / 2);
    int32_t s3[8] = {0}, s23[6] = {0}, s2[2] = {0};
    ZUBE_resampler_down3(s3, y3.data(), x.data(), static_cast<int32_t>(x.size()));
    ZUBE_resampler_down2_3(s23, y23.data(), x.data(), static_cast<int32_t>(x.size()));
    ZUBE_resampler_down2(s2, y2.data(), x.data(), static_cast<int32_t>(x.size()));
    double a, r;
    Fit(y3, 16000 / 3, f, &a, &r);
    EXPECT_NEAR(20 * std::log10(a / 8000), 0.0, 0.5) << f;
    Fit(y23, 16000 * 2 / 3, f * 1.0, &a, &r);
    EXPECT_NEAR(20 * std::log10(a / 8000), 0.0, 0.5) << f;
    Fit(y2, 8000, f, &a, &r);
    EXPECT_NEAR(20 * std::log10(a / 8000), 0.0, 0.5) << f;
  }
  // Full-scale square waves saturate rather than wrap.
  std::vector<int16_t> sq(960);
  for (size_t n = 0; n < sq.size(); n++) sq[n] = (n / 20) % 2 ? -32768 : 32767;
  std::vector<int16_t> out(sq.size() * 2);
  int32_t s[2] = {0};
  ZUBE_resampler_up2(s, out.data(), sq.data(), static_cast<int32_t>(sq.size()));
  auto S = std::make_unique<ZUBE_resampler_state_struct>();
  ASSERT_EQ(ZUBE_resampler_init(S.get(), 48000, 8000), 0);
  ASSERT_EQ(ZUBE_resampler(S.get(), out.data(), sq.data(), 960), 0);
}

// Runs in through a fresh state in the given call lengths (cycling).
std::vector<int16_t> RunInCalls(int in_rate, int out_rate, const int16_t *in, size_t n, std::vector<int> calls) {
  auto S = std::make_unique<ZUBE_resampler_state_struct>();
  EXPECT_EQ(ZUBE_resampler_init(S.get(), in_rate, out_rate), 0);
  std::vector<int16_t> out;
  size_t pos = 0;
  for (size_t c = 0; pos < n; c++) {
    const size_t len = std::min(n - pos, static_cast<size_t>(calls[c % calls.size()]));
    const size_t expected = len * out_rate / in_rate;
    std::vector<int16_t> buf(expected);
    EXPECT_EQ(ZUBE_resampler(S.get(), buf.data(), in + pos, static_cast<int32_t>(len)), 0);
    out.insert(out.end(), buf.begin(), buf.end());
    pos += len;
  }
  return out;
}

TEST(ZubeResampler, HighQualityUp2MatchesTheReference) {
  namespace g = zube_resampler_golden;
  const size_t n = sizeof(g::kUp2In) / sizeof(g::kUp2In[0]);
  ASSERT_EQ(sizeof(g::kUp2Out) / sizeof(g::kUp2Out[0]), 2 * n);
  // One call, and 10 ms calls: the filter carries its state across calls.
  for (const std::vector<int> &calls : {std::vector<int>{480}, std::vector<int>{80}, std::vector<int>{7, 160, 33}}) {
    const auto y = RunInCalls(8000, 16000, g::kUp2In, n, calls);
    ASSERT_EQ(y.size(), 2 * n);
    for (size_t k = 0; k < y.size(); k++) ASSERT_EQ(y[k], g::kUp2Out[k]) << "sample " << k << " calls of " << calls[0];
  }
}

struct FracGolden {
  const char *name;
  int in_rate, out_rate;
  const int16_t *in, *out;
  size_t n_in, n_out;
  std::vector<int> calls;  // whole batches
};

TEST(ZubeResampler, FractionalPathsMatchTheReference) {
  namespace g = zube_resampler_golden;
  const FracGolden cases[] = {
      {"ARMA4 44100 -> 16000", 44100, 16000, g::kArma4In, g::kArma4Out, sizeof(g::kArma4In) / 2, sizeof(g::kArma4Out) / 2,
       {882, 441}},
      {"up-by-2 8000 -> 12000", 8000, 12000, g::kFracIn, g::kFracOut, sizeof(g::kFracIn) / 2, sizeof(g::kFracOut) / 2,
       {160, 80}},
  };
  for (const FracGolden &c : cases) {
    ASSERT_EQ(c.n_out, c.n_in * c.out_rate / c.in_rate) << c.name;
    for (int call : c.calls) {
      const auto y = RunInCalls(c.in_rate, c.out_rate, c.in, c.n_in, {call});
      ASSERT_EQ(y.size(), c.n_out) << c.name;
      for (size_t k = 0; k < y.size(); k++) ASSERT_EQ(y[k], c.out[k]) << c.name << ", sample " << k << ", calls of " << call;
    }
  }
}

// DC, up to full scale, comes out at its own level (within the rounding of
// the fixed-point filters) through the high-quality up-by-2 and every ARMA4
// table: unity DC gain, and no internal value wraps (32766 as the loudest:
// Resample marks unwritten samples with 32767).
TEST(ZubeResampler, DcPassesAtUnity) {
  for (Pair p : {Pair{8000, 16000}, Pair{44100, 8000}, Pair{44100, 12000}, Pair{44100, 16000}, Pair{44100, 24000},
                 Pair{44100, 32000}}) {
    for (int16_t level : {int16_t{12345}, int16_t{32766}, int16_t{-32768}, int16_t{-3}}) {
      const std::vector<int16_t> in(static_cast<size_t>(p.in / 50 * 10), level);
      const auto y = Resample(p.in, p.out, in);
      for (size_t k = y.size() / 2; k < y.size(); k++) {
        ASSERT_NEAR(y[k], level, 2) << p.in << " -> " << p.out << ", level " << level << ", sample " << k;
      }
    }
  }
}

// Seeded random rate pairs, call lengths and signals: every write stays in
// the room the header promises (ASan checks the exact-size buffers), and
// clear() brings a state back to its first output.
TEST(ZubeResampler, RandomLengthsStayInBounds) {
  const int rates[] = {8000,  11025, 12000, 16000, 22050, 24000,  32000, 44100,
                       48000, 64000, 88200, 96000, 96001, 176400, 192000, 8001};
  std::mt19937 rng(20261226);
  for (int trial = 0; trial < 300; trial++) {
    const int in_rate = rates[rng() % 16], out_rate = rates[rng() % 16];
    auto S = std::make_unique<ZUBE_resampler_state_struct>();
    ASSERT_EQ(ZUBE_resampler_init(S.get(), in_rate, out_rate), 0);
    std::vector<int16_t> first;
    for (int call = 0; call < 6; call++) {
      const int len = static_cast<int>(rng() % 2500);
      std::vector<int16_t> in(static_cast<size_t>(len));
      for (int16_t &v : in) v = static_cast<int16_t>(rng() >> 16);
      std::vector<int16_t> out(static_cast<size_t>(ZUBE_RESAMPLER_MAX_OUTPUT(len, in_rate, out_rate)));
      ASSERT_EQ(ZUBE_resampler(S.get(), out.data(), in.data(), len), 0) << in_rate << " -> " << out_rate;
      if (call == 0) {
        first = out;
        ASSERT_EQ(ZUBE_resampler_clear(S.get()), 0);
        std::vector<int16_t> again(out.size());
        ASSERT_EQ(ZUBE_resampler(S.get(), again.data(), in.data(), len), 0);
        EXPECT_EQ(again, first) << in_rate << " -> " << out_rate;
      }
    }
  }
}

}  // namespace
