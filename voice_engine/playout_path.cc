#include "voice_engine/playout_path.h"

#include <algorithm>
#include <cstring>

#include "common_audio/audio_frame/audio_frame_operations.h"
#include "common_audio/resampler/include/simple_resampler.h"
#include "common_audio/signal_processing/include/spl_inl.h"
#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/trace.h"
#include "voice_engine/engine_lifecycle.h"
#include "voice_engine/include/engine_event_data.h"
#include "voice_engine/shared_data.h"

namespace TavixRTC {

PlayoutPath::PlayoutPath(SharedData* shared, EngineLifecycle* lifecycle, AudioPathCounters* counters,
                         RecordingsFace* recordings, CriticalSectionWrapper* callback_lock, Clock* clock)
    : shared_(shared),
      lifecycle_(lifecycle),
      counters_(counters),
      recordings_(recordings),
      callback_lock_(callback_lock),
      clock_(clock != nullptr ? clock : Clock::GetRealTimeClock()) {}

int32_t PlayoutPath::NeedMorePlayData(uint32_t samples_per_channel, uint8_t bytes_per_sample, uint8_t channels,
                                      uint32_t sample_rate, void* samples, uint32_t& samples_out) {
  samples_out = 0;
  // The device's bytes per sample count every channel of one sample
  // instant; the block is at most one frame of 16-bit samples.
  const int device_channels = channels == 2 ? 2 : 1;
  const size_t block_samples =
      std::min<size_t>(static_cast<size_t>(samples_per_channel) * device_channels, AudioFrame::kMaxFrameSamples);
  const int64_t before = clock_->TimeInMilliseconds();
  int32_t result = 0;
  PlayoutMixerFace* mixer = shared_->output_mixer();
  if (mixer != nullptr) {
    result = mixer->PullMixedData(samples_per_channel, bytes_per_sample, channels, sample_rate, samples, samples_out);
  } else if (samples != nullptr) {
    // Nothing to play without a mixer: silence, not whatever the buffer held.
    std::memset(samples, 0, sizeof(int16_t) * block_samples);
    samples_out = samples_per_channel;
  }

  if (recordings_ != nullptr) {
    if (shared_->BoolParameter("che.audienceMode") && recordings_->call_recording()) {
      int16_t zeros[320] = {};
      recordings_->PushToNearendBuffer(zeros, 320);
    }
    const bool call = recordings_->call_recording();
    const bool far = recordings_->far_end_recording();
    if ((call || far) && mixer != nullptr) {
      const MixedBlock mix = mixer->LastMix();
      if (mix.samples != nullptr && mix.samples_per_channel > 0) {
        std::vector<int16_t> copy(mix.samples, mix.samples + mix.samples_per_channel * std::max(1, mix.channels));
        recordings_->PushToFarendBuffer(copy.data(), mix.samples_per_channel, std::max(1, mix.channels));
      }
    }
    if (call || far || recordings_->near_end_recording()) recordings_->ProcessBidirectionalRecording();
  }

  playout_ms_ += static_cast<uint32_t>(clock_->TimeInMilliseconds() - before);
  EngineEvents().Set(32, static_cast<int32_t>(playout_ms_));

  // Asked every block, so the flag is cleared even with no observer.
  if (mixer != nullptr && mixer->AudioFileMixingFinished()) lifecycle_->NotifyEvent(10, 0);

  // After the mixer ran: the recordings and the echo canceller's reverse
  // stream keep the real signal.
  if (mute_output_.load() && samples != nullptr) std::memset(samples, 0, sizeof(int16_t) * block_samples);

  const uint32_t playouts = counters_->playout_calls.load(std::memory_order_relaxed);
  const uint32_t period = playouts >= 2400 ? 2400 : 600;
  if (playouts >= 401 && playouts % period == 0) {
    const EngineEventData& events = EngineEvents();
    Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(),
               "Audio statistics - signal level: near_in = %d, near_out = %d, far_in = %d", events.Get(17),
               events.Get(18), events.Get(19));
  }
  counters_->playout_calls.fetch_add(1, std::memory_order_relaxed);
  return result;
}

int32_t PlayoutPath::LoopbackDataIsAvailable(const void* samples, uint32_t samples_per_channel,
                                             uint8_t /*bytes_per_sample*/, uint8_t channels, uint32_t /*sample_rate*/) {
  if (samples == nullptr || (channels != 1 && channels != 2)) return 0;
  std::lock_guard<std::mutex> hold(loopback_lock_);
  if (loopback_.empty()) loopback_.assign(kLoopbackSamples, 0);
  const int incoming = static_cast<int>(samples_per_channel) * channels;
  if (loopback_length_ + incoming > kLoopbackSamples) {
    Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(), "Loopback buffer is overflow, length %d > %d",
               loopback_length_ + incoming, kLoopbackSamples);
    loopback_length_ = 0;
    loopback_ready_ = false;
  }
  const int taken = std::min(incoming, kLoopbackSamples - loopback_length_);
  std::memcpy(loopback_.data() + loopback_length_, samples, sizeof(int16_t) * static_cast<size_t>(taken));
  loopback_length_ += taken;
  if (loopback_length_ >= kLoopbackReadySamples) loopback_ready_ = true;
  loopback_rate_ = static_cast<int>(samples_per_channel) * 100;
  loopback_channels_ = channels;
  return 0;
}

int PlayoutPath::loopback_length() const {
  std::lock_guard<std::mutex> hold(loopback_lock_);
  return loopback_length_;
}

bool PlayoutPath::loopback_ready() const {
  std::lock_guard<std::mutex> hold(loopback_lock_);
  return loopback_ready_;
}

int PlayoutPath::SumLoopbackSamples(AudioFrame& frame) {
  std::lock_guard<std::mutex> hold(loopback_lock_);
  if (!loopback_ready_) return 0;
  const int block = loopback_rate_ / 100 * loopback_channels_;
  if (loopback_length_ < block) {
    Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(), "Loopback buffer is underflow");
    loopback_ready_ = false;
    return -1;
  }
  int16_t scratch[AudioFrame::kMaxFrameSamples];
  const int n = Simple_Resampler::ProcessResample(
      loopback_.data(), loopback_rate_ / 100, static_cast<int8_t>(loopback_channels_), loopback_rate_, scratch, 0,
      static_cast<int8_t>(frame.num_channels_), frame.sample_rate_hz_, loopback_resampler_);
  if (n < 0) {
    Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(), "ChEBaseImpl::SumLoopbackSamples(), resample error");
    return -1;
  }
  const int count = std::min(frame.SampleCount(), n * (frame.num_channels_ == 2 ? 2 : 1));
  for (int i = 0; i < count; ++i) frame.samples_[i] = TavixRtcSpl_AddSatW16(frame.samples_[i], scratch[i]);
  std::memmove(loopback_.data(), loopback_.data() + block, sizeof(int16_t) * static_cast<size_t>(loopback_length_ - block));
  loopback_length_ -= block;
  return 0;
}

void PlayoutPath::SetFarendVadSink(std::function<void(int)> sink) {
  CriticalSectionScoped cs(callback_lock_);
  vad_enabled_.store(static_cast<bool>(sink));
  vad_sink_ = std::move(sink);
}

int PlayoutPath::GeneratePlayoutFrame() {
  AudioProcessing* apm = shared_->audio_processing();
  playout_frame_.sample_rate_hz_ = apm->sample_rate_hz();
  if (shared_->coding_module()->PlayoutData10Ms(playout_frame_.sample_rate_hz_, &playout_frame_) == -1) {
    Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(), "GeneratePlayoutFrame() PlayoutData10Ms() failed!");
    return -1;
  }
  if (vad_enabled_.load()) UpdateVadDetection(playout_frame_);
  AudioProcessing* far = shared_->farend_audio_processing();
  if (far->gain_control()->is_enabled() || far->noise_suppression()->is_enabled()) {
    ProcessFarendDataWithAPM(playout_frame_);
  }
  const float scaling = output_scaling_.load();
  if (scaling < 0.99f || scaling > 1.01f) AudioFrameOperations::ScaleWithSat(scaling, playout_frame_);
  const float left = pan_left_.load();
  const float right = pan_right_.load();
  if (left != 1.0f || right != 1.0f) {
    if (playout_frame_.num_channels_ == 1) AudioFrameOperations::MonoToStereo(&playout_frame_);
    AudioFrameOperations::Scale(left, right, playout_frame_);
  }
  if (output_on_hold_.load()) AudioFrameOperations::Mute(playout_frame_);
  if (apm->AnalyzeReverseStream(&playout_frame_) == -1) {
    Trace::Add(kTraceWarning, kTraceVoice, shared_->trace_id(), "AudioProcessingModule::AnalyzeReverseStream() => error");
  }
  return 0;
}

int PlayoutPath::ProcessFarendDataWithAPM(AudioFrame& frame) {
  AudioProcessing* far = shared_->farend_audio_processing();
  const int id = shared_->trace_id();
  if (far->set_sample_rate_hz(frame.sample_rate_hz_) != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, id, "set_sample_rate_hz failed: frame.sample_rate_hz_=%d",
               frame.sample_rate_hz_);
  }
  if (far->set_num_channels(frame.num_channels_, frame.num_channels_) != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, id, "set_num_channels failed: frame.num_channels_=%d", frame.num_channels_);
  }
  if (far->ProcessStream(&frame) != 0) Trace::Add(kTraceWarning, kTraceVoice, id, "ProcessStream failed");
  return 0;
}

void PlayoutPath::UpdateVadDetection(AudioFrame& frame) {
  const int state = frame.voice_state_ == AudioFrame::kVoiceActive ? 1 : 0;
  if (state != last_vad_) {
    OnVadDetected(state);
    last_vad_ = state;
  }
}

void PlayoutPath::OnVadDetected(int vad) {
  CriticalSectionScoped cs(callback_lock_);
  if (vad_sink_) vad_sink_(vad);
}

}  // namespace TavixRTC
