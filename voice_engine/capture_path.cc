#include "voice_engine/capture_path.h"

#include <algorithm>
#include <cstring>

#include "common_audio/audio_frame/audio_frame_operations.h"
#include "common_audio/resampler/include/simple_resampler.h"
#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/trace.h"
#include "voice_engine/audio_send_path.h"
#include "voice_engine/engine_lifecycle.h"
#include "voice_engine/include/audio_frame_observer.h"
#include "voice_engine/include/engine_event_data.h"
#include "voice_engine/processing_side.h"
#include "voice_engine/shared_data.h"

namespace TavixRTC {

namespace {
constexpr uint32_t kUnsetTimestamp = 0xFFFFFFFF;
// Howling states at or above this are a howl the observer hears of.
constexpr int kHowlingWarningState = 1025;

void PrepareFrame(AudioFrame& frame, uint32_t id, int samples_per_channel, int rate, int channels) {
  frame.stream_id_ = static_cast<int32_t>(id);
  frame.rtp_timestamp_ = kUnsetTimestamp;
  frame.sample_rate_hz_ = rate;
  frame.length_per_channel_ = samples_per_channel;
  frame.num_channels_ = channels;
  frame.speech_kind_ = AudioFrame::kSpeechNormal;
  frame.voice_state_ = AudioFrame::kVoiceUnknown;
}
}  // namespace

uint32_t MicLevelToAgcLevel(uint32_t mic_level, uint32_t max_volume, uint32_t* max_used) {
  if (max_used != nullptr) *max_used = max_volume;
  if (max_volume == 0) return 0;
  // In 64 bits: a device range of 32 bits times 255 would wrap.
  const uint64_t scaled = (static_cast<uint64_t>(max_volume) / 2 + static_cast<uint64_t>(mic_level) * 255) / max_volume;
  if (scaled > 255) {
    if (max_used != nullptr) *max_used = mic_level;
    return 255;
  }
  return static_cast<uint32_t>(scaled);
}

uint32_t AgcLevelToMicLevel(uint32_t agc_level, uint32_t max_volume) {
  return static_cast<uint32_t>((static_cast<uint64_t>(agc_level) * max_volume + 127) / 255);
}

CapturePath::CapturePath(SharedData* shared, EngineLifecycle* lifecycle, AudioSendPath* send_path,
                         AudioPathCounters* counters, RecordingsFace* recordings, Clock* clock)
    : shared_(shared),
      lifecycle_(lifecycle),
      send_path_(send_path),
      counters_(counters),
      recordings_(recordings),
      clock_(clock != nullptr ? clock : Clock::GetRealTimeClock()) {
  last_check_ms_ = clock_->TimeInMilliseconds();
}

CapturePath::~CapturePath() = default;

void CapturePath::SetHowlingStateSource(std::function<int()> source) { howling_source_ = std::move(source); }

int CapturePath::HowlingState() const {
  return howling_source_ ? howling_source_() : ReadHowlingState(shared_->audio_processing());
}

int CapturePath::setMuteStatus(bool muted) {
  mute_.store(muted);
  return 0;
}

void CapturePath::SetVolumeReportInterval(int interval_ms) {
  report_period_.store(interval_ms >= 10 ? interval_ms / 10 : -1);
}

RawAudioFace* CapturePath::capture_raw_handler() {
  std::lock_guard<std::mutex> hold(raw_lock_);
  if (!raw_ && shared_->services().make_raw_audio != nullptr) {
    raw_ = shared_->services().make_raw_audio(shared_->service_context());
  }
  return raw_.get();
}

RawAudioFace* CapturePath::existing_raw_handler() {
  std::lock_guard<std::mutex> hold(raw_lock_);
  return raw_.get();
}

bool CapturePath::ObserverStep() {
  RawAudioFace* raw = capture_raw_handler();
  if (raw == nullptr) return false;
  if (!raw->CheckFormat(record_frame_)) {
    Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(),
               "The required raw format is not supported, required samples = %d", record_frame_.SampleCount());
    return true;
  }
  return raw->Process(record_frame_, true);
}

int32_t CapturePath::RecordedDataIsAvailable(const void* samples, uint32_t samples_per_channel,
                                             uint8_t bytes_per_sample, uint8_t channels, uint32_t sample_rate,
                                             uint32_t total_delay_ms, int32_t clock_drift, uint32_t mic_level,
                                             bool /*key_pressed*/, uint32_t& new_mic_level) {
  if (shared_->BoolParameter("che.audienceMode")) return 0;
  // Only 10 ms of 16-bit mono or stereo fits the capture frame; anything
  // else would be read past the caller's block or written past the frame.
  if (samples == nullptr || (channels != 1 && channels != 2) || bytes_per_sample != 2 * channels ||
      sample_rate < 100 || samples_per_channel != sample_rate / 100 ||
      samples_per_channel * channels > kMaxBlockSamples) {
    Trace::Add(kTraceWarning, kTraceVoice, shared_->trace_id(),
               "RecordedDataIsAvailable() refused a block of %u samples, %u bytes, %u channels at %u Hz",
               samples_per_channel, bytes_per_sample, channels, sample_rate);
    return 0;
  }
  const int16_t* input = static_cast<const int16_t*>(samples);
  uint32_t in_rate = sample_rate;
  uint8_t in_channels = channels;
  uint32_t in_samples = samples_per_channel;

  const bool external_device = shared_->BoolParameter("che.audio.external_device");
  const bool external_to_apm = shared_->BoolParameter("che.audio.external.to.apm");
  const bool observer = ExternalAudioFrameObserver.load() != nullptr;
  if (external_device) {
    new_mic_level = 0;
    RawAudioFace* raw = existing_raw_handler();
    if (raw != nullptr && raw->sample_rate() > 0 && raw->sample_rate() / 100 <= static_cast<int>(kMaxBlockSamples)) {
      // The frame the application fills: its own format; silence until it writes.
      PrepareFrame(record_frame_, shared_->instance_id(), raw->sample_rate() / 100, raw->sample_rate(), 1);
    } else {
      PrepareFrame(record_frame_, shared_->instance_id(), static_cast<int>(samples_per_channel),
                   static_cast<int>(sample_rate), channels);
    }
    std::memset(record_frame_.samples_, 0, sizeof(int16_t) * static_cast<size_t>(record_frame_.SampleCount()));
  }
  if (external_to_apm && observer) {
    if (!external_device) {
      PrepareFrame(record_frame_, shared_->instance_id(), static_cast<int>(samples_per_channel),
                   static_cast<int>(sample_rate), channels);
      std::memcpy(record_frame_.samples_, input, sizeof(int16_t) * samples_per_channel * channels);
    }
    if (ObserverStep()) return 0;
    input = record_frame_.samples_;
    in_rate = static_cast<uint32_t>(record_frame_.sample_rate_hz_);
    in_channels = static_cast<uint8_t>(record_frame_.num_channels_);
    in_samples = static_cast<uint32_t>(record_frame_.length_per_channel_);
  }

  if (!(external_device && !external_to_apm)) {
    // The processing reads the block while it writes the frame: a block that
    // is the frame itself is copied first.
    int16_t copy[kMaxBlockSamples];
    if (input == record_frame_.samples_) {
      std::memcpy(copy, input, sizeof(int16_t) * in_samples * in_channels);
      input = copy;
    }
    const int32_t level =
        ProcessNearendDataWithAPM(input, in_rate, in_channels, in_samples, total_delay_ms, clock_drift, mic_level);
    new_mic_level = level < 0 ? 0 : static_cast<uint32_t>(level);
  }

  {
    std::lock_guard<std::mutex> hold(file_lock_);
    if (file_) {
      ReadSamplesFromFile(static_cast<uint8_t>(record_frame_.num_channels_),
                          static_cast<uint32_t>(record_frame_.sample_rate_hz_), record_frame_.samples_);
    }
  }

  if (!external_to_apm && observer) {
    if (ObserverStep()) return 0;
  }

  if (recordings_ != nullptr) {
    std::lock_guard<std::mutex> hold(file_lock_);
    if (observer && !recordings_->call_recording()) recordings_->InstallDummyCallWriter();
    if (recordings_->call_recording() || recordings_->near_end_recording()) {
      recordings_->PushToNearendBuffer(record_frame_.samples_, record_frame_.length_per_channel_);
    }
  }

  const int64_t before = clock_->TimeInMilliseconds();
  EncodeAndSend();
  encode_ms_ += static_cast<uint32_t>(clock_->TimeInMilliseconds() - before);
  EngineEvents().Set(31, static_cast<int32_t>(encode_ms_));

  counters_->capture_calls.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

int32_t CapturePath::ProcessNearendDataWithAPM(const int16_t* samples, uint32_t sample_rate, uint8_t channels,
                                               uint32_t samples_per_channel, uint32_t total_delay_ms,
                                               int32_t clock_drift, uint32_t mic_level) {
  AudioProcessing* apm = shared_->audio_processing();
  // 1. The device's level in the processing's 0..255 range.
  uint32_t level = mic_level;
  uint32_t max_volume = 0;
  const bool analog_agc = apm->gain_control()->mode() == GainControl::kAdaptiveAnalog;
  if (analog_agc) {
    AudioDeviceModule* adm = shared_->audio_device();
    if (adm != nullptr && adm->MaxMicrophoneVolume(&max_volume) == 0 && max_volume != 0) {
      level = MicLevelToAgcLevel(mic_level, max_volume, &max_volume);
    } else {
      max_volume = 0;
    }
    if (mic_level == device_level_) level = agc_level_;
  }

  // 2. The speech level of the frame as the previous block left it.
  level_meter_.ComputeLevel(record_frame_);
  smoothed_level_ = (level_meter_.Level() * 84 + smoothed_level_ * 7) / 10;

  // 3. The local speaker report.
  ++report_counter_;
  const int period = report_period_.load();
  if (!mute_.load() && period > 0 && report_counter_ % period == 0) {
    lifecycle_->ReportLocalSpeaker(smoothed_level_);
  }

  // 4. To the codec's rate and channels.
  if (GenerateRecordFrame(samples, static_cast<int>(samples_per_channel), channels, static_cast<int>(sample_rate)) !=
      0) {
    return -1;
  }

  // 5.-7. The processing itself.
  const int trace_id = shared_->trace_id();
  if (apm->set_num_channels(record_frame_.num_channels_, record_frame_.num_channels_) != 0) {
    Trace::Add(kTraceError, kTraceVoice, trace_id, "set_num_channels failed: _recordFrame.num_channels_=%d",
               record_frame_.num_channels_);
  }
  if (apm->set_sample_rate_hz(record_frame_.sample_rate_hz_) != 0) {
    Trace::Add(kTraceError, kTraceVoice, trace_id, "set_sample_rate_hz failed: _recordFrame.sample_rate_hz_=%d",
               record_frame_.sample_rate_hz_);
  }
  apm->set_stream_delay_ms(static_cast<int>(total_delay_ms));
  apm->gain_control()->set_stream_analog_level(static_cast<int>(level));
  if (apm->echo_cancellation()->is_drift_compensation_enabled()) {
    apm->echo_cancellation()->set_stream_drift_samples(clock_drift);
  }
  const int processed = apm->ProcessStream(&record_frame_);
  if (processed != 0) {
    Trace::Add(kTraceError, kTraceVoice, trace_id, "ProcessStream() error: %d", processed);
  }
  apm->ApplySignalFromFile(&record_frame_);

  // 8. What the AGC made of the level.
  const int agc_out = apm->gain_control()->stream_analog_level();
  const uint32_t new_level = agc_out < 0 ? 0 : static_cast<uint32_t>(agc_out);
  (void)apm->gain_control()->stream_is_saturated();
  agc_level_ = new_level;
  device_level_ = mic_level;

  // 9. A changed level goes back to the device in its own range.
  if (analog_agc && new_level != level) {
    if (max_volume == 0) return 0;
    return static_cast<int32_t>(AgcLevelToMicLevel(new_level, max_volume));
  }

  UpdateStatistics();
  return 0;
}

void CapturePath::UpdateStatistics() {
  AudioProcessing* apm = shared_->audio_processing();
  EngineEventData& events = EngineEvents();
  const int trace_id = shared_->trace_id();

  const int howling = HowlingState();
  const int previous_howling = events.Get(20);
  events.Set(20, howling);
  if (howling >= kHowlingWarningState && previous_howling < kHowlingWarningState) {
    lifecycle_->NotifyWarning(1051);
  }

  events.Set(11, apm->get_apm_call_count() + 200);
  EchoCancellation* aec = apm->echo_cancellation();
  if (aec->is_enabled()) {
    int m[6] = {-10, -10, -10, -10, -1, -1};
    aec->GetAECReportMetrics(&m[0], &m[1], &m[2], &m[3], &m[4], &m[5]);
    events.Set(12, aec->aec_total_delay());
    events.Set(13, m[0]);
    events.Set(14, m[1]);
    events.Set(15, 0);
    events.Set(16, m[3]);
    events.Set(26, m[4]);
    events.Set(27, m[5]);
  } else {
    for (int slot : {12, 13, 14, 15, 16, 26, 27}) events.Set(slot, -1);
  }

  const uint32_t captures = counters_->capture_calls.load(std::memory_order_relaxed);
  const uint32_t playouts = counters_->playout_calls.load(std::memory_order_relaxed);
  events.Set(21, static_cast<int32_t>(captures / 2));
  events.Set(22, static_cast<int32_t>(playouts / 2));
  events.Set(23, static_cast<int32_t>(send_path_ != nullptr ? send_path_->empty_frames() : 0));
  events.Set(28, static_cast<int32_t>(send_path_ != nullptr ? send_path_->frames_sent() : 0));

  const uint32_t stats_period = captures >= 2400 ? 2400 : 600;
  if (captures >= 401 && captures % stats_period == 0) {
    Trace::Add(kTraceStateInfo, kTraceVoice, trace_id,
               "Audio statistics - rec/play count: record count = %d, playout count = %d",
               static_cast<int>(captures - last_check_captures_), static_cast<int>(playouts - last_check_playouts_));
  }
  if (captures >= 51 && captures % 200 == 0 && apm->SmallLevelOfSignal(kNearendInput)) {
    Trace::Add(kTraceWarning, kTraceVoice, trace_id, "captured signal too small");
    lifecycle_->NotifyWarning(1031);
  }
  if (captures >= 401 && captures % 600 == 0) {
    events.Set(17, apm->LoudnessOfSignal(kNearendInput));
    events.Set(18, apm->LoudnessOfSignal(kNearendOutput));
    events.Set(19, apm->LoudnessOfSignal(kFarendInput));
    // Measured since the previous check: measured from construction the
    // rate is diluted by all the calls before and the check goes blind.
    const int64_t now = clock_->TimeInMilliseconds();
    const int64_t elapsed = now - last_check_ms_;
    if (lifecycle_->observer() != nullptr && elapsed >= 4001) {
      const uint32_t new_captures = captures - last_check_captures_;
      if (2 * static_cast<int64_t>(new_captures) > elapsed) {
        Trace::Add(kTraceWarning, kTraceVoice, trace_id, "Abnormal Record Call, %d calls in 4s",
                   static_cast<int>(new_captures));
        lifecycle_->NotifyWarning(1021);
      }
      last_check_captures_ = captures;
      const uint32_t new_playouts = playouts - last_check_playouts_;
      if (2 * static_cast<int64_t>(new_playouts) > elapsed) {
        Trace::Add(kTraceWarning, kTraceVoice, trace_id, "Abnormal Playback Call, %d calls in 4s",
                   static_cast<int>(new_playouts));
        lifecycle_->NotifyWarning(1020);
      }
      last_check_playouts_ = playouts;
      last_check_ms_ = now;
      if (apm->SilenceOfSignal(kNearendInput)) {
        Trace::Add(kTraceWarning, kTraceVoice, trace_id, "captured signal all 0s");
        lifecycle_->NotifyWarning(1019);
      }
    }
  }
}

int CapturePath::GenerateRecordFrame(const int16_t* samples, int samples_per_channel, int channels,
                                     int sample_rate) {
  AudioProcessing* apm = shared_->audio_processing();
  CodecInst codec{};
  int codec_rate = 16000;
  int codec_channels = 1;
  if (shared_->coding_module()->SendCodec(&codec) == 0 && codec.plfreq > 0) {
    codec_rate = codec.plfreq;
    codec_channels = codec.channels == 2 ? 2 : 1;
  }
  const bool stereo_codec = codec_channels == 2;
  apm->NotifyUsingStereoCodec(stereo_codec);

  int16_t mono[kMaxBlockSamples];
  const int16_t* source = samples;
  int source_channels = channels;
  if (channels == 2 && !stereo_codec) {
    AudioFrameOperations::StereoToMono(samples, samples_per_channel, mono);
    source = mono;
    source_channels = 1;
  }
  const int total = samples_per_channel * source_channels;
  int converted;
  if (sample_rate == codec_rate) {
    std::memcpy(record_frame_.samples_, source, sizeof(int16_t) * static_cast<size_t>(total));
    converted = total;
  } else {
    if (resampler_.InitializeIfNeeded(sample_rate, codec_rate, source_channels) != 0) {
      Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(),
                 "TransmitMixer::GenerateAudioFrame() unable to resample form %d to %d", sample_rate, codec_rate);
      return -1;
    }
    converted = resampler_.Resample(source, total, record_frame_.samples_, AudioFrame::kMaxFrameSamples);
    if (converted < 0) {
      Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(),
                 "TransmitMixer::GenerateAudioFrame() resampling failed");
      return -1;
    }
  }
  PrepareFrame(record_frame_, shared_->instance_id(), converted / source_channels, codec_rate, source_channels);
  return 0;
}

int CapturePath::EncodeAndSend() {
  if (record_frame_.length_per_channel_ == 0) {
    Trace::Add(kTraceWarning, kTraceVoice, shared_->trace_id(), "EncodeAndSend() invalid audio frame");
    return -1;
  }
  record_frame_.stream_id_ = static_cast<int32_t>(shared_->instance_id());
  record_frame_.rtp_timestamp_ = send_timestamp_.load();
  AudioCodingModule* acm = shared_->coding_module();
  if (acm->Add10MsData(record_frame_) < 0) {
    Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(), "EncodeAndSend() ACM encoding failed");
    return -1;
  }
  send_timestamp_.fetch_add(static_cast<uint32_t>(record_frame_.length_per_channel_));
  return acm->Process();
}

int CapturePath::StartFileAsInput(const char* file_name) {
  std::lock_guard<std::mutex> hold(file_lock_);
  if (file_name == nullptr) {
    if (!file_) return 0;
    file_->Close();
    file_.reset();
    return 1;
  }
  if (shared_->services().make_file_reader == nullptr) return 1;
  if (!file_) file_ = shared_->services().make_file_reader(shared_->service_context());
  if (!file_) return 1;
  file_->Close();
  if (!file_->Open(file_name) || file_->block_samples() <= 0 || file_->block_samples() > kFileBufferSamples) {
    file_.reset();
    return 1;
  }
  return 0;
}

int CapturePath::ReStartFileAsInput() {
  std::lock_guard<std::mutex> hold(file_lock_);
  if (!file_) return 0;
  return file_->Rewind() ? 0 : -1;
}

int CapturePath::ReadSamplesFromFile(uint8_t channels, uint32_t sample_rate, int16_t* out) {
  if (!file_) return -1;
  // A short read (the end of the file) leaves silence behind the file's last
  // samples: the rest of the previous block would be an audible repeat.
  std::memset(file_buffer_, 0, sizeof(file_buffer_));
  const bool full = file_->Read(file_buffer_);
  const int file_channels = file_->channels() == 2 ? 2 : 1;
  const int n = Simple_Resampler::ProcessResample(
      file_buffer_, file_->sample_rate() / 100, static_cast<int8_t>(file_channels), file_->sample_rate(), out, 0,
      static_cast<int8_t>(channels), static_cast<int>(sample_rate), file_resampler_);
  if (n < 0) return -1;
  if (!full) file_->Rewind();
  return 0;
}

}  // namespace TavixRTC
