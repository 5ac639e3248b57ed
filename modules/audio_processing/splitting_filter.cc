#include "modules/audio_processing/splitting_filter.h"

#include <algorithm>
#include <cmath>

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
  if (static_cast<int>(overload_gain_.size()) < channels)
    overload_gain_.resize(static_cast<size_t>(channels), 1.0f);
}

// The gain control limits the 0-8 kHz band at its own rate, before the merge:
// between those samples, and with the upper bands added, the merged block can
// still go beyond full scale. Such a block is scaled down here instead of
// clipping: backwards, each sample's gain is at most what keeps it below the
// ceiling and at most one 48th more than the next sample's (so the gain
// falls over up to a millisecond ahead of an over); forwards, it recovers
// towards 1 with a time constant of about 20 ms. A block without an over
// while the gain is at 1 is left exactly as it is.
void SplittingFilter::LimitOverload(float* x, int n, float* gain) {
  constexpr float kAttackPerSample = 1.0f / 48;
  constexpr float kRelease = 0.001f;
  float peak = 0.f;
  for (int i = 0; i < n; ++i) peak = std::max(peak, std::fabs(x[i]));
  if (*gain >= 1.0f && peak <= kOverloadCeiling) return;
  float ahead[480];
  float next = 1.0f;
  for (int i = n - 1; i >= 0; --i) {
    const float a = std::fabs(x[i]);
    const float need = a > kOverloadCeiling ? kOverloadCeiling / a : 1.0f;
    next = std::min(need, next + kAttackPerSample);
    ahead[i] = next;
  }
  float g = *gain;
  for (int i = 0; i < n; ++i) {
    g = std::min(ahead[i], g + (1.0f - g) * kRelease);
    x[i] *= g;
  }
  // Back at 1 within rounding: later blocks without an over pass untouched.
  *gain = g > 0.9999f ? 1.0f : g;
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

void SplittingFilter::MergeFrequencyBands(AudioBuffer* buffer, bool limit) {
  if (buffer->samples_per_channel() != 480) return;
  GrowTo(buffer->num_channels());
  const float* bands[3] = {bands_[0], bands_[1], bands_[2]};
  for (int ch = 0; ch < buffer->num_channels(); ++ch) {
    S16ToFloat(buffer->low_pass_split_data(ch), 160, bands_[0]);
    S16ToFloat(buffer->high_pass_split_data(ch), 160, bands_[1]);
    S16ToFloat(buffer->extra_pass_split_data(ch), 160, bands_[2]);
    banks_[ch]->Synthesis(bands, 160, scratch_);
    if (limit) LimitOverload(scratch_, 480, &overload_gain_[static_cast<size_t>(ch)]);
    FloatToS16(scratch_, 480, buffer->data(ch));
  }
}

}  // namespace TavixRTC
