// Frame symbols: whole packets of random valid frames coded by the encoder
// side and read back by the symbol-level decoder, at every internal rate;
// the rate read from the packet, what is left behind the frames, and the
// refusals of both sides.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "speech_codecs/tests/zube_packet_builder.h"
#include "speech_codecs/zube/core/zube_payload.h"

namespace {

using zube_test::EncodePacket;
using zube_test::Frame;
using zube_test::RandomFrame;

void ExpectSameIndices(const ZUBE_frame_indices &got, const ZUBE_frame_indices &want, int fs_kHz) {
  EXPECT_EQ(got.sigtype, want.sigtype);
  EXPECT_EQ(got.QuantOffsetType, want.QuantOffsetType);
  for (int i = 0; i < ZUBE_NB_SUBFR; i++) EXPECT_EQ(got.GainsIndices[i], want.GainsIndices[i]) << i;
  const int stages = zube_test::Codebook(fs_kHz, want.sigtype)->nStages;
  for (int i = 0; i < stages; i++) EXPECT_EQ(got.NLSFIndices[i], want.NLSFIndices[i]) << i;
  EXPECT_EQ(got.NLSFInterpCoef_Q2, want.NLSFInterpCoef_Q2);
  EXPECT_EQ(got.lagIndex, want.lagIndex);
  EXPECT_EQ(got.contourIndex, want.contourIndex);
  EXPECT_EQ(got.PERIndex, want.PERIndex);
  for (int i = 0; i < ZUBE_NB_SUBFR; i++) EXPECT_EQ(got.LTPIndex[i], want.LTPIndex[i]) << i;
  EXPECT_EQ(got.LTP_scaleIndex, want.LTP_scaleIndex);
  EXPECT_EQ(got.Seed, want.Seed);
  EXPECT_EQ(got.vadFlag, want.vadFlag);
  EXPECT_EQ(got.FrameTermination, want.FrameTermination);
}

TEST(ZubeParameters, RandomPacketsRoundTripAtEveryRate) {
  std::mt19937 rng(20261226);
  const int rates[] = {8, 12, 16, 24};
  int checked = 0;
  for (int iter = 0; iter < 120; iter++) {
    const int fs = rates[iter % 4];
    const int nframes = 1 + static_cast<int>(rng() % ZUBE_MAX_FRAMES_PER_PACKET);
    std::vector<Frame> frames;
    for (int n = 0; n < nframes; n++) frames.push_back(RandomFrame(rng, fs, n == 0));
    int error;
    const std::vector<uint8_t> bytes = EncodePacket(fs, frames, 0, {}, &error);
    if (error == ZUBE_RANGE_ENC_BUFFER_FULL) continue;  // loud frames overflow a packet
    ASSERT_EQ(error, 0);
    checked++;

    auto rc = std::make_unique<ZUBE_range_coder_state>();
    ZUBE_range_dec_init(rc.get(), bytes.data(), static_cast<int32_t>(bytes.size()));
    int fs_out = 16, typeOffsetPrev = -1;  // the packet sets both
    for (int n = 0; n < nframes; n++) {
      SCOPED_TRACE(testing::Message() << "iter " << iter << " frame " << n << " of " << nframes);
      ZUBE_frame_indices ind;
      std::vector<int> pulses(ZUBE_FRAME_BUF_LENGTH, 99);
      ASSERT_EQ(ZUBE_decode_indices(rc.get(), &ind, pulses.data(), &fs_out, n == 0, &typeOffsetPrev), 0);
      EXPECT_EQ(fs_out, fs);
      EXPECT_EQ(typeOffsetPrev, 2 * frames[n].ind.sigtype + frames[n].ind.QuantOffsetType);
      ExpectSameIndices(ind, frames[n].ind, fs);
      for (int i = 0; i < 20 * fs; i++) ASSERT_EQ(pulses[i], frames[n].q[i]) << i;
      ASSERT_EQ(ZUBE_decode_bytes_left(rc.get()) > 0, n + 1 < nframes);
    }
    EXPECT_EQ(ZUBE_decode_bytes_left(rc.get()), 0);
    EXPECT_EQ(rc->error, 0);  // the end check ran on the last frame
  }
  EXPECT_GT(checked, 60);
}

TEST(ZubeParameters, LbrrTailIsLeftBehindTheFrameUnchecked) {
  std::mt19937 rng(7);
  std::vector<Frame> lbrr = {RandomFrame(rng, 16, true)};
  const std::vector<uint8_t> tail = EncodePacket(16, lbrr, 0);
  std::vector<Frame> main = {RandomFrame(rng, 16, true)};
  const std::vector<uint8_t> bytes = EncodePacket(16, main, 2, tail);
  auto rc = std::make_unique<ZUBE_range_coder_state>();
  ZUBE_range_dec_init(rc.get(), bytes.data(), static_cast<int32_t>(bytes.size()));
  ZUBE_frame_indices ind;
  std::vector<int> pulses(ZUBE_FRAME_BUF_LENGTH);
  int fs = 8, prev = 0;
  ASSERT_EQ(ZUBE_decode_indices(rc.get(), &ind, pulses.data(), &fs, 1, &prev), 0);
  EXPECT_EQ(ind.FrameTermination, 2);
  EXPECT_EQ(ZUBE_decode_bytes_left(rc.get()), static_cast<int32_t>(tail.size()));
}

TEST(ZubeParameters, DamagedPacketsSetAnErrorInTheState) {
  std::mt19937 rng(99);
  std::vector<Frame> frames = {RandomFrame(rng, 12, true), RandomFrame(rng, 12, false)};
  const std::vector<uint8_t> bytes = EncodePacket(12, frames, 0);
  ZUBE_frame_indices ind;
  std::vector<int> pulses(ZUBE_FRAME_BUF_LENGTH);
  auto rc = std::make_unique<ZUBE_range_coder_state>();

  // A packet cut after its first frame: the second runs past the end.
  ZUBE_range_dec_init(rc.get(), bytes.data(), static_cast<int32_t>(bytes.size() / 2));
  int fs = 12, prev = 0, err = 0;
  for (int n = 0; n < 2 && err == 0; n++) err = ZUBE_decode_indices(rc.get(), &ind, pulses.data(), &fs, n == 0, &prev);
  EXPECT_NE(err, 0);
  EXPECT_EQ(rc->error, err);

  // A later frame needs a rate and a type-offset from the first.
  struct Case {
    int fs, prev;
  } later[] = {{11, 0}, {0, 0}, {16, 4}, {16, -1}};
  for (const Case &c : later) {
    ZUBE_range_dec_init(rc.get(), bytes.data(), static_cast<int32_t>(bytes.size()));
    int f = c.fs, p = c.prev;
    EXPECT_EQ(ZUBE_decode_indices(rc.get(), &ind, pulses.data(), &f, 0, &p), ZUBE_RANGE_DEC_ILLEGAL_RATE);
  }

  // An error already in the state stays and decodes nothing.
  ZUBE_range_dec_init(rc.get(), bytes.data(), 1025);
  fs = 16;
  EXPECT_EQ(ZUBE_decode_indices(rc.get(), &ind, pulses.data(), &fs, 1, &prev), ZUBE_RANGE_DEC_PAYLOAD_TOO_LONG);
  EXPECT_EQ(fs, 16);
}

TEST(ZubeParameters, EncoderRefusesIndicesOutsideTheirTables) {
  std::mt19937 rng(3);
  struct Case {
    const char *name;
    void (*spoil)(ZUBE_frame_indices *);
  } cases[] = {
      {"sigtype", [](ZUBE_frame_indices *i) { i->sigtype = 2; }},
      {"offset", [](ZUBE_frame_indices *i) { i->QuantOffsetType = -1; }},
      {"gain0", [](ZUBE_frame_indices *i) { i->GainsIndices[0] = ZUBE_N_LEVELS_QGAIN; }},
      {"delta gain", [](ZUBE_frame_indices *i) { i->GainsIndices[3] = ZUBE_N_DELTA_GAINS; }},
      {"nlsf", [](ZUBE_frame_indices *i) { i->NLSFIndices[0] = 1000; }},
      {"interp", [](ZUBE_frame_indices *i) { i->NLSFInterpCoef_Q2 = 5; }},
      {"lag", [](ZUBE_frame_indices *i) { i->sigtype = 0; i->lagIndex = 257; }},
      {"contour", [](ZUBE_frame_indices *i) { i->sigtype = 0; i->contourIndex = 34; }},
      {"periodicity", [](ZUBE_frame_indices *i) { i->sigtype = 0; i->PERIndex = 3; }},
      {"ltp", [](ZUBE_frame_indices *i) { i->sigtype = 0; i->PERIndex = 0; i->LTPIndex[2] = 10; }},
      {"ltp scale", [](ZUBE_frame_indices *i) { i->sigtype = 0; i->LTP_scaleIndex = 3; }},
      {"seed", [](ZUBE_frame_indices *i) { i->Seed = 4; }},
      {"vad", [](ZUBE_frame_indices *i) { i->vadFlag = 2; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Frame f = RandomFrame(rng, 16, true);
    c.spoil(&f.ind);
    std::vector<Frame> frames = {f};
    EXPECT_TRUE(EncodePacket(16, frames, 0).empty());
  }
  // The same frame unspoilt codes.
  std::vector<Frame> frames = {RandomFrame(rng, 16, true)};
  EXPECT_FALSE(EncodePacket(16, frames, 0).empty());
  // So does the largest lag of each rate, which only its own table holds.
  for (int fs : {8, 12, 16, 24}) {
    Frame f = RandomFrame(rng, fs, true);
    f.ind.sigtype = 0;
    f.ind.lagIndex = 16 * fs;
    frames = {f};
    EXPECT_FALSE(EncodePacket(fs, frames, 0).empty()) << fs;
    f.ind.lagIndex = 16 * fs + 1;
    frames = {f};
    EXPECT_TRUE(EncodePacket(fs, frames, 0).empty()) << fs;
  }
}

}  // namespace

namespace {

// Reads a two-frame packet symbol by symbol in the order a frame is coded:
// rate (first frame only), type-offset (plain, then joint with the previous),
// gains (absolute, then deltas), NLSF stages, interpolation, the voiced
// frame's pitch and LTP, seed, pulses, activity, termination.
// Read back symbol by symbol with the tables each rate must use: the lag
// table of the rate, the short contour table at 8 kHz only, the order-10
// codebooks at 8 kHz only; the largest lag and contour index of each rate.
TEST(ZubeParameters, SymbolsComeInCodingOrder) {
  struct RateTables {
    int fs_kHz, rate_index;
    const uint16_t *lag_cdf, *contour_cdf;
    int contours;
    const ZUBE_NLSF_CB_struct *voiced_cb, *unvoiced_cb;
  };
  const RateTables kRates[] = {
      {8, 0, ZUBE_pitch_lag_NB_CDF, ZUBE_pitch_contour_NB_CDF, 11, &ZUBE_NLSF_CB0_10, &ZUBE_NLSF_CB1_10},
      {12, 1, ZUBE_pitch_lag_MB_CDF, ZUBE_pitch_contour_CDF, 34, &ZUBE_NLSF_CB0_16, &ZUBE_NLSF_CB1_16},
      {16, 2, ZUBE_pitch_lag_WB_CDF, ZUBE_pitch_contour_CDF, 34, &ZUBE_NLSF_CB0_16, &ZUBE_NLSF_CB1_16},
      {24, 3, ZUBE_pitch_lag_SWB_CDF, ZUBE_pitch_contour_CDF, 34, &ZUBE_NLSF_CB0_16, &ZUBE_NLSF_CB1_16},
  };
  for (const RateTables &rt : kRates) {
    SCOPED_TRACE(rt.fs_kHz);
    const int fl = 20 * rt.fs_kHz;
    std::mt19937 rng(41 + rt.fs_kHz);
    Frame voiced = RandomFrame(rng, rt.fs_kHz, true);
    voiced.ind.sigtype = 0;
    for (int i = 0; i < rt.voiced_cb->nStages; i++)
      voiced.ind.NLSFIndices[i] = static_cast<int>(rng() % rt.voiced_cb->CBStages[i].nVectors);
    voiced.ind.lagIndex = 16 * rt.fs_kHz;
    voiced.ind.contourIndex = rt.contours - 1;
    voiced.ind.PERIndex = 2;
    for (int i = 0; i < ZUBE_NB_SUBFR; i++) voiced.ind.LTPIndex[i] = 10 * i + 3;
    voiced.ind.LTP_scaleIndex = 1;
    Frame unvoiced = RandomFrame(rng, rt.fs_kHz, false);
    unvoiced.ind.sigtype = 1;
    for (int i = 0; i < rt.unvoiced_cb->nStages; i++)
      unvoiced.ind.NLSFIndices[i] = static_cast<int>(rng() % rt.unvoiced_cb->CBStages[i].nVectors);
    std::vector<Frame> frames = {voiced, unvoiced};
    // Pulses small enough for two frames to fit one packet at every rate.
    for (Frame &f : frames)
      for (int8_t &v : f.q) v = static_cast<int8_t>(v % 5);
    int error = 0;
    const std::vector<uint8_t> bytes = EncodePacket(rt.fs_kHz, frames, 0, {}, &error);
    ASSERT_FALSE(bytes.empty()) << error;

    auto rc = std::make_unique<ZUBE_range_coder_state>();
    ZUBE_range_dec_init(rc.get(), bytes.data(), static_cast<int32_t>(bytes.size()));
    auto next = [&](const uint16_t *cdf) {
      int s;
      ZUBE_range_decoder(&s, rc.get(), cdf, 0);
      return s;
    };
    std::vector<int> pulses(fl);
    int level;
    int prevTypeOffset = -1;
    for (int n = 0; n < 2; n++) {
      SCOPED_TRACE(n);
      const ZUBE_frame_indices &w = frames[n].ind;
      if (n == 0) {
        EXPECT_EQ(next(ZUBE_SamplingRates_CDF), rt.rate_index);
      }
      const int typeOffset = next(n == 0 ? ZUBE_type_offset_CDF : ZUBE_type_offset_joint_CDF[prevTypeOffset]);
      EXPECT_EQ(typeOffset, 2 * w.sigtype + w.QuantOffsetType);
      prevTypeOffset = typeOffset;
      EXPECT_EQ(next(n == 0 ? ZUBE_gain_CDF[w.sigtype] : ZUBE_delta_gain_CDF), w.GainsIndices[0]);
      for (int i = 1; i < ZUBE_NB_SUBFR; i++) EXPECT_EQ(next(ZUBE_delta_gain_CDF), w.GainsIndices[i]);
      const ZUBE_NLSF_CB_struct &cb = w.sigtype == 0 ? *rt.voiced_cb : *rt.unvoiced_cb;
      for (int i = 0; i < cb.nStages; i++) EXPECT_EQ(next(cb.StartPtr[i]), w.NLSFIndices[i]) << i;
      EXPECT_EQ(next(ZUBE_NLSF_interpolation_factor_CDF), w.NLSFInterpCoef_Q2);
      if (w.sigtype == 0) {
        EXPECT_EQ(next(rt.lag_cdf), w.lagIndex);
        EXPECT_EQ(next(rt.contour_cdf), w.contourIndex);
        EXPECT_EQ(next(ZUBE_LTP_per_index_CDF), w.PERIndex);
        for (int i = 0; i < ZUBE_NB_SUBFR; i++) EXPECT_EQ(next(ZUBE_LTP_gain_CDF_2), w.LTPIndex[i]) << i;
        EXPECT_EQ(next(ZUBE_LTPscale_CDF), w.LTP_scaleIndex);
      }
      EXPECT_EQ(next(ZUBE_Seed_CDF), w.Seed);
      ZUBE_decode_pulses(rc.get(), &level, pulses.data(), w.sigtype, w.QuantOffsetType, fl);
      for (int i = 0; i < fl; i++) ASSERT_EQ(pulses[i], frames[n].q[i]) << i;
      EXPECT_EQ(next(ZUBE_vadflag_CDF), w.vadFlag);
      EXPECT_EQ(next(ZUBE_FrameTermination_CDF), n == 0 ? 1 : 0);
    }
    ZUBE_range_coder_check_after_decoding(rc.get());
    EXPECT_EQ(rc->error, 0);
  }
}

}  // namespace
