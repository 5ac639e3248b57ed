// One driver for the G.722.1C decoder's seeded fuzz test and its libFuzzer
// target: the first byte picks the rate, then frames follow, each behind a
// byte that gives a whole frame (below 200) or a short length (200 + n).
#ifndef SPEECH_CODECS_TESTS_G7221C_FUZZ_DRIVER_H_
#define SPEECH_CODECS_TESTS_G7221C_FUZZ_DRIVER_H_

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "speech_codecs/g7221c/g7221c_interface.h"

namespace g7221c_fuzz {

inline int RateOf(uint8_t b) {
  static const int kRates[] = {24000, 32000, 48000};
  return kRates[b % 3];
}

// Decodes every frame of the script; returns the frames decoded, or -1 when
// the decoder broke its contract (not 640 samples, low bits set).
inline int DecodeScript(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int rate = RateOf(data[0]);
  const size_t whole = static_cast<size_t>(rate / 400);
  void* dec = nullptr;
  if (g7221c_create_decoder(&dec) != 0) return -1;
  if (g7221c_decoder_init(dec, rate) != static_cast<int>(whole / 2)) {
    g7221c_free_decoder(dec);
    return -1;
  }
  size_t pos = 1;
  int frames = 0;
  short out[640 + 8];
  while (pos < size) {
    const uint8_t kind = data[pos++];
    size_t len = kind < 200 ? whole : static_cast<size_t>(kind - 200);
    if (len > size - pos) len = size - pos;
    // Exactly the frame's bytes in their own allocation, so a read past
    // them is caught.
    uint8_t* frame = static_cast<uint8_t*>(std::malloc(len ? len : 1));
    if (len) std::memcpy(frame, data + pos, len);
    pos += len;
    for (int i = 640; i < 648; ++i) out[i] = 0x5A5A;
    const int n = g7221c_decode(dec, frame, static_cast<int>(len), out);
    std::free(frame);
    bool sound = n == 640;
    for (int i = 0; sound && i < 640; ++i) sound = (out[i] & 3) == 0;
    for (int i = 640; sound && i < 648; ++i) sound = out[i] == 0x5A5A;
    if (!sound) {
      frames = -1;
      break;
    }
    ++frames;
  }
  g7221c_free_decoder(dec);
  return frames;
}

// A script of our encoder's frames of a steady mix of tones and noise.
inline std::vector<uint8_t> EncodedScript(int rate_index, int frames, uint32_t seed) {
  const int rate = RateOf(static_cast<uint8_t>(rate_index));
  std::vector<uint8_t> script = {static_cast<uint8_t>(rate_index)};
  void* enc = nullptr;
  g7221c_create_encoder(&enc);
  g7221c_encoder_init(enc, rate);
  uint32_t state = seed;
  std::vector<short> pcm(640);
  std::vector<uint8_t> frame(120);
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < 640; ++i) {
      state = state * 1664525u + 1013904223u;
      const int t = f * 640 + i;
      pcm[i] = static_cast<short>(((t * 37) % 400 - 200) * 20 + static_cast<int>(state >> 22) - 512);
    }
    const int n = g7221c_encode(enc, pcm.data(), 640, frame.data());
    script.push_back(0);
    script.insert(script.end(), frame.begin(), frame.begin() + n);
  }
  g7221c_free_encoder(enc);
  return script;
}

}  // namespace g7221c_fuzz

#endif  // SPEECH_CODECS_TESTS_G7221C_FUZZ_DRIVER_H_
