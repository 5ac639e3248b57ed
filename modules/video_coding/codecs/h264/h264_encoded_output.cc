/*
 * Finishes one coded frame for sending: the parser reads it, application text may be fetched
 * through the callback, the frame is written to the output buffer with its SEI, and a fragment is
 * filled in for each NAL unit. The fragment offsets count from the start of the output buffer, not
 * the input. The parser carries state from ParseHead to AddSeiInfo, so one parser must not serve
 * two frames at once.
 */
#include "modules/video_coding/codecs/h264/h264_encoded_output.h"

#include "modules/video_coding/codecs/h264/h264_video_toolbox_nalu.h"
#include "modules/video_coding/h264/parser_h264.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

unsigned WriteEncodedOutput(ParserH264* parser, EncodedImageCallback* callback, bool main_stream,
                            const uint8_t* in, unsigned length, unsigned frame_index,
                            std::vector<uint8_t>* out, RTPFragmentationHeader* fragmentation) {
  int parsed = parser->ParseHead(in, static_cast<int>(length));
  // Slice types 5 to 9 repeat 0 to 4 for pictures of a single type, so both 2 and 7 pass as I.
  if (parsed == kH264Ok && parser->GetSliceType() % 5 == 2 && main_stream && callback != nullptr) {
    char* sei = nullptr;
    int sei_length = 0;
    if (callback->EncodeSEI(&sei, &sei_length) == 0 && sei != nullptr && sei_length > 0) {
      if (sei_length <= kMaxSeiTextBytes) {
        parser->SetMmString(sei, static_cast<unsigned>(sei_length));
      } else {
        Trace::Add(kTraceWarning, kTraceVideoCoding, -1,
                   "SEI text of %d bytes refused (at most %d)", sei_length, kMaxSeiTextBytes);
      }
    }
  }
  // Room for every message twice with emulation prevention (the parser's bound).
  size_t needed = 2 * static_cast<size_t>(length) +
                  parser->sei().application_payload.size() * 3 / 2 + ParserH264::kSeiInfoGrowth;
  // A 1000-byte frame with 100 bytes of payload needs 2000 + 150 + kSeiInfoGrowth. The buffer is
  // never shrunk here, so later frames reuse it.
  if (out->size() < needed) out->resize(needed);
  unsigned written = parser->AddSeiInfo(out->data(), in, length, frame_index);
  std::vector<uint32_t> offsets, lengths;
  size_t covered = 0;
  for (uint32_t n : parser->nal_size) covered += n;
  // Units that add up to more than was written cannot describe this buffer, so the start codes
  // decide instead.
  if (parsed == kH264Ok && !parser->nal_size.empty() && covered <= written) {
    offsets = parser->nal_header_offset;
    lengths = parser->nal_size;
  } else {
    Trace::Add(kTraceWarning, kTraceVideoCoding, -1,
               "Encoder output not parsed (%d); split at start codes", parsed);
    AnnexBBufferReader reader(out->data(), written);
    const uint8_t* unit = nullptr;
    size_t n = 0;
    while (reader.ReadNalu(&unit, &n)) {
      offsets.push_back(static_cast<uint32_t>(unit - out->data()));
      lengths.push_back(static_cast<uint32_t>(n));
    }
  }
  fragmentation->VerifyAndAllocateFragmentationHeader(static_cast<uint16_t>(offsets.size()));
  for (size_t i = 0; i < offsets.size(); ++i) {
    fragmentation->fragmentationOffset[i] = offsets[i];
    fragmentation->fragmentationLength[i] = lengths[i];
    fragmentation->fragmentationTimeDiff[i] = 0;
    fragmentation->fragmentationPlType[i] = 0;
  }
  return written;
}

}  // namespace TavixRTC
