// The per-channel 16-bit working buffer of one 10 ms block (at most 480
// samples a channel) with its 0-8, 8-16 and 16-24 kHz bands of 160 samples,
// the two-band splitter's filter states, a mixed-down copy and a reference
// copy. A mono block is worked on in the caller's frame itself.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"

namespace TavixRTC {

class AudioBuffer {
 public:
  static constexpr int kMaxSamplesPerChannel = 480;
  static constexpr int kSplitSamples = 160;

  // samples_per_channel above 480 is held to 480.
  AudioBuffer(int max_num_channels, int samples_per_channel);
  virtual ~AudioBuffer();
  AudioBuffer(const AudioBuffer&) = delete;
  AudioBuffer& operator=(const AudioBuffer&) = delete;

  int num_channels() const { return num_channels_; }
  int max_num_channels() const { return max_num_channels_; }
  int samples_per_channel() const { return samples_per_channel_; }
  int samples_per_split_channel() const { return samples_per_split_channel_; }

  int16_t* data(int channel) const;
  int16_t* low_pass_split_data(int channel) const;
  // Null without split bands (blocks other than 320 or 480 samples).
  int16_t* high_pass_split_data(int channel) const;
  int16_t* extra_pass_split_data(int channel) const;
  int16_t* mixed_data(int channel) const;
  int16_t* mixed_low_pass_data(int channel) const;
  // Null until CopyLowPassToReference ran for this block.
  int16_t* low_pass_reference(int channel) const;

  int32_t* analysis_filter_state1(int channel) const;
  int32_t* analysis_filter_state2(int channel) const;
  int32_t* synthesis_filter_state1(int channel) const;
  int32_t* synthesis_filter_state2(int channel) const;

  void set_activity(AudioFrame::VADActivity activity) { activity_ = activity; }
  AudioFrame::VADActivity activity() const { return activity_; }
  bool is_muted() const { return is_muted_; }

  // Takes the frame's block; false (and nothing taken) when the frame has
  // no channel, more channels than the buffer holds, or fewer samples than
  // a block of this buffer.
  bool DeinterleaveFrom(AudioFrame* frame);
  // Writes the activity back, and the samples when data_changed.
  void InterleaveTo(AudioFrame* frame, bool data_changed) const;
  // Stereo to mono into channel 0.
  void Mix(int num_mixed_channels);
  void CopyAndMix(int num_mixed_channels);
  void CopyAndMixLowPass(int num_mixed_channels);
  void CopyLowPassToReference();
  void SetHighPassToZero();

 private:
  struct SplitChannel {
    int16_t low_pass_data[kSplitSamples];
    int16_t high_pass_data[kSplitSamples];
    int16_t extra_pass_data[kSplitSamples];
    int32_t analysis_filter_state1[6];
    int32_t analysis_filter_state2[6];
    int32_t synthesis_filter_state1[6];
    int32_t synthesis_filter_state2[6];
  };

  const int max_num_channels_;
  int num_channels_;
  int num_mixed_channels_ = 0;
  int num_mixed_low_pass_channels_ = 0;
  bool data_was_mixed_ = false;
  const int samples_per_channel_;
  int samples_per_split_channel_;
  bool reference_copied_ = false;
  AudioFrame::VADActivity activity_ = AudioFrame::kVoiceUnknown;
  bool is_muted_ = false;
  int16_t* data_ = nullptr;  // the frame's samples while a mono block is held
  std::vector<int16_t> channels_;
  std::vector<SplitChannel> split_channels_;
  std::vector<int16_t> mixed_channels_;
  std::vector<int16_t> mixed_low_pass_channels_;
  std::vector<int16_t> low_pass_reference_channels_;
};

}  // namespace TavixRTC
