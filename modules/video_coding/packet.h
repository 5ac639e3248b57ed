// One received RTP payload with the header facts the receive side needs.
#pragma once

#include <cstdint>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/video_coding/video_codec_interface.h"

namespace TavixRTC {

enum VCMNaluCompleteness {
  kNaluUnset = 0,
  kNaluComplete = 1,  // the packet holds whole NAL units (or a whole frame)
  kNaluStart = 2,
  kNaluIncomplete = 3,
  kNaluEnd = 4,
};

class VCMPacket {
 public:
  VCMPacket();
  VCMPacket(const uint8_t* data, uint32_t size, const TavixRtcRTPHeader& rtp_header);

  void Reset();

  // H.264 packed the current way: the receiver writes start codes and expands
  // aggregation packets.
  bool CurrentH264Packing() const { return codec == kVideoCodecH264 && senderVersion >= 10; }

  uint8_t payloadType;
  uint32_t timestamp;
  uint16_t seqNum;
  const uint8_t* dataPtr;
  uint32_t sizeBytes;
  bool markerBit;
  FrameType frameType;
  VideoCodecType codec;
  bool isFirstPacket;
  VCMNaluCompleteness completeNALU;
  bool insertStartCode;
  int width;
  int height;
  RTPVideoHeader codecSpecificHeader;
  int64_t ntp_time_ms;
  uint8_t rotation;
  uint8_t senderVersion;
  uint32_t firstInFrame;

 private:
  void CopyCodecSpecifics(const RTPVideoHeader& video_header);
};

}  // namespace TavixRTC
