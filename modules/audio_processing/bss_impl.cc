/*
 * Connects the two-microphone separator to the capture path: settings are forwarded to its single
 * handle under the module's lock, and each two-channel frame is replaced by the separated talker
 * on both channels. The handle functions at the end are the hooks through which the base class
 * creates, initialises and frees separator instances. ProcessCaptureAudio takes no lock itself, so
 * its caller must already keep the setters out.
 */
#include "modules/audio_processing/bss_impl.h"

#include <cstring>

#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/audio_processing_impl.h"
#include "modules/audio_processing/bss/bss.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {

namespace {
// Must equal kFrame in the separator, which reads and writes that many samples without being told
// a length.
constexpr int kSeparatorFrame = 160;
constexpr float kInterferenceBelow = 0.3f;
}  // namespace

BssImpl::BssImpl(const AudioProcessingImpl* apm) : ProcessingComponent(apm) {}

// Done here and not left to the base destructor, where virtual calls no longer reach this class's
// DestroyHandle.
BssImpl::~BssImpl() { Destroy(); }

int BssImpl::Enable(bool enable) {
  CriticalSectionScoped lock(apm_->crit());
  return EnableComponent(enable);
}

bool BssImpl::is_enabled() const { return is_component_enabled(); }

int BssImpl::set_target_angle(float degrees) {
  CriticalSectionScoped lock(apm_->crit());
  // While disabled, the value is dropped yet reported as success, and it is not stored for later.
  // Callers must enable the component first and set the angle afterwards; the spacing and tracking
  // setters behave the same way.
  if (!is_component_enabled() || num_handles() < 1) return AudioProcessing::kNoError;
  return TavixRtcBss_Set_TargetDirection(handle(0), degrees);
}

int BssImpl::set_microphone_spacing(float cm) {
  CriticalSectionScoped lock(apm_->crit());
  if (!is_component_enabled() || num_handles() < 1) return AudioProcessing::kNoError;
  return TavixRtcBss_Set_MicSpacing(handle(0), cm);
}

int BssImpl::set_doa_tracking(bool enable) {
  CriticalSectionScoped lock(apm_->crit());
  if (!is_component_enabled() || num_handles() < 1) return AudioProcessing::kNoError;
  return TavixRtcBss_Set_DoaTracking(handle(0), enable ? 1 : 0);
}

int BssImpl::set_level(int level) {
  CriticalSectionScoped lock(apm_->crit());
  if (level == -1) return AudioProcessing::kBadParameterError;
  level_ = level;
  return Configure();
}

bool BssImpl::is_interference_signal() const {
  // Without an instance (disabled) nothing is known to be interference.
  if (!is_component_enabled() || num_handles() < 1) return false;
  // The probability starts at 1 after initialisation, so a fresh instance does not report
  // interference.
  return TavixRtcBss_GetTargetSignalProb(handle(0)) < kInterferenceBelow;
}

int BssImpl::ProcessCaptureAudio(AudioBuffer* audio) {
  if (!is_component_enabled() || audio->num_channels() != 2 || num_handles() < 1)
    return AudioProcessing::kNoError;
  // The separator works on 160-sample bands: at an 8 kHz module rate the audio
  // passes as it is.
  if (audio->samples_per_split_channel() != kSeparatorFrame) return AudioProcessing::kNoError;
  int16_t* low0 = audio->low_pass_split_data(0);
  int16_t* low1 = audio->low_pass_split_data(1);
  int16_t* high0 = audio->high_pass_split_data(0);
  int16_t* high1 = audio->high_pass_split_data(1);
  // Input and output share low0, which works because the separator copies its input before
  // writing.
  if (TavixRtcBss_Process(handle(0), low0, high0, low1, high1, low0, high0) != 0)
    return GetHandleError(handle(0));
  // The separator yields one signal, so channel 1 becomes a copy of channel 0.
  std::memcpy(low1, low0, sizeof(int16_t) * kSeparatorFrame);
  // The separator does not alter the high band, so both channels end up with microphone 0's
  // original one.
  if (high0 != nullptr && high1 != nullptr) std::memcpy(high1, high0, sizeof(int16_t) * kSeparatorFrame);
  return AudioProcessing::kNoError;
}

void* BssImpl::CreateHandle() const {
  void* handle = nullptr;
  if (TavixRtcBss_Create(&handle) != 0) return nullptr;
  return handle;
}

int BssImpl::InitializeHandle(void* handle) const {
  // Initialising also restores the separator's default angle, spacing and tracking mode.
  return TavixRtcBss_Init(handle, apm_->sample_rate_hz()) == 0 ? AudioProcessing::kNoError
                                                               : AudioProcessing::kUnspecifiedError;
}

int BssImpl::ConfigureHandle(void*) const { return AudioProcessing::kNoError; }

int BssImpl::DestroyHandle(void* handle) const {
  TavixRtcBss_Free(handle);
  return AudioProcessing::kNoError;
}

int BssImpl::GetHandleError(void*) const { return AudioProcessing::kUnspecifiedError; }

}  // namespace TavixRTC
