// The HVXC decoder's stages and frame driver: the worked values of each stage and of
// the speed loop, muting, clamping, the variable-rate noise frames and the guards on
// hostile input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

extern "C" {
#include "speech_codecs/hvxc/src/hvxc_common.h"
#include "speech_codecs/hvxc/src/hvxc_dec_frame.h"
#include "speech_codecs/hvxc/src/hvxc_dec_harm.h"
#include "speech_codecs/hvxc/src/hvxc_dec_lsp.h"
#include "speech_codecs/hvxc/src/hvxc_dec_noise.h"
#include "speech_codecs/hvxc/src/hvxc_dec_postfil.h"
#include "speech_codecs/hvxc/src/hvxc_dec_voiced.h"
#include "speech_codecs/hvxc/src/hvxc_pack.h"
#include "speech_codecs/hvxc/src/hvxc_tables.h"
}

namespace {

// Lets a unique_ptr release the decoder through hvxc_decode_free, so a test that leaves early
// through a failed ASSERT still frees its state.
struct DecDeleter {
  void operator()(HvxcDecState* s) const { hvxc_decode_free(s); }
};
using Dec = std::unique_ptr<HvxcDecState, DecDeleter>;

// The loss argument comes last here but first in hvxc_decode_init, so that tests can leave it out.
// The third and fourth init arguments stay 0 throughout.
Dec MakeDec(int var = 0, int delay = 1, uint32_t options = 0, int loss = 0) {
  return Dec(hvxc_decode_init(loss, var, 0, 0, delay, options));
}

// A voiced fixed-rate frame: LSP indices {i0, -, i2, i3, i4}, class 3, lag 20 + pitch.
std::vector<uint8_t> VoicedFrame(int pitch_index, int gain = 20, int i4 = 0) {
  // Value initialisation zeroes every field that is not set below, so lsp[1], the excitation and
  // harm[3] to harm[6] go into the frame as 0.
  HvxcFrameParams p{};
  p.lsp[0] = 9;
  p.lsp[2] = 5;
  p.lsp[3] = 3;
  p.lsp[4] = i4;
  p.vuv = 3;
  // Index 40 gives a lag of 60.0, the value FirstFrameFillsBothHalves expects back from the
  // decoder.
  p.lag = 20.0f + (float)pitch_index;
  p.harm[0] = 2;
  p.harm[1] = 5;
  p.harm[2] = gain;
  // The second flag selects the enhanced layout of 80 bits. Its extra fields are packed too, as
  // the zeros left by the initialisation of p.
  HvxcPackMode mode{0, 1, 0};
  std::vector<uint8_t> f(kHvxcParamFrameBytes, 0);
  IPC_PackPrm2Bit(&mode, &p, f.data());
  return f;
}

// Fills the 10 bytes of an 80-bit frame and leaves the rest at zero. The generator comes in by
// reference, so successive calls give new frames and a fixed seed repeats the whole stream.
std::vector<uint8_t> RandomFrame(std::mt19937& rng) {
  std::vector<uint8_t> f(kHvxcParamFrameBytes, 0);
  for (int i = 0; i < 10; ++i) f[i] = (uint8_t)rng();
  return f;
}

// Decodes one frame and trims the buffer to the samples produced. On a refusal the buffer keeps
// all its 800 zeros and the negative result is returned, so callers must look at the result or
// expect an exact size.
int Decode(HvxcDecState* d, const std::vector<uint8_t>& f, std::vector<int16_t>* out, int mode = 0,
           float speed = 1.0f) {
  // Room for five output frames of 160 samples. The slowest speed used in these tests, 0.37, needs
  // about 2.7 output frames per input frame.
  out->assign(800, 0);
  // A count that no successful call can report. If the decoder returned a length without writing
  // the count, the comparison below would fail.
  int32_t count = -7;
  const int n = hvxc_decode(d, f.data(), out->data(), 800, &count, mode, speed, 1.0f);
  if (n >= 0) {
    EXPECT_EQ(n, count);
  }
  if (n >= 0) out->resize((size_t)n);
  return n;
}

// Rebuilds the decoder's arithmetic step by step from the tables. The order of operations and the
// float widths must stay the same as in pan_lspdec, because the results are compared for exact
// equality.
TEST(HvxcDecLspTest, SecondStageSignsAndPrediction) {
  const float mem[10] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.95f};
  struct Case {
    // The cases sit on the edges of the sign ranges. i2 = 63 adds row 63 and i2 = 64 subtracts row
    // 0; i3 = 15 adds row 79 and i3 = 17 subtracts row 65. The last case asks for prediction while
    // it is not allowed, so its i2 and i3 must have no effect.
    int i2, i3, i4, allowed;
  } cases[] = {{64, 0, 0, 1}, {63, 17, 0, 1}, {3, 15, 1, 1}, {70, 2, 1, 0}};
  for (const Case& c : cases) {
    const int32_t idx[5] = {7, 0, c.i2, c.i3, c.i4};
    float want[10];
    for (int j = 0; j < 10; ++j) want[j] = hvxc_lsp_tbl[7][j];
    if (c.i4 == 1 && !c.allowed) {
      // The frame after a silent one: the first stage alone.
    } else {
      const float (*book)[5] = c.i4 ? hvxc_pd_tbl : hvxc_d_tbl;
      if (c.i4) {
        // The first stage weighs 0.3 and the previous vector 0.7. The sum is formed in double and
        // rounded to float once; with float arithmetic the last bit could differ and break the
        // exact comparison.
        for (int j = 0; j < 10; ++j) want[j] = (float)((double)want[j] * (1.0 - 0.7) + (double)mem[j] * 0.7);
      }
      // One table serves both halves of the vector: rows 0 to 63 refine the lower five values, and
      // rows from 64 on the upper five.
      for (int j = 0; j < 5; ++j) {
        want[j] = c.i2 < 64 ? want[j] + book[c.i2][j] : want[j] - book[c.i2 - 64][j];
        want[5 + j] = c.i3 < 16 ? want[5 + j] + book[64 + c.i3][j] : want[5 + j] - book[64 + c.i3 - 16][j];
      }
    }
    // The spacing 0.015625 is 1/64, which also gives the upper bound 0.984375 = 1 - 1/64 checked
    // below.
    pan_stab(want, 10, 0.015625f);
    float out[10];
    pan_lspdec(mem, out, idx, hvxc_lsp_tbl, hvxc_d_tbl, hvxc_pd_tbl, c.allowed);
    for (int j = 0; j < 10; ++j) EXPECT_EQ(out[j], want[j]) << c.i2 << " " << j;
    EXPECT_LE(out[9], 0.984375f);
    // The small allowance covers rounding: two neighbours placed exactly 1/64 apart can differ by
    // slightly less once each is stored as a float.
    for (int j = 1; j < 10; ++j) EXPECT_GE(out[j] - out[j - 1], 0.015625f - 1e-7f);
  }
}

TEST(HvxcDecLspTest, EnhancementKeepsVectorsOrderedInside) {
  std::mt19937 rng(5);
  int stabilised = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    float lsp[10];
    // Sorted uniform values often lie very close together, so adding a refinement can push
    // neighbours past each other. That is the case the ordering repair has to handle.
    for (int j = 0; j < 10; ++j) lsp[j] = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
    std::sort(lsp, lsp + 10);
    stabilised += IPC_DecLspEnh((int)(rng() & 255), lsp);
    EXPECT_GE(lsp[0], 0.015625f);
    EXPECT_LE(lsp[9], 0.984375f);
    for (int j = 1; j < 10; ++j) ASSERT_GT(lsp[j], lsp[j - 1]) << trial;
  }
  // Shows that at least one trial needed the repair; otherwise the ordering checks could pass
  // without exercising it.
  EXPECT_GT(stabilised, 0);
}

// Stores two neighbouring frames in the decoder, index 0 the previous and index 1 the current one.
// Amplitudes rise as h and 2h and the LSP halves have different slopes, so a value taken from the
// wrong frame shows. The returned pointer still belongs to d.
HvxcDecState* PairState(Dec& d, int v0, int v1, float p0, float p1) {
  HvxcDecState* st = d.get();
  st->vuv[0] = v0;
  st->vuv[1] = v1;
  st->pitch[0] = p0;
  st->pitch[1] = p1;
  for (int h = 0; h < 128; ++h) {
    st->amp[0][h] = (float)h;
    st->amp[1][h] = (float)(2 * h);
  }
  for (int j = 0; j < 10; ++j) {
    st->lsp_pair[j] = 0.04f * (float)(j + 1);
    st->lsp_pair[10 + j] = 0.045f * (float)(j + 1);
  }
  // The two halves of 160 samples start at different points of the pattern: sample 0 is -3 and
  // sample 160 is 3, since 160 % 7 = 6. Reading from the wrong half therefore fails.
  for (int n = 0; n < 320; ++n) st->exc_pair[n] = (float)(n % 7) - 3.0f;
  return st;
}

TEST(HvxcDecInterpTest, CurrentFrameAtOneDrawsNothing) {
  for (int v0 : {0, 2}) {
    for (int v1 : {0, 3}) {
      Dec d = MakeDec();
      HvxcDecState* st = PairState(d, v0, v1, 60.0f, 62.0f);
      // The random state is compared before and after, because an extra draw would shift all later
      // noise even if this frame came out right.
      const int64_t x0 = st->rnd.x;
      HvxcInterp ip;
      IPC_InterpolateParams(st, 1.0f, &ip);
      EXPECT_EQ(st->rnd.x, x0);
      EXPECT_EQ(ip.vuv, v1);
      // An unvoiced frame reports the fixed lag 148, whatever lag is stored for it.
      EXPECT_EQ(ip.pitch, v1 ? 62.0f : 148.0f);
      for (int j = 0; j < 10; ++j) EXPECT_EQ(ip.lsp[j], st->lsp_pair[10 + j]);
      for (int h = 0; h < 128; ++h) EXPECT_EQ(ip.amp[h], v1 ? st->amp[1][h] : 0.0f);
      for (int n = 0; n < 160; ++n) EXPECT_EQ(ip.exc[n], v1 ? 0.0f : st->exc_pair[160 + n]);
    }
  }
}

TEST(HvxcDecInterpTest, OctaveJumpsAtHalfAndNoiseKeepsEnergy) {
  Dec d = MakeDec();
  // A lag ratio of 2 counts as an octave jump. Interpolating would pass through lags that belong
  // to neither frame, so the lag switches from 50 to 100 at x = 0.5 instead.
  HvxcDecState* st = PairState(d, 3, 3, 50.0f, 100.0f);
  HvxcInterp ip;
  IPC_InterpolateParams(st, 0.49f, &ip);
  EXPECT_EQ(ip.pitch, 50.0f);
  IPC_InterpolateParams(st, 0.5f, &ip);
  EXPECT_EQ(ip.pitch, 100.0f);
  // A small step is interpolated linearly: halfway between 60 and 70 lies 65.
  PairState(d, 3, 3, 60.0f, 70.0f);
  IPC_InterpolateParams(st, 0.5f, &ip);
  EXPECT_FLOAT_EQ(ip.pitch, 65.0f);
  // Both unvoiced at x = 0.5: fresh noise of the selected excitation's energy.
  PairState(d, 0, 0, 148.0f, 148.0f);
  const int64_t x0 = st->rnd.x;
  IPC_InterpolateParams(st, 0.5f, &ip);
  EXPECT_NE(st->rnd.x, x0);
  double e_in = 0, e_out = 0;
  for (int n = 0; n < 160; ++n) {
    // At x = 0.5 the selected excitation starts 0.5 * 160 = 80 samples into the pair, so it covers
    // samples 80 to 239 and takes half from each frame.
    e_in += (double)st->exc_pair[80 + n] * st->exc_pair[80 + n];
    e_out += (double)ip.exc[n] * ip.exc[n];
  }
  EXPECT_NEAR(e_out, e_in, e_in * 1e-4);
  // A silent excitation stays silent.
  std::memset(st->exc_pair, 0, sizeof(st->exc_pair));
  // Matching the energy of a zero excitation must give exact zeros. A division by zero energy
  // would leave NaN, which fails the comparison too.
  IPC_InterpolateParams(st, 0.5f, &ip);
  for (int n = 0; n < 160; ++n) ASSERT_EQ(ip.exc[n], 0.0f);
}

TEST(HvxcDecHarmTest, PitchLimitsAndHarmonicCount) {
  const int32_t shapes[2] = {3, 4};
  const int32_t enh[4] = {0, 0, 0, 0};
  struct Case {
    int vuv;
    float pitch, want_pitch;
    // Lags are held to 8..147, and the highest harmonic is the lag times 0.95 / 2 with the
    // fraction dropped: 147 gives 69.825 and so 69, 8 gives 3.8 and so 3, 60 gives 28.5 and so 28.
    // An unvoiced frame has no harmonics, hence -1.
    int want_l;
  } cases[] = {{0, 148.0f, 147.0f, -1}, {3, 150.0f, 147.0f, 69}, {3, 5.0f, 8.0f, 3}, {2, 60.0f, 60.0f, 28}};
  for (const Case& c : cases) {
    float amp[128];
    float pitch = c.pitch, level = 50.0f;
    harm_sew_dec(amp, &pitch, c.vuv, shapes, 31, enh, &level, 0, 1.0f);
    EXPECT_EQ(pitch, c.want_pitch);
    EXPECT_EQ(amp[0], 0.0f);
    if (c.vuv == 0) {
      EXPECT_EQ(level, 0.0f);
      for (int h = 0; h < 128; ++h) EXPECT_EQ(amp[h], 0.0f);
      continue;
    }
    EXPECT_GT(level, 1.4f);
    // A non-zero value at the last harmonic shows that the count is not too small; the zeros after
    // it show that it is not too large.
    EXPECT_NE(amp[c.want_l], 0.0f) << c.pitch;
    for (int h = c.want_l + 1; h < 128; ++h) EXPECT_EQ(amp[h], 0.0f) << c.pitch << " " << h;
  }
}

TEST(HvxcDecHarmTest, SilenceTestAndEnhancementReach) {
  EXPECT_TRUE(HvxcEnvelopeSilent(0.0f, 1.2f));
  EXPECT_TRUE(HvxcEnvelopeSilent(5.0f, 0.9f));
  EXPECT_FALSE(HvxcEnvelopeSilent(2.0f, 1.2f));
  EXPECT_FALSE(HvxcEnvelopeSilent(1.5f, 1.5f));
  // The 4000 bit/s refinement reaches harmonics 1..min(L, 14) (mode 1), 1..min(L, 10)
  // (mode 2) and nothing in mode 0.
  const int32_t shapes[2] = {1, 2};
  const int32_t enh[4] = {5, 100, 200, 30};
  // Lag 12 has only 5 harmonics, fewer than either limit, so the reach is cut by L. Lag 100 has
  // 47, so there the limits 14 and 10 apply.
  for (float pitch0 : {12.0f, 100.0f}) {
    float base[128], level = 100.0f, p = pitch0;
    harm_sew_dec(base, &p, 3, shapes, 25, enh, &level, 0, 1.0f);
    const int L = (int)(float)((double)p * 0.95 * 0.5);
    for (int mode : {1, 2}) {
      float amp[128];
      float q = pitch0;
      // harm_sew_dec writes through both its pitch and level pointers, so each call needs fresh
      // copies or it would start from the previous call's results.
      level = 100.0f;
      harm_sew_dec(amp, &q, 3, shapes, 25, enh, &level, mode, 1.0f);
      const int top = std::min(L, mode == 1 ? 14 : 10);
      int changed = 0;
      for (int h = 0; h < 128; ++h) {
        if (amp[h] != base[h]) {
          EXPECT_GE(h, 1);
          EXPECT_LE(h, top) << pitch0 << " " << mode;
          changed++;
        }
      }
      // More than half of the reachable harmonics must change: at least 3 of 5, 6 of 10 or 8 of
      // 14. A refinement that is skipped or stops early fails here.
      EXPECT_GT(changed, top / 2);
    }
  }
}

TEST(HvxcDecNoiseTest, ExcitationLayers) {
  // Entries 0 and 2 hold the shape and gain of the first 80 samples. Entries 4 to 7 are the second
  // layer's shapes and 8 to 11 its gains, one for each 40 samples.
  const int32_t slot[12] = {3, 60, 7, 12, 1, 2, 3, 4, 5, 6, 7, 1};
  float out[160];
  // A class other than 0 gives no noise excitation, even with valid indices in the slots.
  td_decoder(2, slot, 4, out);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  float base[160], m2[160];
  td_decoder(0, slot, 0, base);
  for (int n = 0; n < 80; ++n) {
    EXPECT_EQ(base[n], hvxc_vxc_shapes1[3][n] * hvxc_vxc_gains1[7]);
  }
  td_decoder(0, slot, 3, m2);
  for (int n = 0; n < 160; ++n) {
    if (n < 120) {
      // The third argument counts the second-layer parts that are added, here three of 40 samples
      // each. Sample 85 falls in part 2, so it adds hvxc_vxc_shapes2[3][5] * hvxc_vxc_gains2[7] to
      // the first layer.
      EXPECT_EQ(m2[n], base[n] + hvxc_vxc_shapes2[slot[4 + n / 40]][n % 40] * hvxc_vxc_gains2[slot[8 + n / 40]]);
    } else {
      EXPECT_EQ(m2[n], base[n]) << n;
    }
  }
  float z[80] = {0};
  // A zero vector has no energy to normalise by and must stay zero.
  RegularizeVector(z, 80);
  for (float v : z) EXPECT_EQ(v, 0.0f);
  // Centre clipping at 0.3: values within the threshold become 0 and larger ones move towards zero
  // by 0.3, so 0.5 gives 0.2 and -1.0 gives -0.7.
  float c[4] = {0.2f, -0.29f, 0.5f, -1.0f};
  ClippingVec(c, 4);
  EXPECT_EQ(c[0], 0.0f);
  EXPECT_EQ(c[1], 0.0f);
  EXPECT_FLOAT_EQ(c[2], 0.2f);
  EXPECT_FLOAT_EQ(c[3], -0.7f);
}

TEST(HvxcDecNoiseTest, TransitionFades) {
  const HvxcCelpFades* w = IPC_make_w_celp();
  // The two fades meet at the middle of the frame. The falling one is down to 1/30 at sample 79
  // and 0 at 80, where the rising one has its first non-zero value.
  EXPECT_EQ(w->down[49], 1.0f);
  EXPECT_NEAR(w->down[79], 1.0f / 30.0f, 1e-6);
  EXPECT_EQ(w->down[80], 0.0f);
  EXPECT_EQ(w->up[79], 0.0f);
  EXPECT_FLOAT_EQ(w->up[80], 1.0f / 30.0f);
  EXPECT_EQ(w->up[110], 1.0f);
  Dec d = MakeDec();
  std::vector<float> ones(160, 1.0f), out(160);
  const int32_t uv_to_v[2] = {0, 1};
  IPC_uvExt(d.get(), uv_to_v, out.data(), ones.data());  // stored half still 0
  // IPC_uvExt keeps part of its input for the next call, so only the second call overlaps ones
  // with ones. The result is then the bare falling fade.
  IPC_uvExt(d.get(), uv_to_v, out.data(), ones.data());
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[49], 1.0f);
  EXPECT_NEAR(out[79], 1.0f / 30.0f, 1e-6);
  for (int n = 80; n < 160; ++n) EXPECT_EQ(out[n], 0.0f);
  // With both frames voiced the unvoiced path must give silence, although its input is all ones.
  const int32_t both[2] = {2, 3};
  IPC_uvExt(d.get(), both, out.data(), ones.data());
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(HvxcDecPostFilterTest, BandChainDcGains) {
  struct Case {
    const double* coef;
    double gain;
  } cases[] = {{hpf_dec_coef, 1.0003}, {hvxc_bpf_final_coef, 1.00001}};
  for (const Case& c : cases) {
    float s[4] = {0};
    std::vector<float> x(160);
    double g = 0;
    for (int frame = 0; frame < 20; ++frame) {
      // iir2 works in place, so the constant is written anew for each frame while s carries the
      // filter state on. After 20 frames, or 3200 samples, the last output shows the settled gain.
      std::fill(x.begin(), x.end(), 1000.0f);
      iir2(x.data(), s, c.coef);
      g = x[159] / 1000.0;
    }
    EXPECT_NEAR(g, c.gain, 5e-5);
  }
  HvxcBandChain bc;
  HvxcBandChainReset(&bc);
  std::vector<float> x(160);
  for (int frame = 0; frame < 50; ++frame) {
    std::fill(x.begin(), x.end(), 1000.0f);
    IPC_bpf(x.data(), &bc);
  }
  // The fourth-order stage's zeros near 0 Hz leave about 0.017 of a constant.
  EXPECT_LT(std::fabs(x[159]), 20.0f);
}

TEST(HvxcDecPostFilterTest, QuietFrameFadesToSilence) {
  HvxcPostFilter pf;
  HvxcPostFilterReset(&pf);
  float lpc[8][11];
  const float lsp[10] = {0.03f, 0.07f, 0.11f, 0.15f, 0.2f, 0.25f, 0.3f, 0.35f, 0.4f, 0.45f};
  // All eight coefficient sets are equal, so the filter does not change within a frame and only
  // the gain behaviour is under test.
  for (auto& set : lpc) HvxcLspToPoly(lsp, set);
  std::mt19937 rng(3);
  std::normal_distribution<float> nd(0.0f, 500.0f);
  std::vector<float> x(160);
  for (float& v : x) v = nd(rng);
  // The loud frame leaves a gain above zero. Without it the later fade would have nothing to start
  // from.
  IPC_posfil_v(x.data(), lpc, &pf, 1);
  EXPECT_GT(pf.gain, 0.0f);
  // Quiet frames: once the filtered energy is below 2560 the frame fades from the
  // previous gain to silence over its first 40 samples.
  bool seen = false;
  for (int frame = 0; frame < 30 && !seen; ++frame) {
    const float g_prev = pf.gain;
    std::vector<float> quiet(160);
    // Samples of about 0.5 give a frame energy near 160 * 0.25 = 40, far below 2560. Several
    // frames may still be needed while the filters ring on from the loud one.
    for (float& v : quiet) v = nd(rng) * 0.001f;
    IPC_posfil_v(quiet.data(), lpc, &pf, 1);
    // Waits for the one frame in which the gain drops from non-zero to zero. Later silent frames
    // start from a gain of zero and show no fade.
    if (pf.gain != 0.0f || g_prev == 0.0f) continue;
    seen = true;
    for (int n = 40; n < 160; ++n) EXPECT_EQ(quiet[n], 0.0f);
    float head = 0;
    for (int n = 0; n < 40; ++n) head += std::fabs(quiet[n]);
    // Something must be left in the first 40 samples: a fade, not an abrupt cut.
    EXPECT_GT(head, 0.0f);
  }
  // Without this the test would pass even if no frame ever faded.
  EXPECT_TRUE(seen);
}

TEST(HvxcDecVoicedTest, ContinuityPhasesAndUnvoicedPairs) {
  EXPECT_FALSE(HvxcPitchContinuous(60.0f, 70.0f));
  EXPECT_TRUE(HvxcPitchContinuous(60.0f, 64.0f));
  // Wrapping keeps the sign: 7.0 becomes about 0.717 and -7.0 about -0.717.
  EXPECT_NEAR(modu2pai(7.0f), 7.0f - 2 * M_PI, 1e-6);
  EXPECT_NEAR(modu2pai(-7.0f), -7.0f + 2 * M_PI, 1e-6);
  Dec d = MakeDec();
  HvxcDecState* st = d.get();
  float amp[128];
  for (int h = 0; h < 128; ++h) amp[h] = 100.0f;
  const float pitch[2] = {60.0f, 60.0f};
  const int32_t first_voiced[2] = {0, 3};
  float out[160];
  IPC_vExt_fft(st, pitch, amp, first_voiced, out);  // previous and the one before unvoiced
  // When voicing starts, no earlier phase exists to continue from, so each harmonic gets a
  // starting phase in the first quarter turn, from 0 up to but not including pi/2.
  for (int h = 0; h < 128; ++h) {
    EXPECT_GE(st->phase[h], 0.0f);
    EXPECT_LT(st->phase[h], (float)(M_PI / 2));
  }
  const int32_t both_uv[2] = {0, 0};
  const float up[2] = {148.0f, 148.0f};
  // For two unvoiced frames this path adds nothing, despite the non-zero amplitudes.
  IPC_UvAdd(st, up, amp, both_uv, out);
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(HvxcDecFrameTest, SpeedLoopCounts) {
  struct Case {
    float speed;
    std::vector<int> counts;
  } cases[] = {{1.0f, {160, 160, 160, 160, 160}}, {0.5f, {160, 320, 320, 320, 320}}, {2.0f, {160, 0, 160, 0, 160}}};
  for (const Case& c : cases) {
    Dec d = MakeDec();
    std::vector<int16_t> out;
    for (size_t i = 0; i < c.counts.size(); ++i) {
      EXPECT_EQ(Decode(d.get(), VoicedFrame(30 + (int)i), &out, 0, c.speed), c.counts[i]) << c.speed << " " << i;
    }
  }
  // More samples than the capacity holds: refused before anything is decoded.
  Dec d = MakeDec();
  std::vector<int16_t> out(800);
  int32_t count = 0;
  const auto f = VoicedFrame(30);
  // The capacity is one sample short of a frame. The frame counter staying at 0 shows that the
  // call left the stream where it was.
  EXPECT_EQ(hvxc_decode(d.get(), f.data(), out.data(), 159, &count, 0, 1.0f, 1.0f), -1);
  EXPECT_EQ(d->frames, 0u);
  EXPECT_EQ(hvxc_decode(d.get(), f.data(), out.data(), 800, &count, 0, 0.0f, 1.0f), -1);
  EXPECT_EQ(hvxc_decode(d.get(), f.data(), out.data(), 800, &count, 4, 1.0f, 1.0f), -1);
  // NaN fails every ordered comparison, so it needs its own handling; for both factors the frame
  // still comes out at the normal 160 samples.
  EXPECT_EQ(hvxc_decode(d.get(), f.data(), out.data(), 800, &count, 0, NAN, NAN), 160);
}

TEST(HvxcDecFrameTest, FirstFrameFillsBothHalves) {
  Dec d = MakeDec();
  std::vector<int16_t> out;
  Decode(d.get(), VoicedFrame(40), &out);
  // Each half of the synthesis pair must hold this frame. With an empty first half, the first
  // output would blend from zeros.
  EXPECT_EQ(d->syn_vuv[0], 3);
  EXPECT_EQ(d->syn_vuv[1], 3);
  EXPECT_EQ(d->syn_pitch[0], 60.0f);
  EXPECT_EQ(d->syn_pitch[1], 60.0f);
  for (int j = 0; j < 10; ++j) EXPECT_EQ(d->syn_lsp[j], d->syn_lsp[10 + j]);
}

TEST(HvxcDecFrameTest, MuteFadesOutAndIn) {
  int32_t muted = 0;
  const int modes[] = {0, 3, 3, 0, 0};
  for (int i = 0; i < 5; ++i) {
    std::vector<float> v(160, 1000.0f);
    // The flag in muted carries over from call to call, and the fades depend on it: mode 3 with
    // the flag clear fades out, mode 3 with it set gives zeros, and another mode with it set fades
    // in.
    HvxcApplyMute(modes[i], &muted, v.data());
    for (int n = 0; n < 160; ++n) {
      float want = 1000.0f;
      // The fade out starts at full level and ends at 1000 / 160 = 6.25, while the fade in starts
      // at 0 and reaches 500 at sample 80.
      if (i == 1) want = 1000.0f * (float)(160 - n) / 160.0f;
      if (i == 2) want = 0.0f;
      if (i == 3) want = 1000.0f * (float)n / 160.0f;
      ASSERT_EQ(v[n], want) << i << " " << n;
    }
    EXPECT_EQ(muted, modes[i] == 3 ? 1 : 0);
  }
  // Through the decoder: speech, two silent frames, speech.
  Dec d = MakeDec();
  std::vector<int16_t> out;
  const int stream[] = {0, 0, 0, 3, 3, 0};
  for (int i = 0; i < 6; ++i) {
    Decode(d.get(), VoicedFrame(40, 24), &out, stream[i]);
    if (i == 4) {
      // Frame 3 is still fading out, so frame 4 is the first that must be silent throughout.
      for (int16_t s : out) ASSERT_EQ(s, 0);
    }
    if (i == 5) {
      EXPECT_EQ(out[0], 0);
      // Even a full-scale signal must stay under the rising ramp, for example 16384 at sample 80.
      // The extra 1 allows for rounding to integers.
      for (int n = 0; n < 160; ++n) EXPECT_LE(std::abs(out[n]), 32767 * n / 160 + 1);
    }
  }
}

TEST(HvxcDecFrameTest, VariableRateNoiseFrames) {
  Dec d = MakeDec(1);
  std::vector<int16_t> out;
  // An unvoiced frame: class 0, LSP fields, gains 5 and 6.
  auto uv = [](int g1, int g2, int i0) {
    std::vector<uint8_t> f(kHvxcParamFrameBytes, 0);
    uint64_t v = 0;
    int at = 0;
    auto put = [&](uint64_t x, int n) {
      v |= x << (40 - at - n);
      at += n;
    };
    put(0, 2);
    put((uint64_t)i0, 5);
    put(9, 7);
    put(4, 5);
    put(0, 1);
    put((uint64_t)g1, 4);
    put((uint64_t)g2, 4);
    for (int i = 0; i < 5; ++i) f[i] = (uint8_t)(v >> (32 - 8 * i));
    return f;
  };
  Decode(d.get(), uv(5, 6, 3), &out);
  // A different first LSP index makes the newer and older LSP memories differ, so that a blend of
  // the two can be told from either.
  Decode(d.get(), uv(5, 6, 20), &out);
  // A noise frame reads its class alone: whatever follows gives the same result.
  Dec e = MakeDec(1);
  std::vector<int16_t> out_e;
  Decode(e.get(), uv(5, 6, 3), &out_e);
  Decode(e.get(), uv(5, 6, 20), &out_e);
  std::vector<uint8_t> noise_a(kHvxcParamFrameBytes, 0), noise_b(kHvxcParamFrameBytes, 0xFF);
  // The top two bits are 01, class 1, in both 0x40 and 0x7F; all the bits after them are zeros in
  // one frame and ones in the other.
  noise_a[0] = 0x40;
  noise_b[0] = 0x7F;
  for (int i = 0; i < 8; ++i) {
    Decode(d.get(), noise_a, &out);
    Decode(e.get(), noise_b, &out_e);
    ASSERT_EQ(out, out_e) << i;
  }
  EXPECT_EQ(d->noise_count, 8);
  // After exactly eight, a frame whose first gain is at most two above the previous
  // second gain (6) keeps the older LSPs.
  float older[10];
  std::memcpy(older, d->lsp_mem, sizeof(older));  // becomes the older memory
  // The first gain 8 is exactly 6 + 2, the highest value that still keeps the older LSPs.
  Decode(d.get(), uv(8, 6, 11), &out);
  // Read after the call, this slot holds the LSPs of the frame just decoded, at half the scale of
  // lsp_mem.
  const float* ring = d->lsp_ring[(d->frames + 1) % 4];
  for (int j = 0; j < 10; ++j) EXPECT_EQ(ring[j], older[j] / 2.0f);
  EXPECT_EQ(d->noise_count, 0);
  // Nine noise frames: the count goes on, the blend holds at the seventh step.
  Dec g = MakeDec(1);
  Decode(g.get(), uv(5, 6, 3), &out);
  Decode(g.get(), uv(5, 6, 20), &out);
  for (int i = 0; i < 12; ++i) Decode(g.get(), noise_a, &out);
  EXPECT_EQ(g->noise_count, 12);
  const float* last = g->lsp_ring[(g->frames + 1) % 4];
  for (int j = 0; j < 10; ++j) {
    // The weights stop at 15 and 1 out of 16, so the older vector keeps a small share. With 0.4 in
    // lsp_mem and 0.2 in lsp_mem_old the blend is 0.3875, and the ring holds 0.19375.
    const float want = (g->lsp_mem[j] * 15.0f + g->lsp_mem_old[j] * 1.0f) / 16.0f;
    EXPECT_EQ(last[j], want / 2.0f);
  }
}

TEST(HvxcDecFrameTest, HostileFramesStayInRange) {
  std::mt19937 rng(11);
  int clipped = 0;
  for (int config = 0; config < 8; ++config) {
    // Bit 0 of config selects variable rate and bit 1 the delay mode; the upper four
    // configurations repeat these with a loss setting of 30.
    Dec d = MakeDec(config & 1, (config >> 1) & 1, 0, config >= 4 ? 30 : 0);
    std::vector<int16_t> out;
    for (int i = 0; i < 150; ++i) {
      auto f = RandomFrame(rng);
      const int mode = (int)(rng() % 4);
      // 0.37 does not divide a frame evenly, so the output position takes many fractional values
      // instead of only halves and whole frames.
      const float speeds[] = {0.5f, 1.0f, 2.0f, 0.37f};
      const int n = Decode(d.get(), f, &out, mode, speeds[rng() % 4]);
      ASSERT_GE(n, 0);
      for (int16_t s : out) {
        // The limit is symmetric, so the lowest 16-bit value must not appear.
        ASSERT_NE(s, -32768);
        clipped += s == 32767 || s == -32767;
      }
    }
    // The state is checked as well as the output, because a frame that turns non-finite is
    // replaced by silence and would look harmless in the samples.
    for (float p : d->phase) ASSERT_TRUE(std::isfinite(p));
    for (float m : d->voiced_mem) ASSERT_TRUE(std::isfinite(m));
  }
  std::printf("hostile frames: %d samples at full scale\n", clipped);
  EXPECT_GT(clipped, 0);  // loud frames reach the limit and stop at +-32767
}

TEST(HvxcDecFrameTest, NonFiniteFrameBecomesSilenceAndStartsAfresh) {
  Dec d = MakeDec();
  std::vector<int16_t> out;
  const auto f = VoicedFrame(40, 24);
  for (int i = 0; i < 3; ++i) Decode(d.get(), f, &out);
  // A diverged synthesis memory, as an unstable filter would leave it.
  d->voiced_mem[0] = INFINITY;
  d->pf_v.yhist[3] = NAN;
  // The spoiled frame still reports 160 samples, so the caller's timing holds. Its content is zero
  // and the filter memories are cleared, or the bad values would feed into every later frame.
  ASSERT_EQ(Decode(d.get(), f, &out), 160);
  for (int16_t s : out) ASSERT_EQ(s, 0);
  EXPECT_EQ(d->counters.nonfinite, 1u);
  for (float m : d->voiced_mem) EXPECT_EQ(m, 0.0f);
  for (float m : d->pf_v.yhist) EXPECT_EQ(m, 0.0f);
  // The next frames are sound again.
  int loud = 0;
  for (int i = 0; i < 3; ++i) {
    Decode(d.get(), f, &out);
    for (int16_t s : out) loud += s != 0;
  }
  EXPECT_GT(loud, 100);
  // The counter still at 1 shows that nothing non-finite survived the reset.
  EXPECT_EQ(d->counters.nonfinite, 1u);
}

TEST(HvxcDecFrameTest, LongStreamPositionKeepsMoving) {
  Dec d = MakeDec();
  // As if 2^24 output frames had passed: a float position would stall here.
  d->in_frames = (1u << 24) + 1;
  d->pos_whole = 1 << 24;
  d->next_out = (1 << 24) + 1;
  d->pos_frac = 0.5f;
  std::vector<int16_t> out;
  const auto f = VoicedFrame(40);
  int total = 0;
  for (int i = 0; i < 8; ++i) total += Decode(d.get(), f, &out, 0, 0.5f);
  // The stream is already under way, so each frame gives the full 320 samples, without the single
  // 160 of a first frame.
  EXPECT_EQ(total, 8 * 320);
}

TEST(HvxcDecFrameTest, DecodersAreIndependent) {
  std::mt19937 rng(2);
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < 40; ++i) frames.push_back(RandomFrame(rng));
  // Decodes the whole stream with a fresh decoder. Comparing this with an interleaved run works
  // because new decoders start from the same state, their noise generator included.
  auto alone = [&](int mode) {
    Dec d = MakeDec();
    std::vector<int16_t> all, out;
    for (const auto& f : frames) {
      Decode(d.get(), f, &out, mode);
      all.insert(all.end(), out.begin(), out.end());
    }
    return all;
  };
  const auto a0 = alone(0), a1 = alone(1);
  Dec x = MakeDec(), y = MakeDec();
  std::vector<int16_t> bx, by, out;
  for (const auto& f : frames) {
    // The two decoders take turns on every frame, so any state they shared would be disturbed
    // between one call and the next.
    Decode(x.get(), f, &out, 0);
    bx.insert(bx.end(), out.begin(), out.end());
    Decode(y.get(), f, &out, 1);
    by.insert(by.end(), out.begin(), out.end());
  }
  EXPECT_EQ(bx, a0);
  EXPECT_EQ(by, a1);
  // If both modes gave the same samples, a mix-up between the decoders would go unnoticed.
  EXPECT_NE(a0, a1);
}

}  // namespace
