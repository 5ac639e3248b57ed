// One channel of 16-bit samples in a growable array that never shrinks.
// The samples start at an offset into the array, so taking samples off the
// front (what the sync buffer does on every pull) moves nothing; the samples
// are moved back to the array's start only when the room behind them runs out.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace TavixRTC {

class AudioVector {
 public:
  AudioVector();
  explicit AudioVector(size_t initial_size);
  virtual ~AudioVector();
  AudioVector(const AudioVector&) = delete;
  AudioVector& operator=(const AudioVector&) = delete;

  virtual void Clear();
  virtual void CopyFrom(AudioVector* copy_to) const;
  virtual void PushFront(const AudioVector& prepend_this);
  virtual void PushFront(const int16_t* prepend_this, size_t length);
  virtual void PushBack(const AudioVector& append_this);
  virtual void PushBack(const int16_t* append_this, size_t length);
  virtual void PopFront(size_t length);
  virtual void PopBack(size_t length);
  virtual void Extend(size_t extra_length);
  virtual void InsertAt(const int16_t* insert_this, size_t length, size_t position);
  virtual void InsertZerosAt(size_t length, size_t position);
  virtual void OverwriteAt(const int16_t* insert_this, size_t length, size_t position);
  virtual void CrossFade(const AudioVector& append_this, size_t fade_length);
  virtual size_t Size() const { return size_; }
  virtual bool Empty() const { return size_ == 0; }

  // Makes room for at least |n| samples from the first one on.
  void Reserve(size_t n);
  // The samples there is room for from the first one on.
  size_t Capacity() const { return capacity_ - begin_; }

  const int16_t& operator[](size_t index) const { return array_[begin_ + index]; }
  int16_t& operator[](size_t index) { return array_[begin_ + index]; }
  // The samples themselves (valid until the next growth or front change).
  const int16_t* Data() const { return array_ + begin_; }
  int16_t* Data() { return array_ + begin_; }

 private:
  // Whether |p| points into this vector's allocation.
  bool Holds(const int16_t* p) const;

  int16_t* array_;   // The whole allocation.
  size_t begin_;     // Where the first sample is in |array_|.
  size_t size_;
  size_t capacity_;  // Length of |array_|.
};

}  // namespace TavixRTC
