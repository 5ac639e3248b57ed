#include "voice_engine/audio_engine_impl.h"

#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
// Counts the engines made; the trace id of the static operations' lines.
std::atomic<uint32_t> g_chat_engine_instance_counter{0};

int StaticTraceId() { return static_cast<int>(g_chat_engine_instance_counter.load()); }

AudioEngineImpl* Impl(AudioEngine* engine) { return static_cast<AudioEngineImpl*>(engine); }
}  // namespace

AudioEngineImpl::AudioEngineImpl(const Config* config, bool owns, AudioDeviceModule* device)
    : AudioEngineConfigHolder(owns ? config : nullptr),
      ChEBaseImpl(config, device),
      ChEAudioProcessingImpl(this),
      ChECodecImpl(this),
      ChEHardwareImpl(this),
      ChENetworkImpl(this),
      ChEVolumeControlImpl(this),
      ChEVideoSyncImpl(this) {}

// The device's threads may call any part of the engine until they are
// stopped, so the engine is terminated while every part is still whole.
AudioEngineImpl::~AudioEngineImpl() { ChEBaseImpl::Terminate(); }

int AudioEngineImpl::AddRef() { return ++ref_count_; }

int AudioEngineImpl::Release() {
  const int32_t left = --ref_count_;
  if (left == 0) {
    Trace::Add(kTraceApiCall, kTraceVoice, StaticTraceId(), "AudioEngineImpl self deleting (audioEngine=0x%p)",
               static_cast<void*>(this));
    delete this;
  }
  return left;
}

AudioEngineImpl* GetAudioEngine(const Config* config, bool owns, AudioDeviceModule* device) {
  AudioEngineImpl* engine = new AudioEngineImpl(config, owns, device);
  engine->AddRef();
  ++g_chat_engine_instance_counter;
  return engine;
}

AudioEngine* AudioEngine::Create(tavix::media::MediaEngineContext* context) {
  Config* config = new Config();
  config->SetContext(context);
  return GetAudioEngine(config, true);
}

AudioEngine* AudioEngine::Create(const Config& config) { return GetAudioEngine(&config, false); }

bool AudioEngine::Delete(AudioEngine*& engine) {
  if (engine == nullptr) return false;
  const int left = Impl(engine)->Release();
  engine = nullptr;
  if (left != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, StaticTraceId(),
               "AudioEngine::Delete did not release the very last reference.  %d references remain.", left);
  }
  return true;
}

int AudioEngine::SetTraceFilter(unsigned int filter) {
  Trace::Add(kTraceApiCall, kTraceVoice, StaticTraceId(), "SetTraceFilter(filter=0x%x)", filter);
  const int previous = Trace::level_filter_.exchange(static_cast<int>(filter));
  // Shown once more, so the call appears under the filter it set.
  if (previous == 0) Trace::Add(kTraceApiCall, kTraceVoice, StaticTraceId(), "SetTraceFilter(filter=0x%x)", filter);
  return 0;
}

int AudioEngine::SetTraceFile(const char* fileNameUTF8, bool addFileCounter) {
  return Trace::SetTraceFile(fileNameUTF8, addFileCounter ? 1 : 0);
}

int AudioEngine::SetTraceCallback(TraceCallback* callback) { return Trace::SetTraceCallback(callback); }

template <typename View>
static View* AddRefAs(AudioEngine* engine) {
  if (engine == nullptr) return nullptr;
  AudioEngineImpl* impl = Impl(engine);
  impl->AddRef();
  return static_cast<View*>(impl);
}

ChEBase* ChEBase::GetInterface(AudioEngine* engine) { return AddRefAs<ChEBase>(engine); }
ChEAudioProcessing* ChEAudioProcessing::GetInterface(AudioEngine* engine) {
  return AddRefAs<ChEAudioProcessing>(engine);
}
ChECodec* ChECodec::GetInterface(AudioEngine* engine) { return AddRefAs<ChECodec>(engine); }
ChEHardware* ChEHardware::GetInterface(AudioEngine* engine) { return AddRefAs<ChEHardware>(engine); }
ChENetwork* ChENetwork::GetInterface(AudioEngine* engine) { return AddRefAs<ChENetwork>(engine); }
ChEVolumeControl* ChEVolumeControl::GetInterface(AudioEngine* engine) { return AddRefAs<ChEVolumeControl>(engine); }
ChEVideoSync* ChEVideoSync::GetInterface(AudioEngine* engine) { return AddRefAs<ChEVideoSync>(engine); }

}  // namespace TavixRTC
