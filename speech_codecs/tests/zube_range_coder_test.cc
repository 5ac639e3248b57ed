// The ZUBE range coder: bytes pinned against the Python reference, seeded
// round trips over random tables, the end marks, and damaged input.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "speech_codecs/tests/zube_dsp_golden.h"
#include "speech_codecs/zube/core/zube_range_coder.h"

namespace {

using namespace zube_golden;

std::vector<uint16_t> RandomCdf(std::mt19937 &rng, int symbols) {
  std::vector<uint16_t> cdf;
  std::uniform_int_distribution<int> cut(1, 65534);
  while (static_cast<int>(cdf.size()) < symbols - 1) {
    const uint16_t v = static_cast<uint16_t>(cut(rng));
    bool dup = false;
    for (uint16_t c : cdf) dup = dup || c == v;
    if (!dup) cdf.push_back(v);
  }
  std::sort(cdf.begin(), cdf.end());
  cdf.insert(cdf.begin(), 0);
  cdf.push_back(65535);
  return cdf;
}

// Bytes of a finished packet: the length counted before the flush.
std::vector<uint8_t> Finish(ZUBE_range_coder_state *enc) {
  int32_t nbytes;
  ZUBE_range_coder_get_length(enc, &nbytes);
  ZUBE_range_enc_wrap_up(enc);
  return std::vector<uint8_t>(enc->buffer, enc->buffer + nbytes);
}

TEST(ZubeRangeCoder, BytesMatchReference) {
  auto enc = std::make_unique<ZUBE_range_coder_state>();
  ZUBE_range_enc_init(enc.get());
  const size_t n = sizeof(kRcSymbols) / sizeof(kRcSymbols[0]);
  for (size_t i = 0; i < n; i++) ZUBE_range_encoder(enc.get(), kRcSymbols[i], kRcTables[kRcWhich[i]]);
  const std::vector<uint8_t> bytes = Finish(enc.get());
  ASSERT_EQ(enc->error, 0);
  ASSERT_EQ(bytes.size(), sizeof(kRcBytes));
  EXPECT_EQ(0, std::memcmp(bytes.data(), kRcBytes, bytes.size()));

  auto dec = std::make_unique<ZUBE_range_coder_state>();
  ZUBE_range_dec_init(dec.get(), kRcBytes, sizeof(kRcBytes));
  for (size_t i = 0; i < n; i++) {
    int sym;
    // Any start index finds the same symbol.
    ZUBE_range_decoder(&sym, dec.get(), kRcTables[kRcWhich[i]], static_cast<int>(i % (kRcTableSizes[kRcWhich[i]] - 1)));
    ASSERT_EQ(sym, kRcSymbols[i]) << i;
  }
  ZUBE_range_coder_check_after_decoding(dec.get());
  EXPECT_EQ(dec->error, 0);
}

TEST(ZubeRangeCoder, SeededRoundTripsEndWithOnes) {
  std::mt19937 rng(20261226);
  auto enc = std::make_unique<ZUBE_range_coder_state>();
  auto dec = std::make_unique<ZUBE_range_coder_state>();
  for (int trial = 0; trial < 300; trial++) {
    std::vector<std::vector<uint16_t>> tables;
    for (int t = 0; t < 6; t++) tables.push_back(RandomCdf(rng, 2 + static_cast<int>(rng() % 60)));
    const int count = 1 + static_cast<int>(rng() % 400);
    std::vector<int> which(count), syms(count);
    for (int i = 0; i < count; i++) {
      which[i] = static_cast<int>(rng() % tables.size());
      // Skewed choices: often the most likely symbol, sometimes any.
      const int nsym = static_cast<int>(tables[which[i]].size()) - 1;
      syms[i] = (rng() % 3) ? static_cast<int>(rng() % nsym) : 0;
    }
    ZUBE_range_enc_init(enc.get());
    for (int i = 0; i < count; i++) ZUBE_range_encoder(enc.get(), syms[i], tables[which[i]].data());
    int32_t unused_bytes;
    const int32_t bits_before = ZUBE_range_coder_get_length(enc.get(), &unused_bytes);
    std::vector<uint8_t> bytes = Finish(enc.get());
    if (enc->error) {
      EXPECT_EQ(enc->error, ZUBE_RANGE_ENC_BUFFER_FULL);
      continue;
    }
    ASSERT_EQ(static_cast<int>(bytes.size()), (bits_before + 7) / 8);
    if (bits_before % 8) {
      const uint8_t mask = static_cast<uint8_t>(0xFF >> (bits_before % 8));
      EXPECT_EQ(bytes.back() & mask, mask) << "trial " << trial;
    }

    ZUBE_range_dec_init(dec.get(), bytes.data(), static_cast<int32_t>(bytes.size()));
    for (int i = 0; i < count; i++) {
      int sym;
      const int nsym = static_cast<int>(tables[which[i]].size()) - 1;
      ZUBE_range_decoder(&sym, dec.get(), tables[which[i]].data(), static_cast<int>(rng() % nsym));
      ASSERT_EQ(sym, syms[i]) << "trial " << trial << " symbol " << i;
    }
    int32_t nbytes;
    EXPECT_EQ(ZUBE_range_coder_get_length(dec.get(), &nbytes), bits_before);
    ZUBE_range_coder_check_after_decoding(dec.get());
    EXPECT_EQ(dec->error, 0) << "trial " << trial;

    // Clearing one of the final marks fails the end check.
    if (bits_before % 8) {
      bytes.back() &= static_cast<uint8_t>(~1u);
      ZUBE_range_dec_init(dec.get(), bytes.data(), static_cast<int32_t>(bytes.size()));
      for (int i = 0; i < count; i++) {
        int sym;
        ZUBE_range_decoder(&sym, dec.get(), tables[which[i]].data(), 0);
      }
      ZUBE_range_coder_check_after_decoding(dec.get());
      EXPECT_NE(dec->error, 0) << "trial " << trial;
    }
  }
}

TEST(ZubeRangeCoder, FullBufferIsAnError) {
  static const uint16_t kRare[] = {0, 1, 65535};
  auto enc = std::make_unique<ZUBE_range_coder_state>();
  ZUBE_range_enc_init(enc.get());
  for (int i = 0; i < 1000; i++) ZUBE_range_encoder(enc.get(), 0, kRare);  // 16 bits each
  EXPECT_EQ(enc->error, ZUBE_RANGE_ENC_BUFFER_FULL);
  EXPECT_LE(enc->bufferIx, ZUBE_RANGE_CODER_BUF_SIZE);
}

TEST(ZubeRangeCoder, DamagedAndOversizedInput) {
  static const uint16_t kCdf[] = {0, 20000, 45000, 56000, 65535};
  auto dec = std::make_unique<ZUBE_range_coder_state>();
  std::vector<uint8_t> big(1025, 0x55);
  ZUBE_range_dec_init(dec.get(), big.data(), 1025);
  EXPECT_EQ(dec->error, -8);
  int sym = 7;
  ZUBE_range_decoder(&sym, dec.get(), kCdf, 2);
  EXPECT_EQ(sym, 0);  // with the error set, every symbol is 0

  // An all-ones payload puts base at the very top: no symbol of a table
  // ending at 65535 covers it.
  const uint8_t top[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  ZUBE_range_dec_init(dec.get(), top, 4);
  ZUBE_range_decoder(&sym, dec.get(), kCdf, 0);
  EXPECT_EQ(dec->error, -2);

  // An empty payload reads zeros and then fails the end check.
  ZUBE_range_dec_init(dec.get(), nullptr, 0);
  for (int i = 0; i < 10; i++) ZUBE_range_decoder(&sym, dec.get(), kCdf, 2);
  ZUBE_range_coder_check_after_decoding(dec.get());
  EXPECT_EQ(dec->error, -5);
}

// The codes a caller reads from the state are part of the payload format's
// interface; each is checked against its documented value. Errors -3 (base
// out of range) and -4 (zero range) are guards no input can reach: the
// symbol search leaves base - range x cdf[s] below the sub-range
// r = range x (cdf[s+1] - cdf[s]) (both products taken modulo 2^32, so this
// holds for any state and table), so base is below 2^24 or 2^16 whenever r
// is, and r >= 1 keeps the new range above 0. Their values are pinned here,
// and the random decodes below show that neither ever appears.
TEST(ZubeRangeCoder, ErrorCodesOfTheState) {
  const struct {
    int code, documented;
  } codes[] = {{ZUBE_RANGE_ENC_BUFFER_FULL, -1},    {ZUBE_RANGE_DEC_SYMBOL_NOT_FOUND, -2},
               {ZUBE_RANGE_DEC_BASE_OUT_OF_RANGE, -3}, {ZUBE_RANGE_DEC_ZERO_RANGE, -4},
               {ZUBE_RANGE_DEC_END_CHECK, -5},      {ZUBE_RANGE_DEC_TOO_MANY_BYTES, -6},
               {ZUBE_RANGE_DEC_ILLEGAL_RATE, -7},   {ZUBE_RANGE_DEC_PAYLOAD_TOO_LONG, -8}};
  for (const auto &c : codes) EXPECT_EQ(c.code, c.documented);

  // Random states (any base, any range up to 0xFFFF), tables and starts.
  std::mt19937 rng(33);
  auto dec = std::make_unique<ZUBE_range_coder_state>();
  for (int trial = 0; trial < 20000; trial++) {
    const std::vector<uint16_t> cdf = RandomCdf(rng, 2 + static_cast<int>(rng() % 40));
    const uint8_t bytes[6] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                              static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
    ZUBE_range_dec_init(dec.get(), bytes, 6);
    dec->base_Q32 = static_cast<uint32_t>(rng());
    dec->range_Q16 = 1 + static_cast<uint32_t>(rng() % 0xFFFF);
    int sym;
    ZUBE_range_decoder(&sym, dec.get(), cdf.data(), static_cast<int>(rng() % (cdf.size() - 1)));
    ASSERT_TRUE(dec->error == 0 || dec->error == -2) << "trial " << trial << ": error " << dec->error;
  }
}

TEST(ZubeRangeCoder, SeededRandomPayloadsStayInBounds) {
  std::mt19937 rng(4242);
  std::vector<std::vector<uint16_t>> tables;
  for (int t = 0; t < 8; t++) tables.push_back(RandomCdf(rng, 2 + t * 7));
  auto dec = std::make_unique<ZUBE_range_coder_state>();
  for (int trial = 0; trial < 2000; trial++) {
    std::vector<uint8_t> bytes(rng() % 1301);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(rng());
    ZUBE_range_dec_init(dec.get(), bytes.data(), static_cast<int32_t>(bytes.size()));
    for (int i = 0; i < 600; i++) {
      const auto &t = tables[rng() % tables.size()];
      int sym;
      ZUBE_range_decoder(&sym, dec.get(), t.data(), static_cast<int>(rng() % (t.size() - 1)));
      ASSERT_GE(sym, 0);
      ASSERT_LT(sym, static_cast<int>(t.size()) - 1);
    }
    ZUBE_range_coder_check_after_decoding(dec.get());
    if (bytes.size() > 1024) {
      EXPECT_EQ(dec->error, ZUBE_RANGE_DEC_PAYLOAD_TOO_LONG);
    }
  }
}

}  // namespace
