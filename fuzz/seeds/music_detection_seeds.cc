// Seeds of music_detection_fuzzer in its input layout (MusicDriveInput): a
// held chord at each rate the detector takes, full-scale noise at 48 kHz, and
// a refused rate.
#include <cmath>
#include <random>
#include <vector>

#include "fuzz/seeds/seeds.h"
#include "modules/audio_processing/tests/music_drive.h"

namespace {

std::vector<int16_t> Chord(int rate, double seconds) {
  std::vector<int16_t> out(size_t(rate * seconds));
  for (size_t i = 0; i < out.size(); ++i) {
    const double t = double(i) / rate;
    out[i] = int16_t(3000 * (std::sin(2 * M_PI * 262 * t) + std::sin(2 * M_PI * 330 * t) + std::sin(2 * M_PI * 392 * t)));
  }
  return out;
}

}  // namespace

KOLVANE_FUZZ_SEEDS(music_detection) {
  using kolvane::fuzz::WriteSeed;
  using kolvane::test::MusicDriveInput;
  WriteSeed("music_detection_fuzzer", "chord_16k", MusicDriveInput(1, Chord(16000, 0.5)));
  WriteSeed("music_detection_fuzzer", "chord_32k", MusicDriveInput(2, Chord(32000, 0.3)));
  WriteSeed("music_detection_fuzzer", "chord_48k", MusicDriveInput(4, Chord(48000, 0.3)));
  std::mt19937 rng(5);
  std::vector<int16_t> noise(48000 / 4);
  for (int16_t& s : noise) s = int16_t(rng());
  WriteSeed("music_detection_fuzzer", "noise_48k", MusicDriveInput(4, noise));
  WriteSeed("music_detection_fuzzer", "refused_8k", MusicDriveInput(0, Chord(8000, 0.1)));
}
