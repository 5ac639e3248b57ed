// G.722 payloads into the decoder adapter (2 samples a byte, into exactly that
// room) and the stereo split.
#include <vector>

#include "fuzz/fuzz_input.h"
#include "speech_codecs/g722/g722_interface.h"

// Runs chunks through one decoder that lives for the whole input, so a payload meets the state
// earlier ones left; stereo payloads are first rearranged into a buffer of equal size.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kolvane::fuzz::FuzzInput input(data, size);
  G722DecInst* decoder = nullptr;
  if (TavixRtcG722_CreateDecoder(&decoder) != 0 || !decoder) return 0;
  TavixRtcG722_DecoderInit(decoder);
  while (!input.empty()) {
    const bool stereo = input.ReadBool();
    std::vector<uint8_t> payload = input.ReadChunk();
    // At two samples a byte this cap gives 32766, which still fits an int16_t; one byte more would
    // give 32768.
    if (payload.size() > 16383) payload.resize(16383);
    if (stereo) {
      std::vector<uint8_t> split(payload.size());
      TavixRtcG722_SplitStereo(payload.data(), static_cast<int>(payload.size()), split.data());
      payload = split;
    }
    // A 3-byte payload gets room for six samples, an empty one for none.
    std::vector<int16_t> out(2 * payload.size());
    int16_t type = 0;
    const int samples = TavixRtcG722_Decode(decoder, payload.data(),
                                            static_cast<int16_t>(payload.size()), out.data(), &type);
    if (samples > static_cast<int>(out.size())) kolvane::fuzz::Fail("more samples than the payload gives");
  }
  TavixRtcG722_FreeDecoder(decoder);
  return 0;
}
