/*
 * Plays a file into the far-end signal of an OutputMixer that has no remote users, so that the
 * output is the file alone. Constant writes files of one sample value and Pull fetches 10 ms and
 * returns one sample, which shows both whether the file sounds and how loud it is. The tests
 * follow a file from start through repeats, volume, seeking and pause to its end or a stop. Stored
 * playing state is then taken up by a second mixer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "voice_engine/mixing/files/audio_file_writer.h"
#include "voice_engine/mixing/output_mixer.h"

namespace TavixRTC {
namespace {

// Each block is 160 samples, 10 ms at 16 kHz, so 50 blocks make the 500 ms that starting the file
// returns.
std::string Constant(const std::string& dir, const std::string& name, int16_t value, int blocks) {
  const std::string path = dir + "/" + name;
  AudioFileWriterWave w;
  EXPECT_TRUE(w.AudioFileOpen(path.c_str(), 16000, 1));
  std::vector<short> block(160, value);
  for (int b = 0; b < blocks; b++) w.AudioFileWrite(block.data());
  w.AudioFileClose();
  return path;
}

class FarendFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kolvane::test::MakeTempDir("mix_farend");
    OutputMixer::Create(mixer_, 1, nullptr);
  }
  void TearDown() override {
    // The mixer is destroyed first, since a test may end with its file still open in the
    // directory.
    OutputMixer::Destroy(mixer_);
    kolvane::test::RemoveTree(dir_);
  }
  // One 10 ms block at 16 kHz mono with no remote users; sample 100.
  int16_t Pull() {
    std::vector<int16_t> device(160);
    uint32_t out = 0;
    mixer_->PullMixedData(160, 2, 1, 16000, device.data(), out);
    return device[100];
  }
  std::string dir_;
  OutputMixer* mixer_ = nullptr;
};

TEST_F(FarendFileTest, WebAddressesRefusedLocalNamesTaken) {
  EXPECT_EQ(mixer_->StartRenderFarendAudioFile("http://a/b.wav", 1, false, false), -1);
  EXPECT_EQ(mixer_->StartRenderFarendAudioFile("https://a/b.wav", 1, false, false), -1);
  // Both the directory and the file have "http" in their names, so the refusal must depend on how
  // the path begins and not on the word appearing in it.
  const std::string dir = dir_ + "/http";
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  const std::string path = Constant(dir, "http.wav", 1000, 50);
  EXPECT_EQ(mixer_->StartRenderFarendAudioFile(path.c_str(), 1, false, false), 500);
  EXPECT_EQ(mixer_->StartRenderFarendAudioFile((dir_ + "/none.wav").c_str(), 1, false, false), -1);
}

TEST_F(FarendFileTest, CyclesAndTheFinishedFlag) {
  const std::string path = Constant(dir_, "c.wav", 1000, 10);
  struct {
    int cycles;
    int expected_blocks;
  } cases[] = {{1, 10}, {3, 30}};
  for (const auto& c : cases) {
    ASSERT_EQ(mixer_->StartRenderFarendAudioFile(path.c_str(), c.cycles, false, false), 100);
    int sounding = 0, finished = 0;
    for (int b = 0; b < 60; b++) {
      if (Pull() > 500) sounding++;
      // Asked after every block, the flag must be true exactly once in the 60, not from the end
      // onwards.
      if (mixer_->AudioFileMixingFinished()) finished++;
    }
    EXPECT_NEAR(sounding, c.expected_blocks, 1) << c.cycles;
    EXPECT_EQ(finished, 1) << c.cycles;
  }
  // A count of -1 repeats without end. A pass takes 11 blocks, so 100 blocks are nine passes with
  // 90 of sound, and one more block that sounds: 91.
  ASSERT_EQ(mixer_->StartRenderFarendAudioFile(path.c_str(), -1, false, false), 100);
  int sounding = 0;
  for (int b = 0; b < 100; b++) sounding += Pull() > 500;
  // Each pass ends on the read that finds the end: 10 blocks of sound, one silent.
  EXPECT_NEAR(sounding, 91, 1);
  // A stop ends playing: no more blocks and nothing more handed on.
  mixer_->StopRenderFarendAudioFile();
  for (int b = 0; b < 20; b++) EXPECT_EQ(Pull(), 0);
  EXPECT_FALSE(mixer_->MixAudioFileOnFarend(0));
  // Being stopped does not count as having finished.
  EXPECT_FALSE(mixer_->AudioFileMixingFinished());
}

TEST_F(FarendFileTest, VolumePositionAndState) {
  const std::string path = Constant(dir_, "v.wav", 30000, 100);
  ASSERT_EQ(mixer_->StartRenderFarendAudioFile(path.c_str(), 1, false, false), 1000);
  mixer_->SetRenderFarendAudioFileVolume(150);
  EXPECT_EQ(mixer_->GetRenderFarendAudioFileVolume(), 150);
  Pull();
  // 30000 * 150 / 100 is 45000, which must be held at the 16-bit limit and not wrap to a negative
  // value.
  EXPECT_EQ(Pull(), 32767);
  mixer_->SetRenderFarendAudioFileVolume(50);
  EXPECT_EQ(Pull(), 15000);
  // Positions outside the file are moved to its nearest end: -5 becomes 0 and 5000 becomes the
  // length, 1000. The played time follows the seek, although blocks were already pulled.
  EXPECT_EQ(mixer_->SetAudioFilePositionMillisecond(-5), 0);
  EXPECT_EQ(mixer_->GetAudioFilePositionMillisecond(), 0);
  EXPECT_EQ(mixer_->GetRenderFarendAudioFilePlayedMs(), 0);
  mixer_->SetAudioFilePositionMillisecond(5000);
  EXPECT_EQ(mixer_->GetAudioFilePositionMillisecond(), 1000);
  mixer_->SetAudioFilePositionMillisecond(300);
  EXPECT_EQ(mixer_->StoreFarendAudioFileState(), 0);
  const AudioFileStateStruct s = GetAudioFileMixingState();
  EXPECT_EQ(s.path, path);
  // The position is stored in samples: 300 ms at 16 kHz is 4800.
  EXPECT_EQ(s.position, 4800);
  EXPECT_EQ(s.played_ms, 300u);
  OutputMixer* other = nullptr;
  OutputMixer::Create(other, 2, nullptr);
  // The stored state belongs to no single mixer: this one has started no file, yet it takes up the
  // position and played time.
  EXPECT_EQ(other->RestoreFarendAudioFileState(), 0);
  EXPECT_EQ(other->GetAudioFilePositionMillisecond(), 300);
  EXPECT_EQ(other->GetRenderFarendAudioFilePlayedMs(), 300);
  OutputMixer::Destroy(other);
  mixer_->PauseRenderFarendAudioFile(true);
  EXPECT_EQ(Pull(), 0);
  // A seek is accepted while playing is paused.
  EXPECT_EQ(mixer_->SetAudioFilePositionMillisecond(10), 0);
}

}  // namespace
}  // namespace TavixRTC
