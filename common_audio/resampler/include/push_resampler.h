// Sample-rate conversion of 10 ms blocks of mono or interleaved stereo
// 16-bit audio, one sinc resampler per channel.
#ifndef COMMON_AUDIO_RESAMPLER_INCLUDE_PUSH_RESAMPLER_H_
#define COMMON_AUDIO_RESAMPLER_INCLUDE_PUSH_RESAMPLER_H_

#include <cstdint>
#include <memory>

#include "common_audio/resampler/include/push_sinc_resampler.h"

namespace TavixRTC {

class PushResampler {
 public:
  PushResampler();
  virtual ~PushResampler();
  PushResampler(const PushResampler&) = delete;
  PushResampler& operator=(const PushResampler&) = delete;

  // 0 when configured (at once when nothing changed). -1 for a source rate
  // below 1700 Hz, a destination rate below 100 Hz or a channel count other
  // than 1 or 2; the old configuration then stays. A new configuration starts the
  // stream again from silence.
  int InitializeIfNeeded(int source_rate, int destination_rate, int channels);

  // One 10 ms block of interleaved samples; returns the number of samples
  // written, or -1 when source_length is not one block or the destination
  // is too small.
  int Resample(const int16_t* source, int source_length, int16_t* destination,
               int destination_capacity);

 private:
  std::unique_ptr<PushSincResampler> sinc_resampler_;
  std::unique_ptr<PushSincResampler> sinc_resampler_right_;
  int src_sample_rate_hz_;
  int dst_sample_rate_hz_;
  int num_channels_;
  std::unique_ptr<int16_t[]> src_left_;
  std::unique_ptr<int16_t[]> src_right_;
  std::unique_ptr<int16_t[]> dst_left_;
  std::unique_ptr<int16_t[]> dst_right_;
};

}  // namespace TavixRTC

#endif  // COMMON_AUDIO_RESAMPLER_INCLUDE_PUSH_RESAMPLER_H_
