// A stand-in G.722.1C coder with the real framing for the frame-file tests
// that follow each frame's identity, and a guard that puts the real one in.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "speech_codecs/g7221c/g7221c_interface.h"
#include "speech_codecs/g7221c_adapter.h"

namespace TavixRTC {
namespace test {

// A stand-in coder with the real framing: 640 samples in, rate / 400 bytes
// out; each frame's bytes carry the frame's first sample and its index.
struct StandIn {
  int rate = 0;
  int held = 0;
  short first = 0;
  int frames = 0;
};

inline int CreateStandIn(void** h) {
  *h = new StandIn();
  return 0;
}
inline int InitStandIn(void* h, int rate) {
  static_cast<StandIn*>(h)->rate = rate;
  return rate / 800;
}
inline int EncoderInitStandIn(void* h, int rate) {
  static_cast<StandIn*>(h)->rate = rate;
  return 0;
}
inline int EncodeStandIn(void* h, const short* samples, int n, void* out) {
  StandIn* s = static_cast<StandIn*>(h);
  if (s->held == 0) s->first = samples[0];
  s->held += n;
  EXPECT_LE(s->held, 640);
  if (s->held < 640) return 0;
  s->held = 0;
  const int bytes = s->rate / 400;
  uint8_t* o = static_cast<uint8_t*>(out);
  std::memset(o, 0, static_cast<size_t>(bytes));
  std::memcpy(o, &s->first, 2);
  o[2] = static_cast<uint8_t>(s->frames++);
  return bytes;
}
inline int DecodeStandIn(void*, const void* frame, int, short* out) {
  short first;
  std::memcpy(&first, frame, 2);
  for (int i = 0; i < 640; i++) out[i] = static_cast<short>(first & ~3);
  return 640;
}
inline int FreeStandIn(void* h) {
  delete static_cast<StandIn*>(h);
  return 0;
}

// Installs the stand-in for the lifetime of a test; the built-in coder is
// back afterwards, whatever the test installed meanwhile.
struct WithStandInCoder {
  WithStandInCoder() {
    TavixRtcG7221CCoder coder = {CreateStandIn, CreateStandIn, InitStandIn,  EncoderInitStandIn,
                                 DecodeStandIn, EncodeStandIn, FreeStandIn, FreeStandIn};
    TavixRtcG7221C_InstallCoder(&coder);
  }
  ~WithStandInCoder() { TavixRtcG7221C_InstallCoder(g7221c_built_in_coder()); }
};

// The real coder for the lifetime of a test, whatever ran before it.
struct WithBuiltInCoder {
  WithBuiltInCoder() { TavixRtcG7221C_InstallCoder(g7221c_built_in_coder()); }
  ~WithBuiltInCoder() { TavixRtcG7221C_InstallCoder(g7221c_built_in_coder()); }
};

}  // namespace test
}  // namespace TavixRTC
