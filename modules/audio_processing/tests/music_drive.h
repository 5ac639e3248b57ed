// The music detector driven from bytes, for its fuzz target and the seeded
// test: byte 0 picks the first rate (8000, 16000, 32000, 44100, 48000, the
// two refused ones included); then each step is an operation byte (a
// multiple of 8: Init at the rate the next byte picks; odd: 1-3 whole frames;
// else a length of the next two bytes modulo 1441), then the samples, from
// the input (zeros once it ends). Only 0 and -1 may come back, as the rate
// and length decide, and a probability written is a number in [0, 1].
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "modules/audio_processing/music_detection/music_detection.h"

namespace kolvane {
namespace test {

inline bool MusicDrive(const uint8_t* data, size_t size, std::string* failure) {
  static const int kRates[] = {8000, 16000, 32000, 44100, 48000};
  fuzz::FuzzInput in(data, size);
  void* md = nullptr;
  if (TavixRtcMd_Create(&md) != 0) {
    *failure = "create failed";
    return false;
  }
  auto accepted = [](int rate) { return rate == 16000 || rate == 32000 || rate == 48000; };
  int rate = kRates[in.Read<uint8_t>() % 5];
  bool ready = TavixRtcMd_Init(md, rate) == 0;
  bool ok = ready == accepted(rate);
  if (!ok) *failure = "first Init answered wrongly";
  std::vector<int16_t> pcm(1440);
  for (int step = 0; ok && step < 2000 && !in.empty(); ++step) {
    const uint8_t op = in.Read<uint8_t>();
    if (op % 8 == 0) {
      const int next = kRates[in.Read<uint8_t>() % 5];
      const int32_t r = TavixRtcMd_Init(md, next);
      if (r != (accepted(next) ? 0 : -1)) {
        *failure = "Init answered " + std::to_string(r) + " at " + std::to_string(next);
        ok = false;
      }
      if (r == 0) {
        rate = next;
        ready = true;
      }
      continue;
    }
    const int frame = rate / 100;
    const int len = op & 1 ? frame * (1 + (op >> 1) % 3) : int(in.Read<uint16_t>() % 1441);
    const std::vector<uint8_t> bytes = in.ReadBytes(size_t(len) * 2);
    std::fill(pcm.begin(), pcm.end(), int16_t(0));
    if (!bytes.empty()) std::memcpy(pcm.data(), bytes.data(), bytes.size());
    float p = -7.f;
    const int32_t r = TavixRtcMd_Process(md, pcm.data(), int16_t(len), &p);
    const bool whole = ready && len % frame == 0;
    if (r != (whole ? 0 : -1)) {
      *failure = "Process answered " + std::to_string(r) + " for " + std::to_string(len) + " at " + std::to_string(rate);
      ok = false;
    } else if (whole && !(std::isfinite(p) && p >= 0.f && p <= 1.f)) {
      *failure = "probability " + std::to_string(p);
      ok = false;
    } else if (!whole && p != -7.f) {
      *failure = "a refused call wrote the probability";
      ok = false;
    }
  }
  TavixRtcMd_Free(md);
  return ok;
}

// An input of the layout above: `rate_index`, then `frames` whole frames of
// the samples (as many as one call takes), an Init back at the same rate,
// and one refused odd length.
inline std::vector<uint8_t> MusicDriveInput(int rate_index, const std::vector<int16_t>& samples) {
  static const int kRates[] = {8000, 16000, 32000, 44100, 48000};
  const size_t frame = size_t(kRates[rate_index] / 100);
  fuzz::FuzzInputWriter w;
  w.Write<uint8_t>(uint8_t(rate_index));
  for (size_t at = 0; at + frame <= samples.size(); at += frame) {
    w.Write<uint8_t>(1);
    std::vector<uint8_t> bytes(frame * 2);
    std::memcpy(bytes.data(), &samples[at], bytes.size());
    w.Raw(bytes);
  }
  w.Write<uint8_t>(0).Write<uint8_t>(uint8_t(rate_index));
  w.Write<uint8_t>(2).Write<uint16_t>(uint16_t(frame + 3));
  return w.bytes();
}

}  // namespace test
}  // namespace kolvane
