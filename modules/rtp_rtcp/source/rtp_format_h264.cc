/*
 * Cuts an H.264 frame into RTP payloads and reads such payloads back. SetPayloadData checks the
 * unit boundaries and fills a queue of Packet entries that hold offsets, not bytes; NextPacket
 * then copies from the caller's frame, one payload per call. A single unit or an FU-A fragment
 * takes one queue entry, an STAP-A takes one per unit, with the first and last flags marking its
 * ends. The depacketizer keeps no state between calls: each payload is parsed alone, and joining
 * fragments is left to its caller.
 */
#include "modules/rtp_rtcp/source/rtp_format_h264.h"

#include <cstring>

#include "modules/rtp_rtcp/source/h264_sps_parser.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"

namespace TavixRTC {

namespace {
// The top three bits of a NAL header byte pass unchanged into STAP-A and FU-A headers; only the
// five type bits are replaced.
enum NalDefs { kFBit = 0x80, kNriMask = 0x60, kTypeMask = 0x1F };
enum FuDefs { kSBit = 0x80, kEBit = 0x40 };
enum NaluType : uint8_t { kIdr = 5, kSei = 6, kSps = 7, kPps = 8, kStapA = 24, kFuA = 28 };
constexpr size_t kNalHeaderSize = 1;
constexpr size_t kFuAHeaderSize = 2;
constexpr size_t kLengthFieldSize = 2;
constexpr size_t kStapAHeaderSize = kNalHeaderSize + kLengthFieldSize;
constexpr size_t kMinMaxPayloadLength = 3;  // FU indicator, FU header, one byte

// Every aggregated unit has a length field and that many bytes (at least the
// NAL header byte) inside the packet.
bool VerifyStapANaluLengths(const uint8_t* nalu_ptr, size_t length_remaining) {
  // For the bytes 00 02 67 42 00 01 68 the remaining length goes 7, 5, 3, 1, 0 and the packet is
  // accepted. A single leftover byte cannot hold a length field and is refused.
  while (length_remaining > 0) {
    if (length_remaining < kLengthFieldSize) return false;
    const size_t nalu_size = RtpUtility::BufferToUWord16(nalu_ptr);
    nalu_ptr += kLengthFieldSize;
    length_remaining -= kLengthFieldSize;
    if (nalu_size == 0 || nalu_size > length_remaining) return false;
    nalu_ptr += nalu_size;
    length_remaining -= nalu_size;
  }
  return true;
}

// Parameter sets and SEI count as key along with IDR slices, so a payload with one of them marks a
// key frame even without slice data. FU-A payloads do not come through here.
bool IsKeyNalu(uint8_t type) {
  return type == kIdr || type == kSei || type == kSps || type == kPps;
}

// |sps| starts behind the unit's header byte; a set that does not parse
// leaves the size unknown (0).
void ReadSpsSize(const uint8_t* sps, size_t length, RTPVideoHeader* video) {
  H264SpsParser parser(sps, length);
  if (parser.Parse()) {
    video->width = parser.width();
    video->height = parser.height();
  }
}
}  // namespace

RtpPacketizer* RtpPacketizer::Create(RtpVideoCodecTypes type, size_t max_payload_len,
                                     const RTPVideoTypeHeader* /*rtp_type_header*/,
                                     FrameType frame_type) {
  if (type != kRtpVideoH264 || max_payload_len < kMinMaxPayloadLength) return nullptr;
  return new RtpPacketizerH264(frame_type, max_payload_len);
}

RtpDepacketizer* RtpDepacketizer::Create(RtpVideoCodecTypes type) {
  return type == kRtpVideoH264 ? new RtpDepacketizerH264 : nullptr;
}

RtpPacketizerH264::RtpPacketizerH264(FrameType /*frame_type*/, size_t max_payload_len)
    : payload_data_(nullptr),
      payload_size_(0),
      max_payload_len_(max_payload_len),
      packet_count_(0) {}

RtpPacketizerH264::~RtpPacketizerH264() {}

bool RtpPacketizerH264::SetPayloadData(const uint8_t* payload_data, size_t payload_size,
                                       const RTPFragmentationHeader* fragmentation) {
  // State is reset before the checks, so a refused frame leaves nothing of the previous one for
  // NextPacket to hand out.
  payload_data_ = payload_data;
  payload_size_ = payload_size;
  packet_count_ = 0;
  packets_ = std::queue<Packet>();
  if (fragmentation == nullptr || payload_data == nullptr ||
      max_payload_len_ < kMinMaxPayloadLength) {
    return false;
  }
  if (fragmentation->fragmentationVectorSize > 0 &&
      (fragmentation->fragmentationOffset == nullptr ||
       fragmentation->fragmentationLength == nullptr)) {
    return false;
  }
  // Every unit has its header byte and lies inside the payload.
  for (int i = 0; i < fragmentation->fragmentationVectorSize; ++i) {
    const uint64_t offset = fragmentation->fragmentationOffset[i];
    const uint64_t length = fragmentation->fragmentationLength[i];
    // The sum is taken in 64 bits, so two large 32-bit values cannot wrap to a small one and pass.
    if (length == 0 || offset + length > payload_size) return false;
  }
  fragmentation_.CopyFrom(*fragmentation);
  GeneratePackets();
  return true;
}

// Units over the limit are split on their own; the rest go to PacketizeStapA, which may take
// several and returns the index of the first it left.
void RtpPacketizerH264::GeneratePackets() {
  for (int i = 0; i < fragmentation_.fragmentationVectorSize;) {
    const size_t fragment_offset = fragmentation_.fragmentationOffset[i];
    const size_t fragment_length = fragmentation_.fragmentationLength[i];
    if (fragment_length > max_payload_len_) {
      PacketizeFuA(fragment_offset, fragment_length);
      ++i;
    } else {
      i = PacketizeStapA(i, fragment_offset, fragment_length);
    }
  }
}

void RtpPacketizerH264::PacketizeFuA(size_t fragment_offset, size_t fragment_length) {
  // The NAL header byte travels in the FU indicator and header.
  size_t offset = fragment_offset + kNalHeaderSize;
  size_t length = fragment_length - kNalHeaderSize;
  // Rounds up twice, to get the fewest fragments and then near-equal sizes. With a limit of 1200,
  // a 3000-byte unit leaves 2999 bytes for 1198 per packet: 3 fragments of 1000, 1000 and 999.
  // Units come here only when they exceed the limit, so there are at least two fragments and none
  // carries both the start and the end flag.
  const size_t fragments =
      (length + (max_payload_len_ - 1 - kFuAHeaderSize)) / (max_payload_len_ - kFuAHeaderSize);
  const size_t bytes_per_fragment = (length + fragments - 1) / fragments;
  const uint8_t header = payload_data_[fragment_offset];
  while (length > 0) {
    const size_t packet_length = bytes_per_fragment < length ? bytes_per_fragment : length;
    packets_.push(Packet{offset, packet_length, offset - kNalHeaderSize == fragment_offset,
                         length == packet_length, false, header});
    offset += packet_length;
    length -= packet_length;
    ++packet_count_;
  }
}

// Puts as many consecutive units into one packet as fit. With a limit of 100 and units of 20, 30
// and 44 bytes, the first leaves 80; the second costs 30 + 5 and leaves 45; the third would cost
// 46 and waits for the next packet. The result is 55 bytes long.
int RtpPacketizerH264::PacketizeStapA(int fragment_index, size_t fragment_offset,
                                      size_t fragment_length) {
  size_t payload_size_left = max_payload_len_;
  int aggregated_fragments = 0;
  size_t fragment_headers_length = 0;
  // True on the first pass, because the caller sends only units within the limit; packets_.back()
  // below relies on that.
  while (payload_size_left >= fragment_length + fragment_headers_length) {
    const uint8_t header = payload_data_[fragment_offset];
    packets_.push(
        Packet{fragment_offset, fragment_length, aggregated_fragments == 0, false, true, header});
    payload_size_left -= fragment_length + fragment_headers_length;
    ++fragment_index;
    // An SEI always ends its packet.
    if (fragment_index == fragmentation_.fragmentationVectorSize || (header & kTypeMask) == kSei) {
      break;
    }
    fragment_offset = fragmentation_.fragmentationOffset[fragment_index];
    fragment_length = fragmentation_.fragmentationLength[fragment_index];
    fragment_headers_length = kLengthFieldSize;
    // A second unit brings the STAP-A header and the first unit's length field.
    if (aggregated_fragments == 0) fragment_headers_length += kNalHeaderSize + kLengthFieldSize;
    ++aggregated_fragments;
  }
  // A lone unit ends up with both flags set, which NextPacket reads as a single NAL unit packet
  // without an STAP-A header. The count rises once per packet, not per queue entry.
  packets_.back().last_fragment = true;
  ++packet_count_;
  return fragment_index;
}

bool RtpPacketizerH264::NextPacket(uint8_t* buffer, size_t* bytes_to_send, bool* last_packet) {
  *bytes_to_send = 0;
  if (packets_.empty()) {
    *last_packet = true;
    return false;
  }
  const Packet packet = packets_.front();
  if (packet.first_fragment && packet.last_fragment) {
    // A lone unit: a single NAL unit packet.
    *bytes_to_send = packet.size;
    memcpy(buffer, payload_data_ + packet.offset, packet.size);
    packets_.pop();
  } else if (packet.aggregated) {
    NextAggregatePacket(buffer, bytes_to_send);
  } else {
    NextFragmentPacket(buffer, bytes_to_send);
  }
  *last_packet = packets_.empty();
  return true;
}

void RtpPacketizerH264::NextAggregatePacket(uint8_t* buffer, size_t* bytes_to_send) {
  Packet packet = packets_.front();
  buffer[0] = static_cast<uint8_t>((packet.header & (kFBit | kNriMask)) | kStapA);
  size_t index = kNalHeaderSize;
  // Stops at the entry flagged last, so the units of the next packet stay queued.
  while (packet.aggregated) {
    RtpUtility::AssignUWord16ToBuffer(buffer + index, static_cast<uint16_t>(packet.size));
    index += kLengthFieldSize;
    memcpy(buffer + index, payload_data_ + packet.offset, packet.size);
    index += packet.size;
    packets_.pop();
    if (packet.last_fragment || packets_.empty()) break;
    packet = packets_.front();
  }
  *bytes_to_send = index;
}

// Header byte 0x65 becomes indicator 0x7C and FU header 0x85 on the first fragment, 0x05 in the
// middle and 0x45 on the last.
void RtpPacketizerH264::NextFragmentPacket(uint8_t* buffer, size_t* bytes_to_send) {
  const Packet packet = packets_.front();
  buffer[0] = static_cast<uint8_t>((packet.header & (kFBit | kNriMask)) | kFuA);
  uint8_t fu_header = packet.header & kTypeMask;
  if (packet.first_fragment) fu_header |= kSBit;
  if (packet.last_fragment) fu_header |= kEBit;
  buffer[1] = fu_header;
  memcpy(buffer + kFuAHeaderSize, payload_data_ + packet.offset, packet.size);
  *bytes_to_send = packet.size + kFuAHeaderSize;
  packets_.pop();
}

bool RtpDepacketizerH264::Parse(ParsedPayload* parsed, const uint8_t* payload_data,
                                size_t payload_data_length) {
  if (payload_data == nullptr || payload_data_length == 0) return false;
  parsed->rebuilt.clear();
  RTPVideoHeader& video = parsed->type;
  RTPVideoHeaderH264& h264 = video.h264;
  video.codec = kRtpVideoH264;
  // Zero means unknown; only an SPS in this payload fills the size in.
  video.width = 0;
  video.height = 0;
  uint8_t nal_type = payload_data[0] & kTypeMask;

  if (nal_type == kFuA) {
    if (payload_data_length < kFuAHeaderSize) return false;
    const uint8_t fnri = payload_data[0] & (kFBit | kNriMask);
    const uint8_t original_nal_type = payload_data[1] & kTypeMask;
    const bool first_fragment = (payload_data[1] & kSBit) != 0;
    if (first_fragment) {
      // The unit's header byte is rebuilt in a buffer of our own, in front of
      // the fragment's bytes.
      parsed->rebuilt.reserve(payload_data_length - 1);
      parsed->rebuilt.push_back(static_cast<uint8_t>(fnri | original_nal_type));
      parsed->rebuilt.insert(parsed->rebuilt.end(), payload_data + kFuAHeaderSize,
                             payload_data + payload_data_length);
      // Points into the result object itself, so it holds only while that object lives and is not
      // parsed into again. Later fragments point into the received bytes instead.
      parsed->payload = parsed->rebuilt.data();
      parsed->payload_length = parsed->rebuilt.size();
    } else {
      parsed->payload = payload_data + kFuAHeaderSize;
      parsed->payload_length = payload_data_length - kFuAHeaderSize;
    }
    // Every fragment repeats the unit type, so its frame type is known without the first fragment.
    parsed->frame_type = original_nal_type == kIdr ? kVideoFrameKey : kVideoFrameDelta;
    video.isFirstPacket = first_fragment;
    h264.packetization_type = kH264FuA;
    h264.nalu_type = original_nal_type;
    return true;
  }

  bool key = IsKeyNalu(nal_type);
  if (nal_type == kStapA) {
    if (payload_data_length < kStapAHeaderSize + kNalHeaderSize) return false;
    // The walk below has no bounds checks of its own and subtracts the header byte from each
    // length; both rest on this check.
    if (!VerifyStapANaluLengths(payload_data + kNalHeaderSize,
                                payload_data_length - kNalHeaderSize)) {
      return false;
    }
    // The first aggregated unit names the packet's type. The size comes from
    // any SPS inside, each read within its own length: encoders that open an
    // access unit with a delimiter put the SPS second.
    nal_type = payload_data[kStapAHeaderSize] & kTypeMask;
    key = false;
    size_t at = kNalHeaderSize;
    while (at < payload_data_length) {
      const size_t length = RtpUtility::BufferToUWord16(payload_data + at);
      const uint8_t* unit = payload_data + at + kLengthFieldSize;
      const uint8_t type = unit[0] & kTypeMask;
      key = key || IsKeyNalu(type);
      if (type == kSps && video.width == 0) {
        ReadSpsSize(unit + kNalHeaderSize, length - kNalHeaderSize, &video);
      }
      at += kLengthFieldSize + length;
    }
    h264.packetization_type = kH264StapA;
  } else {
    h264.packetization_type = kH264SingleNalu;
    if (nal_type == kSps) {
      ReadSpsSize(payload_data + kNalHeaderSize, payload_data_length - kNalHeaderSize, &video);
    }
  }
  h264.nalu_type = nal_type;
  parsed->frame_type = key ? kVideoFrameKey : kVideoFrameDelta;
  video.isFirstPacket = true;
  // Aggregates are passed on whole, STAP-A header and length fields included; packetization_type
  // tells the reader which form it has.
  parsed->payload = payload_data;
  parsed->payload_length = payload_data_length;
  return true;
}

}  // namespace TavixRTC
