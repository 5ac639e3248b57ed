// The iSAC FFT against numpy's, and the time-frequency transform against the
// independent reference.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_float/isac.h"
#include "modules/audio_coding/codecs/tests/isac_golden_vectors.h"

namespace {

// Real and imaginary parts sit in separate arrays because the FFT takes them as two pointers. Both
// must have the same length; MaxAbs indexes `im` by the size of `re`.
struct Complex {
  std::vector<double> re, im;
};

double MaxAbs(const Complex& c) {
  // The largest single component, not the largest modulus; it only sets the scale of a tolerance.
  double m = 0.0;
  for (size_t i = 0; i < c.re.size(); ++i) m = std::max({m, std::fabs(c.re[i]), std::fabs(c.im[i])});
  return m;
}

struct FftCase {
  std::vector<int> dims;
  Complex in, want;  // want: sign -1, no scaling
};

// The inputs the reference drew, and its spectra.
std::vector<FftCase> GoldenFftCases() {
  // The lengths mix small factors (240, 1000), a prime (1009), a power of two (2048) and a
  // two-dimensional shape with as many points as the first.
  const std::vector<std::vector<int>> shapes = {{240}, {1000}, {1009}, {2048}, {12, 20}};
  std::vector<FftCase> cases;
  // The generator state and the read position run on across all shapes. Reordering the shapes, or
  // drawing the imaginary part first, would pair every later input with the wrong spectrum.
  uint32_t state = isac_golden::kFftSeed;
  size_t out = 0;
  for (const auto& dims : shapes) {
    FftCase c;
    c.dims = dims;
    int n = 1;
    for (int d : dims) n *= d;
    for (int k = 0; k < n; ++k) {
      for (int part = 0; part < 2; ++part) {
        // A 32-bit xorshift step. Zero maps to itself, so the seed must not be zero. The draw is
        // then reduced to a whole number from -1000 to 1000.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        (part == 0 ? c.in.re : c.in.im).push_back(static_cast<double>(state % 2001) - 1000.0);
      }
      c.want.re.push_back(isac_golden::kFftOut[out++]);
      c.want.im.push_back(isac_golden::kFftOut[out++]);
    }
    cases.push_back(c);
  }
  // 4537 points with two values each: all 9074 reference values must have been used.
  EXPECT_EQ(sizeof(isac_golden::kFftOut) / sizeof(double), out);
  return cases;
}

// Index of the point whose every coordinate is negated: a positive exponent
// gives the spectrum there.
size_t Mirror(const std::vector<int>& dims, size_t index) {
  size_t result = 0, rest = index, weight = 1;
  std::vector<size_t> coords(dims.size());
  // Coordinates are peeled off from the last dimension, which varies fastest. With dims {12, 20},
  // index 23 is (1, 3), its mirror is (11, 17), and the result is 11 * 20 + 17 = 237.
  for (size_t d = dims.size(); d-- > 0;) {
    coords[d] = rest % dims[d];
    rest /= dims[d];
  }
  for (size_t d = dims.size(); d-- > 0;) {
    // The outer remainder keeps coordinate 0 at 0; without it the result would be dims[d], one
    // past the end.
    result += ((dims[d] - coords[d]) % dims[d]) * weight;
    weight *= dims[d];
  }
  return result;
}

TEST(IsacFft, MatchesNumpyForEverySizeSignAndScaling) {
  auto work = std::make_unique<FftWorkspace>();
  for (const FftCase& c : GoldenFftCases()) {
    const size_t n = c.in.re.size();
    SCOPED_TRACE(n);
    struct Run {
      int sign;
      double scaling;
      double divisor;
    };
    // The divisor is what each scaling must amount to: 0 and 1 leave the sums alone, another
    // positive value divides by itself, and a negative one divides by the number of points,
    // whatever its size.
    const Run runs[] = {{-1, 1.0, 1.0}, {-1, 0.0, 1.0}, {1, 1.0, 1.0},
                        {1, -1.0, static_cast<double>(n)}, {-1, 3.5, 3.5}, {1, -7.0, static_cast<double>(n)}};
    // Relative to the largest component, because rounding errors from strong bins also reach the
    // weak ones.
    const double tolerance = 1e-9 * MaxAbs(c.want);
    for (const Run& r : runs) {
      // The transform works in place, so each run starts from a fresh copy.
      Complex x = c.in;
      ASSERT_EQ(0, TavixRtcIsac_Fftns(static_cast<int>(c.dims.size()), c.dims.data(), x.re.data(),
                                      x.im.data(), r.sign, work.get(), r.scaling));
      for (size_t k = 0; k < n; ++k) {
        // Flipping the sign of the exponent is the same as negating the frequency, also for
        // complex input, so values are taken over without conjugation.
        const size_t from = r.sign < 0 ? k : Mirror(c.dims, k);
        ASSERT_NEAR(c.want.re[from] / r.divisor, x.re[k], tolerance / r.divisor) << k << " " << r.sign;
        ASSERT_NEAR(c.want.im[from] / r.divisor, x.im[k], tolerance / r.divisor) << k << " " << r.sign;
      }
    }
  }
}

TEST(IsacFft, ForwardThenInverseScaledIsIdentity) {
  auto work = std::make_unique<FftWorkspace>();
  // Trivial lengths, primes (7, 97, 2039), a squared prime (49) and composites, all with one
  // workspace, so leftovers of one length must not disturb the next.
  for (int n : {1, 2, 7, 49, 97, 360, 1024, 2039}) {
    Complex x;
    for (int k = 0; k < n; ++k) {
      x.re.push_back(std::sin(0.37 * k * k));
      x.im.push_back(std::cos(1.3 * k));
    }
    Complex y = x;
    ASSERT_EQ(0, TavixRtcIsac_Fftns(1, &n, y.re.data(), y.im.data(), -1, work.get(), 1.0));
    // The scaling of -1 divides by n here; without it the round trip would return n times the
    // input.
    ASSERT_EQ(0, TavixRtcIsac_Fftns(1, &n, y.re.data(), y.im.data(), 1, work.get(), -1.0));
    for (int k = 0; k < n; ++k) {
      ASSERT_NEAR(x.re[k], y.re[k], 1e-11) << n;
      ASSERT_NEAR(x.im[k], y.im[k], 1e-11) << n;
    }
  }
}

TEST(IsacFft, RefusedShapesLeaveTheDataAlone) {
  auto work = std::make_unique<FftWorkspace>();
  struct Bad {
    int ndim;
    std::vector<int> dims;
    int sign;
  };
  // Each entry breaks one rule: a length above 2048, zero or negative, a bad second dimension, no
  // dimensions, or a sign of 0. 2049 marks the edge, since 2048 is accepted in the reference
  // cases.
  const Bad bad[] = {{1, {4096}, -1}, {1, {0}, -1}, {1, {-240}, 1}, {2, {240, 0}, -1},
                     {0, {240}, -1},  {1, {2049}, 1}, {1, {240}, 0},  {2, {16, 4096}, 1}};
  for (const Bad& b : bad) {
    std::vector<double> re(8192), im(8192);
    // Every position holds a different value, so even a mere reordering of the data would show.
    for (size_t i = 0; i < re.size(); ++i) {
      re[i] = static_cast<double>(i);
      im[i] = -static_cast<double>(i);
    }
    const auto re0 = re, im0 = im;
    EXPECT_EQ(-1, TavixRtcIsac_Fftns(b.ndim, b.dims.data(), re.data(), im.data(), b.sign, work.get(), 1.0))
        << b.dims[0];
    EXPECT_EQ(re0, re);
    EXPECT_EQ(im0, im);
  }
}

// The reference gives the spectrum before rounding; the library must round
// it to the nearest Q7 integer (a reference value this close to a half may
// go either way).
void ExpectRoundsTo(const double* want, const int16_t* got) {
  for (int k = 0; k < kIsacTransformPoints; ++k) {
    const double r = std::nearbyint(want[k]);
    // Measures how far the fraction is from a half. A reference of 3.4999999 passes this test, and
    // then both 3 and 4 are accepted.
    if (std::fabs(std::fabs(want[k] - std::trunc(want[k])) - 0.5) < 1e-6) {
      EXPECT_LE(std::fabs(want[k] - got[k]), 0.5 + 1e-6) << k;
    } else {
      // The output is 16 bits wide, so a reference of 40000.2 is expected as 32767.
      EXPECT_EQ(std::clamp(r, -32768.0, 32767.0), got[k]) << k;
    }
  }
}

// The tolerance follows the largest reference value; an all-zero reference would demand an exact
// match.
void ExpectClose(const double* want, const double* got) {
  double scale = 0.0;
  for (int k = 0; k < kIsacTransformPoints; ++k) scale = std::max(scale, std::fabs(want[k]));
  for (int k = 0; k < kIsacTransformPoints; ++k) {
    ASSERT_NEAR(want[k], got[k], 1e-9 * scale) << k;
  }
}

// Two real signals share one complex spectrum. The out pair is the reference's inverse of that
// spectrum before rounding.
struct TransformCase {
  const double *in1, *in2, *spec_re, *spec_im, *out1, *out2;
};

const TransformCase kTransformCases[] = {
    {isac_golden::kTransformIn1_0, isac_golden::kTransformIn2_0, isac_golden::kSpecRe_0,
     isac_golden::kSpecIm_0, isac_golden::kTimeOut1_0, isac_golden::kTimeOut2_0},
    {isac_golden::kTransformIn1_1, isac_golden::kTransformIn2_1, isac_golden::kSpecRe_1,
     isac_golden::kSpecIm_1, isac_golden::kTimeOut1_1, isac_golden::kTimeOut2_1},
    {isac_golden::kTransformIn1_2, isac_golden::kTransformIn2_2, isac_golden::kSpecRe_2,
     isac_golden::kSpecIm_2, isac_golden::kTimeOut1_2, isac_golden::kTimeOut2_2},
};

TEST(IsacTransform, MatchesReferenceBothWays) {
  auto work = std::make_unique<FftWorkspace>();
  for (const TransformCase& c : kTransformCases) {
    int16_t re[kIsacTransformPoints], im[kIsacTransformPoints];
    TavixRtcIsac_Time2Spec(c.in1, c.in2, re, im, work.get());
    ExpectRoundsTo(c.spec_re, re);
    ExpectRoundsTo(c.spec_im, im);
    double o1[kIsacTransformPoints], o2[kIsacTransformPoints];
    // The inverse is fed the unrounded reference, not the integers just produced; their rounding
    // error would swamp a tolerance of 1e-9.
    TavixRtcIsac_Spec2time(c.spec_re, c.spec_im, o1, o2, work.get());
    ExpectClose(c.out1, o1);
    ExpectClose(c.out2, o2);
    // The pair is orthogonal up to the 128 of Q7: the signals come back.
    for (int k = 0; k < kIsacTransformPoints; ++k) {
      // The tolerance comes to 1.024 at the Q7 scale, or 0.008 of an input unit.
      ASSERT_NEAR(c.in1[k] * 128.0, o1[k], 1e-6 * 128.0 * 8000.0);
      ASSERT_NEAR(c.in2[k] * 128.0, o2[k], 1e-6 * 128.0 * 8000.0);
    }
  }
}

TEST(IsacTransform, ZerosStayZeroAndLoudInputSaturates) {
  auto work = std::make_unique<FftWorkspace>();
  std::vector<double> zero(kIsacTransformPoints, 0.0), o1(kIsacTransformPoints, 1.0),
      o2(kIsacTransformPoints, 1.0);
  // Outputs start out nonzero, so a transform that wrote nothing would fail.
  std::vector<int16_t> re(kIsacTransformPoints, 9), im(kIsacTransformPoints, 9);
  TavixRtcIsac_Time2Spec(zero.data(), zero.data(), re.data(), im.data(), work.get());
  EXPECT_EQ(std::vector<int16_t>(kIsacTransformPoints, 0), re);
  EXPECT_EQ(std::vector<int16_t>(kIsacTransformPoints, 0), im);
  TavixRtcIsac_Spec2time(zero.data(), zero.data(), o1.data(), o2.data(), work.get());
  EXPECT_EQ(zero, o1);
  EXPECT_EQ(zero, o2);

  // A full-scale constant puts far more than 16 bits into the first bins;
  // they saturate instead of wrapping to the other sign.
  std::vector<double> loud(kIsacTransformPoints, 32767.0);
  TavixRtcIsac_Time2Spec(loud.data(), loud.data(), re.data(), im.data(), work.get());
  int saturated = 0;
  for (int k = 0; k < kIsacTransformPoints; ++k) {
    saturated += (re[k] == 32767 || re[k] == -32768) + (im[k] == 32767 || im[k] == -32768);
  }
  EXPECT_GT(saturated, 0);
  double r1[kIsacTransformPoints], r2[kIsacTransformPoints];
  std::vector<double> dre(re.begin(), re.end()), dim(im.begin(), im.end());
  TavixRtcIsac_Spec2time(dre.data(), dim.data(), r1, r2, work.get());
  EXPECT_GT(r1[120], 0.0);  // the sign of the signal survives
}

// Instances initialise and transform in several threads; the shared tables
// are never rewritten under a reader, so each thread gets the same bytes.
TEST(IsacTransform, ThreadsShareTheTables) {
  // Workspace and output belong to the thread, which leaves the transform's own tables as the only
  // thing shared for writing.
  auto run = [](std::vector<int16_t>* out) {
    const TransformCase& c = kTransformCases[1];
    auto work = std::make_unique<FftWorkspace>();
    out->assign(2 * kIsacTransformPoints, 0);
    for (int i = 0; i < 50; ++i) {
      // Repeated in every round, so that one thread may initialise while another is in the middle
      // of a transform.
      TavixRtcIsac_InitTransform();
      TavixRtcIsac_Time2Spec(c.in1, c.in2, out->data(), out->data() + kIsacTransformPoints,
                             work.get());
    }
  };
  // Sized before any thread starts: the threads keep pointers to the elements, and growing the
  // outer vector would move them.
  std::vector<std::vector<int16_t>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back(run, &r);
  // All threads must be joined before the results are read, and destroying a thread still joinable
  // would end the program.
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(results[0], r);
}

}  // namespace
