/*
 * Gives each channel its own ring buffer and applies every write, read and move to all of them
 * with the same frame count. A CHECK on each result stops on a partial transfer, so the channels
 * cannot drift apart. That is why the first buffer's fill level can answer for all.
 */
#include "common_audio/audio_ring_buffer.h"

#include "common_audio/ring_buffer.h"
#include "system_wrappers/interface/checks.h"

namespace TavixRTC {

AudioRingBuffer::AudioRingBuffer(size_t channels, size_t max_frames) {
  buffers_.reserve(channels);
  for (size_t i = 0; i < channels; ++i) {
    RingBuffer* b = TavixRtc_CreateBuffer(max_frames, sizeof(float));
    CHECK(b != nullptr);
    TavixRtc_InitBuffer(b);
    buffers_.push_back(b);
  }
}

AudioRingBuffer::~AudioRingBuffer() {
  // The vector holds owning raw pointers, so each buffer needs an explicit free.
  for (RingBuffer* b : buffers_) TavixRtc_FreeBuffer(b);
}

void AudioRingBuffer::Write(const float* const* data, size_t channels, size_t frames) {
  CHECK_EQ(buffers_.size(), channels);
  for (size_t i = 0; i < channels; ++i) {
    const size_t written = TavixRtc_WriteBuffer(buffers_[i], data[i], frames);
    CHECK(written == frames);
  }
}

void AudioRingBuffer::Read(float* const* data, size_t channels, size_t frames) {
  CHECK_EQ(buffers_.size(), channels);
  for (size_t i = 0; i < channels; ++i) {
    const size_t read = TavixRtc_ReadBuffer(buffers_[i], nullptr, data[i], frames);
    CHECK(read == frames);
  }
}

size_t AudioRingBuffer::ReadFramesAvailable() const {
  // With no channels there is no first buffer to ask.
  return buffers_.empty() ? 0 : TavixRtc_available_read(buffers_[0]);
}

size_t AudioRingBuffer::WriteFramesAvailable() const {
  return buffers_.empty() ? 0 : TavixRtc_available_write(buffers_[0]);
}

void AudioRingBuffer::MoveReadPositionForward(size_t frames) {
  for (RingBuffer* b : buffers_) {
    const size_t moved = static_cast<size_t>(TavixRtc_MoveReadPtr(b, static_cast<int>(frames)));
    CHECK(moved == frames);
  }
}

void AudioRingBuffer::MoveReadPositionBackward(size_t frames) {
  for (RingBuffer* b : buffers_) {
    // Backward moves are negative: for 224 frames, -224 is passed and -224 must come back, negated
    // here for the comparison.
    const size_t moved = static_cast<size_t>(-TavixRtc_MoveReadPtr(b, -static_cast<int>(frames)));
    CHECK(moved == frames);
  }
}

}  // namespace TavixRTC
