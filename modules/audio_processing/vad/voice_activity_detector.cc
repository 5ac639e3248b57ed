/*
 * Brings each 10 ms chunk to 16 kHz and feeds it to two analysers in step, the standalone detector
 * and the feature extractor. When the extractor completes a 30 ms block, ProcessChunk writes one
 * probability per frame: a fixed low one for silence, otherwise a neutral start that the
 * standalone detector and then the pitch-based one work on. The latest value outlives the calls
 * that only buffer.
 */
#include "modules/audio_processing/vad/voice_activity_detector.h"

#include <algorithm>

namespace TavixRTC {
namespace {

const double kDefaultVoiceValue = 1.0;
const double kNeutralProbability = 0.5;
const double kLowProbability = 0.01;

}  // namespace

VoiceActivityDetector::VoiceActivityDetector()
    : last_voice_probability_(kDefaultVoiceValue), standalone_vad_(StandaloneVad::Create()) {
  features_ = AudioFeatures();
}

VoiceActivityDetector::~VoiceActivityDetector() {}

int VoiceActivityDetector::ProcessChunk(const int16_t* audio, size_t length, int sample_rate_hz) {
  if (audio == nullptr || sample_rate_hz <= 0 || !standalone_vad_) return -1;
  // The remainder test matters because the division truncates: at 11025 Hz, 110 samples would
  // otherwise pass.
  if (length != static_cast<size_t>(sample_rate_hz / 100) || sample_rate_hz % 100 != 0) return -1;
  const int16_t* resampled_ptr = audio;
  if (sample_rate_hz != kSampleRateHz) {
    if (resampler_.ResetIfNeeded(sample_rate_hz, kSampleRateHz, kResamplerSynchronous) != 0)
      return -1;
    int produced = 0;
    if (resampler_.Push(audio, static_cast<int>(length), resampled_, static_cast<int>(kLength10Ms),
                        produced) != 0 ||
        produced != static_cast<int>(kLength10Ms)) {
      return -1;
    }
    resampled_ptr = resampled_;
  }
  if (standalone_vad_->AddAudio(resampled_ptr, kLength10Ms) != 0) return -1;
  if (audio_processing_.ExtractFeatures(resampled_ptr, kLength10Ms, &features_) != 0) return -1;

  // Two calls out of three have no frames, which empties both vectors while the last probability
  // stays.
  chunkwise_voice_probabilities_.resize(features_.num_frames);
  chunkwise_rms_.resize(features_.num_frames);
  std::copy(features_.rms, features_.rms + features_.num_frames, chunkwise_rms_.begin());
  if (features_.num_frames > 0) {
    if (features_.silence) {
      std::fill(chunkwise_voice_probabilities_.begin(), chunkwise_voice_probabilities_.end(),
                kLowProbability);
    } else {
      std::fill(chunkwise_voice_probabilities_.begin(), chunkwise_voice_probabilities_.end(),
                kNeutralProbability);
      // Order matters: the pitch-based step receives the array already handed to the standalone
      // detector. A failure returns before the last probability changes.
      if (standalone_vad_->GetActivity(&chunkwise_voice_probabilities_[0],
                                       chunkwise_voice_probabilities_.size()) < 0 ||
          pitch_based_vad_.VoicingProbability(features_, &chunkwise_voice_probabilities_[0]) < 0) {
        return -1;
      }
    }
    last_voice_probability_ = chunkwise_voice_probabilities_.back();
  }
  return 0;
}

}  // namespace TavixRTC
