/*
 * Softens key clicks by overlap-add processing in the frequency domain. For every chunk the public
 * Suppress updates the typing state, shifts the buffers, and, while detection is on, asks the
 * detector for a click value and passes each channel through the private Suppress, which windows,
 * transforms, restores and transforms back. The restored audio reaches the caller only once
 * suppression is on; otherwise the caller gets the equally delayed input. Initialize must succeed
 * first, and chunks must follow one another, since the buffers, spectral means and counters all
 * carry over.
 */
#include "modules/audio_processing/transient/transient_suppressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common_audio/fft/fft4g.h"
#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/ns/ns_windows.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {

constexpr int kSpeakerphoneRouting = 3;
constexpr float kMeanIIRCoefficient = 0.5f;
constexpr float kVoiceThreshold = 0.02f;
constexpr size_t kMinVoiceBin = 3;
constexpr size_t kMaxVoiceBin = 60;
constexpr double kPi = 3.14159265358979323846;

// The noise suppressor's windows at 8 and 16 kHz; at 32 and 48 kHz the same
// shapes over 512 and 1024 samples.
std::vector<float> WindowFor(int sample_rate_hz) {
  std::vector<float> w;
  switch (sample_rate_hz) {
    case 8000:
      return std::vector<float>(kBlocks80w128, kBlocks80w128 + 128);
    case 16000:
      return std::vector<float>(kBlocks160w256, kBlocks160w256 + 256);
    case 32000:
      // The window is applied before and after the transform, so its squares must add up to 1 at
      // the 320-sample hop: at i = 96 and i = 416 both squares are 0.5.
      w.resize(512);
      for (size_t i = 0; i < 512; ++i)
        w[i] = i < 192    ? float(std::sin(kPi * i / 384))
               : i <= 320 ? 1.0f
                          : float(std::sin(kPi * (512.0 - i) / 384));
      return w;
    case 48000:
      w.assign(1024, 0.0f);
      // The hop is 480, half the 960-sample sine, so overlapping squares again add up to 1; the
      // window is zero outside 32..992.
      for (size_t i = 32; i <= 992; ++i) w[i] = float(std::sin(kPi * (i - 32.0) / 960));
      return w;
  }
  return w;
}

// Powers of two, as the FFT needs, each longer than a 10 ms chunk. The excess is the delay: 256 -
// 160 = 96 samples at 16 kHz and 1024 - 480 = 544 at 48 kHz. Zero marks an unsupported rate.
size_t AnalysisLengthFor(int sample_rate_hz) {
  switch (sample_rate_hz) {
    case 8000: return 128;
    case 16000: return 256;
    case 32000: return 512;
    case 48000: return 1024;
  }
  return 0;
}

// Each sign has its own scale, so -32768 maps to -1 and 32767 to 1; ToInt16 uses the same pair,
// rounds to nearest and clamps.
float ToFloat(int16_t x) { return x <= 0 ? x / 32768.0f : x / 32767.0f; }

int16_t ToInt16(float v) {
  if (v > 0) return v >= 1 ? 32767 : static_cast<int16_t>(v * 32767 + 0.5f);
  return v <= -1 ? -32768 : static_cast<int16_t>(v * 32768 - 0.5f);
}

}  // namespace

TransientSuppressor::TransientSuppressor(const AudioProcessing* apm) : apm_(apm) {}

TransientSuppressor::~TransientSuppressor() = default;

int TransientSuppressor::Initialize(int sample_rate_hz, int detection_rate_hz, int num_channels) {
  const size_t analysis_length = AnalysisLengthFor(sample_rate_hz);
  // Bad arguments are refused before any member changes, so an earlier set-up stays usable.
  if (analysis_length == 0 || AnalysisLengthFor(detection_rate_hz) == 0 || num_channels < 1)
    return -1;

  detector_.reset(new TransientDetector(detection_rate_hz));
  data_length_ = sample_rate_hz / 100;
  if (analysis_length < data_length_) return -1;
  detection_length_ = detection_rate_hz / 100;
  analysis_length_ = analysis_length;
  buffer_delay_ = analysis_length_ - data_length_;
  complex_analysis_length_ = analysis_length_ / 2 + 1;
  num_channels_ = num_channels;

  data_float_.assign(data_length_, 0.0f);
  detection_float_.assign(detection_length_, 0.0f);
  in_buffer_.assign(analysis_length_ * num_channels_, 0.0f);
  out_buffer_.assign(analysis_length_ * num_channels_, 0.0f);
  // Work area of the FFT; a zero in its first entry makes the first transform build its tables, so
  // it must be cleared whenever the length changes.
  ip_.assign(static_cast<size_t>(std::sqrt(double(analysis_length_))) + 2, 0);
  wfft_.assign(complex_analysis_length_ - 1, 0.0f);
  spectral_mean_.assign(complex_analysis_length_ * num_channels_, 0.0f);
  // Two extra floats give the Nyquist term a bin of its own: 256 samples make 129 complex bins, or
  // 258 floats.
  fft_buffer_.assign(analysis_length_ + 2, 0.0f);
  magnitudes_.assign(complex_analysis_length_, 0.0f);
  window_ = WindowFor(sample_rate_hz);
  mean_factor_.resize(complex_analysis_length_);
  // Weights the limit in SoftRestoration: about 9.5 at bin 0, 5 at bins 3 and 60, close to 10 far
  // above, and near 0 between them, where voice is expected.
  for (size_t i = 0; i < complex_analysis_length_; ++i) {
    const double x = double(i);
    mean_factor_[i] = float(10.0 / (1 + std::exp(x - 3)) + 10.0 / (1 + std::exp(0.3 * (60 - x))));
  }

  detector_smoothed_ = 0.0f;
  keypress_counter_ = 0;
  chunks_since_keypress_ = 0;
  detection_enabled_ = false;
  suppression_enabled_ = false;
  use_hard_restoration_ = false;
  chunks_since_voice_change_ = 0;
  seed_ = 182;
  using_reference_ = false;
  return 0;
}

int TransientSuppressor::ProcessStream(AudioBuffer* audio, float voice_probability,
                                       bool aec_enabled, bool has_farend) {
  if (!aec_enabled || !enabled_ || apm_ == nullptr || detector_ == nullptr ||
      static_cast<int>(apm_->get_routing_mode()) != kSpeakerphoneRouting)
    return 0;
  const int16_t* full = audio->data(0);
  const int16_t* low = audio->low_pass_split_data(0);
  const size_t n = static_cast<size_t>(audio->samples_per_channel());
  const size_t split = static_cast<size_t>(audio->samples_per_split_channel());
  // A block of another size than initialised still makes the round trip;
  // Suppress refuses it and the samples come back as they were.
  std::vector<float> data(n), detection(split);
  for (size_t i = 0; i < n; ++i) data[i] = ToFloat(full[i]);
  for (size_t i = 0; i < split; ++i) detection[i] = ToFloat(low[i]);
  // The press is inferred here, not reported: far-end audio together with a voice probability of
  // at most 0.5 counts as one.
  const bool key_pressed = voice_probability <= 0.5f && has_farend;
  // One channel is passed, so the block is refused unless Initialize was called with one channel.
  Suppress(data.data(), n, 1, detection.data(), split, nullptr, 0, voice_probability,
           key_pressed);
  int16_t* out = audio->data(0);
  for (size_t i = 0; i < n; ++i) out[i] = ToInt16(data[i]);
  return 0;
}

int TransientSuppressor::Suppress(float* data, size_t data_length, int num_channels,
                                  const float* detection_data, size_t detection_length,
                                  const float* reference_data, size_t reference_length,
                                  float voice_probability, bool key_pressed) {
  // The negated range test also refuses a NaN probability. detection_length must match even when
  // detection_data is null.
  if (detector_ == nullptr || data == nullptr || data_length != data_length_ ||
      num_channels != num_channels_ || detection_length != detection_length_ ||
      !(voice_probability >= 0.0f && voice_probability <= 1.0f))
    return -1;

  // Must come before UpdateBuffers, which shifts the out buffer only if this call leaves detection
  // on.
  UpdateKeypress(key_pressed);
  UpdateBuffers(data);

  if (detection_enabled_) {
    UpdateRestoration(voice_probability);
    if (detection_data == nullptr) {
      // The newest chunk of channel 0 stands in for the missing detection signal.
      detection_data = &in_buffer_[buffer_delay_];
      detection_length = data_length_;
    }
    const float result =
        detector_->Detect(detection_data, detection_length, reference_data, reference_length);
    if (result < 0) return -1;
    using_reference_ = detector_->using_reference();
    const float f = using_reference_ ? 0.6f : 0.1f;
    // Rises at once and decays gradually: after a 1, a result of 0 leaves 0.1 without a reference
    // and 0.6 with one.
    detector_smoothed_ =
        result >= detector_smoothed_ ? result : f * detector_smoothed_ + (1 - f) * result;
    // Runs even before suppression is on, so that the out buffer already holds overlapped audio
    // when output switches to it.
    for (int c = 0; c < num_channels_; ++c)
      Suppress(&in_buffer_[c * analysis_length_], &spectral_mean_[c * complex_analysis_length_],
               &out_buffer_[c * analysis_length_]);
  }

  // Both buffers are read from their oldest sample, so they have the same delay and switching
  // between them does not shift the audio in time.
  const std::vector<float>& source = suppression_enabled_ ? out_buffer_ : in_buffer_;
  for (int c = 0; c < num_channels_; ++c)
    std::memcpy(&data[c * data_length_], &source[c * analysis_length_],
                data_length_ * sizeof(float));
  return 0;
}

void TransientSuppressor::Suppress(float* in, float* spectral_mean, float* out) {
  for (size_t i = 0; i < analysis_length_; ++i) fft_buffer_[i] = in[i] * window_[i];
  TavixRtc_rdft(analysis_length_, 1, fft_buffer_.data(), ip_.data(), wfft_.data());
  // The Nyquist term, packed beside DC, gets its own bin.
  fft_buffer_[analysis_length_] = fft_buffer_[1];
  fft_buffer_[analysis_length_ + 1] = 0.0f;
  fft_buffer_[1] = 0.0f;
  // Magnitude here is |re| + |im|, not the root of the squares: 3 and 4 give 7. The spectral means
  // use the same measure, so the two can be compared.
  for (size_t k = 0; k < complex_analysis_length_; ++k)
    magnitudes_[k] = std::fabs(fft_buffer_[2 * k]) + std::fabs(fft_buffer_[2 * k + 1]);

  if (suppression_enabled_) {
    if (use_hard_restoration_)
      HardRestoration(spectral_mean);
    else
      SoftRestoration(spectral_mean);
  }

  // Uses the magnitudes after restoration, so a removed click does not lift the mean: with mean 2
  // and a peak of 10 pulled back to 2 the mean stays 2, where the raw peak would make it 6.
  for (size_t k = 0; k < complex_analysis_length_; ++k)
    spectral_mean[k] = (1 - kMeanIIRCoefficient) * spectral_mean[k] +
                       kMeanIIRCoefficient * magnitudes_[k];

  // Packs the Nyquist term back beside DC for the inverse transform, also dropping any imaginary
  // part that HardRestoration put into bin 0.
  fft_buffer_[1] = fft_buffer_[analysis_length_];
  TavixRtc_rdft(analysis_length_, -1, fft_buffer_.data(), ip_.data(), wfft_.data());
  // The inverse transform is unscaled and returns the input times half the length, which this
  // factor undoes.
  const float scale = 2.0f / analysis_length_;
  for (size_t i = 0; i < analysis_length_; ++i) out[i] += fft_buffer_[i] * window_[i] * scale;
}

void TransientSuppressor::UpdateKeypress(bool key_pressed) {
  const int kKeypressPenalty = 100;
  const int kIsTypingThreshold = 100;
  // Detection covers the chunk of a press and the three after it; the fourth
  // chunk without a press ends it.
  const int kChunksUntilNotTyping = 4;
  if (key_pressed) {
    keypress_counter_ += kKeypressPenalty;
    chunks_since_keypress_ = 0;
    if (!detection_enabled_) {
      // The out buffer still holds what an earlier period restored; played
      // once suppression starts, it would replay old audio.
      std::fill(out_buffer_.begin(), out_buffer_.end(), 0.0f);
    }
    detection_enabled_ = true;
  }
  // One press leaves 99, too little to start suppression. A second press within the same detection
  // period brings 195 to 198, above 100, and starts it; a lone key stroke therefore changes
  // nothing in the output.
  keypress_counter_ = std::max(0, keypress_counter_ - 1);
  if (keypress_counter_ > kIsTypingThreshold) {
    if (!suppression_enabled_)
      Trace::Add(kTraceStateInfo, kTraceAudioProcessing, -1,
                 "[ts] Transient suppression is now enabled.");
    suppression_enabled_ = true;
    keypress_counter_ = 0;
  }
  // The count is raised in the chunk of the press too, so it reads 1 there and reaches 5 on the
  // fourth chunk without one.
  if (detection_enabled_ && ++chunks_since_keypress_ > kChunksUntilNotTyping) {
    if (suppression_enabled_)
      Trace::Add(kTraceStateInfo, kTraceAudioProcessing, -1,
                 "[ts] Transient suppression is now disabled.");
    detection_enabled_ = false;
    suppression_enabled_ = false;
    keypress_counter_ = 0;
  }
}

void TransientSuppressor::UpdateRestoration(float voice_probability) {
  const int kHardRestorationOffsetDelay = 3;
  const int kHardRestorationOnsetDelay = 80;
  const bool not_voiced = voice_probability < kVoiceThreshold;
  // A chunk that agrees with the current mode restarts the count, so a switch needs an unbroken
  // run: 81 unvoiced chunks to go hard, but only 4 voiced ones to return to soft. Chunks with
  // detection off are not counted.
  if (not_voiced == use_hard_restoration_) {
    chunks_since_voice_change_ = 0;
  } else {
    ++chunks_since_voice_change_;
    if ((use_hard_restoration_ && chunks_since_voice_change_ > kHardRestorationOffsetDelay) ||
        (!use_hard_restoration_ && chunks_since_voice_change_ > kHardRestorationOnsetDelay)) {
      use_hard_restoration_ = not_voiced;
      chunks_since_voice_change_ = 0;
    }
  }
}

void TransientSuppressor::UpdateBuffers(const float* data) {
  // Every channel's history moves on by one chunk in one pass over the buffer.
  const size_t moved = (num_channels_ - 1) * analysis_length_ + buffer_delay_;
  // Two channels at 16 kHz move 256 + 96 = 352 samples down by 160. The end of channel 0 then
  // briefly holds samples of channel 1, until the copy below overwrites it with the new chunk.
  std::memmove(in_buffer_.data(), &in_buffer_[data_length_], moved * sizeof(float));
  for (int c = 0; c < num_channels_; ++c)
    std::memcpy(&in_buffer_[c * analysis_length_ + buffer_delay_], &data[c * data_length_],
                data_length_ * sizeof(float));
  if (detection_enabled_) {
    std::memmove(out_buffer_.data(), &out_buffer_[data_length_], moved * sizeof(float));
    // The private Suppress adds into this buffer, so the newly exposed tail must start at zero.
    for (int c = 0; c < num_channels_; ++c)
      std::fill_n(&out_buffer_[c * analysis_length_ + buffer_delay_], data_length_, 0.0f);
  }
}

void TransientSuppressor::HardRestoration(float* spectral_mean) {
  // The power drives even weak detections towards full replacement: a smoothed value of 0.1 gives
  // 1 - 0.9^50, about 0.995. With a reference the exponent 200 makes it steeper still.
  const float detector_result =
      1.0f - std::pow(1.0f - detector_smoothed_, using_reference_ ? 200.0f : 50.0f);
  for (size_t k = 0; k < complex_analysis_length_; ++k) {
    if (magnitudes_[k] > spectral_mean[k] && magnitudes_[k] > 0) {
      // Random phase keeps the replaced bins from ringing as a tone.
      const float phase = 2 * float(kPi) * TavixRtcSpl_RandU(&seed_) / 32767.0f;
      const float scaled_mean = detector_result * spectral_mean[k];
      fft_buffer_[2 * k] = (1 - detector_result) * fft_buffer_[2 * k] + scaled_mean * std::cos(phase);
      fft_buffer_[2 * k + 1] =
          (1 - detector_result) * fft_buffer_[2 * k + 1] + scaled_mean * std::sin(phase);
      // Keeps the magnitude in step with the blended bin, because the running mean is updated from
      // it afterwards.
      magnitudes_[k] = magnitudes_[k] - detector_result * (magnitudes_[k] - spectral_mean[k]);
    }
  }
}

void TransientSuppressor::SoftRestoration(float* spectral_mean) {
  float block_frequency_mean = 0;
  // Averages bins 3 to 59, the range where mean_factor_ is low.
  for (size_t k = kMinVoiceBin; k < kMaxVoiceBin; ++k) block_frequency_mean += magnitudes_[k];
  block_frequency_mean /= (kMaxVoiceBin - kMinVoiceBin);
  for (size_t k = 0; k < complex_analysis_length_; ++k) {
    // Without a reference, a bin well above the weighted block mean is left alone as likely voice;
    // with one, every bin above its own mean is pulled down.
    if (magnitudes_[k] > spectral_mean[k] && magnitudes_[k] > 0 &&
        (using_reference_ || magnitudes_[k] < block_frequency_mean * mean_factor_[k])) {
      const float new_magnitude =
          magnitudes_[k] - detector_smoothed_ * (magnitudes_[k] - spectral_mean[k]);
      // Scaling both parts by one ratio keeps the phase: magnitude 10, mean 2 and a detector value
      // of 0.5 give 6, a ratio of 0.6.
      const float ratio = new_magnitude / magnitudes_[k];
      fft_buffer_[2 * k] *= ratio;
      fft_buffer_[2 * k + 1] *= ratio;
      magnitudes_[k] = new_magnitude;
    }
  }
}

}  // namespace TavixRTC
