// Plays decoded audio, smoothing the seam to what was played before.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "modules/audio_coding/netjitter/audio_multi_vector.h"
#include "modules/audio_coding/netjitter/defines.h"

namespace TavixRTC {

class BackgroundNoise;
class DecoderDatabase;
class Expand;

class Normal {
 public:
  Normal(int fs_hz, DecoderDatabase* decoder_database, const BackgroundNoise& background_noise,
         Expand* expand)
      : fs_hz_(fs_hz), decoder_database_(decoder_database), background_noise_(background_noise),
        expand_(expand) {}
  virtual ~Normal() {}

  // |length| counts all channels' interleaved samples; returns it.
  int Process(const int16_t* input, size_t length, Modes last_mode,
              int16_t* external_mute_factor_array, AudioMultiVector* output);

 private:
  int fs_hz_;
  DecoderDatabase* decoder_database_;
  const BackgroundNoise& background_noise_;
  Expand* expand_;
};

// Fades |signal| in over its first |length| samples from |source|, 1/32 steps of
// |increment|, the weight of the new audio never above 32/32.
void FadeInFrom(const int16_t* source, int increment, size_t length, int16_t* signal);

}  // namespace TavixRTC
