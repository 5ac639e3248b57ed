// The frames waiting for decoding, in packet order, with a fixed capacity.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "modules/audio_coding/netjitter/packet.h"

namespace TavixRTC {

class DecoderDatabase;

class PacketBuffer {
 public:
  enum BufferReturnCodes {
    kOK = 0,
    kFlushed = 1,
    kNotFound = 2,
    kBufferEmpty = 3,
    kInvalidPacket = 4,
    kInvalidPointer = 5,
  };

  explicit PacketBuffer(size_t max_number_of_packets);
  virtual ~PacketBuffer();
  PacketBuffer(const PacketBuffer&) = delete;
  PacketBuffer& operator=(const PacketBuffer&) = delete;

  virtual void Flush();
  virtual bool Empty() const { return buffer_.empty(); }
  virtual int InsertPacket(Packet* packet);
  virtual int InsertPacketList(PacketList* packet_list, const DecoderDatabase& decoder_database,
                               uint8_t* current_rtp_payload_type,
                               uint8_t* current_cng_rtp_payload_type);
  virtual int NextTimestamp(uint32_t* next_timestamp) const;
  virtual int HighestTimestamp(uint32_t* highest_timestamp, uint32_t* lowest_timestamp) const;
  // The newest timestamp of the packets that are due (none stamped ahead of
  // its stream and still waiting for it); false when none is.
  virtual bool NewestDueTimestamp(uint32_t* timestamp) const;
  // The first held timestamp not behind |timestamp| (modulo 2^32).
  virtual int NextHigherTimestamp(uint32_t timestamp, uint32_t* next_timestamp) const;
  // The newest held timestamp that can be reached from |from| through held
  // packets none of which lies more than |max_leap| after the one before it
  // (|from| itself when none can): the audio that will be played in turn,
  // without a packet stamped far ahead of its stream. A packet not yet due
  // (waited fewer blocks than its |due_after|) is passed over.
  virtual uint32_t NewestReachableTimestamp(uint32_t from, uint32_t max_leap) const;
  // How far the stream can have come by now, by the packets held that came
  // in its time (none that arrived ahead of it, even once due: each such one
  // would let the next lie further on): the newest of their timestamps each
  // moved on by the blocks of |block_samples| it has waited since it arrived.
  // False when none is held.
  virtual bool StreamReach(uint32_t block_samples, uint32_t* reach) const;
  virtual const RTPHeader* NextRtpHeader() const;
  virtual const RTPHeader* LastRtpHeader() const;
  virtual Packet* GetNextPacket(int* discard_count);
  virtual Packet* GetNextPacketWoDelete(int step);
  virtual void ResetStartTimestamp();
  virtual int DiscardNextPacket();
  virtual int DiscardOldPackets(uint32_t timestamp_limit);
  virtual int NumPacketsInBuffer() const { return static_cast<int>(buffer_.size()); }
  virtual int NumSamplesInBuffer(DecoderDatabase* decoder_database,
                                 int last_decoded_length) const;
  virtual void IncrementWaitingTimes(int inc = 1);
  virtual void BufferStat(int* num_packets, int* max_num_packets) const;

  static bool DeleteFirstPacket(PacketList* packet_list);
  static void DeleteAllPackets(PacketList* packet_list);

 private:
  size_t max_number_of_packets_;
  PacketList buffer_;
  uint32_t peek_start_timestamp_;
};

}  // namespace TavixRTC
