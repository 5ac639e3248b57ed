/*
 * Folds each block's peak into a running maximum and, once enough blocks have passed, publishes it
 * both raw and as a table level. The getters return the last published values under the lock that
 * guards the update.
 */
#include "common_audio/audio_frame/audio_level.h"

#include "common_audio/signal_processing/include/signal_processing_library.h"

namespace TavixRTC {

namespace {

// Level 0..9 by peak / 1000.
const int8_t kPermutation[33] = {0, 1, 2, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 7, 7,
                                 7, 7, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

}  // namespace

AudioLevel::AudioLevel() : crit_(CriticalSectionWrapper::CreateCriticalSection()) {}

AudioLevel::~AudioLevel() = default;

void AudioLevel::ComputeLevel(const AudioFrame& frame) {
  // The peak of the block, outside the lock.
  const int16_t abs_value = TavixRtcSpl_MaxAbsValueW16(frame.samples_, frame.SampleCount());

  CriticalSectionScoped lock(crit_.get());
  if (abs_value > abs_max_) abs_max_ = abs_value;
  // The old count is compared, so ten blocks only raise the maximum and the eleventh publishes.
  if (count_++ == 10) {
    current_level_full_range_ = abs_max_;
    count_ = 0;
    int position = abs_max_ / 1000;
    if (position == 0 && abs_max_ > 250) position = 1;
    // A peak of 32767 gives 32, the table's last index.
    current_level_ = kPermutation[position];
    // Keeping a quarter makes the level fall gradually: 12000 shows 6, then 3000 shows 3 if
    // silence follows.
    abs_max_ >>= 2;  // decay
  }
}

int8_t AudioLevel::Level() const {
  CriticalSectionScoped lock(crit_.get());
  return current_level_;
}

int16_t AudioLevel::LevelFullRange() const {
  CriticalSectionScoped lock(crit_.get());
  return current_level_full_range_;
}

void AudioLevel::Clear() {
  CriticalSectionScoped lock(crit_.get());
  abs_max_ = 0;
  count_ = 0;
  current_level_ = 0;
  current_level_full_range_ = 0;
}

}  // namespace TavixRTC
