#include "modules/rtp_rtcp/source/rtp_utility.h"

#include <strings.h>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtp_header_extension.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {
namespace RtpUtility {

namespace {
constexpr uint16_t kOneByteExtensionProfile = 0xBEDE;
constexpr float kNtpFractionScale = 1.0f / 4294967296.0f;  // 2^-32
}  // namespace

void AssignUWord32ToBuffer(uint8_t* p, uint32_t value) {
  PutBe32(p, value);
}

void AssignUWord24ToBuffer(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 16);
  PutBe16(p + 1, value);
}

void AssignUWord16ToBuffer(uint8_t* p, uint16_t value) {
  PutBe16(p, value);
}

uint32_t BufferToUWord32(const uint8_t* p) {
  return GetBe32(p);
}

uint32_t BufferToUWord24(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 16) | GetBe16(p + 1);
}

uint16_t BufferToUWord16(const uint8_t* p) {
  return GetBe16(p);
}

uint32_t pow2(uint8_t exp) {
  return 1u << (exp % 32);
}

bool StringCompare(const char* a, const char* b, uint32_t length) {
  return strncasecmp(a, b, length) == 0;
}

uint32_t ConvertNTPTimeToRTP(uint32_t ntp_seconds, uint32_t ntp_fraction, uint32_t frequency) {
  const float fraction = static_cast<float>(ntp_fraction) * kNtpFractionScale;
  const uint32_t sub = static_cast<uint32_t>(static_cast<float>(frequency) * fraction);
  return ntp_seconds * frequency + sub;
}

uint32_t ConvertNTPTimeToMS(uint32_t ntp_seconds, uint32_t ntp_fraction) {
  const float fraction = static_cast<float>(ntp_fraction) * kNtpFractionScale;
  return ntp_seconds * 1000 + static_cast<uint32_t>(fraction * 1000.0f);
}

uint32_t GetCurrentRTP(Clock* clock, uint32_t frequency) {
  if (clock == nullptr) clock = Clock::GetRealTimeClock();
  uint32_t seconds = 0;
  uint32_t fraction = 0;
  clock->CurrentNtp(seconds, fraction);
  return ConvertNTPTimeToRTP(seconds, fraction, frequency);
}

// ------------------------------------------------------------------ RTP header

RTPHeaderParser::RTPHeaderParser(const uint8_t* packet, size_t length)
    : begin_(packet), end_(packet != nullptr ? packet + length : nullptr) {}

bool RTPHeaderParser::RTCP() const {
  if (end_ - begin_ < 4) return false;
  if ((begin_[0] >> 6) != 2) return false;
  const uint8_t type = begin_[1];
  return type == 192 || type == 195 || (type >= 200 && type <= 207);
}

bool RTPHeaderParser::ParseRtcp(RTPHeader* header) const {
  if (end_ - begin_ < 8) return false;
  if ((begin_[0] >> 6) != 2) return false;
  header->payloadType = begin_[1];
  header->ssrc = BufferToUWord32(begin_ + 4);
  header->headerLength = static_cast<uint16_t>((BufferToUWord16(begin_ + 2) + 1) * 4);
  return true;
}

bool RTPHeaderParser::Parse(RTPHeader& header, const RtpHeaderExtensionMap* map) const {
  const ptrdiff_t length = end_ - begin_;
  if (length < 12) return false;
  if ((begin_[0] >> 6) != 2) return false;
  const bool padding = (begin_[0] & 0x20) != 0;
  const bool extension = (begin_[0] & 0x10) != 0;
  const uint8_t csrc_count = begin_[0] & 0x0F;
  const ptrdiff_t fixed_length = 12 + 4 * csrc_count;
  if (fixed_length > length) return false;

  // Everything is read before the header is changed, so that a failed parse
  // leaves it as it was.
  ptrdiff_t header_length = fixed_length;
  const uint8_t* block = nullptr;
  ptrdiff_t block_length = 0;
  bool one_byte_block = false;
  if (extension) {
    if (length - fixed_length < 4) return false;
    const uint8_t* ext = begin_ + fixed_length;
    block_length = 4 * static_cast<ptrdiff_t>(BufferToUWord16(ext + 2));
    if (length - fixed_length - 4 < block_length) return false;
    one_byte_block = BufferToUWord16(ext) == kOneByteExtensionProfile;
    block = ext + 4;
    header_length += 4 + block_length;
  }
  uint8_t padding_length = 0;
  if (padding) {
    // Padding counts itself, so it is at least 1 and must lie behind the
    // header; anything else is no packet a sender can have made.
    padding_length = end_[-1];
    if (padding_length == 0 || header_length + padding_length > length) return false;
  }

  header.markerBit = (begin_[1] & 0x80) != 0;
  header.payloadType = begin_[1] & 0x7F;
  header.sequenceNumber = BufferToUWord16(begin_ + 2);
  header.timestamp = BufferToUWord32(begin_ + 4);
  header.ssrc = BufferToUWord32(begin_ + 8);
  header.numCSRCs = csrc_count;
  for (int i = 0; i < csrc_count; ++i) header.arrOfCSRCs[i] = BufferToUWord32(begin_ + 12 + 4 * i);
  header.paddingLength = padding_length;
  header.headerLength = static_cast<uint16_t>(header_length);
  header.extension.transmissionTimeOffset = 0;
  header.extension.absoluteSendTime = 0;
  header.extension.hasTransmissionTimeOffset = false;
  header.extension.hasAbsoluteSendTime = false;
  header.extension.hasVideoRotation = false;
  if (one_byte_block && map != nullptr && block_length > 0) {
    ParseOneByteExtensionHeader(header, map, block, block + block_length);
  }
  return true;
}

void RTPHeaderParser::ParseOneByteExtensionHeader(RTPHeader& header,
                                                  const RtpHeaderExtensionMap* map,
                                                  const uint8_t* ptr,
                                                  const uint8_t* block_end) const {
  while (block_end - ptr > 0) {
    const uint8_t id = *ptr >> 4;
    const int len = *ptr & 0x0F;  // data bytes - 1
    ++ptr;
    if (id == 15) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Ext id: 15 encountered, parsing terminated.");
      return;
    }
    RTPExtensionType type;
    if (map->GetType(id, &type) != 0) return;
    if (type < kRtpExtensionTransmissionTimeOffset || type > kRtpExtensionVideoRotation) return;
    // An element whose data would pass the end of its block is not read.
    if (block_end - ptr < len + 1) return;
    switch (type) {
      case kRtpExtensionTransmissionTimeOffset: {
        if (len != 2) {
          Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Incorrect transmission time offset len: %d",
                     len);
          return;
        }
        uint32_t value = BufferToUWord24(ptr);
        if (value & 0x800000) value |= 0xFF000000;  // sign of the 24-bit field
        header.extension.transmissionTimeOffset = static_cast<int32_t>(value);
        header.extension.hasTransmissionTimeOffset = true;
        break;
      }
      case kRtpExtensionAbsoluteSendTime:
        if (len != 2) {
          Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Incorrect absolute send time len: %d", len);
          return;
        }
        header.extension.absoluteSendTime = BufferToUWord24(ptr);
        header.extension.hasAbsoluteSendTime = true;
        break;
      case kRtpExtensionVideoRotation:
        if (len != 0) {
          Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Incorrect cvo len: %d", len);
          return;
        }
        header.extension.videoRotation = ptr[0];
        header.extension.hasVideoRotation = true;
        break;
      default:
        // Audio level: its data is skipped, never read as the next element.
        break;
    }
    ptr += len + 1;
    // Zero bytes between elements are padding.
    while (block_end - ptr > 0 && *ptr == 0) ++ptr;
  }
}

// ---------------------------------------------------------------- VP8 payload

void RTPPayload::SetType(RtpVideoCodecTypes video_type) {
  type = video_type;
  if (type == kRtpVideoVp8) VP8 = RTPPayloadVP8();
}

RTPPayloadParser::RTPPayloadParser(RtpVideoCodecTypes type, const uint8_t* payload, uint16_t length,
                                   int32_t id)
    : id_(id), data_(payload), length_(payload != nullptr ? length : 0), type_(type) {}

bool RTPPayloadParser::Parse(RTPPayload& parsed) const {
  parsed.SetType(type_);
  if (type_ != kRtpVideoVp8) return false;
  return ParseVP8(parsed);
}

bool RTPPayloadParser::ParseVP8(RTPPayload& parsed) const {
  RTPPayloadVP8& vp8 = parsed.VP8;
  const uint8_t* ptr = data_;
  const uint8_t* const end = data_ + length_;
  if (end - ptr < 1) return false;
  const uint8_t first = *ptr++;
  vp8.nonReferenceFrame = (first & 0x20) != 0;
  vp8.beginningOfPartition = (first & 0x10) != 0;
  vp8.partitionID = first & 0x0F;
  if (vp8.partitionID > 8) return false;

  if (first & 0x80) {
    if (end - ptr < 1) return false;
    const uint8_t x = *ptr++;
    vp8.hasPictureID = (x & 0x80) != 0;
    vp8.hasTl0PicIdx = (x & 0x40) != 0;
    vp8.hasTID = (x & 0x20) != 0;
    vp8.hasKeyIdx = (x & 0x10) != 0;
    if (vp8.hasPictureID) {
      if (end - ptr < 1) return false;
      vp8.pictureID = *ptr & 0x7F;
      if (*ptr++ & 0x80) {
        if (end - ptr < 1) return false;
        vp8.pictureID = (vp8.pictureID << 8) | *ptr++;
      }
    }
    if (vp8.hasTl0PicIdx) {
      if (end - ptr < 1) return false;
      vp8.tl0PicIdx = *ptr++;
    }
    if (vp8.hasTID || vp8.hasKeyIdx) {
      if (end - ptr < 1) return false;
      if (vp8.hasTID) {
        vp8.tID = (*ptr >> 6) & 0x03;
        vp8.layerSync = (*ptr & 0x20) != 0;
      }
      if (vp8.hasKeyIdx) vp8.keyIdx = *ptr & 0x1F;
      ++ptr;
    }
  }

  const ptrdiff_t data_length = end - ptr;
  if (data_length < 1) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_,
               "Error parsing VP8 payload descriptor; payload too short");
    return false;
  }
  parsed.frameType = kPFrame;
  if (vp8.beginningOfPartition && vp8.partitionID == 0) {
    parsed.frameType = (ptr[0] & 0x01) ? kPFrame : kIFrame;
  }
  if (parsed.frameType == kIFrame) {
    if (data_length < 10) return false;
    vp8.frameWidth = ((ptr[7] & 0x3F) << 8) | ptr[6];
    vp8.frameHeight = ((ptr[9] & 0x3F) << 8) | ptr[8];
  }
  vp8.data = ptr;
  vp8.dataLength = static_cast<uint16_t>(data_length);
  return true;
}

}  // namespace RtpUtility
}  // namespace TavixRTC
