// Several channels of equal length, each an AudioVector.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "modules/audio_coding/netjitter/audio_vector.h"

namespace TavixRTC {

// The channels must stay equally long, since Size() reports the first one's length for all. Code
// that changes a single channel through operator[] has to bring the others to the same length.
class AudioMultiVector {
 public:
  // A channel count of 0 is made 1.
  explicit AudioMultiVector(size_t N);
  // The channels begin with |initial_size| zeros each.
  AudioMultiVector(size_t N, size_t initial_size);
  virtual ~AudioMultiVector();
  // The object owns raw pointers, and a member-wise copy would delete them twice.
  AudioMultiVector(const AudioMultiVector&) = delete;
  AudioMultiVector& operator=(const AudioMultiVector&) = delete;

  virtual void Clear();
  virtual void Zeros(size_t length);
  // The argument is the target, not the source.
  virtual void CopyFrom(AudioMultiVector* copy_to) const;
  // |length| counts the samples of all channels; a remainder is ignored.
  virtual void PushBackInterleaved(const int16_t* append_this, size_t length);
  virtual void PushBack(const AudioMultiVector& append_this);
  virtual void PushBackFromIndex(const AudioMultiVector& append_this, size_t index);
  virtual void PopFront(size_t length);
  virtual void PopBack(size_t length);
  // Return the samples written, all channels together.
  virtual size_t ReadInterleaved(size_t length, int16_t* destination) const;
  virtual size_t ReadInterleavedFromIndex(size_t start_index, size_t length,
                                          int16_t* destination) const;
  virtual size_t ReadInterleavedFromEnd(size_t length, int16_t* destination) const;
  virtual void OverwriteAt(const AudioMultiVector& insert_this, size_t length,
                           size_t position);
  virtual void CrossFade(const AudioMultiVector& append_this, size_t fade_length);
  virtual size_t Channels() const { return num_channels_; }
  virtual size_t Size() const;
  // Grows with zeros at the end when shorter; it does not shorten.
  virtual void AssertSize(size_t required_size);
  virtual bool Empty() const;

  // The index is not checked; it must be below Channels().
  const AudioVector& operator[](size_t index) const { return *channels_[index]; }
  AudioVector& operator[](size_t index) { return *channels_[index]; }

 protected:
  std::vector<AudioVector*> channels_;
  // At least 1, and equal to channels_.size() once construction is done.
  size_t num_channels_;
};

}  // namespace TavixRTC
