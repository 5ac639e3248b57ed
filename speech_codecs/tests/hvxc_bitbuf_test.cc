// The HVXC bit buffer and services: worked values, the end of data, caller errors
// refused without side effects, and a seeded round trip of arbitrary field layouts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" {
#include "speech_codecs/hvxc/src/hvxc_bitbuf.h"
#include "speech_codecs/hvxc/src/hvxc_services.h"
}

namespace {

// Owns one BsBuffer for the length of a scope, so the buffer is freed even when an ASSERT leaves
// the test early. It must not be copied, since each copy would free the same pointer.
struct Buffer {
  explicit Buffer(int64_t bits) : b(BsAllocBuffer(bits)) {}
  ~Buffer() { BsFreeBuffer(b); }
  BsBuffer* b;
};

// 0x9C is 10 011100 in binary, so the two-bit field gives 2 and the six-bit field gives 28.
TEST(HvxcBitBufferTest, ReadsFieldsMostSignificantFirst) {
  Buffer buf(8);
  BsGetBufferAddr(buf.b)[0] = 0x9C;
  // Bytes stored through the address do not count as data; the valid length has to be set
  // separately before reading.
  BsSetBufferBit(buf.b, 8);
  BsStream s;
  HvxcCounters c = {};
  BsOpenBufferRead(&s, buf.b, &c);
  unsigned char v;
  EXPECT_EQ(BsGetBitChar(&s, &v, 2), 0);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(BsGetBitChar(&s, &v, 6), 0);
  EXPECT_EQ(v, 28);
  EXPECT_EQ(BsCurrentBit(&s), 8);
  // A zero-width read succeeds even with all 8 bits consumed, gives 0 and counts no warning.
  EXPECT_EQ(BsGetBitChar(&s, &v, 0), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(c.warnings, 0u);
  BsClose(&s);
}

TEST(HvxcBitBufferTest, RunningOutReturnsOneAndCounts) {
  Buffer buf(16);
  BsGetBufferAddr(buf.b)[0] = 0xAB;
  BsSetBufferBit(buf.b, 4);
  BsStream s;
  HvxcCounters c = {};
  BsOpenBufferRead(&s, buf.b, &c);
  // Starts non-zero, so the 0 expected below can only come from the failed read.
  unsigned char v = 7;
  EXPECT_EQ(BsGetBitChar(&s, &v, 8), 1);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(c.warnings, 1u);
  // The refused read consumed nothing, so the next reads still start at the first bit of 0xAB.
  EXPECT_EQ(BsCurrentBit(&s), 0);
  // A field that crosses the end keeps the chunks gathered so far.
  BsSetBufferBit(buf.b, 12);
  BsGetBufferAddr(buf.b)[1] = 0xC0;
  uint32_t w = 0;
  EXPECT_EQ(BsGetBit(&s, &w, 2), 0);
  EXPECT_EQ(BsGetBit(&s, &w, 12), 1);
  EXPECT_EQ(w, 0x2bu);  // 101011, then the second byte's chunk would pass bit 12
  // The position stays after the chunk that was read, 2 + 6 = 8; it is not put back to 2, where
  // the failed read began.
  EXPECT_EQ(BsCurrentBit(&s), 8);
  // The valid bits never exceed the buffer, so no read leaves its data.
  EXPECT_EQ(BsSetBufferBit(buf.b, 1000), 16);
  // Requests are clamped to the range from 0 to the capacity, and the value in force is returned.
  EXPECT_EQ(BsSetBufferBit(buf.b, -3), 0);
}

TEST(HvxcBitBufferTest, WritesAcrossBytes) {
  Buffer buf(24);
  BsGetBufferAddr(buf.b)[0] = 0xFF;  // a chunk at a byte boundary clears the byte first
  BsStream s;
  HvxcCounters c = {};
  BsOpenBufferWrite(&s, buf.b, &c);
  // 101 followed by 00001 makes 10100001, which is 0xA1. Any ones left from the 0xFF set above
  // would show here.
  EXPECT_EQ(BsPutBit(&s, 5, 3), 0);
  EXPECT_EQ(BsPutBit(&s, 1, 5), 0);
  EXPECT_EQ(BsGetBufferAddr(buf.b)[0], 0xA1);
  EXPECT_EQ(BsBufferNumBit(buf.b), 8);
  EXPECT_EQ(BsPutBit(&s, 0x1234, 14), 0);
  EXPECT_EQ(BsBufferNumBit(buf.b), 22);
  EXPECT_EQ(BsPutBit(&s, 7, 3), 1);  // 25 bits do not fit in 24
  EXPECT_EQ(c.warnings, 1u);
  BsClose(&s);

  // The one-bit prefix puts the copy off the byte grid, so each source byte straddles two bytes of
  // the target. Only the 22 valid bits are appended, not the 24 of the capacity, which gives 23 in
  // total.
  Buffer out(40);
  BsOpenBufferWrite(&s, out.b, &c);
  EXPECT_EQ(BsPutBit(&s, 1, 1), 0);
  EXPECT_EQ(BsPutBuffer(&s, buf.b), 0);
  BsClose(&s);
  BsStream r;
  BsOpenBufferRead(&r, out.b, &c);
  uint32_t v;
  ASSERT_EQ(BsBufferNumBit(out.b), 1 + BsBufferNumBit(buf.b));
  EXPECT_EQ(BsGetBit(&r, &v, 1), 0);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(BsGetBit(&r, &v, 8), 0);
  EXPECT_EQ(v, 0xA1u);
  EXPECT_EQ(BsGetBit(&r, &v, 14), 0);
  EXPECT_EQ(v, 0x1234u);
  BsClose(&r);
}

// The braced list makes its calls from left to right while the array is being built; the loop
// afterwards only checks the results. The 9s in the destinations show that a refused read leaves
// its output alone.
TEST(HvxcBitBufferTest, CallerErrorsAreRefusedAndCounted) {
  Buffer buf(64);
  Buffer other(64);
  BsStream rd, wr;
  HvxcCounters c = {};
  BsOpenBufferWrite(&wr, buf.b, &c);
  BsOpenBufferRead(&rd, other.b, &c);
  uint32_t v = 9;
  unsigned char ch = 9;
  uint16_t sh = 9;
  struct {
    int rc;
  } cases[] = {
      {BsGetBit(&wr, &v, 1)},        // read on a write stream
      {BsGetBit(&rd, &v, 33)},       // too many bits
      {BsGetBitChar(&rd, &ch, 9)},   //
      {BsGetBitShort(&rd, &sh, 17)}, //
      {BsGetBitInt(&rd, &v, 17)},    // narrower than its destination on purpose
      {BsPutBit(&rd, 1, 1)},         // write on a read stream
      {BsPutBit(&wr, 1, 33)},        //
      {BsPutBit(&wr, 8, 3)},         // value wider than its field
      {BsPutBuffer(&wr, buf.b)},     // into itself
  };
  for (const auto& k : cases) EXPECT_EQ(k.rc, -1);
  // One error per refused call. Taking the count from the array keeps this true when a case is
  // added, provided the case is a refused one.
  EXPECT_EQ(c.errors, sizeof(cases) / sizeof(cases[0]));
  EXPECT_EQ(c.last_error, 1);
  EXPECT_EQ(v, 9u);
  EXPECT_EQ(ch, 9);
  EXPECT_EQ(sh, 9);
  EXPECT_EQ(BsBufferNumBit(buf.b), 0);
  // The full 32-bit width is legal and the stream still works after the refusals. A check that the
  // value fits its field cannot simply shift a 32-bit one by 32, which is undefined.
  EXPECT_EQ(BsPutBit(&wr, 0xFFFFFFFFu, 32), 0);
  BsClose(&wr);
  BsClose(&rd);
  EXPECT_EQ(BsGetBit(&rd, &v, 1), -1);  // closed
  EXPECT_EQ(BsAllocBuffer(-1), nullptr);
}

// Reading five of the seven bytes and closing with removal moves the last two, 0x66 and 0x77, to
// the front. The null counters show that a stream can run without them.
TEST(HvxcBitBufferTest, CloseWithRemovalDropsConsumedBits) {
  Buffer buf(56);
  for (int i = 0; i < 7; ++i) BsGetBufferAddr(buf.b)[i] = (unsigned char)(0x11 * (i + 1));
  BsSetBufferBit(buf.b, 56);
  BsStream s;
  BsOpenBufferRead(&s, buf.b, nullptr);
  uint32_t v;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(BsGetBit(&s, &v, 8), 0);
  BsCloseRemove(&s, 1);
  EXPECT_EQ(BsBufferNumBit(buf.b), 16);
  EXPECT_EQ(BsGetBufferAddr(buf.b)[0], 0x66);
  EXPECT_EQ(BsGetBufferAddr(buf.b)[1], 0x77);

  // A partial byte consumed: the rest starts at bit 0 afterwards.
  BsOpenBufferRead(&s, buf.b, nullptr);
  ASSERT_EQ(BsGetBit(&s, &v, 3), 0);  // 011
  BsCloseRemove(&s, 1);
  ASSERT_EQ(BsBufferNumBit(buf.b), 13);
  BsOpenBufferRead(&s, buf.b, nullptr);
  // 0x6677 without its leading 011 leaves 13 bits with the value 0x0677, now read from bit 0.
  ASSERT_EQ(BsGetBit(&s, &v, 13), 0);
  EXPECT_EQ(v, 0x0677u & 0x1FFFu);
  BsCloseRemove(&s, 1);
  EXPECT_EQ(BsBufferNumBit(buf.b), 0);
  // Without removal nothing changes.
  BsSetBufferBit(buf.b, 16);
  BsOpenBufferRead(&s, buf.b, nullptr);
  ASSERT_EQ(BsGetBit(&s, &v, 8), 0);
  BsClose(&s);
  EXPECT_EQ(BsBufferNumBit(buf.b), 16);
}

// Writes random fields until one no longer fits in 480 bits, then reads them back with the same
// widths. The fixed seed repeats the same layouts on every run.
TEST(HvxcBitBufferTest, SeededLayoutsRoundTrip) {
  std::mt19937 rng(1);
  for (int round = 0; round < 200; ++round) {
    Buffer buf(480);
    std::vector<std::pair<uint32_t, int>> fields;
    BsStream w;
    HvxcCounters c = {};
    BsOpenBufferWrite(&w, buf.b, &c);
    int64_t bits = 0;
    while (true) {
      const int n = int(rng() % 33);
      // The value is masked to its width because BsPutBit refuses wider ones. Width 32 is taken
      // apart since 1u << 32 is undefined; width 0 gives the mask 0 and so the value 0.
      const uint32_t v = n == 32 ? uint32_t(rng()) : uint32_t(rng()) & ((1u << n) - 1u);
      if (bits + n > 480) {
        EXPECT_EQ(BsPutBit(&w, v, n), 1);
        break;
      }
      ASSERT_EQ(BsPutBit(&w, v, n), 0);
      fields.push_back({v, n});
      bits += n;
    }
    BsClose(&w);
    BsStream r;
    BsOpenBufferRead(&r, buf.b, &c);
    for (const auto& f : fields) {
      uint32_t v;
      ASSERT_EQ(BsGetBit(&r, &v, f.second), 0);
      ASSERT_EQ(v, f.first);
    }
    uint32_t v;
    // Asks for one bit more than the buffer has left. The field that failed to fit had at most 32
    // bits, so at most 31 remain and this width never exceeds 32; the result is therefore 1 for
    // end of data, not -1 for a caller error.
    EXPECT_EQ(BsGetBit(&r, &v, int(480 - bits) + 1), 1);
    BsClose(&r);
  }
}

TEST(HvxcServicesTest, RandomSequence) {
  HvxcRandom r;
  HvxcRandomReset(&r);
  // From x = 1: x' = x 1103515245 + 12345, low 31 bits.
  EXPECT_EQ(random1(&r), 1103527590);
  // The first output can serve as the next state because it is below 2^31, so the 31-bit mask
  // removed nothing from it.
  uint64_t x = 1103527590;
  x = x * 1103515245u + 12345u;
  EXPECT_EQ(random1(&r), int64_t(x & 0x7fffffff));
  std::vector<int64_t> first;
  HvxcRandomReset(&r);
  for (int i = 0; i < 1000; ++i) {
    first.push_back(random1(&r));
    ASSERT_GE(first.back(), 0);
    ASSERT_LT(first.back(), int64_t(1) << 31);
  }
  // Seed 0 with period 0 must repeat the sequence that follows a reset, without any restart in
  // these 1000 calls.
  random1init(&r, 0, 0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(random1(&r), first[i]) << i;

  HvxcRandom p;
  HvxcRandomReset(&p);
  random1init(&p, 7, 3);
  std::vector<int64_t> seq;
  for (int i = 0; i < 9; ++i) seq.push_back(random1(&p));
  // Seed 7 starts from x = 8, just as seed 0 starts from x = 1.
  const uint64_t a = 8ull * 1103515245u + 12345u;
  EXPECT_EQ(seq[0], int64_t(a & 0x7fffffff));
  // Every third call restores x = 8: a, b, a, b, c, a, b, c, a.
  EXPECT_EQ(seq[2], seq[0]);
  EXPECT_EQ(seq[3], seq[1]);
  EXPECT_EQ(seq[5], seq[0]);
  EXPECT_EQ(seq[6], seq[1]);
  EXPECT_EQ(seq[7], seq[4]);
  EXPECT_EQ(seq[8], seq[0]);
  // Shows that the fifth call went on from b and was not another restart.
  EXPECT_NE(seq[4], seq[0]);
}

TEST(HvxcServicesTest, CountersAndFreeAlloc) {
  HvxcCounters c = {};
  CommonWarning(&c);
  // CommonExit returns -1 to its caller and records the code; it does not end the process.
  EXPECT_EQ(CommonExit(&c, 10), -1);
  EXPECT_EQ(c.warnings, 1u);
  EXPECT_EQ(c.errors, 1u);
  EXPECT_EQ(c.last_error, 10);
  CommonWarning(nullptr);
  EXPECT_EQ(CommonExit(nullptr, 1), -1);
  void* p = nullptr;
  ASSERT_NE(CommonFreeAlloc(&p, 16), nullptr);
  ASSERT_NE(CommonFreeAlloc(&p, 32), nullptr);
  // One free is enough only if the second call released the first block and stored the new one in
  // p.
  free(p);
}

}  // namespace

#include "speech_codecs/hvxc/testdata/hvxc_bitbuf_fuzz_driver.h"

namespace {

TEST(HvxcBitBufferTest, SeededArbitraryPayloadsAndScripts) {
  std::mt19937 rng(59);
  for (int round = 0; round < 3000; ++round) {
    // Lengths run from 0 to 199, so empty input is covered as well. The driver reports success as
    // an empty string.
    std::vector<uint8_t> in(rng() % 200);
    for (auto& b : in) b = uint8_t(rng());
    const std::string err = hvxc_fuzz::RunBitReaderScript(in.data(), in.size());
    ASSERT_TRUE(err.empty()) << "round " << round << ": " << err;
  }
}

}  // namespace
