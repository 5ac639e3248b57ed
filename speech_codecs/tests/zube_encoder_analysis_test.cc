// The encoder's analysis stages: frame pitch lags, noise-shape analysis and
// prefilter, the pitch-following high-pass and the internal-rate control.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "speech_codecs/tests/zube_encoder_analysis_golden.h"
#include "speech_codecs/zube/core/zube_encoder_analysis.h"
#include "speech_codecs/zube/core/zube_nsq.h"
#include "speech_codecs/zube/core/zube_pitch.h"
#include "speech_codecs/zube/core/zube_resampler.h"
#include "speech_codecs/zube/core/zube_tables.h"
#include "tests/support/test_data.h"

namespace {

// What the control step sets for a rate and complexity.
std::unique_ptr<ZUBE_encoder_state> MakeState(int fs, int complexity) {
  auto s = std::make_unique<ZUBE_encoder_state>();
  std::memset(s.get(), 0, sizeof(*s));
  static const int kPitchOrder[3] = {6, 12, 16}, kShapeOrder[3] = {8, 12, 16};
  static const int32_t kThres[3] = {52429, 49152, 45875};
  s->fs_kHz = fs;
  s->API_fs_Hz = 1000 * fs;
  s->maxInternal_fs_kHz = fs;
  s->frame_length = 20 * fs;
  s->subfr_length = 5 * fs;
  s->la_pitch = 2 * fs;
  s->la_shape = complexity == 0 ? 3 * fs : 5 * fs;
  s->shapeWinLength = 5 * fs + 2 * s->la_shape;
  s->predictLPCOrder = fs == 8 ? 10 : 16;
  s->Complexity = complexity;
  s->pitchEstimationComplexity = complexity;
  s->pitchEstimationLPCOrder = std::min(kPitchOrder[complexity], s->predictLPCOrder);
  s->pitchEstimationThreshold_Q16 = kThres[complexity];
  s->shapingLPCOrder = kShapeOrder[complexity];
  s->warping_Q16 = complexity > 0 ? 983 * fs : 0;
  s->prevLag = 100;
  s->prev_sigtype = 1;
  s->sPrefilt.lagPrev = 100;
  s->sHP.variable_HP_smth1_Q15 = 200844;
  s->sHP.variable_HP_smth2_Q15 = 200844;
  s->SNR_dB_Q7 = 3000;
  s->speech_activity_Q8 = 200;
  s->PacketSize_ms = 20;
  return s;
}

// A pulse train of the given period (samples) through a vowel-like
// resonance, with a little seeded noise.
std::vector<int16_t> PulseTrain(int fs, double period, size_t n, uint32_t seed) {
  std::vector<int16_t> x(n);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 30.0);
  double y1 = 0, y2 = 0;
  const double w = 2 * M_PI * 600.0 / (fs * 1000.0);
  double next = 0;
  for (size_t i = 0; i < n; i++) {
    double e = 0;
    if (i >= next) {
      e = 8000;
      next += period;
    }
    const double y = e + 2 * 0.96 * std::cos(w) * y1 - 0.9216 * y2;
    y2 = y1;
    y1 = y;
    x[i] = static_cast<int16_t>(std::lround(std::clamp(0.25 * y + noise(rng), -32768.0, 32767.0)));
  }
  return x;
}

std::vector<int16_t> WhiteNoise(size_t n, double sd, uint32_t seed) {
  std::vector<int16_t> x(n);
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, sd);
  for (auto& v : x) v = static_cast<int16_t>(std::lround(std::clamp(noise(rng), -32768.0, 32767.0)));
  return x;
}

// Runs the pitch stage over consecutive frames of sig as the frame driver
// does (previous type and lag carried), from frame `first` on; returns the
// per-frame signal types and last-sub-frame lags.
struct PitchRun {
  std::vector<int> sigtype, lag;
};
PitchRun RunPitch(ZUBE_encoder_state* s, const std::vector<int16_t>& sig, int first, int frames) {
  PitchRun run;
  const int L = s->frame_length;
  std::vector<int16_t> res(42 * s->fs_kHz);
  for (int f = first; f < first + frames; f++) {
    if ((f + 2) * L + s->la_pitch > static_cast<int>(sig.size())) break;
    ZUBE_encoder_control c{};
    ZUBE_find_pitch_lags_FIX(s, &c, res.data(), sig.data() + f * L);
    run.sigtype.push_back(c.ind.sigtype);
    run.lag.push_back(c.pitchL[3]);
    s->prev_sigtype = c.ind.sigtype;
    s->prevLag = c.ind.sigtype == 0 ? c.pitchL[3] : 0;
  }
  return run;
}

TEST(ZubeFindPitchLags, PulseTrainsAreVoicedWithTheirLagAtEveryRate) {
  for (int fs : {8, 12, 16, 24}) {
    for (int complexity = 0; complexity < 3; complexity++) {
      for (double period_ms : {3.5, 6.25, 9.5, 13.0}) {
        auto s = MakeState(fs, complexity);
        const double period = period_ms * fs;
        const auto x = PulseTrain(fs, period, 20 * fs * 12, 7);
        const auto run = RunPitch(s.get(), x, 1, 9);
        for (size_t f = 2; f < run.sigtype.size(); f++) {
          ASSERT_EQ(run.sigtype[f], 0) << fs << " kHz c" << complexity << " " << period_ms << " ms frame " << f;
          EXPECT_NEAR(run.lag[f], period, 0.03 * period + 1) << fs << " kHz c" << complexity << " " << period_ms;
        }
        EXPECT_GT(s->LTPCorr_Q15, 16384);
      }
    }
  }
}

// Bare pulses whose spacing grows linearly from p0 at the first sample
// toward p1 at the n-th, as a whitened low voice gliding down; in integers,
// as the reference makes them.
std::vector<int16_t> GlidingPulses(int p0, int p1, int n, int16_t amp) {
  std::vector<int16_t> x(n, 0);
  for (int t = 0; t < n; t += p0 + (p1 - p0) * t / n) x[t] = amp;
  return x;
}

// A voiced result the payload carries and both ends can use: every
// sub-frame lag within 2..18 ms (at 8 kHz the short contours' own 15..146,
// inside the decoder's history), the decoder's lags equal to the encoder's,
// and the quantisers' lag rule met.
void ExpectLagsUsable(const ZUBE_encoder_state& s, const ZUBE_encoder_control& c, const char* what) {
  const int fs = s.fs_kHz;
  const int lo = fs == 8 ? 15 : 2 * fs, hi = fs == 8 ? 146 : 18 * fs;
  for (int k = 0; k < 4; k++) {
    EXPECT_GE(c.pitchL[k], lo) << what << " sub-frame " << k;
    EXPECT_LE(c.pitchL[k], hi) << what << " sub-frame " << k;
  }
  int decoded[4];
  ZUBE_decode_pitch(c.ind.lagIndex, c.ind.contourIndex, decoded, fs);
  for (int k = 0; k < 4; k++) EXPECT_EQ(decoded[k], c.pitchL[k]) << what << " sub-frame " << k;
  ZUBE_nsq_state nsq{};
  nsq.prev_inv_gain_Q16 = 65536;
  EXPECT_EQ(ZUBE_nsq_check(&s, &c, &nsq), 0) << what;
}

// Long periods that change within the frame draw the core-rate search
// toward the steepest contours, whose outer sub-frames reach up to 9 samples
// past the base lag; no sub-frame may leave the lag range (at 12 kHz the
// decoder keeps history for lags up to 222 only, and the quantisers refuse
// the frame). The two first trains gave 205..223 and 209..224 at 12 kHz
// when only the first sub-frame was held to the range.
TEST(ZubePitchLagRange, GlidingLowPitchKeepsEverySubFrameInRange) {
  int voiced[25] = {0};
  for (int fs : {8, 12, 16, 24}) {
    for (int complexity = 0; complexity < 3; complexity++) {
      auto s = MakeState(fs, complexity);
      std::vector<std::pair<int, int>> trains;
      if (fs == 12) trains = {{191, 264}, {190, 264}};
      for (int p0 = 29 * fs / 2; p0 <= 19 * fs; p0 += fs / 2) {
        for (int rise = 0; rise <= 10; rise++) trains.push_back({p0, p0 + p0 * rise / 20});
      }
      for (const auto& [p0, p1] : trains) {
        const auto x = GlidingPulses(p0, p1, 40 * fs, 10000);
        ZUBE_encoder_control c{};
        int32_t corr = 0;
        const int type = ZUBE_pitch_analysis_core(x.data(), c.pitchL, &c.ind.lagIndex, &c.ind.contourIndex, &corr, 0,
                                                  s->pitchEstimationThreshold_Q16, 9000, fs, complexity, 0);
        if (type != 0) continue;
        voiced[fs]++;
        c.ind.sigtype = ZUBE_SIG_TYPE_VOICED;
        char what[96];
        std::snprintf(what, sizeof(what), "%d kHz c%d period %d -> %d", fs, complexity, p0, p1);
        ExpectLagsUsable(*s, c, what);
      }
    }
  }
  for (int fs : {8, 12, 16, 24}) EXPECT_GT(voiced[fs], 100) << fs << " kHz";
}

// The same through the frame's whole pitch stage (whitening first), frame
// after frame with the previous lag carried, on resonant gliding trains.
TEST(ZubePitchLagRange, FrameStageKeepsEverySubFrameInRange) {
  for (int fs : {8, 12, 16, 24}) {
    int voiced = 0;
    for (int complexity = 0; complexity < 3; complexity++) {
      for (double p0_ms = 13.0; p0_ms <= 18.0; p0_ms += 0.5) {
        for (double rise : {1.2, 1.35, 1.5}) {
          auto s = MakeState(fs, complexity);
          const size_t n = 20 * fs * 5;
          const auto x = GlidingPulses(static_cast<int>(p0_ms * fs), static_cast<int>(p0_ms * fs * rise),
                                       static_cast<int>(n), 12000);
          std::vector<int16_t> res(42 * fs);
          for (int f = 1; (f + 2) * 20 * fs + s->la_pitch <= static_cast<int>(n); f++) {
            ZUBE_encoder_control c{};
            ZUBE_find_pitch_lags_FIX(s.get(), &c, res.data(), x.data() + f * 20 * fs);
            s->prev_sigtype = c.ind.sigtype;
            s->prevLag = c.ind.sigtype == ZUBE_SIG_TYPE_VOICED ? c.pitchL[3] : 0;
            if (c.ind.sigtype != ZUBE_SIG_TYPE_VOICED) continue;
            voiced++;
            char what[96];
            std::snprintf(what, sizeof(what), "%d kHz c%d from %.1f ms x %.2f, frame %d", fs, complexity, p0_ms, rise,
                          f);
            ExpectLagsUsable(*s, c, what);
          }
        }
      }
    }
    EXPECT_GT(voiced, 40) << fs << " kHz";
  }
}

TEST(ZubeFindPitchLags, NoiseAndSilenceAreUnvoiced) {
  for (int fs : {8, 12, 16, 24}) {
    for (int complexity = 0; complexity < 3; complexity++) {
      auto s = MakeState(fs, complexity);
      const auto noise = WhiteNoise(20 * fs * 12, 3000, 11 + fs);
      const auto run = RunPitch(s.get(), noise, 1, 9);
      int voiced = 0;
      for (int t : run.sigtype) voiced += t == 0;
      EXPECT_LE(voiced, 1) << fs << " kHz c" << complexity;

      auto q = MakeState(fs, complexity);
      std::vector<int16_t> zero(20 * fs * 4, 0);
      std::vector<int16_t> res(42 * fs, 123);
      ZUBE_encoder_control c{};
      q->LTPCorr_Q15 = 20000;
      ZUBE_find_pitch_lags_FIX(q.get(), &c, res.data(), zero.data() + 20 * fs);
      EXPECT_EQ(c.ind.sigtype, 1);
      for (int l : c.pitchL) EXPECT_EQ(l, 0);
      EXPECT_EQ(q->LTPCorr_Q15, 0);
      for (int16_t v : res) EXPECT_EQ(v, 0);
    }
  }
}

// The lags come from the core search on the residual handed back, with the
// rate's lag and contour limits.
TEST(ZubeFindPitchLags, ResultIsTheCoreSearchOnTheResidual) {
  for (int fs : {8, 12, 16, 24}) {
    auto s = MakeState(fs, 2);
    const auto x = PulseTrain(fs, 7.3 * fs, 20 * fs * 4, 3);
    std::vector<int16_t> res(42 * fs);
    ZUBE_encoder_control c{};
    s->prevLag = 0;
    s->prev_sigtype = 1;
    s->speech_activity_Q8 = 180;
    c.input_tilt_Q15 = 5000;
    ZUBE_find_pitch_lags_FIX(s.get(), &c, res.data(), x.data() + 20 * fs);
    for (int i = 0; i < s->pitchEstimationLPCOrder; i++) EXPECT_EQ(res[i], 0);
    const int order = s->pitchEstimationLPCOrder;
    const int thr = 14746 - 130 * order - 12 * 180 + 4915 + ((-6553 * 5000) >> 16);
    int lags[4], lag_index, contour;
    int32_t corr = 0;
    const int type = ZUBE_pitch_analysis_core(res.data(), lags, &lag_index, &contour, &corr, 0, 45875, thr, fs, 2, 0);
    EXPECT_EQ(type, c.ind.sigtype);
    EXPECT_EQ(type, 0);
    for (int k = 0; k < 4; k++) EXPECT_EQ(lags[k], c.pitchL[k]);
    EXPECT_EQ(lag_index, c.ind.lagIndex);
    EXPECT_EQ(contour, c.ind.contourIndex);
    EXPECT_EQ(corr, s->LTPCorr_Q15);
    // A strongly resonant input is well predictable.
    EXPECT_GT(c.predGain_Q16, 4 * 65536);
  }
}

// Speech at rate fs (kHz), made from the 48 kHz file by the codec's own
// resampler.
std::vector<int16_t> SpeechAt(const std::string& name, int fs) {
  kolvane::test::Wav wav;
  const std::string path = kolvane::test::SpeechFile(name);
  if (path.empty() || !kolvane::test::ReadWav(path, &wav)) return {};
  ZUBE_resampler_state_struct rs;
  if (ZUBE_resampler_init(&rs, wav.sample_rate, fs * 1000) != 0) return {};
  const int chunk = wav.sample_rate / 100;
  std::vector<int16_t> out;
  std::vector<int16_t> buf(chunk * fs * 1000 / wav.sample_rate + 1);
  for (size_t at = 0; at + chunk <= wav.samples.size(); at += chunk) {
    ZUBE_resampler(&rs, buf.data(), wav.samples.data() + at, chunk);
    out.insert(out.end(), buf.begin(), buf.begin() + fs * 10);
  }
  return out;
}

// The period of the current 20 ms frame in double precision: the shortest
// lag whose normalised correlation with the signal a lag earlier is a peak
// within 0.03 of the best (a multiple of the period correlates as well), and
// that best correlation.
std::pair<double, int> PeriodOf(const std::vector<int16_t>& x, size_t start, int len, int min_lag, int max_lag) {
  std::vector<double> c(max_lag + 2, 0.0);
  double best = 0;
  for (int d = min_lag - 1; d <= max_lag + 1; d++) {
    double xy = 0, xx = 0, yy = 0;
    for (int i = 0; i < len; i++) {
      const double a = x[start + i], b = x[start + i - d];
      xy += a * b;
      xx += a * a;
      yy += b * b;
    }
    c[d] = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
    if (d >= min_lag && d <= max_lag) best = std::max(best, c[d]);
  }
  for (int d = min_lag; d <= max_lag; d++) {
    if (c[d] >= best - 0.03 && c[d] >= c[d - 1] && c[d] >= c[d + 1]) return {best, d};
  }
  return {best, 0};
}

TEST(ZubeFindPitchLags, VowelsOfTheTestSpeechAreFoundAtEveryRate) {
  for (int fs : {8, 12, 16, 24}) {
    const auto x = SpeechAt("en_female_48k.wav", fs);
    ASSERT_FALSE(x.empty()) << "no test speech; run ./run setup";
    auto s = MakeState(fs, 2);
    const int L = s->frame_length;
    std::vector<int16_t> res(42 * fs);
    int periodic = 0, voiced = 0, agree = 0;
    for (int f = 1; (f + 2) * L + s->la_pitch < static_cast<int>(x.size()); f++) {
      ZUBE_encoder_control c{};
      ZUBE_find_pitch_lags_FIX(s.get(), &c, res.data(), x.data() + f * L);
      s->prev_sigtype = c.ind.sigtype;
      s->prevLag = c.ind.sigtype == 0 ? c.pitchL[3] : 0;
      // A steady vowel: loud and strongly periodic over the whole frame.
      double e = 0;
      for (int i = 0; i < L; i++) e += double(x[f * L + i]) * x[f * L + i];
      if (e / L < 1e5) continue;
      const auto [corr, lag] = PeriodOf(x, f * L, L, 2 * fs + 2, 18 * fs - 2);
      if (corr < 0.9) continue;
      periodic++;
      if (c.ind.sigtype != 0) continue;
      voiced++;
      const double mean = (c.pitchL[0] + c.pitchL[1] + c.pitchL[2] + c.pitchL[3]) / 4.0;
      // The period or, where two periods correlate as well, twice it.
      if (std::fabs(mean - lag) <= 0.06 * lag + 1 || std::fabs(mean - 2 * lag) <= 0.06 * lag + 1) agree++;
    }
    ASSERT_GT(periodic, 50) << fs;
    EXPECT_GE(voiced, periodic * 9 / 10) << fs << " kHz";
    EXPECT_GE(agree, voiced * 85 / 100) << fs << " kHz";
  }
}

// ---------------------------------------------------------------- shaping

// Pitch and noise-shape analysis of frame f of sig, as the frame driver runs
// them.
ZUBE_encoder_control AnalyseFrame(ZUBE_encoder_state* s, const std::vector<int16_t>& sig, int f) {
  const int L = s->frame_length;
  std::vector<int16_t> res(42 * s->fs_kHz);
  ZUBE_encoder_control c{};
  c.input_quality_bands_Q15[0] = 25000;
  c.input_quality_bands_Q15[1] = 22000;
  c.input_tilt_Q15 = -8000;
  ZUBE_find_pitch_lags_FIX(s, &c, res.data(), sig.data() + f * L);
  ZUBE_noise_shape_analysis_FIX(s, &c, res.data() + L, sig.data() + f * L);
  s->prev_sigtype = c.ind.sigtype;
  s->prevLag = c.ind.sigtype == 0 ? c.pitchL[3] : 0;
  return c;
}

void ExpectShapingInRange(const ZUBE_encoder_state& s, const ZUBE_encoder_control& c) {
  EXPECT_GE(c.coding_quality_Q14, 0);
  EXPECT_LE(c.coding_quality_Q14, 16384);
  EXPECT_GE(c.input_quality_Q14, 0);
  EXPECT_LE(c.input_quality_Q14, 16384);
  EXPECT_GE(c.sparseness_Q8, 0);
  EXPECT_LE(c.sparseness_Q8, 255);
  for (int k = 0; k < 4; k++) {
    EXPECT_GT(c.Gains_Q16[k], 0);
    EXPECT_GT(c.GainsPre_Q14[k], 0);
    EXPECT_LT(c.GainsPre_Q14[k], 2 * 16384);
    // The limiting keeps every coefficient within 3.999 (Q13: 32760).
    for (int i = 0; i < 16; i++) {
      EXPECT_LE(std::abs(c.AR1_Q13[16 * k + i]), 32760);
      EXPECT_LE(std::abs(c.AR2_Q13[16 * k + i]), 32760);
      if (i >= s.shapingLPCOrder) {
        EXPECT_EQ(c.AR1_Q13[16 * k + i], 0);
        EXPECT_EQ(c.AR2_Q13[16 * k + i], 0);
      }
    }
    EXPECT_GE(c.HarmBoost_Q14[k], 0);
    EXPECT_LE(c.HarmBoost_Q14[k], 16384);
    EXPECT_GE(c.HarmShapeGain_Q14[k], 0);
    EXPECT_LE(c.HarmShapeGain_Q14[k], 16384);
    EXPECT_LE(c.Tilt_Q14[k], 0);
    EXPECT_GE(c.Tilt_Q14[k], -16384);
  }
}

TEST(ZubeNoiseShape, VoicedFramesGetOffsetTypeZeroAndNoSparseness) {
  for (int fs : {8, 12, 16, 24}) {
    for (int complexity = 0; complexity < 3; complexity++) {
      auto s = MakeState(fs, complexity);
      const auto x = PulseTrain(fs, 5.5 * fs, 20 * fs * 10, 5);
      for (int f = 1; f < 8; f++) {
        const auto c = AnalyseFrame(s.get(), x, f);
        ExpectShapingInRange(*s, c);
        if (f < 3) continue;
        ASSERT_EQ(c.ind.sigtype, 0);
        EXPECT_EQ(c.ind.QuantOffsetType, 0);
        EXPECT_EQ(c.sparseness_Q8, 0);
        // Harmonic shaping has built up and the low-frequency shaping follows
        // the lag (packed halves).
        EXPECT_GT(c.HarmShapeGain_Q14[3], 2000);
        const int16_t lo = static_cast<int16_t>(c.LF_shp_Q14[0] & 0xFFFF);
        EXPECT_EQ(lo, 49152 / c.pitchL[0] + 3277 / fs - 16384);
      }
    }
  }
}

TEST(ZubeNoiseShape, UnvoicedFramesDecideSparsenessAndOffsetType) {
  // Steady noise is dense (offset type 1); 2 ms noise bursts between
  // silences are sparse (type 0).
  for (int fs : {16, 24}) {
    auto s = MakeState(fs, 2);
    const auto noise = WhiteNoise(20 * fs * 10, 2000, 9);
    int unvoiced = 0;
    for (int f = 1; f < 8; f++) {
      const auto c = AnalyseFrame(s.get(), noise, f);
      ExpectShapingInRange(*s, c);
      if (c.ind.sigtype != 1) continue;
      unvoiced++;
      EXPECT_LT(c.sparseness_Q8, 192) << fs << " " << f;
      EXPECT_EQ(c.ind.QuantOffsetType, 1);
      EXPECT_EQ(c.HarmShapeGain_Q14[3], 0);
    }
    EXPECT_GE(unvoiced, 5);

    auto q = MakeState(fs, 2);
    auto bursts = WhiteNoise(20 * fs * 10, 6000, 10);
    std::mt19937 rng(10);
    for (size_t at = 0, next = 0; at < bursts.size(); at++) {
      if (at == next) next += (6 + rng() % 6) * fs;  // a burst, then a 4..9 ms gap
      if (next - at <= static_cast<size_t>(4 * fs)) continue;
      bursts[at] = 0;
    }
    int sparse = 0;
    for (int f = 1; f < 8; f++) {
      const auto c = AnalyseFrame(q.get(), bursts, f);
      ExpectShapingInRange(*q, c);
      if (c.ind.sigtype != 1) continue;
      sparse++;
      EXPECT_GT(c.sparseness_Q8, 192) << fs << " " << f;
      EXPECT_EQ(c.ind.QuantOffsetType, 0);
    }
    EXPECT_GE(sparse, 3);
  }
}

TEST(ZubeNoiseShape, SnrFollowsChannelBufferAndFecCompensation) {
  const auto x = PulseTrain(16, 80, 320 * 6, 2);
  struct Case {
    int buffered_ms, fec_comp_Q8, sa_Q8, expect_Q7;
  } cases[] = {
      {0, 0, 200, 3000},
      {20, 0, 200, 3000 - ((20 << 7) * 3277 >> 16)},
      {100, 0, 200, 3000 - ((100 << 7) * 3277 >> 16)},
      {0, 1024, 200, 3000 - 512},
      {0, 1024, 128, 3000},  // FEC compensation only during speech
      {40, 768, 129, 3000 - ((40 << 7) * 3277 >> 16) - 384},
  };
  for (const auto& k : cases) {
    auto s = MakeState(16, 2);
    s->BufferedInChannel_ms = k.buffered_ms;
    s->inBandFEC_SNR_comp_Q8 = k.fec_comp_Q8;
    s->speech_activity_Q8 = k.sa_Q8;
    const auto c = AnalyseFrame(s.get(), x, 2);
    EXPECT_EQ(c.current_SNR_dB_Q7, k.expect_Q7) << k.buffered_ms << " " << k.fec_comp_Q8 << " " << k.sa_Q8;
  }
}

TEST(ZubeNoiseShape, GainsScaleWithTheInputAndShrinkWithTheSnr) {
  for (int complexity = 0; complexity < 3; complexity++) {
    // Quiet enough that no raw gain saturates.
    const auto x = WhiteNoise(320 * 6, 250, 8);
    std::vector<int16_t> x4(x.size());
    for (size_t i = 0; i < x.size(); i++) x4[i] = static_cast<int16_t>(4 * x[i]);
    auto a = MakeState(16, complexity), b = MakeState(16, complexity), hi = MakeState(16, complexity);
    hi->SNR_dB_Q7 = 3000 + 800;
    const auto ca = AnalyseFrame(a.get(), x, 2), cb = AnalyseFrame(b.get(), x4, 2), ch = AnalyseFrame(hi.get(), x, 2);
    for (int k = 0; k < 4; k++) {
      // The noise floor added (~1.55 in Q16) is small beside these gains.
      const double ratio = double(cb.Gains_Q16[k]) / ca.Gains_Q16[k];
      EXPECT_NEAR(ratio, 4.0, 0.25) << complexity << " " << k;
      // 6.25 dB more SNR lowers the gains by about 0.16 x 6.25 x 128 in
      // the log domain (a factor near 2^-1), less what the quality terms
      // take back.
      const double snr_ratio = double(ch.Gains_Q16[k]) / ca.Gains_Q16[k];
      EXPECT_LT(snr_ratio, 0.75) << complexity << " " << k;
      EXPECT_GT(snr_ratio, 0.4) << complexity << " " << k;
    }
    // The average gain followed the gains.
    EXPECT_GT(a->avgGain_Q16, 0);
    EXPECT_GT(b->avgGain_Q16, a->avgGain_Q16);
  }
}

TEST(ZubeNoiseShape, ExtremeInputsSaturateInsteadOfWrapping) {
  std::mt19937 rng(99);
  for (int trial = 0; trial < 60; trial++) {
    const int fs = std::array<int, 4>{8, 12, 16, 24}[trial % 4];
    auto s = MakeState(fs, trial % 3);
    std::vector<int16_t> x(20 * fs * 6);
    const int kind = trial / 4 % 5;
    for (size_t i = 0; i < x.size(); i++) {
      switch (kind) {
        case 0: x[i] = static_cast<int16_t>(rng()); break;
        case 1: x[i] = (i / 3) % 2 ? 32767 : -32768; break;
        case 2: x[i] = 32767; break;
        case 3: x[i] = i % (3 * fs) == 0 ? 32767 : 0; break;
        default: x[i] = static_cast<int16_t>(rng() % 3) - 1; break;
      }
    }
    s->avgGain_Q16 = static_cast<int32_t>(rng() & 0x7FFFFFFF);
    s->SNR_dB_Q7 = static_cast<int32_t>(rng() % 4096);
    s->BufferedInChannel_ms = static_cast<int32_t>(rng() % 101);
    s->speech_activity_Q8 = static_cast<int>(rng() % 256);
    for (int f = 1; f < 4; f++) {
      auto c = AnalyseFrame(s.get(), x, f);
      for (int k = 0; k < 4; k++) EXPECT_GT(c.Gains_Q16[k], 0) << trial;
      // The high-pass and the prefilter take whatever the analysis gave.
      std::vector<int16_t> out(s->frame_length);
      c.input_quality_bands_Q15[0] = static_cast<int>(rng() % 32768);
      ZUBE_HP_variable_cutoff_FIX(s.get(), &c, out.data(), x.data() + f * s->frame_length);
      EXPECT_GE(c.HP_cutoff_Hz, 80);
      EXPECT_LE(c.HP_cutoff_Hz, 150);
      ZUBE_prefilter_FIX(s.get(), &c, out.data(), x.data() + f * s->frame_length);
    }
  }
}

TEST(ZubeNoiseShape, NoDeEssingAtTheNarrowRates) {
  const auto x = WhiteNoise(20 * 12 * 5, 1500, 21);
  for (int fs : {8, 12}) {
    const auto xs = std::vector<int16_t>(x.begin(), x.begin() + 20 * fs * 5);
    auto a = MakeState(fs, 2), b = MakeState(fs, 2);
    std::vector<int16_t> res(42 * fs);
    ZUBE_encoder_control ca{}, cb{};
    ca.input_tilt_Q15 = -30000;
    cb.input_tilt_Q15 = 0;
    ZUBE_find_pitch_lags_FIX(a.get(), &ca, res.data(), xs.data() + 20 * fs);
    ZUBE_noise_shape_analysis_FIX(a.get(), &ca, res.data() + 20 * fs, xs.data() + 20 * fs);
    ZUBE_find_pitch_lags_FIX(b.get(), &cb, res.data(), xs.data() + 20 * fs);
    ZUBE_noise_shape_analysis_FIX(b.get(), &cb, res.data() + 20 * fs, xs.data() + 20 * fs);
    ASSERT_EQ(ca.ind.sigtype, 1);
    for (int k = 0; k < 4; k++) EXPECT_EQ(ca.GainsPre_Q14[k], cb.GainsPre_Q14[k]) << fs;
  }
  // At 16 kHz a falling spectrum lowers the pre-emphasis of unvoiced frames.
  auto a = MakeState(16, 2), b = MakeState(16, 2);
  std::vector<int16_t> res(42 * 16);
  ZUBE_encoder_control ca{}, cb{};
  ca.input_tilt_Q15 = -30000;
  ZUBE_find_pitch_lags_FIX(a.get(), &ca, res.data(), x.data() + 320);
  ZUBE_noise_shape_analysis_FIX(a.get(), &ca, res.data() + 320, x.data() + 320);
  ZUBE_find_pitch_lags_FIX(b.get(), &cb, res.data(), x.data() + 320);
  ZUBE_noise_shape_analysis_FIX(b.get(), &cb, res.data() + 320, x.data() + 320);
  ASSERT_EQ(ca.ind.sigtype, 1);
  for (int k = 0; k < 4; k++) EXPECT_LT(ca.GainsPre_Q14[k], cb.GainsPre_Q14[k]);
}

// The front end and both analyses over the test speech as the frame driver
// chains them: every frame's shaping stays in range, the voiced share is
// plausible and the prefilter never saturates for long.
TEST(ZubeNoiseShape, TestSpeechThroughTheWholeAnalysis) {
  for (int fs : {8, 16}) {
    const auto x = SpeechAt("de_male_48k.wav", fs);
    ASSERT_FALSE(x.empty()) << "no test speech; run ./run setup";
    for (int complexity = 0; complexity < 3; complexity++) {
      auto s = MakeState(fs, complexity);
      ZUBE_VAD_Init(&s->sVAD);
      const int L = s->frame_length;
      // The encoder's signal buffer: the frame being coded sits one frame
      // in, followed by 5 ms of look-ahead.
      std::vector<int16_t> buf(2 * L + 5 * fs, 0), res(42 * fs), hp(L), xw(L);
      int frames = 0, voiced = 0, saturated = 0;
      for (size_t at = 0; at + L <= x.size(); at += L) {
        ZUBE_encoder_control c{};
        int snr_Q7;
        ZUBE_VAD_GetSA_Q8(&s->sVAD, &s->speech_activity_Q8, &snr_Q7, c.input_quality_bands_Q15, &c.input_tilt_Q15,
                          x.data() + at, L);
        ZUBE_HP_variable_cutoff_FIX(s.get(), &c, hp.data(), x.data() + at);
        std::copy(hp.begin(), hp.end(), buf.begin() + L + 5 * fs);
        const int16_t* frame = buf.data() + L;
        ZUBE_find_pitch_lags_FIX(s.get(), &c, res.data(), frame);
        ZUBE_noise_shape_analysis_FIX(s.get(), &c, res.data() + L, frame);
        ExpectShapingInRange(*s, c);
        if (::testing::Test::HasFailure()) return;
        ZUBE_prefilter_FIX(s.get(), &c, xw.data(), frame);
        for (int16_t v : xw) saturated += v == 32767 || v == -32768;
        frames++;
        voiced += c.ind.sigtype == 0;
        s->prev_sigtype = c.ind.sigtype;
        s->prevLag = c.ind.sigtype == 0 ? c.pitchL[3] : 0;
        std::copy(buf.begin() + L, buf.end(), buf.begin());
      }
      EXPECT_GT(voiced, frames / 5) << fs << " c" << complexity;
      EXPECT_LT(voiced, frames * 4 / 5) << fs << " c" << complexity;
      EXPECT_LT(saturated, frames * L / 1000) << fs << " c" << complexity;
    }
  }
}

// ---------------------------------------------------------------- prefilter

TEST(ZubePrefilter, StateCarriesAcrossFramesAndSubFrames) {
  for (int fs : {8, 16, 24}) {
    auto s = MakeState(fs, 2);
    const int L = s->frame_length;
    const auto x = PulseTrain(fs, 6.1 * fs, L * 8, 12);
    std::vector<ZUBE_encoder_control> ctrl;
    for (int f = 1; f < 6; f++) ctrl.push_back(AnalyseFrame(s.get(), x, f));

    // Frames 1..5 in order; then frame 5 alone from a cleared state differs,
    // while frames 1..5 from a cleared state again repeat exactly.
    std::vector<int16_t> out(5 * L), again(5 * L), alone(L);
    for (int pass = 0; pass < 2; pass++) {
      std::memset(&s->sPrefilt, 0, sizeof(s->sPrefilt));
      s->sPrefilt.lagPrev = 100;
      for (int f = 0; f < 5; f++) {
        ZUBE_prefilter_FIX(s.get(), &ctrl[f], (pass ? again : out).data() + f * L, x.data() + (f + 1) * L);
      }
      EXPECT_EQ(s->sPrefilt.lagPrev, ctrl[4].ind.sigtype == 0 ? ctrl[4].pitchL[3] : 0);
    }
    EXPECT_EQ(out, again);
    std::memset(&s->sPrefilt, 0, sizeof(s->sPrefilt));
    ZUBE_prefilter_FIX(s.get(), &ctrl[4], alone.data(), x.data() + 5 * L);
    EXPECT_NE(std::vector<int16_t>(out.begin() + 4 * L, out.end()), alone) << fs;
    // After the filters settle the two runs meet again.
    int differing = 0;
    for (int i = L / 2; i < L; i++) differing += out[4 * L + i] != alone[i];
    EXPECT_LT(differing, L / 2);
  }
}

TEST(ZubePrefilter, UnvoicedFrameClearsTheLag) {
  auto s = MakeState(16, 1);
  const auto noise = WhiteNoise(320 * 4, 2000, 3);
  const auto c = AnalyseFrame(s.get(), noise, 1);
  ASSERT_EQ(c.ind.sigtype, 1);
  std::vector<int16_t> out(320);
  s->sPrefilt.lagPrev = 100;
  ZUBE_prefilter_FIX(s.get(), &c, out.data(), noise.data() + 320);
  EXPECT_EQ(s->sPrefilt.lagPrev, 0);
}

// ---------------------------------------------------------------- high-pass

TEST(ZubeHighPass, CutoffFollowsThePitchWithinItsLimits) {
  // Poor low-band quality lets the cut-off follow the pitch (about 1.2 x
  // the pitch frequency); good quality pulls it to the lower limit.
  struct Case {
    int fs, lag, quality_Q15;
    int expect_lo, expect_hi;  // settled cut-off
  } cases[] = {
      {16, 16 * 10, 0, 112, 132},     // 100 Hz voice
      {16, 16 * 4, 0, 150, 150},      // 250 Hz: the upper limit
      {16, 16 * 4, 30000, 80, 95},    // the same voice, clean input
      {8, 8 * 18, 0, 80, 80},         // 55 Hz: the lower limit
      {24, 24 * 9, 0, 120, 145},      // 111 Hz
      {12, 12 * 9, 10000, 100, 130},  // 111 Hz, fair input
  };
  for (const auto& k : cases) {
    auto s = MakeState(k.fs, 2);
    std::vector<int16_t> in(s->frame_length, 1000), out(s->frame_length);
    int prev = 0;
    for (int f = 0; f < 600; f++) {
      ZUBE_encoder_control c{};
      c.input_quality_bands_Q15[0] = k.quality_Q15;
      s->prev_sigtype = 0;
      s->prevLag = k.lag;
      s->speech_activity_Q8 = 255;
      ZUBE_HP_variable_cutoff_FIX(s.get(), &c, out.data(), in.data());
      ASSERT_GE(c.HP_cutoff_Hz, 80);
      ASSERT_LE(c.HP_cutoff_Hz, 150);
      if (f > 0 && k.expect_lo > 80) {
        EXPECT_GE(c.HP_cutoff_Hz, prev) << f;  // rises monotonically
      }
      prev = c.HP_cutoff_Hz;
    }
    EXPECT_GE(prev, k.expect_lo) << k.fs << " " << k.lag << " " << k.quality_Q15;
    EXPECT_LE(prev, k.expect_hi) << k.fs << " " << k.lag << " " << k.quality_Q15;
    // DC is removed.
    EXPECT_LT(std::abs(out.back()), 5);
  }
}

TEST(ZubeHighPass, AfterUnvoicedFramesOnlyTheSecondSmootherMoves) {
  auto s = MakeState(16, 2);
  s->sHP.variable_HP_smth1_Q15 = 220000;
  std::vector<int16_t> in(320, 0), out(320);
  int32_t smth2 = s->sHP.variable_HP_smth2_Q15;
  for (int f = 0; f < 50; f++) {
    ZUBE_encoder_control c{};
    s->prev_sigtype = 1;
    s->prevLag = 50;
    ZUBE_HP_variable_cutoff_FIX(s.get(), &c, out.data(), in.data());
    EXPECT_EQ(s->sHP.variable_HP_smth1_Q15, 220000);
    EXPECT_GT(s->sHP.variable_HP_smth2_Q15, smth2);
    smth2 = s->sHP.variable_HP_smth2_Q15;
  }
}

// ---------------------------------------------------------------- bandwidth

std::unique_ptr<ZUBE_encoder_state> BwAt(int fs, int api_hz, int max_khz) {
  auto s = MakeState(fs == 0 ? 8 : fs, 0);
  s->fs_kHz = fs;
  s->API_fs_Hz = api_hz;
  s->maxInternal_fs_kHz = max_khz;
  static const int32_t kUp[4] = {14000, 18000, 30000, INT32_MAX}, kDown[4] = {0, 10000, 14000, 25000};
  const int i = fs == 12 ? 1 : fs == 16 ? 2 : fs == 24 ? 3 : 0;
  s->bitrate_threshold_up = kUp[i];
  s->bitrate_threshold_down = kDown[i];
  return s;
}

TEST(ZubeBandwidth, FirstChoiceByTargetRateWithinTheLimits) {
  struct Case {
    int32_t rate;
    int api_hz, max_khz, expect;
  } cases[] = {
      {6000, 48000, 24, 8},    {9999, 48000, 24, 8},   {10000, 48000, 24, 12}, {13999, 48000, 24, 12},
      {14000, 48000, 24, 16},  {24999, 48000, 24, 16}, {25000, 48000, 24, 24}, {40000, 16000, 24, 16},
      {40000, 48000, 12, 12},  {40000, 8000, 24, 8},   {12000, 16000, 16, 12},
  };
  for (const auto& k : cases) {
    auto s = BwAt(0, k.api_hz, k.max_khz);
    EXPECT_EQ(ZUBE_control_audio_bandwidth(s.get(), k.rate), k.expect) << k.rate << " " << k.api_hz;
  }
  // A rate above what the API rate or the maximum allows is brought down.
  auto s = BwAt(24, 16000, 24);
  EXPECT_EQ(ZUBE_control_audio_bandwidth(s.get(), 40000), 16);
  s = BwAt(16, 48000, 12);
  EXPECT_EQ(ZUBE_control_audio_bandwidth(s.get(), 40000), 12);
}

// Frames as the encoder runs them: the control, then the transition
// low-pass on the frame (which moves the transition on), restarting the
// transition when the rate changes.
struct Driven {
  std::vector<int> rate;
};
Driven Drive(ZUBE_encoder_state* s, int32_t rate, int frames, int vad_from = -1, int vad_to = -1) {
  Driven d;
  std::vector<int16_t> in(480), out(480);
  for (int f = 0; f < frames; f++) {
    s->vadFlag = f >= vad_from && f < vad_to;
    const int fs = ZUBE_control_audio_bandwidth(s, rate);
    if (fs != s->fs_kHz) {
      s->sLP.transition_frame_no = s->sLP.mode == 1 ? 1 : 0;
      s->fs_kHz = fs;
      static const int32_t kUp[4] = {14000, 18000, 30000, INT32_MAX}, kDown[4] = {0, 10000, 14000, 25000};
      const int i = fs == 12 ? 1 : fs == 16 ? 2 : fs == 24 ? 3 : 0;
      s->bitrate_threshold_up = kUp[i];
      s->bitrate_threshold_down = kDown[i];
    }
    ZUBE_LP_variable_cutoff(&s->sLP, out.data(), in.data(), 20 * fs);
    d.rate.push_back(fs);
  }
  return d;
}

TEST(ZubeBandwidth, LowRateStepsDownAfterTheTransition) {
  // 16 kHz at 12000 bit/s: 2000 short of the down threshold, 40000 per
  // 20 ms frame: the threshold of 30000000 is passed on frame 750.
  auto s = BwAt(16, 16000, 16);
  const auto d = Drive(s.get(), 12000, 1000);
  const int start = 749;  // the frame whose sum first passes the threshold
  for (int f = 0; f < start; f++) ASSERT_EQ(d.rate[f], 16) << f;
  EXPECT_EQ(s->fs_kHz, 12);
  // The down-transition runs 128 frames before the step.
  int first12 = -1;
  for (int f = 0; f < 1000; f++) {
    if (d.rate[f] == 12) {
      first12 = f;
      break;
    }
  }
  EXPECT_EQ(first12, start + 127);
  EXPECT_EQ(s->sLP.mode, 0);
  EXPECT_EQ(s->sLP.transition_frame_no, 0);
}

TEST(ZubeBandwidth, VoiceActivityHoldsTheSwitch) {
  auto s = BwAt(16, 16000, 16);
  const auto d = Drive(s.get(), 12000, 1000, 0, 1000);
  for (int r : d.rate) EXPECT_EQ(r, 16);
  EXPECT_EQ(s->sLP.transition_frame_no, 0);
  EXPECT_LE(s->bitrateDiff, -29999999);
  // The first pause starts the transition.
  Drive(s.get(), 12000, 1);
  EXPECT_EQ(s->sLP.transition_frame_no, 2);
  EXPECT_EQ(s->sLP.mode, 0);
}

TEST(ZubeBandwidth, HighRateStepsUpAndTheLowPassFadesOut) {
  auto s = BwAt(8, 16000, 16);
  // Below the up threshold nothing moves.
  auto d = Drive(s.get(), 13999, 20);
  for (int r : d.rate) EXPECT_EQ(r, 8);
  // At the threshold the rate steps up at once; the next step waits until
  // the up-transition has low-passed its 256 frames.
  d = Drive(s.get(), 30000, 600);
  EXPECT_EQ(d.rate[0], 12);
  EXPECT_EQ(s->sLP.mode, 1);
  for (int f = 1; f < 256; f++) ASSERT_EQ(d.rate[f], 12) << f;
  EXPECT_EQ(d.rate[256], 16);
  EXPECT_EQ(d.rate[599], 16);
  EXPECT_EQ(s->sLP.transition_frame_no, 0);
  EXPECT_EQ(s->sLP.In_LP_State[0], 0);
  EXPECT_EQ(s->sLP.In_LP_State[1], 0);
  EXPECT_EQ(s->bitrateDiff, 0);
}

TEST(ZubeBandwidth, TransitionLowPassAttenuatesTheTopBand) {
  // While stepping down the low-pass closes: a 7 kHz tone at 16 kHz loses
  // most of its power by the end of the transition, 1 kHz keeps it.
  for (double hz : {1000.0, 7000.0}) {
    ZUBE_LP_state lp{};
    lp.transition_frame_no = 1;
    lp.mode = 0;
    std::vector<int16_t> in(320), out(320);
    double phase = 0, p_in = 0, p_out = 0;
    for (int f = 0; f < 128; f++) {
      for (auto& v : in) {
        v = static_cast<int16_t>(10000 * std::sin(phase));
        phase += 2 * M_PI * hz / 16000;
      }
      ZUBE_LP_variable_cutoff(&lp, out.data(), in.data(), 320);
      if (f >= 120) {
        for (int i = 0; i < 320; i++) p_in += double(in[i]) * in[i], p_out += double(out[i]) * out[i];
      }
    }
    if (hz < 2000) {
      EXPECT_GT(p_out / p_in, 0.7);
    } else {
      EXPECT_LT(p_out / p_in, 0.1);
    }
  }
}

TEST(ZubeBandwidth, WidebandOnlyInputLeavesTwentyFourKilohertz) {
  auto s = BwAt(24, 48000, 24);
  s->sSWBdetect.WB_detected = 1;
  ZUBE_control_audio_bandwidth(s.get(), 40000);
  EXPECT_EQ(s->sLP.transition_frame_no, 1);
  EXPECT_EQ(s->sLP.mode, 0);
  // No step up to 24 kHz once wideband-only input was seen.
  auto t = BwAt(16, 48000, 24);
  t->bitrate_threshold_up = 30000;
  t->sSWBdetect.WB_detected = 1;
  EXPECT_EQ(ZUBE_control_audio_bandwidth(t.get(), 40000), 16);
  t->sSWBdetect.WB_detected = 0;
  EXPECT_EQ(ZUBE_control_audio_bandwidth(t.get(), 40000), 24);
}

TEST(ZubeBandwidth, NarrowbandApiRateStaysAtEightKilohertz) {
  auto s = BwAt(8, 8000, 8);
  const auto d = Drive(s.get(), 40000, 50);
  for (int r : d.rate) EXPECT_EQ(r, 8);
  EXPECT_EQ(s->bitrateDiff, 0);
}

// ---------------------------------------------------------------- goldens
// Vectors of speech_codecs/zube/tools/encoder_analysis_ref.py, an
// independent reference of these stages.

namespace g = zube_encoder_analysis_golden;

TEST(ZubeEncoderAnalysisGolden, PitchWhitening) {
  for (const auto& k : g::kPitchGolden) {
    auto s = MakeState(k.fs, 2);
    s->pitchEstimationLPCOrder = k.order;
    s->speech_activity_Q8 = k.sa_Q8;
    s->prev_sigtype = k.prev_sigtype;
    s->prevLag = 0;
    ZUBE_encoder_control c{};
    c.input_tilt_Q15 = k.tilt_Q15;
    std::vector<int16_t> res(42 * k.fs);
    ZUBE_find_pitch_lags_FIX(s.get(), &c, res.data(), k.x + 20 * k.fs);
    EXPECT_EQ(res, std::vector<int16_t>(k.res, k.res + 42 * k.fs)) << k.fs;
    EXPECT_EQ(c.predGain_Q16, k.pred_gain_Q16) << k.fs;
    // The decision is the core search's on that residual and threshold.
    int lags[4], lag_index, contour;
    int32_t corr = 0;
    const int type = ZUBE_pitch_analysis_core(k.res, lags, &lag_index, &contour, &corr, 0,
                                              s->pitchEstimationThreshold_Q16, k.thrhld_Q15, k.fs, 2, 0);
    EXPECT_EQ(c.ind.sigtype, type) << k.fs;
    for (int i = 0; i < 4; i++) EXPECT_EQ(c.pitchL[i], lags[i]) << k.fs;
    EXPECT_EQ(s->LTPCorr_Q15, corr) << k.fs;
  }
}

TEST(ZubeEncoderAnalysisGolden, NoiseShapeAndPrefilter) {
  for (const auto& k : g::kShapeGolden) {
    SCOPED_TRACE(::testing::Message() << k.fs << " kHz, complexity " << k.complexity);
    auto s = MakeState(k.fs, k.complexity);
    s->warping_Q16 = k.warping_Q16;
    s->speech_activity_Q8 = k.sa_Q8;
    s->SNR_dB_Q7 = k.snr_Q7;
    s->BufferedInChannel_ms = k.buffered_ms;
    s->inBandFEC_SNR_comp_Q8 = k.fec_comp_Q8;
    s->LTPCorr_Q15 = k.ltpcorr_Q15;
    s->avgGain_Q16 = k.avg_gain_in;
    s->sShape.HarmBoost_smth_Q16 = k.smth_in[0];
    s->sShape.HarmShapeGain_smth_Q16 = k.smth_in[1];
    s->sShape.Tilt_smth_Q16 = k.smth_in[2];
    ZUBE_encoder_control c{};
    c.ind.sigtype = k.sigtype;
    for (int i = 0; i < 4; i++) c.pitchL[i] = k.lags[i];
    c.predGain_Q16 = k.pred_gain_Q16;
    c.input_quality_bands_Q15[0] = k.quality[0];
    c.input_quality_bands_Q15[1] = k.quality[1];
    c.input_tilt_Q15 = k.tilt_Q15;
    const int la = s->la_shape, L = s->frame_length;
    ZUBE_noise_shape_analysis_FIX(s.get(), &c, k.pitch_res, k.x + la);
    EXPECT_EQ(c.current_SNR_dB_Q7, k.current_snr);
    EXPECT_EQ(c.input_quality_Q14, k.input_quality);
    EXPECT_EQ(c.coding_quality_Q14, k.coding_quality);
    EXPECT_EQ(c.sparseness_Q8, k.sparseness);
    EXPECT_EQ(c.ind.QuantOffsetType, k.offset_type);
    for (int i = 0; i < 4; i++) {
      EXPECT_EQ(c.Gains_Q16[i], k.gains[i]) << i;
      EXPECT_EQ(c.GainsPre_Q14[i], k.gains_pre[i]) << i;
      EXPECT_EQ(c.LF_shp_Q14[i], k.lf[i]) << i;
      EXPECT_EQ(c.Tilt_Q14[i], k.tilt[i]) << i;
      EXPECT_EQ(c.HarmBoost_Q14[i], k.harm_boost[i]) << i;
      EXPECT_EQ(c.HarmShapeGain_Q14[i], k.harm_gain[i]) << i;
    }
    EXPECT_EQ(std::vector<int16_t>(c.AR1_Q13, c.AR1_Q13 + 64), std::vector<int16_t>(k.ar1, k.ar1 + 64));
    EXPECT_EQ(std::vector<int16_t>(c.AR2_Q13, c.AR2_Q13 + 64), std::vector<int16_t>(k.ar2, k.ar2 + 64));
    EXPECT_EQ(s->avgGain_Q16, k.avg_gain_out);
    EXPECT_EQ(s->sShape.HarmBoost_smth_Q16, k.smth_out[0]);
    EXPECT_EQ(s->sShape.HarmShapeGain_smth_Q16, k.smth_out[1]);
    EXPECT_EQ(s->sShape.Tilt_smth_Q16, k.smth_out[2]);

    // Two frames through the prefilter with these shaping values.
    std::memset(&s->sPrefilt, 0, sizeof(s->sPrefilt));
    s->sPrefilt.lagPrev = 100;
    std::vector<int16_t> xw(2 * L);
    ZUBE_prefilter_FIX(s.get(), &c, xw.data(), k.x + la);
    ZUBE_prefilter_FIX(s.get(), &c, xw.data() + L, k.x + la + L);
    EXPECT_EQ(xw, std::vector<int16_t>(k.xw, k.xw + 2 * L));
    EXPECT_EQ(s->sPrefilt.lagPrev, k.lag_prev_out);
  }
}

// The three-stage lag search at 8 and 16 kHz and every complexity, against
// the reference: voiced decisions with their lags, contours and correlation,
// and the unvoiced exits of silence and noise.
TEST(ZubeEncoderAnalysisGolden, PitchCore) {
  for (const auto& k : g::kPitchCoreGolden) {
    int lags[4] = {-1, -1, -1, -1}, lag_index = -1, contour = -1;
    int32_t corr = k.corr_in;
    const int type = ZUBE_pitch_analysis_core(k.x, lags, &lag_index, &contour, &corr, k.prev_lag, k.thr1_Q16,
                                              k.thr2_Q15, k.fs, k.complexity, k.flag);
    const auto tag = ::testing::Message() << k.fs << " kHz, complexity " << k.complexity << ", x " << k.x[7];
    EXPECT_EQ(type, k.sigtype) << tag;
    for (int i = 0; i < 4; i++) EXPECT_EQ(lags[i], k.lags[i]) << tag << " sub-frame " << i;
    EXPECT_EQ(lag_index, k.lag_index) << tag;
    EXPECT_EQ(contour, k.contour) << tag;
    EXPECT_EQ(corr, k.corr_out) << tag;
  }
}

// The same generator as the reference's: two pulse trains and noise through
// a resonance, all in integers.
std::vector<int16_t> TwoPitchSignal(int32_t seed, int n, int p1, int p2, int a1, int a2, int noise, int c1) {
  uint32_t st = static_cast<uint32_t>(seed) & 0x7FFFFFFFu;
  int32_t y1 = 0, y2 = 0;
  std::vector<int16_t> out(n);
  for (int i = 0; i < n; i++) {
    st = (st * 1103515245u + 12345u) & 0x7FFFFFFFu;
    int32_t e = ((static_cast<int32_t>((st >> 15) & 0xFFFF) - 32768) * noise) >> 15;
    if (i % p1 == 0) e += a1;
    if (i % p2 == 0) e += a2;
    const int32_t y = std::clamp(e + ((y1 * c1) >> 14) - ((y2 * 13271) >> 14), -32768, 32767);
    y2 = y1;
    y1 = y;
    out[i] = static_cast<int16_t>(y);
  }
  return out;
}

// Four hundred searches where two periods compete, so that the short-lag
// bias, the previous-lag bias and both thresholds decide.
// Long gliding periods at the top of the lag range, where the widest
// contours are turned away.
TEST(ZubeEncoderAnalysisGolden, PitchCoreOnGlidingLongPeriods) {
  static const int32_t kThres1[3] = {52429, 49152, 45875};
  for (const auto& k : g::kPitchCoreGlideGolden) {
    const auto x = GlidingPulses(k.p0, k.p1, 40 * k.fs, static_cast<int16_t>(k.amp));
    int lags[4] = {-1, -1, -1, -1}, lag_index = -1, contour = -1;
    int32_t corr = 0;
    const int type = ZUBE_pitch_analysis_core(x.data(), lags, &lag_index, &contour, &corr, 0, kThres1[k.complexity],
                                              9000, k.fs, k.complexity, 0);
    const auto tag = ::testing::Message() << k.fs << " kHz c" << k.complexity << " " << k.p0 << " -> " << k.p1;
    ASSERT_EQ(type, k.sigtype) << tag;
    for (int i = 0; i < 4; i++) EXPECT_EQ(lags[i], k.lags[i]) << tag << " sub-frame " << i;
    EXPECT_EQ(lag_index, k.lag_index) << tag;
    EXPECT_EQ(contour, k.contour) << tag;
    EXPECT_EQ(corr, k.corr_out) << tag;
  }
}

TEST(ZubeEncoderAnalysisGolden, PitchCoreOnCompetingPeriods) {
  static const int32_t kThres1[3] = {52429, 49152, 45875};
  for (const auto& k : g::kPitchCoreGenGolden) {
    const auto x = TwoPitchSignal(k.seed, 40 * k.fs, k.p1, k.p2, k.a1, k.a2, k.noise, k.c1);
    int lags[4] = {-1, -1, -1, -1}, lag_index = -1, contour = -1;
    int32_t corr = k.corr_in;
    const int type = ZUBE_pitch_analysis_core(x.data(), lags, &lag_index, &contour, &corr, k.prev_lag,
                                              kThres1[k.complexity], k.thr2_Q15, k.fs, k.complexity, k.flag);
    const auto tag = ::testing::Message() << "seed " << k.seed;
    ASSERT_EQ(type, k.sigtype) << tag;
    for (int i = 0; i < 4; i++) EXPECT_EQ(lags[i], k.lags[i]) << tag << " sub-frame " << i;
    EXPECT_EQ(lag_index, k.lag_index) << tag;
    EXPECT_EQ(contour, k.contour) << tag;
    EXPECT_EQ(corr, k.corr_out) << tag;
  }
}

TEST(ZubeEncoderAnalysisGolden, HighPass) {
  for (const auto& k : g::kHighPassGolden) {
    auto s = MakeState(k.fs, 2);
    s->sHP.variable_HP_smth1_Q15 = k.smth_in;
    s->sHP.variable_HP_smth2_Q15 = k.smth_in;
    const int L = s->frame_length;
    std::vector<int16_t> out(3 * L);
    for (int f = 0; f < 3; f++) {
      ZUBE_encoder_control c{};
      s->prev_sigtype = k.prev_sigtype[f];
      s->prevLag = k.prev_lag[f];
      s->speech_activity_Q8 = k.sa_Q8[f];
      c.input_quality_bands_Q15[0] = k.quality_Q15[f];
      ZUBE_HP_variable_cutoff_FIX(s.get(), &c, out.data() + f * L, k.x + f * L);
      EXPECT_EQ(s->sHP.variable_HP_smth1_Q15, k.smth1[f]) << k.fs << " " << f;
      EXPECT_EQ(s->sHP.variable_HP_smth2_Q15, k.smth2[f]) << k.fs << " " << f;
      EXPECT_EQ(c.HP_cutoff_Hz, k.cutoff[f]) << k.fs << " " << f;
    }
    EXPECT_EQ(out, std::vector<int16_t>(k.out, k.out + 3 * L)) << k.fs;
  }
}

}  // namespace
