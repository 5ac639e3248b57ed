// The back-channel manager's record of one remote user.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "modules/rtp_rtcp/source/bc/bc_manager.h"

namespace TavixRTC {

// Holds the state the manager keeps for one remote user between calls. Network statistics and
// round-trip samples fill the loss, delay and timing fields; the estimation reads them and writes
// back the estimate, the targets and the FEC level, which the manager then merges over its active
// users. Rates are in kbps, times in ms, and a time of -1 means the event has not happened yet.
struct BcManager::BackChannel {
  uint32_t uid = 0xFFFFFFFFu;
  int64_t last_message_time = -1;
  int32_t intra_state = 0;

  // Picture window: which of our frames this user decoded.
  uint32_t window_start = 0;
  uint32_t last_consumed = 0;
  std::vector<uint32_t> flags = std::vector<uint32_t>(kWindowSize, 0);
  uint32_t count = 0;
  uint8_t report_flag = 1;
  uint8_t report_seen = 0;
  bool reports_flowing = false;
  uint32_t last_report_arrival = 0;
  int32_t bad_count = 0;
  int64_t last_report_time = -1;
  int64_t last_activity_time = -1;
  bool active = true;
  DecoderStatusCallback* handler = nullptr;
  int32_t curr_stream = 0;
  int32_t requested_stream = 0;
  // Reports written by this manager about the user's frames.
  uint8_t report_window[64] = {0};
  std::deque<uint8_t> report_history = std::deque<uint8_t>(kGoodBadInfoInterleave, 0);
  int64_t report_last_frame = -1;

  // Network statistics.
  uint32_t indicated_bw = 0;
  uint32_t target_send = 0;
  uint32_t target_encode = 0;
  uint32_t default_send = 150;
  double raw_loss = 0;
  double smoothed_loss = 0;
  double smoothed_loss2 = 0;
  uint32_t longest_burst = 0;
  uint32_t common_burst = 0;
  uint32_t common_burst_count = 0;
  int32_t timing_percent = 0;
  int32_t delay_growth = 0;
  // Baseline for delay_growth: the estimation works with the difference of the two, which is
  // therefore not negative.
  int32_t min_delay_growth = 0;
  bool stats_flag = false;
  bool congestion_flag = false;
  bool decreased = false;
  int64_t last_est_time = -1;
  int64_t last_congestion_time = -1;
  int32_t min_avg_rtt = 0;
  uint32_t first_estimate = 1;
  uint32_t loss_class = 0;

  // Round-trip time.
  int32_t avg_rtt = 0;
  int32_t rtt_sum = 0;
  int32_t smoothed_rtt = -1;
  int32_t last_rtt = 0;
  int32_t min_rtt = 50;
  int32_t second_min_rtt = 15;
  int32_t rtt_samples[16] = {0};
  int32_t rtt_count = 0;
  int32_t rtt_next = 0;
  int32_t max_rtt_since_est = 0;
  double rtt_deviation = 0;

  // Bandwidth estimate and the live adaptation.
  uint32_t estimate = 0;
  // These two copies let a repeated first estimate resume from the last result instead of a
  // default.
  uint32_t estimate_copy = 0;
  uint32_t target_copy = 0;
  uint32_t live_adaptation = 1;
  double smoothed_estimate = 200.0;
  // Starts far above real rates so that the first fall already counts towards hold_count.
  uint32_t lowest_capped = 20000;
  // Zero or more while a hold runs; ending it sets this back to -1 and stamps hold_end.
  int64_t hold_start = -1;
  int64_t hold_end = -1;
  int32_t hold_count = 0;
  int32_t hold_cap = 0;
  int32_t unequal_cycles = 0;
  int32_t calm_cycles = 0;
  int32_t strong_cycles = 0;
  static constexpr int32_t kUnset = -10001;
  int32_t smoothed_delay_growth = kUnset;
  int32_t delay_deviation = kUnset;
  uint32_t fec_level = 0;
};

}  // namespace TavixRTC
