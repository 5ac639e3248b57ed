/*
 * Parses an SPS NAL unit with the shared H.264 parser, either to write it back as High profile or
 * to report the fields that shape slice headers. In both functions the NaluH264 object is shared
 * with the SpsH264 built on it, so the unit must be read before the SPS is processed; the rewrite
 * then changes fields, calls WriteSps and serialises the same unit. Every failure returns -1
 * before the caller's output is touched.
 */
#include "video_codecs/h264enc/sps_writer.h"

#include <memory>
#include <vector>

#include "modules/video_coding/h264/bitstream_h264.h"
#include "modules/video_coding/h264/nalu_h264.h"
#include "modules/video_coding/h264/parameter_sets_h264.h"

extern "C" int32_t avc_enc_rewrite_sps(const uint8_t* in, int32_t size, uint8_t* out,
                                       int32_t capacity) {
  if (in == nullptr || out == nullptr || size <= 0 || capacity <= 0) return -1;
  auto nalu = std::make_shared<NaluH264>();
  if (nalu->ReadOneNalu(in, size, 0) < 0 || nalu->nal_unit_type != 7) return -1;
  SpsH264 sps(nalu);
  if (sps.ProcessSps() != kH264Ok) return -1;
  if (sps.profile_idc != 100 && sps.profile_idc != 110 && sps.profile_idc != 122 &&
      sps.profile_idc != 244) {
    // Fields the high profiles carry and the others imply.
    sps.chroma_format_idc = 1;
    sps.bit_depth_luma_minus8 = sps.bit_depth_chroma_minus8 = 0;
    sps.qpprime_y_zero_transform_bypass_flag = 0;
    sps.seq_scaling_matrix_present_flag = 0;
  }
  sps.profile_idc = 100;
  // Level 1b is signalled either as level_idc 9 or, in the lower profiles, as 11 with
  // constraint_set3_flag set. With that flag cleared, 11 reads as level 1.1, whose limits are
  // higher than those of 1b, so the stream still fits its declared level.
  sps.constraint_set0_flag = sps.constraint_set1_flag = 0;
  sps.constraint_set2_flag = sps.constraint_set3_flag = 0;
  if (sps.level_idc == 9) sps.level_idc = 11;
  if (sps.WriteSps() != kH264Ok) return -1;
  // The writer's bound: start code, header and 1.5 x the payload.
  std::vector<uint8_t> room(static_cast<size_t>(size) * 2 + 16);
  unsigned position = 0;
  nalu->WriteOneNalu(room.data(), &position);
  // The unit is built in scratch space first, so a result too long for the caller is refused
  // without a partial copy.
  if (position > static_cast<unsigned>(capacity) || position > room.size()) return -1;
  std::copy(room.begin(), room.begin() + position, out);
  return static_cast<int32_t>(position);
}

extern "C" int32_t avc_enc_read_slice_syntax(const uint8_t* in, int32_t size, int32_t out[3]) {
  if (in == nullptr || out == nullptr || size <= 0) return -1;
  auto nalu = std::make_shared<NaluH264>();
  if (nalu->ReadOneNalu(in, size, 0) < 0 || nalu->nal_unit_type != 7) return -1;
  SpsH264 sps(nalu);
  if (sps.ProcessSps() != kH264Ok) return -1;
  // The syntax stores the length less 4: a coded 0 means 4 bits, so frame numbers wrap after 15.
  out[0] = static_cast<int32_t>(sps.log2_max_frame_num_minus4 + 4);
  out[1] = static_cast<int32_t>(sps.pic_order_cnt_type);
  out[2] = sps.pic_order_cnt_type == 0
               ? static_cast<int32_t>(sps.log2_max_pic_order_cnt_lsb_minus4 + 4)
               : 0;
  return 0;
}
