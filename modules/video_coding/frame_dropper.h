// A leaky bucket over the encoded sizes: encoded bits fill it, the target
// bitrate drains it at every incoming frame, and a smoothed drop ratio turns
// overflow into a pattern of dropped frames. Rates in kbit/s, sizes in kbit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system_wrappers/interface/exp_filter.h"

namespace TavixRTC {

class FrameDropper {
 public:
  FrameDropper();
  virtual ~FrameDropper() {}

  virtual void Reset();
  virtual void Enable(bool enable) { enabled_ = enable; }
  // Whether the next frame is to be dropped.
  virtual bool DropFrame();
  virtual void Fill(size_t frame_size_bytes, bool delta_frame);
  virtual void Leak(uint32_t input_frame_rate);
  virtual void SetRates(float bitrate, float incoming_frame_rate);

  // Read-outs for tests.
  float accumulator() const { return accumulator_; }
  float drop_ratio() const { return drop_ratio_.filtered(); }
  int key_frame_count() const { return key_frame_count_; }

 private:
  void UpdateRatio();
  void CapAccumulator();

  ExpFilter key_frame_ratio_;
  ExpFilter delta_frame_size_avg_kbits_;
  float key_frame_spread_frames_ = 15;
  int key_frame_count_ = 0;
  float key_frame_size_kbits_ = 0;  // the share paid back per frame
  float accumulator_ = 0;
  float accumulator_max_ = 150;
  float target_bitrate_ = 300;
  bool drop_next_ = false;
  ExpFilter drop_ratio_;
  int drop_count_ = 0;
  float incoming_frame_rate_ = 30;
  bool was_below_max_ = true;
  bool enabled_ = true;
  const float max_time_drops_ = 4.0f;
};

}  // namespace TavixRTC
