// Seeds of the iLBC unpacker target: a mode byte, then frames our packer makes
// from an empty record, a record of every field at its largest, and seeded
// records in both modes.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/seeds/seeds.h"
#include "modules/audio_coding/codecs/ilbc/pack_bits.h"

namespace {

std::vector<uint8_t> Frame(const IlbcFrameParams& p, int16_t mode) {
  uint16_t words[kIlbcFrameWordsMax] = {};
  TavixRtcIlbcfix_PackBits(words, &p, mode);
  std::vector<uint8_t> out{static_cast<uint8_t>(mode == 30 ? 1 : 0)};
  const int count = mode == 20 ? kIlbcFrameWords20 : kIlbcFrameWords30;
  for (int i = 0; i < count; i++) {
    out.push_back(static_cast<uint8_t>(words[i] >> 8));
    out.push_back(static_cast<uint8_t>(words[i] & 0xFF));
  }
  return out;
}

}  // namespace

KOLVANE_FUZZ_SEEDS(ilbc) {
  const char* target = "ilbc_unpack_fuzzer";
  for (int16_t mode : {int16_t{20}, int16_t{30}}) {
    const std::string m = mode == 20 ? "20" : "30";
    IlbcFrameParams p;
    std::memset(&p, 0, sizeof(p));
    kolvane::fuzz::WriteSeed(target, "zero_" + m, Frame(p, mode));
    std::memset(&p, 0xFF, sizeof(p));  // every field masked to its full width
    kolvane::fuzz::WriteSeed(target, "max_" + m, Frame(p, mode));
    uint32_t s = 12345u + static_cast<uint32_t>(mode);
    for (int n = 0; n < 3; n++) {
      uint16_t* raw = reinterpret_cast<uint16_t*>(&p);
      for (size_t i = 0; i < sizeof(p) / sizeof(uint16_t); i++) {
        s = s * 1664525u + 1013904223u;
        raw[i] = static_cast<uint16_t>(s >> 16);
      }
      kolvane::fuzz::WriteSeed(target, "random_" + m + "_" + std::to_string(n), Frame(p, mode));
    }
  }
}
