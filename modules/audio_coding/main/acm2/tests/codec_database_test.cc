/*
 * Checks the codec table field by field, then the calls that rest on it: lookups by name,
 * validation of a full setting, the factory that makes a wrapper for a row, and the send codec
 * check with its trace. The row index ties them together: a position in kRows is also the index
 * into database_, codec_settings_ and NetJitterDecoders(), and the id that lookups and wrappers
 * report. Tests that need a faulty setting copy a row and change the copy, so the static table
 * stays as it was.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "modules/audio_coding/common/tests/audio_measures.h"
#include "modules/audio_coding/main/acm2/acm_codec_database.h"
#include "modules/audio_coding/main/acm2/acm_codecs.h"
#include "modules/audio_coding/main/acm2/audio_coding_module.h"

namespace TavixRTC {
namespace test {
namespace {

using acm2::ACMCodecDB;

// The table as the codec list gives it: name, payload type, rate, packet size,
// channels, bit rate | packet sizes | basic block | channel support | decoder kind.
const char* const kRows[] = {
    "L16 107 8000 80 1 128000 | 80 160 240 320 | 0 | 2 | 8",
    "L16 108 16000 160 1 256000 | 160 320 480 640 | 0 | 2 | 9",
    "L16 109 32000 320 1 512000 | 320 640 | 0 | 2 | 10",
    "G722 9 16000 320 1 64000 | 160 320 480 640 800 960 | 0 | 2 | 17",
    "G722_2ch 119 16000 320 2 64000 | 160 320 480 640 800 960 | 0 | 2 | 18",
    "OPUS 120 16000 320 1 16000 | 160 320 480 640 | 0 | 1 | 30",
    "OPUSSWB 121 32000 640 1 25000 | 160 320 640 | 0 | 1 | 32",
    "OPUSFB 122 48000 960 1 64000 | 120 240 480 960 1920 2880 | 0 | 1 | 33",
    "CN 13 8000 160 1 0 | 160 | 160 | 1 | 25",
    "CN 98 16000 320 1 0 | 320 | 320 | 1 | 26",
    "CN 99 32000 640 1 0 | 640 | 640 | 1 | 27",
    "red 127 8000 0 1 0 | 0 | 0 | 1 | 19",
    "SILK 86 8000 160 1 8000 | 160 | 0 | 1 | 36",
    "SILKWB 83 16000 320 1 16000 | 320 | 0 | 1 | 37",
    "ZUBE 82 16000 320 1 9600 | 320 | 0 | 1 | 38",
    "QELT 85 32000 640 1 18000 | 640 | 0 | 1 | 39",
    "VORT 84 8000 160 1 2000 | 160 | 0 | 1 | 40",
    "VORT 87 8000 160 1 4000 | 160 | 0 | 1 | 41",
    "HEAAC 79 32000 1920 1 24000 | 1920 | 0 | 1 | 42",
    "HEAAC_2ch 78 48000 1920 2 32000 | 1920 | 0 | 2 | 43",
    "HWAAC 77 32000 960 1 32000 | 960 | 0 | 1 | 44",
    "AACLC 75 48000 960 1 96000 | 960 | 0 | 1 | 45",
    "AACLC_2ch 74 48000 960 2 192000 | 960 | 0 | 2 | 46",
};

// Rebuilds a row in the layout of kRows from the codec entry, its settings and the decoder list.
// Codec() is asked first, so a refused id returns before it is used as an index.
std::string Describe(int id) {
  CodecInst c;
  if (ACMCodecDB::Codec(id, &c) != 0) return "none";
  const ACMCodecDB::CodecSettings& s = ACMCodecDB::codec_settings_[id];
  char buf[256];
  int n = std::snprintf(buf, sizeof buf, "%s %d %d %d %d %d |", c.plname, c.pltype, c.plfreq,
                        c.pacsize, c.channels, c.rate);
  // n is the write offset, so each size overwrites the terminator of the text before it. With at
  // most six sizes in a row the text stays far below 256 bytes, which keeps the remaining size
  // positive.
  for (int i = 0; i < s.num_packet_sizes; ++i)
    n += std::snprintf(buf + n, sizeof buf - n, " %d", s.packet_sizes_samples[i]);
  std::snprintf(buf + n, sizeof buf - n, " | %d | %d | %d", ACMCodecDB::BasicCodingBlock(id),
                s.channel_support, ACMCodecDB::NetJitterDecoders()[id]);
  return buf;
}

TEST(CodecDatabaseTest, EveryRowFieldByField) {
  // Adding a codec means changing this count, the loop bound, the index of the closing row and
  // kRows together. Later tests also name rows by index, so an insertion in the middle shifts them
  // too.
  ASSERT_EQ(23, AudioCodingModule::NumberOfCodecs());
  for (int id = 0; id < 23; ++id) {
    EXPECT_EQ(kRows[id], Describe(id)) << "row " << id;
    EXPECT_FALSE(ACMCodecDB::OwnsDecoder(id));
    // Slots beyond the used sizes have to be zero. Row 0 uses four of the six, so slots 4 and 5
    // are checked.
    for (int i = ACMCodecDB::codec_settings_[id].num_packet_sizes; i < 6; ++i)
      EXPECT_EQ(0, ACMCodecDB::codec_settings_[id].packet_sizes_samples[i]);
  }
  // One entry follows the last codec and holds -1 in its numbers. It can be read directly, but 23
  // is refused as a codec id below.
  const CodecInst& null_row = ACMCodecDB::database_[23];
  EXPECT_STREQ("Null", null_row.plname);
  EXPECT_EQ(-1, null_row.pltype);
  EXPECT_EQ(-1, null_row.plfreq);
  EXPECT_EQ(-1, null_row.pacsize);
  EXPECT_EQ(-1, null_row.channels);
  EXPECT_EQ(-1, null_row.rate);
  EXPECT_EQ(-1, ACMCodecDB::codec_settings_[23].num_packet_sizes);
  EXPECT_EQ(-1, ACMCodecDB::codec_settings_[23].basic_block_samples);
  CodecInst c;
  // 55 is a marker: it must survive both refused lookups.
  c.pltype = 55;
  EXPECT_EQ(-1, AudioCodingModule::Codec(23, &c));
  EXPECT_EQ(-1, AudioCodingModule::Codec(-1, &c));
  EXPECT_EQ(55, c.pltype);  // nothing copied
  EXPECT_EQ(-1, ACMCodecDB::CodecFreq(-1));
  EXPECT_EQ(-1, ACMCodecDB::BasicCodingBlock(23));
}

TEST(CodecDatabaseTest, LookupsByName) {
  CodecInst c;
  // This overload returns a status, so 0 means found, not row 0. The Opus row stores one channel,
  // yet a request for two matches it.
  EXPECT_EQ(0, AudioCodingModule::Codec("opus", &c, 16000, 2, 16000));
  EXPECT_STREQ("OPUS", c.plname);
  EXPECT_EQ(120, c.pltype);
  EXPECT_EQ(2, c.channels);  // the caller's count survives
  // Another marker. L16 at 16000 Hz exists with one channel only, so the lookup fails; it then
  // resets name, payload type, frequency, packet size and rate but leaves the channel count alone.
  c.channels = 5;
  EXPECT_EQ(-1, AudioCodingModule::Codec("L16", &c, 16000, 2, 256000));
  EXPECT_EQ(-1, c.pltype);
  EXPECT_STREQ("", c.plname);
  EXPECT_EQ(0, c.plfreq);
  EXPECT_EQ(0, c.pacsize);
  EXPECT_EQ(0, c.rate);
  EXPECT_EQ(5, c.channels);
  // Without a CodecInst the return value is the row index, and a rate of -1 matches whatever rate
  // the row has.
  EXPECT_EQ(3, AudioCodingModule::Codec("g722", 16000, 1, -1));  // names compare case-insensitively
  EXPECT_EQ(-1, AudioCodingModule::Codec("opus", 16000, 3, -1));

  // Both VORT rows share name, frequency and channels. Rate -1 takes the first of them, 16, and
  // only the exact rate 4000 reaches 17.
  EXPECT_EQ(16, ACMCodecDB::CodecId("VORT", 8000, 1, -1));
  EXPECT_EQ(17, ACMCodecDB::CodecId("VORT", 8000, 1, 4000));
  CodecInst vort = ACMCodecDB::database_[16];
  vort.rate = -1;
  int mirror = -2;
  // Rate -1 still finds a row here, and the later check of the rate itself gives -50. Rate 3000
  // matches no row at all, which gives -10.
  EXPECT_EQ(-50, ACMCodecDB::CodecNumber(vort, &mirror));
  vort.rate = 3000;
  EXPECT_EQ(-10, ACMCodecDB::CodecNumber(vort, &mirror));
}

TEST(CodecDatabaseTest, CodecNumberCodes) {
  int mirror = -2;
  CodecInst g722 = ACMCodecDB::database_[3];
  EXPECT_EQ(3, ACMCodecDB::CodecNumber(g722, &mirror));
  // A valid setting reports its row through the second argument as well as by the return value.
  EXPECT_EQ(3, mirror);
  // The values lie on either side of the RTP payload type range 0 to 127.
  for (int pltype : {128, -5}) {
    g722.pltype = pltype;
    EXPECT_EQ(-30, ACMCodecDB::CodecNumber(g722, &mirror)) << pltype;
  }
  // The payload type is put back first, so the packet size is the only thing wrong. 330 falls
  // between the listed 320 and 480; 960 is listed, though the row's default is 320.
  g722.pltype = 9;
  g722.pacsize = 0;
  EXPECT_EQ(-40, ACMCodecDB::CodecNumber(g722, &mirror));
  g722.pacsize = 330;
  EXPECT_EQ(-40, ACMCodecDB::CodecNumber(g722, &mirror));
  g722.pacsize = 960;
  EXPECT_EQ(3, ACMCodecDB::CodecNumber(g722, &mirror));
  // CN is valid with any packet size and rate 0 or -1.
  CodecInst cn = ACMCodecDB::database_[9];
  cn.pacsize = 7;
  cn.rate = -1;
  EXPECT_EQ(9, ACMCodecDB::CodecNumber(cn, &mirror));
  // Opus takes any rate of its range.
  CodecInst opus = ACMCodecDB::database_[5];
  opus.rate = 32000;  // a rate lookup finds no row
  EXPECT_EQ(-10, ACMCodecDB::CodecNumber(opus, &mirror));
  opus.rate = -1;
  EXPECT_EQ(-50, ACMCodecDB::CodecNumber(opus, &mirror));
  EXPECT_TRUE(AudioCodingModule::IsCodecValid(ACMCodecDB::database_[14]));
  TraceLines trace;
  // The copy still carries the rate -1 set above.
  EXPECT_FALSE(AudioCodingModule::IsCodecValid(opus));
  EXPECT_TRUE(trace.Has(kTraceError, "Invalid codec setting"));
}

TEST(CodecDatabaseTest, FactoryMakesTheRowsWrapper) {
  struct Case {
    const char* name;
    int freq;
    int channels;
    int rate;
    int id;  // -1: no wrapper
  } cases[] = {
      {"OPUSFB", 16000, 1, 16000, 5}, {"opus", 48000, 1, 64000, 7}, {"OPUS", 8000, 1, 16000, -1},
      {"L16", 32000, 1, 512000, 2},   {"L16", 16000, 2, 256000, -1}, {"CN", 32000, 1, 0, 10},
      {"CN", 48000, 1, 0, -1},        {"red", 8000, 1, 0, 11},       {"SILKWB", 16000, 1, 16000, 13},
      {"VORT", 8000, 1, 4000, 17},    {"VORT", 8000, 1, 3000, -1},   {"QELT", 32000, 1, 18000, 15},
      {"HEAAC_2ch", 48000, 2, 32000, 19}, {"AACLC_2ch", 48000, 2, 192000, 22},
      {"PCMU", 8000, 1, 64000, -1},   {"telephone-event", 8000, 1, 0, -1}, {"nothing", 8000, 1, 0, -1},
  };
  for (const Case& c : cases) {
    // Payload type and packet size stay 0: the factory finds its row from name, frequency,
    // channels and rate alone.
    CodecInst inst = {0, "", c.freq, 0, c.channels, c.rate};
    std::snprintf(inst.plname, sizeof inst.plname, "%s", c.name);
    // The test owns the returned wrapper and deletes it at the end of each pass.
    std::unique_ptr<acm2::ACMGenericCodec> codec(ACMCodecDB::CreateCodecInstance(inst, nullptr));
    if (c.id < 0) {
      EXPECT_EQ(nullptr, codec.get()) << c.name;
    } else {
      ASSERT_NE(nullptr, codec.get()) << c.name;
      EXPECT_EQ(c.id, codec->codec_id()) << c.name;
    }
  }
  // The Opus row is chosen by rate, not by name.
  CodecInst fb = ACMCodecDB::database_[7];
  // Name OPUSFB and bit rate 64000 still describe row 7; only the sampling frequency now points to
  // row 5, and it wins.
  fb.plfreq = 16000;
  std::unique_ptr<acm2::ACMGenericCodec> opus(ACMCodecDB::CreateCodecInstance(fb, nullptr));
  ASSERT_NE(nullptr, dynamic_cast<acm2::ACMOpus*>(opus.get()));
  EXPECT_EQ(5, opus->codec_id());
}

TEST(CodecDatabaseTest, SendCodecChecksTraceTheirReason) {
  struct Case {
    CodecInst codec;
    bool primary;
    const char* trace;
  } cases[] = {
      {{9, "G722", 16000, 320, 3, 64000}, true,
       "Wrong number of channels (3, only mono and stereo are supported) for primary encoder"},
      {{9, "G722", 16000, 320, 0, 64000}, false,
       "Wrong number of channels (0, only mono and stereo are supported) for secondary encoder"},
      {{106, "telephone-event", 8000, 160, 1, 0}, true, "Invalid codec setting for the send codec."},
      {{120, "OPUS", 16000, 320, 2, 16000}, true, "2 number of channels not supportedn for OPUS."},
      {{127, "red", 8000, 0, 1, 0}, false, "RED cannot be secondary codec"},
      {{98, "CN", 16000, 320, 1, 0}, false, "DTX cannot be secondary codec"},
  };
  // Every refusal returns the same -1, so the trace text is what shows which check stopped the
  // codec.
  for (const Case& c : cases) {
    TraceLines trace;
    int mirror = 0;
    EXPECT_EQ(-1, acm2::IsValidSendCodec(c.codec, c.primary, 3, &mirror)) << c.trace;
    EXPECT_TRUE(trace.Has(kTraceError, c.trace)) << c.trace;
  }
  // On success the return value is the row id. Row 4 has two channels, which a secondary encoder
  // may use.
  int mirror = -1;
  EXPECT_EQ(4, acm2::IsValidSendCodec(ACMCodecDB::database_[4], false, 3, &mirror));
}

}  // namespace
}  // namespace test
}  // namespace TavixRTC
