/*
 * Keeps a set of opaque handles in step with the enabled state. Enabling runs Initialize, which
 * creates missing handles, initialises the required ones and ends in Configure; disabling only
 * clears flags and keeps the handles for reuse. Subclass hooks do the work on each handle and
 * supply its error code.
 */
#include "modules/audio_processing/processing_component.h"

#include "modules/audio_processing/include/audio_processing.h"

namespace TavixRTC {

ProcessingComponent::ProcessingComponent() : apm_(nullptr) {}

ProcessingComponent::ProcessingComponent(const AudioProcessingImpl* apm) : apm_(apm) {}

// Frees no handles: the derived part with DestroyHandle is already gone here, so Destroy has to be
// called earlier.
ProcessingComponent::~ProcessingComponent() {}

int ProcessingComponent::Destroy() {
  while (!handles_.empty()) {
    if (handles_.back() != nullptr) DestroyHandle(handles_.back());
    handles_.pop_back();
  }
  initialized_ = false;
  return AudioProcessing::kNoError;
}

int ProcessingComponent::EnableComponent(bool enable) {
  if (enable && !enabled_) {
    enabled_ = enable;  // Initialize only makes handles while enabled.
    const int err = Initialize();
    if (err != AudioProcessing::kNoError) {
      enabled_ = false;
      return err;
    }
    component_enabled_ = enabled_;
    return AudioProcessing::kNoError;
  }
  enabled_ = enable;
  component_enabled_ = enable;
  return AudioProcessing::kNoError;
}

int ProcessingComponent::Initialize() {
  if (!enabled_) return AudioProcessing::kNoError;
  const int required = num_handles_required();
  handles_required_ = required;
  // Only grows: going from two required handles to one keeps the second allocated but outside
  // num_handles_, until Destroy.
  if (static_cast<int>(handles_.size()) < required) handles_.resize(required, nullptr);
  for (int i = 0; i < required; i++) {
    if (handles_[i] == nullptr) {
      handles_[i] = CreateHandle();
      if (handles_[i] == nullptr) return AudioProcessing::kCreationFailedError;
    }
    if (InitializeHandle(handles_[i]) != AudioProcessing::kNoError)
      return GetHandleError(handles_[i]);
  }
  initialized_ = true;
  num_handles_ = required;
  return Configure();
}

int ProcessingComponent::Configure() {
  // Makes configuring before initialisation a harmless no-op, since Initialize configures at its
  // end.
  if (!initialized_ || num_handles_ < 1) return AudioProcessing::kNoError;
  for (int i = 0; i < num_handles_; i++) {
    if (ConfigureHandle(handles_[i]) != AudioProcessing::kNoError)
      return GetHandleError(handles_[i]);
  }
  return AudioProcessing::kNoError;
}

}  // namespace TavixRTC
