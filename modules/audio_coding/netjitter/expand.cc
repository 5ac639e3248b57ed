/*
 * Conceals lost audio by extending what was last played, one pitch cycle per Process call. The
 * first call after a Reset analyses the end of the sync buffer for pitch lag, spectral shape,
 * voicing and fade speed, and later calls reuse those values. Each call mixes a repeated pitch
 * cycle with filtered random noise, fades the mix and adds background noise. It may also blend its
 * first samples into the tail of the sync buffer, so its input changes too. The two SetParameters
 * methods stop the fade and put the next call back on the first lag.
 */
#include "modules/audio_coding/netjitter/expand.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_coding/netjitter/background_noise.h"
#include "modules/audio_coding/netjitter/dsp_helper.h"
#include "modules/audio_coding/netjitter/random_vector.h"
#include "modules/audio_coding/netjitter/sync_buffer.h"

namespace TavixRTC {

namespace {

// In the 4 kHz domain the newest 60 samples are compared with 54 earlier positions, 10 to 63
// samples back (2.5 to 15.75 ms). Since 60 + 10 + 54 = 124, the furthest position still starts
// inside the downsampled block, at index 1.
const int kNumCorrelationLags = 54;
const int kCorrelationLength = 60;
const int kDownsampledLength = 124;
const int kCorrelationStartLag = 10;
const int kNumCorrelationCandidates = 3;
const int kUnvoicedLpcOrder = 6;
const int kNoiseLpcOrder = BackgroundNoise::kMaxLpcOrder;

// v << shift for a positive count, v >> -shift otherwise.
int32_t ShiftW32(int32_t v, int shift) {
  return shift >= 0 ? TavixRtcSpl_LShiftW32(v, shift) : v >> -shift;
}

}  // namespace

// Gains and mix factors are in Q14, so 16384 means 1.0. The filter stays all zero until
// AnalyzeSignal fills it.
Expand::ChannelParameters::ChannelParameters()
    : mute_factor(16384), ar_gain(0), ar_gain_scale(0), voice_mix_factor(0),
      current_voice_mix_factor(0), onset(false), mute_slope(0) {
  std::memset(ar_filter, 0, sizeof(ar_filter));
  std::memset(ar_filter_state, 0, sizeof(ar_filter_state));
}

// The three object pointers are stored but not deleted here, so they must outlive this object. The
// overlap is 5 samples per 8 kHz of rate, 5 at 8000 and 30 at 48000, matching the length of the
// window tables. At least one channel entry is allocated, even for zero channels.
Expand::Expand(BackgroundNoise* background_noise, SyncBuffer* sync_buffer,
               RandomVector* random_vector, int fs, size_t num_channels)
    : random_vector_(random_vector),
      sync_buffer_(sync_buffer),
      first_expand_(true),
      fs_hz_(fs),
      num_channels_(num_channels),
      consecutive_expands_(0),
      background_noise_(background_noise),
      overlap_length_(static_cast<size_t>(fs / 1600)),
      max_lag_(0),
      expand_lags_{0, 0, 0},
      lag_index_direction_(0),
      current_lag_index_(0),
      stop_muting_(false),
      next_packet_distance_(0),
      channel_parameters_(new ChannelParameters[num_channels > 0 ? num_channels : 1]) {
  Reset();
}

Expand::~Expand() { delete[] channel_parameters_; }

// Setting first_expand_ forces a new analysis on the next Process call, which refills the vectors
// cleared here. Mute and mix factors are not touched, because InitializeForAnExpandPeriod restores
// them at the start of that analysis.
void Expand::Reset() {
  first_expand_ = true;
  consecutive_expands_ = 0;
  max_lag_ = 0;
  next_packet_distance_ = 0;
  for (size_t ix = 0; ix < num_channels_; ++ix) {
    channel_parameters_[ix].expand_vector0.Clear();
    channel_parameters_[ix].expand_vector1.Clear();
  }
}

// Writes current_lag samples per channel, so the output length varies from call to call with the
// lag in use. The scratch arrays must hold the longest lag plus the overlap.
int Expand::Process(AudioMultiVector* output) {
  int16_t random_vector[kScratchLength] = {0};
  int16_t scaled_random_vector[kScratchLength];
  int16_t temp_data[kScratchLength];
  int16_t unvoiced_array_memory[kUnvoicedLpcOrder + kScratchLength];
  int16_t noise_buffer[kNoiseLpcOrder + kScratchLength];
  int16_t voiced_vector_storage[kScratchLength];
  const int fs_mult = fs_hz_ / 8000;

  // The analysis also fills random_vector for this first call. Later calls draw max_lag_ fresh
  // samples, enough for whichever of the three lags comes up.
  if (first_expand_) {
    AnalyzeSignal(random_vector);
    first_expand_ = false;
  } else {
    GenerateRandomVector(2, max_lag_, random_vector);
  }

  UpdateLagIndex();
  const size_t current_lag = expand_lags_[current_lag_index_];
  // The expansion vectors hold max_lag_ + overlap_length_ samples, and a shorter lag must use
  // their newest part. With a longest lag of 80, a current lag of 76 and an overlap of 5, reading
  // 81 samples from position 4 ends exactly at 85.
  const size_t expansion_vector_position = max_lag_ - current_lag;
  const size_t temp_length = current_lag + overlap_length_;

  for (size_t channel_ix = 0; channel_ix < num_channels_; ++channel_ix) {
    ChannelParameters& parameters = channel_parameters_[channel_ix];
    int16_t* voiced_vector = voiced_vector_storage;
    const int16_t* ev0 = &parameters.expand_vector0[expansion_vector_position];
    const int16_t* ev1 = &parameters.expand_vector1[expansion_vector_position];
    // The three lag settings weight the vectors differently: only vector 0, then 3/4 and 1/4, then
    // half and half. Together with the changing lag this keeps successive cycles from being exact
    // copies, which would sound buzzy.
    if (current_lag_index_ == 0) {
      std::memcpy(voiced_vector, ev0, temp_length * sizeof(int16_t));
    } else if (current_lag_index_ == 1) {
      TavixRtcSpl_ScaleAndAddVectorsWithRound(ev0, 3, ev1, 1, 2, voiced_vector,
                                              static_cast<int>(temp_length));
    } else {
      TavixRtcSpl_ScaleAndAddVectorsWithRound(ev0, 1, ev1, 1, 1, voiced_vector,
                                              static_cast<int>(temp_length));
    }

    // The first overlap samples blend into the end of what was played.
    if (parameters.mute_factor > 819 && parameters.current_voice_mix_factor > 8192) {
      // This is done only while the level is above 5 % (819 of 16384) and the voiced share above
      // one half. The new samples are brought to the current mute level first, then both sides are
      // weighted by Q15 windows; adding 16384 rounds the shift by 15.
      const size_t start_ix = sync_buffer_->Size() - overlap_length_;
      const int row = DspHelper::RateRow(fs_hz_);
      int muting_window = DspHelper::kMuteFactorStart[row];
      const int muting_window_increment = DspHelper::kMuteFactorIncrement[row];
      int unmuting_window = DspHelper::kUnmuteFactorStart[row];
      const int unmuting_window_increment = DspHelper::kUnmuteFactorIncrement[row];
      AudioVector& history = (*sync_buffer_)[channel_ix];
      for (size_t i = 0; i < overlap_length_; ++i) {
        history[start_ix + i] = static_cast<int16_t>(
            (history[start_ix + i] * muting_window +
             ((parameters.mute_factor * voiced_vector[i]) >> 14) * unmuting_window + 16384) >>
            15);
        muting_window += muting_window_increment;
        unmuting_window += unmuting_window_increment;
      }
    }
    voiced_vector += overlap_length_;

    // Unvoiced part: shaped noise continuing the filter state.
    int16_t* unvoiced_vector = unvoiced_array_memory + kUnvoicedLpcOrder;
    // The recursive filter reads its previous outputs directly in front of the output array.
    // Placing the saved state there makes the noise continue from the last call without a click.
    std::memcpy(unvoiced_array_memory, parameters.ar_filter_state,
                kUnvoicedLpcOrder * sizeof(int16_t));
    const int32_t add_constant =
        parameters.ar_gain_scale > 0 ? (1 << (parameters.ar_gain_scale - 1)) : 0;
    TavixRtcSpl_AffineTransformVector(scaled_random_vector, random_vector, parameters.ar_gain,
                                      add_constant, parameters.ar_gain_scale,
                                      static_cast<int>(current_lag));
    TavixRtcSpl_FilterARFastQ12(scaled_random_vector, unvoiced_vector, parameters.ar_filter,
                                kUnvoicedLpcOrder + 1, static_cast<int>(current_lag));
    std::memcpy(parameters.ar_filter_state, &unvoiced_vector[current_lag - kUnvoicedLpcOrder],
                kUnvoicedLpcOrder * sizeof(int16_t));

    // Mix voiced and unvoiced, walking the mix factor toward its target.
    const int temp_shift = (31 - TavixRtcSpl_NormW32(static_cast<int32_t>(max_lag_))) - 5;
    // The step halves each time the longest lag gains a bit. A max_lag_ of 80 needs 7 bits, so
    // temp_shift is 2 and the factor moves by 64 per sample; falling from 16384 to 8192 then takes
    // 8192 >> 6 = 128 samples, more than one cycle of 80, so the rest is left to the next call.
    int16_t mix_factor_increment = static_cast<int16_t>(temp_shift >= 0 ? 256 >> temp_shift : 256);
    if (stop_muting_) mix_factor_increment = 0;
    const int factor_diff = parameters.current_voice_mix_factor - parameters.voice_mix_factor;
    int cross_length = 8 - temp_shift >= 0 ? factor_diff >> (8 - temp_shift) : factor_diff;
    cross_length = std::max(0, std::min(static_cast<int>(current_lag), cross_length));
    DspHelper::CrossFade(voiced_vector, unvoiced_vector, static_cast<size_t>(cross_length),
                         &parameters.current_voice_mix_factor, mix_factor_increment, temp_data);
    if (static_cast<size_t>(cross_length) < current_lag) {
      // The target was reached within this cycle, so the factor is set to it exactly, removing
      // what the shift rounded away. With muting stopped the step is 0 and the factor has to stay
      // where it is.
      if (mix_factor_increment != 0)
        parameters.current_voice_mix_factor = parameters.voice_mix_factor;
      const int16_t temp_scale = static_cast<int16_t>(16384 - parameters.current_voice_mix_factor);
      TavixRtcSpl_ScaleAndAddVectorsWithRound(
          voiced_vector + cross_length, parameters.current_voice_mix_factor,
          unvoiced_vector + cross_length, temp_scale, 14, temp_data + cross_length,
          static_cast<int>(current_lag) - cross_length);
    }

    // Fade faster the longer the loss lasts, faster still when no packet is near.
    if (consecutive_expands_ == 3)
      parameters.mute_slope = std::max<int16_t>(parameters.mute_slope, 1049 / fs_mult);
    if (consecutive_expands_ == 7)
      parameters.mute_slope = std::max<int16_t>(parameters.mute_slope, 2097 / fs_mult);
    // 800 x fs_mult samples are 100 ms. The slopes are in Q20 per sample, so 1049 is about 0.001
    // at 8 kHz, and dividing by fs_mult keeps the fade equal in time at higher rates. Taking the
    // maximum means these steps can only speed a fade up; at count 7 the 4195 step outweighs the
    // 2097 one.
    if (next_packet_distance_ > 800 * fs_mult || next_packet_distance_ == -1) {
      if (consecutive_expands_ == 4)
        parameters.mute_slope = std::max<int16_t>(parameters.mute_slope, 2097 / fs_mult);
      if (consecutive_expands_ == 7)
        parameters.mute_slope = std::max<int16_t>(parameters.mute_slope, 4195 / fs_mult);
      if (consecutive_expands_ == 10)
        parameters.mute_slope = std::max<int16_t>(parameters.mute_slope, 8391 / fs_mult);
    }

    // After an onset the first cycle is played unfaded. Otherwise the cycle starts at the level
    // the previous call ended on, and the ramp within it continues from there.
    if (consecutive_expands_ != 0 || !parameters.onset) {
      for (size_t i = 0; i < current_lag; ++i)
        temp_data[i] = static_cast<int16_t>((temp_data[i] * parameters.mute_factor + 8192) >> 14);
      if (!stop_muting_) {
        DspHelper::MuteSignal(temp_data, parameters.mute_slope, current_lag);
        int gain = static_cast<int16_t>(
            16384 - ((static_cast<int>(current_lag) * parameters.mute_slope + 8192) >> 6));
        if (gain < 0) gain = 0;
        gain = (gain * parameters.mute_factor + 8192) >> 14;
        // Rounding can leave a very small gain unchanged on each call, which would keep a faint
        // sound alive for good. Once the loss is long enough, a gain that no longer falls is set
        // to 0.
        if (consecutive_expands_ > 3 && gain >= parameters.mute_factor)
          parameters.mute_factor = 0;
        else
          parameters.mute_factor = static_cast<int16_t>(gain);
      }
    }

    // Background noise on top; a saturated sum, never a wrapped click.
    GenerateBackgroundNoise(random_vector, channel_ix, parameters.mute_slope, TooManyExpands(),
                            current_lag, noise_buffer);
    const int16_t* noise = noise_buffer + kNoiseLpcOrder;
    for (size_t i = 0; i < current_lag; ++i)
      temp_data[i] = TavixRtcSpl_AddSatW16(temp_data[i], noise[i]);
    // One size is enough, because the lag is shared by the channels.
    if (channel_ix == 0) output->AssertSize(current_lag);
    (*output)[channel_ix].OverwriteAt(temp_data, current_lag, 0);
  }

  // The cap lies well above the last slope threshold of 10, so a long loss neither overflows the
  // counter nor triggers a threshold again.
  consecutive_expands_ = std::min(consecutive_expands_ + 1, 200);
  return 0;
}

// The next UpdateLagIndex leaves the index at 0, so the following cycle uses the first lag and
// vector 0 alone. With stop_muting_ set, that cycle keeps the present mute level and voice mix.
void Expand::SetParametersForNormalAfterExpand() {
  current_lag_index_ = 0;
  lag_index_direction_ = 0;
  stop_muting_ = true;
}

// Starting at -1 with direction 1 makes the next UpdateLagIndex land on index 0, again the first
// lag, with level and mix held.
void Expand::SetParametersForMergeAfterExpand() {
  current_lag_index_ = -1;
  lag_index_direction_ = 1;
  stop_muting_ = true;
}

// Must run before the analysis results are used: it puts voice and level back to full scale and
// background noise to silence, so the noise fades in while the concealed signal fades out. Index
// -1 makes the first cycle use lag 0.
void Expand::InitializeForAnExpandPeriod() {
  lag_index_direction_ = 1;
  current_lag_index_ = -1;
  stop_muting_ = false;
  random_vector_->set_seed_increment(1);
  consecutive_expands_ = 0;
  next_packet_distance_ = 0;
  for (size_t ix = 0; ix < num_channels_; ++ix) {
    channel_parameters_[ix].current_voice_mix_factor = 16384;
    channel_parameters_[ix].mute_factor = 16384;
    background_noise_->SetMuteFactor(ix, 0);
  }
}

// Walks the index back and forth, 0, 1, 2, 1, 0, 1 and so on. The clamp also absorbs the starting
// value of -1, so the result is always a valid index into expand_lags_.
void Expand::UpdateLagIndex() {
  current_lag_index_ += lag_index_direction_;
  if (current_lag_index_ <= 0) {
    lag_index_direction_ = 1;
  } else if (current_lag_index_ >= 2) {
    lag_index_direction_ = -1;
  }
  current_lag_index_ = std::max(0, std::min(2, current_lag_index_));
}

// The generator is asked for at most one table length at a time. The seed increment is raised
// before each piece, so that pieces of a long request do not simply repeat the same table walk.
void Expand::GenerateRandomVector(int seed_increment, size_t length, int16_t* random_vector) {
  const size_t kMaxRandSamples = RandomVector::kRandomTableSize;
  size_t samples_generated = 0;
  while (samples_generated < length) {
    const size_t rand_length = std::min(length - samples_generated, kMaxRandSamples);
    random_vector_->IncreaseSeedIncrement(static_cast<int16_t>(seed_increment));
    random_vector_->Generate(rand_length, &random_vector[samples_generated]);
    samples_generated += rand_length;
  }
}

// The caller's buffer has kNoiseLpcOrder leading entries for the filter state; the audible samples
// begin after them. Without a noise estimate those samples are zeroed and the stored state and
// mute factor stay unchanged.
void Expand::GenerateBackgroundNoise(const int16_t* random_vector, size_t channel,
                                     int16_t mute_slope, bool too_many_expands,
                                     size_t num_noise_samples, int16_t* buffer) {
  int16_t scaled_random_vector[kScratchLength];
  int16_t* noise_samples = &buffer[kNoiseLpcOrder];
  if (!background_noise_->initialized()) {
    std::memset(noise_samples, 0, num_noise_samples * sizeof(int16_t));
    return;
  }
  std::memcpy(buffer, background_noise_->FilterState(channel), kNoiseLpcOrder * sizeof(int16_t));
  const int16_t scale_shift = background_noise_->ScaleShift(channel);
  const int32_t dc_offset = scale_shift > 1 ? (1 << (scale_shift - 1)) : 0;
  TavixRtcSpl_AffineTransformVector(scaled_random_vector, random_vector,
                                    background_noise_->Scale(channel), dc_offset, scale_shift,
                                    static_cast<int>(num_noise_samples));
  TavixRtcSpl_FilterARFastQ12(scaled_random_vector, noise_samples,
                              background_noise_->Filter(channel), kNoiseLpcOrder + 1,
                              static_cast<int>(num_noise_samples));
  // The newest outputs are saved before any gain is applied, so the filter continues from
  // full-scale noise on the next call whatever the fade does.
  background_noise_->SetFilterState(channel, &noise_samples[num_noise_samples - kNoiseLpcOrder],
                                    kNoiseLpcOrder);
  int16_t bgn_mute_factor = background_noise_->MuteFactor(channel);
  const int mode = background_noise_->mode();
  // In fade mode a long loss lets even the noise die away. The negative slope shrinks as the rate
  // grows (-32 at 8 kHz, -16 at 16 kHz), so the fade lasts about equally long at each rate.
  if (mode == BackgroundNoise::kBgnFade && too_many_expands && bgn_mute_factor > 0) {
    int slope;
    switch (fs_hz_) {
      case 8000: slope = -32; break;
      case 16000: slope = -16; break;
      case 32000: slope = -8; break;
      default: slope = -5; break;
    }
    DspHelper::UnmuteSignal(noise_samples, num_noise_samples, &bgn_mute_factor, slope,
                            noise_samples);
  } else if (bgn_mute_factor < 16384) {
    // Below full scale, the noise normally rises at the same slope at which the concealed signal
    // falls. When muting is stopped, noise is off or the fade has reached 0, the current factor is
    // applied as a constant instead; at full scale nothing is scaled.
    if (!stop_muting_ && mode != BackgroundNoise::kBgnOff &&
        !(mode == BackgroundNoise::kBgnFade && too_many_expands)) {
      DspHelper::UnmuteSignal(noise_samples, num_noise_samples, &bgn_mute_factor, mute_slope,
                              noise_samples);
    } else {
      for (size_t i = 0; i < num_noise_samples; ++i)
        noise_samples[i] = static_cast<int16_t>((noise_samples[i] * bgn_mute_factor + 8192) >> 14);
    }
  }
  background_noise_->SetMuteFactor(channel, bgn_mute_factor);
}

// Correlates the newest audio with its own past at 4 kHz, where 54 lags are cheap to test. The
// results go to output as 16-bit values, and output_scale receives the total number of right
// shifts behind them.
int Expand::Correlation(const int16_t* input, size_t input_length, int16_t* output,
                        int16_t* output_scale) const {
  const int16_t* filter_coefficients;
  int num_coefficients, downsampling_factor;
  switch (fs_hz_) {
    case 8000:
      filter_coefficients = DspHelper::kDownsample8kHzTbl, num_coefficients = 3,
      downsampling_factor = 2;
      break;
    case 16000:
      filter_coefficients = DspHelper::kDownsample16kHzTbl, num_coefficients = 5,
      downsampling_factor = 4;
      break;
    case 32000:
      filter_coefficients = DspHelper::kDownsample32kHzTbl, num_coefficients = 7,
      downsampling_factor = 8;
      break;
    default:
      filter_coefficients = DspHelper::kDownsample48kHzTbl, num_coefficients = 7,
      downsampling_factor = 12;
      break;
  }
  int16_t downsampled_input[kDownsampledLength];
  const size_t signal_length = static_cast<size_t>(downsampling_factor * kDownsampledLength);
  // 124 output samples need 124 x 2 = 248 inputs at 8 kHz. AnalyzeSignal passes 256, so the
  // low-pass filter has earlier samples to read in front of the start pointer; with a shorter
  // input it would read outside the array.
  TavixRtcSpl_DownsampleFast(input + input_length - signal_length,
                             static_cast<int>(signal_length), downsampled_input,
                             kDownsampledLength, filter_coefficients, num_coefficients,
                             downsampling_factor, 0);
  const int16_t max_value = TavixRtcSpl_MaxAbsValueW16(downsampled_input, kDownsampledLength);
  // Scales the block to use the full 16 bits. A peak of 1000 has a norm of 21, giving a shift of
  // -5, which is a left shift to 32000; a peak of 32767 gives 0.
  const int16_t norm_shift = static_cast<int16_t>(16 - TavixRtcSpl_NormW32(max_value));
  TavixRtcSpl_VectorBitShiftW16(downsampled_input, kDownsampledLength, downsampled_input,
                                norm_shift);
  int32_t correlation[kNumCorrelationLags];
  // The shift of 6 prevents overflow: 60 products of at most 2^30 add up to less than 2^36, and
  // dividing by 64 leaves less than 2^30.
  TavixRtcSpl_CrossCorrelation(
      correlation, &downsampled_input[kDownsampledLength - kCorrelationLength],
      &downsampled_input[kDownsampledLength - kCorrelationLength - kCorrelationStartLag],
      kCorrelationLength, kNumCorrelationLags, 6, -1);
  const int32_t max_correlation = TavixRtcSpl_MaxAbsValueW32(correlation, kNumCorrelationLags);
  // Brings the largest correlation down to 13 bits. That leaves room for the multiplication by
  // 65536 when AnalyzeSignal forms its ratio in 32 bits.
  const int16_t norm_shift2 =
      static_cast<int16_t>(std::max(18 - TavixRtcSpl_NormW32(max_correlation), 0));
  TavixRtcSpl_VectorBitShiftW32ToW16(output, kNumCorrelationLags, correlation, norm_shift2);
  *output_scale = static_cast<int16_t>(2 * norm_shift + 6 + norm_shift2);
  return kNumCorrelationLags;
}

// Runs once per loss period and fills the settings that later Process calls read. The lags come
// from channel 0 alone and apply to every channel; gains, filters, mix and slope are found per
// channel. The sync buffer must hold at least 256 x fs_mult samples (32 ms), since the start index
// is found by subtraction.
void Expand::AnalyzeSignal(int16_t* random_vector) {
  int32_t auto_correlation[kUnvoicedLpcOrder + 1];
  int16_t reflection_coeff[kUnvoicedLpcOrder];
  int16_t correlation_vector[kNumCorrelationLags];
  int best_correlation_index[kNumCorrelationCandidates];
  int16_t best_correlation[kNumCorrelationCandidates];
  int best_distortion_index[kNumCorrelationCandidates];
  int32_t best_distortion_w32[kNumCorrelationCandidates];
  int16_t best_distortion[kNumCorrelationCandidates];
  const int fs_mult = fs_hz_ / 8000;
  const size_t signal_length = static_cast<size_t>(256 * fs_mult);
  const int16_t* audio_history = &(*sync_buffer_)[0][sync_buffer_->Size() - signal_length];

  InitializeForAnExpandPeriod();

  int16_t correlation_scale;
  Correlation(audio_history, signal_length, correlation_vector, &correlation_scale);
  DspHelper::PeakDetection(correlation_vector, 51, kNumCorrelationCandidates, fs_mult,
                           best_correlation_index, best_correlation);
  // Correlation index 0 stands for a lag of 10 samples at 4 kHz, which is 20 x fs_mult samples at
  // the full rate, so that offset has to be added back.
  for (int i = 0; i < kNumCorrelationCandidates; ++i) best_correlation_index[i] += 20 * fs_mult;

  int distortion_scale = 0;
  for (int i = 0; i < kNumCorrelationCandidates; ++i) {
    // Refines each candidate at the full rate within 0.5 ms either side, limited to lags from 2.5
    // ms to just under 15 ms. At 8 kHz a peak at 50 is searched from 46 to 54, and one at 22 from
    // 20 to 26.
    const int min_index = std::max(20 * fs_mult, best_correlation_index[i] - 4 * fs_mult);
    const int max_index = std::min(120 * fs_mult - 1, best_correlation_index[i] + 4 * fs_mult);
    best_distortion_index[i] = DspHelper::MinDistortion(
        &audio_history[signal_length - static_cast<size_t>(20 * fs_mult)], min_index, max_index,
        20 * fs_mult, &best_distortion_w32[i]);
    // A negative result would become a huge lag in the later conversion to size_t, so the lower
    // end of the range is used instead.
    if (best_distortion_index[i] < 0) best_distortion_index[i] = std::min(min_index, max_index);
    // One common shift, set by the largest distortion, fits the values into 15 bits and keeps them
    // comparable with each other.
    distortion_scale = std::max(16 - TavixRtcSpl_NormW32(best_distortion_w32[i]), distortion_scale);
  }
  for (int i = 0; i < kNumCorrelationCandidates; ++i)
    best_distortion[i] = static_cast<int16_t>(best_distortion_w32[i] >> distortion_scale);

  int32_t best_ratio = INT32_MIN;
  int best_index = 0;
  for (int i = 0; i < kNumCorrelationCandidates; ++i) {
    int32_t ratio;
    // A good lag has high correlation and low distortion, so the largest quotient wins, and on a
    // tie the earlier candidate stays. Zero distortion cannot be divided by: it counts as a
    // perfect match unless the correlation is zero as well.
    if (best_distortion[i] > 0) {
      ratio = (best_correlation[i] * 65536) / best_distortion[i];
    } else if (best_correlation[i] == 0) {
      ratio = 0;
    } else {
      ratio = INT32_MAX;
    }
    if (ratio > best_ratio) {
      best_index = i;
      best_ratio = ratio;
    }
  }
  const size_t distortion_lag = static_cast<size_t>(best_distortion_index[best_index]);
  const size_t correlation_lag = static_cast<size_t>(std::max(best_correlation_index[best_index], 1));
  max_lag_ = std::max(distortion_lag, correlation_lag);

  // Compares between 7.5 and 15 ms of signal. At 8 kHz, lags of 50 (distortion) and 53
  // (correlation) give a length of max(60, 60) = 60, a start_index of 50 and 4 lags to test,
  // covering 50 to 53.
  size_t correlation_length = std::min<size_t>(distortion_lag + 10, 120 * fs_mult);
  correlation_length = std::max<size_t>(correlation_length, 60 * fs_mult);
  const size_t start_index = std::min(distortion_lag, correlation_lag);
  const size_t correlation_lags =
      (distortion_lag > correlation_lag ? distortion_lag - correlation_lag
                                        : correlation_lag - distortion_lag) + 1;

  for (size_t channel_ix = 0; channel_ix < num_channels_; ++channel_ix) {
    ChannelParameters& parameters = channel_parameters_[channel_ix];
    audio_history = &(*sync_buffer_)[channel_ix][sync_buffer_->Size() - signal_length];

    const int16_t signal_max = TavixRtcSpl_MaxAbsValueW16(
        &audio_history[signal_length - correlation_length - start_index - correlation_lags],
        static_cast<int>(correlation_length + start_index + correlation_lags - 1));
    // Bits of the squared peak plus bits of the length, less the 31 available. A peak of 16000
    // squared takes 28 bits and a length of 60 takes 6, so the shift is 3: 60 x 256000000 / 8 is
    // 1920000000, which still fits.
    int scale = (31 - TavixRtcSpl_NormW32(static_cast<int32_t>(signal_max) * signal_max)) +
                (31 - TavixRtcSpl_NormW32(static_cast<int32_t>(correlation_length))) - 31;
    scale = std::max(0, scale);

    std::vector<int32_t> correlation_vector2(correlation_lags);
    TavixRtcSpl_CrossCorrelation(correlation_vector2.data(),
                                 &audio_history[signal_length - correlation_length],
                                 &audio_history[signal_length - correlation_length - start_index],
                                 static_cast<int16_t>(correlation_length),
                                 static_cast<int16_t>(correlation_lags),
                                 static_cast<int16_t>(scale), -1);
    size_t best = static_cast<size_t>(
        TavixRtcSpl_MaxIndexW32(correlation_vector2.data(), static_cast<int>(correlation_lags)));
    int32_t max_correlation = correlation_vector2[best];
    // Turns the position in the result vector into a true lag, as position 0 belongs to
    // start_index.
    best += start_index;
    const int32_t energy1 = TavixRtcSpl_DotProductWithScale(
        &audio_history[signal_length - correlation_length],
        &audio_history[signal_length - correlation_length], static_cast<int>(correlation_length),
        scale);
    const int32_t energy2 = TavixRtcSpl_DotProductWithScale(
        &audio_history[signal_length - correlation_length - best],
        &audio_history[signal_length - correlation_length - best],
        static_cast<int>(correlation_length), scale);

    int16_t corr_coefficient;
    if (energy1 > 0 && energy2 > 0) {
      int energy1_scale = std::max(16 - TavixRtcSpl_NormW32(energy1), 0);
      const int energy2_scale = std::max(16 - TavixRtcSpl_NormW32(energy2), 0);
      // The square root halves the combined shift, so that shift has to be even; otherwise half a
      // bit would be lost in cc_shift.
      if ((energy1_scale + energy2_scale) & 1) energy1_scale += 1;
      const int16_t scaled_energy1 = static_cast<int16_t>(energy1 >> energy1_scale);
      const int16_t scaled_energy2 = static_cast<int16_t>(energy2 >> energy2_scale);
      const int16_t sqrt_energy_product = static_cast<int16_t>(
          TavixRtcSpl_SqrtFloor(static_cast<int32_t>(scaled_energy1) * scaled_energy2));
      // Yields correlation / sqrt(energy1 x energy2) in Q14. With both energies 2^20 and a
      // correlation of 2^19, each energy is shifted by 6 to 2^14 and the root is 2^14. The
      // correlation is shifted left by 14 - 6 = 8 to 2^27, and the quotient is 8192, or 0.5.
      const int cc_shift = 14 - (energy1_scale + energy2_scale) / 2;
      max_correlation = ShiftW32(max_correlation, cc_shift);
      const int32_t coefficient = TavixRtcSpl_DivW32W16(max_correlation, sqrt_energy_product);
      corr_coefficient = static_cast<int16_t>(std::min<int32_t>(16384, coefficient));
    } else {
      corr_coefficient = 0;
    }

    // The two expansion vectors: the last pitch cycle, and the one before it
    // scaled to the same energy.
    const size_t expansion_length = max_lag_ + overlap_length_;
    const int16_t* vector1 = &audio_history[signal_length - expansion_length];
    const int16_t* vector2 = vector1 - distortion_lag;
    const int32_t e1 = TavixRtcSpl_DotProductWithScale(vector1, vector1,
                                                       static_cast<int>(expansion_length), scale);
    const int32_t e2 = TavixRtcSpl_DotProductWithScale(vector2, vector2,
                                                       static_cast<int>(expansion_length), scale);
    int16_t amplitude_ratio;
    // Both cycles are used only if their energies differ by less than a factor of four. Beyond
    // that the signal is changing too fast for the older cycle to be scaled up or down sensibly.
    if ((e1 / 4 < e2) && (e1 > e2 / 4)) {
      const int scaled_energy2 = std::max(16 - TavixRtcSpl_NormW32(e2), 0);
      const int scaled_energy1 = scaled_energy2 - 13;
      const int32_t energy_ratio = TavixRtcSpl_DivW32W16(
          ShiftW32(e1, -scaled_energy1), static_cast<int16_t>(e2 >> scaled_energy2));
      // This is the amplitude ratio of newer to older cycle in Q13, so 8192 means equal level. An
      // energy ratio of 2.25 is 18432 in Q13; shifted by 13 more, its root is 12288, or 1.5. The
      // muting slope below depends on it as well.
      amplitude_ratio =
          static_cast<int16_t>(TavixRtcSpl_SqrtFloor(TavixRtcSpl_LShiftW32(energy_ratio, 13)));
      parameters.expand_vector0.Clear();
      parameters.expand_vector0.PushBack(vector1, expansion_length);
      parameters.expand_vector1.Clear();
      parameters.expand_vector1.Extend(expansion_length);
      TavixRtcSpl_AffineTransformVector(&parameters.expand_vector1[0], vector2, amplitude_ratio,
                                        4096, 13, static_cast<int>(expansion_length));
    } else {
      // The newer cycle serves as both vectors. The ratio is then set to a limit, 2.0 for a strong
      // rise and 0.5 otherwise, because the slope calculation still needs a value.
      parameters.expand_vector0.Clear();
      parameters.expand_vector0.PushBack(vector1, expansion_length);
      parameters.expand_vector0.CopyFrom(&parameters.expand_vector1);
      amplitude_ratio = (e1 / 4 >= e2 && e2 != 0) ? 16384 : 4096;
    }

    if (distortion_lag == correlation_lag) {
      expand_lags_[0] = expand_lags_[1] = expand_lags_[2] = distortion_lag;
    } else {
      // The second and third lags lie midway between the two estimates, and the third rounds an
      // odd sum toward the correlation lag. Estimates of 50 and 55 give 50, 52 and 53. None
      // exceeds max_lag_, which Process relies on for its vector position.
      expand_lags_[0] = distortion_lag;
      expand_lags_[1] = (distortion_lag + correlation_lag) / 2;
      expand_lags_[2] = distortion_lag > correlation_lag
                            ? (distortion_lag + correlation_lag - 1) / 2
                            : (distortion_lag + correlation_lag + 1) / 2;
    }

    // LPC of the unvoiced part over the last 20 ms.
    const size_t lpc_length = static_cast<size_t>(160 * fs_mult);
    const int16_t* lpc_signal = &audio_history[signal_length - lpc_length];
    const int16_t m = TavixRtcSpl_MaxAbsValueW16(lpc_signal, static_cast<int>(lpc_length));
    // Quiet signals are shifted less to keep precision: a peak of 32767 gives 7, one of 4000 gives
    // 1, and one of 1000 gives 0.
    const int lpc_scale =
        std::max(2 * std::min(16 - TavixRtcSpl_NormW32(m), 0) + 7, 0);
    // The correlation steps backward and reads up to 6 samples before its start. Zeros there
    // restrict the result to the 20 ms window, as the recursion for the filter expects.
    std::vector<int16_t> padded(lpc_length + kUnvoicedLpcOrder, 0);
    std::memcpy(&padded[kUnvoicedLpcOrder], lpc_signal, lpc_length * sizeof(int16_t));
    TavixRtcSpl_CrossCorrelation(auto_correlation, &padded[kUnvoicedLpcOrder],
                                 &padded[kUnvoicedLpcOrder], static_cast<int16_t>(lpc_length),
                                 kUnvoicedLpcOrder + 1, static_cast<int16_t>(lpc_scale), -1);
    if (auto_correlation[0] > 0) {
      const int16_t stability = TavixRtcSpl_LevinsonDurbin(auto_correlation, parameters.ar_filter,
                                                            reflection_coeff, kUnvoicedLpcOrder);
      // An unstable filter would make the synthesised noise grow without limit. It is replaced by
      // 1.0 in Q12 followed by zeros, which passes the noise through unshaped.
      if (stability != 1) {
        parameters.ar_filter[0] = 4096;
        std::memset(parameters.ar_filter + 1, 0, kUnvoicedLpcOrder * sizeof(int16_t));
      }
    }

    // The channels share one random vector, so it is filled only once. Its length, 100 for a lag
    // of 35 or 80 for a lag of 50, always exceeds distortion_lag, the number of samples the first
    // cycle uses.
    if (channel_ix == 0) {
      const size_t noise_length =
          distortion_lag < 40 ? 2 * distortion_lag + 30 : distortion_lag + 30;
      if (noise_length <= RandomVector::kRandomTableSize) {
        std::memcpy(random_vector, RandomVector::kRandomTable, noise_length * sizeof(int16_t));
      } else {
        std::memcpy(random_vector, RandomVector::kRandomTable,
                    RandomVector::kRandomTableSize * sizeof(int16_t));
        random_vector_->IncreaseSeedIncrement(2);
        random_vector_->Generate(noise_length - RandomVector::kRandomTableSize,
                                 &random_vector[RandomVector::kRandomTableSize]);
      }
    }

    // The synthesis filter starts from the last real samples, so its output continues the played
    // signal.
    std::memcpy(parameters.ar_filter_state, &audio_history[signal_length - kUnvoicedLpcOrder],
                kUnvoicedLpcOrder * sizeof(int16_t));
    const size_t kUnvoicedLength = 128;
    int16_t unvoiced_vector[kUnvoicedLength];
    // Running the prediction filter over the last 128 samples leaves the residual, the part of the
    // signal it cannot predict. Its energy sets how loud the random excitation has to be.
    TavixRtcSpl_FilterMAFastQ12(&audio_history[signal_length - kUnvoicedLength], unvoiced_vector,
                                parameters.ar_filter, kUnvoicedLpcOrder + 1,
                                static_cast<int16_t>(kUnvoicedLength));
    // Up to a peak of 4000, the sum of 128 squares is at most 2048000000 and fits in 32 bits
    // without a shift.
    const int prescale =
        TavixRtcSpl_MaxAbsValueW16(unvoiced_vector, static_cast<int>(kUnvoicedLength)) > 4000 ? 4 : 0;
    int32_t unvoiced_energy = TavixRtcSpl_DotProductWithScale(
        unvoiced_vector, unvoiced_vector, static_cast<int>(kUnvoicedLength), prescale);
    int unvoiced_scale = TavixRtcSpl_NormW32(unvoiced_energy) - 3;
    // Together with the 7 bits of the division by 128 the total shift becomes even, so its square
    // root is a whole shift.
    if ((unvoiced_scale & 1) == 0) unvoiced_scale += 1;
    unvoiced_energy = ShiftW32(unvoiced_energy, unvoiced_scale);
    parameters.ar_gain = static_cast<int16_t>(TavixRtcSpl_SqrtFloor(unvoiced_energy));
    // For a residual level of 100 the energy is 1280000, the shift 7 and the root 12800, with a
    // gain scale of 13 + 14 / 2 = 20. A random sample of 8192 then becomes 8192 x 12800 / 2^20 =
    // 100.
    parameters.ar_gain_scale = static_cast<int16_t>(13 + (unvoiced_scale + 7 - prescale) / 2);

    // Voice mix factor from the correlation coefficient (a cubic fit).
    if (corr_coefficient > 7875) {
      // Below about 0.48 the signal counts as unvoiced. A coefficient of 8192 (0.5) gives 5612,
      // roughly a third voiced, while 16384 gives 16424, which is why the upper clamp is needed.
      const int32_t x1 = corr_coefficient;
      const int32_t x2 = (x1 * x1) >> 14;
      const int32_t x3 = (x1 * x2) >> 14;
      const int32_t temp_sum = (-5179 * 16384 + 19931 * x1 - 16422 * x2 + 5776 * x3) / 4096;
      parameters.voice_mix_factor =
          static_cast<int16_t>(std::max<int32_t>(0, std::min<int32_t>(16384, temp_sum)));
    } else {
      parameters.voice_mix_factor = 0;
    }

    // A rise above 1.5 is treated as an onset. The slope is (1 - 1 / ratio) / lag in Q20, halved
    // above 1.8 and divided by 8 otherwise. A ratio of 16384 and a lag of 64 give a denominator of
    // 4096, a quotient of 8192 and a slope of 4096.
    if (amplitude_ratio > 12288) {
      const int32_t den = std::min<int32_t>(
          32767, (static_cast<int32_t>(distortion_lag) * amplitude_ratio) >> 8);
      const int32_t temp_ratio =
          TavixRtcSpl_DivW32W16((amplitude_ratio - 8192) << 12, static_cast<int16_t>(den));
      parameters.mute_slope = static_cast<int16_t>(
          amplitude_ratio > 14746 ? (temp_ratio + 1) / 2 : (temp_ratio + 4) / 8);
      parameters.onset = true;
    } else {
      // For a steady or falling level the slope is (1 - ratio) / lag in Q20, continuing the decay
      // already heard: 6144 (0.75) and a lag of 64 give 4096. A ratio above 1.0 makes it negative,
      // and both branches below replace such a value.
      parameters.mute_slope = static_cast<int16_t>(TavixRtcSpl_DivW32W16(
          (8192 - amplitude_ratio) * 128, static_cast<int16_t>(distortion_lag)));
      // Signals that are not strongly voiced fade by at least 0.005 per sample at 8 kHz. Strongly
      // voiced ones at a nearly constant or rising level start without any fade, and the
      // thresholds in Process take over if the loss goes on.
      if (parameters.voice_mix_factor <= 13107) {
        parameters.mute_slope = std::max<int16_t>(parameters.mute_slope, 5243 / fs_mult);
      } else if (amplitude_ratio > 8028) {
        parameters.mute_slope = 0;
      }
      parameters.onset = false;
    }
  }
}

// The caller owns the returned object and has to delete it.
Expand* ExpandFactory::Create(BackgroundNoise* background_noise, SyncBuffer* sync_buffer,
                              RandomVector* random_vector, int fs, size_t num_channels) const {
  return new Expand(background_noise, sync_buffer, random_vector, fs, num_channels);
}

}  // namespace TavixRTC
