// A receive reader over a fixed set of frame slots: collects the packets of up
// to 16 frames, says when a frame can be rebuilt and skips a missing frame once
// a later one has waited 31 ms. The caller rebuilds the frame from its slot with
// FEC_decode_a_frame.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/rtp_rtcp/source/fec/fec_packet.h"

namespace TavixRTC {

struct FecReaderSlot {
  bool used = false;
  uint32_t frame_number = 0;
  std::vector<uint8_t> storage;  // 255 packets of packet_length bytes, by index
  int packet_length = 0;
  int count = 0;
  int k = 0;
  int m = 0;
  bool data_only = true;
  bool received[kFecMaxPacketsPerFrame] = {false};

  const uint8_t* packet(int index) const { return &storage[index * packet_length]; }
  bool complete() const { return used && count >= k; }
};

struct FecSlotReader {
  static constexpr int kSlots = 16;
  static constexpr int kTableSize = 1024;
  FecReaderSlot slots[kSlots];
  FecRecvWindow window;
  uint8_t output_table[kTableSize] = {0};
  uint32_t window_start = 0;
  uint32_t window_end = 0;
  int64_t last_output = -1;  // none yet
  uint32_t ssrc = 0;
  bool waiting = false;
  int64_t wait_start = 0;
};

enum FecReaderStatus {
  kFecReaderNothing = 0,
  kFecReaderFrameReady = 1,
  kFecReaderWindowReset = 3,
};

// Takes one packet received at |now_ms|. Returns the status; |frame_number| is
// the frame the packet concerns (or the frame output), |slot| the ready slot.
// Packets shorter than the header, with an impossible layout or with a layout or
// length that disagrees with their frame's slot are dropped (status 0).
int Read_one_RTP_packet_N_ring_buffer(FecSlotReader* reader, const uint8_t* packet, int length,
                                      int64_t now_ms, uint32_t* frame_number, int* slot);

}  // namespace TavixRTC
