// The iSAC range coder and small fields: pinned edge cases, golden vectors of
// an independent reference, and arbitrary bytes into every decoder.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_float/isac.h"
#include "modules/audio_coding/codecs/tests/isac_golden_vectors.h"

namespace {

// Builds range coder streams with the encoders or by hand, ends them with
// `TavixRtcIsac_EncTerminate` and feeds the bytes back through `TavixRtcIsac_CopyPayload` into the
// decoders. Encoder and decoder state both sit in an `IsacBitstream`, so calls on one stream
// depend on each other: reset or copy comes first, fields are read in the order they were written,
// and termination comes last because it gives the length. Refusals are pinned by their exact
// negative codes, with sentinels in the outputs to show that nothing was stored. The golden arrays
// fix results bit for bit, so a change in arithmetic shows up even if the round trip still agrees.
std::vector<uint8_t> Payload(const IsacBitstream& s, int length) {
  return std::vector<uint8_t>(s.stream, s.stream + length);
}

// A fresh stream has low end 0 and full width, so termination adds 2^24 and writes only the top
// byte of the sum, 0x01.
TEST(IsacRangeCoder, TerminatingRightAfterResetWritesOne) {
  IsacBitstream s;
  TavixRtcIsac_ResetBitstream(&s);
  ASSERT_EQ(1, TavixRtcIsac_EncTerminate(&s));
  EXPECT_EQ(0x01, s.stream[0]);
}

// A wrap of the low end adds one to the bytes already written: a run of 0xFF
// becomes zeros and the byte before it grows; at the first byte it stops.
TEST(IsacRangeCoder, CarryRunsThroughFfBytes) {
  // `written` is placed in the stream before coding; `after` is what the same bytes must be once
  // the carry has run back through them.
  struct Case {
    std::vector<uint8_t> written;
    std::vector<uint8_t> after;
  };
  // In the last case the carry turns 0xFF into 0x00, then 0xFE into 0xFF, and stops there, so the
  // leading 0x00 keeps its value.
  const Case cases[] = {
      {{0x12, 0xFF, 0xFF}, {0x13, 0x00, 0x00}},
      {{0x12, 0x34}, {0x12, 0x35}},
      {{0xFF, 0xFF}, {0x00, 0x00}},  // nothing before the first byte
      {{0x00, 0xFE, 0xFF}, {0x00, 0xFF, 0x00}},
  };
  for (const Case& c : cases) {
    IsacBitstream s;
    TavixRtcIsac_ResetBitstream(&s);
    std::memcpy(s.stream, c.written.data(), c.written.size());
    // The index marks the end of the bytes already written, so the carry begins at the byte just
    // before it.
    s.stream_index = static_cast<uint32_t>(c.written.size());
    s.streamval = 0xFFFFFF00u;  // symbol 1 of a bit moves it past 2^32
    const int one = 1;
    TavixRtcIsac_EncHistMulti(&s, &one, TavixRtcIsac_kOneBitEqualProbCdfPtr, 1);
    // Only the bytes placed by hand are compared; the stream is not terminated here.
    EXPECT_EQ(c.after, std::vector<uint8_t>(s.stream, s.stream + c.after.size()));
  }
}

// The sum 0xFF800000 + 0x01000000 is 2^32 + 0x00800000. The overflow turns the 0xFF into 0x00 and
// raises 0x40 to 0x41, and the top byte of what remains, 0x00, is appended as the third byte.
TEST(IsacRangeCoder, TerminationCarriesToo) {
  IsacBitstream s;
  TavixRtcIsac_ResetBitstream(&s);
  s.stream[0] = 0x40;
  s.stream[1] = 0xFF;
  s.stream_index = 2;
  s.streamval = 0xFF800000u;
  s.W_upper = 0x7FFFFFFFu;  // wide: one byte after adding 2^24
  ASSERT_EQ(3, TavixRtcIsac_EncTerminate(&s));
  EXPECT_EQ((std::vector<uint8_t>{0x41, 0x00, 0x00}), Payload(s, 3));
}

// The remainders by 2, 3 and 5 vary the three two-valued fields independently, so the 24 rounds
// meet all eight of their combinations. For `bw` 15 they give 960 samples, 16 kHz and a set flag.
TEST(IsacFields, RoundTripEveryValue) {
  IsacBitstream s;
  TavixRtcIsac_ResetBitstream(&s);
  for (int16_t bw = 0; bw < 24; ++bw) {
    ASSERT_EQ(0, TavixRtcIsac_EncodeFrameLen(bw % 2 ? 960 : 480, &s));
    ASSERT_EQ(0, TavixRtcIsac_EncodeReceiveBw(&bw, &s));
    ASSERT_EQ(0, TavixRtcIsac_EncodeBandwidth(bw % 3 ? 12 : 16, &s));
    ASSERT_EQ(0, TavixRtcIsac_EncodeJitterInfo(bw % 5 == 0, &s));
  }
  const int length = TavixRtcIsac_EncTerminate(&s);
  IsacBitstream d;
  // The decoder works on its own copy, so its reads cannot disturb the encoder's stream.
  TavixRtcIsac_CopyPayload(&d, s.stream, length);
  int last = 0;
  for (int16_t bw = 0; bw < 24; ++bw) {
    int16_t samples = 0, index = -1;
    int khz = 0;
    int32_t flag = -1;
    const int n = TavixRtcIsac_DecodeFrameLen(&d, &samples);
    // The frame length and bandwidth index decoders return a byte count on success. It may stay
    // equal between two fields, since a symbol can take less than a byte, but it must not fall.
    ASSERT_GE(n, last);
    EXPECT_EQ(bw % 2 ? 960 : 480, samples);
    const int m = TavixRtcIsac_DecodeSendBW(&d, &index);
    ASSERT_GE(m, n);
    last = m;
    EXPECT_EQ(bw, index);
    ASSERT_EQ(0, TavixRtcIsac_DecodeBandwidth(&d, &khz));
    EXPECT_EQ(bw % 3 ? 12 : 16, khz);
    ASSERT_EQ(0, TavixRtcIsac_DecodeJitterInfo(&d, &flag));
    EXPECT_EQ(bw % 5 == 0 ? 1 : 0, flag);
  }
  // Even after the last round the decoder may not claim more bytes than termination reported.
  EXPECT_LE(last, length);
}

TEST(IsacFields, EncodersRefuseValuesWithoutASymbol) {
  IsacBitstream s;
  TavixRtcIsac_ResetBitstream(&s);
  EXPECT_EQ(-6430, TavixRtcIsac_EncodeFrameLen(320, &s));
  EXPECT_EQ(-6460, TavixRtcIsac_EncodeBandwidth(8, &s));
  EXPECT_EQ(-1, TavixRtcIsac_EncodeJitterInfo(2, &s));
  EXPECT_EQ(-1, TavixRtcIsac_EncodeJitterInfo(-1, &s));
  // The valid indices are 0 to 23, so these are the nearest values on either side.
  const int16_t bad[] = {-1, 24};
  for (int16_t b : bad) {
    EXPECT_EQ(-1, TavixRtcIsac_EncodeReceiveBw(&b, &s));
  }
  // These are the reset values. A refused field must leave the coder as it was, or the symbols
  // coded after it would no longer decode.
  EXPECT_EQ(0u, s.stream_index);
  EXPECT_EQ(0u, s.streamval);
  EXPECT_EQ(0xFFFFFFFFu, s.W_upper);
}

// Frame-length symbol 0 is coded by the table yet means no length.
TEST(IsacFields, FrameLengthSymbolZeroIsAnError) {
  IsacBitstream s;
  TavixRtcIsac_ResetBitstream(&s);
  const int zero = 0;
  TavixRtcIsac_EncHistMulti(&s, &zero, TavixRtcIsac_kFrameLengthCdfPtr, 1);
  const int length = TavixRtcIsac_EncTerminate(&s);
  IsacBitstream d;
  TavixRtcIsac_CopyPayload(&d, s.stream, length);
  // 123 is a sentinel: the output must keep it when the symbol is refused.
  int16_t samples = 123;
  EXPECT_EQ(-6630, TavixRtcIsac_DecodeFrameLen(&d, &samples));
  EXPECT_EQ(123, samples);
}

// A code value of 0 lies below every symbol, all ones past the last; the
// decoders refuse both instead of taking an interval that would wrap.
TEST(IsacRangeCoder, CodeValuesOutsideTheTableAreRefused) {
  // The table has 145 real edges for 144 symbols, rising from 0 to 65535 in steps of about 455.
  // The rest repeats 65535 to fill the 256 entries that bisection is told about.
  static uint16_t padded[256];
  for (int i = 0; i < 256; ++i) padded[i] = i <= 144 ? static_cast<uint16_t>(i * 65535 / 144) : 65535;
  const uint16_t* cdf[1] = {padded};
  const uint16_t size[1] = {256};
  // The one-step search starts from this index, the middle of the 144 symbols.
  const uint16_t init[1] = {72};
  for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
    std::vector<uint8_t> bytes(8, fill);
    IsacBitstream d;
    int symbol = -7;
    TavixRtcIsac_CopyPayload(&d, bytes.data(), bytes.size());
    EXPECT_EQ(-2, TavixRtcIsac_DecHistBisectMulti(&symbol, &d, cdf, size, 1)) << int{fill};
    // The payload is copied again because the bisection call has already worked on this stream;
    // the second decoder needs the same starting state.
    TavixRtcIsac_CopyPayload(&d, bytes.data(), bytes.size());
    EXPECT_EQ(-3, TavixRtcIsac_DecHistOneStepMulti(&symbol, &d, cdf, init, 1)) << int{fill};
    EXPECT_EQ(-7, symbol);
  }
}

// A symbol lies between two neighbouring edges, so a table of no entries or of one cannot hold
// any. The size is what the decoder has to go by, and it must refuse before it touches an entry
// outside the table.
TEST(IsacRangeCoder, BisectionOfATableWithoutSymbolsIsAnError) {
  const uint8_t bytes[4] = {0x80, 0, 0, 0};
  // One entry on the heap, so that a read before it is seen under ASan.
  const std::vector<uint16_t> only(1, 65535);
  const uint16_t* cdf[1] = {only.data()};
  for (uint16_t size : {uint16_t{0}, uint16_t{1}}) {
    IsacBitstream d;
    TavixRtcIsac_CopyPayload(&d, bytes, sizeof bytes);
    int symbol = -7;
    EXPECT_EQ(-2, TavixRtcIsac_DecHistBisectMulti(&symbol, &d, cdf, &size, 1));
    EXPECT_EQ(-7, symbol);
  }
}

// With a width of 0 no symbol has any room, so no search step could find one. Both kinds of
// decoder must return their error code instead of searching on.
TEST(IsacRangeCoder, ExhaustedIntervalIsAnError) {
  IsacBitstream d;
  TavixRtcIsac_CopyPayload(&d, nullptr, 0);
  d.W_upper = 0;
  d.stream_index = 4;
  int symbol = 0;
  // The temporary vector lives until the end of the full expression, so the start index 7 is still
  // valid while the call runs.
  EXPECT_EQ(-2, TavixRtcIsac_DecHistOneStepMulti(&symbol, &d, TavixRtcIsac_kBwCdfPtr,
                                                 std::vector<uint16_t>{7}.data(), 1));
  int16_t v = 0;
  const uint16_t env = 100;
  const int16_t dither = 0;
  EXPECT_EQ(-1, TavixRtcIsac_DecLogisticMulti2(&v, &d, &env, &dither, 1, 0));
}

// A decoder may read past the end of a short payload, so those bytes must be zero and not depend
// on which packet came before.
TEST(IsacRangeCoder, CopyZeroesWhatAnOlderPayloadLeft) {
  IsacBitstream d;
  std::vector<uint8_t> old(600, 0xA5);
  TavixRtcIsac_CopyPayload(&d, old.data(), old.size());
  const uint8_t fresh[3] = {1, 2, 3};
  TavixRtcIsac_CopyPayload(&d, fresh, sizeof fresh);
  EXPECT_EQ(0, std::memcmp(d.stream, fresh, 3));
  for (size_t i = 3; i < sizeof d.stream; ++i) {
    ASSERT_EQ(0, d.stream[i]) << i;
  }
  std::vector<uint8_t> huge(2000, 0x5A);
  TavixRtcIsac_CopyPayload(&d, huge.data(), huge.size());  // cut to the buffer
  // Of the 2000 bytes only the first 600 are taken. The buffer is longer than that, and the space
  // behind them stays zero.
  EXPECT_EQ(0x5A, d.stream[599]);
  EXPECT_EQ(0, d.stream[600]);
}

TEST(IsacCrc, MatchesTheBzip2ParameterSet) {
  const char* digits = "123456789";
  uint32_t crc = 0;
  ASSERT_EQ(0, TavixRtcIsac_GetCrc(reinterpret_cast<const uint8_t*>(digits), 9, &crc));
  EXPECT_EQ(0xFC891918u, crc);
  EXPECT_EQ(-1, TavixRtcIsac_GetCrc(nullptr, 9, &crc));
  // 77 shows that the call really stores a result: for no bytes the all-ones start value and the
  // final inversion cancel to 0.
  crc = 77;
  ASSERT_EQ(0, TavixRtcIsac_GetCrc(reinterpret_cast<const uint8_t*>(digits), 0, &crc));
  EXPECT_EQ(0u, crc);

  // A xorshift generator makes the buffers, and its state runs on from one to the next. Lengths go
  // from 1 to 257 and then start again at 1. The golden CRCs belong to this exact sequence, so
  // changing the seed, the shifts or the lengths makes them all invalid.
  uint32_t state = 0x1234567;
  for (int i = 0; i < 1000; ++i) {
    std::vector<uint8_t> buf;
    for (int k = 0; k < i % 257 + 1; ++k) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      buf.push_back(static_cast<uint8_t>(state));
    }
    ASSERT_EQ(0, TavixRtcIsac_GetCrc(buf.data(), static_cast<int16_t>(buf.size()), &crc));
    ASSERT_EQ(isac_golden::kCrcOfBuffers[i], crc) << i;
  }
}

TEST(IsacLogistic, ModelMatchesReference) {
  const int n = sizeof(isac_golden::kLogisticCdfAt) / sizeof(isac_golden::kLogisticCdfAt[0]);
  for (int i = 0; i < n; ++i) {
    // The product is formed in 64 bits, so the sample points cannot overflow an `int`.
    const int64_t x = isac_golden::kLogisticFirstX + int64_t{i} * isac_golden::kLogisticStepX;
    ASSERT_EQ(isac_golden::kLogisticCdfAt[i], TavixRtcIsac_LogisticCdf(x)) << x;
  }
  // Far outside the sampled range the model must settle at the ends of the 16-bit scale, not wrap.
  EXPECT_EQ(0, TavixRtcIsac_LogisticCdf(-(int64_t{1} << 40)));
  EXPECT_EQ(65535, TavixRtcIsac_LogisticCdf(int64_t{1} << 40));
}

// The reference tables lie end to end in one array, and the offset gives the first entry of table
// `t`.
const uint16_t* GoldenTable(int t) {
  return isac_golden::kTables + isac_golden::kTableOffsets[t];
}

// Histogram symbols then logistic values, coded and decoded, byte for byte
// and count for count as the reference.
TEST(IsacRangeCoder, GoldenVectors) {
  using namespace isac_golden;
  for (int c = 0; c < kCases; ++c) {
    SCOPED_TRACE(c);
    IsacBitstream s;
    TavixRtcIsac_ResetBitstream(&s);
    std::vector<const uint16_t*> cdfs;
    std::vector<int> symbols;
    // The `First` arrays hold running offsets: case `c` owns the entries from `[c]` up to, but not
    // including, `[c + 1]`.
    for (int i = kHistFirst[c]; i < kHistFirst[c + 1]; ++i) {
      cdfs.push_back(GoldenTable(kHistTable[i]));
      symbols.push_back(kHistSymbol[i]);
    }
    TavixRtcIsac_EncHistMulti(&s, symbols.data(), cdfs.data(), static_cast<int>(symbols.size()));
    const int n = kLogisticFirst[c + 1] - kLogisticFirst[c];
    std::vector<int16_t> values(kLogisticIn + kLogisticFirst[c], kLogisticIn + kLogisticFirst[c + 1]);
    const uint16_t* env = kEnvelope + kEnvelopeFirst[c];
    // The encoder replaces `values` with the values it actually coded. From here on they are what
    // the decoders must return.
    ASSERT_EQ(0, TavixRtcIsac_EncLogisticMulti2(&s, values.data(), env, n, kSwb12[c]));
    EXPECT_EQ(std::vector<int16_t>(kLogisticCoded + kLogisticFirst[c],
                                   kLogisticCoded + kLogisticFirst[c + 1]),
              values);
    const int length = TavixRtcIsac_EncTerminate(&s);
    const std::vector<uint8_t> want(kPayload + kPayloadFirst[c], kPayload + kPayloadFirst[c + 1]);
    ASSERT_EQ(want, Payload(s, length));

    // Bisection decodes over tables padded to a power of two; the one-step
    // search starts at the middle.
    for (int mode = 0; mode < 2; ++mode) {
      IsacBitstream d;
      TavixRtcIsac_CopyPayload(&d, want.data(), want.size());
      std::vector<std::vector<uint16_t>> padded;
      std::vector<const uint16_t*> pcdfs;
      std::vector<uint16_t> sizes, inits;
      for (int i = kHistFirst[c]; i < kHistFirst[c + 1]; ++i) {
        const int t = kHistTable[i];
        const int entries = kTableSizes[t];
        // Doubling stops at the first power of two that holds the table: 145 entries give 256, and
        // the tail stays at 65535, which adds no room for further symbols.
        uint16_t size = 1;
        while (size < entries) size = static_cast<uint16_t>(size * 2);
        std::vector<uint16_t> table(size, 65535);
        std::copy(GoldenTable(t), GoldenTable(t) + entries, table.begin());
        padded.push_back(table);
        sizes.push_back(size);
        inits.push_back(static_cast<uint16_t>((entries - 1) / 2));
      }
      // The pointers must come from the stored copies; the local `table` is gone after each pass
      // of the loop above.
      for (const auto& table : padded) pcdfs.push_back(table.data());
      std::vector<int> got(symbols.size(), -1);
      const int count =
          mode == 0 ? TavixRtcIsac_DecHistBisectMulti(got.data(), &d, pcdfs.data(), sizes.data(),
                                                      static_cast<int>(got.size()))
                    : TavixRtcIsac_DecHistOneStepMulti(got.data(), &d, pcdfs.data(), inits.data(),
                                                       static_cast<int>(got.size()));
      // Both searches must have used the same number of bytes, since the logistic values are read
      // from the same stream right after the symbols.
      EXPECT_EQ(kCountAfterHist[c], count) << mode;
      EXPECT_EQ(symbols, got) << mode;
      std::vector<int16_t> decoded(n, 0);
      if (n > 0) {
        EXPECT_EQ(kCountAtEnd[c], TavixRtcIsac_DecLogisticMulti2(decoded.data(), &d, env,
                                                                 kLogisticDither + kLogisticFirst[c],
                                                                 n, kSwb12[c]));
      }
      EXPECT_EQ(values, decoded);
    }
  }
}

// The spectrum coder stops once its bytes pass 400; nothing is written past
// the buffer however long an encoder runs.
TEST(IsacLogistic, LongSpectrumIsRefused) {
  // The values are multiples of 128 from -384 to 384, with one envelope entry for every two of
  // them.
  IsacBitstream s;
  TavixRtcIsac_ResetBitstream(&s);
  std::vector<int16_t> values(2000);
  std::mt19937 rng(3);
  for (auto& v : values) v = static_cast<int16_t>((static_cast<int>(rng() % 7) - 3) * 128);
  std::vector<uint16_t> env(1000, 2000);
  EXPECT_EQ(-6440, TavixRtcIsac_EncLogisticMulti2(&s, values.data(), env.data(), 2000, 1));
  EXPECT_EQ(400u, s.stream_index);
}

// Arbitrary bytes, cut and flipped real payloads into every decoder: each
// call ends, reads only its buffer and reports a count within the buffer.
TEST(IsacRangeCoder, ArbitraryBytesIntoEveryDecoder) {
  std::mt19937 rng(55);
  const std::vector<uint8_t> real(isac_golden::kPayload,
                                  isac_golden::kPayload + isac_golden::kPayloadFirst[1]);
  static uint16_t gain_like[256];
  for (int i = 0; i < 256; ++i) gain_like[i] = i <= 144 ? static_cast<uint16_t>(i * 455) : 65535;
  // 144 * 455 is only 65520, so the last real edge is raised to 65535 to close the table at the
  // top of the scale.
  gain_like[144] = 65535;
  const uint16_t* bisect_cdf[1] = {gain_like};
  const uint16_t bisect_size[1] = {256};
  std::vector<uint16_t> env(240);
  std::vector<int16_t> dither(480), out(480);
  for (int iter = 0; iter < 3000; ++iter) {
    std::vector<uint8_t> bytes;
    if (iter % 3 == 0) {
      // Lengths run from 0 to 699, so some payloads are empty and some are longer than the 600
      // bytes a copy takes.
      bytes.resize(rng() % 700);
      for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    } else {
      bytes = real;
      bytes.resize(rng() % (real.size() + 1));
      // One to four bits are flipped. The test for an empty payload also keeps the remainder below
      // from dividing by zero.
      for (int f = 0; f < 1 + iter % 4 && !bytes.empty(); ++f) {
        bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      }
    }
    for (auto& e : env) e = static_cast<uint16_t>(rng() % 4 == 0 ? 0 : rng());
    for (auto& q : dither) q = static_cast<int16_t>(static_cast<int>(rng() % 129) - 64);
    IsacBitstream d;
    TavixRtcIsac_CopyPayload(&d, bytes.data(), bytes.size());
    int16_t samples, index;
    int khz, symbols[8];
    int32_t flag;
    // A braced list is evaluated from left to right, so the decoders run in this order on one
    // stream, each starting from whatever state the one before left, even after an error.
    const int results[] = {
        TavixRtcIsac_DecodeFrameLen(&d, &samples),
        TavixRtcIsac_DecodeSendBW(&d, &index),
        TavixRtcIsac_DecodeBandwidth(&d, &khz),
        TavixRtcIsac_DecodeJitterInfo(&d, &flag),
        TavixRtcIsac_DecHistBisectMulti(symbols, &d, bisect_cdf, bisect_size, 1),
        TavixRtcIsac_DecLogisticMulti2(out.data(), &d, env.data(), dither.data(), 480, iter % 2),
    };
    for (int r : results) {
      // Error codes are negative and pass as well; only a count beyond the buffer fails.
      EXPECT_LE(r, kIsacMaxPayloadBytes + kIsacStreamSlack);
    }
    ASSERT_LE(d.stream_index, sizeof d.stream);
  }
}

}  // namespace
