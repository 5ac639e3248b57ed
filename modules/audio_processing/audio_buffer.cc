/*
 * Moves one block between a caller's interleaved frame and per-channel storage, and hands out
 * pointers into that storage. DeinterleaveFrom starts a block and clears the per-block flags; the
 * mixing and reference calls then work on it, and InterleaveTo writes the result back. A mono
 * block stays in the frame's own memory, so the frame must outlive the work on it. The filter
 * states carry over from block to block and start at zero in a new buffer.
 */
#include "modules/audio_processing/audio_buffer.h"

#include <algorithm>
#include <cstring>

namespace TavixRTC {
namespace {

// The sum is formed in 32 bits, so two samples of 32767 give 32767 instead of wrapping; 5 and 2
// give 3. Each index is read before it is written, so out may be the same array as left, as Mix
// relies on.
void StereoToMono(const int16_t* left, const int16_t* right, int16_t* out, int samples) {
  for (int i = 0; i < samples; i++)
    out[i] = static_cast<int16_t>((static_cast<int32_t>(left[i]) + right[i]) >> 1);
}

}  // namespace

// Channel slots are a fixed 480 samples apart whatever the block size. A buffer for one channel
// allocates neither channel nor mix storage, so data() returns null until a mono frame is taken.
AudioBuffer::AudioBuffer(int max_num_channels, int samples_per_channel)
    : max_num_channels_(std::max(1, max_num_channels)),
      num_channels_(0),
      samples_per_channel_(std::min(std::max(0, samples_per_channel), kMaxSamplesPerChannel)),
      samples_per_split_channel_(samples_per_channel_) {
  const size_t size = static_cast<size_t>(max_num_channels_) * kMaxSamplesPerChannel;
  if (max_num_channels_ > 1) {
    channels_.assign(size, 0);
    mixed_channels_.assign(size, 0);
    mixed_low_pass_channels_.assign(size, 0);
  }
  low_pass_reference_channels_.assign(size, 0);
  // Shorter blocks, such as 80 or 160 samples, are not split; samples_per_split_channel_ then
  // stays the full block length.
  if (samples_per_channel_ == 320 || samples_per_channel_ == 480) {
    split_channels_.resize(max_num_channels_);
    std::memset(split_channels_.data(), 0, sizeof(SplitChannel) * split_channels_.size());
    samples_per_split_channel_ = kSplitSamples;
  }
}

AudioBuffer::~AudioBuffer() {}

int16_t* AudioBuffer::data(int channel) const {
  // A held mono block wins over the slots, whatever channel is asked for. After a stereo block is
  // mixed down, data_ is null and slot 0 is used.
  if (data_ != nullptr) return data_;
  if (channels_.empty()) return nullptr;
  return const_cast<int16_t*>(&channels_[static_cast<size_t>(channel) * kMaxSamplesPerChannel]);
}

int16_t* AudioBuffer::low_pass_split_data(int channel) const {
  // An unsplit block counts as its own low band, so band code can run at low rates without a
  // special case.
  if (split_channels_.empty()) return data(channel);
  return const_cast<int16_t*>(split_channels_[channel].low_pass_data);
}

int16_t* AudioBuffer::high_pass_split_data(int channel) const {
  if (split_channels_.empty()) return nullptr;
  return const_cast<int16_t*>(split_channels_[channel].high_pass_data);
}

int16_t* AudioBuffer::extra_pass_split_data(int channel) const {
  if (split_channels_.empty()) return data(channel);
  return const_cast<int16_t*>(split_channels_[channel].extra_pass_data);
}

int16_t* AudioBuffer::mixed_data(int channel) const {
  if (mixed_channels_.empty()) return nullptr;
  return const_cast<int16_t*>(
      &mixed_channels_[static_cast<size_t>(channel) * kMaxSamplesPerChannel]);
}

int16_t* AudioBuffer::mixed_low_pass_data(int channel) const {
  if (mixed_low_pass_channels_.empty()) return nullptr;
  return const_cast<int16_t*>(
      &mixed_low_pass_channels_[static_cast<size_t>(channel) * kMaxSamplesPerChannel]);
}

int16_t* AudioBuffer::low_pass_reference(int channel) const {
  if (!reference_copied_) return nullptr;
  return const_cast<int16_t*>(
      &low_pass_reference_channels_[static_cast<size_t>(channel) * kMaxSamplesPerChannel]);
}

int32_t* AudioBuffer::analysis_filter_state1(int channel) const {
  if (split_channels_.empty()) return nullptr;
  return const_cast<int32_t*>(split_channels_[channel].analysis_filter_state1);
}

int32_t* AudioBuffer::analysis_filter_state2(int channel) const {
  if (split_channels_.empty()) return nullptr;
  return const_cast<int32_t*>(split_channels_[channel].analysis_filter_state2);
}

int32_t* AudioBuffer::synthesis_filter_state1(int channel) const {
  if (split_channels_.empty()) return nullptr;
  return const_cast<int32_t*>(split_channels_[channel].synthesis_filter_state1);
}

int32_t* AudioBuffer::synthesis_filter_state2(int channel) const {
  if (split_channels_.empty()) return nullptr;
  return const_cast<int32_t*>(split_channels_[channel].synthesis_filter_state2);
}

// The checks come before the first assignment, so a refused frame leaves the previous block's
// state as it was.
bool AudioBuffer::DeinterleaveFrom(AudioFrame* frame) {
  const int channels = frame->num_channels_;
  if (channels < 1 || channels > max_num_channels_) return false;
  if (frame->length_per_channel_ < samples_per_channel_) return false;
  if (static_cast<int64_t>(samples_per_channel_) * channels > AudioFrame::kMaxFrameSamples)
    return false;
  num_channels_ = channels;
  num_mixed_channels_ = 0;
  num_mixed_low_pass_channels_ = 0;
  data_was_mixed_ = false;
  reference_copied_ = false;
  activity_ = frame->voice_state_;
  is_muted_ = frame->frame_energy_ == 0;
  if (channels == 1) {
    data_ = frame->samples_;
    return true;
  }
  // Must be cleared before data(ch) is called, or the pointer of an earlier mono frame would be
  // returned for both channels.
  data_ = nullptr;
  const int16_t* interleaved = frame->samples_;
  for (int ch = 0; ch < channels; ch++) {
    int16_t* out = data(ch);
    // With two channels, sample 3 of channel 1 comes from index 3 * 2 + 1 = 7.
    for (int i = 0; i < samples_per_channel_; i++) out[i] = interleaved[i * channels + ch];
  }
  return true;
}

// The activity goes back even when the samples did not change.
void AudioBuffer::InterleaveTo(AudioFrame* frame, bool data_changed) const {
  frame->voice_state_ = activity_;
  if (!data_changed) return;
  if (num_channels_ == 1) {
    // A frame that arrived mono was changed in place. One mixed down from stereo lives in slot 0
    // and has to be copied.
    if (data_was_mixed_) {
      std::memcpy(frame->samples_, data(0), sizeof(int16_t) * samples_per_channel_);
    }
    return;
  }
  int16_t* interleaved = frame->samples_;
  for (int ch = 0; ch < num_channels_; ch++) {
    const int16_t* in = data(ch);
    for (int i = 0; i < samples_per_channel_; i++) interleaved[i * num_channels_ + ch] = in[i];
  }
}

// Overwrites channel 0 and lowers num_channels_ to 1, so later per-channel loops skip the stale
// channel 1.
void AudioBuffer::Mix(int num_mixed_channels) {
  // Only stereo to mono exists.
  if (num_channels_ != 2 || num_mixed_channels != 1) return;
  StereoToMono(data(0), data(1), data(0), samples_per_channel_);
  num_channels_ = num_mixed_channels;
  data_was_mixed_ = true;
}

// Unlike Mix, leaves both channels as they are. Two held channels imply a buffer made for at least
// two, so the mix storage exists.
void AudioBuffer::CopyAndMix(int num_mixed_channels) {
  if (num_channels_ != 2 || num_mixed_channels != 1) return;
  StereoToMono(data(0), data(1), mixed_data(0), samples_per_channel_);
  num_mixed_channels_ = num_mixed_channels;
}

void AudioBuffer::CopyAndMixLowPass(int num_mixed_channels) {
  if (num_channels_ != 2 || num_mixed_channels != 1) return;
  StereoToMono(low_pass_split_data(0), low_pass_split_data(1), mixed_low_pass_data(0),
               samples_per_split_channel_);
  num_mixed_low_pass_channels_ = num_mixed_channels;
}

void AudioBuffer::CopyLowPassToReference() {
  // Set before the loop because low_pass_reference() returns null while the flag is false, and the
  // copy needs a real target.
  reference_copied_ = true;
  for (int ch = 0; ch < num_channels_; ch++) {
    std::memcpy(low_pass_reference(ch), low_pass_split_data(ch),
                sizeof(int16_t) * samples_per_split_channel_);
  }
}

void AudioBuffer::SetHighPassToZero() {
  if (split_channels_.empty()) return;
  for (int ch = 0; ch < num_channels_; ch++)
    std::memset(split_channels_[ch].high_pass_data, 0, sizeof(int16_t) * kSplitSamples);
}

}  // namespace TavixRTC
