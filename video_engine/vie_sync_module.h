// Keeps each remote user's video in step with that user's audio: once a second
// the voice engine's delay estimate sets the minimum delay of the user's video,
// and every decoded frame gets a render time that moves toward it gradually.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>

#include "modules/rtp_rtcp/interface/rtp_to_ntp.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/module.h"
#include "voice_engine/include/che_video_sync.h"

namespace TavixRTC {

class VideoCodingModule;
class ViEUnpacker;

// Implemented by the video engine.
class ViEDelaySyncCallback {
 public:
  virtual int GetVideoDelayInMs(uint32_t uid) = 0;
  virtual void SetVideoMinimumDelay(uint32_t uid, int delay_ms, bool sync) = 0;
  virtual void SetVideoMaximumDelay(uint32_t uid, int delay_ms) = 0;
  virtual void GetRemoteUserListForSync(std::deque<uint32_t>& uids) = 0;
  virtual ~ViEDelaySyncCallback() {}
};

// Relative delay of a user's audio and video from their sender reports, and the
// extra delays that would line them up.
class StreamSynchronization {
 public:
  struct Measurements {
    synchronization::RtcpList rtcp;  // newest first, at most two
    int64_t latest_receive_time_ms = 0;
    uint32_t latest_timestamp = 0;
  };

  StreamSynchronization(int audio_channel_id, int video_channel_id)
      : audio_channel_id_(audio_channel_id), video_channel_id_(video_channel_id) {}

  static bool ComputeRelativeDelay(const Measurements& audio_measurement,
                                   const Measurements& video_measurement,
                                   int* relative_delay_ms);
  bool ComputeDelays(int relative_delay_ms, int current_audio_delay_ms,
                     int* total_audio_delay_target_ms, int* total_video_delay_target_ms);
  void SetTargetBufferingDelay(int target_delay_ms);

  int audio_channel_id() const { return audio_channel_id_; }
  int video_channel_id() const { return video_channel_id_; }
  int base_target_delay_ms() const { return base_target_delay_ms_; }

 private:
  struct SynchronizationDelays {
    int extra_video_delay_ms = 0;
    int last_video_delay_ms = 0;
    int extra_audio_delay_ms = 0;
    int last_audio_delay_ms = 0;
    int network_delay = 120;
  };

  SynchronizationDelays channel_delay_;
  int audio_channel_id_;
  int video_channel_id_;
  int base_target_delay_ms_ = 0;
  int avg_diff_ms_ = 0;
};

// Reads the last received timestamp, its receive time and the last sender
// report's NTP pair of a user's audio; -1 when a read fails or the pair is 0.
int UpdateVoiceMeasurements(StreamSynchronization::Measurements* stream, unsigned int uid,
                            ChEVideoSync* voice);

class ViESyncModule : public Module {
 public:
  ViESyncModule(VideoCodingModule* vcm, ViEUnpacker* unpacker, ViEDelaySyncCallback* callback,
                ChEVideoSync* voice, Clock* clock = Clock::GetRealTimeClock());
  ~ViESyncModule() override;

  int ConfigureSync(uint32_t uid, ChEVideoSync* voice);
  int RemoveUser(uint32_t uid);
  int EnableAvSync(bool enable);
  int64_t GetRenderTimeMs(uint32_t uid, uint32_t rtp_timestamp);
  int SetTargetBufferingDelay(int target_delay_ms);

  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  // What the module keeps of a user, for tests; false for an unknown user.
  struct UserSync {
    uint32_t uid = 0;
    int smoothed_total_audio_delay_ms = 0;
    int last_target_delay_ms = 0;
    int zero_estimates = 0;
    int smoothed_jitter_delay_ms = 0;
    int applied_delay_ms = 0;
    uint32_t last_rtp_timestamp = 0;
    int64_t last_render_time_ms = -1;
  };
  bool GetUser(uint32_t uid, UserSync* user) const;

 private:
  UserSync* FindUser(uint32_t uid);
  void ProcessOneUserSync(UserSync& user);

  std::unique_ptr<CriticalSectionWrapper> data_cs_;
  [[maybe_unused]] VideoCodingModule* vcm_;      // kept for the measurement reads to come
  [[maybe_unused]] ViEUnpacker* vie_unpacker_;  // kept for the measurement reads to come
  int configured_uid_ = -1;
  std::list<UserSync> users_;
  ChEVideoSync* voice_sync_interface_;
  Clock* clock_;
  int64_t last_sync_time_;
  std::unique_ptr<StreamSynchronization> sync_;
  StreamSynchronization::Measurements audio_measurement_;
  StreamSynchronization::Measurements video_measurement_;
  ViEDelaySyncCallback* callback_;
  // Written from the video engine's threads without the module lock.
  std::atomic<bool> av_sync_enabled_{true};
  int last_playout_delay_ms_ = 0;
};

}  // namespace TavixRTC
