#include "modules/audio_processing/pitch_smoother.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/include/audio_processing.h"

namespace TavixRTC {

namespace {

constexpr int kSpeakerphoneRouting = 3;
constexpr int32_t kNearendHoldBlocks = 10;
constexpr float kGainFloor = 0.1f;
constexpr float kHeldProbability = 0.8f;

int16_t RoundToInt16(float value) {
  const float rounded = std::round(value);  // half away from zero
  if (rounded >= 32767.0f) return 32767;
  if (rounded <= -32768.0f) return -32768;
  return static_cast<int16_t>(rounded);
}

}  // namespace

PitchSmoother::PitchSmoother(const AudioProcessing* apm) : apm_(apm) { Initialize(); }

int PitchSmoother::ProcessStream(AudioBuffer* audio, float p, bool aec_enabled,
                                 bool nearend_signal) {
  if (!aec_enabled || !enabled_ || apm_ == nullptr ||
      static_cast<int>(apm_->get_routing_mode()) != kSpeakerphoneRouting)
    return 0;

  const int n = audio->samples_per_channel();
  const float previous = previous_voice_probability_;
  previous_voice_probability_ = p;
  const int16_t* first = audio->data(0);
  float sum = 0.0f;
  for (int i = 0; i < n; ++i) sum += static_cast<float>(std::abs(first[i]));
  const bool rising = p > previous && sum > 0.08f * static_cast<float>(n);

  if (!previous_nearend_ && nearend_signal) hold_count_ = kNearendHoldBlocks;
  const int32_t count = hold_count_;
  previous_nearend_ = nearend_signal;
  // Stops at -1: counting on for ever would wrap after 2^31 blocks and turn
  // into a hold again.
  hold_count_ = std::max<int32_t>(count - 1, -1);

  if (count > 1 || (rising && p > 0.1f)) p = std::max(p, kHeldProbability);

  // One gain per sample position, applied to every channel alike so that a
  // stereo image does not tilt towards the other channels.
  float k = 0.0001f;
  for (int i = 0; i < n; ++i) {
    if (p > gain_) {
      gain_ = 0.8f * gain_ + 0.2f * p;
    } else {
      k *= 1.0f - p;
      gain_ = (1.0f - k) * gain_ + k * p;
    }
    gain_ = std::max(gain_, kGainFloor);
    for (int c = 0; c < audio->num_channels(); ++c) {
      int16_t* x = audio->data(c);
      x[i] = RoundToInt16(static_cast<float>(x[i]) * gain_);
    }
  }
  return 0;
}

}  // namespace TavixRTC
