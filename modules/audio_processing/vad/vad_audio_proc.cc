/*
 * Buffers high-passed 10 ms chunks until three are present, then measures level, pitch and the
 * first spectral peak for each of the three. ExtractFeatures drives it all: Rms runs first and can
 * end the block early as silence, PitchAnalysis and FindFirstSpectralPeaks follow, and ResetBuffer
 * keeps the last 80 samples as history for the next block. The spectral path goes from
 * SubframeCorrelation through GetLpcPolynomials to a 512-point FFT. Filter states, FFT tables and
 * the previous pitch values live in the object, so one instance must see one stream in order.
 */
#include "modules/audio_processing/vad/vad_audio_proc.h"

#include <cmath>
#include <cstring>

#include "common_audio/fft/fft4g.h"
#include "modules/audio_coding/codecs/isac_float/isac_analysis.h"
#include "modules/audio_processing/vad/pitch_internal.h"
#include "modules/audio_processing/vad/pole_zero_filter.h"

namespace TavixRTC {
namespace {

const float kHpNumerator[3] = {0.974827f, -1.949650f, 0.974827f};
const float kHpDenominator[3] = {1.0f, -1.971999f, 0.972457f};
const double kMinRms = 5.0;
const double kFrequencyResolution = kSampleRateHz / static_cast<double>(VadAudioProc::kDftSize);

// Analysis window sin(pi n / 239) and correlation weights 0.985^k, built
// once.
struct Tables {
  double lpc_window[240];
  double corr_weight[17];
  Tables() {
    for (int n = 0; n < 240; ++n) lpc_window[n] = std::sin(M_PI * n / 239.0);
    for (int k = 0; k < 17; ++k) corr_weight[k] = std::pow(0.985, k);
  }
};

const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

}  // namespace

VadAudioProc::VadAudioProc()
    : pitch_analysis_handle_(new PitchAnalysisState),
      pre_filter_handle_(new PreFilterBankState),
      high_pass_filter_(PoleZeroFilter::Create(kHpNumerator, 2, kHpDenominator, 2)),
      num_buffer_samples_(kNumPastSignalSamples),
      log_old_gain_(-2),
      old_lag_(50) {
  std::memset(audio_buffer_, 0, sizeof(audio_buffer_));
  std::memset(ip_, 0, sizeof(ip_));
  std::memset(w_fft_, 0, sizeof(w_fft_));
  ip_[0] = 0;  // the FFT builds its tables on the first call
  float probe[kDftSize] = {0};
  TavixRtc_rdft(kDftSize, 1, probe, ip_, w_fft_);
  TavixRtcIsac_InitPreFilterbank(pre_filter_handle_.get());
  TavixRtcIsac_InitPitchAnalysis(pitch_analysis_handle_.get());
  GetTables();
}

VadAudioProc::~VadAudioProc() {}

// Moves samples 480 to 559 to the front; source and destination cannot overlap, so memcpy
// suffices.
void VadAudioProc::ResetBuffer() {
  std::memcpy(audio_buffer_, &audio_buffer_[kBufferLength - kNumPastSignalSamples],
              sizeof(audio_buffer_[0]) * kNumPastSignalSamples);
  num_buffer_samples_ = kNumPastSignalSamples;
}

int VadAudioProc::ExtractFeatures(const int16_t* frame, size_t length, AudioFeatures* features) {
  // Cleared first, so a rejected chunk or a call that only buffers reports no frames.
  features->num_frames = 0;
  if (length != kNumSubframeSamples) return -1;
  // Filters straight into the buffer. The fill count moves only after success, so the space of a
  // failed chunk is reused.
  if (high_pass_filter_->Filter(frame, kNumSubframeSamples, &audio_buffer_[num_buffer_samples_]) !=
      0) {
    return -1;
  }
  num_buffer_samples_ += kNumSubframeSamples;
  // The count starts at 80 and grows by 160: 240, 400, then 560 = kBufferLength on the third call.
  if (num_buffer_samples_ < kBufferLength) return 0;

  features->num_frames = kNum10msSubframes;
  features->silence = false;
  Rms(features->rms, kMaxNumFrames);
  for (size_t i = 0; i < kNum10msSubframes; ++i) {
    // One quiet frame marks the whole block silent. |num_frames| stays 3 and all three RMS values
    // are valid, but the pitch and peak fields are not written and the pitch state does not
    // advance.
    if (features->rms[i] < kMinRms) {
      features->silence = true;
      ResetBuffer();
      return 0;
    }
  }
  PitchAnalysis(features->log_pitch_gain, features->pitch_lag_hz);
  FindFirstSpectralPeaks(features->spectral_peak, kMaxNumFrames);
  ResetBuffer();
  return 0;
}

// Correlates 240 windowed samples: the 10 ms subframe and the 80 samples before it. For subframe 2
// they are 320 to 559, exactly up to the buffer's end.
void VadAudioProc::SubframeCorrelation(double* corr, size_t length_corr, size_t subframe_index) {
  const Tables& t = GetTables();
  double windowed[kNumSubframeSamples + kNumPastSignalSamples];
  const size_t offset = subframe_index * kNumSubframeSamples;
  for (size_t n = 0; n < kNumSubframeSamples + kNumPastSignalSamples; n++)
    windowed[n] = audio_buffer_[offset + n] * t.lpc_window[n];
  TavixRtcIsac_AutoCorr(corr, windowed, kNumSubframeSamples + kNumPastSignalSamples,
                        static_cast<int>(length_corr - 1));
}

void VadAudioProc::GetLpcPolynomials(double* lpc, size_t length_lpc) {
  const Tables& t = GetTables();
  double corr[kLpcOrder + 1];
  double reflection_coeff[kLpcOrder];
  for (size_t i = 0, offset_lpc = 0; i < kNum10msSubframes; i++, offset_lpc += kLpcOrder + 1) {
    if (offset_lpc + kLpcOrder + 1 > length_lpc) return;
    SubframeCorrelation(corr, kLpcOrder + 1, i);
    // Raising lag 0 slightly acts as a small white-noise floor and keeps the recursion well
    // conditioned; the taper below starts at lag 1 and smooths the envelope.
    corr[0] *= 1.0001;
    for (size_t k = 1; k < kLpcOrder + 1; k++) corr[k] *= t.corr_weight[k];
    TavixRtcIsac_LevDurb(&lpc[offset_lpc], reflection_coeff, corr, kLpcOrder);
  }
}

// Offset of the extremum of the parabola through three points; 0 for a flat
// triple (no curvature), so that no NaN leaves.
static float QuadraticInterpolation(float prev_val, float curr_val, float next_val) {
  // Values 1, 4, 3 give a denominator of -4 and an offset of 0.25, towards the larger neighbour.
  const float denominator = prev_val + next_val - 2.f * curr_val;
  if (denominator == 0.f || !std::isfinite(denominator)) return 0.f;
  float fractional_index = -(next_val - prev_val) * 0.5f / denominator;
  if (!std::isfinite(fractional_index)) return 0.f;
  if (fractional_index > 0.999f) fractional_index = 0.999f;
  if (fractional_index < -0.999f) fractional_index = -0.999f;
  return fractional_index;
}

void VadAudioProc::FindFirstSpectralPeaks(double* f_peak, size_t length_f_peak) {
  double lpc[kNum10msSubframes * (kLpcOrder + 1)];
  GetLpcPolynomials(lpc, kNum10msSubframes * (kLpcOrder + 1));
  const size_t kNumDftCoefficients = kDftSize / 2 + 1;
  float data[kDftSize];
  for (size_t i = 0; i < kNum10msSubframes && i < length_f_peak; i++) {
    // Zero padding 17 coefficients to 512 points samples the polynomial finely. It is repeated for
    // each frame because the transform works in place.
    std::memset(data, 0, sizeof(data));
    for (size_t n = 0; n < kLpcOrder + 1; n++)
      data[n] = static_cast<float>(lpc[i * (kLpcOrder + 1) + n]);
    TavixRtc_rdft(kDftSize, 1, data, ip_, w_fft_);
    // |A(f)|^2 per bin; the envelope's peak is a minimum of |A|.
    float power[kNumDftCoefficients];
    // The packed output holds the DC term in data[0] and the Nyquist term in data[1]; both are
    // real.
    power[0] = data[0] * data[0];
    power[kNumDftCoefficients - 1] = data[1] * data[1];
    for (size_t k = 1; k < kNumDftCoefficients - 1; k++)
      power[k] = data[2 * k] * data[2 * k] + data[2 * k + 1] * data[2 * k + 1];

    size_t index_peak = 0;
    float delta = 0.f;
    // Bin 0 is not tested, which leaves index 0 free to mean that no minimum was found.
    for (size_t k = 1; k < kNumDftCoefficients - 1; k++) {
      if (power[k] < power[k - 1] && power[k] < power[k + 1]) {
        index_peak = k;
        break;
      }
    }
    if (index_peak != 0) {
      const float p = power[index_peak], pp = power[index_peak - 1], pn = power[index_peak + 1];
      delta = (p > 0.f && pp > 0.f && pn > 0.f)
                  ? QuadraticInterpolation(1.f / pp, 1.f / p, 1.f / pn)
                  : 0.f;
    } else if (power[kNumDftCoefficients - 2] < power[kNumDftCoefficients - 3] &&
               power[kNumDftCoefficients - 1] > power[kNumDftCoefficients - 2]) {
      index_peak = kNumDftCoefficients - 1;
    }
    // One bin is 16000 / 512 = 31.25 Hz wide, so bin 16 with an offset of 0.25 gives 507.8 Hz; no
    // peak gives 0 Hz.
    f_peak[i] = (index_peak + delta) * kFrequencyResolution;
  }
}

void VadAudioProc::PitchAnalysis(double* log_pitch_gains, double* pitch_lags_hz) {
  // Only the lags and gains of the look-ahead lower band are used: neither
  // the phase-equalised bands nor the pitch-filtered signal is computed.
  double lower_lookahead[kIsacHalfFrameSamples];
  double gains[4], lags[4];
  // Skips the 80 history samples, which belong to the previous block, so that the stateful filter
  // bank does not receive them twice.
  TavixRtcIsac_SplitLowerLookahead(&audio_buffer_[kNumPastSignalSamples], lower_lookahead,
                                   pre_filter_handle_.get());
  TavixRtcIsac_PitchAnalysis(lower_lookahead, nullptr, pitch_analysis_handle_.get(), lags, gains);
  // Maps four pitch subframes onto three 10 ms frames. The old gain and lag are passed by address,
  // so they can carry over between blocks.
  GetSubframesPitchParameters(8000, gains, lags, 4, static_cast<int>(kNum10msSubframes),
                              &log_old_gain_, &old_lag_, log_pitch_gains, pitch_lags_hz);
}

void VadAudioProc::Rms(double* rms, size_t length_rms) {
  size_t offset = kNumPastSignalSamples;
  for (size_t i = 0; i < kNum10msSubframes && i < length_rms; i++) {
    rms[i] = 0;
    for (size_t n = 0; n < kNumSubframeSamples; n++, offset++)
      rms[i] += audio_buffer_[offset] * audio_buffer_[offset];
    rms[i] = std::sqrt(rms[i] / kNumSubframeSamples);
  }
}

}  // namespace TavixRTC
