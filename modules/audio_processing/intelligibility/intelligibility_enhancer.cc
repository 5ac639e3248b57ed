/*
 * Tracks how far the played speech stands above the captured noise and steers a compressor by it.
 * SetCaptureNoiseEstimate queues noise spectra; ProcessRenderAudio drains them into noise_power_,
 * decides whether the chunk is speech and feeds the lapped transform, which calls back
 * ProcessAudioBlock. That updates the speech power, the smoothed ratio and the compression ratio
 * CompressRenderAudio then works with. The band-gain methods build on each other's results:
 * FilterPowers fills the band powers, SolveForLambda turns them into gains_eq_, and UpdateErbGains
 * spreads those over the bins.
 */
#include "modules/audio_processing/intelligibility/intelligibility_enhancer.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "common_audio/include/audio_util.h"
#include "common_audio/real_fourier.h"
#include "common_audio/window_generator.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {

constexpr size_t kErbResolution = 2;
constexpr int kWindowSizeMs = 16;
constexpr int kChunkSizeMs = 10;
constexpr float kKbdAlpha = 1.5f;
constexpr float kClearDecay = 0.995f;
constexpr float kNoiseDecay = 0.95f;
constexpr float kGainChangeLimit = 0.005f;
constexpr size_t kMaxNumNoiseEstimatesToBuffer = 5;
constexpr float kVoiceProbabilityThreshold = 0.6f;
constexpr int kSpeechHoldChunks = 10;
constexpr float kEpsilon = 1.1920929e-7f;
constexpr float kMaxSnr = 1000.0f;
constexpr float kActivateBelowSnr = 32.0f;
constexpr float kDeactivateAboveSnr = 128.0f;
constexpr float kLoudNoisePower = 1e9f;
// Matches 1 - 0.992, the decay it is paired with, so the compression ratio settles at 1 when this
// plain step is used.
constexpr float kRatioStep = 0.008000016f;
constexpr float kRho = 0.0004f;
// Both ends are negative, which keeps the divisor 2 * alpha in SolveForGainsGivenLambda away from
// zero.
constexpr float kLambdaBot = -1.0f;
constexpr float kLambdaTop = -1e-5f;
constexpr int kMaxIters = 100;
constexpr float kConvergeThresh = 0.001f;

size_t WindowSize(int sample_rate_hz) {
  return RealFourier::FftLength(
      RealFourier::FftOrder(static_cast<size_t>(sample_rate_hz * kWindowSizeMs / 1000)));
}

}  // namespace

// Later members are sized from freqs_, chunk_length_ and bank_size_, so the class must declare
// those three first.
IntelligibilityEnhancer::IntelligibilityEnhancer(int sample_rate_hz, size_t num_render_channels,
                                                 size_t num_noise_bins)
    : freqs_(RealFourier::ComplexLength(
          RealFourier::FftOrder(static_cast<size_t>(sample_rate_hz * kWindowSizeMs / 1000)))),
      num_noise_bins_(num_noise_bins),
      chunk_length_(static_cast<size_t>(sample_rate_hz * kChunkSizeMs / 1000)),
      bank_size_(GetBankSize(sample_rate_hz, kErbResolution)),
      sample_rate_hz_(sample_rate_hz),
      num_render_channels_(num_render_channels),
      clear_power_(freqs_, kClearDecay),
      noise_power_(num_noise_bins, kNoiseDecay),
      filtered_clear_pow_(bank_size_, 0.0f),
      filtered_noise_pow_(num_noise_bins, 0.0f),
      center_freqs_(bank_size_),
      gains_eq_(bank_size_, 0.0f),
      gain_applier_(freqs_, kGainChangeLimit),
      audio_s16_(chunk_length_, 0),
      compressor_(new Compressor(2.0f, 1)),
      noise_estimation_buffer_(num_noise_bins, 0.0f),
      noise_estimation_queue_(kMaxNumNoiseEstimatesToBuffer, num_noise_bins) {
  // Both calls write the same values to center_freqs_, since these depend only on the sample rate
  // and the bank size.
  capture_filter_bank_ = CreateErbBank(num_noise_bins_);
  render_filter_bank_ = CreateErbBank(freqs_);

  const size_t window_size = WindowSize(sample_rate_hz);
  std::vector<float> kbd_window(window_size);
  WindowGenerator::KaiserBesselDerived(kKbdAlpha, window_size, kbd_window.data());
  // Passing this makes ProcessAudioBlock the callback. At 16 kHz the window is 256 samples and the
  // hop 128, so a 160-sample chunk completes one or two blocks.
  render_mangler_.reset(new LappedTransform(num_render_channels_, num_render_channels_,
                                            chunk_length_, kbd_window.data(), window_size,
                                            window_size / 2, this));
}

IntelligibilityEnhancer::~IntelligibilityEnhancer() = default;

// Works from half the sample rate in kHz. For 16000 Hz the limit is 8, the formula gives about
// 31.8, rounded up to 32, and a resolution of 2 makes 64 bands.
size_t IntelligibilityEnhancer::GetBankSize(int sample_rate, size_t erb_resolution) {
  const float freq_limit = sample_rate / 2000.0f;
  const size_t erb_scale = static_cast<size_t>(
      std::ceil(11.17f * std::log((0.312f + freq_limit) / (14.6575f + freq_limit)) + 43.0f));
  return erb_scale * erb_resolution;
}

void IntelligibilityEnhancer::SetCaptureNoiseEstimate(std::vector<float> noise) {
  // The queue is emptied only by ProcessRenderAudio, which also returns early while disabled.
  if (!enabled_) return;
  // A full queue or an estimate of another length drops it.
  noise_estimation_queue_.Insert(&noise);
}

void IntelligibilityEnhancer::ProcessRenderAudio(float* const* audio, int sample_rate_hz,
                                                 size_t num_channels) {
  if (!enabled_) return;
  if (sample_rate_hz != sample_rate_hz_) {
    // Logged only when the rate differs from the previous call's, so a steady mismatch gives one
    // trace; a matching call in between re-arms it.
    if (sample_rate_hz != last_traced_rate_)
      Trace::Add(kTraceError, kTraceAudioProcessing, -1,
                 "Error in Intelligibility Enhancement, sample_rate_hz_(%d) != sample_rate_hz(%d)",
                 sample_rate_hz_, sample_rate_hz);
    last_traced_rate_ = sample_rate_hz;
    return;  // its chunk length differs from the transform's
  }
  last_traced_rate_ = sample_rate_hz;
  if (num_channels != num_render_channels_) {
    if (num_channels != last_traced_channels_)
      Trace::Add(kTraceError, kTraceAudioProcessing, -1,
                 "Error in Intelligibility Enhancement, num_render_channels_(%d) != num_channels(%d)",
                 static_cast<int>(num_render_channels_), static_cast<int>(num_channels));
  }
  last_traced_channels_ = num_channels;
  if (num_channels < num_render_channels_) return;  // nothing to analyse in full

  // Every waiting estimate is stepped into the average, oldest state first, before the transform's
  // callback reads noise_power_.
  while (noise_estimation_queue_.Remove(&noise_estimation_buffer_))
    noise_power_.Step(noise_estimation_buffer_.data());
  // Must be set before ProcessChunk, because the callback reads is_speech_ for each block it
  // completes.
  is_speech_ = IsSpeech(audio[0]);
  // The transform sees the first channels it was made for (channel 0 as the
  // module makes it); it leaves the audio as it was.
  render_mangler_->ProcessChunk(audio, audio);
}

void IntelligibilityEnhancer::ProcessAudioBlock(const std::complex<float>* const* in_block,
                                                size_t /*in_channels*/, size_t /*frames*/,
                                                size_t /*out_channels*/,
                                                std::complex<float>* const* /*out_block*/) {
  // In pauses the speech power keeps its last value, so noise is compared with speech and not with
  // silence.
  if (is_speech_) clear_power_.Step(in_block[0]);
  SnrBasedEffectActivation();
}

void IntelligibilityEnhancer::CompressRenderAudio(int16_t* data, int samples_per_channel,
                                                  int num_channels) {
  if (compressor_) compressor_->ProcessBlock(data, samples_per_channel, num_channels);
}

// Holds the decision after the voice ends: the counter restarts at 0 on a voiced chunk, and the
// next nine unvoiced chunks (90 ms) still count as speech. It stops at 10, so it cannot overflow.
// Call it once per chunk, as each call advances the hold.
bool IntelligibilityEnhancer::IsSpeech(const float* audio) {
  FloatS16ToS16(audio, chunk_length_, audio_s16_.data());
  vad_.ProcessChunk(audio_s16_.data(), chunk_length_, sample_rate_hz_);
  if (static_cast<float>(vad_.last_voice_probability()) > kVoiceProbabilityThreshold) {
    chunks_since_voice_ = 0;
  } else if (chunks_since_voice_ < kSpeechHoldChunks) {
    ++chunks_since_voice_;
  }
  return chunks_since_voice_ < kSpeechHoldChunks;
}

void IntelligibilityEnhancer::SnrBasedEffectActivation() {
  const std::vector<float>& clear = clear_power_.power();
  const std::vector<float>& noise = noise_power_.power();
  const float clear_sum = std::accumulate(clear.begin(), clear.end(), 0.0f);
  // Over the bins both sides have: a shorter noise vector must not be read past.
  const size_t noise_bins = std::min(freqs_, noise.size());
  const float noise_sum = std::accumulate(noise.begin(), noise.begin() + noise_bins, 0.0f);
  // kEpsilon keeps the division defined when no noise has been measured; the huge quotient is then
  // capped at kMaxSnr.
  snr_ = std::min(kMaxSnr, 0.92f * snr_ + 0.07999998f * clear_sum / (noise_sum + kEpsilon));
  // The gap between the thresholds prevents toggling: at a ratio of 60 the effect stays as it was,
  // on or off.
  if (!is_active_) {
    is_active_ = snr_ < kActivateBelowSnr;
  } else if (snr_ > kDeactivateAboveSnr) {
    is_active_ = false;
    std::fill(gain_applier_.target().begin(), gain_applier_.target().end(), 1.0f);
  }
  float step = kRatioStep;
  if (noise_sum > kLoudNoisePower) {
    // A ratio of 16 gives 16 / 4 - 0.4 = 3.6. Above roughly 130 the result drops below 1 and the
    // plain step remains.
    const float r = std::min(8.0f, 16.0f / std::sqrt(snr_) - 0.4f);
    if (r >= 1.0f) step = kRatioStep * r;
  }
  // Each block covers 0.8 % of the distance to the target, so a step of 3.6 * kRatioStep drifts
  // towards a ratio of 3.6 without a jump.
  compression_ratio_ = std::max(1.0f, std::min(8.0f, 0.992f * compression_ratio_ + step));
  compressor_->SetCompressionRatio(compression_ratio_);
}

std::vector<std::vector<float>> IntelligibilityEnhancer::CreateErbBank(size_t num_freqs) {
  std::vector<std::vector<float>> filter_bank(bank_size_, std::vector<float>(num_freqs, 0.0f));
  // With no bins, bin() would still return 0 and the loops would write past the empty filters.
  if (num_freqs == 0) return filter_bank;
  for (size_t i = 1; i <= bank_size_; ++i) {
    // The reciprocal of kErbResolution: with two bands per unit, each index advances half a unit.
    // The two must change together.
    static const float kErbScaleFactor = 0.5f;
    center_freqs_[i - 1] =
        676170.4f / (47.06538f - std::exp(0.08950404f * kErbScaleFactor * static_cast<float>(i))) -
        14678.49f;
  }
  const float last_center = center_freqs_[bank_size_ - 1];
  // Stretches the scale so that the last center falls on half the sample rate, whatever the
  // rounding in GetBankSize.
  for (float& f : center_freqs_) f *= (sample_rate_hz_ / 2.0f) / last_center;

  // Maps a 1-based band to a 0-based bin. With 129 bins at 16 kHz, 1000 Hz gives 16.125, rounds to
  // 16 and becomes bin 15; the lowest centers round to 0 and are clamped to bin 0.
  auto bin = [&](size_t x) {
    const long b = std::lround(center_freqs_[x - 1] * num_freqs / (sample_rate_hz_ / 2.0f));
    return static_cast<size_t>(std::max<long>(1, std::min<long>(long(num_freqs), b))) - 1;
  };
  for (size_t i = 1; i <= bank_size_; ++i) {
    const size_t lll = bin(std::max<size_t>(1, i - 1));
    const size_t ll = bin(i);
    const size_t rr = bin(std::min(bank_size_, i + 1));
    const size_t rrr = bin(std::min(bank_size_, i + 4));
    std::vector<float>& filter = filter_bank[i - 1];
    // Each filter is a trapezoid. With corners 10, 12, 14 and 18 it rises 0, 0.5, 1, stays at 1 up
    // to bin 14, then falls by 0.25 per bin.
    const float rise = ll > lll ? 1.0f / (ll - lll) : 0.0f;
    for (size_t j = lll; j <= ll; ++j) filter[j] = rise * (j - lll);
    const float fall = rrr > rr ? 1.0f / (rrr - rr) : 0.0f;
    for (size_t j = rr; j <= rrr; ++j) filter[j] = 1.0f - fall * (j - rr);
    // Written last so the flat top overrides the slopes; where ll equals lll the rise has just
    // stored 0 in that bin.
    for (size_t j = ll; j <= rr; ++j) filter[j] = 1.0f;
  }
  for (size_t j = 0; j < num_freqs; ++j) {
    float sum = 0.0f;
    for (size_t i = 0; i < bank_size_; ++i) sum += filter_bank[i][j];
    // Weights at a bin add up to 1 across the bands, so equal band gains come out of
    // UpdateErbGains unchanged.
    if (sum > 0.0f)
      for (size_t i = 0; i < bank_size_; ++i) filter_bank[i][j] /= sum;
  }
  return filter_bank;
}

void IntelligibilityEnhancer::FilterPowers() {
  const std::vector<float>& clear = clear_power_.power();
  const std::vector<float>& noise = noise_power_.power();
  for (size_t i = 0; i < bank_size_; ++i) {
    float c = 0.0f, n = 0.0f;
    for (size_t j = 0; j < freqs_; ++j) c += render_filter_bank_[i][j] * clear[j];
    for (size_t j = 0; j < num_noise_bins_; ++j) n += capture_filter_bank_[i][j] * noise[j];
    filtered_clear_pow_[i] = c;
    // filtered_noise_pow_ has one entry per noise bin, which can be fewer than the bands; the
    // solver reads the absent ones as zero.
    if (i < filtered_noise_pow_.size()) filtered_noise_pow_[i] = n;
  }
}

// Solves alpha * g^2 + beta * g + gamma = 0 in each band for the power gain g. lambda must be
// negative.
void IntelligibilityEnhancer::SolveForGainsGivenLambda(float lambda, size_t start_freq,
                                                       float* sols) const {
  for (size_t n = 0; n < bank_size_; ++n) {
    const float x = filtered_clear_pow_[n];
    const float v = n < filtered_noise_pow_.size() ? filtered_noise_pow_[n] : 0.0f;
    // start_freq is a band index. Bands below it, or with almost no speech or noise, pass at
    // unity, which also avoids dividing by a vanishing alpha.
    if (n < start_freq || x < 1e-5f || v < 1e-5f) {
      sols[n] = 1.0f;
      continue;
    }
    const float gamma = 0.5f * kRho * x * v + lambda * x * v * v;
    const float beta = lambda * x * (2 - kRho) * x * v;
    const float alpha = lambda * x * (1 - kRho) * x * x;
    const float disc = std::max(0.0f, beta * beta - 4 * alpha * gamma);
    // With alpha negative this is the larger root. It turns negative once v exceeds 0.5 * kRho /
    // -lambda, for example 2 at lambda = -0.0001, and such bands are muted.
    sols[n] = std::max(0.0f, (-beta - std::sqrt(disc)) / (2 * alpha));
  }
}

// Needs current band powers and a nonzero power_target. It leaves in gains_eq_ the gains for the
// lambda it returns, even if the iterations run out before the error is within 0.1 %.
float IntelligibilityEnhancer::SolveForLambda(float power_target) {
  // Bisection on the sign of the power error, whichever way it runs with
  // lambda between the two ends.
  auto error_at = [&](float lambda) {
    SolveForGainsGivenLambda(lambda, start_freq_, gains_eq_.data());
    float power = 0.0f;
    for (size_t n = 0; n < bank_size_; ++n) power += gains_eq_[n] * filtered_clear_pow_[n];
    return power / power_target - 1.0f;
  };
  float lambda_bot = kLambdaBot, lambda_top = kLambdaTop;
  const bool bot_negative = error_at(lambda_bot) < 0;
  float lambda = 0.5f * (lambda_bot + lambda_top);
  for (int iter = 0; iter <= kMaxIters; ++iter) {
    lambda = 0.5f * (lambda_bot + lambda_top);
    const float error = error_at(lambda);
    if (std::fabs(error) <= kConvergeThresh) break;
    // The same sign as at the bottom end means the crossing lies above lambda, so the bottom moves
    // up.
    if ((error < 0) == bot_negative)
      lambda_bot = lambda;
    else
      lambda_top = lambda;
  }
  return lambda;
}

void IntelligibilityEnhancer::UpdateErbGains() {
  std::vector<float>& target = gain_applier_.target();
  for (size_t i = 0; i < freqs_; ++i) {
    float g = 0.0f;
    for (size_t j = 0; j < bank_size_; ++j) g += render_filter_bank_[j][i] * gains_eq_[j];
    target[i] = g;
  }
}

}  // namespace TavixRTC
