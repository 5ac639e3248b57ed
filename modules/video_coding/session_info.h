// The ordered packets of one frame inside the frame's buffer: decides when the
// frame is complete or decodable, expands H.264 aggregation packets into start
// code separated units and cuts undecodable units out before decoding.
#pragma once

#include <cstdint>
#include <list>

#include "modules/video_coding/packet.h"

namespace TavixRTC {

enum VCMDecodeErrorMode {
  kNoErrors = 0,         // only error-free frames are decoded
  kSelectiveErrors = 1,  // frames likely to decode acceptably are decoded
  kWithErrors = 2,       // everything is decoded
};

struct FrameData {
  int rtt_ms;
  float rolling_average_packets_per_frame;
};

class VCMSessionInfo {
 public:
  static constexpr int kMaxPacketsInSession = 800;
  // Results of InsertPacket besides the bytes added.
  static constexpr int kTooManyPackets = -1;
  static constexpr int kDuplicatePacket = -2;
  static constexpr int kOutOfBoundaries = -3;

  VCMSessionInfo();

  // Bytes |packet| takes in a frame buffer once placed: start codes added and
  // aggregation packets expanded. -1 when an aggregated unit's length runs
  // past the packet.
  static int64_t PlacedSize(const VCMPacket& packet);

  int InsertPacket(const VCMPacket& packet, uint8_t* frame_buffer, VCMDecodeErrorMode mode,
                   const FrameData& frame_data);
  bool complete() const { return complete_; }
  bool decodable() const { return decodable_; }
  bool session_nack() const { return session_nack_; }
  int NumPackets() const { return static_cast<int>(packets_.size()); }
  bool HaveFirstPacket() const { return !packets_.empty() && first_packet_seq_num_ != -1; }
  bool HaveLastPacket() const { return !packets_.empty() && last_packet_seq_num_ != -1; }
  // The oldest stored packet opens the frame (an H.264 packet that starts a
  // NAL unit is a first packet without being the frame's start).
  bool HaveFrameStart() const {
    return HaveFirstPacket() && packets_.front().seqNum == first_packet_seq_num_ &&
           packets_.front().firstInFrame != 0;
  }
  int LowSequenceNumber() const;
  int HighSequenceNumber() const;
  enum FrameType frame_type() const { return frame_type_; }
  int PictureId() const;
  int TemporalId() const;
  int Tl0PicId() const;
  bool LayerSync() const;
  bool NonReference() const;

  // Bytes removed.
  int MakeDecodable();
  void UpdateDataPointers(const uint8_t* old_base, const uint8_t* new_base);
  void Reset();
  int BuildVP8FragmentationHeader(uint8_t* frame_buffer, int frame_buffer_length,
                                  RTPFragmentationHeader* fragmentation);

  // The packet list, for copies of a frame buffer.
  const std::list<VCMPacket>& packets() const { return packets_; }

 private:
  typedef std::list<VCMPacket> PacketList;
  typedef PacketList::iterator PacketIterator;

  int InsertBuffer(uint8_t* frame_buffer, PacketIterator packet, const uint8_t* source);
  void ShiftSubsequentPackets(PacketIterator it, int64_t delta);
  void UpdateCompleteSession();
  void UpdateDecodableSession(const FrameData& frame_data);
  PacketIterator FindNaluEnd(PacketIterator packet);
  int64_t DeletePacketData(PacketIterator start, PacketIterator end);
  bool InSequence(const PacketIterator& it, const PacketIterator& prev) const;
  PacketIterator FindNextPartitionBeginning(PacketIterator it);
  PacketIterator FindPartitionEnd(PacketIterator it);

  bool session_nack_;
  bool complete_;
  bool decodable_;
  enum FrameType frame_type_;
  PacketList packets_;
  int empty_seq_num_low_;
  int empty_seq_num_high_;
  int first_packet_seq_num_;
  int last_packet_seq_num_;
};

}  // namespace TavixRTC
