// The last step of the capture chain: the capture signal multiplier, a coarse
// block energy (the byte sent in each audio packet header) and the level
// meter whose RMS the voice engine reads.
#pragma once

#include <atomic>
#include <cstdint>

#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/processing_component.h"
#include "modules/audio_processing/universal_gain_processor.h"

namespace TavixRTC {

class AudioBuffer;

class LevelEstimatorImpl : public LevelEstimator, public ProcessingComponent {
 public:
  explicit LevelEstimatorImpl(const AudioProcessingImpl* apm);
  ~LevelEstimatorImpl() override;

  int Enable(bool enable) override;
  bool is_enabled() const override;
  int RMS() override;
  int SaturateCount() override;
  int Energy() override;
  int SetRecordSignalMultiplier(int percent) override;
  int GetRecordSignalMultiplier() override;

  int ProcessStream(AudioBuffer* audio, bool voice);

  // 40 log10(sum (x^2 >> 8)) - 120, clamped to 0-255.
  static uint8_t BlockEnergy(const int16_t* samples, int n);

 private:
  void* CreateHandle() const override;
  int InitializeHandle(void* handle) const override;
  int ConfigureHandle(void* handle) const override;
  int DestroyHandle(void* handle) const override;
  int num_handles_required() const override;
  int GetHandleError(void* handle) const override;

  std::atomic<uint8_t> energy_{0};
  // Made at construction: the multiplier is set and read without the lock.
  UniversalGainProcessor multiplier_{1.0f};
};

}  // namespace TavixRTC
