/*
 * Checks the ring buffer's contract: which sizes it takes, how its free and filled parts are split
 * at the end of the storage, and how its indices move. The first tests run on one thread and
 * follow small buffers by hand, through the copying calls and through the calls that hand out
 * regions and advance an index. The last one puts a writer and a reader on separate threads,
 * sharing only the buffer, and checks that a counting sequence arrives whole. Each test
 * initialises its own record over storage that it owns and that must outlive its use.
 */
#include "modules/audio_device/mac/ring_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

// INT32_MIN is among the cases because it has a single bit set, so a bare one-bit test would take
// it for a power of two. The 16-byte storage stands behind every count, which relies on
// initialising not touching the elements.
TEST(RingBuffer, InitialisingAcceptsOnlyPowersOfTwoUpToTwoToThe30) {
  struct Case {
    int32_t count;
    int32_t result;
  } cases[] = {{2048, 0}, {2000, -1}, {0, -1}, {-8, -1}, {1, 0}, {1 << 30, 0}, {INT32_MIN, -1}, {(1 << 30) + 2, -1}};
  for (const Case& c : cases) {
    PaUtilRingBuffer rb;
    // A known pattern shows up any write by a call that then refuses the size.
    memset(&rb, 0x5a, sizeof(rb));
    PaUtilRingBuffer before = rb;
    static char storage[16];
    EXPECT_EQ(PaUtil_InitializeRingBuffer(&rb, 2, c.count, storage), c.result) << c.count;
    if (c.result != 0) {
      EXPECT_EQ(memcmp(&rb, &before, sizeof(rb)), 0) << "refused record was touched " << c.count;
    } else {
      EXPECT_EQ(rb.bufferSize, c.count);
      EXPECT_EQ(rb.readIndex, 0);
      EXPECT_EQ(rb.writeIndex, 0);
      EXPECT_EQ(rb.smallMask, c.count - 1);
      // The big mask covers twice the size: 4095 for 2048 elements, 2^31 - 1 for 2^30. The sum is
      // done unsigned because 2 * 2^30 does not fit an int32_t.
      EXPECT_EQ(static_cast<uint32_t>(rb.bigMask), 2u * static_cast<uint32_t>(c.count) - 1u);
    }
  }
}

TEST(RingBuffer, RegionsSplitAtTheEndOfTheStorage) {
  int16_t storage[8];
  PaUtilRingBuffer rb;
  ASSERT_EQ(PaUtil_InitializeRingBuffer(&rb, sizeof(int16_t), 8, storage), 0);
  int16_t in[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(PaUtil_WriteRingBuffer(&rb, in, 8), 8);
  EXPECT_EQ(PaUtil_GetRingBufferReadAvailable(&rb), 8);
  // All eight slots can be filled; none is kept free to tell full from empty.
  EXPECT_EQ(PaUtil_GetRingBufferWriteAvailable(&rb), 0);
  int16_t out[8] = {};
  EXPECT_EQ(PaUtil_ReadRingBuffer(&rb, out, 3), 3);
  EXPECT_EQ(out[2], 2);
  int16_t more[3] = {8, 9, 10};
  // The write wraps into the three slots just read, so the storage now holds 8, 9, 10, 3, 4, 5, 6,
  // 7.
  EXPECT_EQ(PaUtil_WriteRingBuffer(&rb, more, 3), 3);

  void *d1, *d2;
  int32_t s1, s2;
  EXPECT_EQ(PaUtil_GetRingBufferWriteRegions(&rb, 8, &d1, &s1, &d2, &s2), 0);
  EXPECT_EQ(s1, 0);
  EXPECT_EQ(s2, 0);
  EXPECT_EQ(d2, nullptr);

  // The oldest element is in slot 3: the first region runs from there to the end, five elements,
  // and the second takes the other three from slot 0.
  EXPECT_EQ(PaUtil_GetRingBufferReadRegions(&rb, 8, &d1, &s1, &d2, &s2), 8);
  EXPECT_EQ(d1, static_cast<void*>(&storage[3]));
  EXPECT_EQ(s1, 5);
  EXPECT_EQ(d2, static_cast<void*>(&storage[0]));
  EXPECT_EQ(s2, 3);
  EXPECT_EQ(static_cast<int16_t*>(d1)[0], 3);
  EXPECT_EQ(static_cast<int16_t*>(d2)[2], 10);
}

TEST(RingBuffer, WritesOnlyWhatFitsAndReadsOnlyWhatIsThere) {
  float storage[8];
  PaUtilRingBuffer rb;
  ASSERT_EQ(PaUtil_InitializeRingBuffer(&rb, sizeof(float), 8, storage), 0);
  float in[10];
  for (int i = 0; i < 10; i++) in[i] = static_cast<float>(i);
  EXPECT_EQ(PaUtil_WriteRingBuffer(&rb, in, 4), 4);
  EXPECT_EQ(PaUtil_GetRingBufferWriteAvailable(&rb), 4);
  // Ten are offered and four fit, again from in[0]. The buffer then holds 0 1 2 3 0 1 2 3, which
  // is why out[4] is 0 and out[7] is 3 below.
  EXPECT_EQ(PaUtil_WriteRingBuffer(&rb, in, 10), 4);
  float out[10] = {};
  EXPECT_EQ(PaUtil_ReadRingBuffer(&rb, out, 10), 8);
  EXPECT_EQ(out[3], 3.0f);
  EXPECT_EQ(out[4], 0.0f);
  EXPECT_EQ(out[7], 3.0f);
  EXPECT_EQ(PaUtil_ReadRingBuffer(&rb, out, 10), 0);
}

// The indices run from 0 to 7 over four slots, so a full buffer (indices 4 apart) differs from an
// empty one (equal). At two elements a pass, both return to 0 after every fourth pass, three times
// in 24 elements.
TEST(RingBuffer, IndicesWrapAtTwiceTheSize) {
  int32_t storage[4];
  PaUtilRingBuffer rb;
  ASSERT_EQ(PaUtil_InitializeRingBuffer(&rb, sizeof(int32_t), 4, storage), 0);
  int32_t block[3] = {1, 2, 3}, out[3];
  int passed = 0;
  bool zeroSeen = false;
  while (passed < 24) {
    ASSERT_EQ(PaUtil_WriteRingBuffer(&rb, block, 2), 2);
    ASSERT_EQ(PaUtil_ReadRingBuffer(&rb, out, 2), 2);
    passed += 2;
    EXPECT_LT(rb.writeIndex, 8);
    if (passed % 8 == 0) {
      EXPECT_EQ(rb.writeIndex, 0);
      EXPECT_EQ(rb.readIndex, 0);
      zeroSeen = true;
    }
  }
  EXPECT_TRUE(zeroSeen);
}

TEST(RingBuffer, AdvancingPastWhatIsAvailableIsRefused) {
  int16_t storage[8];
  PaUtilRingBuffer rb;
  ASSERT_EQ(PaUtil_InitializeRingBuffer(&rb, sizeof(int16_t), 8, storage), 0);
  // Nothing written: the reader may not move.
  EXPECT_EQ(PaUtil_AdvanceRingBufferReadIndex(&rb, 1), 0);
  EXPECT_EQ(PaUtil_GetRingBufferReadAvailable(&rb), 0);
  // The advance calls return the resulting index, not a count. A step that is too long or negative
  // is refused whole, not cut to fit as in the copying calls, so 0 here is the unmoved index.
  EXPECT_EQ(PaUtil_AdvanceRingBufferWriteIndex(&rb, 9), 0);
  EXPECT_EQ(PaUtil_AdvanceRingBufferWriteIndex(&rb, -1), 0);
  EXPECT_EQ(PaUtil_AdvanceRingBufferWriteIndex(&rb, 8), 8);
  // The buffer is full, so the index stays at 8 and that is what comes back.
  EXPECT_EQ(PaUtil_AdvanceRingBufferWriteIndex(&rb, 1), 8);
  EXPECT_EQ(PaUtil_AdvanceRingBufferReadIndex(&rb, 9), 0);
  EXPECT_EQ(PaUtil_AdvanceRingBufferReadIndex(&rb, 5), 5);
  EXPECT_EQ(PaUtil_GetRingBufferReadAvailable(&rb), 3);
  PaUtil_FlushRingBuffer(&rb);
  EXPECT_EQ(PaUtil_GetRingBufferReadAvailable(&rb), 0);
  EXPECT_EQ(PaUtil_GetRingBufferWriteAvailable(&rb), 8);
}

// A writer and a reader on two threads through the zero-copy and copying calls:
// the reader sees every element once, in order (under TSan: no race either).
TEST(RingBuffer, OneWriterAndOneReaderOnTwoThreadsKeepOrder) {
  constexpr int kTotal = 200000;
  std::vector<int32_t> storage(256);
  PaUtilRingBuffer rb;
  ASSERT_EQ(PaUtil_InitializeRingBuffer(&rb, sizeof(int32_t), 256, storage.data()), 0);
  std::thread writer([&] {
    // Fixed seeds repeat the same draws on each run; how the threads interleave still varies.
    std::mt19937 rng(7);
    int32_t next = 0;
    while (next < kTotal) {
      int32_t want = std::min<int32_t>(1 + static_cast<int32_t>(rng() % 100), kTotal - next);
      if (rng() & 1) {
        int32_t chunk[100];
        for (int i = 0; i < want; i++) chunk[i] = next + i;
        // Fewer than |want| may be taken. |next| moves by what was accepted, and the rest is
        // generated again on the next pass.
        next += PaUtil_WriteRingBuffer(&rb, chunk, want);
      } else {
        void *d1, *d2;
        int32_t s1, s2;
        int32_t n = PaUtil_GetRingBufferWriteRegions(&rb, want, &d1, &s1, &d2, &s2);
        for (int i = 0; i < s1; i++) static_cast<int32_t*>(d1)[i] = next + i;
        for (int i = 0; i < s2; i++) static_cast<int32_t*>(d2)[i] = next + s1 + i;
        // The advance is what shows the elements to the reader, so it must follow the filling of
        // both regions; done earlier, the reader could copy slots not yet written.
        PaUtil_AdvanceRingBufferWriteIndex(&rb, n);
        next += n;
      }
      if (PaUtil_GetRingBufferWriteAvailable(&rb) == 0) std::this_thread::yield();
    }
  });
  int32_t expected = 0;
  bool inOrder = true;
  std::mt19937 rng(9);
  while (expected < kTotal) {
    int32_t chunk[64];
    int32_t n = PaUtil_ReadRingBuffer(&rb, chunk, 1 + static_cast<int32_t>(rng() % 64));
    // One flag gathers the result, so a single misplaced element makes one failure and not
    // thousands.
    for (int i = 0; i < n; i++) inOrder = inOrder && chunk[i] == expected + i;
    expected += n;
    if (n == 0) std::this_thread::yield();
  }
  writer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(PaUtil_GetRingBufferReadAvailable(&rb), 0);
}

}  // namespace
