#ifndef MODULES_VIDEO_CODING_H264_SLICE_H264_H_
#define MODULES_VIDEO_CODING_H264_SLICE_H264_H_

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "modules/video_coding/h264/nalu_h264.h"
#include "modules/video_coding/h264/parameter_sets_h264.h"

class ParserH264;

enum SliceTypeH264 { kSliceP = 0, kSliceB = 1, kSliceI = 2, kSliceSP = 3, kSliceSI = 4 };

struct ReorderCommandH264 {
  uint32_t reordering_of_pic_nums_idc = 0;
  uint32_t abs_diff_pic_num_minus1 = 0;
  uint32_t long_term_pic_num = 0;
};

struct MmcoH264 {
  uint32_t memory_management_control_operation = 0;
  uint32_t difference_of_pic_nums_minus1 = 0;
  uint32_t long_term_pic_num = 0;
  uint32_t long_term_frame_idx = 0;
  uint32_t max_long_term_frame_idx_plus1 = 0;
};

struct PredWeightH264 {
  int32_t luma_weight = 0;
  int32_t luma_offset = 0;
  int32_t chroma_weight[2] = {};
  int32_t chroma_offset[2] = {};
};

// The fields of slice_header() (frames only).
struct SliceSyntaxH264 {
  static const int kMaxRefs = 16;
  static const int kMaxReorderCommands = 16;
  // More marking commands than a picture buffer can ever need is damage.
  static const int kMaxMmcoCommands = 66;

  bool valid = false;
  uint32_t first_mb_in_slice = 0;
  uint32_t slice_type = 0;
  uint32_t pic_parameter_set_id = 0;
  uint32_t frame_num = 0;
  uint32_t field_pic_flag = 0;
  uint32_t idr_pic_id = 0;
  uint32_t pic_order_cnt_lsb = 0;
  int32_t delta_pic_order_cnt_bottom = 0;
  uint32_t redundant_pic_cnt = 0;
  uint32_t direct_spatial_mv_pred_flag = 0;
  uint32_t num_ref_idx_active_override_flag = 0;
  uint32_t num_ref_idx_l0_active = 0;
  uint32_t num_ref_idx_l1_active = 0;
  uint32_t ref_pic_list_reordering_flag[2] = {};
  // Commands of each list, the closing idc 3 not included.
  std::vector<ReorderCommandH264> reorder_commands[2];
  uint32_t luma_log2_weight_denom = 0;
  uint32_t chroma_log2_weight_denom = 0;
  PredWeightH264 pred_weight[2][kMaxRefs];
  uint32_t cabac_init_idc = 0;
  int32_t slice_qp_delta = 0;
  uint32_t sp_for_switch_flag = 0;
  int32_t slice_qs_delta = 0;
  uint32_t disable_deblocking_filter_idc = 0;
  int32_t slice_alpha_c0_offset = 0;
  int32_t slice_beta_offset = 0;
  uint32_t slice_group_change_cycle = 0;
  uint32_t no_output_of_prior_pics_flag = 0;
  uint32_t long_term_reference_flag = 0;
  uint32_t adaptive_ref_pic_marking_mode_flag = 0;
  // Marking commands in order, the closing operation 0 included.
  std::vector<MmcoH264> mmco;
  std::shared_ptr<SpsH264> active_sps;
  std::shared_ptr<PpsH264> active_pps;
  bool idr_pic_flag = false;
  uint32_t nal_ref_idc = 0;
  bool non_reference = false;
};

class SliceH264 : public SliceSyntaxH264 {
 public:
  SliceH264(ParserH264* parser, std::shared_ptr<NaluH264> nalu)
      : parser_(parser), nalu_(std::move(nalu)) {}

  void Reset();
  // Takes the header fields from the NAL unit, then InterpretSlice.
  int ProcessSlice();
  // kH264Ok, kH264Error (unknown parameter sets), kH264Unsupported,
  // kH264Damaged.
  int InterpretSlice();

 private:
  int ReadReordering(BitstreamH264& bs);
  int ReadPredWeightTable(BitstreamH264& bs);
  int ReadMarking(BitstreamH264& bs);

  ParserH264* parser_;
  std::shared_ptr<NaluH264> nalu_;
};

// payloadType of an SEI message; the system writes and reads these three.
typedef int SEI_H264_Type;
const SEI_H264_Type kSeiRecoveryPoint = 6;
// Frame ids of the first entries of the reference lists (4 bytes each, little-endian).
const SEI_H264_Type kSeiReferenceIds = 99;
// The application's payload, sent on key frames.
const SEI_H264_Type kSeiApplicationData = 100;

// The SEI messages of one access unit.
class SeiH264 {
 public:
  explicit SeiH264(std::shared_ptr<NaluH264> nalu) : nalu_(std::move(nalu)) {}

  // Empties the map and the reference ids; the application payload stays.
  void Reset();
  int ProcessSei() { return InterpretSei(); }
  // kH264Ok, or kH264Damaged for a message that runs past the payload (the
  // messages before it are kept).
  int InterpretSei();

  std::map<uint32_t, std::vector<uint8_t>> messages;
  int32_t recovery_frame_cnt = -1;
  bool has_ref_id[2] = {};
  uint32_t ref_id[2] = {};
  std::vector<uint8_t> application_payload;

 private:
  std::shared_ptr<NaluH264> nalu_;
};

#endif  // MODULES_VIDEO_CODING_H264_SLICE_H264_H_
