/*
 * Generates a sine whose frequency rises linearly over a given number of samples, continuing from
 * one Run() call to the next through current_index_.
 */
#include "common_audio/resampler/include/sinusoidal_linear_chirp_source.h"

#include <cmath>

namespace TavixRTC {

SinusoidalLinearChirpSource::SinusoidalLinearChirpSource(int sample_rate, int samples,
                                                         double max_frequency,
                                                         double delay_samples)
    : sample_rate_(sample_rate),
      total_samples_(samples),
      max_frequency_(max_frequency),
      current_index_(0),
      delay_samples_(delay_samples) {
  // Chirp rate in Hz per second.
  const double duration = static_cast<double>(total_samples_) / sample_rate_;
  k_ = (max_frequency_ - kMinFrequency) / duration;
}

void SinusoidalLinearChirpSource::Run(int frames, float* destination) {
  for (int i = 0; i < frames; ++i, ++current_index_) {
    const double t = (current_index_ - delay_samples_) / sample_rate_;
    // Silence replaces samples before the delay has passed and those above half the sample rate,
    // which would alias.
    if (Frequency(current_index_) > 0.5 * sample_rate_ || t < 0) {
      destination[i] = 0;
    } else {
      // The phase is the integral of the frequency kMinFrequency + k_ * t, hence the half;
      // Frequency() gives that same value for a sample position.
      destination[i] = static_cast<float>(std::sin(2 * M_PI * (kMinFrequency * t + (k_ / 2) * t * t)));
    }
  }
}

double SinusoidalLinearChirpSource::Frequency(int position) {
  return kMinFrequency + (position - delay_samples_) * (max_frequency_ - kMinFrequency) / total_samples_;
}

}  // namespace TavixRTC
