// ZUBE core packets from the network into the core interface's decoder, at
// one output rate per input, with an output buffer of exactly 20 ms at that
// rate. Input: the rate choice, then per call an op byte (bit 0: lost) and a
// payload behind its u16 length (cut to 1300 bytes). Every call must give
// 20 ms, and a result of 0, -11 or -12.
#include <vector>

#include "fuzz/fuzz_input.h"
#include "speech_codecs/zube/core/zube_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kRates[] = {8000, 12000, 16000, 24000, 32000, 44100, 48000};
  kolvane::fuzz::FuzzInput input(data, size);
  ZUBE_SDK_DecControl control{};
  control.API_sampleRate = kRates[input.ReadRange(0, 6)];
  int32_t state_size = 0;
  ZUBE_SDK_Get_Decoder_Size(&state_size);
  std::vector<uint64_t> state((static_cast<size_t>(state_size) + 7) / 8);
  ZUBE_SDK_InitDecoder(state.data());
  const int frame = control.API_sampleRate / 50;
  std::vector<int16_t> out(frame);
  while (!input.empty()) {
    const uint8_t op = input.Read<uint8_t>();
    std::vector<uint8_t> payload = input.ReadChunk();
    if (payload.size() > 1300) payload.resize(1300);
    const int lost = op & 1;
    for (int call = 0; call < 6; call++) {
      int16_t n = 0;
      const int ret = ZUBE_SDK_Decode(state.data(), &control, lost, payload.empty() ? nullptr : payload.data(),
                                      static_cast<int>(payload.size()), out.data(), &n);
      if (n != frame) kolvane::fuzz::Fail("not 20 ms out");
      if (ret != 0 && ret != ZUBE_DEC_PAYLOAD_TOO_LARGE && ret != ZUBE_DEC_PAYLOAD_ERROR)
        kolvane::fuzz::Fail("unexpected result");
      if (lost || !control.moreInternalDecoderFrames) break;
      if (call == 4) kolvane::fuzz::Fail("more than 5 frames in one packet");
    }
  }
  return 0;
}
