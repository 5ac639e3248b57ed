/*
 * Pushes blocks of one or both call directions into the recorder, drains them with
 * ProcessBidirectionalRecording and checks the files read back from a temporary directory.
 * Recordings are stopped before ReadAll opens their files. The tests cover the mixed call file,
 * file names and failed starts, and a buffer that is left undrained for too long.
 */
#include "voice_engine/mixing/files/call_recorder.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"

namespace TavixRTC {
namespace {

// Returns an empty vector when the file can't be opened. info is zeroed first because libsndfile
// wants a cleared format field before reading.
std::vector<short> ReadAll(const std::string& path, SF_INFO* info) {
  *info = SF_INFO{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, info);
  if (!f) return {};
  std::vector<short> s(static_cast<size_t>(info->frames * info->channels));
  sf_read_short(f, s.data(), static_cast<sf_count_t>(s.size()));
  sf_close(f);
  return s;
}

class CallRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = kolvane::test::MakeTempDir("mix_rec"); }
  void TearDown() override { kolvane::test::RemoveTree(dir_); }
  std::string dir_;
};

TEST_F(CallRecorderTest, CallIsTheSaturatingSumOfBothDirections) {
  kolvane::test::Wav near, far;
  const std::string a = kolvane::test::SpeechFile("en_male_16k.wav"),
                    b = kolvane::test::SpeechFile("en_female_48k.wav");
  if (a.empty() || !kolvane::test::ReadWav(a, &near) || !kolvane::test::ReadWav(b, &far))
    GTEST_SKIP() << "no speech";
  CallRecorder rec;
  // Given as .WAV but read back below as near.wav, so the recorder has to lower the extension.
  EXPECT_EQ(rec.StartNearEndRecording((dir_ + "/near.WAV").c_str()), 0);
  EXPECT_EQ(rec.StartFarEndRecording((dir_ + "/far.wav").c_str()), 0);
  EXPECT_EQ(rec.StartCallRecording((dir_ + "/call.wav").c_str()), 0);
  std::vector<short> stereo(960);
  const int blocks = 500;
  for (int blk = 0; blk < blocks; blk++) {
    // 160 samples at 16 kHz and 480 at 48 kHz are the same 10 ms; 500 blocks need 5 s of each
    // voice.
    rec.PushToNearendBuffer(near.samples.data() + 160 * blk, 160);
    for (int i = 0; i < 480; i++) {
      // Loud enough that some sums saturate.
      const int v = far.samples[static_cast<size_t>(480 * blk + i)] * 3;
      stereo[static_cast<size_t>(2 * i)] = stereo[static_cast<size_t>(2 * i + 1)] =
          static_cast<short>(std::max(-32768, std::min(32767, v)));
    }
    rec.PushToFarendBuffer(stereo.data(), 480, 2);
    rec.ProcessBidirectionalRecording();
  }
  rec.StopNearEndRecording();
  rec.StopFarEndRecording();
  rec.StopCallRecording();
  SF_INFO in, fi, ci;
  const std::vector<short> n = ReadAll(dir_ + "/near.wav", &in), f = ReadAll(dir_ + "/far.wav", &fi),
                           c = ReadAll(dir_ + "/call.wav", &ci);
  ASSERT_EQ(in.samplerate, 32000);
  ASSERT_EQ(ci.channels, 1);
  ASSERT_EQ(n.size(), static_cast<size_t>(blocks) * 320);
  ASSERT_EQ(f.size(), n.size());
  ASSERT_EQ(c.size(), n.size());
  int saturated = 0;
  for (size_t i = 0; i < c.size(); i++) {
    // The expected call is built from the two recorded files, not from the inputs, so the
    // resampling to 32 kHz can't cause a mismatch. A sum of 20000 + 15000 = 35000 must read 32767.
    const int sum = n[i] + f[i];
    const int expect = std::max(-32768, std::min(32767, sum));
    ASSERT_EQ(c[i], expect) << i;
    if (sum != expect) saturated++;
  }
  // Without a clipped sum the loop above would not have tested saturation.
  EXPECT_GT(saturated, 0);
}

TEST_F(CallRecorderTest, NamesKindsAndRefusals) {
  CallRecorder rec;
  EXPECT_EQ(rec.StartCallRecording(nullptr), -1);
  EXPECT_FALSE(rec.has_writer());
  const std::string same = dir_ + "/same.wav";
  EXPECT_EQ(rec.StartNearEndRecording(same.c_str()), 0);
  EXPECT_EQ(rec.StartFarEndRecording(same.c_str()), 0);  // taken by the near end: no writer
  // A file that can't be created still returns 0; has_call_writer tells the difference.
  EXPECT_EQ(rec.StartCallRecording((dir_ + "/missing/x.wav").c_str()), 0);
  EXPECT_FALSE(rec.has_call_writer());
  rec.InstallDummyCallWriter();
  EXPECT_TRUE(rec.has_call_writer());
  EXPECT_EQ(rec.StartCallRecording((dir_ + "/Call.AAC").c_str()), 0);  // replaces the dummy
  std::vector<short> block(160, 1000);
  for (int i = 0; i < 200; i++) {
    rec.PushToNearendBuffer(block.data(), 160);
    rec.PushToFarendBuffer(block.data(), 160, 1);
    rec.ProcessBidirectionalRecording();
  }
  rec.StopCallRecording();
  rec.StopNearEndRecording();
  FILE* f = std::fopen((dir_ + "/Call.aac").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char head[8] = {0};
  ASSERT_EQ(std::fread(head, 1, 8, f), 8u);
  std::fclose(f);
  // An MPEG-4 file starts with a four-byte box size, followed by the box type.
  EXPECT_EQ(std::string(head + 4, 4), "ftyp");  // MPEG-4
  SF_INFO info;
  // The far end got no writer for this path, so the file holds the near end's 200 blocks alone,
  // each resampled from 160 samples to 320.
  EXPECT_EQ(ReadAll(same, &info).size(), 200u * 320);
}

TEST_F(CallRecorderTest, UndrainedBuffersDropAt6400) {
  CallRecorder rec;
  rec.StartNearEndRecording((dir_ + "/n.wav").c_str());
  std::vector<short> block(320, 5);
  int pushed = 0;
  // Each push reports all 320 samples, even the one that discards 6400 older ones, so the return
  // value doesn't show the loss.
  for (int i = 0; i < 25; i++) pushed += rec.PushToNearendBuffer(block.data(), 320);
  EXPECT_EQ(pushed, 25 * 320);
  rec.ProcessBidirectionalRecording();
  rec.StopNearEndRecording();
  SF_INFO info;
  // 20 blocks filled the buffer, the 21st push emptied it first.
  EXPECT_EQ(ReadAll(dir_ + "/n.wav", &info).size(), 5u * 320);
}

}  // namespace
}  // namespace TavixRTC
