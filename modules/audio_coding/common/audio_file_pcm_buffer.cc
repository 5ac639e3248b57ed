/*
 * Keeps count_ samples in one array, starting at read_offset_. Pop and Discard just advance the
 * offset, which is cheap; Push pays for it by sliding the held samples to the front, so that new
 * ones can go in at storage_ + count_.
 */
#include "modules/audio_coding/common/audio_file_pcm_buffer.h"

#include <cstring>

namespace TavixRTC {

AudioFilePCMBuffer::AudioFilePCMBuffer(unsigned capacity)
    : count_(0), read_offset_(0), capacity_(capacity), storage_(new int16_t[capacity > 0 ? capacity : 1]) {}

AudioFilePCMBuffer::~AudioFilePCMBuffer() { delete[] storage_; }

void AudioFilePCMBuffer::Push(const int16_t* samples, int n) {
  if (n <= 0 || !samples) return;
  if (read_offset_ > 0 && count_ > 0)
    std::memmove(storage_, storage_ + read_offset_, count_ * sizeof(int16_t));
  read_offset_ = 0;
  const unsigned needed = count_ + static_cast<unsigned>(n);
  if (needed > capacity_) {
    // The extra 960 samples spare some later reallocations: 100 held plus 480 new in a capacity of
    // 500 need 580, so the capacity becomes 1540.
    const unsigned new_capacity = needed + 960;
    int16_t* bigger = new int16_t[new_capacity];
    if (count_ > 0) std::memcpy(bigger, storage_, count_ * sizeof(int16_t));
    delete[] storage_;
    storage_ = bigger;
    capacity_ = new_capacity;
  }
  std::memcpy(storage_ + count_, samples, static_cast<unsigned>(n) * sizeof(int16_t));
  count_ = needed;
}

void AudioFilePCMBuffer::Pop(int16_t* out, int n) {
  if (n <= 0 || !out) return;
  const unsigned wanted = static_cast<unsigned>(n);
  const unsigned taken = wanted < count_ ? wanted : count_;
  if (taken > 0) std::memcpy(out, storage_ + read_offset_, taken * sizeof(int16_t));
  if (taken < wanted) std::memset(out + taken, 0, (wanted - taken) * sizeof(int16_t));
  Discard(static_cast<int>(taken));
}

void AudioFilePCMBuffer::Discard(int n) {
  if (n <= 0) return;
  // Clamped to what is held, so the unsigned count_ cannot wrap.
  const unsigned dropped = static_cast<unsigned>(n) < count_ ? static_cast<unsigned>(n) : count_;
  count_ -= dropped;
  // An emptied buffer starts over at 0, so the next Push has nothing to move.
  read_offset_ = count_ == 0 ? 0 : read_offset_ + dropped;
}

// The storage and its grown capacity are kept for reuse.
void AudioFilePCMBuffer::Reset() {
  count_ = 0;
  read_offset_ = 0;
}

}  // namespace TavixRTC
