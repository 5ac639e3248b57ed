// One received audio frame on its way through the jitter buffer.
#pragma once

#include <stdint.h>

#include <atomic>
#include <list>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

namespace TavixRTC {

struct Packet {
  RTPHeader header;
  uint8_t* payload;  // owned, freed with the packet
  int32_t payload_length;
  bool primary;
  // An in-band FEC copy: the payload is the next frame's packet, and what plays
  // here is the redundancy embedded in it. A redundant block of a RED payload is
  // not: it is a whole packet of its own frame and decodes as one.
  bool fec;
  int32_t waiting_time;
  // Output blocks after its arrival before the frame counts in the buffer's
  // delay figure and its level: one stamped ahead of the audio its stream had
  // delivered is not yet audio anyone waits for (see
  // NetJitterImpl::GetMaxDelayInJitter).
  int32_t due_after;
  bool sync_packet;

  Packet()
      : payload(nullptr), payload_length(0), primary(true), fec(false), waiting_time(0), due_after(0),
        sync_packet(false) {
    live_count_.fetch_add(1, std::memory_order_relaxed);
  }
  ~Packet() {
    delete[] payload;
    live_count_.fetch_sub(1, std::memory_order_relaxed);
  }
  bool due() const { return waiting_time >= due_after; }
  // Packets alive in the process: a test that frees every holder sees a leak
  // as a count above the one it started with.
  static int live_count_for_test() { return live_count_.load(std::memory_order_relaxed); }
  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;

  // Timestamp order modulo 2^32, then sequence number modulo 2^16, then sync
  // packets last, primary before redundant and a RED block before an FEC copy.
  bool operator<(const Packet& rhs) const;
  bool operator>(const Packet& rhs) const { return rhs.operator<(*this); }
  bool operator==(const Packet& rhs) const;

 private:
  static inline std::atomic<int> live_count_{0};
};

typedef std::list<Packet*> PacketList;

// A new packet with the same header and flags and a copy of the payload.
Packet* ClonePacket(const Packet& packet);

}  // namespace TavixRTC

namespace TavixRTC {
namespace packet_list {

// Inserts behind the last held packet that |packet| does not come before, so
// packets that compare equal keep their arrival order.
void InsertSorted(PacketList* list, Packet* packet);
// Frees the first packet; false when the list is empty.
bool DeleteFirstPacket(PacketList* list);
void DeleteAllPackets(PacketList* list);
// Removes and returns the first packet and frees the following ones with its
// timestamp, counting them into |discard_count| (may be null).
Packet* TakeFirst(PacketList* list, int* discard_count);
// Frees packets from the front while they are older than |timestamp_limit|.
void DiscardOlderThan(PacketList* list, uint32_t timestamp_limit);
void IncrementWaitingTimes(PacketList* list, int inc);
// Inserts into a list of at most |capacity| packets: 4 for a missing packet or
// payload (the packet is freed), else 1 when the full list was flushed first,
// else 0. With |drop_same_timestamp| a packet whose timestamp is held is freed.
int InsertBounded(PacketList* list, Packet* packet, size_t capacity, bool drop_same_timestamp);

}  // namespace packet_list
}  // namespace TavixRTC
