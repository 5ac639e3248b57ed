// Generic XOR parity over RTP packets (one protection level): the send side
// turns up to 48 consecutive media packets into FEC packets chosen by packet
// masks; the receive side keeps media and FEC packets and rebuilds a missing
// media packet whenever exactly one packet an FEC packet covers is missing.
#pragma once

#include <cstdint>
#include <list>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

namespace TavixRTC {

class ForwardErrorCorrection {
 public:
  static constexpr int kMaxMediaPackets = 48;
  static constexpr int kMaxFecPackets = 48;
  // Media packets the receive side keeps for the FEC packets still to come. A
  // frame's parity follows the whole frame, so a frame of several groups (a
  // large key frame) keeps its packets until then: up to 16 groups.
  static constexpr int kMaxRecoveredPackets = 16 * kMaxMediaPackets;
  static constexpr int kPacketBufferSize = 1400;
  static constexpr int kRtpHeaderSize = 12;
  static constexpr int kFecHeaderSize = 10;
  static constexpr int kUlpHeaderSizeLBitClear = 2 + 2;
  static constexpr int kUlpHeaderSizeLBitSet = 2 + 6;
  static constexpr int kMaskSizeLBitClear = 2;
  static constexpr int kMaskSizeLBitSet = 6;
  static constexpr int kTransportOverhead = 28;

  // A reference-counted packet buffer shared by the lists below.
  class Packet {
   public:
    Packet() : length(0), data(), ref_count_(0) {}
    virtual ~Packet() {}
    int32_t AddRef() { return ++ref_count_; }
    // Frees the packet when the count reaches 0; the count left.
    int32_t Release();

    uint16_t length;
    uint8_t data[kPacketBufferSize];

   private:
    int32_t ref_count_;
  };

  class SortablePacket {
   public:
    // Wrap-aware: a is before b when b is at most half the number space ahead.
    static bool LessThan(const SortablePacket* first, const SortablePacket* second);
    uint16_t seq_num = 0;
  };

  class ReceivedPacket : public SortablePacket {
   public:
    ReceivedPacket();
    ~ReceivedPacket();
    uint32_t ssrc = 0;
    bool is_fec = false;
    Packet* pkt = nullptr;  // one reference held
  };

  class RecoveredPacket : public SortablePacket {
   public:
    RecoveredPacket();
    ~RecoveredPacket();
    bool was_recovered = false;
    bool returned = false;  // already handed to the application
    uint8_t length_recovery[2] = {};
    Packet* pkt = nullptr;  // one reference held
  };

  typedef std::list<Packet*> PacketList;
  typedef std::list<ReceivedPacket*> ReceivedPacketList;
  typedef std::list<RecoveredPacket*> RecoveredPacketList;

  explicit ForwardErrorCorrection(int32_t id);
  virtual ~ForwardErrorCorrection();

  // Appends to |fec_packets| (which must be empty) the FEC packets protecting
  // |media_packets| at |protection_factor| / 256. The packets are this object's
  // own buffers, valid until the next call. 0, or -1 with nothing appended.
  int32_t GenerateFEC(const PacketList& media_packets, uint8_t protection_factor,
                      int num_important_packets, bool use_unequal_protection,
                      FecMaskType fec_mask_type, PacketList* fec_packets);

  // Consumes every packet of |received_packets| (the list is left empty) and
  // adds the media packets received or rebuilt to |recovered_packets|, kept in
  // sequence order. Always 0.
  int32_t DecodeFEC(ReceivedPacketList* received_packets,
                    RecoveredPacketList* recovered_packets);

  static int GetNumberOfFecPackets(int num_media_packets, int protection_factor);
  static uint16_t PacketOverhead();

  // Frees every recovered packet and every FEC packet being decoded.
  void ResetState(RecoveredPacketList* recovered_packets);

  // FEC packets currently kept for decoding.
  int NumKeptFecPackets() const { return static_cast<int>(fec_packet_list_.size()); }

 private:
  struct ProtectedPacket : public SortablePacket {
    Packet* pkt = nullptr;  // null while missing; one reference when set
  };
  typedef std::list<ProtectedPacket*> ProtectedPacketList;

  struct FecPacket : public SortablePacket {
    ProtectedPacketList protected_pkt_list;
    uint32_t ssrc = 0;
    Packet* pkt = nullptr;
  };
  typedef std::list<FecPacket*> FecPacketList;

  void GenerateFecBitStrings(const PacketList& media_packets, const uint8_t* packet_mask,
                             int num_fec_packets, bool l_bit);
  void GenerateFecUlpHeaders(const PacketList& media_packets, const uint8_t* packet_mask,
                             bool l_bit, int num_fec_packets);
  void InsertPackets(ReceivedPacketList* received_packets,
                     RecoveredPacketList* recovered_packets);
  void InsertMediaPacket(ReceivedPacket* rx_packet, RecoveredPacketList* recovered_packets);
  void UpdateCoveringFecPackets(RecoveredPacket* packet);
  void InsertFecPacket(ReceivedPacket* rx_packet, const RecoveredPacketList* recovered_packets);
  void AttemptRecover(RecoveredPacketList* recovered_packets);
  // False when the FEC packet cannot be used (lengths past its bytes or the
  // packet buffer); the recovered packet is then left unfinished.
  bool InitRecovery(const FecPacket* fec_packet, RecoveredPacket* recovered);
  bool XorPackets(const Packet* src_packet, RecoveredPacket* dst_packet);
  bool FinishRecovery(RecoveredPacket* recovered);
  bool RecoverPacket(const FecPacket* fec_packet, RecoveredPacket* rec_packet_to_insert);
  static int NumCoveredPacketsMissing(const FecPacket* fec_packet);
  static void DiscardFecPacket(FecPacket* fec_packet);
  static void DiscardOldPackets(RecoveredPacketList* recovered_packets);
  static bool IsNewer(uint16_t a, uint16_t b) { return static_cast<int16_t>(a - b) > 0; }

  int32_t id_;  // trace id
  Packet generated_fec_packets_[kMaxFecPackets];
  FecPacketList fec_packet_list_;
  bool fec_packet_received_;
  // The newest sequence number received (media or FEC), once there is one.
  bool have_newest_seq_ = false;
  uint16_t newest_seq_ = 0;
};

namespace internal {

// The table a mask comes from: bursty only up to 12 media packets.
class PacketMaskTable {
 public:
  PacketMaskTable(FecMaskType fec_mask_type, int num_media_packets);
  FecMaskType fec_mask_type() const { return fec_mask_type_; }
  // The rows of entry (k, m): m rows of 2 (k <= 16) or 6 bytes.
  const uint8_t* Rows(int num_media_packets, int num_fec_packets) const;

 private:
  static FecMaskType InitMaskType(FecMaskType fec_mask_type, int num_media_packets);
  FecMaskType fec_mask_type_;
};

int SetProtectionAllocation(int num_media_packets, int num_fec_packets,
                            int num_imp_packets);

// Writes num_fec_packets rows of the mask width for num_media_packets into
// packet_mask (which must hold num_fec_packets * 6 bytes and be zeroed).
void GeneratePacketMasks(int num_media_packets, int num_fec_packets, int num_imp_packets,
                         bool use_unequal_protection, const PacketMaskTable& mask_table,
                         uint8_t* packet_mask);

void UnequalProtectionMask(int num_media_packets, int num_fec_packets, int num_imp_packets,
                           int num_mask_bytes, const PacketMaskTable& mask_table,
                           uint8_t* packet_mask);

void ImportantPacketProtection(int num_fec_for_imp_packets, int num_imp_packets,
                               int num_mask_bytes, const PacketMaskTable& mask_table,
                               uint8_t* packet_mask);

}  // namespace internal
}  // namespace TavixRTC
