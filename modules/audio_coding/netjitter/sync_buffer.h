// The jitter buffer's playout history and look-ahead: a multi-channel buffer of
// constant length with the index of the first sample not yet played out.
#pragma once

#include "modules/audio_coding/netjitter/audio_multi_vector.h"

namespace TavixRTC {

class SyncBuffer : public AudioMultiVector {
 public:
  SyncBuffer(size_t channels, size_t length)
      : AudioMultiVector(channels, length), next_index_(length), end_timestamp_(0), dtmf_index_(0) {}
  ~SyncBuffer() override {}

  // Appends and drops as many samples from the front, so the length stays.
  void PushBack(const AudioMultiVector& append_this) override;
  void PushFrontZeros(size_t length);
  virtual void InsertZerosAtIndex(size_t length, size_t position);
  virtual void ReplaceAtIndex(const AudioMultiVector& insert_this, size_t length,
                              size_t position);
  virtual void ReplaceAtIndex(const AudioMultiVector& insert_this, size_t position);
  // Reads up to |requested_len| future samples per channel; returns the count per channel.
  size_t GetNextAudioInterleaved(size_t requested_len, int16_t* output);
  size_t FutureLength() const;
  void IncreaseEndTimestamp(uint32_t increment) { end_timestamp_ += increment; }
  void Flush();

  size_t next_index() const { return next_index_; }
  void set_next_index(size_t value);
  uint32_t end_timestamp() const { return end_timestamp_; }
  void set_end_timestamp(uint32_t value) { end_timestamp_ = value; }
  size_t dtmf_index() const { return dtmf_index_; }
  void set_dtmf_index(size_t value);

 private:
  size_t next_index_;
  uint32_t end_timestamp_;
  size_t dtmf_index_;
};

}  // namespace TavixRTC
