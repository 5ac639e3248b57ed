/*
 * Learns a noise model for each channel: an LPC filter, its state and a gain, taken from the last
 * 256 samples of the input. Update skips active speech and otherwise measures the energy. A block
 * that qualifies is analysed with Levinson-Durbin, and its parameters are saved if the spectrum is
 * flat enough. A block that is too loud raises the energy threshold slightly, so the model can
 * follow a noise floor that rises.
 */
#include "modules/audio_coding/netjitter/background_noise.h"

#include <algorithm>
#include <cstring>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_coding/netjitter/post_decode_vad.h"

namespace TavixRTC {

void BackgroundNoise::ChannelParameters::Reset() {
  energy = 2500;
  max_energy = 0;
  // Starts high so that early blocks can qualify; accepted blocks then pull it down.
  energy_update_threshold = 500000;
  low_energy_update_threshold = 0;
  std::memset(filter_state, 0, sizeof(filter_state));
  std::memset(filter, 0, sizeof(filter));
  // 4096 is 1.0 in Q12, so with the other taps at zero the filter passes its input through.
  filter[0] = 4096;
  mute_factor = 0;
  scale = 20000;
  scale_shift = 24;
}

BackgroundNoise::BackgroundNoise(size_t num_channels)
    : num_channels_(num_channels), channel_parameters_(num_channels), initialized_(false),
      mode_(kBgnOn) {
  Reset();
}

// Forgets the learned noise but leaves mode_ as it was set.
void BackgroundNoise::Reset() {
  initialized_ = false;
  for (ChannelParameters& p : channel_parameters_) p.Reset();
}

void BackgroundNoise::SetFilterState(size_t channel, const int16_t* input, size_t length) {
  // At most 8 samples are taken; with fewer, the remaining state entries keep their old values.
  length = std::min(length, static_cast<size_t>(kMaxLpcOrder));
  std::memcpy(channel_parameters_[channel].filter_state, input, length * sizeof(int16_t));
}

void BackgroundNoise::Update(const AudioMultiVector& input, const PostDecodeVad& vad, int) {
  if (vad.running() && vad.active_speech()) return;
  for (size_t channel = 0; channel < num_channels_ && channel < input.Channels(); ++channel) {
    ChannelParameters& p = channel_parameters_[channel];
    // The 8 zeros in front are needed because the correlation lags reach back before the signal.
    int16_t temp_signal_array[kVecLen + kMaxLpcOrder] = {0};
    int16_t* temp_signal = &temp_signal_array[kMaxLpcOrder];
    // The last 256 samples; a shorter input is padded with zeros in front.
    const size_t available = std::min(kVecLen, input.Size());
    // With 100 samples available, they fill places 156 to 255.
    for (size_t i = 0; i < available; ++i)
      temp_signal[kVecLen - available + i] = input[channel][input.Size() - available + i];
    int32_t auto_correlation[kMaxLpcOrder + 1];
    const int32_t sample_energy =
        CalculateAutoCorrelation(temp_signal, static_cast<int>(kVecLen), auto_correlation);
    // Without a running VAD the energy decides; with one, its verdict of no speech is enough, even
    // above the threshold.
    if ((!vad.running() && sample_energy < p.energy_update_threshold) ||
        (vad.running() && !vad.active_speech())) {
      // Digital silence has no spectrum to model. The return also ends the update for the channels
      // that follow.
      if (auto_correlation[0] <= 0) return;
      if (sample_energy < p.energy_update_threshold) {
        // Stays at least 1, since the growth in IncrementEnergyThreshold is proportional and would
        // not get 0 moving.
        p.energy_update_threshold = std::max(sample_energy, 1);
        p.low_energy_update_threshold = 0;
      }
      int16_t lpc_coefficients[kMaxLpcOrder + 1];
      int16_t reflection_coefficients[kMaxLpcOrder];
      // A result other than 1 leaves the saved model untouched, though the threshold may already
      // have been lowered above.
      if (TavixRtcSpl_LevinsonDurbin(auto_correlation, lpc_coefficients, reflection_coefficients,
                                     kMaxLpcOrder) != 1)
        return;
      int16_t filter_output[kResidualLength];
      // The last 64 samples. The 8 before them also lie in the array and serve as the filter's
      // history.
      const int16_t* residual_input = temp_signal + kVecLen - kResidualLength;
      TavixRtcSpl_FilterMAFastQ12(residual_input, filter_output, lpc_coefficients,
                                  kMaxLpcOrder + 1, kResidualLength);
      // A sum over 64 samples, whereas sample_energy is an average. The test below therefore asks
      // for a mean residual of at least a twentieth of the signal: for a sample_energy of 1000 the
      // sum must reach 3200, or 50 per sample.
      const int32_t residual_energy =
          TavixRtcSpl_DotProductWithScale(filter_output, filter_output, kResidualLength, 0);
      // Keep only flat-enough spectra: the residual is not much below the signal.
      if (static_cast<int64_t>(residual_energy) * 20 >= static_cast<int64_t>(sample_energy) * 64 &&
          sample_energy >= 1) {
        SaveParameters(channel, lpc_coefficients, temp_signal + kVecLen - kMaxLpcOrder,
                       sample_energy, residual_energy);
      }
    } else {
      // Reached just when no VAD is running, because a running one has either returned at the top
      // or taken the other branch.
      IncrementEnergyThreshold(channel, sample_energy);
    }
  }
}

int32_t BackgroundNoise::CalculateAutoCorrelation(const int16_t* signal, int length,
                                                  int32_t* auto_correlation) {
  const int16_t signal_max = TavixRtcSpl_MaxAbsValueW16(signal, length);
  // Scales down so that 256 squared peaks fit in 32 bits: a peak of 32767 has norm 1 and gives
  // scale 7, while a peak of 1000 has norm 11 and needs none.
  int correlation_scale =
      8 - TavixRtcSpl_NormW32(static_cast<int32_t>(signal_max) * signal_max);
  correlation_scale = std::max(0, correlation_scale);
  TavixRtcSpl_CrossCorrelation(auto_correlation, signal, signal, static_cast<int16_t>(length),
                               kMaxLpcOrder + 1, static_cast<int16_t>(correlation_scale), -1);
  // The two shifts add up to 8, a division by 256, so the result is an average for signals of
  // kVecLen samples.
  const int energy_sample_shift = 8 - correlation_scale;
  return auto_correlation[0] >> energy_sample_shift;
}

void BackgroundNoise::IncrementEnergyThreshold(size_t channel, int32_t sample_energy) {
  ChannelParameters& p = channel_parameters_[channel];
  // The threshold has 16 extra fraction bits in low_energy_update_threshold. It is multiplied in
  // pieces to stay within 32 bits, growing by 229/65536 per call: from 65536 it goes to 65765.
  int32_t temp_energy =
      (kThresholdIncrement * static_cast<int16_t>(p.low_energy_update_threshold)) >> 16;
  temp_energy += kThresholdIncrement * (p.energy_update_threshold & 0xFF);
  temp_energy += (kThresholdIncrement * ((p.energy_update_threshold >> 8) & 0xFF)) << 8;
  p.low_energy_update_threshold += temp_energy;
  p.energy_update_threshold += kThresholdIncrement * (p.energy_update_threshold >> 16);
  p.energy_update_threshold += p.low_energy_update_threshold >> 16;
  // The whole part was carried over just above; only the fraction stays.
  p.low_energy_update_threshold &= 0xFFFF;
  // The remembered peak fades by about 1/1024 per call, so one loud passage does not hold the
  // threshold up for good.
  p.max_energy -= p.max_energy >> 10;
  if (sample_energy > p.max_energy) p.max_energy = sample_energy;
  // Rounded division by 2^20: a peak of 10485760 puts the lower limit at 10.
  const int32_t floor = (p.max_energy + 524288) >> 20;
  if (floor > p.energy_update_threshold) p.energy_update_threshold = floor;
}

void BackgroundNoise::SaveParameters(size_t channel, const int16_t* lpc_coefficients,
                                     const int16_t* filter_state, int32_t sample_energy,
                                     int32_t residual_energy) {
  ChannelParameters& p = channel_parameters_[channel];
  std::memcpy(p.filter, lpc_coefficients, (kMaxLpcOrder + 1) * sizeof(int16_t));
  std::memcpy(p.filter_state, filter_state, kMaxLpcOrder * sizeof(int16_t));
  p.energy = std::max(sample_energy, 1);
  p.energy_update_threshold = p.energy;
  p.low_energy_update_threshold = 0;
  // One bit less than full normalisation keeps the root within int16_t. The shift must be even,
  // because the root halves it.
  int norm_shift = TavixRtcSpl_NormW32(residual_energy) - 1;
  if (norm_shift & 1) norm_shift -= 1;
  if (norm_shift >= 0)
    residual_energy = TavixRtcSpl_LShiftW32(residual_energy, norm_shift);
  else
    residual_energy >>= -norm_shift;
  p.scale = static_cast<int16_t>(TavixRtcSpl_SqrtFloor(residual_energy));
  // Undoes the halved shift; the 6 stands for the 64 residual samples, and 13 is a fixed part. A
  // residual of 3200 is shifted by 18, giving scale 28963 and scale_shift 25.
  p.scale_shift = static_cast<int16_t>(13 + ((6 + norm_shift) / 2));
  // One flag for the whole object, set as soon as any channel has a model.
  initialized_ = true;
}

}  // namespace TavixRTC
