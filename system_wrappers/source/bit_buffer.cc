/*
 * Reads and writes bit fields, most significant bit first, over a byte array that the caller owns
 * and must keep alive. The position is a byte offset plus a bit offset from 0 to 7; the writer
 * inherits it, so reads and writes on one object move the same position. Reads check the remaining
 * length before they consume, and a failed read or write leaves the position where it was.
 */
#include "system_wrappers/interface/bit_buffer.h"

#include "system_wrappers/interface/checks.h"

namespace TavixRTC {

namespace {


// Number of significant bits of |x| (0 for 0).
int SignificantBits(uint64_t x) {
  int bits = 0;
  while (x != 0) {
    ++bits;
    x >>= 1;
  }
  return bits;
}

}  // namespace

BitBuffer::BitBuffer(const uint8_t* bytes, size_t byte_count)
    : bytes_(bytes), byte_count_(byte_count), byte_offset_(0), bit_offset_(0) {}

uint64_t BitBuffer::RemainingBitCount() const {
  // With 4 bytes, at byte 1 and bit 3, this gives 3 * 8 - 3 = 21 bits.
  return (static_cast<uint64_t>(byte_count_) - byte_offset_) * 8 - bit_offset_;
}

bool BitBuffer::PeekBits(uint32_t* val, size_t bit_count) {
  if (val == nullptr || bit_count > 32 || bit_count > RemainingBitCount()) return false;
  uint64_t bits = 0;
  size_t byte = byte_offset_;
  size_t bit = bit_offset_;
  for (size_t i = 0; i < bit_count; ++i) {
    // Bit offset 0 is the top bit of a byte, hence the shift by 7 - bit.
    bits = (bits << 1) | ((bytes_[byte] >> (7 - bit)) & 1u);
    if (++bit == 8) {
      bit = 0;
      ++byte;
    }
  }
  *val = static_cast<uint32_t>(bits);
  return true;
}

bool BitBuffer::ReadBits(uint32_t* val, size_t bit_count) {
  // PeekBits has already checked the range, so ConsumeBits cannot fail after it.
  return PeekBits(val, bit_count) && ConsumeBits(bit_count);
}

bool BitBuffer::ReadUInt8(uint8_t* val) {
  uint32_t bits;
  if (val == nullptr || !ReadBits(&bits, 8)) return false;
  *val = static_cast<uint8_t>(bits);
  return true;
}

bool BitBuffer::ReadUInt16(uint16_t* val) {
  uint32_t bits;
  if (val == nullptr || !ReadBits(&bits, 16)) return false;
  *val = static_cast<uint16_t>(bits);
  return true;
}

bool BitBuffer::ReadUInt32(uint32_t* val) { return ReadBits(val, 32); }

bool BitBuffer::ConsumeBytes(size_t byte_count) {
  // Dividing the remaining bits, instead of multiplying the request first, keeps a huge byte_count
  // from overflowing past the check.
  if (byte_count > RemainingBitCount() / 8) return false;
  return ConsumeBits(byte_count * 8);
}

bool BitBuffer::ConsumeBits(size_t bit_count) {
  if (bit_count > RemainingBitCount()) return false;
  // The byte offset has to be updated first, because both lines need the old bit offset. From bit
  // 5, consuming 6 bits gives 11: one byte further, at bit 3.
  byte_offset_ += (bit_offset_ + bit_count) / 8;
  bit_offset_ = (bit_offset_ + bit_count) % 8;
  return true;
}

bool BitBuffer::ReadExponentialGolomb(uint32_t* val) {
  if (val == nullptr) return false;
  const size_t original_byte = byte_offset_;
  const size_t original_bit = bit_offset_;
  size_t zero_bits = 0;
  uint32_t bit = 0;
  // Counts the leading zeros but leaves the first 1 bit unread, as it is the top bit of the value.
  // For 00101 there are two zeros, so three bits are read: 101 is 5, and the result is 4.
  while (PeekBits(&bit, 1) && bit == 0) {
    ++zero_bits;
    ConsumeBits(1);
  }
  const size_t value_bits = zero_bits + 1;
  uint32_t value = 0;
  // The loop also ends when the data runs out, in which case ReadBits fails here. Seek then gives
  // back the zeros already consumed.
  if (value_bits > 32 || !ReadBits(&value, value_bits)) {
    Seek(original_byte, original_bit);
    return false;
  }
  *val = value - 1;
  return true;
}

bool BitBuffer::ReadSignedExponentialGolomb(int32_t* val) {
  uint32_t code;
  if (val == nullptr || !ReadExponentialGolomb(&code)) return false;
  // Odd codes are positive and even ones zero or negative: codes 0, 1, 2, 3, 4 become 0, 1, -1, 2,
  // -2.
  if (code & 1) {
    *val = static_cast<int32_t>((static_cast<uint64_t>(code) + 1) / 2);
  } else {
    *val = -static_cast<int32_t>(code / 2);
  }
  return true;
}

void BitBuffer::GetCurrentOffset(size_t* out_byte_offset, size_t* out_bit_offset) {
  CHECK(out_byte_offset != nullptr);
  CHECK(out_bit_offset != nullptr);
  *out_byte_offset = byte_offset_;
  *out_bit_offset = bit_offset_;
}

bool BitBuffer::Seek(size_t byte_offset, size_t bit_offset) {
  // The position just past the last byte is valid, but only at bit 0.
  if (byte_offset > byte_count_ || bit_offset > 7 ||
      (byte_offset == byte_count_ && bit_offset > 0)) {
    return false;
  }
  byte_offset_ = byte_offset;
  bit_offset_ = bit_offset;
  return true;
}

BitBufferWriter::BitBufferWriter(uint8_t* bytes, size_t byte_count)
    : BitBuffer(bytes, byte_count), writable_bytes_(bytes) {}

bool BitBufferWriter::WriteUInt8(uint8_t val) { return WriteBits(val, 8); }
bool BitBufferWriter::WriteUInt16(uint16_t val) { return WriteBits(val, 16); }
bool BitBufferWriter::WriteUInt32(uint32_t val) { return WriteBits(val, 32); }

bool BitBufferWriter::WriteBits(uint64_t val, size_t bit_count) {
  if (bit_count > 64 || bit_count > RemainingBitCount()) return false;
  size_t byte = byte_offset_;
  size_t bit = bit_offset_;
  for (size_t i = bit_count; i > 0; --i) {
    // Only the addressed bit is set or cleared, so neighbouring bits in a partly covered byte keep
    // their values.
    const uint8_t mask = static_cast<uint8_t>(0x80u >> bit);
    if ((val >> (i - 1)) & 1u) {
      writable_bytes_[byte] = static_cast<uint8_t>(writable_bytes_[byte] | mask);
    } else {
      writable_bytes_[byte] = static_cast<uint8_t>(writable_bytes_[byte] & ~mask);
    }
    if (++bit == 8) {
      bit = 0;
      ++byte;
    }
  }
  return ConsumeBits(bit_count);
}

bool BitBufferWriter::WriteExponentialGolomb(uint32_t val) {
  // The largest value is refused because val + 1 would need 33 bits, more than
  // ReadExponentialGolomb accepts.
  if (val == 0xFFFFFFFFu) return false;
  const uint64_t code = static_cast<uint64_t>(val) + 1;
  // A code of n significant bits is written in 2n - 1 bits, so the leading zeros come from its own
  // empty high bits. For val 4 the code is 5 (101), written in five bits as 00101.
  return WriteBits(code, static_cast<size_t>(2 * SignificantBits(code) - 1));
}

}  // namespace TavixRTC
