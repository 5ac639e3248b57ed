// One run of the iLBC decoder on outside bytes, shared by the libFuzzer
// target and the seeded unit test: byte 0 picks the starting mode and the
// enhancer, then each operation takes a byte: Decode, Decode20Ms or
// Decode30Ms with a payload of 0-200 bytes (its length from the next byte),
// DecodePlc of 0-4 frames, or NetJitterPlc. Every result must be -1 or
// whole frames of the mode, and nothing may be written past three frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "modules/audio_coding/codecs/ilbc/ilbc.h"

namespace ilbc_fuzz {

// 0 when the run kept every rule; otherwise the failed rule's number.
inline int Drive(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  alignas(8) static thread_local IlbcDecoderState state;
  IlbcDecoderInstance* dec = nullptr;
  if (TavixRtcIlbcfix_DecoderAssign(&dec, &state, nullptr) != 0) return 1;
  const int16_t mode = (data[0] & 1) ? 30 : 20;
  if (TavixRtcIlbcfix_InitDecode(&state, mode, (data[0] & 2) ? 0 : 1) < 0) return 2;
  constexpr int kGuard = 64;
  int16_t out[3 * 240 + kGuard];
  size_t at = 1;
  while (at < size) {
    const uint8_t op = data[at++];
    for (int i = 0; i < 3 * 240 + kGuard; i++) out[i] = 0x5A5A;
    int16_t result = 0;
    int frames_max = 3;
    if (op % 5 < 3) {
      if (at >= size) break;
      size_t len = data[at++] % 201;
      if (len > size - at) len = size - at;
      // Copied so the decoder reads exactly len bytes, never past them.
      uint16_t payload[101];
      std::memset(payload, 0, sizeof(payload));
      std::memcpy(payload, data + at, len);
      at += len;
      int16_t type = 0;
      const int16_t l = static_cast<int16_t>(len);
      if (op % 5 == 0) result = TavixRtcIlbcfix_Decode(dec, payload, l, out, &type);
      if (op % 5 == 1) result = TavixRtcIlbcfix_Decode20Ms(dec, payload, l, out, &type);
      if (op % 5 == 2) result = TavixRtcIlbcfix_Decode30Ms(dec, payload, l, out, &type);
      if (result != -1 && type != 1) return 3;
    } else if (op % 5 == 3) {
      const int16_t frames = static_cast<int16_t>((op / 5) % 5);
      result = TavixRtcIlbcfix_DecodePlc(dec, out, frames);
      if (frames == 0 && result != 0) return 4;
      if (frames > 3 && result != -1) return 5;
      frames_max = frames;
    } else {
      if (TavixRtcIlbcfix_NetJitterPlc(dec, out, 1) != 0) return 6;
      continue;
    }
    const int block = state.blockLength;
    if (block != 160 && block != 240) return 7;
    if (result != -1 && (result % block != 0 || result / block > frames_max)) return 8;
    for (int i = 3 * 240; i < 3 * 240 + kGuard; i++) {
      if (out[i] != 0x5A5A) return 9;
    }
  }
  return 0;
}

}  // namespace ilbc_fuzz
