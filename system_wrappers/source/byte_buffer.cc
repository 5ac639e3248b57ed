/*
 * Serialises integers, varints, strings and raw bytes into a growing buffer, and parses them back
 * out of memory that the reader only points to. The live data lies between start_ and end_: the
 * writer appends at end_ through ReserveWriteBuffer, while the reader advances start_. Fixed-width
 * numbers follow the byte order given at construction; varints have the same layout in either
 * order. The memory under a reader must outlive it, and growing a writer frees the storage that a
 * reader built from it points to.
 */
#include "system_wrappers/interface/byte_buffer.h"

#include <cstring>

#include "system_wrappers/interface/buffer.h"

namespace TavixRTC {

namespace {
constexpr int kMaxVarintBytes = 10;
}  // namespace

ByteBufferWriter::ByteBufferWriter() : ByteBuffer(ORDER_NETWORK) {
  Construct(nullptr, kDefaultCapacity);
}

ByteBufferWriter::ByteBufferWriter(ByteOrder byte_order) : ByteBuffer(byte_order) {
  Construct(nullptr, kDefaultCapacity);
}

ByteBufferWriter::ByteBufferWriter(const char* bytes, size_t length)
    : ByteBuffer(ORDER_NETWORK) {
  Construct(bytes, length);
}

ByteBufferWriter::ByteBufferWriter(const char* bytes, size_t length, ByteOrder byte_order)
    : ByteBuffer(byte_order) {
  Construct(bytes, length);
}

// With bytes given, the buffer starts out full with a copy of them; with null it starts empty and
// size is only the initial capacity.
void ByteBufferWriter::Construct(const char* bytes, size_t size) {
  start_ = 0;
  size_ = size;
  bytes_ = new char[size_ ? size_ : 1];
  if (bytes != nullptr) {
    end_ = size;
    memcpy(bytes_, bytes, size);
  } else {
    end_ = 0;
  }
}

ByteBufferWriter::~ByteBufferWriter() { delete[] bytes_; }

void ByteBufferWriter::WriteNumber(uint64_t val, int bytes) {
  char* out = ReserveWriteBuffer(static_cast<size_t>(bytes));
  for (int i = 0; i < bytes; ++i) {
    // In network order the highest byte goes first: 0x1234 in two bytes is written as 12 34, and
    // in the other order as 34 12.
    const int shift = byte_order_ == ORDER_NETWORK ? 8 * (bytes - 1 - i) : 8 * i;
    out[i] = static_cast<char>((val >> shift) & 0xFF);
  }
}

void ByteBufferWriter::WriteUInt8(uint8_t val) { WriteNumber(val, 1); }
void ByteBufferWriter::WriteUInt16(uint16_t val) { WriteNumber(val, 2); }
// The top byte of val is dropped without an error: 0x01020304 is written as 02 03 04.
void ByteBufferWriter::WriteUInt24(uint32_t val) { WriteNumber(val & 0xFFFFFF, 3); }
void ByteBufferWriter::WriteUInt32(uint32_t val) { WriteNumber(val, 4); }
void ByteBufferWriter::WriteUInt64(uint64_t val) { WriteNumber(val, 8); }

void ByteBufferWriter::WriteUVarint(uint64_t val) {
  // Seven bits go out at a time, lowest group first, with the high bit set on each byte that has a
  // successor. 300 becomes AC 02: its low seven bits are 2C, plus 80, and 300 >> 7 is 2.
  while (val >= 0x80) {
    const char byte = static_cast<char>((val & 0x7F) | 0x80);
    WriteBytes(&byte, 1);
    val >>= 7;
  }
  const char last = static_cast<char>(val);
  WriteBytes(&last, 1);
}

void ByteBufferWriter::WriteString(const std::string& val) { WriteBytes(val.data(), val.size()); }

void ByteBufferWriter::WriteBytes(const char* val, size_t len) {
  // Leaving early means a null val with zero length never reaches memcpy.
  if (len == 0) return;
  memcpy(ReserveWriteBuffer(len), val, len);
}

// The returned space already counts as written, so the caller must fill all len bytes. The pointer
// holds only until the next call that resizes the buffer.
char* ByteBufferWriter::ReserveWriteBuffer(size_t len) {
  if (Length() + len > Capacity()) Resize(Length() + len);
  char* start = bytes_ + end_;
  end_ += len;
  return start;
}

void ByteBufferWriter::Resize(size_t size) {
  const size_t len = Length() < size ? Length() : size;
  // The allocation is large enough, so the data only slides to the front; source and target may
  // overlap, which is why this is memmove. A size below the current length cuts off the tail.
  if (size <= size_) {
    memmove(bytes_, bytes_ + start_, len);
  } else {
    // Growing by at least half keeps repeated small appends from reallocating each time: from 100,
    // a need for 101 gives 150, while a need for 400 gives exactly 400.
    const size_t grown = size_ * 3 / 2;
    size_ = grown > size ? grown : size;
    char* new_bytes = new char[size_];
    memcpy(new_bytes, bytes_ + start_, len);
    delete[] bytes_;
    bytes_ = new_bytes;
  }
  start_ = 0;
  end_ = len;
}

void ByteBufferWriter::Clear() {
  // Wipes the whole allocation, not just the live part, and keeps it for reuse.
  memset(bytes_, 0, size_);
  start_ = end_ = 0;
}

ByteBufferReader::ByteBufferReader(const char* bytes, size_t len) : ByteBuffer(ORDER_NETWORK) {
  Construct(bytes, len);
}

ByteBufferReader::ByteBufferReader(const char* bytes, size_t len, ByteOrder byte_order)
    : ByteBuffer(byte_order) {
  Construct(bytes, len);
}

ByteBufferReader::ByteBufferReader(const char* bytes) : ByteBuffer(ORDER_NETWORK) {
  // Without a length the text must be null-terminated; the terminator is not part of the data, and
  // null gives an empty reader.
  Construct(bytes, bytes != nullptr ? strlen(bytes) : 0);
}

ByteBufferReader::ByteBufferReader(const Buffer& buf) : ByteBuffer(ORDER_NETWORK) {
  Construct(reinterpret_cast<const char*>(buf.data()), buf.size());
}

// Takes over the writer's byte order, so numbers are read the way they were written.
ByteBufferReader::ByteBufferReader(const ByteBufferWriter& buf) : ByteBuffer(buf.Order()) {
  Construct(buf.Data(), buf.Length());
}

void ByteBufferReader::Construct(const char* bytes, size_t len) {
  bytes_ = bytes;
  size_ = len;
  start_ = 0;
  end_ = len;
}

bool ByteBufferReader::ReadNumber(uint64_t* val, int bytes) {
  // The length is checked before anything is touched, so a failed read changes neither the
  // position nor *val.
  if (val == nullptr || Length() < static_cast<size_t>(bytes)) return false;
  uint64_t v = 0;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes_ + start_);
  for (int i = 0; i < bytes; ++i) {
    const int shift = byte_order_ == ORDER_NETWORK ? 8 * (bytes - 1 - i) : 8 * i;
    v |= static_cast<uint64_t>(in[i]) << shift;
  }
  start_ += static_cast<size_t>(bytes);
  *val = v;
  return true;
}

namespace {
// |v| by reference: the callers pass it beside the read that fills it, and the
// order in which a call's arguments are evaluated is the compiler's (g++ read
// the number first, clang copied the still empty |v| first).
template <typename T>
bool ReadInto(T* val, const uint64_t& v, bool ok) {
  if (ok) *val = static_cast<T>(v);
  return ok;
}
}  // namespace

bool ByteBufferReader::ReadUInt8(uint8_t* val) {
  uint64_t v = 0;
  return val != nullptr && ReadInto(val, v, ReadNumber(&v, 1));
}

bool ByteBufferReader::ReadUInt16(uint16_t* val) {
  uint64_t v = 0;
  return val != nullptr && ReadInto(val, v, ReadNumber(&v, 2));
}

bool ByteBufferReader::ReadUInt24(uint32_t* val) {
  uint64_t v = 0;
  return val != nullptr && ReadInto(val, v, ReadNumber(&v, 3));
}

bool ByteBufferReader::ReadUInt32(uint32_t* val) {
  uint64_t v = 0;
  return val != nullptr && ReadInto(val, v, ReadNumber(&v, 4));
}

bool ByteBufferReader::ReadUInt64(uint64_t* val) { return ReadNumber(val, 8); }

bool ByteBufferReader::ReadUVarint(uint64_t* val) {
  if (val == nullptr) return false;
  uint64_t v = 0;
  // Ten groups of seven bits are enough for 64 bits. Unlike ReadNumber, a failure here leaves the
  // bytes read so far consumed, though *val is still untouched.
  for (int i = 0; i < kMaxVarintBytes; ++i) {
    if (Length() == 0) return false;
    const uint8_t byte = static_cast<uint8_t>(bytes_[start_++]);
    v |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
    if (byte < 0x80) {
      *val = v;
      return true;
    }
  }
  return false;
}

bool ByteBufferReader::ReadString(std::string* val, size_t len) {
  if (val == nullptr || len > Length()) return false;
  // Appends, so text already in *val stays in front of what is read.
  val->append(bytes_ + start_, len);
  start_ += len;
  return true;
}

bool ByteBufferReader::ReadBytes(char* val, size_t len) {
  // A null val is accepted only when there is nothing to copy.
  if (len > Length() || (val == nullptr && len > 0)) return false;
  if (len > 0) memcpy(val, bytes_ + start_, len);
  start_ += len;
  return true;
}

bool ByteBufferReader::Consume(size_t size) {
  if (size > Length()) return false;
  start_ += size;
  return true;
}

}  // namespace TavixRTC
