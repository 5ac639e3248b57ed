// One-block look-ahead dynamic-range compressor on 16-bit blocks: the output
// is the previous block, scaled by a gain that tends to (1 / envelope)^slope,
// raising quiet passages above the threshold towards full scale.
#pragma once

#include <cstdint>

namespace TavixRTC {

class Compressor {
 public:
  // Longest block: 10 ms at 48 kHz.
  static constexpr int kMaxBlock = 480;

  // preset non-zero: threshold -20 dBFS, gate -30 dBFS; 0: both -10 dBFS.
  Compressor(float ratio, int preset);
  void SetCompressionRatio(float ratio);
  void SetCompressionFrequency();
  // 0; -1 (block untouched) for a block longer than kMaxBlock or empty.
  int ProcessBlock(int16_t* samples, int samples_per_block, int channels);
  void EnvelopFollower(const float* in, float* env, int n, float* prev_env, int m);

  float threshold() const { return threshold_; }

 private:
  int enabled_ = 1;
  float threshold_;
  float gate_;
  int hold_count_ = 100;
  float lookahead_ = 0.f;
  float inv_lookahead_ = 0.f;
  float decay_ = 0.f;
  float slope_ = 0.f;
  float envelope_state_;
  int rate_ = 32000;
  // Kept with the compressor's other state; no step reads it yet.
  [[maybe_unused]] bool smoothing_ = true;
  bool first_block_ = true;
  float previous_gain_ = 1.0f;
  float delay_line_[kMaxBlock] = {};
  float envelope_a_[kMaxBlock];
  float envelope_b_[kMaxBlock];
  float* previous_envelope_ = envelope_a_;
  float* current_envelope_ = envelope_b_;
};

}  // namespace TavixRTC
