// Golden vectors of comfort noise: the SID bytes an encoder sends for seeded
// noise (orders 8 and 12, forced and interval SIDs, a block of digital silence)
// and the noise a decoder makes from them, compared with an independent
// reference of the definitions (common_audio/tools/spl_golden.py builds the
// same inputs). One changed step of the analysis, quantisation or synthesis
// fails here.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common_audio/tests/golden_vectors.h"
#include "modules/audio_coding/codecs/comfort_noise/cng.h"
#include "modules/audio_coding/codecs/tests/cng_golden_vectors.h"

namespace {

using golden::Append;
using golden::Values;

constexpr int kBlocks = 200;
constexpr int kBlock = 160;

std::vector<int16_t> Block(int b) {
  if (b == 20) return std::vector<int16_t>(kBlock, 0);
  return golden::Colored16(200 + b, kBlock, 3 + b % 4);
}

bool Forced(int b) { return b == 0 || b == 21 || b == 150; }

void Check(const char* name, const Values& values) {
  golden::Check(cng_golden::kGoldenVectors, name, values);
}

TEST(CngGolden, SidBytesAndGeneratedNoise) {
  std::vector<std::vector<uint8_t>> sids;
  // (order, SID interval in ms): SIDs every 100 ms, and every block.
  const int runs[4][2] = {{8, 100}, {12, 100}, {8, 10}, {12, 10}};
  for (const auto& run : runs) {
    const int order = run[0], interval = run[1];
    CNG_enc_inst* enc = nullptr;
    ASSERT_EQ(0, TavixRtcCng_CreateEnc(&enc));
    ASSERT_EQ(0, TavixRtcCng_InitEnc(enc, 16000, static_cast<int16_t>(interval),
                                     static_cast<int16_t>(order)));
    Values v;
    for (int b = 0; b < kBlocks; b++) {
      const std::vector<int16_t> x = Block(b);
      uint8_t sid[kTavixRtcCngMaxSidBytes];
      int16_t bytes = -1;
      const int n = TavixRtcCng_Encode(enc, x.data(), kBlock, sid, &bytes, Forced(b) ? 1 : 0);
      ASSERT_EQ(n, bytes) << "block " << b;
      v.push_back(n);
      Append(&v, sid, n);
      if (n > 0) sids.emplace_back(sid, sid + n);
    }
    TavixRtcCng_FreeEnc(enc);
    const std::string name = "cng_sid_o" + std::to_string(order) + "_i" + std::to_string(interval);
    Check(name.c_str(), v);
  }

  // A level byte above the table and every kind of coefficient byte; a SID of
  // the level alone.
  sids.push_back({200, 0x3F, 0xC0, 0x7F, 0x01, 0x80, 0x10, 0xF0, 0x20, 0xE0, 0x05, 0xFB, 0x40});
  sids.push_back({40});
  CNG_dec_inst* dec = nullptr;
  ASSERT_EQ(0, TavixRtcCng_CreateDec(&dec));
  ASSERT_EQ(0, TavixRtcCng_InitDec(dec));
  Values noise;
  for (std::vector<uint8_t>& sid : sids) {
    ASSERT_EQ(0, TavixRtcCng_UpdateSid(dec, sid.data(), static_cast<int16_t>(sid.size())));
    for (int block = 0; block < 2; block++) {
      int16_t out[kBlock];
      ASSERT_EQ(0, TavixRtcCng_Generate(dec, out, kBlock, block == 0 ? 1 : 0));
      Append(&noise, out, kBlock);
    }
  }
  TavixRtcCng_FreeDec(dec);
  Check("cng_noise", noise);
}

TEST(CngGolden, ReflectionCoefficientsToPolynomial) {
  // Many seeded sets: each rounding step of the recursion matters only now and then.
  Values v;
  for (int t = 0; t < 4000; t++) {
    const std::vector<int16_t> k = golden::Noise16(6000 + t, 12, 1);
    int16_t a[13];
    TavixRtcCng_K2a16(k.data(), 12, a);
    Append(&v, a, 13);
  }
  Check("cng_k2a16", v);
}

TEST(CngGoldenTable, EveryVectorHasItsCheck) {
  const std::set<std::string> checked = {"cng_k2a16",        "cng_noise",      "cng_sid_o12_i10",
                                         "cng_sid_o12_i100", "cng_sid_o8_i10", "cng_sid_o8_i100"};
  std::set<std::string> table;
  for (const auto& g : cng_golden::kGoldenVectors) table.insert(g.name);
  EXPECT_EQ(checked, table);
}

}  // namespace
