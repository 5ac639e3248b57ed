#ifndef MODULES_VIDEO_CODING_TESTS_H264_STREAM_BUILDER_H_
#define MODULES_VIDEO_CODING_TESTS_H264_STREAM_BUILDER_H_

// Hand-made H.264 parameter sets and slice headers for the parser tests. The
// slices carry a header only: the parser never reads macroblock data.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "modules/video_coding/h264/parameter_sets_h264.h"
#include "modules/video_coding/h264/slice_h264.h"

namespace h264_test {

typedef std::vector<uint8_t> Bytes;

struct SpsParams {
  uint32_t profile_idc = 100;
  uint32_t sps_id = 0;
  uint32_t width_mbs = 80;
  uint32_t height_mbs = 45;
  uint32_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
  uint32_t max_num_ref_frames = 1;
  uint32_t log2_max_frame_num_minus4 = 0;  // MaxFrameNum 16
  uint32_t pic_order_cnt_type = 0;
  uint32_t log2_max_poc_lsb_minus4 = 0;  // MaxPicOrderCntLsb 16
  bool gaps = false;
  bool frame_mbs_only = true;
  bool vui = false;
  uint32_t max_num_reorder_frames = 0;
  // Last changes to the set before it is written.
  std::function<void(SpsH264&)> adjust;
};

struct PpsParams {
  uint32_t pps_id = 0;
  uint32_t sps_id = 0;
  uint32_t l0_default_minus1 = 0;
  uint32_t l1_default_minus1 = 0;
  int32_t pic_init_qp_minus26 = 0;
  int32_t chroma_qp_index_offset = 0;
  bool tail = false;  // transform_8x8_mode_flag and friends
  int32_t second_chroma_qp_index_offset = 0;
};

struct SliceParams {
  bool idr = false;
  uint32_t nal_ref_idc = 3;
  uint32_t slice_type = kSliceP;
  uint32_t pps_id = 0;
  uint32_t frame_num = 0;
  uint32_t poc_lsb = 0;
  uint32_t l0_active = 0;  // 0: no override
  std::vector<std::pair<uint32_t, uint32_t>> reorder_l0;  // idc, value
  bool long_term_reference = false;
  std::vector<MmcoH264> mmco;  // without the closing 0
  int32_t slice_qp_delta = 0;
};

// Each result is one NAL unit with a 4-byte start code.
Bytes MakeSps(const SpsParams& params);
Bytes MakePps(const PpsParams& params);
Bytes MakeSlice(const SliceParams& slice, const SpsParams& sps);
// An SEI NAL unit of one message (emulation prevention and stop byte added).
Bytes MakeSei(int type, const Bytes& payload);
Bytes Concat(std::initializer_list<Bytes> parts);

}  // namespace h264_test

#endif  // MODULES_VIDEO_CODING_TESTS_H264_STREAM_BUILDER_H_
