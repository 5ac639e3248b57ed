/*
 * Drives one detector per channel pair through the C interface and translates its error codes into
 * the module's. Control calls take the module lock, whereas the howling and echo getters read
 * atomics and so answer as of the last successfully processed block. Played audio is buffered by
 * ProcessRenderAudio, then ProcessCaptureAudio runs the detectors and PublishResults copies out
 * what the first one found. Counts and step events are cleared by reading, so they are gathered in
 * atomics until a getter takes them. has_detector_ has to be refreshed wherever the set of handles
 * can change.
 */
#include "modules/audio_processing/exception_detection_impl.h"

#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/audio_processing_impl.h"
#include "modules/audio_processing/exception_detection/exception_detection.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {

ExceptionDetectionImpl::ExceptionDetectionImpl(const AudioProcessingImpl* apm)
    : ProcessingComponent(apm) {}

ExceptionDetectionImpl::~ExceptionDetectionImpl() { Destroy(); }

// Called after has_detector_ was read as false. The enabled state is looked at again because the
// component may have been switched off between the caller's two reads; that case is no error.
int ExceptionDetectionImpl::Unavailable() const {
  return is_component_enabled() ? AudioProcessing::kNoHandleError : AudioProcessing::kNoError;
}

int ExceptionDetectionImpl::Enable(bool enable) {
  CriticalSectionScoped lock(apm_->crit());
  const int err = EnableComponent(enable);
  // Enabling runs Initialize before the component counts as enabled, so the flag stored there can
  // be false and is worked out again here, also after a failure.
  has_detector_.store(is_component_enabled() && num_handles() > 0);
  return err;
}

bool ExceptionDetectionImpl::is_enabled() const { return is_component_enabled(); }

int ExceptionDetectionImpl::set_device_sample_rate_hz(int rate) {
  CriticalSectionScoped lock(apm_->crit());
  if (rate < 8000 || rate > 96000) return AudioProcessing::kBadParameterError;
  device_sample_rate_hz_ = rate;
  // The device rate reaches a detector only through InitializeHandle, so a new rate needs a full
  // initialisation, which also resets the published results.
  return Initialize();
}

int ExceptionDetectionImpl::enable_delay_logging(bool enable) {
  CriticalSectionScoped lock(apm_->crit());
  delay_logging_enabled_ = enable;
  return Configure();
}

int ExceptionDetectionImpl::enable_auto_delay(bool enable) {
  // Under the lock: Configure rewrites the detectors the capture thread uses.
  CriticalSectionScoped lock(apm_->crit());
  auto_delay_enabled_ = enable;
  // Automatic delay brings logging with it, but switching it off does not undo that: enabling and
  // then disabling leaves logging on.
  if (enable) delay_logging_enabled_ = true;
  return Configure();
}

int ExceptionDetectionImpl::SetEDSpecialConfig(int first, int second) {
  CriticalSectionScoped lock(apm_->crit());
  // Kept even while the component is off, because ConfigureHandle later picks the automatic delay
  // mode from it. The detector itself ignores this first value in the call below.
  special_first_value_ = first;
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  if (num_handles() < 1) return AudioProcessing::kNoHandleError;
  return TavixRtcEd_set_special_config(handle(0), first, second);
}

int ExceptionDetectionImpl::large_echo_probability() const {
  if (!is_component_enabled()) return 0;
  if (!has_detector_.load()) return Unavailable();
  return large_echo_probability_.load();
}

int ExceptionDetectionImpl::GetDelayMetrics(int* median, int* std, int* quality) {
  CriticalSectionScoped lock(apm_->crit());
  if (median == nullptr || std == nullptr) return AudioProcessing::kNullPointerError;
  if (!is_component_enabled() || !delay_logging_enabled_) return AudioProcessing::kNotEnabledError;
  if (num_handles() < 1) return AudioProcessing::kNoHandleError;
  // This detector answers -1 here because it keeps no statistics, so the call ends in
  // GetHandleError, which reports an unsupported component.
  if (TavixRtcEd_GetDelayMetrics(handle(0), median, std, quality) != 0)
    return GetHandleError(handle(0));
  return AudioProcessing::kNoError;
}

int ExceptionDetectionImpl::set_howling_control(bool enable) {
  CriticalSectionScoped lock(apm_->crit());
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  if (num_handles() < 1) return AudioProcessing::kNoHandleError;
  // The published copies are reset below as well; otherwise the getters would repeat the old state
  // until the next captured block.
  const int result = TavixRtcEd_set_howling_control(handle(0), enable ? 1 : 0);
  // Switching on starts the analysis over; switching off keeps the last
  // instant decision, as the detector does.
  howling_state_.store(0);
  damped_speech_count_.store(0);
  if (enable) {
    instant_howling_.store(0);
    new_step_.store(0);
  }
  return result;
}

int ExceptionDetectionImpl::howling_state() {
  if (!is_component_enabled()) return 0;
  if (!has_detector_.load()) return Unavailable();
  // The exchange hands out the damped blocks once: with state 2 and 5 damped blocks this answers
  // 2053, and 2048 if asked again before another block.
  return 1024 * howling_state_.load() + damped_speech_count_.exchange(0);
}

// On the early false return hz is left untouched. Otherwise the frequency is written whatever the
// answer, and true means a new step since the last call.
bool ExceptionDetectionImpl::howling_frequency(float* hz) {
  if (!is_component_enabled() || !has_detector_.load() || hz == nullptr) return false;
  *hz = howling_frequency_hz_.load();
  return new_step_.exchange(0) != 0;
}

// Initialize does not reset this flag, so it holds until the caller changes it.
int ExceptionDetectionImpl::set_farend_howling_state(bool howling) {
  if (!is_component_enabled()) return 0;
  if (!has_detector_.load()) return Unavailable();
  // Handed to the detector with the next captured block.
  farend_howling_.store(howling ? 1 : 0);
  return 0;
}

int ExceptionDetectionImpl::instant_howling_state() const {
  if (!is_component_enabled()) return 0;
  if (!has_detector_.load()) return Unavailable();
  return instant_howling_.load();
}

// The lock covers the lookup only, not the caller's later use of the pointer.
struct EdCore* ExceptionDetectionImpl::ed_core() const {
  CriticalSectionScoped lock(apm_->crit());
  if (!is_component_enabled() || num_handles() < 1) return nullptr;
  return TavixRtcEd_ed_core(handle(0));
}

int ExceptionDetectionImpl::Initialize() {
  const int err = ProcessingComponent::Initialize();
  has_detector_.store(is_component_enabled() && num_handles() > 0);
  howling_state_.store(0);
  damped_speech_count_.store(0);
  instant_howling_.store(0);
  new_step_.store(0);
  // Until a block has been measured the getter answers 1, unlike the 0 it gives while the
  // component is off.
  large_echo_probability_.store(1);
  return err;
}

// Detectors are numbered output channel first, then render channel: with two of each, output 1 and
// render 0 use handle 2. ProcessCaptureAudio must nest its loops the same way, or a detector would
// compare a captured channel with another pair's far end.
int ExceptionDetectionImpl::ProcessRenderAudio(const AudioBuffer* audio) {
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  int index = 0;
  for (int i = 0; i < apm_->num_output_channels(); ++i) {
    for (int j = 0; j < audio->num_channels(); ++j) {
      if (index >= num_handles()) return AudioProcessing::kNoHandleError;
      void* detector = handle(index++);
      if (TavixRtcEd_BufferFarend(detector, audio->low_pass_split_data(j),
                                  static_cast<int16_t>(audio->samples_per_split_channel())) != 0)
        return GetHandleError(detector);
    }
  }
  return AudioProcessing::kNoError;
}

int ExceptionDetectionImpl::ProcessCaptureAudio(AudioBuffer* audio, int debug_flag,
                                                float voice_probability) {
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  if (!apm_->was_stream_delay_set()) return AudioProcessing::kStreamParameterNotSetError;
  if (num_handles() > 0) TavixRtcEd_set_farend_howling(handle(0), farend_howling_.load());
  int index = 0;
  for (int i = 0; i < audio->num_channels(); ++i) {
    for (int j = 0; j < apm_->num_reverse_channels(); ++j) {
      if (index >= num_handles()) return AudioProcessing::kNoHandleError;
      void* detector = handle(index++);
      // The bands may be changed in place, so with several render channels a later detector sees
      // the capture channel as the earlier ones left it.
      const int result = TavixRtcEd_Process(
          detector, audio->low_pass_split_data(i), audio->high_pass_split_data(i),
          static_cast<int16_t>(audio->samples_per_split_channel()),
          static_cast<int16_t>(apm_->stream_delay_ms()), debug_flag, voice_probability);
      if (result != 0) {
        const int err = GetHandleError(detector);
        // A clamped stream delay is a warning: the block was processed.
        if (err != AudioProcessing::kBadStreamParameterWarning) return err;
      }
    }
  }
  // Reached only when no detector failed; after an error the getters keep the previous block's
  // results.
  PublishResults();
  return AudioProcessing::kNoError;
}

void ExceptionDetectionImpl::PublishResults() {
  if (num_handles() < 1) return;
  void* first = handle(0);
  // Reading clears the detector's damped count, so it is read once per block and added to the
  // atomic. A value of 2053 splits into state 2 and 5 damped blocks.
  const int state = TavixRtcEd_howling_state(first);
  howling_state_.store(state / 1024);
  damped_speech_count_.fetch_add(state % 1024);
  float hz = 0.0f;
  // The detector reports a step once, so it is latched here and cleared by the reader, never by a
  // later block without a step.
  if (TavixRtcEd_howling_frequency(first, &hz)) new_step_.store(1);
  howling_frequency_hz_.store(hz);
  instant_howling_.store(TavixRtcEd_instant_howling_state(first));
  large_echo_probability_.store(TavixRtcEd_large_echo_probability(first));
}

void* ExceptionDetectionImpl::CreateHandle() const {
  void* detector = nullptr;
  if (TavixRtcEd_Create(&detector) != 0) return nullptr;
  return detector;
}

int ExceptionDetectionImpl::InitializeHandle(void* handle) const {
  return TavixRtcEd_Init(handle, apm_->sample_rate_hz(), device_sample_rate_hz_) == 0
             ? AudioProcessing::kNoError
             : AudioProcessing::kUnspecifiedError;
}

int ExceptionDetectionImpl::ConfigureHandle(void* handle) const {
  EdConfig config;
  // With automatic delay off the mode is 0 whatever the special value; with it on, a special value
  // of 0 gives mode 2 and any other gives mode 1.
  config.auto_delay_mode = !auto_delay_enabled_ ? 0 : (special_first_value_ != 0 ? 1 : 2);
  config.delay_logging = delay_logging_enabled_ ? 1 : 0;
  return TavixRtcEd_set_config(handle, config) == 0 ? AudioProcessing::kNoError
                                                     : AudioProcessing::kUnspecifiedError;
}

int ExceptionDetectionImpl::DestroyHandle(void* handle) const {
  TavixRtcEd_Free(handle);
  return AudioProcessing::kNoError;
}

int ExceptionDetectionImpl::num_handles_required() const {
  return apm_->num_output_channels() * apm_->num_reverse_channels();
}

// Has to be called right after the failing call, as it reads the detector's stored code. The
// warning keeps a value of its own because ProcessCaptureAudio carries on after it; null-pointer
// and uninitialised codes fall to the default.
int ExceptionDetectionImpl::GetHandleError(void* handle) const {
  switch (TavixRtcEd_get_error_code(handle)) {
    case ED_UNSUPPORTED_FUNCTION_ERROR:
      return AudioProcessing::kUnsupportedComponentError;
    case ED_BAD_PARAMETER_ERROR:
      return AudioProcessing::kBadParameterError;
    case ED_BAD_PARAMETER_WARNING:
      return AudioProcessing::kBadStreamParameterWarning;
    default:
      return AudioProcessing::kUnspecifiedError;
  }
}

}  // namespace TavixRTC
