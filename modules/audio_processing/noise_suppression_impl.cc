/*
 * Runs fixed-point suppressors over the bands of a capture block and derives noise figures from
 * their state. One class serves both bands: the band given at construction decides the rate its
 * handles are initialised at, and the caller must pick the matching process method. Suppression
 * delays a band, so the lower-band method also keeps the bands above it in step, first asking
 * whether the upper-band component is running. The methods that gather noise figures from the
 * handles take the module's lock; the process methods take none themselves.
 */
#include "modules/audio_processing/noise_suppression_impl.h"

#include <algorithm>
#include <cmath>

#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/audio_processing_impl.h"
#include "modules/audio_processing/ns/noise_suppression_x.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {
namespace {

// A 48 kHz block reaches the components split into three 160-sample bands.
const int kFullBand48kSamples = 480;
// The upper-band suppressors see a 16 kHz band and never an upper signal of
// their own, so every band leaves suppression delayed once by the overlap.
const int kUpperBandRate = 16000;
// The suppressors' overlap: how far each band is delayed.
const int kBandDelay = 96;

}  // namespace

NoiseSuppressionImpl::NoiseSuppressionImpl(const AudioProcessingImpl* apm, Band band)
    : ProcessingComponent(apm), band_(band) {}

NoiseSuppressionImpl::~NoiseSuppressionImpl() {}

int NoiseSuppressionImpl::Enable(bool enable) {
  CriticalSectionScoped lock(apm_->crit());
  return EnableComponent(enable);
}

bool NoiseSuppressionImpl::is_enabled() const { return is_component_enabled(); }

int NoiseSuppressionImpl::set_level(Level level) {
  CriticalSectionScoped lock(apm_->crit());
  // The cast turns a negative level into a large unsigned value, so one comparison rejects both
  // ends of the range.
  if (static_cast<unsigned>(level) > kVeryHigh) return AudioProcessing::kBadParameterError;
  level_ = level;
  return Configure();
}

NoiseSuppression::Level NoiseSuppressionImpl::level() const { return level_; }

float NoiseSuppressionImpl::speech_probability() const {
  // No probability is available here: the caller gets the error code as a float and must not read
  // it as a value between 0 and 1.
  return static_cast<float>(AudioProcessing::kUnsupportedComponentError);
}

// Averages the handles' spectra after undoing their Q scaling. With two handles and q = 3, a bin
// of 80 adds 80 / 16 = 5. A handle without an estimate adds nothing but still counts in the
// divisor. The result is returned by value, copied while the lock is held.
std::vector<float> NoiseSuppressionImpl::noise_estimate() {
  CriticalSectionScoped lock(apm_->crit());
  noise_estimate_.assign(static_cast<size_t>(TavixRtcNsx_num_freq()), 0.f);
  const int handles = num_handles();
  for (int i = 0; i < handles; ++i) {
    int q = 0;
    const uint32_t* noise = TavixRtcNsx_noise_estimate(handle(i), &q);
    if (noise == nullptr) continue;
    // 1 / (handles << q) without the shift: q may pass 31 or go negative.
    const float factor = std::ldexp(1.f / static_cast<float>(handles), -q);
    for (size_t k = 0; k < noise_estimate_.size(); ++k) {
      noise_estimate_[k] += static_cast<float>(noise[k]) * factor;
    }
  }
  return noise_estimate_;
}

int NoiseSuppressionImpl::noise_freq_num() const { return TavixRtcNsx_num_freq(); }

int NoiseSuppressionImpl::signal2noise_ratio() {
  CriticalSectionScoped lock(apm_->crit());
  double x = 31.0;
  const int handles = num_handles();
  if (handles > 0) {
    double sum = 0;
    for (int i = 0; i < handles; ++i) sum += TavixRtcNsx_signal2noise_ratio(handle(i));
    x = sum / handles;
  }
  // The clamp keeps the result within 1 to 255: 0.005 maps to 1, a ratio of 1 to 102, and 31 to
  // 255. With no handles x is still 31, so the answer is 255.
  x = std::min(std::max(x, 0.005), 31.0);
  // 255 ln(1 + 255 x / 31) / ln 256.
  return static_cast<int>(std::log(x * 8.225806 + 1.0) * 45.985905);
}

int NoiseSuppressionImpl::background_noise() {
  CriticalSectionScoped lock(apm_->crit());
  double l = 1.0;
  const int handles = num_handles();
  if (handles > 0) {
    double sum = 0;
    for (int i = 0; i < handles; ++i) sum += TavixRtcNsx_background_noise(handle(i));
    const double y = sum / handles;
    if (y >= 3.9e7) l = std::log(y);
  }
  // The floor of 17.5 keeps the next logarithm's argument at 1.5 or more, so quiet input, or no
  // handles at all, gives 39. A mean energy of e^20 leaves l = 4 and gives 131.
  l = std::max(l, 17.5) - 16.0;
  return static_cast<int>(std::log(l) * 93.8 + 1.0) & 0xFF;
}

int NoiseSuppressionImpl::ProcessCaptureAudio(AudioBuffer* audio, int dump, int level_flag) {
  if (!is_component_enabled() || num_handles() == 0) return AudioProcessing::kNoError;
  const bool full_band_48k = audio->samples_per_channel() == kFullBand48kSamples;
  const bool split = full_band_48k || apm_->sample_rate_hz() == 32000;
  // The middle band belongs to the upper-band component while that runs; the
  // third band at 48 kHz is never processed by another one.
  const NoiseSuppression* upper_component = apm_->noise_suppression();
  const bool middle_taken =
      upper_component != nullptr && upper_component != this && upper_component->is_enabled();
  for (int i = 0; i < num_handles() && i < audio->num_channels(); ++i) {
    int16_t* lower = audio->low_pass_split_data(i);
    int16_t* upper_in = nullptr;
    int16_t* upper_out = nullptr;
    if (split) {
      upper_in = full_band_48k ? audio->extra_pass_split_data(i) : audio->high_pass_split_data(i);
      upper_out = upper_in;
      // At 32 kHz the upper-band component owns this band's output. The suppressor still receives
      // the band as input, but its result goes to a scratch buffer so that the band is not
      // overwritten with a second suppression.
      if (!full_band_48k && middle_taken) {
        discarded_upper_.resize(static_cast<size_t>(audio->samples_per_split_channel()));
        upper_out = discarded_upper_.data();
      }
    }
    if (TavixRtcNsx_Process(handle(i), lower, upper_in, lower, upper_out, 1, dump, level_flag) != 0)
      return GetHandleError(handle(i));
    // At 48 kHz the middle band is this component's to delay while the
    // upper-band component is off.
    if (full_band_48k && !middle_taken) {
      DelayMiddleBand(i, audio->high_pass_split_data(i), audio->samples_per_split_channel(),
                      TavixRtcNsx_upper_band_gain(handle(i)));
    }
  }
  return AudioProcessing::kNoError;
}

// For 160 samples, the last 96 are saved, samples 0 to 63 move to 96 to 159, and the previous
// block's saved 96 fill the front; the first block starts with 96 zeros. The gain is applied after
// the shift, so it also scales samples that arrived one block earlier. In Q14, 16384 leaves a
// sample unchanged and 8192 turns 1000 into 500.
void NoiseSuppressionImpl::DelayMiddleBand(int channel, int16_t* band, int length, int gain_q14) {
  if (static_cast<int>(middle_delay_.size()) <= channel) middle_delay_.resize(size_t(channel) + 1);
  std::vector<int16_t>& delay = middle_delay_[size_t(channel)];
  delay.resize(kBandDelay, 0);
  if (length < kBandDelay) return;
  std::vector<int16_t> tail(band + length - kBandDelay, band + length);
  // Runs from the end downwards so that, in a block longer than twice the delay, no sample is
  // overwritten before it has been moved.
  for (int i = length - 1; i >= kBandDelay; --i) band[i] = band[i - kBandDelay];
  std::copy(delay.begin(), delay.end(), band);
  delay.swap(tail);
  for (int i = 0; i < length; ++i) band[i] = static_cast<int16_t>((band[i] * gain_q14) >> 14);
}

int NoiseSuppressionImpl::Initialize() {
  // Dropping the saved tails keeps audio from before the re-initialisation out of the next block.
  middle_delay_.clear();
  return ProcessingComponent::Initialize();
}

// The rate is not checked here, so the caller must pass only blocks that have been split. The band
// goes in as an ordinary 16 kHz signal with no upper band of its own, and is replaced in place.
int NoiseSuppressionImpl::ProcessHBCaptureAudio(AudioBuffer* audio, int dump) {
  if (!is_component_enabled() || num_handles() == 0) return AudioProcessing::kNoError;
  for (int i = 0; i < num_handles() && i < audio->num_channels(); ++i) {
    int16_t* band = audio->high_pass_split_data(i);
    if (TavixRtcNsx_Process(handle(i), band, nullptr, band, nullptr, 0, dump, 0) != 0)
      return GetHandleError(handle(i));
  }
  return AudioProcessing::kNoError;
}

void* NoiseSuppressionImpl::CreateHandle() const {
  void* handle = nullptr;
  if (TavixRtcNsx_Create(&handle) != 0) return nullptr;
  return handle;
}

int NoiseSuppressionImpl::InitializeHandle(void* handle) const {
  const int rate = band_ == kUpperBand ? kUpperBandRate : apm_->sample_rate_hz();
  return TavixRtcNsx_Init(handle, rate);
}

int NoiseSuppressionImpl::ConfigureHandle(void* handle) const {
  return TavixRtcNsx_set_policy(handle, static_cast<unsigned>(level_) > kVeryHigh ? -1 : level_);
}

int NoiseSuppressionImpl::DestroyHandle(void* handle) const { return TavixRtcNsx_Free(handle); }

int NoiseSuppressionImpl::num_handles_required() const { return apm_->num_output_channels(); }

int NoiseSuppressionImpl::GetHandleError(void* /*handle*/) const {
  return AudioProcessing::kUnspecifiedError;
}

}  // namespace TavixRTC
