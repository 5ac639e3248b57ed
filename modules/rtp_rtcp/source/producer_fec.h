// The send side of XOR parity: collects the outgoing media packets of one or
// more frames, decides when to generate FEC packets and hands them out wrapped
// in RED (one block) with their own sequence numbers.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"

namespace TavixRTC {

// One RED packet under construction: a media packet's RTP header, a one-byte
// RED header and a payload.
class RedPacket {
 public:
  explicit RedPacket(int length);
  ~RedPacket();
  RedPacket(const RedPacket&) = delete;
  RedPacket& operator=(const RedPacket&) = delete;

  // Copies the header, puts the RED type in place of its payload type (the
  // marker kept) and writes |payload_type| as the RED header byte.
  void CreateHeader(const uint8_t* rtp_header, int header_length, int red_pl_type,
                    int pl_type);
  void SetSeqNum(int seq);
  // Copies |length| bytes behind the header; false when they do not fit.
  bool AssignPayload(const uint8_t* payload, int length);
  void ClearMarkerBit();
  uint8_t* data() const { return data_; }
  int length() const { return length_; }

 private:
  uint8_t* data_;
  int capacity_;
  int length_;
  int header_length_;
};

class ProducerFec {
 public:
  static constexpr int kHighProtectionThreshold = 80;
  static constexpr int kMaxExcessOverhead = 50;
  static constexpr int kRedForFecHeaderLength = 1;

  explicit ProducerFec(ForwardErrorCorrection* fec);
  ~ProducerFec();

  void SetFecParameters(const FecProtectionParams* params, int num_first_partition);

  // A new RED packet carrying the media packet (caller owns it).
  static RedPacket* BuildRedPacket(const uint8_t* data_buffer, int payload_length,
                                   int rtp_header_length, int red_pl_type);

  // The generation's result when FEC was generated, else 0.
  int AddRtpPacketAndGenerateFec(const uint8_t* data_buffer, int payload_length,
                                 int rtp_header_length);

  bool ExcessOverheadBelowMax();
  bool MinimumMediaPacketsReached();
  bool FecAvailable() const;
  int NumAvailableFecPackets() const;
  // FEC packets per media packet in 1/256; 0 with no media packets.
  int Overhead() const;

  // The waiting FEC packets wrapped in RED (caller owns them), numbered from
  // |first_seq_num|; the group is then cleared.
  std::vector<RedPacket*> GetFecPackets(int red_pl_type, int fec_pl_type,
                                        uint16_t first_seq_num, int rtp_header_length);

  // How many FEC packets the next frame of |new_packets| media packets will
  // cause; 0 with nothing to protect.
  int EstimateFecPacketNumber(int new_packets);
  bool ExcessOverheadBelowMaxPreEst(int media_count);
  bool MinimumMediaPacketsReachedPreEst(int media_count, int frame_count);

  // Media packets held, in every group.
  int NumMediaPackets() const;

 private:
  void DeletePackets();
  void ReleaseFecPackets();
  // Generates the FEC packets of every held group into fec_packets_.
  int GenerateGroups();
  bool MinimumReached(int media_count, int frame_count) const;
  int OverheadFor(int media_count) const;

  ForwardErrorCorrection* fec_;
  // The group being filled; groups of a frame longer than one group can
  // protect (48 packets) are closed in turn and protected each on its own.
  ForwardErrorCorrection::PacketList media_packets_fec_;
  std::vector<ForwardErrorCorrection::PacketList> closed_groups_;
  // Copies of the generated FEC packets (one reference each), in order.
  ForwardErrorCorrection::PacketList fec_packets_;
  int num_frames_;
  bool incomplete_frame_;
  int num_first_partition_;
  int minimum_media_packets_fec_;
  FecProtectionParams params_;
  FecProtectionParams new_params_;
};

}  // namespace TavixRTC
