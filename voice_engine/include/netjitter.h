// The jitter-statistics sink the media engine layer implements: per-user
// jitter-buffer records, per-packet figures, recap state and the speaker
// report. The engine relies on nothing these calls return.
#pragma once

#include <cstdint>

namespace TavixRTC {

class ChENetJitter {
 public:
  struct JitterStatistics {
    uint16_t kind = 130;
    uint16_t extra1 = 0;
    uint32_t max_delay_ms = 0;
    uint32_t extra2 = 0;
    // The second and the first value of the jitter buffer's sequence range.
    uint32_t sequence_second = 0;
    uint32_t sequence_first = 0;
    uint16_t redundancy_shortfall = 0;
    uint16_t interval_ms = 2000;
    uint16_t extra5_to_8[4] = {0, 0, 0, 0};
    uint16_t extra9 = 0;
    uint16_t extra3 = 0;
    uint16_t extra4 = 0;
    uint16_t gap = 0;
    uint32_t average_delay_ms = 0;
    uint16_t loss_rate = 0;
    uint16_t redundancy_shortfall_again = 0;
    uint16_t preemptive_rate = 0;
    uint16_t accelerate_rate = 0;
    uint32_t mean_waiting_ms = 0;
    uint32_t median_waiting_ms = 0;
    uint32_t min_waiting_ms = 0;
    uint32_t max_waiting_ms = 0;
    uint8_t unwritten[20] = {};
    uint64_t cleared[2] = {0, 0};
  };

  virtual int GetJitterStatistics(int uid, JitterStatistics* stats) = 0;
  virtual int GetJitterStatisticsByPkt(int uid, int64_t* values, uint16_t* count) = 0;
  virtual int GetRecapStatistics(uint8_t* data, int length) = 0;
  virtual int GetSpeakersReport(int* speakers, int count, int total_level) = 0;

 protected:
  ~ChENetJitter() = default;
};

}  // namespace TavixRTC
