/*
 * Runs the gain control over the captured bands and keeps two views of the microphone level: one
 * per channel in capture_levels_ and a single one exchanged with the engine. For a block,
 * AnalyzeCaptureAudio comes first, since in kAdaptiveDigital it writes the channel levels
 * ProcessCaptureAudio starts from; ProcessRenderAudio supplies the far end. Setters work under the
 * module lock and push their value to the instances through Configure, or through Initialize when
 * it is an initialisation argument. Scaling of the played frame and the compressor use none of the
 * gain control instances.
 */
#include "modules/audio_processing/gain_control_impl.h"

#include <cstdint>

#include "common_audio/audio_frame/audio_frame.h"
#include "modules/audio_processing/agc/gain_control.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/audio_processing_impl.h"
#include "modules/audio_processing/compressor.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {

GainControlImpl::GainControlImpl(const AudioProcessingImpl* apm) : ProcessingComponent(apm) {}

GainControlImpl::~GainControlImpl() {}

int GainControlImpl::Enable(bool enable) {
  CriticalSectionScoped lock(apm_->crit());
  return EnableComponent(enable);
}

bool GainControlImpl::is_enabled() const { return is_component_enabled(); }

int GainControlImpl::set_stream_analog_level(int level) {
  // Initialize, on another thread, replaces the channel levels.
  CriticalSectionScoped lock(apm_->crit());
  // Set before the range check, so a refused level also counts as set and the next block runs with
  // the levels already held.
  was_analog_level_set_ = true;
  if (level < minimum_capture_level_ || level > maximum_capture_level_) {
    return AudioProcessing::kBadParameterError;
  }
  // The engine usually hands back the average it was given, and that must not flatten the
  // channels. With channels at 100 and 120 the published level is 110: setting 110 leaves them
  // apart, setting 130 moves both to 130.
  if (mode_ == kAdaptiveAnalog && level != analog_capture_level_) {
    for (int& l : capture_levels_) l = level;
  }
  analog_capture_level_ = level;
  return AudioProcessing::kNoError;
}

int GainControlImpl::stream_analog_level() {
  CriticalSectionScoped lock(apm_->crit());
  return analog_capture_level_;
}

int GainControlImpl::set_mode(AgcModes mode) {
  CriticalSectionScoped lock(apm_->crit());
  if (mode != kAdaptiveAnalog && mode != kAdaptiveDigital && mode != kFixedDigital) {
    return AudioProcessing::kBadParameterError;
  }
  mode_ = mode;
  // The mode is an argument of the instance's initialisation, so changing it starts over: levels
  // return to mid-range and the analog level has to be set again.
  return Initialize();
}

GainControl::AgcModes GainControlImpl::mode() const { return mode_; }

int GainControlImpl::set_target_level_dbfs(int level) {
  CriticalSectionScoped lock(apm_->crit());
  // Out-of-range targets are clamped, not refused: -5 becomes 0 and 40 becomes 31. The compression
  // gain below is refused instead and keeps its old value.
  target_level_dbfs_ = level < 0 ? 0 : (level > 31 ? 31 : level);
  return Configure();
}

int GainControlImpl::target_level_dbfs() const { return target_level_dbfs_; }

int GainControlImpl::set_compression_gain_db(int gain) {
  CriticalSectionScoped lock(apm_->crit());
  if (gain < 0 || gain > 90) return AudioProcessing::kBadParameterError;
  compression_gain_db_ = gain;
  return Configure();
}

int GainControlImpl::compression_gain_db() const { return compression_gain_db_; }

int GainControlImpl::enable_limiter(bool enable) {
  CriticalSectionScoped lock(apm_->crit());
  limiter_enabled_ = enable;
  return Configure();
}

bool GainControlImpl::is_limiter_enabled() const { return limiter_enabled_; }

int GainControlImpl::set_analog_level_limits(int minimum, int maximum) {
  CriticalSectionScoped lock(apm_->crit());
  if (minimum < 0 || maximum > 65535 || maximum < minimum) {
    return AudioProcessing::kBadParameterError;
  }
  minimum_capture_level_ = minimum;
  maximum_capture_level_ = maximum;
  // The limits are initialisation arguments too, and the current level may lie outside the new
  // range, so it is moved to the middle.
  return Initialize();
}

int GainControlImpl::analog_level_minimum() const { return minimum_capture_level_; }

int GainControlImpl::analog_level_maximum() const { return maximum_capture_level_; }

bool GainControlImpl::stream_is_saturated() const { return stream_is_saturated_; }

// The setters call this with the lock already held, so the lock has to be re-entrant.
int GainControlImpl::Initialize() {
  CriticalSectionScoped lock(apm_->crit());
  const int err = ProcessingComponent::Initialize();
  // Enabling initialises before the component counts as enabled.
  if (err != AudioProcessing::kNoError || !get_enabled()) return err;
  // Mid-range of the limits: (maximum - minimum) >> 1 alone lies below a
  // non-zero minimum, which mode 1 then refuses.
  analog_capture_level_ =
      minimum_capture_level_ + ((maximum_capture_level_ - minimum_capture_level_) >> 1);
  // Sized after the base class has initialised, since the number of handles is settled there. With
  // limits 100 and 255 each channel starts at 100 + (155 >> 1) = 177.
  capture_levels_.assign(static_cast<size_t>(num_handles()), analog_capture_level_);
  was_analog_level_set_ = false;
  return AudioProcessing::kNoError;
}

// Fixed digital mode needs no level analysis and returns early. Analog mode only shows the block
// to the instance, while adaptive digital mode also updates the channel's level.
int GainControlImpl::AnalyzeCaptureAudio(AudioBuffer* audio, int debug) {
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  if (mode_ == kFixedDigital) return AudioProcessing::kNoError;
  const int16_t samples = static_cast<int16_t>(audio->samples_per_split_channel());
  for (int i = 0; i < audio->num_channels(); i++) {
    if (i >= num_handles()) return AudioProcessing::kNoHandleError;
    void* h = handle(i);
    int err;
    if (mode_ == kAdaptiveAnalog) {
      err = TavixRtcAgc_AddMic(h, audio->low_pass_split_data(i), audio->high_pass_split_data(i),
                               samples);
    } else {
      int32_t level = capture_levels_[static_cast<size_t>(i)];
      // The engine's level and the channel's own go in separately; the latter comes back updated
      // and is stored before the error check, so it is kept even when the call fails.
      err = TavixRtcAgc_VirtualMic(h, audio->low_pass_split_data(i),
                                   audio->high_pass_split_data(i), samples,
                                   analog_capture_level_, &level, debug);
      capture_levels_[static_cast<size_t>(i)] = level;
    }
    if (err != AudioProcessing::kNoError) return GetHandleError(h);
  }
  return AudioProcessing::kNoError;
}

int GainControlImpl::ProcessCaptureAudio(AudioBuffer* audio, int debug) {
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  // In analog mode the engine must report the microphone level before each block; without it the
  // block is left unprocessed.
  if (mode_ == kAdaptiveAnalog && !was_analog_level_set_) {
    return AudioProcessing::kStreamParameterNotSetError;
  }
  // Cleared once per block and then only raised, so a later channel without saturation cannot hide
  // an earlier one.
  stream_is_saturated_ = false;
  const EchoControlMobile* aecm = apm_->echo_control_mobile();
  const EchoCancellation* aec = apm_->echo_cancellation();
  const int16_t samples = static_cast<int16_t>(audio->samples_per_split_channel());
  for (int i = 0; i < audio->num_channels(); i++) {
    if (i >= num_handles()) return AudioProcessing::kNoHandleError;
    void* h = handle(i);
    int echo = 0;
    // The mobile echo control takes precedence: when it is enabled the other canceller is not
    // asked.
    if (aecm->is_enabled()) {
      echo = aecm->echo_state();
    } else if (aec->is_enabled()) {
      echo = aec->stream_has_echo();
    }
    // The dual-microphone separator's interference flag joins here once it
    // is part of the module.
    int32_t level = capture_levels_[static_cast<size_t>(i)];
    uint8_t saturation = 0;
    int16_t* low = audio->low_pass_split_data(i);
    int16_t* high = audio->high_pass_split_data(i);
    // The same band pointers serve as input and output, so the gain is applied in place. The echo
    // result is reduced to 0 or 1, and the new level is stored only if the call succeeds.
    const int err = TavixRtcAgc_Process(
        h, low, high, samples, low, high, capture_levels_[static_cast<size_t>(i)], &level,
        apm_->get_routing_mode(), apm_->get_magicId(),
        static_cast<int16_t>(static_cast<int16_t>(echo) != 0), &saturation, debug);
    if (err != AudioProcessing::kNoError) return GetHandleError(h);
    capture_levels_[static_cast<size_t>(i)] = level;
    if (saturation == 1) stream_is_saturated_ = true;
  }
  // The engine has one microphone, so it is offered the mean of the processed channels, rounded
  // down: 100 and 121 give 110. In the other modes the published level stays as the engine set it.
  if (mode_ == kAdaptiveAnalog && !capture_levels_.empty()) {
    int64_t sum = 0;
    const int n = audio->num_channels() < num_handles() ? audio->num_channels() : num_handles();
    for (int i = 0; i < n; i++) sum += capture_levels_[static_cast<size_t>(i)];
    if (n > 0) analog_capture_level_ = static_cast<int>(sum / n);
  }
  // Uses up the level for this block, so analog mode needs a fresh one for the next. An error
  // return above leaves the flag as it was.
  was_analog_level_set_ = false;
  return AudioProcessing::kNoError;
}

int GainControlImpl::ProcessRenderAudio(AudioBuffer* audio) {
  if (!is_component_enabled()) return AudioProcessing::kNoError;
  const int16_t* far = audio->low_pass_split_data(0);
  if (audio->num_channels() > 1) {
    // The far end is handed over as one channel, so several are mixed down first; the mix has to
    // be made before its data is fetched.
    audio->CopyAndMixLowPass(1);
    far = audio->mixed_low_pass_data(0);
  }
  for (int i = 0; i < num_handles(); i++) {
    void* h = handle(i);
    const int err = TavixRtcAgc_AddFarend(
        h, far, static_cast<int16_t>(audio->samples_per_split_channel()));
    if (err != AudioProcessing::kNoError) return GetHandleError(h);
  }
  return AudioProcessing::kNoError;
}

// Zero stands for leaving the frame alone, not for silence, and is the answer for unlisted ids and
// routes. Id 6 gives 0.5 on route 1, 0.1 on routes 0, 2 and 3, and 0 elsewhere. Ids 990, 3001 and
// 3002 ignore the route, and only 179 looks at the mode group.
float GainControlImpl::RenderScale(int magic_id, int routing, int mode_group) {
  const bool speaker = routing == 3;
  switch (magic_id) {
    case 6:
    case 7:
    case 19:
      if (routing == 1) return 0.5f;
      return routing == 0 || routing == 2 || routing == 3 ? 0.1f : 0.f;
    case 8:
      return speaker ? 0.25f : 0.f;
    case 12:
      return routing == 1 || routing == 3 ? 0.8f : 0.f;
    case 14:
      return speaker ? 0.2f : 0.f;
    case 15:
      return routing == 0 || routing == 2 ? 0.5f : 0.f;
    case 20:
    case 33:
      return speaker ? 0.5f : 0.f;
    case 24:
      return routing == 0 ? 0.1f : 0.f;
    case 25:
    case 30:
      return speaker ? 0.3f : 0.f;
    // The one factor above 1, which is what can drive loud samples into the limit in
    // ProcessRenderFrame.
    case 48:
      return speaker ? 1.5f : 0.f;
    case 57:
      return speaker ? 0.3f : 0.f;
    case 82:
    case 93:
    case 94:
    case 151:
      return speaker ? 0.2f : 0.f;
    case 127:
    case 145:
      return speaker ? 0.3f : 0.f;
    case 135:
    case 136:
    case 139:
      return speaker ? 0.5f : 0.f;
    case 179:
      return speaker && mode_group == 0 ? 0.3f : 0.f;
    case 203:
      return speaker ? 0.2f : 0.f;
    case 809:
      return speaker ? 0.3f : 0.f;
    case 990:
      return 0.5f;
    case 3001:
    case 3002:
      return 0.1f;
    case 4000:
    case 4003:
      return speaker ? 0.3f : 0.f;
    default:
      return 0.f;
  }
}

// A null or multichannel frame is passed over without an error.
int GainControlImpl::ProcessRenderFrame(AudioFrame* frame) {
  if (frame == nullptr || frame->num_channels_ != 1) return AudioProcessing::kNoError;
  const float factor = RenderScale(apm_->get_magicId(), apm_->get_routing_mode(),
                                   apm_->media_engine_mode_group());
  if (factor == 0.f) return AudioProcessing::kNoError;
  int n = frame->length_per_channel_;
  // Keeps the loop inside the frame's sample array if the stated length exceeds it.
  if (n > AudioFrame::kMaxFrameSamples) n = AudioFrame::kMaxFrameSamples;
  for (int i = 0; i < n; i++) {
    // Limited before the conversion, because converting a float outside the int16_t range is
    // undefined. At factor 1.5 a sample of 24000 becomes 36000 and is cut to 30000; at 0.5 a
    // sample of 25 becomes 12, as the fraction is dropped.
    float v = static_cast<float>(frame->samples_[i]) * factor;
    if (v > 30000.f) v = 30000.f;
    if (v < -30000.f) v = -30000.f;
    frame->samples_[i] = static_cast<int16_t>(v);
  }
  return AudioProcessing::kNoError;
}

// A ratio of 1 or less is ignored with no error: it neither creates a compressor nor changes or
// removes an existing one, which keeps its last ratio.
int GainControlImpl::SetCompressionParameters(float ratio) {
  if (ratio <= 1.0f) return AudioProcessing::kNoError;
  if (!compressor_) {
    compressor_.reset(new Compressor(ratio, 1));
  } else {
    compressor_->SetCompressionRatio(ratio);
  }
  return AudioProcessing::kNoError;
}

int GainControlImpl::ProcessCompressAudio(AudioBuffer* audio) {
  // SetCompressionParameters must have been given a ratio above 1 first, otherwise this is an
  // error.
  if (!compressor_) return AudioProcessing::kUnspecifiedError;
  // A buffer that has not held a frame yet has nothing to compress.
  if (audio->data(0) == nullptr) return AudioProcessing::kNoError;
  compressor_->ProcessBlock(audio->data(0), audio->samples_per_channel(), audio->num_channels());
  return AudioProcessing::kNoError;
}

void* GainControlImpl::CreateHandle() const {
  void* h = nullptr;
  if (TavixRtcAgc_Create(&h) != 0) return nullptr;
  return h;
}

int GainControlImpl::InitializeHandle(void* handle) const {
  // The range test relies on kAdaptiveAnalog and kFixedDigital being the lowest and highest modes,
  // and the enum value is passed on as the instance's own mode number.
  const int mode = mode_ >= kAdaptiveAnalog && mode_ <= kFixedDigital ? mode_ : -1;
  return TavixRtcAgc_Init(handle, minimum_capture_level_, maximum_capture_level_,
                          static_cast<int16_t>(mode),
                          static_cast<uint32_t>(apm_->sample_rate_hz()));
}

// The narrowing casts lose nothing, since the setters keep the target within 0 to 31 and the gain
// within 0 to 90.
int GainControlImpl::ConfigureHandle(void* handle) const {
  TavixRtcAgc_config_t config;
  config.targetLevelDbfs = static_cast<int16_t>(target_level_dbfs_);
  config.compressionGaindB = static_cast<int16_t>(compression_gain_db_);
  config.limiterEnable = limiter_enabled_ ? 1 : 0;
  return TavixRtcAgc_set_config(handle, config);
}

int GainControlImpl::DestroyHandle(void* handle) const { return TavixRtcAgc_Free(handle); }

int GainControlImpl::num_handles_required() const { return apm_->num_output_channels(); }

// The instance is not asked for its error code; whatever failed, callers get the same unspecified
// error.
int GainControlImpl::GetHandleError(void* /*handle*/) const {
  return AudioProcessing::kUnspecifiedError;
}

}  // namespace TavixRTC
