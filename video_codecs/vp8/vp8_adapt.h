// Rate bookkeeping of the acknowledged mode: our estimate of the decoder
// buffer (libvpx exports none), the oversize-drop rule and the every-fourth
// frame-rate and resolution recommendation.
#pragma once

#include <cstdint>

#include "video_codecs/vp8/vp8_record.h"

namespace kolvane {
namespace vp8 {

// A leaky bucket: starts at the optimal level, gains the per-frame
// bandwidth each frame, loses the bits sent, capped at the maximum.
class Vp8BufferModel {
 public:
  void Reset(int64_t optimal_bits, int64_t max_bits) {
    level_ = optimal_bits;
    max_ = max_bits;
  }
  void SetMax(int64_t max_bits) { max_ = max_bits; }
  void OnFrame(int64_t per_frame_bandwidth, int64_t sent_bits) {
    level_ += per_frame_bandwidth - sent_bits;
    if (level_ > max_) level_ = max_;
  }
  int64_t level() const { return level_; }
  int64_t max() const { return max_; }

 private:
  int64_t level_ = 0;
  int64_t max_ = 1;
};

// The next consecutive drop count of a coded inter frame (0: keep it).
// At most two frames in a row are dropped.
int OversizeDropCount(int64_t frame_bits, int64_t per_frame_budget, int64_t buffer_level,
                      int previous_count);

struct Vp8Adaptation {
  bool adapted = false;
  bool asked_smaller = false;
};

// After each coded frame: fills the histories and, every fourth call from
// the fourth on, rewrites rec->framerate and rec->resize_request from the
// quantisers, drops and the buffer. The frame rate stays in
// [4, max_framerate].
Vp8Adaptation AdaptAfterFrame(Vp8Record* rec, int64_t pixels, int64_t buffer_level,
                              int64_t max_buffer, int64_t per_frame_bandwidth,
                              double max_framerate);

}  // namespace vp8
}  // namespace kolvane
