#ifndef MODULES_VIDEO_CODING_H264_NALU_H264_H_
#define MODULES_VIDEO_CODING_H264_NALU_H264_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/video_coding/h264/bitstream_h264.h"

// One NAL unit of an Annex B byte stream: its header fields and its payload
// (after the header byte) in a bit cursor that every syntax reader shares.
class NaluH264 {
 public:
  explicit NaluH264(uint32_t nal_unit_type = 0);

  // Finds the next NAL unit at or after offset; fills the header fields and
  // the payload. Returns the end offset (where the next search starts) or -1.
  int GetAnnexBNalu(const uint8_t* buffer, int length, int offset);
  // GetAnnexBNalu, then NaluToSodb.
  int ReadOneNalu(const uint8_t* buffer, int length, int offset);
  int NaluToSodb();
  int EbspToRbsp();
  int RbspToSodb();
  void SodbToRbsp();
  void RbspToEbsp();
  void SodbToNalu();
  // Writes start code, header and payload (with stop bit and emulation
  // prevention) at out + *position and advances *position. The caller
  // guarantees the room: at most 5 + 1.5 x payload + 1 bytes.
  void WriteOneNalu(uint8_t* out, unsigned* position);

  // Appends data to out with a 3 inserted after two zero bytes before any
  // byte below 4, so that no start code can appear inside a NAL unit.
  static void AppendWithEmulationPrevention(std::vector<uint8_t>& out, const uint8_t* data,
                                            size_t size);

  uint32_t nal_unit_type;
  uint32_t nal_ref_idc;
  // Offset of the header byte of the last NAL unit found.
  int header_offset = 0;
  std::shared_ptr<BitstreamH264> bitstream;
};

#endif  // MODULES_VIDEO_CODING_H264_NALU_H264_H_
