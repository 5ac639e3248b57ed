// Seeds of the split-band and SILK decoder targets: payloads of our own
// encoders at both rates of each, clean and with lost frames.
#include "fuzz/seeds/seeds.h"
#include "speech_codecs/tests/own_speech_fuzz_driver.h"

KOLVANE_FUZZ_SEEDS(zube) {
  using own_speech_fuzz::EncodedScript;
  kolvane::fuzz::WriteSeed("zube_splitband_fuzzer", "zube_16k", EncodedScript(false, 16000, 9600, 50, false));
  kolvane::fuzz::WriteSeed("zube_splitband_fuzzer", "qelt_32k_losses", EncodedScript(false, 32000, 18000, 50, true));
  kolvane::fuzz::WriteSeed("zube_splitband_fuzzer", "qelt_32k_24k", EncodedScript(false, 32000, 24000, 30, false));
  kolvane::fuzz::WriteSeed("silk_decoder_fuzzer", "silk_8k", EncodedScript(true, 8000, 8000, 50, false));
  kolvane::fuzz::WriteSeed("silk_decoder_fuzzer", "silkwb_16k_losses", EncodedScript(true, 16000, 16000, 50, true));
}
