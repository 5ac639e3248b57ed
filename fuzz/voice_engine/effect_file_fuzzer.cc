// Sound-effect files as the output mixer plays them: the file bytes behind a
// u32 length, then a list of steps: preload or play the file under one of a
// few ids (with loop, pitch and pan), pause, resume or stop effects, and pull
// the mix in any device format. Every pull must stay inside its buffer.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/temp_file.h"
#include "system_wrappers/interface/clock.h"
#include "voice_engine/mixing/output_mixer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kolvane::fuzz::FuzzInput in(data, size);
  const std::vector<uint8_t> file = in.ReadBytes(in.ReadRange(0, 1 << 20));
  const std::string path = kolvane::fuzz::WriteTempFile("effect_file_fuzzer", file);
  if (path.empty()) return 0;

  TavixRTC::SimulatedClock clock(1000000);
  TavixRTC::OutputMixer* mixer = nullptr;
  TavixRTC::OutputMixer::Create(mixer, 1, nullptr, &clock);
  static const uint32_t kRates[] = {8000, 16000, 32000, 44100, 48000};
  for (int step = 0; step < 64 && !in.empty(); step++) {
    const unsigned id = in.ReadRange(1, 3);
    switch (in.ReadRange(0, 5)) {
      case 0:
        mixer->PreloadEffect(id, path.c_str());
        break;
      case 1: {
        const bool loop = in.ReadBool();
        const float pitch = 0.5f + static_cast<float>(in.ReadRange(0, 150)) / 100.0f;
        const float pan = static_cast<float>(in.ReadRange(0, 200)) / 100.0f - 1.0f;
        mixer->PlayEffect(id, path.c_str(), loop, pitch, pan, 1.0f);
        break;
      }
      case 2:
        in.ReadBool() ? mixer->PauseEffect(id) : mixer->ResumeEffect(id);
        break;
      case 3:
        mixer->StopEffect(id);
        break;
      default: {
        const uint32_t rate = kRates[in.ReadRange(0, 4)];
        const uint8_t channels = static_cast<uint8_t>(in.ReadRange(1, 2));
        const uint32_t per_channel = rate / 100;
        for (uint32_t pulls = in.ReadRange(1, 8); pulls > 0; pulls--) {
          std::vector<int16_t> device(per_channel * channels + 16, 0x5a5a);
          uint32_t out = 0;
          mixer->PullMixedData(per_channel, static_cast<uint8_t>(2 * channels), channels, rate, device.data(),
                               out);
          if (out > per_channel) kolvane::fuzz::Fail("more samples reported than asked for");
          for (size_t i = per_channel * channels; i < device.size(); i++)
            if (device[i] != 0x5a5a) kolvane::fuzz::Fail("wrote past the device buffer");
          clock.AdvanceTimeMilliseconds(10);
        }
        break;
      }
    }
  }
  TavixRTC::OutputMixer::Destroy(mixer);
  std::remove(path.c_str());
  return 0;
}
