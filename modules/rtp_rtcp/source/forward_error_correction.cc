/*
 * Builds XOR parity packets over a group of media packets and, on the receiving side, rebuilds
 * lost media from them. GenerateFEC validates the group, picks a bit mask per FEC packet,
 * stretches the masks over sequence gaps, then fills in parity and headers. DecodeFEC drains
 * received packets into two sorted lists, linking FEC packets to the media they cover, and
 * AttemptRecover rebuilds where a single packet is missing. Packet buffers are shared between the
 * lists by reference count; the caller keeps the recovered list, while the FEC list stays inside
 * the object.
 */
#include "modules/rtp_rtcp/source/forward_error_correction.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {

#include "modules/rtp_rtcp/source/ulpfec_mask_tables.inc"

constexpr int kRandomTableEntries = 48;
constexpr int kBurstyTableEntries = 12;


int UlpHeaderSize(bool l_bit) {
  return l_bit ? ForwardErrorCorrection::kUlpHeaderSizeLBitSet
               : ForwardErrorCorrection::kUlpHeaderSizeLBitClear;
}

// Rewrites |masks| (num_fec rows of |*mask_bytes| bytes, one column per media
// packet) so that column d is the packet at sequence distance d from the
// first; the gaps get zero columns. The number of columns results.
int InsertZerosInBitMasks(const ForwardErrorCorrection::PacketList& media_packets,
                          uint8_t* masks, int* mask_bytes, int num_fec) {
  // Sequence numbers 10, 11 and 13 give a span of 4, and mask 1110 0000 becomes 1101 0000. The
  // cast to 16 bits keeps the span short for a group that runs over 65535 to 0.
  const int count = static_cast<int>(media_packets.size());
  const uint16_t first = GetBe16(&media_packets.front()->data[2]);
  const uint16_t last = GetBe16(&media_packets.back()->data[2]);
  const int span = static_cast<uint16_t>(last - first) + 1;
  if (count <= 1 || span == count || num_fec <= 0 ||
      num_fec > ForwardErrorCorrection::kMaxFecPackets) {
    return count;
  }
  // Ten packets spread over 20 numbers need the long mask although ten columns fit the short one,
  // so |masks| must have room for the wider rows.
  const int new_bytes = span > 16 ? ForwardErrorCorrection::kMaskSizeLBitSet
                                  : ForwardErrorCorrection::kMaskSizeLBitClear;
  // Built aside, because wider rows written in place would run over old rows still to be read.
  uint8_t out[ForwardErrorCorrection::kMaxFecPackets * ForwardErrorCorrection::kMaskSizeLBitSet] =
      {};
  int column = 0;
  for (const auto* packet : media_packets) {
    const int distance = static_cast<uint16_t>(GetBe16(&packet->data[2]) - first);
    for (int row = 0; row < num_fec; ++row) {
      const uint8_t* old_row = masks + row * *mask_bytes;
      if (old_row[column >> 3] & (0x80 >> (column & 7))) {
        out[row * new_bytes + (distance >> 3)] |= static_cast<uint8_t>(0x80 >> (distance & 7));
      }
    }
    ++column;
  }
  std::memcpy(masks, out, static_cast<size_t>(num_fec * new_bytes));
  *mask_bytes = new_bytes;
  return span;
}

}  // namespace

// Deletes the object when the count runs out, so it is only for packets made with new, not for the
// elements of generated_fec_packets_. The count is copied first because the member is gone after
// the delete.
int32_t ForwardErrorCorrection::Packet::Release() {
  const int32_t left = --ref_count_;
  if (left <= 0) delete this;
  return left;
}

bool ForwardErrorCorrection::SortablePacket::LessThan(const SortablePacket* first,
                                                      const SortablePacket* second) {
  // Equal numbers compare false in both directions, as list::sort needs from its ordering.
  return first->seq_num != second->seq_num && IsNewer(second->seq_num, first->seq_num);
}

ForwardErrorCorrection::ReceivedPacket::ReceivedPacket() {}
ForwardErrorCorrection::ReceivedPacket::~ReceivedPacket() {
  if (pkt) pkt->Release();
}
ForwardErrorCorrection::RecoveredPacket::RecoveredPacket() {}
ForwardErrorCorrection::RecoveredPacket::~RecoveredPacket() {
  if (pkt) pkt->Release();
}

ForwardErrorCorrection::ForwardErrorCorrection(int32_t id)
    : id_(id), generated_fec_packets_(), fec_packet_received_(false) {}

ForwardErrorCorrection::~ForwardErrorCorrection() {
  while (!fec_packet_list_.empty()) {
    DiscardFecPacket(fec_packet_list_.front());
    fec_packet_list_.pop_front();
  }
}

int ForwardErrorCorrection::GetNumberOfFecPackets(int num_media_packets, int protection_factor) {
  // A rounded share in units of 1/256: 10 packets at factor 64 give (640 + 128) >> 8 = 3. Factor
  // 10 gives 0, which is raised to 1. For a non-empty group and factors up to 255 the count never
  // exceeds the number of media packets, a limit that PacketMaskTable::Rows also sets.
  int num_fec = (num_media_packets * protection_factor + (1 << 7)) >> 8;
  if (protection_factor > 0 && num_fec == 0) num_fec = 1;
  return num_fec;
}

uint16_t ForwardErrorCorrection::PacketOverhead() {
  return kFecHeaderSize + kUlpHeaderSizeLBitSet;
}

// On success the list holds pointers into generated_fec_packets_, so the caller must not delete
// them, and the next call that produces FEC overwrites them. All input is checked before those
// buffers are touched. A protection factor of 0 succeeds with an empty list.
int32_t ForwardErrorCorrection::GenerateFEC(const PacketList& media_packets,
                                            uint8_t protection_factor, int num_important_packets,
                                            bool use_unequal_protection,
                                            FecMaskType fec_mask_type, PacketList* fec_packets) {
  const int num_media = static_cast<int>(media_packets.size());
  if (num_media == 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s media packet list is empty", "GenerateFEC");
    return -1;
  }
  if (!fec_packets->empty()) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s FEC packet list is not empty",
               "GenerateFEC");
    return -1;
  }
  if (num_media > kMaxMediaPackets) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_,
               "%s can only protect %d media packets per frame; %d requested", "GenerateFEC",
               kMaxMediaPackets, num_media);
    return -1;
  }
  if (num_important_packets > num_media) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_,
               "Number of important packets (%d) greater than number of media packets (%d)",
               num_important_packets, num_media);
    return -1;
  }
  if (num_important_packets < 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_,
               "Number of important packets (%d) less than zero", num_important_packets);
    return -1;
  }
  // Every packet must fit behind the FEC headers in one buffer, and the group
  // must lie in increasing order within the 48 bits a mask has.
  uint16_t first_seq = 0;
  int previous_distance = -1;
  for (const Packet* packet : media_packets) {
    if (packet->length < kRtpHeaderSize) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s media packet (%d bytes) is smaller than RTP header",
                 "GenerateFEC", packet->length);
      return -1;
    }
    if (packet->length + PacketOverhead() + kTransportOverhead > kPacketBufferSize) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_,
                 "%s media packet (%d bytes) with overhead is larger than MTU(%d)", "GenerateFEC",
                 packet->length, kPacketBufferSize);
      return -1;
    }
    const uint16_t seq = GetBe16(&packet->data[2]);
    if (previous_distance < 0) first_seq = seq;
    // After a first number of 65534, number 0 has distance 2. A duplicate does not exceed the
    // previous distance, and a number just before the first wraps to a huge one, so both are
    // refused.
    const int distance = static_cast<uint16_t>(seq - first_seq);
    if (distance <= previous_distance || distance >= kMaxMediaPackets) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_,
                 "%s media packets span more than %d sequence numbers or are out of order",
                 "GenerateFEC", kMaxMediaPackets);
      return -1;
    }
    previous_distance = distance;
  }

  const int num_fec = GetNumberOfFecPackets(num_media, protection_factor);
  if (num_fec == 0) return 0;

  // Zeroing matters twice: length 0 marks a packet that has taken in no media yet, and zero bytes
  // let a longer payload be XORed past the end of a shorter one.
  for (int i = 0; i < num_fec; ++i) {
    std::memset(generated_fec_packets_[i].data, 0, kPacketBufferSize);
    generated_fec_packets_[i].length = 0;
  }

  int mask_bytes = num_media > 16 ? kMaskSizeLBitSet : kMaskSizeLBitClear;
  uint8_t packet_mask[kMaxFecPackets * kMaskSizeLBitSet] = {};
  internal::PacketMaskTable mask_table(fec_mask_type, num_media);
  internal::GeneratePacketMasks(num_media, num_fec, num_important_packets, use_unequal_protection,
                                mask_table, packet_mask);
  const int num_bits = InsertZerosInBitMasks(media_packets, packet_mask, &mask_bytes, num_fec);
  // Follows the number of columns after stretching, not the number of packets, and so agrees with
  // the row width now in packet_mask.
  const bool l_bit = num_bits > 16;
  for (int i = 0; i < num_fec; ++i) fec_packets->push_back(&generated_fec_packets_[i]);

  // The headers come second: they need the final lengths, and they overwrite two bits of byte 0
  // that the XOR still works on.
  GenerateFecBitStrings(media_packets, packet_mask, num_fec, l_bit);
  GenerateFecUlpHeaders(media_packets, packet_mask, l_bit, num_fec);
  return 0;
}

// The parity takes in bytes 0 and 1, the timestamp, the payload length and everything behind the
// fixed RTP header. Sequence number and SSRC stay out; the receiver gets the one from the mask
// position and the other from the value stored with the FEC packet.
void ForwardErrorCorrection::GenerateFecBitStrings(const PacketList& media_packets,
                                                   const uint8_t* packet_mask,
                                                   int num_fec_packets, bool l_bit) {
  const int mask_bytes = l_bit ? kMaskSizeLBitSet : kMaskSizeLBitClear;
  const int ulp = UlpHeaderSize(l_bit);
  const uint16_t first_seq = GetBe16(&media_packets.front()->data[2]);
  for (int i = 0; i < num_fec_packets; ++i) {
    Packet& fec = generated_fec_packets_[i];
    const uint8_t* row = packet_mask + i * mask_bytes;
    for (const Packet* media : media_packets) {
      const int distance = static_cast<uint16_t>(GetBe16(&media->data[2]) - first_seq);
      if (!(row[distance >> 3] & (0x80 >> (distance & 7)))) continue;
      const uint16_t payload_length = static_cast<uint16_t>(media->length - kRtpHeaderSize);
      const int fec_length = media->length + kFecHeaderSize + ulp - kRtpHeaderSize;
      // Length stops being 0 after the first covered packet, even one with an empty payload,
      // because the FEC headers are counted in.
      if (fec.length == 0) {
        fec.data[0] = media->data[0];
        fec.data[1] = media->data[1];
        std::memcpy(&fec.data[4], &media->data[4], 4);
        PutBe16(&fec.data[8], payload_length);
        std::memcpy(&fec.data[kFecHeaderSize + ulp], &media->data[kRtpHeaderSize],
                    payload_length);
      } else {
        fec.data[0] ^= media->data[0];
        fec.data[1] ^= media->data[1];
        for (int b = 4; b < 8; ++b) fec.data[b] ^= media->data[b];
        // Payloads of 100 and 300 bytes store 100 ^ 300 = 328; if the longer one is lost, 328 ^
        // 100 gives 300 back.
        PutBe16(&fec.data[8], static_cast<uint16_t>(GetBe16(&fec.data[8]) ^ payload_length));
        uint8_t* dst = &fec.data[kFecHeaderSize + ulp];
        const uint8_t* src = &media->data[kRtpHeaderSize];
        for (int b = 0; b < payload_length; ++b) dst[b] ^= src[b];
      }
      if (fec_length > fec.length) fec.length = static_cast<uint16_t>(fec_length);
    }
  }
}

void ForwardErrorCorrection::GenerateFecUlpHeaders(const PacketList& media_packets,
                                                   const uint8_t* packet_mask, bool l_bit,
                                                   int num_fec_packets) {
  const int mask_bytes = l_bit ? kMaskSizeLBitSet : kMaskSizeLBitClear;
  const int ulp = UlpHeaderSize(l_bit);
  const uint8_t* first = media_packets.front()->data;
  for (int i = 0; i < num_fec_packets; ++i) {
    Packet& fec = generated_fec_packets_[i];
    // The E and L bits replace the XORed RTP version bits. FinishRecovery writes the version
    // itself, so it does not need them.
    fec.data[0] &= 0x7f;  // E clear
    if (l_bit) {
      fec.data[0] |= 0x40;
    } else {
      fec.data[0] &= 0xbf;
    }
    // The number that mask column 0 stands for. It is the group's first number in each FEC packet,
    // even where the row does not cover that packet.
    fec.data[2] = first[2];
    fec.data[3] = first[3];
    PutBe16(&fec.data[10], static_cast<uint16_t>(fec.length - kFecHeaderSize - ulp));
    std::memcpy(&fec.data[12], packet_mask + i * mask_bytes, static_cast<size_t>(mask_bytes));
  }
}

// Frees the caller's recovered packets along with the FEC list, including rebuilt ones that were
// not handed on yet.
void ForwardErrorCorrection::ResetState(RecoveredPacketList* recovered_packets) {
  fec_packet_received_ = false;
  while (!recovered_packets->empty()) {
    delete recovered_packets->front();
    recovered_packets->pop_front();
  }
  while (!fec_packet_list_.empty()) {
    DiscardFecPacket(fec_packet_list_.front());
    fec_packet_list_.pop_front();
  }
}

void ForwardErrorCorrection::DiscardFecPacket(FecPacket* fec_packet) {
  for (ProtectedPacket* p : fec_packet->protected_pkt_list) {
    if (p->pkt) p->pkt->Release();
    delete p;
  }
  if (fec_packet->pkt) fec_packet->pkt->Release();
  delete fec_packet;
}

void ForwardErrorCorrection::DiscardOldPackets(RecoveredPacketList* recovered_packets) {
  // The list is in sequence order, so the front is the oldest. An FEC packet linked to a dropped
  // entry keeps the bytes alive through its own reference.
  while (recovered_packets->size() > static_cast<size_t>(kMaxRecoveredPackets)) {
    delete recovered_packets->front();
    recovered_packets->pop_front();
  }
}

void ForwardErrorCorrection::InsertMediaPacket(ReceivedPacket* rx_packet,
                                               RecoveredPacketList* recovered_packets) {
  // In sequence order, found from the newest end, where a packet in order
  // goes: the list holds a long frame's packets.
  auto it = recovered_packets->end();
  // With 5, 7 and 9 in the list, 8 stops behind 7 and goes in before 9. Because the list is
  // sorted, a duplicate is met before the break.
  while (it != recovered_packets->begin()) {
    auto before = std::prev(it);
    if ((*before)->seq_num == rx_packet->seq_num) return;  // duplicate; the wrapper frees it
    if (!SortablePacket::LessThan(rx_packet, *before)) break;
    it = before;
  }
  RecoveredPacket* recovered = new RecoveredPacket;
  recovered->was_recovered = false;
  // FecReceiverImpl delivers received media itself; the mark keeps its loop over rebuilt packets
  // from sending this one a second time.
  recovered->returned = true;
  recovered->seq_num = rx_packet->seq_num;
  recovered->pkt = rx_packet->pkt;
  recovered->pkt->AddRef();
  recovered_packets->insert(it, recovered);
  // Links the FEC packets that are already here; one that arrives later looks the media up in
  // InsertFecPacket. Together they make the order of arrival within a batch irrelevant.
  UpdateCoveringFecPackets(recovered);
}

void ForwardErrorCorrection::UpdateCoveringFecPackets(RecoveredPacket* packet) {
  for (FecPacket* fec : fec_packet_list_) {
    for (ProtectedPacket* p : fec->protected_pkt_list) {
      // An entry that already has its packet is left alone, since overwriting the pointer would
      // lose a reference.
      if (p->seq_num == packet->seq_num && p->pkt == nullptr) {
        p->pkt = packet->pkt;
        p->pkt->AddRef();
      }
    }
  }
}

void ForwardErrorCorrection::InsertFecPacket(ReceivedPacket* rx_packet,
                                             const RecoveredPacketList* recovered_packets) {
  fec_packet_received_ = true;
  for (const FecPacket* f : fec_packet_list_) {
    if (f->seq_num == rx_packet->seq_num) return;
  }
  const Packet* pkt = rx_packet->pkt;
  // The headers must be complete and the protected bytes inside both the
  // packet and a rebuilt packet's buffer.
  if (pkt->length < kFecHeaderSize + kUlpHeaderSizeLBitClear) return;
  const bool l_bit = (pkt->data[0] & 0x40) != 0;
  const int ulp = UlpHeaderSize(l_bit);
  if (pkt->length < kFecHeaderSize + ulp) return;
  const int protection_length = GetBe16(&pkt->data[10]);
  if (kFecHeaderSize + ulp + protection_length > pkt->length ||
      kRtpHeaderSize + protection_length > kPacketBufferSize) {
    return;
  }
  const int mask_bytes = l_bit ? kMaskSizeLBitSet : kMaskSizeLBitClear;
  const uint16_t seq_base = GetBe16(&pkt->data[2]);

  FecPacket* fec = new FecPacket;
  fec->seq_num = rx_packet->seq_num;
  fec->ssrc = rx_packet->ssrc;
  for (int j = 0; j < mask_bytes; ++j) {
    for (int b = 0; b < 8; ++b) {
      if (pkt->data[12 + j] & (0x80 >> b)) {
        ProtectedPacket* p = new ProtectedPacket;
        // Base 100 with bit 0x20 of the second mask byte gives 100 + 8 + 2 = 110; the cast carries
        // numbers past 65535 on to 0.
        p->seq_num = static_cast<uint16_t>(seq_base + 8 * j + b);
        fec->protected_pkt_list.push_back(p);
      }
    }
  }
  if (fec->protected_pkt_list.empty()) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "FEC packet %u has an all-zero packet mask.",
               fec->seq_num);
    delete fec;
    return;
  }
  fec->pkt = rx_packet->pkt;
  fec->pkt->AddRef();
  for (ProtectedPacket* p : fec->protected_pkt_list) {
    // An entry that finds no match keeps a null pkt, which is how the recovery code recognizes a
    // missing packet.
    for (const RecoveredPacket* r : *recovered_packets) {
      if (r->seq_num == p->seq_num) {
        p->pkt = r->pkt;
        p->pkt->AddRef();
        break;
      }
    }
  }
  fec_packet_list_.push_back(fec);
  fec_packet_list_.sort(SortablePacket::LessThan);
  // The oldest goes first, and after the sort that can be the packet just added, so |fec| must not
  // be used below this point.
  if (fec_packet_list_.size() > static_cast<size_t>(kMaxFecPackets)) {
    DiscardFecPacket(fec_packet_list_.front());
    fec_packet_list_.pop_front();
  }
}

void ForwardErrorCorrection::InsertPackets(ReceivedPacketList* received_packets,
                                           RecoveredPacketList* recovered_packets) {
  while (!received_packets->empty()) {
    ReceivedPacket* rx = received_packets->front();
    if (rx->pkt) {
      if (rx->is_fec) {
        InsertFecPacket(rx, recovered_packets);
      } else if (rx->pkt->length >= kRtpHeaderSize) {
        InsertMediaPacket(rx, recovered_packets);
      }
    }
    // Drops only the wrapper's reference; a buffer that was taken into one of the lists lives on
    // through the reference taken there.
    delete rx;
    received_packets->pop_front();
  }
  // Trimmed after the whole batch, so that an FEC packet late in the batch can still link to media
  // about to leave the list.
  DiscardOldPackets(recovered_packets);
}

// Starts the rebuilt packet as a copy of the parity, with zeros behind it so that XorPackets can
// work over the full length of a covered packet. When it returns false no buffer has been
// allocated.
bool ForwardErrorCorrection::InitRecovery(const FecPacket* fec_packet,
                                          RecoveredPacket* recovered) {
  const Packet* fec = fec_packet->pkt;
  const int ulp = UlpHeaderSize((fec->data[0] & 0x40) != 0);
  const int protection_length = GetBe16(&fec->data[10]);
  if (kFecHeaderSize + ulp + protection_length > fec->length ||
      kRtpHeaderSize + protection_length > kPacketBufferSize) {
    return false;
  }
  recovered->pkt = new Packet;
  recovered->pkt->AddRef();
  std::memset(recovered->pkt->data, 0, kPacketBufferSize);
  recovered->returned = false;
  recovered->was_recovered = true;
  std::memcpy(&recovered->pkt->data[kRtpHeaderSize], &fec->data[kFecHeaderSize + ulp],
              static_cast<size_t>(protection_length));
  // The length parity is kept apart because it sits in bytes 8 and 9 of the FEC header, where the
  // rebuilt RTP packet has its SSRC.
  recovered->length_recovery[0] = fec->data[8];
  recovered->length_recovery[1] = fec->data[9];
  recovered->pkt->data[0] = fec->data[0];
  recovered->pkt->data[1] = fec->data[1];
  std::memcpy(&recovered->pkt->data[4], &fec->data[4], 4);
  PutBe32(&recovered->pkt->data[8], fec_packet->ssrc);
  return true;
}

// Must cover the same fields as GenerateFecBitStrings. A packet XORed in a second time cancels
// out, so once the packets at hand have gone through, what remains is the missing one.
bool ForwardErrorCorrection::XorPackets(const Packet* src, RecoveredPacket* dst) {
  if (src->length < kRtpHeaderSize) return false;
  dst->pkt->data[0] ^= src->data[0];
  dst->pkt->data[1] ^= src->data[1];
  for (int b = 4; b < 8; ++b) dst->pkt->data[b] ^= src->data[b];
  const uint16_t payload_length = static_cast<uint16_t>(src->length - kRtpHeaderSize);
  dst->length_recovery[0] ^= static_cast<uint8_t>(payload_length >> 8);
  dst->length_recovery[1] ^= static_cast<uint8_t>(payload_length);
  for (int b = kRtpHeaderSize; b < src->length; ++b) dst->pkt->data[b] ^= src->data[b];
  return true;
}

bool ForwardErrorCorrection::FinishRecovery(RecoveredPacket* recovered) {
  // Byte 0 came from the FEC header with the E and L bits on top; they are replaced by binary 10,
  // RTP version 2.
  recovered->pkt->data[0] |= 0x80;
  recovered->pkt->data[0] &= 0xbf;
  PutBe16(&recovered->pkt->data[2], recovered->seq_num);
  const int length = GetBe16(recovered->length_recovery) + kRtpHeaderSize;
  // The XORed length field can come out as high as 65535 when the inputs do not belong together,
  // so it is checked before it becomes the packet's length.
  if (length > kPacketBufferSize) return false;
  recovered->pkt->length = static_cast<uint16_t>(length);
  return true;
}

// Needs exactly one covered entry without a packet, which AttemptRecover establishes first; with
// none, |missing| would still be null when it is read below.
bool ForwardErrorCorrection::RecoverPacket(const FecPacket* fec_packet,
                                           RecoveredPacket* rec_packet_to_insert) {
  if (!InitRecovery(fec_packet, rec_packet_to_insert)) return false;
  const ProtectedPacket* missing = nullptr;
  for (const ProtectedPacket* p : fec_packet->protected_pkt_list) {
    if (p->pkt == nullptr) {
      missing = p;
      continue;
    }
    if (!XorPackets(p->pkt, rec_packet_to_insert)) return false;
  }
  rec_packet_to_insert->seq_num = missing->seq_num;
  return FinishRecovery(rec_packet_to_insert);
}

int ForwardErrorCorrection::NumCoveredPacketsMissing(const FecPacket* fec_packet) {
  int missing = 0;
  for (const ProtectedPacket* p : fec_packet->protected_pkt_list) {
    // Counting stops at 2, since the caller only tells none, one and more apart.
    if (p->pkt == nullptr && ++missing > 1) break;
  }
  return missing;
}

void ForwardErrorCorrection::AttemptRecover(RecoveredPacketList* recovered_packets) {
  auto it = fec_packet_list_.begin();
  while (it != fec_packet_list_.end()) {
    const int missing = NumCoveredPacketsMissing(*it);
    if (missing == 1) {
      RecoveredPacket* recovered = new RecoveredPacket;
      const bool ok = RecoverPacket(*it, recovered);
      // The FEC packet is spent whether or not the rebuild worked; left in the list after a
      // failure, it would be tried again without end.
      DiscardFecPacket(*it);
      fec_packet_list_.erase(it);
      if (ok) {
        recovered_packets->push_back(recovered);
        recovered_packets->sort(SortablePacket::LessThan);
        // Linking comes before the trim, because DiscardOldPackets may delete the new packet if it
        // sorts to the front of a full list.
        UpdateCoveringFecPackets(recovered);
        DiscardOldPackets(recovered_packets);
      } else {
        delete recovered;
      }
      // A rebuilt packet can complete an FEC packet passed over earlier. If A covers 1, 2, 3 and B
      // covers 3, 4, with 2 and 3 lost, A is skipped, B rebuilds 3, and the restart finds A
      // lacking only 2. The loop ends because each restart has removed an FEC packet.
      it = fec_packet_list_.begin();
    } else if (missing == 0) {
      DiscardFecPacket(*it);
      it = fec_packet_list_.erase(it);
    } else {
      ++it;
    }
  }
}

int32_t ForwardErrorCorrection::DecodeFEC(ReceivedPacketList* received_packets,
                                          RecoveredPacketList* recovered_packets) {
  // A packet far from the newest one received (not the newest media packet:
  // a long frame's parity runs on past it) starts afresh.
  if (recovered_packets->size() >= static_cast<size_t>(kMaxMediaPackets) && have_newest_seq_ &&
      !received_packets->empty()) {
    // The signed 16-bit difference works across the wrap: newest 65534 and arriving 2 give 4.
    // Jumps in both directions count, and the front packet alone decides for the batch.
    const int16_t distance =
        static_cast<int16_t>(received_packets->front()->seq_num - newest_seq_);
    if (std::abs(static_cast<int>(distance)) > kMaxMediaPackets) ResetState(recovered_packets);
  }
  // Has to run before InsertPackets, which empties the list. FEC packets count towards the newest
  // number as well.
  for (const ReceivedPacket* rx : *received_packets) {
    if (!have_newest_seq_ || IsNewer(rx->seq_num, newest_seq_)) newest_seq_ = rx->seq_num;
    have_newest_seq_ = true;
  }
  InsertPackets(received_packets, recovered_packets);
  AttemptRecover(recovered_packets);
  return 0;
}

namespace internal {

PacketMaskTable::PacketMaskTable(FecMaskType fec_mask_type, int num_media_packets)
    : fec_mask_type_(InitMaskType(fec_mask_type, num_media_packets)) {}

// A bursty request for more media packets than that table covers falls back to the random table,
// so 13 packets get random masks.
FecMaskType PacketMaskTable::InitMaskType(FecMaskType fec_mask_type, int num_media_packets) {
  if (fec_mask_type == kFecMaskBursty && num_media_packets <= kBurstyTableEntries) {
    return kFecMaskBursty;
  }
  return kFecMaskRandom;
}

const uint8_t* PacketMaskTable::Rows(int k, int m) const {
  const int limit = fec_mask_type_ == kFecMaskBursty ? kBurstyTableEntries : kRandomTableEntries;
  if (k < 1 || k > limit || m < 1 || m > k) return nullptr;
  // The offsets form a triangle, with k entries for k media packets: k = 4, m = 2 skips the 1 + 2
  // + 3 = 6 entries of smaller groups and lands on 6 + 1 = 7.
  const int index = (k - 1) * k / 2 + (m - 1);
  if (fec_mask_type_ == kFecMaskBursty) {
    return kUlpfecBurstyMaskBytes + kUlpfecBurstyMaskOffsets[index];
  }
  return kUlpfecRandomMaskBytes + kUlpfecRandomMaskOffsets[index];
}

int SetProtectionAllocation(int num_media_packets, int num_fec_packets, int num_imp_packets) {
  if (num_fec_packets == 1 && num_media_packets > 2 * num_imp_packets) return 0;
  // Half the FEC packets, rounded down: 5 FEC and 4 important packets give 2. The cap at
  // num_imp_packets keeps m within k for Rows. A single FEC packet gives 0 and is left to cover
  // the whole group.
  const int half = static_cast<int>(0.5 * num_fec_packets);
  return std::min(half, num_imp_packets);
}

namespace {
int MaskWidth(int num_media_packets) {
  return num_media_packets > 16 ? ForwardErrorCorrection::kMaskSizeLBitSet
                                : ForwardErrorCorrection::kMaskSizeLBitClear;
}
}  // namespace

// The important packets are the first columns. Their table rows can be narrower than the
// destination: with 20 media and 4 important packets, short rows go into long ones. The bytes
// behind them are not written, so |packet_mask| must come in zeroed, as it does from GenerateFEC.
void ImportantPacketProtection(int num_fec_for_imp_packets, int num_imp_packets,
                               int num_mask_bytes, const PacketMaskTable& mask_table,
                               uint8_t* packet_mask) {
  const int imp_bytes = MaskWidth(num_imp_packets);
  const uint8_t* rows = mask_table.Rows(num_imp_packets, num_fec_for_imp_packets);
  if (!rows) return;
  for (int i = 0; i < num_fec_for_imp_packets; ++i) {
    std::memcpy(packet_mask + i * num_mask_bytes, rows + i * imp_bytes,
                static_cast<size_t>(imp_bytes));
  }
}

// Rows for the important packets come first, the rest follow. With 10 media, 4 FEC and 3 important
// packets, rows 0 and 1 use the table for 3 packets, and rows 2 and 3 use Rows(10, 2) for the
// whole group.
void UnequalProtectionMask(int num_media_packets, int num_fec_packets, int num_imp_packets,
                           int num_mask_bytes, const PacketMaskTable& mask_table,
                           uint8_t* packet_mask) {
  const int num_fec_for_imp =
      SetProtectionAllocation(num_media_packets, num_fec_packets, num_imp_packets);
  const int num_fec_remaining = num_fec_packets - num_fec_for_imp;
  if (num_fec_for_imp > 0) {
    ImportantPacketProtection(num_fec_for_imp, num_imp_packets, num_mask_bytes, mask_table,
                              packet_mask);
  }
  if (num_fec_remaining > 0) {
    const uint8_t* rows = mask_table.Rows(num_media_packets, num_fec_remaining);
    if (rows) {
      std::memcpy(packet_mask + num_fec_for_imp * num_mask_bytes, rows,
                  static_cast<size_t>(num_fec_remaining * num_mask_bytes));
    }
  }
}

void GeneratePacketMasks(int num_media_packets, int num_fec_packets, int num_imp_packets,
                         bool use_unequal_protection, const PacketMaskTable& mask_table,
                         uint8_t* packet_mask) {
  // The row stride of |packet_mask|. It switches at 16 media packets, just as GenerateFEC's
  // mask_bytes does, and the two must stay alike.
  const int num_mask_bytes = MaskWidth(num_media_packets);
  if (!use_unequal_protection || num_imp_packets == 0) {
    const uint8_t* rows = mask_table.Rows(num_media_packets, num_fec_packets);
    if (rows) {
      std::memcpy(packet_mask, rows, static_cast<size_t>(num_fec_packets * num_mask_bytes));
    }
    return;
  }
  UnequalProtectionMask(num_media_packets, num_fec_packets, num_imp_packets, num_mask_bytes,
                        mask_table, packet_mask);
}

}  // namespace internal
}  // namespace TavixRTC
