// Seeded cut and mutated status records into both observers; the payload
// fuzzer's driver run over many seeds so a plain test build covers it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sdk/rtc/netob/tactics.h"
#include "sdk/rtc/netob/tests/payload_drive.h"

namespace tavix {
namespace rtc {
namespace netob {
namespace {

// Well-formed records of the four kinds, two of them with filled lists, as the starting point for
// the mutations. None is empty, which the index arithmetic of the test relies on.
std::vector<std::string> sampleRecords() {
  std::vector<std::string> out;
  out.push_back(testing::lastmileOb(9, 2, 35, 20, 10, 5));
  out.push_back(testing::lastmileOb(10, 3, 5, 0, 0, 0, 1));
  p_lastmile_video_ob v;
  v.uid = 9;
  out.push_back(protocol::pack_to_string(v));
  p_lastmile_audio_stat a;
  a.recv.resize(3);
  out.push_back(protocol::pack_to_string(a));
  p_lastmile_video_stat s;
  s.recv.resize(2);
  out.push_back(protocol::pack_to_string(s));
  return out;
}

// Builds the input in the form drivePayloads cuts apart: one head byte, then six records, each
// behind its length byte. Nothing is asserted about the outcome; the test passes if the observers
// get through every input without crashing.
TEST(NetObPayloadFuzzTest, CutAndMutatedRecordsOverSeeds) {
  std::vector<std::string> records = sampleRecords();
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> input{static_cast<uint8_t>(random())};
    for (int r = 0; r < 6; ++r) {
      std::string rec = records[random() % records.size()];
      // The length has to fit the single byte in front of the record. The longest sample is 60 + 2
      // * 60 = 180 bytes, so this only takes effect if the samples grow.
      if (rec.size() > 255) rec.resize(255);
      switch (random() % 4) {
        case 0:
          // The added 1 makes the full length possible too, so the result runs from empty to
          // uncut.
          rec.resize(random() % (rec.size() + 1));
          break;
        case 1:
          rec[random() % rec.size()] = static_cast<char>(random());
          break;
        case 2:
          rec[0] = static_cast<char>(random());  // any declared length
          // With the low byte above, the declared length falls anywhere from 0 to 511, whatever
          // the real size is.
          rec[1] = static_cast<char>(random() % 2);
          break;
        default:
          rec[2] = static_cast<char>(random() % 2 ? 98 : 99);
      }
      input.push_back(static_cast<uint8_t>(rec.size()));
      input.insert(input.end(), rec.begin(), rec.end());
    }
    testing::drivePayloads(input.data(), input.size());
  }
}

TEST(NetObPayloadFuzzTest, ListCountsBeyondTheBytesFailWithoutKeeping) {
  p_lastmile_video_stat s;
  std::string b = protocol::pack_to_string(s);
  // The count is the last two bytes, low byte first, so 0xFF followed by 0 reads as 255.
  b[b.size() - 2] = static_cast<char>(0xFF);  // claims 255 entries in 0 bytes
  b[b.size() - 1] = 0;
  EXPECT_FALSE(testing::readRecord<p_lastmile_video_stat>(b));
}

// Damages a configuration text in three places for each seed, then parses it and asks for one
// tactic. The base already mixes wrong types, a negative count and an oversized number. No result
// is checked; surviving the parse and the lookup is the test.
TEST(NetObConfigFuzzTest, MutatedConfigurationTexts) {
  const std::string base =
      R"({"version":"v","allowDualLink":true,"goodDaulLink":20,"badDUalLink":40,)"
      R"("beckon":[{"verdon":"","codec":"QELT","lost_3rd_min":0,"lost_3rd_max":99,"frame_count":-1}],)"
      R"("beckonVideo":[{"codec":"ZUBE","lost_3rd_max":1e99}],"beckonPoorDev":[null,[],7]})";
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 random(seed);
    std::string text = base;
    for (int i = 0; i < 3; ++i) {
      size_t at = random() % text.size();
      if (random() % 2) {
        // The literal has 12 characters and a terminator, so index 12 puts a zero byte into the
        // text.
        text[at] = static_cast<char>(" {}[]\",:0-9e"[random() % 13]);
      } else {
        text.erase(at, random() % 4);
      }
      // Keeps the text from becoming empty, since the next round takes a remainder by its size.
      if (text.empty()) text = "{";
    }
    TacticsTable t(kCommunicationTactics);
    t.initTactics();
    t.parseConfig(text);
    TacticsState s;
    LastMileTactics k;
    // Losses from 0 to 119 reach past the 99 that the base text uses as its upper bound.
    t.getLastMileTactics(seed % 120, s, k);
  }
}

}  // namespace
}  // namespace netob
}  // namespace rtc
}  // namespace tavix
