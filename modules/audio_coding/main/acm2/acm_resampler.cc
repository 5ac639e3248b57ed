/*
 * Converts one 10 ms block of 16-bit audio from one sample rate to another, or copies it when the
 * rates are equal. The resampler member is set up again on demand by each converting call.
 */
#include "modules/audio_coding/main/acm2/acm_resampler.h"

#include <cstring>

#include "system_wrappers/interface/logging.h"

namespace TavixRTC {
namespace acm2 {

int ACMResampler::Resample10Msec(const int16_t* in_audio, int in_freq_hz, int out_freq_hz,
                                 int num_audio_channels, int out_capacity_samples,
                                 int16_t* out_audio) {
  if (num_audio_channels < 1) return -1;
  // Counts the samples of all channels: 32000 Hz stereo gives 32000 * 2 / 100 = 640, for which a
  // copy returns 640 / 2 = 320.
  const int in_length = in_freq_hz * num_audio_channels / 100;
  if (in_freq_hz == out_freq_hz) {
    // The capacity too is counted over all channels, and a block that does not fit is refused
    // before anything is written.
    if (in_length > out_capacity_samples) return -1;
    std::memcpy(out_audio, in_audio, sizeof(int16_t) * in_length);
    return in_length / num_audio_channels;
  }
  if (resampler_.InitializeIfNeeded(in_freq_hz, out_freq_hz, num_audio_channels) != 0) {
    LOG(LS_ERROR) << "InitializeIfNeeded" << " failed" << ": " << "in_freq_hz=" << in_freq_hz
                  << ", " << "out_freq_hz=" << out_freq_hz << ", "
                  << "num_audio_channels=" << num_audio_channels;
    return -1;
  }
  const int out_length = resampler_.Resample(in_audio, in_length, out_audio, out_capacity_samples);
  if (out_length == -1) {
    LOG(LS_ERROR) << "Resample" << " failed" << ": " << "in_audio=" << in_audio << ", "
                  << "in_length=" << in_length << ", " << "out_audio=" << out_audio << ", "
                  << "out_capacity_samples=" << out_capacity_samples;
    return -1;
  }
  return out_length / num_audio_channels;
}

}  // namespace acm2
}  // namespace TavixRTC
