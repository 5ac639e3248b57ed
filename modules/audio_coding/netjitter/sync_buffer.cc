/*
 * Keeps a window of constant length in which samples before next_index_ are history and the rest
 * wait for playout. Pushing audio drops the oldest samples and moves both indices back, so they
 * stay on the same audio; inserting zeros moves them forward for the same reason. Reading advances
 * next_index_ and removes nothing.
 */
#include "modules/audio_coding/netjitter/sync_buffer.h"

#include <algorithm>

namespace TavixRTC {

void SyncBuffer::PushBack(const AudioMultiVector& append_this) {
  if (append_this.Channels() != Channels()) return;
  const size_t samples_added = append_this.Size();
  AudioMultiVector::PushBack(append_this);
  AudioMultiVector::PopFront(samples_added);
  // Unsigned, so it clamps: pushing 480 turns 2400 into 1920, but 300 into 0.
  next_index_ = samples_added <= next_index_ ? next_index_ - samples_added : 0;
  dtmf_index_ -= std::min(dtmf_index_, samples_added);
}

void SyncBuffer::PushFrontZeros(size_t length) { InsertZerosAtIndex(length, 0); }

void SyncBuffer::InsertZerosAtIndex(size_t length, size_t position) {
  position = std::min(position, Size());
  length = std::min(length, Size() - position);
  if (length == 0) return;
  // Popping first keeps the length constant at the cost of the newest samples. With size 100,
  // position 90 and length 30, length becomes 10 and the pop leaves 90, so position is still
  // valid.
  AudioMultiVector::PopBack(length);
  for (size_t channel = 0; channel < Channels(); ++channel)
    channels_[channel]->InsertZerosAt(length, position);
  if (next_index_ >= position) set_next_index(next_index_ + length);
  if (dtmf_index_ > 0 && dtmf_index_ >= position) set_dtmf_index(dtmf_index_ + length);
}

void SyncBuffer::ReplaceAtIndex(const AudioMultiVector& insert_this, size_t length,
                                size_t position) {
  position = std::min(position, Size());
  length = std::min(length, Size() - position);
  AudioMultiVector::OverwriteAt(insert_this, length, position);
}

void SyncBuffer::ReplaceAtIndex(const AudioMultiVector& insert_this, size_t position) {
  ReplaceAtIndex(insert_this, insert_this.Size(), position);
}

size_t SyncBuffer::GetNextAudioInterleaved(size_t requested_len, int16_t* output) {
  if (!output) return 0;
  const size_t samples_to_read = std::min(FutureLength(), requested_len);
  ReadInterleavedFromIndex(next_index_, samples_to_read, output);
  next_index_ += samples_to_read;
  return samples_to_read;
}

// Relies on next_index_ <= Size(); otherwise the subtraction would wrap.
size_t SyncBuffer::FutureLength() const { return Size() - next_index_; }

void SyncBuffer::Flush() {
  Zeros(Size());
  next_index_ = Size();
  end_timestamp_ = 0;
  dtmf_index_ = 0;
}

void SyncBuffer::set_next_index(size_t value) { next_index_ = std::min(value, Size()); }

void SyncBuffer::set_dtmf_index(size_t value) { dtmf_index_ = std::min(value, Size()); }

}  // namespace TavixRTC
