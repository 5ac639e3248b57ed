#include "common_audio/resampler/include/push_sinc_resampler.h"

#include <cstring>

namespace TavixRTC {

PushSincResampler::PushSincResampler(int source_frames, int destination_frames)
    : resampler_(new SincResampler(source_frames * 1.0 / destination_frames, source_frames, this)),
      float_buffer_(new float[destination_frames]),
      source_ptr_int_(nullptr),
      destination_frames_(destination_frames),
      first_pass_(true),
      source_available_(0) {}

PushSincResampler::~PushSincResampler() = default;

int PushSincResampler::Resample(const int16_t* source, int source_length, int16_t* destination,
                                int destination_capacity) {
  (void)destination_capacity;
  source_ptr_int_ = source;
  source_available_ = source_length;

  // The first pass primes the buffer with zeros (see Run) so that every later
  // call consumes exactly one block.
  if (first_pass_) resampler_->Resample(resampler_->ChunkSize(), float_buffer_.get());

  resampler_->Resample(destination_frames_, float_buffer_.get());
  for (int i = 0; i < destination_frames_; ++i) {
    float v = float_buffer_[i];
    if (v > 32767.0f) v = 32767.0f;
    if (v < -32768.0f) v = -32768.0f;
    destination[i] = static_cast<int16_t>(v < 0 ? v - 0.5f : v + 0.5f);
  }
  source_ptr_int_ = nullptr;
  return destination_frames_;
}

void PushSincResampler::Run(int frames, float* destination) {
  if (first_pass_) {
    std::memset(destination, 0, frames * sizeof(float));
    first_pass_ = false;
    return;
  }
  for (int i = 0; i < frames; ++i) destination[i] = static_cast<float>(source_ptr_int_[i]);
  source_available_ -= frames;
}

}  // namespace TavixRTC
