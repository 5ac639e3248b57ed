/*
 * Feeds capture blocks to one mono music detector and publishes its latest probability through an
 * atomic. The handle methods at the end adapt the detector's C functions to the hooks of
 * ProcessingComponent, while ProcessAudio does the work per block. DetectorRate is consulted both
 * at initialisation and per block, so that an unsupported rate idles the detector instead of
 * raising an error.
 */
#include "modules/audio_processing/music_detection/music_detection_impl.h"

#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/audio_processing_impl.h"
#include "modules/audio_processing/music_detection/music_detection.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {

namespace {
bool DetectorRate(int rate) { return rate == 16000 || rate == 32000 || rate == 48000; }
}  // namespace

MusicDetectionImpl::MusicDetectionImpl(const AudioProcessingImpl* apm) : ProcessingComponent(apm) {}

// Destroy has to run here: from the base destructor a virtual call would no longer reach this
// class's DestroyHandle.
MusicDetectionImpl::~MusicDetectionImpl() { Destroy(); }

int MusicDetectionImpl::Enable(bool enable) {
  CriticalSectionScoped lock(apm_->crit());
  return EnableComponent(enable);
}

bool MusicDetectionImpl::is_enabled() const { return is_component_enabled(); }

int MusicDetectionImpl::Initialize() {
  const int err = ProcessingComponent::Initialize();
  // Switching on at 8 kHz fails (EnableComponent sees the error); once on, a
  // module moved to 8 kHz keeps going with the detector idle, and the
  // components after this one are still initialised.
  if (err != AudioProcessing::kNoError && is_component_enabled() && !DetectorRate(apm_->sample_rate_hz()))
    return AudioProcessing::kNoError;
  return err;
}

int MusicDetectionImpl::ProcessAudio(AudioBuffer* audio) {
  if (!is_component_enabled() || num_handles() < 1) return AudioProcessing::kNoError;
  // The rate follows from the 10 ms block length: 160 samples give 16000 and run, 80 give 8000 and
  // are skipped, which leaves the last published probability standing.
  const int samples = audio->samples_per_channel();
  // Idle at a rate the detector does not take.
  if (!DetectorRate(samples * 100)) return AudioProcessing::kNoError;
  const int16_t* data = audio->data(0);
  if (audio->num_channels() > 1) {
    audio->CopyAndMix(1);
    data = audio->mixed_data(0);
  }
  float probability = music_probability_.load(std::memory_order_relaxed);
  if (TavixRtcMd_Process(handle(0), data, static_cast<int16_t>(samples), &probability) != 0)
    return AudioProcessing::kUnspecifiedError;
  // Reached only on success, so a refused block keeps the previous value. Relaxed order is enough
  // because no other data is published with it.
  music_probability_.store(probability, std::memory_order_relaxed);
  return AudioProcessing::kNoError;
}

void* MusicDetectionImpl::CreateHandle() const {
  void* handle = nullptr;
  if (TavixRtcMd_Create(&handle) != 0) return nullptr;
  return handle;
}

int MusicDetectionImpl::InitializeHandle(void* handle) const {
  // At 8 kHz Init refuses before touching the instance, so the detector keeps its earlier rate and
  // history; this is the error Initialize() forgives.
  return TavixRtcMd_Init(handle, apm_->sample_rate_hz()) == 0 ? AudioProcessing::kNoError
                                                              : AudioProcessing::kUnspecifiedError;
}

int MusicDetectionImpl::ConfigureHandle(void*) const { return AudioProcessing::kNoError; }

int MusicDetectionImpl::DestroyHandle(void* handle) const {
  TavixRtcMd_Free(handle);
  return AudioProcessing::kNoError;
}

int MusicDetectionImpl::GetHandleError(void*) const { return AudioProcessing::kUnspecifiedError; }

}  // namespace TavixRTC
