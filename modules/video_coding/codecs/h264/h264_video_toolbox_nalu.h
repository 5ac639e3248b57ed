// Conversions between the Annex B byte stream that the rest of the system
// carries and the length-prefixed sample buffers of the platform's video
// sessions, and the reader that walks an Annex B buffer unit by unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "platform/coremedia/coremedia.h"

namespace TavixRTC {

// Writes the sample's units behind 4-byte start codes (the format's parameter
// sets first for a key frame) and a fragmentation header with one entry per
// unit (offset after its start code, length). *header is null unless true is
// returned; a length field that runs past the block fails.
bool H264CMSampleBufferToAnnexBBuffer(CMSampleBufferRef sample, bool is_key_frame,
                                      std::vector<uint8_t>* annexb,
                                      RTPFragmentationHeader** header);

// A sample buffer of the units after any leading SPS, PPS and SEI units, each
// behind a 4-byte big-endian length, with |description| as its format.
bool H264AnnexBBufferToCMSampleBuffer(const uint8_t* data, size_t size,
                                      CMVideoFormatDescriptionRef description,
                                      CMSampleBufferRef* out);

// Whether the first unit is an SPS or a PPS.
bool H264AnnexBBufferHasVideoFormatDescription(const uint8_t* data, size_t size);

// A format description from the first unit (SPS) and the second (PPS), or
// null when the buffer does not start with a parameter set or they are unreadable.
CMVideoFormatDescriptionRef CreateVideoFormatDescription(const uint8_t* data, size_t size);

class AnnexBBufferReader {
 public:
  AnnexBBufferReader(const uint8_t* data, size_t size);
  // The next unit without its start code; false at the end.
  bool ReadNalu(const uint8_t** out, size_t* out_size);
  // 3 or 4 for the start code at the current offset, else 0.
  size_t StartCodeSize() const;
  size_t BytesRemaining() const;
  // The offset of the next 00 00 01 or 00 00 00 01 at or after |from|, or |size|.
  static size_t FindNextNaluHeader(const uint8_t* data, size_t size, size_t from);

 private:
  const uint8_t* start_;
  size_t length_;
  size_t offset_;
  size_t next_offset_;
};

}  // namespace TavixRTC
