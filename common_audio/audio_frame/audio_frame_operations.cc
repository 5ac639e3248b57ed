/*
 * Converts, swaps, mutes and scales 16-bit samples in place or between plain buffers. The frame
 * versions check the channel count where it matters, pass the frame's own samples as both source
 * and target to the buffer versions, and update the channel count last. The loops therefore run in
 * an order that suits overlapping buffers.
 */
#include "common_audio/audio_frame/audio_frame_operations.h"

#include <cstring>

namespace TavixRTC {

namespace {

// Truncation towards zero into 32 bits; products beyond the 32-bit range
// (possible only with huge factors) are clamped first.
int32_t TruncateToInt(float v) {
  // Converting a float outside the 32-bit range is undefined, so both ends are caught before the
  // cast.
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

void AudioFrameOperations::MonoToStereo(const int16_t* src, int n, int16_t* dst) {
  // Runs backwards so that in place no sample is overwritten before it is read: sample 1 goes to 2
  // and 3, which were read already.
  for (int i = n - 1; i >= 0; i--) {
    const int16_t v = src[i];
    dst[2 * i] = v;
    dst[2 * i + 1] = v;
  }
}

int AudioFrameOperations::MonoToStereo(AudioFrame* frame) {
  if (frame->num_channels_ != 1) return -1;
  // Doubling must fit the array: at most 1920 samples per channel.
  if (frame->length_per_channel_ > AudioFrame::kMaxFrameSamples / 2) return -1;
  MonoToStereo(frame->samples_, frame->length_per_channel_, frame->samples_);
  frame->num_channels_ = 2;
  return 0;
}

void AudioFrameOperations::StereoToMono(const int16_t* src, int n, int16_t* dst) {
  // Summed in 32 bits, so two loud samples do not overflow; the shift rounds down, -3 and 0 giving
  // -2.
  for (int i = 0; i < n; i++)
    dst[i] = static_cast<int16_t>((static_cast<int32_t>(src[2 * i]) + src[2 * i + 1]) >> 1);
}

void AudioFrameOperations::StereoToMono2(const int16_t* src, int n, int16_t* dst) {
  // Keeps the left channel alone, without averaging.
  for (int i = 0; i < n; i++) dst[i] = src[2 * i];
}

int AudioFrameOperations::StereoToMono(AudioFrame* frame) {
  if (frame->num_channels_ != 2) return -1;
  StereoToMono(frame->samples_, frame->SampleCount() / 2, frame->samples_);
  frame->num_channels_ = 1;
  return 0;
}

void AudioFrameOperations::SwapStereoChannels(AudioFrame* frame) {
  if (frame->num_channels_ != 2) return;
  const int pairs = frame->SampleCount() / 2;
  for (int i = 0; i < pairs; i++) {
    const int16_t left = frame->samples_[2 * i];
    frame->samples_[2 * i] = frame->samples_[2 * i + 1];
    frame->samples_[2 * i + 1] = left;
  }
}

void AudioFrameOperations::Mute(AudioFrame& frame) {
  std::memset(frame.samples_, 0, sizeof(int16_t) * frame.SampleCount());
  // The energy of silence is known, so it is set instead of marked as not computed.
  frame.frame_energy_ = 0;
}

int AudioFrameOperations::Scale(float left, float right, AudioFrame& frame) {
  if (frame.num_channels_ != 2) return -1;
  const int pairs = frame.SampleCount() / 2;
  for (int i = 0; i < pairs; i++) {
    frame.samples_[2 * i] = static_cast<int16_t>(TruncateToInt(frame.samples_[2 * i] * left));
    frame.samples_[2 * i + 1] =
        static_cast<int16_t>(TruncateToInt(frame.samples_[2 * i + 1] * right));
  }
  return 0;
}

int AudioFrameOperations::ScaleWithSat(float scale, AudioFrame& frame) {
  const int n = frame.SampleCount();
  for (int i = 0; i < n; i++) {
    const int32_t v = TruncateToInt(frame.samples_[i] * scale);
    // Limits to 16 bits: 20000 scaled by 2 becomes 32767.
    frame.samples_[i] = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
  }
  return 0;
}

}  // namespace TavixRTC
