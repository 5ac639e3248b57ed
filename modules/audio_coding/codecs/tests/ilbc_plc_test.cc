// iLBC packet loss concealment: a good frame passes and becomes history, a
// loss from a silent history, the gain over consecutive losses, the pitch
// factor's breakpoints, the repetition of short lags, a perfectly periodic
// history (its measure held at 32767), and golden results of
// tools/ilbc_ref.py in both frame lengths over runs of one to four losses
// (the gain drops from the third lost 20 ms frame).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common_audio/tests/golden_vectors.h"
#include "modules/audio_coding/codecs/ilbc/lsf.h"
#include "modules/audio_coding/codecs/ilbc/plc.h"
#include "modules/audio_coding/codecs/tests/ilbc_golden_vectors.h"
#include "modules/audio_coding/codecs/tests/ilbc_test_draws.h"

namespace {

using golden::Lcg;
using golden::Values;
using ilbc_test::Below;

void Check(const char* name, const Values& v) { golden::Check(ilbc_golden::kGoldenVectors, name, v); }

IlbcDecoderState Fresh(int block) {
  IlbcDecoderState st;
  std::memset(&st, 0, sizeof(st));
  st.blockLength = static_cast<int16_t>(block);
  st.prevLpc[0] = 4096;
  st.plcSeed = 777;
  return st;
}

TEST(IlbcPlc, GoodFramePassesAndBecomesHistory) {
  IlbcDecoderState st = Fresh(160);
  const std::vector<int16_t> res = golden::Noise16(1, 160, 3);
  int16_t lpc[11] = {4096, 100, -50};
  int16_t out[240], filt[11];
  st.lossCount = 3;
  TavixRtcIlbcfix_DoThePlc(out, filt, 0, res.data(), lpc, 50, &st);
  EXPECT_TRUE(std::equal(res.begin(), res.end(), out));
  EXPECT_TRUE(std::equal(lpc, lpc + 11, filt));
  EXPECT_EQ(st.lossCount, 0);
  EXPECT_TRUE(std::equal(res.begin(), res.end(), st.prevResidual));
  EXPECT_TRUE(std::equal(lpc, lpc + 11, st.prevLpc));
}

TEST(IlbcPlc, LossAfterStartConcealsSilenceWithTheNoiseRule) {
  IlbcDecoderState st = Fresh(160);
  int16_t out[240], filt[11];
  std::fill(out, out + 240, 99);
  TavixRtcIlbcfix_DoThePlc(out, filt, 1, nullptr, nullptr, 40, &st);
  EXPECT_TRUE(std::all_of(out, out + 160, [](int16_t x) { return x == 0; }));
  EXPECT_EQ(filt[0], 4096);
  EXPECT_EQ(st.prevLossFlag, 1);
  EXPECT_EQ(st.lossCount, 1);
}

TEST(IlbcPlc, FirstNoiseSampleComesFrom67Back) {
  IlbcDecoderState st = Fresh(160);
  // A quiet history (below the noise rule's level) whose 64 values between
  // 53 and 116 samples back all differ: the output is the noise, and its
  // first sample names how far back it was drawn.
  std::vector<int16_t> res(160);
  for (int i = 0; i < 160; i++) res[static_cast<size_t>(i)] = static_cast<int16_t>(i % 64 - 32);
  int16_t lpc[11] = {4096};
  int16_t out[240], filt[11];
  TavixRtcIlbcfix_DoThePlc(out, filt, 0, res.data(), lpc, 40, &st);
  TavixRtcIlbcfix_DoThePlc(out, filt, 1, nullptr, nullptr, 40, &st);
  // Seed 777 steps to 31694, and 53 + (31694 & 63) = 67.
  EXPECT_EQ(out[0], res[160 - 67]);
}

// The pitch factor at its breakpoints, through a history whose measure we
// set as the previous loss's (a second loss reuses it).
TEST(IlbcPlc, PitchFactorBreakpoints) {
  const struct {
    int16_t per;
    bool pitch_only;
    bool noise_only;
  } cases[] = {{839, false, true}, {7869, true, false}, {32767, true, false}};
  for (const auto& c : cases) {
    IlbcDecoderState st = Fresh(160);
    const std::vector<int16_t> res = golden::Colored16(9, 160, 1);
    int16_t lpc[11] = {4096};
    int16_t out[240], filt[11];
    TavixRtcIlbcfix_DoThePlc(out, filt, 0, res.data(), lpc, 40, &st);
    TavixRtcIlbcfix_DoThePlc(out, filt, 1, nullptr, nullptr, 40, &st);
    // The next loss reuses lag and measure; set the measure under test.
    st.periodicitySquare = c.per;
    const int16_t lag = st.prevLag;
    std::vector<int16_t> history(st.prevResidual, st.prevResidual + 160);
    const int16_t seed = st.plcSeed;
    TavixRtcIlbcfix_DoThePlc(out, filt, 1, nullptr, nullptr, 40, &st);
    const int lr = lag < 80 ? 2 * lag : lag;
    int16_t s = seed;
    bool pitch_only = true, noise_only = true;
    for (int i = 0; i < 160; i++) {
      s = static_cast<int16_t>(static_cast<uint16_t>(s * 31821 + 13849));
      const int r = 53 + (s & 63);
      const int16_t noise = i - r >= 0 ? history[static_cast<size_t>(i - r)]
                                       : history[static_cast<size_t>(160 + i - r)];
      const int16_t pitch = i - lr >= 0 ? out[i - lr] : history[static_cast<size_t>(160 + i - lr)];
      const int g = i < 80 ? 32767 : (i < 160 ? (31130 * 32767) >> 15 : (29491 * 32767) >> 15);
      if (out[i] != static_cast<int16_t>((g * static_cast<int16_t>((32767 * pitch + 16384) >> 15)) >> 15))
        pitch_only = false;
      if (out[i] != static_cast<int16_t>((g * static_cast<int16_t>((32767 * noise + 16384) >> 15)) >> 15) &&
          out[i] != noise)
        noise_only = false;
    }
    EXPECT_EQ(pitch_only, c.pitch_only) << c.per;
    EXPECT_EQ(noise_only, c.noise_only) << c.per;
  }
}

// A perfectly periodic history measures 32768, held at 32767: the
// concealment repeats the cycle (a wrapped measure would play noise).
TEST(IlbcPlc, PerfectlyPeriodicHistoryRepeatsItsCycle) {
  IlbcDecoderState st = Fresh(160);
  const std::vector<int16_t> cycle = golden::Noise16(8900, 50, 2);
  std::vector<int16_t> res(160);
  for (int i = 0; i < 160; i++) res[static_cast<size_t>(i)] = cycle[static_cast<size_t>(i % 50)];
  int16_t lpc[11] = {4096};
  int16_t out[240], filt[11];
  TavixRtcIlbcfix_DoThePlc(out, filt, 0, res.data(), lpc, 50, &st);
  TavixRtcIlbcfix_DoThePlc(out, filt, 1, nullptr, nullptr, 50, &st);
  EXPECT_EQ(st.periodicitySquare, 32767);
  EXPECT_EQ(st.prevLag, 50);
  // Lag 50 repeats 100 samples: the first 80 output samples are the
  // history's cycle at full gain (less one rounding step at most).
  for (int i = 0; i < 80; i++) {
    const int want = res[static_cast<size_t>(60 + i)];
    EXPECT_NEAR(out[i], want, 2) << i;
  }
}

TEST(IlbcPlc, GoldenConcealment) {
  const int pattern[] = {1, 0, 0, 1, 1, 0, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1};
  for (int block : {160, 240}) {
    IlbcDecoderState st = Fresh(block);
    Lcg g(static_cast<uint32_t>(8700 + block));
    Values v;
    int n = 0;
    for (int lost : pattern) {
      std::vector<int16_t> res =
          golden::Colored16(static_cast<uint32_t>(8800 + n + block), block, 1 + n % 6);
      if (n == 5) {
        const std::vector<int16_t> cycle = golden::Noise16(8900, 50, 2);
        for (int i = 0; i < block; i++) res[static_cast<size_t>(i)] = cycle[static_cast<size_t>(i % 50)];
      }
      std::vector<int16_t> lsf = ilbc_test::SortedLsf(g);
      TavixRtcIlbcfix_LsfCheck(lsf.data(), 10, 1);
      int16_t lpc[11];
      TavixRtcIlbcfix_Lsf2Poly(lpc, lsf.data());
      const int16_t lag = static_cast<int16_t>(20 + Below(g, 101));
      int16_t out[240], filt[11];
      TavixRtcIlbcfix_DoThePlc(out, filt, static_cast<int16_t>(lost), res.data(), lpc, lag, &st);
      golden::Append(&v, out, static_cast<size_t>(block));
      golden::Append(&v, filt, 11);
      v.push_back(st.prevLag);
      v.push_back(st.periodicitySquare);
      v.push_back(st.prevScale);
      v.push_back(st.plcSeed);
      n++;
    }
    Check(block == 160 ? "plc160" : "plc240", v);
  }
}

TEST(IlbcPlc, PitchFactorGainAndRepeatPins) {
  EXPECT_EQ(TavixRtcIlbcfix_PlcPitchFactor(839), 0);
  EXPECT_EQ(TavixRtcIlbcfix_PlcPitchFactor(840), 13);  // 0 + (26667 * 1) >> 11
  EXPECT_EQ(TavixRtcIlbcfix_PlcPitchFactor(7868), 32767);
  EXPECT_EQ(TavixRtcIlbcfix_PlcPitchFactor(7869), 32767);
  EXPECT_EQ(TavixRtcIlbcfix_PlcPitchFactor(1343), 5462);
  // Two lost 20 ms frames keep full gain; the third drops to 0.9.
  EXPECT_EQ(TavixRtcIlbcfix_PlcGain(2, 160), 32767);
  EXPECT_EQ(TavixRtcIlbcfix_PlcGain(3, 160), 29491);
  EXPECT_EQ(TavixRtcIlbcfix_PlcGain(1, 240), 32767);
  EXPECT_EQ(TavixRtcIlbcfix_PlcGain(2, 240), 29491);
  EXPECT_EQ(TavixRtcIlbcfix_PlcRepeatLength(79), 158);
  EXPECT_EQ(TavixRtcIlbcfix_PlcRepeatLength(80), 80);
}

// A full-scale periodic 30 ms history: the concealment's energy passes 2^31
// (summed in 32 bits it wrapped and the frame became noise); the output is
// the repeated cycle.
TEST(IlbcPlc, FullScaleHistoryIsRepeatedNotReplacedByNoise) {
  IlbcDecoderState st = Fresh(240);
  std::vector<int16_t> res(240);
  for (int i = 0; i < 240; i++) res[static_cast<size_t>(i)] = (i % 50) < 25 ? 32767 : -32767;
  int16_t lpc[11] = {4096};
  int16_t out[240], filt[11];
  TavixRtcIlbcfix_DoThePlc(out, filt, 0, res.data(), lpc, 50, &st);
  TavixRtcIlbcfix_DoThePlc(out, filt, 1, nullptr, nullptr, 50, &st);
  EXPECT_EQ(st.prevLag, 50);
  EXPECT_EQ(st.periodicitySquare, 32767);
  // Lag 50 repeats 100 samples back: sample i is the history's i + 140 at
  // full gain in the first 10 ms.
  for (int i = 0; i < 80; i++) EXPECT_NEAR(out[i], res[static_cast<size_t>(140 + i)], 2) << i;
}

}  // namespace
