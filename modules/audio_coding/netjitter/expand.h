// Packet-loss concealment: one pitch period at a time synthesised from the
// recent history, voiced and unvoiced parts mixed, faded over successive calls.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "modules/audio_coding/netjitter/audio_multi_vector.h"

namespace TavixRTC {

class BackgroundNoise;
class RandomVector;
class SyncBuffer;

class Expand {
 public:
  Expand(BackgroundNoise* background_noise, SyncBuffer* sync_buffer, RandomVector* random_vector,
         int fs, size_t num_channels);
  virtual ~Expand();
  Expand(const Expand&) = delete;
  Expand& operator=(const Expand&) = delete;

  virtual void Reset();
  virtual int Process(AudioMultiVector* output);
  virtual void SetParametersForNormalAfterExpand();
  virtual void SetParametersForMergeAfterExpand();
  virtual size_t overlap_length() const { return overlap_length_; }

  bool TooManyExpands() const { return consecutive_expands_ > 199; }
  size_t max_lag() const { return max_lag_; }
  int16_t MuteFactor(size_t channel) const { return channel_parameters_[channel].mute_factor; }
  int16_t MuteSlope(size_t channel) const { return channel_parameters_[channel].mute_slope; }
  int consecutive_expands() const { return consecutive_expands_; }
  size_t Channels() const { return num_channels_; }
  int32_t next_packet_distance() const { return next_packet_distance_; }
  void set_next_packet_distance(int32_t distance) { next_packet_distance_ = distance; }

  // 54 correlation values of the history in the 4 kHz domain.
  int Correlation(const int16_t* input, size_t input_length, int16_t* output,
                  int16_t* output_scale) const;

 protected:
  static constexpr size_t kMaxSampleRateMultiple = 6;
  // Longest lag plus overlap at any rate, with room to spare.
  static constexpr size_t kScratchLength = 1024;

  void GenerateRandomVector(int seed_increment, size_t length, int16_t* random_vector);
  void GenerateBackgroundNoise(const int16_t* random_vector, size_t channel, int16_t mute_slope,
                               bool too_many_expands, size_t num_noise_samples,
                               int16_t* buffer);
  void AnalyzeSignal(int16_t* random_vector);
  void UpdateLagIndex();
  void InitializeForAnExpandPeriod();

  struct ChannelParameters {
    ChannelParameters();
    int16_t mute_factor;
    int16_t ar_filter[7];
    int16_t ar_filter_state[6];
    int16_t ar_gain;
    int16_t ar_gain_scale;
    int16_t voice_mix_factor;
    int16_t current_voice_mix_factor;
    AudioVector expand_vector0;
    AudioVector expand_vector1;
    bool onset;
    int16_t mute_slope;
  };

  RandomVector* random_vector_;
  SyncBuffer* sync_buffer_;
  bool first_expand_;
  const int fs_hz_;
  const size_t num_channels_;
  int consecutive_expands_;
  BackgroundNoise* background_noise_;
  const size_t overlap_length_;
  size_t max_lag_;
  size_t expand_lags_[3];
  int lag_index_direction_;
  int current_lag_index_;
  bool stop_muting_;
  int32_t next_packet_distance_;
  ChannelParameters* channel_parameters_;
};

class ExpandFactory {
 public:
  ExpandFactory() {}
  virtual ~ExpandFactory() {}
  virtual Expand* Create(BackgroundNoise* background_noise, SyncBuffer* sync_buffer,
                         RandomVector* random_vector, int fs, size_t num_channels) const;
};

}  // namespace TavixRTC
