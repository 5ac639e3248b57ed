// The module's building blocks: the audio buffer, band splitting, the
// high-pass filter, the level tools and the compressor.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "gtest/gtest.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/compressor.h"
#include "modules/audio_processing/high_pass_filter_impl.h"
#include "modules/audio_processing/level.h"
#include "modules/audio_processing/level_estimator_impl.h"
#include "modules/audio_processing/splitting_filter.h"
#include "modules/audio_processing/universal_gain_processor.h"

namespace TavixRTC {
namespace {

// Root mean square of x from index `from` to the end, so callers can leave out a filter's
// start-up. `from` must be below x.size(): at the size itself the division is 0 / 0, and beyond it
// the unsigned difference wraps.
double Rms(const std::vector<double>& x, size_t from) {
  double e = 0;
  for (size_t i = from; i < x.size(); ++i) e += x[i] * x[i];
  return std::sqrt(e / double(x.size() - from));
}

TEST(AudioBuffer, MonoWorksInTheFrameAndStereoMixes) {
  AudioFrame frame;
  frame.num_channels_ = 1;
  frame.length_per_channel_ = 160;
  frame.sample_rate_hz_ = 16000;
  AudioBuffer mono(1, 160);
  ASSERT_TRUE(mono.DeinterleaveFrom(&frame));
  // The write goes through the buffer and is read back from the frame with no InterleaveTo()
  // between, which shows that a mono buffer aliases the frame's samples. Later mono tests rely on
  // this.
  mono.data(0)[5] = 1234;
  EXPECT_EQ(1234, frame.samples_[5]);
  // A 160-sample block is not split: there is no high band, and the low band is the full-band data
  // itself.
  EXPECT_EQ(nullptr, mono.high_pass_split_data(0));
  EXPECT_EQ(mono.data(0), mono.low_pass_split_data(0));
  EXPECT_EQ(nullptr, mono.low_pass_reference(0));

  AudioBuffer stereo(2, 160);
  frame.num_channels_ = 2;
  // Channels i and -3i average to -i. At i = 100 the sum is 100 - 300 = -200, and the shift by one
  // gives -100. The sum is even for every i, so rounding plays no part.
  for (int i = 0; i < 160; ++i) {
    frame.samples_[2 * i] = int16_t(i);
    frame.samples_[2 * i + 1] = int16_t(-3 * i);
  }
  ASSERT_TRUE(stereo.DeinterleaveFrom(&frame));
  stereo.Mix(1);
  EXPECT_EQ(1, stereo.num_channels());
  frame.num_channels_ = 1;
  stereo.InterleaveTo(&frame, true);
  for (int i = 0; i < 160; ++i) EXPECT_EQ((i - 3 * i) >> 1, frame.samples_[i]) << i;

  // More channels than the buffer holds are refused.
  frame.num_channels_ = 3;
  EXPECT_FALSE(stereo.DeinterleaveFrom(&frame));
  frame.num_channels_ = 0;
  EXPECT_FALSE(stereo.DeinterleaveFrom(&frame));
}

TEST(AudioBuffer, ActivityAndMuteComeFromTheFrame) {
  AudioFrame frame;
  frame.num_channels_ = 2;
  frame.length_per_channel_ = 480;
  frame.voice_state_ = AudioFrame::kVoiceActive;
  // The zero energy here is what is_muted() is expected to reflect below.
  frame.frame_energy_ = 0;
  AudioBuffer buffer(2, 480);
  ASSERT_TRUE(buffer.DeinterleaveFrom(&frame));
  EXPECT_TRUE(buffer.is_muted());
  EXPECT_EQ(AudioFrame::kVoiceActive, buffer.activity());
  // 480 samples in three bands leave 160 per band.
  EXPECT_EQ(160, buffer.samples_per_split_channel());
  buffer.set_activity(AudioFrame::kVoicePassive);
  // Even with false as the second argument, the activity set on the buffer must be written back to
  // the frame.
  buffer.InterleaveTo(&frame, false);
  EXPECT_EQ(AudioFrame::kVoicePassive, frame.voice_state_);
}

// Level of a sine after the three-band split and merge at 48 kHz, and the SNR
// against the input at the banks' delay.
struct BandResult {
  double gain_db, snr_db;
};
// Sends 0.6 s of a sine through split and merge, one 10 ms block at a time. The phase runs on
// across blocks through b * 480 + i, and the splitter keeps its filter state between them, so
// blocks must go through in order.
BandResult ThroughThreeBands(double hz) {
  const int blocks = 60;
  AudioBuffer buffer(1, 480);
  SplittingFilter splitter(1);
  AudioFrame frame;
  frame.num_channels_ = 1;
  frame.length_per_channel_ = 480;
  std::vector<double> in, out;
  for (int b = 0; b < blocks; ++b) {
    for (int i = 0; i < 480; ++i) {
      const double v = 10000.0 * std::sin(2 * M_PI * hz * (b * 480 + i) / 48000.0);
      frame.samples_[i] = int16_t(std::lround(v));
      // Keeps the rounded sample rather than v, so rounding the input does not count as filter
      // error.
      in.push_back(frame.samples_[i]);
    }
    EXPECT_TRUE(buffer.DeinterleaveFrom(&frame));
    splitter.SplitIntoFrequencyBands(&buffer);
    splitter.MergeFrequencyBands(&buffer);
    // The mono buffer works in the frame, so the merged signal is already there without
    // InterleaveTo().
    for (int i = 0; i < 480; ++i) out.push_back(frame.samples_[i]);
  }
  // Ten blocks are left out for the filters to fill. The skip must also be at least the largest
  // delay tried below, or in[i - d] would read before the start.
  const size_t skip = 4800;
  BandResult r;
  r.gain_db = 20 * std::log10(Rms(out, skip) / Rms(in, skip));
  double best = 1e300;
  // Finds the delay by trial: the shift with the least error relative to the signal wins. A sine
  // repeats, so several shifts may fit equally well (1000 Hz has a period of 48 samples); only the
  // error is kept, not the shift.
  for (int d = 0; d < 200; ++d) {
    double err = 0, sig = 0;
    for (size_t i = skip; i < out.size(); ++i) {
      const double e = out[i] - in[i - d];
      err += e * e;
      sig += in[i - d] * in[i - d];
    }
    best = std::min(best, err / sig);
  }
  // `best` is noise over signal, hence the minus sign: 0.001 becomes 30 dB.
  r.snr_db = -10 * std::log10(best);
  return r;
}

TEST(SplittingFilter, ThreeBandsRebuildTheSignal) {
  // Both tones lie well inside a band, 1000 Hz in 0-8 kHz and 12000 Hz in the middle of 8-16 kHz.
  for (double hz : {1000.0, 12000.0}) {
    const BandResult r = ThroughThreeBands(hz);
    EXPECT_NEAR(0.0, r.gain_db, 0.1) << hz;
    EXPECT_GE(r.snr_db, 25.0) << hz;
  }
  // At the band edges the merge loses 1.8 dB: the float model of the same
  // coefficients (reference/three_band_reference.py) gives -1.806 dB.
  for (double hz : {8000.0, 16000.0}) {
    // Only the gain is checked here. A loss of 1.8 dB leaves an amplitude of about 0.81, so the
    // error is at least 0.19 of the input and the SNR cannot pass about 14.5 dB.
    const BandResult r = ThroughThreeBands(hz);
    EXPECT_NEAR(-1.8, r.gain_db, 0.3) << hz;
  }
}

TEST(SplittingFilter, BanksGrowToTheChannelCount) {
  SplittingFilter splitter(1);
  AudioBuffer buffer(2, 480);
  AudioFrame frame;
  frame.num_channels_ = 2;
  frame.length_per_channel_ = 480;
  ASSERT_TRUE(buffer.DeinterleaveFrom(&frame));
  // The splitter was made for one channel and meets two. Repeated calls show that the bank is
  // added once, not on each call.
  for (int i = 0; i < 5; ++i) splitter.SplitIntoFrequencyBands(&buffer);
  EXPECT_EQ(2u, splitter.num_banks());
}

// The filter's response to a sine, measured after it settles.
double HighPassGainDb(int rate, double hz) {
  HighPassFilterImpl::State state;
  HighPassFilterImpl::InitState(&state, rate);
  const int n = rate * 4;
  std::vector<double> in(n), out(n);
  std::vector<int16_t> block(n);
  for (int i = 0; i < n; ++i) {
    block[i] = int16_t(std::lround(8000.0 * std::sin(2 * M_PI * hz * i / rate)));
    // Filter() works in place, so the input has to be saved before it runs.
    in[i] = block[i];
  }
  // Four seconds at 8000 or 16000 Hz is a whole number of 80-sample blocks, so no unfiltered tail
  // remains. The first two seconds are then left out of both levels.
  for (int i = 0; i + 80 <= n; i += 80) HighPassFilterImpl::Filter(&state, &block[i], 80);
  for (int i = 0; i < n; ++i) out[i] = block[i];
  return 20 * std::log10(Rms(out, rate * 2) / Rms(in, rate * 2));
}

TEST(HighPassFilter, ResponseMatchesItsCoefficients) {
  struct Case {
    int rate;
    double hz, db;
  } cases[] = {{16000, 20, -28.9}, {16000, 50, -12.5}, {16000, 100, -1.4}, {16000, 200, 0.7},
               {16000, 1000, 0.0}, {8000, 20, -27.3},  {8000, 50, -11.3},  {8000, 100, -1.7},
               {8000, 200, 0.0},   {8000, 1000, -0.2}};
  for (const Case& c : cases)
    EXPECT_NEAR(c.db, HighPassGainDb(c.rate, c.hz), 0.3) << c.rate << " Hz band, " << c.hz;
}

TEST(HighPassFilter, DirectCurrentDecaysWithinRange) {
  HighPassFilterImpl::State state;
  HighPassFilterImpl::InitState(&state, 16000);
  std::vector<int16_t> block(160);
  int last_peak = 0;
  for (int b = 0; b < 100; ++b) {
    // Refilled each time because Filter() overwrote it; the state outside the loop sees one
    // unbroken second of constant input. The peak restarts with each block, so only the last one
    // is judged.
    std::fill(block.begin(), block.end(), int16_t(32767));
    HighPassFilterImpl::Filter(&state, block.data(), 160);
    last_peak = 0;
    for (int16_t v : block) last_peak = std::max(last_peak, std::abs(int(v)));
  }
  EXPECT_LT(last_peak, 50);
}

TEST(LevelEstimator, BlockEnergyOfFullScale) {
  std::vector<int16_t> block(480, 32767);
  EXPECT_EQ(233, LevelEstimatorImpl::BlockEnergy(block.data(), 160));
  // Three times the samples at the same amplitude gives a higher value, so the energy is summed
  // over the block, not averaged.
  EXPECT_EQ(252, LevelEstimatorImpl::BlockEnergy(block.data(), 480));
  std::vector<int16_t> silent(160, 0);
  EXPECT_EQ(0, LevelEstimatorImpl::BlockEnergy(silent.data(), 160));
}

TEST(Level, LoudVoicedBlocksAndRuns) {
  Level level;
  std::vector<int16_t> block(160, 1000);
  level.Process(block.data(), 160, true);  // 1.6e8: not loud
  EXPECT_EQ(0, level.RMS());
  std::fill(block.begin(), block.end(), int16_t(2000));
  level.Process(block.data(), 160, true);  // adds 6.4e8
  // Works out as 10 * log10(0.003725) = -24.3, plus 127.5 gives 103.2, cut to 103. The quiet block
  // is absent from both the sum and the count.
  EXPECT_EQ(int(10 * std::log10(6.4e8 / (160 * 1073741824.0)) + 127 + 0.5), level.RMS());
  std::fill(block.begin(), block.end(), int16_t(32767));
  level.Process(block.data(), 160, true);
  // RMS() starts afresh after each reading: had the 2000s block still counted, the mean would be
  // about half of full scale and the result 124.
  EXPECT_EQ(127, level.RMS());
  level.Process(block.data(), 160, false);  // unvoiced: nothing
  EXPECT_EQ(0, level.RMS());

  // Runs: zeros, then small values of either sign, then a large one.
  Level runs;
  std::vector<int16_t> x(160, 0);
  runs.Process(x.data(), 160, false);
  EXPECT_TRUE(runs.TakeZeroRun());
  EXPECT_FALSE(runs.TakeZeroRun());  // restarted with nothing counted
  // Values up to 10 in size end the zero run but still count as small; -11 below ends the small
  // run too.
  x[3] = -10;
  x[4] = 10;
  runs.Process(x.data(), 160, false);
  EXPECT_FALSE(runs.TakeZeroRun());
  EXPECT_TRUE(runs.TakeSmallRun());
  x[7] = -11;
  runs.Process(x.data(), 160, false);
  EXPECT_FALSE(runs.TakeSmallRun());
}

TEST(Level, LongRunsDoNotOverflowTheCount) {
  Level level;
  std::vector<int16_t> block(480, 32767);
  // 2^31 / 2^30: more than two samples' worth of 2^30 would wrap an int.
  for (int i = 0; i < 20; ++i) level.Process(block.data(), 480, true);
  // 9600 samples near 2^30 each sum to about 1e13, far past 32 bits.
  EXPECT_EQ(127, level.RMS());
}

TEST(UniversalGainProcessor, SoftClipAndNearUnity) {
  UniversalGainProcessor gain(1.01f);
  AudioFrame frame;
  frame.num_channels_ = 1;
  frame.length_per_channel_ = 160;
  for (int i = 0; i < 160; ++i) frame.samples_[i] = int16_t(i * 100);
  AudioBuffer buffer(1, 160);
  ASSERT_TRUE(buffer.DeinterleaveFrom(&frame));
  gain.ProcessAudioBuffer(&buffer);
  // A gain of 1.01 is close enough to one that the samples must come back exactly, not scaled by
  // one percent.
  for (int i = 0; i < 160; ++i) EXPECT_EQ(i * 100, frame.samples_[i]);
  gain.set_gain(4.0f);
  frame.samples_[0] = 32767;
  gain.ProcessAudioBuffer(&buffer);
  // The input is about 4 after the gain, where the curve gives 4 * (1 - 0.7512381) = 0.995.
  EXPECT_NEAR(0.995 * 32767, frame.samples_[0], 60);
  EXPECT_NEAR(0.0, UniversalGainProcessor::SoftClip(0.0f), 1e-9);
  // Past |x| = 4 the reduction stays at the table's last entry.
  EXPECT_NEAR(8.0 * (1 - 0.7512381), UniversalGainProcessor::SoftClip(8.0f), 1e-5);
}

TEST(Compressor, DelaysOneBlockAndRaisesTheThresholdLevel) {
  Compressor compressor(8.0f, 1);
  std::vector<int16_t> first(160), block(160);
  for (int i = 0; i < 160; ++i) first[i] = int16_t(i * 10);
  block = first;
  ASSERT_EQ(0, compressor.ProcessBlock(block.data(), 160, 1));
  EXPECT_EQ(first, block);  // the first block stays as it was
  // Silence goes in, so whatever comes out must be the delayed first block.
  std::vector<int16_t> second(160, 0);
  ASSERT_EQ(0, compressor.ProcessBlock(second.data(), 160, 1));
  // The second output is the first block, scaled up.
  EXPECT_GT(second[100], first[100]);

  // A steady block at the threshold settles to (1 / 0.1)^0.875, about 7.5.
  Compressor steady(8.0f, 1);
  const int16_t level = 3277;  // 0.1 of full scale
  std::vector<int16_t> x(160);
  double gain = 0;
  for (int b = 0; b < 300; ++b) {
    std::fill(x.begin(), x.end(), level);
    ASSERT_EQ(0, steady.ProcessBlock(x.data(), 160, 1));
    gain = double(x[80]) / level;
  }
  // The exponent is 1 - 1/8 for the ratio of 8. The output settles near 0.75 of full scale, so
  // clipping does not disturb the measured gain.
  EXPECT_NEAR(std::pow(10.0, 0.875), gain, 0.1);

  // A block longer than the arrays is left alone.
  std::vector<int16_t> long_block(481, 1000);
  EXPECT_EQ(-1, steady.ProcessBlock(long_block.data(), 481, 1));
  EXPECT_EQ(std::vector<int16_t>(481, 1000), long_block);
  std::vector<int16_t> wide(480, 3277);
  // 480 is the longest block accepted, here on a compressor that has so far run with 160.
  EXPECT_EQ(0, steady.ProcessBlock(wide.data(), 480, 1));
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

TEST(UniversalGainProcessor, WholeFrameWithTheMixerScale) {
  UniversalGainProcessor gain(2.0f);
  AudioFrame frame;
  frame.num_channels_ = 2;
  frame.length_per_channel_ = 160;
  for (int i = 0; i < 320; ++i) frame.samples_[i] = 1000;
  gain.ProcessAudioFrame(&frame);
  // x = 1000 * 2 * 1.1 / 32768, then the curve.
  const float x = 1000 * 2.0f * 1.1f / 32768.f;
  const float y = UniversalGainProcessor::SoftClip(x);
  const int want = int(y * 32767 + 0.5f);
  for (int i = 0; i < 320; ++i) EXPECT_NEAR(want, frame.samples_[i], 1) << i;
  EXPECT_GT(frame.samples_[0], 1000);
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

// Pinned on reference/hpf_reference.py, an integer model written from the
// filter's definition: a weighted checksum and samples of three stretches.
TEST(HighPassFilter, MatchesTheIntegerModel) {
  std::vector<int16_t> sig(4000);
  uint32_t seed = 777;
  for (int i = 0; i < 4000; ++i) {
    // A fixed generator in wrapping unsigned arithmetic gives the same input on every run.
    seed = (seed * 1103515245u + 12345u) & 0x7FFFFFFFu;
    int v = int((seed >> 8) & 0xFFFF) - 32768;
    // Stretches of 400 samples cycle through loud noise, quiet noise and a square wave. Plain C++
    // division would round toward zero: -1 / 64 is 0, while the floor is -1.
    if ((i / 400) % 3 == 1) v = v >= 0 ? v / 64 : -((-v + 63) / 64);  // floor division
    if ((i / 400) % 3 == 2) v = (i / 50) % 2 ? 20000 : -20000;
    sig[i] = int16_t(v);
  }
  struct Case {
    int rate;
    uint32_t checksum;
    int16_t head[12], mid[6], late[6];
  } cases[] = {
      {8000,
       4288797628u,
       {23790, -9180, 7498, -25838, -19239, 26095, 1035, 1319, -11571, 28189, -4161, -30024},
       {-21641, -32768, 5334, -22311, 843, -32768},
       {-32768, -11064, -15298, -32768, -19722, -30644}},
      {16000,
       310369747u,
       {25131, -8501, 8692, -26127, -20427, 26479, 1275, 1627, -11920, 29501, -3270, -30770},
       {-24606, -32768, -674, -30122, -7257, -32768},
       {-32768, -16414, -21950, -32768, -30545, -32768}},
  };
  for (const Case& c : cases) {
    HighPassFilterImpl::State state;
    HighPassFilterImpl::InitState(&state, c.rate);
    std::vector<int16_t> out = sig;
    // In-place filtering, hence a fresh copy of the signal and a fresh state for each rate.
    for (int i = 0; i < 4000; i += 80) HighPassFilterImpl::Filter(&state, &out[i], 80);
    uint32_t checksum = 0;
    // The weight i + 1 makes the sum depend on order, so swapped samples show. Negative samples
    // are sign-extended first, and the sum wraps modulo 2^32.
    for (int i = 0; i < 4000; ++i) checksum += uint32_t(i + 1) * uint32_t(int32_t(out[i]));
    EXPECT_EQ(c.checksum, checksum) << c.rate;
    for (int i = 0; i < 12; ++i) EXPECT_EQ(c.head[i], out[i]) << i;
    // Samples 1200 and 2400 each open a noise stretch right after a square wave, so these values
    // also depend on the state carried over. The entries of -32768 pin saturation at the lower
    // limit.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(c.mid[i], out[1200 + i]) << i;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(c.late[i], out[2400 + i]) << i;
  }
}

}  // namespace
}  // namespace TavixRTC
