// The module's component for howling, large residual echo and a wrong echo
// path delay: one detector per pair of output and render channel, fed every
// played block and run on every captured block. Only the first detector is
// configured and read.
#pragma once

#include <atomic>

#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/processing_component.h"

namespace TavixRTC {

class AudioBuffer;

class ExceptionDetectionImpl : public ExceptionDetection, public ProcessingComponent {
 public:
  explicit ExceptionDetectionImpl(const AudioProcessingImpl* apm);
  ~ExceptionDetectionImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  int set_device_sample_rate_hz(int rate) override;
  int device_sample_rate_hz() const override { return device_sample_rate_hz_; }
  int enable_delay_logging(bool enable) override;
  bool is_delay_logging_enabled() const override { return delay_logging_enabled_; }
  int enable_auto_delay(bool enable) override;
  bool auto_delay_enabled() const override { return auto_delay_enabled_; }
  int SetEDSpecialConfig(int first, int second) override;
  int large_echo_probability() const override;
  int GetDelayMetrics(int* median, int* std, int* quality) override;
  int set_howling_control(bool enable) override;
  int howling_state() override;
  bool howling_frequency(float* hz) override;
  int set_farend_howling_state(bool howling) override;
  int instant_howling_state() const override;
  struct EdCore* ed_core() const override;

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

  // What the lock-free getters answer: the first detector's results, copied
  // after each captured block under the module lock, so that no getter
  // reaches a detector a re-initialisation is replacing. -14 without one.
  void PublishResults();
  int Unavailable() const;

  int device_sample_rate_hz_ = 48000;
  bool delay_logging_enabled_ = false;
  bool auto_delay_enabled_ = false;
  int special_first_value_ = 0;

  std::atomic<bool> has_detector_{false};
  std::atomic<int> howling_state_{0};
  std::atomic<int> damped_speech_count_{0};
  std::atomic<int> instant_howling_{0};
  std::atomic<float> howling_frequency_hz_{0.0f};
  std::atomic<int> new_step_{0};
  std::atomic<int> large_echo_probability_{1};
  std::atomic<int> farend_howling_{0};
};

}  // namespace TavixRTC
