/*
 * Sorts arriving packets into frame slots and reports frames in rising frame number, at most one
 * per call. A packet passes the header, late-frame and window checks before it gets a slot, and
 * the output tests run after it is stored. They try the frame right after last_output first, then
 * a skip over a gap. Only arriving packets drive this, so a frame that is ready can still wait for
 * the next stored packet.
 */
#include "modules/rtp_rtcp/source/fec/fec_slot_reader.h"

#include <algorithm>
#include <cstring>

namespace TavixRTC {

namespace {

constexpr int64_t kSkipWaitMs = 31;

// Makes the frame count as delivered: its later packets become late ones and a pending wait ends.
// The slot stays used with its bytes intact, so the caller can rebuild from it until it is
// recycled.
int Output(FecSlotReader* r, int slot, uint32_t* frame_number, int* slot_out) {
  const uint32_t frame = r->slots[slot].frame_number;
  if (r->window_start == 0 || frame - r->window_start >= FecSlotReader::kTableSize) {
    r->window_start = frame;
    std::memset(r->output_table, 0, sizeof(r->output_table));
  }
  r->window_end = frame;
  if (frame >= r->window_start && frame - r->window_start < FecSlotReader::kTableSize)
    r->output_table[frame - r->window_start] = 1;
  r->last_output = frame;
  r->waiting = false;
  *frame_number = frame;
  *slot_out = slot;
  return kFecReaderFrameReady;
}

// The 64-bit parameter lets last_output + 1 pass 4294967295 and match no slot instead of wrapping
// to 0.
int FindSlot(const FecSlotReader* r, int64_t frame) {
  for (int i = 0; i < FecSlotReader::kSlots; ++i) {
    if (r->slots[i].used && r->slots[i].frame_number == frame) return i;
  }
  return -1;
}

}  // namespace

int Read_one_RTP_packet_N_ring_buffer(FecSlotReader* r, const uint8_t* packet, int length,
                                      int64_t now_ms, uint32_t* frame_number, int* slot_out) {
  *slot_out = -1;
  FecPacketInfo info;
  // The sign test comes first because a negative length cast to size_t would turn into a huge one.
  if (length < 0 || !FEC_RTP_get_info(packet, static_cast<size_t>(length), &info))
    return kFecReaderNothing;
  r->ssrc = info.ssrc;
  const uint32_t frame = info.frame_number;
  *frame_number = frame;
  if (!FecPacketInfoValid(info) || length - kFecHeaderLength > kFecWorkBufferSize)
    return kFecReaderNothing;
  const int k = static_cast<int>(info.k);
  const int m = static_cast<int>(info.m);
  const int index = static_cast<int>(info.index);

  if (r->last_output >= 0 && frame <= r->last_output) {
    if (frame == r->last_output && !r->window.restart)
      update_stat_info(&r->window, info.sequence, index, k, m);
    return kFecReaderNothing;
  }
  // A frame outside the window only moves the window; its packet is not stored. With window_start
  // 100, frame 1123 is still inside and 1124 resets.
  if (frame < r->window_start ||
      (r->window_start != 0 && frame - r->window_start > FecSlotReader::kTableSize - 1)) {
    r->window_start = r->window_end = frame;
    r->output_table[0] = 0;
    return kFecReaderWindowReset;
  }

  int slot = FindSlot(r, frame);
  if (slot >= 0) {
    FecReaderSlot& s = r->slots[slot];
    if (s.received[index] || s.k != k || s.m != m || s.packet_length != length)
      return kFecReaderNothing;
  } else {
    // Prefers an unused slot, then the lowest frame number, whether that frame was finished or
    // not.
    int oldest = 0;
    for (int i = 1; i < FecSlotReader::kSlots; ++i) {
      const FecReaderSlot& a = r->slots[i];
      const FecReaderSlot& b = r->slots[oldest];
      if (!a.used && b.used) oldest = i;
      if (a.used == b.used && a.frame_number < b.frame_number) oldest = i;
    }
    FecReaderSlot& s = r->slots[oldest];
    if (s.used && frame < s.frame_number) return kFecReaderNothing;
    s.used = true;
    s.frame_number = frame;
    s.k = k;
    s.m = m;
    s.packet_length = length;
    s.count = 0;
    s.data_only = true;
    std::fill(std::begin(s.received), std::end(s.received), false);
    // Bytes of an earlier frame may remain after the resize, so only the received flags tell which
    // packets are real.
    s.storage.resize(static_cast<size_t>(kFecMaxPacketsPerFrame) * length);
    slot = oldest;
  }
  FecReaderSlot& s = r->slots[slot];
  std::memcpy(&s.storage[index * length], packet, length);
  s.received[index] = true;
  ++s.count;
  if (index >= k) s.data_only = false;
  update_stat_info(&r->window, info.sequence, index, k, m);

  const int64_t next = r->last_output + 1;
  if (s.complete() && frame == next) return Output(r, slot, frame_number, slot_out);
  const int next_slot = FindSlot(r, next);
  if (next_slot >= 0 && r->slots[next_slot].complete())
    return Output(r, next_slot, frame_number, slot_out);
  // If frame 5 is out, 6 is missing and 7 completes at 100 ms, the first packet stored at 131 ms
  // or later releases 7.
  if (r->waiting && now_ms - r->wait_start >= kSkipWaitMs) {
    int best = -1;
    for (int i = 0; i < FecSlotReader::kSlots; ++i) {
      const FecReaderSlot& c = r->slots[i];
      if (c.complete() && c.frame_number > r->last_output &&
          (best < 0 || c.frame_number < r->slots[best].frame_number))
        best = i;
    }
    if (best >= 0) return Output(r, best, frame_number, slot_out);
  }
  if (s.complete() && s.count == k && !r->waiting) {
    r->waiting = true;
    r->wait_start = now_ms;
  }
  return kFecReaderNothing;
}

}  // namespace TavixRTC
