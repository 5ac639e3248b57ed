/*
 * Runs one voice detector on the low band of captured audio and publishes each decision twice, as
 * the buffer's activity and in an atomic flag that stream_has_voice reads without a lock.
 * ProcessCaptureAudio hands a block straight to the detector when it fills the configured frame,
 * and otherwise collects blocks until one is full. The likelihood and frame size setters take the
 * module lock, then call Configure or Initialize so that the new value takes hold.
 */
#include "modules/audio_processing/voice_detection_impl.h"

#include <cstring>

#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/audio_processing_impl.h"
#include "modules/audio_processing/include/tavixrtc_vad.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {

VoiceDetectionImpl::VoiceDetectionImpl(const AudioProcessingImpl* apm) : ProcessingComponent(apm) {}

VoiceDetectionImpl::~VoiceDetectionImpl() {}

int VoiceDetectionImpl::ProcessCaptureAudio(AudioBuffer* audio, int /*debug_flag*/) {
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  // The exchange clears the flag as it reads it, so a supplied decision replaces the detector for
  // a single block. That block is neither gathered nor marked on the buffer.
  if (using_external_vad_.exchange(false)) return AudioProcessing::kNoError;

  const int16_t* data = audio->low_pass_split_data(0);
  if (audio->num_channels() > 1) {
    audio->CopyAndMixLowPass(1);
    data = audio->mixed_low_pass_data(0);
  }
  const int block = audio->samples_per_split_channel();
  // The frame size stays 0 until Initialize succeeds with the component enabled. Refusing a block
  // longer than the frame also bounds the copy into gathered_.
  if (frame_size_samples_ <= 0 || block <= 0 || block > frame_size_samples_) {
    return AudioProcessing::kUnspecifiedError;
  }

  const int16_t* frame = data;
  if (frame_size_samples_ != block) {
    // A longer frame is gathered block by block and decided once whole.
    if (gathered_samples_ + block > frame_size_samples_) gathered_samples_ = 0;
    std::memcpy(gathered_ + gathered_samples_, data, sizeof(int16_t) * block);
    gathered_samples_ += block;
    // With 20 ms frames at 16000 Hz the frame is 320 samples: the first block of 160 returns here
    // with the previous decision, the second completes the frame and goes on to the detector.
    if (gathered_samples_ < frame_size_samples_) {
      audio->set_activity(stream_has_voice_.load() ? AudioFrame::kVoiceActive
                                                   : AudioFrame::kVoicePassive);
      return AudioProcessing::kNoError;
    }
    gathered_samples_ = 0;
    frame = gathered_;
  }

  const int vad = TavixRtcVad_Process(static_cast<VadInst*>(handle(0)),
                                      apm_->split_sample_rate_hz(), frame, frame_size_samples_);
  if (vad == 1) {
    stream_has_voice_.store(true);
    audio->set_activity(AudioFrame::kVoiceActive);
  } else if (vad == 0) {
    stream_has_voice_.store(false);
    audio->set_activity(AudioFrame::kVoicePassive);
  } else {
    return AudioProcessing::kUnspecifiedError;
  }
  return AudioProcessing::kNoError;
}

int VoiceDetectionImpl::Enable(bool enable) {
  CriticalSectionScoped lock(apm_->crit());
  return EnableComponent(enable);
}

bool VoiceDetectionImpl::is_enabled() const {
  return is_component_enabled();
}

bool VoiceDetectionImpl::stream_has_voice() const {
  return stream_has_voice_.load();
}

int VoiceDetectionImpl::set_stream_has_voice(bool has_voice) {
  // The decision is stored before the flag, so a capture thread that consumes the flag finds the
  // new value in place.
  stream_has_voice_.store(has_voice);
  using_external_vad_.store(true);
  return AudioProcessing::kNoError;
}

int VoiceDetectionImpl::set_likelihood(Likelihood likelihood) {
  CriticalSectionScoped lock(apm_->crit());
  if (static_cast<int>(likelihood) < 0 || static_cast<int>(likelihood) > 3)
    return AudioProcessing::kBadParameterError;
  likelihood_ = likelihood;
  return Configure();
}

VoiceDetection::Likelihood VoiceDetectionImpl::likelihood() const {
  return likelihood_;
}

int VoiceDetectionImpl::set_frame_size_ms(int size) {
  CriticalSectionScoped lock(apm_->crit());
  if (size != 10 && size != 20 && size != 30) return AudioProcessing::kBadParameterError;
  frame_size_ms_ = size;
  return Initialize();
}

int VoiceDetectionImpl::frame_size_ms() const {
  return frame_size_ms_;
}

int VoiceDetectionImpl::Initialize() {
  const int err = ProcessingComponent::Initialize();
  // While disabled the old sample count stays; a size set meanwhile is picked up by the next
  // Initialize that finds the component enabled.
  if (err != AudioProcessing::kNoError || !get_enabled()) return err;
  using_external_vad_.store(false);
  // 30 ms at 16000 Hz gives 480 samples, exactly what gathered_ holds.
  frame_size_samples_ = frame_size_ms_ * apm_->split_sample_rate_hz() / 1000;
  gathered_samples_ = 0;
  return AudioProcessing::kNoError;
}

void* VoiceDetectionImpl::CreateHandle() const {
  VadInst* handle = nullptr;
  if (TavixRtcVad_Create(&handle) != 0) return nullptr;
  return handle;
}

int VoiceDetectionImpl::InitializeHandle(void* handle) const {
  return TavixRtcVad_Init(static_cast<VadInst*>(handle));
}

int VoiceDetectionImpl::ConfigureHandle(void* handle) const {
  // The scales run opposite ways: likelihood 0 becomes mode 3 and likelihood 3 becomes mode 0.
  const int mode = 3 - static_cast<int>(likelihood_);
  if (mode < 0 || mode > 3) return AudioProcessing::kUnspecifiedError;
  return TavixRtcVad_set_mode(static_cast<VadInst*>(handle), mode);
}

int VoiceDetectionImpl::DestroyHandle(void* handle) const {
  return TavixRtcVad_Free(static_cast<VadInst*>(handle));
}

int VoiceDetectionImpl::num_handles_required() const {
  return 1;
}

int VoiceDetectionImpl::GetHandleError(void* /*handle*/) const {
  return AudioProcessing::kUnspecifiedError;
}

}  // namespace TavixRTC
