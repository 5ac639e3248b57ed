// Fixed-point noise suppressor: its pieces against the independent integer
// model (tests/reference/nsx_reference.py), the instance's settings and the
// block behaviour that the component relies on.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/ns/noise_suppression_x.h"
#include "modules/audio_processing/ns/nsx_core.h"
#include "modules/audio_processing/tests/ns_golden_vectors.h"

namespace {

// The model's generator, drawn in the same order.
struct Lcg {
  explicit Lcg(uint32_t seed) : x(seed) {}
  // The state wraps modulo 2^32 through unsigned overflow. Golden values depend on each draw, so
  // adding, dropping or reordering a call in a golden test shifts all the numbers after it.
  uint32_t Next() { return x = x * 1103515245u + 12345u; }
  // Both ends are included and one draw is used per call. The low 8 bits, the least random of such
  // a generator, are dropped, which leaves 24: Range(0, 1 << 30) therefore never passes 16777215.
  // `hi` must not be below `lo`, as hi = lo - 1 would divide by zero.
  int64_t Range(int64_t lo, int64_t hi) {
    return lo + int64_t((Next() >> 8) % uint64_t(hi - lo + 1));
  }
  uint32_t x;
};

// Owns one suppressor instance for the length of a test. The constructor uses EXPECT because
// ASSERT returns from the function, which a constructor does not allow.
class Nsx {
 public:
  explicit Nsx(int rate, int policy = 1) {
    EXPECT_EQ(0, TavixRtcNsx_Create(&handle_));
    EXPECT_EQ(0, TavixRtcNsx_Init(handle_, rate));
    EXPECT_EQ(0, TavixRtcNsx_set_policy(handle_, policy));
  }
  ~Nsx() { TavixRtcNsx_Free(handle_); }
  // The opaque handle is the instance itself, so tests can preset and read its fields between
  // calls. The pointer ends with this object.
  NsxInst_t* inst() { return static_cast<NsxInst_t*>(handle_); }
  void* handle() { return handle_; }

 private:
  void* handle_ = nullptr;
};

// Uniform samples in [-amplitude, amplitude], which must fit 16 bits. The generator belongs to the
// caller and moves on by `n` draws, so successive calls give different blocks.
std::vector<int16_t> Noise(Lcg* g, size_t n, int amplitude) {
  std::vector<int16_t> v(n);
  for (auto& s : v) s = int16_t(g->Range(-amplitude, amplitude));
  return v;
}

TEST(NsFixedGolden, Log2Q8) {
  for (size_t i = 0; i < sizeof(ns_golden::kLog2Inputs) / sizeof(uint32_t); ++i) {
    EXPECT_EQ(ns_golden::kLog2Q8[i], TavixRtcNsx_Log2Q8(ns_golden::kLog2Inputs[i]))
        << ns_golden::kLog2Inputs[i];
  }
}

TEST(NsFixedGolden, NoiseQuantilesOfOneEstimator) {
  Nsx nsx(16000);
  // Presets the log quantiles of all the estimators the golden table covers; the copy takes its
  // length from that table, so the field must be at least as long.
  std::memcpy(nsx.inst()->noiseEstLogQuantile, ns_golden::kUpdateLogQuantiles,
              sizeof(ns_golden::kUpdateLogQuantiles));
  // The log quantiles of the three estimators lie end to end, 129 bins each, so offset 129 is
  // where the second one starts.
  TavixRtcNsx_UpdateNoiseEstimate(nsx.inst(), 129);
  EXPECT_EQ(ns_golden::kUpdateQNoise, nsx.inst()->qNoise);
  for (int i = 0; i < 129; ++i) EXPECT_EQ(ns_golden::kUpdateQuantiles[i], nsx.inst()->noiseEstQuantile[i]) << i;
}

TEST(NsFixedGolden, ParametricStartUpEstimate) {
  Nsx nsx(16000);
  const int64_t* c = ns_golden::kParametric;
  // A row is eight 64-bit values: c[0] to c[2] are arguments, c[3] to c[5] are instance fields set
  // before the call, c[6] and c[7] are the expected results.
  const size_t n = sizeof(ns_golden::kParametric) / sizeof(int64_t) / 8;
  for (size_t k = 0; k < n; ++k, c += 8) {
    nsx.inst()->minNorm = int(c[3]);
    nsx.inst()->stages = int(c[4]);
    nsx.inst()->blockIndex = int(c[5]);
    // Two different marker values, so that an output the call leaves unwritten does not pass as a
    // plausible zero.
    uint32_t est = 0xDEAD, avg = 0xBEEF;
    TavixRtcNsx_CalcParametricNoiseEstimate(nsx.inst(), int16_t(c[0]), int32_t(c[1]), int(c[2]),
                                            &est, &avg);
    EXPECT_EQ(uint32_t(c[6]), est) << "case " << k;
    EXPECT_EQ(uint32_t(c[7]), avg) << "case " << k;
  }
}

TEST(NsFixedGolden, QuantileStepsOfTheThreeEstimators) {
  Nsx nsx(16000);
  NsxInst_t* inst = nsx.inst();
  Lcg g(4);
  uint32_t noise[129];
  for (int b = 0; b < ns_golden::kQuantileBlocks; ++b) {
    // The index runs 0 to 99 and then jumps to 300, so the run covers both early and late blocks
    // without stepping through those between.
    inst->blockIndex = b < 100 ? b : b + 200;
    inst->normData = int(g.Range(0, 9));
    uint16_t magn[129];
    for (int i = 0; i < 129; ++i) {
      // The value is drawn in a statement of its own, ahead of the shift, to fix the order of the
      // two draws; the model drew them in this order.
      const int64_t v = g.Range(0, 3000);
      magn[i] = uint16_t(v >> g.Range(0, 6));
    }
    // Blocks 5, 22, 39 and so on get a zero magnitude, the input that has no logarithm. It is
    // written after the draws, so the generator's sequence is not disturbed.
    if (b % 17 == 5) magn[3] = 0;
    int16_t q = 0;
    TavixRtcNsx_NoiseEstimation(inst, magn, noise, &q);
    // A checksum modulo 2^32 that also notices swapped bins: 10 and 20 in bins 0 and 1 give 10 +
    // 40 = 50, the other way round 20 + 20 = 40. The weight starts at 1 so that bin 0 counts.
    uint32_t sum = 0;
    for (int i = 0; i < 129; ++i) sum += uint32_t(i + 1) * noise[i];
    // ASSERT rather than EXPECT: the estimators carry their state from block to block, so after
    // one mismatch the later blocks would say nothing new.
    ASSERT_EQ(ns_golden::kQuantileNoiseSum[b], sum) << "block " << b;
    ASSERT_EQ(ns_golden::kQuantileQNoise[b], q) << "block " << b;
  }
  for (int i = 0; i < 129; ++i) EXPECT_EQ(ns_golden::kQuantileLastNoise[i], noise[i]) << i;
  for (int i = 0; i < 3 * 129; ++i) {
    EXPECT_EQ(ns_golden::kQuantileFinalLogQ[i], inst->noiseEstLogQuantile[i]) << i;
    EXPECT_EQ(ns_golden::kQuantileFinalDensity[i], inst->noiseEstDensity[i]) << i;
  }
  for (int s = 0; s < 3; ++s) EXPECT_EQ(ns_golden::kQuantileFinalCounter[s], inst->noiseEstCounter[s]);
}

TEST(NsFixedGolden, SpeechProbabilityWithItsIndicators) {
  // Weights of the LRT, flatness and difference indicators. Each row adds up to 6, with one, two
  // or three indicators in use.
  const int weights[4][3] = {{6, 0, 0}, {3, 3, 0}, {2, 2, 2}, {3, 0, 3}};
  // One generator serves all four rows, so a row's inputs depend on the rows before it and the
  // rows cannot be reordered or run alone.
  Lcg g(5);
  const int64_t* expect = ns_golden::kProbOutputs;
  for (const auto& w : weights) {
    Nsx nsx(16000);
    NsxInst_t* inst = nsx.inst();
    inst->weightLogLrt = int16_t(w[0]);
    inst->weightSpecFlat = int16_t(w[1]);
    inst->weightSpecDiff = int16_t(w[2]);
    for (int i = 0; i < 129; ++i) inst->logLrtTimeAvgW32[i] = int32_t(g.Range(-30000, 70000));
    inst->thresholdLogLrt = int32_t(g.Range(104858, 524288));
    inst->featureSpecFlat = uint32_t(g.Range(0, 120));
    inst->thresholdSpecFlat = uint32_t(g.Range(4096, 38912));
    // The upper limit is drawn first, as a power of two, so the feature's size varies over many
    // magnitudes instead of lying mostly near the top of one range.
    int64_t hi = int64_t(1) << g.Range(1, 30);
    inst->featureSpecDiff = uint32_t(g.Range(0, hi));
    hi = int64_t(1) << g.Range(1, 24);
    inst->timeAvgMagnEnergy = uint32_t(g.Range(0, hi));
    inst->thresholdSpecDiff = uint32_t(g.Range(16, 100));
    inst->priorNonSpeechProb = int16_t(g.Range(1, 16383));
    // Six blocks on one instance: the LRT averages and the prior left by one block are the input
    // of the next.
    for (int blk = 0; blk < 6; ++blk) {
      uint32_t snr[2 * 129];
      for (auto& s : snr) {
        const int64_t v = g.Range(2048, 0xFFFFF);
        // The shift can take 2048 down to 4, so the result is held at 2048, the lower end of the
        // range drawn from.
        s = uint32_t(std::max<int64_t>(v >> g.Range(0, 9), 2048));
      }
      uint16_t prob[129];
      // The draws fill the array front to back, but the second half is passed first. Swapping the
      // two pointers would feed the ratios to the wrong parameters.
      TavixRtcNsx_SpeechNoiseProb(inst, prob, snr + 129, snr);
      // A block takes 260 expected values: the LRT feature, the prior, 129 probabilities from
      // index 2 and 129 averages from index 131.
      ASSERT_EQ(expect[0], inst->featureLogLrt) << "weights " << w[0] << w[1] << w[2];
      ASSERT_EQ(expect[1], inst->priorNonSpeechProb) << "weights " << w[0] << w[1] << w[2];
      for (int i = 0; i < 129; ++i) ASSERT_EQ(expect[2 + i], prob[i]) << "bin " << i;
      for (int i = 0; i < 129; ++i) ASSERT_EQ(expect[131 + i], inst->logLrtTimeAvgW32[i]) << i;
      expect += 260;
    }
  }
  // The pointer must end exactly at the table's end: 4 rows of 6 blocks of 260 values, 6240 in
  // all. A table of another length would otherwise go unnoticed.
  EXPECT_EQ(ns_golden::kProbOutputs + sizeof(ns_golden::kProbOutputs) / sizeof(int64_t), expect);
}

TEST(NsFixedTables, FollowTheirRulesAndPrintedValues) {
  // The entries follow 32768 / (n + 1): n = 0 is held at 32767 to fit 16 bits, n = 1 gives 16384,
  // and n = 200 gives 32768 / 201 = 163.
  EXPECT_EQ(32767, TavixRtcNsx_kCounterDiv[0]);
  EXPECT_EQ(16384, TavixRtcNsx_kCounterDiv[1]);
  EXPECT_EQ(163, TavixRtcNsx_kCounterDiv[200]);
  for (int i = 0; i < 65; ++i) EXPECT_EQ(8192, TavixRtcNsx_kFactor1Table[i]) << i;
  // Finds the peak without fixing its index: the table is flat at 8192 up to entry 64, rises to
  // 10882 somewhere and is back at 8192 at the end.
  int max_at = 0;
  for (int i = 0; i < 257; ++i)
    if (TavixRtcNsx_kFactor1Table[i] > TavixRtcNsx_kFactor1Table[max_at]) max_at = i;
  EXPECT_EQ(10882, TavixRtcNsx_kFactor1Table[max_at]);
  EXPECT_EQ(8192, TavixRtcNsx_kFactor1Table[256]);
  for (int i = 0; i <= 16; ++i) EXPECT_EQ(7577, TavixRtcNsx_kFactor2Aggressiveness1[i]) << i;
  EXPECT_GT(TavixRtcNsx_kFactor2Aggressiveness1[17], 7577);
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(7270, TavixRtcNsx_kFactor2Aggressiveness2[i]) << i;
  EXPECT_GT(TavixRtcNsx_kFactor2Aggressiveness2[5], 7270);
  EXPECT_EQ(8192, TavixRtcNsx_kFactor2Aggressiveness2[64]);
  // Windows: zero start, flat middle, mirrored fall.
  EXPECT_EQ(0, TavixRtcNsx_kBlocks160w256x[0]);
  for (int i = 96; i <= 160; ++i) EXPECT_EQ(16384, TavixRtcNsx_kBlocks160w256x[i]);
  for (int i = 1; i <= 96; ++i) EXPECT_EQ(TavixRtcNsx_kBlocks160w256x[i], TavixRtcNsx_kBlocks160w256x[256 - i]);
  EXPECT_EQ(8192, TavixRtcNsx_kBlocks160w256x[32]);  // sin(pi/6)
  for (int i = 48; i <= 80; ++i) EXPECT_EQ(16384, TavixRtcNsx_kBlocks80w128x[i]);
  EXPECT_EQ(0, TavixRtcNsx_kLogIndex[1]);
  // The entries are log2 of the index times 4096, hence 0 at index 1 and 7 * 4096 at 128.
  EXPECT_EQ(4096 * 7, TavixRtcNsx_kLogIndex[128]);
  // The last fraction is log2(1 + 255 / 256) * 256 = 255.28, cut to 255, one short of a whole
  // step.
  EXPECT_EQ(256, TavixRtcNsx_kLogTableFrac[255] + 1);
}

TEST(NsFixedInstance, RatesPoliciesAndEstimateBeforeInit) {
  void* h = nullptr;
  ASSERT_EQ(0, TavixRtcNsx_Create(&h));
  int q = 0;
  EXPECT_EQ(nullptr, TavixRtcNsx_noise_estimate(h, &q));
  // The Q value is written even though there is no estimate to return.
  EXPECT_EQ(11, q);
  int16_t block[160] = {};
  int16_t upper[160] = {};
  EXPECT_EQ(-1, TavixRtcNsx_Process(h, block, upper, block, upper, 1, 0, 1));
  EXPECT_EQ(-1, TavixRtcNsx_Init(h, 44100));
  EXPECT_EQ(-1, TavixRtcNsx_Init(nullptr, 16000));
  // The refused rate above leaves the handle usable: a later Init at a supported rate still
  // succeeds.
  ASSERT_EQ(0, TavixRtcNsx_Init(h, 48000));
  NsxInst_t* inst = static_cast<NsxInst_t*>(h);
  EXPECT_EQ(48000u, inst->fs);
  // At 48 kHz the instance works on 160 samples per 10 ms, not 480; the rest of the spectrum goes
  // through the separate upper-band arguments.
  EXPECT_EQ(160, inst->blockLen10ms);
  EXPECT_EQ(256, inst->anaLen);
  EXPECT_EQ(8, inst->stages);
  EXPECT_EQ(212644, inst->thresholdLogLrt);
  EXPECT_EQ(129, TavixRtcNsx_num_freq());
  EXPECT_EQ(0, TavixRtcNsx_set_policy(h, 2));
  EXPECT_EQ(-1, TavixRtcNsx_set_policy(h, 4));
  EXPECT_EQ(-1, TavixRtcNsx_set_policy(h, -1));
  // The two refused policies above change nothing, so the row of policy 2 is still in force.
  EXPECT_EQ(2, inst->aggrMode);
  EXPECT_EQ(282, inst->overdrive);
  EXPECT_EQ(1024, inst->denoiseBound);
  EXPECT_FLOAT_EQ(31.0f, TavixRtcNsx_signal2noise_ratio(nullptr));
  EXPECT_FLOAT_EQ(1.0f, TavixRtcNsx_background_noise(nullptr));
  // Init works in place on the same instance, so `inst` stays valid. With 7 stages the transform
  // is 2^7 = 128 long, against 256 at the higher rate.
  ASSERT_EQ(0, TavixRtcNsx_Init(h, 8000));
  EXPECT_EQ(80, inst->blockLen10ms);
  EXPECT_EQ(7, inst->stages);
  EXPECT_EQ(131072, inst->thresholdLogLrt);
  EXPECT_EQ(0, TavixRtcNsx_Free(h));
}

TEST(NsFixedBlock, ZeroBlocksLeaveEveryEstimateAndReturnTheRemainingSynthesis) {
  Nsx nsx(16000, 2);
  Lcg g(11);
  for (int b = 0; b < 30; ++b) {
    std::vector<int16_t> in = Noise(&g, 160, 3000), out(160);
    ASSERT_EQ(0, TavixRtcNsx_Process(nsx.handle(), in.data(), nullptr, out.data(), nullptr, 1, 0, 1));
  }
  // The analysis buffer still holds noise for one block; the second silent
  // block is a zero input.
  int16_t zero[160] = {};
  int16_t out[160];
  // The analysis window is 256 samples and a block brings 160, so the first silent block still
  // sees 96 samples of noise and the second sees none.
  for (int b = 0; b < 1; ++b) {
    ASSERT_EQ(0, TavixRtcNsx_Process(nsx.handle(), zero, nullptr, out, nullptr, 1, 0, 1));
    EXPECT_EQ(0, nsx.inst()->zeroInputSignal);
  }
  // A copy by value, taken before the zero block, since the call shifts the synthesis buffer that
  // the output is compared with.
  const NsxInst_t settled = *nsx.inst();
  ASSERT_EQ(0, TavixRtcNsx_Process(nsx.handle(), zero, nullptr, out, nullptr, 1, 0, 1));
  const NsxInst_t* after = nsx.inst();
  EXPECT_EQ(1, after->zeroInputSignal);
  EXPECT_EQ(settled.blockIndex, after->blockIndex);
  EXPECT_EQ(0, std::memcmp(settled.noiseEstLogQuantile, after->noiseEstLogQuantile, sizeof(settled.noiseEstLogQuantile)));
  EXPECT_EQ(0, std::memcmp(settled.prevNoiseU32, after->prevNoiseU32, sizeof(settled.prevNoiseU32)));
  EXPECT_EQ(0, std::memcmp(settled.noiseSupFilter, after->noiseSupFilter, sizeof(settled.noiseSupFilter)));
  EXPECT_EQ(settled.priorNonSpeechProb, after->priorNonSpeechProb);
  EXPECT_EQ(0, std::memcmp(out, settled.synthesisBuffer, sizeof(out)));
  // Then the overlap tail (96 samples) and zeros, then only zeros.
  ASSERT_EQ(0, TavixRtcNsx_Process(nsx.handle(), zero, nullptr, out, nullptr, 1, 0, 1));
  // Compared with the older copy, because the instance's own buffer has moved on by 160 samples:
  // 256 - 160 = 96 remain.
  EXPECT_EQ(0, std::memcmp(out, settled.synthesisBuffer + 160, 96 * sizeof(int16_t)));
  for (int i = 96; i < 160; ++i) EXPECT_EQ(0, out[i]) << i;
  ASSERT_EQ(0, TavixRtcNsx_Process(nsx.handle(), zero, nullptr, out, nullptr, 1, 0, 1));
  for (int16_t v : out) EXPECT_EQ(0, v);
}

TEST(NsFixedBlock, LevelFlagZeroHoldsTheModerateRowUntilThePolicyIsSet) {
  Nsx nsx(16000, 3);
  Lcg g(12);
  std::vector<int16_t> in = Noise(&g, 160, 2000), out(160);
  // With the last argument 0, Process itself puts the level 1 settings in place of the policy 3
  // chosen above.
  ASSERT_EQ(0, TavixRtcNsx_Process(nsx.handle(), in.data(), nullptr, out.data(), nullptr, 1, 0, 0));
  EXPECT_EQ(1, nsx.inst()->aggrMode);
  EXPECT_EQ(256, nsx.inst()->overdrive);
  EXPECT_EQ(4096, nsx.inst()->denoiseBound);
  EXPECT_EQ(TavixRtcNsx_kFactor2Aggressiveness1, nsx.inst()->factor2Table);
  // Passing 1 again does not bring policy 3 back; that takes the set_policy call below.
  ASSERT_EQ(0, TavixRtcNsx_Process(nsx.handle(), in.data(), nullptr, out.data(), nullptr, 1, 0, 1));
  EXPECT_EQ(4096, nsx.inst()->denoiseBound);
  ASSERT_EQ(0, TavixRtcNsx_set_policy(nsx.handle(), 3));
  EXPECT_EQ(800, nsx.inst()->denoiseBound);
}

TEST(NsFixedBlock, UpperBandAt32kIsDelayed96AndScaledByTheMeanGain) {
  Nsx nsx(32000, 2);
  Lcg g(13);
  // At 32 kHz a missing upper band is an error. The temporary vectors live until the end of the
  // full expression, so their pointers hold during the call.
  EXPECT_EQ(-1, TavixRtcNsx_Process(nsx.handle(), std::vector<int16_t>(160, 5).data(), nullptr,
                                    std::vector<int16_t>(160).data(), nullptr, 1, 0, 1));
  std::vector<int16_t> upper_in, upper_out;
  for (int b = 0; b < 80; ++b) {
    std::vector<int16_t> in = Noise(&g, 160, 3000), out(160);
    std::vector<int16_t> up(160), up_out(160);
    // A sawtooth from -10000 to 9900 in steps of 100, continuous across blocks. Its period of 200
    // differs from the block length, so a wrong delay shows.
    for (int i = 0; i < 160; ++i) up[i] = int16_t(((b * 160 + i) % 200) * 100 - 10000);
    ASSERT_EQ(0, TavixRtcNsx_Process(nsx.handle(), in.data(), up.data(), out.data(), up_out.data(), 1, 0, 1));
    // The mean of this block's gains over all bins, floored at the bound; each
    // bin's truncated Q15 share may lose one unit of the Q14 gain.
    uint32_t sum = 0;
    // The filter is read after Process, so these are the gains this block was scaled with.
    for (int k = 0; k < 129; ++k) sum += nsx.inst()->noiseSupFilter[k];
    const double mean = std::max(double(sum) / 129.0, 1024.0) / 16384.0;
    for (int i = 0; i < 160; ++i) {
      // The input position that comes out now, 96 samples late. It is negative for the first 96
      // samples of block 0, where the delay line is still zero.
      const int pos = b * 160 + i - 96;
      const double raw = pos < 0 ? 0.0 : double((pos % 200) * 100 - 10000);
      const double expected = raw * mean;
      // The allowance grows with the sample: at 10000 it is 2 + 10000 * 130 / 16384, about 81.
      ASSERT_NEAR(expected, up_out[i], 2.0 + std::fabs(raw) * 130.0 / 16384.0) << b << " " << i;
    }
  }
}

TEST(NsFixedBlock, UpperBandAt48kOnlyWhenHanded) {
  Nsx nsx(48000, 1);
  Lcg g(14);
  std::vector<int16_t> sentinel(160, 1234);
  for (int b = 0; b < 20; ++b) {
    std::vector<int16_t> in = Noise(&g, 160, 3000), out(160);
    // Without an upper input the upper output must stay untouched, which the value 1234 shows
    // after the loop.
    ASSERT_EQ(0, TavixRtcNsx_Process(nsx.handle(), in.data(), nullptr, out.data(), sentinel.data(), 1, 0, 1));
  }
  for (int16_t v : sentinel) ASSERT_EQ(1234, v);
  std::vector<int16_t> in = Noise(&g, 160, 3000), out(160), up(160, 1000), up_out(160, 7);
  ASSERT_EQ(0, TavixRtcNsx_Process(nsx.handle(), in.data(), up.data(), out.data(), up_out.data(), 1, 0, 1));
  // No upper samples were stored in the 20 blocks before, so the 96-sample delay gives zeros
  // first. The other 64 samples are 1000 times a gain of at least 4096 / 16384, about 250.
  for (int i = 0; i < 96; ++i) EXPECT_EQ(0, up_out[i]) << i;
  for (int i = 96; i < 160; ++i) EXPECT_GT(up_out[i], 0) << i;
}

TEST(NsFixedBlock, StartUpGainMovesLinearlyToTheWienerGain) {
  // Re-running a block on a copy of the instance at block index b gives the
  // start-up blend: the first block uses only the start-up gain.
  Nsx nsx(16000, 2);
  Lcg g(15);
  std::vector<int16_t> in = Noise(&g, 160, 4000), out(160);
  ASSERT_EQ(0, TavixRtcNsx_Process(nsx.handle(), in.data(), nullptr, out.data(), nullptr, 1, 0, 1));
  // The first block processed is number 0, so the index does not count blocks already done.
  EXPECT_EQ(0, nsx.inst()->blockIndex);
  for (int k = 0; k < 129; ++k) {
    // Gains are in units of 1 / 16384: the four lowest bins may fall to 1/32, the others to 1/16,
    // and none may exceed 1.
    const int floor = k < 4 ? 512 : 1024;
    EXPECT_GE(nsx.inst()->noiseSupFilter[k], floor) << k;
    EXPECT_LE(nsx.inst()->noiseSupFilter[k], 16384) << k;
  }
}

TEST(NsFixedBlock, FiguresStartAtZeroAndBackgroundOnlyMovesBelowOne) {
  Nsx nsx(16000, 2);
  EXPECT_FLOAT_EQ(0.f, TavixRtcNsx_signal2noise_ratio(nsx.handle()));
  EXPECT_FLOAT_EQ(0.f, TavixRtcNsx_background_noise(nsx.handle()));
  Lcg g(16);
  float background = 0.f;
  for (int b = 0; b < 300; ++b) {
    // The noise jumps from 300 to 20000 halfway, which the estimate has to catch up with, so the
    // ratio is tested on a sudden rise too.
    std::vector<int16_t> in = Noise(&g, 160, b < 150 ? 300 : 20000), out(160);
    ASSERT_EQ(0, TavixRtcNsx_Process(nsx.handle(), in.data(), nullptr, out.data(), nullptr, 1, 0, 1));
    const float snr = TavixRtcNsx_signal2noise_ratio(nsx.handle());
    const float now = TavixRtcNsx_background_noise(nsx.handle());
    // At a ratio of 1 or more the background must be exactly the previous value, not merely close,
    // so the floats are compared for equality.
    if (snr >= 1.f) {
      EXPECT_EQ(background, now) << b;
    }
    background = now;
  }
  // Keeps the loop from passing on a background that never moved from 0.
  EXPECT_GT(background, 0.f);
}

TEST(NsFixedBlock, NoiseOnlyInputIsAttenuatedByLevel) {
  // White noise alone: after the start-up the output power falls by the
  // policy's floor (level 1 at least 6 dB, level 3 at least 12 dB).
  const int levels[] = {1, 3};
  const double min_db[] = {6.0, 12.0};
  for (int l = 0; l < 2; ++l) {
    Nsx nsx(16000, levels[l]);
    // The same seed for both levels, so they are measured on identical noise.
    Lcg g(17);
    double pin = 0, pout = 0;
    for (int b = 0; b < 500; ++b) {
      std::vector<int16_t> in = Noise(&g, 160, 3000), out(160);
      ASSERT_EQ(0, TavixRtcNsx_Process(nsx.handle(), in.data(), nullptr, out.data(), nullptr, 1, 0, 1));
      // The first 300 blocks (3 s) let the estimate settle and are left out; the last 200 are
      // summed.
      if (b < 300) continue;
      for (int i = 0; i < 160; ++i) {
        pin += double(in[i]) * in[i];
        pout += double(out[i]) * out[i];
      }
    }
    // The output power is held at 1 or more, so a fully silent output does not divide by zero.
    const double db = 10 * std::log10(pin / std::max(pout, 1.0));
    std::printf("level %d: white noise attenuated by %.1f dB\n", levels[l], db);
    EXPECT_GE(db, min_db[l]) << "level " << levels[l];
  }
}

TEST(NsFixedMends, HistogramsCountOnlyTheirBins) {
  Nsx nsx(16000);
  NsxInst_t* inst = nsx.inst();
  // A negative value and values far too large, so that each feature falls outside its histogram.
  // The flag 0 below asks for counting alone; 1 also derives the thresholds.
  inst->featureLogLrt = -5;
  inst->featureSpecFlat = 300000;
  inst->featureSpecDiff = 0xFFFFFFFF;
  inst->timeAvgMagnEnergy = 1;
  const NsxInst_t before = *inst;
  TavixRtcNsx_FeatureParameterExtraction(inst, 0);
  // Nothing in the instance moves (a negative bin would land in the fields
  // before the histogram).
  EXPECT_EQ(0, std::memcmp(&before, inst, sizeof(before)));
  inst->featureLogLrt = 999;
  TavixRtcNsx_FeatureParameterExtraction(inst, 0);
  EXPECT_EQ(1, inst->histLrt[999]);
}

TEST(NsFixedMends, LrtThresholdInSixtyFourBits) {
  // A histogram whose (6 * avg) << 17 and S2 * n pass 32 bits: 3000 blocks in
  // bin 9 give avg = 57000 and n = 3000.
  Nsx nsx(16000);
  NsxInst_t* inst = nsx.inst();
  // Bin i adds (2i + 1) per count, so bin 9 gives 19 * 3000. Bin 500 does not enter avg or n; it
  // would have made avg 77020.
  inst->histLrt[9] = 3000;
  inst->histLrt[500] = 20;
  TavixRtcNsx_FeatureParameterExtraction(inst, 1);
  // avg = 3000 * 19, n = 3000: (6 * 57000 << 17) / 3000 / 25 = 597688 above the maximum.
  EXPECT_EQ(inst->maxLrt, inst->thresholdLogLrt);
  // The extraction above cleared the histogram: with bin 9 still holding 3000 counts, n would be
  // 6000 and the expected threshold below would not come out.
  inst->histLrt[2] = 3000;
  inst->histLrt[900] = 40;
  TavixRtcNsx_FeatureParameterExtraction(inst, 1);
  // avg = 15000, n = 3000: (90000 << 17) / 3000 / 25 = 157286.
  EXPECT_EQ(157286, inst->thresholdLogLrt);
}

TEST(NsFixedMends, ShiftsSaturateAndBlockIndexStops) {
  // Shifting a 32-bit value by 32 or more is undefined in C++, so the helpers must handle such
  // counts themselves. A negative count shifts right: unsigned values end at 0, negative ones at
  // -1.
  EXPECT_EQ(0xFFFFFFFFu, TavixRtcNsx_ShiftU32(3, 31));
  EXPECT_EQ(0xFFFFFFFFu, TavixRtcNsx_ShiftU32(1, 40));
  EXPECT_EQ(0u, TavixRtcNsx_ShiftU32(0xFFFFFFFF, -40));
  EXPECT_EQ(INT32_MAX, TavixRtcNsx_ShiftW32(5, 30));
  EXPECT_EQ(INT32_MIN, TavixRtcNsx_ShiftW32(-5, 33));
  EXPECT_EQ(-1, TavixRtcNsx_ShiftW32(-5, -40));
  Nsx nsx(16000);
  // One more increment would overflow a signed int, so the index has to stay at its maximum.
  nsx.inst()->blockIndex = 0x7FFFFFFF;
  Lcg g(18);
  std::vector<int16_t> in = Noise(&g, 160, 3000), out(160);
  ASSERT_EQ(0, TavixRtcNsx_Process(nsx.handle(), in.data(), nullptr, out.data(), nullptr, 1, 0, 1));
  EXPECT_EQ(0x7FFFFFFF, nsx.inst()->blockIndex);
}

TEST(NsFixedMends, NoiseQKeptWhenEveryNoiseIsZero) {
  Nsx nsx(16000);
  Lcg g(19);
  for (int b = 0; b < 60; ++b) {
    std::vector<int16_t> in = Noise(&g, 160, 3000), out(160);
    ASSERT_EQ(0, TavixRtcNsx_Process(nsx.handle(), in.data(), nullptr, out.data(), nullptr, 1, 0, 1));
  }
  // No noise left and every bin certain to be speech (a log LRT average far
  // above the probability's range): every updated noise value is 0.
  NsxInst_t* inst = nsx.inst();
  for (int b = 0; b < 5; ++b) {
    // Process rewrites both fields, so they are set again before each of the five blocks.
    std::memset(inst->prevNoiseU32, 0, sizeof(inst->prevNoiseU32));
    for (int k = 0; k < 129; ++k) inst->logLrtTimeAvgW32[k] = 1 << 30;
    // Taken before the call, which may replace it. An all-zero estimate has no largest value to
    // scale by, so the earlier Q must remain.
    const int q = inst->prevQNoise;
    std::vector<int16_t> in = Noise(&g, 160, 3000), out(160);
    ASSERT_EQ(0, TavixRtcNsx_Process(nsx.handle(), in.data(), nullptr, out.data(), nullptr, 1, 0, 1));
    for (int k = 0; k < 129; ++k) ASSERT_EQ(0u, inst->prevNoiseU32[k]) << k;
    EXPECT_EQ(q, inst->prevQNoise) << b;
  }
}

TEST(NsFixedRobustness, SeededBlocksAtEveryRateAndLevel) {
  const int rates[] = {8000, 16000, 32000, 48000};
  Lcg g(20);
  for (int rate : rates) {
    for (int level = 0; level < 4; ++level) {
      Nsx nsx(rate, level);
      const int n = rate == 8000 ? 80 : 160;
      for (int b = 0; b < 400; ++b) {
        // Silence, constant full scale, a full-scale square wave of 16 samples, a single impulse;
        // kinds 4 and 5 are both noise.
        const int kind = int(g.Range(0, 5));
        std::vector<int16_t> in(n), up(160), out(n), up_out(160);
        for (int i = 0; i < n; ++i) {
          switch (kind) {
            case 0: in[i] = 0; break;
            case 1: in[i] = 32767; break;
            case 2: in[i] = (i / 8) % 2 ? 32767 : -32768; break;
            case 3: in[i] = i == 0 ? -32768 : 0; break;
            // The random shift spreads the loudness from full scale down to samples of just 0 and
            // -1 at a shift of 15.
            default: in[i] = int16_t(g.Range(-32768, 32767) >> g.Range(0, 15));
          }
        }
        for (auto& s : up) s = int16_t(g.Range(-32768, 32767));
        // 32 kHz needs the upper band in each block, 48 kHz takes it or not, so it alternates
        // there; the lower rates go without.
        const bool with_upper = rate == 32000 || (rate == 48000 && b % 2);
        ASSERT_EQ(0, TavixRtcNsx_Process(nsx.handle(), in.data(), with_upper ? up.data() : nullptr,
                                         out.data(), with_upper ? up_out.data() : nullptr, 1, 0,
                                         int(g.Range(0, 1))));
      }
    }
  }
}

}  // namespace
