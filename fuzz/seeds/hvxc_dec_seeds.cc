// Seeds of the HVXC decoder target: the encoder's payloads of a voiced tone and of
// noise at both rates as adapter scripts (a length byte before each payload), and the
// same frames as raw parameter frames (fixed rate in delay mode 0, variable rate in
// both delay modes; the adapter scripts cover fixed rate in delay mode 1).
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/seeds/seeds.h"
extern "C" {
#include "speech_codecs/hvxc/hvxc_interface.h"
}

namespace {

std::vector<std::vector<uint8_t>> Payloads(int rate, bool noise) {
  HvxcEncInst* enc = nullptr;
  std::vector<std::vector<uint8_t>> out;
  if (TavixRtcHvxc_CreateEncoder(&enc) != 0) return out;
  TavixRtcHvxc_EncoderInit(enc, rate);
  uint32_t lcg = 1;
  for (int fr = 0; fr < 12; ++fr) {
    int16_t pcm[160];
    for (int i = 0; i < 160; ++i) {
      const int n = 160 * fr + i;
      lcg = lcg * 1664525u + 1013904223u;
      pcm[i] = noise ? int16_t(int32_t(lcg >> 16) - 32768) / 4
                     : int16_t(8000 * std::sin(2 * M_PI * 140.0 * n / 8000) + 2500 * std::sin(2 * M_PI * 420.0 * n / 8000));
    }
    uint8_t payload[16];
    const int bytes = TavixRtcHvxc_Encode(enc, pcm, 160, 16, payload);
    if (bytes > 0) out.emplace_back(payload, payload + bytes);
  }
  TavixRtcHvxc_FreeEncoder(enc);
  return out;
}

}  // namespace

KOLVANE_FUZZ_SEEDS(hvxc_dec) {
  for (int rate : {2000, 4000}) {
    for (bool noise : {false, true}) {
      const auto payloads = Payloads(rate, noise);
      const std::string name = std::string(noise ? "noise_" : "tone_") + std::to_string(rate);
      std::vector<uint8_t> script = {uint8_t(rate == 4000 ? 2 : 0)};
      for (const auto& p : payloads) {
        script.push_back(uint8_t(p.size()));
        script.insert(script.end(), p.begin(), p.end());
      }
      kolvane::fuzz::WriteSeed("hvxc_decoder_fuzzer", "adapter_" + name, script);
      for (int layout : {0, 1, 5}) {
        std::vector<uint8_t> raw = {uint8_t(1 | (layout & 1) << 1 | (layout >> 2) << 2)};
        int k = 0;
        for (const auto& p : payloads) {
          // decoding mode 1 at 4000 bit/s, 0 at 2000; speeds 1.0, 0.5 and 2.0 in turn
          raw.push_back(uint8_t((rate == 4000 ? 1 : 0) | ((k++ % 3) << 2) | (3 << 5)));
          std::vector<uint8_t> frame(13, 0);
          for (size_t b = 0; b < p.size() && b < 13; ++b) frame[b] = p[b];
          raw.insert(raw.end(), frame.begin(), frame.end());
        }
        kolvane::fuzz::WriteSeed("hvxc_decoder_fuzzer", "frames_" + name + "_layout" + std::to_string(layout), raw);
      }
    }
  }
}
