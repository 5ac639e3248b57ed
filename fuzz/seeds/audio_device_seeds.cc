// Seeds of the audio device sequence target: each is a short script of the
// drive's operations (operation, then its choices), written the way the drive
// reads them.
#include "fuzz/fuzz_input.h"
#include "fuzz/seeds/seeds.h"

namespace {

using kolvane::fuzz::FuzzInputWriter;

enum Op : uint32_t { kModule = 0, kBuffer = 1, kRing = 2, kEvent = 3, kMixer = 4, kProperty = 5 };

FuzzInputWriter& Step(FuzzInputWriter& w, Op op, std::initializer_list<uint32_t> choices) {
  w.Write<uint32_t>(op);
  for (uint32_t c : choices) w.Write<uint32_t>(c);
  return w;
}

}  // namespace

KOLVANE_FUZZ_SEEDS(audio_device) {
  const char* target = "adm_sequence_fuzzer";
  {
    // A stereo capture with the right channel selected, then mono: blocks of
    // 320 and 961 frames, and playout of 321 and 961 stereo frames.
    FuzzInputWriter w;
    Step(w, kBuffer, {0, 3});        // recording rate 32000
    Step(w, kBuffer, {2, 2});        // stereo
    Step(w, kBuffer, {4, 1});        // right channel
    Step(w, kBuffer, {6, 0, 0, 1});  // transport on
    Step(w, kBuffer, {5, 320});
    Step(w, kBuffer, {2, 1});        // mono
    Step(w, kBuffer, {5, 961});
    Step(w, kBuffer, {1, 3});
    Step(w, kBuffer, {3, 2});
    Step(w, kBuffer, {7, 321});
    Step(w, kBuffer, {7, 961});
    kolvane::fuzz::WriteSeed(target, "buffer_selection_and_sizes", w.bytes());
  }
  {
    // Ring wrap: fill, drain part, refill, over-advance both ways.
    FuzzInputWriter w;
    Step(w, kRing, {72, 0});
    Step(w, kRing, {11, 1});
    Step(w, kRing, {11, 0});
    Step(w, kRing, {80, 2});
    Step(w, kRing, {80, 3});
    Step(w, kRing, {72, 4});
    Step(w, kRing, {72, 5});
    kolvane::fuzz::WriteSeed(target, "ring_wrap", w.bytes());
  }
  {
    // A per-channel device opened by the mixer, then failed and removed while
    // volume and mute calls continue.
    FuzzInputWriter w;
    Step(w, kEvent, {0, 2, 2, 48000, 1, 1, 1, 1});
    Step(w, kMixer, {0, 1, 0});
    Step(w, kMixer, {1, 1, 0});
    Step(w, kMixer, {2, 256});
    Step(w, kMixer, {4});
    Step(w, kMixer, {5, 1, 1});
    Step(w, kEvent, {3, 1, 0, 1, 44100, 1});
    Step(w, kMixer, {6});
    Step(w, kEvent, {2, 1, 0});
    Step(w, kMixer, {4});
    Step(w, kEvent, {1, 1, 0});
    Step(w, kMixer, {7});
    kolvane::fuzz::WriteSeed(target, "mixer_device_failure", w.bytes());
  }
  {
    // The dummy module through its life, with null names and buffer sizes at
    // the edges of the fixed range.
    FuzzInputWriter w;
    Step(w, kModule, {0});
    Step(w, kModule, {7, 0, 0, 1});
    Step(w, kModule, {8, 0, 9});
    Step(w, kModule, {8, 0, 250});
    Step(w, kModule, {2});
    Step(w, kModule, {4});
    Step(w, kModule, {13});
    Step(w, kModule, {1});
    kolvane::fuzz::WriteSeed(target, "dummy_module_life", w.bytes());
  }
  {
    // Property calls on a new device and its streams with short sizes and nulls.
    FuzzInputWriter w;
    Step(w, kEvent, {0, 36, 0, 96000, 0, 0, 1, 1});
    Step(w, kProperty, {7, 1, 0, 0, 1, 0, 8, 1, 0});
    Step(w, kProperty, {6, 2, 0, 0, 1, 0, 4, 1, 0});
    Step(w, kProperty, {10, 1, 0, 0, 1, 1, 4, 1, 0});
    Step(w, kProperty, {0, 0, 0, 1, 0, 3, 1, 2});
    Step(w, kProperty, {16, 1, 2, 0, 1, 0, 4, 1, 1});
    kolvane::fuzz::WriteSeed(target, "property_sizes", w.bytes());
  }
}
