/*
 * Writes and reads length-prefixed messages with failures that stick: after one refused write or
 * short read, the later ones fail too, so callers can check once at the end. The packer grows its
 * buffer before copying and fills the two length bytes on sealing; the unpacker checks the bytes
 * left before each read.
 */
#include "sdk/commons/packer.h"

namespace tavix {
namespace commons {

bool packer::make_room(size_t n) {
  if (overflowed_) return false;
  // Compared this way round so that no size, however large, can wrap the sum.
  if (n > kMaxLength - position_) {
    // The flag also refuses later, smaller writes that would fit, so no message continues past a
    // gap.
    overflowed_ = true;
    return false;
  }
  // Growth from 1024 goes through 4096 and 16384 to 65536, which holds the largest packet.
  size_t size = buffer_.size();
  while (size - position_ < n) size *= 4;
  if (size != buffer_.size()) buffer_.resize(size, 0);
  return true;
}

packer& packer::push(const void* data, unsigned long n) {
  if (!make_room(n)) return *this;
  if (n) memcpy(buffer_.data() + position_, data, n);
  position_ += n;
  return *this;
}

packer& packer::push(const std::string& s) {
  // Count and bytes go in together or not at all.
  if (!make_room(2 + s.size())) return *this;
  // In a fresh packer the longest string is 65531 bytes, after two bytes each for length and
  // count.
  push_count(s.size());
  return push(s.data(), s.size());
}

packer& packer::push_count(size_t count) {
  if (count > 0xFFFF) {
    overflowed_ = true;
    return *this;
  }
  return push(static_cast<unsigned short>(count));
}

bool packer::seal() {
  if (overflowed_) {
    length_ = 0;
    return false;
  }
  // make_room keeps position_ within 65535, so the cast loses nothing.
  uint16_t length = static_cast<uint16_t>(position_);
  memcpy(buffer_.data(), &length, sizeof(length));
  length_ = length;
  return true;
}

void unpacker::fail() {
  failed_ = true;
  // Moving to the end makes remaining() zero.
  position_ = length_;
}

bool unpacker::pop(void* out, unsigned long n) {
  if (failed_ || n > remaining()) {
    if (n) memset(out, 0, n);
    fail();
    return false;
  }
  if (n) memcpy(out, data_ + position_, n);
  position_ = static_cast<uint16_t>(position_ + n);
  return true;
}

unpacker& unpacker::operator>>(bool& v) {
  unsigned char byte = 0;
  pop(&byte, 1);
  v = byte != 0;
  return *this;
}

unpacker& unpacker::operator>>(std::string& s) {
  uint16_t count = 0;
  if (!pop(&count, sizeof(count)) || count > remaining()) {
    fail();
    s.clear();
    return *this;
  }
  s.assign(reinterpret_cast<const char*>(data_ + position_), count);
  position_ = static_cast<uint16_t>(position_ + count);
  return *this;
}

std::string unpacker::pop_string() {
  std::string s;
  *this >> s;
  return s;
}

uint16_t unpacker::pop_count() {
  uint16_t count = 0;
  if (!pop(&count, sizeof(count))) return 0;
  if (count > remaining()) {
    fail();
    return 0;
  }
  return count;
}

void unpacker::set_position(uint16_t position) {
  if (position > length_) {
    fail();
    return;
  }
  // Moving back does not clear an earlier failure.
  position_ = position;
}

packer& operator<<(packer& p, const address_info_v1& a) { return p << a.ip << a.port; }

unpacker& operator>>(unpacker& up, address_info_v1& a) { return up >> a.ip >> a.port; }

packer& operator<<(packer& p, const address_info_v2& a) { return p << a.ip << a.ports; }

unpacker& operator>>(unpacker& up, address_info_v2& a) { return up >> a.ip >> a.ports; }

}  // namespace commons
}  // namespace tavix
