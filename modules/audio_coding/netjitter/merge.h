// Joins decoded audio onto a concealment that is still sounding.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "modules/audio_coding/netjitter/audio_multi_vector.h"

namespace TavixRTC {

class Expand;
class SyncBuffer;

class Merge {
 public:
  Merge(int fs_hz, size_t num_channels, Expand* expand, SyncBuffer* sync_buffer);
  virtual ~Merge() {}

  // Returns the new samples per channel beyond those taken back from the sync buffer.
  virtual int Process(int16_t* input, size_t input_length, int16_t* external_mute_factor_array,
                      AudioMultiVector* output);
  virtual int RequiredFutureSamples() const;

 private:
  static constexpr int kMaxCorrelationLength = 60;
  static constexpr int kExpandDownsampLength = 100;
  static constexpr int kInputDownsampLength = 40;

  int GetExpandedSignal(int* old_length, int* expand_period);
  int16_t SignalScaling(const int16_t* input, size_t input_length,
                        const int16_t* expanded_signal, int16_t* expanded_max,
                        int16_t* input_max) const;
  void Downsample(const int16_t* input, size_t input_length, const int16_t* expanded_signal,
                  size_t expanded_length);
  int CorrelateAndPeakSearch(int16_t expanded_max, int16_t input_max, int start_position,
                             int input_length, int expand_period) const;
  // Repeats the last expansion period until the expanded signal holds |length|.
  void ExtendExpanded(size_t length);

  const int fs_hz_;
  const size_t num_channels_;
  const int fs_mult_;
  const int timestamps_per_call_;
  Expand* expand_;
  SyncBuffer* sync_buffer_;
  int16_t expanded_downsampled_[kExpandDownsampLength];
  int16_t input_downsampled_[kInputDownsampLength];
  AudioMultiVector expanded_;
  AudioMultiVector expand_period_;
};

}  // namespace TavixRTC
