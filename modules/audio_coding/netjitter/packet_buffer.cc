/*
 * Holds packets awaiting decoding in one sorted list and answers questions about the audio they
 * cover. Insertion goes through InsertBounded, so the front is the next packet to play and the
 * back the last, which the timestamp queries build on. Timestamps are compared modulo 2^32 through
 * NotBehind. Waiting times, advanced by IncrementWaitingTimes, decide when a packet is due, and
 * several queries pass over packets that are not. Peeking with GetNextPacketWoDelete keeps its own
 * cursor, which ResetStartTimestamp sets to the front.
 */
#include "modules/audio_coding/netjitter/packet_buffer.h"

#include <cstring>

#include "modules/audio_coding/netjitter/decoder_database.h"

namespace TavixRTC {

namespace {
// True when |a| is not behind |b| modulo 2^32.
bool NotBehind(uint32_t a, uint32_t b) { return static_cast<uint32_t>(a - b) < 0x80000000u; }
}  // namespace

PacketBuffer::PacketBuffer(size_t max_number_of_packets)
    : max_number_of_packets_(max_number_of_packets), peek_start_timestamp_(0) {}

// The list holds raw pointers, so the remaining packets must be freed explicitly.
PacketBuffer::~PacketBuffer() { Flush(); }

void PacketBuffer::Flush() { packet_list::DeleteAllPackets(&buffer_); }

// Passing false keeps packets that share a timestamp; the sort order ranks them and GetNextPacket
// later frees the surplus copies.
int PacketBuffer::InsertPacket(Packet* packet) {
  return packet_list::InsertBounded(&buffer_, packet, max_number_of_packets_, false);
}

// Moves the packets over one by one and leaves the incoming list empty on success and on failure
// alike. The two payload type arguments carry the current speech and comfort noise types between
// calls, 0xFF meaning none yet.
int PacketBuffer::InsertPacketList(PacketList* packet_list,
                                   const DecoderDatabase& decoder_database,
                                   uint8_t* current_rtp_payload_type,
                                   uint8_t* current_cng_rtp_payload_type) {
  bool flushed = false;
  while (!packet_list->empty()) {
    Packet* packet = packet_list->front();
    const uint8_t pt = packet->header.payloadType;
    if (decoder_database.IsComfortNoise(pt)) {
      // A new comfort noise type flushes what is held and forgets the speech type. The speech
      // branch mirrors this: with 96 current, a packet of type 97 flushes the buffer, sets the
      // noise type to 0xFF and makes 97 current. DTMF packets change neither.
      if (*current_cng_rtp_payload_type != 0xFF && *current_cng_rtp_payload_type != pt) {
        *current_rtp_payload_type = 0xFF;
        Flush();
        flushed = true;
      }
      *current_cng_rtp_payload_type = pt;
    } else if (!decoder_database.IsDtmf(pt)) {
      if (*current_rtp_payload_type != 0xFF && *current_rtp_payload_type != pt) {
        *current_cng_rtp_payload_type = 0xFF;
        Flush();
        flushed = true;
      }
      *current_rtp_payload_type = pt;
    }
    // The pointer must leave the incoming list before InsertPacket, which takes ownership and may
    // free the packet; otherwise DeleteAllPackets below would free it a second time.
    packet_list->pop_front();
    const int return_val = InsertPacket(packet);
    // A flush is no failure, since the packet was still inserted. It is remembered and reported
    // once the whole list is in.
    if (return_val == kFlushed) {
      flushed = true;
    } else if (return_val != kOK) {
      DeleteAllPackets(packet_list);
      return return_val;
    }
  }
  return flushed ? kFlushed : kOK;
}

int PacketBuffer::NextTimestamp(uint32_t* next_timestamp) const {
  if (Empty()) return kBufferEmpty;
  if (!next_timestamp) return kInvalidPointer;
  *next_timestamp = buffer_.front()->header.timestamp;
  return kOK;
}

int PacketBuffer::HighestTimestamp(uint32_t* highest_timestamp, uint32_t* lowest_timestamp) const {
  if (Empty()) return kBufferEmpty;
  if (!highest_timestamp) return kInvalidPointer;
  *highest_timestamp = buffer_.back()->header.timestamp;
  if (lowest_timestamp) *lowest_timestamp = buffer_.front()->header.timestamp;
  return kOK;
}

// The timestamp is written only when a due packet is found, and the any flag keeps its earlier
// content from being compared against.
bool PacketBuffer::NewestDueTimestamp(uint32_t* timestamp) const {
  bool any = false;
  for (const Packet* packet : buffer_) {
    if (!packet->due()) continue;
    if (!any || NotBehind(packet->header.timestamp, *timestamp)) *timestamp = packet->header.timestamp;
    any = true;
  }
  return any;
}

int PacketBuffer::NextHigherTimestamp(uint32_t timestamp, uint32_t* next_timestamp) const {
  if (Empty()) return kBufferEmpty;
  if (!next_timestamp) return kInvalidPointer;
  for (const Packet* packet : buffer_) {
    if (NotBehind(packet->header.timestamp, timestamp)) {
      *next_timestamp = packet->header.timestamp;
      return kOK;
    }
  }
  return kNotFound;
}

uint32_t PacketBuffer::NewestReachableTimestamp(uint32_t from, uint32_t max_leap) const {
  uint32_t reached = from;
  for (const Packet* packet : buffer_) {
    const uint32_t ts = packet->header.timestamp;
    if (!NotBehind(ts, reached)) continue;
    if (!packet->due()) continue;
    // The list is sorted, so once a due packet lies too far ahead the later ones do too. From 1000
    // with a leap of 960 and due packets at 1960, 2920 and 50000, the result is 2920.
    if (ts - reached > max_leap) break;
    reached = ts;
  }
  return reached;
}

bool PacketBuffer::StreamReach(uint32_t block_samples, uint32_t* reach) const {
  bool any = false;
  for (const Packet* packet : buffer_) {
    if (packet->due_after > 0 || packet->waiting_time < 0) continue;
    // A packet stamped 8000 that has waited 3 blocks of 80 samples puts the stream at 8240.
    const uint32_t at = packet->header.timestamp + static_cast<uint32_t>(packet->waiting_time) * block_samples;
    if (!any || NotBehind(at, *reach)) *reach = at;
    any = true;
  }
  return any;
}

// The pointer refers into the held packet, so it is valid only until that packet is removed or
// flushed.
const RTPHeader* PacketBuffer::NextRtpHeader() const {
  return Empty() ? nullptr : &buffer_.front()->header;
}

const RTPHeader* PacketBuffer::LastRtpHeader() const {
  return Empty() ? nullptr : &buffer_.back()->header;
}

Packet* PacketBuffer::GetNextPacket(int* discard_count) {
  return packet_list::TakeFirst(&buffer_, discard_count);
}

// Returns a copy that the caller must free and leaves the buffer unchanged. Only payload, payload
// type and timestamp are copied; the other fields keep their defaults.
Packet* PacketBuffer::GetNextPacketWoDelete(int step) {
  for (const Packet* packet : buffer_) {
    if (!NotBehind(packet->header.timestamp, peek_start_timestamp_)) continue;
    Packet* copy = new Packet;
    copy->payload_length = packet->payload_length;
    copy->payload = new uint8_t[packet->payload_length > 0 ? packet->payload_length : 1];
    if (packet->payload_length > 0)
      std::memcpy(copy->payload, packet->payload, static_cast<size_t>(packet->payload_length));
    copy->header.payloadType = packet->header.payloadType;
    copy->header.timestamp = packet->header.timestamp;
    // The next peek starts step after this packet: one found at 320 with step 160 makes the next
    // search begin at 480, skipping other copies of the same frame.
    peek_start_timestamp_ = packet->header.timestamp + static_cast<uint32_t>(step);
    return copy;
  }
  return nullptr;
}

// Needed before a new round of peeks, as the cursor otherwise stays where the last one left it.
void PacketBuffer::ResetStartTimestamp() {
  peek_start_timestamp_ = Empty() ? 0 : buffer_.front()->header.timestamp;
}

int PacketBuffer::DiscardNextPacket() {
  if (Empty()) return kBufferEmpty;
  DeleteFirstPacket(&buffer_);
  return kOK;
}

int PacketBuffer::DiscardOldPackets(uint32_t timestamp_limit) {
  packet_list::DiscardOlderThan(&buffer_, timestamp_limit);
  return kOK;
}

// Sums durations, with last_duration standing in where a packet's own is unknown. Starting from
// 160, a packet of 320 followed by one whose duration comes back negative gives 640.
int PacketBuffer::NumSamplesInBuffer(DecoderDatabase* decoder_database,
                                     int last_decoded_length) const {
  int last_duration = last_decoded_length;
  int num_samples = 0;
  for (const Packet* packet : buffer_) {
    // Audio stamped ahead of its stream is not there to be played until the
    // stream has caught up with it: counted, it made the buffer look full and
    // the honest audio was sped through to bring the level down.
    if (!packet->due()) continue;
    AudioDecoder* decoder = decoder_database->GetDecoder(packet->header.payloadType);
    if (decoder) {
      if (packet->sync_packet) {
        num_samples += last_duration;
        continue;
      }
      // Redundant copies cover time that is expected to be counted through primary packets, so
      // they add nothing.
      if (!packet->primary) continue;
      const int duration = decoder->PacketDuration(packet->payload,
                                                   static_cast<size_t>(packet->payload_length));
      if (duration >= 0) last_duration = duration;
    }
    num_samples += last_duration;
  }
  return num_samples;
}

void PacketBuffer::IncrementWaitingTimes(int inc) {
  packet_list::IncrementWaitingTimes(&buffer_, inc);
}

void PacketBuffer::BufferStat(int* num_packets, int* max_num_packets) const {
  *num_packets = static_cast<int>(buffer_.size());
  *max_num_packets = static_cast<int>(max_number_of_packets_);
}

bool PacketBuffer::DeleteFirstPacket(PacketList* packet_list) {
  // The namespace qualifier is required: the unqualified name would find this member and recurse.
  return packet_list::DeleteFirstPacket(packet_list);
}

void PacketBuffer::DeleteAllPackets(PacketList* packet_list) {
  packet_list::DeleteAllPackets(packet_list);
}

}  // namespace TavixRTC
