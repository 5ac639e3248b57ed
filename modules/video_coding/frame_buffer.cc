#include "modules/video_coding/frame_buffer.h"

namespace TavixRTC {

VCMFrameBuffer::VCMFrameBuffer()
    : state_(kStateEmpty),
      counted_(false),
      has_timestamp_(false),
      nack_count_(0),
      latest_packet_time_ms_(-1) {}

VCMFrameBuffer::VCMFrameBuffer(const VCMFrameBuffer& other)
    : VCMEncodedFrame(other),
      state_(other.state_),
      counted_(other.counted_),
      has_timestamp_(other.has_timestamp_),
      session_(other.session_),
      nack_count_(other.nack_count_),
      latest_packet_time_ms_(other.latest_packet_time_ms_) {
  // The copied packets still point into the other frame's buffer.
  session_.UpdateDataPointers(other._buffer, _buffer);
}

VCMFrameBuffer::~VCMFrameBuffer() {}

void VCMFrameBuffer::Reset() {
  _length = 0;
  _timeStamp = 0;
  session_.Reset();
  counted_ = false;
  has_timestamp_ = false;
  payload_type_ = 0;
  nack_count_ = 0;
  latest_packet_time_ms_ = -1;
  state_ = kStateEmpty;
  VCMEncodedFrame::Reset();
}

VCMFrameBufferEnum VCMFrameBuffer::InsertPacket(const VCMPacket& packet, int64_t time_in_ms,
                                                VCMDecodeErrorMode decode_error_mode,
                                                const FrameData& frame_data) {
  // A stream may sit at RTP time 0: the time stamp is known by having been
  // taken, not by being non-zero.
  if (has_timestamp_ && _timeStamp != packet.timestamp) return kTimeStampError;
  if (packet.sizeBytes > 0 && packet.dataPtr == nullptr) return kSizeError;
  const int64_t placed = VCMSessionInfo::PlacedSize(packet);
  if (placed < 0) return kSizeError;
  const int64_t needed = static_cast<int64_t>(_length) + placed;
  if (needed > kMaxFrameBytes) return kSizeError;
  if (packet.dataPtr != nullptr) payload_type_ = packet.payloadType;

  if (state_ == kStateEmpty) {
    _timeStamp = packet.timestamp;
    has_timestamp_ = true;
    ntp_time_ms_ = packet.ntp_time_ms;
    codec_ = packet.codec;
    rotation_ = packet.rotation * 90;
    if (packet.frameType != kEmptyFrame) state_ = kStateIncomplete;
  }

  if (needed >= _size) {
    const int64_t missing = needed - _size;
    const int64_t grow =
        (missing / kBufferGrowthBytes + 1) * static_cast<int64_t>(kBufferGrowthBytes);
    const int64_t new_size = _size + grow;
    if (new_size > kMaxFrameBytes) return kSizeError;
    const uint8_t* old_buffer = _buffer;
    if (VerifyAndAllocate(static_cast<uint32_t>(new_size)) == -1) return kSizeError;
    session_.UpdateDataPointers(old_buffer, _buffer);
  }

  if (packet.width > 0 && packet.height > 0) {
    _encodedWidth = packet.width;
    _encodedHeight = packet.height;
  }
  CopyCodecSpecific(&packet.codecSpecificHeader);

  const int ret = session_.InsertPacket(packet, _buffer, decode_error_mode, frame_data);
  if (ret == VCMSessionInfo::kTooManyPackets) return kSizeError;
  if (ret == VCMSessionInfo::kDuplicatePacket) return kDuplicatePacket;
  if (ret == VCMSessionInfo::kOutOfBoundaries) return kOutOfBoundsPacket;
  _length += static_cast<uint32_t>(ret);
  latest_packet_time_ms_ = time_in_ms;

  if (session_.complete()) {
    state_ = kStateComplete;
    return kCompleteSession;
  }
  if (session_.decodable()) {
    state_ = kStateDecodable;
    return kDecodableSession;
  }
  return kIncomplete;
}

void VCMFrameBuffer::PrepareForDecode(bool continuous) {
  const int removed = session_.MakeDecodable();
  _length -= static_cast<uint32_t>(removed);
  _frameType = ConvertFrameType(session_.frame_type());
  _completeFrame = session_.complete();
  missing_frame_ = !continuous;
}

}  // namespace TavixRTC
