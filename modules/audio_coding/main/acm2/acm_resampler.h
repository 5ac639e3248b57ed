// Rate conversion of one 10 ms block for the send side.
#pragma once

#include <stdint.h>

#include "common_audio/resampler/include/push_resampler.h"

namespace TavixRTC {
namespace acm2 {

class ACMResampler {
 public:
  // Samples per channel written, or -1.
  int Resample10Msec(const int16_t* in_audio, int in_freq_hz, int out_freq_hz,
                     int num_audio_channels, int out_capacity_samples, int16_t* out_audio);

 private:
  PushResampler resampler_;
};

}  // namespace acm2
}  // namespace TavixRTC
