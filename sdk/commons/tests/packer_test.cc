#include "sdk/commons/packer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sdk/commons/packet.h"

namespace tavix {
namespace commons {
namespace {

using Bytes = std::vector<uint8_t>;

// The sealed bytes after the two length bytes.
Bytes body(packer& p) {
  EXPECT_TRUE(p.seal());
  return Bytes(p.buffer() + 2, p.buffer() + p.length());
}

// A heap copy of exactly the given bytes, so that any read past the end is
// caught by the address sanitizer.
struct ExactBuffer {
  explicit ExactBuffer(const Bytes& bytes) : size(bytes.size()), data(new uint8_t[bytes.size() ? bytes.size() : 1]) {
    if (size) memcpy(data.get(), bytes.data(), size);
  }
  unpacker reader() const { return unpacker(data.get(), size); }
  size_t size;
  std::unique_ptr<uint8_t[]> data;
};

// A record of another module: its writer and reader are found by argument lookup.
struct recv_stat {
  uint32_t a = 0;
  uint32_t b = 0;
};
packer& operator<<(packer& p, const recv_stat& r) { return p << r.a << r.b; }
unpacker& operator>>(unpacker& up, recv_stat& r) { return up >> r.a >> r.b; }

TEST(PackerTest, FreshPackerAndSixByteHeader) {
  packer p;
  EXPECT_EQ(1024u, p.capacity());
  EXPECT_EQ(0, p.length());
  EXPECT_EQ(2, p.position());
  packet header(1, 3);
  ASSERT_TRUE(header.pack(p));
  EXPECT_EQ(6, p.length());
  EXPECT_EQ(6, p.position());
  EXPECT_EQ((Bytes{0x06, 0x00, 0x01, 0x00, 0x03, 0x00}), Bytes(p.buffer(), p.buffer() + p.length()));
}

TEST(PackerTest, WireEncodings) {
  struct Case {
    const char* name;
    void (*write)(packer&);
    Bytes bytes;
  };
  const Case cases[] = {
      {"u8", [](packer& p) { p.push(static_cast<unsigned char>(0xAB)); }, {0xAB}},
      {"flag", [](packer& p) { p.push(true).push(false); }, {0x01, 0x00}},
      {"u16", [](packer& p) { p.push(static_cast<unsigned short>(0x1234)); }, {0x34, 0x12}},
      {"i16", [](packer& p) { p.push(static_cast<short>(-2)); }, {0xFE, 0xFF}},
      {"u32", [](packer& p) { p.push(0x01020304u); }, {0x04, 0x03, 0x02, 0x01}},
      {"i32", [](packer& p) { p.push(-1); }, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"u64", [](packer& p) { p.push(0x0102030405060708ull); }, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"double", [](packer& p) { p.push(1.0); }, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"string", [](packer& p) { p.push(std::string("ab\0c", 4)); }, {0x04, 0x00, 'a', 'b', 0, 'c'}},
      {"empty string", [](packer& p) { p.push(std::string()); }, {0x00, 0x00}},
      {"raw", [](packer& p) { p.push("xyz", 3); }, {'x', 'y', 'z'}},
      {"empty vector", [](packer& p) { p << std::vector<uint32_t>(); }, {0x00, 0x00}},
      {"vector u8", [](packer& p) { p << std::vector<uint8_t>{1, 2}; }, {0x02, 0x00, 1, 2}},
      {"set u16 ascending",
       [](packer& p) { p << std::set<uint16_t>{5, 1, 3}; },
       {0x03, 0x00, 0x01, 0x00, 0x03, 0x00, 0x05, 0x00}},
      {"map u32 to string in key order",
       [](packer& p) { p << std::map<uint32_t, std::string>{{2, "b"}, {1, "a"}}; },
       {0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 'a', 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 'b'}},
      {"map i32 to string, negative key first",
       [](packer& p) { p << std::map<int32_t, std::string>{{2, ""}, {-1, ""}}; },
       {0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"map u32 to u16", [](packer& p) { p << std::map<uint32_t, uint16_t>{{7, 9}}; },
       {0x01, 0x00, 0x07, 0x00, 0x00, 0x00, 0x09, 0x00}},
      {"address v1 keeps network order",
       [](packer& p) {
         address_info_v1 a;
         a.ip = inet_addr("10.0.0.1");
         a.port = 8000;
         p << a;
       },
       {0x0A, 0x00, 0x00, 0x01, 0x40, 0x1F}},
      {"address v2", [](packer& p) { p << address_info_v2("1.2.3.4", {80}); },
       {0x07, 0x00, '1', '.', '2', '.', '3', '.', '4', 0x01, 0x00, 0x50, 0x00}},
      {"record vector", [](packer& p) { p << std::vector<recv_stat>{{1, 2}}; },
       {0x01, 0x00, 1, 0, 0, 0, 2, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    packer p;
    c.write(p);
    EXPECT_EQ(c.bytes, body(p));
  }
}

TEST(PackerTest, RoundTripOfEveryKind) {
  packer p;
  std::map<std::string, std::string> props = {{"k", "v"}, {"a", ""}};
  std::vector<address_info_v2> servers = {{"::1", {1, 2}}, {"10.0.0.1", {}}};
  p << static_cast<int8_t>(-5) << static_cast<uint16_t>(65535) << -123456 << static_cast<int64_t>(-7)
    << 2.5 << std::string("text") << props << servers << std::set<uint16_t>{9, 3}
    << std::vector<recv_stat>{{3, 4}, {5, 6}};
  ASSERT_TRUE(p.seal());
  unpacker up(p.buffer(), p.length());
  up.set_position(2);
  int8_t i8 = 0;
  uint16_t u16 = 0;
  int32_t i32 = 0;
  int64_t i64 = 0;
  double d = 0;
  std::string s;
  std::map<std::string, std::string> props2;
  std::vector<address_info_v2> servers2;
  std::set<uint16_t> set2;
  std::vector<recv_stat> stats;
  up >> i8 >> u16 >> i32 >> i64 >> d >> s >> props2 >> servers2 >> set2 >> stats;
  ASSERT_TRUE(up.ok());
  EXPECT_EQ(0u, up.remaining());
  EXPECT_EQ(-5, i8);
  EXPECT_EQ(65535, u16);
  EXPECT_EQ(-123456, i32);
  EXPECT_EQ(-7, i64);
  EXPECT_EQ(2.5, d);
  EXPECT_EQ("text", s);
  EXPECT_EQ(props, props2);
  EXPECT_EQ(servers, servers2);
  EXPECT_EQ((std::set<uint16_t>{3, 9}), set2);
  ASSERT_EQ(2u, stats.size());
  EXPECT_EQ(6u, stats[1].b);
}

TEST(PackerTest, BufferGrowsByFourTimes) {
  struct Case {
    size_t string_size;
    size_t capacity;
  };
  const Case cases[] = {{1019, 1024}, {1020, 1024}, {1021, 4096}, {1023, 4096}, {4092, 4096}, {5000, 16384}, {20000, 65536}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.string_size);
    std::string s(c.string_size, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7);
    packer p;
    p.push(s);
    ASSERT_TRUE(p.seal());
    EXPECT_EQ(c.capacity, p.capacity());
    EXPECT_EQ(2 + 2 + c.string_size, p.length());
    unpacker up(p.buffer(), p.length());
    up.set_position(2);
    EXPECT_EQ(s, up.pop_string());
    EXPECT_TRUE(up.ok());
  }
}

TEST(PackerTest, RefusesMessagesPastTheLengthLimit) {
  // 2 + 2 + 65531 = 65535 bytes is the largest packet.
  packer largest;
  largest.push(std::string(65531, 'x'));
  EXPECT_TRUE(largest.seal());
  EXPECT_EQ(65535, largest.length());

  packer one_more;
  one_more.push(std::string(65531, 'x')).push(static_cast<unsigned char>(1));
  EXPECT_TRUE(one_more.overflowed());
  EXPECT_FALSE(one_more.seal());
  EXPECT_EQ(0, one_more.length());

  packer big_string;
  big_string.push(std::string(70000, 'x'));
  EXPECT_FALSE(big_string.seal());

  // A container of more elements than a u16 count can name is refused too,
  // even when its bytes would fit.
  packer many;
  many << std::vector<uint8_t>(65536, 0);
  EXPECT_FALSE(many.seal());

  // A raw length so large that adding the position would wrap is refused too,
  // and nothing is copied.
  const char byte = 'z';
  packer wrapping;
  wrapping.push(&byte, static_cast<unsigned long>(-1));
  EXPECT_TRUE(wrapping.overflowed());
  EXPECT_FALSE(wrapping.seal());
  EXPECT_EQ(1024u, wrapping.capacity());

  packer header_then_too_much;
  packet header(1, 3);
  header.marshall(header_then_too_much);
  header_then_too_much.push(std::string(65530, 'y'));
  EXPECT_FALSE(header.pack(header_then_too_much));
}

TEST(UnpackerTest, ContainersAppendAndKeepFirstKey) {
  {
    packer p;
    p << std::vector<uint32_t>{3, 4};
    ASSERT_TRUE(p.seal());
    unpacker up(p.buffer(), p.length());
    up.set_position(2);
    std::vector<uint32_t> v = {1, 2};
    up >> v;
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4}), v);
  }
  {
    // A map whose bytes repeat key 1 keeps the value read first; the map held
    // before keeps its entries.
    const Bytes bytes = {0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 'a',
                         0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 'z'};
    ExactBuffer buf(bytes);
    unpacker up = buf.reader();
    std::map<uint32_t, std::string> m = {{9, "kept"}};
    up >> m;
    ASSERT_TRUE(up.ok());
    EXPECT_EQ((std::map<uint32_t, std::string>{{1, "a"}, {9, "kept"}}), m);
    EXPECT_EQ(0u, up.remaining());
  }
  {
    const Bytes bytes = {0x03, 0x00, 0x05, 0x00, 0x05, 0x00, 0x01, 0x00};
    ExactBuffer buf(bytes);
    unpacker up = buf.reader();
    std::set<uint16_t> s;
    up >> s;
    ASSERT_TRUE(up.ok());
    EXPECT_EQ((std::set<uint16_t>{1, 5}), s);
  }
  {
    // An empty container leaves the target as it was.
    const Bytes bytes = {0x00, 0x00};
    ExactBuffer buf(bytes);
    unpacker up = buf.reader();
    std::vector<uint16_t> v = {7};
    up >> v;
    EXPECT_TRUE(up.ok());
    EXPECT_EQ(std::vector<uint16_t>{7}, v);
  }
}

TEST(UnpackerTest, ReadsPastTheEndFailWithoutTouchingBytesBeyond) {
  struct Case {
    const char* name;
    Bytes bytes;
    void (*read)(unpacker&);
  };
  const Case cases[] = {
      {"u32 from 3 bytes", {1, 2, 3}, [](unpacker& up) { up.pop_uint32(); }},
      {"u64 from 7 bytes", {1, 2, 3, 4, 5, 6, 7}, [](unpacker& up) { up.pop_uint64(); }},
      {"string count without bytes", {0x05, 0x00, 'a', 'b'}, [](unpacker& up) { up.pop_string(); }},
      {"string count cut", {0x05}, [](unpacker& up) { up.pop_string(); }},
      {"vector count larger than bytes", {0xFF, 0xFF, 1, 2}, [](unpacker& up) {
         std::vector<uint8_t> v;
         up >> v;
         EXPECT_TRUE(v.empty());
       }},
      {"vector element cut", {0x02, 0x00, 1, 0, 0, 0, 2, 0}, [](unpacker& up) {
         std::vector<uint32_t> v;
         up >> v;
         EXPECT_EQ(std::vector<uint32_t>{1}, v);
       }},
      {"map value cut", {0x01, 0x00, 1, 0, 0, 0, 0x03, 0x00, 'a'}, [](unpacker& up) {
         std::map<uint32_t, std::string> m;
         up >> m;
         EXPECT_TRUE(m.empty());
       }},
      {"raw bytes", {1, 2}, [](unpacker& up) {
         char out[3] = {9, 9, 9};
         EXPECT_FALSE(up.pop(out, 3));
       }},
      {"position past the end", {1, 2}, [](unpacker& up) { up.set_position(3); }},
      {"empty input", {}, [](unpacker& up) { up.pop_uint8(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExactBuffer buf(c.bytes);
    unpacker up = buf.reader();
    c.read(up);
    EXPECT_TRUE(up.failed());
    EXPECT_EQ(0u, up.remaining());
    // A failed unpacker stays failed and yields zero values.
    EXPECT_EQ(0u, up.pop_uint16());
    EXPECT_TRUE(up.failed());
  }
}

}  // namespace
}  // namespace commons
}  // namespace tavix
