// Stateless operations on audio frames: channel conversion, swapping,
// scaling and muting. Results are 0 or -1.
#ifndef COMMON_AUDIO_AUDIO_FRAME_AUDIO_FRAME_OPERATIONS_H_
#define COMMON_AUDIO_AUDIO_FRAME_AUDIO_FRAME_OPERATIONS_H_

#include <cstdint>

#include "common_audio/audio_frame/audio_frame.h"

namespace TavixRTC {

class AudioFrameOperations {
 public:
  // Duplicates n mono samples into n stereo pairs; safe in place (src == dst).
  static void MonoToStereo(const int16_t* src, int n, int16_t* dst);
  // -1 unless mono and at most half the frame capacity.
  static int MonoToStereo(AudioFrame* frame);

  // dst[i] = (left + right) >> 1, summed in 32 bits.
  static void StereoToMono(const int16_t* src, int n, int16_t* dst);
  // dst[i] = left channel.
  static void StereoToMono2(const int16_t* src, int n, int16_t* dst);
  // -1 unless stereo; averages in place.
  static int StereoToMono(AudioFrame* frame);

  static void SwapStereoChannels(AudioFrame* frame);
  // Zeroes the samples and sets the energy to 0.
  static void Mute(AudioFrame& frame);

  // Stereo only: each channel times its factor, truncated and cut to 16 bits
  // (no saturation).
  static int Scale(float left, float right, AudioFrame& frame);
  // Every sample times scale, truncated and saturated.
  static int ScaleWithSat(float scale, AudioFrame& frame);
};

}  // namespace TavixRTC

#endif  // COMMON_AUDIO_AUDIO_FRAME_AUDIO_FRAME_OPERATIONS_H_
