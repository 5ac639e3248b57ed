// iLBC adaptive codebook: the index layout's rows (memory, repeated lag,
// filtered memory, filtered repeated lag) at their edges, the stage gains,
// the segment construction with its saturation, refusals of indices outside
// the codebook, and golden results of tools/ilbc_ref.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common_audio/tests/golden_vectors.h"
#include "modules/audio_coding/codecs/ilbc/codebook.h"
#include "modules/audio_coding/codecs/tests/ilbc_golden_vectors.h"
#include "modules/audio_coding/codecs/tests/ilbc_test_draws.h"

namespace {

using golden::Lcg;
using golden::Values;
using ilbc_test::Below;

void Check(const char* name, const Values& v) { golden::Check(ilbc_golden::kGoldenVectors, name, v); }

// A memory with its four writable samples either side.
struct Memory {
  explicit Memory(const std::vector<int16_t>& samples) : buffer(samples.size() + 8, 0x5555) {
    std::copy(samples.begin(), samples.end(), buffer.begin() + 4);
  }
  int16_t* data() { return buffer.data() + 4; }
  int length() const { return static_cast<int>(buffer.size()) - 8; }
  std::vector<int16_t> buffer;
};

std::vector<int16_t> Ramp(int n) {
  std::vector<int16_t> v(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) v[static_cast<size_t>(i)] = static_cast<int16_t>(i + 1);
  return v;
}

TEST(IlbcCodebook, SizesOfTheLayout) {
  EXPECT_EQ(TavixRtcIlbcfix_CbSize(147, 40), 256);
  EXPECT_EQ(TavixRtcIlbcfix_CbSize(85, 22), 128);
  EXPECT_EQ(TavixRtcIlbcfix_CbSize(85, 23), 126);
  EXPECT_EQ(TavixRtcIlbcfix_CbSize(148, 40), 0);
  EXPECT_EQ(TavixRtcIlbcfix_CbSize(30, 40), 0);
}

TEST(IlbcCodebook, MemoryAndRepeatedLagRows) {
  Memory mem(Ramp(147));
  int16_t v[40];
  ASSERT_EQ(TavixRtcIlbcfix_GetCbVec(v, mem.data(), 0, 147, 40), 0);
  for (int i = 0; i < 40; i++) EXPECT_EQ(v[i], 108 + i);  // the last 40 samples
  ASSERT_EQ(TavixRtcIlbcfix_GetCbVec(v, mem.data(), 107, 147, 40), 0);
  for (int i = 0; i < 40; i++) EXPECT_EQ(v[i], 1 + i);  // the first 40 samples
  // Index 108: the last 20 samples twice, the crossfade at 16-19 only.
  ASSERT_EQ(TavixRtcIlbcfix_GetCbVec(v, mem.data(), 108, 147, 40), 0);
  for (int i = 0; i < 40; i++) {
    const int plain = 128 + i % 20;
    if (i >= 16 && i < 20) {
      const int k = i - 16;
      const int fade = (((124 + k) * TavixRtcIlbcfix_kAlpha[k]) >> 15) +
                       (((144 + k) * TavixRtcIlbcfix_kAlpha[3 - k]) >> 15);
      EXPECT_EQ(v[i], fade) << i;
    } else {
      EXPECT_EQ(v[i], plain) << i;
    }
  }
  // Index 127: lag 39.
  ASSERT_EQ(TavixRtcIlbcfix_GetCbVec(v, mem.data(), 127, 147, 40), 0);
  EXPECT_EQ(v[0], 147 - 39 + 1);
  EXPECT_EQ(v[39], 147 - 39 + 1);
}

TEST(IlbcCodebook, FilteredRowsReadZerosBeyondTheMemory) {
  // A memory of one impulse at its end: the filtered vector of position 0
  // holds the centred filter's taps, nothing read past the zeros written.
  std::vector<int16_t> samples(147, 0);
  samples[146] = 4096;
  Memory mem(samples);
  int16_t v[40];
  ASSERT_EQ(TavixRtcIlbcfix_GetCbVec(v, mem.data(), 128, 147, 40), 0);
  EXPECT_EQ(mem.buffer[0], 0);
  EXPECT_EQ(mem.buffer[mem.buffer.size() - 1], 0);
  // Output i takes the sample i + 4 positions on as its newest input.
  for (int i = 0; i < 40; i++) {
    const int k = 107 + i + 4 - 146;  // tap on the impulse
    const int want = k >= 0 && k < 8 ? TavixRtcIlbcfix_kCbFiltersRev[k] : 0;
    EXPECT_EQ(v[i], want) << i;
  }
}

TEST(IlbcCodebook, IndicesOutsideTheCodebookAreRefused) {
  Memory mem(Ramp(85));
  int16_t v[40];
  std::fill(v, v + 40, 7);
  // The 23-sample codebook of 20 ms frames ends at 125.
  EXPECT_EQ(TavixRtcIlbcfix_GetCbVec(v, mem.data(), 125, 85, 23), 0);
  EXPECT_EQ(TavixRtcIlbcfix_GetCbVec(v, mem.data(), 126, 85, 23), -1);
  EXPECT_TRUE(std::all_of(v, v + 23, [](int16_t x) { return x == 0; }));
  EXPECT_EQ(TavixRtcIlbcfix_GetCbVec(v, mem.data(), 127, 85, 23), -1);
  EXPECT_EQ(TavixRtcIlbcfix_GetCbVec(v, mem.data(), -1, 85, 23), -1);
  const int16_t cb[3] = {0, 126, 1}, gains[3] = {3, 4, 5};
  int16_t out[23];
  EXPECT_EQ(TavixRtcIlbcfix_CbConstruct(out, cb, gains, mem.data(), 85, 23), -1);
  EXPECT_TRUE(std::all_of(out, out + 23, [](int16_t x) { return x == 0; }));
}

TEST(IlbcCodebook, StageGains) {
  EXPECT_EQ(TavixRtcIlbcfix_GainDequant(0, 16384, 0), 614);
  EXPECT_EQ(TavixRtcIlbcfix_GainDequant(0, 100, 0), (1638 * 614 + 8192) >> 14);
  EXPECT_EQ(TavixRtcIlbcfix_GainDequant(0, -100, 0), (1638 * 614 + 8192) >> 14);
  EXPECT_EQ(TavixRtcIlbcfix_GainDequant(31, 16384, 0), 19661);
  EXPECT_EQ(TavixRtcIlbcfix_GainDequant(7, 16384, 1), 0);
  EXPECT_EQ(TavixRtcIlbcfix_GainDequant(0, 16384, 2), -16384);
  // A stage-1 index of 7 (gain 0) adds nothing to the segment.
  Memory mem(golden::Noise16(3, 147, 2));
  const int16_t a[3] = {5, 9, 200}, ga[3] = {20, 7, 3};
  int16_t with[40], c0[40];
  ASSERT_EQ(TavixRtcIlbcfix_CbConstruct(with, a, ga, mem.data(), 147, 40), 0);
  ASSERT_EQ(TavixRtcIlbcfix_GetCbVec(c0, mem.data(), 5, 147, 40), 0);
  const int16_t g0 = TavixRtcIlbcfix_GainDequant(20, 16384, 0);
  for (int j = 0; j < 40; j++) EXPECT_EQ(with[j], (g0 * c0[j] + 8192) >> 14) << j;
}

TEST(IlbcCodebook, LargestGainsOnFullScaleSaturate) {
  // 19661, then the largest of each later stage scaled by it: the sum of
  // the three products passes 2^31 on full-scale vectors.
  Memory mem(std::vector<int16_t>(147, 32767));
  const int16_t cb[3] = {0, 1, 2}, gains[3] = {31, 15, 7};
  int16_t out[40];
  ASSERT_EQ(TavixRtcIlbcfix_CbConstruct(out, cb, gains, mem.data(), 147, 40), 0);
  EXPECT_TRUE(std::all_of(out, out + 40, [](int16_t x) { return x == 32767; }));
}

TEST(IlbcCodebook, GoldenVectorsGainsAndSegments) {
  const struct {
    int m, v;
    const char* name;
  } books[] = {{147, 40, "cb_vectors40"}, {85, 22, "cb_vectors22"}, {85, 23, "cb_vectors23"}};
  for (const auto& b : books) {
    Values vals;
    for (int n = 0; n < 3; n++) {
      Memory mem(golden::Noise16(static_cast<uint32_t>(7600 + n + b.v), b.m, 2 * n));
      int16_t v[40];
      for (int index = 0; index < TavixRtcIlbcfix_CbSize(b.m, b.v); index++) {
        ASSERT_EQ(TavixRtcIlbcfix_GetCbVec(v, mem.data(), index, b.m, b.v), 0);
        golden::Append(&vals, v, static_cast<size_t>(b.v));
      }
      std::vector<int16_t> filtered(static_cast<size_t>(b.m));
      TavixRtcIlbcfix_FilteredCbVecs(filtered.data(), mem.data(), b.m, 40 + 7 * n);
      golden::Append(&vals, filtered.data(), filtered.size());
    }
    Check(b.name, vals);
  }
  {
    Values vals;
    const int sizes[3] = {32, 16, 8};
    for (int stage = 0; stage < 3; stage++) {
      for (int prev : {16384, -16384, 100, -100, 1638, 0, 20000, -32768, 7000}) {
        for (int i = 0; i < sizes[stage]; i++) {
          vals.push_back(TavixRtcIlbcfix_GainDequant(static_cast<int16_t>(i),
                                                     static_cast<int16_t>(prev),
                                                     static_cast<int16_t>(stage)));
        }
      }
    }
    Check("gain_dequant", vals);
  }
  Lcg g(7700);
  Values vals;
  const int shapes[3][2] = {{147, 40}, {85, 22}, {85, 23}};
  for (int n = 0; n < 300; n++) {
    const int m = shapes[n % 3][0], v = shapes[n % 3][1];
    std::vector<int16_t> samples =
        golden::Noise16(static_cast<uint32_t>(7800 + n), m, n % 50 == 0 ? 0 : n % 8);
    if (n % 50 == 1) std::fill(samples.begin(), samples.end(), 32767);
    Memory mem(samples);
    const int size = TavixRtcIlbcfix_CbSize(m, v);
    int16_t cb[3], gains[3];
    for (int16_t& c : cb) c = static_cast<int16_t>(Below(g, size));
    gains[0] = static_cast<int16_t>(Below(g, 32));
    gains[1] = static_cast<int16_t>(Below(g, 16));
    gains[2] = static_cast<int16_t>(Below(g, 8));
    if (n % 50 == 1) {
      gains[0] = 31;
      gains[1] = 15;
      gains[2] = 7;
    }
    int16_t out[40];
    ASSERT_EQ(TavixRtcIlbcfix_CbConstruct(out, cb, gains, mem.data(), m, v), 0);
    golden::Append(&vals, out, static_cast<size_t>(v));
  }
  Check("cb_construct", vals);
}

}  // namespace
