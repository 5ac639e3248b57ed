// The module's acoustic echo canceller component: one canceller instance per
// pair of capture output channel and render channel, fed every played block
// as the far end and run on every captured block in place, with the settings,
// status flags and metrics the voice engine reads.
#pragma once

#include <atomic>

#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/processing_component.h"

namespace TavixRTC {

class AudioBuffer;

class EchoCancellationImpl : public EchoCancellation, public ProcessingComponent {
 public:
  explicit EchoCancellationImpl(const AudioProcessingImpl* apm);
  ~EchoCancellationImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  int enable_drift_compensation(bool enable) override;
  bool is_drift_compensation_enabled() const override;
  int set_device_sample_rate_hz(int rate) override;
  int device_sample_rate_hz() const override;
  void set_stream_drift_samples(int drift) override;
  int stream_drift_samples() const override;
  int enable_nlp(bool enable) override;
  bool is_nlp_enabled() const override;
  int set_suppression_level(SuppressionLevel level) override;
  SuppressionLevel suppression_level() const override;
  int16_t stream_has_echo() const override;
  int16_t has_farend_signal() const override;
  int16_t nearend_signal_on() const override;
  int enable_metrics(bool enable) override;
  bool are_metrics_enabled() const override;
  int db_suppressed() const override;
  int GetMetrics(Metrics* metrics) override;
  int enable_delay_logging(bool enable) override;
  bool is_delay_logging_enabled() const override;
  int enable_auto_delay(bool enable) override;
  bool auto_delay_enabled() const override;
  int aec_total_delay() const override;
  int SetAECSpecialConfig(int mode, int value2, int value3) override;
  int GetDelayMetrics(int* median, int* std, float* fraction_poor_delays) override;
  int GetAECReportMetrics(int* erl, int* erle, int* fraction_poor_delays, int* delay_quality,
                          int* suppression_a, int* suppression_b) override;
  ::AecCore* aec_core() const override;

  int Initialize() override;
  int ProcessRenderAudio(const AudioBuffer* audio);
  int ProcessCaptureAudio(AudioBuffer* audio, int debug_flag, float voice_probability);

 private:
  void* CreateHandle() const override;
  int InitializeHandle(void* handle) const override;
  int ConfigureHandle(void* handle) const override;
  int DestroyHandle(void* handle) const override;
  int num_handles_required() const override;
  int GetHandleError(void* handle) const override;

  bool drift_compensation_enabled_ = false;
  bool metrics_enabled_ = false;
  bool nlp_enabled_ = true;
  SuppressionLevel suppression_level_ = kModerateSuppression;
  int device_sample_rate_hz_ = 48000;
  // Set by the voice engine without the lock, read on the capture thread.
  std::atomic<int> stream_drift_samples_{0};
  std::atomic<bool> was_stream_drift_set_{false};
  // Read without the lock by the other components and the voice engine.
  std::atomic<int16_t> stream_has_echo_{0};
  std::atomic<int16_t> has_farend_signal_{0};
  std::atomic<int16_t> nearend_signal_on_{0};
  bool delay_logging_enabled_ = true;
  bool auto_delay_enabled_ = false;
  int special_config_[3] = {0, 0, 0};
};

}  // namespace TavixRTC
