// A growable byte writer and a byte reader, with numbers in network
// (big-endian) or host order and unsigned variable-length integers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace TavixRTC {

class Buffer;

class ByteBuffer {
 public:
  enum ByteOrder {
    ORDER_NETWORK = 0,  // most significant byte first
    ORDER_HOST = 1,     // the processor's order
  };

  explicit ByteBuffer(ByteOrder byte_order) : byte_order_(byte_order) {}
  ByteOrder Order() const { return byte_order_; }

 protected:
  ByteOrder byte_order_;
};

class ByteBufferWriter : public ByteBuffer {
 public:
  static constexpr size_t kDefaultCapacity = 4096;

  ByteBufferWriter();
  explicit ByteBufferWriter(ByteOrder byte_order);
  // Capacity |length|; |bytes| (when not null) is copied in.
  ByteBufferWriter(const char* bytes, size_t length);
  ByteBufferWriter(const char* bytes, size_t length, ByteOrder byte_order);
  ~ByteBufferWriter();

  const char* Data() const { return bytes_ + start_; }
  size_t Length() const { return end_ - start_; }
  size_t Capacity() const { return size_ - start_; }

  void WriteUInt8(uint8_t val);
  void WriteUInt16(uint16_t val);
  void WriteUInt24(uint32_t val);  // the low 3 bytes
  void WriteUInt32(uint32_t val);
  void WriteUInt64(uint64_t val);
  // 7 bits per byte, least significant group first; 0x80 marks "more follows".
  void WriteUVarint(uint64_t val);
  void WriteString(const std::string& val);
  void WriteBytes(const char* val, size_t len);

  // Room for the next |len| bytes, which count as written.
  char* ReserveWriteBuffer(size_t len);
  // Keeps min(Length(), size) bytes, moved to the front.
  void Resize(size_t size);
  // Zeroes the whole array and empties the writer.
  void Clear();

  ByteBufferWriter(const ByteBufferWriter&) = delete;
  ByteBufferWriter& operator=(const ByteBufferWriter&) = delete;

 private:
  void Construct(const char* bytes, size_t size);
  void WriteNumber(uint64_t val, int bytes);

  char* bytes_;
  size_t size_;  // capacity of the array
  size_t start_;
  size_t end_;
};

class ByteBufferReader : public ByteBuffer {
 public:
  ByteBufferReader(const char* bytes, size_t len);
  ByteBufferReader(const char* bytes, size_t len, ByteOrder byte_order);
  explicit ByteBufferReader(const char* bytes);  // a NUL-terminated text (null: empty)
  explicit ByteBufferReader(const Buffer& buf);
  explicit ByteBufferReader(const ByteBufferWriter& buf);

  const char* Data() const { return bytes_ + start_; }
  size_t Length() const { return end_ - start_; }

  // Each is false (nothing consumed) for a null output or too few bytes.
  bool ReadUInt8(uint8_t* val);
  bool ReadUInt16(uint16_t* val);
  bool ReadUInt24(uint32_t* val);
  bool ReadUInt32(uint32_t* val);
  bool ReadUInt64(uint64_t* val);
  // False when the data ends first or 10 bytes did not end the number; the
  // bytes read stay consumed.
  bool ReadUVarint(uint64_t* val);
  bool ReadString(std::string* val, size_t len);
  bool ReadBytes(char* val, size_t len);
  bool Consume(size_t size);

 private:
  void Construct(const char* bytes, size_t size);
  bool ReadNumber(uint64_t* val, int bytes);

  const char* bytes_;
  size_t size_;
  size_t start_;
  size_t end_;
};

}  // namespace TavixRTC
