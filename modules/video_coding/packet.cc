/*
 * Builds a packet from a parsed RTP header and derives from the codec how the payload fits into
 * its frame. The constructor copies the header fields with neutral defaults, then
 * CopyCodecSpecifics replaces codec, completeness and start code flag where the codec calls for
 * it.
 */
#include "modules/video_coding/packet.h"

namespace TavixRTC {

VCMPacket::VCMPacket() { Reset(); }

// The payload is not copied: dataPtr refers to the caller's buffer, which must outlive the use of
// the packet.
VCMPacket::VCMPacket(const uint8_t* data, uint32_t size, const TavixRtcRTPHeader& rtp_header)
    : payloadType(rtp_header.header.payloadType),
      timestamp(rtp_header.header.timestamp),
      seqNum(rtp_header.header.sequenceNumber),
      dataPtr(data),
      sizeBytes(size),
      markerBit(rtp_header.header.markerBit),
      frameType(rtp_header.frameType),
      codec(kVideoCodecUnknown),
      isFirstPacket(rtp_header.video.isFirstPacket),
      completeNALU(kNaluComplete),
      insertStartCode(false),
      width(rtp_header.video.width),
      height(rtp_header.video.height),
      codecSpecificHeader(rtp_header.video),
      ntp_time_ms(rtp_header.ntpTimeMs),
      rotation(rtp_header.header.extension.videoRotation),
      senderVersion(rtp_header.video.h264.senderVersion),
      firstInFrame(rtp_header.video.firstInFrame) {
  CopyCodecSpecifics(rtp_header.video);
}

void VCMPacket::Reset() {
  payloadType = 0;
  timestamp = 0;
  seqNum = 0;
  dataPtr = nullptr;
  sizeBytes = 0;
  markerBit = false;
  frameType = kEmptyFrame;
  codec = kVideoCodecUnknown;
  isFirstPacket = false;
  completeNALU = kNaluUnset;
  insertStartCode = false;
  width = 0;
  height = 0;
  codecSpecificHeader = RTPVideoHeader();
  ntp_time_ms = 0;
  rotation = 0;
  senderVersion = 0;
  firstInFrame = 0;
}

// A packet that is both first and last holds the whole frame; one that is neither lies in the
// middle.
static VCMNaluCompleteness CompletenessOf(bool first, bool last) {
  if (first && last) return kNaluComplete;
  if (first) return kNaluStart;
  if (last) return kNaluEnd;
  return kNaluIncomplete;
}

void VCMPacket::CopyCodecSpecifics(const RTPVideoHeader& video_header) {
  switch (video_header.codec) {
    case kRtpVideoNone:
    // Completeness stays at the kNaluComplete set by the constructor.
    case kRtpVideoGeneric:
      codec = kVideoCodecUnknown;
      return;
    case kRtpVideoVp8:
      completeNALU = CompletenessOf(isFirstPacket, markerBit);
      codec = kVideoCodecVP8;
      return;
    case kRtpVideoH264:
      isFirstPacket = video_header.isFirstPacket;
      if (senderVersion >= 10) {
        // Only the first packet of a frame asks for a start code; later ones keep the false from
        // the constructor.
        if (isFirstPacket) insertStartCode = true;
        completeNALU = CompletenessOf(isFirstPacket, markerBit);
      } else {
        insertStartCode = false;
        // A non-zero flag makes the packet complete whatever its place in the frame; otherwise
        // first and marker bit decide.
        completeNALU = video_header.h264.flags[1] != 0 ? kNaluComplete
                                                      : CompletenessOf(isFirstPacket, markerBit);
      }
      codec = kVideoCodecH264;
      return;
  }
}

}  // namespace TavixRTC
