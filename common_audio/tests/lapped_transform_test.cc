// Blocks, windows and spectra of the lapped transform, against scipy's window,
// numpy's FFT and a test-side inverse that must give the stream back.
#include "common_audio/lapped_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "common_audio/blocker.h"
#include "common_audio/real_fourier.h"
#include "common_audio/tests/lapped_golden.h"
#include "common_audio/window_generator.h"
#include "tests/support/test_data.h"

namespace TavixRTC {
namespace {

TEST(RealFourier, OrdersAndLengths) {
  struct Case {
    size_t length;
    int order;
  } cases[] = {{1, 0}, {2, 1}, {3, 2}, {128, 7}, {129, 8}, {256, 8}, {257, 9}};
  for (const Case& c : cases) EXPECT_EQ(c.order, RealFourier::FftOrder(c.length)) << c.length;
  EXPECT_EQ(129U, RealFourier::ComplexLength(8));
  EXPECT_EQ(256U, RealFourier::FftLength(8));
  EXPECT_EQ(1U, RealFourier::ComplexLength(0));
}

TEST(RealFourier, BuffersAreAligned) {
  auto real = RealFourier::AllocRealBuffer(100);
  auto cplx = RealFourier::AllocCplxBuffer(51);
  EXPECT_EQ(0U, reinterpret_cast<uintptr_t>(real.get()) % RealFourier::kFftBufferAlignment);
  EXPECT_EQ(0U, reinterpret_cast<uintptr_t>(cplx.get()) % RealFourier::kFftBufferAlignment);
}

TEST(RealFourier, ConstantGivesOnlyDc) {
  auto fft = RealFourier::Create(8);
  std::vector<float> ones(256, 1.0f);
  std::vector<std::complex<float>> out(129);
  fft->Forward(ones.data(), out.data());
  EXPECT_FLOAT_EQ(256.0f, out[0].real());
  EXPECT_EQ(0.0f, out[0].imag());
  for (size_t k = 1; k < out.size(); ++k) {
    EXPECT_NEAR(0.0f, std::abs(out[k]), 1e-4) << k;
  }
}

TEST(RealFourier, ForwardEqualsNumpyAndInverseUndoesIt) {
  auto fft = RealFourier::Create(8);
  std::vector<std::complex<float>> out(129);
  fft->Forward(lapped_golden::kBlock, out.data());
  for (size_t k = 0; k < out.size(); ++k) {
    EXPECT_NEAR(lapped_golden::kSpectrum[2 * k], out[k].real(), 1e-4) << k;
    EXPECT_NEAR(lapped_golden::kSpectrum[2 * k + 1], out[k].imag(), 1e-4) << k;
  }
  std::vector<float> back(256);
  fft->Inverse(out.data(), back.data());
  for (size_t i = 0; i < back.size(); ++i) EXPECT_NEAR(lapped_golden::kBlock[i], back[i], 1e-6);
}

TEST(RealFourier, SingleSampleIsItsOwnSpectrum) {
  auto fft = RealFourier::Create(0);
  const float x = 0.25f;
  std::complex<float> out;
  fft->Forward(&x, &out);
  EXPECT_EQ(std::complex<float>(0.25f, 0.0f), out);
  float back = 0;
  fft->Inverse(&out, &back);
  EXPECT_EQ(0.25f, back);
}

TEST(WindowGenerator, KaiserBesselDerivedMatchesScipyAndIsPowerComplementary) {
  std::vector<float> w(256);
  WindowGenerator::KaiserBesselDerived(1.5f, w.size(), w.data());
  double worst = 0;
  for (size_t i = 0; i < 256; ++i) worst = std::max(worst, double(std::fabs(w[i] - lapped_golden::kKbd256[i])));
  printf("largest difference to scipy's window: %.2e\n", worst);
  EXPECT_LT(worst, 1e-5);
  for (size_t i = 0; i < 128; ++i) {
    EXPECT_EQ(w[i], w[255 - i]) << i;
    EXPECT_NEAR(1.0, w[i] * w[i] + w[i + 128] * w[i + 128], 1e-6) << i;
  }
}

TEST(WindowGenerator, OddKaiserBesselDerivedIsSymmetricAndHanningEndsAtZero) {
  std::vector<float> w(5);
  WindowGenerator::KaiserBesselDerived(2.0f, w.size(), w.data());
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(w[i], w[4 - i]);
    EXPECT_GT(w[i], 0.0f);
    EXPECT_LE(w[i], 1.0f);
  }
  std::vector<float> h(9);
  WindowGenerator::Hanning(9, h.data());
  EXPECT_NEAR(0.0f, h[0], 1e-7);
  EXPECT_NEAR(0.0f, h[8], 1e-7);
  EXPECT_NEAR(1.0f, h[4], 1e-7);
  EXPECT_NEAR(0.5f, h[2], 1e-7);
}

// Keeps every block it is given.
class RecordingBlocks : public BlockerCallback {
 public:
  void ProcessBlock(const float* const* input, size_t num_frames, size_t num_input_channels,
                    size_t, float* const*) override {
    std::vector<std::vector<float>> block;
    for (size_t c = 0; c < num_input_channels; ++c)
      block.emplace_back(input[c], input[c] + num_frames);
    blocks.push_back(block);
  }
  std::vector<std::vector<std::vector<float>>> blocks;
};

TEST(Blocker, FiveBlocksInFourChunksStartingBehindTheDelay) {
  std::vector<float> ones(256, 1.0f);
  RecordingBlocks record;
  Blocker blocker(160, 256, 2, 1, ones.data(), 128, &record);
  EXPECT_EQ(224U, blocker.initial_delay());
  std::vector<float> a(160), b(160), out(160, -7.0f);
  size_t n = 0;
  std::vector<size_t> calls;
  for (int chunk = 0; chunk < 8; ++chunk) {
    for (size_t i = 0; i < 160; ++i, ++n) {
      a[i] = float(n + 1);
      b[i] = -float(n + 1);
    }
    const float* in[] = {a.data(), b.data()};
    float* o[] = {out.data()};
    const size_t before = record.blocks.size();
    blocker.ProcessChunk(in, 160, 2, 1, o);
    calls.push_back(record.blocks.size() - before);
  }
  EXPECT_EQ((std::vector<size_t>{2, 1, 1, 1, 2, 1, 1, 1}), calls);
  const auto& first = record.blocks[0];
  for (size_t i = 0; i < 224; ++i) ASSERT_EQ(0.0f, first[0][i]) << i;
  for (size_t i = 224; i < 256; ++i) {
    EXPECT_EQ(float(i - 224 + 1), first[0][i]);
    EXPECT_EQ(-float(i - 224 + 1), first[1][i]);
  }
  // Every later block starts one shift further into the stream.
  for (size_t k = 1; k < record.blocks.size(); ++k) {
    const long start = -224 + 128 * long(k);
    for (size_t i = 0; i < 256; ++i) {
      const long t = start + long(i);
      ASSERT_EQ(t < 0 ? 0.0f : float(t + 1), record.blocks[k][0][i]) << k << " " << i;
    }
  }
  for (float v : out) EXPECT_EQ(-7.0f, v);  // no output is assembled
}

TEST(Blocker, WindowMultipliesEveryChannel) {
  std::vector<float> ramp(8);
  for (size_t i = 0; i < 8; ++i) ramp[i] = float(i) / 8;
  RecordingBlocks record;
  Blocker blocker(8, 8, 1, 1, ramp.data(), 8, &record);
  EXPECT_EQ(0U, blocker.initial_delay());
  std::vector<float> x(8, 2.0f);
  const float* in[] = {x.data()};
  blocker.ProcessChunk(in, 8, 1, 1, nullptr);
  ASSERT_EQ(1U, record.blocks.size());
  for (size_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(2.0f * ramp[i], record.blocks[0][0][i]);
}

// Inverts each spectrum, windows it again and overlap-adds: with a window whose
// halves are power complementary the stream must come back.
class OverlapAdd : public LappedTransform::Callback {
 public:
  OverlapAdd(const float* window, size_t block, size_t shift, long first_start)
      : window_(window, window + block), fft_(RealFourier::Create(RealFourier::FftOrder(block))),
        shift_(shift), start_(first_start) {}
  void ProcessAudioBlock(const std::complex<float>* const* in_block, size_t, size_t, size_t,
                         std::complex<float>* const*) override {
    std::vector<float> time(window_.size());
    fft_->Inverse(in_block[0], time.data());
    for (size_t i = 0; i < time.size(); ++i) {
      const long t = start_ + long(i);
      if (t < 0) continue;
      if (size_t(t) >= sum.size()) sum.resize(t + 1, 0.0);
      sum[t] += double(time[i]) * window_[i];
    }
    start_ += long(shift_);
    covered_to = start_;  // samples before the next block's start are complete
  }
  std::vector<double> sum;
  long covered_to = 0;

 private:
  std::vector<float> window_;
  std::unique_ptr<RealFourier> fft_;
  size_t shift_;
  long start_;
};

TEST(LappedTransform, InvertingEveryBlockGivesSpeechBackBehindTheDelay) {
  kolvane::test::Wav wav;
  ASSERT_TRUE(kolvane::test::ReadWav(kolvane::test::SpeechFile("en_male_16k.wav"), &wav));
  const size_t total = std::min<size_t>(wav.samples.size(), 10 * 16000) / 160 * 160;
  std::vector<float> speech(total);
  for (size_t i = 0; i < total; ++i) speech[i] = wav.samples[i] / 32768.0f;

  std::vector<float> window(256);
  WindowGenerator::KaiserBesselDerived(1.5f, 256, window.data());
  OverlapAdd inverse(window.data(), 256, 128, -224);
  LappedTransform transform(1, 1, 160, window.data(), 256, 128, &inverse);
  EXPECT_EQ(224U, transform.initial_delay());

  std::vector<float> chunk(160);
  for (size_t at = 0; at < total; at += 160) {
    std::copy(speech.begin() + at, speech.begin() + at + 160, chunk.begin());
    const float* in[] = {chunk.data()};
    float* out[] = {chunk.data()};
    transform.ProcessChunk(in, out);
    for (size_t i = 0; i < 160; ++i) ASSERT_EQ(speech[at + i], chunk[i]) << "the chunk passes unchanged";
  }
  // The first block's start lies 224 samples before the stream, so a sample is
  // complete once the block after it has been given: 224 samples late.
  ASSERT_GT(inverse.covered_to, long(total) - 256);
  double worst = 0;
  for (long t = 0; t < inverse.covered_to; ++t)
    worst = std::max(worst, std::fabs(inverse.sum[t] - speech[t]));
  printf("%ld samples rebuilt, largest error %.2e\n", inverse.covered_to, worst);
  EXPECT_LT(worst, 1e-5);
}

TEST(LappedTransformDeathTest, RefusesWhatItCannotTransform) {
  std::vector<float> window(256, 1.0f);
  OverlapAdd sink(window.data(), 256, 128, 0);
  EXPECT_DEATH(LappedTransform(1, 1, 160, window.data(), 200, 100, &sink),
               "block_length & \\(block_length - 1\\)");
  EXPECT_DEATH(LappedTransform(1, 2, 160, window.data(), 256, 128, &sink),
               "num_output_channels_ <= num_input_channels_");
  EXPECT_DEATH(LappedTransform(1, 1, 160, window.data(), 256, 300, &sink),
               "shift_amount_ <= block_size_");
  EXPECT_DEATH(LappedTransform(1, 1, 160, window.data(), 256, 128, nullptr),
               "callback != nullptr");
}

}  // namespace
}  // namespace TavixRTC
