// The SILK adapter over the platform's kit: its settings, the redundant
// tails of the wideband row, decoding whole packets and concealment.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/silk/SKP_Silk_SDK_API.h"
#include "speech_codecs/silk/silk_interface.h"
#include "tests/support/test_data.h"

namespace {

std::vector<int16_t> Speech16k() {
  kolvane::test::Wav wav;
  const std::string path = kolvane::test::SpeechFile("en_male_16k.wav");
  if (path.empty() || !kolvane::test::ReadWav(path, &wav)) return {};
  return wav.samples;
}

std::vector<int16_t> Decimate(const std::vector<int16_t>& x) {
  // Pairs averaged: enough of a low-pass for a rate check at 8 kHz.
  std::vector<int16_t> y(x.size() / 2);
  for (size_t i = 0; i < y.size(); i++) y[i] = static_cast<int16_t>((x[2 * i] + x[2 * i + 1]) / 2);
  return y;
}

TEST(SilkAdapterTest, SettingsOfBothRows) {
  struct Row {
    int rate, bit_rate, packet;
  } rows[] = {{8000, 8000, 160}, {16000, 16000, 320}};
  for (const Row& r : rows) {
    SILK_encinst_t* e = nullptr;
    ASSERT_EQ(0, TavixRtcSilk_CreateEncoder(&e, r.rate, r.bit_rate));
    const int32_t* s = TavixRtcSilk_EncoderSettings(e);
    EXPECT_EQ(r.rate, s[0]);
    EXPECT_EQ(r.rate, s[1]);
    EXPECT_EQ(r.packet, s[2]);
    EXPECT_EQ(r.bit_rate, s[3]);
    EXPECT_EQ(10, s[4]);  // the kit's own starting loss, FEC and DTX
    EXPECT_EQ(2, s[5]);
    EXPECT_EQ(1, s[6]);
    EXPECT_EQ(0, s[7]);
    EXPECT_EQ(0, TavixRtcSilk_EncoderInit(e));
    EXPECT_EQ(0, TavixRtcSilk_FreeEncoder(e));
  }
  char v[8];
  EXPECT_EQ(-1, TavixRtcSilk_Version(v, 6));
  EXPECT_EQ(0, TavixRtcSilk_Version(v, 7));
  EXPECT_STREQ("1.0.9\n", v);
}

TEST(SilkAdapterTest, NullHandlesAndOutputsAreRefused) {
  int16_t out[320], type = 0;
  const uint8_t p[4] = {1, 2, 3, 4};
  EXPECT_EQ(-1, TavixRtcSilk_Decode(nullptr, p, 4, out, &type));
  EXPECT_EQ(-1, TavixRtcSilk_DecodePLC(nullptr, out, 1));
  SILK_decinst_t* d = nullptr;
  ASSERT_EQ(0, TavixRtcSilk_CreateDecoder(&d, 16000));
  EXPECT_EQ(-1, TavixRtcSilk_Decode(d, p, 4, nullptr, &type));
  EXPECT_EQ(-1, TavixRtcSilk_DecodePLC(d, nullptr, 1));
  EXPECT_EQ(320, TavixRtcSilk_DecodePLC(d, out, 3));  // one frame whatever the count
  TavixRtcSilk_FreeDecoder(d);
}

// Speech through both rows: frame sizes, rate, and the tails. Only the
// wideband row is above the rate from which redundancy is made.
TEST(SilkAdapterTest, SpeechRateAndTails) {
  const std::vector<int16_t> wb = Speech16k();
  if (wb.empty()) GTEST_SKIP() << "no speech";
  const std::vector<int16_t> nb = Decimate(wb);
  struct Row {
    int rate, bit_rate;
    const std::vector<int16_t>* pcm;
  } rows[] = {{8000, 8000, &nb}, {16000, 16000, &wb}};
  for (const Row& r : rows) {
    SILK_encinst_t* e = nullptr;
    SILK_decinst_t* d = nullptr;
    ASSERT_EQ(0, TavixRtcSilk_CreateEncoder(&e, r.rate, r.bit_rate));
    ASSERT_EQ(0, TavixRtcSilk_CreateDecoder(&d, r.rate));
    const int frame = r.rate / 50;
    long bytes = 0;
    int tails = 0, frames = 0;
    for (size_t i = 0; i + frame <= r.pcm->size(); i += frame, frames++) {
      uint8_t payload[7680];
      uint16_t primary = 0xFFFF;
      const int n = TavixRtcSilk_Encode(e, &(*r.pcm)[i], frame, 7680, &primary, payload);
      ASSERT_GE(n, 0);
      ASSERT_LE(primary, n);
      bytes += n;
      if (n > primary) {
        tails++;
        const int offset = TavixRtcSilk_LbrOffset(e);
        ASSERT_TRUE(offset == 1 || offset == 2) << offset;
        // The tail is the copy the kit finds for that lost frame.
        uint8_t copy[1024];
        int16_t nc = sizeof(copy);
        SKP_Silk_SDK_search_for_LBRR(payload, n, offset, copy, &nc);
        ASSERT_EQ(n - primary, nc);
        ASSERT_EQ(0, memcmp(copy, payload + primary, nc));
      } else {
        EXPECT_EQ(0, TavixRtcSilk_LbrOffset(e));
      }
      int16_t out[5 * 320], type = 9;
      ASSERT_EQ(n > 0 ? frame : 0, n > 0 ? TavixRtcSilk_Decode(d, payload, primary, out, &type) : 0);
    }
    const double seconds = static_cast<double>(frames) / 50;
    const double rate = bytes / seconds;
    printf("SILK %d Hz at %d bit/s: %.0f bytes/s (%.2f of the row), %d tails in %d frames\n", r.rate, r.bit_rate,
           rate, rate * 8 / r.bit_rate, tails, frames);
    // Bytes per second against the row's rate in bit/s, as the row sets it.
    EXPECT_GE(rate * 8, 0.6 * r.bit_rate);
    EXPECT_LE(rate * 8, 1.1 * r.bit_rate);
    if (r.rate == 8000) {
      EXPECT_EQ(0, tails);
    } else {
      EXPECT_GT(tails, frames / 4);
    }
    TavixRtcSilk_FreeEncoder(e);
    TavixRtcSilk_FreeDecoder(d);
  }
}

// A packet of two frames (a 40 ms kit setting) decodes whole in one call,
// leaving nothing pending for the next payload.
TEST(SilkAdapterTest, PacketOfTwoFramesDecodesWhole) {
  const std::vector<int16_t> wb = Speech16k();
  if (wb.empty()) GTEST_SKIP() << "no speech";
  int32_t size = 0;
  ASSERT_EQ(0, SKP_Silk_SDK_Get_Encoder_Size(&size));
  std::vector<uint8_t> state(size);
  SKP_SILK_SDK_EncControlStruct c;
  ASSERT_EQ(0, SKP_Silk_SDK_InitEncoder(state.data(), &c));
  c = {16000, 16000, 640, 16000, 0, 2, 0, 0};
  SILK_decinst_t* d = nullptr;
  ASSERT_EQ(0, TavixRtcSilk_CreateDecoder(&d, 16000));
  int packets = 0;
  for (size_t i = 0; i + 320 <= wb.size() && packets < 20; i += 320) {
    uint8_t payload[1024];
    int16_t n = sizeof(payload), primary = 0;
    ASSERT_EQ(0, SKP_Silk_SDK_Encode(state.data(), &c, &wb[i], 320, payload, &n, &primary));
    if (n == 0) continue;
    packets++;
    int16_t out[5 * 320], type = 0;
    ASSERT_EQ(640, TavixRtcSilk_Decode(d, payload, n, out, &type));
  }
  EXPECT_EQ(20, packets);
  TavixRtcSilk_FreeDecoder(d);
}

}  // namespace

namespace {

// The layer can be told other starting values; the adapter keeps them.
TEST(SilkAdapterTest, KitStartingValuesCanBeChanged) {
  SKP_Silk_layer_set_initial_settings(0, 3, 1);
  SILK_encinst_t* e = nullptr;
  ASSERT_EQ(0, TavixRtcSilk_CreateEncoder(&e, 16000, 16000));
  const int32_t* s = TavixRtcSilk_EncoderSettings(e);
  EXPECT_EQ(3, s[4]);
  EXPECT_EQ(0, s[6]);
  EXPECT_EQ(1, s[7]);
  TavixRtcSilk_FreeEncoder(e);
  SKP_Silk_layer_set_initial_settings(1, 10, 0);
}

}  // namespace
