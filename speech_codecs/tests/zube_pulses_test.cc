// Pulse coding: bytes pinned on synthetic tables against the Python
// reference, round trips on the trained tables, escapes and LSBs, the
// rate-level choice, and the limit on escapes a decoder accepts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "speech_codecs/tests/zube_packet_builder.h"
#include "speech_codecs/tests/zube_pulses_golden.h"
#include "speech_codecs/zube/core/zube_payload.h"

namespace {

using zube_test::Finish;

// Checks the coding of a frame's pulses by encoding it, finishing the range coder into bytes,
// starting the same state again as a decoder and comparing the samples read back. The error field
// is looked at after the end-of-data check, which can still set it. Synthetic tables pin exact
// bytes and the choice of rate level, while the built-in tables serve the round trips. Two helpers
// work one symbol at a time below the pulse coder, one to see the escapes it wrote and one to
// build frames it would not write.
ZUBE_pulse_tables GoldenTables() {
  using namespace zube_pulses_golden;
  ZUBE_pulse_tables t{};
  t.rate_levels_CDF = kRateCdf;
  t.rate_levels_CDF_offset = 4;
  t.rate_levels_BITS_Q6 = kRateBits;
  t.pulses_per_block_CDF = kPpbCdf;
  t.pulses_per_block_CDF_offset = 6;
  t.pulses_per_block_BITS_Q6 = kPpbBits;
  t.shell_code_table[0] = kShell0;
  t.shell_code_table[1] = kShell1;
  t.shell_code_table[2] = kShell2;
  t.shell_code_table[3] = kShell3;
  t.sign_CDF = kSign;
  return t;
}

TEST(ZubePulses, BytesMatchReferenceOnSyntheticTables) {
  const ZUBE_pulse_tables tab = GoldenTables();
  for (const auto &c : zube_pulses_golden::kCases) {
    SCOPED_TRACE(c.name);
    auto rc = std::make_unique<ZUBE_range_coder_state>();
    ZUBE_range_enc_init(rc.get());
    ZUBE_encode_pulses_tables(&tab, rc.get(), c.sigtype, c.offset_type, c.q, c.length);
    ASSERT_EQ(rc->error, 0);
    const std::vector<uint8_t> bytes = Finish(rc.get());
    // The size must match first, as the comparison below reads that many bytes from the reference.
    ASSERT_EQ(static_cast<int>(bytes.size()), c.nbytes);
    EXPECT_EQ(0, std::memcmp(bytes.data(), c.bytes, bytes.size()));

    // The decoder gets the reference bytes, not the encoder's output, so each side is held to the
    // reference on its own. The odd starting values of level and q show up if the decoder leaves
    // something unwritten.
    ZUBE_range_dec_init(rc.get(), c.bytes, c.nbytes);
    int level = -1;
    std::vector<int> q(c.length, 99);
    ZUBE_decode_pulses_tables(&tab, rc.get(), &level, q.data(), c.sigtype, c.offset_type, c.length);
    ZUBE_range_coder_check_after_decoding(rc.get());
    ASSERT_EQ(rc->error, 0);
    EXPECT_EQ(level, c.rate_level);
    for (int i = 0; i < c.length; i++) ASSERT_EQ(q[i], c.q[i]) << i;
  }
}

TEST(ZubePulses, EqualBitsPickTheLowerRateLevel) {
  // The all-zero frame of the synthetic tables costs the same at two levels.
  const ZUBE_pulse_tables tab = GoldenTables();
  const int sums[15] = {0};
  const int shifts[15] = {0};
  EXPECT_EQ(ZUBE_select_rate_level(&tab, zube_pulses_golden::kTieSigtype, sums, shifts, 15),
            zube_pulses_golden::kTieLowLevel);

  // A shifted block costs the escape column whatever its sum.
  int16_t rate_bits[2][9] = {};
  // With the rate levels free, the block table alone decides. Level l costs 100 + l in each
  // column, except for two cheap cells: the escape column at level 7 and sum 5 at level 2.
  int16_t block_bits[9][20];
  for (int l = 0; l < 9; l++)
    for (int s = 0; s < 20; s++) block_bits[l][s] = static_cast<int16_t>(100 + l);
  block_bits[7][ZUBE_PULSES_ESCAPE] = 1;
  block_bits[2][5] = 1;
  ZUBE_pulse_tables t2 = tab;
  t2.rate_levels_BITS_Q6 = rate_bits;
  t2.pulses_per_block_BITS_Q6 = block_bits;
  const int one_sum[1] = {5};
  const int one_shift[1] = {2};
  const int no_shift[1] = {0};
  // The same sum of 5 is priced twice. Shifted, it is charged in the escape column, where level 7
  // costs 1; unshifted, it is charged in column 5, where level 2 costs 1.
  EXPECT_EQ(ZUBE_select_rate_level(&t2, 0, one_sum, one_shift, 1), 7);
  EXPECT_EQ(ZUBE_select_rate_level(&t2, 0, one_sum, no_shift, 1), 2);
}

TEST(ZubePulses, RandomFramesRoundTripOnTrainedTables) {
  std::mt19937 rng(1226);
  // These are 20 ms at 8, 12, 16 and 24 kHz, or 10, 15, 20 and 30 blocks of 16 samples.
  const int lengths[] = {160, 240, 320, 480};
  for (int iter = 0; iter < 200; iter++) {
    const int length = lengths[iter % 4];
    const int sigtype = static_cast<int>(rng() % 2), offset = static_cast<int>(rng() % 2);
    const std::vector<int8_t> q = zube_test::RandomPulses(rng, length);
    auto rc = std::make_unique<ZUBE_range_coder_state>();
    ZUBE_range_enc_init(rc.get());
    ZUBE_encode_pulses(rc.get(), sigtype, offset, q.data(), length);
    ASSERT_EQ(rc->error, 0);
    const std::vector<uint8_t> bytes = Finish(rc.get());
    ZUBE_range_dec_init(rc.get(), bytes.data(), static_cast<int32_t>(bytes.size()));
    int level;
    std::vector<int> out(length);
    ZUBE_decode_pulses(rc.get(), &level, out.data(), sigtype, offset, length);
    ZUBE_range_coder_check_after_decoding(rc.get());
    ASSERT_EQ(rc->error, 0) << iter;
    ASSERT_GE(level, 0);
    // The last row of the count tables is kept for counts that follow an escape, so it cannot be
    // the level of a frame.
    ASSERT_LT(level, ZUBE_N_RATE_LEVELS - 1);
    for (int i = 0; i < length; i++) ASSERT_EQ(out[i], q[i]) << iter << " " << i;
  }
}

// Decodes the rate level and the first block's count symbols.
std::vector<int> FirstBlockCounts(const std::vector<uint8_t> &bytes, int sigtype) {
  // The counts come straight after the rate level and before the pulses themselves, so reading can
  // stop once the first block's count is complete.
  auto rc = std::make_unique<ZUBE_range_coder_state>();
  ZUBE_range_dec_init(rc.get(), bytes.data(), static_cast<int32_t>(bytes.size()));
  int level, count;
  ZUBE_range_decoder(&level, rc.get(), ZUBE_rate_levels_CDF[sigtype], 4);
  std::vector<int> counts;
  const uint16_t *row = ZUBE_pulses_per_block_CDF[level];
  // The first count uses the row of the frame's level and those after an escape use the last row.
  // Reading with the wrong row would put the decoder out of step with the encoder. The cap of 20
  // ends the loop on a stream that yields nothing but escapes.
  do {
    ZUBE_range_decoder(&count, rc.get(), row, 6);
    counts.push_back(count);
    row = ZUBE_pulses_per_block_CDF[ZUBE_N_RATE_LEVELS - 1];
  } while (count == ZUBE_PULSES_ESCAPE && counts.size() < 20);
  return counts;
}

TEST(ZubePulses, BlockSumsOf19OrMoreGoWithShiftsAndLsbs) {
  // Each escape halves the magnitudes, rounding down, until the block fits. In sum19 the three 2s
  // become 1 and the 1s become 0, leaving 3. In pair7 the total is small, but 7 in one pair still
  // needs a halving, to 3. In extremes, 127 and 128 become 1 and 2 after six halvings; after five
  // they would be 3 and 4, again 7 in a pair. In all-64, five halvings leave 16 times 2, or 32,
  // and the sixth leaves 16.
  struct Case {
    const char *name;
    std::vector<int8_t> block;
    std::vector<int> counts;  // escapes, then the halved sum
  } cases[] = {
      // fits every node but the block total
      {"sum19", {1, 2, 1, 1, 1, 2, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1}, {19, 3}},
      {"sum18", {1, 2, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {18}},
      {"pair7", {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {19, 3}},
      {"extremes", {127, -128, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {19, 19, 19, 19, 19, 19, 3}},
      {"all-64", std::vector<int8_t>(16, -64), {19, 19, 19, 19, 19, 19, 16}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int8_t> q(160, 0);
    std::copy(c.block.begin(), c.block.end(), q.begin());
    auto rc = std::make_unique<ZUBE_range_coder_state>();
    ZUBE_range_enc_init(rc.get());
    ZUBE_encode_pulses(rc.get(), 1, 0, q.data(), 160);
    const std::vector<uint8_t> bytes = Finish(rc.get());
    // The signal type must be the one encoded with, because it selects the rate-level table.
    EXPECT_EQ(FirstBlockCounts(bytes, 1), c.counts);

    ZUBE_range_dec_init(rc.get(), bytes.data(), static_cast<int32_t>(bytes.size()));
    int level;
    std::vector<int> out(160);
    ZUBE_decode_pulses(rc.get(), &level, out.data(), 1, 0, 160);
    ZUBE_range_coder_check_after_decoding(rc.get());
    ASSERT_EQ(rc->error, 0);
    for (int i = 0; i < 160; i++) ASSERT_EQ(out[i], q[i]) << i;
  }
}

// A frame of 10 blocks whose first block has one pulse at sample 0 behind
// `escapes` escapes, all its LSBs 1 at sample 0: written symbol by symbol,
// as no encoder of int8 pulses needs so many.
std::vector<uint8_t> EscapedFrame(int escapes) {
  auto rc = std::make_unique<ZUBE_range_coder_state>();
  ZUBE_range_enc_init(rc.get());
  // Level 0 is written, so the first count of each block must come from row 0; only what follows
  // an escape moves to the last row.
  ZUBE_range_encoder(rc.get(), 0, ZUBE_rate_levels_CDF[0]);
  ZUBE_range_encoder(rc.get(), ZUBE_PULSES_ESCAPE, ZUBE_pulses_per_block_CDF[0]);
  for (int k = 1; k < escapes; k++)
    ZUBE_range_encoder(rc.get(), ZUBE_PULSES_ESCAPE, ZUBE_pulses_per_block_CDF[ZUBE_N_RATE_LEVELS - 1]);
  ZUBE_range_encoder(rc.get(), 1, ZUBE_pulses_per_block_CDF[ZUBE_N_RATE_LEVELS - 1]);
  // The other nine blocks are empty. They need a count of 0 but no shell code, LSBs or signs.
  for (int b = 1; b < 10; b++) ZUBE_range_encoder(rc.get(), 0, ZUBE_pulses_per_block_CDF[0]);
  int block[16] = {1};
  ZUBE_shell_encoder(rc.get(), block);
  // Every sample of an escaped block carries one LSB per escape, zeros included, and all the bits
  // of one sample come before the next sample's.
  for (int k = 0; k < 16; k++)
    for (int j = 0; j < escapes; j++) ZUBE_range_encoder(rc.get(), k == 0 ? 1 : 0, ZUBE_lsb_CDF);
  // Only non-zero samples have a sign, so coding the single sample 0 covers the whole frame.
  const int8_t sign_of[1] = {1};
  ZUBE_encode_signs(rc.get(), sign_of, 1, 0, 0, 0);
  return Finish(rc.get());
}

TEST(ZubePulses, TenEscapesDecodeMoreMakeTheFrameCorrupt) {
  for (int escapes : {1, 6, 10, 11, 40}) {
    SCOPED_TRACE(escapes);
    const std::vector<uint8_t> bytes = EscapedFrame(escapes);
    auto rc = std::make_unique<ZUBE_range_coder_state>();
    ZUBE_range_dec_init(rc.get(), bytes.data(), static_cast<int32_t>(bytes.size()));
    int level;
    std::vector<int> out(160, 7);
    ZUBE_decode_pulses(rc.get(), &level, out.data(), 0, 0, 160);
    ZUBE_range_coder_check_after_decoding(rc.get());
    const bool accepted = escapes <= ZUBE_MAX_LSB_ESCAPES;
    EXPECT_EQ(rc->error, accepted ? 0 : ZUBE_PAYLOAD_DEC_TOO_MANY_ESCAPES);
    // Each LSB doubles the value and adds 1, starting from 1: one escape gives 3, six give 127,
    // ten give 2047. The shift is evaluated only for accepted counts, as 40 would be too large for
    // an int. A refused frame must come out as zeros over the 7s put there before.
    EXPECT_EQ(out[0], accepted ? (2 << escapes) - 1 : 0);
    for (int i = 1; i < 160; i++) ASSERT_EQ(out[i], 0);
  }
}

TEST(ZubePulses, BadArgumentsSetAnErrorAndCodeNothing) {
  const std::vector<int8_t> q(160, 1);
  auto rc = std::make_unique<ZUBE_range_coder_state>();
  ZUBE_range_enc_init(rc.get());
  // 150 samples do not divide into blocks of 16. Besides the error, the write position must still
  // be 0.
  ZUBE_encode_pulses(rc.get(), 0, 0, q.data(), 150);
  EXPECT_EQ(rc->error, ZUBE_PAYLOAD_ENC_BAD_INDEX);
  EXPECT_EQ(rc->bufferIx, 0);
  // Starting the coder again separates the second refusal from the first. Here the length is good,
  // but signal type 2 lies outside 0 and 1.
  ZUBE_range_enc_init(rc.get());
  ZUBE_encode_pulses(rc.get(), 2, 0, q.data(), 160);
  EXPECT_EQ(rc->error, ZUBE_PAYLOAD_ENC_BAD_INDEX);
}

}  // namespace
