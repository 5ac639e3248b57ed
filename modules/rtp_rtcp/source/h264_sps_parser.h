// Reads the picture size from an H.264 sequence parameter set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TavixRTC {

class H264SpsParser {
 public:
  // |sps| starts behind the NAL header byte; it is borrowed until Parse.
  H264SpsParser(const uint8_t* sps, size_t byte_length);

  // False for a set that ends early, uses scaling lists, or whose size does
  // not come out between 1 and 65535.
  bool Parse();
  uint16_t width() const { return width_; }
  uint16_t height() const { return height_; }

 private:
  const uint8_t* const sps_;
  const size_t byte_length_;
  uint16_t width_;
  uint16_t height_;
};

}  // namespace TavixRTC
