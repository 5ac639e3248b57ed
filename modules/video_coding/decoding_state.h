// The state after the last decoded frame: tells whether a frame continues the
// decoded stream and whether a packet or frame comes too late.
#pragma once

#include <cstdint>

namespace TavixRTC {

class VCMFrameBuffer;
class VCMPacket;

class VCMDecodingState {
 public:
  VCMDecodingState();

  void SetState(const VCMFrameBuffer* frame);
  void CopyFrom(const VCMDecodingState& state);
  bool UpdateEmptyFrame(const VCMFrameBuffer* frame);
  void UpdateOldPacket(const VCMPacket* packet);
  void SetSeqNum(uint16_t new_seq_num) { sequence_num_ = new_seq_num; }
  void Reset();

  uint32_t time_stamp() const { return time_stamp_; }
  uint16_t sequence_num() const { return sequence_num_; }
  bool IsOldFrame(const VCMFrameBuffer* frame) const;
  bool IsOldPacket(const VCMPacket* packet) const;
  bool ContinuousFrame(const VCMFrameBuffer* frame) const;
  bool in_initial_state() const { return in_initial_state_; }
  bool full_sync() const { return full_sync_; }
  int picture_id() const { return picture_id_; }

 private:
  void UpdateSyncState(const VCMFrameBuffer* frame);
  bool ContinuousPictureId(int picture_id) const;
  bool ContinuousSeqNum(uint16_t seq_num) const;
  bool ContinuousLayer(int temporal_id, int tl0_pic_id) const;
  bool UsingPictureId(const VCMFrameBuffer* frame) const;

  uint16_t sequence_num_;
  uint32_t time_stamp_;
  int picture_id_;
  int temporal_id_;
  int tl0_pic_id_;
  bool full_sync_;
  bool in_initial_state_;
};

}  // namespace TavixRTC
