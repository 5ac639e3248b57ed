// Types shared by the RTP/RTCP module, the video coding module and the video
// engine.
#pragma once

#include <cstdint>

namespace TavixRTC {

enum FrameType {
  kEmptyFrame = 0,
  kAudioFrameSpeech = 1,
  kAudioFrameCN = 2,
  kVideoFrameKey = 3,
  kVideoFrameDelta = 4,
};

enum RtpVideoCodecTypes {
  kRtpVideoNone = 0,
  kRtpVideoGeneric = 1,
  kRtpVideoVp8 = 2,
  kRtpVideoH264 = 3,
};

// Frame types exchanged between the encoder and the back-channel manager.
enum VideoFrameType {
  kKeyFrame = 0,
  kDeltaFrame = 1,
  // The encoder's own type for frames inside the key-frame interval.
  kIntervalFrame = 4,
};

// RTP payload types of the two video codecs of the system's own video mode.
constexpr uint8_t kVp8PayloadType = 100;
constexpr uint8_t kH264PayloadType = 107;

struct RTPHeader {
  bool markerBit = false;
  uint8_t payloadType = 0;
  uint16_t sequenceNumber = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
};

struct RTPVideoHeaderVP8 {
  bool nonReference = false;
  int16_t pictureId = -1;      // -1 none
  int16_t tl0PicIdx = -1;      // -1 none
  uint8_t temporalIdx = 0xFF;  // 0xFF none
  bool layerSync = false;
  int32_t keyIdx = -1;  // -1 none
  int32_t partitionId = 0;
  bool beginningOfPartition = false;
};

struct RTPVideoHeaderH264 {
  uint32_t frameNumber = 0;
};

struct RTPVideoHeader {
  uint16_t width = 0;
  uint16_t height = 0;
  bool isFirstPacket = false;
  RtpVideoCodecTypes codec = kRtpVideoNone;
  RTPVideoHeaderVP8 vp8;
  RTPVideoHeaderH264 h264;
  uint8_t rotation = 0;  // 0-3
};

// A received frame's RTP header with its video header.
struct TavixRtcRTPHeader {
  RTPHeader header;
  FrameType frameType = kEmptyFrame;
  RTPVideoHeader video;
  int64_t captureTimeMs = 0;
};

}  // namespace TavixRTC
