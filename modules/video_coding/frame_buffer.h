// One frame being assembled from its packets, pooled by the jitter buffer.
#pragma once

#include <cstdint>

#include "modules/video_coding/encoded_frame.h"
#include "modules/video_coding/packet.h"
#include "modules/video_coding/session_info.h"

namespace TavixRTC {

enum VCMFrameBufferEnum {
  kOutOfBoundsPacket = -7,
  kNotInitialized = -6,
  kOldPacket = -5,
  kGeneralError = -4,
  kFlushIndicator = -3,
  kTimeStampError = -2,
  kSizeError = -1,
  kNoError = 0,
  kIncomplete = 1,
  kCompleteSession = 3,
  kDecodableSession = 4,
  kDuplicatePacket = 5,
};

enum VCMFrameBufferStateEnum {
  kStateEmpty = 0,
  kStateIncomplete = 1,
  kStateComplete = 2,
  kStateDecodable = 3,
};

class VCMFrameBuffer : public VCMEncodedFrame {
 public:
  static constexpr uint32_t kMaxFrameBytes = 4000000;
  static constexpr uint32_t kBufferGrowthBytes = 30000;

  VCMFrameBuffer();
  VCMFrameBuffer(const VCMFrameBuffer& other);
  VCMFrameBuffer& operator=(const VCMFrameBuffer&) = delete;
  ~VCMFrameBuffer() override;

  void Reset() override;

  VCMFrameBufferEnum InsertPacket(const VCMPacket& packet, int64_t time_in_ms,
                                  VCMDecodeErrorMode decode_error_mode,
                                  const FrameData& frame_data);
  void PrepareForDecode(bool continuous);

  VCMFrameBufferStateEnum GetState() const { return state_; }
  VCMFrameBufferStateEnum GetState(uint32_t& time_stamp) const {
    time_stamp = _timeStamp;
    return state_;
  }
  void SetState(VCMFrameBufferStateEnum state) { state_ = state; }
  // Whether a packet has given this frame its time stamp.
  bool HasTimestamp() const { return has_timestamp_; }

  int32_t GetLowSeqNum() const { return session_.LowSequenceNumber(); }
  int32_t GetHighSeqNum() const { return session_.HighSequenceNumber(); }
  int PictureId() const { return session_.PictureId(); }
  int TemporalId() const { return session_.TemporalId(); }
  bool LayerSync() const { return session_.LayerSync(); }
  int Tl0PicId() const { return session_.Tl0PicId(); }
  bool NonReference() const { return session_.NonReference(); }
  bool IsSessionComplete() const { return session_.complete(); }
  bool HaveFirstPacket() const { return session_.HaveFirstPacket(); }
  bool HaveLastPacket() const { return session_.HaveLastPacket(); }
  bool HaveFrameStart() const { return session_.HaveFrameStart(); }
  int NumPackets() const { return session_.NumPackets(); }
  // The frame type that the packets gave (hides the encoded image's view,
  // which PrepareForDecode brings in line).
  enum FrameType FrameType() const { return session_.frame_type(); }
  bool IsRetransmitted() const { return session_.session_nack(); }

  void SetCountedFrame(bool counted) { counted_ = counted; }
  bool GetCountedFrame() const { return counted_; }
  void IncrementNackCount() {
    if (nack_count_ < INT16_MAX) ++nack_count_;
  }
  int16_t GetNackCount() const { return nack_count_; }
  int64_t LatestPacketTimeMs() const { return latest_packet_time_ms_; }

 private:
  VCMFrameBufferStateEnum state_;
  bool counted_;
  bool has_timestamp_;
  VCMSessionInfo session_;
  int16_t nack_count_;
  int64_t latest_packet_time_ms_;
};

}  // namespace TavixRTC
