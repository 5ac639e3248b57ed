/*
 * Builds H.264 NAL units field by field from plain parameter structs, so that a test can feed a
 * parser exactly the headers it wants. The SPS is filled into an SpsH264 and written by that
 * class, while the PPS and slice header are written by hand in bitstream order, where a missing or
 * extra field shifts everything after it. These three end in Finish, which turns the collected
 * bits into a NAL unit. A slice must be made with the same SpsParams as its SPS, since field
 * widths come from there. No state is kept between calls.
 */
#include "modules/video_coding/tests/h264_stream_builder.h"

#include <memory>

#include "modules/video_coding/h264/parser_h264.h"

namespace h264_test {
namespace {

typedef VlcH264 V;

// Emulation prevention adds at most one byte for every two, so twice the data plus 16 leaves room
// for the start code and header as well. The surplus is cut off at the position the writer
// reached.
Bytes Finish(NaluH264& nalu) {
  Bytes out(nalu.bitstream->data.size() * 2 + 16);
  unsigned position = 0;
  nalu.WriteOneNalu(out.data(), &position);
  out.resize(position);
  return out;
}

}  // namespace

Bytes MakeSps(const SpsParams& p) {
  auto nalu = std::make_shared<NaluH264>(7);
  SpsH264 sps(nalu);
  sps.profile_idc = p.profile_idc;
  sps.level_idc = 31;
  sps.seq_parameter_set_id = p.sps_id;
  sps.chroma_format_idc = 1;
  sps.log2_max_frame_num_minus4 = p.log2_max_frame_num_minus4;
  sps.pic_order_cnt_type = p.pic_order_cnt_type;
  sps.log2_max_pic_order_cnt_lsb_minus4 = p.log2_max_poc_lsb_minus4;
  sps.max_num_ref_frames = p.max_num_ref_frames;
  sps.gaps_in_frame_num_value_allowed_flag = p.gaps;
  sps.pic_width_in_mbs_minus1 = p.width_mbs - 1;
  // The height counts map units. With frame_mbs_only, 45 means 720 rows; without it each unit
  // covers a pair of field macroblock rows, and 45 means 1440.
  sps.pic_height_in_map_units_minus1 = p.height_mbs - 1;
  sps.frame_mbs_only_flag = p.frame_mbs_only;
  sps.direct_8x8_inference_flag = 1;
  sps.frame_cropping_flag = p.crop_left || p.crop_right || p.crop_top || p.crop_bottom;
  sps.frame_crop_left_offset = p.crop_left;
  sps.frame_crop_right_offset = p.crop_right;
  sps.frame_crop_top_offset = p.crop_top;
  sps.frame_crop_bottom_offset = p.crop_bottom;
  sps.vui_parameters_present_flag = p.vui;
  if (p.vui) {
    sps.vui.timing_info_present_flag = 1;
    sps.vui.num_units_in_tick = 1;
    // A frame lasts two ticks, so 60 over 1 announces 30 frames per second.
    sps.vui.time_scale = 60;
    sps.vui.fixed_frame_rate_flag = 0;
    sps.vui.bitstream_restriction_flag = 1;
    sps.vui.motion_vectors_over_pic_boundaries_flag = 1;
    sps.vui.log2_max_mv_length_horizontal = 11;
    sps.vui.log2_max_mv_length_vertical = 11;
    // The standard wants the reorder count no larger than max_dec_frame_buffering, which follows
    // max_num_ref_frames here; a caller raising one may have to raise the other.
    sps.vui.max_num_reorder_frames = p.max_num_reorder_frames;
    sps.vui.max_dec_frame_buffering = p.max_num_ref_frames;
  }
  // Runs after every field is set, so it can override any of them, and before writing, or it would
  // have no effect. Derived values such as the cropping flag are not worked out again.
  if (p.adjust) p.adjust(sps);
  sps.WriteSps();
  return Finish(*nalu);
}

Bytes MakePps(const PpsParams& p) {
  NaluH264 nalu(8);
  nalu.nal_ref_idc = 3;
  BitstreamH264& bs = *nalu.bitstream;
  V::WriteUeV(bs, p.pps_id);
  V::WriteUeV(bs, p.sps_id);
  V::WriteU1(bs, false);  // entropy_coding_mode_flag
  V::WriteU1(bs, false);  // bottom_field_pic_order_in_frame_present_flag
  V::WriteUeV(bs, 0);     // num_slice_groups_minus1
  V::WriteUeV(bs, p.l0_default_minus1);
  V::WriteUeV(bs, p.l1_default_minus1);
  V::WriteU1(bs, false);  // weighted_pred_flag
  V::WriteUV(bs, 2, 0);   // weighted_bipred_idc
  V::WriteSeV(bs, p.pic_init_qp_minus26);
  V::WriteSeV(bs, 0);  // pic_init_qs_minus26
  V::WriteSeV(bs, p.chroma_qp_index_offset);
  V::WriteU1(bs, true);   // deblocking_filter_control_present_flag
  V::WriteU1(bs, false);  // constrained_intra_pred_flag
  V::WriteU1(bs, false);  // redundant_pic_cnt_present_flag
  // These fields are optional at the end of a PPS. A reader notices them by the data left over,
  // and without them the second chroma offset equals the first.
  if (p.tail) {
    V::WriteU1(bs, true);   // transform_8x8_mode_flag
    V::WriteU1(bs, false);  // pic_scaling_matrix_present_flag
    V::WriteSeV(bs, p.second_chroma_qp_index_offset);
  }
  return Finish(nalu);
}

Bytes MakeSlice(const SliceParams& s, const SpsParams& sps) {
  NaluH264 nalu(s.idr ? 5 : 1);
  nalu.nal_ref_idc = s.nal_ref_idc;
  BitstreamH264& bs = *nalu.bitstream;
  V::WriteUeV(bs, 0);  // first_mb_in_slice
  V::WriteUeV(bs, s.slice_type + 5);
  V::WriteUeV(bs, s.pps_id);
  // The width comes from the SPS: the default 0 gives 4 bits, so frame_num has to stay below 16.
  // The same holds for poc_lsb.
  V::WriteUV(bs, sps.log2_max_frame_num_minus4 + 4, s.frame_num);
  if (s.idr) V::WriteUeV(bs, 0);  // idr_pic_id
  if (sps.pic_order_cnt_type == 0) V::WriteUV(bs, sps.log2_max_poc_lsb_minus4 + 4, s.poc_lsb);
  if (s.slice_type == kSliceB) V::WriteU1(bs, true);  // direct_spatial_mv_pred_flag
  if (s.slice_type != kSliceI) {
    V::WriteU1(bs, s.l0_active != 0);
    if (s.l0_active != 0) {
      V::WriteUeV(bs, s.l0_active - 1);
      if (s.slice_type == kSliceB) V::WriteUeV(bs, 0);
    }
    V::WriteU1(bs, !s.reorder_l0.empty());
    if (!s.reorder_l0.empty()) {
      for (const auto& command : s.reorder_l0) {
        V::WriteUeV(bs, command.first);
        V::WriteUeV(bs, command.second);
      }
      // Value 3 closes the command list; without it a reader would take the following fields for
      // more commands.
      V::WriteUeV(bs, 3);
    }
    if (s.slice_type == kSliceB) V::WriteU1(bs, false);
  }
  if (s.nal_ref_idc != 0) {
    if (s.idr) {
      V::WriteU1(bs, false);  // no_output_of_prior_pics_flag
      V::WriteU1(bs, s.long_term_reference);
    } else {
      V::WriteU1(bs, !s.mmco.empty());
      for (const MmcoH264& m : s.mmco) {
        uint32_t op = m.memory_management_control_operation;
        V::WriteUeV(bs, op);
        // Each operation carries only its own operands: 3 has two, 5 has none. A closing 0 follows
        // the last one, but only when the list was announced as present.
        if (op == 1 || op == 3) V::WriteUeV(bs, m.difference_of_pic_nums_minus1);
        if (op == 2) V::WriteUeV(bs, m.long_term_pic_num);
        if (op == 3 || op == 6) V::WriteUeV(bs, m.long_term_frame_idx);
        if (op == 4) V::WriteUeV(bs, m.max_long_term_frame_idx_plus1);
      }
      if (!s.mmco.empty()) V::WriteUeV(bs, 0);
    }
  }
  V::WriteSeV(bs, s.slice_qp_delta);
  // The filter control fields are here because MakePps sets
  // deblocking_filter_control_present_flag. Value 0 leaves the filter on, which makes the two
  // offsets after it mandatory.
  V::WriteUeV(bs, 0);  // disable_deblocking_filter_idc
  V::WriteSeV(bs, 0);
  V::WriteSeV(bs, 0);
  V::WriteU1(bs, true);  // a stand-in for macroblock data
  return Finish(nalu);
}

Bytes MakeSei(int type, const Bytes& payload) {
  Bytes messages;
  ParserH264::AppendSeiRawInfo(messages, payload, type);
  // The start code and the SEI header byte go in first, so that only the messages appended after
  // them are escaped.
  Bytes nal = {0, 0, 0, 1, 6};
  ParserH264::GenerateSeiInfo(nal, messages);
  return nal;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace h264_test
