// The encoder front end: voice activity, band split, biquads, transition
// low-pass and the super-wideband detector.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "speech_codecs/tests/speech_signal.h"
#include "speech_codecs/tests/zube_encoder_analysis_golden.h"
#include "speech_codecs/zube/core/zube_input_analysis.h"

namespace {

std::vector<int16_t> Tone(int rate, double freq, int n, double amp) {
  std::vector<int16_t> x(n);
  for (int i = 0; i < n; i++) x[i] = static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * freq * i / rate)));
  return x;
}

double Energy(const int16_t *x, int n) {
  double e = 0;
  for (int i = 0; i < n; i++) e += static_cast<double>(x[i]) * x[i];
  return e;
}

// Twenty frames per rate through the detector against the reference:
// silence, noise, voiced and coloured bursts and a loud stretch, so that the
// noise tracking, the band energies, the ratios and their smoothing all run
// from the detector's start.
TEST(ZubeVad, MatchesReferenceOverFramesAtEveryRate) {
  namespace g = zube_encoder_analysis_golden;
  for (const auto& k : g::kVadGolden) {
    auto s = std::make_unique<ZUBE_VAD_state>();
    ZUBE_VAD_Init(s.get());
    const int L = 20 * k.fs;
    for (int f = 0; f < k.frames; f++) {
      int sa = -1, snr = -1, tilt = -1, quality[ZUBE_VAD_N_BANDS];
      ZUBE_VAD_GetSA_Q8(s.get(), &sa, &snr, quality, &tilt, k.x + f * L, L);
      EXPECT_EQ(sa, k.sa_Q8[f]) << k.fs << " kHz, frame " << f;
      EXPECT_EQ(snr, k.snr_Q7[f]) << k.fs << " kHz, frame " << f;
      EXPECT_EQ(tilt, k.tilt_Q15[f]) << k.fs << " kHz, frame " << f;
      for (int b = 0; b < ZUBE_VAD_N_BANDS; b++) {
        EXPECT_EQ(quality[b], k.quality[4 * f + b]) << k.fs << " kHz, frame " << f << ", band " << b;
      }
    }
  }
}

TEST(ZubeVad, StartsWithItsNoiseFloorAndTracksFastAtFirst) {
  auto s = std::make_unique<ZUBE_VAD_state>();
  ZUBE_VAD_Init(s.get());
  EXPECT_EQ(s->counter, 15);
  const int32_t bias[4] = {50, 25, 16, 12};
  for (int b = 0; b < 4; b++) {
    EXPECT_EQ(s->NoiseLevelBias[b], bias[b]);
    EXPECT_EQ(s->NL[b], 100 * bias[b]);
    EXPECT_EQ(s->inv_NL[b], INT32_MAX / (100 * bias[b]));
    EXPECT_EQ(s->NrgRatioSmth_Q8[b], 25600);
  }
  // Steady energies far above the start level: the young counter's
  // weights (1/2 at first, then 1/4, 1/6, ...) carry the noise level there
  // within a second, where an old detector barely moves.
  auto old = std::make_unique<ZUBE_VAD_state>();
  ZUBE_VAD_Init(old.get());
  old->counter = 1000;
  const int32_t X[4] = {200000, 150000, 100000, 80000};
  for (int f = 0; f < 48; f++) {
    ZUBE_VAD_GetNoiseLevels(X, s.get());
    ZUBE_VAD_GetNoiseLevels(X, old.get());
  }
  for (int b = 0; b < 4; b++) {
    EXPECT_NEAR(s->NL[b], X[b] + bias[b], 0.05 * X[b]) << b;
    EXPECT_LT(old->NL[b], X[b] / 2) << b;
  }
}

TEST(ZubeVad, SpeechIsActiveSilenceIsNot) {
  const int rate = 16000, frame = 320;
  auto s = std::make_unique<ZUBE_VAD_state>();
  ZUBE_VAD_Init(s.get());
  int sa, snr, tilt, q[4];
  std::vector<int16_t> silence(frame, 0);
  for (int f = 0; f < 20; f++) ZUBE_VAD_GetSA_Q8(s.get(), &sa, &snr, q, &tilt, silence.data(), frame);
  EXPECT_LT(sa, 80);
  const auto speech = speech_test::SpeechLike(rate, 2.0);
  int active = 0, frames = 0;
  for (size_t pos = 0; pos + frame <= speech.size(); pos += frame) {
    ZUBE_VAD_GetSA_Q8(s.get(), &sa, &snr, q, &tilt, speech.data() + pos, frame);
    EXPECT_GE(sa, 0);
    EXPECT_LE(sa, 255);
    if (Energy(speech.data() + pos, frame) / frame > 1e6) {
      frames++;
      active += sa > 150;
    }
  }
  ASSERT_GT(frames, 10);
  EXPECT_GT(active, frames * 8 / 10);
  // Full-scale input: nothing overflows, activity in range.
  std::vector<int16_t> loud(frame);
  for (int i = 0; i < frame; i++) loud[i] = (i / 3) % 2 ? -32768 : 32767;
  for (int f = 0; f < 5; f++) ZUBE_VAD_GetSA_Q8(s.get(), &sa, &snr, q, &tilt, loud.data(), frame);
  EXPECT_LE(sa, 255);
}

TEST(ZubeBandSplit, LowAndHighTonesGoToTheirBands) {
  for (double f : {500.0, 7000.0}) {
    const auto x = Tone(16000, f, 640, 10000);
    std::vector<int16_t> lo(320), hi(320);
    int32_t S[2] = {0};
    ZUBE_ana_filt_bank_1(x.data(), S, lo.data(), hi.data(), 640);
    const double el = Energy(lo.data() + 100, 220), eh = Energy(hi.data() + 100, 220);
    if (f < 4000) {
      EXPECT_GT(el, 100 * eh);
    } else {
      EXPECT_GT(eh, 100 * el);
    }
  }
}

TEST(ZubeTransitionLowPass, CopiesWhenIdleAndNarrowsWhenSwitchingDown) {
  ZUBE_LP_state lp = {{0, 0}, 0, 0};
  const auto high = Tone(16000, 7000, 320, 8000);
  std::vector<int16_t> out(320);
  ZUBE_LP_variable_cutoff(&lp, out.data(), high.data(), 320);
  EXPECT_EQ(out, high);
  EXPECT_EQ(lp.transition_frame_no, 0);

  // A finished down-transition uses the narrowest row: 7 kHz is cut hard,
  // 1 kHz passes.
  lp.transition_frame_no = 128;
  lp.mode = 0;
  std::vector<int16_t> h(320);
  for (int f = 0; f < 3; f++) ZUBE_LP_variable_cutoff(&lp, h.data(), high.data(), 320);
  EXPECT_EQ(lp.transition_frame_no, 128);  // no longer advancing
  const auto low = Tone(16000, 1000, 320, 8000);
  std::vector<int16_t> l(320);
  for (int f = 0; f < 3; f++) ZUBE_LP_variable_cutoff(&lp, l.data(), low.data(), 320);
  EXPECT_LT(Energy(h.data() + 50, 270), Energy(high.data() + 50, 270) / 100);
  EXPECT_GT(Energy(l.data() + 50, 270), Energy(low.data() + 50, 270) / 2);

  // While interpolating the frame number advances.
  lp.transition_frame_no = 1;
  ZUBE_LP_variable_cutoff(&lp, out.data(), high.data(), 320);
  EXPECT_EQ(lp.transition_frame_no, 2);
}

// Which row and fraction each frame of a transition uses, and whether the
// frame number moves on: up-switches walk from the narrowest row towards
// row 0 over 256 frames, down-switches the other way over 128.
TEST(ZubeTransitionLowPass, RowAndFractionPerFrame) {
  struct Case {
    int mode, n, row;
    int32_t frac_Q16;
    int next;
  };
  const Case cases[] = {
      {1, 1, 3, 64512, 2},     {1, 64, 3, 0, 65},       {1, 100, 2, 28672, 101}, {1, 128, 2, 0, 129},
      {1, 200, 0, 57344, 201}, {1, 255, 0, 1024, 256},  {1, 256, 0, 0, 256},     {1, 300, 0, 0, 300},
      {0, 1, 0, 2048, 2},      {0, 31, 0, 63488, 32},   {0, 32, 1, 0, 33},       {0, 100, 3, 8192, 101},
      {0, 127, 3, 63488, 128}, {0, 128, 4, 0, 128},     {0, 500, 4, 0, 500},
  };
  const auto x = Tone(16000, 3000, 320, 12000);
  for (const Case &c : cases) {
    ZUBE_LP_state lp = {{1234, -567}, c.n, c.mode};
    std::vector<int16_t> out(320), expect(320);
    ZUBE_LP_variable_cutoff(&lp, out.data(), x.data(), 320);
    EXPECT_EQ(lp.transition_frame_no, c.next) << c.mode << " " << c.n;
    int32_t B[3], A[2], S[2] = {1234, -567};
    ZUBE_LP_interpolate_filter_taps(B, A, c.row, c.frac_Q16);
    ZUBE_biquad_alt(x.data(), B, A, S, expect.data(), 320);
    EXPECT_EQ(out, expect) << c.mode << " " << c.n;
    EXPECT_EQ(lp.In_LP_State[0], S[0]) << c.mode << " " << c.n;
  }
}

TEST(ZubeTransitionLowPass, TapInterpolation) {
  int32_t B0[3], A0[2], B1[3], A1[2], Bh[3], Ah[2], Bx[3], Ax[2], By[3], Ay[2];
  ZUBE_LP_interpolate_filter_taps(B0, A0, 1, 0);
  ZUBE_LP_interpolate_filter_taps(B1, A1, 2, 0);
  ZUBE_LP_interpolate_filter_taps(Bh, Ah, 1, 32768);
  EXPECT_EQ(B0[0], 209867381);
  EXPECT_EQ(B1[0], 170987846);
  EXPECT_EQ(Bh[0], (209867381 + 170987846) >> 1);
  EXPECT_EQ(Ah[1], (169683996 + 116694253) >> 1);
  // Both sides of one half meet.
  ZUBE_LP_interpolate_filter_taps(Bx, Ax, 1, 32767);
  ZUBE_LP_interpolate_filter_taps(By, Ay, 1, 32769);
  EXPECT_NEAR(Bx[1], Bh[1], 2000);
  EXPECT_NEAR(By[1], Bh[1], 2000);
  ZUBE_LP_interpolate_filter_taps(Bx, Ax, 7, 12345);
  EXPECT_EQ(Bx[0], 89306658);
  EXPECT_EQ(Ax[0], 35497197);
}

TEST(ZubeBiquad, DcGainOfTheWidestRow) {
  int32_t B[3], A[2], S[2] = {0, 0};
  ZUBE_LP_interpolate_filter_taps(B, A, 0, 0);
  std::vector<int16_t> dc(400, 10000), out(400);
  ZUBE_biquad_alt(dc.data(), B, A, S, out.data(), 400);
  // (b0 + b1 + b2) / (1 + a0 + a1) = 0.9886
  EXPECT_NEAR(out[399], 10000 * 0.9886, 15);
}

TEST(ZubeSwbDetector, FindsContentAbove8kHz) {
  auto s = std::make_unique<ZUBE_detect_SWB_state>();
  *s = ZUBE_detect_SWB_state{};
  const auto low = Tone(24000, 1000, 480, 10000);
  for (int f = 0; f < 30; f++) ZUBE_detect_SWB_input(s.get(), low.data(), 480);
  EXPECT_EQ(s->SWB_detected, 0);
  EXPECT_EQ(s->ConsecSmplsAboveThres, 0);
  const auto high = Tone(24000, 10000, 480, 10000);
  for (int f = 0; f < 30; f++) ZUBE_detect_SWB_input(s.get(), high.data(), 480);
  EXPECT_EQ(s->SWB_detected, 1);

  auto w = std::make_unique<ZUBE_detect_SWB_state>();
  *w = ZUBE_detect_SWB_state{};
  w->ActiveSpeech_ms = 15001;
  ZUBE_detect_SWB_input(w.get(), low.data(), 480);
  EXPECT_EQ(w->WB_detected, 1);
}

}  // namespace
