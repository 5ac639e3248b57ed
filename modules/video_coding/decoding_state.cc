#include "modules/video_coding/decoding_state.h"

#include "modules/video_coding/frame_buffer.h"
#include "modules/video_coding/packet.h"
#include "modules/video_coding/receive_order.h"

namespace TavixRTC {

VCMDecodingState::VCMDecodingState() { Reset(); }

void VCMDecodingState::Reset() {
  sequence_num_ = 0;
  time_stamp_ = 0;
  picture_id_ = -1;
  temporal_id_ = -1;
  tl0_pic_id_ = -1;
  full_sync_ = true;
  in_initial_state_ = true;
}

void VCMDecodingState::CopyFrom(const VCMDecodingState& state) { *this = state; }

bool VCMDecodingState::IsOldFrame(const VCMFrameBuffer* frame) const {
  if (in_initial_state_) return false;
  return static_cast<int32_t>(frame->TimeStamp() - time_stamp_) <= 0;
}

bool VCMDecodingState::IsOldPacket(const VCMPacket* packet) const {
  if (in_initial_state_) return false;
  return static_cast<int32_t>(packet->timestamp - time_stamp_) <= 0;
}

void VCMDecodingState::SetState(const VCMFrameBuffer* frame) {
  UpdateSyncState(frame);
  sequence_num_ = static_cast<uint16_t>(frame->GetHighSeqNum());
  time_stamp_ = frame->TimeStamp();
  picture_id_ = frame->PictureId();
  temporal_id_ = frame->TemporalId();
  tl0_pic_id_ = frame->Tl0PicId();
  in_initial_state_ = false;
}

bool VCMDecodingState::UpdateEmptyFrame(const VCMFrameBuffer* frame) {
  const bool empty_packet = frame->GetHighSeqNum() == frame->GetLowSeqNum();
  if (in_initial_state_ && empty_packet) return true;
  if ((empty_packet && ContinuousSeqNum(static_cast<uint16_t>(frame->GetHighSeqNum()))) ||
      ContinuousFrame(frame)) {
    sequence_num_ = static_cast<uint16_t>(frame->GetHighSeqNum());
    time_stamp_ = frame->TimeStamp();
    return true;
  }
  return false;
}

void VCMDecodingState::UpdateOldPacket(const VCMPacket* packet) {
  if (packet->timestamp == time_stamp_)
    sequence_num_ = LatestSequenceNumber(packet->seqNum, sequence_num_);
}

void VCMDecodingState::UpdateSyncState(const VCMFrameBuffer* frame) {
  if (in_initial_state_) return;
  if (frame->TemporalId() == -1 || frame->Tl0PicId() == -1 ||
      frame->FrameType() == kVideoFrameKey || frame->LayerSync()) {
    full_sync_ = true;
    return;
  }
  if (!full_sync_) return;
  if (UsingPictureId(frame)) {
    if (frame->Tl0PicId() - tl0_pic_id_ > 1) {
      full_sync_ = false;
    } else {
      full_sync_ = ContinuousPictureId(frame->PictureId());
    }
  } else {
    full_sync_ = ContinuousSeqNum(static_cast<uint16_t>(frame->GetLowSeqNum()));
  }
}

bool VCMDecodingState::ContinuousFrame(const VCMFrameBuffer* frame) const {
  if (frame->FrameType() == kVideoFrameKey) return true;
  if (in_initial_state_) return false;
  if (ContinuousLayer(frame->TemporalId(), frame->Tl0PicId())) return true;
  if (frame->Tl0PicId() != tl0_pic_id_) return false;
  if (!full_sync_ && !frame->LayerSync()) return false;
  if (UsingPictureId(frame)) return ContinuousPictureId(frame->PictureId());
  if (frame->CodecSpecific()->codecType == kVideoCodecH264) return true;
  return ContinuousSeqNum(static_cast<uint16_t>(frame->GetLowSeqNum()));
}

bool VCMDecodingState::ContinuousPictureId(int picture_id) const {
  int next_picture_id = picture_id_ + 1;
  if (picture_id < picture_id_) {
    // Wrap: the ids run over 7 or 15 bits.
    if (picture_id_ >= 0x80) return (next_picture_id & 0x7FFF) == picture_id;
    return (next_picture_id & 0x7F) == picture_id;
  }
  return next_picture_id == picture_id;
}

bool VCMDecodingState::ContinuousSeqNum(uint16_t seq_num) const {
  return seq_num == static_cast<uint16_t>(sequence_num_ + 1);
}

bool VCMDecodingState::ContinuousLayer(int temporal_id, int tl0_pic_id) const {
  if (temporal_id == -1 || tl0_pic_id == -1) return false;
  if (tl0_pic_id_ == -1 && temporal_id_ == -1 && temporal_id == 0) return true;
  if (temporal_id != 0) return false;
  return (tl0_pic_id_ + 1) % 256 == tl0_pic_id;
}

bool VCMDecodingState::UsingPictureId(const VCMFrameBuffer* frame) const {
  return frame->PictureId() != -1 && picture_id_ != -1;
}

}  // namespace TavixRTC
