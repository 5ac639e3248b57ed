// A growable FIFO of 16-bit samples that compacts on every push, so the held
// samples are always contiguous.
#pragma once

#include <stdint.h>

namespace TavixRTC {

class AudioFilePCMBuffer {
 public:
  explicit AudioFilePCMBuffer(unsigned capacity);
  ~AudioFilePCMBuffer();
  AudioFilePCMBuffer(const AudioFilePCMBuffer&) = delete;
  AudioFilePCMBuffer& operator=(const AudioFilePCMBuffer&) = delete;

  // Appends n samples, growing the storage to count + n + 960 when they do not fit.
  void Push(const int16_t* samples, int n);
  // Copies the first n held samples to out and drops them; past the held samples
  // the output is padded with zeros.
  void Pop(int16_t* out, int n);
  void Discard(int n);
  void Reset();
  bool dataAvailable(unsigned n) const { return count_ >= n; }

  unsigned count() const { return count_; }
  unsigned capacity() const { return capacity_; }

 private:
  unsigned count_;
  unsigned read_offset_;
  unsigned capacity_;
  int16_t* storage_;
};

}  // namespace TavixRTC
