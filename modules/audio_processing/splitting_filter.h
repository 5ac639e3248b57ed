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
  // block length is left alone.
  void SplitIntoFrequencyBands(AudioBuffer* buffer);
  void MergeFrequencyBands(AudioBuffer* buffer);

  size_t num_banks() const { return banks_.size(); }

 private:
  void GrowTo(int channels);

  float scratch_[480];
  float bands_[3][160];
  std::vector<std::unique_ptr<ThreeBandFilterBank>> banks_;
};

}  // namespace TavixRTC
