/*
 * Orders, copies and stores packets held by raw pointer in a PacketList. The less-than operator
 * defines playing order, InsertSorted keeps a list in that order, and the removal functions rely
 * on it by working only from the front. A list owns its packets: the delete functions free them,
 * while TakeFirst hands one back to the caller. InsertBounded adds the capacity limit and takes
 * over its packet on every path.
 */
#include "modules/audio_coding/netjitter/packet.h"

#include <cstring>

namespace TavixRTC {

// The unsigned difference makes the order survive wraparound: 0xFFFFFFF0 comes before 0x10 because
// the difference is 0x20. Sequence numbers work alike, 65535 coming before 0.
bool Packet::operator<(const Packet& rhs) const {
  if (header.timestamp != rhs.header.timestamp)
    return static_cast<uint32_t>(rhs.header.timestamp - header.timestamp) < 0x7FFFFFFF;
  if (header.sequenceNumber != rhs.header.sequenceNumber)
    return static_cast<uint16_t>(rhs.header.sequenceNumber - header.sequenceNumber) < 0x7FFF;
  if (rhs.sync_packet) return true;
  if (sync_packet) return false;
  if (primary != rhs.primary) return primary;
  // Of two copies of one frame, the whole packet plays before the in-band FEC
  // (a coarser coding of the same frame).
  return !fec && rhs.fec;
}

bool Packet::operator==(const Packet& rhs) const {
  return header.timestamp == rhs.header.timestamp &&
         header.sequenceNumber == rhs.header.sequenceNumber && primary == rhs.primary &&
         sync_packet == rhs.sync_packet;
}

Packet* ClonePacket(const Packet& packet) {
  Packet* copy = new Packet;
  copy->header = packet.header;
  copy->payload_length = packet.payload_length;
  // At least one byte is allocated so that payload is non-null even when empty; InsertBounded
  // rejects a packet with a null payload.
  copy->payload = new uint8_t[packet.payload_length > 0 ? packet.payload_length : 1];
  if (packet.payload_length > 0 && packet.payload)
    std::memcpy(copy->payload, packet.payload, static_cast<size_t>(packet.payload_length));
  copy->primary = packet.primary;
  copy->fec = packet.fec;
  copy->waiting_time = packet.waiting_time;
  copy->due_after = packet.due_after;
  copy->sync_packet = packet.sync_packet;
  return copy;
}

}  // namespace TavixRTC

namespace TavixRTC {
namespace packet_list {

void InsertSorted(PacketList* list, Packet* packet) {
  // Searching from the back makes the usual in-order arrival cheap, as the loop then stops at the
  // first comparison.
  auto rit = list->rbegin();
  for (; rit != list->rend(); ++rit) {
    if (!(*packet < **rit)) break;
  }
  // base() points just behind the element rit stopped at, or at the list's start when the packet
  // precedes all held ones.
  list->insert(rit.base(), packet);
}

bool DeleteFirstPacket(PacketList* list) {
  if (list->empty()) return false;
  delete list->front();
  list->pop_front();
  return true;
}

void DeleteAllPackets(PacketList* list) {
  while (DeleteFirstPacket(list)) {
  }
}

Packet* TakeFirst(PacketList* list, int* discard_count) {
  if (discard_count) *discard_count = 0;
  if (list->empty()) return nullptr;
  // The sort order puts the preferred copy of a frame first, so the copies freed below are the
  // redundant or later ones. The caller owns the returned packet.
  Packet* packet = list->front();
  list->pop_front();
  while (!list->empty() && list->front()->header.timestamp == packet->header.timestamp) {
    DeleteFirstPacket(list);
    if (discard_count) ++*discard_count;
  }
  return packet;
}

void DiscardOlderThan(PacketList* list, uint32_t timestamp_limit) {
  while (!list->empty()) {
    // Age is taken modulo 2^32. With a limit of 100, a packet at 90 has age 10 and goes, one at
    // 100 has age 0 and stays, and one at 110 wraps to a huge age and ends the scan.
    const uint32_t age = timestamp_limit - list->front()->header.timestamp;
    if (age == 0 || age >= 0x7FFFFFFF) break;
    DeleteFirstPacket(list);
  }
}

void IncrementWaitingTimes(PacketList* list, int inc) {
  for (Packet* packet : *list) packet->waiting_time += inc;
}

int InsertBounded(PacketList* list, Packet* packet, size_t capacity, bool drop_same_timestamp) {
  if (!packet) return 4;
  if (!packet->payload) {
    delete packet;
    return 4;
  }
  int return_val = 0;
  // A full list is emptied, not trimmed. This precedes the duplicate check, so after a flush no
  // held timestamp can cause the new packet to be dropped.
  if (list->size() >= capacity) {
    DeleteAllPackets(list);
    return_val = 1;
  }
  if (drop_same_timestamp) {
    for (const Packet* held : *list) {
      if (held->header.timestamp == packet->header.timestamp) {
        delete packet;
        return return_val;
      }
    }
  }
  InsertSorted(list, packet);
  return return_val;
}

}  // namespace packet_list
}  // namespace TavixRTC
