// The report message set: golden compact bytes worked out by hand and read
// back by Thrift's Python implementation, every envelope member round-tripped
// between the two implementations with seeded values, zeros and noise.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "quarmo_report_items_types.h"
#include "sdk/rtc/report/quarmo_report_items_constants.h"
#include "sdk/rtc/report/report_codec.h"
#include "sdk/rtc/report/tests/python_peer.h"
#include "sdk/rtc/report/tests/test_util.h"

namespace tavix {
namespace rtc {
namespace {

using namespace io::tavix::varnel;
using testing::fromHex;
using testing::PythonPeer;
using testing::toHex;

template <typename T>
std::string bytesOf(const T& value) {
  std::string out;
  EXPECT_TRUE(cache::encodeCompact(value, &out));
  return out;
}

ReportItem counterReport() {
  ReportItem item;
  item.__set_uri(1000);
  item.__isset.quarmoCounter = true;
  item.quarmoCounter.__isset.header = true;
  item.quarmoCounter.header.__set_sid("ab");
  item.quarmoCounter.header.__set_lts(5);
  QuarmoCounterItem counter;
  counter.__set_value(7);
  counter.__set_id(3);
  item.quarmoCounter.items.push_back(counter);
  item.quarmoCounter.__isset.items = true;
  return item;
}

TEST(ReportMessages, GoldenBytesReadBackByPython) {
  ReportItem session;
  session.__set_uri(1001);
  QuarmoHeader header;
  header.__set_uid(7);
  header.__set_peer(4294967295LL);
  QuarmoHeader zeros;
  zeros.__set_uid(0);
  zeros.__set_success(false);
  zeros.__set_cname("");
  struct Case {
    std::string type;
    std::string bytes;
    std::string golden;
    std::string fields;
  } cases[] = {
      {"ReportItem", bytesOf(session), "15 D2 0F 00", R"({"uri": 1001})"},
      {"ReportItem", bytesOf(counterReport()), "15 D0 0F 0C D0 0F 1C 18 02 61 62 36 0A 00 19 1C 35 0E 15 06 00 00 00",
       R"({"quarmoCounter": {"header": {"lts": 5, "sid": "ab"}, "items": [{"id": 3, "value": 7}]}, "uri": 1000})"},
      {"QuarmoHeader", bytesOf(header), "66 0E 36 FE FF FF FF 1F 00", R"({"peer": 4294967295, "uid": 7})"},
      {"QuarmoErrorCodeItem", bytesOf(QuarmoErrorCodeItem()), "16 00 15 00 00", R"({"error": 0, "lts": 0})"},
      // The flag, not the value, decides: zeros set through setters are written.
      {"QuarmoHeader", bytesOf(zeros), "28 00 46 00 12 00", R"({"cname": "", "success": false, "uid": 0})"},
      {"QuarmoHeader", bytesOf(QuarmoHeader()), "00", "{}"},
  };
  PythonPeer python({"decode"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    EXPECT_EQ(toHex(fromHex(c.golden)), toHex(c.bytes));
    python.send(c.type + " " + toHex(c.bytes));
    auto answer = python.readJson();
    ASSERT_TRUE(answer.isValid());
    EXPECT_EQ(PythonPeer::Json(c.fields.c_str()).toString(false), answer.getObject("item").toString(false));
    EXPECT_STREQ(toHex(c.bytes).c_str(), answer.getStringValue("reencoded", ""));
  }
}

// Every member of the envelope, filled by Python with seeded values and with
// zeros in every field, read here and written again: the bytes are Python's,
// and Python reads back the same fields. The noisy form adds a wrong wire type
// before every field and an unknown id: reading skips exactly those. Python
// writes a map in the order it was filled, this side in key order: the two
// are the same map, so what this side writes is compared with Python's bytes
// of the same item with its maps in key order.
TEST(ReportMessages, EveryMemberRoundTripsWithPython) {
  const int kFirstSeed = 20261226;
  const int kSeeds = 50;
  PythonPeer members({"members", std::to_string(kFirstSeed), std::to_string(kSeeds)});
  PythonPeer decoder({"decode"});
  int reordered = 0;
  for (int seed = kFirstSeed; seed < kFirstSeed + kSeeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    int seen = 0;
    std::set<int> uris;
    for (;;) {
      auto line = members.readJson();
      ASSERT_TRUE(line.isValid());
      if (line.getBooleanValue("done", false)) {
        EXPECT_EQ(seed, line.getIntValue("seed", 0));
        break;
      }
      ++seen;
      SCOPED_TRACE(line.getStringValue("member", ""));
      int uri = line.getIntValue("uri", 0);
      uris.insert(uri);
      std::string clean = fromHex(line.getStringValue("bytes", ""));
      std::string sorted = fromHex(line.getStringValue("sorted", ""));
      std::string noisy = fromHex(line.getStringValue("noisy", ""));
      if (clean != sorted) ++reordered;
      ReportItem item;
      ASSERT_TRUE(parseReportItem(clean, &item));
      EXPECT_EQ(uri, item.uri);
      std::string again;
      ASSERT_TRUE(serializeReportItem(item, &again));
      EXPECT_EQ(toHex(sorted), toHex(again));
      ReportItem fromSorted;
      ASSERT_TRUE(parseReportItem(sorted, &fromSorted));
      EXPECT_TRUE(fromSorted == item);
      ReportItem fromNoisy;
      ASSERT_TRUE(parseReportItem(noisy, &fromNoisy));
      std::string cleaned;
      ASSERT_TRUE(serializeReportItem(fromNoisy, &cleaned));
      EXPECT_EQ(toHex(sorted), toHex(cleaned));
      decoder.send(toHex(again));
      auto back = decoder.readJson();
      EXPECT_EQ(line.getObject("fields").toString(false), back.getObject("item").toString(false));
    }
    EXPECT_EQ(86, seen);
    EXPECT_EQ(43u, uris.size());
  }
  // The seeds do fill maps out of key order, so reading any order is exercised.
  EXPECT_GT(reordered, 0);
}

TEST(ReportMessages, StructWithNoFieldsReadsToDefaults) {
  VOSClientPeriodicState state;
  state.__set_ts(9);
  ASSERT_TRUE(cache::decodeCompact(std::string(1, '\0'), kReportReadLimits, &state));
  EXPECT_EQ(0, state.ts);
  EXPECT_FALSE(state.__isset.ts);
  EXPECT_EQ("00", toHex(bytesOf(state)));
}

TEST(ReportMessages, PrintingNamesEveryFieldAndUnsetOnes) {
  std::ostringstream item;
  item << ReportItem();
  std::string text = item.str();
  EXPECT_EQ(0u, text.find("ReportItem(uri=0, encryptedItem=<null>, quarmoCounter=<null>"));
  EXPECT_EQ(')', text.back());
  size_t nulls = 0;
  for (size_t at = text.find("<null>"); at != std::string::npos; at = text.find("<null>", at + 1)) ++nulls;
  EXPECT_EQ(43u, nulls);
  std::ostringstream error;
  error << QuarmoErrorCodeItem();
  EXPECT_EQ("QuarmoErrorCodeItem(lts=0, error=0)", error.str());
}

TEST(ReportMessages, ConstantsHolderAndNamespace) {
  const quarmo_report_itemsConstants& constants = g_quarmo_report_items_constants;
  (void)constants;
  ::io::tavix::varnel::ReportItem item;
  item.__set_uri(1005);
  EXPECT_FALSE(item.__isset.uri);  // default requiredness: the setter raises no flag
  EXPECT_EQ("15DA0F00", [&] {
    std::string hex = toHex(bytesOf(item));
    for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
  }());
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
