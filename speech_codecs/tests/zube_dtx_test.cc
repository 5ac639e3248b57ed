// DTX through the adapter: speech with -60 dBFS pink noise in its pauses.
// Pauses give empty payloads (no high-band field either), speech frames are
// whole, and in a long pause the refresh flag marks exactly the frames the
// core still sends.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "speech_codecs/zube/zube_adapter.h"
#include "tests/support/test_data.h"

namespace {

std::vector<int16_t> Load(const std::string& name) {
  kolvane::test::Wav wav;
  const std::string path = kolvane::test::SpeechFile(name);
  if (path.empty() || !kolvane::test::ReadWav(path, &wav)) return {};
  return wav.samples;
}

TEST(ZubeDtxTest, PausesAreEmptyAndRefreshesAreWhole) {
  const std::vector<int16_t> speech = Load("en_male_16k.wav"), pink = Load("pink_noise_16k.wav");
  if (speech.empty() || pink.empty()) GTEST_SKIP() << "no speech";
  // Pink noise brought to -60 dBFS RMS.
  double e = 0;
  for (int16_t v : pink) e += double(v) * v;
  const double gain = 32768.0 * std::pow(10, -60 / 20.0) / std::sqrt(e / pink.size());
  auto noise = [&](size_t n, size_t from) {
    std::vector<int16_t> out(n);
    for (size_t i = 0; i < n; i++) out[i] = static_cast<int16_t>(std::lround(pink[(from + i) % pink.size()] * gain));
    return out;
  };
  // 2 s of speech, 4 s of pause, 2 s of speech.
  std::vector<int16_t> x(speech.begin(), speech.begin() + 32000);
  const std::vector<int16_t> pause = noise(64000, 0);
  x.insert(x.end(), pause.begin(), pause.end());
  x.insert(x.end(), speech.begin() + 32000, speech.begin() + 64000);
  for (int rate : {16000, 32000}) {
    std::vector<int16_t> in = x;
    if (rate == 32000) {
      // Each sample twice: enough for the rule under test.
      in.resize(2 * x.size());
      for (size_t i = 0; i < x.size(); i++) in[2 * i] = in[2 * i + 1] = x[i];
    }
    ZUBE_encinst_t* enc = nullptr;
    ASSERT_EQ(0, TavixRtcZube_CreateEncoder(&enc, rate, rate == 16000 ? 9600 : 18000, 0));
    ASSERT_EQ(0, TavixRtcZube_EncoderInit(enc, 1));
    const int n = rate / 50;
    int loud_frames = 0, empty_in_pause = 0, refreshes = 0, sent_in_long_pause = 0, speech_frames = 0, status[3] = {0, 0, 0};
    for (size_t f = 0; (f + 1) * n <= in.size(); f++) {
      uint8_t p[1280];
      int16_t refresh = 0;
      const int len = TavixRtcZube_Encode(enc, &in[f * n], n, 0, p, &refresh);
      ASSERT_GE(len, 0);
      ASSERT_TRUE(len == 0 || len >= 5) << "a payload is empty or core plus 4 bytes";
      // The coding module's status: 2 refresh, 1 empty, 0 speech.
      status[refresh ? 2 : len == 0 ? 1 : 0]++;
      const bool in_pause = f >= 100 && f < 300;
      if (in_pause && len == 0) empty_in_pause++;
      if (refresh) {
        refreshes++;
        EXPECT_GT(len, 0) << "a refresh frame carries its bytes";
      }
      // A second into the pause DTX is running: every frame sent there is a refresh.
      if (f >= 150 && f < 300 && len > 0) {
        sent_in_long_pause++;
        EXPECT_EQ(1, refresh) << "frame " << f;
      }
      // Loud speech (above -35 dBFS) is always sent.
      double fe = 0;
      for (int i = 0; i < n; i++) fe += double(in[f * n + i]) * in[f * n + i];
      if (f >= 10 && 10 * std::log10(fe / n + 1e-9) > 20 * std::log10(32768.0) - 35) {
        loud_frames++;
        if (len > 0) speech_frames++;
      }
    }
    printf("%d Hz: %d empty of 200 pause frames, %d refreshes (%d in the long pause), %d of %d loud frames sent; "
           "status 0/1/2: %d/%d/%d\n",
           rate, empty_in_pause, refreshes, sent_in_long_pause, speech_frames, loud_frames, status[0], status[1], status[2]);
    EXPECT_GE(empty_in_pause, 170);
    EXPECT_GE(refreshes, 3);
    EXPECT_GT(loud_frames, 100);
    EXPECT_EQ(loud_frames, speech_frames);
    EXPECT_EQ(refreshes, status[2]);
    TavixRtcZube_FreeEncoder(enc);
  }
}

}  // namespace
