// The 3-byte header in front of every audio packet's body, written by the send
// path and read by the receive path: one type, so that both agree on every bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TavixRTC {

struct ChEPacketHeader {
  static constexpr size_t kSize = 3;

  // Byte 0: bits 7..1 are the near-end energy's bits 7..1, bit 0 the howling
  // flag.
  uint8_t level = 0;
  // Byte 1: the background-noise level, 0 to 255.
  uint8_t background_noise = 0;
  // Byte 2: the frame count (bits 7..4) and interleave (bits 2..0) of a codec
  // packet; for a redundancy packet the first byte of its block header.
  uint8_t third = 0;

  static uint8_t LevelByte(uint8_t energy, int howling_state) {
    return static_cast<uint8_t>((energy & 0xFE) | (howling_state > 0 ? 1 : 0));
  }
  static uint8_t FramesByte(int frame_count, int interleave) {
    return static_cast<uint8_t>(((frame_count & 0x0F) << 4) | (interleave & 0x07));
  }

  bool howling() const { return (level & 1) != 0; }
  int frame_count() const { return third >> 4; }
  int interleave() const { return third & 0x07; }

  // |bytes| holds at least kSize bytes.
  static ChEPacketHeader Read(const uint8_t* bytes) {
    ChEPacketHeader h;
    h.level = bytes[0];
    h.background_noise = bytes[1];
    h.third = bytes[2];
    return h;
  }
  void Write(uint8_t* bytes) const {
    bytes[0] = level;
    bytes[1] = background_noise;
    bytes[2] = third;
  }
};

}  // namespace TavixRTC
