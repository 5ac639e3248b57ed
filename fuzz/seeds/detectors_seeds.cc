// Seeds of detectors_fuzzer in its own input layout (DetectorsDrive::Encode):
// speech over a howling tone and speech alone at every rate, one stereo, one
// with a stream delay the detector clamps, large-echo measuring on.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/seeds/seeds.h"
#include "modules/audio_processing/tests/detectors_drive.h"
#include "modules/audio_processing/tests/echo_room_signals.h"
#include "modules/audio_processing/tests/seed_speech.h"

namespace {

// Each table row becomes one 0.6 s seed: the writer below turns it into a DetectorsScenario, fills
// interleaved capture and render samples from recorded speech, and passes the encoded result to
// WriteSeed. The far end gets the speech at full level, the microphone a quarter of it plus the
// row's tone. rate_index goes into kRates unchecked, so it must stay within 0 to 3.
struct Seed {
  const char* name;
  int rate_index;
  int channels;
  double tone_hz;  // 0: none
  int delay_ms;
};

const Seed kSeeds[] = {
    {"tone_5k_16k", 1, 1, 5000, 40},     {"tone_1k_8k", 0, 1, 1000, 20},
    {"tone_2500_32k", 2, 1, 2500, 60},   {"speech_48k", 3, 1, 0, 40},
    {"tone_5k_16k_stereo", 1, 2, 5000, 40}, {"speech_16k_delay_600", 1, 1, 0, 600},
    {"separation_32k_stereo", 2, 2, 0, 40},
};

}  // namespace

KOLVANE_FUZZ_SEEDS(detectors) {
  const char* kTarget = "detectors_fuzzer";
  if (!kolvane::test::FindSeedSpeech()) {
    std::fprintf(stderr, "%s: no speech found, seeds not written\n", kTarget);
    return;
  }
  static const int kRates[4] = {8000, 16000, 32000, 48000};
  for (const Seed& seed : kSeeds) {
    std::string missing;
    const int rate = kRates[seed.rate_index];
    // Speech is requested at 16 or 48 kHz only and then used sample for sample, so the 8 kHz seed
    // steps through a 16 kHz request and the 32 kHz seeds through a 48 kHz one.
    const int file_rate = rate == 48000 || rate == 32000 ? 48000 : 16000;
    kolvane::test::DetectorsScenario s;
    s.rate_index = seed.rate_index;
    s.channels = seed.channels;
    s.stream_delay_ms = seed.delay_ms;
    s.separation = seed.channels == 2;
    s.blocks = 60;
    const size_t count = size_t(rate / 100) * size_t(s.blocks);
    const std::vector<int16_t> speech = kolvane::test::LoopSpeech(
        file_rate == 48000 ? "en_male_48k.wav" : "en_male_16k.wav", file_rate, count, &missing);
    if (!missing.empty()) {
      std::fprintf(stderr, "%s: %s missing, seed %s not written\n", kTarget, missing.c_str(), seed.name);
      continue;
    }
    for (size_t i = 0; i < count; ++i) {
      const double tone = seed.tone_hz > 0 ? 8000 * std::sin(2 * M_PI * seed.tone_hz * double(i) / rate) : 0;
      // The tone peaks at 8000 and the quartered speech at 8192, so the sum stays within 16192 and
      // fits int16_t.
      const int16_t x = int16_t(std::lround(tone + speech[i] / 4));
      // From i = 3 the second channel carries speech without the tone; earlier it copies the
      // first, as i - 3 would wrap.
      for (int c = 0; c < seed.channels; ++c) {
        // The second microphone hears the talker a few samples later.
        s.capture.push_back(c == 0 || i < 3 ? x : int16_t(std::lround(speech[i - 3] / 4.0)));
        s.render.push_back(speech[i]);
      }
    }
    kolvane::fuzz::WriteSeed(kTarget, seed.name, kolvane::test::DetectorsDrive::Encode(s));
  }
}
