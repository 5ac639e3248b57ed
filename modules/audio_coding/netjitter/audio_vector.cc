#include "modules/audio_coding/netjitter/audio_vector.h"

#include <algorithm>
#include <cstring>

namespace TavixRTC {

AudioVector::AudioVector() : array_(new int16_t[10]), size_(0), capacity_(10) {}

AudioVector::AudioVector(size_t initial_size)
    : array_(new int16_t[initial_size > 0 ? initial_size : 1]()),
      size_(initial_size),
      capacity_(initial_size) {}

AudioVector::~AudioVector() { delete[] array_; }

void AudioVector::Reserve(size_t n) {
  if (capacity_ >= n) return;
  int16_t* temp = new int16_t[n];
  if (size_ > 0) std::memcpy(temp, array_, size_ * sizeof(int16_t));
  delete[] array_;
  array_ = temp;
  capacity_ = n;
}

void AudioVector::Clear() { size_ = 0; }

void AudioVector::CopyFrom(AudioVector* copy_to) const {
  if (!copy_to || copy_to == this) return;
  copy_to->Reserve(size_);
  if (size_ > 0) std::memcpy(copy_to->array_, array_, size_ * sizeof(int16_t));
  copy_to->size_ = size_;
}

void AudioVector::PushFront(const AudioVector& prepend_this) {
  const size_t n = prepend_this.size_;
  if (n == 0) return;
  if (&prepend_this == this) {
    // Prepending to itself doubles the content.
    AudioVector copy;
    CopyFrom(&copy);
    PushFront(copy);
    return;
  }
  Reserve(size_ + n);
  std::memmove(&array_[n], array_, size_ * sizeof(int16_t));
  std::memcpy(array_, prepend_this.array_, n * sizeof(int16_t));
  size_ += n;
}

void AudioVector::PushFront(const int16_t* prepend_this, size_t length) {
  InsertAt(prepend_this, length, 0);
}

void AudioVector::PushBack(const AudioVector& append_this) {
  if (&append_this == this) {
    AudioVector copy;
    CopyFrom(&copy);
    PushBack(copy.array_, copy.size_);
    return;
  }
  PushBack(append_this.array_, append_this.size_);
}

void AudioVector::PushBack(const int16_t* append_this, size_t length) {
  if (length == 0) return;
  Reserve(size_ + length);
  std::memcpy(&array_[size_], append_this, length * sizeof(int16_t));
  size_ += length;
}

void AudioVector::PopFront(size_t length) {
  if (length >= size_) {
    Clear();
    return;
  }
  std::memmove(array_, &array_[length], (size_ - length) * sizeof(int16_t));
  size_ -= length;
}

void AudioVector::PopBack(size_t length) { size_ -= std::min(length, size_); }

void AudioVector::Extend(size_t extra_length) {
  if (extra_length == 0) return;
  Reserve(size_ + extra_length);
  std::memset(&array_[size_], 0, extra_length * sizeof(int16_t));
  size_ += extra_length;
}

void AudioVector::InsertAt(const int16_t* insert_this, size_t length, size_t position) {
  if (length == 0) return;
  // The source may live inside this vector, which Reserve may move.
  int16_t* copy = new int16_t[length];
  std::memcpy(copy, insert_this, length * sizeof(int16_t));
  Reserve(size_ + length);
  position = std::min(position, size_);
  std::memmove(&array_[position + length], &array_[position],
               (size_ - position) * sizeof(int16_t));
  std::memcpy(&array_[position], copy, length * sizeof(int16_t));
  size_ += length;
  delete[] copy;
}

void AudioVector::InsertZerosAt(size_t length, size_t position) {
  if (length == 0) return;
  Reserve(size_ + length);
  position = std::min(position, size_);
  std::memmove(&array_[position + length], &array_[position],
               (size_ - position) * sizeof(int16_t));
  std::memset(&array_[position], 0, length * sizeof(int16_t));
  size_ += length;
}

void AudioVector::OverwriteAt(const int16_t* insert_this, size_t length, size_t position) {
  if (length == 0) return;
  int16_t* copy = new int16_t[length];
  std::memcpy(copy, insert_this, length * sizeof(int16_t));
  position = std::min(position, size_);
  Reserve(position + length);
  std::memcpy(&array_[position], copy, length * sizeof(int16_t));
  if (position + length > size_) size_ = position + length;
  delete[] copy;
}

void AudioVector::CrossFade(const AudioVector& append_this, size_t fade_length) {
  if (&append_this == this) {
    AudioVector copy;
    CopyFrom(&copy);
    CrossFade(copy, fade_length);
    return;
  }
  fade_length = std::min(fade_length, size_);
  fade_length = std::min(fade_length, append_this.size_);
  const size_t position = size_ - fade_length;
  const int step = 16384 / static_cast<int>(fade_length + 1);
  int alpha = 16384;
  for (size_t i = 0; i < fade_length; ++i) {
    alpha -= step;
    array_[position + i] = static_cast<int16_t>(
        (alpha * array_[position + i] + (16384 - alpha) * append_this.array_[i] + 8192) >> 14);
  }
  const size_t samples_to_push_back = append_this.size_ - fade_length;
  if (samples_to_push_back > 0) PushBack(&append_this.array_[fade_length], samples_to_push_back);
}

}  // namespace TavixRTC
