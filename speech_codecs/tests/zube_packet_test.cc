// Packet inspection: the table of contents and the LBRR search on packets
// built by the encoder side, their limits (five frames, the caller's
// capacity), and seeded random and damaged packets read within bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "speech_codecs/tests/zube_packet_builder.h"
#include "speech_codecs/zube/core/zube_payload.h"

namespace {

using zube_test::EncodePacket;
using zube_test::Frame;
using zube_test::RandomFrame;

// Frames quiet enough that five fit one packet at 24 kHz.
std::vector<Frame> QuietFrames(std::mt19937 &rng, int fs, int n) {
  // Only the first frame gets an absolute gain index. The remainder keeps its sign and lies in
  // -2..2, so a pulse of -128 becomes -2 and 127 becomes 1.
  std::vector<Frame> frames;
  for (int k = 0; k < n; k++) {
    Frame f = RandomFrame(rng, fs, k == 0);
    for (auto &v : f.q) v = static_cast<int8_t>(v % 3);
    frames.push_back(f);
  }
  return frames;
}

// The record on the heap at its own size, so a write past it is caught.
ZUBE_TOC_struct Toc(const std::vector<uint8_t> &bytes) {
  auto toc = std::make_unique<ZUBE_TOC_struct>();
  // The fill pattern makes a field that the reader leaves unwritten show up as garbage instead of
  // passing for a zero.
  std::memset(toc.get(), 0x5A, sizeof(ZUBE_TOC_struct));
  auto data = std::make_unique<uint8_t[]>(bytes.size() + 1);
  // An empty vector may hand out a null pointer, which memcpy must not be given. The spare byte in
  // the allocation keeps the reader's pointer valid in that case.
  if (!bytes.empty()) std::memcpy(data.get(), bytes.data(), bytes.size());
  ZUBE_SDK_get_TOC(data.get(), static_cast<int16_t>(bytes.size()), toc.get());
  return *toc;
}

// Compares the whole record bytewise, so a corrupt packet must leave nothing behind from frames
// parsed before the error: every field is zero except the corrupt flag.
void ExpectCorrupt(const ZUBE_TOC_struct &toc) {
  ZUBE_TOC_struct cleared;
  std::memset(&cleared, 0, sizeof(cleared));
  cleared.corrupt = 1;
  EXPECT_EQ(0, std::memcmp(&toc, &cleared, sizeof(toc)));
}

TEST(ZubePacket, TocReportsFramesRateFlagsAndLbrr) {
  std::mt19937 rng(11);
  struct Case {
    // An end code of 2 or 3 announces an LBRR tail and is reported as inbandLBRR 1 or 2; the case
    // {24, 5, 3, 2} has five frames, end 3 and so flag 2.
    int fs, nframes, last, inband;
  } cases[] = {{8, 1, 0, 0}, {12, 2, 0, 0}, {16, 3, 2, 1}, {24, 5, 3, 2}, {16, 1, 2, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.fs << " kHz, " << c.nframes << " frames, end " << c.last);
    std::vector<Frame> lbrr = QuietFrames(rng, c.fs, 1);
    const std::vector<uint8_t> tail = c.last >= 2 ? EncodePacket(c.fs, lbrr, 0) : std::vector<uint8_t>();
    std::vector<Frame> frames = QuietFrames(rng, c.fs, c.nframes);
    const std::vector<uint8_t> bytes = EncodePacket(c.fs, frames, c.last, tail);
    ASSERT_FALSE(bytes.empty());
    const ZUBE_TOC_struct toc = Toc(bytes);
    EXPECT_EQ(toc.corrupt, 0);
    EXPECT_EQ(toc.framesInPacket, c.nframes);
    EXPECT_EQ(toc.fs_kHz, c.fs);
    EXPECT_EQ(toc.inbandLBRR, c.inband);
    // Runs over all slots, not just the coded frames: with two frames, slots 2 and up must read 0.
    for (int n = 0; n < ZUBE_MAX_FRAMES_PER_PACKET; n++) {
      EXPECT_EQ(toc.vadFlags[n], n < c.nframes ? frames[n].ind.vadFlag : 0) << n;
      EXPECT_EQ(toc.sigtypeFlags[n], n < c.nframes ? frames[n].ind.sigtype : 0) << n;
    }
  }
}

TEST(ZubePacket, TocOfBadPacketsIsClearedAndCorrupt) {
  std::mt19937 rng(12);
  // The frame sets can be coded more than once, because EncodePacket rewrites each
  // FrameTermination on every call.
  std::vector<Frame> six = QuietFrames(rng, 8, 6);
  std::vector<Frame> five = QuietFrames(rng, 8, 5);
  std::vector<Frame> one = QuietFrames(rng, 16, 1);
  const std::vector<uint8_t> good = EncodePacket(16, one, 0);
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"six frames", EncodePacket(8, six, 0)},
      {"more announced after five", EncodePacket(8, five, 1)},
      {"more announced, nothing follows", EncodePacket(16, one, 1)},
      {"cut", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
      {"empty", {}},
      {"too long", std::vector<uint8_t>(1025, 0x55)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectCorrupt(Toc(c.bytes));
  }
  // A vector cannot have a negative size, so this case bypasses Toc. The bytes themselves are a
  // valid packet, which leaves the length as the only reason to refuse it.
  auto toc = std::make_unique<ZUBE_TOC_struct>();
  ZUBE_SDK_get_TOC(good.data(), -1, toc.get());
  ExpectCorrupt(*toc);
}

// Searches with an output buffer of exactly `capacity` bytes, so ASan sees
// any write past it; the count comes back through *count.
std::vector<uint8_t> Search(const std::vector<uint8_t> &bytes, int offset, int capacity, int *count) {
  // A capacity of 0 still allocates one byte, so the pointer is valid and the returned vector is
  // never empty.
  auto out = std::make_unique<uint8_t[]>(capacity > 0 ? capacity : 1);
  std::memset(out.get(), 0xEE, capacity > 0 ? capacity : 1);
  // In and out: the search reads the room available here and replaces it with the number of bytes
  // found.
  int16_t n = static_cast<int16_t>(capacity);
  ZUBE_SDK_search_for_LBRR(bytes.data(), static_cast<int16_t>(bytes.size()), offset, out.get(), &n);
  *count = n;
  // Returns the whole buffer rather than the first *count bytes, so callers can check that the
  // rest still holds the 0xEE fill.
  return std::vector<uint8_t>(out.get(), out.get() + (capacity > 0 ? capacity : 1));
}

TEST(ZubePacket, LbrrFoundForItsOffsetOnly) {
  std::mt19937 rng(13);
  std::vector<Frame> lbrr = QuietFrames(rng, 16, 1);
  const std::vector<uint8_t> tail = EncodePacket(16, lbrr, 0);
  ASSERT_GT(tail.size(), 4u);
  struct Case {
    int nframes, last, offset;
    // End 2 goes with offset 1 and end 3 with offset 2, whatever the number of frames. Offsets 0
    // and 3 match neither, and end 0 carries no tail.
    bool found;
  } cases[] = {
      {1, 2, 1, true},  {1, 2, 2, false}, {1, 3, 2, true},  {1, 3, 1, false}, {3, 2, 1, true},
      {4, 3, 2, true},  {1, 0, 1, false}, {2, 0, 2, false}, {1, 2, 0, false}, {1, 3, 3, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.nframes << " frames, end " << c.last << ", offset " << c.offset);
    std::vector<Frame> frames = QuietFrames(rng, 16, c.nframes);
    const std::vector<uint8_t> bytes = EncodePacket(16, frames, c.last, c.last >= 2 ? tail : std::vector<uint8_t>());
    int count;
    const std::vector<uint8_t> out = Search(bytes, c.offset, 1024, &count);
    if (!c.found) {
      EXPECT_EQ(count, 0);
      continue;
    }
    // Equal sizes show that the search starts exactly where the main packet's bytes stop: one byte
    // early or late would change the count.
    ASSERT_EQ(count, static_cast<int>(tail.size()));
    EXPECT_EQ(0, std::memcmp(out.data(), tail.data(), tail.size()));
    // What was found is a packet of its own.
    EXPECT_EQ(Toc(std::vector<uint8_t>(out.begin(), out.begin() + count)).framesInPacket, 1);
  }
}

TEST(ZubePacket, LbrrCopiedOnlyWhenItFitsTheCallersBuffer) {
  std::mt19937 rng(14);
  std::vector<Frame> lbrr = QuietFrames(rng, 12, 1);
  const std::vector<uint8_t> tail = EncodePacket(12, lbrr, 0);
  std::vector<Frame> frames = QuietFrames(rng, 12, 1);
  const std::vector<uint8_t> bytes = EncodePacket(12, frames, 2, tail);
  const int size = static_cast<int>(tail.size());
  // Brackets the exact size on both sides, with 0 and 1 as the smallest buffers.
  for (int capacity : {0, 1, size - 1, size, size + 1}) {
    SCOPED_TRACE(capacity);
    int count;
    const std::vector<uint8_t> out = Search(bytes, 1, capacity, &count);
    if (capacity < size) {
      EXPECT_EQ(count, 0);
      // A tail that does not fit is refused whole; not even a partial copy may reach the buffer.
      for (int i = 0; i < capacity; i++) ASSERT_EQ(out[i], 0xEE) << i;
    } else {
      ASSERT_EQ(count, size);
      EXPECT_EQ(0, std::memcmp(out.data(), tail.data(), tail.size()));
      if (capacity > size) {
        EXPECT_EQ(out[size], 0xEE);
      }
    }
  }
  // A corrupt packet has no LBRR.
  int count;
  Search(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3), 1, 1024, &count);
  EXPECT_EQ(count, 0);
}

// Holds for any input, valid or not. The ASSERT macros return only from this function, so callers
// notice a failure through ASSERT_NO_FATAL_FAILURE further up.
void CheckTocInvariants(const ZUBE_TOC_struct &toc) {
  if (toc.corrupt) {
    ExpectCorrupt(toc);
    return;
  }
  ASSERT_EQ(toc.corrupt, 0);
  ASSERT_GE(toc.framesInPacket, 1);
  ASSERT_LE(toc.framesInPacket, ZUBE_MAX_FRAMES_PER_PACKET);
  ASSERT_TRUE(toc.fs_kHz == 8 || toc.fs_kHz == 12 || toc.fs_kHz == 16 || toc.fs_kHz == 24);
  ASSERT_GE(toc.inbandLBRR, 0);
  ASSERT_LE(toc.inbandLBRR, 2);
  for (int n = 0; n < ZUBE_MAX_FRAMES_PER_PACKET; n++) {
    // Flags are 0 or 1 for frames present and must be 0 in the slots behind them.
    const int hi = n < toc.framesInPacket ? 1 : 0;
    ASSERT_GE(toc.vadFlags[n], 0);
    ASSERT_LE(toc.vadFlags[n], hi);
    ASSERT_GE(toc.sigtypeFlags[n], 0);
    ASSERT_LE(toc.sigtypeFlags[n], hi);
  }
}

// Every way into the packet readers with one input held in a buffer of its
// exact size.
void ReadEverything(const std::vector<uint8_t> &input) {
  auto data = std::make_unique<uint8_t[]>(input.size() + (input.empty() ? 1 : 0));
  if (!input.empty()) std::memcpy(data.get(), input.data(), input.size());
  const int16_t n = static_cast<int16_t>(input.size());
  auto toc = std::make_unique<ZUBE_TOC_struct>();
  ZUBE_SDK_get_TOC(data.get(), n, toc.get());
  CheckTocInvariants(*toc);
  for (int offset = 1; offset <= 2; offset++) {
    for (int capacity : {0, 7, 1024}) {
      auto out = std::make_unique<uint8_t[]>(capacity + 1);
      int16_t count = static_cast<int16_t>(capacity);
      ZUBE_SDK_search_for_LBRR(data.get(), n, offset, out.get(), &count);
      ASSERT_GE(count, 0);
      ASSERT_LE(count, capacity);
      // An LBRR tail sits behind at least one byte of the main packet, so it is strictly shorter
      // than the input; for an empty input the count must be 0.
      ASSERT_LT(count, n > 0 ? n : 1);
    }
  }
  // The symbol decoder frame by frame, as the decoder drives it.
  auto rc = std::make_unique<ZUBE_range_coder_state>();
  ZUBE_range_dec_init(rc.get(), data.get(), n);
  ZUBE_frame_indices ind;
  std::vector<int> pulses(ZUBE_FRAME_BUF_LENGTH);
  // Both are passed by pointer and kept across the loop, so each frame is decoded with what the
  // previous one left in them.
  int fs = 16, prev = 0;
  // Eight passes go beyond the five frames a packet may hold, so the symbol decoder is also driven
  // past that limit.
  for (int f = 0; f < 8; f++) {
    if (ZUBE_decode_indices(rc.get(), &ind, pulses.data(), &fs, f == 0, &prev) != 0) break;
    ASSERT_TRUE(fs == 8 || fs == 12 || fs == 16 || fs == 24);
    for (int i = 0; i < 20 * fs; i++) {
      // A magnitude m extended by k low bits is at most (m << k) + (1 << k) - 1. With m = 3 and k
      // = 2 that is 15, under the bound of 16.
      ASSERT_LE(pulses[i], (ZUBE_MAX_PULSES_PER_BLOCK << ZUBE_MAX_LSB_ESCAPES) + (1 << ZUBE_MAX_LSB_ESCAPES));
      ASSERT_GE(pulses[i], -((ZUBE_MAX_PULSES_PER_BLOCK << ZUBE_MAX_LSB_ESCAPES) + (1 << ZUBE_MAX_LSB_ESCAPES)));
    }
    if (ind.FrameTermination != 1 || ZUBE_decode_bytes_left(rc.get()) <= 0) break;
  }
}

TEST(ZubePacket, RandomAndDamagedPacketsReadWithinBounds) {
  std::mt19937 rng(20261226);
  for (int iter = 0; iter < 400; iter++) {
    // Lengths run from 0 to 1300, which takes in empty input and sizes beyond the 1025 bytes
    // refused as too long above.
    std::vector<uint8_t> bytes(rng() % 1301);
    for (auto &b : bytes) b = static_cast<uint8_t>(rng());
    ASSERT_NO_FATAL_FAILURE(ReadEverything(bytes)) << iter;
  }
  const int rates[] = {8, 12, 16, 24};
  for (int iter = 0; iter < 200; iter++) {
    // Rates cycle by 4 and damage kinds by 3, so any 12 consecutive iterations cover each pairing
    // once.
    const int fs = rates[iter % 4];
    std::vector<Frame> lbrr = QuietFrames(rng, fs, 1);
    const std::vector<uint8_t> tail = EncodePacket(fs, lbrr, 0);
    std::vector<Frame> frames = QuietFrames(rng, fs, 1 + static_cast<int>(rng() % 5));
    // An end code of 1 promises a further frame that never comes, so some packets are malformed
    // even before the damage.
    const int last = static_cast<int>(rng() % 4);
    std::vector<uint8_t> bytes = EncodePacket(fs, frames, last, last >= 2 ? tail : std::vector<uint8_t>());
    ASSERT_FALSE(bytes.empty());
    switch (iter % 3) {
      case 0:  // bit flips
        // The limit is drawn again on each pass but stays within 1..4, giving one to four flips;
        // two may hit the same bit and cancel.
        for (int k = 0; k < 1 + static_cast<int>(rng() % 4); k++) bytes[rng() % bytes.size()] ^= 1u << (rng() % 8);
        break;
      case 1:  // cut
        // The remainder is below the old size, so at least one byte goes and the packet may become
        // empty.
        bytes.resize(rng() % bytes.size());
        break;
      default:  // a byte run overwritten
        // Overwrites one to eight bytes, clipped at the end: with size 10, k = 7 and a draw of 5,
        // e is min(10, 13) = 10 and bytes 7 to 9 change.
        for (size_t k = rng() % bytes.size(), e = std::min(bytes.size(), k + 1 + rng() % 8); k < e; k++)
          bytes[k] = static_cast<uint8_t>(rng());
        break;
    }
    ASSERT_NO_FATAL_FAILURE(ReadEverything(bytes)) << iter;
  }
}

}  // namespace
