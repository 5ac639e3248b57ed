// PCM pushed by a game-audio source, kept per sample rate and mixed into a
// frame 10 ms at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common_audio/resampler/include/push_resampler.h"

namespace TavixRTC {

class AudioFrame;

class MixEffectObject {
 public:
  // Takes the first of |stride| interleaved channels of |count| frames,
  // scaled by |gain|, mixed onto what is still pending.
  void PushNewData(const int16_t* data, int count, int rate, int stride, float gain);
  // Adds 10 ms into |frame|; false when it cannot be converted.
  bool MixNewData(AudioFrame& frame);

  int pending() const { return pending_; }
  int rate() const { return rate_; }
  void Clear() { pending_ = read_position_ = 0; }

 private:
  std::vector<int16_t> buffer_;
  std::vector<int16_t> scratch_;
  std::unique_ptr<PushResampler> resampler_;
  int rate_ = 0;
  int pending_ = 0;
  int read_position_ = 0;
};

// 0, or -1 for a rate other than 8, 16, 22.05, 32, 44.1 or 48 kHz, no data,
// fewer than one channel or a negative count.
int pcmCallback(const int16_t* data, int count, int sample_rate, int channels, int volume);
// Mixes every source with 10 ms pending into |frame|; true when one was.
bool MixGameAudioPCM(AudioFrame& frame);
// Drops every source (tests, and the end of the process).
void ResetGameAudioPCM();

}  // namespace TavixRTC
