/*
 * Draws a random SSRC and start sequence, then has FEC_RTP_encode_a_frame build each frame's
 * packets in one block allocated at construction. Each Encode ends access to the previous frame's
 * packets, so GetPacket must have copied them out by then, and nothing here locks.
 */
#include "modules/rtp_rtcp/source/fec/fec_encoder.h"

#include <cstring>
#include <new>

#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

FecEncoder::FecEncoder(BcManager* manager) : manager_(manager) {
  Init(0, false);
}

FecEncoder::FecEncoder(BcManager* manager, const FecEncoder& sibling) : manager_(manager) {
  Init(sibling.ssrc_, true);
}

void FecEncoder::Init(uint32_t excluded_ssrc, bool exclude) {
  // 0xFFFFFFFF is kept out of use so it can never be mistaken for "no source".
  do {
    ssrc_ = random_32();
    // Replaced before the loop condition is tested, so the substitute value is compared with the
    // sibling's SSRC too.
    if (ssrc_ == 0xFFFFFFFFu) ssrc_ = 0xFFFFFFFEu;
  } while (exclude && ssrc_ == excluded_ssrc);
  next_sequence_ = random_32();
  block_ = new (std::nothrow) uint8_t[kFecMaxPacketsPerFrame * kFecPacketBufferSize];
  for (int i = 0; i < kFecMaxPacketsPerFrame; ++i)
    packets_[i] = block_ ? block_ + i * kFecPacketBufferSize : nullptr;
  Init_RS();
  Trace::Add(kTraceMemory, kTraceRtpRtcp, -1, "%s created", "FecEncoder");
}

FecEncoder::~FecEncoder() {
  delete[] block_;
  Trace::Add(kTraceMemory, kTraceRtpRtcp, -1, "%s deleted", "FecEncoder");
}

int FecEncoder::Encode(const uint8_t* data, uint32_t length, uint32_t timestamp, int* k,
                       uint32_t frame_number, int level) {
  int k_out = 0;
  if (block_ == nullptr) {
    packet_count_ = 0;
    packet_length_ = 0;
    if (k) *k = 0;
    return -1;
  }
  if (FEC_RTP_encode_a_frame(data, length, frame_number, kFecMaxPacketSize, level, &packet_count_,
                             packets_, &packet_length_, ssrc_, timestamp, next_sequence_,
                             &k_out) != 0) {
    // The refused call has already zeroed packet_count_ and packet_length_, so GetPacket now
    // returns -1 for every index.
    if (k) *k = 0;
    return -1;
  }
  if (k) *k = k_out;
  // Runs on in 32 bits while packets carry the low 16: four packets from 65534 go out as 65534,
  // 65535, 0, 1.
  next_sequence_ += static_cast<uint32_t>(packet_count_);
  return packet_count_;
}

int FecEncoder::GetPacket(uint8_t* dst, int index) const {
  if (dst == nullptr || index < 0 || index >= packet_count_) return -1;
  std::memcpy(dst, packets_[index], packet_length_);
  return packet_length_;
}

}  // namespace TavixRTC
