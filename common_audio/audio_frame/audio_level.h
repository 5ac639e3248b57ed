// Level meter of an audio stream: a 0..9 level and the full-range peak,
// updated every 11th block; fed on audio threads, read from API threads.
#ifndef COMMON_AUDIO_AUDIO_FRAME_AUDIO_LEVEL_H_
#define COMMON_AUDIO_AUDIO_FRAME_AUDIO_LEVEL_H_

#include <cstdint>
#include <memory>

#include "common_audio/audio_frame/audio_frame.h"
#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {

class AudioLevel {
 public:
  AudioLevel();
  virtual ~AudioLevel();
  AudioLevel(const AudioLevel&) = delete;
  AudioLevel& operator=(const AudioLevel&) = delete;

  void ComputeLevel(const AudioFrame& frame);
  int8_t Level() const;             // 0..9
  int16_t LevelFullRange() const;   // 0..32767
  void Clear();

 private:
  std::unique_ptr<CriticalSectionWrapper> crit_;
  int16_t abs_max_ = 0;
  int16_t count_ = 0;
  int8_t current_level_ = 0;
  int16_t current_level_full_range_ = 0;
};

// The smoothed volume of one remote user with its own level meter.
struct VolumeMonitor {
  VolumeMonitor() : volume(0), level(new AudioLevel()) {}
  VolumeMonitor(VolumeMonitor&&) = default;
  VolumeMonitor& operator=(VolumeMonitor&&) = default;

  int32_t volume;
  std::unique_ptr<AudioLevel> level;
};

}  // namespace TavixRTC

#endif  // COMMON_AUDIO_AUDIO_FRAME_AUDIO_LEVEL_H_
