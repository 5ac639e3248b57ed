// Seeds of ns_agc_fuzzer in its own input layout (AgcNsDrive::Encode): the
// speech files with pink or white noise mixed in at 0-20 dB SNR, at every
// rate (16 kHz speech fed at 8 kHz, 48 kHz speech at 32 kHz), in each gain
// mode and suppression level, one stereo, one with the microphone level set
// every block and one loud enough to clip.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/seeds/seeds.h"
#include "modules/audio_processing/tests/agc_ns_drive.h"
#include "modules/audio_processing/tests/echo_room_signals.h"
#include "modules/audio_processing/tests/seed_speech.h"
#include "modules/audio_processing/vad/tools/speech_labels.h"

namespace {

using kolvane::test::AgcNsDrive;
using kolvane::test::AgcNsScenario;

struct Mix {
  const char* name;
  const char* speech;  // file stem
  const char* noise;
  int file_rate;
  double snr_db;
  int rate_index;  // the rate the samples are fed at
  int channels;
  int mode, ns_level;
  int blocks;
  double gain;  // on the mix, before clipping
};

const Mix kMixes[] = {
    {"male_pink_0db_16k_mode2", "en_male", "pink_noise", 16000, 0, 1, 1, 2, 2, 150, 1},
    {"female_white_10db_16k_mode1", "en_female", "white_noise", 16000, 10, 1, 1, 1, 1, 150, 1},
    {"male_white_5db_8k_stereo", "en_male", "white_noise", 16000, 5, 0, 2, 2, 3, 150, 1},
    {"female_pink_15db_32k_mode3", "en_female", "pink_noise", 48000, 15, 2, 1, 3, 0, 40, 1},
    {"male_pink_20db_48k_level3", "en_male", "pink_noise", 48000, 20, 3, 1, 2, 3, 30, 1},
    {"female_pink_10db_16k_clipping", "en_female", "pink_noise", 16000, 10, 1, 1, 1, 2, 150, 8},
};

}  // namespace

KOLVANE_FUZZ_SEEDS(ns_agc) {
  const char* kTarget = "ns_agc_fuzzer";
  if (!kolvane::test::FindSeedSpeech()) {
    std::fprintf(stderr, "%s: no speech found, seeds not written\n", kTarget);
    return;
  }
  static const int kRates[4] = {8000, 16000, 32000, 48000};
  for (const Mix& m : kMixes) {
    const std::string suffix = m.file_rate == 48000 ? "_48k.wav" : "_16k.wav";
    std::string missing;
    // Speech from 1 s on, so that the seed starts in talk; 10 s of noise.
    const size_t from = size_t(m.file_rate);
    const size_t count = size_t(kRates[m.rate_index] / 100) * size_t(m.blocks);
    const std::vector<int16_t> speech = kolvane::test::LoopSpeech(
        std::string(m.speech) + suffix, m.file_rate, from + count, &missing);
    const std::vector<int16_t> noise = kolvane::test::LoopSpeech(
        std::string(m.noise) + suffix, m.file_rate, size_t(m.file_rate) * 10, &missing);
    if (!missing.empty()) {
      std::fprintf(stderr, "%s: %s missing, seed %s not written\n", kTarget, missing.c_str(), m.name);
      continue;
    }
    const std::vector<int16_t> mix =
        kolvane::speech::MixAtSnr(speech, m.file_rate, noise, m.snr_db);
    AgcNsScenario s;
    s.rate_index = m.rate_index;
    s.channels = m.channels;
    s.mode = m.mode;
    s.ns_level = m.ns_level;
    s.blocks = m.blocks;
    if (m.mode == 1) s.max_level = 65535;
    for (size_t i = from; i < from + count; ++i) {
      const double v = mix[i] * m.gain;
      const int16_t x = int16_t(std::max(-32768.0, std::min(32767.0, v)));
      for (int c = 0; c < m.channels; ++c) s.capture.push_back(c ? int16_t(x / 2) : x);
    }
    if (m.mode == 1 && m.gain == 1) {
      // A voice engine reading the microphone level back: set every block,
      // stepping through the range.
      for (int b = 0; b < m.blocks; ++b) s.levels.push_back((b * 997) % 65536);
    }
    kolvane::fuzz::WriteSeed(kTarget, m.name, AgcNsDrive::Encode(s));
  }
}
