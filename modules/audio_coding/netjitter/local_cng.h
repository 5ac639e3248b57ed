// Comfort noise learned from the decoded audio itself: the noise spectrum is
// tracked in 64-sample blocks and played back as random-phase noise.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "common_audio/ring_buffer.h"

namespace TavixRTC {

class AudioMultiVector;
class SyncBuffer;

class LocalCng {
 public:
  static constexpr int kBins = 65;
  static constexpr int kBlock = 64;

  LocalCng();
  ~LocalCng();
  LocalCng(const LocalCng&) = delete;
  LocalCng& operator=(const LocalCng&) = delete;

  int Init();
  void Free();
  void Enable(bool enable) { enabled_ = enable; }
  void EnableFading(bool enable) { fading_ = enable; }
  void SetSilenceMode(int mode) { silence_mode_ = mode; }
  void Reset();
  int Update(const int16_t* audio, size_t length, int fs_hz);
  int GenerateCN(size_t length, size_t overlap_length, AudioMultiVector* output,
                 SyncBuffer* sync_buffer);
  // Adds noise on top of |output| (saturating); on the first call of a period the
  // first overlap samples fade in onto the end of the played history.
  int AddCN(size_t length, size_t overlap_length, AudioMultiVector* output,
            SyncBuffer* sync_buffer);

  bool enabled() const { return enabled_; }
  bool fading() const { return fading_; }
  int16_t fade_factor() const { return fade_factor_; }
  int analysed_blocks() const { return analysed_blocks_; }
  // The spectrum noise is made from (start-up or learned), 65 bins.
  const float* generation_spectrum() const { return generation_spectrum_; }

 private:
  void UpdateFrame(const int16_t* low, const int16_t* high);
  void UpdateBlock();
  void TimeToFrequency(const float* time, float* re, float* im) const;
  void ShapeNoise(float* re, float* im);
  // n samples of noise into out (silence while not ready).
  void GenerateInternal(int16_t* out, int16_t n);
  // Scales by the fade factor, which falls per sample and carries over.
  void Fade(int16_t* samples, size_t n);

  int sample_rate_;
  int16_t band_low_[160];
  int16_t band_high_[160];
  int32_t analysis_state1_[6], analysis_state2_[6];
  int32_t synthesis_state1_[6], synthesis_state2_[6];
  RingBuffer* low_in_;
  RingBuffer* high_in_;
  RingBuffer* low_out_;
  RingBuffer* high_out_;
  float prev_high_[kBlock], cur_high_[kBlock];
  float prev_low_[kBlock], cur_low_[kBlock];
  float smoothed_[kBins];
  float noise_[kBins];
  float startup_[kBins];
  float overlap_[kBlock];
  float* generation_spectrum_;
  int analysed_blocks_;
  uint32_t seed_;
  bool first_call_;
  bool enabled_;
  bool fading_;
  int silence_mode_;
  int silence_blocks_;
  int fs_mult_;
  int16_t fade_factor_;
};

}  // namespace TavixRTC
