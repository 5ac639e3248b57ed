// Seeds of the G.722.1C decoder target: our encoder's frames at each rate.
#include "fuzz/seeds/seeds.h"
#include "speech_codecs/tests/g7221c_fuzz_driver.h"

KOLVANE_FUZZ_SEEDS(g7221c) {
  kolvane::fuzz::WriteSeed("g7221c_decoder_fuzzer", "g7221c_24k", g7221c_fuzz::EncodedScript(0, 20, 1));
  kolvane::fuzz::WriteSeed("g7221c_decoder_fuzzer", "g7221c_32k", g7221c_fuzz::EncodedScript(1, 20, 2));
  kolvane::fuzz::WriteSeed("g7221c_decoder_fuzzer", "g7221c_48k", g7221c_fuzz::EncodedScript(2, 20, 3));
}
