// Fixed-point FFTs, the real FFT object and the floating-point real DFTs
// against a direct DFT.
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common_audio/fft/aec_rdft.h"
#include "common_audio/fft/fft4g.h"
#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "gtest/gtest.h"

namespace {

using Complex = std::complex<double>;

// sum x[j] exp(sign 2 pi i j k / n)
std::vector<Complex> Dft(const std::vector<Complex>& x, int sign) {
  // Costs n * n steps but shares no code with the transforms under test. The angle uses j * k
  // modulo n, so it stays below one turn: for n = 8, j = 3 and k = 5 use 7 instead of 15. The
  // result is unscaled and in natural bin order.
  const size_t n = x.size();
  std::vector<Complex> out(n);
  for (size_t k = 0; k < n; k++) {
    Complex acc = 0;
    for (size_t j = 0; j < n; j++)
      acc += x[j] * std::polar(1.0, sign * 2.0 * M_PI * static_cast<double>(j * k % n) / n);
    out[k] = acc;
  }
  return out;
}

std::vector<int16_t> RandomInt16(int n, int amplitude, uint32_t seed) {
  std::vector<int16_t> v(n);
  // Values are centred on zero and then scaled: a draw of 24576 with amplitude 12000 gives 8192 *
  // 12000 / 16384 = 6000. The seed is a local copy that advances with each draw, so equal
  // arguments give equal data.
  for (auto& s : v) s = static_cast<int16_t>((TavixRtcSpl_RandU(&seed) - 16384) * amplitude / 16384);
  return v;
}

class FixedFftTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { TavixRtcSpl_Init(); }
};

TEST_P(FixedFftTest, ForwardIsTheScaledDft) {
  // The parameter is the base-2 logarithm of the transform size, and the buffers interleave real
  // and imaginary parts, hence 2 * n values.
  const int stages = GetParam();
  const int n = 1 << stages;
  const std::vector<int16_t> data = RandomInt16(2 * n, 12000, 1234 + stages);
  std::vector<Complex> x(n);
  for (int i = 0; i < n; i++) x[i] = Complex(data[2 * i], data[2 * i + 1]);
  const std::vector<Complex> want = Dft(x, -1);
  for (int mode = 0; mode < 2; mode++) {
    // The transform works in place, so each mode starts from a new copy of the input.
    std::vector<int16_t> buf(data);
    // The reordering has to come before the transform, which takes its input in bit-reversed order
    // and leaves the bins in natural order.
    TavixRtcSpl_ComplexBitReverse(buf.data(), stages);
    ASSERT_EQ(TavixRtcSpl_ComplexFFT(buf.data(), stages, mode), 0);
    // Each stage halves; truncation costs up to about one unit per stage.
    const double tol = mode == 0 ? 1.0 + stages : 1.0 + 0.5 * stages;
    for (int k = 0; k < n; k++) {
      // Halving in each of the stages divides by 2^stages, which is n. For 8 points the tolerance
      // is 4 units in mode 0 and 2.5 in mode 1.
      ASSERT_NEAR(buf[2 * k], want[k].real() / n, tol) << "mode " << mode << " bin " << k;
      ASSERT_NEAR(buf[2 * k + 1], want[k].imag() / n, tol) << "mode " << mode << " bin " << k;
    }
  }
}

TEST_P(FixedFftTest, InverseReturnsItsScale) {
  const int stages = GetParam();
  const int n = 1 << stages;
  const std::vector<int16_t> data = RandomInt16(2 * n, 30000, 99 + stages);
  std::vector<Complex> x(n);
  for (int i = 0; i < n; i++) x[i] = Complex(data[2 * i], data[2 * i + 1]);
  const std::vector<Complex> want = Dft(x, +1);
  std::vector<int16_t> buf(data);
  TavixRtcSpl_ComplexBitReverse(buf.data(), stages);
  // A non-negative result is the number of halvings applied, and a negative one means failure.
  // With a scale of 3, a stored 100 stands for 800 in the unnormalised inverse sum, and the
  // tolerance grows by the same factor of 8.
  const int scale = TavixRtcSpl_ComplexIFFT(buf.data(), stages, 1);
  ASSERT_GE(scale, 0);
  const double factor = std::ldexp(1.0, scale);
  // Stages that do not halve let earlier rounding grow, so allow about one
  // unit per stage, multiplied back up by the scale.
  const double tol = factor * (stages + 1.0);
  for (int k = 0; k < n; k++) {
    ASSERT_NEAR(buf[2 * k] * factor, want[k].real(), tol) << k;
    ASSERT_NEAR(buf[2 * k + 1] * factor, want[k].imag(), tol) << k;
  }
}

TEST_P(FixedFftTest, RealForwardAndInverse) {
  const int order = GetParam();
  const int n = 1 << order;
  struct RealFFT* fft = TavixRtcSpl_CreateRealFFT(order);
  ASSERT_NE(fft, nullptr);
  const std::vector<int16_t> in = RandomInt16(n, 10000, 7 + order);
  // Real input needs just the bins 0 to n / 2, each as a real and imaginary pair: 8 samples give 5
  // bins, or 10 values.
  std::vector<int16_t> spectrum(n + 2), back(n);
  ASSERT_EQ(TavixRtcSpl_RealForwardFFT(fft, in.data(), spectrum.data()), 0);
  std::vector<Complex> x(in.begin(), in.end());
  const std::vector<Complex> want = Dft(x, -1);
  for (int k = 0; k <= n / 2; k++) {
    ASSERT_NEAR(spectrum[2 * k], want[k].real() / n, 1.0 + 0.5 * order) << k;
    ASSERT_NEAR(spectrum[2 * k + 1], want[k].imag() / n, 1.0 + 0.5 * order) << k;
  }
  // The spectrum is the DFT / n, so the inverse's scale brings back in / n.
  const int scale = TavixRtcSpl_RealInverseFFT(fft, spectrum.data(), back.data());
  ASSERT_GE(scale, 0);
  // The spectrum was rounded to whole units: n bins of up to a unit each add
  // up to about sqrt(n) units in every output sample.
  const double tol = 4.0 * std::sqrt(static_cast<double>(n)) + std::ldexp(1.0, scale) * order;
  // Summing DFT / n over the bins already yields the input, so undoing the scale is enough and no
  // further division by n follows.
  for (int i = 0; i < n; i++) ASSERT_NEAR(back[i] * std::ldexp(1.0, scale), in[i], tol) << i;
  TavixRtcSpl_FreeRealFFT(fft);
}

// The values are logarithms, covering 2, 8 and then 64 to 1024 points, the largest size accepted.
INSTANTIATE_TEST_SUITE_P(Stages, FixedFftTest, ::testing::Values(1, 3, 6, 7, 8, 9, 10));

TEST(FixedFftEdgeTest, RefusesMoreThan1024PointsAndLeavesDataAlone) {
  // The buffer really holds the 2048 complex points asked for, so the refusal comes from the size
  // limit alone. Comparing with the copy shows that it happens before any data is changed.
  std::vector<int16_t> buf(2 * 2048, 5);
  const std::vector<int16_t> copy(buf);
  EXPECT_EQ(TavixRtcSpl_ComplexFFT(buf.data(), 11, 0), -1);
  EXPECT_EQ(TavixRtcSpl_ComplexIFFT(buf.data(), 11, 0), -1);
  EXPECT_EQ(buf, copy);
  EXPECT_EQ(TavixRtcSpl_CreateRealFFT(11), nullptr);
  TavixRtcSpl_FreeRealFFT(nullptr);
}

TEST(FixedFftEdgeTest, ImpulseGivesAFlatSpectrum) {
  int16_t buf[16] = {};
  // An impulse at index 0 keeps its place under bit reversal and spreads evenly: 8000 / 8 = 1000
  // in each bin, with no rounding involved.
  buf[0] = 8000;
  TavixRtcSpl_ComplexBitReverse(buf, 3);
  ASSERT_EQ(TavixRtcSpl_ComplexFFT(buf, 3, 0), 0);
  for (int k = 0; k < 8; k++) {
    EXPECT_EQ(buf[2 * k], 1000) << k;
    EXPECT_EQ(buf[2 * k + 1], 0) << k;
  }
}

TEST(FixedFftEdgeTest, InverseShiftsOnlyAboveTheThresholds) {
  TavixRtcSpl_Init();
  // Two points: one stage, so the returned scale is that stage's shift.
  const struct { int16_t peak; int scale; } cases[] = {
      {13573, 0}, {13574, 1}, {27146, 1}, {27147, 2}};
  for (const auto& c : cases) {
    // With the second point zero, both outputs equal the peak after the shift. Mode 0 truncates:
    // 27147 >> 2 is 6786, although the quotient is 6786.75.
    int16_t buf[4] = {c.peak, 0, 0, 0};
    EXPECT_EQ(TavixRtcSpl_ComplexIFFT(buf, 1, 0), c.scale) << c.peak;
    EXPECT_EQ(buf[0], c.peak >> c.scale);
    EXPECT_EQ(buf[2], c.peak >> c.scale);
  }
}

TEST(FixedFftEdgeTest, BitReverseTablesAgreeWithTheComputedPermutation) {
  for (int stages : {7, 8}) {
    const int n = 1 << stages;
    std::vector<int16_t> buf(2 * n);
    for (int i = 0; i < n; i++) {
      // Each point carries its index and the negated index, so a swap that moved just one half of
      // a pair would show.
      buf[2 * i] = static_cast<int16_t>(i);
      buf[2 * i + 1] = static_cast<int16_t>(-i);
    }
    TavixRtcSpl_ComplexBitReverse(buf.data(), stages);
    for (int i = 0; i < n; i++) {
      int r = 0;
      // Mirrors the low bits of i: with 7 stages, 3 (bits 0 and 1) becomes 96 (bits 6 and 5).
      for (int b = 0; b < stages; b++) r |= ((i >> b) & 1) << (stages - 1 - b);
      ASSERT_EQ(buf[2 * i], r);
      ASSERT_EQ(buf[2 * i + 1], -r);
    }
  }
}

std::vector<float> RandomFloats(size_t n, uint32_t seed) {
  std::vector<float> v(n);
  for (auto& s : v) s = (TavixRtcSpl_RandU(&seed) - 16384) / 16384.0f;
  return v;
}

// Checks the packed layout: a[0] = R[0], a[1] = R[n/2], a[2k] = R[k],
// a[2k+1] = I[k] with the +sin convention.
void ExpectPackedRealDft(const std::vector<float>& in, const float* out, double tol) {
  const size_t n = in.size();
  std::vector<Complex> x(in.begin(), in.end());
  const std::vector<Complex> want = Dft(x, +1);
  ASSERT_NEAR(out[0], want[0].real(), tol);
  // For real input, bins 0 and n / 2 have no imaginary part, which frees the second slot for the
  // real part of bin n / 2.
  if (n > 1) {
    ASSERT_NEAR(out[1], want[n / 2].real(), tol);
  }
  for (size_t k = 1; k < n / 2; k++) {
    ASSERT_NEAR(out[2 * k], want[k].real(), tol) << "n " << n << " bin " << k;
    ASSERT_NEAR(out[2 * k + 1], want[k].imag(), tol) << "n " << n << " bin " << k;
  }
}

TEST(RealDftTest, ForwardMatchesTheDirectDftAndInverseRestoresTheInput) {
  // Both arrays outlive the loop because the transform keeps its tables in them. The zero at the
  // start of ip marks the tables as not yet built.
  std::vector<size_t> ip(2 + 32, 0);
  std::vector<float> w(512);
  // Growing and shrinking sizes exercise the on-demand table rebuild.
  for (size_t n : {2u, 4u, 8u, 16u, 32u, 64u, 128u, 256u, 512u, 1024u, 16u, 256u}) {
    const std::vector<float> in = RandomFloats(n, static_cast<uint32_t>(n));
    std::vector<float> a(in);
    TavixRtc_rdft(n, 1, a.data(), ip.data(), w.data());
    ExpectPackedRealDft(in, a.data(), 1e-5 * n + 1e-5);
    TavixRtc_rdft(n, -1, a.data(), ip.data(), w.data());
    // Forward followed by inverse multiplies the data by n / 2, so 8 points are scaled back by
    // 0.25.
    for (size_t i = 0; i < n; i++) ASSERT_NEAR(a[i] * 2.0f / n, in[i], 2e-6 * n) << n;
  }
}

TEST(RealDftTest, Aec128MatchesTheGeneralTransform) {
  aec_rdft_init();
  aec_rdft_init();  // idempotent
  const std::vector<float> in = RandomFloats(128, 4242);
  std::vector<float> a(in), b(in);
  aec_rdft_forward_128(a.data());
  ExpectPackedRealDft(in, a.data(), 2e-4);
  size_t ip[2 + 8] = {0};
  float w[64];
  TavixRtc_rdft(128, 1, b.data(), ip, w);
  // Demands identical bits rather than closeness. It must run before the inverse, which overwrites
  // a.
  EXPECT_EQ(std::memcmp(a.data(), b.data(), 128 * sizeof(float)), 0);

  aec_rdft_inverse_128(a.data());
  for (int i = 0; i < 128; i++) ASSERT_NEAR(a[i] * 2.0f / 128.0f, in[i], 1e-5) << i;
}

}  // namespace
