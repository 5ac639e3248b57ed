/*
 * Turns the peak level of each block into an envelope, and that envelope into a per-sample gain
 * for the block before it, so a loud onset lowers the gain ahead of itself. ProcessBlock runs
 * EnvelopFollower on the new block, which may still alter the previous block's envelope, then
 * scales the delay line by that envelope and swaps the two envelope buffers. Follower state, hold
 * count and last gain carry over between blocks, so one instance must serve one continuous stream.
 */
#include "modules/audio_processing/compressor.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common_audio/include/audio_util.h"

namespace TavixRTC {

Compressor::Compressor(float ratio, int preset)
    : threshold_(preset != 0 ? 0.1f : 0.31622776f),
      gate_(preset != 0 ? 0.031622775f : 0.31622776f),
      envelope_state_(threshold_) {
  // An envelope never falls below the threshold. Zeroed arrays would let the
  // first block's limit pass start from 0 and pull every later envelope to
  // 0, an unbounded gain.
  std::fill(envelope_a_, envelope_a_ + kMaxBlock, threshold_);
  std::fill(envelope_b_, envelope_b_ + kMaxBlock, threshold_);
  SetCompressionRatio(ratio);
  SetCompressionFrequency();
}

void Compressor::SetCompressionRatio(float ratio) {
  // A ratio of 2 gives slope 0.5; a ratio of 1 or less gives 0, which makes the gain target 1.
  slope_ = std::max(0.f, 1.f - 1.f / ratio);
}

void Compressor::SetCompressionFrequency() {
  // The envelope falls by the threshold factor per second; a peak spreads
  // backwards by it per 0.2 s.
  const float log_threshold = std::log(threshold_);
  lookahead_ = std::exp(log_threshold / (0.2f * rate_ + 0.5f));
  inv_lookahead_ = 1.f / lookahead_;
  decay_ = std::exp(log_threshold / (rate_ + 0.5f));
}

int Compressor::ProcessBlock(int16_t* samples, int samples_per_block, int /*channels*/) {
  if (!enabled_) return 0;
  if (samples_per_block < 1 || samples_per_block > kMaxBlock) return -1;
  const int n = samples_per_block;
  // Blocks are taken to last 10 ms, so 160 samples mean 16000 Hz; a new length means new decay
  // factors.
  if (n * 100 != rate_) {
    rate_ = n * 100;
    SetCompressionFrequency();
  }
  float block[kMaxBlock];
  S16ToFloat(samples, n, block);
  if (first_block_) {
    float peak = 0.f;
    for (int i = 0; i < n; ++i) peak = std::max(peak, std::fabs(block[i]));
    envelope_state_ = std::max(threshold_, peak);
  }
  EnvelopFollower(block, current_envelope_, n, previous_envelope_, n);
  if (!first_block_) {
    for (int i = 0; i < n; ++i) {
      // Each sample moves the gain a quarter of the way to its target: with slope 0.5, envelope
      // 0.1 and last gain 1, the target is 3.16 and g becomes 1.54.
      const float g =
          0.25f * std::pow(1.f / previous_envelope_[i], slope_) + 0.75f * previous_gain_;
      previous_gain_ = g;
      const float y = delay_line_[i] * g;
      FloatToS16(&y, 1, &samples[i]);
    }
  }
  std::copy(block, block + n, delay_line_);
  std::swap(previous_envelope_, current_envelope_);
  first_block_ = false;
  return 0;
}

void Compressor::EnvelopFollower(const float* in, float* env, int n, float* prev, int m) {
  float e = envelope_state_;
  for (int i = 0; i < n; ++i) {
    const float level = std::fabs(in[i]);
    if (level < gate_) {
      ++hold_count_;
      // From the 100th quiet sample in a row the envelope is held, so noise in a pause does not
      // push the gain up.
      if (hold_count_ > 99) {
        env[i] = e;
        continue;
      }
    } else {
      hold_count_ = 0;
    }
    e = std::max(threshold_, e * decay_);
    if (level > e) e = level;
    env[i] = e;
  }
  envelope_state_ = e;

  for (int i = n - 1; i >= 0; --i) {
    e = std::max(threshold_, e * lookahead_);
    if (e > env[i])
      env[i] = e;
    else
      e = env[i];
  }

  if (prev == nullptr || m <= 0) return;
  for (int j = m - 1; j >= 1; --j) {
    e = std::max(threshold_, e * lookahead_);
    if (e > prev[j])
      prev[j] = e;
    else
      return;
  }
  // Reached only when the backward ramp ran through the previous block without meeting a higher
  // envelope. prev[0] stays as it is, because it must join the gain already played; the envelope
  // may climb from it only by inv_lookahead_ per sample.
  e = prev[0];
  for (int j = 1; j < m; ++j) {
    e *= inv_lookahead_;
    if (prev[j] > e)
      prev[j] = e;
    else
      return;
  }
  for (int i = 0; i < n; ++i) {
    e *= inv_lookahead_;
    if (env[i] > e)
      env[i] = e;
    else
      return;
  }
  envelope_state_ = e;
}

}  // namespace TavixRTC
