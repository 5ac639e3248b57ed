// The iLBC frame layout: class sizes of the layout table, fixed bit positions,
// the round trip through both index conversions, the spare bit, and golden
// frames and unpacked records from our Python reference (tools/ilbc_ref.py),
// plus a seeded fuzz-style run of the unpacker over random words.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common_audio/tests/golden_vectors.h"
#include "modules/audio_coding/codecs/ilbc/pack_bits.h"
#include "modules/audio_coding/codecs/tests/ilbc_golden_vectors.h"
#include "modules/audio_coding/codecs/tests/ilbc_test_draws.h"

namespace {

using golden::Lcg;
using golden::Values;

using ilbc_test::Below;

using ilbc_test::CbWidth;
using ilbc_test::kGainWidths;
using ilbc_test::kLsfWidths;
using ilbc_test::kModes;
using ilbc_test::ModeFacts;
using ilbc_test::RandomRecord;

// Flattens a record into 97 values in a fixed order that the golden unpack data depends on. Fields
// a mode does not carry are included, so leftovers in them count as differences.
Values RecordValues(const IlbcFrameParams& p) {
  Values v;
  golden::Append(&v, p.lsfIndex, 6);
  golden::Append(&v, p.cbIndex, 15);
  golden::Append(&v, p.gainIndex, 15);
  v.push_back(p.scaleIndex);
  v.push_back(p.stateFirst);
  golden::Append(&v, p.stateIndex, 58);
  v.push_back(p.startIndex);
  return v;
}

TEST(IlbcPackBits, ClassSizesOfTheLayoutTable) {
  const int expected[2][3] = {{48, 64, 191}, {64, 96, 239}};
  for (int i = 0; i < 2; i++) {
    int16_t sizes[3];
    TavixRtcIlbcfix_BitClassSizes(kModes[i].mode, sizes);
    for (int c = 0; c < 3; c++) EXPECT_EQ(expected[i][c], sizes[c]) << kModes[i].mode << " class " << c + 1;
    // The classes and the one spare bit must fill the words exactly: 48 + 64 + 191 + 1 = 304 = 16
    // * 19 at 20 ms, and 64 + 96 + 239 + 1 = 400 = 16 * 25 at 30 ms.
    EXPECT_EQ(16 * kModes[i].words, sizes[0] + sizes[1] + sizes[2] + 1);
  }
}

TEST(IlbcPackBits, ZeroRecordAndStartIndexBits) {
  IlbcFrameParams p;
  std::memset(&p, 0, sizeof(p));
  uint16_t words[kIlbcFrameWordsMax];
  // The non-zero fill exposes any word the packer only ORs into or skips, and marks the word after
  // a 20 ms frame.
  std::memset(words, 0xAB, sizeof(words));
  TavixRtcIlbcfix_PackBits(words, &p, 20);
  for (int i = 0; i < 19; i++) EXPECT_EQ(0, words[i]) << i;
  EXPECT_EQ(0xABAB, words[19]) << "a 20 ms frame is 19 words";
  p.startIndex = 3;
  TavixRtcIlbcfix_PackBits(words, &p, 20);
  // Bits fill each word from the top, so 0x0C00 in word 1 places the two start bits at positions
  // 20 and 21 of the frame.
  EXPECT_EQ(0x0C00, words[1]);
  for (int i = 0; i < 19; i++) {
    if (i != 1) {
      EXPECT_EQ(0, words[i]) << i;
    }
  }
}

TEST(IlbcPackBits, RoundTripThroughIndexConversion) {
  for (const ModeFacts& m : kModes) {
    Lcg g(77 + m.mode);
    for (int n = 0; n < 200; n++) {
      IlbcFrameParams p = RandomRecord(g, m);
      // Segment 1's later stages as the search makes them: 0-43, 108-171, 236-255.
      for (int k = 4; k < 6; k++) {
        const int pick = Below(g, 3);
        p.cbIndex[k] = static_cast<int16_t>(pick == 0 ? Below(g, 44) : pick == 1 ? 108 + Below(g, 64) : 236 + Below(g, 20));
      }
      // The conversion works in place, so it runs on a copy and p keeps the original indices for
      // the comparison.
      IlbcFrameParams sent = p;
      TavixRtcIlbcfix_IndexConvEnc(sent.cbIndex);
      uint16_t words[kIlbcFrameWordsMax] = {};
      TavixRtcIlbcfix_PackBits(words, &sent, m.mode);
      IlbcFrameParams back;
      // The fill makes the comparison fail if unpacking leaves any field unwritten.
      std::memset(&back, 0x55, sizeof(back));
      ASSERT_EQ(0, TavixRtcIlbcfix_UnpackBits(words, &back, m.mode));
      TavixRtcIlbcfix_IndexConvDec(back.cbIndex);
      ASSERT_EQ(RecordValues(p), RecordValues(back)) << m.mode << " frame " << n;
    }
  }
}

TEST(IlbcPackBits, UnpackClearsFieldsTheModeDoesNotCarry) {
  uint16_t words[kIlbcFrameWordsMax];
  std::memset(words, 0xFF, sizeof(words));
  IlbcFrameParams p;
  std::memset(&p, 0x55, sizeof(p));
  EXPECT_EQ(1, TavixRtcIlbcfix_UnpackBits(words, &p, 20));
  EXPECT_EQ(0, p.lsfIndex[3]);
  EXPECT_EQ(0, p.cbIndex[9]);
  EXPECT_EQ(0, p.gainIndex[14]);
  EXPECT_EQ(0, p.stateIndex[57]);
  // With all bits set, each value shows its field's width: 3 means two start bits at 20 ms, and
  // 127 means seven bits for the third LSF index.
  EXPECT_EQ(3, p.startIndex);
  EXPECT_EQ(127, p.lsfIndex[2]);
}

TEST(IlbcPackBits, SpareBitIsTheLastOfTheFrame) {
  for (const ModeFacts& m : kModes) {
    uint16_t words[kIlbcFrameWordsMax] = {};
    IlbcFrameParams p;
    words[m.words - 1] = 1;
    EXPECT_EQ(1, TavixRtcIlbcfix_UnpackBits(words, &p, m.mode)) << m.mode;
    // Now every bit of the last word except the spare one is set, so a neighbouring bit leaking
    // into the return value would show.
    words[m.words - 1] = 0xFFFE;
    EXPECT_EQ(0, TavixRtcIlbcfix_UnpackBits(words, &p, m.mode)) << m.mode;
  }
}

TEST(IlbcPackBits, IndexConversionTable) {
  // The rows sit on the edges of each range: 108-171 moves down by 64 and 236-255 by 128, closing
  // the gaps so that these indices fit in 7 bits. Values outside those ranges pass unchanged.
  const int16_t enc[][2] = {{0, 0}, {43, 43}, {100, 100}, {108, 44}, {171, 107}, {172, 172},
                            {235, 235}, {236, 108}, {255, 127}};
  for (const auto& c : enc) {
    int16_t idx[15] = {};
    idx[4] = idx[5] = c[0];
    idx[3] = idx[6] = c[0];
    TavixRtcIlbcfix_IndexConvEnc(idx);
    EXPECT_EQ(c[1], idx[4]) << c[0];
    EXPECT_EQ(c[1], idx[5]) << c[0];
    EXPECT_EQ(c[0], idx[3]) << "only entries 4 and 5 move";
    EXPECT_EQ(c[0], idx[6]);
  }
  // Decoding adds the offsets back: 64 for 44-107 and 128 for 108-127. From 128 up nothing moves.
  const int16_t dec[][2] = {{43, 43}, {44, 108}, {107, 171}, {108, 236}, {127, 255}, {128, 128}};
  for (const auto& c : dec) {
    int16_t idx[15] = {};
    idx[4] = idx[5] = c[0];
    TavixRtcIlbcfix_IndexConvDec(idx);
    EXPECT_EQ(c[1], idx[4]) << c[0];
    EXPECT_EQ(c[1], idx[5]) << c[0];
  }
}

TEST(IlbcPackBits, SwapBytes) {
  uint16_t w[3] = {0x1234, 0xABCD, 0x0F00};
  uint16_t out[3] = {};
  TavixRtcIlbcfix_SwapBytes(w, 2, out);
  EXPECT_EQ(0x3412, out[0]);
  EXPECT_EQ(0xCDAB, out[1]);
  // A count of 2 must leave the third output word alone.
  EXPECT_EQ(0, out[2]);
  TavixRtcIlbcfix_SwapBytes(w, 3, w);  // in place
  EXPECT_EQ(0x3412, w[0]);
  EXPECT_EQ(0x000F, w[2]);
  // Zero and negative counts must do nothing; one more swap would turn w[0] back into 0x1234.
  TavixRtcIlbcfix_SwapBytes(w, 0, w);
  TavixRtcIlbcfix_SwapBytes(w, -1, w);
  EXPECT_EQ(0x3412, w[0]);
}

TEST(IlbcPackBits, GoldenFramesAndRecords) {
  for (const ModeFacts& m : kModes) {
    Lcg g(5100 + m.mode);
    Values packed;
    for (int n = 0; n < 60; n++) {
      const IlbcFrameParams p = RandomRecord(g, m);
      uint16_t words[kIlbcFrameWordsMax] = {};
      TavixRtcIlbcfix_PackBits(words, &p, m.mode);
      golden::Append(&packed, words, static_cast<size_t>(m.words));
    }
    golden::Check(ilbc_golden::kGoldenVectors, m.mode == 20 ? "pack20" : "pack30", packed);

    // Unpacking has its own seed, so its input does not depend on how many draws the packed
    // records used.
    Lcg u(5200 + m.mode);
    Values unpacked;
    for (int n = 0; n < 200; n++) {
      uint16_t words[kIlbcFrameWordsMax];
      // The whole array is filled even at 20 ms, where only 19 words are used, so the unused draws
      // also advance the generator and belong to the golden sequence.
      for (uint16_t& w : words) w = static_cast<uint16_t>(u.Next() >> 16);
      IlbcFrameParams p;
      const int16_t spare = TavixRtcIlbcfix_UnpackBits(words, &p, m.mode);
      Values v = RecordValues(p);
      v.push_back(spare);
      unpacked.insert(unpacked.end(), v.begin(), v.end());
    }
    golden::Check(ilbc_golden::kGoldenVectors, m.mode == 20 ? "unpack20" : "unpack30", unpacked);
  }
}

// Random words in random modes (including values other than 20 and 30): every
// field stays inside its width, nothing past the frame is read or written, and
// packing the record again gives the same frame with the spare bit cleared.
TEST(IlbcPackBits, SeededFuzzUnpack) {
  Lcg g(0x1b1c);
  const int16_t modes[] = {20, 30, 0, -1, 21, 32767};
  for (int n = 0; n < 20000; n++) {
    const int16_t mode = modes[Below(g, 6)];
    // Any mode other than 20 is treated as a 30 ms frame of 25 words. The input vector has exactly
    // that size, so a memory checker can catch a read past its end.
    const int words = mode == 20 ? 19 : 25;
    std::vector<uint16_t> in(static_cast<size_t>(words));
    for (uint16_t& w : in) w = static_cast<uint16_t>(g.Next() >> 16);
    IlbcFrameParams p;
    // A field left unwritten would hold 0x7F7F = 32639 and fail the range checks below.
    std::memset(&p, 0x7F, sizeof(p));
    const int16_t spare = TavixRtcIlbcfix_UnpackBits(in.data(), &p, mode);
    ASSERT_EQ(in.back() & 1, spare);
    for (int i = 0; i < 6; i++) ASSERT_LT(p.lsfIndex[i], 1 << kLsfWidths[i]);
    for (int i = 0; i < 15; i++) {
      ASSERT_GE(p.cbIndex[i], 0);
      ASSERT_LT(p.cbIndex[i], 256);
      ASSERT_GE(p.gainIndex[i], 0);
      // Gain widths repeat every three entries, hence i % 3.
      ASSERT_LT(p.gainIndex[i], 1 << kGainWidths[i % 3]);
    }
    // The unsigned cast turns a negative value into a large one, so a single comparison checks
    // both ends of the 3-bit range.
    for (int i = 0; i < 58; i++) ASSERT_LT(static_cast<uint16_t>(p.stateIndex[i]), 8);
    ASSERT_LT(static_cast<uint16_t>(p.startIndex), 8);
    // The extra word at the end is a guard that packing must leave at 0xEEEE; it is removed before
    // the frames are compared.
    std::vector<uint16_t> out(static_cast<size_t>(words) + 1, 0xEEEE);
    TavixRtcIlbcfix_PackBits(out.data(), &p, mode);
    ASSERT_EQ(0xEEEE, out.back()) << "wrote past the frame";
    out.pop_back();
    // Packing writes the spare bit as 0 whatever was received, so it is cleared in the input too.
    in.back() = static_cast<uint16_t>(in.back() & ~1u);
    ASSERT_EQ(in, out) << "frame " << n;
  }
}

}  // namespace
