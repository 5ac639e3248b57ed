// Half-band filters, the QMF band split, the fractional-rate converters and
// the fixed-ratio resampler.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "common_audio/resampler/include/resampler.h"
#include "common_audio/signal_processing/include/resample_by_2_internal.h"
#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "common_audio/tests/sine_fit.h"
#include "gtest/gtest.h"

namespace {

using TavixRTC::Resampler;

// ---- Converters of 10 ms blocks --------------------------------------------

struct Converter {
  const char* name;
  // Block sizes are samples per 10 ms, while the state and scratch sizes are counted in 32-bit
  // words.
  int in_rate, out_rate, block_in, block_out, state_words, scratch_words;
  // The arguments are input, output, state and scratch. The state must have gone through reset
  // first and then stay with one stream.
  std::function<void(const int16_t*, int16_t*, int32_t*, int32_t*)> run;
  std::function<void(int32_t*)> reset;
};

// State is deduced from both function pointers, so a run function paired with the reset of another
// converter does not compile. The wrappers hide the type behind int32_t pointers, which lets
// converters with different states share one list.
template <typename State>
Converter Make(const char* name, int in_rate, int out_rate, int block_in, int block_out,
               int scratch, void (*run)(const int16_t*, int16_t*, State*, int32_t*),
               void (*reset)(State*)) {
  return {name, in_rate, out_rate, block_in, block_out,
          static_cast<int>(sizeof(State) / sizeof(int32_t)), scratch,
          [run](const int16_t* in, int16_t* out, int32_t* st, int32_t* scratch) {
            run(in, out, reinterpret_cast<State*>(st), scratch);
          },
          [reset](int32_t* st) { reset(reinterpret_cast<State*>(st)); }};
}

// The rates called 22 here are exactly 22000 Hz, which makes a 10 ms block a whole 220 samples.
std::vector<Converter> AllConverters() {
  return {
      Make("48To16", 48000, 16000, 480, 160, kTavixRtcSpl_Scratch48khzTo16khz,
           TavixRtcSpl_Resample48khzTo16khz, TavixRtcSpl_ResetResample48khzTo16khz),
      Make("16To48", 16000, 48000, 160, 480, kTavixRtcSpl_Scratch16khzTo48khz,
           TavixRtcSpl_Resample16khzTo48khz, TavixRtcSpl_ResetResample16khzTo48khz),
      Make("48To8", 48000, 8000, 480, 80, kTavixRtcSpl_Scratch48khzTo8khz,
           TavixRtcSpl_Resample48khzTo8khz, TavixRtcSpl_ResetResample48khzTo8khz),
      Make("8To48", 8000, 48000, 80, 480, kTavixRtcSpl_Scratch8khzTo48khz,
           TavixRtcSpl_Resample8khzTo48khz, TavixRtcSpl_ResetResample8khzTo48khz),
      Make("22To16", 22000, 16000, 220, 160, kTavixRtcSpl_Scratch22khzTo16khz,
           TavixRtcSpl_Resample22khzTo16khz, TavixRtcSpl_ResetResample22khzTo16khz),
      Make("16To22", 16000, 22000, 160, 220, kTavixRtcSpl_Scratch16khzTo22khz,
           TavixRtcSpl_Resample16khzTo22khz, TavixRtcSpl_ResetResample16khzTo22khz),
      Make("22To8", 22000, 8000, 220, 80, kTavixRtcSpl_Scratch22khzTo8khz,
           TavixRtcSpl_Resample22khzTo8khz, TavixRtcSpl_ResetResample22khzTo8khz),
      Make("8To22", 8000, 22000, 80, 220, kTavixRtcSpl_Scratch8khzTo22khz,
           TavixRtcSpl_Resample8khzTo22khz, TavixRtcSpl_ResetResample8khzTo22khz),
  };
}

// Runs blocks of a signal through a converter with guard words around the
// scratch and output, so overruns show.
std::vector<int16_t> RunConverter(const Converter& c, const std::vector<int16_t>& in) {
  constexpr int32_t kGuard = 0x5A5A5A5A;
  // One extra word on each side holds the guard, so the converter is given the address of the
  // second word.
  std::vector<int32_t> state(c.state_words + 2, kGuard);
  std::vector<int32_t> scratch(c.scratch_words + 2, kGuard);
  // The state is still full of guard values at this point and would be heard as garbage without
  // the reset.
  c.reset(state.data() + 1);
  // An incomplete last block is dropped.
  const int blocks = static_cast<int>(in.size()) / c.block_in;
  std::vector<int16_t> out(blocks * c.block_out + 2, 0x5A5A);
  // State and scratch are shared by the whole run, but the converter relies on the state alone to
  // join the blocks.
  for (int b = 0; b < blocks; b++) {
    c.run(in.data() + b * c.block_in, out.data() + 1 + b * c.block_out, state.data() + 1,
          scratch.data() + 1);
  }
  // Checked once after the last block, which is enough because a damaged guard word is not
  // repaired in between.
  EXPECT_EQ(state.front(), kGuard) << c.name;
  EXPECT_EQ(state.back(), kGuard) << c.name;
  EXPECT_EQ(scratch.front(), kGuard) << c.name;
  EXPECT_EQ(scratch.back(), kGuard) << c.name;
  EXPECT_EQ(out.front(), 0x5A5A) << c.name;
  EXPECT_EQ(out.back(), 0x5A5A) << c.name;
  // Removes the two guard samples, leaving exactly blocks * block_out values.
  return std::vector<int16_t>(out.begin() + 1, out.end() - 1);
}

TEST(ConverterTest, SilenceStaysSilenceWithinTheirBuffers) {
  for (const Converter& c : AllConverters()) {
    // The guard checks in RunConverter run here too, so this also tests the declared sizes of
    // state and scratch.
    const std::vector<int16_t> out = RunConverter(c, std::vector<int16_t>(c.block_in * 5, 0));
    ASSERT_EQ(out.size(), static_cast<size_t>(c.block_out * 5)) << c.name;
    for (int16_t v : out) ASSERT_EQ(v, 0) << c.name;
  }
}

TEST(ConverterTest, PassbandSinesKeepTheirLevelAcrossBlocks) {
  for (const Converter& c : AllConverters()) {
    const double low_rate = std::min(c.in_rate, c.out_rate);
    // Taken relative to the lower rate, the tones stay below both Nyquist limits: for 48 to 16 kHz
    // they are 800, 3200 and 6400 Hz, against a limit of 8000.
    for (double f : {0.05 * low_rate, 0.2 * low_rate, 0.4 * low_rate}) {
      const std::vector<int16_t> in = test::Sine(c.block_in * 20, f, c.in_rate, 10000);
      const std::vector<int16_t> out = RunConverter(c, in);
      // Skip the filters' start-up; the fit spans many block boundaries, so a
      // state carried wrongly from block to block shows as distortion.
      const test::Fit fit = test::FitSine(out, c.block_out * 2, out.size(), f, c.out_rate);
      // A tenth of a decibel allows roughly 9886 to 10116 for an amplitude of 10000.
      EXPECT_NEAR(20 * std::log10(fit.amplitude / 10000), 0.0, 0.1) << c.name << " " << f;
      EXPECT_GT(fit.snr_db, 60.0) << c.name << " " << f;
    }
  }
}

TEST(ConverterTest, DownConvertersRejectWhatWouldAlias) {
  for (const Converter& c : AllConverters()) {
    // Raising the rate leaves no input band above the new Nyquist limit, so those converters have
    // nothing to reject here.
    if (c.out_rate > c.in_rate) continue;
    // Between 0.6 and 0.9 of the input's band above the new Nyquist rate.
    const double nyquist_out = c.out_rate / 2.0;
    const double nyquist_in = c.in_rate / 2.0;
    for (double frac : {0.65, 0.9}) {
      // For 48 to 16 kHz the limits are 8000 and 24000 Hz, which puts the tones at 18400 and 22400
      // Hz.
      const double f = nyquist_out + frac * (nyquist_in - nyquist_out);
      const std::vector<int16_t> in = test::Sine(c.block_in * 20, f, c.in_rate, 10000);
      const std::vector<int16_t> out = RunConverter(c, in);
      double power = 0;
      // The first two blocks are left out, since the start of the tone is a step that the filter
      // answers with a brief transient.
      for (size_t i = c.block_out * 2; i < out.size(); i++) power += out[i] * out[i];
      const double rms = std::sqrt(power / (out.size() - c.block_out * 2));
      // The reference is the RMS of the input sine, about 7071, so -70 dB leaves an RMS of some
      // 2.2 units. The tiny constant keeps the logarithm finite when the output is all zeros.
      EXPECT_LT(20 * std::log10(rms / (10000 / std::sqrt(2.0)) + 1e-12), -70.0)
          << c.name << " " << f;
    }
  }
}

// ---- Half-band filters and QMF --------------------------------------------------

TEST(HalfBandTest, FullScaleSettlesWithoutWrapping) {
  std::vector<int16_t> in(640, 32767), out(320);
  int32_t state[8] = {0};
  TavixRtcSpl_DownsampleBy2(in.data(), 640, out.data(), state);
  // The settled output must sit exactly at the maximum, so a gain slightly above one has to
  // saturate.
  for (int i = 200; i < 320; i++) ASSERT_EQ(out[i], 32767) << i;
  // Covers the start-up as well: a positive overshoot that wrapped would appear as a negative
  // sample.
  for (int16_t v : out) ASSERT_GE(v, 0);
  std::fill(in.begin(), in.end(), -32768);
  // Without this the filter would begin with the history of the positive run.
  std::memset(state, 0, sizeof(state));
  TavixRtcSpl_DownsampleBy2(in.data(), 640, out.data(), state);
  // The negative side may stop up to eight units short of -32768.
  for (int i = 200; i < 320; i++) ASSERT_LE(out[i], -32760) << i;
}

TEST(HalfBandTest, By2FiltersAreBlockInvariant) {
  const std::vector<int16_t> in = test::Sine(640, 900, 16000, 12000);
  std::vector<int16_t> whole(1280), split(1280);
  int32_t s1[8] = {0}, s2[8] = {0};
  TavixRtcSpl_UpsampleBy2(in.data(), 640, whole.data(), s1);
  // The same state goes through both calls. After 300 inputs the second part of the output begins
  // at 600.
  TavixRtcSpl_UpsampleBy2(in.data(), 300, split.data(), s2);
  TavixRtcSpl_UpsampleBy2(in.data() + 300, 340, split.data() + 600, s2);
  EXPECT_EQ(whole, split);

  std::vector<int16_t> dwhole(320), dsplit(320);
  std::memset(s1, 0, sizeof(s1));
  std::memset(s2, 0, sizeof(s2));
  TavixRtcSpl_DownsampleBy2(in.data(), 640, dwhole.data(), s1);
  // Both parts have even lengths, so no input pair is split: 100 samples give 50 outputs, where
  // the second call continues.
  TavixRtcSpl_DownsampleBy2(in.data(), 100, dsplit.data(), s2);
  TavixRtcSpl_DownsampleBy2(in.data() + 100, 540, dsplit.data() + 50, s2);
  EXPECT_EQ(dwhole, dsplit);
}

TEST(HalfBandTest, InternalStagesHonourTheirLengths) {
  // An odd length processes length / 2 outputs and leaves the next one alone.
  std::vector<int32_t> in(11, 5 << 15);
  int16_t out[6] = {0, 0, 0, 0, 0, 777};
  int32_t state[8] = {0};
  // Eleven inputs make five outputs, so the 777 in the sixth place must survive.
  TavixRtcSpl_DownBy2IntToShort(in.data(), 11, out, state);
  EXPECT_EQ(out[5], 777);

  // Zero in, zero state: zero out for every stage.
  const int16_t zeros16[16] = {0};
  const int32_t zeros32[16] = {0};
  int32_t o32[32];
  int16_t o16[32];
  int32_t st[16] = {0};
  // Takes the count as an argument because the stages differ: 16 inputs give 32 values when
  // upsampling but 16 from the low-pass stage.
  auto all_zero32 = [&](int n) {
    for (int i = 0; i < n; i++)
      if (o32[i] != 0) return false;
    return true;
  };
  TavixRtcSpl_UpBy2ShortToInt(zeros16, 16, o32, st);
  EXPECT_TRUE(all_zero32(32));
  // Each stage keeps its own kind of history in st, so it is cleared before the next one uses it.
  std::memset(st, 0, sizeof(st));
  TavixRtcSpl_LPBy2ShortToInt(zeros16, 16, o32, st);
  EXPECT_TRUE(all_zero32(16));
  std::memset(st, 0, sizeof(st));
  TavixRtcSpl_UpBy2IntToShort(zeros32, 16, o16, st);
  for (int i = 0; i < 32; i++) EXPECT_EQ(o16[i], 0);
}

TEST(QmfTest, SplitsBandsAndReconstructs) {
  // a1 and a2 belong to the analysis side, s1 and s2 to the synthesis side. The lambda captures
  // them by reference, so they persist across blocks and also across calls of run.
  int32_t a1[6] = {0}, a2[6] = {0}, s1[6] = {0}, s2[6] = {0};
  auto run = [&](double freq, std::vector<int16_t>* low, std::vector<int16_t>* high,
                 std::vector<int16_t>* rebuilt) {
    const std::vector<int16_t> in = test::Sine(320 * 10, freq, 32000, 8000);
    low->assign(160 * 10, 0);
    high->assign(160 * 10, 0);
    rebuilt->assign(320 * 10, 0);
    // Each pass splits 320 samples at 32 kHz into 160 per band at 16 kHz and joins them again at
    // once, so both directions run as streams.
    for (int b = 0; b < 10; b++) {
      TavixRtcSpl_AnalysisQMF(in.data() + 320 * b, low->data() + 160 * b, high->data() + 160 * b,
                              a1, a2);
      TavixRtcSpl_SynthesisQMF(low->data() + 160 * b, high->data() + 160 * b,
                               rebuilt->data() + 320 * b, s1, s2);
    }
  };
  std::vector<int16_t> low, high, rebuilt;
  run(2000, &low, &high, &rebuilt);
  // The low band keeps the tone's frequency at half the rate. Skipping 320 samples leaves out two
  // blocks of start-up.
  test::Fit lf = test::FitSine(low, 320, low.size(), 2000, 16000);
  EXPECT_NEAR(lf.amplitude, 8000, 400);
  EXPECT_GT(lf.snr_db, 30);
  double high_power = 0;
  for (size_t i = 320; i < high.size(); i++) high_power += high[i] * high[i];
  // The low-band tone has an RMS near 5657, so 100 means the high band is about 35 dB down.
  EXPECT_LT(std::sqrt(high_power / (high.size() - 320)), 100);
  // At 32 kHz the same two blocks are 640 samples. The rebuilt signal is judged by level and
  // distortion, not sample by sample, because the filters shift its phase.
  test::Fit rf = test::FitSine(rebuilt, 640, rebuilt.size(), 2000, 32000);
  EXPECT_NEAR(rf.amplitude, 8000, 200);
  EXPECT_GT(rf.snr_db, 35);

  // A 12 kHz tone lands in the high band, mirrored to 16 - 12 = 4 kHz.
  std::memset(a1, 0, sizeof(a1));
  std::memset(a2, 0, sizeof(a2));
  std::memset(s1, 0, sizeof(s1));
  std::memset(s2, 0, sizeof(s2));
  run(12000, &low, &high, &rebuilt);
  test::Fit hf = test::FitSine(high, 320, high.size(), 4000, 16000);
  EXPECT_NEAR(hf.amplitude, 8000, 400);
  rf = test::FitSine(rebuilt, 640, rebuilt.size(), 12000, 32000);
  EXPECT_NEAR(rf.amplitude, 8000, 200);
  EXPECT_GT(rf.snr_db, 35);

  // Equal bands have no difference: the even outputs, which come from the
  // difference branch, stay exactly zero while the odd ones carry the sum.
  int32_t e1[6] = {0}, e2[6] = {0};
  const std::vector<int16_t> band = test::Sine(160, 1000, 16000, 5000);
  int16_t merged[320];
  TavixRtcSpl_SynthesisQMF(band.data(), band.data(), merged, e1, e2);
  int odd_nonzero = 0;
  for (int k = 0; k < 160; k++) {
    ASSERT_EQ(merged[2 * k], 0) << k;
    odd_nonzero += merged[2 * k + 1] != 0;
  }
  // Guards against an all-zero result, which would pass the even-sample check without proving
  // anything.
  EXPECT_GT(odd_nonzero, 100);

  // Silence stays silence.
  int32_t z1[6] = {0}, z2[6] = {0};
  const int16_t zeros[320] = {0};
  int16_t l[160], h[160];
  TavixRtcSpl_AnalysisQMF(zeros, l, h, z1, z2);
  for (int i = 0; i < 160; i++) ASSERT_TRUE(l[i] == 0 && h[i] == 0);
}

// ---- The fixed-ratio resampler ----------------------------------------------

struct RatePair {
  // The mode is a label for the test name and marks the equal-rate pair as 0; the resampler is
  // given just the two rates.
  int mode, in_hz, out_hz;
};

// The rates are whole multiples of 1000 Hz, so 10 ms is a whole number of samples: 11000 Hz gives
// 110. The steepest ratio is mode 5, where 40 samples become 480.
const RatePair kPairs[] = {
    {0, 16000, 16000}, {1, 8000, 16000},  {2, 16000, 48000}, {3, 8000, 32000},
    {4, 8000, 48000},  {5, 4000, 48000},  {6, 32000, 48000}, {7, 8000, 44000},
    {8, 16000, 44000}, {9, 32000, 44000}, {10, 22000, 32000}, {11, 11000, 32000},
    {12, 32000, 16000}, {13, 48000, 16000}, {14, 32000, 8000}, {15, 48000, 8000},
    {16, 48000, 4000}, {17, 48000, 32000}, {18, 44000, 8000}, {19, 44000, 16000},
    {20, 44000, 32000},
};

class ResamplerPairTest : public ::testing::TestWithParam<RatePair> {};

// Pushes the signal in 10 ms blocks.
std::vector<int16_t> PushAll(Resampler* r, const std::vector<int16_t>& in, int block) {
  std::vector<int16_t> out;
  // Twelve times the block covers the largest ratio in the table, and 16 samples are to spare.
  std::vector<int16_t> buf(block * 12 + 16);
  // A tail shorter than one block is not pushed.
  for (size_t pos = 0; pos + block <= in.size(); pos += block) {
    int len = -1;
    EXPECT_EQ(r->Push(in.data() + pos, block, buf.data(), static_cast<int>(buf.size()), len), 0);
    out.insert(out.end(), buf.begin(), buf.begin() + len);
  }
  return out;
}

TEST_P(ResamplerPairTest, ConvertsTenMillisecondBlocks) {
  const RatePair p = GetParam();
  Resampler r;
  ASSERT_EQ(r.Reset(p.in_hz, p.out_hz, TavixRTC::kResamplerSynchronous), 0);
  const int block = p.in_hz / 100;
  const int out_block = p.out_hz / 100;

  // Length of the result of one block, and a too-small output buffer.
  std::vector<int16_t> in = test::Sine(block * 30, 0.1 * std::min(p.in_hz, p.out_hz), p.in_hz,
                                       9000);
  std::vector<int16_t> out(out_block);
  // Starting at -1 shows that Push really set the length.
  int len = -1;
  ASSERT_EQ(r.Push(in.data(), block, out.data(), out_block, len), 0);
  EXPECT_EQ(len, out_block);
  if (p.mode != 0) {
    EXPECT_EQ(r.Push(in.data(), block, out.data(), out_block - 1, len), -1);
  }

  // Passband level and distortion on a sine, in 10 ms blocks.
  r.Reset(p.in_hz, p.out_hz, TavixRTC::kResamplerSynchronous);
  // For 48 to 16 kHz this is 1600 Hz, well inside the band of both rates.
  const double f = 0.1 * std::min(p.in_hz, p.out_hz);
  const std::vector<int16_t> y = PushAll(&r, in, block);
  ASSERT_EQ(y.size(), static_cast<size_t>(out_block * 30));
  // Leaves out three blocks of start-up and fits the sine over the remaining 27.
  const test::Fit fit = test::FitSine(y, out_block * 3, y.size(), f, p.out_hz);
  EXPECT_NEAR(20 * std::log10(fit.amplitude / 9000), 0.0, 0.2);
  EXPECT_GT(fit.snr_db, 60.0);

  // One push of four blocks equals four pushes of one.
  Resampler joined(p.in_hz, p.out_hz, TavixRTC::kResamplerSynchronous);
  std::vector<int16_t> y4(out_block * 4 + 8);
  ASSERT_EQ(joined.Push(in.data(), block * 4, y4.data(), static_cast<int>(y4.size()), len), 0);
  ASSERT_EQ(len, out_block * 4);
  Resampler stepped(p.in_hz, p.out_hz, TavixRTC::kResamplerSynchronous);
  const std::vector<int16_t> ys =
      PushAll(&stepped, std::vector<int16_t>(in.begin(), in.begin() + 4 * block), block);
  EXPECT_EQ(std::vector<int16_t>(y4.begin(), y4.begin() + len), ys);

  // Downsampling rejects what would alias: a tone between the two Nyquist
  // rates (at 65 % of the way up) leaves next to nothing.
  if (p.out_hz < p.in_hz) {
    // For 48 to 16 kHz this gives 8000 + 0.65 * 16000 = 18400 Hz.
    const double f_stop = p.out_hz / 2.0 + 0.65 * (p.in_hz - p.out_hz) / 2.0;
    Resampler down(p.in_hz, p.out_hz, TavixRTC::kResamplerSynchronous);
    const std::vector<int16_t> z =
        PushAll(&down, test::Sine(block * 20, f_stop, p.in_hz, 9000), block);
    double power = 0;
    for (size_t i = out_block * 3; i < z.size(); i++) power += static_cast<double>(z[i]) * z[i];
    const double rms = std::sqrt(power / (z.size() - out_block * 3));
    // Against an input RMS of about 6364, -70 dB is close to 2 units.
    EXPECT_LT(20 * std::log10(rms / (9000 / std::sqrt(2.0)) + 1e-12), -70.0) << f_stop;
  }

  // Silence stays silence.
  Resampler quiet(p.in_hz, p.out_hz, TavixRTC::kResamplerSynchronous);
  for (int16_t v : PushAll(&quiet, std::vector<int16_t>(block * 5, 0), block)) ASSERT_EQ(v, 0);
}

TEST_P(ResamplerPairTest, StereoChannelsStayApart) {
  const RatePair p = GetParam();
  const int block = p.in_hz / 100;
  const double f = 0.1 * std::min(p.in_hz, p.out_hz);
  const std::vector<int16_t> left = test::Sine(block * 4, f, p.in_hz, 9000);
  std::vector<int16_t> stereo(block * 8, 0);
  // The samples are interleaved, left first. The right channel stays zero, so any leak from the
  // left shows at once.
  for (int i = 0; i < block * 4; i++) stereo[2 * i] = left[i];

  Resampler mono(p.in_hz, p.out_hz, TavixRTC::kResamplerSynchronous);
  Resampler both(p.in_hz, p.out_hz, TavixRTC::kResamplerSynchronousStereo);
  std::vector<int16_t> out_mono(p.out_hz / 100 * 4 + 8), out_stereo(p.out_hz / 100 * 8 + 16);
  int len_mono = 0, len_stereo = 0;
  ASSERT_EQ(mono.Push(left.data(), block * 4, out_mono.data(),
                      static_cast<int>(out_mono.size()), len_mono), 0);
  // Lengths count the values of both channels together, so stereo passes twice the mono length and
  // gets twice as many back.
  ASSERT_EQ(both.Push(stereo.data(), block * 8, out_stereo.data(),
                      static_cast<int>(out_stereo.size()), len_stereo), 0);
  ASSERT_EQ(len_stereo, 2 * len_mono);
  for (int i = 0; i < len_mono; i++) {
    // The left channel must match the mono result bit for bit, which shows that both go through
    // the same arithmetic.
    ASSERT_EQ(out_stereo[2 * i], out_mono[i]) << i;
    ASSERT_EQ(out_stereo[2 * i + 1], 0) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(AllRatios, ResamplerPairTest, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<RatePair>& info) {
                           // Gives names such as Mode13_48000To16000. Test names may hold just
                           // letters, digits and underscores here, and the mode keeps them unique.
                           return "Mode" + std::to_string(info.param.mode) + "_" +
                                  std::to_string(info.param.in_hz) + "To" +
                                  std::to_string(info.param.out_hz);
                         });

TEST(ResamplerTest, RefusesWhatItCannotDo) {
  Resampler r;
  int16_t in[960] = {0}, out[960];
  int len = 0;
  EXPECT_EQ(r.Push(in, 160, out, 960, len), -1);  // never reset
  EXPECT_EQ(r.Reset(44100, 16000, TavixRTC::kResamplerSynchronous), -1);  // 441:160
  // The failed reset has not made the object usable, so pushing is still refused.
  EXPECT_EQ(r.Push(in, 441, out, 960, len), -1);
  EXPECT_EQ(r.Reset(16000, 0, TavixRTC::kResamplerSynchronous), -1);
  EXPECT_EQ(r.Reset(16000, 8000, TavixRTC::kResamplerInvalid), -1);
  EXPECT_EQ(r.Reset(44000, 16000, TavixRTC::kResamplerSynchronous), 0);  // 11:4
  // Two units of 220 samples go in, and 440 * 4 / 11 = 160 come out.
  EXPECT_EQ(r.Push(in, 440, out, 960, len), 0);
  EXPECT_EQ(len, 160);
  EXPECT_EQ(r.Push(in, 221, out, 960, len), -1);  // not a multiple of 220

  ASSERT_EQ(r.Reset(48000, 16000, TavixRTC::kResamplerSynchronous), 0);
  // First one input sample short of a 480 block, then one output sample short of the 160 needed;
  // both are errors rather than partial results.
  EXPECT_EQ(r.Push(in, 479, out, 960, len), -1);
  EXPECT_EQ(r.Push(in, 480, out, 159, len), -1);
  EXPECT_EQ(r.Push(in, 960, out, 960, len), 0);
  EXPECT_EQ(len, 320);

  ASSERT_EQ(r.Reset(32000, 16000, TavixRTC::kResamplerSynchronous), 0);  // 2:1, any length
  // This ratio needs just an even count, so 38 samples are accepted although they are far from a
  // 10 ms block.
  EXPECT_EQ(r.Push(in, 38, out, 960, len), 0);
  EXPECT_EQ(len, 19);

  ASSERT_EQ(r.Reset(48000, 16000, TavixRTC::kResamplerAsynchronous), 0);
  // The reset succeeds, but an asynchronous object takes its data through Insert and Pull, not
  // Push.
  EXPECT_EQ(r.Push(in, 480, out, 960, len), -1);

  ASSERT_EQ(r.Reset(48000, 16000, TavixRTC::kResamplerSynchronousStereo), 0);
  // The 960 values are 480 per channel, giving 160 each or 320 together; room for 319 is therefore
  // one short.
  EXPECT_EQ(r.Push(in, 960, out, 960, len), 0);
  EXPECT_EQ(len, 320);
  EXPECT_EQ(r.Push(in, 960, out, 319, len), -1);
}

TEST(ResamplerTest, EqualRatesCopy) {
  Resampler r(16000, 16000, TavixRTC::kResamplerSynchronous);
  // A length of 163 is no multiple of 10 ms, so this also shows that copying has no block size to
  // respect.
  const std::vector<int16_t> in = test::Sine(163, 440, 16000, 3000);
  std::vector<int16_t> out(163);
  int len = 0;
  ASSERT_EQ(r.Push(in.data(), 163, out.data(), 163, len), 0);
  EXPECT_EQ(len, 163);
  EXPECT_EQ(out, in);
}

TEST(ResamplerTest, ResetIfNeededKeepsTheStreamGoing) {
  const std::vector<int16_t> in = test::Sine(880, 1000, 44000, 8000);
  Resampler a(44000, 16000, TavixRTC::kResamplerSynchronous);
  Resampler b(44000, 16000, TavixRTC::kResamplerSynchronous);
  int16_t oa[320], ob[320];
  int la = 0, lb = 0;
  // Both objects get the same first 10 ms, so they hold equal history before one of them sees
  // ResetIfNeeded.
  ASSERT_EQ(a.Push(in.data(), 440, oa, 320, la), 0);
  ASSERT_EQ(b.Push(in.data(), 440, ob, 320, lb), 0);
  // 44100 counts as 44 kHz: the state is kept, so the streams stay equal.
  ASSERT_EQ(b.ResetIfNeeded(44100, 16000, TavixRTC::kResamplerSynchronous), 0);
  ASSERT_EQ(a.Push(in.data() + 440, 440, oa + 160, 160, la), 0);
  ASSERT_EQ(b.Push(in.data() + 440, 440, ob + 160, 160, lb), 0);
  // The comparison covers both halves; a reset in b would change the second one, which depends on
  // the earlier samples.
  EXPECT_EQ(std::memcmp(oa, ob, sizeof(oa)), 0);
  // A changed type resets: b behaves like a fresh stereo resampler.
  ASSERT_EQ(b.ResetIfNeeded(44000, 16000, TavixRTC::kResamplerSynchronousStereo), 0);
  Resampler fresh(44000, 16000, TavixRTC::kResamplerSynchronousStereo);
  int16_t of[320];
  // The 880 values are now read as 440 stereo pairs, giving 160 pairs or 320 values. What they
  // contain does not matter, since both objects get the same.
  ASSERT_EQ(b.Push(in.data(), 880, ob, 320, lb), 0);
  ASSERT_EQ(fresh.Push(in.data(), 880, of, 320, la), 0);
  EXPECT_EQ(std::memcmp(ob, of, sizeof(of)), 0);
}

TEST(ResamplerTest, AsynchronousInsertAndPull) {
  Resampler r(48000, 16000, TavixRTC::kResamplerAsynchronous);
  std::vector<int16_t> in = test::Sine(960, 500, 48000, 5000);
  int16_t out[320];
  int len = 0;
  // Nothing has been inserted yet, so even a single sample cannot be pulled.
  EXPECT_EQ(r.Pull(out, 1, len), -1);
  ASSERT_EQ(r.Insert(in.data(), 300), 0);  // less than 10 ms: nothing converted yet
  EXPECT_EQ(r.Pull(out, 1, len), -1);
  // The remaining 300 samples and these 660 make 960, exactly two blocks of 480, and so 320 output
  // samples.
  ASSERT_EQ(r.Insert(in.data() + 300, 660), 0);
  ASSERT_EQ(r.Pull(out, 320, len), 0);
  EXPECT_EQ(len, 320);
  // The previous call emptied the output, so pulling fails again.
  EXPECT_EQ(r.Pull(out, 1, len), -1);

  Resampler sync(48000, 16000, TavixRTC::kResamplerSynchronous);
  int16_t ref[320];
  ASSERT_EQ(sync.Push(in.data(), 960, ref, 320, len), 0);
  // The uneven inserts of 300 and 660 must leave no trace compared with one synchronous push of
  // the same data.
  EXPECT_EQ(std::memcmp(out, ref, sizeof(ref)), 0);
  // The refusal works both ways: a synchronous object does not accept Insert.
  EXPECT_EQ(sync.Insert(in.data(), 480), -1);
}

}  // namespace
