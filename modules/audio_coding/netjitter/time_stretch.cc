#include "modules/audio_coding/netjitter/time_stretch.h"

#include <algorithm>
#include <vector>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_coding/netjitter/background_noise.h"
#include "modules/audio_coding/netjitter/dsp_helper.h"

namespace TavixRTC {

TimeStretch::TimeStretch(int sample_rate_hz, size_t num_channels,
                         const BackgroundNoise& background_noise)
    : sample_rate_hz_(sample_rate_hz),
      fs_mult_(sample_rate_hz / 8000),
      num_channels_(num_channels),
      master_channel_(0),
      background_noise_(background_noise),
      max_input_value_(0) {
  std::fill(downsampled_input_, downsampled_input_ + kDownsampledLen, 0);
  std::fill(auto_correlation_, auto_correlation_ + kCorrelationLen + 1, 0);
}

TimeStretch::ReturnCodes TimeStretch::Process(const int16_t* input, size_t input_len,
                                              AudioMultiVector* output,
                                              int16_t* length_change_samples) {
  const int16_t* signal;
  std::vector<int16_t> signal_array;
  size_t signal_len;
  if (num_channels_ == 1) {
    signal = input;
    signal_len = input_len;
  } else {
    signal_len = input_len / num_channels_;
    signal_array.resize(signal_len);
    for (size_t i = 0; i < signal_len; ++i)
      signal_array[i] = input[i * num_channels_ + master_channel_];
    signal = signal_array.data();
  }

  max_input_value_ = TavixRtcSpl_MaxAbsValueW16(signal, static_cast<int>(signal_len));
  DspHelper::DownsampleTo4kHz(signal, signal_len, kDownsampledLen, sample_rate_hz_, true,
                              downsampled_input_);
  AutoCorrelation();

  int peak_index;
  int16_t peak_value;
  DspHelper::PeakDetection(auto_correlation_, kCorrelationLen, 1, fs_mult_, &peak_index,
                           &peak_value);
  peak_index += kMinLag * fs_mult_ * 2;

  int scaling = 31 - TavixRtcSpl_NormW32(static_cast<int32_t>(max_input_value_) * max_input_value_) -
                TavixRtcSpl_NormW32(peak_index);
  scaling = std::max(0, scaling);
  const int16_t* vec1 = &signal[fs_mult_ * 120 - peak_index];
  const int16_t* vec2 = &signal[fs_mult_ * 120];
  const int32_t vec1_energy = TavixRtcSpl_DotProductWithScale(vec1, vec1, peak_index, scaling);
  const int32_t vec2_energy = TavixRtcSpl_DotProductWithScale(vec2, vec2, peak_index, scaling);
  int32_t cross_corr = TavixRtcSpl_DotProductWithScale(vec1, vec2, peak_index, scaling);

  const bool active_speech =
      SpeechDetection(vec1_energy, vec2_energy, static_cast<size_t>(peak_index), scaling);
  int16_t best_correlation;
  if (!active_speech) {
    SetParametersForPassiveSpeech(signal_len, &best_correlation, &peak_index);
  } else {
    int energy1_scale = std::max(0, 16 - TavixRtcSpl_NormW32(vec1_energy));
    const int energy2_scale = std::max(0, 16 - TavixRtcSpl_NormW32(vec2_energy));
    if ((energy1_scale + energy2_scale) & 1) energy1_scale += 1;
    const int16_t vec1_energy_int16 = static_cast<int16_t>(vec1_energy >> energy1_scale);
    const int16_t vec2_energy_int16 = static_cast<int16_t>(vec2_energy >> energy2_scale);
    const int16_t sqrt_energy_prod = static_cast<int16_t>(
        TavixRtcSpl_SqrtFloor(static_cast<int32_t>(vec1_energy_int16) * vec2_energy_int16));
    const int temp_scale = 14 - (energy1_scale + energy2_scale) / 2;
    cross_corr = temp_scale >= 0 ? TavixRtcSpl_LShiftW32(cross_corr, temp_scale)
                                 : cross_corr >> -temp_scale;
    cross_corr = std::max(0, cross_corr);
    best_correlation = static_cast<int16_t>(
        std::min<int32_t>(16384, TavixRtcSpl_DivW32W16(cross_corr, sqrt_energy_prod)));
  }

  const ReturnCodes return_value = CheckCriteriaAndStretch(
      input, input_len, static_cast<size_t>(peak_index), best_correlation, active_speech, output);
  *length_change_samples = (return_value == kSuccess || return_value == kSuccessLowEnergy)
                               ? static_cast<int16_t>(peak_index)
                               : 0;
  return return_value;
}

void TimeStretch::AutoCorrelation() {
  const int scaling = std::max(
      0, 6 - TavixRtcSpl_NormW32(static_cast<int32_t>(max_input_value_) * max_input_value_));
  int32_t auto_corr[kCorrelationLen];
  TavixRtcSpl_CrossCorrelation(auto_corr, &downsampled_input_[kMaxLag],
                               &downsampled_input_[kMaxLag - kMinLag], kCorrelationLen,
                               kMaxLag - kMinLag, static_cast<int16_t>(scaling), -1);
  const int32_t max_corr = TavixRtcSpl_MaxAbsValueW32(auto_corr, kCorrelationLen);
  const int scaling2 = std::max(0, 17 - TavixRtcSpl_NormW32(max_corr));
  TavixRtcSpl_VectorBitShiftW32ToW16(auto_correlation_, kCorrelationLen, auto_corr, scaling2);
  auto_correlation_[kCorrelationLen] = 0;
}

bool TimeStretch::SpeechDetection(int32_t vec1_energy, int32_t vec2_energy, size_t peak_index,
                                  int scaling) const {
  int32_t left_side = static_cast<int32_t>((static_cast<int64_t>(vec1_energy) + vec2_energy) / 16);
  int32_t right_side = background_noise_.initialized()
                           ? background_noise_.Energy(master_channel_)
                           : 75000;
  const int right_scale = std::max(0, 16 - TavixRtcSpl_NormW32(right_side));
  left_side >>= right_scale;
  right_side = static_cast<int32_t>(peak_index) * (right_side >> right_scale);
  if (TavixRtcSpl_NormW32(left_side) < 2 * scaling) {
    const int temp_scale = TavixRtcSpl_NormW32(left_side);
    left_side = TavixRtcSpl_LShiftW32(left_side, temp_scale);
    right_side >>= (2 * scaling - temp_scale);
  } else {
    left_side = TavixRtcSpl_LShiftW32(left_side, 2 * scaling);
  }
  return left_side > right_side;
}

void TimeStretch::StretchInto(const int16_t* input, size_t input_length, size_t keep,
                              size_t blend_from, size_t peak_index, size_t resume,
                              AudioMultiVector* output) const {
  output->PushBackInterleaved(input, keep * num_channels_);
  AudioMultiVector temp_vector(num_channels_);
  temp_vector.PushBackInterleaved(&input[blend_from * num_channels_], peak_index * num_channels_);
  output->CrossFade(temp_vector, peak_index);
  output->PushBackInterleaved(&input[resume * num_channels_],
                              input_length - resume * num_channels_);
}

TimeStretch::ReturnCodes Accelerate::Process(const int16_t* input, size_t input_length,
                                             AudioMultiVector* output,
                                             int16_t* length_change_samples) {
  if (num_channels_ == 0 ||
      input_length / num_channels_ < static_cast<size_t>(239 * fs_mult_)) {
    output->PushBackInterleaved(input, input_length);
    *length_change_samples = 0;
    return kError;
  }
  return TimeStretch::Process(input, input_length, output, length_change_samples);
}

int Accelerate::SetCorrelationThreshold(int16_t threshold) {
  if (threshold > kCorrelationThreshold) return -1;
  correlation_threshold_ = threshold;
  return 0;
}

void Accelerate::SetParametersForPassiveSpeech(size_t, int16_t* best_correlation, int*) const {
  *best_correlation = 0;
}

TimeStretch::ReturnCodes Accelerate::CheckCriteriaAndStretch(const int16_t* input,
                                                             size_t input_length,
                                                             size_t peak_index,
                                                             int16_t best_correlation,
                                                             bool active_speech,
                                                             AudioMultiVector* output) const {
  if (active_speech && best_correlation <= correlation_threshold_) {
    output->PushBackInterleaved(input, input_length);
    return kNoStretch;
  }
  const size_t fs_mult_120 = static_cast<size_t>(fs_mult_ * 120);
  StretchInto(input, input_length, fs_mult_120, fs_mult_120, peak_index, fs_mult_120 + peak_index,
              output);
  return active_speech ? kSuccess : kSuccessLowEnergy;
}

TimeStretch::ReturnCodes PreemptiveExpand::Process(const int16_t* input, int input_length,
                                                   int old_data_length, AudioMultiVector* output,
                                                   int16_t* length_change_samples) {
  old_data_length_per_channel_ = old_data_length;
  if (num_channels_ == 0 || input_length < 0 ||
      static_cast<size_t>(input_length) / num_channels_ < static_cast<size_t>(239 * fs_mult_) ||
      static_cast<int>(static_cast<size_t>(input_length) / num_channels_) - overlap_samples_ <=
          old_data_length) {
    if (input_length > 0) output->PushBackInterleaved(input, static_cast<size_t>(input_length));
    *length_change_samples = 0;
    return kError;
  }
  return TimeStretch::Process(input, static_cast<size_t>(input_length), output,
                              length_change_samples);
}

void PreemptiveExpand::SetParametersForPassiveSpeech(size_t input_length,
                                                     int16_t* best_correlation,
                                                     int* peak_index) const {
  *best_correlation = 0;
  const int limit = static_cast<int>(input_length) - old_data_length_per_channel_;
  *peak_index = std::min(*peak_index, std::max(limit, 0));
}

TimeStretch::ReturnCodes PreemptiveExpand::CheckCriteriaAndStretch(
    const int16_t* input, size_t input_length, size_t peak_index, int16_t best_correlation,
    bool active_speech, AudioMultiVector* output) const {
  const int fs_mult_120 = fs_mult_ * 120;
  if ((best_correlation > kCorrelationThreshold &&
       old_data_length_per_channel_ <= fs_mult_120) ||
      !active_speech) {
    const size_t unmodified_length =
        static_cast<size_t>(std::max(old_data_length_per_channel_, fs_mult_120));
    StretchInto(input, input_length, unmodified_length + peak_index,
                unmodified_length - peak_index, peak_index, unmodified_length, output);
    return active_speech ? kSuccess : kSuccessLowEnergy;
  }
  output->PushBackInterleaved(input, input_length);
  return kNoStretch;
}

}  // namespace TavixRTC
