/*
 * Pins down exact results of the commons helpers: Base64 text with its line breaks, URL coding,
 * splitting, identity strings and thread names. Most tests walk a table of cases, and SCOPED_TRACE
 * puts the failing input into the message. The Base64 tests go through the two wrappers below,
 * which turn strings into the pointer and length the coder takes. Expected values are literals
 * where possible; those that depend on the machine are built from uname and the platform calls.
 */
#include "sdk/commons/utils.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/foundation.h"
#include "platform/mach/mach.h"

namespace tavix {
namespace commons {
namespace {

// 37 is odd, so the low byte takes 256 different values before it repeats. In the 200-byte case
// index 145 gives 5376, which is 21 * 256, so the data also holds a zero byte.
std::string bytes_of(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(i * 37 + 11);
  return s;
}

std::string encode(const std::string& s) {
  return ZBase64::Encode(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
}

// The counter starts at 0 here because the decoder adds to it; the caller then sees the count for
// this text alone.
std::string decode(const std::string& text, int* count = nullptr) {
  int n = 0;
  std::string out = ZBase64::Decode(text.data(), static_cast<int>(text.size()), n);
  if (count) *count = n;
  return out;
}

TEST(Base64Test, EncodingWithLineBreaks) {
  EXPECT_EQ("TWFu", encode("Man"));
  EXPECT_EQ("TQ==", encode("M"));
  EXPECT_EQ("TWE=", encode("Ma"));
  EXPECT_EQ("", encode(""));
  // A null pointer gives empty text even with a length of 5.
  EXPECT_EQ("", ZBase64::Encode(nullptr, 5));
  struct Case {
    int bytes;
    size_t characters;
    std::vector<size_t> breaks;  // where "\r\n" sits
  };
  // A break follows each 19 full groups, 57 bytes or 76 characters. For 200 bytes, 67 groups make
  // 268 characters and three breaks add 6, giving 274; each break starts 78 after the one before.
  const Case cases[] = {
      {56, 76, {}},            // 18 groups and a remainder of 2: the remainder does not count
      {57, 78, {76}},          // 19 groups: the break is written with nothing after it
      {58, 82, {76}},          // then 4 characters ending with "=="
      {114, 156, {76, 154}},
      {200, 274, {76, 154, 232}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::string data = bytes_of(c.bytes);
    std::string text = encode(data);
    EXPECT_EQ(c.characters, text.size());
    std::vector<size_t> breaks;
    // Stepping by 2 moves past the break just found.
    for (size_t pos = text.find("\r\n"); pos != std::string::npos; pos = text.find("\r\n", pos + 2)) {
      breaks.push_back(pos);
    }
    EXPECT_EQ(c.breaks, breaks);
    int count = 0;
    EXPECT_EQ(data, decode(text, &count));
    EXPECT_EQ(c.bytes, count);
  }
  std::string fifty_eight = encode(bytes_of(58));
  EXPECT_EQ("==", fifty_eight.substr(fifty_eight.size() - 2));
}

TEST(Base64Test, DecodingSkipsLineBreaksAndAddsToTheCounter) {
  int count = 5;  // not reset by the decoder
  std::string out = ZBase64::Decode("TWFu\r\nTQ==", 10, count);
  // Four bytes come out, so the counter goes from 5 to 9.
  EXPECT_EQ("ManM", out);
  EXPECT_EQ(9, count);

  struct Case {
    std::string text;
    std::string bytes;
  };
  // A single character holds 6 bits, too few for a byte, so "T" gives nothing. In "T!==" the T is
  // 19, binary 010011, and two zero bits from the second character complete 01001100, 0x4C.
  const Case cases[] = {
      {"TWFu\nTWE=", "ManMa"},
      {"\r\n\r\n", ""},
      {"TW", "M"},      // a cut final group gives what it can
      {"TWF", "Ma"},
      {"T", ""},
      {"T!==", std::string(1, '\x4C')},  // outside the alphabet counts as 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.bytes, decode(c.text));
  }
  int untouched = 0;
  EXPECT_EQ("", ZBase64::Decode("TWFu", 0, untouched));
  EXPECT_EQ(0, untouched);
  // Only the given length is read.
  std::string long_text = "TWFuTWFu";
  EXPECT_EQ("Man", ZBase64::Decode(long_text.data(), 4, untouched));
}

TEST(UrlCodingTest, EncodeAndDecode) {
  struct Case {
    std::string plain;
    std::string encoded;
  };
  // Each row is checked in both directions, so it must be the exact encoder output, with
  // upper-case hex digits. Other accepted spellings are tested after the loop.
  const Case cases[] = {
      {"a b&c", "a+b%26c"},
      {"\xFF", "%FF"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"/?=", "%2F%3F%3D"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(c.encoded, url_encode(c.plain));
    EXPECT_EQ(c.plain, url_decode(c.encoded));
  }
  EXPECT_EQ("J", url_decode("%4a"));
  // An escape cut short loses its percent sign, while a digit after it stays as plain text.
  EXPECT_EQ("a4", url_decode("a%4"));
  EXPECT_EQ("a", url_decode("a%"));
  // from_hex turns a value into its digit, to_hex a character into its value. Letters continue
  // past F, so z is 10 + 25 = 35, and a character that is no letter or digit comes back unchanged.
  EXPECT_EQ('0', from_hex(0));
  EXPECT_EQ('F', from_hex(15));
  EXPECT_EQ(35, to_hex('z'));
  EXPECT_EQ(35, to_hex('Z'));
  EXPECT_EQ('#', to_hex('#'));
}

TEST(SplitTest, Items) {
  struct Case {
    std::string text;
    std::vector<std::string> items;
  };
  // Empty items are kept at the front and in the middle, but nothing is added after a final
  // separator. That is why "," gives one empty item and not two.
  const Case cases[] = {
      {"", {}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a"}},
      {",a", {"", "a"}},
      {",", {""}},
      {"one", {"one"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.items, split(c.text, ','));
  }
}

TEST(IdentityTest, UuidAndDeviceTexts) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string id = uuid();
    ASSERT_EQ(32u, id.size());
    EXPECT_EQ(std::string::npos, id.find_first_not_of("0123456789ABCDEF"));
    EXPECT_TRUE(seen.insert(id).second);
  }

  struct utsname names;
  // Checked before the model is overridden, so a failure that ends the test here leaves no
  // override behind.
  ASSERT_EQ(0, uname(&names));
  platform::SetDeviceModelForTesting("MacBookPro11,1");
  std::string id = device_id();
  std::string type = device_type();
  platform::SetDeviceModelForTesting("");
  EXPECT_EQ(std::string("MacBookPro11,1/") + names.machine, type);
  EXPECT_EQ(0u, id.find(type + "/OS X/"));
  // Skips "/OS X/", 6 characters, which leaves a version of three numbers such as 10.9.5.
  std::string version = id.substr(type.size() + 6);
  EXPECT_EQ(2, std::count(version.begin(), version.end(), '.')) << version;
  EXPECT_EQ(std::string::npos, version.find_first_not_of("0123456789.")) << version;
  EXPECT_EQ(std::string::npos, id.find('\0'));

  EXPECT_EQ(platform::DocumentsDirectory(), get_config_dir());
  EXPECT_EQ(platform::CachesDirectory(), get_data_dir());
  EXPECT_EQ("", local_ipv4());
  EXPECT_EQ(0, set_thread_priority(kHighPriority));
}

// The name has 27 characters, so a cut to a shorter limit would show. It is read inside the thread
// because it belongs to the calling thread, and join makes the write to name visible before the
// check.
TEST(IdentityTest, ThreadNameKeepsTheFullName) {
  std::string name;
  std::thread t([&name] {
    set_thread_name("RtcEngineNotificationThread");
    name = platform::CurrentThreadName();
  });
  t.join();
  EXPECT_EQ("RtcEngineNotificationThread", name);
}

}  // namespace
}  // namespace commons
}  // namespace tavix
