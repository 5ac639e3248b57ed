// Drivers of our split-band and SILK decoders from bytes, shared by the
// seeded tests and the libFuzzer targets. Input: the rate choice, then per
// call an op byte (bit 0: lost) and a payload behind its u16 length (cut to
// 2000 bytes). Each returns null, or what went wrong.
#pragma once

#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "speech_codecs/silk/silk_interface.h"
#include "speech_codecs/zube/zube_adapter.h"

namespace own_speech_fuzz {

constexpr size_t kMaxPayload = 2000;

inline const char* DriveZube(const uint8_t* data, size_t size) {
  kolvane::fuzz::FuzzInput input(data, size);
  const int rate = input.ReadBool() ? 32000 : 16000;
  const int frame = rate / 50;
  ZUBE_decinst_t* dec = nullptr;
  if (TavixRtcZube_CreateDecoder(&dec, rate) != 0) return "no decoder";
  const char* fault = nullptr;
  // Exactly one frame of room, with a guard behind it.
  std::vector<int16_t> out(frame + 1, 0);
  while (!input.empty() && !fault) {
    const uint8_t op = input.Read<uint8_t>();
    std::vector<uint8_t> payload = input.ReadChunk();
    if (payload.size() > kMaxPayload) payload.resize(kMaxPayload);
    out[frame] = 0x5A5A;
    int16_t type = 7;
    const int len = static_cast<int>(payload.size());
    const int n = (op & 1) ? TavixRtcZube_DecodePlc(dec, out.data())
                           : TavixRtcZube_Decode(dec, payload.empty() ? nullptr : payload.data(), len, out.data(),
                                                 &type);
    if (out[frame] != 0x5A5A) fault = "wrote past one frame";
    if (op & 1) {
      if (n != frame) fault = "concealment is not one frame";
    } else {
      const int want = len == 0 ? 0 : len > 1254 ? -1 : frame;
      if (n != want) fault = "unexpected sample count";
      if (type != 0) fault = "speech type not 0";
    }
  }
  TavixRtcZube_FreeDecoder(dec);
  return fault;
}

inline const char* DriveSilk(const uint8_t* data, size_t size) {
  kolvane::fuzz::FuzzInput input(data, size);
  const int rate = input.ReadBool() ? 16000 : 8000;
  const int frame = rate / 50;
  const int room = TAVIX_SILK_MAX_FRAMES_PER_DECODE * frame;
  SILK_decinst_t* dec = nullptr;
  if (TavixRtcSilk_CreateDecoder(&dec, rate) != 0) return "no decoder";
  const char* fault = nullptr;
  std::vector<int16_t> out(room + 1, 0);
  while (!input.empty() && !fault) {
    const uint8_t op = input.Read<uint8_t>();
    std::vector<uint8_t> payload = input.ReadChunk();
    if (payload.size() > kMaxPayload) payload.resize(kMaxPayload);
    out[room] = 0x5A5A;
    int16_t type = 7;
    const int n = (op & 1) ? TavixRtcSilk_DecodePLC(dec, out.data(), op >> 1)
                           : TavixRtcSilk_Decode(dec, payload.empty() ? nullptr : payload.data(),
                                                 static_cast<int>(payload.size()), out.data(), &type);
    if (out[room] != 0x5A5A) fault = "wrote past five frames";
    if (op & 1) {
      if (n != frame) fault = "concealment is not one frame";
    } else if (n != -1 && (n < 0 || n > room || n % frame != 0)) {
      fault = "sample count not whole frames";
    }
  }
  TavixRtcSilk_FreeDecoder(dec);
  return fault;
}

// Our own encoders' payloads of a voiced signal with pauses, in the byte
// format above; with_losses marks every seventh frame lost.
inline std::vector<uint8_t> EncodedScript(bool silk, int rate, int bit_rate, int frames, bool with_losses) {
  kolvane::fuzz::FuzzInputWriter w;
  w.Write<uint8_t>(silk ? rate == 16000 : rate == 32000);
  const int frame = rate / 50;
  std::vector<int16_t> pcm(frame);
  SILK_encinst_t* s = nullptr;
  ZUBE_encinst_t* z = nullptr;
  if (silk) {
    TavixRtcSilk_CreateEncoder(&s, rate, bit_rate);
  } else {
    TavixRtcZube_CreateEncoder(&z, rate, bit_rate, 0);
    TavixRtcZube_EncoderInit(z, 0);
  }
  uint32_t noise = 1;
  for (int f = 0; f < frames; f++) {
    const bool voiced = (f / 15) % 3 != 2;
    for (int i = 0; i < frame; i++) {
      const int t = f * frame + i;
      // A 150 Hz pulse train with two formant-like partials, and a little noise.
      double v = 0;
      if (voiced) {
        for (int h = 1; h <= 12; h++) {
          const double a = (h == 3 || h == 4 || h == 10) ? 2400.0 : 700.0 / h;
          v += a * __builtin_sin(2 * 3.14159265358979 * 150.0 * h * t / rate);
        }
      }
      noise = noise * 1664525u + 1013904223u;
      v += static_cast<int32_t>(noise >> 20) - 2048;
      pcm[i] = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    }
    std::vector<uint8_t> payload(7680);
    int n;
    if (silk) {
      uint16_t primary = 0;
      n = TavixRtcSilk_Encode(s, pcm.data(), frame, 7680, &primary, payload.data());
    } else {
      int16_t refresh = 0;
      n = TavixRtcZube_Encode(z, pcm.data(), frame, 0, payload.data(), &refresh);
    }
    payload.resize(n > 0 ? n : 0);
    w.Write<uint8_t>(with_losses && f % 7 == 3 ? 1 : 0).Chunk(payload);
  }
  if (s) TavixRtcSilk_FreeEncoder(s);
  if (z) TavixRtcZube_FreeEncoder(z);
  return w.bytes();
}

}  // namespace own_speech_fuzz
