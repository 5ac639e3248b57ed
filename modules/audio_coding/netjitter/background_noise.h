// A per-channel model of the stationary noise under the received audio.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "modules/audio_coding/netjitter/audio_multi_vector.h"

namespace TavixRTC {

class PostDecodeVad;

// Call Update with decoded audio to train the model, then read it per channel through the
// accessors. Until initialized() is true these return the defaults from Reset. Channel indexes are
// not checked.
class BackgroundNoise {
 public:
  enum BackgroundNoiseMode { kBgnOn = 0, kBgnFade = 1, kBgnOff = 2 };
  static constexpr int kMaxLpcOrder = 8;
  // Tied to the total shift of 8 in CalculateAutoCorrelation; changing one requires changing the
  // other.
  static constexpr size_t kVecLen = 256;
  // Likewise tied to the 6 in SaveParameters, as 64 is 2^6.
  static constexpr int kResidualLength = 64;
  // Growth per rejected block in 1/65536 units, about 0.35 percent.
  static constexpr int32_t kThresholdIncrement = 229;

  explicit BackgroundNoise(size_t num_channels);
  virtual ~BackgroundNoise() {}

  void Reset();
  void Update(const AudioMultiVector& input, const PostDecodeVad& vad, int unused = 0);

  int32_t Energy(size_t channel) const { return channel_parameters_[channel].energy; }
  void SetMuteFactor(size_t channel, int16_t value) { channel_parameters_[channel].mute_factor = value; }
  int16_t MuteFactor(size_t channel) const { return channel_parameters_[channel].mute_factor; }
  const int16_t* Filter(size_t channel) const { return channel_parameters_[channel].filter; }
  const int16_t* FilterState(size_t channel) const { return channel_parameters_[channel].filter_state; }
  void SetFilterState(size_t channel, const int16_t* input, size_t length);
  // Meaningful just together with ScaleShift: the gain is the scale shifted right by that amount.
  int16_t Scale(size_t channel) const { return channel_parameters_[channel].scale; }
  int16_t ScaleShift(size_t channel) const { return channel_parameters_[channel].scale_shift; }
  int32_t EnergyUpdateThreshold(size_t channel) const {
    return channel_parameters_[channel].energy_update_threshold;
  }
  bool initialized() const { return initialized_; }
  int mode() const { return mode_; }
  // Stores the mode for callers to read; Update behaves the same in each mode.
  void set_mode(int mode) { mode_ = mode; }

  // Average sample energy of |signal|; fills 9 auto-correlation lags, reading
  // the 8 samples before |signal| as zeros.
  static int32_t CalculateAutoCorrelation(const int16_t* signal, int length,
                                          int32_t* auto_correlation);
  void IncrementEnergyThreshold(size_t channel, int32_t sample_energy);

 private:
  struct ChannelParameters {
    ChannelParameters() { Reset(); }
    void Reset();
    int32_t energy;
    int32_t max_energy;
    int32_t energy_update_threshold;
    // Fraction of the threshold above, in 1/65536 units, so small thresholds can grow too.
    int32_t low_energy_update_threshold;
    // The last 8 input samples of the saved block, unless SetFilterState replaced them.
    int16_t filter_state[kMaxLpcOrder];
    // Q12 coefficients, the leading one included, hence one entry more than the order.
    int16_t filter[kMaxLpcOrder + 1];
    int16_t mute_factor;
    int16_t scale;
    int16_t scale_shift;
  };

  void SaveParameters(size_t channel, const int16_t* lpc_coefficients,
                      const int16_t* filter_state, int32_t sample_energy,
                      int32_t residual_energy);

  size_t num_channels_;
  std::vector<ChannelParameters> channel_parameters_;
  bool initialized_;
  int mode_;
};

}  // namespace TavixRTC
