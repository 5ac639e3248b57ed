#include "modules/video_coding/frame_dropper.h"

#include <cmath>

namespace TavixRTC {

FrameDropper::FrameDropper()
    : key_frame_ratio_(0.99f), delta_frame_size_avg_kbits_(0.9f), drop_ratio_(0.9f, 0.96f) {
  Reset();
}

void FrameDropper::Reset() {
  key_frame_ratio_.Reset(0.99f);
  key_frame_ratio_.Apply(1.0f, 1.0f / 300.0f);
  delta_frame_size_avg_kbits_.Reset(0.9f);
  incoming_frame_rate_ = 30;
  key_frame_count_ = 0;
  key_frame_size_kbits_ = 0;
  accumulator_ = 0;
  accumulator_max_ = 150;
  target_bitrate_ = 300;
  key_frame_spread_frames_ = 15;
  drop_next_ = false;
  drop_ratio_.Reset(0.9f);
  drop_ratio_.Apply(0.0f, 0.0f);
  drop_count_ = 0;
  was_below_max_ = true;
}

void FrameDropper::Fill(size_t frame_size_bytes, bool delta_frame) {
  if (!enabled_) return;
  float size_kbits = 8.0f * static_cast<float>(frame_size_bytes) / 1000.0f;
  if (delta_frame) {
    if (delta_frame_size_avg_kbits_.filtered() == ExpFilter::kValueUndefined) {
      delta_frame_size_avg_kbits_.Apply(1, size_kbits);
      accumulator_ += size_kbits;
    } else if (size_kbits > 3 * delta_frame_size_avg_kbits_.filtered() && key_frame_count_ == 0) {
      // A big delta frame is paid back like a key frame.
      key_frame_count_ = static_cast<int>(key_frame_spread_frames_ + 0.5f);
      key_frame_size_kbits_ = size_kbits / key_frame_count_;
    } else {
      delta_frame_size_avg_kbits_.Apply(1, size_kbits);
      accumulator_ += size_kbits;
    }
    key_frame_ratio_.Apply(1.0, 0.0);
  } else {
    key_frame_ratio_.Apply(1.0, 1.0);
    if (key_frame_count_ == 0) {
      const float ratio = key_frame_ratio_.filtered();
      if (ratio > 1e-5f && 1 / ratio < key_frame_spread_frames_)
        key_frame_count_ = static_cast<int>(1 / ratio + 0.5f);
      else
        key_frame_count_ = static_cast<int>(key_frame_spread_frames_ + 0.5f);
      if (key_frame_count_ < 1) key_frame_count_ = 1;
      key_frame_size_kbits_ = size_kbits / key_frame_count_;
    } else {
      accumulator_ += size_kbits;
    }
  }
  CapAccumulator();
}

void FrameDropper::Leak(uint32_t input_frame_rate) {
  if (!enabled_ || input_frame_rate == 0 || target_bitrate_ < 0) return;
  key_frame_spread_frames_ = 0.5f * input_frame_rate;
  if (key_frame_spread_frames_ < 5) key_frame_spread_frames_ = 5;
  float T = target_bitrate_ / input_frame_rate;
  if (key_frame_count_ > 0) {
    T -= key_frame_size_kbits_;
    --key_frame_count_;
  }
  accumulator_ -= T;
  if (accumulator_ < 0) accumulator_ = 0;
  UpdateRatio();
}

void FrameDropper::UpdateRatio() {
  if (accumulator_ > 1.3f * accumulator_max_)
    drop_ratio_.UpdateBase(0.8f);
  else
    drop_ratio_.UpdateBase(0.9f);
  if (accumulator_ > accumulator_max_) {
    if (was_below_max_) drop_next_ = true;
    drop_ratio_.Apply(1.0f, 1.0f);
    drop_ratio_.UpdateBase(0.9f);
  } else {
    drop_ratio_.Apply(1.0f, 0.0f);
  }
  was_below_max_ = accumulator_ < accumulator_max_;
}

bool FrameDropper::DropFrame() {
  if (!enabled_) return false;
  if (drop_next_) {
    drop_next_ = false;
    drop_count_ = 0;
  }
  const float r = drop_ratio_.filtered();
  if (r >= 0.5f) {
    float denom = 1.0f - r;
    int limit = denom < 1e-5f ? 99999 : static_cast<int>(1.0f / denom - 0.5f);
    const int max_limit = static_cast<int>(incoming_frame_rate_ * max_time_drops_);
    if (limit > max_limit) limit = max_limit;
    if (drop_count_ < 0) drop_count_ = -drop_count_;
    if (drop_count_ < limit) {
      ++drop_count_;
      return true;
    }
    drop_count_ = 0;
    return false;
  }
  if (r > 0.0f && r < 0.5f) {
    const int limit = r < 1e-5f ? -99999 : -static_cast<int>(1.0f / r - 0.5f);
    if (drop_count_ > 0) drop_count_ = -drop_count_;
    if (drop_count_ > limit) {
      const bool drop = drop_count_ == 0;
      --drop_count_;
      return drop;
    }
    drop_count_ = 0;
    return false;
  }
  drop_count_ = 0;
  return false;
}

void FrameDropper::SetRates(float bitrate, float incoming_frame_rate) {
  accumulator_max_ = bitrate * 0.5f;
  if (target_bitrate_ > 0.0f && bitrate < target_bitrate_ && accumulator_ > accumulator_max_)
    accumulator_ = bitrate / target_bitrate_ * accumulator_;
  target_bitrate_ = bitrate;
  CapAccumulator();
  incoming_frame_rate_ = incoming_frame_rate;
}

void FrameDropper::CapAccumulator() {
  const float max_accumulator = target_bitrate_ * 3;
  if (accumulator_ > max_accumulator) accumulator_ = max_accumulator;
}

}  // namespace TavixRTC
