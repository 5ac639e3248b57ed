// Byte-order and NTP-time helpers of the RTP stack, the parser of one RTP or
// RTCP header over a buffer, and the VP8 payload-descriptor parser.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

namespace TavixRTC {

class Clock;
class RtpHeaderExtensionMap;

namespace RtpUtility {

void AssignUWord32ToBuffer(uint8_t* p, uint32_t value);
void AssignUWord24ToBuffer(uint8_t* p, uint32_t value);
void AssignUWord16ToBuffer(uint8_t* p, uint16_t value);
uint32_t BufferToUWord32(const uint8_t* p);
uint32_t BufferToUWord24(const uint8_t* p);
uint16_t BufferToUWord16(const uint8_t* p);

// 1 << (n % 32).
uint32_t pow2(uint8_t exp);
// The first |length| characters are equal, ignoring case.
bool StringCompare(const char* a, const char* b, uint32_t length);

uint32_t ConvertNTPTimeToRTP(uint32_t ntp_seconds, uint32_t ntp_fraction, uint32_t frequency);
uint32_t ConvertNTPTimeToMS(uint32_t ntp_seconds, uint32_t ntp_fraction);
// The clock's NTP time as an RTP time at |frequency|; null is the real clock.
uint32_t GetCurrentRTP(Clock* clock, uint32_t frequency);

// Reads one header from a buffer it does not own.
class RTPHeaderParser {
 public:
  RTPHeaderParser(const uint8_t* packet, size_t length);

  // Whether the buffer looks like RTCP (payload types 192, 195, 200-207).
  bool RTCP() const;
  bool ParseRtcp(RTPHeader* header) const;
  // Fills |header|; extension elements are read only with a map. False for a
  // truncated or inconsistent header (version, CSRCs, extension block or
  // padding that runs past the packet, padding length 0).
  bool Parse(RTPHeader& header, const RtpHeaderExtensionMap* map = nullptr) const;

 private:
  void ParseOneByteExtensionHeader(RTPHeader& header, const RtpHeaderExtensionMap* map,
                                   const uint8_t* block, const uint8_t* block_end) const;

  const uint8_t* const begin_;
  const uint8_t* const end_;
};

enum FrameTypes { kIFrame = 0, kPFrame = 1 };

struct RTPPayloadVP8 {
  bool nonReferenceFrame = false;
  bool beginningOfPartition = false;
  int32_t partitionID = 0;
  bool hasPictureID = false;
  bool hasTl0PicIdx = false;
  bool hasTID = false;
  bool hasKeyIdx = false;
  int32_t pictureID = -1;
  int32_t tl0PicIdx = -1;
  int32_t tID = -1;
  bool layerSync = false;
  int32_t keyIdx = -1;
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
  const uint8_t* data = nullptr;
  uint16_t dataLength = 0;
};

struct RTPPayload {
  // Sets the codec type; VP8 also clears the VP8 fields as Parse does.
  void SetType(RtpVideoCodecTypes type);

  RtpVideoCodecTypes type = kRtpVideoNone;
  FrameTypes frameType = kPFrame;
  RTPPayloadVP8 VP8;
};

// Reads the VP8 payload descriptor (and the key-frame size) of one payload.
class RTPPayloadParser {
 public:
  RTPPayloadParser(RtpVideoCodecTypes type, const uint8_t* payload, uint16_t length, int32_t id);

  // False for anything but a well-formed VP8 payload.
  bool Parse(RTPPayload& parsed) const;

 private:
  bool ParseVP8(RTPPayload& parsed) const;

  const int32_t id_;
  const uint8_t* const data_;
  const uint16_t length_;
  const RtpVideoCodecTypes type_;
};

}  // namespace RtpUtility
}  // namespace TavixRTC
