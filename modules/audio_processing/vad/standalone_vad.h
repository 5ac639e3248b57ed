// The integer voice activity detector over up to three 10 ms blocks of 16 kHz
// audio, deciding on all of them at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modules/audio_processing/include/tavixrtc_vad.h"
#include "modules/audio_processing/vad/common.h"

namespace TavixRTC {

class StandaloneVad {
 public:
  // A detector in mode 3; null on failure.
  static StandaloneVad* Create();
  ~StandaloneVad();

  // Only 160 samples are accepted (-1 otherwise); a full buffer restarts.
  int AddAudio(const int16_t* data, size_t length);
  // Writes 0.5 (active) or 0.01 (passive) to each buffered block's slot and
  // empties the buffer; the decision, or -1 when empty, when |length_p| is
  // too small, or on a detector error.
  int GetActivity(double* p, size_t length_p);
  int set_mode(int mode);
  int mode() const { return mode_; }

 private:
  explicit StandaloneVad(VadInst* vad);

  static const size_t kMaxNum10msFrames = 3;
  VadInst* vad_;
  int16_t buffer_[kMaxNum10msFrames * kLength10Ms];
  size_t index_;
  int mode_;
};

}  // namespace TavixRTC
