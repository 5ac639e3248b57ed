// The delay estimator: interface rules, bit-exact delays and qualities against
// the model in reference/delay_estimator_reference.py, the histogram rule for
// a jump beyond the allowed offset, and the guarded history resize and shifts.
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/tests/delay_estimator_golden_vectors.h"
#include "modules/audio_processing/utility/delay_estimator.h"
#include "modules/audio_processing/utility/delay_estimator_internal.h"
#include "modules/audio_processing/utility/delay_estimator_wrapper.h"

namespace {

// Creation and each spectrum call must agree on this length; RefusesBadArguments passes 64, 66 and
// 44 bins to show that any mismatch gives -1.
constexpr int kBins = 65;

struct FarDeleter {
  void operator()(void* p) const { TavixRtc_FreeDelayEstimatorFarend(p); }
};
struct EstDeleter {
  void operator()(void* p) const { TavixRtc_FreeDelayEstimator(p); }
};
using FarPtr = std::unique_ptr<void, FarDeleter>;
using EstPtr = std::unique_ptr<void, EstDeleter>;

// Members are destroyed in reverse order, so the estimator goes before the far end it was created
// from. Keep far declared first.
struct Pair {
  FarPtr far;
  EstPtr est;
};

// Creates the far end first, because the estimator is built on its handle, then initialises both
// in that order. The checks are EXPECT because ASSERT cannot be used in a function that returns a
// value.
Pair MakePair(int history, int lookahead, int spectrum = kBins) {
  Pair p;
  p.far.reset(TavixRtc_CreateDelayEstimatorFarend(spectrum, history));
  EXPECT_NE(nullptr, p.far.get());
  p.est.reset(TavixRtc_CreateDelayEstimator(p.far.get(), lookahead));
  EXPECT_NE(nullptr, p.est.get());
  EXPECT_EQ(0, TavixRtc_InitDelayEstimatorFarend(p.far.get()));
  EXPECT_EQ(0, TavixRtc_InitDelayEstimator(p.est.get()));
  return p;
}

// The wrapper hands out void pointers, so this casts back to the internal struct to let tests read
// and set means, histogram and delays directly. The result is owned by the estimator and must not
// outlive the Pair.
BinaryDelayEstimator* Binary(const Pair& p) {
  return static_cast<DelayEstimator*>(p.est.get())->binary_handle;
}

// The reference model's signals: a 32-bit LCG, the near end the far end of
// true_delay blocks before, halved, plus 13-bit noise.
struct Signals {
  // Indexed as [block][bin]; both vectors get one spectrum of kBins values per block.
  std::vector<std::vector<uint16_t>> far, near;
};

int TrueDelay(int t) { return t < 1200 ? 7 : (t < 2200 ? 25 : 12); }

Signals MakeSignals(uint32_t seed, int blocks) {
  // Unsigned arithmetic wraps modulo 2^32, which the generator relies on, and the upper 16 bits
  // are returned. The state is the by-value seed parameter, so equal seeds give equal signals.
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return uint16_t(seed >> 16);
  };
  Signals s;
  for (int t = 0; t < blocks; ++t) {
    const bool silent = t >= 2800 && t < 2860;
    std::vector<uint16_t> f(kBins), n(kBins);
    // Silent blocks draw nothing from the generator, and a block's far bins are drawn before its
    // noise. Changing either shifts all later values away from the ones the golden data was
    // computed with.
    for (int k = 0; k < kBins; ++k) f[k] = silent ? 0 : next();
    s.far.push_back(f);
    const int d = TrueDelay(t);
    for (int k = 0; k < kBins; ++k) {
      const int noise = next() & 0x1FFF;
      // The sum fits 16 bits: at most 32767 from the halved far end plus 8191 of noise, 40958.
      // Blocks earlier than the delay hold noise only, since there is no far block to look back
      // to.
      n[k] = uint16_t((t >= d ? (s.far[t - d][k] >> 1) : 0) + noise);
    }
    s.near.push_back(n);
  }
  return s;
}

// Replays each golden run block by block, records every change of the delay and a quality sample
// per 100 blocks, and compares both lists exactly with the model.
TEST(DelayEstimatorGolden, DelaysAndQualitiesMatchTheModel) {
  for (const DelayGolden& g : kDelayGolden) {
    SCOPED_TRACE(testing::Message() << "fix " << g.fix << " q " << g.q << " robust " << g.robust
                                    << " lookahead " << g.lookahead << " seed " << g.seed);
    constexpr int kBlocks = 3000;
    Signals s = MakeSignals(g.seed, kBlocks);
    Pair p = MakePair(g.history, g.lookahead);
    ASSERT_EQ(0, TavixRtc_enable_robust_validation(p.est.get(), g.robust ? 1 : 0));
    ASSERT_EQ(0, TavixRtc_set_allowed_offset(p.est.get(), g.offset));
    std::vector<std::pair<int, int>> changes;
    std::vector<int> quality;
    // A value no call returns, so block 0 is recorded as a change. That makes changes[0] the
    // starting value and changes[1] the first delay found, which the last check of the loop uses.
    int prev = std::numeric_limits<int>::min();
    for (int t = 0; t < kBlocks; ++t) {
      int d;
      if (g.fix) {
        // Works on copies because the shifts below change the spectra. Each bin is reduced by g.q
        // bits and the same g.q is passed along; with a q of 4, 1000 would become 62.
        std::vector<uint16_t> f = s.far[t], n = s.near[t];
        for (auto& v : f) v = uint16_t(v >> g.q);
        for (auto& v : n) v = uint16_t(v >> g.q);
        // Within a block the far spectrum goes in before the near one is processed, so a near
        // block can be matched with the far block of the same time.
        ASSERT_EQ(0, TavixRtc_AddFarSpectrumFix(p.far.get(), f.data(), kBins, g.q));
        d = TavixRtc_DelayEstimatorProcessFix(p.est.get(), n.data(), kBins, g.q);
      } else {
        std::vector<float> f(s.far[t].begin(), s.far[t].end());
        std::vector<float> n(s.near[t].begin(), s.near[t].end());
        ASSERT_EQ(0, TavixRtc_AddFarSpectrumFloat(p.far.get(), f.data(), kBins));
        d = TavixRtc_DelayEstimatorProcessFloat(p.est.get(), n.data(), kBins);
      }
      ASSERT_GE(d, -2);
      if (d != prev) changes.push_back({t, d});
      prev = d;
      ASSERT_EQ(d, TavixRtc_last_delay(p.est.get()));
      // Samples after blocks 99, 199 and so on up to 2999, which gives the 30 values expected
      // below.
      if (t % 100 == 99) quality.push_back(TavixRtc_last_delay_quality(p.est.get()));
    }
    // Must stop the test on a mismatch, because the loop below indexes changes up to
    // g.num_changes.
    ASSERT_EQ(size_t(g.num_changes), changes.size());
    for (int i = 0; i < g.num_changes; ++i) {
      EXPECT_EQ(g.changes[i][0], changes[i].first) << "change " << i;
      EXPECT_EQ(g.changes[i][1], changes[i].second) << "change " << i;
    }
    ASSERT_EQ(30u, quality.size());
    for (int i = 0; i < 30; ++i) EXPECT_EQ(g.quality[i], quality[i]) << "block " << i * 100 + 99;
    // Every run finds the first true delay plus its lookahead.
    EXPECT_EQ(7 + g.lookahead, g.changes[1][1]);
  }
}

TEST(DelayEstimator, CreationBounds) {
  // The pairs sit on both sides of each limit: 43 bins fail where 44 pass, and a history of 1
  // fails where 2 passes.
  struct Case {
    int spectrum, history;
    bool ok;
  } cases[] = {{43, 100, false}, {44, 1, false}, {44, 2, true}, {65, 140, true}, {0, 0, false}};
  for (const Case& c : cases) {
    void* far = TavixRtc_CreateDelayEstimatorFarend(c.spectrum, c.history);
    EXPECT_EQ(c.ok, far != nullptr) << c.spectrum << " " << c.history;
    // Also called for the refused cases, so freeing a null far end must be harmless.
    TavixRtc_FreeDelayEstimatorFarend(far);
  }
  EXPECT_EQ(nullptr, TavixRtc_CreateDelayEstimator(nullptr, 0));
  FarPtr far(TavixRtc_CreateDelayEstimatorFarend(65, 140));
  EXPECT_EQ(nullptr, TavixRtc_CreateDelayEstimator(far.get(), -1));
  EstPtr est(TavixRtc_CreateDelayEstimator(far.get(), 15));
  ASSERT_NE(nullptr, est.get());
  // The estimator was given no history size of its own; it reports the far end's 140.
  EXPECT_EQ(140, TavixRtc_history_size(est.get()));
  EXPECT_EQ(15, TavixRtc_lookahead(est.get()));
  EXPECT_EQ(0, TavixRtc_is_robust_validation_enabled(est.get()));
  EXPECT_EQ(0, TavixRtc_get_allowed_offset(est.get()));
  EXPECT_EQ(-1, TavixRtc_InitDelayEstimator(nullptr));
  EXPECT_EQ(-1, TavixRtc_InitDelayEstimatorFarend(nullptr));
  EXPECT_EQ(-1, TavixRtc_last_delay(nullptr));
}

TEST(DelayEstimator, RefusesBadArguments) {
  Pair p = MakePair(64, 0);
  std::vector<uint16_t> fix(kBins, 100);
  std::vector<float> flt(kBins, 100.f);
  // Q outside 0-15 would shift by a negative or too large count.
  for (int q : {-1, 16, 100, std::numeric_limits<int>::min()}) {
    EXPECT_EQ(-1, TavixRtc_AddFarSpectrumFix(p.far.get(), fix.data(), kBins, q)) << q;
    EXPECT_EQ(-1, TavixRtc_DelayEstimatorProcessFix(p.est.get(), fix.data(), kBins, q)) << q;
  }
  EXPECT_EQ(0, TavixRtc_AddFarSpectrumFix(p.far.get(), fix.data(), kBins, 15));
  // -2 means the input was accepted but there is no delay yet, while -1 is reserved for refused
  // calls. One block is too little to decide on.
  EXPECT_EQ(-2, TavixRtc_DelayEstimatorProcessFix(p.est.get(), fix.data(), kBins, 15));
  EXPECT_EQ(-1, TavixRtc_AddFarSpectrumFix(p.far.get(), fix.data(), kBins - 1, 0));
  EXPECT_EQ(-1, TavixRtc_AddFarSpectrumFix(p.far.get(), nullptr, kBins, 0));
  EXPECT_EQ(-1, TavixRtc_AddFarSpectrumFix(nullptr, fix.data(), kBins, 0));
  EXPECT_EQ(-1, TavixRtc_AddFarSpectrumFloat(p.far.get(), flt.data(), kBins + 1));
  EXPECT_EQ(-1, TavixRtc_AddFarSpectrumFloat(p.far.get(), nullptr, kBins));
  // 44 bins would be fine at creation, but the length has to equal the one this estimator was
  // created with.
  EXPECT_EQ(-1, TavixRtc_DelayEstimatorProcessFloat(p.est.get(), flt.data(), 44));
  EXPECT_EQ(-1, TavixRtc_DelayEstimatorProcessFloat(nullptr, flt.data(), kBins));
  EXPECT_EQ(-1, TavixRtc_set_lookahead(p.est.get(), 1));  // beyond the near history
  EXPECT_EQ(-1, TavixRtc_set_lookahead(p.est.get(), -1));
  EXPECT_EQ(0, TavixRtc_set_lookahead(p.est.get(), 0));
  EXPECT_EQ(-1, TavixRtc_set_allowed_offset(p.est.get(), -1));
  EXPECT_EQ(-1, TavixRtc_enable_robust_validation(p.est.get(), 2));
  EXPECT_EQ(-1, TavixRtc_set_history_size(p.est.get(), 1));
  // The refused resize to 1 must leave the old size in place.
  EXPECT_EQ(64, TavixRtc_history_size(p.est.get()));
}

TEST(DelayEstimator, SilentFarEndNeverGivesADelay) {
  Pair p = MakePair(64, 0);
  std::vector<float> silent(kBins, 0.f), near(kBins);
  uint32_t seed = 9;
  for (int t = 0; t < 2000; ++t) {
    for (auto& v : near) v = float((seed = seed * 1103515245u + 12345u) >> 16);
    ASSERT_EQ(0, TavixRtc_AddFarSpectrumFloat(p.far.get(), silent.data(), kBins));
    ASSERT_EQ(-2, TavixRtc_DelayEstimatorProcessFloat(p.est.get(), near.data(), kBins));
  }
  // A history of 64 has 65 slots, hence the inclusive bound. Silent far blocks must leave each
  // mean at its initial value, however much the near end varies.
  for (int i = 0; i <= 64; ++i) EXPECT_EQ(kDelayEstimatorInitialMeanQ9, Binary(p)->mean_bit_counts[i]);
  // Without robust validation and without an accepted delay the quality is 0.
  EXPECT_EQ(0, TavixRtc_last_delay_quality(p.est.get()));
}

// The mean moves by the difference divided by 2^shift, cut towards zero on both sides: 5 and -5
// with shift 1 give 2 and -2. From 100 towards 0 with shift 6 the step is -100 / 64, cut to -1, so
// 99 remains. A plain right shift of a negative difference would round down instead.
TEST(DelayEstimator, MeanEstimatorRoundsSymmetricallyIn64Bits) {
  struct Case {
    int32_t value, mean;
    int shift;
    int32_t expected;
  } cases[] = {
      {10, 0, 1, 5},   {-10, 0, 1, -5}, {5, 0, 1, 2},   {-5, 0, 1, -2},  {0, 100, 6, 99},
      {100, 0, 6, 1},  {63, 0, 6, 0},   {-63, 0, 6, 0}, {-64, 0, 6, -1}, {7, 7, 3, 7},
      // The difference needs 33 bits.
      {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min() + 1, 1, 0},
      {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 1, 0},
      {2147450880, 0, 6, 33553920},
  };
  for (const Case& c : cases) {
    int32_t mean = c.mean;
    TavixRtc_MeanEstimatorFix(c.value, c.shift, &mean);
    EXPECT_EQ(c.expected, mean) << c.value << " " << c.mean << " " << c.shift;
  }
}

// A state whose best match lies 20 blocks above the last delay; the far
// history is silent so the means stay as set.
void JumpState(BinaryDelayEstimator* b, float last_hist_after, float candidate_hist_after,
               int hits_before) {
  // The amount the tested call moves between the two histogram slots, (10000 - 2000) / 16384,
  // about 0.488.
  const float vd = 8000.f / 16384;
  for (int i = 0; i <= b->history_size; ++i) {
    b->mean_bit_counts[i] = 10000;
    b->histogram[i] = 0;
  }
  // The only low mean, which makes slot 30 the best match.
  b->mean_bit_counts[30] = 2000;
  b->last_delay = 10;
  b->compare_delay = 10;
  b->last_delay_histogram = 1000.f;  // the third acceptance rule never holds
  // Equal to the coming candidate, so the call continues the count from hits_before instead of
  // starting a new one.
  b->last_candidate_delay = 30;
  b->candidate_hits = hits_before;
  b->histogram[10] = last_hist_after + vd;  // loses (10000 - 2000) / 16384
  // Set lower by what the slot gains during the call, so that the cases can name the values the
  // decision sees after the update.
  b->histogram[30] = candidate_hist_after - vd;
}

TEST(DelayEstimator, JumpBeyondAllowedOffsetNeedsHistogramAndHits) {
  // The candidates lie 0.05 above or below their threshold, enough to keep float rounding from
  // deciding. With the last histogram at 1, 0.8 x 1 is under the floor, so 1.5 applies. The hit
  // count is raised before it is tested: 10 before the call becomes 11 and passes, 9 becomes 10
  // and does not.
  struct Case {
    float last_hist, candidate_hist;
    int hits_before;
    int expected;
  } cases[] = {
      {10.f, 8.05f, 10, 30},  // 0.8 x 10 = 8
      {10.f, 7.95f, 10, 10},
      {10.f, 8.05f, 9, 10},   // 10 hits are not enough
      {1.f, 1.55f, 10, 30},   // floor of 1.5
      {1.f, 1.45f, 10, 10},
  };
  for (const Case& c : cases) {
    Pair p = MakePair(64, 0);
    ASSERT_EQ(0, TavixRtc_enable_robust_validation(p.est.get(), 1));
    // The jump from 10 to 30 is 20 blocks, more than the 16 allowed, so the stricter rule applies.
    ASSERT_EQ(0, TavixRtc_set_allowed_offset(p.est.get(), 16));
    JumpState(Binary(p), c.last_hist, c.candidate_hist, c.hits_before);
    EXPECT_EQ(c.expected, TavixRtc_ProcessBinarySpectrum(Binary(p), 0))
        << c.last_hist << " " << c.candidate_hist << " " << c.hits_before;
  }
}

TEST(DelayEstimator, FirstCandidateAtZeroKeepsTheHistogramInRange) {
  // With last_delay -2 the neighbourhood [last - 2, last + 1] lies below the
  // histogram; only slots 0..history_size may change.
  Pair p = MakePair(8, 0);
  BinaryDelayEstimator* b = Binary(p);
  for (int i = 0; i <= 8; ++i) b->mean_bit_counts[i] = 10000;
  // The lowest mean is at slot 0, so the first candidate is delay 0 while last_delay is still -2.
  b->mean_bit_counts[0] = 100;
  // History 8 means nine slots; the copy gives the values from before the call.
  std::vector<float> before(b->histogram, b->histogram + 9);
  EXPECT_EQ(0, TavixRtc_ProcessBinarySpectrum(b, 0));
  EXPECT_GT(b->histogram[0], before[0]);
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(0.f, b->histogram[i]);
}

TEST(DelayEstimator, HistoryResizeCoversEveryArrayAndClampsDelays) {
  Pair p = MakePair(64, 0);
  BinaryDelayEstimator* b = Binary(p);
  // All three delays are beyond the new size of 20, so each must be pulled down to 19, the largest
  // delay that history can hold.
  b->last_delay = 40;
  b->compare_delay = 40;
  b->last_candidate_delay = 50;
  EXPECT_EQ(20, TavixRtc_set_history_size(p.est.get(), 20));
  EXPECT_EQ(20, TavixRtc_history_size(p.est.get()));
  EXPECT_EQ(19, b->last_delay);
  EXPECT_EQ(19, b->compare_delay);
  EXPECT_EQ(19, b->last_candidate_delay);
  // Index 20 is the extra slot after the last delay. It held an ordinary delay's data before the
  // shrink and must be reset.
  EXPECT_EQ(kDelayEstimatorInitialMeanQ9, b->mean_bit_counts[20]);
  EXPECT_EQ(0.f, b->histogram[20]);

  EXPECT_EQ(200, TavixRtc_set_history_size(p.est.get(), 200));
  EXPECT_EQ(200, b->farend->history_size);
  // Starts at 20 because everything from there on is newly exposed by growing; stale or unset
  // values there would bias the search.
  for (int i = 20; i <= 200; ++i) {
    ASSERT_EQ(kDelayEstimatorInitialMeanQ9, b->mean_bit_counts[i]) << i;
    ASSERT_EQ(0.f, b->histogram[i]) << i;
  }
  // A delay only the grown history can hold is found.
  Signals s = MakeSignals(77, 1500);
  // Starts both halves afresh after the resizes, so the search below depends only on the signals
  // fed in.
  TavixRtc_InitDelayEstimatorFarend(p.far.get());
  TavixRtc_InitDelayEstimator(p.est.get());
  int d = -2;
  const std::vector<float> quiet(kBins, 0.f);
  for (int t = 0; t < 1500; ++t) {
    std::vector<float> f(s.far[t].begin(), s.far[t].end());
    std::vector<float> near = quiet;
    // The near end is an exact copy of the far end 150 blocks earlier and silent before that. The
    // original history of 64 could not reach this delay.
    if (t >= 150) near.assign(s.far[t - 150].begin(), s.far[t - 150].end());
    ASSERT_EQ(0, TavixRtc_AddFarSpectrumFloat(p.far.get(), f.data(), kBins));
    d = TavixRtc_DelayEstimatorProcessFloat(p.est.get(), near.data(), kBins);
  }
  EXPECT_EQ(150, d);
}

TEST(DelayEstimator, TwoEstimatorsDisagreeAfterOneResize) {
  Pair p = MakePair(64, 0);
  // Shares the far end with p.est. Declared after p, it is freed before that far end.
  EstPtr other(TavixRtc_CreateDelayEstimator(p.far.get(), 0));
  ASSERT_NE(nullptr, other.get());
  TavixRtc_InitDelayEstimator(other.get());
  EXPECT_EQ(100, TavixRtc_set_history_size(p.est.get(), 100));
  // The resize reached the far end and p.est but not this estimator, which still has 64 against
  // 100. The mismatch is reported as -1, also when processing, while p.est carries on.
  EXPECT_EQ(-1, TavixRtc_history_size(other.get()));
  std::vector<float> v(kBins, 1.f);
  ASSERT_EQ(0, TavixRtc_AddFarSpectrumFloat(p.far.get(), v.data(), kBins));
  EXPECT_EQ(-1, TavixRtc_DelayEstimatorProcessFloat(other.get(), v.data(), kBins));
  EXPECT_EQ(-2, TavixRtc_DelayEstimatorProcessFloat(p.est.get(), v.data(), kBins));
}

TEST(DelayEstimator, SoftResetsShiftWithinBounds) {
  Pair p = MakePair(8, 5);
  BinaryDelayEstimatorFarend* far = Binary(p)->farend;
  for (uint32_t w = 1; w <= 8; ++w) TavixRtc_AddBinaryFarSpectrum(far, w);  // newest 8
  // Slot 0 holds the newest word. A positive shift moves words to higher slots and a negative one
  // to lower, with zeros filling the gap. Shifts are capped at 7, so 1000 leaves only the newest
  // word, in slot 7, and -1000 only the oldest, in slot 0.
  struct Case {
    int shift;
    std::vector<uint32_t> expected;
  } cases[] = {
      {0, {8, 7, 6, 5, 4, 3, 2, 1}},    {2, {0, 0, 8, 7, 6, 5, 4, 3}},
      {-2, {6, 5, 4, 3, 2, 1, 0, 0}},   {1000, {0, 0, 0, 0, 0, 0, 0, 8}},
      {-1000, {1, 0, 0, 0, 0, 0, 0, 0}}, {std::numeric_limits<int>::min(), {1, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Eight additions replace the whole history, so no case sees what the previous shift left
    // behind.
    for (uint32_t w = 1; w <= 8; ++w) TavixRtc_AddBinaryFarSpectrum(far, w);
    TavixRtc_SoftResetDelayEstimatorFarend(p.far.get(), c.shift);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(c.expected[i], far->binary_far_history[i]) << c.shift << " slot " << i;
      // The bit counts have to move together with their words; otherwise a slot would carry
      // another word's count.
      EXPECT_EQ(__builtin_popcount(c.expected[i]), far->far_bit_counts[i]) << c.shift;
    }
  }
  // The return value is the shift really applied, and the lookahead falls by it: 5 to 3, back to 5
  // with -2 of the -10 asked for, then 5 to 0 for the largest int.
  EXPECT_EQ(2, TavixRtc_SoftResetDelayEstimator(p.est.get(), 2));
  EXPECT_EQ(3, TavixRtc_lookahead(p.est.get()));
  EXPECT_EQ(-2, TavixRtc_SoftResetDelayEstimator(p.est.get(), -10));  // capped at 5
  EXPECT_EQ(5, TavixRtc_lookahead(p.est.get()));
  EXPECT_EQ(5, TavixRtc_SoftResetDelayEstimator(p.est.get(), std::numeric_limits<int>::max()));
  EXPECT_EQ(0, TavixRtc_lookahead(p.est.get()));
}

}  // namespace
