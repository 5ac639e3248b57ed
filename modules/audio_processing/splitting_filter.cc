#include "modules/audio_processing/splitting_filter.h"

#include "common_audio/include/audio_util.h"
#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_processing/audio_buffer.h"

namespace TavixRTC {

SplittingFilter::SplittingFilter(int channels) {
  GrowTo(channels);
}

SplittingFilter::~SplittingFilter() {}

void SplittingFilter::GrowTo(int channels) {
  while (static_cast<int>(banks_.size()) < channels)
    banks_.emplace_back(new ThreeBandFilterBank(480));
}

void SplittingFilter::SplittingFilterAnalysis(const int16_t* in, int16_t* low, int16_t* high,
                                              int32_t* state1, int32_t* state2) {
  TavixRtcSpl_AnalysisQMF(in, low, high, state1, state2);
}

void SplittingFilter::SplittingFilterSynthesis(const int16_t* low, const int16_t* high,
                                               int16_t* out, int32_t* state1, int32_t* state2) {
  TavixRtcSpl_SynthesisQMF(low, high, out, state1, state2);
}

void SplittingFilter::SplitIntoFrequencyBands(AudioBuffer* buffer) {
  if (buffer->samples_per_channel() != 480) return;
  GrowTo(buffer->num_channels());
  float* bands[3] = {bands_[0], bands_[1], bands_[2]};
  for (int ch = 0; ch < buffer->num_channels(); ++ch) {
    S16ToFloat(buffer->data(ch), 480, scratch_);
    banks_[ch]->Analysis(scratch_, 480, bands);
    FloatToS16(bands_[0], 160, buffer->low_pass_split_data(ch));
    FloatToS16(bands_[1], 160, buffer->high_pass_split_data(ch));
    FloatToS16(bands_[2], 160, buffer->extra_pass_split_data(ch));
  }
}

void SplittingFilter::MergeFrequencyBands(AudioBuffer* buffer) {
  if (buffer->samples_per_channel() != 480) return;
  GrowTo(buffer->num_channels());
  const float* bands[3] = {bands_[0], bands_[1], bands_[2]};
  for (int ch = 0; ch < buffer->num_channels(); ++ch) {
    S16ToFloat(buffer->low_pass_split_data(ch), 160, bands_[0]);
    S16ToFloat(buffer->high_pass_split_data(ch), 160, bands_[1]);
    S16ToFloat(buffer->extra_pass_split_data(ch), 160, bands_[2]);
    banks_[ch]->Synthesis(bands, 160, scratch_);
    FloatToS16(scratch_, 480, buffer->data(ch));
  }
}

}  // namespace TavixRTC
