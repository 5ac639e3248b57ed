#include "modules/audio_processing/level_estimator_impl.h"

#include <algorithm>
#include <cmath>

#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/audio_processing_impl.h"
#include "modules/audio_processing/level.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {

LevelEstimatorImpl::LevelEstimatorImpl(const AudioProcessingImpl* apm) : ProcessingComponent(apm) {}

LevelEstimatorImpl::~LevelEstimatorImpl() {}

uint8_t LevelEstimatorImpl::BlockEnergy(const int16_t* samples, int n) {
  uint32_t sum = 0;
  for (int i = 0; i < n; ++i) sum += static_cast<uint32_t>(samples[i] * samples[i]) >> 8;
  if (sum == 0) return 0;
  const double value = 40.0 * std::log10(static_cast<double>(sum)) - 120.0;
  return static_cast<uint8_t>(std::min(255.0, std::max(0.0, value)));
}

int LevelEstimatorImpl::ProcessStream(AudioBuffer* audio, bool voice) {
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  multiplier_.ProcessAudioBuffer(audio);
  energy_.store(BlockEnergy(audio->data(0), audio->samples_per_channel()));
  Level* meter = static_cast<Level*>(handle(0));
  if (audio->is_muted()) {
    meter->AddSamples(audio->samples_per_channel());
  } else {
    meter->Process(audio->data(0), audio->samples_per_channel(), voice);
  }
  return AudioProcessing::kNoError;
}

int LevelEstimatorImpl::Enable(bool enable) {
  CriticalSectionScoped lock(apm_->crit());
  return EnableComponent(enable);
}

bool LevelEstimatorImpl::is_enabled() const {
  return is_component_enabled();
}

int LevelEstimatorImpl::RMS() {
  if (!is_component_enabled()) return AudioProcessing::kNotEnabledError;
  return static_cast<Level*>(handle(0))->RMS();
}

int LevelEstimatorImpl::SaturateCount() {
  if (!is_component_enabled()) return AudioProcessing::kNotEnabledError;
  return static_cast<Level*>(handle(0))->saturation_count();
}

int LevelEstimatorImpl::Energy() {
  return energy_.load();
}

int LevelEstimatorImpl::SetRecordSignalMultiplier(int percent) {
  const int clamped = std::min(std::max(percent, 0), 400);
  const float gain = std::min(std::max(clamped / 100.f, 0.f), 4.f);
  multiplier_.set_gain(gain);
  return AudioProcessing::kNoError;
}

int LevelEstimatorImpl::GetRecordSignalMultiplier() {
  return static_cast<int>(multiplier_.gain() * 100.f);
}

void* LevelEstimatorImpl::CreateHandle() const {
  return new Level();
}

int LevelEstimatorImpl::InitializeHandle(void* handle) const {
  static_cast<Level*>(handle)->Reset();
  return AudioProcessing::kNoError;
}

int LevelEstimatorImpl::ConfigureHandle(void* /*handle*/) const {
  return AudioProcessing::kNoError;
}

int LevelEstimatorImpl::DestroyHandle(void* handle) const {
  delete static_cast<Level*>(handle);
  return AudioProcessing::kNoError;
}

int LevelEstimatorImpl::num_handles_required() const {
  return 1;
}

int LevelEstimatorImpl::GetHandleError(void* /*handle*/) const {
  return AudioProcessing::kUnspecifiedError;
}

}  // namespace TavixRTC
