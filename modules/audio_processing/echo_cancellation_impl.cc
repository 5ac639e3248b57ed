/*
 * Drives a set of echo canceller instances, one for each output and render channel pair, through
 * the handle hooks that ProcessingComponent calls. Played blocks go in through ProcessRenderAudio,
 * and ProcessCaptureAudio then cancels their echo in the captured block and gathers the status
 * flags. Both walk the same handles, so their loops must number the pairs alike. Setters store a
 * value under the module lock and then call Configure, or Initialize where the value is read at
 * instance start. The two Process methods take no lock themselves, so the instances must not be
 * remade while they run.
 */
#include "modules/audio_processing/echo_cancellation_impl.h"

#include <cstring>

#include "modules/audio_processing/aec/echo_cancellation.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/audio_processing_impl.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {

EchoCancellationImpl::EchoCancellationImpl(const AudioProcessingImpl* apm)
    : ProcessingComponent(apm) {}

EchoCancellationImpl::~EchoCancellationImpl() {}

int EchoCancellationImpl::ProcessRenderAudio(const AudioBuffer* audio) {
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  int index = 0;
  // Handles are numbered output channel first: with two render channels, output 1 and render 0 use
  // handle 2. ProcessCaptureAudio counts the same way, so each instance sees the far end that
  // belongs to its near end.
  for (int i = 0; i < apm_->num_output_channels(); ++i) {
    for (int j = 0; j < audio->num_channels(); ++j, ++index) {
      // The handles were made for an earlier reading of the channel counts; this stops the walk
      // from running past them if the block has more channels.
      if (index >= num_handles()) return AudioProcessing::kNoHandleError;
      void* h = handle(index);
      // Only the lower band is buffered as far end, although the capture side hands over both
      // bands.
      if (TavixRtcAec_BufferFarend(h, audio->low_pass_split_data(j),
                                   static_cast<int16_t>(audio->samples_per_split_channel())) != 0) {
        return GetHandleError(h);
      }
    }
  }
  return AudioProcessing::kNoError;
}

int EchoCancellationImpl::ProcessCaptureAudio(AudioBuffer* audio, int /*debug_flag*/,
                                              float voice_probability) {
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  // A stream delay is needed for the block. Returning here, before the flags are cleared, leaves
  // the status of the last processed block readable.
  if (!apm_->was_stream_delay_set()) return AudioProcessing::kStreamParameterNotSetError;
  // With drift compensation on, each block needs a fresh set_stream_drift_samples call, since a
  // completed pass clears the flag below.
  if (drift_compensation_enabled_ && !was_stream_drift_set_.load()) {
    return AudioProcessing::kStreamParameterNotSetError;
  }
  // The flags start at 0 and any instance can raise them, so after the loops each one tells
  // whether at least one channel pair reported the condition.
  stream_has_echo_.store(0);
  has_farend_signal_.store(0);
  nearend_signal_on_.store(0);
  int index = 0;
  for (int i = 0; i < audio->num_channels(); ++i) {
    for (int j = 0; j < apm_->num_reverse_channels(); ++j, ++index) {
      if (index >= num_handles()) return AudioProcessing::kNoHandleError;
      void* h = handle(index);
      int16_t* low = audio->low_pass_split_data(i);
      int16_t* high = audio->high_pass_split_data(i);
      // Input and output are the same buffers. With two render channels the second instance
      // therefore works on what the first left, taking the echo of each render channel out in
      // turn.
      const int err = TavixRtcAec_Process(
          h, low, high, low, high, static_cast<int16_t>(audio->samples_per_split_channel()),
          static_cast<int16_t>(apm_->stream_delay_ms()), stream_drift_samples_.load(),
          voice_probability);
      if (err != 0) {
        const int mapped = GetHandleError(h);
        // A clamped delay or a failed skew estimate: the block was processed.
        if (mapped != AudioProcessing::kBadStreamParameterWarning) return mapped;
      }
      int status = 0;
      if (TavixRtcAec_get_echo_status(h, &status) != 0) return GetHandleError(h);
      if (status == 1) stream_has_echo_.store(1);
      if (TavixRtcAec_get_far_signal_status(h, &status) != 0) return GetHandleError(h);
      if (status == 1) has_farend_signal_.store(1);
      if (TavixRtcAec_get_near_signal_status(h, &status) != 0) return GetHandleError(h);
      if (status == 1) nearend_signal_on_.store(1);
    }
  }
  // The drift value is used up only once all pairs are done; a block that fails earlier leaves the
  // flag set.
  was_stream_drift_set_.store(false);
  return AudioProcessing::kNoError;
}

int EchoCancellationImpl::Enable(bool enable) {
  CriticalSectionScoped lock(apm_->crit());
  // The two echo controllers exclude each other.
  if (enable && apm_->echo_control_mobile()->is_enabled()) {
    return AudioProcessing::kBadParameterError;
  }
  return EnableComponent(enable);
}

bool EchoCancellationImpl::is_enabled() const { return is_component_enabled(); }

int EchoCancellationImpl::enable_drift_compensation(bool enable) {
  CriticalSectionScoped lock(apm_->crit());
  drift_compensation_enabled_ = enable;
  return Configure();
}

bool EchoCancellationImpl::is_drift_compensation_enabled() const {
  return drift_compensation_enabled_;
}

int EchoCancellationImpl::set_device_sample_rate_hz(int rate) {
  CriticalSectionScoped lock(apm_->crit());
  if (rate < 8000 || rate > 96000) return AudioProcessing::kBadParameterError;
  device_sample_rate_hz_ = rate;
  // The device rate reaches an instance only through InitializeHandle, so Configure would not be
  // enough to apply it.
  return Initialize();
}

int EchoCancellationImpl::device_sample_rate_hz() const { return device_sample_rate_hz_; }

void EchoCancellationImpl::set_stream_drift_samples(int drift) {
  // The value is stored before the flag, so a capture thread that sees the flag set also sees this
  // drift or a newer one.
  stream_drift_samples_.store(drift);
  was_stream_drift_set_.store(true);
}

int EchoCancellationImpl::stream_drift_samples() const { return stream_drift_samples_.load(); }

int EchoCancellationImpl::enable_nlp(bool enable) {
  // Configure() walks the instances, which Initialize() may free on another
  // thread: take the module lock.
  CriticalSectionScoped lock(apm_->crit());
  nlp_enabled_ = enable;
  return Configure();
}

bool EchoCancellationImpl::is_nlp_enabled() const { return nlp_enabled_; }

int EchoCancellationImpl::set_suppression_level(SuppressionLevel level) {
  CriticalSectionScoped lock(apm_->crit());
  // The range is checked before the store, so a refused level leaves the current one in force.
  if (static_cast<int>(level) < 0 || static_cast<int>(level) > 2) {
    return AudioProcessing::kBadParameterError;
  }
  suppression_level_ = level;
  return Configure();
}

EchoCancellation::SuppressionLevel EchoCancellationImpl::suppression_level() const {
  return suppression_level_;
}

int16_t EchoCancellationImpl::stream_has_echo() const { return stream_has_echo_.load(); }
int16_t EchoCancellationImpl::has_farend_signal() const { return has_farend_signal_.load(); }
int16_t EchoCancellationImpl::nearend_signal_on() const { return nearend_signal_on_.load(); }

int EchoCancellationImpl::enable_metrics(bool enable) {
  CriticalSectionScoped lock(apm_->crit());
  metrics_enabled_ = enable;
  return Configure();
}

bool EchoCancellationImpl::are_metrics_enabled() const { return metrics_enabled_; }

int EchoCancellationImpl::db_suppressed() const {
  CriticalSectionScoped lock(apm_->crit());
  return 0;
}

int EchoCancellationImpl::GetMetrics(Metrics* metrics) {
  CriticalSectionScoped lock(apm_->crit());
  if (!metrics) return AudioProcessing::kNullPointerError;
  // Metrics are gathered only when ConfigureHandle has switched them on, so a call without them is
  // refused and *metrics is left as it was.
  if (!is_component_enabled() || !metrics_enabled_) return AudioProcessing::kNotEnabledError;
  *metrics = Metrics();
  if (num_handles() < 1) return AudioProcessing::kNoHandleError;
  AecMetrics m;
  // The first instance speaks for the whole component; with several channel pairs the others are
  // not read.
  if (TavixRtcAec_GetMetrics(handle(0), &m) != 0) return GetHandleError(handle(0));
  auto copy = [](const AecLevel& from, Statistic* to) {
    to->instant = from.instant;
    to->average = from.average;
    to->maximum = from.max;
    to->minimum = from.min;
  };
  copy(m.rerl, &metrics->residual_echo_return_loss);
  copy(m.erl, &metrics->echo_return_loss);
  copy(m.erle, &metrics->echo_return_loss_enhancement);
  copy(m.aNlp, &metrics->a_nlp);
  return AudioProcessing::kNoError;
}

int EchoCancellationImpl::enable_delay_logging(bool enable) {
  CriticalSectionScoped lock(apm_->crit());
  delay_logging_enabled_ = enable;
  return Configure();
}

bool EchoCancellationImpl::is_delay_logging_enabled() const { return delay_logging_enabled_; }

int EchoCancellationImpl::enable_auto_delay(bool enable) {
  CriticalSectionScoped lock(apm_->crit());
  auto_delay_enabled_ = enable;
  // Turning auto delay on also turns delay logging on. Turning it off again leaves logging on, so
  // a caller who wants that off must say so separately.
  if (enable) delay_logging_enabled_ = true;
  return Configure();
}

bool EchoCancellationImpl::auto_delay_enabled() const { return auto_delay_enabled_; }

int EchoCancellationImpl::aec_total_delay() const {
  CriticalSectionScoped lock(apm_->crit());
  if (num_handles() < 1) return 0;
  // The first instance's reported delay has the module's delay offset added to it. Without an
  // instance the result is plain 0, without the offset.
  return TavixRtcAec_get_report_delay(handle(0)) + apm_->delay_offset_ms();
}

int EchoCancellationImpl::SetAECSpecialConfig(int mode, int value2, int value3) {
  CriticalSectionScoped lock(apm_->crit());
  // The values are stored even while the component is off; ConfigureHandle later reads the third
  // one to choose the auto delay mode.
  special_config_[0] = mode;
  special_config_[1] = value2;
  special_config_[2] = value3;
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  if (num_handles() < 1) return AudioProcessing::kNoHandleError;
  return TavixRtcAec_set_special_config(handle(0), mode, apm_->get_routing_mode(), value2,
                                        value3);
}

int EchoCancellationImpl::GetDelayMetrics(int* median, int* std, float* fraction_poor_delays) {
  CriticalSectionScoped lock(apm_->crit());
  if (!median || !std || !fraction_poor_delays) return AudioProcessing::kNullPointerError;
  // The figures depend on delay logging, which is on by default but can be switched off with
  // enable_delay_logging.
  if (!is_component_enabled() || !delay_logging_enabled_) return AudioProcessing::kNotEnabledError;
  if (num_handles() < 1) return AudioProcessing::kNoHandleError;
  if (TavixRtcAec_GetDelayMetrics(handle(0), median, std, fraction_poor_delays) != 0) {
    return GetHandleError(handle(0));
  }
  return AudioProcessing::kNoError;
}

int EchoCancellationImpl::GetAECReportMetrics(int* erl, int* erle, int* fraction_poor_delays,
                                              int* delay_quality, int* suppression_a,
                                              int* suppression_b) {
  CriticalSectionScoped lock(apm_->crit());
  if (!erl || !erle || !fraction_poor_delays || !delay_quality || !suppression_a ||
      !suppression_b) {
    return AudioProcessing::kNullPointerError;
  }
  // Marks the four delay and echo figures as unknown with -1 and passes the error code through,
  // for use as a return expression.
  auto unknown = [&](int code) {
    *erl = *erle = *fraction_poor_delays = *delay_quality = -1;
    return code;
  };
  // This report joins delay and echo figures, so it needs both delay logging and metrics; metrics
  // are off by default.
  if (!is_component_enabled() || !delay_logging_enabled_ || !metrics_enabled_) {
    return unknown(AudioProcessing::kNotEnabledError);
  }
  if (num_handles() < 1) return unknown(AudioProcessing::kNoHandleError);
  void* h = handle(0);
  int delay = 0, quality = 0, in_filter = 0, median = 0, spread = 0;
  float fraction = 0, first = 0, second = 0;
  AecMetrics m;
  // All four reads must succeed before an output is written, so a failure here leaves the caller's
  // variables as they were.
  if (TavixRtcAec_get_delay_and_quality(h, &delay, &quality, &in_filter) != 0 ||
      TavixRtcAec_GetDelayMetrics(h, &median, &spread, &fraction) != 0 ||
      TavixRtcAec_GetMetrics(h, &m) != 0 || TavixRtcAec_get_db_suppressed(h, &first, &second) != 0) {
    return GetHandleError(h);
  }
  // Converting a NaN or an out-of-range float to int is undefined in C++. NaN becomes 0, large
  // values are clamped to the int limits, and the rest is cut towards zero: a quality of 57 times
  // 0.1 gives 5.
  auto to_int = [](float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483520.f) return 2147483647;
    if (v <= -2147483648.f) return -2147483647 - 1;
    return static_cast<int>(v);
  };
  *erl = m.erl.average < -50 ? -50 : m.erl.average;
  *erle = m.erle.average < -50 ? -50 : m.erle.average;
  *fraction_poor_delays = to_int(fraction * 1000 + 1);
  *delay_quality = to_int(static_cast<float>(quality) * 0.1f);
  *suppression_a = to_int(first);
  *suppression_b = to_int(second);
  return AudioProcessing::kNoError;
}

::AecCore* EchoCancellationImpl::aec_core() const {
  CriticalSectionScoped lock(apm_->crit());
  // Callers get null while the component is off or has no instance, and must test for it.
  if (!is_component_enabled() || num_handles() < 1) return nullptr;
  return TavixRtcAec_aec_core(handle(0));
}

int EchoCancellationImpl::Initialize() {
  const int err = ProcessingComponent::Initialize();
  if (err != AudioProcessing::kNoError || !get_enabled()) return err;
  // A drift given before the restart no longer counts; with drift compensation on, a new one must
  // arrive before the next capture block.
  was_stream_drift_set_.store(false);
  return AudioProcessing::kNoError;
}

void* EchoCancellationImpl::CreateHandle() const {
  void* h = nullptr;
  // A null result is how a failed creation is reported to the caller.
  if (TavixRtcAec_Create(&h) != 0) return nullptr;
  return h;
}

int EchoCancellationImpl::InitializeHandle(void* handle) const {
  return TavixRtcAec_Init(handle, apm_->sample_rate_hz(), device_sample_rate_hz_);
}

int EchoCancellationImpl::ConfigureHandle(void* handle) const {
  AecConfig config;
  // Clearing the whole struct first gives any field not set below the value 0.
  std::memset(&config, 0, sizeof(config));
  config.nlpEnabled = nlp_enabled_ ? 1 : 0;
  // Auto delay off gives 0. When on, it gives 2, or 1 if the third special value is non-zero.
  config.autoDelayMode = static_cast<int16_t>(auto_delay_enabled_ ? (special_config_[2] ? 1 : 2) : 0);
  const int level = static_cast<int>(suppression_level_);
  // The setter admits only 0 to 2, so -1 appears only if suppression_level_ was given another
  // value some other way.
  config.nlpMode = static_cast<int16_t>(level >= 0 && level <= 2 ? level : -1);
  config.skewMode = drift_compensation_enabled_ ? 1 : 0;
  config.metricsMode = metrics_enabled_ ? 1 : 0;
  config.delay_logging = delay_logging_enabled_ ? 1 : 0;
  return TavixRtcAec_set_config(handle, config);
}

int EchoCancellationImpl::DestroyHandle(void* handle) const {
  return TavixRtcAec_Free(handle) == 0 ? AudioProcessing::kNoError
                                       : AudioProcessing::kUnspecifiedError;
}

int EchoCancellationImpl::num_handles_required() const {
  // Two output channels and one render channel need two instances. The handle numbering in both
  // Process methods relies on this product.
  return apm_->num_output_channels() * apm_->num_reverse_channels();
}

int EchoCancellationImpl::GetHandleError(void* handle) const {
  // The code is read from the instance itself, so ask straight after the call that failed, before
  // another call on the same handle.
  switch (TavixRtcAec_get_error_code(handle)) {
    case AEC_UNSUPPORTED_FUNCTION_ERROR:
      return AudioProcessing::kUnsupportedComponentError;
    case AEC_BAD_PARAMETER_ERROR:
      return AudioProcessing::kBadParameterError;
    case AEC_BAD_PARAMETER_WARNING:
      return AudioProcessing::kBadStreamParameterWarning;
    default:
      return AudioProcessing::kUnspecifiedError;
  }
}

}  // namespace TavixRTC
