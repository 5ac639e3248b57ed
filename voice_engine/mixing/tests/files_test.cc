/*
 * Checks the WAV writer, the audio file reader, the file-name helpers and the PCM queue against
 * outside evidence. What the writer produces is parsed byte by byte and read back through
 * libsndfile and, where it runs, sox; the reader in turn is fed files made by sox, by libsndfile
 * or from hand-built headers. Samples come from a seeded generator, so a run repeats exactly and
 * expected values can be computed from the source vector. The fixture makes a temporary directory
 * before each of its tests and removes it afterwards.
 */
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "modules/audio_coding/common/audio_file_pcm_buffer.h"
#include "speech_codecs/g7221c_adapter.h"
#include "system_wrappers/interface/clock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"
#include "voice_engine/mixing/files/audio_file_reader.h"
#include "voice_engine/mixing/files/audio_file_utility.h"
#include "voice_engine/mixing/files/audio_file_writer.h"

namespace TavixRTC {
namespace {

struct SndFile {
  SF_INFO info{};
  std::vector<short> samples;
};

// Reads the file as interleaved 16-bit samples, frames times channels of them, and fails if fewer
// arrive than the header promises. The handle is closed before the count is judged, so a short
// read leaves nothing open.
bool ReadSnd(const std::string& path, SndFile* out) {
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &out->info);
  if (!f) return false;
  out->samples.resize(static_cast<size_t>(out->info.frames * out->info.channels));
  const sf_count_t n = sf_read_short(f, out->samples.data(), static_cast<sf_count_t>(out->samples.size()));
  sf_close(f);
  return n == static_cast<sf_count_t>(out->samples.size());
}

// Little-endian, as RIFF stores its numbers. The top byte is cast before the shift because,
// promoted to int, a value of 128 or more shifted by 24 would run into the sign bit. Nothing
// checks bounds: at + 3 must lie inside the vector.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// A deterministic block sequence covering the whole 16-bit range.
std::vector<short> Pattern(size_t n, uint32_t seed) {
  std::vector<short> s(n);
  for (size_t i = 0; i < n; i++) {
    // A linear congruential step; unsigned arithmetic wraps modulo 2^32 by definition. The upper
    // 16 bits are used because the low bits of such a generator repeat after short periods.
    seed = seed * 1664525u + 1013904223u;
    s[i] = static_cast<short>(seed >> 16);
  }
  return s;
}

// Collects the command's standard output; error text is included only if the command itself
// redirects it, as the soxi call does with 2>&1. When popen fails the result is empty, so the
// caller's searches fail with a message instead of crashing.
std::string Output(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof(buf), p)) out += buf;
  pclose(p);
  return out;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = kolvane::test::MakeTempDir("mix_files"); }
  void TearDown() override { kolvane::test::RemoveTree(dir_); }
  std::string Path(const std::string& name) { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(FilesTest, WaveFilesReadBackByLibsndfileAndSox) {
  // A zero exit status from either command counts as sox being present. Without it the header
  // bytes and the libsndfile round trip are still checked.
  const bool have_sox = std::system("soxi > /dev/null 2>&1") == 0 ||
                        std::system("sox --version > /dev/null 2>&1") == 0;
  for (int rate : {8000, 16000, 32000, 44100, 48000}) {
    for (int channels : {1, 2}) {
      const std::string path = Path("w" + std::to_string(rate) + "_" + std::to_string(channels) + ".wav");
      AudioFileWriterWave writer;
      ASSERT_TRUE(writer.AudioFileOpen(path.c_str(), static_cast<unsigned>(rate),
                                       static_cast<unsigned>(channels)));
      // Samples in 10 ms over all channels: 44100 Hz stereo gives 441 * 2 = 882. The listed rates
      // divide by 100 without a remainder, so 100 blocks make exactly one second.
      const int block = rate / 100 * channels;
      EXPECT_EQ(writer.size_10ms(), block);
      // The seed differs for each rate and channel count, so no two files of this loop share their
      // content.
      const std::vector<short> all = Pattern(static_cast<size_t>(block) * 100, static_cast<uint32_t>(rate + channels));
      for (int b = 0; b < 100; b++) writer.AudioFileWrite(const_cast<short*>(all.data()) + b * block);
      writer.AudioFileClose();

      const std::vector<uint8_t> bytes = kolvane::test::ReadFileBytes(path);
      // 44 bytes are the plain PCM header: 12 for RIFF and WAVE, 24 for the fmt chunk and 8 for
      // the head of the data chunk. It is an ASSERT because the fixed offsets read below must
      // exist.
      ASSERT_EQ(bytes.size(), 44 + all.size() * 2);
      EXPECT_EQ(U16(bytes, 22), channels);
      EXPECT_EQ(U32(bytes, 24), static_cast<uint32_t>(rate));
      EXPECT_EQ(U32(bytes, 28), static_cast<uint32_t>(rate * 2 * channels));
      EXPECT_EQ(U16(bytes, 32), 2 * channels);
      EXPECT_EQ(U16(bytes, 34), 16);
      EXPECT_EQ(U32(bytes, 40), all.size() * 2);
      // The RIFF size does not count its own first 8 bytes, hence 44 - 8 = 36 plus the data.
      EXPECT_EQ(U32(bytes, 4), 36 + all.size() * 2);
      // One case in literal numbers, independent of the expressions above: 32000 samples of 2
      // bytes are 64000, plus 36.
      if (rate == 32000 && channels == 1) {
        EXPECT_EQ(U32(bytes, 40), 64000u);
        EXPECT_EQ(U32(bytes, 4), 64036u);
      }
      SndFile snd;
      ASSERT_TRUE(ReadSnd(path, &snd)) << path;
      EXPECT_EQ(snd.info.samplerate, rate);
      EXPECT_EQ(snd.info.channels, channels);
      EXPECT_EQ(snd.samples, all) << path;
      if (have_sox) {
        const std::string info = Output("soxi '" + path + "' 2>&1");
        EXPECT_NE(info.find("Channels       : " + std::to_string(channels)), std::string::npos) << info;
        EXPECT_NE(info.find("Sample Rate    : " + std::to_string(rate)), std::string::npos) << info;
        // soxi counts samples per channel, so one second shows the rate as its sample count for
        // stereo too.
        EXPECT_NE(info.find(std::to_string(rate) + " samples"), std::string::npos) << info;
      }
    }
  }
}

TEST_F(FilesTest, UnclosedWaveFileHoldsSamplesToItsLastUpdate) {
  // With simulated time the 4000 ms update period can be approached to the millisecond.
  SimulatedClock clock(0);
  const std::string path = Path("open.wav");
  {
    // The writer lives in an inner scope so that its destructor has run before the last check
    // reads the file.
    AudioFileWriterWave writer(4000, &clock);
    ASSERT_TRUE(writer.AudioFileOpen(path.c_str(), 16000, 1));
    std::vector<short> block = Pattern(160, 7);
    writer.AudioFileWrite(block.data());  // the first write always updates
    EXPECT_EQ(U32(kolvane::test::ReadFileBytes(path), 40), 320u);
    for (int i = 0; i < 400; i++) {
      clock.AdvanceTimeMilliseconds(10);
      writer.AudioFileWrite(block.data());
    }
    // 4000 ms passed, not more: still the first update.
    EXPECT_EQ(U32(kolvane::test::ReadFileBytes(path), 40), 320u);
    clock.AdvanceTimeMilliseconds(1);
    writer.AudioFileWrite(block.data());
    std::vector<uint8_t> bytes = kolvane::test::ReadFileBytes(path);
    // One block before the loop, 400 in it and one after the extra millisecond: 402 blocks of 160
    // samples, 320 bytes each, which is 128640 bytes.
    EXPECT_EQ(U32(bytes, 40), 402u * 320);
    EXPECT_EQ(U32(bytes, 4), 36 + 402u * 320);
    SndFile snd;
    // libsndfile reads the file while the writer still holds it open, so the samples must have
    // reached the file along with the header.
    ASSERT_TRUE(ReadSnd(path, &snd));
    EXPECT_EQ(snd.info.frames, 402 * 160);
    // Destroyed without a close: the header is completed all the same.
  }
  EXPECT_EQ(U32(kolvane::test::ReadFileBytes(path), 40), 402u * 320);
}

TEST_F(FilesTest, WaveOpenRefusals) {
  AudioFileWriterWave writer;
  EXPECT_FALSE(writer.AudioFileOpen((dir_ + "/missing/x.wav").c_str(), 16000, 1));
  EXPECT_FALSE(writer.AudioFileOpen(Path("x.wav").c_str(), 16000, 0));
  EXPECT_FALSE(writer.AudioFileOpen(nullptr, 16000, 1));
  // The dummy accepts even the null path that the real writer refuses, so a successful open does
  // not tell the two apart; IsDummyImplementation does.
  DummyAudioFileWriter dummy;
  EXPECT_TRUE(dummy.AudioFileOpen(nullptr, 1, 1));
  EXPECT_TRUE(dummy.IsDummyImplementation());
  EXPECT_FALSE(writer.IsDummyImplementation());
  EXPECT_EQ(dummy.GetEncodedPointer(), nullptr);
  EXPECT_EQ(dummy.GetEncodedSize(), 0u);
}

TEST(AudioFileUtilityTest, NamesAndProtocols) {
  // Extensions come back in lower case whatever the case of the name. A name without a dot is
  // returned whole, "ab" as "ab" and "A" as "a".
  struct {
    const char* name;
    const char* extension;
  } cases[] = {{"call.AAC", "aac"}, {"call.wav", "wav"}, {"x.M4a", "m4a"}, {"ab", "ab"},
               {"A", "a"},          {"", ""},          {"song.Mp3", "mp3"}};
  for (const auto& c : cases) EXPECT_EQ(AudioFileUtility::GetFileExtension(c.name), c.extension) << c.name;
  EXPECT_TRUE(AudioFileUtility::CheckFileExtension("rec.aac", "AAC"));
  EXPECT_TRUE(AudioFileUtility::CheckFileExtension("REC.AAC", "aac"));
  EXPECT_FALSE(AudioFileUtility::CheckFileExtension("rec.wav", "aac"));
  // Only the extension is lowered; the rest of the name keeps its capitals.
  EXPECT_EQ(AudioFileUtility::ToLowerFileExtension("Rec.WAV"), "Rec.wav");
  // The byte 0xC4 lies outside ASCII and must pass through unchanged.
  EXPECT_EQ(AudioFileUtility::ToLower("AbZ\xC4"), "abz\xC4");
  // The protocol is compared as a case-sensitive prefix: https passes for http, while http further
  // along a path or in capitals does not.
  EXPECT_TRUE(AudioFileUtility::CheckFileProtocol("http://a/b.mp3", "http"));
  EXPECT_TRUE(AudioFileUtility::CheckFileProtocol("https://a/b.mp3", "http"));
  EXPECT_FALSE(AudioFileUtility::CheckFileProtocol("/tmp/http/b.mp3", "http"));
  EXPECT_FALSE(AudioFileUtility::CheckFileProtocol("HTTP://a", "http"));
  EXPECT_TRUE(AudioFileUtility::CheckFileProtocol("anything", ""));
  EXPECT_FALSE(AudioFileUtility::CheckFileProtocol("ht", "http"));
}

TEST(AudioFilePCMBufferTest, GrowsByCountPlusPushPlus960) {
  AudioFilePCMBuffer fifo(6400);
  std::vector<int16_t> a = Pattern(6000, 1), b = Pattern(640, 2), out(6640);
  fifo.Push(a.data(), 6000);
  EXPECT_EQ(fifo.capacity(), 6400u);
  // 6000 + 640 = 6640 samples do not fit into 6400, so the buffer grows to 6000 + 640 + 960 =
  // 7600. The pop below checks that both pushes survive the growth in their order.
  fifo.Push(b.data(), 640);
  EXPECT_EQ(fifo.capacity(), 7600u);
  ASSERT_TRUE(fifo.dataAvailable(6640));
  fifo.Pop(out.data(), 6640);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), out.begin()));
  EXPECT_TRUE(std::equal(b.begin(), b.end(), out.begin() + 6000));
}

// Writes |samples| (mono, 16-bit) as a WAV through sox in another sample format.
bool SoxConvert(const std::string& src, const std::string& dst, const std::string& options) {
  // -D turns dither off: dither adds random low-level noise, and the comparison with the source
  // would no longer hold to within one step.
  return std::system(("sox -D '" + src + "' " + options + " '" + dst + "' 2>/dev/null").c_str()) == 0;
}

TEST_F(FilesTest, ReaderOnSoxFilesOfEveryKind) {
  if (std::system("sox --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "sox missing";
  // 1.005 s of a pattern at 44.1 kHz: 100 whole blocks and a short one.
  const int rate = 44100;
  const size_t frames = 44100 + 220;
  const std::vector<short> mono = Pattern(frames, 11);
  const std::string src = Path("src.wav");
  {
    AudioFileWriterWave w;
    ASSERT_TRUE(w.AudioFileOpen(src.c_str(), rate, 1));
    std::vector<short> padded(mono);
    // AudioFileWrite takes no length and consumes a whole 10 ms block, so the pattern is padded
    // with zeros to 101 * 441 = 44541 samples. The trim below removes the padding again.
    padded.resize((frames / 441 + 1) * 441);
    for (size_t i = 0; i + 441 <= padded.size(); i += 441) w.AudioFileWrite(padded.data() + i);
    w.AudioFileClose();
    // Cut to the exact length with sox so the last block is short.
    ASSERT_TRUE(SoxConvert(src, Path("s16.wav"), "-b 16 -e signed-integer") &&
                std::system(("sox '" + Path("s16.wav") + "' '" + Path("cut.wav") + "' trim 0 " +
                             std::to_string(frames) + "s 2>/dev/null").c_str()) == 0);
  }
  // The options give sox its output format. For the stereo kind sox copies the mono signal into
  // both channels, so one expected value serves each channel.
  struct Kind {
    const char* name;
    const char* options;
    int channels;
  } kinds[] = {{"k16.wav", "-b 16 -e signed-integer", 1},
               {"k24.wav", "-b 24 -e signed-integer", 1},
               {"kf.wav", "-b 32 -e floating-point", 1},
               {"kst.wav", "-b 16 -e signed-integer -c 2", 2}};
  for (const Kind& k : kinds) {
    ASSERT_TRUE(SoxConvert(Path("cut.wav"), Path(k.name), k.options)) << k.name;
    AudioFileReaderMac reader;
    ASSERT_TRUE(reader.AudioFileOpen(Path(k.name).c_str())) << k.name;
    EXPECT_EQ(reader.AudioFileSampleRate(), rate);
    EXPECT_EQ(reader.AudioFileChannels(), k.channels);
    EXPECT_EQ(reader.AudioFile10msSize(), 441 * k.channels);
    // 44320 * 1000 / 44100 is 1004.98, truncated to 1004.
    EXPECT_EQ(reader.AudioFileLengthMs(), static_cast<int64_t>(frames) * 1000 / rate);
    // Sized for stereo and filled with a non-zero marker, so samples the reader leaves untouched
    // show up in the silence check.
    std::vector<short> block(441 * 2, 0x5555);
    size_t at = 0;
    int worst = 0;
    int whole = 0;
    bool last = true;
    while (at < frames) {
      // False marks a short block, not a lost one: 100 calls return true, and the 101st returns
      // false yet still delivers its 220 frames.
      last = reader.AudioFileRead(block.data());
      if (last) whole++;
      const size_t n = std::min<size_t>(441, frames - at);
      for (size_t i = 0; i < n; i++) {
        // Samples pass through a scale of 32767/32768. The cast truncates while the reader may
        // round: 16384 becomes 16383.5, expected here as 16383 and allowed to be 16384, which is
        // why a difference of 1 is tolerated.
        const int expect = static_cast<int>(mono[at + i] * 32767.0 / 32768.0);
        for (int c = 0; c < k.channels; c++)
          worst = std::max(worst, std::abs(block[i * k.channels + c] - expect));
      }
      // The rest of the short block is silence, not the 0x5555 left before.
      for (size_t i = n * k.channels; i < 441u * k.channels; i++) ASSERT_EQ(block[i], 0) << k.name;
      at += n;
    }
    EXPECT_FALSE(last) << k.name;
    EXPECT_EQ(whole, 100) << k.name;
    EXPECT_LE(worst, 1) << k.name;
    EXPECT_FALSE(reader.AudioFileRead(block.data()));

    // Seeks land on the frame, within a block.
    reader.SetAudioFileCurrentPosition(1000);
    EXPECT_EQ(reader.GetAudioFileCurrentPosition(), 1000);
    // 1000 frames * 1000 / 44100 is 22.67, truncated to 22. Frame 1000 is 118 frames into the
    // third block, so the read below cannot start on a block boundary.
    EXPECT_EQ(reader.GetCurrentPositionMillisecond(), 22);
    ASSERT_TRUE(reader.AudioFileRead(block.data()));
    EXPECT_NEAR(block[0], mono[1000] * 32767.0 / 32768.0, 1.0);
    reader.SeekToPositionMillisecond(500);
    EXPECT_EQ(reader.GetAudioFileCurrentPosition(), 22050);
    ASSERT_TRUE(reader.AudioFileRewind());
    EXPECT_EQ(reader.GetAudioFileCurrentPosition(), 0);
    ASSERT_TRUE(reader.AudioFileRead(block.data()));
    EXPECT_NEAR(block[0], mono[0] * 32767.0 / 32768.0, 1.0);
    EXPECT_TRUE(reader.AudioFileClose());
    // After the close a read fails and the position is 0, not the 441 frames reached before.
    EXPECT_FALSE(reader.AudioFileRead(block.data()));
    EXPECT_EQ(reader.GetAudioFileCurrentPosition(), 0);
  }
}

TEST_F(FilesTest, FullScaleFloatsRoundAndClamp) {
  // A float file beyond full scale: +2 and -2 clamp, 0.5 rounds.
  const std::string path = Path("loud.wav");
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  // The clamping under test belongs to the reader, so libsndfile is told not to clip.
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_FALSE);
  // 80 frames are 10 ms at 8 kHz: exactly one whole block, so the single read returns true.
  std::vector<float> v(80, 0.0f);
  v[0] = 2.0f;
  v[1] = -2.0f;
  v[2] = 0.5f;
  v[3] = -0.5f;
  v[4] = 1.0f;
  v[5] = -1.0f;
  v[6] = NAN;
  sf_write_float(f, v.data(), 80);
  sf_close(f);
  AudioFileReaderMac reader;
  ASSERT_TRUE(reader.AudioFileOpen(path.c_str()));
  std::vector<short> block(80);
  ASSERT_TRUE(reader.AudioFileRead(block.data()));
  // The scale is 32767 for both signs, so -1.0 gives -32767 and only a value beyond full scale
  // reaches -32768.
  EXPECT_EQ(block[0], 32767);
  EXPECT_EQ(block[1], -32768);
  EXPECT_EQ(block[2], 16384);  // 16383.5 rounded away from zero
  EXPECT_EQ(block[3], -16384);
  EXPECT_EQ(block[4], 32767);
  EXPECT_EQ(block[5], -32767);
  // Converting NaN to an integer is undefined in C++, so the reader has to turn it into silence
  // before the cast.
  EXPECT_EQ(block[6], 0);
}

TEST_F(FilesTest, ReaderRefusesWhatItCannotRead) {
  AudioFileReaderMac reader;
  EXPECT_FALSE(reader.AudioFileOpen(Path("none.wav").c_str()));
  FILE* f = std::fopen(Path("junk.wav").c_str(), "wb");
  std::fputs("RIFF\x10\0\0\0WAVEjunk", f);
  std::fclose(f);
  EXPECT_FALSE(reader.AudioFileOpen(Path("junk.wav").c_str()));
  std::vector<short> block(3840, 9);
  // After failed opens the reader behaves as if closed: reads fail and the position stays 0.
  EXPECT_FALSE(reader.AudioFileRead(block.data()));
  EXPECT_EQ(reader.GetAudioFileCurrentPosition(), 0);
}

// A header's rate sizes the 10 ms block the reader allocates: a WAV of a few
// bytes claiming 2 GHz and six channels asked for half a gigabyte. Rates up
// to those of studio files open; beyond them the file is refused.
TEST_F(FilesTest, ReaderRefusesRatesNoAudioFileHas) {
  // Builds a WAV of 32-bit float samples from a 44-byte header and four silent frames. Only the
  // rate and the channel count vary, along with the fields derived from them, so a refusal can
  // only come from the header.
  auto wav = [&](const std::string& name, uint32_t rate, uint16_t channels) {
    const uint32_t data_bytes = 4u * channels * 4;  // four float frames
    std::vector<uint8_t> b;
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(v >> (8 * i))); };
    auto u16 = [&](uint16_t v) { b.push_back(static_cast<uint8_t>(v)); b.push_back(static_cast<uint8_t>(v >> 8)); };
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    u32(36 + data_bytes);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16);
    u16(3);  // IEEE float
    u16(channels);
    u32(rate);
    // For 2097160000 Hz and six channels the product exceeds 32 bits and wraps, which unsigned
    // arithmetic permits.
    u32(rate * 4u * channels);
    u16(static_cast<uint16_t>(4 * channels));
    u16(32);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    u32(data_bytes);
    b.resize(b.size() + data_bytes, 0);
    FILE* f = std::fopen(Path(name).c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    return Path(name);
  };
  // 384000 Hz opens and 768000 Hz does not, so the limit lies between them. The last case shows
  // that six channels alone are no reason to refuse.
  struct {
    uint32_t rate;
    uint16_t channels;
    bool opens;
  } cases[] = {{2097160000u, 6, false}, {768000, 2, false}, {384000, 2, true}, {48000, 6, true}};
  for (const auto& c : cases) {
    AudioFileReaderMac reader;
    // The temporary path string lives until the end of the full expression, so c_str() stays valid
    // during the open. Each round overwrites the same file.
    EXPECT_EQ(c.opens, reader.AudioFileOpen(wav("rate.wav", c.rate, c.channels).c_str())) << c.rate;
    if (c.opens) {
      EXPECT_EQ(static_cast<int>(c.rate / 100 * c.channels), reader.AudioFile10msSize());
    }
  }
}

}  // namespace
}  // namespace TavixRTC
