// Round-trip time, bandwidth and FEC level estimation of the back-channel
// manager: per remote user, from its picture reports and network statistics.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "modules/rtp_rtcp/source/bc/back_channel.h"
#include "modules/rtp_rtcp/source/bc/bc_manager.h"

namespace TavixRTC {

namespace {

// Turns each remote user's statistics and picture reports into one send rate and one FEC level for
// the encoder. Statistics and round-trip samples are first smoothed into the user's record and
// raise its stats_flag; the flag queries then tell whether an estimation is due. The estimation
// moves each active user's estimate up or down, derives target and FEC level from it, and merges
// the users into manager-wide values. Merging clears every stats_flag, so the next round needs new
// evidence. The estimation steps take no lock themselves, while most of the getters and setters
// near the end take data_lock_.
int32_t Clamp(int32_t v, int32_t lo, int32_t hi) {
  return std::min(std::max(v, lo), hi);
}

constexpr int32_t kPeerValueLimit = 1 << 24;
// Longest round trip a sample may hold, so that sixteen of them still sum.
constexpr int32_t kMaxRttSample = 1 << 24;

}  // namespace

// Smooths one statistics message into the user's record. The three tag checks only print a
// message; the values are used either way.
void BcManager::OnNetworkStatistics(BackChannel* user, const std::vector<uint8_t>& p) {
  // The parser guarantees the 18 bytes.
  user->indicated_bw = GetBe16(&p[0]);
  user->raw_loss = GetBe16(&p[3]) / 32768.0;
  const double raw = user->raw_loss;
  double& s = user->smoothed_loss;
  // Loss rises quickly and decays slowly: from 0.08, a raw 0.16 gives (0.40 + 0.48) / 8 = 0.11,
  // while from 0.16 a raw 0 gives only 0.14.
  s = raw >= s ? (5 * s + 3 * raw) / 8 : (7 * s + raw) / 8;
  double& t = user->smoothed_loss2;
  t = s >= t ? 0.5 * t + 0.5 * s : 0.7 * t + 0.3 * s;
  // The second average lags behind the first, so it lies above it when loss was high and is now
  // falling. The flag lasts until the next message or estimation.
  user->congestion_flag = t > 0.09 && (t > s + 0.02 || (t > s + 0.013 && s < 0.16));
  if ((p[2] & 254) != 10) printf("Should be kPacketLossRate here. Seems something is wrong.\n");
  if ((p[5] & 254) != 12) printf("Should be kPacketLossBurst here. Seems something is wrong.\n");
  if ((p[9] & 254) != 14) printf("Should be kBandwidthIndicate here. Seems something is wrong.\n");
  user->longest_burst = p[6];
  user->common_burst = p[7];
  user->common_burst_count = p[8];
  // A peer may send any value: keep them where the sums and differences of
  // the estimation cannot overflow (real ones are a few seconds at most).
  user->timing_percent = Clamp(DecodeBcSigned(GetBe32(&p[10])), -kPeerValueLimit, kPeerValueLimit);
  // The sign is flipped here, so from this point on a larger value means more delay growth.
  const int32_t growth = -Clamp(DecodeBcSigned(GetBe32(&p[14])), -kPeerValueLimit, kPeerValueLimit);
  const bool first = user->smoothed_delay_growth == BackChannel::kUnset;
  user->min_delay_growth = first ? growth : std::min(user->min_delay_growth, growth);
  user->delay_growth = growth;
  const int32_t previous = user->smoothed_delay_growth;
  user->smoothed_delay_growth =
      first ? growth : static_cast<int32_t>(0.1 * growth + 0.9 * previous);
  const double old_deviation =
      user->delay_deviation == BackChannel::kUnset ? 0 : user->delay_deviation;
  user->delay_deviation =
      first ? 0 : static_cast<int32_t>(0.2 * std::abs(growth - previous) + 0.8 * old_deviation);
  // Makes TimeToUpdateUserBwEst report this user as due until checkBandwidth clears the flag.
  user->stats_flag = true;
}

// Adds one round-trip sample per active user for |frame|. The tables hold 256 frames, and a send
// time of 0 means there is nothing to measure. The outputs are written only on a spike or when
// there is an active user, so the caller must initialise them.
void BcManager::UpdateRtt(uint32_t frame, int* spike, int* min_rtt) {
  const uint32_t sent = send_time_[frame & 255];
  if (sent == 0) return;
  const bool key = frame_type_table_[frame & 255] == 0;
  last_sample_key_ = key;
  int32_t smallest = -1;
  for (BackChannel* user : users_) {
    if (!user->active) continue;
    // The unsigned subtraction survives a wrap of the 32-bit clock: sent 0xFFFFFFF0 and arrival
    // 0x10 give 32. An arrival before the send time comes out negative and is clamped to 0.
    const int32_t diff = static_cast<int32_t>(user->last_report_arrival - sent);
    const int32_t sample = Clamp(diff, 0, kMaxRttSample);
    if (!key) user->max_rtt_since_est = std::max(user->max_rtt_since_est, sample);
    // Keeps a running sum over a ring of 16: the new sample replaces the oldest one. The sum must
    // be adjusted before the slot is overwritten.
    user->rtt_sum += sample - user->rtt_samples[user->rtt_next];
    user->rtt_samples[user->rtt_next] = sample;
    user->rtt_next = (user->rtt_next + 1) % 16;
    if (user->rtt_count < 16) ++user->rtt_count;
    user->last_rtt = sample;
    int32_t average = 0;
    // Averages count only once the ring is full; until then this user's average stays 0 and the
    // minima keep their starting values.
    if (user->rtt_count == 16) {
      average = user->rtt_sum / 16;
      if (user->smoothed_rtt < 0) {
        user->smoothed_rtt = average;
        user->min_rtt = average;
        user->second_min_rtt = average;
      }
      user->avg_rtt = average;
      user->min_rtt = Clamp(std::min(user->min_rtt, average), 50, 800);
      user->second_min_rtt = Clamp(std::min(user->second_min_rtt, average), 15, 800);
      user->smoothed_rtt = (average + user->smoothed_rtt) / 2;
      // The average already includes this sample: fifteen samples of 100 and one of 1000 average
      // 156, and 1000 exceeds 4 * 156 = 624, so this is a spike.
      if (sample >= 601 && sample > 4 * average) *spike = 1;
    }
    if (!key)
      user->rtt_deviation = 0.1 * std::abs(sample - user->avg_rtt) + 0.9 * user->rtt_deviation;
    smallest = smallest < 0 ? average : std::min(smallest, average);
  }
  if (smallest >= 0) {
    min_avg_rtt_ = smallest;
    *min_rtt = smallest;
  }
}

// Tells whether an estimation is due. The loop doesn't stop at the first due user because the
// query also updates congestion times and minima for each one. A pending spike is consumed only
// when no user is due, otherwise it stays for a later call.
bool BcManager::GetBandwidthSendFlag() {
  bool due = false;
  for (BackChannel* user : users_) {
    if (user->active && TimeToUpdateUserBwEst(user)) due = true;
  }
  if (due) return true;
  const bool spike = spike_flag_;
  spike_flag_ = false;
  return spike;
}

// Besides new statistics, a long enough quiet period also makes a user due, so that the estimate
// can probe upwards. The quiet time grows from 20 s to 60 s after five counted falls and to 120 s
// after eight.
bool BcManager::TimeToUpdateUserBwEst(BackChannel* user) {
  const int64_t now = Now();
  int64_t hold = 20000;
  if (user->hold_count >= 8)
    hold = 120000;
  else if (user->hold_count >= 5)
    hold = 60000;
  // During a hold, before the first estimate or with too few round-trip samples, only fresh
  // statistics count.
  if (user->hold_start >= 0 || user->last_est_time < 0 || (Live() && user->rtt_count < 6) ||
      (!Live() && user->avg_rtt == 0))
    return user->stats_flag;
  if (user->avg_rtt > 0 && (user->min_avg_rtt == 0 || user->avg_rtt < user->min_avg_rtt))
    user->min_avg_rtt = user->avg_rtt;
  // Samples from key frames are not taken as a sign of congestion.
  if (!last_sample_key_) {
    // Small round trips are excused: with a minimum of 20, a last sample of 80 exceeds 70, but an
    // average of 40 and a smoothed value of 45 keep it from counting.
    const bool above = user->last_rtt > user->min_avg_rtt + 50 &&
                       (!(user->avg_rtt < 50 && user->last_rtt < 100) || user->smoothed_rtt > 49);
    if (above || user->last_rtt > 160) user->last_congestion_time = now;
  }
  if (user->raw_loss >= 0.08) user->last_congestion_time = now;
  if (now - user->last_est_time > 139 && user->reports_flowing && max_bitrate_ > 500 &&
      target_send_rate_ > 0 && target_send_rate_ + 101 <= max_bitrate_ &&
      (user->last_congestion_time < 0 || now - user->last_congestion_time >= hold) &&
      user->smoothed_loss < 0.1) {
    user->stats_flag = true;
    // Closes this path until reports_flowing is set again, so one run of reports triggers one
    // probe.
    user->reports_flowing = false;
  }
  return user->stats_flag;
}

// Estimates every active user and merges the results: the highest rate wins, together with the
// lowest non-zero FEC level, the lowest loss class and the highest loss. With no active user the
// outputs are 0 and the previous send rate is returned.
uint32_t BcManager::checkBandwidth(uint32_t pixels, int* fec_level, int* loss_class,
                                   int* loss_percent) {
  int level = 0;
  int lclass = -1;
  int lpercent = 0;
  uint32_t most = 0;
  int active = 0;
  for (BackChannel* user : users_) {
    if (!user->active) continue;
    ++active;
    int l = 0, c = 0, p = 0;
    checkUserBandwidth(user, pixels, &l, &c, &p);
    // A lower non-zero level means more redundancy, so the user who needs the strongest protection
    // decides; 0 means no FEC and is skipped.
    if (l > 0 && (level == 0 || l < level)) level = l;
    lclass = lclass < 0 ? c : std::min(lclass, c);
    lpercent = std::max(lpercent, p);
    most = std::max(most, user->target_encode);
  }
  double estimate = most;
  // At level n the media gets n parts of n + 1: 800 kbps at level 3 leaves 600 for the encoder.
  if (level > 0) estimate = static_cast<double>(most) * level / (level + 1);
  if (fec_mode_ == 1) estimate *= 0.9;
  *fec_level = level;
  *loss_class = lclass < 0 ? 0 : lclass;
  *loss_percent = lpercent;
  if (active > 0) {
    est_send_bitrate_ = static_cast<uint32_t>(estimate);
    target_send_rate_ = most;
    cached_target_ = most;
    fec_ratio_level_ = level;
    level_from_estimation_ = level;
    loss_class_ = *loss_class;
    stat_max_loss_ = std::max(stat_max_loss_, lpercent);
    if (fec_level_latch_ == 0 || level < fec_level_latch_) fec_level_latch_ = level;
  }
  for (BackChannel* user : users_) user->stats_flag = false;
  return est_send_bitrate_;
}

// Runs one estimation step for a user. The order matters: move the estimate, record a fall, reset
// baselines, apply the limit, then the hold and the floor, and only then derive target and FEC
// level.
void BcManager::checkUserBandwidth(BackChannel* u, uint32_t pixels, int* fec_level, int* loss_class,
                                   int* loss_percent) {
  const int64_t now = Now();
  const bool live = Live();
  const uint32_t prev = u->estimate;
  // Delay growth above its lowest value. It is read once here, so the baseline reset further down
  // affects only the next step.
  const int32_t g = u->delay_growth - u->min_delay_growth;
  bool strong = false;
  uint32_t est = u->estimate;

  if (u->first_estimate) {
    u->first_estimate = 0;
    GetUserInitBandWidth(u, pixels);
    est = u->estimate;
  } else {
    // Growth while the round-trip time stays near its minimum.
    const bool near_min =
        u->decreased ? u->last_rtt < u->second_min_rtt + 90 : u->last_rtt < u->min_rtt + 110;
    // The less the delay grows, the larger the step: from 640, g = 10 adds 10 + 15, g = 25 adds 5
    // + 9 and g = 40 adds 5 + 6. From 50 on, the estimate stands still and the cycle counts as
    // strong.
    if (near_min) {
      if (g < 20)
        est += est / 64 + 15;
      else if (g < 30)
        est += est / 128 + 9;
      else if (g <= 49)
        est += est / 128 + 6;
      else
        strong = true;
    } else {
      const int32_t a = u->avg_rtt;
      const int32_t mn = u->min_rtt;
      // An average of 420 with a minimum of 100 is severe, being above both 400 and 380. The
      // moderate case also needs the average to exceed its smoothed value, that is, to be still
      // climbing.
      const bool severe = (a > 400 && a > mn + 280) || (a > 250 && a > 3 * mn + 240);
      const bool moderate =
          ((a > 200 && a > mn + 180) || (a > 150 && a > 2 * mn + 160)) && a > u->smoothed_rtt;
      if (severe) {
        if (g > 200)
          est = u->indicated_bw < est ? u->indicated_bw : est - est / 16;
        else if (g > 150)
          est -= est / 32;
        else if (g > 100)
          est -= est / 64;
        u->last_congestion_time = now;
      } else if (moderate) {
        if (g > 250)
          est = u->indicated_bw < est ? u->indicated_bw : est - est / 32;
        else if (g > 200)
          est -= est / 64;
        else if (g > 100)
          est -= est / 128;
        u->last_congestion_time = now;
      }
    }
    if (u->decreased) {
      // Comparing with prev ensures that these extra cuts apply only when nothing above has
      // changed the estimate, so one step is not cut twice.
      if (est == prev && u->max_rtt_since_est > u->second_min_rtt + 140) {
        if (g > 150)
          est -= prev / 16;
        else if (g > 80)
          est -= prev / 32;
        u->last_congestion_time = now;
      }
      if (est == prev && u->congestion_flag) {
        est -= g > 150 ? prev / 16 : prev / 32;
        u->last_congestion_time = now;
      }
    }
    // The user's indicated bandwidth lifts a lower estimate. After a fall in live mode this is
    // suspended unless the estimate grew, otherwise the cuts above would be undone at once.
    if (est < u->indicated_bw && !(live && u->decreased && est <= prev)) est = u->indicated_bw;
    // Under heavy loss the estimate may not stay far above the indication: with 200 indicated and
    // an estimate of 500, 400 is below 430, so it drops to 400.
    if (u->smoothed_loss > 0.2 && u->indicated_bw > 150 && 2.0 * u->indicated_bw < 0.9 * est - 20)
      est = 2 * u->indicated_bw;
    if (DovnMode()) {
      if (est < 35) est = 35;
    } else if (est < 50) {
      est = 49;
    }
  }

  // Live adaptation: a smoothed estimate and a hold after each fall.
  if (live) {
    const bool fell = est < prev;
    if (fell) u->decreased = true;
    if (u->decreased) {
      // Follows falls twice as fast as rises, with weight 0.2 against 0.1. The result becomes the
      // cap of the next hold.
      u->smoothed_estimate = est > u->smoothed_estimate ? 0.9 * u->smoothed_estimate + 0.1 * est
                                                        : 0.8 * u->smoothed_estimate + 0.2 * est;
      u->strong_cycles = strong ? u->strong_cycles + 1 : 0;
    }
    if (fell) {
      uint32_t cap =
          u->smoothed_estimate > 0 ? static_cast<uint32_t>(u->smoothed_estimate) : max_bitrate_;
      u->hold_start = now;
      // A fall close to or below the last cap counts as a repeat and lengthens the hold. With a
      // last cap of 500, a smoothed 560 counts and is capped at 500, while 600 doesn't count and
      // becomes the new cap.
      if (cap < u->lowest_capped + 80) {
        ++u->hold_count;
        cap = std::min(cap, u->lowest_capped);
      }
      u->hold_cap = static_cast<int32_t>(cap);
      u->lowest_capped = cap;
      u->calm_cycles = 0;
      u->unequal_cycles = 0;
    } else {
      u->unequal_cycles = est != prev ? u->unequal_cycles + 1 : 0;
    }
  }

  // Both signs of congestion are used for one step only.
  u->max_rtt_since_est = 0;
  u->congestion_flag = false;
  // |cap| matters only when no maximum bitrate is set.
  uint32_t cap;
  uint32_t threshold;
  if (pixels <= 307200) {
    if (DovnMode()) {
      cap = 600;
      threshold = 36;
    } else if (pixels < 76800) {
      cap = 400;
      threshold = 50;
    } else if (pixels < 230400) {
      cap = 600;
      threshold = 50;
    } else {
      cap = 600;
      threshold = u->decreased ? 100 : 200;
    }
  } else {
    cap = 1000;
    threshold = u->decreased ? 150 : 400;
  }
  // Accepts the present delay as the new baseline, so that growth can resume. With a last round
  // trip of 300 both minima become 320, and the next near-minimum test passes. The low bounds 49
  // and 35 lie just under the smallest thresholds, 50 and 36, so an estimate resting on them
  // triggers this too.
  if (est < threshold || (u->strong_cycles >= 20 && u->delay_deviation < 12)) {
    u->min_delay_growth = u->delay_growth;
    u->min_rtt = u->second_min_rtt = Clamp(u->last_rtt + 20, 50, 800);
    u->strong_cycles = 0;
  }
  // Undoes the 0.9 factor and the 50 kbps taken off later for the second stream: a maximum of 900
  // gives 950 / 0.9 = 1055, which ends as a target of 949 - 50 = 899.
  const double limit =
      ((max_bitrate_ > 0 ? max_bitrate_ : cap) + (live && dual_stream_ ? 50 : 0)) / 0.9;
  if (est > limit) est = static_cast<uint32_t>(limit);

  if (live) {
    const int32_t dev_limit = u->raw_loss >= 0.08 ? 2 : 8;
    const int32_t dev_limit2 = u->raw_loss >= 0.08 ? 2 : 5;
    const int32_t a = u->avg_rtt;
    const bool congested = ((a > 19 && g > 36) || a > 89) && (g > 70 || a > 49);
    const double dev = u->rtt_deviation;
    if ((dev <= dev_limit && g <= 9) || (dev <= dev_limit2 && !congested) || dev == 0)
      ++u->calm_cycles;
    else
      u->calm_cycles = 0;
    if (u->hold_start < 0) {
      if (u->hold_end >= 0 && now - u->hold_end > 180000) u->hold_count = 0;
    } else {
      // A hold lasts at most 20 s per counted fall, so 60 s after three. It ends early after 25
      // calm cycles, or after 8 if the estimate has changed in ten cycles running.
      const bool young = now - u->hold_start < static_cast<int64_t>(u->hold_count) * 20000;
      const bool keep = (u->unequal_cycles < 10 && u->calm_cycles <= 24) ||
                        (u->unequal_cycles >= 10 && u->calm_cycles <= 7);
      if (young && keep) {
        est = std::min(est, static_cast<uint32_t>(u->hold_cap));
      } else {
        u->hold_start = -1;
        u->hold_end = now;
      }
    }
    // The floor grows with the picture: 640x352 is 225280 pixels and gets 222, 848x480 gets 333
    // and 1280x720 gets 444. It comes after the limit and the hold cap and so overrides both.
    uint32_t floor = 111;
    if (pixels >= 921600)
      floor = 444;
    else if (pixels > 407039)
      floor = 333;
    else if (pixels > 225279)
      floor = 222;
    if (est < floor) est = floor;
    const bool pressed = est <= floor || u->raw_loss >= 0.2;
    if (pressed && now >= floor_start_time_) {
      if (!in_floor_) {
        in_floor_ = true;
        floor_enter_time_ = now;
      }
    } else if (in_floor_) {
      // Time at the floor is added only on leaving it, so a stay still in progress is not in the
      // sum.
      in_floor_ = false;
      floor_time_sum_ += now - floor_enter_time_;
      ++floor_count_;
    }
  }

  u->estimate = est;
  uint32_t target = static_cast<uint32_t>(0.9 * est);
  // The target is unsigned, so a value of 50 or less becomes 0 instead of wrapping.
  if (live && dual_stream_) target = target > 50 ? target - 50 : 0;
  u->target_encode = target;
  u->estimate_copy = est;
  u->target_copy = target;

  const double s = u->smoothed_loss;
  int level;
  uint32_t lclass = 0;
  if (s <= 0.001) {
    level = 0;
    lclass = 5;
  } else if (s <= 0.03) {
    level = 0;
    lclass = 1;
  } else if (s <= 0.15) {
    level = 3;
  } else if (s <= 0.25) {
    level = 2;
  } else {
    level = 1;
  }
  // A forced level replaces the measured one, but is still dropped below when the FEC mode or
  // video mode rules FEC out.
  if (forced_fec_level_ != 0) level = forced_fec_level_;
  const bool own_mode = environment_ ? environment_->OwnVideoMode() : true;
  uint32_t send = target;
  if (fec_mode_ == 1 || !own_mode) {
    level = 0;
  } else if (level > 0 && !live) {
    // FEC is used only if the media share stays at 65 kbps or more: at level 3, a target of 80
    // leaves 60 and switches FEC off, while 100 leaves 75. The 64-bit product avoids overflow.
    const uint64_t bps = static_cast<uint64_t>(level) * target * 1000 / (level + 1);
    if (bps >= 65000)
      send = static_cast<uint32_t>(bps / 1000);
    else
      level = 0;
  }
  u->target_send = send;
  u->fec_level = static_cast<uint32_t>(level);
  u->loss_class = lclass;
  *fec_level = level;
  *loss_class = static_cast<int>(lclass);
  *loss_percent = static_cast<int>(s * 100);
  u->last_est_time = now;
}

// Picks the starting estimate. A user with an earlier result resumes from it; the other branches
// start from the indication or from a default.
void BcManager::GetUserInitBandWidth(BackChannel* u, uint32_t pixels) {
  u->fec_level = 0;
  if (u->estimate_copy > 0 && u->target_copy > 0) {
    u->estimate = u->estimate_copy;
    u->target_encode = u->target_copy;
    return;
  }
  if (!Live()) {
    uint32_t start = 300;
    if (DovnMode() &&
        (u->rtt_count == 0 || u->raw_loss >= 0.08 || u->avg_rtt > 579 || u->last_rtt >= 600))
      start = 80;
    if (environment_ && environment_->LocalNetworkType() == 3) start = 80;
    if (u->indicated_bw > 600) {
      u->indicated_bw = 600;
      u->estimate = 500;
    } else {
      u->indicated_bw = std::max(u->indicated_bw, start);
      // Starts 100 below the indication when there is room: no indication gives 300 and an
      // estimate of 200, while a start of 80 is used as it is.
      u->estimate = u->indicated_bw >= 200 ? u->indicated_bw - 100 : u->indicated_bw;
    }
  } else {
    const uint32_t target =
        cached_target_ > 0 ? cached_target_ : GetDefaultBitrate4Live(pixels, max_bitrate_);
    // Dividing by 0.9 lets the later 0.9 factor return about the same target: 350 becomes 388, and
    // then 349.
    u->estimate = static_cast<uint32_t>(target / 0.9);
  }
}

// Falls back to 80 kbps unless round-trip samples exist and both they and the loss look good.
uint32_t BcManager::GetUserDefaultSendBitRate(BackChannel* u) {
  const bool slow = environment_ && (environment_->LocalNetworkType() == 3 ||
                                     environment_->RemoteNetworkType() == 3);
  uint32_t value = slow ? 80 : (u->target_copy > 0 ? u->target_copy : 150);
  if (u->rtt_count > 0) {
    if (!(u->avg_rtt < 580 && u->last_rtt < 600)) value = 80;
    if (u->indicated_bw > 0 && u->raw_loss >= 0.08) value = 80;
  } else {
    value = 80;
  }
  u->default_send = value;
  return value;
}

// The weakest active user decides, and the result never exceeds 150; without active users it is
// 80.
uint32_t BcManager::GetDefaultSendBitRate() {
  uint32_t value = 150;
  bool any = false;
  for (BackChannel* user : users_) {
    if (!user->active) continue;
    any = true;
    value = std::min(value, GetUserDefaultSendBitRate(user));
  }
  return any ? value : 80;
}

// A maximum of 1500 gives a base of 750: a 1280x720 picture gets 750, while one of 300000 pixels
// is held to 600. A |max_bitrate| of 0 counts as 750 when choosing the base.
uint32_t BcManager::GetDefaultBitrate4Live(uint32_t pixels, uint32_t max_bitrate) {
  const uint32_t m = max_bitrate > 0 ? max_bitrate : 750;
  uint32_t base = 200;
  if (m >= 601) base = m < 1000 ? 350 : m / 2;
  uint32_t rate = pixels > 307200 ? base : std::min<uint32_t>(pixels < 57601 ? 400 : 600, base);
  if (max_bitrate > 0) rate = std::min(rate, max_bitrate);
  default_live_bitrate_ = rate;
  return rate;
}

uint32_t BcManager::GetEstMaxVideoBandwidth() {
  CriticalSectionScoped lock(data_lock_);
  uint32_t most = 0;
  for (BackChannel* user : users_) {
    if (user->active) most = std::max(most, user->estimate);
  }
  est_max_video_bandwidth_ = most;
  return most;
}

// Refreshes the shared target from the active users; when there are none, the last target stands.
uint32_t BcManager::GetTargetSendRate1() {
  CriticalSectionScoped lock(data_lock_);
  bool any = false;
  uint32_t most = 0;
  for (BackChannel* user : users_) {
    if (!user->active) continue;
    any = true;
    most = std::max(most, user->target_encode);
  }
  if (any) target_send_rate_ = most;
  return target_send_rate_ > 0 ? static_cast<uint32_t>(target_send_rate_) : 0;
}

uint32_t BcManager::GetTargetSendRate() {
  // This call takes and releases data_lock_ itself, so it must finish before the lock is taken
  // here.
  const uint32_t rate = GetTargetSendRate1();
  CriticalSectionScoped lock(data_lock_);
  return std::min(rate, max_bitrate_);
}

int BcManager::ActualSendBitrate(int high, int low) {
  CriticalSectionScoped lock(data_lock_);
  // A negative argument leaves that stream's stored rate unchanged.
  if (high >= 0) actual_send_high_ = high;
  if (low >= 0) actual_send_low_ = low;
  return 0;
}

// Returns the number of active users. With dual streams it first deactivates silent ones, after 4
// s when they requested stream 1 and 8 s for stream 0. It never reactivates a user, and one
// without recorded activity doesn't time out.
int BcManager::CheckUserActiveStatus() {
  const int64_t now = Now();
  int active = 0;
  for (BackChannel* user : users_) {
    if (dual_stream_ && user->active && user->last_activity_time >= 0) {
      const int64_t since =
          now - (user->last_report_time >= 0 ? user->last_report_time : user->last_activity_time);
      if ((user->requested_stream == 1 && since > 4000) ||
          (user->requested_stream == 0 && since > 8000))
        user->active = false;
    }
    if (user->active) ++active;
  }
  return active;
}

void BcManager::GetCurrentLossRtt(int& loss_percent, int& rtt) {
  CriticalSectionScoped lock(data_lock_);
  rtt = min_avg_rtt_;
  double worst = 0;
  // Inactive users count here too, unlike in the rate queries.
  for (BackChannel* user : users_) worst = std::max(worst, user->raw_loss);
  loss_percent = static_cast<int>(worst * 100);
}

int BcManager::GetFecRatioLevel() {
  CriticalSectionScoped lock(data_lock_);
  return fec_ratio_level_;
}

void BcManager::SetFecMode(int mode) {
  CriticalSectionScoped lock(data_lock_);
  if (mode != fec_mode_) {
    // Clearing the time lets the next enabled SetFecRatioLevel call take effect at once.
    fec_level_time_ = -1;
    fec_mode_ = mode;
  }
}

// Grants level 1 at most once per interval: with 500 ms, calls at 0, 200 and 500 ms set 1, 0 and
// 1. This overwrites the level stored by checkBandwidth.
void BcManager::SetFecRatioLevel(int /*level*/, bool enable, int interval_ms) {
  CriticalSectionScoped lock(data_lock_);
  const int64_t now = Now();
  if (fec_mode_ != 0 && enable) {
    if (fec_level_time_ < 0 || now - fec_level_time_ >= interval_ms) {
      fec_ratio_level_ = 1;
      fec_level_time_ = now;
    } else {
      fec_ratio_level_ = 0;
    }
  } else {
    fec_ratio_level_ = 0;
  }
}

// 0 returns the choice to the measured loss.
void BcManager::SetForcedFecLevel(int level) {
  CriticalSectionScoped lock(data_lock_);
  forced_fec_level_ = level;
}

// With 0, the estimation takes its limit from the picture size instead.
void BcManager::SetMaxBitrate(uint32_t kbps) {
  CriticalSectionScoped lock(data_lock_);
  max_bitrate_ = kbps;
}

}  // namespace TavixRTC
