/*
 * Produces a dual tone with two recursive sine oscillators in fixed point. Coefficients and
 * starting values for four rates are computed once; Init picks the entries for a rate, event and
 * attenuation, and Generate then steps both oscillators sample by sample. The two-sample histories
 * carry over between Generate calls, so consecutive blocks join without a phase jump.
 */
#include "modules/audio_coding/netjitter/dtmf_tone_generator.h"

#include <cmath>

namespace TavixRTC {

namespace {

// Both frequency tables are indexed by event number: entry 1 pairs 697 Hz with 1209 Hz.
const int kLowFrequency[16] = {941, 697, 697, 697, 770, 770, 770, 852,
                               852, 852, 941, 941, 697, 770, 852, 941};
const int kHighFrequency[16] = {1336, 1209, 1336, 1477, 1209, 1336, 1477, 1209,
                                1336, 1477, 1209, 1477, 1633, 1633, 1633, 1633};
const int kRowRate[4] = {8000, 16000, 32000, 48000};

struct Tables {
  int coeff1[4][16], coeff2[4][16], init1[4][16], init2[4][16];
  int amplitude[37];
  Tables() {
    const double kPi = 3.14159265358979323846;
    for (int row = 0; row < 4; ++row) {
      for (int e = 0; e < 16; ++e) {
        const double w1 = 2 * kPi * kLowFrequency[e] / kRowRate[row];
        const double w2 = 2 * kPi * kHighFrequency[e] / kRowRate[row];
        coeff1[row][e] = static_cast<int>(std::lround(2 * std::cos(w1) * 16384));
        coeff2[row][e] = static_cast<int>(std::lround(2 * std::cos(w2) * 16384));
        init1[row][e] = static_cast<int>(std::lround(std::sin(w1) * 16384));
        init2[row][e] = static_cast<int>(std::lround(std::sin(w2) * 16384));
      }
    }
    // One entry per dB of attenuation, in Q14: 0 gives 16141, 20 gives 1614 and 36 gives 256.
    for (int a = 0; a <= 36; ++a)
      amplitude[a] = static_cast<int>(std::lround(16141 * std::pow(10.0, -a / 20.0)));
  }
};

const Tables& GetTables() {
  // Built on the first call only; the language makes this initialisation happen once even with
  // several threads.
  static const Tables tables;
  return tables;
}

}  // namespace

int DtmfToneGenerator::Coeff1(int row, int event) { return GetTables().coeff1[row][event]; }
int DtmfToneGenerator::Coeff2(int row, int event) { return GetTables().coeff2[row][event]; }
int DtmfToneGenerator::InitValue1(int row, int event) { return GetTables().init1[row][event]; }
int DtmfToneGenerator::InitValue2(int row, int event) { return GetTables().init2[row][event]; }
int DtmfToneGenerator::Amplitude(int attenuation) { return GetTables().amplitude[attenuation]; }

DtmfToneGenerator::DtmfToneGenerator()
    : initialized_(false), coeff1_(0), coeff2_(0), amplitude_(0),
      sample_history1_{0, 0}, sample_history2_{0, 0} {}

int DtmfToneGenerator::Init(int fs, int event, int attenuation) {
  // Cleared first, so a rejected call leaves Generate refusing to run instead of continuing the
  // earlier tone.
  initialized_ = false;
  int row;
  switch (fs) {
    case 8000: row = 0; break;
    case 32000: row = 2; break;
    case 48000: row = 3; break;
    // Any other rate, not just 16000, uses the 16 kHz row.
    default: row = 1; break;
  }
  if (event < 0 || event > 15 || attenuation < 0 || attenuation > 36) return kParameterError;
  coeff1_ = Coeff1(row, event);
  coeff2_ = Coeff2(row, event);
  amplitude_ = Amplitude(attenuation);
  // With sin(w) as the older sample and 0 as the newer, the recursion starts at a zero crossing.
  // For event 1 at 8 kHz the first low sample is -8528.
  sample_history1_[0] = static_cast<int16_t>(InitValue1(row, event));
  sample_history1_[1] = 0;
  sample_history2_[0] = static_cast<int16_t>(InitValue2(row, event));
  sample_history2_[1] = 0;
  initialized_ = true;
  return 0;
}

int DtmfToneGenerator::Generate(int num_samples, AudioMultiVector* output) {
  if (!initialized_) return kNotInitialized;
  if (num_samples < 0 || !output) return kParameterError;
  if (output->Channels() != 1) return kStereoNotSupported;
  output->AssertSize(static_cast<size_t>(num_samples));
  for (int i = 0; i < num_samples; ++i) {
    // Each step is x[n] = 2 cos(w) x[n-1] - x[n-2]. The coefficient is in Q14, and adding 8192
    // rounds the shift.
    const int16_t low = static_cast<int16_t>(((coeff1_ * sample_history1_[1] + 8192) >> 14) -
                                             sample_history1_[0]);
    const int16_t high = static_cast<int16_t>(((coeff2_ * sample_history2_[1] + 8192) >> 14) -
                                              sample_history2_[0]);
    sample_history1_[0] = sample_history1_[1];
    sample_history1_[1] = low;
    sample_history2_[0] = sample_history2_[1];
    sample_history2_[1] = high;
    // The low tone 3 dB under the high one.
    const int32_t t = (23171 * low + high * 32768 + 16384) >> 15;
    (*output)[0][static_cast<size_t>(i)] = static_cast<int16_t>((t * amplitude_ + 8192) >> 14);
  }
  return num_samples;
}

}  // namespace TavixRTC
