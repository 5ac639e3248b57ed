// Opus payloads from the network into the decoder adapter, with output buffers of
// exactly the size the adapter documents (5760 samples per channel).
#include <vector>

#include "fuzz/fuzz_input.h"
#include "speech_codecs/opus/opus_interface.h"

// One decoder lives through the whole input, so the state one packet leaves behind meets the next,
// whichever call the op byte picks. Three header queries see each payload before it is decoded,
// and their results are not checked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kRates[] = {8000, 12000, 16000, 24000, 48000};
  kolvane::fuzz::FuzzInput input(data, size);
  const int rate = kRates[input.ReadRange(0, 4)];
  const int channels = input.ReadBool() ? 2 : 1;
  OpusDecInst* decoder = nullptr;
  if (TavixRtcOpus_DecoderCreate(&decoder, rate, channels) != 0 || !decoder) return 0;
  std::vector<int16_t> out(kTavixRtcOpusMaxFrameSamples * channels);
  while (!input.empty()) {
    const uint8_t op = input.Read<uint8_t>();
    const std::vector<uint8_t> payload = input.ReadChunk();
    const int16_t length = static_cast<int16_t>(payload.size());
    int16_t type = 0;
    TavixRtcOpus_PacketHasFec(payload.data(), length);
    TavixRtcOpus_DurationEst(decoder, payload.data(), length);
    TavixRtcOpus_FecDurationEst(payload.data(), length);
    int samples;
    // The low two bits choose: 0 and 1 decode, 2 takes the FEC path, 3 conceals without using the
    // payload.
    switch (op & 3) {
      case 0:
      case 1:
        samples = TavixRtcOpus_Decode(decoder, payload.data(), length, out.data(), &type);
        break;
      case 2:
        samples = TavixRtcOpus_DecodeFec(decoder, payload.data(), length, out.data(), &type);
        break;
      default:
        // The upper six bits give a count of 1 to 6: op 0x17 holds 5 there, so 1 + 5 % 6 = 6.
        samples = TavixRtcOpus_DecodePlc(decoder, out.data(), static_cast<int16_t>(1 + (op >> 2) % 6));
        break;
    }
    // Negative results pass; only too large a count fails.
    if (samples > kTavixRtcOpusMaxFrameSamples) kolvane::fuzz::Fail("more samples than the buffer");
    // 0xFF also ends in binary 11, so this reset comes right after a concealment call.
    if (op == 0xFF) TavixRtcOpus_DecoderInit(decoder);
  }
  TavixRtcOpus_DecoderFree(decoder);
  return 0;
}
