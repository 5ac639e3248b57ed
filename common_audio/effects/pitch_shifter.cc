#include "common_audio/effects/pitch_shifter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "common_audio/audio_frame/audio_frame.h"
#include "common_audio/resampler/include/simple_resampler.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {

constexpr int kBufferSamples = 2048;
constexpr double kBypassDistance = 0.04;

bool NearOne(float factor) { return std::fabs(factor - 1.0) <= kBypassDistance; }

int TargetLength(float factor, int rate) {
  const double target = factor * rate * 0.01;
  return target >= INT_MAX ? INT_MAX : static_cast<int>(std::lround(target));
}

int BaseLength(int rate) { return (rate / 8000) * 60; }

}  // namespace

bool PitchShifter::IsValidFactor(float factor) {
  if (!std::isfinite(factor) || factor <= 0.0f) return false;
  const double hundredths = 100.0 * factor;
  return std::fabs(hundredths - std::round(hundredths)) < 0.001;
}

PitchShifter::PitchShifter(float factor, unsigned rate)
    : factor_(factor),
      rate_(static_cast<int>(rate)),
      modifier_(new TimeScaleModification()),
      resampler_(new PushResampler()) {
  type_ = kAudioEffectPitchShifter;
  if (!IsValidFactor(factor)) {
    Trace::Add(kTraceError, kTraceVoice, -1, "A wrong pitch shift factor is provided");
    return;
  }
  modifier_->set_sample_rate(rate_);
  bypassed_ = NearOne(factor_);
  Configure();
  initialized_ = true;
}

PitchShifter::~PitchShifter() = default;

// Target length and hops for the current factor and rate. A bypassed factor
// computes no hops (factor 1 has none).
void PitchShifter::Configure() {
  target_length_ = TargetLength(factor_, rate_);
  if (!bypassed_ && modifier_->TSM_ParasCalculation(BaseLength(rate_), factor_, false) != 0) {
    Trace::Add(kTraceError, kTraceVoice, -1,
               "Pitch shift factor %f cannot be used at %d Hz", static_cast<double>(factor_),
               rate_);
    bypassed_ = true;
  }
  SizeBuffers();
}

// The accumulation holds what waits below one target plus every hop one block
// can produce; the work buffer one hop or one resampled block. A bypassed
// shifter (near 1, or a factor the modifier refused, however large its
// target) keeps the fixed buffers: sized from the target, a pitch of 10^6
// asked for almost a gigabyte it would never use.
void PitchShifter::SizeBuffers() {
  const int hop = bypassed_ ? 0 : modifier_->max_output_hop();
  const int needed = bypassed_ ? 0 : target_length_ + 2 * hop + AudioFrame::kMaxFrameSamples;
  const size_t acc = static_cast<size_t>(std::max(kBufferSamples, needed));
  if (accumulation_.size() < acc) accumulation_.resize(acc, 0);
  const size_t work =
      static_cast<size_t>(std::max({kBufferSamples, hop, AudioFrame::kMaxFrameSamples}));
  if (work_.size() < work) work_.resize(work, 0);
}

int PitchShifter::Initialize() { return 0; }

int PitchShifter::ProcessAudio(short* samples, short count) {
  if (!initialized_ || bypassed_) return 0;
  if (samples == nullptr || count <= 0 || count > AudioFrame::kMaxFrameSamples) return -1;

  int n = 0;
  bool more = modifier_->TSM_Process(samples, count, work_.data(), n);
  for (;;) {
    // The modifier's hop never exceeds what was planned; should a caller's
    // block outgrow the buffer anyway, the oldest stretched audio gives way.
    if (fill_ + n > static_cast<int>(accumulation_.size())) {
      const int drop = fill_ + n - static_cast<int>(accumulation_.size());
      std::memmove(accumulation_.data(), accumulation_.data() + drop,
                   sizeof(int16_t) * (fill_ - drop));
      fill_ -= drop;
    }
    if (n > 0) std::memcpy(accumulation_.data() + fill_, work_.data(), sizeof(int16_t) * n);
    fill_ += n;
    if (!more) break;
    more = modifier_->TSM_Process(nullptr, 0, work_.data(), n);
  }

  if (fill_ >= target_length_) {
    const int produced = Simple_Resampler::ProcessResample(
        accumulation_.data(), target_length_, 1, target_length_ * 100, work_.data(), 0, 1,
        count * 100, *resampler_);
    if (produced < 0) return -1;
    fill_ -= target_length_;
    std::memmove(accumulation_.data(), accumulation_.data() + target_length_,
                 sizeof(int16_t) * fill_);
    std::memcpy(samples, work_.data(), sizeof(int16_t) * count);
  } else {
    std::memset(samples, 0, sizeof(int16_t) * count);
  }
  return 0;
}

int PitchShifter::ResetSampleRate(int rate) {
  if (rate == rate_) return true;
  rate_ = rate;
  modifier_->set_sample_rate(rate);
  if (initialized_) Configure();
  ResetState();
  return true;
}

int PitchShifter::ResetState() {
  std::fill(accumulation_.begin(), accumulation_.end(), 0);
  std::fill(work_.begin(), work_.end(), 0);
  return 0;
}

void PitchShifter::UpdateShiftRatio(float factor) {
  if (NearOne(factor)) {
    bypassed_ = true;
    return;
  }
  // A wrong factor changes nothing: clearing the bypass first would run a
  // factor of 1 that has no hops.
  if (!IsValidFactor(factor)) {
    Trace::Add(kTraceError, kTraceVoice, -1, "A wrong pitch shift factor is provided");
    return;
  }
  bypassed_ = false;
  factor_ = factor;
  modifier_->set_sample_rate(rate_);
  Configure();
  initialized_ = true;
}

}  // namespace TavixRTC
