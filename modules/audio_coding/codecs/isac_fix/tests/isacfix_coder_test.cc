// The fixed-point codec's range coder and small fields: golden vectors of the
// independent reference, pinned edge cases, and the floating-point codec's
// coder writing the same bytes.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_coder.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_tables.h"
#include "modules/audio_coding/codecs/isac_fix/tests/isacfix_golden_vectors.h"
#include "modules/audio_coding/codecs/isac_float/isac.h"
#include "modules/audio_coding/codecs/isac_float/isac_tables.h"

namespace {

using isacfix_golden::kHistTables;

// Golden rows carry their table as a string, so this maps the string to the table in the code
// under test. The search is linear and compares contents, not pointers. An unlisted name gives
// nullptr, which the encoding loop asserts against before using the pointer; a golden row with a
// new table name therefore needs an entry here too.
const uint16_t* TableByName(const std::string& name) {
  struct Entry {
    const char* name;
    const uint16_t* cdf;
  };
  static const Entry kEntries[] = {
      {"TavixRtcIsacfix_kFrameLenCdf", TavixRtcIsacfix_kFrameLenCdf},
      {"TavixRtcIsacfix_kBwCdf", TavixRtcIsacfix_kBwCdf},
      {"TavixRtcIsacfix_kPitchGainCdf", TavixRtcIsacfix_kPitchGainCdf},
      {"TavixRtcIsacfix_kPitchLagCdf1Lo", TavixRtcIsacfix_kPitchLagCdf1Lo},
      {"TavixRtcIsacfix_kPitchLagCdf2Lo", TavixRtcIsacfix_kPitchLagCdf2Lo},
      {"TavixRtcIsacfix_kPitchLagCdf3Lo", TavixRtcIsacfix_kPitchLagCdf3Lo},
      {"TavixRtcIsacfix_kPitchLagCdf4Lo", TavixRtcIsacfix_kPitchLagCdf4Lo},
      {"TavixRtcIsacfix_kPitchLagCdf1Mid", TavixRtcIsacfix_kPitchLagCdf1Mid},
      {"TavixRtcIsacfix_kPitchLagCdf2Mid", TavixRtcIsacfix_kPitchLagCdf2Mid},
      {"TavixRtcIsacfix_kPitchLagCdf3Mid", TavixRtcIsacfix_kPitchLagCdf3Mid},
      {"TavixRtcIsacfix_kPitchLagCdf4Mid", TavixRtcIsacfix_kPitchLagCdf4Mid},
      {"TavixRtcIsacfix_kPitchLagCdf1Hi", TavixRtcIsacfix_kPitchLagCdf1Hi},
      {"TavixRtcIsacfix_kPitchLagCdf2Hi", TavixRtcIsacfix_kPitchLagCdf2Hi},
      {"TavixRtcIsacfix_kPitchLagCdf3Hi", TavixRtcIsacfix_kPitchLagCdf3Hi},
      {"TavixRtcIsacfix_kPitchLagCdf4Hi", TavixRtcIsacfix_kPitchLagCdf4Hi},
  };
  for (const Entry& e : kEntries) {
    if (name == e.name) return e.cdf;
  }
  return nullptr;
}

// Copies the first `length` bytes out of the writer. The callers pass a length that termination
// returned, and it has to be non-negative, because the cast to size_t would turn a negative error
// code into a huge allocation.
std::vector<uint8_t> Bytes(const IsacfixBitWriter& w, int length) {
  std::vector<uint8_t> out(static_cast<size_t>(length));
  TavixRtcIsacfix_WriterBytes(&w, out.data(), length);
  return out;
}

// Each run is one stream mixing several tables. The start arrays hold one entry more than there
// are runs, so run r covers symbols kHistRunStart[r] up to, but not including, kHistRunStart[r +
// 1], and the bytes are delimited the same way.
TEST(IsacfixCoderGolden, HistogramRunsGiveTheReferenceBytesAndCounts) {
  using namespace isacfix_golden;
  for (int run = 0; run < kHistRuns; ++run) {
    IsacfixBitWriter w;
    TavixRtcIsacfix_ResetWriter(&w);
    for (int i = kHistRunStart[run]; i < kHistRunStart[run + 1]; ++i) {
      const uint16_t* cdf = TableByName(kHistTables[kHistRunTable[i]].name);
      ASSERT_NE(nullptr, cdf);
      const int16_t symbol = static_cast<int16_t>(kHistRunSymbol[i]);
      // The coder takes an array of symbols and an array of tables. A count of 1 codes this symbol
      // alone, so the table can change from one symbol to the next within the same stream.
      ASSERT_EQ(0, TavixRtcIsacfix_EncHistMulti(&w, &symbol, &cdf, 1)) << run;
    }
    const int length = TavixRtcIsacfix_EncTerminate(&w);
    const std::vector<uint8_t> want(kHistRunBytes + kHistRunByteStart[run],
                                    kHistRunBytes + kHistRunByteStart[run + 1]);
    // This must be an ASSERT: termination can return a negative error code, and the test has to
    // stop before that reaches Bytes as a length.
    ASSERT_EQ(static_cast<int>(want.size()), length) << run;
    EXPECT_EQ(want, Bytes(w, length)) << run;

    IsacfixBitReader r;
    // The reader is fed the reference bytes rather than the writer's own, so decoding is judged
    // independently of what the encoder produced above.
    TavixRtcIsacfix_ResetReader(&r, want.data(), length);
    for (int i = kHistRunStart[run]; i < kHistRunStart[run + 1]; ++i) {
      const HistTable& t = kHistTables[kHistRunTable[i]];
      const uint16_t* cdf = TableByName(t.name);
      int16_t symbol = -1;
      int n;
      // A positive bisect_size selects the bisection decoder, which needs the table size.
      // Otherwise the one-step decoder is used, which needs the entry to start searching from.
      // Both return a count that is checked after every symbol, so a mismatch is reported at the
      // symbol where it first appears.
      if (t.bisect_size > 0) {
        const uint16_t size = static_cast<uint16_t>(t.bisect_size);
        n = TavixRtcIsacfix_DecHistBisectMulti(&symbol, &r, &cdf, &size, 1);
      } else {
        const uint16_t init = static_cast<uint16_t>(t.init);
        n = TavixRtcIsacfix_DecHistOneStepMulti(&symbol, &r, &cdf, &init, 1);
      }
      ASSERT_EQ(kHistRunCount[i], n) << run << " " << i;
      ASSERT_EQ(kHistRunSymbol[i], symbol) << run << " " << i;
    }
  }
}

TEST(IsacfixCoderGolden, EnvelopeRootsInIndexOrder) {
  using namespace isacfix_golden;
  uint16_t roots[120];
  // All 120 values go through a single call, so the check covers the slot each root lands in as
  // well as its value.
  TavixRtcIsacfix_EnvelopeRoots(kRootEnv2, 120, roots);
  for (int g = 0; g < 120; ++g) EXPECT_EQ(kRootValues[g], roots[g]) << g << " " << kRootEnv2[g];
}

TEST(IsacfixCoderGolden, LogisticRunsGiveTheReferenceBytesAndValues) {
  using namespace isacfix_golden;
  for (int run = 0; run < kLogRuns; ++run) {
    const int first = kLogValueStart[run];
    const int n = kLogValueStart[run + 1] - first;
    // One envelope entry serves four consecutive values, so every run must start at a multiple of
    // 4: a run starting at value 480 takes its envelope from entry 480 / 4 = 120.
    const int groups = n / 4;
    std::vector<uint16_t> env(static_cast<size_t>(groups));
    TavixRtcIsacfix_EnvelopeRoots(kLogEnv2 + first / 4, static_cast<int16_t>(groups), env.data());
    // A copy is needed because the encoder writes back the values it really coded, which can
    // differ from its input. They are compared with kLogCoded below.
    std::vector<int16_t> values(kLogValues + first, kLogValues + first + n);
    IsacfixBitWriter w;
    TavixRtcIsacfix_ResetWriter(&w);
    ASSERT_EQ(0, TavixRtcIsacfix_EncLogisticMulti2(&w, values.data(), env.data(),
                                                   static_cast<int16_t>(n)));
    EXPECT_EQ(std::vector<int16_t>(kLogCoded + first, kLogCoded + first + n), values) << run;
    const int length = TavixRtcIsacfix_EncTerminate(&w);
    const std::vector<uint8_t> want(kLogBytes + kLogByteStart[run], kLogBytes + kLogByteStart[run + 1]);
    ASSERT_EQ(static_cast<int>(want.size()), length) << run;
    EXPECT_EQ(want, Bytes(w, length)) << run;

    // The decoder's buffer works both ways: it holds the dither on entry and the decoded values on
    // return. Unlike the encoder, which is given the roots, the decoder is given the squared
    // envelope itself.
    std::vector<int16_t> decoded(kLogDither + first, kLogDither + first + n);
    IsacfixBitReader r;
    TavixRtcIsacfix_ResetReader(&r, want.data(), length);
    EXPECT_EQ(kLogCount[run], TavixRtcIsacfix_DecLogisticMulti2(decoded.data(), &r, kLogEnv2 + first / 4,
                                                                static_cast<int16_t>(n)));
    // The comparison is with the values as the encoder left them, not with its original input.
    EXPECT_EQ(values, decoded) << run;
  }
}

TEST(IsacfixCoderGolden, PitchFieldsGiveTheReferenceIndicesAndBytes) {
  using namespace isacfix_golden;
  for (const PitchRow& row : kPitchRows) {
    int16_t gains[4], lags[4];
    // The encoders replace gains and lags with their quantised values, so they work on copies of
    // the constant row.
    std::memcpy(gains, row.gains, sizeof(gains));
    std::memcpy(lags, row.lags, sizeof(lags));
    IsacfixBitWriter w;
    TavixRtcIsacfix_ResetWriter(&w);
    IsacfixSaveEncData store{};
    // With start_index 1 the results belong in the second slot: the combined gain index and the
    // gain sum in entry 1, the four lag indices in entries 4 to 7. Code that ignored start_index
    // would fail the checks below.
    store.start_index = 1;
    ASSERT_EQ(0, TavixRtcIsacfix_EncodePitchGain(gains, &w, &store));
    // The gains must be encoded first. The lag encoder picks its tables from them, and it has to
    // see the quantised gains, which are the ones the decoder will have.
    ASSERT_EQ(0, TavixRtcIsacfix_EncodePitchLag(lags, gains, &w, &store));
    const int length = TavixRtcIsacfix_EncTerminate(&w);
    EXPECT_EQ(row.combined, store.pitch_gain_index[1]);
    EXPECT_EQ(row.lag_class, TavixRtcIsacfix_PitchLagClass(gains));
    // The stored field is the plain sum of the four quantised gains, with no division by 4.
    EXPECT_EQ(row.qgains[0] + row.qgains[1] + row.qgains[2] + row.qgains[3], store.mean_gain_sum[1]);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(row.qgains[k], gains[k]);
      EXPECT_EQ(row.qlags[k], lags[k]);
      EXPECT_EQ(row.index[k], store.pitch_index[4 + k]);
    }
    ASSERT_EQ(row.bytes, length);
    EXPECT_EQ(std::vector<uint8_t>(row.payload, row.payload + row.bytes), Bytes(w, length));

    IsacfixBitReader r;
    TavixRtcIsacfix_ResetReader(&r, row.payload, row.bytes);
    int16_t dgains[4] = {0, 0, 0, 0}, dlags[4] = {0, 0, 0, 0};
    ASSERT_EQ(0, TavixRtcIsacfix_DecodePitchGain(&r, dgains));
    // The same order holds when reading: the gains come first in the stream, and the lag decoder
    // needs them to choose the tables the encoder used.
    ASSERT_EQ(0, TavixRtcIsacfix_DecodePitchLag(&r, dgains, dlags));
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(row.qgains[k], dgains[k]);
      EXPECT_EQ(row.qlags[k], dlags[k]);
    }
  }
}

// ---------------------------------------------------------------- edge cases

TEST(IsacfixCoder, TerminatingRightAfterResetWritesOne) {
  IsacfixBitWriter w;
  TavixRtcIsacfix_ResetWriter(&w);
  ASSERT_EQ(1, TavixRtcIsacfix_EncTerminate(&w));
  EXPECT_EQ(std::vector<uint8_t>{0x01}, Bytes(w, 1));
}

TEST(IsacfixCoder, FrameLengthRoundTripsAndOtherLengthsWriteNothing) {
  for (int16_t samples : {480, 960}) {
    IsacfixBitWriter w;
    TavixRtcIsacfix_ResetWriter(&w);
    ASSERT_EQ(0, TavixRtcIsacfix_EncodeFrameLen(samples, &w));
    const int length = TavixRtcIsacfix_EncTerminate(&w);
    const std::vector<uint8_t> bytes = Bytes(w, length);
    IsacfixBitReader r;
    TavixRtcIsacfix_ResetReader(&r, bytes.data(), length);
    int16_t got = 0;
    // Only the sign is checked: this decoder reports errors as negative values, and success need
    // not be exactly 0 as it is for the pitch decoders.
    EXPECT_LE(0, TavixRtcIsacfix_DecodeFrameLen(&r, &got));
    EXPECT_EQ(samples, got);
  }
  IsacfixBitWriter w;
  TavixRtcIsacfix_ResetWriter(&w);
  EXPECT_EQ(-6430, TavixRtcIsacfix_EncodeFrameLen(320, &w));
  EXPECT_EQ(0, TavixRtcIsacfix_WriterLength(&w));
  // The length alone would not prove that nothing was coded, since a symbol can narrow the
  // interval without completing a byte. The full width shows that the refused call left the
  // interval untouched.
  EXPECT_EQ(0xFFFFFFFFu, w.width);
  // A first byte in the lowest third is frame-length symbol 0.
  const uint8_t zero_symbol[4] = {0x10, 0, 0, 0};
  IsacfixBitReader r;
  // 0x10 as the leading byte is 1/16 of the code range, well inside the lowest third. Symbol 0 can
  // be decoded but stands for no frame length, so the result is an error.
  TavixRtcIsacfix_ResetReader(&r, zero_symbol, 4);
  int16_t got = 0;
  EXPECT_EQ(-6630, TavixRtcIsacfix_DecodeFrameLen(&r, &got));
}

TEST(IsacfixCoder, BandwidthIndexRoundTripsAndRangeIsChecked) {
  // All 24 indices, 0 to 23, must survive the round trip. The loop below takes the nearest value
  // outside each end, and both must be refused before anything is written.
  for (int16_t index = 0; index < 24; ++index) {
    IsacfixBitWriter w;
    TavixRtcIsacfix_ResetWriter(&w);
    ASSERT_EQ(0, TavixRtcIsacfix_EncodeReceiveBandwidth(&index, &w));
    const int length = TavixRtcIsacfix_EncTerminate(&w);
    const std::vector<uint8_t> bytes = Bytes(w, length);
    IsacfixBitReader r;
    TavixRtcIsacfix_ResetReader(&r, bytes.data(), length);
    int16_t got = -1;
    EXPECT_LE(0, TavixRtcIsacfix_DecodeSendBandwidth(&r, &got));
    EXPECT_EQ(index, got);
  }
  for (int16_t bad : {-1, 24}) {
    IsacfixBitWriter w;
    TavixRtcIsacfix_ResetWriter(&w);
    EXPECT_EQ(-6240, TavixRtcIsacfix_EncodeReceiveBandwidth(&bad, &w));
    EXPECT_EQ(0, TavixRtcIsacfix_WriterLength(&w));
  }
}

// Every byte from the 400th on is refused, termination included: a writer
// that only checked "completes word 199" let later symbols write past it.
TEST(IsacfixCoder, WriterRefusesTheFourHundredthByte) {
  IsacfixBitWriter w;
  TavixRtcIsacfix_ResetWriter(&w);
  // Symbol 0 of the pitch-gain table has 3/65536 of the interval: about
  // 14.4 bits a symbol.
  const uint16_t* cdf = TavixRtcIsacfix_kPitchGainCdf;
  const int16_t symbol = 0;
  int r = 0;
  int symbols = 0;
  // The loop runs until the first refusal. At about 14.4 bits a symbol, 399 bytes hold some 221
  // symbols, so the limit of 1000 only keeps the test from hanging if the writer accepts
  // everything.
  while ((r = TavixRtcIsacfix_EncHistMulti(&w, &symbol, &cdf, 1)) == 0) {
    ASSERT_LE(TavixRtcIsacfix_WriterLength(&w), 399);
    ++symbols;
    ASSERT_LT(symbols, 1000);
  }
  EXPECT_EQ(-6440, r);
  EXPECT_EQ(399, TavixRtcIsacfix_WriterLength(&w));
  // Nothing more gets in: neither another symbol nor the termination.
  EXPECT_EQ(-6440, TavixRtcIsacfix_EncHistMulti(&w, &symbol, &cdf, 1));
  // Termination can fail as well, so its result must be checked for an error before it is used as
  // a payload length.
  EXPECT_EQ(-6440, TavixRtcIsacfix_EncTerminate(&w));
  EXPECT_EQ(399, TavixRtcIsacfix_WriterLength(&w));

  // The same through the logistic coder.
  IsacfixBitWriter lw;
  TavixRtcIsacfix_ResetWriter(&lw);
  // Under an envelope of 1 a zero costs about 8.8 bits.
  std::vector<int16_t> values(480, 0);
  std::vector<uint16_t> env(120, 1);
  // 480 zeros at about 8.8 bits need roughly 528 bytes, so the limit is reached in the middle of
  // this one call. The length must still stop at 399.
  EXPECT_EQ(-6440, TavixRtcIsacfix_EncLogisticMulti2(&lw, values.data(), env.data(), 480));
  EXPECT_EQ(399, TavixRtcIsacfix_WriterLength(&lw));
}

// A code value of 0 lies below the first entry; the zero bytes past the end
// of an empty payload give it.
TEST(IsacfixCoder, BisectionBelowTheFirstEntryIsAnError) {
  IsacfixBitReader r;
  TavixRtcIsacfix_ResetReader(&r, nullptr, 0);
  // The 7 is a marker: a failed decode must leave the caller's symbol as it was. The gains below
  // are preset for the same reason.
  int16_t symbol = 7;
  const uint16_t* cdf = TavixRtcIsacfix_kPitchGainCdf;
  const uint16_t size = 256;
  EXPECT_EQ(-2, TavixRtcIsacfix_DecHistBisectMulti(&symbol, &r, &cdf, &size, 1));
  EXPECT_EQ(7, symbol);
  int16_t gains[4] = {1, 2, 3, 4};
  // The first decode has already used the reader, so it is reset to give the field decoder the
  // same empty payload from its beginning. The histogram decoder's -2 comes out of the field
  // decoder as its own code, -6660.
  TavixRtcIsacfix_ResetReader(&r, nullptr, 0);
  EXPECT_EQ(-6660, TavixRtcIsacfix_DecodePitchGain(&r, gains));
  EXPECT_EQ(1, gains[0]);
}

// Past the used entries of a padded table the interval is empty: the top of
// the code range decodes to an index of 144 or more.
TEST(IsacfixCoder, PitchGainIndexPastTheTableIsRefused) {
  const uint8_t top[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  IsacfixBitReader r;
  TavixRtcIsacfix_ResetReader(&r, top, 4);
  int16_t gains[4] = {1, 2, 3, 4};
  EXPECT_EQ(-6660, TavixRtcIsacfix_DecodePitchGain(&r, gains));
  EXPECT_EQ(4, gains[3]);
}

TEST(IsacfixCoder, OneStepSearchMeetingTheLastEntryIsAnError) {
  const uint8_t top[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  IsacfixBitReader r;
  TavixRtcIsacfix_ResetReader(&r, top, 4);
  int16_t symbol = 0;
  const uint16_t* cdf = TavixRtcIsacfix_kFrameLenCdf;
  const uint16_t init = 1;
  // The search starts at entry 1, and the highest code value drives it upwards until it meets the
  // last entry. That gives -3, distinct from the -2 that bisection returns below the first entry.
  EXPECT_EQ(-3, TavixRtcIsacfix_DecHistOneStepMulti(&symbol, &r, &cdf, &init, 1));
}

// Lag index 0 beyond its class's range (possible through the padded first
// table, whose bisection reaches past the used entries only as an error, or
// through a table whose entries are all used) is refused.
TEST(IsacfixCoder, LagDecodeRefusesBadStreams) {
  // Gains of 0 have a sum below 3277, which selects lag class 0. The two streams then fail at
  // opposite ends of the first table: all ones at the top, and an empty payload, read as zeros, at
  // the bottom.
  const int16_t lo_gains[4] = {0, 0, 0, 0};
  int16_t lags[4] = {5, 6, 7, 8};
  const uint8_t top[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  IsacfixBitReader r;
  TavixRtcIsacfix_ResetReader(&r, top, 4);
  EXPECT_EQ(-6670, TavixRtcIsacfix_DecodePitchLag(&r, lo_gains, lags));
  TavixRtcIsacfix_ResetReader(&r, nullptr, 0);
  EXPECT_EQ(-6670, TavixRtcIsacfix_DecodePitchLag(&r, lo_gains, lags));
  EXPECT_EQ(5, lags[0]);
}

// Crafted extreme indices reconstruct within 10..160 samples.
TEST(IsacfixCoder, LagReconstructionStaysWithinItsRange) {
  // Highest index of each of the four lag fields, one row per class. Each is one less than the
  // number of symbols in its table: 473 symbols in the first table of the high class give 472.
  const int16_t widths[3][4] = {{120, 18, 0, 8}, {240, 34, 0, 18}, {472, 66, 0, 33}};
  for (int c = 0; c < 3; ++c) {
    for (int corner = 0; corner < 16; ++corner) {
      int16_t index[4];
      // Bit k of `corner` sets index k to its highest value or to 0, so corner 5 (binary 0101)
      // raises indices 0 and 2. Lags are in 1/128 sample, which makes the permitted range 1280 to
      // 20480.
      for (int k = 0; k < 4; ++k) index[k] = (corner >> k) & 1 ? widths[c][k] : 0;
      int16_t lags[4];
      TavixRtcIsacfix_ReconstructPitchLag(c, index, lags);
      for (int k = 0; k < 4; ++k) {
        EXPECT_GE(lags[k], 10 * 128);
        EXPECT_LE(lags[k], 160 * 128);
      }
    }
  }
}

// Under a large envelope a far value's interval is empty: it moves towards 0
// until the interval is at least two units wide.
TEST(IsacfixCoder, ImprobableLogisticValueMovesTowardsZero) {
  IsacfixBitWriter w;
  TavixRtcIsacfix_ResetWriter(&w);
  // The values are in steps of 128, and the interval of v runs from v - 64 to v + 64, scaled by
  // the envelope. The two extreme values must be pulled in from both sides, while 0 and 128 go
  // through the same checks as ordinary neighbours.
  int16_t values[4] = {127 * 128, -127 * 128, 0, 128};
  const uint16_t env[1] = {4000};
  ASSERT_EQ(0, TavixRtcIsacfix_EncLogisticMulti2(&w, values, env, 4));
  EXPECT_LT(values[0], 127 * 128);
  EXPECT_GT(values[1], -127 * 128);
  for (int16_t v : values) {
    const uint16_t lo = TavixRtcIsacfix_Piecewise((v - 64) * 4000);
    const uint16_t hi = TavixRtcIsacfix_Piecewise((v + 64) * 4000);
    EXPECT_GE(hi - lo, 2) << v;
    // Moving in whole steps of 128 keeps the value on the grid.
    EXPECT_EQ(0, v % 128);
  }
  // Moved only as far as needed: the next step out is too improbable.
  EXPECT_LT(TavixRtcIsacfix_Piecewise((values[0] + 128 + 64) * 4000) -
                TavixRtcIsacfix_Piecewise((values[0] + 64) * 4000),
            2);
}

TEST(IsacfixCoder, EnvelopeRootOfZeroRestartsAndOfMinimumIsUnsigned) {
  // INT32_MIN has the bit pattern of 2^31, and its root 46340 shows that it is read as unsigned.
  // The zeros stand before an ordinary value and after the largest one, so a root that leaned on
  // its predecessor would show up.
  const int32_t env2[4] = {0, 10000, INT32_MIN, 0};
  uint16_t roots[4];
  TavixRtcIsacfix_EnvelopeRoots(env2, 4, roots);
  EXPECT_EQ(0, roots[0]);
  EXPECT_EQ(100, roots[1]);
  EXPECT_EQ(46340, roots[2]);  // floor(sqrt(2^31))
  EXPECT_EQ(0, roots[3]);
}

// ---------------------------------------------------------------- one bit stream

IsacBitstream FreshFloat() {
  IsacBitstream s;
  TavixRtcIsac_ResetBitstream(&s);
  return s;
}

TEST(IsacfixInterop, HistogramCodersWriteTheSameBytes) {
  const uint16_t* tables[] = {TavixRtcIsacfix_kFrameLenCdf, TavixRtcIsacfix_kBwCdf,
                              TavixRtcIsacfix_kPitchGainCdf, TavixRtcIsacfix_kPitchLagCdf1Hi,
                              TavixRtcIsacfix_kPitchLagCdf2Mid, TavixRtcIsacfix_kPitchLagCdf4Lo};
  // Number of symbols in each table above, in the same order. A table has one more entry than
  // symbols, so tables[t][s + 1] below can be read for every s drawn.
  const int symbols[] = {3, 24, 144, 473, 35, 9};
  // A fixed seed makes the sequence repeatable, so a failing run number leads back to the same
  // input.
  std::mt19937 rng(56);
  for (int run = 0; run < 10000; ++run) {
    IsacfixBitWriter w;
    TavixRtcIsacfix_ResetWriter(&w);
    IsacBitstream f = FreshFloat();
    const int n = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      const int t = static_cast<int>(rng() % 6);
      int s;
      do {
        // Equal neighbouring entries mean a symbol with an empty interval, which cannot be coded,
        // so another one is drawn.
        s = static_cast<int>(rng() % symbols[t]);
      } while (tables[t][s] == tables[t][s + 1]);
      const int16_t s16 = static_cast<int16_t>(s);
      ASSERT_EQ(0, TavixRtcIsacfix_EncHistMulti(&w, &s16, &tables[t], 1));
      TavixRtcIsac_EncHistMulti(&f, &s, &tables[t], 1);
    }
    const int length = TavixRtcIsacfix_EncTerminate(&w);
    ASSERT_EQ(TavixRtcIsac_EncTerminate(&f), length) << run;
    ASSERT_EQ(std::vector<uint8_t>(f.stream, f.stream + length), Bytes(w, length)) << run;
  }
}

TEST(IsacfixInterop, LogisticCodersWriteTheSameBytes) {
  std::mt19937 rng(5656);
  for (int run = 0; run < 10000; ++run) {
    const int groups = 1 + static_cast<int>(rng() % 6);
    std::vector<uint16_t> env(static_cast<size_t>(groups));
    // About one envelope in five spans the full 16-bit range, 0 included; the others stay between
    // 1 and 2000.
    for (uint16_t& e : env) e = static_cast<uint16_t>(rng() % 5 == 0 ? rng() % 65536 : 1 + rng() % 2000);
    std::vector<int16_t> a(static_cast<size_t>(4 * groups));
    for (int16_t& v : a) {
      const int dither = static_cast<int>(rng() % 128) - 64;
      // The value is a multiple of 128 less a dither of -64 to 63, so most inputs lie off the
      // grid: 3 * 128 with a dither of -20 gives 404.
      v = static_cast<int16_t>(128 * (static_cast<int>(rng() % 61) - 30) - dither);
    }
    // Each coder changes its input in place, so each gets its own copy. Comparing the copies
    // afterwards checks that both moved improbable values by the same amount, which equal bytes
    // depend on.
    std::vector<int16_t> b = a;
    IsacfixBitWriter w;
    TavixRtcIsacfix_ResetWriter(&w);
    IsacBitstream f = FreshFloat();
    ASSERT_EQ(0, TavixRtcIsacfix_EncLogisticMulti2(&w, a.data(), env.data(), static_cast<int16_t>(a.size())));
    ASSERT_EQ(0, TavixRtcIsac_EncLogisticMulti2(&f, b.data(), env.data(), static_cast<int>(b.size()), 0));
    ASSERT_EQ(b, a) << run;
    const int length = TavixRtcIsacfix_EncTerminate(&w);
    ASSERT_EQ(TavixRtcIsac_EncTerminate(&f), length) << run;
    ASSERT_EQ(std::vector<uint8_t>(f.stream, f.stream + length), Bytes(w, length)) << run;
  }
}

// Pitch fields written by either codec decode in the other to the same
// quantised gains, and to lags within rounding of the other's.
TEST(IsacfixInterop, PitchFieldsReadAcrossCodecs) {
  std::mt19937 rng(556);
  for (int run = 0; run < 2000; ++run) {
    int16_t gains[4];
    const int base = static_cast<int>(rng() % 3800);
    // The four gains scatter by up to 600 around a common base and are clamped to 0..4000, so runs
    // fall into different lag classes.
    for (int16_t& g : gains) g = static_cast<int16_t>(std::max(0, std::min(4000, base + static_cast<int>(rng() % 1200) - 600)));
    double lags[4];
    // The base lies between 20 and 139.99 samples and each lag within 10 of it, so the inputs stay
    // inside the codec's range of 10 to 160 samples.
    const double lag_base = 20.0 + (rng() % 12000) / 100.0;
    for (double& l : lags) l = lag_base + ((rng() % 2000) / 100.0 - 10.0);

    // Float writes, fixed reads.
    int16_t fgains[4];
    // Copies again, because the encoder overwrites its arguments and the second half of the run
    // needs the same inputs.
    std::memcpy(fgains, gains, sizeof(gains));
    double flags[4];
    std::memcpy(flags, lags, sizeof(lags));
    IsacBitstream f = FreshFloat();
    IsacPitchIndices saved{};
    TavixRtcIsac_EncodePitchGain(fgains, &f, &saved);
    TavixRtcIsac_EncodePitchLag(flags, fgains, &f, &saved);
    const int flength = TavixRtcIsac_EncTerminate(&f);
    IsacfixBitReader r;
    TavixRtcIsacfix_ResetReader(&r, f.stream, flength);
    int16_t dgains[4], dlags[4];
    ASSERT_EQ(0, TavixRtcIsacfix_DecodePitchGain(&r, dgains));
    ASSERT_EQ(0, TavixRtcIsacfix_DecodePitchLag(&r, dgains, dlags));
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(fgains[k], dgains[k]);
      // The fixed-point lag is in 1/128 sample, so the tolerance of 0.03 sample allows a
      // difference of 3 units.
      EXPECT_NEAR(flags[k], dlags[k] / 128.0, 0.03) << run << " " << k;
    }

    // Fixed writes, float reads.
    int16_t xgains[4], xlags[4];
    std::memcpy(xgains, gains, sizeof(gains));
    // The largest lag, just under 150 samples, becomes about 19200 and fits in 16 bits. The cast
    // drops less than 1/128 sample.
    for (int k = 0; k < 4; ++k) xlags[k] = static_cast<int16_t>(lags[k] * 128.0);
    IsacfixBitWriter w;
    TavixRtcIsacfix_ResetWriter(&w);
    // The index store is optional: both encoders accept nullptr and still write the stream.
    ASSERT_EQ(0, TavixRtcIsacfix_EncodePitchGain(xgains, &w, nullptr));
    ASSERT_EQ(0, TavixRtcIsacfix_EncodePitchLag(xlags, xgains, &w, nullptr));
    const int xlength = TavixRtcIsacfix_EncTerminate(&w);
    const std::vector<uint8_t> bytes = Bytes(w, xlength);
    IsacBitstream d;
    TavixRtcIsac_CopyPayload(&d, bytes.data(), bytes.size());
    int16_t egains[4];
    double elags[4];
    ASSERT_EQ(0, TavixRtcIsac_DecodePitchGain(&d, egains));
    ASSERT_EQ(0, TavixRtcIsac_DecodePitchLag(&d, egains, elags));
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(xgains[k], egains[k]);
      // The reference is the lag the fixed-point encoder wrote back after quantising, not the
      // random input.
      EXPECT_NEAR(elags[k], xlags[k] / 128.0, 0.03) << run << " " << k;
    }
  }
}

// The gains' class is decided by their sum on both sides, so sums at the
// former disagreements (3277..3279, 6554..6555) choose the same lag tables.
TEST(IsacfixInterop, LagClassesAgreeAtTheirBoundaries) {
  for (int sum = 3270; sum < 6560; ++sum) {
    const int16_t g = static_cast<int16_t>(sum / 4);
    // The last gain takes up the remainder so that the sum is exact: 3277 gives 819, 819, 819 and
    // 820. Every sum from 3270 to 6559 is tried, which covers both class boundaries.
    const int16_t gains[4] = {g, g, g, static_cast<int16_t>(sum - 3 * g)};
    EXPECT_EQ(TavixRtcIsac_PitchLagClass(gains), TavixRtcIsacfix_PitchLagClass(gains)) << sum;
  }
  // The loop only shows that the codecs agree, so a boundary shifted in both would pass it. These
  // two rows pin the lower one: 3276 is still class 0 and 3277 is class 1.
  const int16_t lo[4] = {819, 819, 819, 819};   // 3276
  const int16_t mid[4] = {819, 819, 819, 820};  // 3277
  EXPECT_EQ(0, TavixRtcIsacfix_PitchLagClass(lo));
  EXPECT_EQ(1, TavixRtcIsacfix_PitchLagClass(mid));
}

}  // namespace
