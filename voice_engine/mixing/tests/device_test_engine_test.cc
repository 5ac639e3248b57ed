/*
 * Stands in for a sound device: the tests call the capture and playout callbacks of
 * ChEBaseTestImpl by hand, one block after another, so time passes by counting blocks and not by a
 * clock. Captured blocks lead to level reports on a LevelSink or to an intro recording on disk.
 * Files opened for playout or meeting decoding come back through NeedMorePlayData, where the tests
 * count the blocks that carry sound. An intro has to be stopped before its file is measured or
 * decoded.
 */
#include "voice_engine/mixing/files/device_test_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "voice_engine/mixing/tests/stand_in_g7221c.h"

namespace TavixRTC {
namespace {

// Notes the number of the block during which each report arrived, so that a test can check the
// spacing. A report must hold one entry, for speaker -1.
class LevelSink : public ChENetJitter {
 public:
  int GetJitterStatistics(int, JitterStatistics*) override { return 0; }
  int GetJitterStatisticsByPkt(int, int64_t*, uint16_t*) override { return 0; }
  int GetRecapStatistics(uint8_t*, int) override { return 0; }
  int GetSpeakersReport(int* speakers, int count, int level) override {
    reports.push_back(block);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(speakers[0], -1);
    last_level = level;
    return 0;
  }
  int block = 0;
  int last_level = -1;
  std::vector<int> reports;
};

// Hands over 10 ms of interleaved samples, so |block| must hold at least rate / 100 * channels of
// them. At 48000 Hz stereo that is 480 frames of 4 bytes, or 960 samples.
int32_t Capture(ChEBaseTestImpl& t, std::vector<int16_t>& block, int rate, int channels) {
  uint32_t mic = 0;
  return t.RecordedDataIsAvailable(block.data(), static_cast<uint32_t>(rate / 100),
                                   static_cast<uint8_t>(2 * channels), static_cast<uint8_t>(channels),
                                   static_cast<uint32_t>(rate), 0, 0, 0, false, mic);
}

TEST(DeviceTestEngineTest, LevelReportsByInterval) {
  struct {
    int interval_ms;
    // Blocks between reports: 100 ms is 10 blocks, and an interval of 0 reports on every block.
    // The largest int never comes due within the 100 blocks sent, which a period of 0 marks.
    int period;
  } cases[] = {{100, 10}, {0, 1}, {2147483647, 0}};
  for (const auto& c : cases) {
    ChEBaseTestImpl t;
    LevelSink sink;
    t.SetLevelStatistics(&sink);
    t.SetReportInterval(c.interval_ms);
    std::vector<int16_t> block(960);
    for (int b = 0; b < 100; b++) {
      // Even samples are the left channel and odd ones the right, so the two are constant and
      // opposite: averaging them would give silence, not the loud level expected below.
      for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<int16_t>(i % 2 ? 30000 : -30000);
      ASSERT_EQ(Capture(t, block, 48000, 2), 0);
      // Advanced after the call, so a report made during the first block is noted as 0.
      sink.block++;
    }
    if (c.period == 0) {
      EXPECT_TRUE(sink.reports.empty());
      continue;
    }
    ASSERT_FALSE(sink.reports.empty()) << c.interval_ms;
    for (size_t i = 1; i < sink.reports.size(); i++)
      EXPECT_EQ(sink.reports[i] - sink.reports[i - 1], c.period) << c.interval_ms;
    // The first report comes on the period's last block.
    EXPECT_EQ(sink.reports[0], c.period - 1) << c.interval_ms;
    // A loud steady input drives the level towards 28 × 9.
    EXPECT_NEAR(t.level(), 252, 3);
  }
  // A block larger than one frame is measured on what fits.
  ChEBaseTestImpl big;
  std::vector<int16_t> huge(9600, 1000);
  uint32_t mic = 0;
  EXPECT_EQ(big.RecordedDataIsAvailable(huge.data(), 4800, 4, 2, 48000, 0, 0, 0, false, mic), 0);
}

TEST(DeviceTestEngineTest, SpeakerFileLoopsAndOversizeRefused) {
  const std::string dir = kolvane::test::MakeTempDir("devtest");
  const std::string path = dir + "/tone.wav";
  {
    AudioFileWriterWave w;
    ASSERT_TRUE(w.AudioFileOpen(path.c_str(), 16000, 1));
    std::vector<short> block(160, 5000);
    for (int b = 0; b < 5; b++) w.AudioFileWrite(block.data());
    w.AudioFileClose();
  }
  ChEBaseTestImpl t;
  ASSERT_EQ(t.OpenPlayoutFile(path.c_str()), 0);
  std::vector<int16_t> out(320);
  int sounding = 0;
  for (int b = 0; b < 30; b++) {
    uint32_t n = 0;
    // Cleared before each call, so that sound left from the previous block is not counted again.
    std::fill(out.begin(), out.end(), 0);
    ASSERT_EQ(t.NeedMorePlayData(160, 2, 1, 16000, out.data(), n), 0);
    EXPECT_EQ(n, 160u);
    // Half of the 5000 written to the file is the threshold; the comparison adds 0 or 1.
    sounding += std::abs(out[100]) > 2500;
  }
  EXPECT_GE(sounding, 20);  // five blocks a pass, again and again
  EXPECT_EQ(t.OpenPlayoutFile((dir + "/none.wav").c_str()), 1);
  // 96 kHz stereo: 1920 samples per 10 ms, beyond the playout buffer.
  const std::string wide = dir + "/wide.wav";
  // Without a working sox the command fails and this check is left out.
  if (std::system(("sox -n -r 96000 -c 2 '" + wide + "' trim 0 0.1 2>/dev/null").c_str()) == 0) {
    EXPECT_EQ(t.OpenPlayoutFile(wide.c_str()), 1);
  }
  kolvane::test::RemoveTree(dir);
}

TEST(DeviceTestEngineTest, DecodeEndsSilentlyAndIntroKeepsTenSeconds) {
  test::WithBuiltInCoder coder;
  const std::string dir = kolvane::test::MakeTempDir("devtest_intro");
  ChEBaseTestImpl t;
  EXPECT_EQ(t.StartMeetingDecode(nullptr, 48000), ChEBaseTestImpl::kNoFileName);
  {
    FILE* amr = std::fopen((dir + "/a.amr").c_str(), "wb");
    // Begins as an AMR file does, but four dots stand where frames should be, so decoding is
    // refused.
    std::fputs("#!AMR\n....", amr);
    std::fclose(amr);
  }
  EXPECT_EQ(t.StartMeetingDecode((dir + "/a.amr").c_str(), 48000), -1);

  // A 12 s intro: the first 10 s are kept, 1000 blocks, 500 frames.
  const std::string intro = dir + "/Intro.G7221C";
  ASSERT_EQ(t.StartRecordIntro(intro.c_str(), 32000, 12000), 0);
  std::vector<int16_t> block(320);
  for (int b = 0; b < 1200; b++) {
    for (int i = 0; i < 320; i++) block[static_cast<size_t>(i)] = static_cast<int16_t>(8000 * std::sin(0.05 * (b * 320 + i)));
    ASSERT_EQ(Capture(t, block, 32000, 1), 0);
  }
  ASSERT_EQ(t.StopRecordIntro(), 0);
  // The last letter differs in case from the name asked for. On a case-sensitive file system this
  // shows that the recording is stored under the lower-case ending.
  const std::string lower = dir + "/Intro.G7221c";
  FILE* f = std::fopen(lower.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_END);
  EXPECT_EQ(std::ftell(f), 500 * 120);
  std::fclose(f);

  // Decoding it plays 500 frames of 20 ms and then ends silently.
  ASSERT_EQ(t.StartMeetingDecode(lower.c_str(), 48000), 0);
  std::vector<int16_t> out(320);
  int blocks = 0;
  // The recording lasts 1000 blocks; the 100 further calls run past its end and must still return
  // 0.
  for (int b = 0; b < 1100; b++) {
    uint32_t n = 0;
    // A marker tells a block that was written, even with silence, from one left untouched after
    // the end.
    std::fill(out.begin(), out.end(), 0x1111);
    ASSERT_EQ(t.NeedMorePlayData(320, 2, 1, 32000, out.data(), n), 0);
    if (n == 320 && out[0] != 0x1111) blocks++;
  }
  EXPECT_EQ(blocks, 1000);
  kolvane::test::RemoveTree(dir);
}

TEST(DeviceTestEngineTest, SilentIntroIsWrittenUncompressed) {
  test::WithBuiltInCoder coder;
  const std::string dir = kolvane::test::MakeTempDir("devtest_silent");
  ChEBaseTestImpl t;
  ASSERT_EQ(t.StartRecordIntro((dir + "/s.g7221c").c_str(), 16000, 1000), 0);
  std::vector<int16_t> silence(160, 0);
  for (int b = 0; b < 100; b++) ASSERT_EQ(Capture(t, silence, 16000, 1), 0);
  ASSERT_EQ(t.StopRecordIntro(), 0);
  FILE* f = std::fopen((dir + "/s.g7221c").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_END);
  // One second is 50 frames of 20 ms, and silence takes the same 120 bytes a frame as sound does:
  // 6000 bytes.
  EXPECT_EQ(std::ftell(f), 50 * 120);
  std::fclose(f);
  kolvane::test::RemoveTree(dir);
}

}  // namespace
}  // namespace TavixRTC
