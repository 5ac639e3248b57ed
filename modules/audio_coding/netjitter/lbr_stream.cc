#include "modules/audio_coding/netjitter/lbr_stream.h"

namespace TavixRTC {

LbrStream::LbrStream(size_t max_number_of_packets)
    : max_number_of_packets_(max_number_of_packets) {}

LbrStream::~LbrStream() { Flush(); }

void LbrStream::Flush() { packet_list::DeleteAllPackets(&buffer_); }

int LbrStream::InsertPacket(Packet* packet) {
  return packet_list::InsertBounded(&buffer_, packet, max_number_of_packets_, true);
}

int LbrStream::InsertPacketList(PacketList* packet_list) {
  bool flushed = false;
  while (!packet_list->empty()) {
    Packet* packet = packet_list->front();
    packet_list->pop_front();
    const int return_val = InsertPacket(packet);
    if (return_val == kFlushed) {
      flushed = true;
    } else if (return_val != kOK) {
      DeleteAllPackets(packet_list);
      return return_val;
    }
  }
  return flushed ? kFlushed : kOK;
}

const RTPHeader* LbrStream::NextRtpHeader() const {
  return buffer_.empty() ? nullptr : &buffer_.front()->header;
}

Packet* LbrStream::GetNextPacket(int* discard_count) {
  return packet_list::TakeFirst(&buffer_, discard_count);
}

int LbrStream::DiscardNextPacket() {
  if (buffer_.empty()) return kBufferEmpty;
  DeleteFirstPacket(&buffer_);
  return kOK;
}

int LbrStream::DiscardOldPackets(uint32_t timestamp_limit) {
  packet_list::DiscardOlderThan(&buffer_, timestamp_limit);
  return kOK;
}

void LbrStream::IncrementWaitingTimes(int inc) { packet_list::IncrementWaitingTimes(&buffer_, inc); }

bool LbrStream::DeleteFirstPacket(PacketList* packet_list) {
  return packet_list::DeleteFirstPacket(packet_list);
}

void LbrStream::DeleteAllPackets(PacketList* packet_list) {
  packet_list::DeleteAllPackets(packet_list);
}

}  // namespace TavixRTC
