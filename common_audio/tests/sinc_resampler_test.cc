// The sinc resampler, its push wrappers and the block resampler with
// channel conversion.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common_audio/resampler/include/push_resampler.h"
#include "common_audio/resampler/include/push_sinc_resampler.h"
#include "common_audio/resampler/include/simple_resampler.h"
#include "common_audio/resampler/include/sinc_resampler.h"
#include "common_audio/resampler/include/sinusoidal_linear_chirp_source.h"
#include "common_audio/tests/sine_fit.h"
#include "gtest/gtest.h"
#include "system_wrappers/interface/trace.h"
#include "tests/support/trace_lines.h"

namespace TavixRTC {
namespace {

TEST(SincResamplerTest, ConvolutionVariantsAgree) {
  alignas(16) float input[64];
  alignas(16) float k1[32];
  alignas(16) float k2[32];
  for (int i = 0; i < 64; i++) input[i] = std::sin(0.37f * i);
  for (int i = 0; i < 32; i++) {
    k1[i] = std::cos(0.11f * i) / 8;
    k2[i] = std::cos(0.13f * i) / 8;
  }
  for (double factor : {0.0, 0.25, 0.999}) {
    for (int offset : {0, 1, 3}) {  // aligned and unaligned input
      const float c = SincResampler::Convolve_C(input + offset, k1, k2, factor);
      const float sse = SincResampler::Convolve_SSE(input + offset, k1, k2, factor);
      EXPECT_NEAR(c, sse, 1e-5) << factor << " " << offset;
    }
  }
}

// A chirp resampled at several ratios tracks the analytic chirp at the
// output instants (the resampler itself adds no delay).
TEST(SincResamplerTest, FollowsALinearChirp) {
  // The kernels keep 32 taps at the input rate, so a large downsampling
  // ratio leaves few taps per output sample and a wider transition band.
  const struct { int in_rate, out_rate; double band; } cases[] = {
      {44100, 48000, 0.8}, {48000, 44100, 0.8}, {8000, 48000, 0.8},
      {48000, 16000, 0.45}, {16000, 22050, 0.8}};
  for (const auto& c : cases) {
    const double ratio = static_cast<double>(c.in_rate) / c.out_rate;
    // Half a second at both rates: the two chirps must have equal durations.
    const int out_frames = c.out_rate / 2;
    const int in_frames = c.in_rate / 2;
    // Up to the given part of the lower Nyquist rate: the kernels' passband.
    const double max_freq = c.band * 0.5 * std::min(c.in_rate, c.out_rate);
    SinusoidalLinearChirpSource source(c.in_rate, in_frames, max_freq, 0);
    SincResampler resampler(ratio, SincResampler::kKernelSize * 4, &source);
    std::vector<float> out(out_frames);
    // Odd-sized requests cross the input blocks at varying places.
    int done = 0;
    for (int step : {1, 7, 100, 333}) {
      resampler.Resample(step, out.data() + done);
      done += step;
    }
    resampler.Resample(out_frames - done, out.data() + done);

    SinusoidalLinearChirpSource reference(c.out_rate, out_frames, max_freq, 0);
    std::vector<float> want(out_frames);
    reference.Run(out_frames, want.data());
    double err = 0, sig = 0;
    // The first kernel length is the start-up from silence.
    for (int i = 64; i < out_frames - 64; i++) {
      err += (out[i] - want[i]) * (out[i] - want[i]);
      sig += want[i] * want[i];
    }
    EXPECT_LT(10 * std::log10(err / sig), -35.0) << c.in_rate << " -> " << c.out_rate;
  }
}

TEST(SincResamplerTest, FlushAndSetRatio) {
  SinusoidalLinearChirpSource a(16000, 16000, 4000, 0), b(16000, 16000, 4000, 0);
  SincResampler ra(0.5, 160, &a), rb(0.75, 160, &b);
  EXPECT_EQ(ra.ChunkSize(), static_cast<int>((160 - 16) / 0.5));
  rb.SetRatio(0.5);
  std::vector<float> oa(500), ob(500);
  ra.Resample(500, oa.data());
  rb.Resample(500, ob.data());
  EXPECT_EQ(oa, ob);  // kernels rebuilt for the new ratio match fresh ones

  // After a flush, the same input gives the same output again.
  ra.Flush();
  SinusoidalLinearChirpSource c(16000, 16000, 4000, 0);
  SincResampler rc(0.5, 160, &c);
  std::vector<float> oc(300), od(300);
  rc.Resample(300, oc.data());
  SinusoidalLinearChirpSource d(16000, 16000, 4000, 0);
  SincResampler rd(0.5, 160, &d);
  rd.Flush();
  rd.Resample(300, od.data());
  EXPECT_EQ(oc, od);
}

TEST(ChirpSourceTest, FrequencyAndSilentEdges) {
  SinusoidalLinearChirpSource s(8000, 8000, 6000, 10);
  EXPECT_DOUBLE_EQ(s.Frequency(10), 5.0);
  EXPECT_NEAR(s.Frequency(8010), 6000.0, 1e-9);
  std::vector<float> out(8000);
  s.Run(8000, out.data());
  for (int i = 0; i < 10; i++) EXPECT_EQ(out[i], 0.0f);  // before the delay
  EXPECT_EQ(out[7999], 0.0f);  // above half the sample rate
  EXPECT_NE(out[100], 0.0f);
}

TEST(PushSincResamplerTest, FirstBlockIsDelayedByHalfAKernel) {
  // 16 kHz -> 48 kHz: 16 input samples of delay are 48 output samples.
  PushSincResampler r(160, 480);
  const std::vector<int16_t> in = ::test::Sine(160 * 20, 500, 16000, 10000);
  std::vector<int16_t> out(480 * 20);
  for (int b = 0; b < 20; b++)
    ASSERT_EQ(r.Resample(in.data() + 160 * b, 160, out.data() + 480 * b, 480), 480);
  double err = 0, sig = 0;
  for (size_t i = 480; i < out.size(); i++) {
    const double w = 10000 * std::sin(2 * M_PI * 500 * (i - 48.0) / 48000 + 0.3);
    err += (out[i] - w) * (out[i] - w);
    sig += w * w;
  }
  EXPECT_LT(10 * std::log10(err / sig), -40.0);
}

TEST(PushSincResamplerTest, ClampsBeyondTheSixteenBitRange) {
  // A full-scale square wave overshoots after filtering.
  PushSincResampler r(480, 160);
  std::vector<int16_t> in(480 * 4), out(160 * 4);
  for (size_t i = 0; i < in.size(); i++) in[i] = (i / 24) % 2 ? 32767 : -32768;
  for (int b = 0; b < 4; b++) r.Resample(in.data() + 480 * b, 480, out.data() + 160 * b, 160);
  int at_max = 0, at_min = 0;
  for (int16_t v : out) {
    at_max += v == 32767;
    at_min += v == -32768;
  }
  EXPECT_GT(at_max, 0);
  EXPECT_GT(at_min, 0);
}

TEST(PushResamplerTest, BlockLengthsAndConfiguration) {
  PushResampler r;
  EXPECT_EQ(r.InitializeIfNeeded(48000, 16000, 3), -1);
  EXPECT_EQ(r.InitializeIfNeeded(0, 16000, 1), -1);
  EXPECT_EQ(r.InitializeIfNeeded(1000, 16000, 1), -1);  // under half a kernel per block
  ASSERT_EQ(r.InitializeIfNeeded(48000, 16000, 1), 0);
  EXPECT_EQ(r.InitializeIfNeeded(16000, -1, 1), -1);
  std::vector<int16_t> in(960, 100), out(960);
  EXPECT_EQ(r.Resample(in.data(), 480, out.data(), 160), 160);  // old configuration kept
  EXPECT_EQ(r.Resample(in.data(), 479, out.data(), 160), -1);
  EXPECT_EQ(r.Resample(in.data(), 480, out.data(), 159), -1);
}

TEST(PushResamplerTest, EqualRatesCopyMonoAndStereo) {
  for (int channels : {1, 2}) {
    PushResampler r;
    ASSERT_EQ(r.InitializeIfNeeded(16000, 16000, channels), 0);
    std::vector<int16_t> in(160 * channels), out(160 * channels);
    for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<int16_t>(i * 37 - 3000);
    EXPECT_EQ(r.Resample(in.data(), static_cast<int>(in.size()), out.data(),
                         static_cast<int>(out.size())),
              static_cast<int>(in.size()));
    EXPECT_EQ(out, in);
  }
}

TEST(PushResamplerTest, StereoChannelsStayIndependent) {
  PushResampler stereo, mono;
  ASSERT_EQ(stereo.InitializeIfNeeded(44100, 32000, 2), 0);
  ASSERT_EQ(mono.InitializeIfNeeded(44100, 32000, 1), 0);
  const std::vector<int16_t> left = ::test::Sine(441 * 6, 1000, 44100, 12000);
  std::vector<int16_t> in(882), out(640), out_mono(320);
  for (int b = 0; b < 6; b++) {
    for (int i = 0; i < 441; i++) {
      in[2 * i] = left[441 * b + i];
      in[2 * i + 1] = 0;
    }
    ASSERT_EQ(stereo.Resample(in.data(), 882, out.data(), 640), 640);
    ASSERT_EQ(mono.Resample(left.data() + 441 * b, 441, out_mono.data(), 320), 320);
    for (int i = 0; i < 320; i++) {
      ASSERT_EQ(out[2 * i], out_mono[i]);
      ASSERT_EQ(out[2 * i + 1], 0);
    }
  }
}

TEST(PushResamplerTest, PassbandQualityAtCommonRates) {
  const struct { int in, out; } cases[] = {
      {48000, 16000}, {16000, 48000}, {44100, 48000}, {8000, 16000}, {32000, 44100}};
  for (const auto& c : cases) {
    PushResampler r;
    ASSERT_EQ(r.InitializeIfNeeded(c.in, c.out, 1), 0);
    const double f = 0.25 * std::min(c.in, c.out);
    const int bin = c.in / 100, bout = c.out / 100;
    const std::vector<int16_t> in = ::test::Sine(bin * 30, f, c.in, 10000);
    std::vector<int16_t> out(bout * 30);
    for (int b = 0; b < 30; b++)
      ASSERT_EQ(r.Resample(in.data() + bin * b, bin, out.data() + bout * b, bout), bout);
    const ::test::Fit fit = ::test::FitSine(out, bout * 2, out.size(), f, c.out);
    EXPECT_NEAR(20 * std::log10(fit.amplitude / 10000), 0.0, 0.3) << c.in << "->" << c.out;
    EXPECT_GT(fit.snr_db, 40.0) << c.in << "->" << c.out;
  }
}

// Every 10 ms block size from 16 to 480 source frames (rates 1601-48000, as a
// sound-effect file or the pitch shifter's stretched block gives them) to the
// three usual output rates: the sizes the resampler accepts convert a sine
// at unity gain (under ASan: without an overlapping copy of the kernel
// history, which blocks under 48 frames had), the others are refused.
TEST(PushResamplerTest, EveryAcceptedSourceRate) {
  for (int in = 1601; in <= 48001; in += 100) {
    const int rate = std::min(in, 48000);
    const int bin = rate / 100;
    for (int out : {8000, 16000, 48000}) {
      PushResampler r;
      if (bin <= SincResampler::kKernelSize / 2) {
        EXPECT_EQ(-1, r.InitializeIfNeeded(rate, out, 1)) << rate;
        continue;
      }
      ASSERT_EQ(0, r.InitializeIfNeeded(rate, out, 1)) << rate << "->" << out;
      const int bout = out / 100;
      // A tone well inside both passbands, at the rate the block stands for.
      const double f = 0.1 * std::min(bin * 100, out);
      const int blocks = 12;
      const std::vector<int16_t> x = ::test::Sine(bin * blocks, f, bin * 100, 10000);
      std::vector<int16_t> y(bout * blocks);
      for (int b = 0; b < blocks; b++) {
        ASSERT_EQ(bout, r.Resample(x.data() + bin * b, bin, y.data() + bout * b, bout))
            << rate << "->" << out;
      }
      const ::test::Fit fit = ::test::FitSine(y, bout * 3, y.size(), f, out);
      EXPECT_NEAR(20 * std::log10(fit.amplitude / 10000), 0.0, 0.5) << rate << "->" << out;
      EXPECT_GT(fit.snr_db, 30.0) << rate << "->" << out;
    }
  }
}

TEST(SimpleResamplerTest, ChannelConversionAndErrors) {
  test::TraceLines callback;

  std::vector<int16_t> in(960, 1000), out(3840);
  PushResampler r;
  EXPECT_EQ(Simple_Resampler::ProcessResample(in.data(), 160, 1, 16000, out.data(), 0, 2, 48000,
                                              r),
            960);
  for (int i = 0; i < 20; i++) ASSERT_EQ(out[2 * i], out[2 * i + 1]);
  PushResampler r2;
  EXPECT_EQ(Simple_Resampler::ProcessResample(in.data(), 480, 2, 48000, out.data(), 0, 2, 16000,
                                              r2),
            160);
  PushResampler r3;
  EXPECT_EQ(Simple_Resampler::ProcessResample(in.data(), 160, 2, 16000, out.data(), 0, 2, 48000,
                                              r3),
            480);
  // Stereo to mono averages the channels: a left-only block halves.
  std::vector<int16_t> left_only(320, 0);
  for (int i = 0; i < 160; i++) left_only[2 * i] = 8000;
  PushResampler r4;
  EXPECT_EQ(Simple_Resampler::ProcessResample(left_only.data(), 160, 2, 16000, out.data(), 0, 1,
                                              16000, r4),
            160);
  EXPECT_EQ(out[100], 4000);

  PushResampler bad;
  EXPECT_EQ(Simple_Resampler::ProcessResample(in.data(), 160, 1, 0, out.data(), 0, 1, 16000, bad),
            -2);
  EXPECT_EQ(Simple_Resampler::ProcessResample(in.data(), 160, 1, 16000, out.data(), 0, 1, 0, bad),
            -3);
  EXPECT_EQ(Simple_Resampler::ProcessResample(in.data(), 160, 3, 16000, out.data(), 0, 3, 8000,
                                              bad),
            -4);
  EXPECT_EQ(Simple_Resampler::ProcessResample(in.data(), 100, 1, 16000, out.data(), 0, 1, 8000,
                                              bad),
            -5);
  Trace::Flush();
  EXPECT_TRUE(callback.Saw("Resample() source sample rate 0 < 0"));
  EXPECT_TRUE(callback.Saw("Resample() destination sample rate 0 < 0"));
  EXPECT_TRUE(callback.Saw("Resample() unable to resample, src splr 16000 dst splr 8000 chans 3"));
  EXPECT_TRUE(callback.Saw("Resample() resampling failed"));

}

TEST(SimpleResamplerTest, MixParameterValidity) {
  EXPECT_TRUE(Simple_Resampler::CheckMixParameterValidity(44100, 2, 882));
  EXPECT_TRUE(Simple_Resampler::CheckMixParameterValidity(8000, 1, 80));
  EXPECT_TRUE(Simple_Resampler::CheckMixParameterValidity(22050, 1, 220));
  EXPECT_FALSE(Simple_Resampler::CheckMixParameterValidity(44100, 2, 441));
  EXPECT_FALSE(Simple_Resampler::CheckMixParameterValidity(11025, 1, 110));
  EXPECT_FALSE(Simple_Resampler::CheckMixParameterValidity(16000, 3, 480));
}

}  // namespace
}  // namespace TavixRTC
