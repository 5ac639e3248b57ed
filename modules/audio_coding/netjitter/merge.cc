#include "modules/audio_coding/netjitter/merge.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_coding/netjitter/dsp_helper.h"
#include "modules/audio_coding/netjitter/expand.h"
#include "modules/audio_coding/netjitter/sync_buffer.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
int32_t ShiftW32(int32_t v, int shift) {
  return shift >= 0 ? TavixRtcSpl_LShiftW32(v, shift) : v >> -shift;
}
}  // namespace

Merge::Merge(int fs_hz, size_t num_channels, Expand* expand, SyncBuffer* sync_buffer)
    : fs_hz_(fs_hz),
      num_channels_(num_channels),
      fs_mult_(fs_hz / 8000),
      timestamps_per_call_(fs_hz / 100),
      expand_(expand),
      sync_buffer_(sync_buffer),
      expanded_(num_channels),
      expand_period_(num_channels) {
  std::memset(expanded_downsampled_, 0, sizeof(expanded_downsampled_));
  std::memset(input_downsampled_, 0, sizeof(input_downsampled_));
}

int Merge::RequiredFutureSamples() const {
  return static_cast<int>(fs_hz_ / 100 * num_channels_);
}

void Merge::ExtendExpanded(size_t length) {
  if (expand_period_.Size() == 0) {
    expanded_.AssertSize(length);
    return;
  }
  while (expanded_.Size() < length) expanded_.PushBack(expand_period_);
}

int Merge::Process(int16_t* input, size_t input_length, int16_t* external_mute_factor_array,
                   AudioMultiVector* output) {
  int old_length, expand_period;
  const int expanded_length = GetExpandedSignal(&old_length, &expand_period);

  AudioMultiVector input_vector(num_channels_);
  input_vector.PushBackInterleaved(input, input_length);
  const size_t n = input_vector.Size();
  if (n == 0) {
    output->Clear();
    return 0;
  }

  int best_index = 0;
  size_t output_length = 0;
  for (size_t channel = 0; channel < num_channels_; ++channel) {
    int16_t* input_channel = &input_vector[channel][0];
    int16_t expanded_max, input_max;
    const int16_t new_mute_factor = SignalScaling(input_channel, n, &expanded_[channel][0],
                                                  &expanded_max, &input_max);
    external_mute_factor_array[channel] = static_cast<int16_t>(
        (external_mute_factor_array[channel] * expand_->MuteFactor(channel)) >> 14);
    if (new_mute_factor > external_mute_factor_array[channel])
      external_mute_factor_array[channel] =
          static_cast<int16_t>(std::min<int>(new_mute_factor, 16384));

    if (channel == 0) {
      Downsample(input_channel, n, &expanded_[0][0], static_cast<size_t>(expanded_length));
      best_index = CorrelateAndPeakSearch(expanded_max, input_max, old_length,
                                          static_cast<int>(n), expand_period);
      // The best lag may reach past the prepared expansion: continue it period by period.
      ExtendExpanded(static_cast<size_t>(best_index) +
                     std::min(static_cast<size_t>(60 * fs_mult_), n));
    }

    const size_t best = static_cast<size_t>(best_index);
    const size_t interpolation_length = std::min(
        {static_cast<size_t>(60 * fs_mult_), expanded_.Size() - best, n});
    std::vector<int16_t> temp_data(best + n);
    int16_t* decoded_output = temp_data.data() + best;
    if (external_mute_factor_array[channel] < 16384) {
      const int increment = 4194 / fs_mult_;
      external_mute_factor_array[channel] = static_cast<int16_t>(DspHelper::RampSignal(
          input_channel, interpolation_length, external_mute_factor_array[channel], increment));
      DspHelper::UnmuteSignal(&input_channel[interpolation_length], n - interpolation_length,
                              &external_mute_factor_array[channel], increment,
                              &decoded_output[interpolation_length]);
    } else {
      std::memcpy(&decoded_output[interpolation_length], &input_channel[interpolation_length],
                  (n - interpolation_length) * sizeof(int16_t));
    }

    const int16_t increment = static_cast<int16_t>(16384 / (interpolation_length + 1));
    int16_t mute_factor = static_cast<int16_t>(16384 - increment);
    std::memcpy(temp_data.data(), &expanded_[channel][0], best * sizeof(int16_t));
    DspHelper::CrossFade(&expanded_[channel][best], input_channel, interpolation_length,
                         &mute_factor, increment, decoded_output);

    output_length = best + n;
    if (channel == 0) {
      output->Clear();
      output->AssertSize(output_length);
    }
    (*output)[channel].OverwriteAt(temp_data.data(), output_length, 0);
  }

  const size_t old = std::min(static_cast<size_t>(old_length), output->Size());
  sync_buffer_->ReplaceAtIndex(*output, old, sync_buffer_->next_index());
  output->PopFront(old);
  return static_cast<int>(output_length - old);
}

int Merge::GetExpandedSignal(int* old_length, int* expand_period) {
  *old_length = static_cast<int>(sync_buffer_->FutureLength());
  const size_t overlap = expand_->overlap_length();
  if (*old_length < static_cast<int>(overlap)) {
    Trace::Add(kTraceWarning, kTraceAudioCoding, 0,
               "%s buffer size(%d) future len(%d) expand overlap len(%d)", "GetExpandedSignal",
               static_cast<int>(sync_buffer_->Size()), *old_length, static_cast<int>(overlap));
    sync_buffer_->AssertSize(overlap);
    sync_buffer_->set_next_index(sync_buffer_->Size() - overlap);
    *old_length = static_cast<int>(sync_buffer_->FutureLength());
  }
  expand_->SetParametersForMergeAfterExpand();
  if (*old_length >= 1260) {
    sync_buffer_->InsertZerosAtIndex(static_cast<size_t>(*old_length - 1260),
                                     sync_buffer_->next_index());
    *old_length = 1260;
  }

  expand_period_.Clear();
  expand_->Process(&expand_period_);
  *expand_period = static_cast<int>(expand_period_.Size());

  expanded_.Clear();
  expanded_.PushBackFromIndex(*sync_buffer_, sync_buffer_->next_index());
  const size_t required_length = static_cast<size_t>(202 * fs_mult_);
  ExtendExpanded(required_length);
  if (expanded_.Size() > required_length) {
    // Keep the whole future when it is longer; the alignment reads only the start.
    expanded_.PopBack(expanded_.Size() - std::max(required_length,
                                                  static_cast<size_t>(*old_length)));
  }
  return static_cast<int>(required_length);
}

int16_t Merge::SignalScaling(const int16_t* input, size_t input_length,
                             const int16_t* expanded_signal, int16_t* expanded_max,
                             int16_t* input_max) const {
  const int mod_input_length =
      static_cast<int>(std::min(static_cast<size_t>(64 * fs_mult_), input_length));
  *expanded_max = TavixRtcSpl_MaxAbsValueW16(expanded_signal, mod_input_length);
  *input_max = TavixRtcSpl_MaxAbsValueW16(input, mod_input_length);
  const int log_fs_mult = 30 - TavixRtcSpl_NormW32(fs_mult_);
  const int expanded_shift = std::max(
      6 + log_fs_mult - TavixRtcSpl_NormW32(static_cast<int32_t>(*expanded_max) * *expanded_max), 0);
  const int input_shift = std::max(
      6 + log_fs_mult - TavixRtcSpl_NormW32(static_cast<int32_t>(*input_max) * *input_max), 0);
  int32_t energy_expanded = TavixRtcSpl_DotProductWithScale(expanded_signal, expanded_signal,
                                                            mod_input_length, expanded_shift);
  int32_t energy_input =
      TavixRtcSpl_DotProductWithScale(input, input, mod_input_length, input_shift);
  if (input_shift > expanded_shift)
    energy_expanded >>= (input_shift - expanded_shift);
  else
    energy_input >>= (expanded_shift - input_shift);
  if (energy_input > energy_expanded) {
    const int temp_shift = TavixRtcSpl_NormW32(energy_input) - 17;
    energy_input = ShiftW32(energy_input, temp_shift);
    energy_expanded = ShiftW32(energy_expanded, temp_shift + 14);
    if (energy_input <= 0) return 16384;
    return static_cast<int16_t>(
        TavixRtcSpl_SqrtFloor(TavixRtcSpl_LShiftW32(energy_expanded / energy_input, 14)));
  }
  return 16384;
}

void Merge::Downsample(const int16_t* input, size_t input_length, const int16_t* expanded_signal,
                       size_t expanded_length) {
  const int16_t* filter_coefficients;
  int num_coefficients;
  const int decimation_factor = fs_hz_ / 4000;
  switch (fs_hz_) {
    case 8000:
      filter_coefficients = DspHelper::kDownsample8kHzTbl, num_coefficients = 3;
      break;
    case 16000:
      filter_coefficients = DspHelper::kDownsample16kHzTbl, num_coefficients = 5;
      break;
    case 32000:
      filter_coefficients = DspHelper::kDownsample32kHzTbl, num_coefficients = 7;
      break;
    default:
      filter_coefficients = DspHelper::kDownsample48kHzTbl, num_coefficients = 7;
      break;
  }
  const int signal_offset = num_coefficients - 1;
  TavixRtcSpl_DownsampleFast(&expanded_signal[signal_offset],
                             static_cast<int>(expanded_length) - signal_offset,
                             expanded_downsampled_, kExpandDownsampLength, filter_coefficients,
                             num_coefficients, decimation_factor, 0);
  std::memset(input_downsampled_, 0, sizeof(input_downsampled_));
  const int length = static_cast<int>(input_length);
  if (length <= signal_offset) return;
  if (length <= timestamps_per_call_) {
    const int temp_len = length - signal_offset;
    const int downsamp_temp_len =
        std::min(temp_len / decimation_factor, static_cast<int>(kInputDownsampLength));
    if (downsamp_temp_len > 0)
      TavixRtcSpl_DownsampleFast(&input[signal_offset], temp_len, input_downsampled_,
                                 downsamp_temp_len, filter_coefficients, num_coefficients,
                                 decimation_factor, 0);
  } else {
    TavixRtcSpl_DownsampleFast(&input[signal_offset], length - signal_offset,
                               input_downsampled_, kInputDownsampLength, filter_coefficients,
                               num_coefficients, decimation_factor, 0);
  }
}

int Merge::CorrelateAndPeakSearch(int16_t expanded_max, int16_t input_max, int start_position,
                                  int input_length, int expand_period) const {
  const int max_lag16 = static_cast<int16_t>(expand_->max_lag());
  const int stop_position_downsamp =
      std::max(1, std::min(kMaxCorrelationLength, max_lag16 / (2 * fs_mult_) + 1));
  const int correlation_shift =
      static_cast<int32_t>(expanded_max) * input_max >= 26843547 ? 3 : 0;
  int32_t correlation[kMaxCorrelationLength];
  TavixRtcSpl_CrossCorrelation(correlation, input_downsampled_, expanded_downsampled_,
                               kInputDownsampLength, static_cast<int16_t>(stop_position_downsamp),
                               static_cast<int16_t>(correlation_shift), 1);

  // Zero padding on both sides: the peak fit may look one sample past the end.
  const int pad_length = static_cast<int>(expand_->overlap_length()) - 1;
  std::vector<int16_t> correlation16(static_cast<size_t>(2 * pad_length + kMaxCorrelationLength + 1), 0);
  int16_t* correlation_ptr = &correlation16[static_cast<size_t>(pad_length)];
  const int32_t max_correlation =
      TavixRtcSpl_MaxAbsValueW32(correlation, stop_position_downsamp);
  const int norm_shift = std::max(0, 17 - TavixRtcSpl_NormW32(max_correlation));
  TavixRtcSpl_VectorBitShiftW32ToW16(correlation_ptr, stop_position_downsamp, correlation,
                                     norm_shift);

  int start_index = timestamps_per_call_ + static_cast<int>(expand_->overlap_length());
  start_index = std::max(start_position, start_index);
  start_index = std::max(start_index - input_length, 0);
  const int start_index_downsamp = start_index / (fs_mult_ * 2);
  const int modified_stop_pos =
      std::min(stop_position_downsamp, kMaxCorrelationLength + pad_length - start_index_downsamp);
  int best_correlation_index = 0;
  if (modified_stop_pos >= 1) {
    int16_t best_correlation;
    DspHelper::PeakDetection(&correlation_ptr[start_index_downsamp], modified_stop_pos, 1,
                             fs_mult_, &best_correlation_index, &best_correlation);
  }
  best_correlation_index += start_index;
  if (expand_period > 0) {
    while (best_correlation_index + input_length < timestamps_per_call_ +
                                                       static_cast<int>(expand_->overlap_length()) ||
           best_correlation_index + input_length < start_position) {
      best_correlation_index += expand_period;
    }
  }
  return best_correlation_index;
}

}  // namespace TavixRTC
