// AAC payloads from the network into the decoder adapter, over ADTS and raw frames,
// with an output buffer of exactly 2048 samples per output channel.
#include <vector>

#include "fuzz/fuzz_input.h"
#include "speech_codecs/aac/src/aac_interface.h"

// Creates one decoder from two leading choices, transport and channel count, then feeds it chunk
// after chunk until the input runs out, so state left by one payload can affect the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kolvane::fuzz::FuzzInput input(data, size);
  const bool adts = input.ReadBool();
  const int channels = input.ReadBool() ? 2 : 1;
  AACDECInst* decoder = nullptr;
  if (TavixRtcFDKAAC_CreateDecoder(&decoder, adts ? 1 : 0) != 0 || !decoder) return 0;
  TavixRtcFDKAAC_DecoderInit(decoder, static_cast<int16_t>(channels));
  // ADTS frames describe themselves in their headers; raw frames do not, so their configuration
  // has to be given before the first decode.
  if (!adts) {
    const std::vector<uint8_t> config = input.ReadBytes(input.ReadRange(0, 8));
    TavixRtcFDKAAC_DecoderConfigRaw(decoder, config.data(), static_cast<int16_t>(config.size()));
  }
  // Sized without slack, so a decoder that writes too much leaves the allocation; stereo gets 4096
  // values.
  std::vector<int16_t> out(kTavixRtcAacMaxFrameSamples * channels);
  while (!input.empty()) {
    const std::vector<uint8_t> payload = input.ReadChunk();
    TavixRtcFDKAAC_IsAdts(payload.data(), static_cast<int>(payload.size()));
    int16_t type = 0;
    const int samples = TavixRtcFDKAAC_Decode(decoder, payload.data(),
                                              static_cast<int16_t>(payload.size()), out.data(), &type);
    if (samples > kTavixRtcAacMaxFrameSamples) kolvane::fuzz::Fail("more samples than the buffer");
  }
  TavixRtcFDKAAC_FreeDecoder(decoder);
  return 0;
}
