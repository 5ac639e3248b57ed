// What both H.264 encoders do with a coded frame before handing it on: the
// frame's SEI (the application text on I frames of the main stream) written
// in by the parser, and one fragment per NAL unit.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/video_coding/video_codec_interface.h"

class ParserH264;

namespace TavixRTC {

// The longest application text an I frame carries: the receiving side hands
// the text of a frame to its video-file callback through a 1024-byte buffer,
// so anything longer would arrive cut. Longer texts are refused.
const int kMaxSeiTextBytes = 1024;

// Writes |in| with its SEI into |out| (grown to the parser's bound) and fills
// |fragmentation|; returns the written length. Output the parser cannot read
// is copied as it is and split at its start codes.
unsigned WriteEncodedOutput(ParserH264* parser, EncodedImageCallback* callback, bool main_stream,
                            const uint8_t* in, unsigned length, unsigned frame_index,
                            std::vector<uint8_t>* out, RTPFragmentationHeader* fragmentation);

}  // namespace TavixRTC
