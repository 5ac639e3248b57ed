// The output mixer on bytes from the input: a sequence of payloads (user,
// payload type, timestamp, sequence number, background noise and the bytes
// behind a u16 length) and pulls in any device format, including buffers
// smaller than a 10 ms block. Every pull must stay inside its buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "system_wrappers/interface/clock.h"
#include "voice_engine/mixing/output_mixer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kolvane::fuzz::FuzzInput in(data, size);
  TavixRTC::SimulatedClock clock(1000000);
  TavixRTC::OutputMixer* mixer = nullptr;
  TavixRTC::OutputMixer::Create(mixer, 1, nullptr, &clock);
  static const int kTypes[] = {9, 120, 121, 122, 127, 107, 108, 0, 13};
  static const uint32_t kRates[] = {8000, 16000, 32000, 44100, 48000};
  for (int step = 0; step < 200 && !in.empty(); step++) {
    if (in.ReadBool()) {
      const uint32_t uid = in.ReadRange(1, 4);
      const int type = in.ReadBool() ? kTypes[in.ReadRange(0, 8)] : static_cast<int>(in.Read<uint8_t>());
      const uint32_t timestamp = in.Read<uint32_t>();
      const uint16_t seq = in.Read<uint16_t>();
      const uint8_t noise = in.Read<uint8_t>();
      const std::vector<uint8_t> payload = in.ReadBytes(in.ReadRange(0, 1500));
      mixer->PushPayload(uid, payload.empty() ? nullptr : payload.data(),
                         static_cast<uint16_t>(payload.size()), type, timestamp, seq, noise);
    } else {
      const uint32_t rate = kRates[in.ReadRange(0, 4)];
      const uint8_t channels = static_cast<uint8_t>(in.ReadRange(1, 2));
      const uint32_t per_channel = in.ReadRange(1, rate / 100);
      std::vector<int16_t> device(per_channel * channels + 16, 0x5a5a);
      uint32_t out = 0;
      mixer->PullMixedData(per_channel, static_cast<uint8_t>(2 * channels), channels, rate,
                           device.data(), out);
      if (out > per_channel) kolvane::fuzz::Fail("more samples reported than asked for");
      for (size_t i = per_channel * channels; i < device.size(); i++)
        if (device[i] != 0x5a5a) kolvane::fuzz::Fail("wrote past the device buffer");
      clock.AdvanceTimeMilliseconds(in.ReadRange(0, 20000));
    }
  }
  TavixRTC::OutputMixer::Destroy(mixer);
  return 0;
}
