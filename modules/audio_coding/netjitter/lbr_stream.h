// Low-bit-rate copies of frames, kept apart as a fallback for lost frames.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "modules/audio_coding/netjitter/packet.h"

namespace TavixRTC {

class LbrStream {
 public:
  enum ReturnCodes { kOK = 0, kFlushed = 1, kBufferEmpty = 3, kInvalidPacket = 4 };

  explicit LbrStream(size_t max_number_of_packets);
  virtual ~LbrStream();
  LbrStream(const LbrStream&) = delete;
  LbrStream& operator=(const LbrStream&) = delete;

  virtual void Flush();
  virtual bool Empty() const { return buffer_.empty(); }
  virtual int InsertPacket(Packet* packet);
  virtual int InsertPacketList(PacketList* packet_list);
  virtual const RTPHeader* NextRtpHeader() const;
  virtual Packet* GetNextPacket(int* discard_count);
  virtual int DiscardNextPacket();
  virtual int DiscardOldPackets(uint32_t timestamp_limit);
  virtual void IncrementWaitingTimes(int inc = 1);

  static bool DeleteFirstPacket(PacketList* packet_list);
  static void DeleteAllPackets(PacketList* packet_list);

  size_t NumPackets() const { return buffer_.size(); }

 private:
  PacketList buffer_;
  size_t max_number_of_packets_;
};

}  // namespace TavixRTC
