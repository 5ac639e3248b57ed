// iLBC frame encoder: the input high-pass at full scale, where the start
// state goes and which end of the pair it takes, the segment numbering
// forwards and backwards, and golden frames of tools/ilbc_ref.py in both
// modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common_audio/tests/golden_vectors.h"
#include "modules/audio_coding/codecs/ilbc/encoder.h"
#include "modules/audio_coding/codecs/ilbc/high_pass.h"
#include "modules/audio_coding/codecs/tests/ilbc_golden_vectors.h"
#include "modules/audio_coding/codecs/tests/ilbc_test_draws.h"

namespace {

using golden::Values;

void Check(const char* name, const Values& v) { golden::Check(ilbc_golden::kGoldenVectors, name, v); }

IlbcEncoderState Encoder(int mode) {
  IlbcEncoderState st = ilbc_test::EncoderState(mode);
  st.cbSubblockCount = static_cast<int16_t>(mode == 20 ? 2 : 4);
  st.frameBytes = static_cast<int16_t>(mode == 20 ? 38 : 50);
  st.frameWords = static_cast<int16_t>(mode == 20 ? 19 : 25);
  st.stateShortLength = static_cast<int16_t>(mode == 20 ? 57 : 58);
  return st;
}

// The words as the stream's 16-bit values (their bytes are big-endian).
std::vector<uint16_t> StreamWords(const uint16_t* words, int count) {
  std::vector<uint16_t> out;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(words);
  for (int i = 0; i < count; i++) out.push_back(static_cast<uint16_t>((b[2 * i] << 8) | b[2 * i + 1]));
  return out;
}

std::vector<int16_t> Frame(int mode, int n) {
  const int block = mode == 20 ? 160 : 240;
  std::vector<int16_t> f = golden::Colored16(static_cast<uint32_t>(8500 + n + mode), block, n % 6);
  if (n == 4) std::fill(f.begin(), f.end(), 0);
  if (n == 9) {
    for (int i = 0; i < block; i++) f[static_cast<size_t>(i)] = (i / 10) % 2 ? 32767 : -32768;
  }
  return f;
}

TEST(IlbcEncoder, GoldenFrames) {
  for (int mode : {20, 30}) {
    IlbcEncoderState st = Encoder(mode);
    Values v;
    for (int n = 0; n < 30; n++) {
      const std::vector<int16_t> f = Frame(mode, n);
      uint16_t words[25];
      TavixRtcIlbcfix_EncodeImpl(words, f.data(), &st, nullptr);
      for (uint16_t w : StreamWords(words, st.frameWords)) v.push_back(w);
    }
    Check(mode == 20 ? "encode20" : "encode30", v);
  }
}

TEST(IlbcEncoder, HighPassAtFullScaleSaturates) {
  IlbcEncoderState st = Encoder(20);
  std::vector<int16_t> x = golden::Colored16(8600, 400, 0);
  x.insert(x.end(), 50, 32767);
  x.insert(x.end(), 50, -32768);
  const std::vector<int16_t> tail = golden::Noise16(8601, 100, 0);
  x.insert(x.end(), tail.begin(), tail.end());
  TavixRtcIlbcfix_HpInput(x.data(), TavixRtcIlbcfix_kHpInCoefs, st.hpInY, st.hpInX,
                          static_cast<int>(x.size()));
  Values v(x.begin(), x.end());
  golden::Append(&v, st.hpInY, 4);
  golden::Append(&v, st.hpInX, 2);
  Check("hp_input", v);
  // The step from full positive to full negative scale saturates rather
  // than wrapping: the output's sign follows the step.
  EXPECT_LT(x[450], 0);
  EXPECT_GT(x[400], 0);
}

// Energy in the first sub-block only: the start state opens the frame and
// every other sub-block is coded forwards, segments 0, 1, 2 (... 4).
TEST(IlbcEncoder, StartAtTheFrontCodesForwardsOnly) {
  for (int mode : {20, 30}) {
    IlbcEncoderState st = Encoder(mode);
    std::vector<int16_t> f(static_cast<size_t>(st.blockLength), 0);
    const std::vector<int16_t> burst = golden::Noise16(77, 60, 1);
    std::copy(burst.begin(), burst.end(), f.begin() + 5);
    uint16_t words[25];
    IlbcFrameParams p;
    TavixRtcIlbcfix_EncodeImpl(words, f.data(), &st, &p);
    EXPECT_EQ(p.startIndex, 1) << mode;
  }
}

// Energy at the end: the last pair holds the start state, and the earlier
// sub-blocks are coded backwards from segment 1.
TEST(IlbcEncoder, StartAtTheEndCodesBackwardsOnly) {
  for (int mode : {20, 30}) {
    IlbcEncoderState st = Encoder(mode);
    std::vector<int16_t> f(static_cast<size_t>(st.blockLength), 0);
    const std::vector<int16_t> burst = golden::Noise16(78, 60, 1);
    std::copy(burst.begin(), burst.end(), f.end() - 70);
    uint16_t words[25];
    IlbcFrameParams p;
    TavixRtcIlbcfix_EncodeImpl(words, f.data(), &st, &p);
    EXPECT_EQ(p.startIndex, st.subblockCount - 1) << mode;
  }
}

// Silence: equal (zero) half energies choose the end of the pair.
TEST(IlbcEncoder, SilenceTakesTheLaterEndOfThePair) {
  for (int mode : {20, 30}) {
    IlbcEncoderState st = Encoder(mode);
    std::vector<int16_t> f(static_cast<size_t>(st.blockLength), 0);
    uint16_t words[25];
    IlbcFrameParams p;
    TavixRtcIlbcfix_EncodeImpl(words, f.data(), &st, &p);
    EXPECT_EQ(p.stateFirst, 0) << mode;
  }
}

}  // namespace
