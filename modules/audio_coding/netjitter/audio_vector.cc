/*
 * Stores samples as a window of |size_| entries starting at |begin_| inside a larger array.
 * Popping the front just advances the window, and later front insertions can reuse that gap.
 * Growth goes through Reserve, which may slide the window back or move it to a new array, so
 * pointers from Data() must be fetched again afterwards. Sources that lie inside the vector's own
 * array are copied first for that reason.
 */
#include "modules/audio_coding/netjitter/audio_vector.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace TavixRTC {

// Starts empty with room for 10 samples, whose contents are not initialised.
AudioVector::AudioVector() : array_(new int16_t[10]), begin_(0), size_(0), capacity_(10) {}

// The trailing () zeroes the array, and these zeros count as samples. A size of 0 still allocates
// one element.
AudioVector::AudioVector(size_t initial_size)
    : array_(new int16_t[initial_size > 0 ? initial_size : 1]()),
      begin_(0),
      size_(initial_size),
      capacity_(initial_size > 0 ? initial_size : 1) {}

AudioVector::~AudioVector() { delete[] array_; }

void AudioVector::Reserve(size_t n) {
  // Room is counted from the first sample, not from the array's start: capacity 100 with begin_ 30
  // offers 70.
  if (capacity_ - begin_ >= n) return;
  // With capacity 100 and begin_ 60, a request for 50 needs 75 in total and slides the samples
  // back. A request for 80 would need 120 and reallocates instead.
  if (begin_ > 0 && capacity_ >= n + n / 2) {
    // Enough room once the samples are back at the start, with slack left
    // for the next pops and pushes.
    std::memmove(array_, array_ + begin_, size_ * sizeof(int16_t));
    begin_ = 0;
    return;
  }
  // A vector that had samples taken off its front is used as a queue: room
  // behind the samples keeps the moves back to the start seldom.
  const size_t new_capacity = begin_ > 0 ? 2 * n : n;
  int16_t* temp = new int16_t[new_capacity];
  if (size_ > 0) std::memcpy(temp, array_ + begin_, size_ * sizeof(int16_t));
  delete[] array_;
  array_ = temp;
  begin_ = 0;
  capacity_ = new_capacity;
}

// Compares addresses as integers, because ordering pointers into unrelated arrays is not defined
// by the language. The whole allocation is tested, including the popped front and the unused end,
// as Reserve can free all of it.
bool AudioVector::Holds(const int16_t* p) const {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t lo = reinterpret_cast<uintptr_t>(array_);
  return at >= lo && at < lo + capacity_ * sizeof(int16_t);
}

// Keeps the array for reuse; resetting begin_ makes its full length available again.
void AudioVector::Clear() {
  size_ = 0;
  begin_ = 0;
}

void AudioVector::CopyFrom(AudioVector* copy_to) const {
  if (!copy_to || copy_to == this) return;
  // Clearing first leaves Reserve no old samples to carry over.
  copy_to->Clear();
  copy_to->Reserve(size_);
  if (size_ > 0) std::memcpy(copy_to->Data(), Data(), size_ * sizeof(int16_t));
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
  // The gap left by earlier pops is large enough: begin_ 5 and 3 new samples give begin_ 2, and
  // nothing moves.
  if (begin_ >= n) {
    begin_ -= n;
  } else {
    // Reserve can change both array_ and begin_, so Data() is evaluated after it.
    Reserve(size_ + n);
    std::memmove(Data() + n, Data(), size_ * sizeof(int16_t));
  }
  std::memcpy(Data(), prepend_this.Data(), n * sizeof(int16_t));
  size_ += n;
}

void AudioVector::PushFront(const int16_t* prepend_this, size_t length) {
  InsertAt(prepend_this, length, 0);
}

void AudioVector::PushBack(const AudioVector& append_this) {
  if (&append_this == this) {
    AudioVector copy;
    CopyFrom(&copy);
    PushBack(copy.Data(), copy.size_);
    return;
  }
  PushBack(append_this.Data(), append_this.size_);
}

void AudioVector::PushBack(const int16_t* append_this, size_t length) {
  if (length == 0) return;
  if (Holds(append_this)) {
    // Reserve may move the samples the source points into.
    AudioVector copy;
    copy.PushBack(append_this, length);
    PushBack(copy.Data(), length);
    return;
  }
  Reserve(size_ + length);
  std::memcpy(Data() + size_, append_this, length * sizeof(int16_t));
  size_ += length;
}

void AudioVector::PopFront(size_t length) {
  // Emptying through Clear also returns begin_ to 0 and recovers the front gap.
  if (length >= size_) {
    Clear();
    return;
  }
  begin_ += length;
  size_ -= length;
}

void AudioVector::PopBack(size_t length) { size_ -= std::min(length, size_); }

void AudioVector::Extend(size_t extra_length) {
  if (extra_length == 0) return;
  Reserve(size_ + extra_length);
  // The room behind the samples can hold old or uninitialised values.
  std::memset(Data() + size_, 0, extra_length * sizeof(int16_t));
  size_ += extra_length;
}

void AudioVector::InsertAt(const int16_t* insert_this, size_t length, size_t position) {
  if (length == 0) return;
  if (Holds(insert_this)) {
    // The source lives inside this vector, which the insertion moves.
    AudioVector copy;
    copy.PushBack(insert_this, length);
    InsertAt(copy.Data(), length, position);
    return;
  }
  // A position past the end turns the insertion into an append.
  position = std::min(position, size_);
  // At the front, the gap from earlier pops can take the new samples. Otherwise the tail shifts:
  // with 5 samples, inserting 3 at position 2 moves samples 2 to 4 to places 5 to 7.
  if (position == 0 && begin_ >= length) {
    begin_ -= length;
  } else {
    Reserve(size_ + length);
    std::memmove(Data() + position + length, Data() + position, (size_ - position) * sizeof(int16_t));
  }
  std::memcpy(Data() + position, insert_this, length * sizeof(int16_t));
  size_ += length;
}

void AudioVector::InsertZerosAt(size_t length, size_t position) {
  if (length == 0) return;
  Reserve(size_ + length);
  position = std::min(position, size_);
  std::memmove(Data() + position + length, Data() + position, (size_ - position) * sizeof(int16_t));
  std::memset(Data() + position, 0, length * sizeof(int16_t));
  size_ += length;
}

void AudioVector::OverwriteAt(const int16_t* insert_this, size_t length, size_t position) {
  if (length == 0) return;
  if (Holds(insert_this)) {
    AudioVector copy;
    copy.PushBack(insert_this, length);
    OverwriteAt(copy.Data(), length, position);
    return;
  }
  position = std::min(position, size_);
  // An overwrite that ends within the current samples already has its room, so Reserve returns
  // without moving them.
  Reserve(position + length);
  std::memcpy(Data() + position, insert_this, length * sizeof(int16_t));
  // Grows the vector just when the end is passed: size 10, position 8 and length 5 give 13.
  if (position + length > size_) size_ = position + length;
}

void AudioVector::CrossFade(const AudioVector& append_this, size_t fade_length) {
  if (&append_this == this) {
    AudioVector copy;
    CopyFrom(&copy);
    CrossFade(copy, fade_length);
    return;
  }
  // The overlap cannot exceed either vector. If it becomes 0, the call is a plain append.
  fade_length = std::min(fade_length, size_);
  fade_length = std::min(fade_length, append_this.size_);
  const size_t position = size_ - fade_length;
  // Weights are in Q14, where 16384 is 1.0. The +1 avoids a division by zero and keeps both
  // sources audible throughout: a fade of 3 has step 4096 and old-sample weights of 0.75, 0.5 and
  // 0.25. The 8192 added below rounds to nearest before the shift.
  const int step = 16384 / static_cast<int>(fade_length + 1);
  int alpha = 16384;
  int16_t* out = Data();
  const int16_t* in = append_this.Data();
  for (size_t i = 0; i < fade_length; ++i) {
    alpha -= step;
    out[position + i] =
        static_cast<int16_t>((alpha * out[position + i] + (16384 - alpha) * in[i] + 8192) >> 14);
  }
  const size_t samples_to_push_back = append_this.size_ - fade_length;
  // The part beyond the overlap follows unchanged. The loop is finished with |out| by now, which
  // matters because PushBack may move the array.
  if (samples_to_push_back > 0) PushBack(in + fade_length, samples_to_push_back);
}

}  // namespace TavixRTC
