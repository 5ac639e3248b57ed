// Band splitting of the module's blocks: 32 kHz into two 16 kHz-rate bands
// (quadrature mirror filters), 48 kHz into three (the three-band bank).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/audio_processing/three_band_filter_bank.h"

namespace TavixRTC {

class AudioBuffer;

class SplittingFilter {
 public:
  explicit SplittingFilter(int channels);
  ~SplittingFilter();

  // One channel of 320 samples into 160 low-band and 160 high-band samples,
  // and back.
  static void SplittingFilterAnalysis(const int16_t* in, int16_t* low, int16_t* high,
                                      int32_t* state1, int32_t* state2);
  static void SplittingFilterSynthesis(const int16_t* low, const int16_t* high, int16_t* out,
                                       int32_t* state1, int32_t* state2);

  // Three-band split and merge of a 480-sample buffer; a buffer of another
  // block length is left alone. With |limit|, the merged block is kept below
  // full scale (see LimitOverload).
  void SplitIntoFrequencyBands(AudioBuffer* buffer);
  void MergeFrequencyBands(AudioBuffer* buffer, bool limit = false);

  // Highest magnitude a limited merge lets through, of full scale 1 (32000
  // in 16 bits).
  static constexpr float kOverloadCeiling = 32000.0f / 32768.0f;

  size_t num_banks() const { return banks_.size(); }

 private:
  void GrowTo(int channels);
  // Scales |n| merged samples so that none exceeds the ceiling: the gain
  // falls ahead of each over within the block and recovers afterwards.
  static void LimitOverload(float* samples, int n, float* gain);

  float scratch_[480];
  // Per channel: the overload gain at the end of the last merged block.
  std::vector<float> overload_gain_;
  float bands_[3][160];
  std::vector<std::unique_ptr<ThreeBandFilterBank>> banks_;
};

}  // namespace TavixRTC
