#ifndef MODULES_VIDEO_CODING_H264_PARAMETER_SETS_H264_H_
#define MODULES_VIDEO_CODING_H264_PARAMETER_SETS_H264_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/video_coding/h264/bitstream_h264.h"
#include "modules/video_coding/h264/nalu_h264.h"

class ParserH264;

// Zig-zag scans: coded order of a 4x4 / 8x8 scaling list to raster position.
extern const uint8_t ZZ_SCAN[16];
extern const uint8_t ZZ_SCAN8[64];

// Reads one scaling_list(); the values land in raster order.
void ReadScalingList(BitstreamH264& bs, int32_t* list, int size, bool* use_default);
// Writes a list as deltas in zig-zag order, or the single delta that selects
// the default list.
void WriteScalingList(BitstreamH264& bs, const int32_t* list, int size, bool use_default);

struct HrdH264 {
  static const int kMaxCpbCount = 32;

  uint32_t cpb_cnt_minus1 = 0;
  uint32_t bit_rate_scale = 0;
  uint32_t cpb_size_scale = 0;
  uint32_t bit_rate_value_minus1[kMaxCpbCount] = {};
  uint32_t cpb_size_value_minus1[kMaxCpbCount] = {};
  uint32_t cbr_flag[kMaxCpbCount] = {};
  uint32_t initial_cpb_removal_delay_length_minus1 = 0;
  uint32_t cpb_removal_delay_length_minus1 = 0;
  uint32_t dpb_output_delay_length_minus1 = 0;
  uint32_t time_offset_length = 0;

  void Reset() { *this = HrdH264(); }
  // kH264Ok or kH264Damaged.
  int ReadHrdParameters(BitstreamH264& bs);
  void WriteHrdParameters(BitstreamH264& bs) const;
};

struct VuiH264 {
  uint32_t aspect_ratio_info_present_flag = 0;
  uint32_t aspect_ratio_idc = 0;
  uint32_t sar_width = 0;
  uint32_t sar_height = 0;
  uint32_t overscan_info_present_flag = 0;
  uint32_t overscan_appropriate_flag = 0;
  uint32_t video_signal_type_present_flag = 0;
  uint32_t video_format = 5;
  uint32_t video_full_range_flag = 0;
  uint32_t colour_description_present_flag = 0;
  uint32_t colour_primaries = 2;
  uint32_t transfer_characteristics = 2;
  uint32_t matrix_coefficients = 2;
  uint32_t chroma_loc_info_present_flag = 0;
  uint32_t chroma_sample_loc_type_top_field = 0;
  uint32_t chroma_sample_loc_type_bottom_field = 0;
  uint32_t timing_info_present_flag = 0;
  uint32_t num_units_in_tick = 0;
  uint32_t time_scale = 0;
  uint32_t fixed_frame_rate_flag = 0;
  uint32_t nal_hrd_parameters_present_flag = 0;
  HrdH264 nal_hrd;
  uint32_t vcl_hrd_parameters_present_flag = 0;
  HrdH264 vcl_hrd;
  uint32_t low_delay_hrd_flag = 0;
  uint32_t pic_struct_present_flag = 0;
  uint32_t bitstream_restriction_flag = 0;
  uint32_t motion_vectors_over_pic_boundaries_flag = 0;
  uint32_t max_bytes_per_pic_denom = 0;
  uint32_t max_bits_per_mb_denom = 0;
  uint32_t log2_max_mv_length_horizontal = 0;
  uint32_t log2_max_mv_length_vertical = 0;
  uint32_t max_num_reorder_frames = 0;
  uint32_t max_dec_frame_buffering = 0;

  void Reset() { *this = VuiH264(); }
  // Both do nothing when present is false. ReadVui: kH264Ok or kH264Damaged.
  int ReadVui(BitstreamH264& bs, bool present);
  void WriteVui(BitstreamH264& bs, bool present) const;
};

// The syntax elements of seq_parameter_set_data() and what is derived from
// them; SpsH264 adds the links to the NAL unit it reads from.
struct SpsSyntaxH264 {
  uint32_t profile_idc = 0;
  uint32_t constraint_set0_flag = 0;
  uint32_t constraint_set1_flag = 0;
  uint32_t constraint_set2_flag = 0;
  uint32_t constraint_set3_flag = 0;
  uint32_t reserved_zero_4bits = 0;  // written back as read
  uint32_t level_idc = 0;
  uint32_t seq_parameter_set_id = 0;
  uint32_t chroma_format_idc = 0;
  uint32_t separate_colour_plane_flag = 0;
  uint32_t bit_depth_luma_minus8 = 0;
  uint32_t bit_depth_chroma_minus8 = 0;
  uint32_t qpprime_y_zero_transform_bypass_flag = 0;
  uint32_t seq_scaling_matrix_present_flag = 0;
  uint32_t seq_scaling_list_present_flag[12] = {};
  int32_t scaling_list_4x4[6][16] = {};
  int32_t scaling_list_8x8[6][64] = {};
  bool use_default_scaling_matrix_4x4[6] = {};
  bool use_default_scaling_matrix_8x8[6] = {};
  uint32_t log2_max_frame_num_minus4 = 0;
  uint32_t pic_order_cnt_type = 0;
  uint32_t log2_max_pic_order_cnt_lsb_minus4 = 0;
  uint32_t delta_pic_order_always_zero_flag = 0;
  int32_t offset_for_non_ref_pic = 0;
  int32_t offset_for_top_to_bottom_field = 0;
  uint32_t num_ref_frames_in_pic_order_cnt_cycle = 0;
  int32_t offset_for_ref_frame[256] = {};
  uint32_t max_num_ref_frames = 0;
  uint32_t gaps_in_frame_num_value_allowed_flag = 0;
  uint32_t pic_width_in_mbs_minus1 = 0;
  uint32_t pic_height_in_map_units_minus1 = 0;
  uint32_t frame_mbs_only_flag = 0;
  uint32_t mb_adaptive_frame_field_flag = 0;
  uint32_t direct_8x8_inference_flag = 0;
  uint32_t frame_cropping_flag = 0;
  uint32_t frame_crop_left_offset = 0;
  uint32_t frame_crop_right_offset = 0;
  uint32_t frame_crop_top_offset = 0;
  uint32_t frame_crop_bottom_offset = 0;
  uint32_t vui_parameters_present_flag = 0;
  VuiH264 vui;

  // Derived.
  uint32_t max_frame_num = 0;  // 2^(log2_max_frame_num_minus4 + 4)
  int32_t width = 0;
  int32_t height = 0;
  bool valid = false;
};

class SpsH264 : public SpsSyntaxH264 {
 public:
  // Sizes beyond every level of the standard are taken as damage: no level
  // allows more than Sqrt(8 x 139264) = 1055 macroblocks on either axis.
  static const uint32_t kMaxSizeInMbs = 1055;

  explicit SpsH264(std::shared_ptr<NaluH264> nalu) : nalu_(std::move(nalu)) {}

  void Reset() { static_cast<SpsSyntaxH264&>(*this) = SpsSyntaxH264(); }
  int ProcessSps() { return InterpretSps(); }
  // Reads the payload of the NAL unit (type 7): kH264Ok, kH264Error for an
  // empty payload, a profile or bit depth not supported, kH264Unsupported for
  // gaps in frame_num, kH264Damaged. Valid only after kH264Ok.
  int InterpretSps();
  // Writes this SPS into the NAL unit (type 7, nal_ref_idc 3) without the
  // stop bit; the same checks and results as InterpretSps.
  int WriteSps();
  // Copies every syntax element, the valid flag and the derived values.
  void Copy(const std::shared_ptr<SpsH264>& other);
  // Shows `width` columns by cropping on the right; a width the coded
  // picture cannot show by cropping leaves the SPS as it is.
  void SetWdith(int width);

 private:
  std::shared_ptr<NaluH264> nalu_;
};

struct PpsSyntaxH264 {
  static const int kMaxSliceGroups = 8;

  uint32_t pic_parameter_set_id = 0;
  uint32_t seq_parameter_set_id = 0;
  uint32_t entropy_coding_mode_flag = 0;
  uint32_t bottom_field_pic_order_in_frame_present_flag = 0;
  uint32_t num_slice_groups_minus1 = 0;
  uint32_t slice_group_map_type = 0;
  uint32_t run_length_minus1[kMaxSliceGroups] = {};
  uint32_t top_left[kMaxSliceGroups] = {};
  uint32_t bottom_right[kMaxSliceGroups] = {};
  uint32_t slice_group_change_direction_flag = 0;
  uint32_t slice_group_change_rate_minus1 = 0;
  uint32_t pic_size_in_map_units_minus1 = 0;
  std::vector<uint8_t> slice_group_id;
  uint32_t num_ref_idx_l0_default_active_minus1 = 0;
  uint32_t num_ref_idx_l1_default_active_minus1 = 0;
  uint32_t weighted_pred_flag = 0;
  uint32_t weighted_bipred_idc = 0;
  int32_t pic_init_qp_minus26 = 0;
  int32_t pic_init_qs_minus26 = 0;
  int32_t chroma_qp_index_offset = 0;
  uint32_t deblocking_filter_control_present_flag = 0;
  uint32_t constrained_intra_pred_flag = 0;
  uint32_t redundant_pic_cnt_present_flag = 0;
  uint32_t transform_8x8_mode_flag = 0;
  uint32_t pic_scaling_matrix_present_flag = 0;
  uint32_t pic_scaling_list_present_flag[12] = {};
  int32_t scaling_list_4x4[6][16] = {};
  int32_t scaling_list_8x8[6][64] = {};
  bool use_default_scaling_matrix_4x4[6] = {};
  bool use_default_scaling_matrix_8x8[6] = {};
  int32_t second_chroma_qp_index_offset = 0;
  bool valid = false;
};

class PpsH264 : public PpsSyntaxH264 {
 public:
  PpsH264(ParserH264* parser, std::shared_ptr<NaluH264> nalu)
      : parser_(parser), nalu_(std::move(nalu)) {}

  void Reset() { static_cast<PpsSyntaxH264&>(*this) = PpsSyntaxH264(); }
  int ProcessPps() { return InterpretPps(); }
  // Reads the payload of the NAL unit (type 8): kH264Ok, kH264Error for an
  // empty payload, kH264Damaged. Valid only after kH264Ok.
  int InterpretPps();

 private:
  ParserH264* parser_;
  std::shared_ptr<NaluH264> nalu_;
};

#endif  // MODULES_VIDEO_CODING_H264_PARAMETER_SETS_H264_H_
