// LBRR through the split band at the codec interface (the adapter never
// turns it on): with in-band FEC and 10 % loss set, payloads are the core
// packet, its LBRR copy, then the 4 high-band bytes; the decoder plays them
// as it plays them without the copy, and a lost frame rebuilt from the next
// payload's copy is closer to the clean decode than concealment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "speech_codecs/tests/frame_distance.h"
#include "speech_codecs/zube/core/zube_resampler.h"
#include "speech_codecs/zube/zube_codec.h"
#include "tests/support/test_data.h"

namespace {

std::vector<int16_t> Speech32k() {
  kolvane::test::Wav wav;
  const std::string path = kolvane::test::SpeechFile("en_male_48k.wav");
  if (path.empty() || !kolvane::test::ReadWav(path, &wav)) return {};
  ZUBE_resampler_state_struct rs;
  ZUBE_resampler_init(&rs, 48000, 32000);
  std::vector<int16_t> out, block(321);
  for (size_t i = 0; i + 480 <= wav.samples.size() && out.size() < 32000 * 6; i += 480) {
    ZUBE_resampler(&rs, block.data(), &wav.samples[i], 480);
    out.insert(out.end(), block.begin(), block.begin() + 320);
  }
  return out;
}

using frame_distance::Lsd;

TEST(ZubeSplitBandLbrrTest, CopiesRideBetweenCoreAndHighBandAndRebuildLosses) {
  const std::vector<int16_t> speech = Speech32k();
  if (speech.empty()) GTEST_SKIP() << "no speech";
  const ZUBE_EncoderConfig ec = {3, 24000, 32000, 0};
  ZUBE_EncoderInstance* enc = ZUBE_Encoder_Init(&ec);
  ASSERT_TRUE(enc);
  ASSERT_EQ(0, ZUBE_Encoder_SetPar(enc, 5, 1));
  ASSERT_EQ(0, ZUBE_Encoder_SetPar(enc, 4, 10));
  std::vector<std::vector<uint8_t>> payloads, stripped;
  int copies = 0;
  for (size_t i = 0; i + 640 <= speech.size(); i += 640) {
    std::vector<uint8_t> p(1280);
    int16_t refresh = 0;
    const int n = ZUBE_Encoder_Encode(enc, &speech[i], p.data(), 1280, &refresh);
    ASSERT_GE(n, 0);
    p.resize(n);
    const int primary = ZUBE_SDK_get_primary_length(enc->core);
    std::vector<uint8_t> s = p;
    if (n > 0 && primary + 4 < n) {
      copies++;
      // The copy lies between the primary part and the high-band bytes.
      s.erase(s.begin() + primary, s.end() - 4);
    }
    payloads.push_back(p);
    stripped.push_back(s);
  }
  ZUBE_Encoder_Uninit(enc);
  ASSERT_GT(copies, static_cast<int>(payloads.size()) / 3);

  const ZUBE_DecoderConfig dc = {0, 32000};
  auto decode_all = [&](const std::vector<std::vector<uint8_t>>& ps, const std::vector<int>& lost) {
    ZUBE_DecoderInstance* d = ZUBE_Decoder_Init(&dc);
    std::vector<int16_t> out;
    for (size_t f = 0; f < ps.size(); f++) {
      int16_t frame[640];
      int16_t n = 0;
      const bool gone = lost[f] == 1;
      static const uint8_t kNone[1] = {0};
      EXPECT_EQ(0, ZUBE_Decoder_Decode(d, frame, &n, gone || ps[f].empty() ? kNone : ps[f].data(),
                                       gone || ps[f].empty() ? 1 : static_cast<int>(ps[f].size()), gone));
      out.insert(out.end(), frame, frame + 640);
    }
    ZUBE_Decoder_Uninit(d);
    return out;
  };
  const std::vector<int> none(payloads.size(), 0);
  const std::vector<int16_t> clean = decode_all(payloads, none);
  EXPECT_EQ(clean, decode_all(stripped, none));

  // Every tenth frame lost: concealed, or rebuilt from the copy in the next
  // payload (with that payload's high-band bytes).
  std::vector<int> lost(payloads.size(), 0);
  std::vector<std::vector<uint8_t>> rebuilt = payloads;
  int used = 0;
  std::vector<size_t> lost_frames;
  for (size_t f = 20; f + 1 < payloads.size(); f += 10) {
    const std::vector<uint8_t>& next = payloads[f + 1];
    if (payloads[f].empty() || next.size() < 5) continue;
    uint8_t copy[1024];
    int16_t n = sizeof(copy);
    ZUBE_SDK_search_for_LBRR(next.data(), static_cast<int16_t>(next.size() - 4), 1, copy, &n);
    if (n <= 0) continue;
    lost[f] = 1;
    lost_frames.push_back(f);
    rebuilt[f].assign(copy, copy + n);
    rebuilt[f].insert(rebuilt[f].end(), next.end() - 4, next.end());
    used++;
  }
  ASSERT_GT(used, 10);
  const std::vector<int16_t> concealed = decode_all(payloads, lost);
  const std::vector<int16_t> from_copy = decode_all(rebuilt, none);
  double d_conceal = 0, d_copy = 0;
  for (size_t f : lost_frames) {
    d_conceal += Lsd(&clean[f * 640], &concealed[f * 640], 640);
    d_copy += Lsd(&clean[f * 640], &from_copy[f * 640], 640);
  }
  printf("QELT LBRR: %d copies in %zu frames; %d losses: distance %.2f dB from the copy, %.2f dB concealed\n", copies,
         payloads.size(), used, d_copy / used, d_conceal / used);
  EXPECT_LT(d_copy, d_conceal);
}

}  // namespace
