// Synthesises the dual tone of a telephone event.
#pragma once

#include <stdint.h>

#include "modules/audio_coding/netjitter/audio_multi_vector.h"

namespace TavixRTC {

class DtmfToneGenerator {
 public:
  enum ReturnCodes { kNotInitialized = -1, kParameterError = -2, kStereoNotSupported = -3 };

  // Oscillator coefficients round(2 cos(2 pi f / fs) x 16384) and starting values
  // round(sin(2 pi f / fs) x 16384), by rate row (8, 16, 32, 48 kHz) and event.
  static int Coeff1(int row, int event);
  static int Coeff2(int row, int event);
  static int InitValue1(int row, int event);
  static int InitValue2(int row, int event);
  // round(16141 x 10^(-a/20)), a = 0..36.
  static int Amplitude(int attenuation);

  DtmfToneGenerator();
  virtual ~DtmfToneGenerator() {}
  virtual int Init(int fs, int event, int attenuation);
  virtual void Reset() { initialized_ = false; }
  virtual int Generate(int num_samples, AudioMultiVector* output);
  virtual bool initialized() const { return initialized_; }

 private:
  bool initialized_;
  int coeff1_;
  int coeff2_;
  int amplitude_;
  int16_t sample_history1_[2];
  int16_t sample_history2_[2];
};

}  // namespace TavixRTC
