// The ZUBE core decoder: a frame sequence and the synthesis filter pinned
// against the Python reference; the concealment's attenuations, the fade-in
// after a loss, the weak pitch tap of an unvoiced frame after a concealed
// voiced one, comfort noise only while concealing; and the core interface:
// 20 ms out on every call, refused lags and payloads, packets of several
// frames, and seeded random and damaged payloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "speech_codecs/tests/zube_decoder_golden.h"
#include "speech_codecs/tests/zube_packet_builder.h"
#include "speech_codecs/zube/core/zube_decoder.h"
#include "speech_codecs/zube/core/zube_dsp.h"

namespace {

namespace gold = zube_decoder_golden;

// Builds a decoder whose internal rate is set by hand, for tests that call the frame functions
// directly. When a payload is decoded the rate comes from the payload instead.
std::unique_ptr<ZUBE_decoder_state> NewDecoder(int fs_kHz) {
  auto dec = std::make_unique<ZUBE_decoder_state>();
  ZUBE_init_decoder(dec.get());
  ZUBE_decoder_set_fs(dec.get(), fs_kHz);
  return dec;
}

// Turns a golden frame into the record the payload decoder would have produced. The values are
// already dequantised, so the golden tests depend on neither range decoding nor the index tables.
ZUBE_decoder_control ControlOf(const gold::Frame &f) {
  ZUBE_decoder_control c;
  // Fields without a golden value must be zero and not stack contents, or the comparison with the
  // reference would not be repeatable.
  std::memset(&c, 0, sizeof(c));
  c.sigtype = f.sigtype;
  c.QuantOffsetType = f.offset_type;
  c.Seed = f.seed;
  c.NLSFInterpCoef_Q2 = f.interp;
  for (int k = 0; k < 4; k++) {
    c.pitchL[k] = f.lags[k];
    c.Gains_Q16[k] = f.gains[k];
  }
  c.LTP_scale_Q14 = f.ltp_scale;
  // Both copies take their size from the destination, so the golden arrays must have the same
  // layout: five taps for each of four sub-frames, then two sets of LPC coefficients.
  std::memcpy(c.LTPCoef_Q14, f.taps, sizeof(c.LTPCoef_Q14));
  std::memcpy(c.PredCoef_Q12, f.lpc, sizeof(c.PredCoef_Q12));
  return c;
}

// The rate is in kHz, so 20 ms is 20 times it: a rate of 16 would give 320 samples.
constexpr int kGoldLen = 20 * gold::kFs;

// Runs a golden frame and returns its output; a decoded frame brings its
// voice-activity flag and NLSFs as the payload decoder would leave them.
std::vector<int16_t> RunFrame(ZUBE_decoder_state *dec, const gold::Frame &f, const int *pulses, int len,
                              ZUBE_decoder_control *ctrl) {
  *ctrl = ControlOf(f);
  std::vector<int16_t> out(len);
  // A lost frame leaves the flag and the NLSFs of the last good frame in the state, because no
  // payload would have replaced them.
  if (!f.lost) {
    dec->vadFlag = f.vad;
    std::memcpy(dec->prevNLSF_Q15, f.nlsf, sizeof(f.nlsf));
  }
  EXPECT_EQ(ZUBE_decode_frame_control(dec, ctrl, pulses, out.data(), f.lost), len);
  return out;
}

// Frame n has its pulses at n * kGoldLen, so lost frames take up a slot in the pulse table too.
// Frames must run in the order a test needs, since each one continues from the state the previous
// one left.
std::vector<int16_t> RunGoldenFrame(ZUBE_decoder_state *dec, int n, ZUBE_decoder_control *ctrl) {
  return RunFrame(dec, gold::kFrames[n], gold::kPulses + n * kGoldLen, kGoldLen, ctrl);
}

TEST(ZubeDecoderGolden, FrameSequenceMatchesReference) {
  // voiced (interpolated), voiced, lost, lost, unvoiced, voiced; comfort
  // noise learns from all but the last good frame and sounds in the losses.
  auto dec = NewDecoder(gold::kFs);
  const int frames = sizeof(gold::kFrames) / sizeof(gold::kFrames[0]);
  for (int n = 0; n < frames; n++) {
    ZUBE_decoder_control ctrl;
    const std::vector<int16_t> out = RunGoldenFrame(dec.get(), n, &ctrl);
    // The lag is read after the call because the decoder writes the lags it used back into the
    // record, which is how a concealed frame shows its drifted lag.
    EXPECT_EQ(ctrl.pitchL[3], gold::kLastLag[n]) << "frame " << n;
    // Mismatches are counted and only the first is printed. The filters carry an error forward, so
    // one wrong sample would otherwise report hundreds.
    int mismatches = 0, first = -1;
    for (int i = 0; i < kGoldLen; i++) {
      if (out[i] != gold::kOut[n * kGoldLen + i]) {
        if (first < 0) first = i;
        mismatches++;
      }
    }
    EXPECT_EQ(mismatches, 0) << "frame " << n << ", first at " << first << ": "
                             << (first >= 0 ? out[first] : 0) << " vs "
                             << (first >= 0 ? gold::kOut[n * kGoldLen + first] : 0);
  }
}

// Voiced frames whose lags pass 18 ms (the concealment starts from them and
// only its drift is held to 18 ms), an unvoiced frame behind a strongly
// resonant spectrum (its loss draws less noise), at 24, 8 and 12 kHz; at 12
// kHz the last sub-frame's lag passes what a rebuild could follow.
TEST(ZubeDecoderGolden, LongLagsAndResonantUnvoicedMatchReference) {
  // One golden run at one rate. The pointers refer to flat tables: frame n owns 20 * fs entries of
  // pulses and of out, and one entry of last_lag.
  struct Sequence {
    int fs;
    const gold::Frame *frames;
    int count;
    const int *pulses;
    const int16_t *out;
    const int *last_lag;
  };
  const Sequence sequences[] = {
      {gold::rate24::kFs, gold::rate24::kFrames, static_cast<int>(std::size(gold::rate24::kFrames)),
       gold::rate24::kPulses, gold::rate24::kOut, gold::rate24::kLastLag},
      {gold::rate8::kFs, gold::rate8::kFrames, static_cast<int>(std::size(gold::rate8::kFrames)), gold::rate8::kPulses,
       gold::rate8::kOut, gold::rate8::kLastLag},
      {gold::rate12::kFs, gold::rate12::kFrames, static_cast<int>(std::size(gold::rate12::kFrames)),
       gold::rate12::kPulses, gold::rate12::kOut, gold::rate12::kLastLag}};
  for (const Sequence &q : sequences) {
    SCOPED_TRACE(q.fs);
    // Each rate starts from a new decoder, so no history crosses from one sequence to the next.
    auto dec = NewDecoder(q.fs);
    const int len = 20 * q.fs;
    for (int n = 0; n < q.count; n++) {
      ZUBE_decoder_control ctrl;
      const std::vector<int16_t> out = RunFrame(dec.get(), q.frames[n], q.pulses + n * len, len, &ctrl);
      EXPECT_EQ(ctrl.pitchL[3], q.last_lag[n]) << "frame " << n;
      EXPECT_EQ(out, std::vector<int16_t>(q.out + n * len, q.out + (n + 1) * len)) << "frame " << n;
    }
  }
}

TEST(ZubeDecoderGolden, SynthesisFilterMatchesReference) {
  const int n = sizeof(gold::kSynX) / sizeof(gold::kSynX[0]);
  int32_t S[10];
  // The filter updates its state in place, so it works on a copy. The final state is compared as
  // well as the output, because the next call would continue from it.
  std::memcpy(S, gold::kSynS0, sizeof(S));
  std::vector<int16_t> y(n);
  ZUBE_LPC_synthesis_filter(gold::kSynX, gold::kSynA, 1 << 26, S, y.data(), n, 10);
  for (int i = 0; i < n; i++) ASSERT_EQ(y[i], gold::kSynY[i]) << i;
  for (int i = 0; i < 10; i++) EXPECT_EQ(S[i], gold::kSynS1[i]) << i;
}

// The order-16 routine must be bit-exact with the general one in output and in final state, so
// that either can continue where the other stopped.
TEST(ZubeDecoderSynthesis, Order16IsTheGeneralFilterAtOrder16) {
  std::mt19937 rng(16);
  int16_t a[16], x[200];
  // Coefficients fall in -400 to 400, while the input below covers the whole 16-bit range, from 0
  // - 32768 to 65535 - 32768 = 32767.
  for (int16_t &v : a) v = static_cast<int16_t>(static_cast<int>(rng() % 801) - 400);
  for (int16_t &v : x) v = static_cast<int16_t>(static_cast<int>(rng() % 65536) - 32768);
  int32_t s1[16] = {0}, s2[16] = {0};
  int16_t y1[200], y2[200];
  ZUBE_LPC_synthesis_order16(x, a, 1 << 26, s1, y1, 200);
  ZUBE_LPC_synthesis_filter(x, a, 1 << 26, s2, y2, 200, 16);
  EXPECT_EQ(0, std::memcmp(y1, y2, sizeof(y1)));
  EXPECT_EQ(0, std::memcmp(s1, s2, sizeof(s1)));
}

// (v * g) >> 15 once per sub-frame.
int32_t Attenuate(int32_t v, int32_t g_Q15) {
  // The shift drops the fraction after every step, so this is not one multiplication by the fourth
  // power. For v = 100 and g = 31130 the steps give 95, 90, 85 and 80, where a single
  // multiplication would give 81.
  for (int k = 0; k < 4; k++) v = (v * g_Q15) >> 15;
  return v;
}

// Follows two losses after a good frame and recomputes the pitch tap and the noise scale from the
// values stored before each loss. The second loss must continue from what the first one stored and
// not start again from the good frame.
TEST(ZubeDecoderConcealment, SecondLossAttenuatesMoreFromTheStoredScale) {
  struct Case {
    const char *name;
    int good_frame;        // golden frame decoded before the losses
    int32_t rand_gain_2nd; // random attenuation of the second lost frame
  };
  // Over 32768 these gains are about 0.8 and 0.9 per sub-frame, so the noise dies away faster
  // after a voiced frame.
  const Case cases[] = {{"after voiced", 1, 26214}, {"after unvoiced", 4, 29491}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto dec = NewDecoder(gold::kFs);
    ZUBE_decoder_control ctrl;
    // The unvoiced frame gets a decoded frame as its past; the voiced case starts directly on a
    // new decoder.
    if (c.good_frame == 4) RunGoldenFrame(dec.get(), 0, &ctrl);
    RunGoldenFrame(dec.get(), c.good_frame, &ctrl);
    // Index 2 is the middle one of the five taps.
    const int16_t tap0 = dec->sPLC.LTPCoef_Q14[2];
    const int16_t scale_before = static_cast<int16_t>(ControlOf(gold::kFrames[c.good_frame]).LTP_scale_Q14);

    RunGoldenFrame(dec.get(), 2, &ctrl);  // first loss
    EXPECT_EQ(dec->lossCnt, 1);
    const int16_t tap1 = dec->sPLC.LTPCoef_Q14[2];
    // 32440 over 32768 is about 0.99 per sub-frame. After an unvoiced frame tap0 is 0 and this
    // only confirms that it stays 0.
    EXPECT_EQ(tap1, Attenuate(tap0, 32440));
    const int16_t scale1 = dec->sPLC.randScale_Q14;
    if (c.good_frame == 1) {
      // The noise starts where the pitch part leaves room, at the LTP scale.
      const int32_t start = (std::max(16384 - tap0, 3277) * scale_before) >> 14;
      // For example, a tap of 14000 leaves 16384 - 14000 = 2384, which is raised to the floor of
      // 3277 before the LTP scale is applied. The four steps of about 0.95 come after that.
      EXPECT_EQ(scale1, Attenuate(start, 31130));
    } else {
      EXPECT_EQ(tap0, 0);
      // The starting scale is not recomputed here, but it has to be positive: attenuating 0 would
      // make the check after the second loss pass whatever the gain.
      EXPECT_GT(scale1, 0);
    }
    // Saved now, because the next call overwrites the record.
    const int lag1 = ctrl.pitchL[0];

    RunGoldenFrame(dec.get(), 3, &ctrl);  // second loss
    EXPECT_EQ(dec->lossCnt, 2);
    // The tap now loses about 5 percent per sub-frame instead of 1, so a longer loss fades faster
    // than a single one.
    EXPECT_EQ(dec->sPLC.LTPCoef_Q14[2], Attenuate(tap1, 31130));
    EXPECT_EQ(dec->sPLC.randScale_Q14, Attenuate(scale1, c.rand_gain_2nd));
    // The lag drifts up and stays within 18 ms.
    EXPECT_GE(ctrl.pitchL[0], lag1);
    EXPECT_LE(ctrl.pitchL[0], 18 * gold::kFs);
    // The drift is applied between frames; within a concealed frame all four sub-frames share one
    // lag.
    for (int k = 1; k < 4; k++) EXPECT_EQ(ctrl.pitchL[k], ctrl.pitchL[0]);
  }
}

TEST(ZubeDecoderConcealment, LossBeforeAnyGoodFrameStaysInItsHistory) {
  for (int fs : {8, 12, 16, 24}) {
    auto dec = NewDecoder(fs);
    ZUBE_decoder_control ctrl;
    std::memset(&ctrl, 0, sizeof(ctrl));
    // The filler of 123 would fail the silence check below, so this also shows that the samples
    // were written.
    std::vector<int16_t> out(20 * fs, 123);
    // No pulses are passed, which a lost frame allows. Three losses in a row let the later ones
    // run on the state of the earlier.
    for (int n = 0; n < 3; n++) ZUBE_decode_frame_control(dec.get(), &ctrl, nullptr, out.data(), 1);
    // Nothing was decoded: the concealment of zeros is silence.
    for (int16_t v : out) ASSERT_LE(std::abs(v), 1) << fs;
    // The state keeps the lag with 8 fractional bits, and the record gets it rounded to whole
    // samples.
    EXPECT_EQ(ctrl.pitchL[3], ZUBE_RSHIFT_ROUND(dec->sPLC.pitchL_Q8, 8));
    // Even without any decoded frame there must be a real lag, since a lag of 0 would point at the
    // sample being built and not at history.
    EXPECT_GT(ctrl.pitchL[3], 0);
  }
}

// A sine with a period of about 17 samples. The amplitude must stay below 32768 for the cast to
// hold; the tests use at most 8000.
std::vector<int16_t> Tone(int n, double amp) {
  std::vector<int16_t> x(n);
  for (int i = 0; i < n; i++) x[i] = static_cast<int16_t>(std::lround(amp * std::sin(0.37 * i)));
  return x;
}

// Drives the glue step alone with lossCnt set by hand. A concealed frame goes first so that its
// level is stored, then a good frame is compared with that level.
TEST(ZubeDecoderGlue, FirstGoodFrameFadesInOnlyWhenLouderThanTheConcealment) {
  struct Case {
    double concealed_amp, good_amp;
    bool fades;
  };
  // Equal levels count as not louder, so the last case must pass through unchanged.
  const Case cases[] = {{100, 8000, true}, {2000, 8000, true}, {8000, 100, false}, {3000, 3000, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.good_amp);
    auto dec = NewDecoder(16);
    ZUBE_decoder_control ctrl;
    std::memset(&ctrl, 0, sizeof(ctrl));
    std::vector<int16_t> conc = Tone(320, c.concealed_amp);
    dec->lossCnt = 1;
    // This call has to come before the good frame: it records the concealed level and marks the
    // state as lost.
    ZUBE_PLC_glue_frames(dec.get(), &ctrl, conc.data(), 320);
    EXPECT_EQ(dec->sPLC.last_frame_lost, 1);

    dec->lossCnt = 0;
    const std::vector<int16_t> in = Tone(320, c.good_amp);
    // The glue works in place, so the input is kept apart to measure the gain against.
    std::vector<int16_t> out = in;
    ZUBE_PLC_glue_frames(dec.get(), &ctrl, out.data(), 320);
    EXPECT_EQ(dec->sPLC.last_frame_lost, 0);
    if (!c.fades) {
      EXPECT_EQ(out, in);
      continue;
    }
    // Gain per sample, from the concealed level up to full.
    const double start = c.concealed_amp / c.good_amp;
    double prev_gain = 0;
    for (int i = 0; i < 320; i++) {
      // Near the zero crossings the quotient says little. From 1000 upwards, one step of rounding
      // in the output moves the gain by at most 0.001, well within the slack of 0.01 below.
      if (std::abs(in[i]) < 1000) continue;
      const double g = static_cast<double>(out[i]) / in[i];
      EXPECT_GE(g, prev_gain - 0.01) << i;
      if (i < 8) {
        // The tolerance is a fixed part plus a tenth of the start: 0.075 for a start of 0.25.
        EXPECT_NEAR(g, start, 0.05 + start * 0.1) << i;
      }
      prev_gain = g;
    }
    // The slope is rounded down: the last sample is within a step of full.
    EXPECT_GT(prev_gain, 0.9);
    // The fade may only attenuate, so the gain never passes 1.
    EXPECT_LE(prev_gain, 1.0);
    // A frame after that is left alone.
    std::vector<int16_t> next = in;
    // Both lossCnt and last_frame_lost are 0 by now, so the fade cannot start a second time.
    ZUBE_PLC_glue_frames(dec.get(), &ctrl, next.data(), 320);
    EXPECT_EQ(next, in);
  }
}

TEST(ZubeDecoderCore, UnvoicedAfterConcealedVoicedStartsWithAQuarterTap) {
  struct Case {
    int lossCnt, prev_sigtype;
    bool bridged;
  };
  // The bridge needs both a loss and a voiced frame before it, and sigtype 0 is voiced. The last
  // two cases each take away one of these conditions.
  const Case cases[] = {{1, 0, true}, {3, 0, true}, {0, 0, false}, {1, 1, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lossCnt * 10 + c.prev_sigtype);
    auto dec = NewDecoder(gold::kFs);
    ZUBE_decoder_control prev;
    // Decoding a voiced frame fills the history. The three fields below are set afterwards, so
    // that this call cannot overwrite them.
    RunGoldenFrame(dec.get(), 0, &prev);
    dec->lossCnt = c.lossCnt;
    dec->prev_sigtype = c.prev_sigtype;
    dec->lagPrev = 150;
    ZUBE_decoder_control ctrl = ControlOf(gold::kFrames[4]);
    std::vector<int16_t> out(kGoldLen);
    ZUBE_decode_core(dec.get(), &ctrl, out.data(), gold::kPulses + 4 * kGoldLen);
    for (int k = 0; k < 4; k++) {
      // Only the first two sub-frames are bridged. The tap of 4096 in Q14 is 0.25 and sits in the
      // middle of its five, so for the second sub-frame it is element 1 * 5 + 2 = 7.
      const bool tap = c.bridged && k < 2;
      EXPECT_EQ(ctrl.pitchL[k], tap ? 150 : 0) << k;
      for (int j = 0; j < 5; j++) EXPECT_EQ(ctrl.LTPCoef_Q14[k * 5 + j], tap && j == 2 ? 4096 : 0) << k << " " << j;
    }
  }
}

// Calls the comfort noise step alone, in the order learn, conceal, recover. One state runs through
// all three phases, because the noise of the second depends on what the first has learned.
TEST(ZubeDecoderComfortNoise, AddedOnlyWhileConcealing) {
  auto dec = NewDecoder(16);
  ZUBE_decoder_control ctrl = ControlOf(gold::kFrames[4]);
  std::mt19937 rng(5);
  // Excitation and NLSFs normally come from decoded frames; here they are made up so that there is
  // something to learn from.
  for (int i = 0; i < 320; i++) dec->exc_Q10[i] = static_cast<int32_t>(rng() % 20001) - 10000;
  // Evenly spaced and rising from 1900 to 30400, which stays below the Q15 limit of 32768.
  for (int i = 0; i < 16; i++) dec->prevNLSF_Q15[i] = (i + 1) * 1900;
  const std::vector<int16_t> in = Tone(320, 1000);

  // Frames without voice activity teach it; good frames get nothing added.
  dec->vadFlag = 0;
  for (int n = 0; n < 5; n++) {
    std::vector<int16_t> x = in;
    ZUBE_CNG(dec.get(), &ctrl, x.data(), 320);
    ASSERT_EQ(x, in) << n;
  }
  // A gain of 0 would add silence, and the concealment check below would then fail for the wrong
  // reason.
  EXPECT_GT(dec->sCNG.CNG_smth_Gain_Q16, 0);

  // While concealing: noise on top.
  dec->lossCnt = 1;
  std::vector<int16_t> x = in;
  ZUBE_CNG(dec.get(), &ctrl, x.data(), 320);
  int differ = 0;
  for (int i = 0; i < 320; i++) differ += x[i] != in[i];
  // Not all 320 samples have to differ, since the noise can round to 0 at some of them.
  EXPECT_GT(differ, 200);

  // The first good frame after: nothing added, the noise filter restarts.
  dec->lossCnt = 0;
  // With voice activity set, this frame is not one to learn noise from.
  dec->vadFlag = 1;
  x = in;
  ZUBE_CNG(dec.get(), &ctrl, x.data(), 320);
  EXPECT_EQ(x, in);
  // A cleared filter means that the next loss does not start with the tail of this one.
  for (int i = 0; i < 16; i++) EXPECT_EQ(dec->sCNG.CNG_synth_state[i], 0);
}

// The dequantised record of coded indices: gains, both coefficient sets
// (with interpolation, none right after a reset, widened after a loss),
// lags, taps and scale, pulses and flags.
TEST(ZubeDecoderParameters, DequantisesWhatWasCoded) {
  std::mt19937 rng(41);
  for (int fs : {8, 12, 16, 24}) {
    for (int lossy = 0; lossy < 2; lossy++) {
      SCOPED_TRACE(fs * 10 + lossy);
      std::vector<zube_test::Frame> frames;
      for (int n = 0; n < 2; n++) {
        frames.push_back(zube_test::RandomFrame(rng, fs, n == 0));
        zube_test::Frame &f = frames.back();
        // Keeps the lag index below a bound that grows with the rate: at 12 kHz it is 16 * 12 - 12
        // = 180, so 179 is the largest index.
        if (f.ind.sigtype == 0) f.ind.lagIndex %= 16 * fs - 12;
        // The first frame follows a reset, where the decoder forces 4, meaning no interpolation.
        // The second draws 0 to 3 and is thus always interpolated.
        f.ind.NLSFInterpCoef_Q2 = n == 0 ? 4 : static_cast<int>(rng() % 4);
      }
      const std::vector<uint8_t> packet = zube_test::EncodePacket(fs, frames, 0);
      ASSERT_FALSE(packet.empty());
      // No rate is set here: the decoder has to take it from the packet, which is checked below.
      auto dec = std::make_unique<ZUBE_decoder_state>();
      ZUBE_init_decoder(dec.get());
      ZUBE_range_dec_init(&dec->sRC, packet.data(), static_cast<int32_t>(packet.size()));
      const int order = fs == 8 ? 10 : 16;
      // The test keeps its own gain and NLSF history next to the decoder's, because the second
      // frame is expressed relative to the first.
      int expected_prev_gain = 0;
      int32_t prev_nlsf[16] = {0};
      for (int n = 0; n < 2; n++) {
        const ZUBE_frame_indices &ind = frames[n].ind;
        // Tells the decoder which frame of the packet this is. Only the second frame can be marked
        // as following a loss.
        dec->nFramesDecoded = n;
        dec->lossCnt = lossy && n == 1;
        ZUBE_decoder_control ctrl;
        std::memset(&ctrl, 0, sizeof(ctrl));
        // The filler of 99 makes a pulse that was never written show up in the comparison.
        std::vector<int> q(ZUBE_FRAME_BUF_LENGTH, 99);
        ZUBE_decode_parameters(dec.get(), &ctrl, q.data(), 1);
        ASSERT_EQ(dec->sRC.error, 0) << n;
        EXPECT_EQ(dec->fs_kHz, fs);
        EXPECT_EQ(dec->frame_length, 20 * fs);
        dec->first_frame_after_reset = 0;  // as the frame decoder does after a frame

        int32_t gains[4];
        // n doubles as the flag for gains coded relative to the previous frame: 0 for the first, 1
        // for the second.
        ZUBE_gains_dequant(gains, ind.GainsIndices, &expected_prev_gain, n);
        for (int k = 0; k < 4; k++) EXPECT_EQ(ctrl.Gains_Q16[k], gains[k]) << n << " " << k;

        int32_t nlsf[16];
        ZUBE_NLSF_MSVQ_decode(nlsf, zube_test::Codebook(fs, ind.sigtype), ind.NLSFIndices, order);
        int16_t a[2][16] = {{0}};
        ZUBE_NLSF2A_stable(a[1], nlsf, order);
        EXPECT_EQ(ctrl.NLSFInterpCoef_Q2, ind.NLSFInterpCoef_Q2);
        if (ind.NLSFInterpCoef_Q2 < 4) {
          int32_t mid[16];
          // With a coefficient of 1, a previous value of 1000 and a new one of 1400, the middle is
          // 1000 + (400 >> 2) = 1100. Only the first coefficient set uses it.
          for (int i = 0; i < order; i++) mid[i] = prev_nlsf[i] + ((ind.NLSFInterpCoef_Q2 * (nlsf[i] - prev_nlsf[i])) >> 2);
          ZUBE_NLSF2A_stable(a[0], mid, order);
        } else {
          std::memcpy(a[0], a[1], sizeof(a[0]));
        }
        if (dec->lossCnt) {
          // Widening comes after interpolation and conversion and touches both sets. The NLSF
          // history stays unwidened, as the check of prevNLSF_Q15 shows.
          ZUBE_bwexpander(a[0], order, 63570);
          ZUBE_bwexpander(a[1], order, 63570);
        }
        for (int h = 0; h < 2; h++)
          for (int i = 0; i < order; i++) EXPECT_EQ(ctrl.PredCoef_Q12[h][i], a[h][i]) << n << " " << h << " " << i;
        std::memcpy(prev_nlsf, nlsf, sizeof(nlsf));
        for (int i = 0; i < order; i++) EXPECT_EQ(dec->prevNLSF_Q15[i], nlsf[i]);

        int lags[4] = {0, 0, 0, 0};
        if (ind.sigtype == 0) ZUBE_decode_pitch(ind.lagIndex, ind.contourIndex, lags, fs);
        for (int k = 0; k < 4; k++) {
          EXPECT_EQ(ctrl.pitchL[k], lags[k]);
          for (int j = 0; j < 5; j++) {
            // The periodicity index picks the table and the LTP index a row of five in it: row 2,
            // tap 1 is element 11. Unvoiced frames must have all taps at 0.
            const int tap = ind.sigtype == 0 ? ZUBE_LTP_vq_ptrs_Q14[ind.PERIndex][ind.LTPIndex[k] * 5 + j] : 0;
            EXPECT_EQ(ctrl.LTPCoef_Q14[k * 5 + j], tap);
          }
        }
        EXPECT_EQ(ctrl.LTP_scale_Q14, ind.sigtype == 0 ? ZUBE_LTPScales_table_Q14[ind.LTP_scaleIndex] : 0);
        EXPECT_EQ(ctrl.sigtype, ind.sigtype);
        EXPECT_EQ(ctrl.QuantOffsetType, ind.QuantOffsetType);
        EXPECT_EQ(ctrl.Seed, ind.Seed);
        EXPECT_EQ(dec->vadFlag, ind.vadFlag);
        // 1 announces another frame in the packet, 0 ends it without a copy behind it.
        EXPECT_EQ(dec->FrameTermination, n == 0 ? 1 : 0);
        for (int i = 0; i < 20 * fs; i++) ASSERT_EQ(q[i], frames[n].q[i]) << n << " " << i;
      }
      EXPECT_EQ(dec->nBytesLeft, 0);
    }
  }
}

TEST(ZubeDecoderParameters, FirstFrameAfterAResetIsNotInterpolated) {
  std::mt19937 rng(42);
  std::vector<zube_test::Frame> frames{zube_test::RandomFrame(rng, 16, true)};
  if (frames[0].ind.sigtype == 0) frames[0].ind.lagIndex %= 200;
  // Codes an interpolated frame on purpose. The decoder has no earlier NLSFs after a reset, so it
  // must replace the 1 by 4 and give both halves the same coefficients.
  frames[0].ind.NLSFInterpCoef_Q2 = 1;
  const std::vector<uint8_t> packet = zube_test::EncodePacket(16, frames, 0);
  auto dec = std::make_unique<ZUBE_decoder_state>();
  ZUBE_init_decoder(dec.get());
  ZUBE_range_dec_init(&dec->sRC, packet.data(), static_cast<int32_t>(packet.size()));
  ZUBE_decoder_control ctrl;
  std::vector<int> q(ZUBE_FRAME_BUF_LENGTH);
  ZUBE_decode_parameters(dec.get(), &ctrl, q.data(), 1);
  ASSERT_EQ(dec->sRC.error, 0);
  EXPECT_EQ(ctrl.NLSFInterpCoef_Q2, 4);
  EXPECT_EQ(0, std::memcmp(ctrl.PredCoef_Q12[0], ctrl.PredCoef_Q12[1], sizeof(ctrl.PredCoef_Q12[0])));
}

// --- the core interface ---------------------------------------------------

struct SdkDecoder {
  std::vector<uint8_t> mem;
  ZUBE_SDK_DecControl ctrl{};
  // The memory has to be sized before init, because state() points into it. The 16 spare bytes
  // make room for moving the start up by as much as 15. Nothing may resize mem later, or the state
  // would move.
  explicit SdkDecoder(int api_rate) {
    int32_t size = 0;
    EXPECT_EQ(ZUBE_SDK_Get_Decoder_Size(&size), 0);
    mem.assign(static_cast<size_t>(size) + 16, 0);
    EXPECT_EQ(ZUBE_SDK_InitDecoder(state()), 0);
    ctrl.API_sampleRate = api_rate;
  }
  void *state() {
    // The state holds pointers: keep it aligned.
    uintptr_t p = reinterpret_cast<uintptr_t>(mem.data());
    // Rounds up to a multiple of 16: an address ending in 3 gives 18, and clearing the low four
    // bits leaves 16.
    return reinterpret_cast<void *>((p + 15) & ~static_cast<uintptr_t>(15));
  }
  // Lets the tests look at the internal state behind the opaque pointer, which starts with the
  // decoder state itself.
  ZUBE_decoder_state *dec() { return static_cast<ZUBE_decoder_state *>(state()); }
  // One call; checks the count and the room it was given.
  int Decode(const std::vector<uint8_t> &payload, int lost, std::vector<int16_t> *out = nullptr) {
    const int frame = ctrl.API_sampleRate / 50;
    // The 64 samples behind the frame hold a pattern, so a write past 20 ms is seen without
    // leaving the vector.
    std::vector<int16_t> buf(frame + 64, 0x5A5A);
    int16_t n = -1;
    // An empty payload is passed as a null pointer with length 0.
    const int ret = ZUBE_SDK_Decode(state(), &ctrl, lost, payload.empty() ? nullptr : payload.data(),
                                    static_cast<int>(payload.size()), buf.data(), &n);
    // Checked before the result is returned, so calls that report an error must also deliver a
    // full frame: 882 samples at 44100 Hz.
    EXPECT_EQ(n, frame);
    EXPECT_EQ(ctrl.frameSize, frame);
    for (int i = frame; i < frame + 64; i++) EXPECT_EQ(buf[i], 0x5A5A) << "written past 20 ms";
    if (out) out->assign(buf.begin(), buf.begin() + frame);
    return ret;
  }
};

// Draws frames until one can be coded, as the packet builder returns an empty packet when it
// fails. A vad of -1 keeps the flag that was drawn.
std::vector<uint8_t> OneFramePacket(int fs_kHz, std::mt19937 &rng, int vad = -1) {
  for (;;) {
    std::vector<zube_test::Frame> frames{zube_test::RandomFrame(rng, fs_kHz, true)};
    // Lags the LTP rebuild can follow (12 kHz can code longer ones).
    if (frames[0].ind.sigtype == 0) frames[0].ind.lagIndex %= 16 * fs_kHz - 12;
    if (vad >= 0) frames[0].ind.vadFlag = vad;
    std::vector<uint8_t> p = zube_test::EncodePacket(fs_kHz, frames, 0);
    if (!p.empty()) return p;
  }
}

TEST(ZubeDecoderSdk, EveryCallGivesTwentyMilliseconds) {
  std::mt19937 rng(20);
  const std::vector<uint8_t> too_long(1025, 0x55);
  for (int api : {8000, 12000, 16000, 24000, 32000, 44100, 48000}) {
    SCOPED_TRACE(api);
    SdkDecoder d(api);
    // One decoder goes through all these rates, so switches both up and down are covered.
    for (int fs : {8, 12, 16, 24, 12, 8}) {
      EXPECT_EQ(d.Decode(OneFramePacket(fs, rng), 0), 0);
      EXPECT_EQ(d.dec()->fs_kHz, fs);
      EXPECT_EQ(d.Decode({}, 1), 0);
      // The same empty payload is accepted as a declared loss one line above. Without the lost
      // flag it is an error, though 20 ms still come out.
      EXPECT_EQ(d.Decode({}, 0), ZUBE_DEC_PAYLOAD_ERROR);
      EXPECT_EQ(d.Decode({0x12}, 0), ZUBE_DEC_PAYLOAD_ERROR);
      EXPECT_EQ(d.Decode(too_long, 0), ZUBE_DEC_PAYLOAD_TOO_LARGE);
      EXPECT_EQ(d.dec()->fs_kHz, fs) << "a refused payload keeps the rate";
    }
  }
}

TEST(ZubeDecoderSdk, RefusesAnOutputRateItCannotSize) {
  // 7999 and 48001 lie just outside the accepted range, whose ends 8000 and 48000 are used in the
  // test above.
  for (int api : {0, 7999, 48001, 96000}) {
    SdkDecoder d(api);
    // Large enough for 20 ms at 96000 Hz, which is 1920 samples, so an unwanted write would land
    // inside the buffer and be noticed.
    std::vector<int16_t> buf(2000, 7);
    int16_t n = -1;
    // Called directly, because the Decode helper expects a full frame and here the count must be
    // 0.
    EXPECT_EQ(ZUBE_SDK_Decode(d.state(), &d.ctrl, 1, nullptr, 0, buf.data(), &n), ZUBE_DEC_INVALID_SAMPLING_FREQUENCY);
    EXPECT_EQ(n, 0);
    for (int16_t v : buf) ASSERT_EQ(v, 7);
  }
}

TEST(ZubeDecoderSdk, PayloadAbove1024BytesIsConcealed) {
  std::mt19937 rng(11);
  SdkDecoder d(16000);
  std::vector<int16_t> good, conc;
  ASSERT_EQ(d.Decode(OneFramePacket(16, rng, 1), 0, &good), 0);
  std::vector<uint8_t> big = OneFramePacket(16, rng, 1);
  // The front is a real packet, so it is the length that decides the result.
  big.resize(1025, 0xA5);
  EXPECT_EQ(d.Decode(big, 0, &conc), ZUBE_DEC_PAYLOAD_TOO_LARGE);
  EXPECT_EQ(d.dec()->lossCnt, 1);
  EXPECT_EQ(d.ctrl.moreInternalDecoderFrames, 0);
  // 1024 bytes are taken as a payload.
  big.resize(1024);
  // Only the refusal for length is ruled out. The filler behind the real packet may still lead to
  // another result.
  EXPECT_NE(d.Decode(big, 0), ZUBE_DEC_PAYLOAD_TOO_LARGE);
}

TEST(ZubeDecoderSdk, LagsBeyondTheKeptHistoryMakeTheFrameCorrupt) {
  struct Case {
    int fs, lag_index, contour, result;
  };
  // 12 kHz can code a first sub-frame lag past frame - order - 2 = 222
  // samples (contour 33 adds 8), the other rates cannot. Contour 0 takes the
  // last sub-frame up to 225, which rebuilds nothing: that frame decodes.
  const Case cases[] = {{8, 128, 2, 0},      {12, 192, 33, ZUBE_DEC_PAYLOAD_ERROR}, {12, 191, 33, ZUBE_DEC_PAYLOAD_ERROR},
                        {12, 190, 33, 0},    {12, 192, 0, 0},                       {12, 192, 15, 0},
                        {16, 256, 0, 0},     {24, 384, 0, 0}};
  std::mt19937 rng(12);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fs * 1000 + c.lag_index);
    // Drawn again until voiced, because an unvoiced frame carries no lag to test.
    std::vector<zube_test::Frame> frames{zube_test::RandomFrame(rng, c.fs, true)};
    while (frames[0].ind.sigtype != 0) frames[0] = zube_test::RandomFrame(rng, c.fs, true);
    ZUBE_frame_indices &ind = frames[0].ind;
    ind.lagIndex = c.lag_index;
    ind.contourIndex = c.contour;
    ind.vadFlag = 1;
    const std::vector<uint8_t> packet = zube_test::EncodePacket(c.fs, frames, 0);
    ASSERT_FALSE(packet.empty());

    SdkDecoder d(16000);
    // Starts the decoder at a rate other than that of the packet under test, so a refused packet
    // can be seen to leave the rate alone.
    ASSERT_EQ(d.Decode(OneFramePacket(c.fs == 8 ? 16 : 8, rng, 1), 0), 0);
    const int fs_before = d.dec()->fs_kHz;
    EXPECT_EQ(d.Decode(packet, 0), c.result);
    if (c.result) {
      EXPECT_EQ(d.dec()->lossCnt, 1) << "concealed";
      EXPECT_EQ(d.dec()->fs_kHz, fs_before);
      EXPECT_EQ(d.ctrl.moreInternalDecoderFrames, 0);
    } else {
      EXPECT_EQ(d.dec()->lossCnt, 0);
      EXPECT_EQ(d.dec()->fs_kHz, c.fs);
    }
  }
}

TEST(ZubeDecoderSdk, PacketOfSeveralFramesIsDecodedFrameByFrame) {
  std::mt19937 rng(3);
  for (int last : {0, 2, 3}) {
    SCOPED_TRACE(last);
    std::vector<zube_test::Frame> frames;
    for (int n = 0; n < 3; n++) {
      frames.push_back(zube_test::RandomFrame(rng, 16, n == 0));
      if (frames.back().ind.sigtype == 0) frames.back().ind.lagIndex %= 200;
      frames.back().ind.vadFlag = 1;
      // Sparse pulses, so the packet and its copy stay within 1024 bytes.
      for (int8_t &q : frames.back().q) q = static_cast<int8_t>(rng() % 7 == 0 ? 1 - 2 * (rng() & 1) : 0);
    }
    // The copy is an ordinary one-frame packet placed behind the main one.
    const std::vector<uint8_t> tail = last ? OneFramePacket(16, rng) : std::vector<uint8_t>{};
    const std::vector<uint8_t> packet = zube_test::EncodePacket(16, frames, last, tail);
    ASSERT_FALSE(packet.empty());
    SdkDecoder d(16000);
    for (int n = 0; n < 3; n++) {
      // The caller passes the same packet on every call; the decoder remembers how far it has
      // read.
      EXPECT_EQ(d.Decode(packet, 0), 0) << n;
      EXPECT_EQ(d.ctrl.moreInternalDecoderFrames, n < 2 ? 1 : 0) << n;
    }
    EXPECT_EQ(d.ctrl.framesPerPacket, 3);
    // Termination 2 means an offset of 1 packet and 3 an offset of 2.
    EXPECT_EQ(d.ctrl.inBandFECOffset, last ? last - 1 : 0);
    // After the last frame exactly the bytes of the copy remain unread.
    EXPECT_EQ(d.dec()->nBytesLeft, static_cast<int>(tail.size()));
  }
}

TEST(ZubeDecoderSdk, LbrrOffsetIsForgottenAfterTenVoicedPacketsWithoutACopy) {
  std::mt19937 rng(10);
  // Builds a one-frame packet with a chosen activity flag and termination. Pulses are 1 in about
  // one sample of nine, which keeps it small, and the copy is added only when the termination
  // announces one.
  auto packet = [&](int vad, int last) {
    std::vector<zube_test::Frame> frames{zube_test::RandomFrame(rng, 16, true)};
    if (frames[0].ind.sigtype == 0) frames[0].ind.lagIndex %= 200;
    for (int8_t &q : frames[0].q) q = static_cast<int8_t>(rng() % 9 == 0);
    frames[0].ind.vadFlag = vad;
    return zube_test::EncodePacket(16, frames, last, last ? OneFramePacket(8, rng) : std::vector<uint8_t>{});
  };
  SdkDecoder d(16000);
  ASSERT_EQ(d.Decode(packet(1, 3), 0), 0);
  EXPECT_EQ(d.ctrl.inBandFECOffset, 2);
  // A newer copy replaces the offset at once.
  ASSERT_EQ(d.Decode(packet(1, 2), 0), 0);
  EXPECT_EQ(d.ctrl.inBandFECOffset, 1);
  // Packets without voice activity do not count.
  for (int n = 0; n < 15; n++) ASSERT_EQ(d.Decode(packet(0, 0), 0), 0);
  EXPECT_EQ(d.ctrl.inBandFECOffset, 1);
  for (int n = 0; n < 10; n++) {
    ASSERT_EQ(d.Decode(packet(1, 0), 0), 0);
    EXPECT_EQ(d.ctrl.inBandFECOffset, 1) << n;
  }
  // The offset outlives ten counted packets and goes with the eleventh.
  ASSERT_EQ(d.Decode(packet(1, 0), 0), 0);
  EXPECT_EQ(d.ctrl.inBandFECOffset, 0);
}

// A packet whose second frame is damaged (a lag past the kept history): the
// packet is over after that frame even when the call for it brings no bytes,
// and the next packet decodes.
TEST(ZubeDecoderSdk, DamagedLaterFrameEndsThePacketWithoutItsBytes) {
  std::mt19937 rng(27);
  std::vector<zube_test::Frame> frames{zube_test::RandomFrame(rng, 12, true), zube_test::RandomFrame(rng, 12, false)};
  // The first frame is made unvoiced so that it has no lag to refuse. The second gets index 192
  // with contour 33, which the lag test above shows to be refused at 12 kHz.
  frames[0].ind.sigtype = 1;
  frames[1].ind.sigtype = 0;
  frames[1].ind.lagIndex = 192;
  frames[1].ind.contourIndex = 33;
  // The frame may have been drawn as unvoiced, so all LTP indices are set to fit its new type.
  frames[1].ind.PERIndex = 0;
  for (int k = 0; k < 4; k++) frames[1].ind.LTPIndex[k] = 0;
  for (zube_test::Frame &f : frames)
    for (int8_t &q : f.q) q = static_cast<int8_t>(rng() % 9 == 0);
  const std::vector<uint8_t> packet = zube_test::EncodePacket(12, frames, 0);
  ASSERT_FALSE(packet.empty());
  for (bool with_bytes : {true, false}) {
    SCOPED_TRACE(with_bytes);
    SdkDecoder d(16000);
    ASSERT_EQ(d.Decode(packet, 0), 0);
    ASSERT_EQ(d.ctrl.moreInternalDecoderFrames, 1);
    EXPECT_EQ(d.Decode(with_bytes ? packet : std::vector<uint8_t>{}, 0), ZUBE_DEC_PAYLOAD_ERROR);
    EXPECT_EQ(d.ctrl.moreInternalDecoderFrames, 0);
    // Only the first frame had decoded when the packet ended.
    EXPECT_EQ(d.ctrl.framesPerPacket, 1);
    EXPECT_EQ(d.Decode(OneFramePacket(16, rng), 0), 0) << "the next packet starts afresh";
    EXPECT_EQ(d.dec()->fs_kHz, 16);
  }
}

// A damaged packet carries no termination to follow: the offset of the last
// LBRR copy stays however many of them arrive.
TEST(ZubeDecoderSdk, DamagedPacketsDoNotMoveTheLbrrOffset) {
  std::mt19937 rng(28);
  auto packet = [&](int last) {
    std::vector<zube_test::Frame> frames{zube_test::RandomFrame(rng, 16, true)};
    if (frames[0].ind.sigtype == 0) frames[0].ind.lagIndex %= 200;
    for (int8_t &q : frames[0].q) q = static_cast<int8_t>(rng() % 9 == 0);
    frames[0].ind.vadFlag = 1;
    return zube_test::EncodePacket(16, frames, last, last ? OneFramePacket(8, rng) : std::vector<uint8_t>{});
  };
  SdkDecoder d(16000);
  ASSERT_EQ(d.Decode(packet(2), 0), 0);
  ASSERT_EQ(d.Decode(packet(0), 0), 0);  // voiced, no copy: counted once
  EXPECT_EQ(d.ctrl.inBandFECOffset, 1);
  for (int n = 0; n < 12; n++) {
    // Had these twelve been counted, the offset would be gone before the loop ends.
    ASSERT_EQ(d.Decode({0x12}, 0), ZUBE_DEC_PAYLOAD_ERROR);
    EXPECT_EQ(d.ctrl.inBandFECOffset, 1) << n;
  }
  // Nine more voiced packets without a copy keep it, the tenth forgets it.
  for (int n = 0; n < 9; n++) ASSERT_EQ(d.Decode(packet(0), 0), 0);
  EXPECT_EQ(d.ctrl.inBandFECOffset, 1);
  ASSERT_EQ(d.Decode(packet(0), 0), 0);
  EXPECT_EQ(d.ctrl.inBandFECOffset, 0);
}

// Random payloads of 0..1300 bytes, real packets cut short or with flipped
// bits, and losses, at every output rate: always 20 ms out, never beyond,
// and a result of 0, -11 or -12.
TEST(ZubeDecoderSdk, SeededRandomAndDamagedPayloads) {
  // A fixed seed makes a failing run repeatable. The decoder lives through 150 payloads, so damage
  // from one is carried into the next.
  std::mt19937 rng(2026);
  const int apis[] = {8000, 12000, 16000, 24000, 32000, 44100, 48000};
  for (int run = 0; run < 6; run++) {
    SdkDecoder d(apis[rng() % 7]);
    for (int n = 0; n < 150; n++) {
      std::vector<uint8_t> p;
      // Kind 0 is pure noise, 1 a packet cut short, 2 one with flipped bits, and 3 is left as
      // coded.
      const int kind = static_cast<int>(rng() % 4);
      if (kind == 0) {
        // Lengths 1025 to 1300 also reach the refusal for size.
        p.resize(rng() % 1301);
        for (uint8_t &b : p) b = static_cast<uint8_t>(rng());
      } else {
        const int fs = ZUBE_SamplingRates_table[rng() % 4];
        std::vector<zube_test::Frame> frames;
        const int nf = 1 + static_cast<int>(rng() % 3);
        for (int f = 0; f < nf; f++) frames.push_back(zube_test::RandomFrame(rng, fs, f == 0));
        p = zube_test::EncodePacket(fs, frames, static_cast<int>(rng() % 4));
        // The new size is 0 to one less than the old, so at least one byte is lost.
        if (kind == 1 && !p.empty()) p.resize(rng() % p.size());
        // The bound of the loop is drawn anew on every pass: the first flip always happens, and a
        // fifth never does.
        if (kind == 2)
          for (int f = 0; f < 1 + static_cast<int>(rng() % 4) && !p.empty(); f++) p[rng() % p.size()] ^= 1 << (rng() % 8);
      }
      const int lost = rng() % 10 == 0;
      for (int frame = 0; frame < 6; frame++) {
        const int ret = d.Decode(p, lost);
        EXPECT_TRUE(ret == 0 || ret == ZUBE_DEC_PAYLOAD_TOO_LARGE || ret == ZUBE_DEC_PAYLOAD_ERROR) << ret;
        // A loss does not finish a pending packet; the caller moves on.
        if (lost || !d.ctrl.moreInternalDecoderFrames) break;
        // Reached only while frames are still pending, so after the fifth call, where frame is 4,
        // the packet must be finished.
        ASSERT_LT(frame, 4) << "more than 5 frames of one packet";
      }
    }
  }
}

}  // namespace
