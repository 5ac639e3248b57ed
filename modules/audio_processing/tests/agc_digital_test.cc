// The digital AGC against the integer model of tests/reference/agc_reference.py
// (gain tables, voice detector, block gain), and its edge behaviour.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "modules/audio_processing/agc/digital_agc.h"
#include "modules/audio_processing/tests/agc_golden_vectors.h"
#include "modules/audio_processing/tests/agc_test_signal.h"

namespace {

// Analog target that goes with a compression gain: 9 gives 50 / 11 + 4 = 8, and 90 gives 455 / 11
// + 4 = 45. Integer division rounds toward zero, so the floor of 4 changes the result only for
// gains of -4 and below, where -15 / 11 is -1 and the sum would be 3.
int16_t AnalogTargetOf(int16_t comp) {
  const int t = (comp * 5 + 5) / 11 + 4;
  return static_cast<int16_t>(t < 4 ? 4 : t);
}

TEST(AgcGainTable, EveryCompressionTargetAndLimiterMatchesTheModel) {
  for (int comp = 0; comp <= 90; ++comp) {
    // One running hash covers the 64 tables of a compression gain (32 targets, limiter off and
    // on). The loop order is therefore part of the stored digest, and a mismatch names the
    // compression but not the target or limiter.
    uint64_t h = 0xCBF29CE484222325ULL;
    for (int target = 0; target < 32; ++target) {
      for (int lim = 0; lim < 2; ++lim) {
        int32_t table[32];
        ASSERT_EQ(0, TavixRtcAgc_CalculateGainTable(table, static_cast<int16_t>(comp),
                                                    static_cast<int16_t>(target),
                                                    static_cast<uint8_t>(lim),
                                                    AnalogTargetOf(static_cast<int16_t>(comp))));
        h = agc_test::Fnv32(table, 32, h);
      }
    }
    EXPECT_EQ(agc_golden::kTableDigest[comp], h) << "compression " << comp;
  }
}

TEST(AgcGainTable, DefaultAndLargestFixedGainsPrinted) {
  int32_t table[32];
  for (int round = 0; round < 2; ++round) {  // the same table every time
    ASSERT_EQ(0, TavixRtcAgc_CalculateGainTable(table, 9, 3, 1, AnalogTargetOf(9)));
    // Comparing entry by entry shows which entry moved, which a digest cannot.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(agc_golden::kDefaultTable[i], table[i]) << i;
  }
  // Gains of 2^31 and more saturate rather than wrap negative.
  ASSERT_EQ(0, TavixRtcAgc_CalculateGainTable(table, 121, 0, 0, 121));
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(agc_golden::kFixedNoLimiter121[i], table[i]) << i;
    EXPECT_GT(table[i], 0);
  }
}

TEST(AgcGainTable, RefusesGainsOutsideTheGenerator) {
  std::vector<int> refused;
  for (int comp = -5; comp < 200; ++comp) {
    int32_t table[32];
    // The filler makes a write visible: a refused call has to return -1 and leave all 32 entries
    // at 777.
    for (int i = 0; i < 32; ++i) table[i] = 777;
    const int r = TavixRtcAgc_CalculateGainTable(table, static_cast<int16_t>(comp), 3, 1,
                                                 AnalogTargetOf(static_cast<int16_t>(comp)));
    if (r != 0) {
      EXPECT_EQ(-1, r);
      refused.push_back(comp);
      for (int i = 0; i < 32; ++i) ASSERT_EQ(777, table[i]) << "refused table was written";
    }
  }
  // Comparing the whole list catches a gain that is newly accepted as well as one that is newly
  // refused.
  EXPECT_EQ(std::vector<int>(std::begin(agc_golden::kRefused), std::end(agc_golden::kRefused)),
            refused);
  // 186 is the largest gain whose loudest entry stays inside the generator.
  EXPECT_EQ(187, *std::find_if(refused.begin(), refused.end(), [](int c) { return c > 0; }));
}

TEST(AgcVad, LogRatioAndStatisticsMatchTheModel) {
  struct Case {
    int rate;
    const int16_t* ratios;
    const int32_t* final;
  } cases[] = {{8000, agc_golden::kVad8kLogRatio, agc_golden::kVad8kFinal},
               {16000, agc_golden::kVad16kLogRatio, agc_golden::kVad16kFinal}};
  for (const Case& c : cases) {
    // A fresh detector for each rate. Its state then runs on through all 200 blocks, so one wrong
    // block can disturb the later ones; the assertion below stops at the first difference.
    AgcVad vad;
    TavixRtcAgc_InitVad(&vad);
    agc_test::Signal sig(static_cast<uint32_t>(c.rate));
    for (int b = 0; b < 200; ++b) {
      // A hundredth of a second per block: 80 samples at 8000 Hz, 160 at 16000 Hz.
      const std::vector<int16_t> x = sig.NextBlock(c.rate / 100);
      ASSERT_EQ(c.ratios[b], TavixRtcAgc_ProcessVad(&vad, x.data(),
                                                    static_cast<int16_t>(c.rate / 100)))
          << c.rate << " block " << b;
    }
    // The final values are matched by position, so these lines must keep the order in which the
    // arrays store the fields. They also catch drift in statistics that has not yet shown in the
    // log ratio.
    EXPECT_EQ(c.final[0], vad.meanLongTerm);
    EXPECT_EQ(c.final[1], vad.varianceLongTerm);
    EXPECT_EQ(c.final[2], vad.stdLongTerm);
    EXPECT_EQ(c.final[3], vad.meanShortTerm);
    EXPECT_EQ(c.final[4], vad.varianceShortTerm);
    EXPECT_EQ(c.final[5], vad.stdShortTerm);
    EXPECT_EQ(c.final[6], vad.HPstate);
  }
}

TEST(AgcVad, SilenceIsTheQuietestLevelNotTheLoudest) {
  AgcVad vad;
  TavixRtcAgc_InitVad(&vad);
  const std::vector<int16_t> zero(160, 0);
  for (int b = 0; b < 50; ++b) TavixRtcAgc_ProcessVad(&vad, zero.data(), 160);
  EXPECT_LT(vad.meanShortTerm, 0);
  EXPECT_LE(vad.logRatio, 0);
}

// Prepares an instance the same way for the digital tests. Mode 3 adds the target to the
// compression and uses the sum as the analog target too: 9 and 3 give 12 for both. Other modes
// pass the compression as it is, with an analog target of 8 for 9. The ASSERT macros need a
// function returning void, and a failure leaves only this helper, not the test that called it.
void SetUpDigital(DigitalAgc* d, int mode, int comp, int target, int limiter) {
  ASSERT_EQ(0, TavixRtcAgc_InitDigital(d, static_cast<int16_t>(mode)));
  const int c = mode == 3 ? comp + target : comp;
  const int16_t at = mode == 3 ? static_cast<int16_t>(c) : AnalogTargetOf(static_cast<int16_t>(comp));
  ASSERT_EQ(0, TavixRtcAgc_CalculateGainTable(d->gainTable, static_cast<int16_t>(c),
                                              static_cast<int16_t>(target),
                                              static_cast<uint8_t>(limiter), at));
}

TEST(AgcDigital, BlocksMatchTheModel) {
  for (const agc_golden::DigitalRun& run : agc_golden::kDigitalRuns) {
    DigitalAgc d;
    SetUpDigital(&d, run.mode, run.compression, run.target, run.limiter);
    // Rates above 16000 Hz also use 160 samples, since this input is then only the low band of the
    // block.
    const int n = run.rate == 8000 ? 80 : 160;
    agc_test::Signal sig(static_cast<uint32_t>(run.rate + run.mode * 7 + run.compression));
    agc_test::Signal far(99);
    for (int b = 0; b < run.blocks; ++b) {
      // The far-end block goes in before the near-end block of the same index. The order matters,
      // because far-end activity influences how the following near-end block is treated.
      if (run.far) {
        const std::vector<int16_t> f = far.NextBlock(n);
        ASSERT_EQ(0, TavixRtcAgc_AddFarendToDigital(&d, f.data(), static_cast<int16_t>(n)));
      }
      const std::vector<int16_t> x = sig.NextBlock(n);
      std::vector<int16_t> out(static_cast<size_t>(n));
      ASSERT_EQ(0, TavixRtcAgc_ProcessDigital(&d, x.data(), nullptr, out.data(), nullptr,
                                              static_cast<uint32_t>(run.rate),
                                              static_cast<int16_t>(run.low), 0));
      ASSERT_EQ(run.digests[b], agc_test::Fnv(out.data(), out.size()))
          << "rate " << run.rate << " mode " << run.mode << " block " << b;
    }
    // The state after the last block is compared as well, because a wrong envelope or counter may
    // not have reached the output samples yet.
    EXPECT_EQ(run.final[0], d.gain);
    EXPECT_EQ(run.final[1], d.capacitorFast);
    EXPECT_EQ(run.final[2], d.capacitorSlow);
    EXPECT_EQ(run.final[3], d.gatePrevious);
    EXPECT_EQ(run.final[4], d.vadNearend.logRatio);
    EXPECT_EQ(run.final[5], d.holdonCounter);
  }
}

TEST(AgcDigital, SilenceGivesTheTopGainButTheHoldKeepsUnityFor200Blocks) {
  DigitalAgc d;
  SetUpDigital(&d, 3, 9, 3, 1);
  std::vector<int16_t> zero(160, 0), out(160);
  ASSERT_EQ(0, TavixRtcAgc_ProcessDigital(&d, zero.data(), nullptr, out.data(), nullptr, 16000, 0, 0));
  // After one silent block the gain is already the last table entry, so whatever keeps the
  // following blocks at unity must be the hold and not a low gain.
  EXPECT_EQ(d.gainTable[31], d.gain);
  ASSERT_GT(d.gainTable[31], 65536 * 3 / 2);  // more than the later ceilings need
  std::vector<int16_t> quiet(160);
  // Alternating 400 and -400 gives a peak of exactly 400 at unity, so a larger output peak means
  // that more than unity was applied.
  for (size_t i = 0; i < quiet.size(); ++i) quiet[i] = static_cast<int16_t>(i % 2 ? 400 : -400);
  int first_above = -1;
  // Counting starts at 1 because the silent block was block 0. A result of 200 means blocks 1 to
  // 199 stayed at or below 400; if the peak never rises, the loop ends with -1 and the check
  // fails.
  for (int b = 1; b < 320 && first_above < 0; ++b) {
    ASSERT_EQ(0, TavixRtcAgc_ProcessDigital(&d, quiet.data(), nullptr, out.data(), nullptr, 16000, 0, 0));
    int peak = 0;
    for (int16_t v : out) peak = std::max(peak, std::abs(static_cast<int>(v)));
    if (peak > 400) first_above = b;
  }
  EXPECT_EQ(200, first_above);
}

TEST(AgcDigital, HoldCounterStopsAtTheEndOfTheHold) {
  DigitalAgc d;
  SetUpDigital(&d, 2, 9, 3, 1);
  std::vector<int16_t> x(80, 100), out(80);
  for (int b = 0; b < 700; ++b) TavixRtcAgc_ProcessDigital(&d, x.data(), nullptr, out.data(), nullptr, 8000, 0, 0);
  // Equality is the point here: a counter that went on counting after the hold would end above the
  // constant.
  EXPECT_EQ(kAgcHoldonBlocks, d.holdonCounter);
}

TEST(AgcDigital, HighBandIsCopiedUnchangedAndMayBeAbsent) {
  for (uint32_t fs : {32000u, 48000u}) {
    DigitalAgc d;
    SetUpDigital(&d, 2, 9, 3, 1);
    agc_test::Signal sig(fs);
    for (int b = 0; b < 300; ++b) {
      const std::vector<int16_t> low = sig.NextBlock(160), high = sig.NextBlock(160);
      // The high-band output starts as all 5, so a call that forgot to write it could not pass the
      // comparison.
      std::vector<int16_t> out_low(160), out_high(160, 5);
      ASSERT_EQ(0, TavixRtcAgc_ProcessDigital(&d, low.data(), high.data(), out_low.data(),
                                              out_high.data(), fs, 0, 0));
      ASSERT_EQ(high, out_high);
      // The same low band goes through again without a high band, on the same instance, so both
      // forms of the call are mixed within one stream.
      ASSERT_EQ(0, TavixRtcAgc_ProcessDigital(&d, low.data(), nullptr, out_low.data(), nullptr, fs, 0, 0));
    }
  }
  DigitalAgc d;
  SetUpDigital(&d, 2, 9, 3, 1);
  std::vector<int16_t> x(160, 0);
  for (uint32_t fs : {0u, 11025u, 22050u, 44100u, 96000u}) {
    EXPECT_EQ(-1, TavixRtcAgc_ProcessDigital(&d, x.data(), nullptr, x.data(), nullptr, fs, 0, 0));
  }
}

TEST(AgcDigital, FarEndSpeechReducesTheNearLogRatioBeforeTheDecay) {
  // Two equal instances: one has heard 11 blocks of far-end speech. After a
  // loud stretch a quiet block lets the slow envelope decay by an amount set
  // by the log ratio; the far end's high ratio lowers it, so it decays less.
  DigitalAgc a, b;
  SetUpDigital(&a, 3, 9, 3, 1);
  SetUpDigital(&b, 3, 9, 3, 1);
  agc_test::Signal far(5);
  for (int i = 0; i < 11; ++i) {
    std::vector<int16_t> f = far.NextBlock(160);
    ASSERT_EQ(0, TavixRtcAgc_AddFarendToDigital(&b, f.data(), 160));
  }
  // Guards the setup: the comparison below means something only if the far-end detector has heard
  // more than 10 blocks.
  ASSERT_GT(b.vadFarend.counter, 10);
  // Alternate loud and soft blocks so the near detector reports speech.
  std::vector<int16_t> out(160);
  agc_test::Signal near(6);
  for (int i = 0; i < 40; ++i) {
    std::vector<int16_t> x = near.NextBlock(160);
    // Two blocks at full level, then two divided by 64, ten times over. The division truncates, so
    // samples between -63 and 63 become 0.
    if (i % 4 >= 2)
      for (int16_t& v : x) v = static_cast<int16_t>(v / 64);
    TavixRtcAgc_ProcessDigital(&a, x.data(), nullptr, out.data(), nullptr, 16000, 0, 0);
    TavixRtcAgc_ProcessDigital(&b, x.data(), nullptr, out.data(), nullptr, 16000, 0, 0);
  }
  // Both instances got the same near-end samples, so their near detectors must agree. That leaves
  // the far end as the only source of the difference in the slow envelope checked next.
  EXPECT_EQ(a.vadNearend.logRatio, b.vadNearend.logRatio);
  EXPECT_NE(a.capacitorSlow, b.capacitorSlow);
}

TEST(AgcDigital, SeededExtremeInputsSaturateEveryAppliedSample) {
  // The fixed seed repeats the same trials on every run. All choices draw from this one generator,
  // so adding, removing or reordering a draw changes every later trial.
  std::mt19937 rng(39);
  for (int trial = 0; trial < 200; ++trial) {
    DigitalAgc d;
    const int mode = 1 + static_cast<int>(rng() % 3);
    // At most 90 and 31, so mode 3 asks for a table gain of no more than 121, well below the first
    // refused gain of 187.
    const int comp = static_cast<int>(rng() % 91), target = static_cast<int>(rng() % 32);
    SetUpDigital(&d, mode, comp, target, static_cast<int>(rng() % 2));
    // Has to come after the setup, which initialises the instance.
    d.holdonCounter = kAgcHoldonBlocks;  // no ceiling: the table's gains apply
    const uint32_t fs = (rng() % 2) ? 8000u : 16000u;
    const int n = fs == 8000 ? 80 : 160;
    for (int b = 0; b < 30; ++b) {
      std::vector<int16_t> x(static_cast<size_t>(n));
      // Chosen per block, not per trial, so gain and envelopes built up by one kind of signal meet
      // a different one in the next block.
      const int kind = static_cast<int>(rng() % 4);
      for (int i = 0; i < n; ++i) {
        switch (kind) {
          case 0: x[i] = (i / 4) % 2 ? 32767 : -32768; break;     // full-scale square
          case 1: x[i] = 20000; break;                             // DC
          case 2: x[i] = static_cast<int16_t>(rng()); break;      // noise
          default: x[i] = static_cast<int16_t>(i % 40 == 0 ? -32768 : 3); break;  // clicks
        }
      }
      std::vector<int16_t> out(static_cast<size_t>(n));
      ASSERT_EQ(0, TavixRtcAgc_ProcessDigital(&d, x.data(), nullptr, out.data(), nullptr, fs,
                                              static_cast<int16_t>(rng() % 2), 0));
      // The product is negative only when input and output have opposite signs. Its largest size,
      // -32768 times -32768, is 2^30 and fits in 32 bits. An output of 0 passes.
      for (int i = 0; i < n; ++i) {
        // A gain never flips a sample's sign: saturation, not wrap-around.
        ASSERT_GE(static_cast<int32_t>(out[i]) * x[i], 0) << "trial " << trial << " i " << i;
      }
    }
  }
}

}  // namespace
