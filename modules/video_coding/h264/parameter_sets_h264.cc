/*
 * Turns H.264 sequence and picture parameter sets from coded bits into plain structs, writes
 * sequence sets back, and bounds the values that later serve as indexes, shifts or sizes. A set
 * reads through the bit cursor of the NAL unit object it was given, so that unit must hold the
 * stripped payload before InterpretSps or InterpretPps runs. The failed flag of the cursor is
 * tested after groups of reads, which relies on it staying set. An SPS reads its VUI part, which
 * reads the HRD parts; a PPS asks the parser for the SPS it names.
 */
#include "modules/video_coding/h264/parameter_sets_h264.h"

#include "modules/rtp_rtcp/source/h264_sps_parser.h"
#include "modules/video_coding/h264/h264_trace.h"
#include "modules/video_coding/h264/parser_h264.h"

// A raster position is 4 x row + column. Entry 2 is 4, so the third coded value belongs to row 1,
// column 0.
const uint8_t ZZ_SCAN[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

// The same with 8 columns to a row: entry 2 is 8, again row 1, column 0. Each position from 0 to
// 63 has to occur exactly once, or one list entry would be written twice and another not at all.
const uint8_t ZZ_SCAN8[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

typedef VlcH264 V;

// Traces and yields the result in one expression, so a range check can end in a single return. The
// place number tells the checks apart in the trace; give a new check a number of its own.
int Damaged(const char* what, int place) {
  H264Trace(kH264TraceDebug, "%s out of range. (%d)", what, place);
  return kH264Damaged;
}

// Used when the payload ended before the syntax did. The test of bs.failed has to come before a
// value just read is used as an index, shift or count, because after a failed read the value means
// nothing.
int ReadFailed(int place) {
  H264Trace(kH264TraceDebug, "%s exceeds bitcount. (%d)", "GetBits", place);
  return kH264Damaged;
}

// Lists 0-5 are 4x4, the others 8x8; shared by the SPS and PPS readers.
template <typename Sets>
void ReadScalingMatrix(BitstreamH264& bs, Sets& s, uint32_t* present_flags, int count) {
  // A present flag of 0 leaves the list and its default mark as Reset left them. Flag 6 belongs to
  // the first 8x8 list, hence i - 6 below. A failed cursor only ends the loop; the callers test
  // bs.failed afterwards and report it.
  for (int i = 0; i < count && !bs.failed; ++i) {
    present_flags[i] = V::ReadU1(bs);
    if (!present_flags[i]) continue;
    if (i < 6) {
      ReadScalingList(bs, s.scaling_list_4x4[i], 16, &s.use_default_scaling_matrix_4x4[i]);
    } else {
      ReadScalingList(bs, s.scaling_list_8x8[i - 6], 64, &s.use_default_scaling_matrix_8x8[i - 6]);
    }
  }
}

// Mirrors ReadScalingMatrix. The count is not coded in the stream, so the caller has to pass the
// one that the reader will work out from the chroma format.
template <typename Sets>
void WriteScalingMatrix(BitstreamH264& bs, const Sets& s, const uint32_t* present_flags,
                        int count) {
  for (int i = 0; i < count; ++i) {
    V::WriteU1(bs, present_flags[i] != 0);
    if (!present_flags[i]) continue;
    if (i < 6) {
      WriteScalingList(bs, s.scaling_list_4x4[i], 16, s.use_default_scaling_matrix_4x4[i]);
    } else {
      WriteScalingList(bs, s.scaling_list_8x8[i - 6], 64, s.use_default_scaling_matrix_8x8[i - 6]);
    }
  }
}

// The profile decides which fields follow, so InterpretSps and WriteSps both stop at a number
// outside this list before they handle any other field.
bool IsSupportedProfile(uint32_t profile) {
  switch (profile) {
    case 66: case 77: case 88: case 100: case 110: case 122: case 244: case 44:
      return true;
    default:
      return false;
  }
}

// InterpretSps and WriteSps must get the same answer here, or the fields after level and id would
// be read at the wrong bit. Profiles 66, 77 and 88 carry no chroma format, bit depth or scaling
// matrix.
bool HasHighProfileFields(uint32_t profile) {
  return profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44;
}

}  // namespace

// Each coded value is a difference to the one before, starting from 8. Once a result is 0, no more
// differences are read and the last value fills the rest of the list. Deltas 8, 4, -20 give 16, 20
// and then 0, so every entry from the third on is 20. The size must be 16 or 64, as it also picks
// the scan.
void ReadScalingList(BitstreamH264& bs, int32_t* list, int size, bool* use_default) {
  const uint8_t* scan = size == 16 ? ZZ_SCAN : ZZ_SCAN8;
  int64_t last_scale = 8;
  int64_t next_scale = 8;
  for (int j = 0; j < size; ++j) {
    if (next_scale != 0) {
      int64_t delta = V::ReadSeV(bs);
      // The remainder in C++ takes the sign of the dividend, so 256 is added before the second
      // one: 8 with a delta of -10 gives -2 and ends as 254.
      next_scale = ((last_scale + delta) % 256 + 256) % 256;
      // A 0 in first place selects the default list, and the list itself is then filled with 8.
      // The flag is set here but not cleared, so the caller has to start from a reset set.
      if (j == 0 && next_scale == 0) *use_default = true;
    }
    int64_t value = next_scale == 0 ? last_scale : next_scale;
    list[scan[j]] = static_cast<int32_t>(value);
    last_scale = value;
  }
}

// Writes a delta for each entry and does not shorten a run of equal values at the end, so the
// output may be longer than the list once read, yet it reads back the same. The values must lie in
// 1 to 255, as ReadScalingList leaves them, because the reader takes a 0 as the end of the deltas.
void WriteScalingList(BitstreamH264& bs, const int32_t* list, int size, bool use_default) {
  // Brings a difference into -128 to 127 without changing it modulo 256. From 250 to 4 the
  // difference -246 becomes 10, and the reader gets back (250 + 10) % 256 = 4.
  auto wrap = [](int64_t delta) {
    return static_cast<int32_t>(((delta + 128) % 256 + 256) % 256 - 128);
  };
  if (use_default) {
    // The reader starts at 8, so a first delta of -8 gives the 0 that selects the default list.
    // The stored values are not needed then.
    V::WriteSeV(bs, wrap(0 - 8));
    return;
  }
  const uint8_t* scan = size == 16 ? ZZ_SCAN : ZZ_SCAN8;
  int64_t previous = 8;
  for (int j = 0; j < size; ++j) {
    int64_t value = list[scan[j]];
    V::WriteSeV(bs, wrap(value - previous));
    previous = value;
  }
}

int HrdH264::ReadHrdParameters(BitstreamH264& bs) {
  cpb_cnt_minus1 = V::ReadUeV(bs);
  if (bs.failed) return ReadFailed(30);
  // The count bounds the three arrays filled below, so it is checked before the loop. The loop
  // includes cpb_cnt_minus1 itself: 31 fills all 32 entries, and 32 is already refused.
  if (cpb_cnt_minus1 >= static_cast<uint32_t>(kMaxCpbCount)) return Damaged("cpb_cnt_minus1", 31);
  bit_rate_scale = V::ReadUV(bs, 4);
  cpb_size_scale = V::ReadUV(bs, 4);
  for (uint32_t i = 0; i <= cpb_cnt_minus1 && !bs.failed; ++i) {
    bit_rate_value_minus1[i] = V::ReadUeV(bs);
    cpb_size_value_minus1[i] = V::ReadUeV(bs);
    cbr_flag[i] = V::ReadU1(bs);
  }
  initial_cpb_removal_delay_length_minus1 = V::ReadUV(bs, 5);
  cpb_removal_delay_length_minus1 = V::ReadUV(bs, 5);
  dpb_output_delay_length_minus1 = V::ReadUV(bs, 5);
  time_offset_length = V::ReadUV(bs, 5);
  // One test covers the loop and the four lengths, none of which is used as an index here.
  return bs.failed ? ReadFailed(32) : kH264Ok;
}

// Nothing in the stream names a field, so the order and the bit widths have to match
// ReadHrdParameters exactly.
void HrdH264::WriteHrdParameters(BitstreamH264& bs) const {
  V::WriteUeV(bs, cpb_cnt_minus1);
  V::WriteUV(bs, 4, bit_rate_scale);
  V::WriteUV(bs, 4, cpb_size_scale);
  for (uint32_t i = 0; i <= cpb_cnt_minus1 && i < static_cast<uint32_t>(kMaxCpbCount); ++i) {
    V::WriteUeV(bs, bit_rate_value_minus1[i]);
    V::WriteUeV(bs, cpb_size_value_minus1[i]);
    V::WriteU1(bs, cbr_flag[i] != 0);
  }
  V::WriteUV(bs, 5, initial_cpb_removal_delay_length_minus1);
  V::WriteUV(bs, 5, cpb_removal_delay_length_minus1);
  V::WriteUV(bs, 5, dpb_output_delay_length_minus1);
  V::WriteUV(bs, 5, time_offset_length);
}

// Each present flag tells whether the fields behind it are coded. Where it is 0 they keep their
// earlier values, which after SpsH264::Reset are the defaults in the struct, such as 5 for
// video_format and 2 for the colour fields.
int VuiH264::ReadVui(BitstreamH264& bs, bool present) {
  if (!present) return kH264Ok;
  aspect_ratio_info_present_flag = V::ReadU1(bs);
  if (aspect_ratio_info_present_flag) {
    aspect_ratio_idc = V::ReadUV(bs, 8);
    // 255 means that the sample aspect ratio is given explicitly; for the other codes no width and
    // height follow.
    if (aspect_ratio_idc == 255) {
      sar_width = V::ReadUV(bs, 16);
      sar_height = V::ReadUV(bs, 16);
    }
  }
  overscan_info_present_flag = V::ReadU1(bs);
  if (overscan_info_present_flag) overscan_appropriate_flag = V::ReadU1(bs);
  video_signal_type_present_flag = V::ReadU1(bs);
  if (video_signal_type_present_flag) {
    video_format = V::ReadUV(bs, 3);
    video_full_range_flag = V::ReadU1(bs);
    colour_description_present_flag = V::ReadU1(bs);
    if (colour_description_present_flag) {
      colour_primaries = V::ReadUV(bs, 8);
      transfer_characteristics = V::ReadUV(bs, 8);
      matrix_coefficients = V::ReadUV(bs, 8);
    }
  }
  chroma_loc_info_present_flag = V::ReadU1(bs);
  if (chroma_loc_info_present_flag) {
    chroma_sample_loc_type_top_field = V::ReadUeV(bs);
    chroma_sample_loc_type_bottom_field = V::ReadUeV(bs);
  }
  timing_info_present_flag = V::ReadU1(bs);
  if (timing_info_present_flag) {
    num_units_in_tick = V::ReadUV(bs, 32);
    time_scale = V::ReadUV(bs, 32);
    fixed_frame_rate_flag = V::ReadU1(bs);
  }
  // Tested before the HRD parts, so that a payload that ended earlier is reported from here and
  // not as a damaged HRD.
  if (bs.failed) return ReadFailed(40);
  nal_hrd_parameters_present_flag = V::ReadU1(bs);
  if (nal_hrd_parameters_present_flag) {
    int result = nal_hrd.ReadHrdParameters(bs);
    if (result != kH264Ok) return result;
  }
  vcl_hrd_parameters_present_flag = V::ReadU1(bs);
  if (vcl_hrd_parameters_present_flag) {
    int result = vcl_hrd.ReadHrdParameters(bs);
    if (result != kH264Ok) return result;
  }
  // The flag is coded once for both HRD sets, and only if at least one of them is there. Reading
  // it without this condition would shift every later field by one bit.
  if (nal_hrd_parameters_present_flag || vcl_hrd_parameters_present_flag) {
    low_delay_hrd_flag = V::ReadU1(bs);
  }
  pic_struct_present_flag = V::ReadU1(bs);
  bitstream_restriction_flag = V::ReadU1(bs);
  if (bitstream_restriction_flag) {
    motion_vectors_over_pic_boundaries_flag = V::ReadU1(bs);
    max_bytes_per_pic_denom = V::ReadUeV(bs);
    max_bits_per_mb_denom = V::ReadUeV(bs);
    log2_max_mv_length_horizontal = V::ReadUeV(bs);
    log2_max_mv_length_vertical = V::ReadUeV(bs);
    // ParserH264::IsDecodable passes this value on as last_max_num_reorder_frames. It stays 0 when
    // the stream has no restriction part.
    max_num_reorder_frames = V::ReadUeV(bs);
    max_dec_frame_buffering = V::ReadUeV(bs);
  }
  return bs.failed ? ReadFailed(41) : kH264Ok;
}

// Tests the same flags in the same order as ReadVui. A field added to one of the two has to be
// added to the other at the same place.
void VuiH264::WriteVui(BitstreamH264& bs, bool present) const {
  if (!present) return;
  V::WriteU1(bs, aspect_ratio_info_present_flag);
  if (aspect_ratio_info_present_flag) {
    V::WriteUV(bs, 8, aspect_ratio_idc);
    if (aspect_ratio_idc == 255) {
      V::WriteUV(bs, 16, sar_width);
      V::WriteUV(bs, 16, sar_height);
    }
  }
  V::WriteU1(bs, overscan_info_present_flag);
  if (overscan_info_present_flag) V::WriteU1(bs, overscan_appropriate_flag);
  V::WriteU1(bs, video_signal_type_present_flag);
  if (video_signal_type_present_flag) {
    V::WriteUV(bs, 3, video_format);
    V::WriteU1(bs, video_full_range_flag);
    V::WriteU1(bs, colour_description_present_flag);
    if (colour_description_present_flag) {
      V::WriteUV(bs, 8, colour_primaries);
      V::WriteUV(bs, 8, transfer_characteristics);
      V::WriteUV(bs, 8, matrix_coefficients);
    }
  }
  V::WriteU1(bs, chroma_loc_info_present_flag);
  if (chroma_loc_info_present_flag) {
    V::WriteUeV(bs, chroma_sample_loc_type_top_field);
    V::WriteUeV(bs, chroma_sample_loc_type_bottom_field);
  }
  V::WriteU1(bs, timing_info_present_flag);
  if (timing_info_present_flag) {
    V::WriteUV(bs, 32, num_units_in_tick);
    V::WriteUV(bs, 32, time_scale);
    V::WriteU1(bs, fixed_frame_rate_flag);
  }
  V::WriteU1(bs, nal_hrd_parameters_present_flag);
  if (nal_hrd_parameters_present_flag) nal_hrd.WriteHrdParameters(bs);
  V::WriteU1(bs, vcl_hrd_parameters_present_flag);
  if (vcl_hrd_parameters_present_flag) vcl_hrd.WriteHrdParameters(bs);
  if (nal_hrd_parameters_present_flag || vcl_hrd_parameters_present_flag) {
    V::WriteU1(bs, low_delay_hrd_flag);
  }
  V::WriteU1(bs, pic_struct_present_flag);
  V::WriteU1(bs, bitstream_restriction_flag);
  if (bitstream_restriction_flag) {
    V::WriteU1(bs, motion_vectors_over_pic_boundaries_flag);
    V::WriteUeV(bs, max_bytes_per_pic_denom);
    V::WriteUeV(bs, max_bits_per_mb_denom);
    V::WriteUeV(bs, log2_max_mv_length_horizontal);
    V::WriteUeV(bs, log2_max_mv_length_vertical);
    V::WriteUeV(bs, max_num_reorder_frames);
    V::WriteUeV(bs, max_dec_frame_buffering);
  }
}

// Clears the set first, so a failure part way leaves no values of an earlier set behind and valid
// stays false. The fields are taken strictly in coded order, since each one starts where the last
// one ended.
int SpsH264::InterpretSps() {
  BitstreamH264& bs = *nalu_->bitstream;
  Reset();
  if (bs.data.empty()) {
    H264Trace(kH264TraceDebug, "Stream buffer allocation failed (%d)", 50);
    return kH264Error;
  }
  profile_idc = V::ReadUV(bs, 8);
  if (!IsSupportedProfile(profile_idc)) {
    H264Trace(kH264TraceDebug, "Profile is not supported %d. (%d)", profile_idc, 51);
    return kH264Error;
  }
  constraint_set0_flag = V::ReadU1(bs);
  constraint_set1_flag = V::ReadU1(bs);
  constraint_set2_flag = V::ReadU1(bs);
  constraint_set3_flag = V::ReadU1(bs);
  reserved_zero_4bits = V::ReadUV(bs, 4);
  level_idc = V::ReadUV(bs, 8);
  seq_parameter_set_id = V::ReadUeV(bs);
  if (bs.failed) return ReadFailed(52);
  // ParserH264::StoreParameterSet uses the id as a table index without another test, so the bound
  // has to be enforced here.
  if (seq_parameter_set_id >= static_cast<uint32_t>(ParserH264::kMaxSps)) {
    return Damaged("seq_parameter_set_id", 53);
  }
  // Profiles without this field mean 4:2:0, which is format 1; the reset value 0 would mean
  // monochrome. The high profiles overwrite it below.
  chroma_format_idc = 1;
  if (HasHighProfileFields(profile_idc)) {
    chroma_format_idc = V::ReadUeV(bs);
    if (bs.failed) return ReadFailed(54);
    if (chroma_format_idc > 3) return Damaged("chroma_format_idc", 55);
    if (chroma_format_idc == 3) separate_colour_plane_flag = V::ReadU1(bs);
    bit_depth_luma_minus8 = V::ReadUeV(bs);
    bit_depth_chroma_minus8 = V::ReadUeV(bs);
    if (bs.failed) return ReadFailed(56);
    // The fields count bits above 8, so depths up to 16 pass.
    if (bit_depth_luma_minus8 > 8 || bit_depth_chroma_minus8 > 8) {
      H264Trace(kH264TraceDebug, "Unsupported bit depth. (%d)", 57);
      return kH264Error;
    }
    qpprime_y_zero_transform_bypass_flag = V::ReadU1(bs);
    seq_scaling_matrix_present_flag = V::ReadU1(bs);
    if (seq_scaling_matrix_present_flag) {
      // There are six 4x4 lists, followed by two 8x8 lists or, for 4:4:4, six: 8 or 12 flags in
      // all.
      ReadScalingMatrix(bs, *this, seq_scaling_list_present_flag, chroma_format_idc == 3 ? 12 : 8);
    }
  }
  log2_max_frame_num_minus4 = V::ReadUeV(bs);
  if (bs.failed) return ReadFailed(58);
  // Keeps the shift below within range: 0 gives 16 and 12 gives 65536. The reference model takes
  // remainders by max_frame_num, which therefore must not be 0 in a stored set.
  if (log2_max_frame_num_minus4 > 12) return Damaged("log2_max_frame_num_minus4", 59);
  max_frame_num = 1u << (log2_max_frame_num_minus4 + 4);
  pic_order_cnt_type = V::ReadUeV(bs);
  if (bs.failed) return ReadFailed(60);
  if (pic_order_cnt_type > 2) return Damaged("pic_order_cnt_type", 61);
  if (pic_order_cnt_type == 0) {
    log2_max_pic_order_cnt_lsb_minus4 = V::ReadUeV(bs);
    if (bs.failed) return ReadFailed(62);
    // ParserH264::DecodePoc shifts 1 by this value plus 4, so the same bound of 16 bits applies.
    if (log2_max_pic_order_cnt_lsb_minus4 > 12) {
      return Damaged("log2_max_pic_order_cnt_lsb_minus4", 63);
    }
  } else if (pic_order_cnt_type == 1) {
    delta_pic_order_always_zero_flag = V::ReadU1(bs);
    offset_for_non_ref_pic = V::ReadSeV(bs);
    offset_for_top_to_bottom_field = V::ReadSeV(bs);
    num_ref_frames_in_pic_order_cnt_cycle = V::ReadUeV(bs);
    if (bs.failed) return ReadFailed(64);
    // offset_for_ref_frame has 256 entries, and the loop below uses the count as its limit.
    if (num_ref_frames_in_pic_order_cnt_cycle > 255) {
      return Damaged("num_ref_frames_in_pic_order_cnt_cycle", 65);
    }
    for (uint32_t i = 0; i < num_ref_frames_in_pic_order_cnt_cycle && !bs.failed; ++i) {
      offset_for_ref_frame[i] = V::ReadSeV(bs);
    }
  }
  max_num_ref_frames = V::ReadUeV(bs);
  gaps_in_frame_num_value_allowed_flag = V::ReadU1(bs);
  if (bs.failed) return ReadFailed(66);
  if (max_num_ref_frames > 16) return Damaged("max_num_ref_frames", 67);
  // Gaps get a result of their own, since ParserH264::IsDecodable treats kH264Unsupported
  // differently from damage.
  if (gaps_in_frame_num_value_allowed_flag) {
    H264Trace(kH264TraceDebug, "Gap Allow is not supported. (%d)", 68);
    return kH264Unsupported;
  }
  pic_width_in_mbs_minus1 = V::ReadUeV(bs);
  pic_height_in_map_units_minus1 = V::ReadUeV(bs);
  frame_mbs_only_flag = V::ReadU1(bs);
  if (!frame_mbs_only_flag) mb_adaptive_frame_field_flag = V::ReadU1(bs);
  direct_8x8_inference_flag = V::ReadU1(bs);
  frame_cropping_flag = V::ReadU1(bs);
  if (frame_cropping_flag) {
    frame_crop_left_offset = V::ReadUeV(bs);
    frame_crop_right_offset = V::ReadUeV(bs);
    frame_crop_top_offset = V::ReadUeV(bs);
    frame_crop_bottom_offset = V::ReadUeV(bs);
  }
  if (bs.failed) return ReadFailed(69);
  // Both values are one less than the count, so at most 1055 macroblocks pass. That is 16 x 1055 =
  // 16880 samples, or 33760 where the height is doubled for fields, and the casts to 32 bits below
  // lose nothing.
  if (pic_width_in_mbs_minus1 >= kMaxSizeInMbs || pic_height_in_map_units_minus1 >= kMaxSizeInMbs) {
    return Damaged("picture size", 70);
  }
  // The crop offsets count in units of the chroma subsampling, doubled
  // vertically for a stream that may code its pictures as fields.
  const TavixRTC::H264CropUnits unit = TavixRTC::H264CropUnitsFor(
      chroma_format_idc, separate_colour_plane_flag != 0, frame_mbs_only_flag != 0);
  // Worked out in 64 bits because the crop offsets are unchecked 32-bit values whose sum times the
  // unit may not fit in 32. For 4:2:0 frames of 120 x 68 macroblocks with a bottom offset of 4,
  // the height is 1088 - 2 x 4 = 1080.
  int64_t coded_width = 16 * (static_cast<int64_t>(pic_width_in_mbs_minus1) + 1);
  int64_t coded_height =
      16 * (static_cast<int64_t>(pic_height_in_map_units_minus1) + 1) * (2 - frame_mbs_only_flag);
  int64_t shown_width = coded_width - unit.x * (static_cast<int64_t>(frame_crop_left_offset) +
                                                frame_crop_right_offset);
  int64_t shown_height = coded_height - unit.y * (static_cast<int64_t>(frame_crop_top_offset) +
                                                  frame_crop_bottom_offset);
  // A crop that leaves no column or no row is damage. A stored set therefore has a size above 0,
  // and ParserH264 can use 0 for "no size yet".
  if (shown_width <= 0 || shown_height <= 0) return Damaged("frame crop", 71);
  width = static_cast<int32_t>(shown_width);
  height = static_cast<int32_t>(shown_height);
  vui_parameters_present_flag = V::ReadU1(bs);
  if (bs.failed) return ReadFailed(72);
  int result = vui.ReadVui(bs, vui_parameters_present_flag != 0);
  if (result != kH264Ok) return result;
  // Set as the last step, after the VUI part has been read too, so each earlier return leaves the
  // set invalid.
  valid = true;
  return kH264Ok;
}

// Overwrites the header fields and the payload of the NAL unit object this set shares with its
// other users, so whatever was read into that unit must be finished with. The fields go out in the
// order in which InterpretSps reads them.
int SpsH264::WriteSps() {
  nalu_->nal_unit_type = 7;
  nalu_->nal_ref_idc = 3;
  BitstreamH264& bs = *nalu_->bitstream;
  bs.Clear();
  // The payload has just been cleared. A later failure return leaves it partly written, so the
  // result has to be checked before the unit is written out.
  if (!IsSupportedProfile(profile_idc)) {
    H264Trace(kH264TraceDebug, "Profile is not supported %d. (%d)", profile_idc, 80);
    return kH264Error;
  }
  V::WriteUV(bs, 8, profile_idc);
  V::WriteU1(bs, constraint_set0_flag);
  V::WriteU1(bs, constraint_set1_flag);
  V::WriteU1(bs, constraint_set2_flag);
  V::WriteU1(bs, constraint_set3_flag);
  V::WriteUV(bs, 4, reserved_zero_4bits);
  V::WriteUV(bs, 8, level_idc);
  V::WriteUeV(bs, seq_parameter_set_id);
  if (HasHighProfileFields(profile_idc)) {
    V::WriteUeV(bs, chroma_format_idc);
    if (chroma_format_idc == 3) V::WriteU1(bs, separate_colour_plane_flag);
    if (bit_depth_luma_minus8 > 8 || bit_depth_chroma_minus8 > 8) {
      H264Trace(kH264TraceDebug, "Unsupported bit depth. (%d)", 81);
      return kH264Error;
    }
    V::WriteUeV(bs, bit_depth_luma_minus8);
    V::WriteUeV(bs, bit_depth_chroma_minus8);
    V::WriteU1(bs, qpprime_y_zero_transform_bypass_flag);
    V::WriteU1(bs, seq_scaling_matrix_present_flag);
    if (seq_scaling_matrix_present_flag) {
      WriteScalingMatrix(bs, *this, seq_scaling_list_present_flag, chroma_format_idc == 3 ? 12 : 8);
    }
  }
  V::WriteUeV(bs, log2_max_frame_num_minus4);
  V::WriteUeV(bs, pic_order_cnt_type);
  if (pic_order_cnt_type == 0) {
    V::WriteUeV(bs, log2_max_pic_order_cnt_lsb_minus4);
  } else if (pic_order_cnt_type == 1) {
    V::WriteU1(bs, delta_pic_order_always_zero_flag);
    V::WriteSeV(bs, offset_for_non_ref_pic);
    V::WriteSeV(bs, offset_for_top_to_bottom_field);
    V::WriteUeV(bs, num_ref_frames_in_pic_order_cnt_cycle);
    for (uint32_t i = 0; i < num_ref_frames_in_pic_order_cnt_cycle && i < 256; ++i) {
      V::WriteSeV(bs, offset_for_ref_frame[i]);
    }
  }
  V::WriteUeV(bs, max_num_ref_frames);
  V::WriteU1(bs, gaps_in_frame_num_value_allowed_flag);
  if (gaps_in_frame_num_value_allowed_flag) {
    H264Trace(kH264TraceDebug, "Gap Allow is not supported. (%d)", 82);
    return kH264Unsupported;
  }
  V::WriteUeV(bs, pic_width_in_mbs_minus1);
  V::WriteUeV(bs, pic_height_in_map_units_minus1);
  V::WriteU1(bs, frame_mbs_only_flag);
  if (!frame_mbs_only_flag) V::WriteU1(bs, mb_adaptive_frame_field_flag);
  V::WriteU1(bs, direct_8x8_inference_flag);
  V::WriteU1(bs, frame_cropping_flag);
  if (frame_cropping_flag) {
    V::WriteUeV(bs, frame_crop_left_offset);
    V::WriteUeV(bs, frame_crop_right_offset);
    V::WriteUeV(bs, frame_crop_top_offset);
    V::WriteUeV(bs, frame_crop_bottom_offset);
  }
  V::WriteU1(bs, vui_parameters_present_flag);
  vui.WriteVui(bs, vui_parameters_present_flag != 0);
  return kH264Ok;
}

// Assigns only the syntax part, so this object keeps its own NAL unit link. A null source or the
// object itself changes nothing.
void SpsH264::Copy(const std::shared_ptr<SpsH264>& other) {
  if (other && other.get() != this) static_cast<SpsSyntaxH264&>(*this) = *other;
}

// Replaces the right crop so that target_width columns remain, counting two columns per offset
// unit. With 80 macroblocks (1280 columns), a left offset of 2 and a target of 1272, 1280 - 1272 -
// 4 = 4 columns are left over and the right offset becomes 2. Only the fields change; WriteSps has
// to follow for the stream to show it.
void SpsH264::SetWdith(int target_width) {
  int64_t difference = 16 * (static_cast<int64_t>(pic_width_in_mbs_minus1) + 1) - target_width -
                       2 * static_cast<int64_t>(frame_crop_left_offset);
  if (target_width <= 0 || difference < 0) return;  // cropping cannot widen a picture
  width = target_width;
  frame_crop_right_offset = static_cast<uint32_t>(difference / 2);
  // Without the flag WriteSps would leave out the offsets. A flag that is already set stays set,
  // as the other three offsets may still need it.
  if (difference > 1) frame_cropping_flag = 1;
}

// Clears the set first and sets valid last, as InterpretSps does. The SPS named here should be
// stored before this runs, because its chroma format decides how many scaling lists are read near
// the end.
int PpsH264::InterpretPps() {
  BitstreamH264& bs = *nalu_->bitstream;
  Reset();
  if (bs.data.empty()) {
    H264Trace(kH264TraceDebug, "Stream buffer allocation failed. (%d)", 90);
    return kH264Error;
  }
  pic_parameter_set_id = V::ReadUeV(bs);
  seq_parameter_set_id = V::ReadUeV(bs);
  if (bs.failed) return ReadFailed(91);
  if (pic_parameter_set_id >= static_cast<uint32_t>(ParserH264::kMaxPps)) {
    return Damaged("pic_parameter_set_id", 92);
  }
  // Only the range is checked: the SPS need not be stored yet.
  if (seq_parameter_set_id >= static_cast<uint32_t>(ParserH264::kMaxSps)) {
    return Damaged("seq_parameter_set_id", 93);
  }
  entropy_coding_mode_flag = V::ReadU1(bs);
  bottom_field_pic_order_in_frame_present_flag = V::ReadU1(bs);
  num_slice_groups_minus1 = V::ReadUeV(bs);
  if (bs.failed) return ReadFailed(94);
  // The arrays hold eight groups and the loop for map type 0 includes num_slice_groups_minus1
  // itself, so 7 is the highest value that fits.
  if (num_slice_groups_minus1 >= static_cast<uint32_t>(kMaxSliceGroups)) {
    return Damaged("num_slice_groups_minus1", 95);
  }
  if (num_slice_groups_minus1 > 0) {
    slice_group_map_type = V::ReadUeV(bs);
    if (bs.failed) return ReadFailed(96);
    if (slice_group_map_type > 6) return Damaged("slice_group_map_type", 97);
    if (slice_group_map_type == 0) {
      for (uint32_t i = 0; i <= num_slice_groups_minus1; ++i) run_length_minus1[i] = V::ReadUeV(bs);
    } else if (slice_group_map_type == 2) {
      // One rectangle fewer than there are groups: the last group takes the map units that no
      // rectangle covers.
      for (uint32_t i = 0; i < num_slice_groups_minus1; ++i) {
        top_left[i] = V::ReadUeV(bs);
        bottom_right[i] = V::ReadUeV(bs);
      }
    } else if (slice_group_map_type >= 3 && slice_group_map_type <= 5) {
      slice_group_change_direction_flag = V::ReadU1(bs);
      slice_group_change_rate_minus1 = V::ReadUeV(bs);
    } else if (slice_group_map_type == 6) {
      pic_size_in_map_units_minus1 = V::ReadUeV(bs);
      if (bs.failed) return ReadFailed(98);
      // The bits needed to number the groups: 1 for two groups, 2 for three or four, 3 for five to
      // eight.
      int bits = num_slice_groups_minus1 + 1 > 4 ? 3 : (num_slice_groups_minus1 + 1 > 2 ? 2 : 1);
      // Every id takes bits of the payload: a count the payload cannot hold
      // is damage, not a reason to allocate.
      if ((static_cast<int64_t>(pic_size_in_map_units_minus1) + 1) * bits > bs.BitsLeft()) {
        return Damaged("pic_size_in_map_units_minus1", 99);
      }
      slice_group_id.resize(static_cast<size_t>(pic_size_in_map_units_minus1) + 1);
      for (uint8_t& id : slice_group_id) id = static_cast<uint8_t>(V::ReadUV(bs, bits));
    }
  }
  num_ref_idx_l0_default_active_minus1 = V::ReadUeV(bs);
  num_ref_idx_l1_default_active_minus1 = V::ReadUeV(bs);
  weighted_pred_flag = V::ReadU1(bs);
  weighted_bipred_idc = V::ReadUV(bs, 2);
  pic_init_qp_minus26 = V::ReadSeV(bs);
  pic_init_qs_minus26 = V::ReadSeV(bs);
  chroma_qp_index_offset = V::ReadSeV(bs);
  deblocking_filter_control_present_flag = V::ReadU1(bs);
  constrained_intra_pred_flag = V::ReadU1(bs);
  redundant_pic_cnt_present_flag = V::ReadU1(bs);
  if (bs.failed) return ReadFailed(100);
  if (num_ref_idx_l0_default_active_minus1 > 31 || num_ref_idx_l1_default_active_minus1 > 31) {
    return Damaged("num_ref_idx_default_active_minus1", 101);
  }
  // Quantiser ranges of the deepest supported bit depth (16 bits).
  if (pic_init_qp_minus26 < -74 || pic_init_qp_minus26 > 25 || pic_init_qs_minus26 < -26 ||
      pic_init_qs_minus26 > 25 || chroma_qp_index_offset < -12 || chroma_qp_index_offset > 12) {
    // The lower bound -74 is -(26 + 6 x 8), six quantiser steps for each of the 8 bits above a
    // depth of 8. The QS value has no such extension and stops at -26.
    return Damaged("quantiser", 103);
  }
  // The rest is optional, and a PPS may end here. The question has to be asked at exactly this
  // point, since whether data remains depends on the cursor position.
  if (VlcH264::MoreRbspData(bs)) {
    transform_8x8_mode_flag = V::ReadU1(bs);
    pic_scaling_matrix_present_flag = V::ReadU1(bs);
    if (pic_scaling_matrix_present_flag) {
      // The count depends on the chroma format of the referenced SPS; one not
      // stored yet is taken as 4:2:0, the only format that is decoded.
      const SpsH264* sps = parser_ ? parser_->GetStoredSps(seq_parameter_set_id) : nullptr;
      uint32_t chroma = sps ? sps->chroma_format_idc : 1;
      // The six 4x4 flags are there in any case, the 8x8 ones only with the 8x8 transform: 6
      // without it, 8 with it, 12 with it in 4:4:4. A wrong count would misplace the offset read
      // next.
      int count = 6 + (chroma == 3 ? 6 : 2) * static_cast<int>(transform_8x8_mode_flag);
      ReadScalingMatrix(bs, *this, pic_scaling_list_present_flag, count);
    }
    second_chroma_qp_index_offset = V::ReadSeV(bs);
    if (second_chroma_qp_index_offset < -12 || second_chroma_qp_index_offset > 12) {
      return Damaged("second_chroma_qp_index_offset", 104);
    }
  } else {
    // Without the optional part the second chroma component uses the offset of the first, so
    // readers of this field need no special case.
    second_chroma_qp_index_offset = chroma_qp_index_offset;
  }
  if (bs.failed) return ReadFailed(102);
  valid = true;
  return kH264Ok;
}
