/*
 * Strips the emulation prevention bytes from a sequence parameter set, then walks its fields in
 * bitstream order up to the macroblock counts and crop offsets, from which it computes the luma
 * picture size. Fields that have no bearing on the size are still read, because variable-length
 * codes leave no other way to find where the next field begins. A failed read ends the parse with
 * false. The width and height are stored only after the range check, so a failed parse leaves them
 * as they were.
 */
#include "modules/rtp_rtcp/source/h264_sps_parser.h"

#include <vector>

#include "system_wrappers/interface/bit_buffer.h"
#include "system_wrappers/interface/logging.h"

// Expands to an unbraced if, so it must stand as a statement of its own in a function returning
// bool; an else written after it would bind to this if.
#define RETURN_FALSE_ON_FAIL(x) \
  if (!(x)) return false

namespace TavixRTC {

namespace {
// The profiles whose sets carry chroma format, bit depths and scaling lists.
bool HasChromaFields(uint32_t profile_idc) {
  // Parse depends on this list to stay in step: with a profile missing here, the chroma fields
  // would be read as the frame number and picture order fields that follow them.
  static const uint32_t kProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134};
  for (uint32_t p : kProfiles) {
    if (p == profile_idc) return true;
  }
  return false;
}
}  // namespace

H264CropUnits H264CropUnitsFor(uint32_t chroma_format_idc, bool separate_colour_plane,
                               bool frame_mbs_only) {
  const int fields = frame_mbs_only ? 1 : 2;
  if (separate_colour_plane || chroma_format_idc == 0) return H264CropUnits{1, fields};
  // 4:2:0 (1) halves both directions, 4:2:2 (2) only the width and 4:4:4 (3) neither. With
  // frame_mbs_only that gives units of 2x2, 2x1 and 1x1; without it 2x4, 2x2 and 1x2.
  const int sub_width = chroma_format_idc == 3 ? 1 : 2;
  const int sub_height = chroma_format_idc == 1 ? 2 : 1;
  return H264CropUnits{sub_width, sub_height * fields};
}

// A null set counts as zero bytes long, so the copy loop in Parse never reads through the pointer.
H264SpsParser::H264SpsParser(const uint8_t* sps, size_t byte_length)
    : sps_(sps), byte_length_(sps != nullptr ? byte_length : 0), width_(0), height_(0) {}

bool H264SpsParser::Parse() {
  // Emulation prevention: every 00 00 03 stands for 00 00.
  std::vector<uint8_t> rbsp;
  rbsp.reserve(byte_length_);
  for (size_t i = 0; i < byte_length_;) {
    // 00 00 03 01 becomes 00 00 01. The index moves past the 03, so zeros behind it start a new
    // run: 00 00 03 00 00 03 gives four zeros. Two zeros at the very end have no third byte to
    // test and are copied as they are.
    if (i + 2 < byte_length_ && sps_[i] == 0 && sps_[i + 1] == 0 && sps_[i + 2] == 3) {
      rbsp.push_back(0);
      rbsp.push_back(0);
      i += 3;
    } else {
      rbsp.push_back(sps_[i++]);
    }
  }
  // The fields must be read from the unescaped bytes: a 03 left in place would shift everything
  // behind it by eight bits.
  BitBuffer parser(rbsp.data(), rbsp.size());
  uint32_t golomb_ignored;
  uint32_t bit_ignored;

  uint32_t profile_idc;
  RETURN_FALSE_ON_FAIL(parser.ReadBits(&profile_idc, 8));
  // constraint_set flags and reserved bits, level_idc.
  RETURN_FALSE_ON_FAIL(parser.ConsumeBytes(2));
  // seq_parameter_set_id.
  RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&golomb_ignored));

  uint32_t chroma_format_idc = 1;  // when absent
  uint32_t separate_colour_plane_flag = 0;
  if (HasChromaFields(profile_idc)) {
    RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&chroma_format_idc));
    if (chroma_format_idc == 3) {
      RETURN_FALSE_ON_FAIL(parser.ReadBits(&separate_colour_plane_flag, 1));
    }
    // bit_depth_luma_minus8, bit_depth_chroma_minus8.
    RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&golomb_ignored));
    RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&golomb_ignored));
    // qpprime_y_zero_transform_bypass_flag.
    RETURN_FALSE_ON_FAIL(parser.ConsumeBits(1));
    uint32_t seq_scaling_matrix_present_flag;
    RETURN_FALSE_ON_FAIL(parser.ReadBits(&seq_scaling_matrix_present_flag, 1));
    if (seq_scaling_matrix_present_flag) {
      // A set with the matrix flag on still parses when each list flag is 0, since an absent list
      // takes just that one bit. The first list present ends the parse, because its body is not
      // decoded and the fields behind it could not be found.
      const int lists = chroma_format_idc == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        uint32_t present;
        RETURN_FALSE_ON_FAIL(parser.ReadBits(&present, 1));
        if (present) {
          LOG(LS_WARNING) << "SPS contains scaling lists, which are unsupported.";
          return false;
        }
      }
    }
  }

  // log2_max_frame_num_minus4.
  RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&golomb_ignored));
  uint32_t pic_order_cnt_type;
  RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&pic_order_cnt_type));
  if (pic_order_cnt_type == 0) {
    // log2_max_pic_order_cnt_lsb_minus4.
    RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&golomb_ignored));
  } else if (pic_order_cnt_type == 1) {
    // delta_pic_order_always_zero_flag, offset_for_non_ref_pic,
    // offset_for_top_to_bottom_field.
    RETURN_FALSE_ON_FAIL(parser.ConsumeBits(1));
    // The standard codes these offsets as signed values, but signed and unsigned Exp-Golomb codes
    // have the same bit layout, so an unsigned read skips them correctly.
    RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&golomb_ignored));
    RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&golomb_ignored));
    uint32_t num_ref_frames_in_pic_order_cnt_cycle;
    RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&num_ref_frames_in_pic_order_cnt_cycle));
    // Each value takes at least one bit, so the count cannot outrun the data.
    for (uint32_t i = 0; i < num_ref_frames_in_pic_order_cnt_cycle; ++i) {
      RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&golomb_ignored));
    }
  }
  // max_num_ref_frames, gaps_in_frame_num_value_allowed_flag.
  RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&golomb_ignored));
  RETURN_FALSE_ON_FAIL(parser.ConsumeBits(1));
  uint32_t pic_width_in_mbs_minus1;
  uint32_t pic_height_in_map_units_minus1;
  RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&pic_width_in_mbs_minus1));
  RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&pic_height_in_map_units_minus1));
  uint32_t frame_mbs_only_flag;
  RETURN_FALSE_ON_FAIL(parser.ReadBits(&frame_mbs_only_flag, 1));
  if (!frame_mbs_only_flag) {
    // mb_adaptive_frame_field_flag.
    RETURN_FALSE_ON_FAIL(parser.ReadBits(&bit_ignored, 1));
  }
  // direct_8x8_inference_flag.
  RETURN_FALSE_ON_FAIL(parser.ConsumeBits(1));
  uint32_t frame_cropping_flag;
  uint32_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
  RETURN_FALSE_ON_FAIL(parser.ReadBits(&frame_cropping_flag, 1));
  if (frame_cropping_flag) {
    RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&crop_left));
    RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&crop_right));
    RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&crop_top));
    RETURN_FALSE_ON_FAIL(parser.ReadExponentialGolomb(&crop_bottom));
  }

  const H264CropUnits unit =
      H264CropUnitsFor(chroma_format_idc, separate_colour_plane_flag != 0, frame_mbs_only_flag != 0);
  // Widened before multiplying: an offset can fill 32 bits, and a unit of up to 4 would overflow
  // them.
  const int64_t left = unit.x * static_cast<int64_t>(crop_left);
  const int64_t right = unit.x * static_cast<int64_t>(crop_right);
  const int64_t top = unit.y * static_cast<int64_t>(crop_top);
  const int64_t bottom = unit.y * static_cast<int64_t>(crop_bottom);
  // For 1920x1080 progressive 4:2:0, a width field of 119 gives 16 * 120 = 1920.
  const int64_t width = 16 * (static_cast<int64_t>(pic_width_in_mbs_minus1) + 1) - left - right;
  // With frame_mbs_only_flag 0 a map unit spans two macroblock rows, hence the factor 2 - flag.
  // Height field 67 with the flag set gives 16 * 1 * 68 = 1088, and crop_bottom 4 in units of 2
  // takes off 8, leaving 1080. Interlaced, 33 gives 16 * 2 * 34 = 1088, and crop_bottom 2 in units
  // of 4 takes off the same 8.
  const int64_t height = 16 * (2 - static_cast<int64_t>(frame_mbs_only_flag)) *
                             (static_cast<int64_t>(pic_height_in_map_units_minus1) + 1) -
                         top - bottom;
  // A size that does not fit the 16-bit results is no picture.
  if (width <= 0 || width > 0xFFFF || height <= 0 || height > 0xFFFF) return false;
  width_ = static_cast<uint16_t>(width);
  height_ = static_cast<uint16_t>(height);
  return true;
}

}  // namespace TavixRTC
