/*
 * Builds, holds and tears down the parts that the engine's views share. Construction runs from the
 * configuration and instance id to the audio processing, device and coding module, and ends with
 * the mixer, whose context points at the earlier parts. Destruction therefore starts with the
 * mixer. The device is reference counted: one reference is held here and moves to the new module
 * when the layer changes.
 */
#include "voice_engine/shared_data.h"

#include <atomic>

#include "system_wrappers/interface/media_engine_context.h"
#include "voice_engine/processing_side.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
// Counts every shared part built; ids are never reused (first engine: 1).
std::atomic<uint32_t> g_instance_counter{0};

// Gives 0 when there is no configuration, context or parameter collection to ask.
int ReadLayer(const Config* config) {
  int layer = 0;
  if (config != nullptr && config->Context() != nullptr &&
      config->Context()->parameter_collection() != nullptr) {
    config->Context()->parameter_collection()->GetInt("che.audio.windows.audio.platform", &layer);
  }
  return layer;
}

// The send coding module keeps no file callback: no hook for one is ever set
// in this system.
}  // namespace

SharedData::SharedData(const Config* config, AudioDeviceModule* device)
    : config_(config),
      instance_id_(++g_instance_counter),
      api_lock_(CriticalSectionWrapper::CreateCriticalSection()),
      statistics_(instance_id_),
      services_(VoiceEngineServiceTable::Get()) {
  near_apm_ = CreateEngineAudioProcessing(config_, static_cast<int>(instance_id_));
  far_apm_ = CreateEngineAudioProcessing(config_, static_cast<int>(instance_id_));
  process_thread_ = ProcessThread::CreateProcessThread("EngineMonitorThread");
  Trace::CreateTrace();
  audio_device_layer_ = ReadLayer(config_);
  // A device passed in wins over the factory, and without a configuration none is made, so
  // audio_device_ can stay null.
  if (device == nullptr && config_ != nullptr) {
    device = CreateAudioDeviceModule(*config_, static_cast<int32_t>(instance_id_),
                                     static_cast<AudioDeviceModule::AudioLayer>(audio_device_layer_));
  }
  audio_device_ = device;
  if (audio_device_ != nullptr) audio_device_->AddRef();
  coding_module_ = AudioCodingModule::Create(config_, static_cast<int>(instance_id_));
  // Must stay last: service_context() copies the device and audio-processing pointers as they are
  // now.
  if (services_.make_mixer != nullptr) output_mixer_ = services_.make_mixer(service_context());
}

SharedData::~SharedData() {
  output_mixer_.reset();
  delete coding_module_;
  if (audio_device_ != nullptr) audio_device_->Release();
  api_lock_.reset();
  ProcessThread::DestroyProcessThread(process_thread_);
  Trace::ReturnTrace();
  DeleteEngineAudioProcessing(far_apm_);
  DeleteEngineAudioProcessing(near_apm_);
}

bool SharedData::BoolParameter(const char* key) const {
  bool value = false;
  if (config_ != nullptr && config_->Context() != nullptr && config_->Context()->parameter_collection() != nullptr) {
    config_->Context()->parameter_collection()->GetBool(key, &value);
  }
  return value;
}

VoiceServiceContext SharedData::service_context() {
  VoiceServiceContext context;
  context.instance_id = instance_id_;
  context.config = config_;
  context.statistics = &statistics_;
  // The observer is looked up on each call, so one registered later is seen. The lambda captures
  // this object and must not be called after it is gone.
  context.observer = [this]() { return observer_.load(); };
  context.device = audio_device_;
  context.near_end = near_apm_;
  context.far_end = far_apm_;
  return context;
}

int SharedData::set_audio_device_layer(AudioDeviceModule::AudioLayer layer) {
  if (static_cast<int>(layer) == audio_device_layer_) return 0;
  if (config_ == nullptr) return -1;
  // The new module is made and referenced before the old one is released, so a failure returns -1
  // with the current device and layer untouched.
  AudioDeviceModule* module = CreateAudioDeviceModule(*config_, static_cast<int32_t>(instance_id_), layer);
  if (module == nullptr) return -1;
  module->AddRef();
  if (audio_device_ != nullptr) audio_device_->Release();
  audio_device_ = module;
  audio_device_layer_ = static_cast<int>(layer);
  return 0;
}

}  // namespace TavixRTC
