/*
 * Steers the delay of each remote user's video towards that of the audio and gives frames their
 * render times. Process merges the callback's user list into users_ and turns each user's voice
 * delay estimate into a minimum video delay. While g_tv_fec is non-zero it also smooths the jitter
 * delay, which GetRenderTimeMs then follows in bounded steps from frame to frame.
 * StreamSynchronization holds separate arithmetic for lining up two streams; the module itself
 * hands it only the target buffering delay. data_cs_ guards the user records.
 */
#include "video_engine/vie_sync_module.h"

#include <algorithm>
#include <cstdlib>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {
namespace {

// Serves three limits: the largest believable relative delay, the cap of a target delay above its
// base, and the longest step between two frames before a user's timing restarts.
constexpr int kMaxDeltaDelayMs = 10000;
// Average differences smaller than this are left uncorrected.
constexpr int kMinDeltaMs = 30;
// The most that one correction may add to or take from a delay.
constexpr int kMaxChangeMs = 80;
constexpr int kMinFrameIntervalMs = 25;

// Rises quickly, falls slowly.
int Smooth(int value, int smoothed) {
  // Takes 30 % of a higher value but 20 % of a lower one: from 0 an input of 100 gives 30, from
  // 100 an input of 0 gives 80. The cast drops the fraction.
  if (value > smoothed) return static_cast<int>(value * 0.3f + smoothed * 0.7f);
  return static_cast<int>(value * 0.2f + smoothed * 0.8f);
}

}  // namespace

// Subtracts the capture time difference from the arrival time difference, so a positive result
// means video took longer to arrive. If both were captured at 1000 ms, audio arrived at 1100 and
// video at 1150, the result is 50. The output is written only on success.
bool StreamSynchronization::ComputeRelativeDelay(const Measurements& audio_measurement,
                                                 const Measurements& video_measurement,
                                                 int* relative_delay_ms) {
  // Mapping RTP timestamps to NTP time needs two sender reports, since the clock's rate comes from
  // the distance between them.
  if (audio_measurement.rtcp.size() < 2 || video_measurement.rtcp.size() < 2) return false;
  int64_t audio_last_capture_time_ms;
  if (!synchronization::RtpToNtpMs(audio_measurement.latest_timestamp, audio_measurement.rtcp,
                                   &audio_last_capture_time_ms))
    return false;
  int64_t video_last_capture_time_ms;
  if (!synchronization::RtpToNtpMs(video_measurement.latest_timestamp, video_measurement.rtcp,
                                   &video_last_capture_time_ms))
    return false;
  if (video_last_capture_time_ms < 0) return false;
  const int64_t relative =
      (video_measurement.latest_receive_time_ms - audio_measurement.latest_receive_time_ms) -
      (video_last_capture_time_ms - audio_last_capture_time_ms);
  if (relative > kMaxDeltaDelayMs || relative < -kMaxDeltaDelayMs) return false;
  *relative_delay_ms = static_cast<int>(relative);
  return true;
}

// total_video_delay_target_ms is both input and output: it brings the current video delay and
// leaves with the new target. From a fresh state, a video delay of 480 with no audio delay
// averages to 120, is halved to 60, and yields an audio target of 60 and a video target of 0. On
// false, neither target is touched.
bool StreamSynchronization::ComputeDelays(int relative_delay_ms, int current_audio_delay_ms,
                                          int* total_audio_delay_target_ms,
                                          int* total_video_delay_target_ms) {
  const int current_video_delay_ms = *total_video_delay_target_ms;
  const int current_diff_ms = current_video_delay_ms - current_audio_delay_ms + relative_delay_ms;
  // The old average weighs three quarters, so a single outlier does little: a first difference of
  // 100 gives 25 and no correction, a second one gives 43 and passes.
  avg_diff_ms_ = (3 * avg_diff_ms_ + current_diff_ms) / 4;
  if (std::abs(avg_diff_ms_) < kMinDeltaMs) return false;
  int diff_ms = avg_diff_ms_ / 2;
  diff_ms = std::min(diff_ms, kMaxChangeMs);
  diff_ms = std::max(diff_ms, -kMaxChangeMs);
  // Starts the average again, so differences measured before this correction are not corrected
  // twice.
  avg_diff_ms_ = 0;
  // Positive means video lags. Extra video delay is taken back first, and audio is held back only
  // when there is none, so latency is not piled onto both streams. The other branch mirrors this.
  if (diff_ms > 0) {
    if (channel_delay_.extra_video_delay_ms > base_target_delay_ms_) {
      channel_delay_.extra_video_delay_ms -= diff_ms;
      channel_delay_.extra_audio_delay_ms = base_target_delay_ms_;
    } else {
      channel_delay_.extra_audio_delay_ms += diff_ms;
      channel_delay_.extra_video_delay_ms = base_target_delay_ms_;
    }
  } else {
    if (channel_delay_.extra_audio_delay_ms > base_target_delay_ms_) {
      channel_delay_.extra_audio_delay_ms += diff_ms;
      channel_delay_.extra_video_delay_ms = base_target_delay_ms_;
    } else {
      channel_delay_.extra_video_delay_ms -= diff_ms;
      channel_delay_.extra_audio_delay_ms = base_target_delay_ms_;
    }
  }
  // Taking back more than was there would undershoot the base: 20 extra minus 60 gives -40 and is
  // raised to a base of 0.
  channel_delay_.extra_video_delay_ms =
      std::max(channel_delay_.extra_video_delay_ms, base_target_delay_ms_);
  // Without extra delay the previous target is kept rather than dropped at once to the base.
  int new_video_delay_ms = channel_delay_.extra_video_delay_ms > base_target_delay_ms_
                               ? channel_delay_.extra_video_delay_ms
                               : channel_delay_.last_video_delay_ms;
  new_video_delay_ms = std::max(new_video_delay_ms, channel_delay_.extra_video_delay_ms);
  new_video_delay_ms = std::min(new_video_delay_ms, base_target_delay_ms_ + kMaxDeltaDelayMs);
  int new_audio_delay_ms = channel_delay_.extra_audio_delay_ms > base_target_delay_ms_
                               ? channel_delay_.extra_audio_delay_ms
                               : channel_delay_.last_audio_delay_ms;
  new_audio_delay_ms = std::max(new_audio_delay_ms, channel_delay_.extra_audio_delay_ms);
  new_audio_delay_ms = std::min(new_audio_delay_ms, base_target_delay_ms_ + kMaxDeltaDelayMs);
  channel_delay_.last_video_delay_ms = new_video_delay_ms;
  channel_delay_.last_audio_delay_ms = new_audio_delay_ms;
  *total_video_delay_target_ms = new_video_delay_ms;
  *total_audio_delay_target_ms = new_audio_delay_ms;
  return true;
}

// Shifts all four delays by the change, so their distance from the base stays the same: moving the
// base from 0 to 500 turns an extra audio delay of 60 into 560.
void StreamSynchronization::SetTargetBufferingDelay(int target_delay_ms) {
  const int change = target_delay_ms - base_target_delay_ms_;
  channel_delay_.extra_audio_delay_ms += change;
  channel_delay_.last_audio_delay_ms += change;
  channel_delay_.extra_video_delay_ms += change;
  channel_delay_.last_video_delay_ms += change;
  base_target_delay_ms_ = target_delay_ms;
}

int UpdateVoiceMeasurements(StreamSynchronization::Measurements* stream, unsigned int uid,
                            ChEVideoSync* voice) {
  unsigned int timestamp = 0;
  unsigned long long receive_time_ms = 0;
  unsigned int ntp_high = 0, ntp_low = 0;
  if (voice->GetLastReceivedTimestamp(uid, timestamp) != 0 ||
      voice->GetLastReceivedTimeMs(uid, receive_time_ms) != 0 ||
      voice->GetNTP(uid, ntp_high, ntp_low) != 0)
    return -1;
  if (ntp_high == 0 && ntp_low == 0) return -1;
  // Refreshed before the duplicate check, so the latest times advance even when no new sender
  // report has come in.
  stream->latest_timestamp = timestamp;
  stream->latest_receive_time_ms = static_cast<int64_t>(receive_time_ms);
  // The same report is read again until a new one arrives; storing it twice would leave two equal
  // points and no clock rate to derive.
  for (const auto& m : stream->rtcp)
    if (m.ntp_secs == ntp_high && m.ntp_frac == ntp_low) return 0;
  if (stream->rtcp.size() == 2) stream->rtcp.pop_back();
  stream->rtcp.push_front(synchronization::RtcpMeasurement(ntp_high, ntp_low, timestamp));
  return 0;
}

ViESyncModule::ViESyncModule(VideoCodingModule* vcm, ViEUnpacker* unpacker,
                             ViEDelaySyncCallback* callback, ChEVideoSync* voice, Clock* clock)
    : data_cs_(CriticalSectionWrapper::CreateCriticalSection()),
      vcm_(vcm),
      vie_unpacker_(unpacker),
      voice_sync_interface_(voice),
      clock_(clock),
      last_sync_time_(clock->TimeInMilliseconds()),
      callback_(callback) {}

ViESyncModule::~ViESyncModule() = default;

// The caller must hold data_cs_. Pointers into the list survive the addition of other users but
// not the removal of this one.
ViESyncModule::UserSync* ViESyncModule::FindUser(uint32_t uid) {
  for (UserSync& u : users_)
    if (u.uid == uid) return &u;
  return nullptr;
}

bool ViESyncModule::GetUser(uint32_t uid, UserSync* user) const {
  CriticalSectionScoped cs(data_cs_.get());
  for (const UserSync& u : users_) {
    if (u.uid == uid) {
      *user = u;
      return true;
    }
  }
  return false;
}

// Creates the user's record even when voice is null; a null voice also makes Process skip its work
// until another call sets one.
int ViESyncModule::ConfigureSync(uint32_t uid, ChEVideoSync* voice) {
  CriticalSectionScoped cs(data_cs_.get());
  voice_sync_interface_ = voice;
  configured_uid_ = voice == nullptr ? -1 : static_cast<int>(uid);
  if (FindUser(uid) == nullptr) {
    UserSync user;
    user.uid = uid;
    users_.push_back(user);
  }
  // A new object forgets the earlier delays and puts the base target back to 0.
  sync_.reset(new StreamSynchronization(static_cast<int>(uid), static_cast<int>(uid)));
  return 0;
}

// Succeeds for an unknown user too. A removed user that the callback still lists gets a fresh
// record at the next Process.
int ViESyncModule::RemoveUser(uint32_t uid) {
  CriticalSectionScoped cs(data_cs_.get());
  users_.remove_if([uid](const UserSync& u) { return u.uid == uid; });
  return 0;
}

int ViESyncModule::EnableAvSync(bool enable) {
  av_sync_enabled_ = enable;
  return 0;
}

// Falls to 0 or below once a second has passed since the last run.
int32_t ViESyncModule::TimeUntilNextProcess() {
  return static_cast<int32_t>(1000 - (clock_->TimeInMilliseconds() - last_sync_time_));
}

int32_t ViESyncModule::Process() {
  data_cs_->Enter();
  // Set before the early return, so a missing interface is reported once per interval rather than
  // on every poll.
  last_sync_time_ = clock_->TimeInMilliseconds();
  if (voice_sync_interface_ == nullptr || callback_ == nullptr) {
    Trace::Add(kTraceError, kTraceVideoEngine, -1,
               "Sync module process alive but sync interface or callback not registered");
    data_cs_->Leave();
    return 0;
  }
  data_cs_->Leave();
  std::deque<uint32_t> uids;
  // Called with the lock released, unlike the per-user callbacks further down, which run under it.
  callback_->GetRemoteUserListForSync(uids);
  CriticalSectionScoped cs(data_cs_.get());
  // Only adds: a user who left the callback's list keeps the record until RemoveUser.
  for (uint32_t uid : uids) {
    if (FindUser(uid) == nullptr) {
      UserSync user;
      user.uid = uid;
      users_.push_back(user);
    }
  }
  for (UserSync& user : users_) ProcessOneUserSync(user);
  return 0;
}

// Runs under data_cs_. Custom mode sets the smoothed audio delay as the video minimum; otherwise
// the video delay moves a step towards the audio delay.
void ViESyncModule::ProcessOneUserSync(UserSync& user) {
  const bool custom_mode = g_tv_fec != 0;
  if (!av_sync_enabled_) {
    // With sync off, custom mode clears the minimum delay on each pass, so an earlier one does not
    // linger.
    if (custom_mode) callback_->SetVideoMinimumDelay(user.uid, 0, true);
    return;
  }
  const int video_delay_ms = callback_->GetVideoDelayInMs(user.uid);
  int jitter_delay_ms = 0;
  int playout_delay_ms = 0;
  if (voice_sync_interface_->GetDelayEstimate(user.uid, &jitter_delay_ms, &playout_delay_ms) !=
      0) {
    Trace::Add(kTraceStream, kTraceVideoEngine, -1, "%s: VE_GetDelayEstimate error for user %d",
               "ProcessOneUserSync", static_cast<int>(user.uid));
    return;
  }
  if (jitter_delay_ms != 0) {
    user.zero_estimates = 0;
  } else {
    ++user.zero_estimates;
    // The first two zero estimates in a row change nothing, so a short gap keeps the previous
    // delay. In custom mode the third and fourth still count the playout delay; from the fifth the
    // total is 0 and the smoothed value decays by a fifth per pass.
    if (user.zero_estimates < 3) return;
    if (!custom_mode) {
      // Audio without a jitter estimate gives nothing to follow: once, let the
      // video's delay go free.
      if (user.zero_estimates == 4) callback_->SetVideoMaximumDelay(user.uid, 10000);
      return;
    }
    if (user.zero_estimates >= 5) playout_delay_ms = 0;
  }
  const int total_audio_delay_ms = jitter_delay_ms + playout_delay_ms;
  last_playout_delay_ms_ = playout_delay_ms;
  if (custom_mode) {
    user.smoothed_total_audio_delay_ms =
        Smooth(total_audio_delay_ms, user.smoothed_total_audio_delay_ms);
    callback_->SetVideoMinimumDelay(user.uid, user.smoothed_total_audio_delay_ms, true);
    user.smoothed_jitter_delay_ms = Smooth(jitter_delay_ms, user.smoothed_jitter_delay_ms);
    return;
  }
  // Closes an eighth of the gap per pass: video at 480 and audio at 400 give 470. Integer division
  // makes a gap under 8 ms count as none.
  const int target = video_delay_ms - (video_delay_ms - total_audio_delay_ms) / 8;
  if (target == -1) return;
  user.last_target_delay_ms = target;
  callback_->SetVideoMinimumDelay(user.uid, target, true);
}

int64_t ViESyncModule::GetRenderTimeMs(uint32_t uid, uint32_t rtp_timestamp) {
  const int64_t now = clock_->TimeInMilliseconds();
  if (g_tv_fec == 0) {
    CriticalSectionScoped cs(data_cs_.get());
    return now - last_playout_delay_ms_;
  }
  CriticalSectionScoped cs(data_cs_.get());
  UserSync* user = FindUser(uid);
  if (user == nullptr) return now;
  // Unsigned subtraction survives the wrap: from 0xFFFFFF00 to 0x00000100 is 512 ticks.
  const uint32_t ticks = rtp_timestamp - user->last_rtp_timestamp;
  // A first frame, a timestamp not newer than the last one (serial order) or
  // one more than 10 s ahead starts the user's timing again: the unsigned
  // difference of a step back would push every later frame hours ahead.
  if (user->last_render_time_ms < 0 || static_cast<int32_t>(ticks) <= 0 ||
      ticks / 90 > static_cast<uint32_t>(kMaxDeltaDelayMs)) {
    user->last_rtp_timestamp = rtp_timestamp;
    user->applied_delay_ms = 0;
    user->last_render_time_ms = now;
    return now;
  }
  int step;
  // The delay rises by at most 100 ms per frame and falls by at most 20. From 50, a jitter delay
  // of 300 gives 150 and one of 0 gives 30.
  if (user->smoothed_jitter_delay_ms > user->applied_delay_ms)
    step = std::min(user->smoothed_jitter_delay_ms, user->applied_delay_ms + 100);
  else
    step = std::max(user->smoothed_jitter_delay_ms, user->applied_delay_ms - 20);
  // At 90 ticks per millisecond, 3000 ticks are 33 ms; 900 ticks would be 10 ms and are raised to
  // 25.
  const int64_t interval = std::max<int64_t>(ticks / 90, kMinFrameIntervalMs);
  const int64_t expected = user->last_render_time_ms + interval;
  // A frame may come at most 20 ms before its even spacing. With the last frame at 1000 and an
  // interval of 33, the floor is 1013: at now 1005 and step 0 the result is 1013, not 1005. As the
  // interval is at least 25, render times advance by at least 5 ms until a restart.
  const int64_t floor = expected - 20;
  const int64_t candidate = now + step;
  const int64_t result = std::max(candidate, floor);
  int64_t applied = candidate >= floor ? step : floor - now;
  // Stores the delay really used, 8 in that case, so the next frame's step starts from it.
  user->applied_delay_ms = static_cast<int>(std::max<int64_t>(applied, 0));
  user->last_rtp_timestamp = rtp_timestamp;
  user->last_render_time_ms = result;
  return result;
}

int ViESyncModule::SetTargetBufferingDelay(int target_delay_ms) {
  CriticalSectionScoped cs(data_cs_.get());
  if (voice_sync_interface_ == nullptr) return -1;
  // sync_ exists only after ConfigureSync; before that, only the voice engine gets the delay.
  if (sync_) sync_->SetTargetBufferingDelay(target_delay_ms);
  voice_sync_interface_->SetInitialPlayoutDelay(static_cast<unsigned int>(configured_uid_),
                                                target_delay_ms);
  return 0;
}

}  // namespace TavixRTC
