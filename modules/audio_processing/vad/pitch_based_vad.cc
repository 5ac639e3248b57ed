/*
 * Refines per-frame voice probabilities by comparing how well a voice and a noise mixture explain
 * the pitch features. Each refined value feeds the history whose mean becomes the prior for the
 * next frame, so frames must be passed in time order and one object serves one stream.
 */
#include "modules/audio_processing/vad/pitch_based_vad.h"

#include <algorithm>

#include "modules/audio_processing/vad/pitch_gmm_tables.h"

namespace TavixRTC {
namespace {

const int kPosteriorHistorySize = 500;
const double kInitialPriorProbability = 0.3;
const double kLimLowLogPitchGain = -2.0;
const double kLimHighLogPitchGain = -0.9;
const double kLimLowSpectralPeak = 200;
const double kLimHighSpectralPeak = 2000;
const double kEps = 1e-12;
const double kMinProbability = 0.01;
const double kMaxProbability = 0.99;
const int kTransientWidth = 7;
const double kTransientThreshold = 0.2;

// Keeping probabilities off 0 and 1 matters because a prior of exactly 0 or 1 could no longer be
// moved by the likelihoods.
double Clamp(double v) {
  return std::min(kMaxProbability, std::max(kMinProbability, v));
}

}  // namespace

PitchBasedVad::PitchBasedVad()
    : p_prior_(kInitialPriorProbability),
      circular_buffer_(VadCircularBuffer::Create(kPosteriorHistorySize)) {
  noise_gmm_.dimension = kPitchGmmDimension;
  noise_gmm_.num_mixtures = kPitchGmmMixtures;
  noise_gmm_.weight = kNoiseGmmWeights;
  noise_gmm_.mean = &kNoiseGmmMean[0][0];
  noise_gmm_.covar_inverse = &kNoiseGmmCovarInverse[0][0][0];
  voice_gmm_.dimension = kPitchGmmDimension;
  voice_gmm_.num_mixtures = kPitchGmmMixtures;
  voice_gmm_.weight = kVoiceGmmWeights;
  voice_gmm_.mean = &kVoiceGmmMean[0][0];
  voice_gmm_.covar_inverse = &kVoiceGmmCovarInverse[0][0][0];
}

PitchBasedVad::~PitchBasedVad() {}

int PitchBasedVad::VoicingProbability(const AudioFeatures& features, double* p) {
  for (size_t n = 0; n < features.num_frames; n++) {
    // The order gain, peak, lag must match the columns of the mixture tables.
    const double x[3] = {features.log_pitch_gain[n], features.spectral_peak[n],
                         features.pitch_lag_hz[n]};
    double l_noise = EvaluateGmm(x, noise_gmm_);
    double l_voice = EvaluateGmm(x, voice_gmm_);
    // Outside these limits the mixtures are overruled: one likelihood becomes a tiny fraction of
    // the other, which drives the posterior to 0.01 or 0.99.
    if (features.spectral_peak[n] < kLimLowSpectralPeak ||
        features.spectral_peak[n] > kLimHighSpectralPeak ||
        features.log_pitch_gain[n] < kLimLowLogPitchGain) {
      l_voice = kEps * l_noise;
    } else if (features.log_pitch_gain[n] > kLimHighLogPitchGain) {
      l_noise = kEps * l_voice;
    }
    const double denominator = (1 - p_prior_) * l_noise + p_prior_ * l_voice;
    // Two zero likelihoods say nothing: the prior stands.
    const double posterior =
        denominator > 0 ? Clamp(p_prior_ * l_voice / denominator) : Clamp(p_prior_);
    const double pn = p[n];
    // Combines two independent opinions. An incoming 0.5 is neutral: with posterior 0.3, combined
    // is 0.5 and the result 0.3.
    const double combined = (1 - pn) * (1 - posterior) + posterior * pn;
    p[n] = combined > 0 ? posterior * pn / combined : pn;
    if (UpdatePrior(p[n]) != kNoError) return -1;
  }
  return kNoError;
}

int PitchBasedVad::UpdatePrior(double p) {
  circular_buffer_->Insert(p);
  // On failure the prior keeps its old value, and the caller leaves the later frames unrefined.
  if (circular_buffer_->RemoveTransient(kTransientWidth, kTransientThreshold) < 0) return -1;
  p_prior_ = Clamp(circular_buffer_->Mean());
  return kNoError;
}

}  // namespace TavixRTC
