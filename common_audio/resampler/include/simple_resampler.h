// Resampling of one 10 ms block with channel conversion (stereo to mono
// before, mono to stereo after) through a caller-owned PushResampler.
#ifndef COMMON_AUDIO_RESAMPLER_INCLUDE_SIMPLE_RESAMPLER_H_
#define COMMON_AUDIO_RESAMPLER_INCLUDE_SIMPLE_RESAMPLER_H_

#include <cstdint>

#include "common_audio/resampler/include/push_resampler.h"

namespace TavixRTC {

class Simple_Resampler {
 public:
  // Returns samples per channel (for mono to stereo: the interleaved sample
  // count), or -2 (source rate below 1), -3 (destination rate below 1),
  // -4 (the resampler cannot be configured) or -5 (the block is refused).
  // The destination must hold 3840 samples. The sixth argument is unused.
  static int ProcessResample(int16_t* source, int samples_per_channel, int8_t source_channels,
                             int source_rate, int16_t* destination, int unused,
                             int8_t destination_channels, int destination_rate,
                             PushResampler& resampler);

  // True for one 10 ms block at 8000, 16000, 22050, 32000, 44100 or 48000 Hz,
  // mono or stereo.
  static bool CheckMixParameterValidity(unsigned rate, unsigned channels, unsigned samples);
};

}  // namespace TavixRTC

#endif  // COMMON_AUDIO_RESAMPLER_INCLUDE_SIMPLE_RESAMPLER_H_
