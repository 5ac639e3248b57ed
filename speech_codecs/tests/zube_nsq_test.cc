// The noise-shaping quantisers: threshold and limit cases, the decision
// delay, the output against the decoder's reconstruction of the pulses, the
// shape of the coding noise, bad settings, and a golden vector of the
// single-decision quantiser from the independent reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "speech_codecs/tests/zube_nsq_golden.h"
#include "speech_codecs/zube/core/zube_dsp.h"
#include "speech_codecs/zube/core/zube_fixed.h"
#include "speech_codecs/zube/core/zube_nsq.h"
#include "speech_codecs/zube/core/zube_structs.h"
#include "speech_codecs/zube/core/zube_tables.h"

namespace {

using Frame = zube_nsq_golden::Frame;

// Selects the quantiser that Coder::Run calls. The reconstruction test casts n % 3 to this type to
// rotate through them, so the three values must stay contiguous from 0.
enum class Kind { kNsq, kDelDec, kMode0 };
const char* Name(Kind k) { return k == Kind::kNsq ? "NSQ" : k == Kind::kDelDec ? "del_dec" : "Mode0"; }

// Passed to Mode0 alone, as the same boost for all four sub-frames. The golden test asserts that
// it equals kBoost_Q14, so it can't change without new vectors.
constexpr int32_t kHarmBoost_Q14 = 1500;

// One encoder instance with the state that carries over from frame to frame. Frames of one signal
// must go through the same Coder in order; an independent case needs a new one.
struct Coder {
  std::unique_ptr<ZUBE_encoder_state> enc{new ZUBE_encoder_state()};
  std::unique_ptr<ZUBE_nsq_state> nsq{new ZUBE_nsq_state()};
  ZUBE_encoder_control ctrl{};

  // Sets up 20 ms frames of four 5 ms sub-frames: 8 kHz gives 160 and 40 samples with prediction
  // order 10, 24 kHz gives 480 and 120 with order 16.
  Coder(int khz, int shaping_order, int states, int warping_Q16) {
    enc->fs_kHz = khz;
    enc->frame_length = 20 * khz;
    enc->subfr_length = 5 * khz;
    enc->predictLPCOrder = khz == 8 ? 10 : 16;
    enc->shapingLPCOrder = shaping_order;
    enc->nStatesDelayedDecision = states;
    enc->warping_Q16 = warping_Q16;
    // As the control step leaves it after choosing a rate.
    nsq->prev_inv_gain_Q16 = 65536;
    // Must lie within the output history even at 8 kHz, where a frame has 160 samples: the
    // quantisers refuse a previous lag that is too long. The inverse gain above must not be 0,
    // which they take for an uninitialised state.
    nsq->lagPrev = 100;
  }
  int fl() const { return enc->frame_length; }

  // Copies the frame's side information into ctrl, then calls the chosen quantiser and returns its
  // code: 0 when accepted, -1 when refused. Seed goes both ways, so a caller that decodes the
  // pulses must read ctrl.ind.Seed after this call instead of using f.seed. q needs room for a
  // whole frame.
  int Run(Kind kind, const Frame& f, const int16_t* x, int8_t* q) {
    ctrl.ind.sigtype = f.sigtype;
    ctrl.ind.QuantOffsetType = f.offset_type;
    ctrl.ind.Seed = f.seed;
    for (int k = 0; k < 4; k++) ctrl.pitchL[k] = f.lags[k];
    const int32_t boost[4] = {kHarmBoost_Q14, kHarmBoost_Q14, kHarmBoost_Q14, kHarmBoost_Q14};
    switch (kind) {
      case Kind::kNsq:
        return ZUBE_NSQ(enc.get(), &ctrl, nsq.get(), x, q, f.interp, f.A, f.B, f.AR, f.hsg, f.tilt, f.lf, f.gains,
                        f.lambda, f.ltp_scale);
      case Kind::kDelDec:
        return ZUBE_NSQ_del_dec(enc.get(), &ctrl, nsq.get(), x, q, f.interp, f.A, f.B, f.AR, f.hsg, f.tilt, f.lf,
                                f.gains, f.lambda, f.ltp_scale);
      case Kind::kMode0:
        return ZUBE_NSQ_Mode0(enc.get(), &ctrl, nsq.get(), x, q, f.interp, f.A, f.B, f.AR, f.hsg, f.tilt, f.lf,
                              f.gains, f.lambda, f.ltp_scale, boost);
    }
    return -1;
  }
};

// The decoder's reconstruction of one frame from its pulses: excitation from
// pulses, offset and seed, long-term prediction from the re-whitened output,
// short-term synthesis and the gain.
class ReferenceDecoder {
 public:
  // The history holds two frames: the previous output in the first half, the current one in the
  // second. It starts as zeros, so the first frame predicts from silence.
  ReferenceDecoder(int fl, int order) : fl_(fl), order_(order), hist_(2 * fl, 0) {}

  // Rebuilds the output from pulses and side information alone. History, filter memory and
  // previous inverse gain persist between calls, so each frame must be decoded once and in order,
  // with the same gains and lags as the quantiser had.
  std::vector<int16_t> Decode(const Frame& f, int32_t seed, const int8_t* q) {
    const int sf = fl_ / 4;
    const int32_t offset = ZUBE_Quantization_Offsets_Q10[f.sigtype][f.offset_type];
    std::vector<int32_t> exc(fl_);
    // The seed steps before each sample, its sign decides whether the excitation is negated, and
    // the pulse is then added to it. A single different pulse therefore alters later signs too.
    // From seed 0 the first step gives 907633515, which is positive, so pulse 1 with offset 32
    // becomes 1024 + 32 = 1056.
    for (int n = 0; n < fl_; n++) {
      seed = ZUBE_ADD32(ZUBE_MUL32(seed, 196314165), 907633515);
      exc[n] = q[n] * 1024 + offset;
      if (seed < 0) exc[n] = -exc[n];
      seed = ZUBE_ADD32(seed, q[n]);
    }
    const bool voiced = f.sigtype == 0;
    // An interpolation index of 4 means a single filter for the whole frame. With any other value
    // the first two sub-frames use A[0] and the last two A[1].
    const int interp = f.interp != 4 ? 1 : 0;
    std::vector<int32_t> ltp(2 * fl_, 0);
    std::vector<int16_t> white(2 * fl_, 0);
    int ltp_idx = fl_;
    std::vector<int16_t> out(fl_);
    for (int k = 0; k < 4; k++) {
      const int16_t* A = interp ? f.A[k >> 1] : f.A[1];
      const int32_t gain = f.gains[k];
      // The extreme test draws gains of 0, so the divisor is held to at least 1. The cap of 32767
      // keeps the later shift by 16 within 32 bits; a gain of 65536 (1.0) gives 2^32 / 65536 =
      // 65536 and is capped.
      const int32_t inv = std::min(SKP_INVERSE32_varQ(std::max(gain, 1), 32), 32767);
      // Ratio of the new inverse gain to the old one in Q16, where 65536 means no change. If the
      // gain doubles, the inverse halves and the ratio is about 32768.
      const int32_t adj = inv != prev_inv_ ? SKP_DIV32_varQ(inv, prev_inv_, 16) : 65536;
      const int lag = f.lags[k];
      if (voiced) {
        // Re-whitening is due whenever the short-term filter changes. The mask is 1 with
        // interpolation, which selects sub-frames 0 and 2, and 3 without it, which selects
        // sub-frame 0.
        if ((k & (3 - 2 * interp)) == 0) {
          // The five taps reach two samples beyond the lag and the filter needs order_ samples
          // before that. The start must not go below 0, which limits the lag to fl_ - order_ - 2,
          // or 160 - 10 - 2 = 148 at 8 kHz.
          const int start = fl_ - lag - order_ - 2;
          int32_t S[16] = {};
          // The offset k * sf moves the window on, so that at sub-frame 2 it ends with the samples
          // this frame has just produced. The result still ends at index fl_ of white.
          ZUBE_MA_Prediction(&hist_[start + k * sf], A, S, &white[start], fl_ - start, order_);
          int32_t g = inv << 16;
          // At the frame's start the history comes from earlier frames, so its weight is reduced
          // by the Q14 scale: SMULWB divides by 2^16 and the shift gives back 4, so 8192 halves
          // the prediction. The whitening at sub-frame 2 goes unscaled.
          if (k == 0) g = ZUBE_LSHIFT32(ZUBE_SMULWB(g, f.ltp_scale), 2);
          ltp_idx = fl_;
          for (int i = fl_ - lag - 2; i < fl_; i++) ltp[i] = ZUBE_SMULWB(g, white[i]);
        } else if (adj != 65536) {
          // Without re-whitening, the stored residual is still in the old gain's scale. Rescaling
          // the last lag + 2 samples is enough, since the taps reach no further back.
          for (int i = ltp_idx - lag - 2; i < ltp_idx; i++) ltp[i] = ZUBE_SMULWW(adj, ltp[i]);
        }
      }
      // The synthesis memory is kept before the gain is applied, so it must follow each gain
      // change, in unvoiced frames too. This has to come before prev_inv_ is replaced and the
      // first sample is synthesised.
      for (auto& v : lpc_) v = ZUBE_SMULWW(adj, v);
      prev_inv_ = inv;
      for (int i = 0; i < sf; i++) {
        const int n = k * sf + i;
        int32_t res = exc[n];
        if (voiced) {
          int32_t pred = 0;
          // The taps are centred on the lag: j = 0 reads lag - 2 samples back and j = 4 reads lag
          // + 2, so a lag of 100 covers 98 to 102. Q16 samples times Q14 taps give Q14, and the
          // rounding shift by 4 brings that to the Q10 of the excitation.
          for (int j = 0; j < 5; j++) pred = ZUBE_SMLAWB(pred, ltp[ltp_idx - lag + 2 - j], f.B[k * 5 + j]);
          res = ZUBE_ADD32(res, ZUBE_RSHIFT_ROUND(pred, 4));
          // Stores the residual after long-term but before short-term prediction, raised from Q10
          // to Q16, so that lags shorter than a sub-frame can read samples made in the same
          // sub-frame.
          ltp[ltp_idx++] = ZUBE_LSHIFT32(res, 6);
        }
        int32_t y = res;
        for (int j = 0; j < order_; j++) y = ZUBE_SMLAWB(y, lpc_[15 - j], A[j]);
        std::memmove(&lpc_[0], &lpc_[1], 15 * sizeof(int32_t));
        // The memory keeps the Q14 value before gain and saturation, while hist_ below gets the
        // clipped 16-bit sample. On overload the two differ, and re-whitening must see the clipped
        // one to match the quantiser.
        lpc_[15] = ZUBE_LSHIFT32(y, 4);
        out[n] = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(ZUBE_SMULWW(y, gain), 10));
        hist_[fl_ + n] = out[n];
      }
    }
    std::copy(hist_.begin() + fl_, hist_.end(), hist_.begin());
    return out;
  }

 private:
  int fl_, order_;
  std::vector<int16_t> hist_;
  int32_t lpc_[16] = {};
  // Has to equal the prev_inv_gain_Q16 that Coder sets, or the first gain ratio would differ and
  // the outputs would part from the first frame.
  int32_t prev_inv_ = 65536;
};

// A stable, bandwidth-expanded polynomial from random reflection coefficients.
void StablePoly(std::mt19937* rng, int order, double radius, int q, double chirp, int16_t* out) {
  std::uniform_real_distribution<double> u(-radius, radius);
  double a[16] = {}, t[16];
  // Step-up recursion from reflection coefficients to predictor coefficients: magnitudes below 1
  // make the synthesis filter stable, and the chirp then pulls its poles inwards. For order 1 with
  // k = 0.5, chirp 0.92 and q = 12 the result is 0.5 * 0.92 * 4096, rounded to 1884.
  for (int m = 0; m < order; m++) {
    const double k = u(*rng);
    // The update reads a[m - 1 - i] as well as a[i], so writing in place would overwrite values
    // the mirrored terms still need.
    for (int i = 0; i < m; i++) t[i] = a[i] - k * a[m - 1 - i];
    for (int i = 0; i < m; i++) a[i] = t[i];
    a[m] = k;
  }
  for (int i = 0; i < 16; i++) {
    out[i] = i < order ? static_cast<int16_t>(std::lround(a[i] * std::pow(chirp, i + 1) * (1 << q))) : 0;
  }
}

// Frame controls of every kind: voiced with and without interpolation,
// unvoiced, changing and repeated gains, short and long lags.
Frame RandomFrame(std::mt19937* rng, int fl, int order, int index) {
  auto in = [rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(*rng); };
  Frame f{};
  // Pairs of signal type (0 is voiced) and interpolation index (4 is none). Any six consecutive
  // indices cover the whole table.
  static const int kKinds[][2] = {{0, 0}, {0, 4}, {1, 4}, {0, 2}, {1, 0}, {0, 4}};
  f.sigtype = kKinds[index % 6][0];
  f.interp = kKinds[index % 6][1];
  f.offset_type = in(0, 1);
  f.seed = index & 3;
  StablePoly(rng, order, 0.7, 12, 0.92, f.A[0]);
  StablePoly(rng, order, 0.7, 12, 0.92, f.A[1]);
  for (int k = 0; k < 4; k++) StablePoly(rng, 16, 0.6, 13, 0.9, &f.AR[16 * k]);
  // Every fourth frame takes the short lag 20. The others leave a margin at both ends for the
  // jitter of 3 below: 24 to 142 at 8 kHz, where the clamp allows 20 to 148.
  const int base = index % 4 == 3 ? 20 : in(fl / 10 + 8, fl - order - 8);
  for (int k = 0; k < 4; k++) {
    f.lags[k] = f.sigtype == 0 ? std::max(20, std::min(fl - order - 2, base + in(-3, 3))) : 0;
    if (f.sigtype == 0) {
      const int16_t taps[5] = {static_cast<int16_t>(in(-1500, 1500)), static_cast<int16_t>(in(-2000, 3000)),
                               static_cast<int16_t>(in(4000, 9000)), static_cast<int16_t>(in(-2000, 3000)),
                               static_cast<int16_t>(in(-1500, 1500))};
      std::memcpy(&f.B[5 * k], taps, sizeof(taps));
    }
    f.hsg[k] = f.sigtype == 0 ? in(2000, 8000) : 0;
    f.tilt[k] = in(-6000, -2000);
    // Two signed 16-bit values in one word. The negative lower one is masked, since its sign
    // extension would otherwise overwrite the upper half: -9000 becomes 56536.
    f.lf[k] = static_cast<int32_t>((static_cast<uint32_t>(in(8000, 14000)) << 16) |
                                   (static_cast<uint32_t>(in(-15000, -9000)) & 0xFFFF));
    f.gains[k] = in(150, 900) * 65536 + in(0, 65535);
  }
  // Equal neighbouring gains give a ratio of exactly 65536, which exercises the path that skips
  // rescaling.
  if (index % 5 == 1) f.gains[3] = f.gains[2] = f.gains[1];
  f.lambda = in(700, 1300);
  static const int32_t kScales[] = {15565, 11469, 8192};
  f.ltp_scale = kScales[in(0, 2)];
  return f;
}

std::vector<int16_t> TestSignal(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 600);
  std::vector<int16_t> x(n);
  for (int t = 0; t < n; t++) {
    const double v = 3000 * std::sin(2 * M_PI * t * 0.031) + 1500 * std::sin(2 * M_PI * t * 0.113) + noise(rng);
    x[t] = ZUBE_SAT16(static_cast<int32_t>(std::lround(v)));
  }
  return x;
}

// A frame with no prediction and no shaping: the residual is the scaled
// input itself.
Frame PlainFrame(int32_t gain_Q16) {
  Frame f{};
  f.sigtype = 1;
  f.interp = 4;
  for (int k = 0; k < 4; k++) f.gains[k] = gain_Q16;
  return f;
}

TEST(ZubeNsq, ResidualAtTheThresholds) {
  // With the inverse gain 64 the scaled input equals the residual in Q10.
  int32_t kGain = 1 << 26;
  while (SKP_INVERSE32_varQ(kGain, 32) != 64 && kGain > (1 << 25)) kGain -= 256;
  // The inverse is approximate, so the loop above searches downwards from 2^26, where 2^32 / 2^26
  // = 64. This stops the test if no gain in the range gives exactly 64.
  ASSERT_EQ(SKP_INVERSE32_varQ(kGain, 32), 64);
  // Seed 0 gives a positive first seed: no dither flip on sample 0.
  ASSERT_GT(ZUBE_ADD32(0, 907633515), 0);
  for (Kind kind : {Kind::kNsq, Kind::kMode0}) {
    for (int32_t lambda : {0, 512, 1100}) {
      Frame f = PlainFrame(kGain);
      f.lambda = lambda;
      const int32_t offset = ZUBE_Quantization_Offsets_Q10[1][0];
      const int32_t thr1 = -1536 - lambda / 2;
      const int32_t thr2 = -512 - lambda / 2 + ((lambda * offset) >> 10);
      const struct {
        int32_t r;
        int pulse;
      } kCases[] = {{thr2, 0}, {thr2 - 1, -1}, {thr1, -1}, {thr1 - 1, ZUBE_RSHIFT_ROUND(thr1 - 1 + lambda / 2, 10)}};
      // Each threshold is tried at its own value and one below. For thr1 - 1 half of lambda
      // cancels, leaving -1537, which rounds to pulse -2. A new Coder per case keeps earlier
      // feedback out, and only sample 0 is checked because later ones depend on it.
      for (const auto& c : kCases) {
        Coder coder(8, 8, 1, 0);
        std::vector<int16_t> x(coder.fl(), 0);
        x[0] = static_cast<int16_t>(c.r + offset);
        std::vector<int8_t> q(coder.fl(), 99);
        ASSERT_EQ(coder.Run(kind, f, x.data(), q.data()), 0);
        EXPECT_EQ(q[0], c.pulse) << Name(kind) << " lambda " << lambda << " r " << c.r;
      }
    }
  }
}

TEST(ZubeNsq, PulsesStayWithin64) {
  for (Kind kind : {Kind::kNsq, Kind::kDelDec, Kind::kMode0}) {
    Coder coder(16, 16, 4, 0);
    // A tiny gain against a full-scale square: residuals far beyond the limit.
    const Frame f = PlainFrame(2 * 65536);
    std::vector<int16_t> x(coder.fl());
    for (int i = 0; i < coder.fl(); i++) x[i] = (i / 7) % 2 ? 32767 : -32768;
    std::vector<int8_t> q(coder.fl());
    // Records the largest magnitude seen, so that the test also proves the limit is reached and
    // not merely respected.
    int largest = 0;
    for (int frame = 0; frame < 3; frame++) {
      ASSERT_EQ(coder.Run(kind, f, x.data(), q.data()), 0);
      for (int8_t p : q) {
        EXPECT_LE(std::abs(p), 64) << Name(kind);
        largest = std::max(largest, std::abs(static_cast<int>(p)));
      }
    }
    EXPECT_EQ(largest, 64) << Name(kind);
  }
}

TEST(ZubeNsq, DecisionDelay) {
  Coder coder(16, 16, 4, 0);
  coder.ctrl.ind.sigtype = ZUBE_SIG_TYPE_VOICED;
  for (int k = 0; k < 4; k++) coder.ctrl.pitchL[k] = 20;
  // With voiced frames the delay is the smallest lag less 3, at most 32: 20 gives 17, even when
  // another sub-frame has lag 30, and 200 gives 32. Unvoiced frames use the previous lag instead,
  // so 25 gives 22, while 0 means no lag and leaves 32.
  EXPECT_EQ(ZUBE_nsq_decision_delay(coder.enc.get(), &coder.ctrl, coder.nsq.get()), 17);
  coder.ctrl.pitchL[2] = 30;
  EXPECT_EQ(ZUBE_nsq_decision_delay(coder.enc.get(), &coder.ctrl, coder.nsq.get()), 17);
  for (int k = 0; k < 4; k++) coder.ctrl.pitchL[k] = 200;
  EXPECT_EQ(ZUBE_nsq_decision_delay(coder.enc.get(), &coder.ctrl, coder.nsq.get()), 32);
  coder.ctrl.ind.sigtype = ZUBE_SIG_TYPE_UNVOICED;
  coder.nsq->lagPrev = 0;
  EXPECT_EQ(ZUBE_nsq_decision_delay(coder.enc.get(), &coder.ctrl, coder.nsq.get()), 32);
  coder.nsq->lagPrev = 25;
  EXPECT_EQ(ZUBE_nsq_decision_delay(coder.enc.get(), &coder.ctrl, coder.nsq.get()), 22);
}

struct MatchCase {
  Kind kind;
  int khz, shaping_order, states, warping_Q16;
  bool rotate = false;  // the three quantisers take turns on one state
};

// Whatever the quantiser decides, its output must be what the decoder makes
// of the pulses, frame after frame, through gain changes, voiced and
// unvoiced frames and re-whitening.
TEST(ZubeNsq, OutputIsTheDecodersReconstruction) {
  const MatchCase kCases[] = {
      {Kind::kNsq, 8, 12, 1, 0},           {Kind::kNsq, 16, 16, 1, 0},
      {Kind::kDelDec, 8, 12, 2, 8 * 983},  {Kind::kDelDec, 16, 16, 4, 16 * 983},
      {Kind::kDelDec, 12, 16, 1, 12 * 983}, {Kind::kDelDec, 24, 16, 4, 0},
      {Kind::kMode0, 8, 8, 1, 0},          {Kind::kMode0, 16, 8, 1, 16 * 983},
      {Kind::kMode0, 24, 8, 1, 24 * 983},  {Kind::kNsq, 16, 12, 2, 16 * 983, true},
  };
  for (const MatchCase& c : kCases) {
    Coder coder(c.khz, c.shaping_order, c.states, c.warping_Q16);
    const int fl = coder.fl();
    const int order = coder.enc->predictLPCOrder;
    ReferenceDecoder dec(fl, order);
    std::mt19937 rng(c.khz * 31 + c.states);
    constexpr int kFrames = 12;
    const std::vector<int16_t> x = TestSignal(kFrames * fl, 7);
    std::vector<int8_t> q(fl);
    int nonzero = 0;
    for (int n = 0; n < kFrames; n++) {
      const Frame f = RandomFrame(&rng, fl, order, n);
      const Kind kind = c.rotate ? static_cast<Kind>(n % 3) : c.kind;
      ASSERT_EQ(coder.Run(kind, f, &x[n * fl], q.data()), 0);
      // The delayed decision reports the seed of the candidate it kept.
      const int32_t seed = coder.ctrl.ind.Seed;
      ASSERT_GE(seed, 0);
      ASSERT_LE(seed, 3);
      const std::vector<int16_t> y = dec.Decode(f, seed, q.data());
      for (int i = 0; i < fl; i++) {
        ASSERT_EQ(coder.nsq->xq[i], y[i]) << Name(kind) << " " << c.khz << " kHz, " << c.states
                                          << " states, frame " << n << " sample " << i;
        nonzero += q[i] != 0;
      }
      EXPECT_EQ(coder.nsq->lagPrev, f.lags[3]);
    }
    // Guards against an empty success: matching outputs would prove little if nearly all pulses
    // were zero.
    EXPECT_GT(nonzero, kFrames * fl / 4) << Name(c.kind);
  }
}

// Extreme controls and inputs, seeded: every value anywhere in its type's
// range. Nothing undefined happens (the sanitiser build runs this), pulses
// stay within the limit, and the output is still the decoder's
// reconstruction, wrapping and saturation included.
TEST(ZubeNsq, ExtremeValuesStayDefined) {
  std::mt19937 rng(20261227);
  auto in = [&rng](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  for (Kind kind : {Kind::kNsq, Kind::kDelDec, Kind::kMode0}) {
    for (int khz : {8, 12, 16, 24}) {
      Coder coder(khz, 2 * static_cast<int>(in(1, 8)), static_cast<int>(in(1, 4)), static_cast<int>(in(0, 32767)));
      const int fl = coder.fl();
      const int order = coder.enc->predictLPCOrder;
      ReferenceDecoder dec(fl, order);
      std::vector<int16_t> x(fl);
      std::vector<int8_t> q(fl);
      for (int n = 0; n < 20; n++) {
        Frame f{};
        f.sigtype = static_cast<int>(in(0, 1));
        f.offset_type = static_cast<int>(in(0, 1));
        f.seed = static_cast<int>(in(0, 3));
        f.interp = static_cast<int>(in(0, 4));
        // Odd frames take any coefficients and gains down to 0. Even ones keep the predictor
        // within 2000 / 4096 and gains at 1.0 or more, so both kinds follow each other on the same
        // state.
        const bool wild = n % 2 == 1;
        for (auto& row : f.A) {
          for (int j = 0; j < 16; j++) row[j] = static_cast<int16_t>(wild ? in(-32768, 32767) : in(-2000, 2000));
        }
        for (auto& v : f.B) v = static_cast<int16_t>(in(-32768, 32767));
        for (auto& v : f.AR) v = static_cast<int16_t>(in(-32768, 32767));
        for (int k = 0; k < 4; k++) {
          f.hsg[k] = static_cast<int32_t>(in(0, 32767));
          f.tilt[k] = static_cast<int32_t>(in(-32768, 32767));
          f.lf[k] = static_cast<int32_t>(in(INT32_MIN, INT32_MAX));
          f.gains[k] = static_cast<int32_t>(in(wild ? 0 : 65536, INT32_MAX));
          f.lags[k] = f.sigtype == 0 ? static_cast<int>(in(4, fl - order - 2)) : 0;
        }
        f.lambda = static_cast<int32_t>(in(0, 4096));
        f.ltp_scale = static_cast<int32_t>(in(0, 16384));
        for (auto& v : x) v = static_cast<int16_t>(in(-32768, 32767));
        ASSERT_EQ(coder.Run(kind, f, x.data(), q.data()), 0);
        for (int8_t p : q) ASSERT_LE(std::abs(p), 64);
        const std::vector<int16_t> y = dec.Decode(f, coder.ctrl.ind.Seed, q.data());
        for (int i = 0; i < fl; i++) {
          ASSERT_EQ(coder.nsq->xq[i], y[i]) << Name(kind) << " " << khz << " kHz frame " << n << " sample " << i;
        }
      }
    }
  }
}

TEST(ZubeNsq, GoldenVectors) {
  using namespace zube_nsq_golden;
  struct Vec {
    Kind kind;
    int khz, shaping_order, states, frames;
    const int16_t* x;
    const Frame* ctl;
    const int8_t* pulses;
    const int16_t* xq;
    const int* seeds;  // the seeds the delayed decision keeps
  };
  const Vec kVecs[] = {
      {Kind::kNsq, k8Fs, k8ShapingOrder, 1, k8Frames, k8X, k8Ctl, k8Pulses, k8Xq, nullptr},
      {Kind::kNsq, k16Fs, k16ShapingOrder, 1, k16Frames, k16X, k16Ctl, k16Pulses, k16Xq, nullptr},
      {Kind::kMode0, k8Fs, k8ShapingOrder, 1, k8Frames, k8X, k8Ctl, k8Mode0Pulses, k8Mode0Xq, nullptr},
      {Kind::kMode0, k16Fs, k16ShapingOrder, 1, k16Frames, k16X, k16Ctl, k16Mode0Pulses, k16Mode0Xq, nullptr},
      {Kind::kDelDec, k8Fs, k8ShapingOrder, k8States, k8Frames, k8X, k8Ctl, k8DelDecPulses, k8DelDecXq,
       k8DelDecSeeds},
      {Kind::kDelDec, k16Fs, k16ShapingOrder, k16States, k16Frames, k16X, k16Ctl, k16DelDecPulses, k16DelDecXq,
       k16DelDecSeeds},
  };
  ASSERT_EQ(kBoost_Q14, kHarmBoost_Q14);
  for (const Vec& v : kVecs) {
    // Both warped quantisers use the encoder's warping of 983 x kHz.
    Coder coder(v.khz, v.shaping_order, v.states, 983 * v.khz);
    const int fl = coder.fl();
    std::vector<int8_t> q(fl);
    for (int n = 0; n < v.frames; n++) {
      ASSERT_EQ(coder.Run(v.kind, v.ctl[n], &v.x[n * fl], q.data()), 0);
      for (int i = 0; i < fl; i++) {
        ASSERT_EQ(q[i], v.pulses[n * fl + i]) << Name(v.kind) << " " << v.khz << " kHz frame " << n << " sample " << i;
        ASSERT_EQ(coder.nsq->xq[i], v.xq[n * fl + i])
            << Name(v.kind) << " " << v.khz << " kHz frame " << n << " sample " << i;
      }
      if (v.seeds) {
        EXPECT_EQ(coder.ctrl.ind.Seed, v.seeds[n]) << v.khz << " kHz frame " << n;
      }
    }
  }
}

double Lag1(const std::vector<double>& e) {
  double c0 = 0, c1 = 0;
  for (size_t i = 0; i < e.size(); i++) c0 += e[i] * e[i];
  for (size_t i = 1; i < e.size(); i++) c1 += e[i] * e[i - 1];
  return c1 / c0;
}

double Power(const std::vector<double>& e) {
  double p = 0;
  for (double v : e) p += v * v;
  return p / static_cast<double>(e.size());
}

// With the shaping filter 1 / (1 - a z^-1) the coding noise is that filter's
// output of a white error: its lag-1 correlation is a, and inverse filtering
// leaves it white. Without shaping it is white to begin with.
TEST(ZubeNsq, NoiseFollowsTheShapingFilter) {
  constexpr double kA = 0.7;
  constexpr int kFrames = 12;
  for (Kind kind : {Kind::kNsq, Kind::kDelDec, Kind::kMode0}) {
    double rho[2], power[2], whitened = 0;
    for (int shaped = 0; shaped < 2; shaped++) {
      Coder coder(16, 8, 2, 0);
      const int fl = coder.fl();
      // A step of 300 keeps the shaped residual well inside the pulse limit.
      Frame f = PlainFrame(300 * 65536);
      f.offset_type = 0;
      // Without a rate penalty the decision thresholds stay at plain rounding, so the error before
      // shaping is close to white.
      f.lambda = 0;
      if (shaped) {
        for (int k = 0; k < 4; k++) f.AR[16 * k] = static_cast<int16_t>(std::lround(kA * 8192));
      }
      // Seeded alike for both passes, so the shaped and unshaped runs code the same input and
      // their power ratio reflects the filter.
      std::mt19937 rng(5);
      std::normal_distribution<double> noise(0, 2000);
      std::vector<int16_t> x(fl);
      std::vector<int8_t> q(fl);
      std::vector<double> e;
      double y_prev = 0;
      for (int n = 0; n < kFrames; n++) {
        for (auto& v : x) v = ZUBE_SAT16(static_cast<int32_t>(std::lround(noise(rng))));
        f.seed = n & 3;
        ASSERT_EQ(coder.Run(kind, f, x.data(), q.data()), 0);
        for (int i = 0; i < fl; i++) {
          // The two weighted-signal quantisers shape their output; the
          // unfiltered one shapes the error against its input directly.
          double ref = x[i];
          // Runs the input through the same 1 / (1 - a z^-1) filter to get the signal the output
          // should follow. Its memory y_prev lives outside the frame loop, because the quantiser's
          // state also continues across frames.
          if (kind != Kind::kMode0 && shaped) ref += kA * y_prev;
          y_prev = ref;
          e.push_back(coder.nsq->xq[i] - ref);
        }
      }
      rho[shaped] = Lag1(e);
      power[shaped] = Power(e);
      if (shaped) {
        std::vector<double> w(e.size());
        for (size_t i = 1; i < e.size(); i++) w[i] = e[i] - kA * e[i - 1];
        whitened = Lag1(w);
      }
    }
    EXPECT_LT(std::fabs(rho[0]), 0.1) << Name(kind);
    EXPECT_NEAR(rho[1], kA, 0.1) << Name(kind);
    EXPECT_LT(std::fabs(whitened), 0.1) << Name(kind);
    // White noise through the filter gains 1 / (1 - a^2).
    EXPECT_NEAR(10 * std::log10(power[1] / power[0]), 10 * std::log10(1 / (1 - kA * kA)), 1.5) << Name(kind);
  }
}

TEST(ZubeNsq, SettingsOutsideTheBuffersAreRefused) {
  struct Bad {
    const char* what;
    void (*apply)(Coder*, Frame*);
  };
  // Each entry breaks one rule of an otherwise accepted 8 kHz voiced set-up. The lag 160 - 10 - 1
  // = 149 is one above the limit of 148, and the long sub-frame changes both lengths so that four
  // sub-frames still make a frame.
  const Bad kBad[] = {
      {"frame not four sub-frames", [](Coder* c, Frame*) { c->enc->frame_length += 1; }},
      {"sub-frame too long", [](Coder* c, Frame*) {
         c->enc->subfr_length = 200;
         c->enc->frame_length = 800;
       }},
      {"odd order", [](Coder* c, Frame*) { c->enc->predictLPCOrder = 9; }},
      {"order too high", [](Coder* c, Frame*) { c->enc->predictLPCOrder = 18; }},
      {"odd shaping order", [](Coder* c, Frame*) { c->enc->shapingLPCOrder = 7; }},
      {"uninitialised state", [](Coder* c, Frame*) { c->nsq->prev_inv_gain_Q16 = 0; }},
      {"lag beyond the history", [](Coder*, Frame* f) { f->lags[1] = 160 - 10 - 1; }},
      {"lag too short", [](Coder*, Frame* f) { f->lags[0] = 3; }},
      {"previous lag beyond the history", [](Coder* c, Frame*) { c->nsq->lagPrev = 1000; }},
      {"too many states", [](Coder* c, Frame*) { c->enc->nStatesDelayedDecision = 5; }},
  };
  for (const Bad& b : kBad) {
    for (Kind kind : {Kind::kNsq, Kind::kDelDec, Kind::kMode0}) {
      Coder coder(8, 8, 2, 0);
      Frame f = PlainFrame(300 * 65536);
      f.sigtype = 0;
      for (int& lag : f.lags) lag = 60;
      b.apply(&coder, &f);
      std::vector<int16_t> x(640, 1000);
      std::vector<int8_t> q(640, 99);
      const int rc = coder.Run(kind, f, x.data(), q.data());
      // The state count matters to the delayed decision alone; the other two ignore it and must
      // accept the frame.
      if (kind != Kind::kDelDec && std::strcmp(b.what, "too many states") == 0) {
        EXPECT_EQ(rc, 0);
        continue;
      }
      EXPECT_EQ(rc, -1) << b.what << " " << Name(kind);
      // A refusal must leave the output untouched. The fill value 99 lies above the pulse limit of
      // 64, so it can't be mistaken for a pulse.
      EXPECT_EQ(q[0], 99) << b.what;
    }
  }
}

}  // namespace
