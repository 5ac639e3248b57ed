/*
 * Keeps an exponentially smoothed count of buffered packets in Q8, so 256 stands for one packet.
 * Each update mixes the old level with the new count, using a weight out of 256 that depends on
 * the target level, and then takes out time-stretched audio.
 */
#include "modules/audio_coding/netjitter/buffer_level_filter.h"

#include <stdint.h>

#include <algorithm>
#include <limits>

namespace TavixRTC {

namespace {
int Saturate(int64_t v) {
  return static_cast<int>(std::min<int64_t>(
      std::max<int64_t>(v, std::numeric_limits<int>::min()), std::numeric_limits<int>::max()));
}
}  // namespace

void BufferLevelFilter::Reset() {
  level_factor_ = 253;
  filtered_current_level_ = 0;
}

// With factor 253, an old level of 1024 (4 packets) and 4 packets now give 1012 + 3 * 4 = 1024, so
// a steady count holds its level.
void BufferLevelFilter::Update(int buffer_size_packets, int time_stretched_samples,
                               int packet_len_samples) {
  // 64-bit and saturated: a huge packet count must not wrap the level negative.
  int64_t level = ((static_cast<int64_t>(level_factor_) * filtered_current_level_) >> 8) +
                  static_cast<int64_t>(256 - level_factor_) * buffer_size_packets;
  // Removing 80 samples with 160-sample packets lowers the level by 128, half a packet. The length
  // test also prevents a division by zero.
  if (time_stretched_samples != 0 && packet_len_samples > 0) {
    level = std::max<int64_t>(
        0, level - (static_cast<int64_t>(time_stretched_samples) * 256) / packet_len_samples);
  }
  filtered_current_level_ = Saturate(level);
}

void BufferLevelFilter::SetTargetBufferLevel(int target_buffer_level) {
  if (target_buffer_level <= 1) {
    level_factor_ = 251;
  } else if (target_buffer_level <= 3) {
    level_factor_ = 252;
  } else if (target_buffer_level <= 7) {
    level_factor_ = 253;
  } else {
    level_factor_ = 254;
  }
}

void BufferLevelFilter::inc_filtered_current_level(int increment) {
  filtered_current_level_ =
      Saturate(static_cast<int64_t>(filtered_current_level_) + increment);
}

}  // namespace TavixRTC
