// The HVXC codec interface's decoder half and its adapter: payload reading per header
// mode, refused payloads, re-initialisation, decoders of both rates side by side, and
// two decoders on two threads.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

extern "C" {
#include "speech_codecs/hvxc/hvxc_interface.h"
}
#include "speech_codecs/hvxc/testdata/hvxc_speech.h"

namespace {


// Each call creates and frees its own decoder, so the result should depend on the payloads and the
// rate alone; the tests below use it as the reference for a decoder running by itself. It uses
// EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
std::vector<int16_t> DecodeStream(const std::vector<std::vector<uint8_t>>& payloads, int rate) {
  HvxcDecInst* dec = nullptr;
  EXPECT_EQ(TavixRtcHvxc_CreateDecoder(&dec), 0);
  EXPECT_EQ(TavixRtcHvxc_DecoderInit(dec, rate), 0);
  std::vector<int16_t> out;
  for (const auto& p : payloads) {
    int16_t pcm[160];
    int16_t type = -1;
    EXPECT_EQ(TavixRtcHvxc_Decode(dec, p.data(), (int)p.size(), pcm, &type), 160);
    EXPECT_EQ(type, 0);
    out.insert(out.end(), pcm, pcm + 160);
  }
  TavixRtcHvxc_FreeDecoder(dec);
  return out;
}

std::vector<std::vector<uint8_t>> RandomPayloads(int n, int bytes, uint32_t seed) {
  // A fixed seed gives the same payloads on every run and platform, as the output of mt19937 is
  // set by the standard.
  std::mt19937 rng(seed);
  std::vector<std::vector<uint8_t>> out(n, std::vector<uint8_t>(bytes));
  for (auto& p : out) {
    for (auto& b : p) b = (uint8_t)rng();
  }
  return out;
}

TEST(HvxcDecInterfaceTest, RefusedCalls) {
  HvxcDecInst* dec = nullptr;
  ASSERT_EQ(TavixRtcHvxc_CreateDecoder(&dec), 0);
  uint8_t payload[70] = {0x12, 0x34, 0x56, 0x78, 0x9A, 1, 2, 3, 4, 5};
  int16_t pcm[800];
  int16_t type = -1;
  // Before initialisation.
  EXPECT_EQ(TavixRtcHvxc_Decode(dec, payload, 5, pcm, &type), -1);
  EXPECT_EQ(TavixRtcHvxc_DecoderInit(nullptr, 2000), -1);
  EXPECT_EQ(TavixRtcHvxc_DecoderInit(dec, 2000), 0);
  struct Case {
    const uint8_t* p;
    // At 2000 bit/s a frame needs 40 bits, so 4 bytes are too few. The array really holds 70
    // bytes, so 61 and 70 are refused for their length alone.
    int len;
  } cases[] = {{payload, 4}, {nullptr, 5}, {payload, 0}, {payload, -3}, {payload, 61}, {payload, 70}};
  for (const Case& c : cases) EXPECT_EQ(TavixRtcHvxc_Decode(dec, c.p, c.len, pcm, &type), -1) << c.len;
  EXPECT_EQ(TavixRtcHvxc_Decode(nullptr, payload, 5, pcm, &type), -1);
  EXPECT_EQ(dec->record->state->frames, 0u);  // nothing refused reached the decoder
  // The short payload ran out of data: counted on this record, nothing printed.
  EXPECT_GE(dec->record->counters.warnings, 1u);
  // The five are the lengths 4, 0, -3, 61 and 70.
  EXPECT_EQ(dec->record->counters.errors, 5u);  // every refused length (a null payload is not counted)
  // 60 bytes is the longest payload accepted. It also shows that the refusals left the decoder
  // usable.
  EXPECT_EQ(TavixRtcHvxc_Decode(dec, payload, 60, pcm, &type), 160);
  // Initialising again releases the first state (ASan sees a leak otherwise) and
  // starts afresh.
  EXPECT_EQ(TavixRtcHvxc_DecoderInit(dec, 4000), 0);
  EXPECT_EQ(dec->record->state->frames, 0u);
  // Nine bytes would do at 2000 but fall short of the 80 bits needed at 4000, so this refusal
  // shows that the new rate is in force.
  EXPECT_EQ(TavixRtcHvxc_Decode(dec, payload, 9, pcm, &type), -1);
  EXPECT_EQ(TavixRtcHvxc_Decode(dec, payload, 10, pcm, &type), 160);
  EXPECT_EQ(TavixRtcHvxc_FreeDecoder(dec), 0);
  EXPECT_EQ(TavixRtcHvxc_FreeDecoder(nullptr), 0);
}

TEST(HvxcDecInterfaceTest, PayloadReadingPerHeaderMode) {
  struct Case {
    uint8_t header;
    float rate;
    int bytes;  // payload given
    int want_bits;
  } cases[] = {
      {0x20, 4000.0f, 10, 80},  // rate mode 1
      {0x40, 4000.0f, 10, 74},  // rate mode 2: 9 bytes and 2 bits
      {0x00, 2000.0f, 10, 40},  // fixed rate at 2000: the first 5 bytes
      {0x60, 2000.0f, 1, 0},    // rate mode 3: nothing
  };
  // The rate mode sits in bits 5 and 6 of the header: 0x40 >> 5 is 2. Each case checks the number
  // of bits consumed, not the payload length, and a full 160 samples come out even in rate mode 3,
  // where nothing is read.
  for (const Case& c : cases) {
    HvxcDecoderRecord* rec = DecHvxcOpen();
    const HvxcDecoderConfig config = {8000, c.rate, 0, 1};
    ASSERT_EQ(DecHvxcInit(&config, rec, c.header), 0);
    uint8_t payload[10];
    std::memset(payload, 0xA5, sizeof(payload));
    int16_t pcm[160];
    int32_t bits = -1, count = -1;
    EXPECT_EQ(DecHvxcFrame(rec, payload, c.bytes, pcm, 160, &bits, &count, 1.0f, 1.0f), 0);
    EXPECT_EQ(bits, c.want_bits) << (int)c.header;
    EXPECT_EQ(count, 160);
    DecHvxcFree(rec);
  }
  // Variable rate at 2000: a background frame consumes its one byte, an unvoiced frame
  // 28 bits, a voiced one 40.
  struct VrCase {
    uint8_t first;
    int bytes, want_bits;
  } vr[] = {{0x40, 1, 8}, {0x3F, 4, 28}, {0xBF, 5, 40}, {0x3F, 3, -1}, {0xBF, 4, -1}};
  for (const VrCase& c : vr) {
    HvxcDecoderRecord* rec = DecHvxcOpen();
    const HvxcDecoderConfig config = {8000, 2000.0f, 0, 1};
    ASSERT_EQ(DecHvxcInit(&config, rec, 0x80), 0);
    // The array always has five bytes; the short cases differ only in the length passed, so the
    // refusal must come from that length.
    uint8_t payload[5] = {c.first, 0xFF, 0xFF, 0xFF, 0xFF};
    int16_t pcm[160];
    int32_t bits = -1, count = -1;
    const int r = DecHvxcFrame(rec, payload, c.bytes, pcm, 160, &bits, &count, 1.0f, 1.0f);
    if (c.want_bits < 0) {
      EXPECT_EQ(r, -1);
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(bits, c.want_bits) << (int)c.first;
    }
    DecHvxcFree(rec);
  }
}

// Comparing all 30 frames also shows that the unread bytes leave no trace in the decoder's state.
TEST(HvxcDecInterfaceTest, LongPayloadAt2000ReadsItsFirstFiveBytes) {
  const auto ten = RandomPayloads(30, 10, 4);
  std::vector<std::vector<uint8_t>> five;
  for (const auto& p : ten) five.emplace_back(p.begin(), p.begin() + 5);
  EXPECT_EQ(DecodeStream(ten, 2000), DecodeStream(five, 2000));
}

TEST(HvxcDecInterfaceTest, InterleavedRatesGiveEachAlone) {
  const auto p2 = RandomPayloads(40, 5, 7), p4 = RandomPayloads(40, 10, 8);
  // Each stream is first decoded alone. The same payloads then go through two decoders that take
  // turns frame by frame, so any state shared between them would make the output differ.
  const auto a2 = DecodeStream(p2, 2000), a4 = DecodeStream(p4, 4000);
  HvxcDecInst *d2 = nullptr, *d4 = nullptr;
  ASSERT_EQ(TavixRtcHvxc_CreateDecoder(&d2), 0);
  ASSERT_EQ(TavixRtcHvxc_CreateDecoder(&d4), 0);
  ASSERT_EQ(TavixRtcHvxc_DecoderInit(d2, 2000), 0);
  ASSERT_EQ(TavixRtcHvxc_DecoderInit(d4, 4000), 0);  // the later init must not change d2
  std::vector<int16_t> b2, b4;
  for (size_t i = 0; i < p2.size(); ++i) {
    int16_t pcm[160], type;
    ASSERT_EQ(TavixRtcHvxc_Decode(d2, p2[i].data(), 5, pcm, &type), 160);
    b2.insert(b2.end(), pcm, pcm + 160);
    ASSERT_EQ(TavixRtcHvxc_Decode(d4, p4[i].data(), 10, pcm, &type), 160);
    b4.insert(b4.end(), pcm, pcm + 160);
  }
  EXPECT_EQ(b2, a2);
  EXPECT_EQ(b4, a4);
  TavixRtcHvxc_FreeDecoder(d2);
  TavixRtcHvxc_FreeDecoder(d4);
}

TEST(HvxcDecInterfaceTest, TwoThreadsGiveEachAlone) {
  const auto p2 = RandomPayloads(60, 5, 17), p4 = RandomPayloads(60, 10, 18);
  // The references are decoded before the threads start. Each thread then writes only its own
  // vector, and both are joined before the vectors are read.
  const auto a2 = DecodeStream(p2, 2000), a4 = DecodeStream(p4, 4000);
  std::vector<int16_t> b2, b4;
  std::thread t2([&] { b2 = DecodeStream(p2, 2000); });
  std::thread t4([&] { b4 = DecodeStream(p4, 4000); });
  t2.join();
  t4.join();
  EXPECT_EQ(b2, a2);
  EXPECT_EQ(b4, a4);
}

TEST(HvxcDecInterfaceTest, SpeechRoundTripGivesSamples) {
  const auto pcm = hvxc_test::Speech8k("en_male_16k.wav", 3.0);
  if (pcm.empty()) GTEST_SKIP() << "no speech file";
  for (int rate : {2000, 4000}) {
    const auto payloads = hvxc_test::EncodeStream(pcm, rate);
    const auto out = DecodeStream(payloads, rate);
    // Each payload gives exactly one frame of 160 samples.
    ASSERT_EQ(out.size(), payloads.size() * 160);
    // Energy over the whole signal is compared because the decoder does not reproduce the waveform
    // sample by sample and its output is delayed. The limits of -10 and 6 dB allow from a tenth to
    // about four times the input energy, enough to catch silence or a gross scaling error.
    double e_in = 0, e_out = 0;
    for (int16_t s : pcm) e_in += (double)s * s;
    for (int16_t s : out) e_out += (double)s * s;
    const double ratio_db = 10 * std::log10(e_out / e_in);
    std::printf("rate %d: decoded energy %.2f dB against the input\n", rate, ratio_db);
    EXPECT_GT(ratio_db, -10.0);
    EXPECT_LT(ratio_db, 6.0);
  }
}

}  // namespace
