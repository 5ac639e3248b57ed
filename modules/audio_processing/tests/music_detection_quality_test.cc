// The music detector's figures on signals it was not trained on: en_female
// speech against music set B at 16, 32 and 48 kHz, and the agreement with
// libopus's own speech/music choice (its share of CELT-only packets) at
// 48 kHz. Measured values are printed beside the goals.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cstdio>
#include <vector>

#include "modules/audio_processing/tests/music_signals.h"

namespace TavixRTC {
namespace test {
namespace {

constexpr int kSkipSeconds = 2;

// Share of seconds from 2 s on whose mean passes the test.
template <typename Pass>
double ShareOfSeconds(const std::vector<float>& seconds, Pass pass) {
  int n = 0, good = 0;
  for (size_t s = kSkipSeconds; s < seconds.size(); ++s, ++n) good += pass(seconds[s]) ? 1 : 0;
  return n > 0 ? double(good) / n : 0.0;
}

class MusicFigures : public ::testing::TestWithParam<int> {};

TEST_P(MusicFigures, SpeechAndMusicSecondsAreTold) {
  const int rate = GetParam();
  const std::vector<int16_t> speech = SpeechAt("en_female", rate);
  if (speech.empty()) GTEST_SKIP() << "no speech files";
  const std::vector<int16_t> music = MusicSetB(rate, 30);
  ASSERT_EQ(size_t(30 * rate), music.size());
  const std::vector<float> speech_s = PerSecond(DetectorTrace(rate, speech));
  const std::vector<float> music_s = PerSecond(DetectorTrace(rate, music));
  const double speech_ok = ShareOfSeconds(speech_s, [](float p) { return p <= 0.2f; });
  const double music_ok = ShareOfSeconds(music_s, [](float p) { return p >= 0.8f; });
  std::printf("music detection at %d Hz: speech seconds <= 0.2: %.1f %% (goal 90 %%), music seconds >= 0.8: %.1f %% "
              "(goal 90 %%)\n",
              rate, 100 * speech_ok, 100 * music_ok);
  EXPECT_GE(speech_ok, 0.9);
  EXPECT_GE(music_ok, 0.9);
}

INSTANTIATE_TEST_SUITE_P(Rates, MusicFigures, ::testing::Values(16000, 32000, 48000));

// libopus as an independent classifier: at 32 kbit/s it codes what it takes
// for music with CELT alone.
std::vector<double> CeltShareEachSecond(const std::vector<int16_t>& pcm) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &err);
  EXPECT_EQ(OPUS_OK, err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
  opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10));
  opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_AUTO));
  std::vector<double> share;
  unsigned char packet[1500];
  int celt = 0, packets = 0;
  for (size_t at = 0; at + 960 <= pcm.size(); at += 960) {
    const int len = opus_encode(enc, &pcm[at], 960, packet, sizeof packet);
    EXPECT_GT(len, 0);
    if (len > 0 && (packet[0] >> 3) >= 16) ++celt;
    if (++packets == 50) {
      share.push_back(double(celt) / packets);
      celt = packets = 0;
    }
  }
  opus_encoder_destroy(enc);
  return share;
}

TEST(MusicDetectionAgainstOpus, SecondsAgreeWithItsCeltChoice) {
  const std::vector<int16_t> speech = SpeechAt("en_female", 48000);
  if (speech.empty()) GTEST_SKIP() << "no speech files";
  const std::vector<int16_t> music = MusicSetB(48000, 30);
  int agree = 0, total = 0, opus_music = 0, ours_music = 0;
  for (const std::vector<int16_t>* signal : {&speech, &music}) {
    const std::vector<float> ours = PerSecond(DetectorTrace(48000, *signal));
    const std::vector<double> theirs = CeltShareEachSecond(*signal);
    for (size_t s = kSkipSeconds; s < ours.size() && s < theirs.size(); ++s) {
      const bool a = ours[s] >= 0.5f, b = theirs[s] >= 0.5;
      agree += a == b ? 1 : 0;
      opus_music += b ? 1 : 0;
      ours_music += a ? 1 : 0;
      ++total;
    }
  }
  ASSERT_GT(total, 40);
  std::printf("music seconds: ours %d, libopus %d of %d; agreement %.1f %% (goal 85 %%)\n", ours_music, opus_music,
              total, 100.0 * agree / total);
  EXPECT_GE(double(agree) / total, 0.85);
}

}  // namespace
}  // namespace test
}  // namespace TavixRTC
