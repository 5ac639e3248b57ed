// Received bytes through the HVXC decoder, shared by the seeded test and the libFuzzer
// target. The first byte picks the path: payloads of 0-70 bytes into a 2000 or 4000
// bit/s decoder through the adapter (every call gives -1 or 160 samples), or raw
// 13-byte parameter frames into hvxc_decode in either layout and delay mode with a
// decoding mode and speed per frame (every call gives -1 or a multiple of 160 within
// the capacity). Output buffers are exactly the capacity given, so a write past it is
// caught; the state must stay finite.
#ifndef SPEECH_CODECS_HVXC_TESTDATA_HVXC_DECODER_FUZZ_DRIVER_H_
#define SPEECH_CODECS_HVXC_TESTDATA_HVXC_DECODER_FUZZ_DRIVER_H_

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include "speech_codecs/hvxc/hvxc_interface.h"
#include "speech_codecs/hvxc/src/hvxc_dec_frame.h"
}

namespace hvxc_fuzz {

// At most this many calls per input, so a run stays short.
constexpr int kMaxDecodeCalls = 60;

inline std::string CheckState(const HvxcDecState* s) {
  for (float v : s->phase) {
    if (!std::isfinite(v)) return "phase not finite";
  }
  for (float v : s->voiced_mem) {
    if (!std::isfinite(v)) return "voiced synthesis memory not finite";
  }
  for (float v : s->noise_mem) {
    if (!std::isfinite(v)) return "noise synthesis memory not finite";
  }
  if (!std::isfinite(s->pf_v.gain) || !std::isfinite(s->pf_u.gain)) return "post-filter gain not finite";
  return "";
}

inline std::string RunAdapterScript(const uint8_t* data, size_t size) {
  HvxcDecInst* box = nullptr;
  if (TavixRtcHvxc_CreateDecoder(&box) != 0) return "create refused";
  const int rate = (data[0] & 2) ? 4000 : 2000;
  std::string err;
  if (TavixRtcHvxc_DecoderInit(box, rate) != 0) err = "init refused";
  size_t at = 1;
  for (int call = 0; call < kMaxDecodeCalls && at < size && err.empty(); ++call) {
    const size_t want = data[at++] % 71;
    const size_t len = std::min(want, size - at);
    // The payload in a buffer of exactly its length (none for an empty one).
    std::vector<uint8_t> payload(data + at, data + at + len);
    at += len;
    std::vector<int16_t> pcm(160);
    int16_t type = -1;
    const int n = TavixRtcHvxc_Decode(box, len ? payload.data() : nullptr, (int)len, pcm.data(), &type);
    if (n != -1 && n != 160) err = "adapter gave a count other than -1 or 160";
    if (n == 160 && (len < (rate == 4000 ? 10u : 5u) || len > 60)) err = "a payload of the wrong length decoded";
    if (type != 0) err = "speech type not set";
  }
  if (err.empty()) err = CheckState(box->record->state);
  TavixRtcHvxc_FreeDecoder(box);
  return err;
}

inline std::string RunParameterFrames(const uint8_t* data, size_t size) {
  const int var = (data[0] >> 1) & 1, delay = (data[0] >> 2) & 1;
  const uint32_t options = (data[0] >> 3) & 15;
  const int loss = (data[0] >> 7) ? 30 : 0;
  HvxcDecState* st = hvxc_decode_init(loss, var, 0, 0, delay, options);
  if (!st) return "init refused";
  const float speeds[8] = {1.0f, 0.5f, 2.0f, 0.2f, 0.37f, 3.5f, NAN, 0.0f};
  std::string err;
  size_t at = 1;
  for (int call = 0; call < kMaxDecodeCalls && at < size && err.empty(); ++call) {
    const uint8_t ctl = data[at++];
    uint8_t bits[kHvxcParamFrameBytes] = {0};
    const size_t len = std::min<size_t>(kHvxcParamFrameBytes, size - at);
    std::memcpy(bits, data + at, len);
    at += len;
    const int capacity = 160 * (1 + ((ctl >> 5) & 3));
    std::vector<int16_t> pcm((size_t)capacity);
    int32_t count = -5;
    const float pitch = (ctl & 0x80) ? 0.8f : 1.0f;
    const int n = hvxc_decode(st, bits, pcm.data(), capacity, &count, ctl & 3, speeds[(ctl >> 2) & 7], pitch);
    if (n == -1) continue;
    if (n < 0 || n % 160 != 0 || n > capacity) err = "decode gave a count outside 0..capacity in frames";
    if (n != count) err = "returned and reported counts differ";
    for (int i = 0; i < n && err.empty(); ++i) {
      if (pcm[(size_t)i] == -32768) err = "sample -32768";
    }
  }
  if (err.empty()) err = CheckState(st);
  hvxc_decode_free(st);
  return err;
}

inline std::string RunDecoderBytes(const uint8_t* data, size_t size) {
  if (size < 1) return "";
  return (data[0] & 1) ? RunParameterFrames(data, size) : RunAdapterScript(data, size);
}

}  // namespace hvxc_fuzz

#endif
