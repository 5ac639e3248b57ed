// The module's automatic gain control: one AGC instance per output channel
// over the capture block's bands, the far end from the playout path, and the
// microphone level the voice engine exchanges with it. Also the per-device
// scaling of the played frame and the downlink compressor.
#pragma once

#include <memory>
#include <vector>

#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/processing_component.h"

namespace TavixRTC {

class AudioBuffer;
class Compressor;

class GainControlImpl : public GainControl, public ProcessingComponent {
 public:
  explicit GainControlImpl(const AudioProcessingImpl* apm);
  ~GainControlImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  int set_stream_analog_level(int level) override;
  int stream_analog_level() override;
  int set_mode(AgcModes mode) override;
  AgcModes mode() const override;
  int set_target_level_dbfs(int level) override;
  int target_level_dbfs() const override;
  int set_compression_gain_db(int gain) override;
  int compression_gain_db() const override;
  int enable_limiter(bool enable) override;
  bool is_limiter_enabled() const override;
  int set_analog_level_limits(int minimum, int maximum) override;
  int analog_level_minimum() const override;
  int analog_level_maximum() const override;
  bool stream_is_saturated() const override;

  int Initialize() override;
  int AnalyzeCaptureAudio(AudioBuffer* audio, int debug);
  int ProcessCaptureAudio(AudioBuffer* audio, int debug);
  int ProcessRenderAudio(AudioBuffer* audio);
  // Runs whether or not the component is enabled, without the module lock.
  int ProcessRenderFrame(AudioFrame* frame);
  int SetCompressionParameters(float ratio);
  int ProcessCompressAudio(AudioBuffer* audio);

  // The factor the played mono frame is scaled by for a device id and
  // route (mode group: the media engine's), or 0 when it is left alone.
  static float RenderScale(int magic_id, int routing, int mode_group);

 private:
  void* CreateHandle() const override;
  int InitializeHandle(void* handle) const override;
  int ConfigureHandle(void* handle) const override;
  int DestroyHandle(void* handle) const override;
  int num_handles_required() const override;
  int GetHandleError(void* handle) const override;

  AgcModes mode_ = kAdaptiveAnalog;
  int minimum_capture_level_ = 0;
  int maximum_capture_level_ = 255;
  bool limiter_enabled_ = true;
  int target_level_dbfs_ = 3;
  int compression_gain_db_ = 9;
  std::vector<int> capture_levels_;
  int analog_capture_level_ = 0;
  bool was_analog_level_set_ = false;
  bool stream_is_saturated_ = false;
  std::unique_ptr<Compressor> compressor_;
};

}  // namespace TavixRTC
