// One remote user's playout: its own coding module (and so its own jitter
// buffer), fed with that user's frames and pulled every 10 ms.
#pragma once

#include <cstdint>
#include <memory>

#include "modules/audio_coding/main/acm2/acm_common_defs.h"
#include "system_wrappers/interface/stream_gate.h"
#include "voice_engine/include/netjitter.h"

namespace TavixRTC {

class AudioCodingModule;
class AudioFrame;
class Clock;
class Config;

class AudioPlayer {
 public:
  // A player not pushed to for longer than this is dropped at the next pull.
  static constexpr int64_t kExpiryMs = 15000;

  AudioPlayer(const Config* config, int uid, Clock* clock);
  ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  // 0 or more on success, -1 when the frame is refused.
  int PushPayload(const uint8_t* payload, uint16_t length, int payload_type, uint32_t timestamp,
                  uint16_t sequence_number);
  int InitializeDecoder(int payload_type);
  // The codec database's entry of |payload_type|; false when none.
  static bool CodecOf(int payload_type, CodecInst* codec);
  int PullFrame(AudioFrame* frame);
  bool Expire() const;

  void SetBackgroundNoise(uint8_t byte) { background_noise_ = byte; }
  float GetBackgroundNoise() const;
  int GetReceiveCodec(CodecInst* codec) const;
  int SetMaximumPlayoutDelay(int ms);
  int SetMinimumPlayoutDelay(int ms);
  int SetAudioRouting(int routing);
  int SetRecapFunctionEnable(bool enable);
  int SetDtxMode(int mode);
  int dtx_mode() const { return dtx_mode_; }
  int SetInitialPlayoutDelay(int ms);
  int SetExternalJitterInfo(int jitter, bool enable);
  int SetBweEnable(bool enable);
  int StartRecapPlaying();
  int StopRecapPlaying();
  // 0 when size < 1 or the triple is the last one given; else the coding
  // module's answer.
  int SetOriginalPackSize(int size, int frames, int interleave);
  int PullRecapState(uint8_t* state);
  int SetJitterStatistics(ChENetJitter* sink) {
    sink_ = sink;
    return 0;
  }
  int GetJitterBufferDelayMs(int& ms) const {
    ms = static_cast<int>(stats_.average_delay_ms);
    return 0;
  }
  const ChENetJitter::JitterStatistics& statistics() const { return stats_; }
  // The coding module's playout timestamp: 0, or -1 when it has none.
  int PlayoutTSNir(uint32_t* timestamp);
  // Copies of the fields; 0. The NTP time and the last received timestamp
  // are never set by anything (they stay 0); the last received time is the
  // time of the last pushed frame.
  int GetLastReceivedTimestamp(uint32_t& timestamp) const {
    timestamp = last_received_timestamp_;
    return 0;
  }
  int GetLastReceivedTimeMs(uint64_t& ms) const {
    ms = static_cast<uint64_t>(last_push_ms_);
    return 0;
  }
  int GetNTP(uint32_t& seconds, uint32_t& fraction) const {
    seconds = ntp_seconds_;
    fraction = ntp_fraction_;
    return 0;
  }
  // How far |timestamp| (a frame just received) is ahead of the playout
  // point, smoothed, and the interval since the previous one; see the .cc.
  void UpdatePacketDelay(uint32_t timestamp);
  int least_required_delay_ms() const { return least_required_delay_; }
  uint16_t packet_delay_ms() const { return packet_delay_; }
  uint32_t average_delay_ms_x1000() const { return average_delay_; }
  // Frames refused as numbered or timed where this user's stream cannot be.
  uint64_t refused() const { return gate_.dropped(); }

  bool received_ = false;
  uint32_t uid_;

 private:
  Clock* clock_;
  uint32_t has_packet_ = 0;
  uint32_t background_noise_ = 0;
  int64_t last_push_ms_ = 0;
  int64_t last_pull_ms_ = 0;
  std::unique_ptr<AudioCodingModule> acm_;
  int playout_frequency_ = 0;
  uint32_t pulls_ = 0;
  uint64_t largest_delay_ = 0;  // microseconds
  uint64_t packet_sum_ = 0;
  uint32_t delay_count_ = 0;
  uint64_t delay_sum_ = 0;  // microseconds
  ChENetJitter::JitterStatistics stats_;
  ChENetJitter* sink_ = nullptr;
  uint32_t ntp_seconds_ = 0;
  uint32_t ntp_fraction_ = 0;
  uint32_t last_received_timestamp_ = 0;
  int32_t least_required_delay_ = 0;
  uint32_t previous_timestamp_ = 0;
  uint16_t packet_delay_ = 0;
  int dtx_mode_ = 0;
  int pack_size_[3] = {0, 0, 0};
  uint32_t average_delay_ = 0;  // ms x 1000
  static int TicksPerMs(const CodecInst& codec);
  // A sender that started again (numbers and clock anew) sends a timeline
  // behind the one it left. The jitter buffer drops frames behind its
  // playout point as late, one by one, until the new timeline reaches where
  // the old one stopped: as long as the old stream had lasted, seconds of
  // silence (the coding module's own rule for a timeline far behind flushes
  // only past 4 s of the old one's clock and 10 s behind, or near the new
  // one's start, 21 frames on end). Such a stream plays from its first frame,
  // as a user's who joins does: the buffer is flushed when the door in front
  // starts the stream again on a frame behind the playout point
  // (|restarted|), and when the door let the new timeline in as the old
  // stream's late frames (numbered within its misorder and timed within its
  // lateness of the old figures): kBehindRunFrames frames on end, each
  // following the one before at the stream's pace, all more than
  // kFarBehindMs behind the playout point, where no frame of a flowing
  // stream lies (a late or resent frame comes alone, among frames in time),
  // and no frame in time came for kStoppedMs (the old stream stopped).
  // A stream the door took back afterwards (the run it took was a copy of
  // the stream's past) lies far ahead of that timeline, where the buffer
  // starts again by itself.
  void FollowTimeline(uint32_t timestamp, uint16_t sequence_number, int64_t now_ms, bool restarted);
  static constexpr int64_t kFarBehindMs = 500;
  static constexpr int kBehindRunFrames = 5;
  static constexpr uint16_t kBehindFollow = 8;
  static constexpr int64_t kBehindFollowMs = 500;
  static constexpr int64_t kStoppedMs = 500;
  int64_t in_time_ms_ = 0;
  int behind_run_ = 0;
  uint16_t behind_seq_ = 0;
  uint32_t behind_ts_ = 0;
  int64_t behind_first_ms_ = 0;
  uint32_t behind_first_ts_ = 0;
  StreamGate gate_{StreamGate::AudioLimits()};
};

}  // namespace TavixRTC
