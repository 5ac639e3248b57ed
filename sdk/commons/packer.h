// The little-endian writer and reader of every wire message, event record and
// report datagram of the engine core.
//
// A packer is made on the stack of the sending function, filled, sealed with
// its total length and handed to a socket. Its first two bytes are kept free
// for the length that sealing writes. Every count on the wire is 16-bit, so a
// packet holds at most 65535 bytes: a write that would pass that limit is
// refused, the packer remembers it and sealing reports failure, so the caller
// never sends a cut or wrapped message.
//
// An unpacker reads bytes that the caller keeps alive. A read that would pass
// its length reads nothing, yields a zero value and marks the unpacker failed;
// every later read fails too. Callers test failed() once after reading a whole
// message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "sdk/commons/socket_address.h"

namespace tavix {
namespace commons {

static_assert(sizeof(unsigned long) == 8, "the packer assumes an LP64 platform");

class packer {
 public:
  static constexpr size_t kInitialSize = 1024;
  // The largest packet: its length must fit the 16-bit length field.
  static constexpr size_t kMaxLength = 65535;

  packer() : buffer_(kInitialSize, 0) {}
  packer(const packer&) = delete;
  packer& operator=(const packer&) = delete;

  packer& push(bool v) { return push(static_cast<unsigned char>(v ? 1 : 0)); }
  packer& push(char v) { return push_value(v); }
  packer& push(signed char v) { return push_value(v); }
  packer& push(unsigned char v) { return push_value(v); }
  packer& push(short v) { return push_value(v); }
  packer& push(unsigned short v) { return push_value(v); }
  packer& push(int v) { return push_value(v); }
  packer& push(unsigned int v) { return push_value(v); }
  packer& push(long v) { return push_value(v); }
  packer& push(unsigned long v) { return push_value(v); }
  packer& push(long long v) { return push_value(v); }
  packer& push(unsigned long long v) { return push_value(v); }
  packer& push(double v) { return push_value(v); }
  // A u16 byte count, then the bytes.
  packer& push(const std::string& s);
  // The bytes alone, with no count.
  packer& push(const void* data, unsigned long n);
  // A bare pointer would otherwise turn into a one-byte flag.
  packer& push(const char*) = delete;
  packer& push(const void*) = delete;

  // Writes a container's u16 element count; refuses counts above 65535.
  packer& push_count(size_t count);

  // Writes the total length into the first two bytes and makes it the
  // packer's length. False, leaving the length 0, when a write was refused.
  bool seal();

  // What a socket sends after sealing: the first length() bytes of buffer().
  const char* buffer() const { return reinterpret_cast<const char*>(buffer_.data()); }
  uint16_t length() const { return length_; }
  uint16_t position() const { return static_cast<uint16_t>(position_); }
  // Size of the underlying buffer (it grows by four times when a write needs room).
  size_t capacity() const { return buffer_.size(); }
  // Whether a write was refused because the packet would pass 65535 bytes.
  bool overflowed() const { return overflowed_; }

 private:
  template <typename T>
  packer& push_value(T v) {
    static_assert(std::is_arithmetic<T>::value, "primitive values only");
    return push(&v, sizeof(v));
  }
  bool make_room(size_t n);

  std::vector<unsigned char> buffer_;
  uint16_t length_ = 0;
  size_t position_ = 2;
  bool overflowed_ = false;
};

class unpacker {
 public:
  // The bytes stay owned by the caller and must outlive the unpacker. Only the
  // first 65535 bytes are readable: positions and lengths are 16-bit.
  unpacker(const void* data, size_t length)
      : data_(static_cast<const unsigned char*>(data)),
        length_(static_cast<uint16_t>(length > packer::kMaxLength ? packer::kMaxLength : length)) {}

  unpacker& operator>>(bool& v);
  unpacker& operator>>(char& v) { return pop_value(v); }
  unpacker& operator>>(signed char& v) { return pop_value(v); }
  unpacker& operator>>(unsigned char& v) { return pop_value(v); }
  unpacker& operator>>(short& v) { return pop_value(v); }
  unpacker& operator>>(unsigned short& v) { return pop_value(v); }
  unpacker& operator>>(int& v) { return pop_value(v); }
  unpacker& operator>>(unsigned int& v) { return pop_value(v); }
  unpacker& operator>>(long& v) { return pop_value(v); }
  unpacker& operator>>(unsigned long& v) { return pop_value(v); }
  unpacker& operator>>(long long& v) { return pop_value(v); }
  unpacker& operator>>(unsigned long long& v) { return pop_value(v); }
  unpacker& operator>>(double& v) { return pop_value(v); }
  // A u16 byte count, then the bytes; replaces the string's contents.
  unpacker& operator>>(std::string& s);
  std::string pop_string();
  uint8_t pop_uint8() { return pop<uint8_t>(); }
  uint16_t pop_uint16() { return pop<uint16_t>(); }
  uint32_t pop_uint32() { return pop<uint32_t>(); }
  uint64_t pop_uint64() { return pop<uint64_t>(); }
  // Copies the next n bytes (no count); false and a zeroed output when fewer remain.
  bool pop(void* out, unsigned long n);

  // Reads a container's u16 element count. Every element takes at least one
  // byte, so a count larger than the bytes left is a failed read (count 0).
  uint16_t pop_count();

  const char* data() const { return reinterpret_cast<const char*>(data_); }
  uint16_t length() const { return length_; }
  uint16_t position() const { return position_; }
  // Readers move the position directly (a packet is read again from 2 after
  // its header was checked). A position past the end fails the unpacker.
  void set_position(uint16_t position);
  size_t remaining() const { return length_ - position_; }
  bool failed() const { return failed_; }
  bool ok() const { return !failed_; }

 private:
  template <typename T>
  T pop() {
    T v{};
    pop_value(v);
    return v;
  }
  template <typename T>
  unpacker& pop_value(T& v) {
    static_assert(std::is_arithmetic<T>::value, "primitive values only");
    pop(&v, sizeof(v));
    return *this;
  }
  void fail();

  const unsigned char* data_;
  uint16_t length_;
  uint16_t position_ = 0;
  bool failed_ = false;
};

// Primitive values and strings with the stream operators, so that containers
// and records can use one notation for every field.
template <typename T, typename std::enable_if<std::is_arithmetic<T>::value, int>::type = 0>
packer& operator<<(packer& p, T v) {
  return p.push(v);
}
inline packer& operator<<(packer& p, const std::string& s) { return p.push(s); }

// Address records: the IPv4 address as its four octets in network order, then
// the u16 port; the address text, then the vector of u16 ports.
packer& operator<<(packer& p, const address_info_v1& a);
unpacker& operator>>(unpacker& up, address_info_v1& a);
packer& operator<<(packer& p, const address_info_v2& a);
unpacker& operator>>(unpacker& up, address_info_v2& a);

// Containers: a u16 count, then each element by its own writer; sets and maps
// in ascending key order, as the container keeps them. Records of other
// modules provide their own operator<< and operator>>, found by argument lookup.
template <typename T, typename A>
packer& operator<<(packer& p, const std::vector<T, A>& v) {
  p.push_count(v.size());
  for (const auto& e : v) p << e;
  return p;
}
template <typename T, typename C, typename A>
packer& operator<<(packer& p, const std::set<T, C, A>& s) {
  p.push_count(s.size());
  for (const auto& e : s) p << e;
  return p;
}
template <typename K, typename V, typename C, typename A>
packer& operator<<(packer& p, const std::map<K, V, C, A>& m) {
  p.push_count(m.size());
  for (const auto& e : m) p << e.first << e.second;
  return p;
}

// Reads a container's u16 count, then runs |read_one| once per element while
// the unpacker is sound.
template <typename ReadOne>
unpacker& read_elements(unpacker& up, ReadOne read_one) {
  uint16_t count = up.pop_count();
  for (uint16_t i = 0; i < count && up.ok(); ++i) read_one();
  return up;
}

// Readers append to what the container holds; a set or map keeps the first of
// two equal keys. A failed element read ends the container and is not kept.
template <typename T, typename A>
unpacker& operator>>(unpacker& up, std::vector<T, A>& v) {
  return read_elements(up, [&] {
    T e{};
    if ((up >> e).ok()) v.push_back(std::move(e));
  });
}
template <typename T, typename C, typename A>
unpacker& operator>>(unpacker& up, std::set<T, C, A>& s) {
  return read_elements(up, [&] {
    T e{};
    if ((up >> e).ok()) s.insert(std::move(e));
  });
}
template <typename K, typename V, typename C, typename A>
unpacker& operator>>(unpacker& up, std::map<K, V, C, A>& m) {
  return read_elements(up, [&] {
    K k{};
    V v{};
    if ((up >> k >> v).ok()) m.emplace(std::move(k), std::move(v));
  });
}

}  // namespace commons
}  // namespace tavix
