/*
 * Keeps recent values in a ring with a running sum, where index_ is the next slot to write and
 * is_full_ tells whether the ring has wrapped. Insert advances this state, and Get, Set and
 * RemoveTransient reach values by age through ConvertToLinearIndex.
 */
#include "modules/audio_processing/vad/vad_circular_buffer.h"

#include <cstring>

namespace TavixRTC {

VadCircularBuffer::VadCircularBuffer(int buffer_size)
    : buffer_(new double[buffer_size]),
      is_full_(false),
      index_(0),
      buffer_size_(buffer_size),
      sum_(0) {
  std::memset(buffer_.get(), 0, sizeof(double) * buffer_size);
}

VadCircularBuffer::~VadCircularBuffer() {}

VadCircularBuffer* VadCircularBuffer::Create(int buffer_size) {
  if (buffer_size < 1) return nullptr;
  return new VadCircularBuffer(buffer_size);
}

void VadCircularBuffer::Reset() {
  is_full_ = false;
  index_ = 0;
  sum_ = 0;
}

double VadCircularBuffer::Oldest() const {
  return is_full_ ? buffer_[index_] : buffer_[0];
}

double VadCircularBuffer::Mean() {
  if (is_full_) return sum_ / buffer_size_;
  if (index_ > 0) return sum_ / index_;
  return 0;
}

int VadCircularBuffer::BufferLevel() {
  return is_full_ ? buffer_size_ : index_;
}

void VadCircularBuffer::Insert(double value) {
  // The value about to be overwritten must leave the sum first. With size 3, inserting 1, 2, 3, 4
  // leaves a sum of 9.
  if (is_full_) sum_ -= buffer_[index_];
  sum_ += value;
  buffer_[index_] = value;
  index_++;
  if (index_ >= buffer_size_) {
    is_full_ = true;
    index_ = 0;
  }
}

// Age 0 is the slot before index_. In a full ring of 5 with index_ at 2, age 3 gives -2, which
// wraps to slot 3.
int VadCircularBuffer::ConvertToLinearIndex(int* index) const {
  if (*index < 0 || *index >= buffer_size_) return -1;
  if (!is_full_ && *index >= index_) return -1;
  *index = index_ - 1 - *index;
  if (*index < 0) *index += buffer_size_;
  return 0;
}

int VadCircularBuffer::Get(int index, double* value) const {
  if (ConvertToLinearIndex(&index) < 0) return -1;
  *value = buffer_[index];
  return 0;
}

int VadCircularBuffer::Set(int index, double value) {
  if (ConvertToLinearIndex(&index) < 0) return -1;
  buffer_[index] = value;
  return 0;
}

int VadCircularBuffer::RemoveTransient(int width, double threshold) {
  if (!is_full_ && index_ < width + 2) return 0;
  double value = 0;
  if (Get(0, &value) < 0) return -1;
  if (value >= threshold) return 0;
  if (Set(0, 0) < 0) return -1;
  int found = -1;
  // Searches from the oldest candidate, so the longest span wins. With width 2, threshold 0.5 and
  // values 0.2, 0.9, 0.8, 0.1 from old to new, all four become 0. Without a hit only the newest is
  // zeroed.
  for (int age = width + 1; age > 0; --age) {
    if (Get(age, &value) < 0) return -1;
    if (value < threshold) {
      found = age;
      break;
    }
  }
  for (int age = found; age > 0; --age) {
    if (Set(age, 0) < 0) return -1;
  }
  return 0;
}

}  // namespace TavixRTC
