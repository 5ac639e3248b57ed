// The music detection component through the audio processing module: off
// and 0 when new, switched on at each rate the detector takes, fed by the
// module's capture path (the mix when there are several channels), leaving
// the audio as it is, idle at 8 kHz, and read lock-free while the capture
// runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/tests/music_signals.h"
#include "modules/audio_processing/tests/test_module.h"

namespace TavixRTC {
namespace test {
namespace {

// Captures `left` (and `right` as a second channel when given) block by
// block; each block's samples must come out as they went in. Not at 48 kHz:
// there the module's band split and merge rewrite a mono block in place
// whatever is enabled.
void Capture(AudioProcessing* apm, int rate, const std::vector<int16_t>& left, const std::vector<int16_t>* right) {
  const int n = rate / 100;
  const int channels = right != nullptr ? 2 : 1;
  AudioFrame frame;
  for (size_t at = 0; at + size_t(n) <= left.size(); at += size_t(n)) {
    frame.sample_rate_hz_ = rate;
    frame.num_channels_ = channels;
    frame.length_per_channel_ = n;
    for (int i = 0; i < n; ++i) {
      frame.samples_[channels * i] = left[at + size_t(i)];
      if (right != nullptr) frame.samples_[2 * i + 1] = (*right)[at + size_t(i)];
    }
    ASSERT_EQ(0, apm->ProcessStream(&frame));
    if (rate == 48000) continue;
    for (int i = 0; i < n; ++i) ASSERT_EQ(left[at + size_t(i)], frame.samples_[channels * i]) << at;
  }
}

TEST(MusicDetectionComponent, NewIsOffAtZeroAndEightKilohertzRefusesIt) {
  TestModule m(8000);
  MusicDetection* md = m.apm->music_detection();
  EXPECT_FALSE(md->is_enabled());
  EXPECT_EQ(0.f, md->musicProbability());
  EXPECT_EQ(AudioProcessing::kUnspecifiedError, md->Enable(true));
  EXPECT_FALSE(md->is_enabled());
  EXPECT_EQ(0, md->Enable(false));
}

class MusicDetectionComponentRates : public ::testing::TestWithParam<int> {};

TEST_P(MusicDetectionComponentRates, TellsMusicFromSpeechOnTheCapturePath) {
  const int rate = GetParam();
  const std::vector<int16_t> speech = SpeechAt("en_female", rate);
  if (speech.empty()) GTEST_SKIP() << "no speech files";
  const std::vector<int16_t> music = MusicSetB(rate, 12);
  TestModule m(rate);
  MusicDetection* md = m.apm->music_detection();
  ASSERT_EQ(0, md->Enable(true));
  EXPECT_TRUE(md->is_enabled());
  Capture(m.apm.get(), rate, std::vector<int16_t>(music.begin(), music.end()), nullptr);
  const float after_music = md->musicProbability();
  Capture(m.apm.get(), rate, std::vector<int16_t>(speech.begin(), speech.begin() + 12 * rate), nullptr);
  const float after_speech = md->musicProbability();
  std::printf("%d Hz through the module: %.3f after music, %.3f after speech\n", rate, after_music, after_speech);
  EXPECT_GE(after_music, 0.8f);
  EXPECT_LE(after_speech, 0.2f);
  // Off: the value stays where it was.
  ASSERT_EQ(0, md->Enable(false));
  Capture(m.apm.get(), rate, std::vector<int16_t>(music.begin(), music.end()), nullptr);
  EXPECT_EQ(after_speech, md->musicProbability());
}

INSTANTIATE_TEST_SUITE_P(Rates, MusicDetectionComponentRates, ::testing::Values(16000, 32000, 48000));

// Two channels: the detector hears their mix, so music on the second
// channel alone is heard.
TEST(MusicDetectionComponent, SeveralChannelsAreHeardMixed) {
  const std::vector<int16_t> music = MusicSetB(16000, 10);
  const std::vector<int16_t> silence(music.size(), 0);
  TestModule m(16000);
  ASSERT_EQ(0, m.apm->set_num_channels(2, 2));
  ASSERT_EQ(0, m.apm->music_detection()->Enable(true));
  Capture(m.apm.get(), 16000, silence, &music);
  EXPECT_GE(m.apm->music_detection()->musicProbability(), 0.8f);
}

// Moved to 8 kHz while on: the module still initialises and runs; the
// detector rests and picks up its history back at 16 kHz.
TEST(MusicDetectionComponent, EightKilohertzWhileOnLeavesItIdle) {
  const std::vector<int16_t> music = MusicSetB(16000, 8);
  TestModule m(16000);
  MusicDetection* md = m.apm->music_detection();
  ASSERT_EQ(0, md->Enable(true));
  Capture(m.apm.get(), 16000, music, nullptr);
  const float p = md->musicProbability();
  EXPECT_GE(p, 0.8f);
  ASSERT_EQ(0, m.apm->set_sample_rate_hz(8000));
  EXPECT_TRUE(md->is_enabled());
  std::vector<int16_t> low(8000 * 2);
  for (size_t i = 0; i < low.size(); ++i) low[i] = int16_t(3000 * std::sin(0.3 * double(i)));
  Capture(m.apm.get(), 8000, low, nullptr);
  EXPECT_EQ(p, md->musicProbability());
  // The components after it were initialised too.
  EXPECT_EQ(0, m.apm->exception_detection()->Enable(true));
  ASSERT_EQ(0, m.apm->exception_detection()->Enable(false));
  ASSERT_EQ(0, m.apm->set_sample_rate_hz(16000));
  Capture(m.apm.get(), 16000, std::vector<int16_t>(music.begin(), music.begin() + 16000), nullptr);
  EXPECT_GE(md->musicProbability(), 0.8f);
}

TEST(MusicDetectionComponent, ProbabilityReadsWhileTheCaptureRuns) {
  const std::vector<int16_t> music = MusicSetB(48000, 6);
  TestModule m(48000);
  MusicDetection* md = m.apm->music_detection();
  ASSERT_EQ(0, md->Enable(true));
  std::atomic<bool> done{false};
  std::atomic<int> bad{0}, reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      const float p = md->musicProbability();
      if (!(p >= 0.f && p <= 1.f)) bad.fetch_add(1);
      reads.fetch_add(1);
    }
  });
  Capture(m.apm.get(), 48000, music, nullptr);
  while (reads.load() == 0) std::this_thread::yield();
  done.store(true);
  reader.join();
  EXPECT_EQ(0, bad.load());
  EXPECT_GE(md->musicProbability(), 0.8f);
}

}  // namespace
}  // namespace test
}  // namespace TavixRTC
