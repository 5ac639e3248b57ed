// Turns one encoded video frame into protected FEC video packets and hands them
// out one at a time. Each encoder is a source of its own: a random SSRC and a
// running sequence number.
#pragma once

#include <cstdint>

#include "modules/rtp_rtcp/source/fec/fec_packet.h"

namespace TavixRTC {

class BcManager;

class FecEncoder {
 public:
  explicit FecEncoder(BcManager* manager);
  // An encoder for a second stream of the same sender: its SSRC differs from
  // |sibling|'s, so receivers never mix the two streams.
  FecEncoder(BcManager* manager, const FecEncoder& sibling);
  ~FecEncoder();
  FecEncoder(const FecEncoder&) = delete;
  FecEncoder& operator=(const FecEncoder&) = delete;

  // Protects one frame at |level|. Returns the number of packets (k + m), or -1
  // when the frame is refused (empty, or it needs 256 packets or more, which is
  // traced as an error) or no work memory could be had; then the sequence number
  // does not advance and nothing is to be sent. A refusal must not look like
  // success to a caller that reads 0 as "done".
  int Encode(const uint8_t* data, uint32_t length, uint32_t timestamp, int* k,
             uint32_t frame_number, int level);
  // Copies packet |index| of the last frame into |dst| (room for
  // kFecPacketBufferSize bytes) and returns its length; -1 for a bad index.
  int GetPacket(uint8_t* dst, int index) const;

  BcManager* manager() const { return manager_; }
  uint32_t ssrc() const { return ssrc_; }
  uint32_t next_sequence() const { return next_sequence_; }
  int packet_count() const { return packet_count_; }
  int packet_length() const { return packet_length_; }

 private:
  void Init(uint32_t excluded_ssrc, bool exclude);

  BcManager* manager_;
  uint8_t* block_ = nullptr;
  uint8_t* packets_[kFecMaxPacketsPerFrame];
  uint32_t ssrc_ = 0;
  uint32_t next_sequence_ = 0;
  int packet_count_ = 0;
  int packet_length_ = 0;
};

}  // namespace TavixRTC
