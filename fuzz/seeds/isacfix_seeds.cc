// Seeds of the fixed-point iSAC decoder target: packets laid out by our field
// coders (30 and 60 ms), and cut and bit-flipped copies.
#include "fuzz/seeds/seeds.h"
#include "modules/audio_coding/codecs/isac_fix/tests/isacfix_fuzz_driver.h"

KOLVANE_FUZZ_SEEDS(isacfix) {
  const char* kTarget = "isacfix_decoder_fuzzer";
  kolvane::fuzz::WriteSeed(kTarget, "fields_30ms", isacfix_fuzz::FieldPacket(1, false));
  kolvane::fuzz::WriteSeed(kTarget, "fields_60ms", isacfix_fuzz::FieldPacket(2, true));
  std::vector<uint8_t> cut = isacfix_fuzz::FieldPacket(3, true);
  cut.resize(cut.size() / 3);
  kolvane::fuzz::WriteSeed(kTarget, "fields_60ms_cut", cut);
  std::vector<uint8_t> flipped = isacfix_fuzz::FieldPacket(4, false);
  if (flipped.size() > 8) flipped[5] ^= 0x21;
  kolvane::fuzz::WriteSeed(kTarget, "fields_30ms_flipped", flipped);
}
