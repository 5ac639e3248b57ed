/*
 * Drives the mobile echo controller, the alternative to the full echo canceller, with one instance
 * for each output and render channel pair. ProcessRenderAudio buffers the played block in the
 * instances, and ProcessCaptureAudio then works on the captured block in place and records an echo
 * state. Settings are kept in members under the module lock and reach the instances through
 * ConfigureHandle, while a stored echo path is loaded by InitializeHandle. Library failures are
 * turned into module error codes by MapError.
 */
#include "modules/audio_processing/echo_control_mobile_impl.h"

#include <cstring>

#include "modules/audio_processing/aecm/echo_control_mobile.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/audio_processing_impl.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {
namespace {

// Translates the controller's own codes, so callers of the module see only AudioProcessing values;
// a code not listed becomes kUnspecifiedError.
int MapError(int err) {
  switch (err) {
    case AECM_UNSUPPORTED_FUNCTION_ERROR:
      return AudioProcessing::kUnsupportedComponentError;
    case AECM_NULL_POINTER_ERROR:
      return AudioProcessing::kNullPointerError;
    case AECM_BAD_PARAMETER_ERROR:
      return AudioProcessing::kBadParameterError;
    case AECM_BAD_PARAMETER_WARNING:
      return AudioProcessing::kBadStreamParameterWarning;
    default:
      return AudioProcessing::kUnspecifiedError;
  }
}

}  // namespace

// SetEchoPath and GetEchoPath accept exactly this size, so callers should size their buffers with
// it.
size_t EchoControlMobile::echo_path_size_bytes() {
  return TavixRtcAecm_echo_path_size_bytes();
}

EchoControlMobileImpl::EchoControlMobileImpl(const AudioProcessingImpl* apm)
    : ProcessingComponent(apm) {}

EchoControlMobileImpl::~EchoControlMobileImpl() {}

bool EchoControlMobileImpl::split_bands() const {
  // At 48 kHz the render path keeps the module rate while its block is split
  // into bands like the capture block: both hand the controller the low and
  // the middle band, as at 32 kHz.
  const int rate = apm_->sample_rate_hz();
  return rate == 32000 || rate == 48000;
}

int EchoControlMobileImpl::ProcessRenderAudio(const AudioBuffer* audio, int dump) {
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  if (apm_->num_output_channels() < 1) return AudioProcessing::kNoError;
  const bool split = split_bands();
  int handle_index = 0;
  for (int i = 0; i < apm_->num_output_channels(); i++) {
    for (int j = 0; j < audio->num_channels(); j++) {
      if (handle_index >= num_handles()) return AudioProcessing::kNoHandleError;
      void* my_handle = handle(handle_index);
      // Without split bands the full-band block is passed with a null upper band; with them, the
      // lower and upper halves are passed separately.
      const int16_t* lower = split ? audio->low_pass_split_data(j) : audio->data(j);
      const int16_t* upper = split ? audio->high_pass_split_data(j) : nullptr;
      const int err = TavixRtcAecm_BufferFarend(
          my_handle, lower, static_cast<int16_t>(audio->samples_per_split_channel()), upper, dump);
      if (err != AudioProcessing::kNoError) return GetHandleError(my_handle);
      // Counts output channel first, then render channel, as the capture loop does, so each
      // instance keeps the same pair on both paths.
      handle_index++;
    }
  }
  return AudioProcessing::kNoError;
}

int EchoControlMobileImpl::ProcessCaptureAudio(AudioBuffer* audio, int dump) {
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  if (!apm_->was_stream_delay_set()) return AudioProcessing::kStreamParameterNotSetError;
  // Cleared only after the checks above: a block refused for want of a stream delay leaves the
  // last echo state readable.
  echo_state_.store(0);
  const bool split = apm_->sample_rate_hz() == 32000;
  int handle_index = 0;
  for (int i = 0; i < audio->num_channels(); i++) {
    // The same pointer serves as input and output, so with several render channels each instance
    // works on the result of the one before.
    int16_t* near = audio->low_pass_split_data(i);
    int16_t* upper = split ? audio->high_pass_split_data(i) : nullptr;
    for (int j = 0; j < apm_->num_reverse_channels(); j++) {
      if (handle_index >= num_handles()) return AudioProcessing::kNoHandleError;
      void* my_handle = handle(handle_index);
      const int err = TavixRtcAecm_Process(
          my_handle, near, nullptr, near, static_cast<int16_t>(audio->samples_per_split_channel()),
          static_cast<int16_t>(apm_->stream_delay_ms()), upper, upper, dump);
      if (err != AudioProcessing::kNoError) return GetHandleError(my_handle);
      int status = 0;
      if (TavixRtcAecm_get_echo_status(my_handle, &status) != 0) return GetHandleError(my_handle);
      echo_state_.store(static_cast<int16_t>(status));
      handle_index++;
    }
  }
  return AudioProcessing::kNoError;
}

int EchoControlMobileImpl::ProcessRenderFrame(AudioFrame* /*frame*/) {
  return AudioProcessing::kNoError;
}

int EchoControlMobileImpl::Enable(bool enable) {
  CriticalSectionScoped lock(apm_->crit());
  // The two echo controllers exclude each other.
  if (enable && apm_->echo_cancellation()->is_enabled()) return AudioProcessing::kBadParameterError;
  return EnableComponent(enable);
}

bool EchoControlMobileImpl::is_enabled() const {
  return is_component_enabled();
}

int EchoControlMobileImpl::set_routing_mode(RoutingMode mode) {
  CriticalSectionScoped lock(apm_->crit());
  const int value = static_cast<int>(mode);
  // Five modes, 0 to 4, are accepted; another value is refused before the store, so the current
  // mode stays.
  if (value < 0 || value > 4) return AudioProcessing::kBadParameterError;
  routing_mode_ = mode;
  return Configure();
}

int EchoControlMobileImpl::enable_comfort_noise(bool enable) {
  CriticalSectionScoped lock(apm_->crit());
  comfort_noise_enabled_ = enable;
  return Configure();
}

bool EchoControlMobileImpl::is_comfort_noise_enabled() const {
  return comfort_noise_enabled_;
}

int EchoControlMobileImpl::set_magic_id(DeviceIndex id) {
  CriticalSectionScoped lock(apm_->crit());
  magic_id_ = id;
  return Configure();
}

int EchoControlMobileImpl::echo_state() const {
  return echo_state_.load();
}

int EchoControlMobileImpl::db_suppressed() const {
  // Initialize frees and remakes the instances on another thread.
  CriticalSectionScoped lock(apm_->crit());
  // With no instance there is nothing to ask, and 0 is returned. Otherwise the first instance
  // answers for all channel pairs.
  if (num_handles() < 1) return 0;
  return TavixRtcAecm_get_db_suppressed(handle(0));
}

int EchoControlMobileImpl::SetEchoPath(const void* echo_path, size_t size_bytes) {
  CriticalSectionScoped lock(apm_->crit());
  if (echo_path == nullptr) return AudioProcessing::kNullPointerError;
  if (size_bytes != echo_path_size_bytes()) return AudioProcessing::kBadParameterError;
  // The size was just checked against a fixed value, so a buffer from an earlier call always fits
  // and is reused.
  if (!external_echo_path_) external_echo_path_.reset(new unsigned char[size_bytes]);
  std::memcpy(external_echo_path_.get(), echo_path, size_bytes);
  // InitializeHandle is what loads the path, so a restart is needed to apply it. The copy is kept,
  // and later restarts load it again in place of what an instance has adapted to since.
  return Initialize();
}

int EchoControlMobileImpl::GetEchoPath(void* echo_path, size_t size_bytes) const {
  CriticalSectionScoped lock(apm_->crit());
  if (echo_path == nullptr) return AudioProcessing::kNullPointerError;
  if (size_bytes != echo_path_size_bytes()) return AudioProcessing::kBadParameterError;
  // Unlike SetEchoPath, which can store a path ahead of time, reading needs a running instance;
  // the path comes from the first one.
  if (!is_component_enabled()) return AudioProcessing::kNotEnabledError;
  if (num_handles() < 1) return AudioProcessing::kNoHandleError;
  void* my_handle = handle(0);
  if (TavixRtcAecm_GetEchoPath(my_handle, echo_path, size_bytes) != 0)
    return GetHandleError(my_handle);
  return AudioProcessing::kNoError;
}

int EchoControlMobileImpl::Initialize() {
  const int err = ProcessingComponent::Initialize();
  if (err != AudioProcessing::kNoError) return err;
  return AudioProcessing::kNoError;
}

void* EchoControlMobileImpl::CreateHandle() const {
  void* handle = nullptr;
  // Failure is reported as a null handle.
  if (TavixRtcAecm_Create(&handle) != 0) return nullptr;
  return handle;
}

int EchoControlMobileImpl::DestroyHandle(void* handle) const {
  return TavixRtcAecm_Free(handle);
}

int EchoControlMobileImpl::InitializeHandle(void* handle) const {
  // The error code is kept in the instance, so it is read at once, before another call on this
  // handle.
  if (TavixRtcAecm_Init(handle, apm_->sample_rate_hz()) != 0) return GetHandleError(handle);
  // The stored path goes in after a successful start, and each instance gets the same one. Without
  // a call to SetEchoPath this step is skipped.
  if (external_echo_path_ &&
      TavixRtcAecm_InitEchoPath(handle, external_echo_path_.get(), echo_path_size_bytes()) != 0) {
    return GetHandleError(handle);
  }
  return AudioProcessing::kNoError;
}

int EchoControlMobileImpl::ConfigureHandle(void* handle) const {
  const int mode = static_cast<int>(routing_mode_);
  AecmConfig config;
  config.cngMode = comfort_noise_enabled_ ? AecmTrue : AecmFalse;
  // The mode is passed on as its number; one outside 0 to 4, which the setter does not let
  // through, would be sent as -1.
  config.echoMode = static_cast<int16_t>(mode >= 0 && mode <= 4 ? mode : -1);
  // This switch is on in the quiet earpiece or headset mode alone, so changing the routing mode
  // can change two fields at once.
  config.epdMode = mode == kQuietEarpieceOrHeadset ? AecmTrue : AecmFalse;
  // Only the low 16 bits of the id are passed on: 0x12345 becomes 0x2345.
  config.magicId = static_cast<int16_t>(magic_id_ & 0xFFFF);
  if (TavixRtcAecm_set_config(handle, config) != 0) return GetHandleError(handle);
  return AudioProcessing::kNoError;
}

int EchoControlMobileImpl::num_handles_required() const {
  // One output channel with two render channels needs two instances; the handle walks above depend
  // on this product.
  return apm_->num_output_channels() * apm_->num_reverse_channels();
}

int EchoControlMobileImpl::GetHandleError(void* handle) const {
  return MapError(TavixRtcAecm_get_error_code(handle));
}

}  // namespace TavixRTC
