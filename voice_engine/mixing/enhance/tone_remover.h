// Removes stationary tones from the capture: a tone stands out in the noise
// suppressor's estimate as a narrow peak that lasts, and after 256 frames
// (2.56 s) of it a two-section notch is put on its frequency; a harmonic
// series of tones also brings a low-pass filter and silences the upper bands.
#pragma once

#include <bitset>
#include <map>
#include <vector>

#include "modules/audio_processing/tone_remover.h"

namespace TavixRTC {

struct NotchFilterState {
  float x2 = 0, x1 = 0, y2 = 0, y1 = 0;
};

struct NotchFilterStruct {
  float frequency = 0;
  float g = 0;
  float one_a = 1.0f;
  float a1 = 0;
  float a2 = 0;
  float one_b = 1.0f;
  float b1 = 0;
  float one_c = 1.0f;
  std::vector<NotchFilterState> sections;
};

class NotchToneRemover : public ToneRemover {
 public:
  static constexpr int kHistory = 256;
  static constexpr int kLowPassKey = 1023;

  explicit NotchToneRemover(AudioProcessingImpl* owner);
  // Installs this remover as the one every audio processing module makes.
  static void Install();

  void AnalyzeCaptureAudio(std::vector<float> spectrum) override;
  void ProcessCaptureAudio(AudioBuffer* audio) override;

  static float FindParabolicMax(float left, float centre, float right, int k);
  static void IirNotchCoeff(float w, float bandwidth, NotchFilterStruct& filter);
  static void IirFilter(AudioBuffer* audio, NotchFilterStruct& filter, unsigned section);

  const std::map<int, NotchFilterStruct>& filters() const { return filters_; }
  bool harmonic() const { return harmonic_.all(); }

 private:
  void Reset(size_t bins);

  int bins_ = 0;
  std::bitset<kHistory> harmonic_;
  std::vector<std::bitset<kHistory>> peaks_;
  std::vector<std::bitset<kHistory>> presence_;
  int frame_ = 0;
  std::map<int, NotchFilterStruct> filters_;
  int sample_rate_ = 16000;
  float peak_threshold_ = 10000.0f;
  float presence_threshold_ = 5000.0f;
  float neighbour_ratio_ = 5.0f;
  float bandwidth_divisor_ = 15.0f;
  float retune_hz_ = 5.0f;
};

}  // namespace TavixRTC
