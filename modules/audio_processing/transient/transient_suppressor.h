// Removes key clicks from the capture: while key presses are reported, a
// wavelet detector on the 16 kHz band drives a spectral restoration of the
// full band in overlapping windows, pulling bins that jump above their running
// mean back towards it. The output lags the input by buffer_delay samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "modules/audio_processing/transient/transient_detector.h"

namespace TavixRTC {

class AudioBuffer;
class AudioProcessing;

class TransientSuppressor {
 public:
  explicit TransientSuppressor(const AudioProcessing* apm);
  ~TransientSuppressor();

  // Rates 8000, 16000, 32000 or 48000 and at least one channel; 0 or -1.
  int Initialize(int sample_rate_hz, int detection_rate_hz, int num_channels);

  void set_enabled(bool enabled) { enabled_ = enabled; }
  bool enabled() const { return enabled_; }

  // The module's entry on channel 0; always 0.
  int ProcessStream(AudioBuffer* audio, float voice_probability, bool aec_enabled,
                    bool has_farend);

  // data holds num_channels × data_length samples, channel after channel.
  // Without detection data the input's own newest chunk is analysed.
  int Suppress(float* data, size_t data_length, int num_channels, const float* detection_data,
               size_t detection_length, const float* reference_data, size_t reference_length,
               float voice_probability, bool key_pressed);

  size_t buffer_delay() const { return buffer_delay_; }
  bool detection_enabled() const { return detection_enabled_; }
  bool suppression_enabled() const { return suppression_enabled_; }
  int32_t keypress_counter() const { return keypress_counter_; }
  bool use_hard_restoration() const { return use_hard_restoration_; }
  float detector_smoothed() const { return detector_smoothed_; }

 private:
  void Suppress(float* in, float* spectral_mean, float* out);
  void UpdateKeypress(bool key_pressed);
  void UpdateRestoration(float voice_probability);
  void UpdateBuffers(const float* data);
  void HardRestoration(float* spectral_mean);
  void SoftRestoration(float* spectral_mean);

  std::unique_ptr<TransientDetector> detector_;
  const AudioProcessing* const apm_;
  bool enabled_ = false;

  size_t data_length_ = 0;
  size_t detection_length_ = 0;
  size_t analysis_length_ = 0;
  size_t buffer_delay_ = 0;
  size_t complex_analysis_length_ = 0;
  int num_channels_ = 0;

  std::vector<float> data_float_;
  std::vector<float> detection_float_;
  std::vector<float> in_buffer_;
  std::vector<float> out_buffer_;
  std::vector<size_t> ip_;
  std::vector<float> wfft_;
  std::vector<float> spectral_mean_;
  std::vector<float> fft_buffer_;
  std::vector<float> magnitudes_;
  std::vector<float> window_;
  std::vector<float> mean_factor_;

  float detector_smoothed_ = 0.0f;
  int32_t keypress_counter_ = 0;
  int32_t chunks_since_keypress_ = 0;
  bool detection_enabled_ = false;
  bool suppression_enabled_ = false;
  bool use_hard_restoration_ = false;
  int32_t chunks_since_voice_change_ = 0;
  uint32_t seed_ = 182;
  bool using_reference_ = false;
};

}  // namespace TavixRTC
