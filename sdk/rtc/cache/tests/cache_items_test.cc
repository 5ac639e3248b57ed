#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "cache_items_types.h"
#include "sdk/rtc/cache/cache_items_constants.h"
#include "sdk/rtc/cache/compact_io.h"

namespace tavix {
namespace rtc {
namespace cache {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

std::string encoded(const CacheDocument& doc) {
  std::string out;
  EXPECT_TRUE(encodeCompact(doc, &out));
  return out;
}

TEST(CacheItems, SessionIdBytes) {
  CacheDocument doc;
  doc.__set_lastSid("AB");
  // Field 2 as binary (delta 2, type 8), length 2, the text, stop.
  EXPECT_EQ(bytes({0x28, 0x02, 0x41, 0x42, 0x00}), encoded(doc));
}

TEST(CacheItems, ReportDocumentBytes) {
  ReportCacheItem item;
  item.sent_ts = 1000;
  item.payload = bytes({1, 2});
  item.level = 3;
  ReportCacheDocument doc;
  doc.reportCacheList[5] = item;
  doc.__isset.reportCacheList = true;
  std::string out;
  ASSERT_TRUE(encodeCompact(doc, &out));
  // Map of one i64 -> struct entry; key zigzag 10; the item's fields 1, 3, 4.
  EXPECT_EQ(bytes({0x1B, 0x01, 0x6C, 0x0A, 0x16, 0xD0, 0x0F, 0x28, 0x02, 0x01, 0x02, 0x15, 0x06, 0x00, 0x00}), out);
}

// Every field of the engine core's document, its bytes worked out with
// Thrift's separate Python implementation of the compact protocol.
TEST(CacheItems, WholeDocumentBytes) {
  CacheDocument doc;
  DnsItem old;
  old.expired = 1;
  old.ipList = {0x01020304, -1};
  doc.dnsList["k"]["n"] = old;
  doc.__isset.dnsList = true;
  doc.__set_lastSid("s1");
  doc.__set_failedSid("");
  Policy policy;
  policy.expired = 1700000000;
  policy.__set_params("{\"a\":1}");
  doc.__set_policy(policy);
  DnsItem2 h1;
  h1.expired = 0;
  h1.ipList = {"10.0.0.1", "fe80::1"};
  DnsItem2 h2;
  h2.expired = -5;
  doc.dnsList2["aa:bb"]["h1"] = h1;
  doc.dnsList2["aa:bb"]["h2"] = h2;
  doc.__isset.dnsList2 = true;
  doc.__set_installId("0123456789ABCDEF0123456789ABCDEF");
  doc.__set_netEngine(-300);
  const std::string expected = bytes(
      {0x1B, 0x01, 0x8B, 0x01, 0x6B, 0x01, 0x8C, 0x01, 0x6E, 0x16, 0x02, 0x19, 0x25, 0x88, 0x8C, 0x90, 0x10, 0x01,
       0x00, 0x18, 0x02, 0x73, 0x31, 0x18, 0x00, 0x1C, 0x16, 0x80, 0xC4, 0x9F, 0xD5, 0x0C, 0x18, 0x07, 0x7B, 0x22,
       0x61, 0x22, 0x3A, 0x31, 0x7D, 0x00, 0x1B, 0x01, 0x8B, 0x05, 0x61, 0x61, 0x3A, 0x62, 0x62, 0x02, 0x8C, 0x02,
       0x68, 0x31, 0x16, 0x00, 0x19, 0x28, 0x08, 0x31, 0x30, 0x2E, 0x30, 0x2E, 0x30, 0x2E, 0x31, 0x07, 0x66, 0x65,
       0x38, 0x30, 0x3A, 0x3A, 0x31, 0x00, 0x02, 0x68, 0x32, 0x16, 0x09, 0x19, 0x08, 0x00, 0x18, 0x20, 0x30, 0x31,
       0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x30, 0x31, 0x32, 0x33,
       0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x15, 0xD7, 0x04, 0x00});
  EXPECT_EQ(expected, encoded(doc));
  CacheDocument back;
  ASSERT_TRUE(decodeCompact(expected, kCacheFileLimits, &back));
  EXPECT_EQ(doc, back);
}

TEST(CacheItems, OptionalFieldsOnlyWhenSetAndRoundTrip) {
  CacheDocument empty;
  EXPECT_EQ(bytes({0x00}), encoded(empty));

  CacheDocument doc;
  DnsItem2 entry;
  entry.expired = 1700000000;
  entry.ipList = {"10.0.0.1", "fe80::1"};
  doc.dnsList2["net"]["host"] = entry;
  doc.__isset.dnsList2 = true;
  doc.__set_installId("0123456789ABCDEF0123456789ABCDEF");
  Policy policy;
  policy.expired = 5;
  policy.__set_params("{\"a\":1}");
  doc.__set_policy(policy);
  doc.__set_netEngine(-7);
  DnsItem old;
  old.expired = 1;
  old.ipList = {0x01020304};
  doc.dnsList["k"]["n"] = old;
  doc.__isset.dnsList = true;

  CacheDocument back;
  ASSERT_TRUE(decodeCompact(encoded(doc), kCacheFileLimits, &back));
  EXPECT_EQ(doc, back);
  EXPECT_TRUE(back.__isset.installId);
  EXPECT_FALSE(back.__isset.lastSid);
}

TEST(CacheItems, TextFormForLogs) {
  Policy policy;
  policy.expired = 9;
  std::ostringstream text;
  text << policy;
  EXPECT_EQ("Policy(expired=9, params=<null>)", text.str());
  (void)g_cache_items_constants;
}

TEST(CacheItems, TrailingBytesAreIgnored) {
  CacheDocument doc;
  doc.__set_lastSid("AB");
  CacheDocument back;
  ASSERT_TRUE(decodeCompact(encoded(doc) + "stale tail", kCacheFileLimits, &back));
  EXPECT_EQ("AB", back.lastSid);
}

TEST(CacheItems, FailuresGiveAnEmptyDocument) {
  CacheDocument doc;
  doc.__set_lastSid("session");
  doc.__set_installId("0123456789ABCDEF0123456789ABCDEF");
  std::string good = encoded(doc);
  const std::string cases[] = {
      "",                                   // nothing
      good.substr(0, good.size() - 1),      // no end marker
      good.substr(0, 3),                    // cut inside the first string
      bytes({0x28, 0x7F}),                  // a string longer than its bytes
      bytes({0x2F, 0x00}),                  // field type 15 does not exist
  };
  for (const std::string& input : cases) {
    CacheDocument back;
    back.__set_failedSid("left from before");
    EXPECT_FALSE(decodeCompact(input, kCacheFileLimits, &back)) << input.size();
    EXPECT_EQ(CacheDocument(), back);
  }
}

TEST(CacheItems, LimitsRefuseLargeFields) {
  CacheDocument doc;
  doc.__set_lastSid(std::string(2000, 'x'));
  std::string data = encoded(doc);
  CacheDocument back;
  EXPECT_TRUE(decodeCompact(data, kCacheFileLimits, &back));
  EXPECT_FALSE(decodeCompact(data, ReadLimits{1 << 20, 1000, 10}, &back));
  EXPECT_FALSE(decodeCompact(data, ReadLimits{100, 1 << 20, 10}, &back));

  ReportCacheDocument reports;
  for (int64_t i = 0; i < 20; ++i) reports.reportCacheList[i] = ReportCacheItem();
  reports.__isset.reportCacheList = true;
  std::string list;
  ASSERT_TRUE(encodeCompact(reports, &list));
  ReportCacheDocument back2;
  EXPECT_FALSE(decodeCompact(list, ReadLimits{1 << 20, 1 << 20, 19}, &back2));
  EXPECT_TRUE(back2.reportCacheList.empty());
  EXPECT_TRUE(decodeCompact(list, ReadLimits{1 << 20, 1 << 20, 20}, &back2));
  EXPECT_EQ(20u, back2.reportCacheList.size());
}

// Lengths and counts that claim more than the bytes behind them: each is
// refused where it is read, before anything of the claimed size is made
// (Thrift held them only against the 128 MB a file may have, so a few bytes
// claiming a hundred thousand addresses had them all made first).
TEST(CacheItems, ClaimsBeyondTheBytesAreRefusedWhereTheyAreRead) {
  const struct {
    const char* what;
    bool report;
    std::string input;
  } cases[] = {
      // lastSid: a string of 1 000 000 bytes with three behind it.
      {"string", false, bytes({0x28, 0xC0, 0x84, 0x3D, 'a', 'b', 'c', 0})},
      // dnsList2: a map of 100 000 networks, none behind it.
      {"map", false, bytes({0x5B, 0xA0, 0x8D, 0x06, 0x8B, 0})},
      // dnsList2 "a" -> "b" -> an entry whose ipList claims 100 000 addresses.
      {"list", false, bytes({0x5B, 0x01, 0x8B, 0x01, 'a', 0x01, 0x8C, 0x01, 'b', 0x29, 0xF8, 0xA0, 0x8D, 0x06, 0})},
      // dnsList "a" -> "b" -> an old entry whose ipList claims 100 000 numbers.
      {"numbers", false, bytes({0x1B, 0x01, 0x8B, 0x01, 'a', 0x01, 0x8C, 0x01, 'b', 0x29, 0xF5, 0xA0, 0x8D, 0x06, 0})},
      // reportCacheList: 100 000 reports.
      {"reports", true, bytes({0x1B, 0xA0, 0x8D, 0x06, 0x6C, 0})},
      // One report whose payload claims 1 000 000 bytes.
      {"payload", true, bytes({0x1B, 0x01, 0x6C, 0x02, 0x38, 0xC0, 0x84, 0x3D, 'x', 0})},
  };
  for (const auto& c : cases) {
    std::string failure;
    try {
      auto buffer = detail::reading_buffer(c.input, kCacheFileLimits);
      detail::Protocol protocol(buffer, kCacheFileLimits.maxString, kCacheFileLimits.maxContainer);
      if (c.report) {
        ReportCacheDocument d;
        d.read(&protocol);
      } else {
        CacheDocument d;
        d.read(&protocol);
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
    EXPECT_NE(std::string::npos, failure.find("claims more bytes than are left")) << c.what << ": " << failure;
    CacheDocument doc;
    doc.__set_lastSid("left from before");
    ReportCacheDocument reports;
    reports.reportCacheList[1] = ReportCacheItem();
    EXPECT_FALSE(c.report ? decodeCompact(c.input, kCacheFileLimits, &reports)
                          : decodeCompact(c.input, kCacheFileLimits, &doc))
        << c.what;
    if (c.report) {
      EXPECT_EQ(ReportCacheDocument(), reports) << c.what;
    } else {
      EXPECT_EQ(CacheDocument(), doc) << c.what;
    }
  }
  // The same lengths with their bytes behind them read (a string that ends
  // the document included: the check is of what is left before it).
  CacheDocument doc;
  doc.__set_lastSid(std::string(1000000, 's'));
  cache::DnsItem2 entry;
  entry.ipList.assign(1000, "10.0.0.1");
  doc.dnsList2["a"]["b"] = entry;
  doc.__isset.dnsList2 = true;
  CacheDocument back;
  ASSERT_TRUE(decodeCompact(encoded(doc), kCacheFileLimits, &back));
  EXPECT_EQ(doc, back);
  ReportCacheDocument reports;
  ReportCacheItem item;
  item.payload = std::string(5000, 'p');
  reports.reportCacheList[7] = item;
  reports.__isset.reportCacheList = true;
  std::string written;
  ASSERT_TRUE(encodeCompact(reports, &written));
  ReportCacheDocument reports_back;
  ASSERT_TRUE(decodeCompact(written, kCacheFileLimits, &reports_back));
  EXPECT_EQ(reports, reports_back);
}

// Damaged and random files never crash the reader and never leave a partly
// filled document.
TEST(CacheItems, FuzzedBytes) {
  CacheDocument doc;
  DnsItem2 entry;
  entry.expired = 0;
  entry.ipList = {"1.2.3.4", "::1"};
  doc.dnsList2["a"]["b"] = entry;
  doc.__isset.dnsList2 = true;
  doc.__set_lastSid("sid");
  std::string seed = encoded(doc);
  ReportCacheItem item;
  item.payload = "payload";
  ReportCacheDocument reports;
  reports.reportCacheList[77] = item;
  reports.__isset.reportCacheList = true;
  std::string report_seed;
  ASSERT_TRUE(encodeCompact(reports, &report_seed));

  std::mt19937 rng(20261226);
  for (int round = 0; round < 4000; ++round) {
    std::string input;
    if (round % 3 == 0) {
      input.resize(rng() % 64);
      for (char& c : input) c = static_cast<char>(rng());
    } else {
      input = round % 3 == 1 ? seed : report_seed;
      int edits = 1 + rng() % 4;
      for (int e = 0; e < edits && !input.empty(); ++e) {
        size_t at = rng() % input.size();
        switch (rng() % 3) {
          case 0: input[at] = static_cast<char>(rng()); break;
          case 1: input.erase(at, 1); break;
          default: input.insert(at, 1, static_cast<char>(rng())); break;
        }
      }
    }
    CacheDocument a;
    if (!decodeCompact(input, kCacheFileLimits, &a)) {
      EXPECT_EQ(CacheDocument(), a);
    }
    ReportCacheDocument b;
    if (!decodeCompact(input, kCacheFileLimits, &b)) {
      EXPECT_EQ(ReportCacheDocument(), b);
    }
  }
}

}  // namespace
}  // namespace cache
}  // namespace rtc
}  // namespace tavix
