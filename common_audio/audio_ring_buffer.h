// One ring buffer of floats per channel, moved in step.
#pragma once

#include <cstddef>
#include <vector>

struct RingBuffer;

namespace TavixRTC {

class AudioRingBuffer {
 public:
  AudioRingBuffer(size_t channels, size_t max_frames);
  ~AudioRingBuffer();
  AudioRingBuffer(const AudioRingBuffer&) = delete;
  AudioRingBuffer& operator=(const AudioRingBuffer&) = delete;

  // |frames| values per channel must fit (resp. be present): fatal otherwise.
  void Write(const float* const* data, size_t channels, size_t frames);
  void Read(float* const* data, size_t channels, size_t frames);
  size_t ReadFramesAvailable() const;
  size_t WriteFramesAvailable() const;
  void MoveReadPositionForward(size_t frames);
  void MoveReadPositionBackward(size_t frames);

 private:
  std::vector<RingBuffer*> buffers_;
};

}  // namespace TavixRTC
