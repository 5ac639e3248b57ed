// Byte and bit buffers.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "system_wrappers/interface/bit_buffer.h"
#include "system_wrappers/interface/buffer.h"
#include "system_wrappers/interface/byte_buffer.h"

namespace TavixRTC {
namespace {

// Copies the written bytes out as unsigned values; char may be signed, and then bytes such as 0xAC
// would not compare equal to their literals.
std::vector<uint8_t> Bytes(const ByteBufferWriter& w) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(w.Data());
  return std::vector<uint8_t>(p, p + w.Length());
}

TEST(ByteBufferTest, NumbersInBothOrdersRoundTrip) {
  ByteBufferWriter net;
  net.WriteUInt16(0x0102);
  // The top byte 0xFF does not fit into 24 bits and must be dropped: the expected bytes go on with
  // 1, 2, 3.
  net.WriteUInt24(0xFF010203);
  net.WriteUInt32(0x04050607);
  net.WriteUInt64(0x08090A0B0C0D0E0FULL);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
            Bytes(net));
  // The expected low byte first holds on a little-endian machine.
  ByteBufferWriter host(ByteBuffer::ORDER_HOST);
  host.WriteUInt16(0x0102);
  EXPECT_EQ((std::vector<uint8_t>{2, 1}), Bytes(host));

  for (ByteBuffer::ByteOrder order : {ByteBuffer::ORDER_NETWORK, ByteBuffer::ORDER_HOST}) {
    ByteBufferWriter w(order);
    w.WriteUInt8(0xAB);
    w.WriteUInt16(0xBEEF);
    w.WriteUInt24(0x123456);
    w.WriteUInt32(0xDEADBEEF);
    w.WriteUInt64(0x0123456789ABCDEFULL);
    w.WriteString("hi");
    // No order is passed here, so the multi-byte reads succeed in both rounds only if the reader
    // takes over the writer's order.
    ByteBufferReader r(w);
    uint8_t u8;
    uint16_t u16;
    uint32_t u24, u32;
    uint64_t u64;
    std::string s;
    ASSERT_TRUE(r.ReadUInt8(&u8) && r.ReadUInt16(&u16) && r.ReadUInt24(&u24) &&
                r.ReadUInt32(&u32) && r.ReadUInt64(&u64) && r.ReadString(&s, 2));
    EXPECT_EQ(0xAB, u8);
    EXPECT_EQ(0xBEEF, u16);
    EXPECT_EQ(0x123456u, u24);
    EXPECT_EQ(0xDEADBEEFu, u32);
    EXPECT_EQ(0x0123456789ABCDEFULL, u64);
    EXPECT_EQ("hi", s);
    EXPECT_FALSE(r.ReadUInt8(&u8));
    EXPECT_FALSE(r.ReadUInt8(nullptr));
  }
}

TEST(ByteBufferTest, ShortReadsConsumeNothing) {
  const char data[3] = {1, 2, 3};
  ByteBufferReader r(data, 3);
  uint32_t v;
  EXPECT_FALSE(r.ReadUInt32(&v));
  // The failed four-byte read must leave all three bytes for the next reader call.
  EXPECT_EQ(3u, r.Length());
  char out[4];
  EXPECT_FALSE(r.ReadBytes(out, 4));
  // A null destination is refused even though a byte is available.
  EXPECT_FALSE(r.ReadBytes(nullptr, 1));
  EXPECT_EQ(3u, r.Length());
  // The cast picks the overload for C strings; null text counts as empty.
  ByteBufferReader no_text(static_cast<const char*>(nullptr));
  EXPECT_EQ(0u, no_text.Length());
  EXPECT_EQ(2u, ByteBufferReader("ab").Length());
  EXPECT_FALSE(r.Consume(4));
  EXPECT_TRUE(r.Consume(1));
  EXPECT_TRUE(r.ReadBytes(out, 2));
  // Consume(1) skipped the 1, so the two bytes read are 2 and 3.
  EXPECT_EQ(2, out[0]);
}

TEST(ByteBufferTest, Varints) {
  ByteBufferWriter w;
  // Seven bits per byte, lowest first: 300 & 0x7F is 0x2C, plus the continuation bit 0x80 gives
  // 0xAC, and 300 >> 7 leaves 0x02.
  w.WriteUVarint(300);
  EXPECT_EQ((std::vector<uint8_t>{0xAC, 0x02}), Bytes(w));
  // The values sit on both sides of a length change: 127 takes one byte and 128 two, 16383 two and
  // 16384 three; the largest takes ten.
  const uint64_t values[] = {0, 1, 127, 128, 16383, 16384, 0xFFFFFFFFULL, ~0ULL};
  ByteBufferWriter all;
  for (uint64_t v : values) all.WriteUVarint(v);
  ByteBufferReader r(all);
  for (uint64_t v : values) {
    uint64_t got = 0;
    ASSERT_TRUE(r.ReadUVarint(&got));
    EXPECT_EQ(v, got);
  }
  // Both bytes carry the continuation bit, so the data ends before the number does.
  const char truncated[2] = {static_cast<char>(0x80), static_cast<char>(0x80)};
  ByteBufferReader t(truncated, 2);
  uint64_t got;
  EXPECT_FALSE(t.ReadUVarint(&got));
  // A 64-bit value needs at most ten groups of seven bits. The reader gives up after ten continued
  // bytes and, unlike the fixed-width reads, does not go back.
  std::string eleven(11, static_cast<char>(0xFF));
  ByteBufferReader too_long(eleven.data(), eleven.size());
  EXPECT_FALSE(too_long.ReadUVarint(&got));
  EXPECT_EQ(1u, too_long.Length()) << "the ten bytes read stay consumed";
}

TEST(ByteBufferTest, GrowsByHalfAndKeepsUnreadBytes) {
  ByteBufferWriter w;
  EXPECT_EQ(4096u, w.Capacity());
  const std::string data(5000, 'z');
  w.WriteBytes(data.data(), data.size());
  // One growth step is enough: 4096 plus half of it is 6144, which holds the 5000 bytes.
  EXPECT_EQ(6144u, w.Capacity());
  EXPECT_EQ(5000u, w.Length());
  w.Resize(10);
  EXPECT_EQ(10u, w.Length());
  EXPECT_EQ('z', w.Data()[9]);
  ByteBufferWriter copy("abc", 3);
  EXPECT_EQ(3u, copy.Length());
  copy.WriteUInt8('d');
  EXPECT_EQ("abcd", std::string(copy.Data(), copy.Length()));
  copy.Clear();
  EXPECT_EQ(0u, copy.Length());
  // With a null source the given length of 8 is ignored.
  ByteBufferWriter empty(nullptr, 8);
  EXPECT_EQ(0u, empty.Length());
}

TEST(BufferTest, SizesAndMoves) {
  // A capacity below the size is raised to the size.
  Buffer a(10, 4);
  EXPECT_EQ(10u, a.size());
  EXPECT_EQ(10u, a.capacity());
  Buffer b(4, 16);
  EXPECT_EQ(16u, b.capacity());
  Buffer c(std::move(b));
  EXPECT_EQ(16u, c.capacity());
  // The move takes the storage along, so the source is read here on purpose: it must be left with
  // no memory and no capacity.
  EXPECT_EQ(0u, b.capacity());
  EXPECT_EQ(nullptr, b.data());
  ByteBufferReader r(c);
  // The reader covers the 4 bytes of size, not the 16 of capacity.
  EXPECT_EQ(4u, r.Length());
}

// Bits written as text ("00111") into bytes, most significant first.
std::vector<uint8_t> FromBits(const std::string& bits) {
  // Rounded up to whole bytes with zero bits as padding: "010" becomes the single byte 0x40.
  std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] == '1') bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  }
  return bytes;
}

TEST(BitBufferTest, ExponentialGolombCodes) {
  struct Case {
    const char* bits;
    uint32_t unsigned_value;
    int32_t signed_value;
  };
  // A code is n zeros followed by value + 1 in n + 1 bits: "00101" has two zeros, then 101 is 5,
  // so the value is 4. The signed reading alternates: odd values v become (v + 1) / 2 and even
  // ones -v / 2, so 4 means -2.
  const Case cases[] = {{"1", 0, 0},       {"010", 1, 1},      {"011", 2, -1},
                        {"00100", 3, 2},   {"00101", 4, -2},   {"00111", 6, -3},
                        {"0001000", 7, 4}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = FromBits(c.bits);
    BitBuffer reader(bytes.data(), bytes.size());
    uint32_t u = 99;
    ASSERT_TRUE(reader.ReadExponentialGolomb(&u)) << c.bits;
    EXPECT_EQ(c.unsigned_value, u) << c.bits;
    // Only the bits of the code are consumed; the padding stays unread.
    EXPECT_EQ(bytes.size() * 8 - strlen(c.bits), reader.RemainingBitCount());
    BitBuffer signed_reader(bytes.data(), bytes.size());
    int32_t s = 99;
    ASSERT_TRUE(signed_reader.ReadSignedExponentialGolomb(&s));
    EXPECT_EQ(c.signed_value, s) << c.bits;

    // Starts as all ones, so the writer must also clear the zero bits of the code. The bits behind
    // the code are not its business, so the comparison below shifts them out.
    std::vector<uint8_t> written(bytes.size(), 0xFF);
    BitBufferWriter writer(written.data(), written.size());
    ASSERT_TRUE(writer.WriteExponentialGolomb(c.unsigned_value));
    const size_t n = strlen(c.bits);
    EXPECT_EQ(bytes[0] >> (8 - std::min<size_t>(n, 8)), written[0] >> (8 - std::min<size_t>(n, 8)))
        << c.bits;
  }
}

TEST(BitBufferTest, TooLongOrTruncatedCodesLeaveThePosition) {
  std::vector<uint8_t> zeros(5, 0);  // 40 zero bits: 33 leading zeros and more
  // The only 1 is the last of the 40 bits. After the three consumed below, 36 zeros precede it,
  // more than a 32-bit value can need.
  zeros[4] = 0x01;
  BitBuffer reader(zeros.data(), zeros.size());
  ASSERT_TRUE(reader.ConsumeBits(3));
  uint32_t v;
  EXPECT_FALSE(reader.ReadExponentialGolomb(&v));
  // Starting values that differ from the expected ones, so a call that sets nothing would be
  // noticed. The failed read must go back to bit 3, not to the start.
  size_t byte = 9, bit = 9;
  reader.GetCurrentOffset(&byte, &bit);
  EXPECT_EQ(0u, byte);
  EXPECT_EQ(3u, bit);
  const std::vector<uint8_t> cut = FromBits("0001");  // "0001" + 4 zero bits: 7 bits needed
  BitBuffer short_reader(cut.data(), 1);
  EXPECT_TRUE(short_reader.ReadExponentialGolomb(&v)) << "0001 0000 is 15 when it fits";
  // Seven zeros call for eight value bits, 15 in all, but the byte has only 8.
  const std::vector<uint8_t> tail = FromBits("00000001");
  BitBuffer no_room(tail.data(), 1);
  EXPECT_FALSE(no_room.ReadExponentialGolomb(&v));
  EXPECT_EQ(8u, no_room.RemainingBitCount());
}

TEST(BitBufferTest, ReadsPeeksSeeksAndWrites) {
  const uint8_t bytes[] = {0xA5, 0x0F, 0xF0, 0x12, 0x34};
  BitBuffer reader(bytes, sizeof(bytes));
  uint32_t v;
  ASSERT_TRUE(reader.PeekBits(&v, 4));
  EXPECT_EQ(0xAu, v);
  // Peeking did not move the position, so these 12 bits start again at the first one: 0xA5 and the
  // high half of 0x0F.
  ASSERT_TRUE(reader.ReadBits(&v, 12));
  EXPECT_EQ(0xA50u, v);
  uint8_t u8;
  ASSERT_TRUE(reader.ReadUInt8(&u8));
  // Read across a byte border: the low half of 0x0F and the high half of 0xF0.
  EXPECT_EQ(0xFF, u8);
  uint16_t u16;
  // Only 20 bits are left. The refusal must not move the position, or the 0x1234 below would not
  // come out.
  EXPECT_FALSE(reader.ReadUInt32(&v));
  ASSERT_TRUE(reader.ConsumeBits(4));
  ASSERT_TRUE(reader.ReadUInt16(&u16));
  EXPECT_EQ(0x1234, u16);
  EXPECT_EQ(0u, reader.RemainingBitCount());
  EXPECT_FALSE(reader.ConsumeBits(1));
  EXPECT_FALSE(reader.PeekBits(&v, 33));
  // The end itself is a valid position, but nothing beyond it, and a bit offset has to stay below
  // 8.
  EXPECT_TRUE(reader.Seek(sizeof(bytes), 0));
  EXPECT_FALSE(reader.Seek(sizeof(bytes), 1));
  EXPECT_FALSE(reader.Seek(0, 8));
  EXPECT_TRUE(reader.Seek(1, 4));
  // From byte 1, bit 4 this leads to byte 4, bit 4; the four bits left are too few for another
  // byte.
  EXPECT_TRUE(reader.ConsumeBytes(3));
  EXPECT_FALSE(reader.ConsumeBytes(1));

  uint8_t out[3] = {0xFF, 0x00, 0xFF};
  BitBufferWriter writer(out, sizeof(out));
  ASSERT_TRUE(writer.WriteBits(0, 3));
  ASSERT_TRUE(writer.WriteBits(0x5, 3));
  // 000, then 101, then the old 11 make 0x17.
  EXPECT_EQ(0x17, out[0]) << "the two untouched low bits stay";
  ASSERT_TRUE(writer.WriteUInt16(0xABCD));
  // 6 + 16 bits are used, so 2 of the 24 remain.
  EXPECT_FALSE(writer.WriteBits(0, 7));
  // Here value + 1 takes 33 bits, so the code would need 65.
  EXPECT_FALSE(writer.WriteExponentialGolomb(0xFFFFFFFFu));
  uint8_t one = 0;
  BitBufferWriter single(&one, 1);
  ASSERT_TRUE(single.WriteExponentialGolomb(0));
  ASSERT_TRUE(single.WriteExponentialGolomb(4));
  EXPECT_EQ(0x94, one);  // 1 00101 00
}

}  // namespace
}  // namespace TavixRTC
