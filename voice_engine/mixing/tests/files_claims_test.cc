// Audio files whose own structure claims more bytes than they hold: a chunk,
// box, block, tag or table whose length runs past the end. Demuxers size
// their buffers from such lengths before reading (a 2 KB MPEG-4 file made
// the reader ask for 1.6 GB), so every such file is refused, and a reader
// that was playing another file goes on playing it as before. What the
// writers in use leave (the sizes a stream could not know, a header's slips,
// chunks without their pad bytes, long silences of a few kilobytes) is no
// such claim: those files play in full.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/avfoundation/audio_file.h"
#include "platform/avfoundation/audio_file_claims.h"
#include "tests/support/audio_writers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_data.h"
#include "voice_engine/mixing/files/audio_file_reader.h"
#include "voice_engine/mixing/files/audio_file_writer.h"

namespace TavixRTC {
namespace {

constexpr int kRate = 16000;
constexpr int kFrames = 1600;  // 100 ms: ten blocks

std::vector<short> Tone() {
  std::vector<short> s(kFrames);
  for (int i = 0; i < kFrames; i++) s[static_cast<size_t>(i)] = static_cast<short>(9000 * std::sin(0.07 * i));
  return s;
}

// A length field of a file: where it is, how it is written, what it sizes.
struct Field {
  size_t at;
  enum Kind { kLe32, kBe32, kLe64, kBe64, kBe24, kSyncsafe, kDescriptor } kind;
  std::string name;
};

// A file's bytes with the places of its length fields.
struct Layout {
  std::string name;
  std::vector<uint8_t> bytes;
  std::vector<Field> fields;
  bool pcm = true;  // decodes to the tone exactly
};

// Writes little- or big-endian values and remembers the length fields.
class Bytes {
 public:
  explicit Bytes(bool big) : big_(big) {}
  Bytes& Text(const char* s) {
    b_.insert(b_.end(), s, s + std::strlen(s));
    return *this;
  }
  Bytes& U8(uint32_t v) {
    b_.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Bytes& U16(uint32_t v) { return Put(v, 2); }
  Bytes& U32(uint64_t v) { return Put(v, 4); }
  Bytes& U64(uint64_t v) { return Put(v, 8); }
  // A length, patched by End() to the bytes written after it.
  size_t Length(const std::string& name, int width = 4) {
    const size_t at = b_.size();
    fields_.push_back({at, width == 8 ? (big_ ? Field::kBe64 : Field::kLe64) : (big_ ? Field::kBe32 : Field::kLe32), name});
    Put(0, width);
    return at;
  }
  void End(size_t at, int width = 4) {
    const uint64_t n = b_.size() - at - static_cast<size_t>(width);
    for (int i = 0; i < width; i++) {
      const int shift = big_ ? 8 * (width - 1 - i) : 8 * i;
      b_[at + static_cast<size_t>(i)] = static_cast<uint8_t>(n >> shift);
    }
  }
  void Samples(const std::vector<short>& s) {
    for (short v : s) U16(static_cast<uint16_t>(v));
  }
  void Pad() {
    if (b_.size() & 1) b_.push_back(0);
  }
  std::vector<uint8_t>& bytes() { return b_; }
  std::vector<Field>& fields() { return fields_; }

 private:
  Bytes& Put(uint64_t v, int width) {
    for (int i = 0; i < width; i++) {
      const int shift = big_ ? 8 * (width - 1 - i) : 8 * i;
      b_.push_back(static_cast<uint8_t>(v >> shift));
    }
    return *this;
  }
  bool big_;
  std::vector<uint8_t> b_;
  std::vector<Field> fields_;
};

Layout Wave() {
  Bytes w(false);
  w.Text("RIFF");
  const size_t riff = w.Length("RIFF size");
  w.Text("WAVEfmt ");
  const size_t fmt = w.Length("'fmt ' size");
  w.U16(1).U16(1).U32(kRate).U32(kRate * 2).U16(2).U16(16);
  w.End(fmt);
  w.Text("LIST");
  const size_t list = w.Length("'LIST' size");
  w.Text("INFOINAM");
  const size_t name = w.Length("'INAM' size");
  w.Text("tone");
  w.End(name);
  w.End(list);
  w.Text("data");
  const size_t data = w.Length("'data' size");
  w.Samples(Tone());
  w.End(data);
  w.End(riff);
  return {"RIFF WAVE", w.bytes(), w.fields()};
}

Layout Rf64() {
  Bytes w(false);
  w.Text("RF64").U32(0xFFFFFFFFu).Text("WAVEds64");
  const size_t ds64 = w.Length("'ds64' size");
  const size_t sizes = w.bytes().size();
  w.U64(0).U64(kFrames * 2).U64(kFrames).U32(0);
  w.End(ds64);
  w.Text("fmt ");
  const size_t fmt = w.Length("'fmt ' size");
  w.U16(1).U16(1).U32(kRate).U32(kRate * 2).U16(2).U16(16);
  w.End(fmt);
  w.Text("data").U32(0xFFFFFFFFu);
  w.Samples(Tone());
  const uint64_t riff = w.bytes().size() - 8;
  for (int i = 0; i < 8; i++) w.bytes()[sizes + static_cast<size_t>(i)] = static_cast<uint8_t>(riff >> (8 * i));
  std::vector<Field> fields = w.fields();
  fields.push_back({sizes, Field::kLe64, "RF64 size"});
  fields.push_back({sizes + 8, Field::kLe64, "RF64 data size"});
  fields.push_back({sizes + 24, Field::kLe32, "'ds64' table length"});
  return {"RF64", w.bytes(), fields};
}

Layout Aiff() {
  Bytes w(true);
  w.Text("FORM");
  const size_t form = w.Length("FORM size");
  w.Text("AIFFCOMM");
  const size_t comm = w.Length("'COMM' size");
  // 16 kHz as an 80-bit extended number: exponent 16383 + 13, mantissa 0xFA00...
  w.U16(1).U32(kFrames).U16(16).U16(0x400C).U32(0xFA000000u).U32(0);
  w.End(comm);
  w.Text("SSND");
  const size_t ssnd = w.Length("'SSND' size");
  w.U32(0).U32(0);
  w.Samples(Tone());
  w.End(ssnd);
  w.End(form);
  return {"AIFF", w.bytes(), w.fields()};
}

Layout Caf() {
  Bytes w(true);
  w.Text("caff").U16(1).U16(0).Text("desc");
  const size_t desc = w.Length("'desc' size", 8);
  uint64_t rate = 0;
  const double r = kRate;
  std::memcpy(&rate, &r, 8);
  w.U64(rate).Text("lpcm").U32(0).U32(2).U32(1).U32(1).U32(16);  // big-endian integers
  w.End(desc, 8);
  w.Text("data");
  const size_t data = w.Length("'data' size", 8);
  w.U32(0);
  w.Samples(Tone());
  w.End(data, 8);
  return {"CAF", w.bytes(), w.fields()};
}

Layout Au() {
  Bytes w(true);
  w.Text(".snd");
  const size_t offset = w.bytes().size();
  w.U32(32);
  const size_t size = w.bytes().size();
  w.U32(kFrames * 2).U32(3).U32(kRate).U32(1).Text("tone").U32(0);
  w.Samples(Tone());
  return {"Sun AU", w.bytes(), {{offset, Field::kBe32, "data offset"}, {size, Field::kBe32, "data size"}}};
}

uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// FLAC of libsndfile with a comment block, behind an ID3v2.3 tag of one frame.
Layout Flac(const std::string& dir) {
  const std::string path = dir + "/made.flac";
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return {"FLAC", {}, {}};
  sf_set_string(f, SF_STR_TITLE, "tone");
  sf_set_string(f, SF_STR_ARTIST, "test");
  std::vector<short> tone = Tone();
  sf_write_short(f, tone.data(), kFrames);
  sf_close(f);
  const std::vector<uint8_t> flac = kolvane::test::ReadFileBytes(path);
  Bytes w(true);
  w.Text("ID3").U8(3).U8(0).U8(0);
  const size_t tag = w.bytes().size();
  w.U32(0);
  w.Text("TIT2");
  const size_t frame = w.bytes().size();
  w.U32(5).U16(0).U8(0).Text("tone");  // the size leaves out the flags
  const uint32_t tag_size = static_cast<uint32_t>(w.bytes().size() - 10);
  for (int i = 0; i < 4; i++) w.bytes()[tag + static_cast<size_t>(i)] = (tag_size >> (7 * (3 - i))) & 0x7f;
  std::vector<Field> fields = {{tag, Field::kSyncsafe, "ID3 tag size"}, {frame, Field::kBe32, "ID3 frame size"}};
  const size_t base = w.bytes().size();
  w.bytes().insert(w.bytes().end(), flac.begin(), flac.end());
  // The metadata blocks behind "fLaC", and the comment block's lengths.
  size_t at = 4;
  while (at + 4 <= flac.size()) {
    const uint8_t head = flac[at];
    const uint32_t length = static_cast<uint32_t>(flac[at + 1]) << 16 | flac[at + 2] << 8 | flac[at + 3];
    fields.push_back({base + at + 1, Field::kBe24, "FLAC block " + std::to_string(head & 0x7f) + " length"});
    if ((head & 0x7f) == 4) {
      size_t p = at + 4;
      uint32_t vendor = flac[p] | flac[p + 1] << 8 | flac[p + 2] << 16 | static_cast<uint32_t>(flac[p + 3]) << 24;
      fields.push_back({base + p, Field::kLe32, "FLAC vendor length"});
      p += 4 + vendor;
      fields.push_back({base + p, Field::kLe32, "FLAC comment count"});
      p += 4;
      fields.push_back({base + p, Field::kLe32, "FLAC first comment length"});
    }
    at += 4 + length;
    if (head & 0x80) break;
  }
  return {"ID3 and FLAC", w.bytes(), fields};
}

// Our own AAC recording in MPEG-4: every box's size, the counts of the
// sample tables and the descriptors of the elementary stream.
void Boxes(const std::vector<uint8_t>& b, size_t at, size_t end, const std::string& parent,
           std::vector<Field>* fields) {
  while (at + 8 <= end) {
    const uint32_t size = Be32(b, at);
    const std::string type(b.begin() + static_cast<long>(at) + 4, b.begin() + static_cast<long>(at) + 8);
    if (size < 8 || at + size > end) return;
    fields->push_back({at, Field::kBe32, "'" + type + "' box size"});
    const size_t body = at + 8, box_end = at + size;
    if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl" ||
        type == "dinf" || type == "edts" || type == "udta" || type == "ilst" || parent == "ilst") {
      Boxes(b, body, box_end, type, fields);
    } else if (type == "meta") {
      Boxes(b, body + 4, box_end, type, fields);
    } else if (type == "stsd") {
      fields->push_back({body + 4, Field::kBe32, "'stsd' entry count"});
      Boxes(b, body + 8, box_end, type, fields);
    } else if (type == "mp4a") {
      Boxes(b, body + 28, box_end, type, fields);
    } else if (type == "esds") {
      // Descriptors written with four length bytes each.
      for (size_t p = body + 4; p + 5 <= box_end; p++)
        if ((b[p] == 3 || b[p] == 4 || b[p] == 5) && b[p + 1] == 0x80 && b[p + 2] == 0x80 && b[p + 3] == 0x80)
          fields->push_back({p + 1, Field::kDescriptor, "descriptor " + std::to_string(b[p]) + " length"});
    } else if (type == "stts" || type == "stsc" || type == "stco" || type == "dref" || type == "elst") {
      fields->push_back({body + 4, Field::kBe32, "'" + type + "' entry count"});
    } else if (type == "stsz" && Be32(b, body + 4) == 0) {
      fields->push_back({body + 8, Field::kBe32, "'stsz' entry count"});
    }
    at = box_end;
  }
}

Layout Mpeg4(const std::string& dir) {
  const std::string path = dir + "/made.m4a";
  AudioFileWriterMac writer;
  if (!writer.AudioFileOpen(path.c_str(), kRate, 1)) return {"MPEG-4", {}, {}, false};
  std::vector<short> tone = Tone();
  for (int b = 0; b < 10; b++) writer.AudioFileWrite(tone.data() + b * kRate / 100);
  writer.AudioFileClose();
  Layout l{"MPEG-4 AAC", kolvane::test::ReadFileBytes(path), {}, false};
  Boxes(l.bytes, 0, l.bytes.size(), "", &l.fields);
  return l;
}

// The field set to a length far beyond the file (gigabytes, or all its bits).
std::vector<uint8_t> Claiming(const Layout& l, const Field& f) {
  std::vector<uint8_t> b = l.bytes;
  switch (f.kind) {
    case Field::kLe32:
    case Field::kBe32:
      for (int i = 0; i < 4; i++) {
        const int shift = f.kind == Field::kBe32 ? 8 * (3 - i) : 8 * i;
        b[f.at + static_cast<size_t>(i)] = static_cast<uint8_t>(0x7FFFFFF0u >> shift);
      }
      break;
    case Field::kLe64:
    case Field::kBe64:
      for (int i = 0; i < 8; i++) {
        const int shift = f.kind == Field::kBe64 ? 8 * (7 - i) : 8 * i;
        b[f.at + static_cast<size_t>(i)] = static_cast<uint8_t>((1ull << 40) >> shift);
      }
      break;
    case Field::kBe24:
      b[f.at] = b[f.at + 1] = b[f.at + 2] = 0xFF;
      break;
    case Field::kSyncsafe:
    case Field::kDescriptor:
      b[f.at] = b[f.at + 1] = b[f.at + 2] = 0xFF;
      b[f.at + 3] = 0x7F;
      if (f.kind == Field::kSyncsafe) b[f.at] = 0x7F;
      break;
  }
  return b;
}

class ClaimsTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = kolvane::test::MakeTempDir("mix_claims"); }
  void TearDown() override { kolvane::test::RemoveTree(dir_); }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_ + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return path;
  }
  std::vector<Layout> Layouts() { return {Wave(), Rf64(), Aiff(), Caf(), Au(), Flac(dir_), Mpeg4(dir_)}; }
  std::string dir_;
};

TEST_F(ClaimsTest, EveryLengthClaimingMoreThanTheFileIsRefused) {
  const std::vector<short> tone = Tone();
  for (const Layout& l : Layouts()) {
    ASSERT_FALSE(l.bytes.empty()) << l.name;
    ASSERT_GE(l.fields.size(), 2u) << l.name;
    const std::string good = Write("good", l.bytes);
    // The file as written opens and plays.
    AudioFileReaderMac playing;
    ASSERT_TRUE(playing.AudioFileOpen(good.c_str())) << l.name;
    EXPECT_EQ(playing.AudioFileSampleRate(), kRate) << l.name;
    EXPECT_EQ(playing.AudioFileChannels(), 1) << l.name;
    std::vector<short> block(160);
    ASSERT_TRUE(playing.AudioFileRead(block.data())) << l.name;
    if (l.pcm) {
      EXPECT_EQ(playing.AudioFileLengthMs(), 100) << l.name;
      EXPECT_TRUE(std::equal(block.begin(), block.end(), tone.begin())) << l.name;
    }
    // What a fresh reader gives as the second block.
    AudioFileReaderMac fresh;
    ASSERT_TRUE(fresh.AudioFileOpen(good.c_str()));
    std::vector<short> expected(160);
    fresh.AudioFileRead(expected.data());
    fresh.AudioFileRead(expected.data());

    for (size_t i = 0; i < l.fields.size(); i++) {
      const Field& f = l.fields[i];
      const std::string bad = Write("bad" + std::to_string(i), Claiming(l, f));
      std::string error;
      EXPECT_EQ(AVAudioFile::OpenForReading(bad, AVAudioPCMFormatFloat32, false, &error), nullptr)
          << l.name << ": " << f.name;
      EXPECT_NE(error.find("claims more than it holds"), std::string::npos) << l.name << ": " << f.name << ": " << error;
      AudioFileReaderMac reader;
      EXPECT_FALSE(reader.AudioFileOpen(bad.c_str())) << l.name << ": " << f.name;
      EXPECT_EQ(reader.AudioFileSampleRate(), 0) << l.name << ": " << f.name;
      EXPECT_EQ(reader.GetAudioFileCurrentPosition(), 0) << l.name << ": " << f.name;
      // The refused open leaves the one playing as it was.
      EXPECT_FALSE(playing.AudioFileOpen(bad.c_str())) << l.name << ": " << f.name;
    }
    EXPECT_EQ(playing.GetAudioFileCurrentPosition(), 160) << l.name;
    EXPECT_EQ(playing.AudioFileSampleRate(), kRate) << l.name;
    ASSERT_TRUE(playing.AudioFileRead(block.data())) << l.name;
    EXPECT_EQ(block, expected) << l.name;
  }
}

// A file written to a stream says all ones where it could not know a size
// (a WAVE's form and audio, CAF's audio, AU's data): that runs to the end of
// the file and claims nothing, and such files play whole.
TEST_F(ClaimsTest, SizesAStreamLeftUnknownRunToTheEnd) {
  const std::vector<Layout> layouts = {Wave(), Caf(), Au()};
  const struct {
    size_t layout;
    const char* field;
  } cases[] = {{0, "RIFF size"}, {0, "'data' size"}, {1, "'data' size"}, {2, "data size"}};
  for (const auto& c : cases) {
    const Layout& l = layouts[c.layout];
    std::vector<uint8_t> b = l.bytes;
    for (const Field& f : l.fields) {
      if (f.name != c.field && !(c.layout == 0 && f.name == "RIFF size")) continue;
      const size_t width = f.kind == Field::kBe64 || f.kind == Field::kLe64 ? 8 : 4;
      for (size_t i = 0; i < width; i++) b[f.at + i] = 0xFF;
    }
    const std::string path = Write("stream", b);
    AudioFileReaderMac reader;
    ASSERT_TRUE(reader.AudioFileOpen(path.c_str())) << l.name << ": " << c.field;
    EXPECT_EQ(reader.AudioFileLengthMs(), 100) << l.name << ": " << c.field;
  }
}

// A 32-bit value written over the bytes at |at|.
void PutAt(std::vector<uint8_t>* b, size_t at, uint32_t v, bool big) {
  for (size_t i = 0; i < 4; i++) (*b)[at + i] = static_cast<uint8_t>(v >> (big ? 8 * (3 - i) : 8 * i));
}

uint32_t Le32At(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Where the chunk |id| of a RIFF file begins, walking from the first one.
size_t ChunkAt(const std::vector<uint8_t>& b, const char* id) {
  size_t at = 12;
  while (at + 8 <= b.size() && std::memcmp(&b[at], id, 4) != 0) at += 8 + Le32At(b, at + 4) + (Le32At(b, at + 4) & 1);
  return at;
}

// A LIST of INFO strings each written without the pad byte an odd one
// should have.
std::vector<uint8_t> UnpaddedInfo(const std::vector<std::pair<const char*, const char*>>& strings) {
  Bytes w(false);
  w.Text("LIST");
  const size_t list = w.Length("'LIST' size");
  w.Text("INFO");
  for (const auto& s : strings) w.Text(s.first).U32(std::strlen(s.second)).Text(s.second);
  w.End(list);
  return w.bytes();
}

// A file as a common writer makes it (to a pipe, where it cannot go back to
// its header) or as such a file is found, changed after writing.
struct Written {
  std::string name;
  std::vector<std::string> programs;
  std::string command;  // writes the file named OUT
  std::function<void(std::vector<uint8_t>*)> change;
};

std::vector<Written> WrittenFiles() {
  // 16 003 frames of a tone at 16 kHz.
  const std::string sox_tone = "sox -n -r 16000 -c 1 -b 16 -t wav - synth 1.0001875 sine 440";
  const std::string sox_to_pipe = sox_tone + " 2>/dev/null | cat > OUT";
  const std::string sox_to_file = "sox -n -r 16000 -c 1 -b 16 OUT.wav synth 1.0001875 sine 440 && mv OUT.wav OUT";
  return {
      {"sox WAV to a pipe", {"sox"}, sox_to_pipe, nullptr},
      {"sox AIFF to a pipe", {"sox"}, "sox -n -r 16000 -c 1 -b 16 -t aiff - synth 1.0001875 sine 440 2>/dev/null | cat > OUT", nullptr},
      {"GStreamer wavenc to a pipe",
       {"gst-launch-1.0"},
       "gst-launch-1.0 -q audiotestsrc num-buffers=10 samplesperbuffer=1601 ! "
       "audio/x-raw,rate=16000,channels=1,format=S16LE ! wavenc ! fdsink fd=1 2>/dev/null | cat > OUT",
       nullptr},
      {"ffmpeg WAV to a pipe",
       {"ffmpeg"},
       "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:sample_rate=16000:duration=1.0001875 -f wav pipe:1 | cat > OUT",
       nullptr},
      {"WAV sizes of 0x7fffffff", {"sox"}, sox_to_pipe,
       [](std::vector<uint8_t>* b) {
         PutAt(b, 4, 0x7FFFFFFFu, false);
         PutAt(b, ChunkAt(*b, "data") + 4, 0x7FFFFFFFu, false);
       }},
      {"WAV sizes of 0", {"sox"}, sox_to_pipe,
       [](std::vector<uint8_t>* b) {
         PutAt(b, 4, 0, false);
         PutAt(b, ChunkAt(*b, "data") + 4, 0, false);
       }},
      {"RIFF size of the whole file", {"sox"}, sox_to_file,
       [](std::vector<uint8_t>* b) { PutAt(b, 4, static_cast<uint32_t>(b->size()), false); }},
      {"LIST of odd INFO strings without pad bytes", {"sox"}, sox_to_file,
       [](std::vector<uint8_t>* b) {
         const std::vector<uint8_t> list = UnpaddedInfo({{"INAM", "tone!"}, {"IART", "abc"}});
         b->insert(b->begin() + static_cast<long>(ChunkAt(*b, "data")), list.begin(), list.end());
         PutAt(b, 4, static_cast<uint32_t>(b->size() - 8), false);
       }},
      {"odd LIST without its pad byte before another", {"sox"}, sox_to_file,
       [](std::vector<uint8_t>* b) {
         for (const char* artist : {"tone!", "abc"}) {
           const std::vector<uint8_t> list = UnpaddedInfo({{"IART", artist}});
           b->insert(b->end(), list.begin(), list.end());
         }
         PutAt(b, 4, static_cast<uint32_t>(b->size() - 8), false);
       }},
      {"odd data chunk without its pad byte before a LIST", {"sox"},
       "sox -n -r 8000 -c 1 -b 8 -e unsigned-integer OUT.wav synth 0.400125 sine 300 && mv OUT.wav OUT",
       [](std::vector<uint8_t>* b) {
         const size_t data = ChunkAt(*b, "data");
         b->resize(data + 8 + Le32At(*b, data + 4));  // 3201 bytes, the pad left out
         const std::vector<uint8_t> list = UnpaddedInfo({{"ISFT", "sox"}});
         b->insert(b->end(), list.begin(), list.end());
         PutAt(b, 4, static_cast<uint32_t>(b->size() - 8), false);
       }},
      // Long silences: a few kilobytes that decode to tens of megabytes.
      {"120 s of 7.1 silence in Ogg Vorbis",
       {"ffmpeg"},
       "ffmpeg -nostdin -v error -f lavfi -i anullsrc=channel_layout=7.1:sample_rate=48000 -t 120 "
       "-c:a libvorbis -q:a -1 -f ogg OUT",
       nullptr},
      {"240 s of stereo silence in FLAC of 16384-sample blocks",
       {"ffmpeg"},
       "ffmpeg -nostdin -v error -f lavfi -i anullsrc=channel_layout=stereo:sample_rate=44100 -t 240 "
       "-c:a flac -frame_size 16384 -f flac OUT",
       nullptr},
  };
}

// Files as common writers leave them, with the sizes they could not know
// left as placeholders, their header's slips and unpadded chunks: each plays
// every frame ffmpeg decodes from it.
TEST_F(ClaimsTest, FilesOfCommonWritersPlayInFull) {
  std::string missing;
  for (const Written& w : WrittenFiles()) {
    // ffmpeg counts the frames of every file.
    std::vector<std::string> programs = w.programs;
    programs.push_back("ffmpeg");
    const std::string program = kolvane::test::MissingProgram(programs);
    if (!program.empty()) {
      missing += " " + program + " (" + w.name + ")";
      continue;
    }
    const std::string path = dir_ + "/written";
    std::string command = w.command;
    for (size_t at; (at = command.find("OUT")) != std::string::npos;) command.replace(at, 3, path);
    std::remove(path.c_str());
    ASSERT_TRUE(kolvane::test::RunShell(command)) << w.name << ": " << command;
    if (w.change) {
      std::vector<uint8_t> b = kolvane::test::ReadFileBytes(path);
      ASSERT_GT(b.size(), 64u) << w.name;
      w.change(&b);
      Write("written", b);
    }
    const int64_t frames = kolvane::test::FfmpegFrames(path);
    ASSERT_GT(frames, 0) << w.name;
    std::string error;
    {
      std::unique_ptr<AVAudioFile> file = AVAudioFile::OpenForReading(path, AVAudioPCMFormatFloat32, false, &error);
      ASSERT_NE(file, nullptr) << w.name << ": " << error;
      EXPECT_EQ(file->length(), frames) << w.name;
    }
    AudioFileReaderMac reader;
    ASSERT_TRUE(reader.AudioFileOpen(path.c_str())) << w.name;
    const int rate = reader.AudioFileSampleRate();
    EXPECT_EQ(reader.AudioFileLengthMs(), frames * 1000 / rate) << w.name;
    std::vector<short> block(static_cast<size_t>(reader.AudioFile10msSize()));
    int64_t blocks = 0;
    while (reader.AudioFileRead(block.data())) blocks++;
    EXPECT_EQ(blocks, frames / (rate / 100)) << w.name;
  }
  // ffmpeg's AIFF to a pipe leaves the form's and the audio's sizes 0: no
  // claim, though the demuxer itself takes no such file.
  if (kolvane::test::HaveProgram("ffmpeg")) {
    const std::string path = dir_ + "/zero.aiff";
    ASSERT_TRUE(kolvane::test::RunShell("ffmpeg -nostdin -v error -f lavfi -i sine=sample_rate=16000:duration=0.5 "
                                        "-f aiff pipe:1 | cat > " + path));
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string error;
    EXPECT_TRUE(AudioFileClaimsFit(f, &error)) << error;
    std::fclose(f);
  }
  if (!missing.empty()) GTEST_SKIP() << "writers missing:" << missing;
}

// The sizes a streaming writer leaves are placeholders only in the form and
// its audio chunk, and only agreeing with each other or as a value no real
// size has: one of them claiming gigabytes while the other tells the truth,
// and any other chunk claiming more than the file, are refused.
TEST_F(ClaimsTest, OnlyAStreamsPlaceholdersRunToTheEnd) {
  const Layout wave = Wave(), aiff = Aiff();
  const size_t wave_data = ChunkAt(wave.bytes, "data");
  const struct {
    const Layout* layout;
    std::vector<std::pair<size_t, uint32_t>> sizes;  // where, what
    bool plays;
  } cases[] = {
      // sox's and GStreamer's, each the audio's and its header's bytes.
      {&wave, {{4, 0x7FFFF000u + static_cast<uint32_t>(wave_data)}, {wave_data + 4, 0x7FFFF000u}}, true},
      {&wave, {{4, 0x7FFF0000u + static_cast<uint32_t>(wave_data)}, {wave_data + 4, 0x7FFF0000u}}, true},
      {&wave, {{4, 0xFFFFFFFFu}, {wave_data + 4, 0x7FFFF000u}}, true},
      {&wave, {{4, 0}, {wave_data + 4, 0xFFFFFFFFu}}, true},
      // sox's AIFF: the form's size is the sound's and the 72 bytes before it.
      {&aiff, {{4, 0x7F000008u + 38}, {42, 0x7F000008u}}, true},
      {&aiff, {{4, 0x7FFFFFFFu}, {42, 0xFFFFFFFFu}}, true},
      // One of the two claims, the other tells the truth.
      {&wave, {{4, 0x7FFFF000u + static_cast<uint32_t>(wave_data)}}, false},
      {&wave, {{wave_data + 4, 0x7FFFF000u}}, false},
      {&aiff, {{4, 0x7F000050u}}, false},
      {&aiff, {{42, 0x7F000008u}}, false},
      // They disagree, or claim less than a placeholder would but more than the file.
      {&wave, {{4, 0x7FFFF024u}, {wave_data + 4, 0x7FFF0000u}}, false},
      {&wave, {{4, 0x00100000u + static_cast<uint32_t>(wave_data)}, {wave_data + 4, 0x00100000u}}, false},
      // The form's size over the file by more than its header.
      {&wave, {{4, static_cast<uint32_t>(wave.bytes.size() + 1)}}, false},
      // A placeholder in another chunk.
      {&wave, {{4, 0xFFFFFFFFu}, {16, 0x7FFFFFFFu}}, false},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
    const auto& c = cases[i];
    std::vector<uint8_t> b = c.layout->bytes;
    const bool big = c.layout == &aiff;
    for (const auto& s : c.sizes) PutAt(&b, s.first, s.second, big);
    const std::string path = Write("placeholder", b);
    std::string error;
    std::unique_ptr<AVAudioFile> file = AVAudioFile::OpenForReading(path, AVAudioPCMFormatFloat32, false, &error);
    EXPECT_EQ(file != nullptr, c.plays) << c.layout->name << " case " << i << ": " << error;
    if (c.plays && file) {
      EXPECT_EQ(file->length(), kFrames) << c.layout->name << " case " << i;
    } else if (!c.plays) {
      EXPECT_NE(error.find("claims more than it holds"), std::string::npos) << i << ": " << error;
    }
  }
}

// FLAC frames of 65535 constant samples on 8 channels: 36 bytes each that
// decode to 2 MB of float samples. |stated| frames' samples are given in the
// stream information (0: unknown).
std::vector<uint8_t> FlacOfConstantFrames(int frames, int stated = 0) {
  auto crc8 = [](const std::vector<uint8_t>& b, size_t from) {
    uint8_t c = 0;
    for (size_t i = from; i < b.size(); i++) {
      c ^= b[i];
      for (int k = 0; k < 8; k++) c = static_cast<uint8_t>(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
    }
    return c;
  };
  auto crc16 = [](const std::vector<uint8_t>& b, size_t from) {
    uint16_t c = 0;
    for (size_t i = from; i < b.size(); i++) {
      c = static_cast<uint16_t>(c ^ (b[i] << 8));
      for (int k = 0; k < 8; k++) c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x8005 : c << 1);
    }
    return c;
  };
  Bytes w(true);
  w.Text("fLaC").U8(0x80).U8(0).U8(0).U8(34);  // the last block: stream information
  w.U16(65535).U16(65535).U8(0).U16(0).U8(0).U16(0);  // block sizes, frame sizes unknown
  // 48 kHz (20 bits), 8 channels (3 bits: 7), 16 bits (5 bits: 15), 36 bits of samples.
  const uint64_t samples = static_cast<uint64_t>(stated) * 65535;
  w.U8(0x0B).U8(0xB8).U8(0x0E).U8(0xF0 | static_cast<uint32_t>(samples >> 32)).U32(static_cast<uint32_t>(samples));
  for (int i = 0; i < 16; i++) w.U8(0);  // no checksum of the samples
  std::vector<uint8_t>& b = w.bytes();
  for (int n = 0; n < frames; n++) {
    const size_t start = b.size();
    // Sync, fixed blocks; a 16-bit block size at the end, 48 kHz; 8 channels of 16 bits.
    w.U8(0xFF).U8(0xF8).U8(0x7A).U8(0x78);
    if (n < 128) {
      w.U8(static_cast<uint32_t>(n));
    } else {
      w.U8(0xC0 | static_cast<uint32_t>(n >> 6)).U8(0x80 | static_cast<uint32_t>(n & 0x3F));
    }
    w.U16(65534);
    w.U8(crc8(b, start));
    for (int c = 0; c < 8; c++) w.U8(0).U16(static_cast<uint32_t>(1000 * c));  // constant subframes
    w.U16(crc16(b, start));
  }
  return b;
}

TEST_F(ClaimsTest, AFileThatDecodesToThousandsOfTimesItsSizeIsRefused) {
  // What the stream states lets a long silence through, and no more than it
  // states; what states nothing, or more than a reader holds, is held to its bytes.
  const struct {
    int frames;
    int stated;
    bool opens;
  } cases[] = {{8, 0, true}, {64, 0, false}, {1000, 0, false}, {64, 64, true},
               {1000, 64, false}, {1000, 1000, false}, {8, 8, true}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes = FlacOfConstantFrames(c.frames, c.stated);
    const std::string path = Write("constant.flac", bytes);
    std::string error;
    std::unique_ptr<AVAudioFile> file = AVAudioFile::OpenForReading(path, AVAudioPCMFormatFloat32, false, &error);
    EXPECT_EQ(c.opens, file != nullptr) << c.frames << " frames of " << bytes.size() << " bytes, " << c.stated
                                        << " stated: " << error;
    file.reset();
    AudioFileReaderMac reader;
    EXPECT_EQ(c.opens, reader.AudioFileOpen(path.c_str())) << c.frames << " " << c.stated;
    if (c.opens) {
      // Read as written: the frames' constant samples on every channel.
      EXPECT_EQ(reader.AudioFileChannels(), 8);
      EXPECT_EQ(reader.AudioFileLengthMs(), static_cast<int64_t>(c.frames) * 65535 * 1000 / 48000);
      std::vector<short> block(480 * 8);
      ASSERT_TRUE(reader.AudioFileRead(block.data()));
      for (int ch = 0; ch < 8; ch++) EXPECT_EQ(block[static_cast<size_t>(ch)], 1000 * ch) << ch;
    } else {
      EXPECT_NE(error.find("decodes to more than"), std::string::npos) << error;
    }
  }
}

// The layouts with random bytes changed, cut or inserted: each opens or is
// refused, never reads outside what it holds (the address-sanitizer build
// checks), and what opens reports a length it can play to the end.
TEST_F(ClaimsTest, SeededDamageOpensOrIsRefused) {
  std::mt19937 rng(20261231);
  int opened = 0, refused = 0;
  for (const Layout& l : Layouts()) {
    for (int round = 0; round < 60; round++) {
      std::vector<uint8_t> b = l.bytes;
      // Length fields more often than other bytes: they are what is checked.
      for (int e = 1 + static_cast<int>(rng() % 3); e > 0 && !b.empty(); e--) {
        const size_t at = rng() % 2 && !l.fields.empty() ? l.fields[rng() % l.fields.size()].at + rng() % 4 : rng() % b.size();
        if (at >= b.size()) continue;
        switch (rng() % 4) {
          case 0:
            b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(std::min(b.size(), at + 1 + rng() % 64)));
            break;
          case 1:
            b.insert(b.begin() + static_cast<long>(at), static_cast<uint8_t>(rng()));
            break;
          default:
            b[at] = static_cast<uint8_t>(rng());
        }
      }
      const std::string path = Write("damaged", b);
      AudioFileReaderMac reader;
      if (!reader.AudioFileOpen(path.c_str())) {
        refused++;
        continue;
      }
      opened++;
      ASSERT_GE(reader.AudioFile10msSize(), 1) << l.name;
      std::vector<short> block(static_cast<size_t>(reader.AudioFile10msSize()));
      int64_t blocks = 0;
      while (reader.AudioFileRead(block.data())) blocks++;
      EXPECT_LE(blocks * 10, reader.AudioFileLengthMs()) << l.name;
    }
  }
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace TavixRTC
