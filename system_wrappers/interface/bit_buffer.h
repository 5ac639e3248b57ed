// A bit reader and a bit writer over a fixed byte array, with the
// exponential-Golomb codes of H.264 parameter sets. Bit 0 of a byte is its most
// significant bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TavixRTC {

class BitBuffer {
 public:
  BitBuffer(const uint8_t* bytes, size_t byte_count);

  // Both outputs are required.
  void GetCurrentOffset(size_t* out_byte_offset, size_t* out_bit_offset);
  uint64_t RemainingBitCount() const;

  // Each is false, and consumes nothing, when too few bits are left.
  bool ReadUInt8(uint8_t* val);
  bool ReadUInt16(uint16_t* val);
  bool ReadUInt32(uint32_t* val);
  // 0 to 32 bits, the first one most significant.
  bool PeekBits(uint32_t* val, size_t bit_count);
  bool ReadBits(uint32_t* val, size_t bit_count);
  bool ConsumeBytes(size_t byte_count);
  bool ConsumeBits(size_t bit_count);
  // Unsigned code; false (position unchanged) for a code longer than 32 bits.
  bool ReadExponentialGolomb(uint32_t* val);
  // Odd codes k give (k + 1) / 2, even ones -k / 2.
  bool ReadSignedExponentialGolomb(int32_t* val);
  bool Seek(size_t byte_offset, size_t bit_offset);

 protected:
  const uint8_t* const bytes_;
  const size_t byte_count_;
  size_t byte_offset_;
  size_t bit_offset_;
};

class BitBufferWriter : public BitBuffer {
 public:
  BitBufferWriter(uint8_t* bytes, size_t byte_count);

  bool WriteUInt8(uint8_t val);
  bool WriteUInt16(uint16_t val);
  bool WriteUInt32(uint32_t val);
  // The low |bit_count| bits of |val|, keeping the neighbouring bits.
  bool WriteBits(uint64_t val, size_t bit_count);
  // False for 0xFFFFFFFF, which has no code of 32 bits.
  bool WriteExponentialGolomb(uint32_t val);

 private:
  uint8_t* const writable_bytes_;
};

}  // namespace TavixRTC
