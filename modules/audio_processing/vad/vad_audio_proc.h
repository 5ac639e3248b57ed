// Features of the chunk-wise voice probability, every 30 ms of 16 kHz audio:
// pitch gain and lag (the codec's pitch analysis), the first spectral peak
// of the LPC envelope and the RMS of each 10 ms frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "modules/audio_processing/vad/common.h"

struct PitchAnalysisState;
struct PreFilterBankState;

namespace TavixRTC {

class PoleZeroFilter;

class VadAudioProc {
 public:
  VadAudioProc();
  ~VadAudioProc();

  // Takes 160 samples; every third call fills |features| with three frames.
  // -1 for another length or a failing filter.
  int ExtractFeatures(const int16_t* audio_frame, size_t length, AudioFeatures* features);

  static const size_t kDftSize = 512;

 private:
  void PitchAnalysis(double* log_pitch_gains, double* pitch_lags_hz);
  void SubframeCorrelation(double* corr, size_t length_corr, size_t subframe_index);
  void GetLpcPolynomials(double* lpc, size_t length_lpc);
  void FindFirstSpectralPeaks(double* f_peak, size_t length_f_peak);
  void Rms(double* rms, size_t length_rms);
  void ResetBuffer();

  static const size_t kNum10msSubframes = 3;
  static const size_t kNumPastSignalSamples = kLength10Ms / 2;  // 80
  static const size_t kBufferLength = kNumPastSignalSamples + kNum10msSubframes * kLength10Ms;
  static const size_t kLpcOrder = 16;
  static const size_t kNumSubframeSamples = kLength10Ms;

  std::unique_ptr<PitchAnalysisState> pitch_analysis_handle_;
  std::unique_ptr<PreFilterBankState> pre_filter_handle_;
  std::unique_ptr<PoleZeroFilter> high_pass_filter_;
  float audio_buffer_[kBufferLength];
  size_t num_buffer_samples_;
  double log_old_gain_;
  double old_lag_;
  // Work areas of the 512-point real FFT.
  size_t ip_[kDftSize];
  float w_fft_[kDftSize];
};

}  // namespace TavixRTC
