// What every view of the voice engine shares: the configuration, the instance
// id, the API lock, the last-error record, the two audio-processing
// instances, the process thread, the device module, the send coding module
// and the output mixer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "modules/audio_device/include/audio_device.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/process_thread.h"
#include "voice_engine/include/voice_engine_services.h"
#include "voice_engine/statistics.h"

namespace TavixRTC {

class AudioEngineObserver;
class AudioProcessing;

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
  // Null when the service table has no mixer: playout is then silence.
  PlayoutMixerFace* output_mixer() const { return output_mixer_.get(); }
  // The table read when this engine was made, and what a service gets.
  const VoiceEngineServices& services() const { return services_; }
  VoiceServiceContext service_context();
  // The registered observer as the services see it (the lifecycle keeps it).
  void set_observer(AudioEngineObserver* observer) { observer_.store(observer); }
  AudioEngineObserver* observer() const { return observer_.load(); }
  AudioDeviceModule* audio_device() const { return audio_device_; }
  int audio_device_layer() const { return audio_device_layer_; }

  // A "che." flag of the media-engine context, read on each call so a change
  // takes effect at the next block; false when absent.
  bool BoolParameter(const char* key) const;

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
  const VoiceEngineServices services_;
  std::atomic<AudioEngineObserver*> observer_{nullptr};
  std::unique_ptr<PlayoutMixerFace> output_mixer_;
  int audio_device_layer_ = 0;
  AudioDeviceModule* audio_device_ = nullptr;
};

}  // namespace TavixRTC
