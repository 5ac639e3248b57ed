/*
 * Keeps one AudioVector per channel and carries out each operation on the channels in turn. Size
 * and Empty look at channel 0 alone, so the code relies on all channels having equal length.
 * Interleaved input is split into per-channel runs on the way in and woven together again on the
 * way out. Appending, overwriting and cross-fading do nothing when the other object has a
 * different channel count.
 */
#include "modules/audio_coding/netjitter/audio_multi_vector.h"

#include <algorithm>
#include <vector>

namespace TavixRTC {

// At least one channel is created, because Size and Empty read channels_[0] without a check.
AudioMultiVector::AudioMultiVector(size_t N) : num_channels_(N > 0 ? N : 1) {
  for (size_t n = 0; n < num_channels_; ++n) channels_.push_back(new AudioVector);
}

AudioMultiVector::AudioMultiVector(size_t N, size_t initial_size)
    : num_channels_(N > 0 ? N : 1) {
  // The channels start with |initial_size| zero samples, not merely with room for them.
  for (size_t n = 0; n < num_channels_; ++n) channels_.push_back(new AudioVector(initial_size));
}

AudioMultiVector::~AudioMultiVector() {
  // The vectors are allocated in the constructors and owned here.
  for (AudioVector* channel : channels_) delete channel;
}

void AudioMultiVector::Clear() {
  for (AudioVector* channel : channels_) channel->Clear();
}

void AudioMultiVector::Zeros(size_t length) {
  for (AudioVector* channel : channels_) {
    // Without the Clear, Extend would add the zeros behind the old samples.
    channel->Clear();
    channel->Extend(length);
  }
}

// Copies from this object into the argument. With unequal channel counts the common channels are
// copied, and further channels of the target keep their contents.
void AudioMultiVector::CopyFrom(AudioMultiVector* copy_to) const {
  if (!copy_to || copy_to == this) return;
  const size_t n = std::min(num_channels_, copy_to->num_channels_);
  for (size_t i = 0; i < n; ++i) channels_[i]->CopyFrom(copy_to->channels_[i]);
}

void AudioMultiVector::PushBackInterleaved(const int16_t* append_this, size_t length) {
  // Mono needs no regrouping, so the samples go in directly without a temporary.
  if (num_channels_ == 1) {
    channels_[0]->PushBack(append_this, length);
    return;
  }
  // With 2 channels and a length of 7 this is 3 per channel, and the seventh sample is dropped.
  const size_t length_per_channel = length / num_channels_;
  if (length_per_channel == 0) return;
  std::vector<int16_t> temp(length_per_channel);
  for (size_t channel = 0; channel < num_channels_; ++channel) {
    // Steps through one channel's samples: for channel 1 of 2 it picks positions 1, 3, 5 and so
    // on.
    for (size_t i = 0; i < length_per_channel; ++i)
      temp[i] = append_this[channel + i * num_channels_];
    channels_[channel]->PushBack(temp.data(), length_per_channel);
  }
}

void AudioMultiVector::PushBack(const AudioMultiVector& append_this) {
  if (append_this.num_channels_ != num_channels_) return;
  for (size_t i = 0; i < num_channels_; ++i) channels_[i]->PushBack(append_this[i]);
}

void AudioMultiVector::PushBackFromIndex(const AudioMultiVector& append_this, size_t index) {
  if (append_this.num_channels_ != num_channels_) return;
  // An empty source has no index to start from: nothing to append.
  if (append_this.Size() == 0) return;
  // An index past the end is pulled back to the last sample, so a non-empty source adds at least
  // one: size 10 and index 50 give index 9 and length 1.
  index = std::min(index, append_this.Size() - 1);
  // Fixed before the loop, since appending to itself makes Size() grow once channel 0 is done.
  const size_t length = append_this.Size() - index;
  for (size_t i = 0; i < num_channels_; ++i) {
    // Growing the vector can move the very samples being read, so a self-append works from a copy.
    if (&append_this == this) {
      std::vector<int16_t> copy(&append_this[i][index], &append_this[i][index] + length);
      channels_[i]->PushBack(copy.data(), length);
    } else {
      channels_[i]->PushBack(&append_this[i][index], length);
    }
  }
}

void AudioMultiVector::PopFront(size_t length) {
  for (AudioVector* channel : channels_) channel->PopFront(length);
}

void AudioMultiVector::PopBack(size_t length) {
  for (AudioVector* channel : channels_) channel->PopBack(length);
}

size_t AudioMultiVector::ReadInterleaved(size_t length, int16_t* destination) const {
  return ReadInterleavedFromIndex(0, length, destination);
}

size_t AudioMultiVector::ReadInterleavedFromIndex(size_t start_index, size_t length,
                                                  int16_t* destination) const {
  if (!destination) return 0;
  start_index = std::min(start_index, Size());
  // Shortens the read to what exists: from index 8 of 10, a request for 5 yields 2.
  if (length + start_index > Size()) length = Size() - start_index;
  if (num_channels_ == 1) {
    for (size_t i = 0; i < length; ++i) destination[i] = (*channels_[0])[start_index + i];
    return length;
  }
  // Here |length| counts per channel but the result counts all samples: 3 from 2 channels writes
  // 6, ordered L0 R0 L1 R1 L2 R2. |destination| needs that much room.
  size_t index = 0;
  for (size_t i = 0; i < length; ++i)
    for (size_t channel = 0; channel < num_channels_; ++channel)
      destination[index++] = (*channels_[channel])[i + start_index];
  return index;
}

size_t AudioMultiVector::ReadInterleavedFromEnd(size_t length, int16_t* destination) const {
  // Must come before the subtraction below, which is unsigned and would wrap for a length above
  // Size().
  length = std::min(length, Size());
  return ReadInterleavedFromIndex(Size() - length, length, destination);
}

void AudioMultiVector::OverwriteAt(const AudioMultiVector& insert_this, size_t length,
                                   size_t position) {
  if (insert_this.num_channels_ != num_channels_) return;
  // Never reads past the source. The target may grow, because AudioVector::OverwriteAt extends it
  // when the end is passed.
  length = std::min(length, insert_this.Size());
  if (length == 0) return;
  for (size_t i = 0; i < num_channels_; ++i)
    channels_[i]->OverwriteAt(&insert_this[i][0], length, position);
}

void AudioMultiVector::CrossFade(const AudioMultiVector& append_this, size_t fade_length) {
  if (append_this.num_channels_ != num_channels_) return;
  for (size_t i = 0; i < num_channels_; ++i) channels_[i]->CrossFade(append_this[i], fade_length);
}

size_t AudioMultiVector::Size() const { return channels_[0]->Size(); }

void AudioMultiVector::AssertSize(size_t required_size) {
  if (Size() < required_size) {
    // Computed once before the loop: Size() reads channel 0, so after its Extend the other
    // channels would get nothing.
    const size_t extend_length = required_size - Size();
    for (AudioVector* channel : channels_) channel->Extend(extend_length);
  }
}

bool AudioMultiVector::Empty() const { return channels_[0]->Empty(); }

}  // namespace TavixRTC
