// Reads the picture size from an H.264 sequence parameter set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TavixRTC {

// The units, in luma samples, that a sequence parameter set's crop offsets
// count in (ITU-T H.264 7.4.2.1.1): the chroma subsampling of each direction
// (1 without chroma or with separate colour planes), and vertically twice that
// when frame_mbs_only_flag is 0, since a crop line pair is then one line of
// each field.
struct H264CropUnits {
  int x;
  int y;
};
H264CropUnits H264CropUnitsFor(uint32_t chroma_format_idc, bool separate_colour_plane,
                               bool frame_mbs_only);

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
