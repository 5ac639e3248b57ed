// A voice probability for every 10 ms of audio: the integer detector's
// decision refined by the pitch-based classifier every 30 ms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common_audio/resampler/include/resampler.h"
#include "modules/audio_processing/vad/common.h"
#include "modules/audio_processing/vad/pitch_based_vad.h"
#include "modules/audio_processing/vad/standalone_vad.h"
#include "modules/audio_processing/vad/vad_audio_proc.h"

namespace TavixRTC {

class VoiceActivityDetector {
 public:
  VoiceActivityDetector();
  ~VoiceActivityDetector();

  // One 10 ms chunk. -1 (and the last probability kept) for a chunk that is
  // not rate / 100 samples or a rate the resampler cannot bring to 16 kHz.
  int ProcessChunk(const int16_t* audio, size_t length, int sample_rate_hz);

  // One probability per 10 ms frame of the last analysed 30 ms, else none.
  const std::vector<double>& chunkwise_voice_probabilities() const {
    return chunkwise_voice_probabilities_;
  }
  const std::vector<double>& chunkwise_rms() const { return chunkwise_rms_; }
  double last_voice_probability() const { return last_voice_probability_; }

 private:
  std::vector<double> chunkwise_voice_probabilities_;
  std::vector<double> chunkwise_rms_;
  double last_voice_probability_;
  Resampler resampler_;
  VadAudioProc audio_processing_;
  std::unique_ptr<StandaloneVad> standalone_vad_;
  PitchBasedVad pitch_based_vad_;
  int16_t resampled_[kLength10Ms];
  AudioFeatures features_;
};

}  // namespace TavixRTC
