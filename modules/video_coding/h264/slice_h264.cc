/*
 * Parses H.264 slice headers and SEI payloads into plain fields that later decoding steps can
 * read. A slice starts in ProcessSlice, which clears the old fields, copies what the NAL unit
 * header says and hands over to InterpretSlice. That reads the bitstream strictly in syntax order,
 * since a field's presence and width depend on earlier fields and on the parameter sets fetched
 * from the parser. The private readers share the same bit position and fill the same object. SEI
 * parsing is separate and walks the payload by bytes.
 */
#include "modules/video_coding/h264/slice_h264.h"

#include "modules/video_coding/h264/h264_trace.h"
#include "modules/video_coding/h264/parser_h264.h"

namespace {

typedef VlcH264 V;

int Fail(int result, const char* text, int place) {
  H264Trace(kH264TraceDebug, "%s (%d)", text, place);
  return result;
}

// Read failures share one text, so the place number is what tells them apart in the trace.
int ReadFailed(int place) {
  return Fail(kH264Damaged, "GetVlcSymbol exceeds bitcount.", place);
}

}  // namespace

// Assigns a default-built base part only, so parser_ and nalu_ in the derived class survive.
void SliceH264::Reset() { static_cast<SliceSyntaxH264&>(*this) = SliceSyntaxH264(); }

int SliceH264::ProcessSlice() {
  Reset();
  idr_pic_flag = nalu_->nal_unit_type == 5;
  nal_ref_idc = nalu_->nal_ref_idc;
  non_reference = nal_ref_idc == 0;
  return InterpretSlice();
}

// Needs a Reset beforehand: fields the stream leaves out keep their defaults, and the command
// vectors are appended to, not replaced.
int SliceH264::InterpretSlice() {
  BitstreamH264& bs = *nalu_->bitstream;
  first_mb_in_slice = V::ReadUeV(bs);
  slice_type = V::ReadUeV(bs);
  if (bs.failed) return ReadFailed(110);
  if (slice_type > 9) return Fail(kH264Damaged, "slice_type out of range.", 111);
  if (slice_type >= 5) slice_type -= 5;
  if (slice_type == kSliceSP || slice_type == kSliceSI) {
    return Fail(kH264Unsupported, "SP/SI is not supported.", 112);
  }
  pic_parameter_set_id = V::ReadUeV(bs);
  if (bs.failed) return ReadFailed(113);
  if (pic_parameter_set_id >= static_cast<uint32_t>(ParserH264::kMaxPps)) {
    return Fail(kH264Damaged, "pic_parameter_set_id out of range.", 114);
  }
  // The shared pointer keeps the parameter set alive for as long as this slice refers to it.
  active_pps = parser_->GetStoredPpsShared(pic_parameter_set_id);
  if (!active_pps || !active_pps->valid) {
    active_pps.reset();
    return Fail(kH264Error, "Active_pps is not found.", 115);
  }
  active_sps = parser_->GetStoredSpsShared(active_pps->seq_parameter_set_id);
  if (!active_sps || !active_sps->valid) {
    active_sps.reset();
    return Fail(kH264Error, "Active_sps Failed.", 116);
  }
  const SpsH264& sps = *active_sps;
  const PpsH264& pps = *active_pps;
  // The width comes from the SPS, which is why both sets are resolved first: a stored 0 means 4
  // bits.
  frame_num = V::ReadUV(bs, static_cast<int>(sps.log2_max_frame_num_minus4) + 4);
  // Interlaced streams carry field_pic_flag at this point. Going on without reading it would shift
  // every later field.
  if (!sps.frame_mbs_only_flag) return Fail(kH264Unsupported, "Field is not supported.", 117);
  if (idr_pic_flag) idr_pic_id = V::ReadUeV(bs);
  if (sps.pic_order_cnt_type == 0) {
    pic_order_cnt_lsb = V::ReadUV(bs, static_cast<int>(sps.log2_max_pic_order_cnt_lsb_minus4) + 4);
    if (pps.bottom_field_pic_order_in_frame_present_flag) {
      delta_pic_order_cnt_bottom = V::ReadSeV(bs);
    }
  } else if (sps.pic_order_cnt_type == 1) {
    return Fail(kH264Unsupported, "POC 1 is not supported.", 118);
  }
  if (pps.redundant_pic_cnt_present_flag) redundant_pic_cnt = V::ReadUeV(bs);
  if (slice_type == kSliceB) direct_spatial_mv_pred_flag = V::ReadU1(bs);
  num_ref_idx_l0_active = pps.num_ref_idx_l0_default_active_minus1 + 1;
  num_ref_idx_l1_active = pps.num_ref_idx_l1_default_active_minus1 + 1;
  if (slice_type != kSliceI) {
    num_ref_idx_active_override_flag = V::ReadU1(bs);
    if (num_ref_idx_active_override_flag) {
      // The addition is done in 64 bits and then narrowed, so the largest 32-bit code ends up as
      // 0, which the check for an empty list 0 rejects.
      num_ref_idx_l0_active = V::ReadUeV(bs) + 1ull;
      if (slice_type == kSliceB) num_ref_idx_l1_active = V::ReadUeV(bs) + 1ull;
    }
    // P slices have no list 1. Left in place, the PPS default could trip the limits below.
    if (slice_type == kSliceP) num_ref_idx_l1_active = 0;
    if (bs.failed) return ReadFailed(119);
    // A frame refers to at most 16 pictures per list.
    if (num_ref_idx_l0_active == 0 || num_ref_idx_l0_active > static_cast<uint32_t>(kMaxRefs) ||
        num_ref_idx_l1_active > static_cast<uint32_t>(kMaxRefs)) {
      return Fail(kH264Damaged, "num_ref_idx_active out of range.", 120);
    }
    // With max_num_ref_frames below 2 this test is skipped, so counts up to 16 still reach the
    // readers below.
    if (sps.max_num_ref_frames >= 2 && (num_ref_idx_l0_active >= 2 || num_ref_idx_l1_active >= 2)) {
      return Fail(kH264Unsupported, "Ref Larger than 1.", 121);
    }
    int result = ReadReordering(bs);
    if (result != kH264Ok) return result;
    // Weights are in the stream only for these two cases; a weighted_bipred_idc of 2 derives them
    // without a table.
    if ((pps.weighted_pred_flag && slice_type == kSliceP) ||
        (pps.weighted_bipred_idc == 1 && slice_type == kSliceB)) {
      result = ReadPredWeightTable(bs);
      if (result != kH264Ok) return result;
    }
  }
  if (nal_ref_idc != 0) {
    int result = ReadMarking(bs);
    if (result != kH264Ok) return result;
  }
  if (pps.entropy_coding_mode_flag && slice_type != kSliceI) cabac_init_idc = V::ReadUeV(bs);
  slice_qp_delta = V::ReadSeV(bs);
  // With pic_init_qp_minus26 at 0 and 8-bit luma, the delta may run from -26 to 25. Each extra bit
  // of depth lowers the bottom limit by 6.
  const int64_t qp = 26 + static_cast<int64_t>(pps.pic_init_qp_minus26) + slice_qp_delta;
  if (qp < -6 * static_cast<int64_t>(sps.bit_depth_luma_minus8) || qp > 51) {
    return Fail(kH264Damaged, "slice_qp_delta out of range.", 123);
  }
  if (pps.deblocking_filter_control_present_flag) {
    disable_deblocking_filter_idc = V::ReadUeV(bs);
    if (disable_deblocking_filter_idc != 1) {
      // Offsets are coded halved, so -3 gives -6. Doubling in 64 bits avoids signed overflow.
      slice_alpha_c0_offset = static_cast<int32_t>(static_cast<int64_t>(V::ReadSeV(bs)) * 2);
      slice_beta_offset = static_cast<int32_t>(static_cast<int64_t>(V::ReadSeV(bs)) * 2);
    }
  }
  if (pps.num_slice_groups_minus1 > 0 && pps.slice_group_map_type >= 3 &&
      pps.slice_group_map_type <= 5) {
    // The field is just wide enough for its largest value. For 11 x 9 map units and a rate of 10,
    // size is 99, units is 10 + 1 = 11, and 4 bits are read.
    uint64_t size = (static_cast<uint64_t>(sps.pic_width_in_mbs_minus1) + 1) *
                    (static_cast<uint64_t>(sps.pic_height_in_map_units_minus1) + 1);
    uint64_t rate = static_cast<uint64_t>(pps.slice_group_change_rate_minus1) + 1;
    uint64_t units = (size + rate - 1) / rate + 1;  // the quotient taken upwards, plus one
    int bits = 0;
    while ((1ull << bits) < units) ++bits;
    slice_group_change_cycle = V::ReadUV(bs, bits);
  }
  if (bs.failed) return ReadFailed(122);
  // Set last, so any early return after a Reset leaves the slice marked invalid.
  valid = true;
  return kH264Ok;
}

int SliceH264::ReadReordering(BitstreamH264& bs) {
  int lists = slice_type == kSliceB ? 2 : 1;
  for (int list = 0; list < lists; ++list) {
    ref_pic_list_reordering_flag[list] = V::ReadU1(bs);
    if (!ref_pic_list_reordering_flag[list]) continue;
    while (true) {
      ReorderCommandH264 command;
      command.reordering_of_pic_nums_idc = V::ReadUeV(bs);
      if (bs.failed) return ReadFailed(130);
      if (command.reordering_of_pic_nums_idc == 3) break;
      if (command.reordering_of_pic_nums_idc > 3) {
        return Fail(kH264Damaged, "reordering_of_pic_nums_idc out of range.", 131);
      }
      // Tested after the closing idc 3, so 16 commands plus the terminator pass and a 17th command
      // fails.
      if (reorder_commands[list].size() >= static_cast<size_t>(kMaxReorderCommands)) {
        return Fail(kH264Damaged, "Too many reordering commands.", 132);
      }
      if (command.reordering_of_pic_nums_idc == 2) {
        command.long_term_pic_num = V::ReadUeV(bs);
      } else {
        command.abs_diff_pic_num_minus1 = V::ReadUeV(bs);
      }
      reorder_commands[list].push_back(command);
    }
  }
  return kH264Ok;
}

int SliceH264::ReadPredWeightTable(BitstreamH264& bs) {
  luma_log2_weight_denom = V::ReadUeV(bs);
  bool chroma = active_sps->chroma_format_idc != 0;
  if (chroma) chroma_log2_weight_denom = V::ReadUeV(bs);
  if (bs.failed) return ReadFailed(140);
  if (luma_log2_weight_denom > 7 || chroma_log2_weight_denom > 7) {
    return Fail(kH264Damaged, "log2_weight_denom out of range.", 141);
  }
  int lists = slice_type == kSliceB ? 2 : 1;
  for (int list = 0; list < lists; ++list) {
    uint32_t count = list == 0 ? num_ref_idx_l0_active : num_ref_idx_l1_active;
    // The caller has limited count to 16, the size of pred_weight.
    for (uint32_t i = 0; i < count && !bs.failed; ++i) {
      PredWeightH264& w = pred_weight[list][i];
      // An entry without explicit weights gets a factor of one: a denominator of 5 gives 32, and
      // 32 / 2^5 is 1.
      w.luma_weight = 1 << luma_log2_weight_denom;
      if (V::ReadU1(bs)) {
        w.luma_weight = V::ReadSeV(bs);
        w.luma_offset = V::ReadSeV(bs);
      }
      if (!chroma) continue;
      for (int j = 0; j < 2; ++j) w.chroma_weight[j] = 1 << chroma_log2_weight_denom;
      if (V::ReadU1(bs)) {
        for (int j = 0; j < 2; ++j) {
          w.chroma_weight[j] = V::ReadSeV(bs);
          w.chroma_offset[j] = V::ReadSeV(bs);
        }
      }
    }
  }
  return bs.failed ? ReadFailed(142) : kH264Ok;
}

int SliceH264::ReadMarking(BitstreamH264& bs) {
  if (idr_pic_flag) {
    no_output_of_prior_pics_flag = V::ReadU1(bs);
    long_term_reference_flag = V::ReadU1(bs);
    return bs.failed ? ReadFailed(150) : kH264Ok;
  }
  adaptive_ref_pic_marking_mode_flag = V::ReadU1(bs);
  if (!adaptive_ref_pic_marking_mode_flag) return bs.failed ? ReadFailed(151) : kH264Ok;
  while (true) {
    MmcoH264 command;
    command.memory_management_control_operation = V::ReadUeV(bs);
    if (bs.failed) return ReadFailed(152);
    uint32_t op = command.memory_management_control_operation;
    if (op > 6) return Fail(kH264Damaged, "memory_management_control_operation out of range.", 153);
    if (mmco.size() >= static_cast<size_t>(kMaxMmcoCommands)) {
      return Fail(kH264Damaged, "Too many memory management commands.", 154);
    }
    // Operation 3 has two operands, and this order of tests reads them as coded: the difference
    // first, then the frame index. Operations 0 and 5 have none.
    if (op == 1 || op == 3) command.difference_of_pic_nums_minus1 = V::ReadUeV(bs);
    if (op == 2) command.long_term_pic_num = V::ReadUeV(bs);
    if (op == 3 || op == 6) command.long_term_frame_idx = V::ReadUeV(bs);
    if (op == 4) command.max_long_term_frame_idx_plus1 = V::ReadUeV(bs);
    mmco.push_back(command);
    if (op == 0) break;
  }
  return bs.failed ? ReadFailed(155) : kH264Ok;
}

void SeiH264::Reset() {
  messages.clear();
  recovery_frame_cnt = -1;
  has_ref_id[0] = has_ref_id[1] = false;
  ref_id[0] = ref_id[1] = 0;
}

int SeiH264::InterpretSei() {
  const std::vector<uint8_t>& data = nalu_->bitstream->data;
  const size_t size = data.size();
  size_t pos = 0;
  // payloadType and payloadSize: bytes of 255 plus the first byte below 255.
  auto read_value = [&](uint32_t* value) {
    uint32_t sum = 0;
    // Bytes 255, 255, 10 give 520.
    while (pos < size && data[pos] == 255) {
      sum += 255;
      ++pos;
    }
    if (pos >= size) return false;
    *value = sum + data[pos++];
    return true;
  };
  // The body runs at least once, so an empty payload is reported as damaged.
  do {
    uint32_t type = 0;
    uint32_t length = 0;
    // Successful reads leave pos at most size, so the subtraction cannot wrap.
    if (!read_value(&type) || !read_value(&length) || length > size - pos) {
      H264Trace(kH264TraceDebug, "SEI message exceeds bitcount. (%d)", 160);
      return kH264Damaged;
    }
    // A repeated type overwrites the earlier payload.
    std::vector<uint8_t>& payload = messages[type];
    payload.assign(data.begin() + pos, data.begin() + pos + length);
    pos += length;
    if (type == static_cast<uint32_t>(kSeiApplicationData)) {
      application_payload = payload;
    } else if (type == static_cast<uint32_t>(kSeiReferenceIds)) {
      // A payload of 4 to 7 bytes yields the first id only.
      has_ref_id[0] = payload.size() >= 4;
      has_ref_id[1] = payload.size() >= 8;
      for (int i = 0; i < 2; ++i) {
        ref_id[i] = 0;
        if (!has_ref_id[i]) continue;
        // Starts at the highest byte, so 01 02 00 00 becomes 513.
        for (int b = 3; b >= 0; --b) ref_id[i] = (ref_id[i] << 8) | payload[4 * i + b];
      }
    } else if (type == static_cast<uint32_t>(kSeiRecoveryPoint)) {
      uint32_t count = 0;
      // On a failed read or a count too large for int32_t, recovery_frame_cnt keeps its previous
      // value, which is -1 after Reset.
      if (VlcH264::GetVlcSymbol(payload.data(), 0, static_cast<int64_t>(payload.size()) * 8,
                                &count) > 0 &&
          count <= INT32_MAX) {
        recovery_frame_cnt = static_cast<int32_t>(count);
      }
    }
  } while (pos < size && data[pos] != 0x80);
  return kH264Ok;
}
