// The writing side of the parser: the system's SEI messages, the SPS crop
// rewrite, and the encoder header derived from a stream.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "modules/video_coding/h264/h264_trace.h"
#include "modules/video_coding/h264/parser_h264.h"

namespace {

void AppendLe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Sample aspect ratios with their aspect_ratio_idc 1 to 16.
const uint32_t kSampleAspectRatios[16][2] = {
    {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11}, {20, 11}, {32, 11},
    {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};

uint32_t AspectRatioIdc(uint32_t width, uint32_t height) {
  for (uint32_t i = 0; i < 16; ++i) {
    if (kSampleAspectRatios[i][0] == width && kSampleAspectRatios[i][1] == height) return i + 1;
  }
  return 255;
}

}  // namespace

void ParserH264::AppendSeiRawInfo(std::vector<uint8_t>& messages,
                                  const std::vector<uint8_t>& payload, SEI_H264_Type type) {
  auto append_value = [&messages](uint64_t value) {
    for (; value >= 255; value -= 255) messages.push_back(255);
    messages.push_back(static_cast<uint8_t>(value));
  };
  append_value(static_cast<uint32_t>(type));
  append_value(payload.size());
  messages.insert(messages.end(), payload.begin(), payload.end());
}

void ParserH264::GenerateSeiInfo(std::vector<uint8_t>& nal, const std::vector<uint8_t>& messages) {
  NaluH264::AppendWithEmulationPrevention(nal, messages.data(), messages.size());
  nal.push_back(0x80);
}

std::vector<uint8_t> ParserH264::BuildSeiNalu(const std::vector<uint8_t>& extra) const {
  std::vector<uint8_t> messages;
  for (const auto& message : sei_->messages) {
    AppendSeiRawInfo(messages, message.second, static_cast<SEI_H264_Type>(message.first));
  }
  messages.insert(messages.end(), extra.begin(), extra.end());
  std::vector<uint8_t> nal;
  if (messages.empty()) return nal;
  nal = {0, 0, 0, 1, 6};
  GenerateSeiInfo(nal, messages);
  return nal;
}

int ParserH264::CopyNalu(uint8_t* out, unsigned* out_position, const uint8_t* in,
                         unsigned* in_position, unsigned* nal_index, unsigned capacity) {
  if (*nal_index + 1 >= nal_end.size()) return -1;
  const uint32_t begin = nal_end[*nal_index];
  const uint32_t end = nal_end[*nal_index + 1];
  const unsigned size = end - begin;
  if (capacity != 0 && *out_position + size > capacity) {
    H264Trace(kH264TraceDebug, "copy buffer is too small. (%d)", 300);
    return -1;
  }
  memcpy(out + *out_position, in + begin, size);
  *out_position += size;
  *in_position = end;
  ++*nal_index;
  return 0;
}

unsigned ParserH264::AddSeiInfo(uint8_t* out, const uint8_t* in, unsigned length,
                                unsigned frame_id) {
  auto copy_unchanged = [&]() {
    if (length > 0) memcpy(out, in, length);
    return length;
  };
  if (!slice_->valid) {
    H264Trace(kH264TraceError, "Slice null. (%d)", 301);
    return copy_unchanged();
  }
  // Only an access unit that was read to its end without a failure is
  // rebuilt: the receiver does not judge any other.
  if (!parsed_whole_ || !InventoryCovers(in, length)) return copy_unchanged();
  if (!JudgeCurrent(frame_id)) {
    // As on the receiving side, a picture the model does not take leaves no
    // trace, so that both models stay the same.
    RestoreState(false);
    ReleaseCurrent();
    return copy_unchanged();
  }
  const uint32_t slice_type = slice_->slice_type;
  current_->decodable = true;

  std::vector<uint32_t> new_header, new_size, new_end(1, 0);
  std::vector<uint8_t> new_type;
  auto record = [&](uint8_t type, unsigned header, unsigned end) {
    new_header.push_back(header);
    new_size.push_back(end - header);
    new_type.push_back(type);
    new_end.push_back(end);
  };
  unsigned out_pos = 0;
  unsigned in_pos = 0;
  unsigned index = 0;
  const unsigned count = static_cast<unsigned>(nal_type.size());
  auto copy_next = [&]() {
    unsigned start = out_pos;
    unsigned header = start + (nal_header_offset[index] - nal_end[index]);
    uint8_t type = nal_type[index];
    CopyNalu(out, &out_pos, in, &in_pos, &index, 0);
    record(type, header, out_pos);
  };

  if (index < count && nal_type[index] == 7) {
    const SpsH264& active = *slice_->active_sps;
    const int64_t room = 16 * (static_cast<int64_t>(active.pic_width_in_mbs_minus1) + 1) -
                         2 * static_cast<int64_t>(active.frame_crop_left_offset);
    // A target the coded width cannot show by cropping leaves the SPS as it is.
    bool rewrite = target_width > 0 && target_width != active.width && target_width <= room;
    if (rewrite) {
      SpsH264 cropped(nalu_);
      cropped.Copy(slice_->active_sps);
      cropped.SetWdith(target_width);
      rewrite = cropped.WriteSps() == kH264Ok;
      if (rewrite) {
        unsigned start = out_pos;
        nalu_->WriteOneNalu(out, &out_pos);
        record(7, start + 4, out_pos);
        in_pos = nal_end[1];
        index = 1;
      }
    }
    if (!rewrite) copy_next();
  }
  if (index < count && nal_type[index] == 8) copy_next();
  while (index < count && nal_type[index] == 6) {
    in_pos = nal_end[index + 1];
    ++index;
  }

  std::vector<uint8_t> own;
  if (slice_type == kSliceI) {
    std::vector<uint8_t>& payload = sei_->application_payload;
    if (!payload.empty()) {
      AppendSeiRawInfo(own, payload, kSeiApplicationData);
      payload.clear();  // sent once
    }
  } else {
    std::vector<uint8_t> ids;
    AppendLe32(ids, ref_list_[0][0]->frame_id);
    if (slice_type == kSliceB) AppendLe32(ids, ref_list_[1][0]->frame_id);
    AppendSeiRawInfo(own, ids, kSeiReferenceIds);
  }
  std::vector<uint8_t> sei_nal = BuildSeiNalu(own);
  if (!sei_nal.empty()) {
    unsigned start = out_pos;
    memcpy(out + out_pos, sei_nal.data(), sei_nal.size());
    out_pos += static_cast<unsigned>(sei_nal.size());
    record(6, start + 4, out_pos);
  }
  while (index < count) copy_next();

  nal_header_offset.swap(new_header);
  nal_size.swap(new_size);
  nal_type.swap(new_type);
  nal_end.swap(new_end);

  dpb_->UpdateDpb();
  RestoreState(true);
  CalculateSliceQp(true);
  ReleaseCurrent();
  return out_pos;
}

int ParserH264::GetVideoSei(uint8_t* out, int capacity, const uint8_t* in, int length,
                            SEI_H264_Type type) {
  // A slice that the model does not cover still leaves its SEI readable.
  int result = ParseHead(in, length);
  if (result != kH264Ok && result != kH264Unsupported) return result;
  auto it = sei_->messages.find(static_cast<uint32_t>(type));
  if (it == sei_->messages.end()) {
    H264Trace(kH264TraceDebug, "Can not find type %d. (%d)", type, 310);
    return -2;
  }
  const std::vector<uint8_t>& payload = it->second;
  if (out == nullptr || capacity < static_cast<int>(payload.size())) {
    H264Trace(kH264TraceDebug, "allocate size is too small. (%d)", 311);
    return -1;
  }
  if (!payload.empty()) memcpy(out, payload.data(), payload.size());
  return static_cast<int>(payload.size());
}

int ParserH264::ReplaceVideoSei(uint8_t* out, int capacity, const uint8_t* in, int length,
                                const uint8_t* payload, int payload_length, SEI_H264_Type type) {
  if (out == nullptr || capacity <= 0 || payload_length < 0 ||
      (payload == nullptr && payload_length > 0)) {
    return -1;
  }
  // An unsupported slice is well formed and can be copied, as long as every
  // NAL unit was listed.
  int result = ParseHead(in, length);
  if ((result != kH264Ok && result != kH264Unsupported) || length <= 0 ||
      !InventoryCovers(in, static_cast<unsigned>(length))) {
    return -1;
  }
  sei_->messages[static_cast<uint32_t>(type)].assign(payload, payload + payload_length);
  unsigned out_pos = 0;
  unsigned in_pos = 0;
  unsigned index = 0;
  const unsigned count = static_cast<unsigned>(nal_type.size());
  const unsigned room = static_cast<unsigned>(capacity);
  if (index < count && nal_type[index] == 7 && CopyNalu(out, &out_pos, in, &in_pos, &index, room)) {
    return -1;
  }
  if (index < count && nal_type[index] == 8 && CopyNalu(out, &out_pos, in, &in_pos, &index, room)) {
    return -1;
  }
  while (index < count && nal_type[index] == 6) ++index;
  std::vector<uint8_t> sei_nal = BuildSeiNalu({});
  if (out_pos + sei_nal.size() > room) {
    H264Trace(kH264TraceDebug, "preallocated sei buffer too small. (%d)", 312);
    return -1;
  }
  memcpy(out + out_pos, sei_nal.data(), sei_nal.size());
  out_pos += static_cast<unsigned>(sei_nal.size());
  while (index < count) {
    if (CopyNalu(out, &out_pos, in, &in_pos, &index, room)) return -1;
  }
  return static_cast<int>(out_pos);
}

namespace {

// The encoder header's fields are numbered from 1; field n is element n - 1.
template <typename T>
struct NumberedFields {
  T* first;
  T& operator[](int n) const { return first[n - 1]; }
};

}  // namespace

bool ParserH264::DeriveH264Parameter(const uint8_t* buffer, unsigned length) {
  memset(encoder_header, 0, sizeof(encoder_header));
  if (ParseHead(buffer, static_cast<int>(length)) != kH264Ok) return false;
  const SliceH264& s = *slice_;
  if (!s.valid || s.slice_type != kSliceI || !s.active_sps || !s.active_pps ||
      !s.active_sps->valid || !s.active_pps->valid) {
    return false;
  }
  const SpsH264& sps = *s.active_sps;
  const PpsH264& pps = *s.active_pps;
  const VuiH264& vui = sps.vui;
  if (sps.chroma_format_idc != 1 || sps.separate_colour_plane_flag || sps.bit_depth_luma_minus8 ||
      sps.bit_depth_chroma_minus8 || sps.seq_scaling_matrix_present_flag ||
      sps.pic_order_cnt_type == 1 || sps.gaps_in_frame_num_value_allowed_flag ||
      !sps.frame_mbs_only_flag || !sps.direct_8x8_inference_flag) {
    return false;
  }
  if (sps.vui_parameters_present_flag) {
    if (vui.chroma_loc_info_present_flag &&
        vui.chroma_sample_loc_type_top_field != vui.chroma_sample_loc_type_bottom_field) {
      return false;
    }
    if (vui.nal_hrd_parameters_present_flag || vui.vcl_hrd_parameters_present_flag) return false;
    if (vui.bitstream_restriction_flag &&
        (!vui.motion_vectors_over_pic_boundaries_flag || vui.log2_max_mv_length_horizontal < 7 ||
         vui.log2_max_mv_length_vertical < 7 || vui.log2_max_mv_length_horizontal > 31 ||
         vui.log2_max_mv_length_vertical > 31 || vui.max_num_reorder_frames > 2 ||
         vui.max_dec_frame_buffering < sps.max_num_ref_frames)) {
      return false;
    }
  }
  if (pps.bottom_field_pic_order_in_frame_present_flag || pps.num_slice_groups_minus1 ||
      pps.constrained_intra_pred_flag || pps.redundant_pic_cnt_present_flag ||
      pps.pic_scaling_matrix_present_flag ||
      (pps.transform_8x8_mode_flag &&
       pps.chroma_qp_index_offset != pps.second_chroma_qp_index_offset)) {
    return false;
  }

  const NumberedFields<uint32_t> f{encoder_header};
  const bool bypass = sps.qpprime_y_zero_transform_bypass_flag != 0;
  f[1] = 1;
  f[2] = sps.profile_idc;
  f[3] = sps.constraint_set0_flag;
  f[4] = sps.constraint_set1_flag;
  f[5] = sps.constraint_set2_flag;
  f[6] = sps.constraint_set3_flag;
  f[7] = sps.level_idc;
  f[8] = sps.seq_parameter_set_id;
  f[9] = 1;
  f[10] = bypass ? 0 : 2;
  f[11] = bypass ? 0 : 23;
  f[12] = sps.log2_max_frame_num_minus4 + 4;
  f[13] = sps.pic_order_cnt_type;
  f[14] = sps.pic_order_cnt_type == 0 ? sps.log2_max_pic_order_cnt_lsb_minus4 + 4 : 0;
  f[15] = sps.max_num_ref_frames;
  f[16] = std::min(sps.max_num_ref_frames, pps.num_ref_idx_l1_default_active_minus1 + 1);
  f[17] = static_cast<uint32_t>(sps.width);
  f[18] = static_cast<uint32_t>(sps.height);
  f[19] = sps.frame_crop_left_offset;
  f[20] = sps.frame_crop_top_offset;
  f[21] = sps.frame_crop_right_offset;
  f[22] =
      static_cast<uint32_t>(static_cast<int64_t>(sps.height) + 2 * sps.frame_crop_bottom_offset -
                            16 * (static_cast<int64_t>(sps.pic_height_in_map_units_minus1) + 1));
  f[23] = sps.vui_parameters_present_flag;
  if (sps.vui_parameters_present_flag) {
    f[24] = vui.aspect_ratio_info_present_flag;
    if (vui.aspect_ratio_info_present_flag) {
      // The block describes the ratio as a pair, also when the stream names it by idc.
      bool named = vui.aspect_ratio_idc >= 1 && vui.aspect_ratio_idc <= 16;
      f[25] = named ? kSampleAspectRatios[vui.aspect_ratio_idc - 1][1] : vui.sar_height;
      f[26] = named ? kSampleAspectRatios[vui.aspect_ratio_idc - 1][0] : vui.sar_width;
    }
    f[27] = vui.overscan_info_present_flag;
    if (vui.overscan_info_present_flag) f[28] = vui.overscan_appropriate_flag + 1;
    f[29] = vui.video_signal_type_present_flag;
    f[30] = vui.video_format;
    f[31] = vui.video_full_range_flag;
    f[32] = vui.colour_description_present_flag;
    f[33] = vui.colour_primaries;
    f[34] = vui.transfer_characteristics;
    f[35] = vui.matrix_coefficients;
    f[36] = vui.chroma_loc_info_present_flag;
    if (vui.chroma_loc_info_present_flag) f[37] = vui.chroma_sample_loc_type_bottom_field;
    f[38] = vui.timing_info_present_flag;
    if (vui.timing_info_present_flag) {
      f[39] = vui.num_units_in_tick;
      f[40] = vui.time_scale / 2;
      f[41] = 1 - vui.fixed_frame_rate_flag;
    }
    f[42] = vui.pic_struct_present_flag;
    f[43] = vui.bitstream_restriction_flag;
    if (vui.bitstream_restriction_flag) {
      f[44] = vui.motion_vectors_over_pic_boundaries_flag;
      f[45] = vui.max_bytes_per_pic_denom;
      f[46] = vui.max_bits_per_mb_denom;
      f[47] =
          1u << (std::min(vui.log2_max_mv_length_vertical, vui.log2_max_mv_length_horizontal) - 2);
      f[48] = vui.max_num_reorder_frames;
      f[49] = vui.max_dec_frame_buffering;
    }
  }
  f[50] = pps.pic_parameter_set_id;
  f[51] = pps.entropy_coding_mode_flag;
  f[52] = pps.num_ref_idx_l0_default_active_minus1 + 1;
  f[53] = pps.num_ref_idx_l1_default_active_minus1 + 1;
  f[54] = pps.weighted_pred_flag;
  f[55] = pps.weighted_bipred_idc != 0 ? 1 : 0;
  f[56] = static_cast<uint32_t>(pps.pic_init_qp_minus26 + 26);
  f[57] = static_cast<uint32_t>(pps.chroma_qp_index_offset);
  f[58] = pps.deblocking_filter_control_present_flag;
  f[59] = pps.constrained_intra_pred_flag;
  f[60] = pps.transform_8x8_mode_flag;
  f[61] = pps.pic_scaling_matrix_present_flag;
  return CheckDerivedParameter();
}

bool ParserH264::CheckDerivedParameter() {
  const SliceH264& s = *slice_;
  if (!s.active_sps || !s.active_pps) return false;
  const SpsH264& sps = *s.active_sps;
  const PpsH264& pps = *s.active_pps;
  const VuiH264& vui = sps.vui;
  const NumberedFields<const uint32_t> f{encoder_header};
  if (sps.pic_width_in_mbs_minus1 + 1 != (f[17] + 15) / 16 ||
      sps.pic_height_in_map_units_minus1 + 1 != (f[18] + 15) / 16) {
    return false;  // 16 or more pixels cropped on an axis
  }
  if (sps.chroma_format_idc != 1) return false;
  if ((sps.qpprime_y_zero_transform_bypass_flag != 0) != (f[10] == 0 && f[11] == 0)) return false;
  if (f[19] || f[20] || f[21] || f[22]) {
    // The block keeps twice the bottom offset, relative to the coded height.
    const int64_t twice_bottom =
        static_cast<int64_t>(static_cast<int32_t>(f[22])) +
        16 * (static_cast<int64_t>(sps.pic_height_in_map_units_minus1) + 1) -
        static_cast<int64_t>(f[18]);
    if (sps.frame_crop_left_offset != f[19] || sps.frame_crop_top_offset != f[20] ||
        sps.frame_crop_right_offset != f[21] ||
        2 * static_cast<int64_t>(sps.frame_crop_bottom_offset) != twice_bottom) {
      return false;
    }
  }
  if (f[23]) {
    if (f[24]) {
      uint32_t idc = AspectRatioIdc(f[26], f[25]);
      if (!vui.aspect_ratio_info_present_flag || vui.aspect_ratio_idc != idc) return false;
      if (idc == 255 && (vui.sar_width != f[26] || vui.sar_height != f[25])) return false;
    }
    if (f[27] && (!vui.overscan_info_present_flag ||
                  (vui.overscan_appropriate_flag == 1) != (f[28] != 1))) {
      return false;
    }
    if (f[29]) {
      if (!vui.video_signal_type_present_flag || vui.video_format != f[30] ||
          (vui.video_full_range_flag == 1) != (f[31] != 0)) {
        return false;
      }
      if (f[32] && (!vui.colour_description_present_flag || vui.colour_primaries != f[33] ||
                    vui.transfer_characteristics != f[34] || vui.matrix_coefficients != f[35])) {
        return false;
      }
    }
    if (f[36] && (!vui.chroma_loc_info_present_flag ||
                  vui.chroma_sample_loc_type_top_field != f[37] ||
                  vui.chroma_sample_loc_type_bottom_field != f[37])) {
      return false;
    }
    if (f[38] && (!vui.timing_info_present_flag ||
                  static_cast<uint64_t>(vui.time_scale) != 2ull * f[40] ||
                  (vui.fixed_frame_rate_flag == 1) != (f[41] == 0))) {
      return false;
    }
    if (vui.nal_hrd_parameters_present_flag || vui.vcl_hrd_parameters_present_flag) return false;
  }
  return pps.seq_parameter_set_id == f[8] && !pps.bottom_field_pic_order_in_frame_present_flag &&
         pps.num_slice_groups_minus1 == 0 && (pps.weighted_pred_flag == 1) == (f[54] > 0) &&
         pps.weighted_bipred_idc == 2 * f[55] &&
         pps.pic_init_qp_minus26 == static_cast<int32_t>(f[56]) - 26 &&
         pps.pic_init_qs_minus26 == 0 && !pps.redundant_pic_cnt_present_flag &&
         !pps.pic_scaling_matrix_present_flag;
}

int change_zirra_sei(char* in, int length, char* out) {
  if (in == nullptr || out == nullptr || length < 0) return 0;
  memset(out, 0, static_cast<size_t>(length) + 1);
  const std::string text(in, static_cast<size_t>(length));
  std::string result;
  size_t cursor = 0;
  int records = 0;
  static const char* const kKeys[4] = {"\"x\"", "\"y\"", "\"w\"", "\"h\""};
  while (true) {
    size_t x = text.find(kKeys[0], cursor);
    if (x == std::string::npos) {
      if (records == 0) return 0;
      result.append(text, cursor, std::string::npos);
      memcpy(out, result.data(), result.size());
      out[result.size()] = 0;
      return records;
    }
    result.append(text, cursor, x - cursor);
    size_t pos = x;
    for (int k = 0; k < 4; ++k) {
      size_t key = text.find(kKeys[k], pos);
      if (key == std::string::npos) return 0;
      size_t colon = key + 3;
      while (colon < text.size() && (text[colon] == ' ' || text[colon] == ':')) ++colon;
      const char* start = text.c_str() + colon;
      char* end = nullptr;
      double value = strtod(start, &end);
      char field[20];
      snprintf(field, sizeof(field), "%s:%.4f,", kKeys[k], value);
      result += field;
      pos = static_cast<size_t>(end - text.c_str());
    }
    size_t brace = text.find('}', pos);
    if (brace == std::string::npos) return 0;
    cursor = brace;
    ++records;
  }
}
