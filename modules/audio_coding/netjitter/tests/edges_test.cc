// Edge values of the stages: the limits and factors that decide what a stage
// does, probed on both sides, and comfort noise blended over a long overlap.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/netjitter/background_noise.h"
#include "modules/audio_coding/netjitter/dtmf_buffer.h"
#include "modules/audio_coding/netjitter/local_cng.h"
#include "modules/audio_coding/netjitter/merge.h"
#include "modules/audio_coding/netjitter/netjitter_context.h"
#include "modules/audio_coding/netjitter/post_decode_vad.h"
#include "modules/audio_coding/netjitter/sync_buffer.h"
#include "modules/audio_coding/netjitter/time_stretch.h"

namespace TavixRTC {
namespace test {
namespace {

const int kRates[] = {8000, 16000, 32000, 48000};

// Uniform noise in [-amplitude, amplitude] from a fixed seed (the same on every library).
std::vector<int16_t> Noise(size_t n, int amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int16_t> v(n);
  for (int16_t& x : v)
    x = static_cast<int16_t>(static_cast<int>(rng() % (2 * amplitude + 1)) - amplitude);
  return v;
}

// ---- Local comfort noise over an overlap longer than its windows ---------------

// Pre-emptive expand hands the local comfort noise an overlap of up to 20 x fs_mult
// samples, four times the windows' length. Past the muting window the history must
// stay faded out: the blend is never louder than the history and ends at the noise.
TEST(LocalCngEdgeTest, OverlapLongerThanTheWindowsNeverExceedsTheHistory) {
  for (int fs : kRates) {
    const int fs_mult = fs / 8000;
    const size_t window = static_cast<size_t>(5 * fs_mult);
    for (size_t overlap : {window, window + 1, static_cast<size_t>(20 * fs_mult)}) {
      for (int16_t level : {int16_t(32767), int16_t(-32768), int16_t(30000), int16_t(-12000)}) {
        LocalCng cng;
        ASSERT_EQ(0, cng.Init());
        // One second of quiet noise, judged silence, so the noise is ready (none at 48 kHz).
        cng.SetSilenceMode(2);
        const std::vector<int16_t> quiet = Noise(static_cast<size_t>(fs), 300, 7);
        const size_t block = static_cast<size_t>(fs / 100);
        for (size_t p = 0; p + block <= quiet.size(); p += block)
          ASSERT_EQ(0, cng.Update(&quiet[p], block, fs));

        SyncBuffer sync(1, static_cast<size_t>(fs / 10));
        AudioVector& history = sync[0];
        for (size_t i = 0; i < history.Size(); ++i) history[i] = level;
        AudioMultiVector out(1);
        ASSERT_EQ(0, cng.GenerateCN(block, overlap, &out, &sync));
        EXPECT_EQ(block, out.Size());

        int noise_peak = 0;
        for (size_t i = 0; i < out.Size(); ++i)
          noise_peak = std::max(noise_peak, std::abs(static_cast<int>(out[0][i])));
        ASSERT_LT(noise_peak, 4000) << fs;
        const size_t start = history.Size() - overlap;
        for (size_t i = 0; i < overlap; ++i) {
          const int x = history[start + i];
          EXPECT_LE(std::abs(x), std::abs(static_cast<int>(level)))
              << fs << " Hz, overlap " << overlap << ", level " << level << ", sample " << i;
          if (i >= window) {
            EXPECT_LE(std::abs(x), 4000)
                << fs << " Hz, overlap " << overlap << ", level " << level << ", sample " << i;
          }
        }
      }
    }
  }
}

// ---- Time stretching -------------------------------------------------------------

// A steady voiced sound of |period| samples with uniform noise of amplitude
// |noise_64ths| / 64 added (noise lowers the period's correlation, in fine steps).
std::vector<int16_t> Voiced(size_t n, int period, int noise_64ths) {
  std::mt19937 rng(5);
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i % period) / period;
    const double noise = (static_cast<double>(rng() % 2001) - 1000) / 1000 * noise_64ths / 64.0;
    v[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * t) + 3000 * std::sin(4 * M_PI * t + 1) +
                                1500 * std::sin(6 * M_PI * t + 2) + noise);
  }
  return v;
}

// Accelerate over |x| with a threshold set (or the default, when |threshold| is
// negative). Returns the result code; |removed| the samples taken out.
int Accelerated(const std::vector<int16_t>& x, int fs, int threshold, int* removed) {
  BackgroundNoise bgn(1);
  Accelerate accelerate(fs, 1, bgn);
  if (threshold >= 0) {
    EXPECT_EQ(0, accelerate.SetCorrelationThreshold(int16_t(threshold)));
  }
  AudioMultiVector out(1);
  int16_t change = -1;
  const int result = accelerate.Process(x.data(), x.size(), &out, &change);
  *removed = change;
  EXPECT_EQ(x.size() - static_cast<size_t>(change), out.Size());
  return result;
}

// Whether a block's correlation (Q14) exceeds |threshold|: the block is
// shortened exactly then.
bool CorrelatesAbove(const std::vector<int16_t>& x, int fs, int threshold) {
  int removed;
  return Accelerated(x, fs, threshold, &removed) == TimeStretch::kSuccess;
}

// A noise level at which the block correlates at exactly |target|, the next
// lower level correlating above it: halving finds where the correlation crosses
// the target, and the levels around are searched for one that lands on it.
int NoiseForCorrelation(int fs, int period, int target) {
  const size_t n = static_cast<size_t>(240 * fs / 8000);
  int above = 0, below = 64 * 6000;
  EXPECT_TRUE(CorrelatesAbove(Voiced(n, period, above), fs, target));
  EXPECT_FALSE(CorrelatesAbove(Voiced(n, period, below), fs, target));
  while (below - above > 1) {
    const int mid = (above + below) / 2;
    (CorrelatesAbove(Voiced(n, period, mid), fs, target) ? above : below) = mid;
  }
  for (int d = 0; d < 2000; ++d) {
    for (int level : {below + d, below - d}) {
      const std::vector<int16_t> x = Voiced(n, period, level);
      if (level > 0 && !CorrelatesAbove(x, fs, target) && CorrelatesAbove(x, fs, target - 1) &&
          CorrelatesAbove(Voiced(n, period, level - 1), fs, target))
        return level;
    }
  }
  ADD_FAILURE() << "no noise level correlates at " << target;
  return below;
}

// The default threshold is 14746 (0.9): a voiced block whose correlation is
// exactly that keeps its length, one a step above loses a period. The
// correlation of each is read back with thresholds just under it.
TEST(TimeStretchEdgeTest, AccelerateThresholdIsPointNineAndInclusive) {
  for (int fs : kRates) {
    SCOPED_TRACE(fs);
    const int fs_mult = fs / 8000;
    const size_t n = static_cast<size_t>(240 * fs_mult);
    const int period = 50 * fs_mult;
    for (int target : {14746, 13926 /* the 0.85 case */}) {
      SCOPED_TRACE(target);
      const int noise = NoiseForCorrelation(fs, period, target);
      const std::vector<int16_t> at = Voiced(n, period, noise);
      const std::vector<int16_t> above = Voiced(n, period, noise - 1);
      int removed;
      // |at| correlates at exactly |target|.
      ASSERT_EQ(TimeStretch::kSuccess, Accelerated(at, fs, target - 1, &removed));
      ASSERT_EQ(TimeStretch::kNoStretch, Accelerated(at, fs, target, &removed));
      EXPECT_EQ(0, removed);
      // The default threshold keeps a block at 0.9 or below as it is.
      EXPECT_EQ(TimeStretch::kNoStretch, Accelerated(at, fs, -1, &removed));
      EXPECT_EQ(0, removed);
      if (target == 14746) {
        // A step more correlation and whole periods go.
        EXPECT_EQ(TimeStretch::kSuccess, Accelerated(above, fs, -1, &removed));
        const int off = removed % period;
        EXPECT_LE(std::min(off, period - off), 2) << removed;
        EXPECT_GT(removed, 0);
        // Pre-emptive expand's fixed threshold is the same 0.9, strictly exceeded:
        // around the crossing, both stretchers decide alike level by level.
        int stretched = 0;
        for (int level = noise - 300; level <= noise + 300; ++level) {
          const std::vector<int16_t> x = Voiced(n, period, level);
          BackgroundNoise bgn(1);
          PreemptiveExpand preemptive(fs, 1, bgn, 5 * fs_mult);
          AudioMultiVector out(1);
          int16_t added;
          const bool lengthened = preemptive.Process(x.data(), static_cast<int>(n), 0, &out,
                                                     &added) == TimeStretch::kSuccess;
          const bool shortened = Accelerated(x, fs, -1, &removed) == TimeStretch::kSuccess;
          ASSERT_EQ(lengthened, shortened) << "noise level " << level;
          stretched += shortened;
        }
        EXPECT_GT(stretched, 0);
        EXPECT_LT(stretched, 601);
      }
    }
    BackgroundNoise bgn(1);
    Accelerate accelerate(fs, 1, bgn);
    EXPECT_EQ(14746, accelerate.correlation_threshold());
    EXPECT_EQ(-1, accelerate.SetCorrelationThreshold(14747));
    EXPECT_EQ(14746, accelerate.correlation_threshold());
    EXPECT_EQ(0, accelerate.SetCorrelationThreshold(14746));
    EXPECT_EQ(0, accelerate.SetCorrelationThreshold(100));
    EXPECT_EQ(100, accelerate.correlation_threshold());
  }
}

// Both stretchers need 239 x fs_mult samples per channel (a period of up to
// 15 ms after the first 15 ms); one fewer passes through unchanged with -1.
TEST(TimeStretchEdgeTest, ShortestBlockIs239TimesFsMult) {
  for (int fs : kRates) {
    for (size_t channels : {size_t(1), size_t(2)}) {
      SCOPED_TRACE(std::to_string(fs) + " Hz, " + std::to_string(channels) + " channels");
      const int fs_mult = fs / 8000;
      const size_t shortest = static_cast<size_t>(239 * fs_mult);
      const std::vector<int16_t> mono = Voiced(shortest, 50 * fs_mult, 0);
      std::vector<int16_t> x;
      for (int16_t v : mono) x.insert(x.end(), channels, v);
      BackgroundNoise bgn(channels);
      for (size_t length : {shortest, shortest - 1}) {
        const size_t samples = length * channels;
        Accelerate accelerate(fs, channels, bgn);
        PreemptiveExpand preemptive(fs, channels, bgn, 5 * fs_mult);
        AudioMultiVector shortened(channels), lengthened(channels);
        int16_t removed = -1, added = -1;
        const int a = accelerate.Process(x.data(), samples, &shortened, &removed);
        const int p = preemptive.Process(x.data(), static_cast<int>(samples), 0, &lengthened, &added);
        if (length == shortest) {
          EXPECT_EQ(TimeStretch::kSuccess, a);
          EXPECT_EQ(TimeStretch::kSuccess, p);
          EXPECT_GT(removed, 0);
          EXPECT_GT(added, 0);
        } else {
          EXPECT_EQ(TimeStretch::kError, a);
          EXPECT_EQ(TimeStretch::kError, p);
          EXPECT_EQ(0, removed);
          EXPECT_EQ(0, added);
          EXPECT_EQ(length, shortened.Size());
          EXPECT_EQ(length, lengthened.Size());
        }
      }
    }
  }
}

// Pre-emptive expand stretches active speech only while at most 15 ms of the
// block were played already (120 x fs_mult samples), even at full correlation.
TEST(TimeStretchEdgeTest, PreemptiveExpandOldDataLimitIsFifteenMs) {
  for (int fs : kRates) {
    SCOPED_TRACE(fs);
    const int fs_mult = fs / 8000;
    const int period = 50 * fs_mult;
    const std::vector<int16_t> x = Voiced(static_cast<size_t>(240 * fs_mult), period, 0);
    BackgroundNoise bgn(1);
    for (int old : {0, 120 * fs_mult - 1, 120 * fs_mult, 120 * fs_mult + 1, 160 * fs_mult}) {
      SCOPED_TRACE(old);
      PreemptiveExpand preemptive(fs, 1, bgn, 5 * fs_mult);
      AudioMultiVector out(1);
      int16_t added = -1;
      const int result = preemptive.Process(x.data(), static_cast<int>(x.size()), old, &out, &added);
      if (old <= 120 * fs_mult) {
        EXPECT_EQ(TimeStretch::kSuccess, result);
        EXPECT_NEAR(period, added, 2);
      } else {
        EXPECT_EQ(TimeStretch::kNoStretch, result);
        EXPECT_EQ(0, added);
      }
      EXPECT_EQ(x.size() + static_cast<size_t>(added), out.Size());
    }
  }
}

// ---- Merge ---------------------------------------------------------------------

// After the cross-fade, merge un-mutes the rest of the new audio by 4194 / fs_mult
// (Q20) per sample. A constant input of 16384 (1.0 in Q14) makes each output
// sample the factor itself, so the whole ramp is read off exactly.
TEST(MergeEdgeTest, UnmutesByTheQ20IncrementAfterTheCrossFade) {
  for (int fs : kRates) {
    SCOPED_TRACE(fs);
    const int fs_mult = fs / 8000;
    NetJitterContext context(fs, nullptr, 2, nullptr);
    SyncBuffer* sync = context.sync_buffer();
    // A quiet steady history, ending one overlap ahead of the playout point.
    AudioMultiVector history(1);
    const std::vector<int16_t> tone = Voiced(sync->Size(), 40 * fs_mult, 0);
    std::vector<int16_t> quiet(tone.size());
    for (size_t i = 0; i < tone.size(); ++i) quiet[i] = static_cast<int16_t>(tone[i] / 5);
    history.PushBackInterleaved(quiet.data(), quiet.size());
    sync->PushBack(history);
    const size_t overlap = context.expand()->overlap_length();
    sync->set_next_index(sync->Size() - overlap);

    const size_t n = static_cast<size_t>(160 * fs_mult);
    const size_t cross_fade = static_cast<size_t>(60 * fs_mult);
    std::vector<int16_t> input(n, 16384);
    int16_t mute_factor[1] = {4000};
    AudioMultiVector out(1);
    const int added = context.merge()->Process(input.data(), n, mute_factor, &out);
    ASSERT_GT(added, 0);
    ASSERT_GE(out.Size(), n - cross_fade);
    const size_t start = out.Size() - (n - cross_fade);
    const int increment = 4194 / fs_mult;
    const int first = out[0][start];
    ASSERT_GT(first, 4000);
    // The ramp must not reach 1.0 before the Q20 fraction shows.
    ASSERT_LT(first + ((64 * increment) >> 6), 16384);
    int factor_q20 = (first << 6) + 32;
    for (size_t j = 0; j < n - cross_fade; ++j) {
      ASSERT_EQ(std::min(factor_q20 >> 6, 16384), out[0][start + j]) << "sample " << j;
      factor_q20 += increment;
    }
    EXPECT_EQ(std::min(factor_q20 >> 6, 16384), mute_factor[0]);
  }
}

// ---- DTMF ----------------------------------------------------------------------

// An event without its end bit plays on for 70 ms past its duration, then is
// dropped when another event waits; at each rate, the last sample that still
// plays and the first that does not.
TEST(DtmfEdgeTest, OpenEventsPlaySeventyMsPastTheirDuration) {
  for (int fs : kRates) {
    SCOPED_TRACE(fs);
    const uint32_t start = 100000, duration = 400;
    const uint32_t extrapolation = static_cast<uint32_t>(7 * fs / 100);
    const uint32_t last = start + duration + extrapolation;
    for (uint32_t now : {last - 1, last, last + 1}) {
      DtmfBuffer buffer(fs);
      ASSERT_EQ(0, buffer.InsertEvent(DtmfEvent(start, 4, 10, int(duration), false)));
      ASSERT_EQ(0, buffer.InsertEvent(DtmfEvent(last + 100000, 9, 10, 400, true)));
      DtmfEvent event;
      const bool playing = buffer.GetEvent(now, &event);
      EXPECT_EQ(now <= last, playing) << now - start;
      if (playing) {
        EXPECT_EQ(4, event.event_no);
      }
      EXPECT_EQ(now <= last ? 2u : 1u, buffer.Length());
    }
  }
}

// ---- Post-decode VAD ------------------------------------------------------------

// A block the detector calls speech is near-silence (state 1) only while its
// peak stays under 325 and its mean energy (2^-10 scaled) under 1.049: a short
// quiet voiced burst in a longer block, its peak sample at 324 and at 325.
TEST(PostDecodeVadEdgeTest, NearSilencePeakLimitIs325) {
  struct Row {
    int fs, burst_ms, block_ms, amplitude;
  };
  for (const Row& row : {Row{8000, 10, 300, 250}, Row{16000, 20, 400, 324}}) {
    SCOPED_TRACE(row.fs);
    const int n = row.block_ms * row.fs / 1000, burst = row.burst_ms * row.fs / 1000;
    std::vector<int16_t> x(static_cast<size_t>(n), 0);
    for (int i = 0; i < burst; ++i) {
      const double t = double(i) / row.fs;
      const double v = std::sin(2 * M_PI * 180 * t) + 0.6 * std::sin(2 * M_PI * 360 * t + 1) +
                       0.4 * std::sin(2 * M_PI * 720 * t + 2) + 0.3 * std::sin(2 * M_PI * 1500 * t);
      x[static_cast<size_t>(i)] = static_cast<int16_t>(row.amplitude * v / 2.3);
    }
    for (int16_t v : x) ASSERT_LT(std::abs(static_cast<int>(v)), 324);
    for (int peak : {324, 325}) {
      SCOPED_TRACE(peak);
      std::vector<int16_t> block = x;
      block[static_cast<size_t>(burst / 2)] = static_cast<int16_t>(peak);
      int32_t energy = 0;
      for (int16_t v : block) energy += (static_cast<int32_t>(v) * v) >> 10;
      ASSERT_LT(double(energy) / n, 1.049);
      PostDecodeVad vad;
      vad.Enable();
      vad.Init(row.fs);
      vad.Update(block.data(), n, AudioDecoder::kSpeech, false, row.fs);
      ASSERT_TRUE(vad.active_speech());
      EXPECT_EQ(std::abs(peak) < 325 ? 1 : 0, vad.silence_state());
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace TavixRTC
