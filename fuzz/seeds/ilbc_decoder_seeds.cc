// Seeds of the iLBC decoder target: frames our encoder makes of speech-like
// noise in both modes, sent as decode operations with losses, the caller's
// concealment and a mode switch between them.
#include <string>
#include <vector>

#include "common_audio/tests/golden_vectors.h"
#include "fuzz/seeds/seeds.h"
#include "modules/audio_coding/codecs/ilbc/ilbc.h"

namespace {

std::vector<std::vector<uint8_t>> Frames(int16_t mode, int count, uint32_t seed) {
  IlbcEncoderInstance* enc = nullptr;
  TavixRtcIlbcfix_EncoderCreate(&enc);
  TavixRtcIlbcfix_EncoderInit(enc, mode);
  const int block = mode == 20 ? 160 : 240;
  const std::vector<int16_t> pcm = golden::Colored16(seed, block * count, 2);
  std::vector<std::vector<uint8_t>> out;
  for (int f = 0; f < count; f++) {
    std::vector<uint8_t> bytes(mode == 20 ? 38 : 50);
    TavixRtcIlbcfix_Encode(enc, &pcm[static_cast<size_t>(f * block)], static_cast<int16_t>(block),
                           reinterpret_cast<uint16_t*>(bytes.data()));
    out.push_back(bytes);
  }
  TavixRtcIlbcfix_EncoderFree(enc);
  return out;
}

void Decode(std::vector<uint8_t>* seed, const std::vector<uint8_t>& frame) {
  seed->push_back(0);  // Decode
  seed->push_back(static_cast<uint8_t>(frame.size()));
  seed->insert(seed->end(), frame.begin(), frame.end());
}

}  // namespace

KOLVANE_FUZZ_SEEDS(ilbc_decoder) {
  const char* target = "ilbc_decoder_fuzzer";
  for (int16_t mode : {int16_t{20}, int16_t{30}}) {
    for (int enhancer : {0, 1}) {
      const auto frames = Frames(mode, 6, 40u + static_cast<uint32_t>(mode));
      std::vector<uint8_t> seed{static_cast<uint8_t>((mode == 30 ? 1 : 0) | (enhancer ? 0 : 2))};
      for (size_t i = 0; i < frames.size(); i++) {
        if (i == 2) seed.push_back(3 + 5);  // DecodePlc of one frame
        if (i == 4) seed.push_back(4);      // NetJitterPlc
        Decode(&seed, frames[i]);
      }
      kolvane::fuzz::WriteSeed(target, std::string("stream_") + (mode == 20 ? "20" : "30") +
                                           (enhancer ? "_enh" : "_plain"),
                               seed);
    }
  }
  // A 20 ms decoder given 30 ms frames, then 20 ms ones again.
  const auto thirty = Frames(30, 2, 7), twenty = Frames(20, 2, 8);
  std::vector<uint8_t> seed{0};
  for (const auto& f : thirty) Decode(&seed, f);
  for (const auto& f : twenty) Decode(&seed, f);
  kolvane::fuzz::WriteSeed(target, "mode_switch", seed);
}
