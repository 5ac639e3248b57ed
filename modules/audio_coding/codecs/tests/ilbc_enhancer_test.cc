// iLBC block enhancement: silence stays silent, segments outside the
// buffer add nothing, a perfectly periodic block comes through unchanged,
// a block far louder than its surround (an onset) keeps its scale, the
// nearest-neighbour rule, and golden results of tools/ilbc_ref.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "common_audio/tests/golden_vectors.h"
#include "modules/audio_coding/codecs/ilbc/enhancer.h"
#include "modules/audio_coding/codecs/tests/ilbc_golden_vectors.h"
#include "modules/audio_coding/codecs/tests/ilbc_test_draws.h"

namespace {

using golden::Lcg;
using golden::Values;
using ilbc_test::Below;

void Check(const char* name, const Values& v) { golden::Check(ilbc_golden::kGoldenVectors, name, v); }

std::vector<int16_t> Periodic(int period, int length) {
  const std::vector<int16_t> cycle = golden::Noise16(9200, period, 2);
  std::vector<int16_t> buf(static_cast<size_t>(length));
  for (int i = 0; i < length; i++) buf[static_cast<size_t>(i)] = cycle[static_cast<size_t>(i % period)];
  return buf;
}

TEST(IlbcEnhancer, SilenceStaysSilent) {
  const std::vector<int16_t> buf(640, 0);
  const std::vector<int16_t> periods(8, 4 * 57);
  int16_t out[80];
  std::fill(out, out + 80, 5);
  TavixRtcIlbcfix_Enhancer(out, buf.data(), 640, 320, periods.data(), TavixRtcIlbcfix_kEnhPlocs, 8);
  EXPECT_TRUE(std::all_of(out, out + 80, [](int16_t x) { return x == 0; }));
}

TEST(IlbcEnhancer, PeriodicBlockComesThroughUnchanged) {
  const std::vector<int16_t> buf = Periodic(57, 640);
  const std::vector<int16_t> periods(8, 4 * 57);
  int16_t out[80];
  TavixRtcIlbcfix_Enhancer(out, buf.data(), 640, 320, periods.data(), TavixRtcIlbcfix_kEnhPlocs, 8);
  for (int i = 0; i < 80; i++) EXPECT_NEAR(out[i], buf[static_cast<size_t>(320 + i)], 4) << i;
}

TEST(IlbcEnhancer, SegmentsOutsideTheBufferAddNothing) {
  // The first block has no past inside the buffer and the last no future:
  // the surround holds only the segments that exist.
  const std::vector<int16_t> buf = Periodic(57, 640);
  const std::vector<int16_t> periods(8, 4 * 57);
  int16_t first[80], last[80];
  int16_t surround[80] = {0};
  TavixRtcIlbcfix_GetSyncSeq(buf.data(), 640, 0, periods.data(), TavixRtcIlbcfix_kEnhPlocs, 8, 3,
                             surround);
  // Only the three future segments, weights 27968 + 16384 + 4800 of 65536.
  int32_t energy_s = 0, energy_b = 0;
  for (int i = 0; i < 80; i++) {
    energy_s += std::abs(surround[i]);
    energy_b += std::abs(buf[static_cast<size_t>(i)]);
  }
  EXPECT_NEAR(static_cast<double>(energy_s) / energy_b, 49152.0 / 65536, 0.03);
  std::fill(surround, surround + 80, 0);
  TavixRtcIlbcfix_GetSyncSeq(buf.data(), 640, 560, periods.data(), TavixRtcIlbcfix_kEnhPlocs, 8, 3,
                             surround);
  energy_s = energy_b = 0;
  for (int i = 0; i < 80; i++) {
    energy_s += std::abs(surround[i]);
    energy_b += std::abs(buf[static_cast<size_t>(560 + i)]);
  }
  EXPECT_NEAR(static_cast<double>(energy_s) / energy_b, 49152.0 / 65536, 0.03);
  TavixRtcIlbcfix_Enhancer(first, buf.data(), 640, 0, periods.data(), TavixRtcIlbcfix_kEnhPlocs, 8);
  TavixRtcIlbcfix_Enhancer(last, buf.data(), 640, 560, periods.data(), TavixRtcIlbcfix_kEnhPlocs, 8);
  for (int i = 0; i < 80; i++) {
    EXPECT_NEAR(first[i], buf[static_cast<size_t>(i)], 4);
    EXPECT_NEAR(last[i], buf[static_cast<size_t>(560 + i)], 4);
  }
}

// A surround 36 dB below the block: the gain that would give it the block's
// energy overflows the shift unless the ratio saturates; the result keeps
// the block's sign pattern rather than wrapping.
TEST(IlbcEnhancer, QuietSurroundAtAnOnsetDoesNotWrap) {
  const std::vector<int16_t> x = golden::Noise16(77, 80, 0);
  std::vector<int16_t> y(80);
  for (int i = 0; i < 80; i++) y[static_cast<size_t>(i)] = static_cast<int16_t>(x[static_cast<size_t>(i)] >> 6);
  int16_t out[80];
  TavixRtcIlbcfix_Smooth(out, x.data(), y.data());
  int agree = 0;
  for (int i = 0; i < 80; i++) {
    if ((out[i] >= 0) == (x[static_cast<size_t>(i)] >= 0)) agree++;
  }
  EXPECT_GE(agree, 76);
}

TEST(IlbcEnhancer, NearestNeighbourKeepsTheFirst) {
  const int16_t a[5] = {100, 300, 500, 300, 700};
  int16_t i = -1;
  TavixRtcIlbcfix_NearestNeighbor(&i, a, 310, 5);
  EXPECT_EQ(i, 1);
  TavixRtcIlbcfix_NearestNeighbor(&i, a, 400, 5);
  EXPECT_EQ(i, 1);  // 300 and 500 tie: the first
  TavixRtcIlbcfix_NearestNeighbor(&i, a, 10000, 5);
  EXPECT_EQ(i, 4);
}

TEST(IlbcEnhancer, GoldenBlocksAndSmoothing) {
  Lcg g(9000);
  Values vals;
  for (int n = 0; n < 24; n++) {
    std::vector<int16_t> buf = golden::Colored16(static_cast<uint32_t>(9100 + n), 640, 1 + n % 5);
    if (n == 3) buf = Periodic(57, 640);
    if (n == 4) std::fill(buf.begin(), buf.end(), 0);
    if (n == 5) {
      const std::vector<int16_t> quiet = golden::Noise16(9300, 560, 0);
      const std::vector<int16_t> loud = golden::Noise16(9301, 80, 0);
      for (int i = 0; i < 560; i++) buf[static_cast<size_t>(i)] = static_cast<int16_t>(quiet[static_cast<size_t>(i)] >> 9);
      std::copy(loud.begin(), loud.end(), buf.begin() + 560);
    }
    std::vector<int16_t> periods(8);
    for (int16_t& p : periods) {
      const int whole = 20 + Below(g, 100);
      p = static_cast<int16_t>(4 * whole + Below(g, 4));
    }
    if (n == 3) std::fill(periods.begin(), periods.end(), 4 * 57);
    const int16_t start = static_cast<int16_t>(80 * (n % 8));
    int16_t out[80];
    TavixRtcIlbcfix_Enhancer(out, buf.data(), 640, start, periods.data(), TavixRtcIlbcfix_kEnhPlocs,
                             8);
    golden::Append(&vals, out, 80);
  }
  Check("enhancer", vals);
  Values sm;
  for (int n = 0; n < 50; n++) {
    const std::vector<int16_t> x = golden::Noise16(static_cast<uint32_t>(9400 + n), 80, n % 12);
    std::vector<int16_t> y = golden::Noise16(static_cast<uint32_t>(9500 + n), 80, (n * 5) % 13);
    if (n == 7) {
      for (int i = 0; i < 80; i++) y[static_cast<size_t>(i)] = static_cast<int16_t>(x[static_cast<size_t>(i)] >> 6);
    }
    if (n == 8) std::fill(y.begin(), y.end(), 0);
    int16_t out[80];
    TavixRtcIlbcfix_Smooth(out, x.data(), y.data());
    golden::Append(&sm, out, 80);
  }
  Check("smooth", sm);
}

// A full-scale periodic buffer: the correlation and smoothing scales count
// both inputs and the 80-sample length, so nothing wraps and the block
// comes through unchanged.
TEST(IlbcEnhancer, FullScalePeriodicBlockComesThroughUnchanged) {
  std::vector<int16_t> cycle = golden::Noise16(9200, 57, 0);
  for (int16_t& v : cycle) v = v < 0 ? -32768 : 32767;
  std::vector<int16_t> buf(640);
  for (int i = 0; i < 640; i++) buf[static_cast<size_t>(i)] = cycle[static_cast<size_t>(i % 57)];
  const std::vector<int16_t> periods(8, 4 * 57);
  int16_t out[80];
  TavixRtcIlbcfix_Enhancer(out, buf.data(), 640, 320, periods.data(), TavixRtcIlbcfix_kEnhPlocs, 8);
  for (int i = 0; i < 80; i++) EXPECT_NEAR(out[i], buf[static_cast<size_t>(320 + i)], 40) << i;
}

}  // namespace
