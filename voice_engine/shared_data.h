// What every view of the voice engine shares: the configuration, the instance
// id, the API lock, the last-error record, the two audio-processing
// instances, the process thread, the device module, the send coding module
// and the output mixer.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "modules/audio_device/include/audio_device.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/process_thread.h"
#include "voice_engine/statistics.h"

namespace TavixRTC {

class AudioProcessing;
class OutputMixer;

class SharedData {
 public:
  // |device| replaces the module the factory would make for the configured
  // layer (tests give a hand-stepped device); the engine takes a reference.
  explicit SharedData(const Config* config, AudioDeviceModule* device = nullptr);
  virtual ~SharedData();
  SharedData(const SharedData&) = delete;
  SharedData& operator=(const SharedData&) = delete;

  const Config* config() const { return config_; }
  uint32_t instance_id() const { return instance_id_; }
  CriticalSectionWrapper* api_lock() const { return api_lock_.get(); }
  Statistics& statistics() { return statistics_; }
  AudioProcessing* audio_processing() const { return near_apm_; }
  AudioProcessing* farend_audio_processing() const { return far_apm_; }
  ProcessThread* process_thread() const { return process_thread_; }
  AudioCodingModule* coding_module() const { return coding_module_; }
  OutputMixer* output_mixer() const { return output_mixer_; }
  AudioDeviceModule* audio_device() const { return audio_device_; }
  int audio_device_layer() const { return audio_device_layer_; }

  // 0 for the current layer; otherwise a new module for |layer| from the
  // factory (-1 when it cannot be made) replaces the current one.
  int set_audio_device_layer(AudioDeviceModule::AudioLayer layer);

  void SetLastError(int32_t error) const { statistics_.SetLastError(error); }
  void SetLastError(int32_t error, TraceLevel level) const { statistics_.SetLastError(error, level); }
  void SetLastError(int32_t error, TraceLevel level, const char* message) const {
    statistics_.SetLastError(error, level, message);
  }

  // The trace id of the engine's own lines.
  int trace_id() const { return static_cast<int>((instance_id_ << 16) + 0xFFFF); }

 private:
  const Config* const config_;
  const uint32_t instance_id_;
  std::unique_ptr<CriticalSectionWrapper> api_lock_;
  Statistics statistics_;
  AudioProcessing* near_apm_ = nullptr;
  AudioProcessing* far_apm_ = nullptr;
  ProcessThread* process_thread_ = nullptr;
  AudioCodingModule* coding_module_ = nullptr;
  OutputMixer* output_mixer_ = nullptr;
  int audio_device_layer_ = 0;
  AudioDeviceModule* audio_device_ = nullptr;
};

}  // namespace TavixRTC
