// A SincResampler that is pushed blocks of 16-bit samples instead of pulling
// its input: each call converts one block of source_frames into
// destination_frames.
#ifndef COMMON_AUDIO_RESAMPLER_INCLUDE_PUSH_SINC_RESAMPLER_H_
#define COMMON_AUDIO_RESAMPLER_INCLUDE_PUSH_SINC_RESAMPLER_H_

#include <cstdint>
#include <memory>

#include "common_audio/resampler/include/sinc_resampler.h"

namespace TavixRTC {

class PushSincResampler : public SincResamplerCallback {
 public:
  PushSincResampler(int source_frames, int destination_frames);
  ~PushSincResampler() override;
  PushSincResampler(const PushSincResampler&) = delete;
  PushSincResampler& operator=(const PushSincResampler&) = delete;

  // source_length must be source_frames and destination hold
  // destination_frames; returns destination_frames. The first block after
  // construction starts from silence and is delayed by half a kernel.
  int Resample(const int16_t* source, int source_length, int16_t* destination,
               int destination_capacity);

  // SincResamplerCallback: hands the current block to the resampler.
  void Run(int frames, float* destination) override;

 private:
  std::unique_ptr<SincResampler> resampler_;
  std::unique_ptr<float[]> float_buffer_;
  const int16_t* source_ptr_int_;
  const int destination_frames_;
  bool first_pass_;
  int source_available_;
};

}  // namespace TavixRTC

#endif  // COMMON_AUDIO_RESAMPLER_INCLUDE_PUSH_SINC_RESAMPLER_H_
