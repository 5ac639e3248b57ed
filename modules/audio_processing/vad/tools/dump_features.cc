// Writes the pitch features (log pitch gain, spectral peak Hz, pitch lag Hz)
// of labelled 10 ms frames for the pitch-based classifier's training.
//
//   vad_feature_dump <speech_dir> <out.csv>
//
// Voice: the speech frames of en_male_16k.wav, clean and mixed with pink and
// white noise at 20, 10 and 5 dB. Noise: the noise files alone and the pauses
// of the mixtures. Only the first 6 s of each noise file are used; the last
// 4 s, en_female and de_male are the tests' and never train.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "modules/audio_processing/vad/tools/speech_labels.h"
#include "modules/audio_processing/vad/vad_audio_proc.h"
#include "tests/support/test_data.h"

namespace {

using kolvane::test::ReadWav;
using kolvane::test::Wav;

using kolvane::speech::FrameLabel;

// Labels written to the file: voice 1, noise 2.
int LabelCode(FrameLabel l) {
  return l == FrameLabel::kSpeech ? 1 : (l == FrameLabel::kSilence ? 2 : 0);
}

void Dump(const std::vector<int16_t>& audio, const std::vector<FrameLabel>& labels, FILE* out,
          const char* source) {
  TavixRTC::VadAudioProc proc;
  TavixRTC::AudioFeatures features;
  const int n = 160;
  for (size_t f = 0; (f + 1) * n <= audio.size(); ++f) {
    if (proc.ExtractFeatures(&audio[f * n], n, &features) != 0) continue;
    if (features.num_frames == 0 || features.silence) continue;
    for (size_t k = 0; k < features.num_frames; ++k) {
      const size_t frame = f + 1 - features.num_frames + k;
      const int label = frame < labels.size() ? LabelCode(labels[frame]) : 0;
      if (label == 0) continue;
      std::fprintf(out, "%d,%.9g,%.9g,%.9g,%s\n", label, features.log_pitch_gain[k],
                   features.spectral_peak[k], features.pitch_lag_hz[k], source);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <speech_dir> <out.csv>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  Wav speech, pink, white;
  if (!ReadWav(dir + "/en_male_16k.wav", &speech) || !ReadWav(dir + "/pink_noise_16k.wav", &pink) ||
      !ReadWav(dir + "/white_noise_16k.wav", &white) || speech.sample_rate != 16000 ||
      pink.sample_rate != 16000 || white.sample_rate != 16000) {
    std::fprintf(stderr, "cannot read the 16 kHz files in %s\n", dir.c_str());
    return 1;
  }
  // The training part of each noise file: its first 6 s.
  const size_t train = 6 * 16000;
  if (pink.samples.size() < train || white.samples.size() < train) return 1;
  pink.samples.resize(train);
  white.samples.resize(train);

  FILE* out = std::fopen(argv[2], "w");
  if (!out) return 1;
  std::fprintf(out, "label,log_pitch_gain,spectral_peak_hz,pitch_lag_hz,source\n");
  using kolvane::speech::MixAtSnr;
  const std::vector<FrameLabel> labels = kolvane::speech::LabelFrames(speech.samples, 16000);
  Dump(speech.samples, labels, out, "clean");
  for (double snr : {20.0, 10.0, 5.0}) {
    char name[32];
    std::snprintf(name, sizeof name, "pink%.0f", snr);
    Dump(MixAtSnr(speech.samples, 16000, pink.samples, snr), labels, out, name);
    std::snprintf(name, sizeof name, "white%.0f", snr);
    Dump(MixAtSnr(speech.samples, 16000, white.samples, snr), labels, out, name);
  }
  // Noise alone, at the level it has in the 20 and 5 dB mixtures.
  for (const Wav* noise : {&pink, &white}) {
    for (double snr : {20.0, 5.0}) {
      std::vector<int16_t> scaled = MixAtSnr(speech.samples, 16000, noise->samples, snr, true);
      scaled.resize(train);
      Dump(scaled, std::vector<FrameLabel>(train / 160, FrameLabel::kSilence), out, "noise");
    }
  }
  std::fclose(out);
  return 0;
}
