#include "common_audio/resampler/include/push_resampler.h"

#include <cstring>

#include "common_audio/include/audio_util.h"

namespace TavixRTC {

PushResampler::PushResampler() : src_sample_rate_hz_(0), dst_sample_rate_hz_(0), num_channels_(0) {}

PushResampler::~PushResampler() = default;

int PushResampler::InitializeIfNeeded(int source_rate, int destination_rate, int channels) {
  if (source_rate == src_sample_rate_hz_ && destination_rate == dst_sample_rate_hz_ &&
      channels == num_channels_) {
    return 0;
  }
  // The sinc resampler needs more than half a kernel (16 samples) of input
  // per 10 ms block, and at least one output sample.
  if (source_rate / 100 <= SincResampler::kKernelSize / 2 || destination_rate < 100 ||
      (channels != 1 && channels != 2)) {
    return -1;
  }
  src_sample_rate_hz_ = source_rate;
  dst_sample_rate_hz_ = destination_rate;
  num_channels_ = channels;

  const int src_size = source_rate / 100;
  const int dst_size = destination_rate / 100;
  sinc_resampler_.reset(new PushSincResampler(src_size, dst_size));
  if (channels == 2) {
    src_left_.reset(new int16_t[src_size]);
    src_right_.reset(new int16_t[src_size]);
    dst_left_.reset(new int16_t[dst_size]);
    dst_right_.reset(new int16_t[dst_size]);
    sinc_resampler_right_.reset(new PushSincResampler(src_size, dst_size));
  } else {
    sinc_resampler_right_.reset();
  }
  return 0;
}

int PushResampler::Resample(const int16_t* source, int source_length, int16_t* destination,
                            int destination_capacity) {
  const int src_size = src_sample_rate_hz_ * num_channels_ / 100;
  const int dst_size = dst_sample_rate_hz_ * num_channels_ / 100;
  if (source_length != src_size || destination_capacity < dst_size) return -1;

  if (src_sample_rate_hz_ == dst_sample_rate_hz_) {
    // Nothing to convert.
    std::memcpy(destination, source, source_length * sizeof(int16_t));
    return source_length;
  }
  if (num_channels_ == 1) {
    return sinc_resampler_->Resample(source, source_length, destination, destination_capacity);
  }

  const int src_length_mono = source_length / num_channels_;
  const int dst_capacity_mono = destination_capacity / num_channels_;
  int16_t* deinterleaved[] = {src_left_.get(), src_right_.get()};
  Deinterleave(source, src_length_mono, num_channels_, deinterleaved);
  const int dst_length_mono =
      sinc_resampler_->Resample(src_left_.get(), src_length_mono, dst_left_.get(),
                                dst_capacity_mono);
  sinc_resampler_right_->Resample(src_right_.get(), src_length_mono, dst_right_.get(),
                                  dst_capacity_mono);
  const int16_t* interleaved[] = {dst_left_.get(), dst_right_.get()};
  Interleave(interleaved, dst_length_mono, num_channels_, destination);
  return dst_length_mono * num_channels_;
}

}  // namespace TavixRTC
