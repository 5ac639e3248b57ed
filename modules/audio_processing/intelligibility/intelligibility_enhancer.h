// Makes played speech easier to follow in a noisy room: the played 16 kHz
// band is analysed (never changed) through a lapped transform, its power set
// against the capture side's noise estimate, and the smoothed speech-to-noise
// ratio becomes the compression ratio of the played signal's compressor, so
// that speech under loud noise is compressed harder and heard louder.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common_audio/lapped_transform.h"
#include "modules/audio_processing/compressor.h"
#include "modules/audio_processing/intelligibility/intelligibility_utils.h"
#include "modules/audio_processing/vad/voice_activity_detector.h"

namespace TavixRTC {

class IntelligibilityEnhancer : public LappedTransform::Callback {
 public:
  IntelligibilityEnhancer(int sample_rate_hz, size_t num_render_channels, size_t num_noise_bins);
  ~IntelligibilityEnhancer() override;

  void set_enabled(bool enabled) { enabled_ = enabled; }
  bool enabled() const { return enabled_; }

  // Capture thread: queues the noise suppressor's estimate (dropped when the
  // queue is full, disabled, or of another length than constructed with).
  void SetCaptureNoiseEstimate(std::vector<float> noise);
  // Playout thread: analyses one chunk; the audio is left as it is. A chunk of
  // another rate is skipped; of several channels, channel 0 is analysed.
  void ProcessRenderAudio(float* const* audio, int sample_rate_hz, size_t num_channels);
  void CompressRenderAudio(int16_t* data, int samples_per_channel, int num_channels);

  void ProcessAudioBlock(const std::complex<float>* const* in_block, size_t in_channels,
                         size_t frames, size_t out_channels,
                         std::complex<float>* const* out_block) override;

  static size_t GetBankSize(int sample_rate, size_t erb_resolution);

  float compression_ratio() const { return compression_ratio_; }
  float snr() const { return snr_; }
  bool is_active() const { return is_active_; }
  bool is_speech() const { return is_speech_; }
  size_t bank_size() const { return bank_size_; }
  size_t queued_noise_estimates() const { return noise_estimation_queue_.size(); }
  const std::vector<std::vector<float>>& render_filter_bank() const { return render_filter_bank_; }
  const std::vector<std::vector<float>>& capture_filter_bank() const {
    return capture_filter_bank_;
  }
  const std::vector<float>& center_freqs() const { return center_freqs_; }

  // The gain solution in the ERB domain. Nothing in the render path applies
  // it: the played audio is changed by the compressor alone.
  void FilterPowers();
  float SolveForLambda(float power_target);
  void SolveForGainsGivenLambda(float lambda, size_t start_freq, float* sols) const;
  void UpdateErbGains();
  std::vector<float>& filtered_clear_pow() { return filtered_clear_pow_; }
  std::vector<float>& filtered_noise_pow() { return filtered_noise_pow_; }
  std::vector<float>& gains_eq() { return gains_eq_; }
  intelligibility::GainApplier& gain_applier() { return gain_applier_; }

  bool IsSpeech(const float* audio);

 private:
  std::vector<std::vector<float>> CreateErbBank(size_t num_freqs);
  void SnrBasedEffectActivation();

  bool enabled_ = false;
  const size_t freqs_;
  const size_t num_noise_bins_;
  const size_t chunk_length_;
  const size_t bank_size_;
  const int sample_rate_hz_;
  const size_t num_render_channels_;

  intelligibility::PowerEstimator<std::complex<float>> clear_power_;
  intelligibility::PowerEstimator<float> noise_power_;
  std::vector<float> filtered_clear_pow_;
  std::vector<float> filtered_noise_pow_;
  std::vector<float> center_freqs_;
  std::vector<std::vector<float>> capture_filter_bank_;
  std::vector<std::vector<float>> render_filter_bank_;
  const size_t start_freq_ = 12;
  std::vector<float> gains_eq_;
  intelligibility::GainApplier gain_applier_;

  std::unique_ptr<LappedTransform> render_mangler_;
  VoiceActivityDetector vad_;
  std::vector<int16_t> audio_s16_;
  int chunks_since_voice_ = 10;
  bool is_speech_ = false;
  float snr_ = 128.0f;
  bool is_active_ = false;

  std::unique_ptr<Compressor> compressor_;
  float compression_ratio_ = 1.0f;

  std::vector<float> noise_estimation_buffer_;
  intelligibility::SwapQueue noise_estimation_queue_;

  // Mismatches traced once per change of what the caller passes.
  int last_traced_rate_ = 0;
  size_t last_traced_channels_ = 0;
};

}  // namespace TavixRTC
