/*
 * Plays sound effects through an OutputMixer and judges them by the mixed output. ConstantWav
 * makes the input files and SoundingBlocks pulls 10 ms blocks of 48 kHz stereo, so a length in
 * time becomes a count of blocks with sound. The constant levels let panning be read from single
 * samples. An effect is known by its number, which ties preloading, playing, pausing and stopping
 * together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "voice_engine/mixing/files/audio_file_writer.h"
#include "voice_engine/mixing/output_mixer.h"

namespace TavixRTC {
namespace {

// A WAV of a constant per channel (left 8000, right 4000), |seconds| long.
std::string ConstantWav(const std::string& dir, const std::string& name, int rate, int channels,
                        double seconds) {
  const std::string path = dir + "/" + name;
  AudioFileWriterWave w;
  EXPECT_TRUE(w.AudioFileOpen(path.c_str(), static_cast<unsigned>(rate), static_cast<unsigned>(channels)));
  std::vector<short> block(static_cast<size_t>(rate / 100 * channels));
  // The condition groups as (stereo and odd index), so a mono file is 8000 throughout.
  for (size_t i = 0; i < block.size(); i++) block[i] = channels == 2 && i % 2 ? 4000 : 8000;
  for (int b = 0; b < static_cast<int>(seconds * 100); b++) w.AudioFileWrite(block.data());
  w.AudioFileClose();
  return path;
}

// Pulls blocks with no remote users; counts those carrying sound.
int SoundingBlocks(OutputMixer* mixer, int blocks, std::vector<int16_t>* last = nullptr) {
  int sounding = 0;
  std::vector<int16_t> device(960);
  for (int b = 0; b < blocks; b++) {
    uint32_t out = 0;
    mixer->PullMixedData(480, 4, 2, 48000, device.data(), out);
    int peak = 0;
    // The peak is taken over both channels, so an effect panned wholly to one side still counts.
    for (int i = 0; i < 960; i++) peak = std::max(peak, std::abs(static_cast<int>(device[static_cast<size_t>(i)])));
    if (peak > 100) sounding++;
    // Keeps the latest block with sound; silence after the end does not overwrite it, and |last|
    // stays as it was if nothing sounded.
    if (last && peak > 100) *last = device;
  }
  return sounding;
}

class EffectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kolvane::test::MakeTempDir("mix_effects");
    OutputMixer::Create(mixer_, 1, nullptr);
  }
  void TearDown() override {
    // The mixer goes before the directory, as its effects may still be reading files there.
    OutputMixer::Destroy(mixer_);
    kolvane::test::RemoveTree(dir_);
  }
  std::string dir_;
  OutputMixer* mixer_ = nullptr;
};

TEST_F(EffectsTest, PreloadedStereoPlaysItsWholeLength) {
  const std::string path = ConstantWav(dir_, "st.wav", 48000, 2, 1.0);
  ASSERT_EQ(mixer_->PreloadEffect(3, path.c_str()), 0);
  EXPECT_EQ(SoundingBlocks(mixer_, 20), 0);  // silent until played
  // Effect 3 is already loaded, so the path is not needed: no file of this name exists, yet the
  // call succeeds.
  ASSERT_EQ(mixer_->PlayEffect(3, "unused", false, 1.0f, 0.0f, 1.0f), 0);
  const int blocks = SoundingBlocks(mixer_, 150);
  EXPECT_NEAR(blocks, 100, 2);
  // Played again from the start, looping this time.
  ASSERT_EQ(mixer_->PlayEffect(3, "unused", true, 1.0f, 0.0f, 1.0f), 0);
  // The file is 100 blocks long, so 250 blocks pass its end twice, and neither turn may leave a
  // silent block.
  EXPECT_EQ(SoundingBlocks(mixer_, 250), 250);
  EXPECT_EQ(mixer_->StopEffect(3), 0);
  EXPECT_EQ(mixer_->effect_count(), 0u);
}

TEST_F(EffectsTest, PreloadsOverSixtySecondsAndMissingFilesRefused) {
  // The limit lies between the 59 s accepted and the 61 s refused. A refused preload leaves its
  // number free for the next try.
  const std::string long_path = ConstantWav(dir_, "long.wav", 8000, 1, 61.0);
  EXPECT_EQ(mixer_->PreloadEffect(1, long_path.c_str()), -1);
  const std::string ok_path = ConstantWav(dir_, "ok.wav", 8000, 1, 59.0);
  EXPECT_EQ(mixer_->PreloadEffect(1, ok_path.c_str()), 0);
  // Number 2 was not preloaded, so here the path does matter and a missing file fails the call.
  EXPECT_EQ(mixer_->PlayEffect(2, (dir_ + "/none.wav").c_str(), false, 1, 0, 1), -1);
  EXPECT_EQ(mixer_->PreloadEffect(2, (dir_ + "/none.wav").c_str()), -1);
}

TEST_F(EffectsTest, StreamedPanningAndEnd) {
  const std::string path = ConstantWav(dir_, "mono.wav", 16000, 1, 0.5);
  ASSERT_EQ(mixer_->PlayEffect(4, path.c_str(), false, 1.0f, -1.0f, 1.0f), 0);
  std::vector<int16_t> last;
  const int blocks = SoundingBlocks(mixer_, 20, &last) + SoundingBlocks(mixer_, 80);
  EXPECT_NEAR(blocks, 50, 2);
  ASSERT_EQ(last.size(), 960u);
  EXPECT_NEAR(last[200], 8000, 80);  // left
  EXPECT_EQ(last[201], 0);           // right: nothing at pan -1
  EXPECT_EQ(SoundingBlocks(mixer_, 10), 0);  // ended: its reader is gone
  // Paused and resumed.
  ASSERT_EQ(mixer_->PlayEffect(4, path.c_str(), true, 1.0f, 0.5f, 1.0f), 0);
  mixer_->PauseAllEffects();
  EXPECT_EQ(SoundingBlocks(mixer_, 5), 0);
  // Resuming by number also lifts a pause that was set for all effects at once.
  mixer_->ResumeEffect(4);
  EXPECT_EQ(SoundingBlocks(mixer_, 30, &last), 30);
  // Panning lowers the far side and leaves the near one whole: at 0.5 the left is 8000 * (1 - 0.5)
  // = 4000.
  EXPECT_NEAR(last[200], 4000, 60);  // left at 0.5
  EXPECT_NEAR(last[201], 8000, 80);  // right whole
  mixer_->StopAllEffects();
  EXPECT_EQ(mixer_->effect_count(), 0u);
}

TEST_F(EffectsTest, SoundPositionsAndVolume) {
  EXPECT_EQ(mixer_->PlaceSoundPosition(7, 0, 1, 0), 0);
  EXPECT_EQ(mixer_->PlaceSoundPosition(7, 0, -2, 0), 0);
  EXPECT_EQ(mixer_->EnableBinauralMixing(true), 0);
  EXPECT_FLOAT_EQ(mixer_->GetEffectsVolume(), 1.0f);
  mixer_->SetEffectsVolume(0.5f);
  EXPECT_FLOAT_EQ(mixer_->GetEffectsVolume(), 0.5f);
}

}  // namespace
}  // namespace TavixRTC
