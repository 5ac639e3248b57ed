// More of one bit stream: the squared envelopes and dithers of both codecs,
// the high-delay bit after delay jumps, and the en_female stream's bytes.
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_bwe.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_coder.h"
#include "modules/audio_coding/codecs/isac_fix/tests/isacfix_test_speech.h"
#include "modules/audio_coding/codecs/isac_float/isac.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace {

// The envelope both sides derive from a coded model is the same arithmetic
// in both codecs: 10000 seeded models.
TEST(IsacfixInterop, EnvelopesAreIdentical) {
  std::mt19937 rng(1330);
  for (int run = 0; run < 10000; ++run) {
    int16_t a[7];
    a[0] = 4096;
    for (int k = 1; k < 7; ++k) a[k] = static_cast<int16_t>(static_cast<int>(rng() % 16000) - 8000);
    static const int32_t kLevels[18] = {128,  128,  128,   128,   128,   215,    364,    709,     1268,
                                        1960, 3405, 6078,  11286, 17827, 51918,  134498, 487432,  2048000};
    const int32_t gain = kLevels[rng() % 18];
    int32_t fixed[120], flt[120];
    TavixRtcIsacfix_InvArSpec(a, gain, fixed);
    TavixRtcIsac_FindInvArSpec(a, gain, flt);
    for (int k = 0; k < 120; ++k) ASSERT_EQ(flt[k], fixed[k]) << run << " " << k;
  }
}

// The dithers agree modulo 128 (a quantised value is the same for both).
TEST(IsacfixInterop, DithersAgreeModulo128) {
  std::mt19937 rng(128);
  for (int run = 0; run < 2000; ++run) {
    const uint32_t seed = rng();
    const int16_t gain = static_cast<int16_t>(run % 3 == 0 ? 600 + run % 30 : rng() % 4000);
    int16_t fixed[480], flt[480];
    TavixRtcIsacfix_GenerateDitherQ7(fixed, seed, gain);
    TavixRtcIsac_GenerateDitherQ7(flt, seed, gain, 0);
    for (int k = 0; k < 480; ++k) {
      ASSERT_EQ(0, ((fixed[k] - flt[k]) % 128 + 128) % 128) << run << " " << k;
    }
  }
}

// Arrivals that jump by 30 ms now and then raise the delay estimate until
// the index sent back carries the high-delay bit.
TEST(IsacfixBwe, DelayJumpsSetTheHighDelayBit) {
  IsacfixBweState s;
  TavixRtcIsacfix_InitBandwidthEstimator(&s);
  uint32_t arrival = 1000;
  bool high = false;
  for (uint16_t k = 0; k < 600 && !high; ++k) {
    arrival += 480 + (k % 4 == 0 ? 480 : 0);
    if (k % 4 == 1) arrival -= 480;
    ASSERT_EQ(0, TavixRtcIsacfix_UpdateUplinkBwImpl(&s, k, 30, 480u * k, arrival, 80, 7));
    high = TavixRtcIsacfix_GetDownlinkBwIndexImpl(&s) >= 12;
  }
  std::printf("delay jumps: max delay %d ms\n", s.max_delay >> 15);
  EXPECT_TRUE(high);
}

// The en_female stream at 32000 bit/s, 30 ms, pinned for each making of the
// speech (the shared set, and what scripts/make_test_speech.sh writes for a
// clone with none beside it): its bytes change only with retrained tables or a
// changed coder. Another recording skips, so an unchecked pin never counts as a
// pass.
struct IsacfixPinnedSpeech {
  const char* made_by;
  const char* wav_sha256;
  const char* stream;
};
const IsacfixPinnedSpeech kIsacfixPinnedSpeech[] = {
    {"the shared speech set", "600d9f54325706836995a0c88dff9dece719074971557d62636a7b10fb7e617b",
     "79ab7ca94c9d9a0c810baae9a02d20ab4e230567c00e6bfda2f8fb296aba9fce"},
    {"scripts/make_test_speech.sh, sox's one dither in every file", "b91174180978cc3c23b620f6fd6ba9d7f58f9051013bf603a09916e5c7f1fefc",
     "b0f1f5fe90f6c5a9e3cf92a1a9945b80193c07d6cc776d19206ad9a499fd94e7"},
    {"scripts/make_test_speech.sh, each file's own dither", "ea3d7ecde9dc1d0da9dfb78197ee2033b75ddae27c440350093f7d772e1e3d9a",
     "5625b802a50f2abee7c4e4162c176b9606b19f32001d8a6ef4dbafd0a13d6ab7"},
};

TEST(IsacfixPins, StreamBytesArePinned) {
  const std::string wav_sha256 = kolvane::test::FileSha256(kolvane::test::SpeechFile("en_female_16k.wav"));
  const IsacfixPinnedSpeech* pinned = nullptr;
  for (const IsacfixPinnedSpeech& p : kIsacfixPinnedSpeech)
    if (wav_sha256 == p.wav_sha256) pinned = &p;
  if (!pinned) GTEST_SKIP() << "not a pinned recording (sha256 " << wav_sha256 << ")";
  const std::vector<int16_t> x = isacfix_test::Speech16k("en_female_16k.wav", 4);
  IsacfixInstance* inst = nullptr;
  ASSERT_EQ(0, TavixRtcIsacfix_Create(&inst));
  TavixRtcIsacfix_EncoderInit(inst, 1);
  TavixRtcIsacfix_Control(inst, 32000, 30);
  const std::string dir = kolvane::test::MakeTempDir("isacfix_pin");
  const std::string file = dir + "/stream";
  FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  uint8_t buf[400];
  for (size_t c = 0; c + 160 <= x.size(); c += 160) {
    const int n = TavixRtcIsacfix_Encode(inst, &x[c], buf);
    if (n > 0) std::fwrite(buf, 1, static_cast<size_t>(n), f);
  }
  std::fclose(f);
  TavixRtcIsacfix_Free(inst);
  const std::string hash = kolvane::test::FileSha256(file);
  std::printf("en_female 32000 bit/s 30 ms stream SHA-256 %s\n", hash.c_str());
  EXPECT_EQ(pinned->stream, hash) << pinned->made_by;
  kolvane::test::RemoveTree(dir);
}

}  // namespace

namespace {

// A super-wideband packet (lower band, count byte, upper band, filler, CRC)
// decodes here to its lower band: the count byte accounts for the rest.
TEST(IsacfixInterop, SuperWidebandPacketDecodesToItsLowerBand) {
  IsacfixInstance* inst = nullptr;
  ASSERT_EQ(0, TavixRtcIsacfix_Create(&inst));
  TavixRtcIsacfix_EncoderInit(inst, 1);
  TavixRtcIsacfix_DecoderInit(inst);
  std::vector<int16_t> x(480 * 4);
  for (size_t k = 0; k < x.size(); ++k) x[k] = static_cast<int16_t>((k * 37) % 3000 - 1500);
  uint8_t lower[400];
  int n = 0;
  for (size_t c = 0; c + 160 <= x.size() && n == 0; c += 160) n = TavixRtcIsacfix_Encode(inst, &x[c], lower);
  ASSERT_GT(n, 0);
  uint8_t upper[60];
  for (int k = 0; k < 60; ++k) upper[k] = static_cast<uint8_t>(k * 11 + 3);
  IsacFillerGenerator gen;
  TavixRtcIsac_InitFillerGenerator(&gen, 9);
  uint8_t packet[600];
  const int length = TavixRtcIsac_AssembleSwbPayload(lower, n, upper, 60, 4, &gen, packet, 600);
  ASSERT_GT(length, n);
  int16_t out[960], type;
  EXPECT_EQ(480, TavixRtcIsacfix_Decode(inst, packet, static_cast<int16_t>(length), out, &type));
  TavixRtcIsacfix_Free(inst);
}

}  // namespace
