#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "speech_codecs/g7221c_adapter.h"
#include "voice_engine/mixing/tests/stand_in_g7221c.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"
#include "voice_engine/mixing/files/audio_file_reader.h"
#include "voice_engine/mixing/files/audio_file_writer.h"

namespace TavixRTC {
namespace {

class CodedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kolvane::test::MakeTempDir("mix_coded");
    coder_.reset(new test::WithStandInCoder());
  }
  void TearDown() override {
    coder_.reset();
    kolvane::test::RemoveTree(dir_);
  }
  std::string dir_;
  std::unique_ptr<test::WithStandInCoder> coder_;
};

// A coded frame covers 20 ms, or 640 samples at 32 kHz, so its size depends on the bit rate alone:
// 48000 bit/s gives 48000 / 400 = 120 bytes, or 48000 / 800 = 60 words of 16 bits.
TEST_F(CodedFilesTest, FramesFollowTheRate) {
  for (int rate : {24000, 32000, 48000}) {
    const std::string path = dir_ + "/f" + std::to_string(rate) + ".g7221c";
    AudioFileWriterG7221c writer;
    writer.SetFileEncodeRate(rate);
    ASSERT_TRUE(writer.AudioFileOpen(path.c_str(), 32000, 1)) << rate;
    EXPECT_EQ(writer.size_10ms(), 320);
    std::vector<short> block(320);
    for (int b = 0; b < 10; b++) {
      // Each block holds one constant, 1000 for the first up to 10000 for the tenth, so a decoded
      // sample tells which block it came from.
      for (auto& v : block) v = static_cast<short>(1000 * (b + 1));
      const int bytes = writer.AudioFileWrite(block.data());
      // Two 10 ms blocks make one frame: the even-numbered call returns 0 and the odd-numbered
      // call returns the whole frame's bytes, 60 at 24000 bit/s.
      EXPECT_EQ(bytes, b % 2 ? rate / 400 : 0) << rate << " " << b;
      EXPECT_EQ(writer.GetEncodedSize(), static_cast<unsigned>(bytes));
    }
    writer.AudioFileClose();

    AudioFileReaderG7221c reader;
    reader.SetFileDecodeRate(rate);
    ASSERT_TRUE(reader.AudioFileOpen(path.c_str()));
    EXPECT_EQ(reader.frame_words(), rate / 800);
    std::vector<short> out(AudioFileReaderG7221c::kFrameSamples);
    int count = 0, frames = 0;
    while (reader.AudioFileRead(out.data(), count)) {
      EXPECT_EQ(count, 640);
      // Frame k begins with block 2k, so the first samples run 1000, 3000, up to 9000. These are
      // all multiples of 4, so clearing the two low bits leaves them as they are.
      EXPECT_EQ(out[0], static_cast<short>(1000 * (2 * frames + 1)) & ~3) << rate;
      frames++;
    }
    EXPECT_EQ(frames, 5) << rate;
    // Reading past the end keeps failing until a rewind, after which frames are available again.
    // The length is reported as -1 for this format.
    EXPECT_FALSE(reader.AudioFileRead(out.data()));
    EXPECT_EQ(reader.AudioFileLengthMs(), -1);
    EXPECT_TRUE(reader.AudioFileRewind());
    EXPECT_TRUE(reader.AudioFileRead(out.data(), count));
  }
}

TEST_F(CodedFilesTest, RefusedFormatsAndRates) {
  const std::string path = dir_ + "/x.g7221c";
  // Each row departs in one respect from a combination the writer accepts, 32000 Hz mono at 24000,
  // 32000 or 48000 bit/s: first the sample rate, then the channel count, then the bit rate.
  struct {
    unsigned rate, channels;
    int bits;
  } refused[] = {{16000, 1, 48000}, {48000, 1, 48000}, {32000, 2, 48000}, {32000, 1, 16000},
                 {32000, 1, 64000}};
  for (const auto& r : refused) {
    AudioFileWriterG7221c writer;
    writer.SetFileEncodeRate(r.bits);
    EXPECT_FALSE(writer.AudioFileOpen(path.c_str(), r.rate, r.channels)) << r.rate << " " << r.bits;
  }
  for (int bits : {0, 16000, 40000, 64000}) {
    AudioFileReaderG7221c reader;
    reader.SetFileDecodeRate(bits);
    EXPECT_FALSE(reader.AudioFileOpen(path.c_str())) << bits;
  }
  AudioFileReaderG7221c missing;
  EXPECT_FALSE(missing.AudioFileOpen((dir_ + "/none").c_str()));
  // Without a coder nothing opens.
  TavixRtcG7221C_InstallCoder(nullptr);
  AudioFileWriterG7221c writer;
  EXPECT_FALSE(writer.AudioFileOpen(path.c_str(), 32000, 1));
  AudioFileReaderG7221c reader;
  EXPECT_FALSE(reader.AudioFileOpen(path.c_str()));
}

// Returns the RMS of each 20 ms block, 320 samples for 16 kHz mono. Interleaved channels are
// pooled into one value per block, and a partial block at the end is dropped.
std::vector<double> Envelope(const std::vector<short>& s, int rate, int channels) {
  std::vector<double> e;
  const size_t block = static_cast<size_t>(rate / 50) * channels;
  for (size_t i = 0; i + block <= s.size(); i += block) {
    double sum = 0;
    for (size_t j = 0; j < block; j++) sum += double(s[i + j]) * s[i + j];
    e.push_back(std::sqrt(sum / block));
  }
  return e;
}

// The divisor is at least 1, so an empty vector gives 0 instead of 0 / 0.
double Rms(const std::vector<short>& s) {
  double sum = 0;
  for (short v : s) sum += double(v) * v;
  return std::sqrt(sum / std::max<size_t>(1, s.size()));
}

// Pearson correlation of a[i] with b[i + lag], taken only where both exist: lag 2 pairs a[0] with
// b[2], and lag -1 leaves a[0] out. A constant gain does not change the result, so callers check
// level separately. The overlap must be non-empty and both series must vary, or the division has a
// zero denominator.
double EnvelopeCorrelation(const std::vector<double>& a, const std::vector<double>& b, int lag) {
  double sa = 0, sb = 0, sab = 0, saa = 0, sbb = 0;
  int m = 0;
  for (size_t i = 0; i < a.size(); i++) {
    // Signed arithmetic lets a negative index show up as below zero instead of wrapping to a huge
    // value.
    const long j = static_cast<long>(i) + lag;
    if (j < 0 || j >= static_cast<long>(b.size())) continue;
    sa += a[i];
    sb += b[static_cast<size_t>(j)];
    sab += a[i] * b[static_cast<size_t>(j)];
    saa += a[i] * a[i];
    sbb += b[static_cast<size_t>(j)] * b[static_cast<size_t>(j)];
    m++;
  }
  // The sums are left undivided by m because that factor cancels in the ratio.
  const double cov = sab - sa * sb / m, va = saa - sa * sa / m, vb = sbb - sb * sb / m;
  return cov / std::sqrt(va * vb);
}

// The recorder's frame files on the real coder: 10 s of speech at 32 kHz
// mono and 48000 bit/s are 500 frames of 120 bytes, and read back at the
// speech's level with its envelope one frame late.
TEST(G7221cFileTest, RealCoderRecordsAndPlaysTenSecondsOfSpeech) {
  test::WithBuiltInCoder coder;
  kolvane::test::Wav wav;
  ASSERT_TRUE(kolvane::test::ReadWav(kolvane::test::SpeechFile("en_female_48k.wav"), &wav));
  // The 48 kHz recording's samples taken as 32 kHz speech.
  ASSERT_GE(wav.samples.size(), 320000u);
  // 320000 samples are exactly 1000 blocks of 320, so the write loop stays in bounds and the last
  // block completes frame 500.
  std::vector<short> in(wav.samples.begin(), wav.samples.begin() + 320000);
  const std::string dir = kolvane::test::MakeTempDir("mix_g7221c_real");
  const std::string path = dir + "/rec.g7221c";
  AudioFileWriterG7221c writer;
  writer.SetFileEncodeRate(48000);
  ASSERT_TRUE(writer.AudioFileOpen(path.c_str(), 32000, 1));
  ASSERT_EQ(writer.size_10ms(), 320);
  int frames_written = 0;
  for (size_t i = 0; i < in.size(); i += 320) {
    const int bytes = writer.AudioFileWrite(&in[i]);
    ASSERT_TRUE(bytes == 0 || bytes == 120) << bytes;
    if (bytes) frames_written++;
  }
  writer.AudioFileClose();
  EXPECT_EQ(frames_written, 500);
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_END);
  // 500 frames of 120 bytes account for the whole file, so it carries no header.
  EXPECT_EQ(std::ftell(f), 60000);
  std::fclose(f);

  AudioFileReaderG7221c reader;
  reader.SetFileDecodeRate(48000);
  ASSERT_TRUE(reader.AudioFileOpen(path.c_str()));
  std::vector<short> out, frame(AudioFileReaderG7221c::kFrameSamples);
  int count = 0;
  while (reader.AudioFileRead(frame.data(), count)) {
    ASSERT_EQ(count, 640);
    out.insert(out.end(), frame.begin(), frame.end());
  }
  ASSERT_EQ(out.size(), 320000u);
  // The coder's output is one 20 ms frame behind its input.
  std::vector<short> aligned(out.begin() + 640, out.end());
  // Dropping the last 640 input samples leaves both vectors 319360 long with matching positions,
  // which is why the correlation below uses lag 0.
  std::vector<short> reference(in.begin(), in.end() - 640);
  const double level = 20 * std::log10(Rms(aligned) / Rms(reference));
  const double corr = EnvelopeCorrelation(Envelope(reference, 32000, 1), Envelope(aligned, 32000, 1), 0);
  std::printf("G.722.1C frame file: %d frames, level %+.2f dB, envelope correlation %.3f\n",
              frames_written, level, corr);
  EXPECT_NEAR(level, 0.0, 1.0);
  EXPECT_GE(corr, 0.95);

  // A file cut to 241 bytes is two frames and then the end.
  ASSERT_EQ(truncate(path.c_str(), 241), 0);
  AudioFileReaderG7221c cut;
  cut.SetFileDecodeRate(48000);
  ASSERT_TRUE(cut.AudioFileOpen(path.c_str()));
  int frames_read = 0;
  while (cut.AudioFileRead(frame.data(), count)) {
    EXPECT_EQ(count, 640);
    frames_read++;
  }
  // 241 is 2 * 120 + 1, and the one leftover byte must not count as a frame.
  EXPECT_EQ(frames_read, 2);
  kolvane::test::RemoveTree(dir);
}

TEST(AacFileTest, RecordingDecodedByFaad) {
  kolvane::test::Wav wav;
  const std::string speech = kolvane::test::SpeechFile("en_male_16k.wav");
  if (speech.empty() || !kolvane::test::ReadWav(speech, &wav)) GTEST_SKIP() << "no speech";
  const std::string dir = kolvane::test::MakeTempDir("mix_aac");
  const std::string path = dir + "/rec.aac";
  AudioFileWriterMac writer;
  ASSERT_TRUE(writer.AudioFileOpen(path.c_str(), 16000, 1));
  EXPECT_EQ(writer.size_10ms(), 160);
  // Rounds down to whole 10 ms blocks, so 1000 samples would become 960 and the loop never reads
  // past the end.
  size_t n = wav.samples.size() / 160 * 160;
  for (size_t i = 0; i < n; i += 160) writer.AudioFileWrite(wav.samples.data() + i);
  writer.AudioFileClose();
  std::vector<short> in(wav.samples.begin(), wav.samples.begin() + static_cast<long>(n));

  // Our own reader first.
  AudioFileReaderMac reader;
  ASSERT_TRUE(reader.AudioFileOpen(path.c_str()));
  EXPECT_EQ(reader.AudioFileSampleRate(), 16000);
  // At 16 kHz there are 16 samples per millisecond, so n / 16.0 is the recorded duration.
  EXPECT_NEAR(static_cast<double>(reader.AudioFileLengthMs()), n / 16.0, 50);

  // The external decoder counts as present if either command succeeds. A skip here leaves the
  // checks on the project's own reader already done.
  if (std::system("faad -h > /dev/null 2>&1") != 0 && std::system("which faad > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "faad missing";
  const std::string decoded = dir + "/rec_faad.wav";
  ASSERT_EQ(std::system(("faad -q -o '" + decoded + "' '" + path + "' > /dev/null 2>&1").c_str()), 0);
  kolvane::test::Wav out;
  ASSERT_TRUE(kolvane::test::ReadWav(decoded, &out));
  ASSERT_EQ(out.sample_rate, 16000);
  // The sample count includes every channel, so it is divided by the channel count before the
  // rate.
  const double duration_ms = 1000.0 * out.samples.size() / out.channels / out.sample_rate;
  EXPECT_NEAR(duration_ms, n / 16.0, 50);
  const double level = 20 * std::log10(Rms(out.samples) / Rms(in));
  EXPECT_NEAR(level, 0.0, 1.0);
  // Envelopes in 20 ms, aligned on the best lag within 100 ms.
  std::vector<double> a = Envelope(in, 16000, 1), b = Envelope(out.samples, 16000, out.channels);
  // Starts at the lowest possible correlation. Lags of -5 to 5 blocks of 20 ms allow for delay
  // added by the encoder or decoder.
  double best = -1;
  for (int lag = -5; lag <= 5; lag++) best = std::max(best, EnvelopeCorrelation(a, b, lag));
  std::printf("AAC via faad: %.0f ms of %.0f, level %+.2f dB, envelope correlation %.3f\n",
              duration_ms, n / 16.0, level, best);
  EXPECT_GE(best, 0.95);
  kolvane::test::RemoveTree(dir);
}

// A tone on the left and silence on the right reveal any swapping or mixing of channels. A 10 ms
// stereo block is 480 interleaved pairs, or 960 values.
TEST(AacFileTest, StereoBlocksKeepTheirChannels) {
  const std::string dir = kolvane::test::MakeTempDir("mix_aac_st");
  const std::string path = dir + "/st.m4a";
  AudioFileWriterMac writer;
  ASSERT_TRUE(writer.AudioFileOpen(path.c_str(), 48000, 2));
  EXPECT_EQ(writer.size_10ms(), 960);
  std::vector<short> block(960);
  for (int b = 0; b < 100; b++) {
    for (int i = 0; i < 480; i++) {
      // Time runs on across blocks, so the sine has no phase jump at block edges.
      const double t = (b * 480 + i) / 48000.0;
      block[2 * i] = static_cast<short>(10000 * std::sin(2 * M_PI * 440 * t));
      block[2 * i + 1] = 0;
    }
    writer.AudioFileWrite(block.data());
  }
  writer.AudioFileClose();
  AudioFileReaderMac reader;
  ASSERT_TRUE(reader.AudioFileOpen(path.c_str()));
  EXPECT_EQ(reader.AudioFileChannels(), 2);
  EXPECT_NEAR(static_cast<double>(reader.AudioFileLengthMs()), 1000, 50);
  double left = 0, right = 0;
  // Reads 90 of the 100 blocks to stay clear of the end and leaves the first 10 out of the sums,
  // so 80 * 480 samples per channel are measured.
  for (int b = 0; b < 90; b++) {
    reader.AudioFileRead(block.data());
    if (b < 10) continue;
    for (int i = 0; i < 480; i++) {
      left += double(block[2 * i]) * block[2 * i];
      right += double(block[2 * i + 1]) * block[2 * i + 1];
    }
  }
  const double left_rms = std::sqrt(left / (80 * 480));
  // A sine of amplitude 10000 has an RMS of about 7071, and 12 percent allows roughly 6222 to
  // 7920. The right channel must then lie at least 40 dB below the left.
  EXPECT_NEAR(left_rms, 10000 / std::sqrt(2.0), 10000 / std::sqrt(2.0) * 0.12);
  EXPECT_LT(std::sqrt(right / (80 * 480)), left_rms / 100);
  kolvane::test::RemoveTree(dir);
}

}  // namespace
}  // namespace TavixRTC
