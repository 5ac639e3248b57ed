// The voice engine object: the base part with its shared data and the six
// other views in one reference-counted object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "voice_engine/che_audio_processing_impl.h"
#include "voice_engine/che_base_impl.h"
#include "voice_engine/che_codec_impl.h"
#include "voice_engine/che_hardware_impl.h"
#include "voice_engine/che_network_impl.h"
#include "voice_engine/che_video_sync_impl.h"
#include "voice_engine/che_volume_control_impl.h"
#include "voice_engine/include/audio_engine.h"

namespace TavixRTC {

// Holds the configuration the engine owns. It is the first base, so the
// configuration outlives every part that was given it: the parts read "che."
// parameters through it up to their destruction.
class AudioEngineConfigHolder {
 protected:
  explicit AudioEngineConfigHolder(const Config* owned) : owned_config_(owned) {}
  ~AudioEngineConfigHolder() = default;

 private:
  std::unique_ptr<const Config> owned_config_;
};

class AudioEngineImpl : public AudioEngineConfigHolder,
                        public ChEBaseImpl,
                        public ChEAudioProcessingImpl,
                        public ChECodecImpl,
                        public ChEHardwareImpl,
                        public ChENetworkImpl,
                        public ChEVolumeControlImpl,
                        public ChEVideoSyncImpl,
                        public AudioEngine {
 public:
  // |owns|: the engine deletes |config| with itself. |device| replaces the
  // module of the configured layer (tests give a hand-stepped one).
  AudioEngineImpl(const Config* config, bool owns, AudioDeviceModule* device = nullptr);
  ~AudioEngineImpl() override;

  int AddRef();
  // The first slot of every view: gives back one reference, deleting the
  // engine with the last; the references left.
  int Release() override;
  int ref_count() const { return ref_count_.load(); }

 private:
  std::atomic<int32_t> ref_count_{0};
};

// The engine with one reference taken, counted in the process's engine
// counter. |device| as for the constructor.
AudioEngineImpl* GetAudioEngine(const Config* config, bool owns, AudioDeviceModule* device = nullptr);

}  // namespace TavixRTC
