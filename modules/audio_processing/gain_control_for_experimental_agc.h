// What the module's gain_control() getter hands out: a gain control that
// forwards to the module's component, and at the same time the volume
// callbacks through which the loudness-based manager reads and proposes the
// microphone level. The voice engine thus reads the manager's volume.
#pragma once

#include <atomic>

#include "modules/audio_processing/agc/volume_callbacks.h"
#include "modules/audio_processing/include/audio_processing.h"

namespace TavixRTC {

class GainControlForExperimentalAgc : public GainControl, public VolumeCallbacks {
 public:
  explicit GainControlForExperimentalAgc(GainControl* real) : real_(real) {}
  ~GainControlForExperimentalAgc() override {}

  int Enable(bool enable) override { return real_->Enable(enable); }
  bool is_enabled() const override { return real_->is_enabled(); }
  int set_stream_analog_level(int level) override;
  int stream_analog_level() override { return volume_; }
  int set_mode(AgcModes mode) override;
  AgcModes mode() const override { return mode_; }
  int set_target_level_dbfs(int level) override { return real_->set_target_level_dbfs(level); }
  int target_level_dbfs() const override { return real_->target_level_dbfs(); }
  int set_compression_gain_db(int gain) override { return real_->set_compression_gain_db(gain); }
  int compression_gain_db() const override { return real_->compression_gain_db(); }
  int enable_limiter(bool enable) override { return real_->enable_limiter(enable); }
  bool is_limiter_enabled() const override { return real_->is_limiter_enabled(); }
  int set_analog_level_limits(int minimum, int maximum) override {
    return real_->set_analog_level_limits(minimum, maximum);
  }
  int analog_level_minimum() const override { return real_->analog_level_minimum(); }
  int analog_level_maximum() const override { return real_->analog_level_maximum(); }
  bool stream_is_saturated() const override { return real_->stream_is_saturated(); }

  void SetMicVolume(int volume) override { volume_ = volume; }
  int GetMicVolume() override { return volume_; }

 private:
  GainControl* real_;
  // The engine's thread sets the mode and level while the capture thread
  // reads them for each block, outside the module's lock.
  std::atomic<int> volume_{0};
  std::atomic<AgcModes> mode_{kFixedDigital};
};

}  // namespace TavixRTC
