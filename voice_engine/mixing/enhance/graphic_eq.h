// An octave-band graphic equaliser for 8, 16 and 32 kHz built from warped
// first-order all-pass sections, and the capture stage that lowers the band
// of a disturbing (howling) frequency with it.
#pragma once

#include <memory>
#include <vector>

namespace TavixRTC {

class AudioBuffer;
class AudioProcessing;

class GraphicEQ {
 public:
  // Samples handed to the band stages at once; longer blocks go in pieces.
  static constexpr int kPieceSamples = 480;

  // Other rates are traced and pass through unchanged.
  GraphicEQ(int sampleRate, int stateCount);
  int ResetSampleRate(int sampleRate, int stateCount);
  void UpdateInternalBandGains();
  int ProcessEqualization(float* x, int n);
  // −3 dB on |band|, or on every band from |band| down to 0 for bands 0..4.
  bool IncreaseSuppression(int band);

  int band_count() const { return band_count_; }
  float band_gain(int band) const { return band_gains_[static_cast<size_t>(band)]; }

 private:
  bool SelectTables(int sampleRate);
  void ProcessPiece(float* x, int n);

  int band_count_ = 0;
  const float* warp_ = nullptr;
  const float* gain_modifier_ = nullptr;
  std::vector<float> band_gains_;
  std::vector<float> internal_gains_;
  std::vector<float> states_;
  std::vector<float> band_signal_;
};

class Equalization {
 public:
  explicit Equalization(AudioProcessing* owner) : owner_(owner) {}
  int Initialize(int sampleRate, int frameSize, int stateCount);
  int ReInitialize(int sampleRate, int frameSize, int stateCount);
  void Enable(bool enable);
  bool is_enabled() const { return enabled_; }
  static int MapFrequencySubband(float frequency);
  bool IncreaseSubbandSuppression(int band);
  int ProcessStream(AudioBuffer* audio, bool detected, bool control, float frequency);
  int ProcessBlock(short* samples, int n, int unused = 0);
  GraphicEQ* equalizer() { return eq_.get(); }

 private:
  std::unique_ptr<GraphicEQ> eq_;
  std::vector<float> work_;
  AudioProcessing* owner_;
  bool enabled_ = false;
  int sample_rate_ = 0;
  int state_count_ = 10;
};

}  // namespace TavixRTC
