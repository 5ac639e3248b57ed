// The loudness-based gain manager beside the classic AGC: it measures the
// voiced loudness of the capture signal, steers the microphone volume through
// the volume callbacks and the compression gain of the gain control, which it
// runs in fixed digital mode, and lowers the volume when the input clips.
#pragma once

#include <cstddef>
#include <memory>

#include "modules/audio_processing/agc/agc.h"
#include "modules/audio_processing/agc/volume_callbacks.h"
#include "modules/audio_processing/include/audio_processing.h"

namespace TavixRTC {

class AgcManagerDirect {
 public:
  // startup_min_level is clamped to 12-255.
  AgcManagerDirect(GainControl* gctrl, VolumeCallbacks* volume_callbacks, int startup_min_level);
  // With a given loudness measure (tests).
  AgcManagerDirect(Agc* agc, GainControl* gctrl, VolumeCallbacks* volume_callbacks,
                   int startup_min_level);
  ~AgcManagerDirect();

  // Effective once; -1 when the gain control refuses a setting.
  int Initialize();
  // Before any processing: clipping detection on the whole block.
  void AnalyzePreProcess(int16_t* audio, int num_channels, size_t samples_per_channel);
  void Process(const int16_t* audio, size_t length, int sample_rate_hz, RoutingMode routing);
  void SetCaptureMuted(bool muted);
  float voice_probability() const { return agc_->voice_probability(); }

  int level() const { return level_; }
  int max_level() const { return max_level_; }
  int max_compression_gain() const { return max_compression_gain_; }
  int target_compression() const { return target_compression_; }
  int compression() const { return compression_; }

 private:
  void SetLevel(int new_level);
  void SetMaxLevel(int level);
  int CheckVolumeAndReset();
  void UpdateGain();
  void UpdateCompressor();

  std::unique_ptr<Agc> agc_;
  GainControl* gctrl_;
  VolumeCallbacks* volume_callbacks_;
  int frames_since_clipped_;
  int level_ = 0;
  int max_level_ = 255;
  int max_compression_gain_ = 12;
  int target_compression_ = 7;
  int compression_ = 7;
  float compression_accumulator_ = 7.f;
  bool capture_muted_ = false;
  bool check_volume_on_next_process_ = true;
  bool startup_ = true;
  int startup_min_level_;
  bool initialized_ = false;
};

}  // namespace TavixRTC
