// The streaming FIR filter and the ring buffer.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common_audio/fir_filter.h"
#include "common_audio/ring_buffer.h"
#include "gtest/gtest.h"

namespace TavixRTC {
namespace {

std::vector<float> Filtered(const std::vector<float>& coefficients, const std::vector<float>& in,
                            const std::vector<size_t>& blocks) {
  // The filter is told a largest block of 64 samples; the longest block used in these tests is 40.
  std::unique_ptr<FIRFilter> f(FIRFilter::Create(coefficients.data(), coefficients.size(), 64));
  std::vector<float> out(in.size());
  size_t pos = 0;
  for (size_t len : blocks) {
    // One filter serves the whole run, so its history carries over from block to block. The
    // lengths must not add up to more than the input; a shorter total would leave zeros at the end
    // of the result.
    f->Filter(in.data() + pos, len, out.data() + pos);
    pos += len;
  }
  return out;
}

TEST(FirFilterTest, MatchesTheDirectConvolutionForAnyBlocking) {
  const std::vector<float> coefficients = {0.2f, -0.5f, 1.0f, 0.25f, 0.125f};
  std::vector<float> in(40);
  // The cast to int comes before the subtraction because size_t would wrap: index 0 has to give
  // -5.
  for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<float>(static_cast<int>(i * 7 % 11) - 5);
  std::vector<double> want(in.size(), 0.0);
  // Samples before the start count as zero. With in[0] = -5 and in[1] = 2, want[1] is 0.2 * 2 +
  // 0.5 * 5 = 2.9.
  for (size_t i = 0; i < in.size(); i++)
    for (size_t j = 0; j < coefficients.size() && j <= i; j++) want[i] += coefficients[j] * in[i - j];

  // Each list adds up to 40. Blocks shorter than the five coefficients make the history span
  // several calls.
  const std::vector<std::vector<size_t>> blockings = {{40}, {1, 1, 2, 3, 33}, {4, 4, 4, 28}, {17, 23}};
  for (const auto& blocks : blockings) {
    const std::vector<float> out = Filtered(coefficients, in, blocks);
    for (size_t i = 0; i < in.size(); i++) ASSERT_NEAR(out[i], want[i], 1e-5) << i;
  }
  // Different blockings must agree exactly, not just within the tolerance above.
  EXPECT_EQ(Filtered(coefficients, in, {40}), Filtered(coefficients, in, {1, 1, 2, 3, 33}));
}

TEST(FirFilterTest, IdentityAndDelay) {
  const std::vector<float> in = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(Filtered({1.0f}, in, {2, 4}), in);
  EXPECT_EQ(Filtered({1.0f, 0.0f, 0.0f}, in, {1, 5}), in);
  // A single coefficient at index 2 delays by two samples, and the zeros before the stream fill
  // the gap.
  const std::vector<float> delayed = {0, 0, 1, 2, 3, 4};
  EXPECT_EQ(Filtered({0.0f, 0.0f, 1.0f}, in, {1, 2, 3}), delayed);
}

TEST(FirFilterTest, CreationRefusesEmptyInput) {
  const float c[1] = {1.0f};
  // Each call spoils one argument and keeps the other two valid, so each check is tested
  // separately.
  EXPECT_EQ(FIRFilter::Create(nullptr, 1, 10), nullptr);
  EXPECT_EQ(FIRFilter::Create(c, 0, 10), nullptr);
  EXPECT_EQ(FIRFilter::Create(c, 1, 0), nullptr);
}

class RingBufferTest : public ::testing::Test {
 protected:
  void Make(size_t count) {
    // Replacing the held pointer frees an earlier buffer, and the init call puts the new one into
    // its empty state.
    buf_.reset(TavixRtc_CreateBuffer(count, sizeof(int)));
    ASSERT_NE(buf_, nullptr);
    ASSERT_EQ(TavixRtc_InitBuffer(buf_.get()), 0);
  }
  struct Free {
    // The buffer must go back through its own free function, so the default delete would be wrong
    // here.
    void operator()(RingBuffer* b) const { TavixRtc_FreeBuffer(b); }
  };
  std::unique_ptr<RingBuffer, Free> buf_;
};

TEST_F(RingBufferTest, WritesWhatFitsAndReadsInOrder) {
  Make(8);
  int data[10];
  for (int i = 0; i < 10; i++) data[i] = i;
  EXPECT_EQ(TavixRtc_WriteBuffer(buf_.get(), data, 10), 8u);
  EXPECT_EQ(TavixRtc_available_read(buf_.get()), 8u);
  EXPECT_EQ(TavixRtc_available_write(buf_.get()), 0u);
  int out[8] = {0};
  // With no pointer slot given, the elements are copied into out.
  EXPECT_EQ(TavixRtc_ReadBuffer(buf_.get(), nullptr, out, 3), 3u);
  EXPECT_EQ(out[2], 2);
  EXPECT_EQ(TavixRtc_WriteBuffer(buf_.get(), data + 8, 2), 2u);  // wraps
  // Three reads left 3 to 7, and the two writes added 8 and 9, so a request for eight yields
  // seven.
  EXPECT_EQ(TavixRtc_ReadBuffer(buf_.get(), nullptr, out, 8), 7u);
  const int want[7] = {3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(std::memcmp(out, want, sizeof(want)), 0);
  EXPECT_EQ(TavixRtc_available_read(buf_.get()), 0u);
}

TEST_F(RingBufferTest, ReadPointerIntoTheBufferOrIntoTheCallersArray) {
  Make(8);
  int data[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  TavixRtc_WriteBuffer(buf_.get(), data, 6);
  int scratch[8] = {0};
  void* ptr = nullptr;
  // Contiguous: the pointer goes into the buffer and nothing is copied.
  EXPECT_EQ(TavixRtc_ReadBuffer(buf_.get(), &ptr, scratch, 4), 4u);
  EXPECT_NE(ptr, static_cast<void*>(scratch));
  // The buffer itself is the source here, so the pointer has to be used before later writes can
  // reuse those slots.
  EXPECT_EQ(static_cast<int*>(ptr)[3], 3);
  EXPECT_EQ(scratch[0], 0);
  // Wrapping: five elements (4, 5, then 0, 1, 2 written after the wrap).
  TavixRtc_WriteBuffer(buf_.get(), data, 3);
  EXPECT_EQ(TavixRtc_ReadBuffer(buf_.get(), &ptr, scratch, 5), 5u);
  EXPECT_EQ(ptr, static_cast<void*>(scratch));
  const int want[5] = {4, 5, 0, 1, 2};
  EXPECT_EQ(std::memcmp(scratch, want, sizeof(want)), 0);
}

TEST_F(RingBufferTest, MoveReadPointerIsClamped) {
  Make(448);
  // Moving backwards makes slots readable again, even in a buffer that has had no writes, and the
  // return value is the distance really moved.
  EXPECT_EQ(TavixRtc_MoveReadPtr(buf_.get(), -64), -64);
  EXPECT_EQ(TavixRtc_available_read(buf_.get()), 64u);
  int out[64];
  EXPECT_EQ(TavixRtc_ReadBuffer(buf_.get(), nullptr, out, 64), 64u);
  EXPECT_EQ(out[0], 0);  // zeroed by init
  EXPECT_EQ(TavixRtc_MoveReadPtr(buf_.get(), 10), 0);  // nothing readable
  // The buffer is empty, so the pointer can go back by the full capacity of 448 and no further.
  // The forward move below is limited in the same way by the 448 readable elements.
  EXPECT_EQ(TavixRtc_MoveReadPtr(buf_.get(), -1000), -448);
  EXPECT_EQ(TavixRtc_available_read(buf_.get()), 448u);
  EXPECT_EQ(TavixRtc_MoveReadPtr(buf_.get(), 1000), 448);
  EXPECT_EQ(TavixRtc_available_read(buf_.get()), 0u);
}

TEST(RingBufferNullTest, NullArgumentsAreRefused) {
  EXPECT_EQ(TavixRtc_CreateBuffer(0, 4), nullptr);
  EXPECT_EQ(TavixRtc_CreateBuffer(4, 0), nullptr);
  EXPECT_EQ(TavixRtc_InitBuffer(nullptr), -1);
  int x = 0;
  EXPECT_EQ(TavixRtc_WriteBuffer(nullptr, &x, 1), 0u);
  EXPECT_EQ(TavixRtc_ReadBuffer(nullptr, nullptr, &x, 1), 0u);
  EXPECT_EQ(TavixRtc_MoveReadPtr(nullptr, 1), 0);
  EXPECT_EQ(TavixRtc_available_read(nullptr), 0u);
  EXPECT_EQ(TavixRtc_available_write(nullptr), 0u);
  TavixRtc_FreeBuffer(nullptr);
  RingBuffer* b = TavixRtc_CreateBuffer(2, 2);
  TavixRtc_InitBuffer(b);
  // The buffer is valid from here on, so the null data pointer is what gets refused.
  EXPECT_EQ(TavixRtc_WriteBuffer(b, nullptr, 1), 0u);
  EXPECT_EQ(TavixRtc_ReadBuffer(b, nullptr, nullptr, 1), 0u);
  TavixRtc_FreeBuffer(b);
}

}  // namespace
}  // namespace TavixRTC
