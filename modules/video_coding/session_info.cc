/*
 * Collects the packets of one frame in sequence order and lays their payloads back to back in a
 * frame buffer owned by the caller. InsertPacket checks a packet against the frame's boundaries,
 * links it into the list, lets InsertBuffer copy its data and then updates the complete and
 * decodable flags. MakeDecodable later cuts out units damaged by loss, and
 * BuildVP8FragmentationHeader describes the partitions that remain. They all rely on one
 * invariant: a packet's sizeBytes is the space it takes in the buffer, so the sizes before it add
 * up to its offset.
 */
#include "modules/video_coding/session_info.h"

#include <cstring>

#include "modules/video_coding/receive_order.h"

namespace TavixRTC {

namespace {
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr int kStapAHeaderBytes = 1;
constexpr int kLengthFieldBytes = 2;
// Size of the fragmentation arrays, and so the exclusive upper limit for a partition id.
constexpr int kVp8MaxPartitions = 9;

bool IsStapA(const VCMPacket& packet) {
  return packet.CurrentH264Packing() &&
         packet.codecSpecificHeader.h264.packetization_type == kH264StapA;
}
}  // namespace

VCMSessionInfo::VCMSessionInfo() { Reset(); }

// The sequence fields are ints so that -1 can mean "not seen yet" beside the full 16-bit range.
void VCMSessionInfo::Reset() {
  session_nack_ = false;
  complete_ = false;
  decodable_ = false;
  frame_type_ = kVideoFrameDelta;
  packets_.clear();
  empty_seq_num_low_ = -1;
  empty_seq_num_high_ = -1;
  first_packet_seq_num_ = -1;
  last_packet_seq_num_ = -1;
}

// Bytes the packet will take in the frame buffer. For a StapA packet the header byte and the
// length fields drop out and each unit gains a start code if asked for: units of 3 and 5 bytes
// arrive as 13 bytes and take 16. Returns -1 for a malformed packet and 0 for one too short to
// hold a unit.
int64_t VCMSessionInfo::PlacedSize(const VCMPacket& packet) {
  const int64_t start_code = packet.insertStartCode ? sizeof(kStartCode) : 0;
  if (!IsStapA(packet)) return packet.sizeBytes + start_code;
  if (packet.sizeBytes < 2 || packet.dataPtr == nullptr) return 0;
  // Every unit's length must lie inside the packet: a length running past it
  // would read and write beyond both buffers.
  int64_t total = 0;
  uint32_t at = kStapAHeaderBytes;
  while (at < packet.sizeBytes) {
    if (packet.sizeBytes - at < static_cast<uint32_t>(kLengthFieldBytes)) return -1;
    // The length is big-endian: bytes 1 and 44 give 300.
    const uint32_t length = (packet.dataPtr[at] << 8) | packet.dataPtr[at + 1];
    at += kLengthFieldBytes;
    // Compared with what is left rather than by adding to at, so the unsigned arithmetic cannot
    // wrap; at never exceeds sizeBytes here.
    if (length > packet.sizeBytes - at) return -1;
    total += length + start_code;
    at += length;
  }
  return total;
}

// Empty packets count only while no media packet is stored; -1 means neither kind has come.
int VCMSessionInfo::LowSequenceNumber() const {
  if (packets_.empty()) return empty_seq_num_low_;
  return packets_.front().seqNum;
}

// Takes the newer of the last media packet and the newest empty one, so trailing empty packets
// extend the frame's range. Wrap-around is handled: of 65535 and 2, the result is 2.
int VCMSessionInfo::HighSequenceNumber() const {
  if (packets_.empty()) return empty_seq_num_high_;
  if (empty_seq_num_high_ == -1) return packets_.back().seqNum;
  return LatestSequenceNumber(packets_.back().seqNum,
                              static_cast<uint16_t>(empty_seq_num_high_));
}

// The VP8 getters read the front packet only, so their answer can change when an older packet is
// inserted before it.
int VCMSessionInfo::PictureId() const {
  if (packets_.empty() || packets_.front().codecSpecificHeader.codec != kRtpVideoVp8) return -1;
  return packets_.front().codecSpecificHeader.vp8.pictureId;
}

int VCMSessionInfo::TemporalId() const {
  if (packets_.empty() || packets_.front().codecSpecificHeader.codec != kRtpVideoVp8) return -1;
  return packets_.front().codecSpecificHeader.vp8.temporalIdx;
}

int VCMSessionInfo::Tl0PicId() const {
  if (packets_.empty() || packets_.front().codecSpecificHeader.codec != kRtpVideoVp8) return -1;
  return packets_.front().codecSpecificHeader.vp8.tl0PicIdx;
}

bool VCMSessionInfo::LayerSync() const {
  if (packets_.empty() || packets_.front().codecSpecificHeader.codec != kRtpVideoVp8)
    return false;
  return packets_.front().codecSpecificHeader.vp8.layerSync;
}

bool VCMSessionInfo::NonReference() const {
  if (packets_.empty() || packets_.front().codecSpecificHeader.codec != kRtpVideoVp8)
    return false;
  return packets_.front().codecSpecificHeader.vp8.nonReference;
}

// Moves the data of the packets after it by delta bytes, forward to make room or back to close a
// gap, and adjusts their pointers to match. For a forward move the caller must have made sure that
// the buffer has room.
void VCMSessionInfo::ShiftSubsequentPackets(PacketIterator it, int64_t delta) {
  ++it;
  if (it == packets_.end()) return;
  // Packets whose data was cut out hold no pointer; the data of the others
  // lies back to back from the first pointer found.
  uint8_t* first = nullptr;
  int64_t shift_length = 0;
  for (; it != packets_.end(); ++it) {
    shift_length += it->sizeBytes;
    if (it->dataPtr == nullptr) continue;
    if (first == nullptr) first = const_cast<uint8_t*>(it->dataPtr);
    it->dataPtr += delta;
  }
  // The old and new ranges usually overlap, which memmove allows and memcpy does not.
  if (first != nullptr && shift_length > 0) memmove(first + delta, first, shift_length);
}

// Copies the payload to its place and returns the bytes added to the frame. With 100 and 50 bytes
// stored, a 30-byte packet with a start code going between them lands at offset 100 and pushes the
// 50 bytes on to 134. The buffer must already be large enough for PlacedSize.
int VCMSessionInfo::InsertBuffer(uint8_t* frame_buffer, PacketIterator packet_it,
                                 const uint8_t* source) {
  VCMPacket& packet = *packet_it;
  int64_t offset = 0;
  for (PacketIterator it = packets_.begin(); it != packet_it; ++it) offset += it->sizeBytes;
  packet.dataPtr = frame_buffer + offset;

  if (IsStapA(packet)) {
    // packet.dataPtr already points into the frame buffer, so a copy aimed at the source is needed
    // to measure the units.
    VCMPacket view = packet;
    view.dataPtr = source;
    const int64_t required = PlacedSize(view);
    if (required <= 0) {
      // Refused before placement when malformed; too short to hold a unit.
      packet.sizeBytes = 0;
      return 0;
    }
    // The later packets must move before anything is written, or the new data would overwrite
    // them.
    ShiftSubsequentPackets(packet_it, required);
    uint8_t* out = frame_buffer + offset;
    uint32_t at = kStapAHeaderBytes;
    while (at < packet.sizeBytes) {
      const uint32_t length = (source[at] << 8) | source[at + 1];
      at += kLengthFieldBytes;
      if (packet.insertStartCode) {
        memcpy(out, kStartCode, sizeof(kStartCode));
        out += sizeof(kStartCode);
      }
      memcpy(out, source + at, length);
      out += length;
      at += length;
    }
    // Set only after the loop, which still needs the received size as its limit. From here on it
    // is the placed size, which later offsets are summed from.
    packet.sizeBytes = static_cast<uint32_t>(required);
    return static_cast<int>(required);
  }

  const int start_code = packet.insertStartCode ? sizeof(kStartCode) : 0;
  ShiftSubsequentPackets(packet_it, packet.sizeBytes + start_code);
  uint8_t* out = frame_buffer + offset;
  if (start_code) memcpy(out, kStartCode, sizeof(kStartCode));
  if (packet.sizeBytes > 0) memcpy(out + start_code, source, packet.sizeBytes);
  packet.sizeBytes += start_code;
  return packet.sizeBytes;
}

// A packet is in sequence with itself, which lets loops start with both iterators on the same
// element. The cast makes 0 follow 65535.
bool VCMSessionInfo::InSequence(const PacketIterator& it, const PacketIterator& prev) const {
  return it == prev || static_cast<uint16_t>(prev->seqNum + 1) == it->seqNum;
}

// Sets complete_ when both boundaries are known, they are the ends of the list, and no sequence
// number between them is missing.
void VCMSessionInfo::UpdateCompleteSession() {
  if (!HaveFirstPacket() || !HaveLastPacket()) return;
  // The first and last stored packets must be the frame's boundaries: H.264
  // packets may be stored past a marker, and nothing before the first.
  if (packets_.front().seqNum != first_packet_seq_num_ ||
      packets_.back().seqNum != last_packet_seq_num_) {
    return;
  }
  bool complete_session = true;
  PacketIterator it = packets_.begin();
  PacketIterator prev = it;
  for (++it; it != packets_.end(); ++it) {
    if (!InSequence(it, prev)) {
      complete_session = false;
      break;
    }
    prev = it;
  }
  if (packets_.front().firstInFrame == 0) complete_session = false;
  complete_ = complete_session;
}

// Judges whether an incomplete delta frame may be decoded, for round trip times of 100 ms and
// more. With an average of 10 packets per frame, 3 to 8 packets are refused, while 2 or fewer, or
// 9 or more, are accepted. Once set, decodable_ stays set until Reset.
void VCMSessionInfo::UpdateDecodableSession(const FrameData& frame_data) {
  if (complete_ || decodable_) return;
  if (frame_data.rtt_ms < 100 || frame_type_ == kVideoFrameKey || !HaveFirstPacket()) return;
  const float average = frame_data.rolling_average_packets_per_frame;
  const int packets = NumPackets();
  if (packets > 0.2f * average && packets <= 0.8f * average) return;
  decodable_ = true;
}

// Returns the bytes added to the frame buffer, 0 for an empty packet, or an error code. An error
// from the boundary checks leaves the packet list and the buffer as they were.
int VCMSessionInfo::InsertPacket(const VCMPacket& packet, uint8_t* frame_buffer,
                                 VCMDecodeErrorMode mode, const FrameData& frame_data) {
  // Empty packets carry no data, so only their range is kept. They are not linked into the list
  // and do not count towards its size limit.
  if (packet.frameType == kEmptyFrame) {
    if (empty_seq_num_high_ == -1) {
      empty_seq_num_high_ = packet.seqNum;
    } else {
      empty_seq_num_high_ =
          LatestSequenceNumber(packet.seqNum, static_cast<uint16_t>(empty_seq_num_high_));
    }
    if (empty_seq_num_low_ == -1 ||
        IsNewerSequenceNumber(static_cast<uint16_t>(empty_seq_num_low_), packet.seqNum)) {
      empty_seq_num_low_ = packet.seqNum;
    }
    return 0;
  }
  if (packets_.size() >= static_cast<size_t>(kMaxPacketsInSession)) return kTooManyPackets;
  // The id is later used as an index into the fragmentation arrays, so a value outside 0 to 8 has
  // to be turned away here.
  if (packet.codec == kVideoCodecVP8 &&
      (packet.codecSpecificHeader.vp8.partitionId < 0 ||
       packet.codecSpecificHeader.vp8.partitionId >= kVp8MaxPartitions)) {
    return kOutOfBoundaries;
  }

  // Walk from the newest packet back to the first one this packet is not
  // older than.
  PacketList::reverse_iterator rit = packets_.rbegin();
  // Packets mostly arrive in order, so the search tends to end at once. With 65534, 65535 and 1
  // stored, packet 0 passes 1 and stops at 65535. If it is older than all of them, rit ends at
  // rend and the packet goes to the front.
  for (; rit != packets_.rend(); ++rit) {
    if (LatestSequenceNumber(packet.seqNum, rit->seqNum) == packet.seqNum) break;
  }
  bool replace = false;
  if (rit != packets_.rend() && rit->seqNum == packet.seqNum) {
    if (rit->sizeBytes > 0) return kDuplicatePacket;
    // A stored entry without data (cut out, or too short) is replaced rather
    // than kept beside the new copy.
    replace = true;
  }

  // For H.264 the boundaries may still move: the oldest packet flagged as first and the newest one
  // with a marker win. The frame type follows the latest packet inserted.
  if (packet.CurrentH264Packing()) {
    frame_type_ = packet.frameType;
    if (packet.isFirstPacket &&
        (first_packet_seq_num_ == -1 ||
         IsNewerSequenceNumber(static_cast<uint16_t>(first_packet_seq_num_), packet.seqNum))) {
      first_packet_seq_num_ = packet.seqNum;
    }
    if (packet.markerBit &&
        (last_packet_seq_num_ == -1 ||
         IsNewerSequenceNumber(packet.seqNum, static_cast<uint16_t>(last_packet_seq_num_)))) {
      last_packet_seq_num_ = packet.seqNum;
    }
  } else {
    // For other codecs the first boundary seen is final, and a packet outside the known boundaries
    // is refused.
    if (packet.isFirstPacket && first_packet_seq_num_ == -1) {
      frame_type_ = packet.frameType;
      first_packet_seq_num_ = packet.seqNum;
    } else if (first_packet_seq_num_ != -1 &&
               IsNewerSequenceNumber(static_cast<uint16_t>(first_packet_seq_num_),
                                     packet.seqNum)) {
      return kOutOfBoundaries;
    } else if (frame_type_ == kEmptyFrame && packet.frameType != kEmptyFrame) {
      frame_type_ = packet.frameType;
    }
    if (packet.markerBit && last_packet_seq_num_ == -1) {
      last_packet_seq_num_ = packet.seqNum;
    } else if (last_packet_seq_num_ != -1 &&
               IsNewerSequenceNumber(packet.seqNum,
                                     static_cast<uint16_t>(last_packet_seq_num_))) {
      return kOutOfBoundaries;
    }
  }

  PacketIterator packet_list_it;
  if (replace) {
    // rit.base() points one past the element rit refers to, so stepping back gives the stored
    // entry itself.
    PacketIterator stored = std::prev(rit.base());
    *stored = packet;
    packet_list_it = stored;
  } else {
    packet_list_it = packets_.insert(rit.base(), packet);
  }
  // The list entry's dataPtr is redirected into the frame buffer, so the source is passed
  // separately from the caller's packet.
  const int returned_length = InsertBuffer(frame_buffer, packet_list_it, packet.dataPtr);
  // Must come before the decodable check, which does nothing for a complete session.
  UpdateCompleteSession();
  if (mode == kSelectiveErrors) {
    UpdateDecodableSession(frame_data);
  } else if (mode == kWithErrors) {
    decodable_ = true;
  }
  return returned_length;
}

// Finds the last packet of the unit that packet_it lies in. It stops before the next unit's start,
// or at the last packet if none follows. Must not be called on a kNaluStart packet, since that
// would step back to the one before it.
VCMSessionInfo::PacketIterator VCMSessionInfo::FindNaluEnd(PacketIterator packet_it) {
  if (packet_it->completeNALU == kNaluEnd || packet_it->completeNALU == kNaluComplete)
    return packet_it;
  for (; packet_it != packets_.end(); ++packet_it) {
    if ((packet_it->completeNALU == kNaluComplete && packet_it->sizeBytes > 0) ||
        packet_it->completeNALU == kNaluStart) {
      return --packet_it;
    }
    if (packet_it->completeNALU == kNaluEnd) return packet_it;
  }
  return --packet_it;
}

// Cuts the data of start to end, both included, and closes the gap in the buffer. The entries stay
// in the list with no size and no pointer, so their sequence numbers still count and a new copy
// can replace them in InsertPacket.
int64_t VCMSessionInfo::DeletePacketData(PacketIterator start, PacketIterator end) {
  int64_t bytes_to_delete = 0;
  PacketIterator packet_after_end = end;
  ++packet_after_end;
  for (PacketIterator it = start; it != packet_after_end; ++it) {
    bytes_to_delete += it->sizeBytes;
    it->sizeBytes = 0;
    it->dataPtr = nullptr;
  }
  if (bytes_to_delete > 0) ShiftSubsequentPackets(end, -bytes_to_delete);
  return bytes_to_delete;
}

// Removes data that cannot be used because packets before it were lost, and returns the bytes
// removed so the caller can shrink the frame. With 10 starting a unit, 11 lost and 12 ending it,
// the data of 12 goes and that of 10 stays.
int VCMSessionInfo::MakeDecodable() {
  if (packets_.empty()) return 0;
  int64_t return_length = 0;
  PacketIterator it = packets_.begin();
  // The list opens in the middle of a unit whose start never came, so the rest of that unit is
  // cut.
  if (it->completeNALU == kNaluIncomplete || it->completeNALU == kNaluEnd) {
    PacketIterator nalu_end = FindNaluEnd(it);
    return_length += DeletePacketData(it, nalu_end);
    // Resumes on the last cut packet, not after it, so that the next packet is checked for a gap
    // against it.
    it = nalu_end;
  }
  PacketIterator prev_it = it;
  for (; it != packets_.end(); ++it) {
    const bool starts_nalu =
        it->completeNALU == kNaluStart || it->completeNALU == kNaluComplete;
    if (!starts_nalu && !InSequence(it, prev_it)) {
      PacketIterator nalu_end = FindNaluEnd(it);
      return_length += DeletePacketData(it, nalu_end);
      it = nalu_end;
    }
    prev_it = it;
  }
  return static_cast<int>(return_length);
}

// Rebases the pointers after the frame data has moved to another buffer. Entries that were cut
// keep their null pointer, which has no offset to carry over.
void VCMSessionInfo::UpdateDataPointers(const uint8_t* old_base, const uint8_t* new_base) {
  for (VCMPacket& packet : packets_) {
    if (packet.dataPtr != nullptr) packet.dataPtr = new_base + (packet.dataPtr - old_base);
  }
}

// Packets of a partition whose first packet is missing are skipped, as are entries without data.
// Returns the list's end when no beginning is left.
VCMSessionInfo::PacketIterator VCMSessionInfo::FindNextPartitionBeginning(PacketIterator it) {
  while (it != packets_.end()) {
    if (it->codecSpecificHeader.vp8.beginningOfPartition && it->dataPtr != nullptr) return it;
    ++it;
  }
  return it;
}

// The partition ends before a new beginning, a sequence gap or a change of partition id, whichever
// comes first, so data after a loss is left out.
VCMSessionInfo::PacketIterator VCMSessionInfo::FindPartitionEnd(PacketIterator it) {
  const int partition_id = it->codecSpecificHeader.vp8.partitionId;
  PacketIterator prev_it = it;
  for (; it != packets_.end(); ++it) {
    const bool beginning = it->codecSpecificHeader.vp8.beginningOfPartition;
    const int current_partition_id = it->codecSpecificHeader.vp8.partitionId;
    if ((it != prev_it && beginning) || !InSequence(it, prev_it) ||
        current_partition_id != partition_id) {
      return prev_it;
    }
    prev_it = it;
  }
  return prev_it;
}

// Fills in offset and length by partition id and returns the sum of the lengths. The header is
// valid but has size 0 when no partition beginning is stored.
int VCMSessionInfo::BuildVP8FragmentationHeader(uint8_t* frame_buffer, int /*frame_buffer_length*/,
                                                RTPFragmentationHeader* fragmentation) {
  int new_length = 0;
  fragmentation->VerifyAndAllocateFragmentationHeader(kVp8MaxPartitions);
  fragmentation->fragmentationVectorSize = 0;
  memset(fragmentation->fragmentationLength, 0, kVp8MaxPartitions * sizeof(uint32_t));
  if (packets_.empty()) return new_length;
  PacketIterator it = FindNextPartitionBeginning(packets_.begin());
  while (it != packets_.end()) {
    const int partition_id = it->codecSpecificHeader.vp8.partitionId;
    PacketIterator partition_end = FindPartitionEnd(it);
    fragmentation->fragmentationOffset[partition_id] =
        static_cast<uint32_t>(it->dataPtr - frame_buffer);
    fragmentation->fragmentationLength[partition_id] = static_cast<uint32_t>(
        partition_end->dataPtr + partition_end->sizeBytes - it->dataPtr);
    new_length += fragmentation->fragmentationLength[partition_id];
    ++partition_end;
    it = FindNextPartitionBeginning(partition_end);
    if (partition_id + 1 > fragmentation->fragmentationVectorSize)
      fragmentation->fragmentationVectorSize = static_cast<uint16_t>(partition_id + 1);
  }
  // Empty partitions start where the previous one ends.
  for (int i = 1; i < fragmentation->fragmentationVectorSize; ++i) {
    if (fragmentation->fragmentationLength[i] == 0)
      fragmentation->fragmentationOffset[i] =
          fragmentation->fragmentationOffset[i - 1] + fragmentation->fragmentationLength[i - 1];
  }
  return new_length;
}

}  // namespace TavixRTC
