// Shortening and lengthening of decoded audio by whole pitch periods.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "modules/audio_coding/netjitter/audio_multi_vector.h"

namespace TavixRTC {

class BackgroundNoise;

class TimeStretch {
 public:
  enum ReturnCodes { kSuccess = 0, kSuccessLowEnergy = 1, kNoStretch = 2, kError = -1 };
  static constexpr int16_t kCorrelationThreshold = 14746;

  TimeStretch(int sample_rate_hz, size_t num_channels, const BackgroundNoise& background_noise);
  virtual ~TimeStretch() {}

  ReturnCodes Process(const int16_t* input, size_t input_len, AudioMultiVector* output,
                      int16_t* length_change_samples);

 protected:
  virtual void SetParametersForPassiveSpeech(size_t input_length, int16_t* best_correlation,
                                             int* peak_index) const = 0;
  virtual ReturnCodes CheckCriteriaAndStretch(const int16_t* input, size_t input_length,
                                              size_t peak_index, int16_t best_correlation,
                                              bool active_speech,
                                              AudioMultiVector* output) const = 0;
  // Appends |input| with one pitch period cut out (|remove|) or added, cross-faded
  // over the period: the first |keep| samples, a blend of |peak_index| samples,
  // then the rest from |resume|.
  void StretchInto(const int16_t* input, size_t input_length, size_t keep, size_t blend_from,
                   size_t peak_index, size_t resume, AudioMultiVector* output) const;

  static constexpr int kCorrelationLen = 50;
  static constexpr int kLogCorrelationLen = 6;
  static constexpr int kMinLag = 10;
  static constexpr int kMaxLag = 60;
  static constexpr int kDownsampledLen = kCorrelationLen + kMaxLag;

  const int sample_rate_hz_;
  const int fs_mult_;
  const size_t num_channels_;
  const size_t master_channel_;
  const BackgroundNoise& background_noise_;
  int16_t max_input_value_;
  int16_t downsampled_input_[kDownsampledLen];
  // One slot more than the lags: the peak fit may read just past the last.
  int16_t auto_correlation_[kCorrelationLen + 1];

 private:
  void AutoCorrelation();
  bool SpeechDetection(int32_t vec1_energy, int32_t vec2_energy, size_t peak_index,
                       int scaling) const;
};

class Accelerate : public TimeStretch {
 public:
  Accelerate(int sample_rate_hz, size_t num_channels, const BackgroundNoise& background_noise)
      : TimeStretch(sample_rate_hz, num_channels, background_noise),
        correlation_threshold_(kCorrelationThreshold) {}
  ReturnCodes Process(const int16_t* input, size_t input_length, AudioMultiVector* output,
                      int16_t* length_change_samples);
  // 0, or -1 (threshold kept) above 14746.
  int SetCorrelationThreshold(int16_t threshold);
  int16_t correlation_threshold() const { return correlation_threshold_; }

 protected:
  void SetParametersForPassiveSpeech(size_t input_length, int16_t* best_correlation,
                                     int* peak_index) const override;
  ReturnCodes CheckCriteriaAndStretch(const int16_t* input, size_t input_length,
                                      size_t peak_index, int16_t best_correlation,
                                      bool active_speech, AudioMultiVector* output) const override;

 private:
  int16_t correlation_threshold_;
};

class PreemptiveExpand : public TimeStretch {
 public:
  PreemptiveExpand(int sample_rate_hz, size_t num_channels,
                   const BackgroundNoise& background_noise, int overlap_samples)
      : TimeStretch(sample_rate_hz, num_channels, background_noise),
        old_data_length_per_channel_(-1),
        overlap_samples_(overlap_samples) {}
  ReturnCodes Process(const int16_t* input, int input_length, int old_data_length,
                      AudioMultiVector* output, int16_t* length_change_samples);

 protected:
  void SetParametersForPassiveSpeech(size_t input_length, int16_t* best_correlation,
                                     int* peak_index) const override;
  ReturnCodes CheckCriteriaAndStretch(const int16_t* input, size_t input_length,
                                      size_t peak_index, int16_t best_correlation,
                                      bool active_speech, AudioMultiVector* output) const override;

 private:
  int old_data_length_per_channel_;
  int overlap_samples_;
};

class AccelerateFactory {
 public:
  AccelerateFactory() {}
  virtual ~AccelerateFactory() {}
  virtual Accelerate* Create(int sample_rate_hz, size_t num_channels,
                             const BackgroundNoise& background_noise) const {
    return new Accelerate(sample_rate_hz, num_channels, background_noise);
  }
};

class PreemptiveExpandFactory {
 public:
  PreemptiveExpandFactory() {}
  virtual ~PreemptiveExpandFactory() {}
  virtual PreemptiveExpand* Create(int sample_rate_hz, size_t num_channels,
                                   const BackgroundNoise& background_noise,
                                   int overlap_samples) const {
    return new PreemptiveExpand(sample_rate_hz, num_channels, background_noise, overlap_samples);
  }
};

}  // namespace TavixRTC
