// Seeds of the iSAC decoder target: packets laid out by the field coders
// (30 and 60 ms, super-wideband at 12 and 16 kHz, with filler), the
// encoder's own packets of each setting, and cut and bit-flipped copies.
#include "fuzz/seeds/seeds.h"
#include "modules/audio_coding/codecs/tests/isac_fuzz_driver.h"

KOLVANE_FUZZ_SEEDS(isac) {
  const char* kTarget = "isac_decoder_fuzzer";
  kolvane::fuzz::WriteSeed(kTarget, "wideband_30ms", isac_fuzz::LowerBandPacket(1, false));
  kolvane::fuzz::WriteSeed(kTarget, "wideband_60ms", isac_fuzz::LowerBandPacket(2, true));
  kolvane::fuzz::WriteSeed(kTarget, "swb_12khz", isac_fuzz::SuperWidebandPacket(3, 12, 0));
  kolvane::fuzz::WriteSeed(kTarget, "swb_16khz_filler", isac_fuzz::SuperWidebandPacket(4, 16, 9));
  std::vector<uint8_t> cut = isac_fuzz::LowerBandPacket(5, true);
  cut.resize(cut.size() / 2);
  kolvane::fuzz::WriteSeed(kTarget, "wideband_60ms_cut", cut);
  std::vector<uint8_t> flipped = isac_fuzz::SuperWidebandPacket(6, 16, 0);
  if (flipped.size() > 20) flipped[flipped.size() - 12] ^= 0x10;
  kolvane::fuzz::WriteSeed(kTarget, "swb_16khz_flipped", flipped);
  for (const isac_fuzz::NamedPacket& p : isac_fuzz::EncoderPackets()) {
    kolvane::fuzz::WriteSeed(kTarget, p.name, p.bytes);
    std::vector<uint8_t> cut_real = p.bytes;
    cut_real.resize(cut_real.size() * 2 / 3);
    kolvane::fuzz::WriteSeed(kTarget, std::string(p.name) + "_cut", cut_real);
  }
}
