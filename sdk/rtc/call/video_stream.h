// One remote user's video in a live broadcast: a sliding window over the
// latest packets by 16-bit sequence number that refuses duplicates and
// packets too old for it, asks the media server every 50 ms for the missing
// ones, measures how long resends take, and once a second smooths packet rate
// and loss, grows the window when more buffer is called for, and raises the
// media engine's minimum playout delay for audio and this user's video step
// by step up to the configured value. Engine thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "sdk/commons/io_engine.h"
#include "sdk/protocol/report_messages.h"
#include "sdk/rtc/call_base/rtc_packet.h"

namespace tavix {
namespace rtc {

class CallContext;

struct VideoPacketState {
  static constexpr uint8_t kReceived = 2;
  uint8_t flags = 0;  // bit 1 received, bits 2..6 requests sent
  uint64_t lastRequest = 0;
  uint64_t due = 0;

  bool received() const { return (flags & kReceived) != 0; }
  int requests() const { return (flags >> 2) & 0x1F; }
  void countRequest() {
    flags = static_cast<uint8_t>((flags & 0x83) | (((requests() + 1) & 0x1F) << 2));
  }
};

class VideoStream {
 public:
  static constexpr uint64_t kRexferMs = 50;
  static constexpr uint64_t kStatsMs = 1000;
  static constexpr int kGuard = 1024;
  // Below the guard, so that every number of the window is told apart from
  // an advance and a wrap.
  static constexpr int kMaxWindow = 768;
  static constexpr int kMaxRefusals = 64;
  static constexpr uint64_t kSilenceMs = 2000;
  static constexpr int kMaxRequests = 4;  // a slot is asked at most five times
  static constexpr int kExaminedSlots = 256;
  static constexpr int kMaxRttForRexfer = 2000;

  VideoStream(CallContext& call, int streamType, uint32_t uid, int capacity);
  ~VideoStream();
  VideoStream(const VideoStream&) = delete;
  VideoStream& operator=(const VideoStream&) = delete;

  // 0 accepts the packet, 1 stops it.
  int onFilterPacket(video_packet_t& p);
  void setVideoJitterBuffer(uint32_t uid, int delayMs);
  void updateListenerStat(const protocol::simple_receive_stat_data&) {}
  void setRtt(int rtt) { rtt_ = rtt; }

  // The timers' work, also for tests that drive them directly.
  void onRexferTimer();
  void onStatsTimer();
  int checkRexfer(uint64_t nowMs, std::vector<uint16_t>& out, int max);

  int streamType() const { return static_cast<int>(streamType_); }
  int windowLength() const { return static_cast<int>(window_.size()); }
  int wrapState() const { return state_; }
  int base() const { return base_; }
  int next() const { return next_; }
  uint32_t lost() const { return lost_; }
  int currentDelay() const { return currentDelay_; }
  int resendDelay() const { return resendDelay_; }
  int resendDeviation() const { return resendDeviation_; }
  int restarts() const { return restarts_; }
  double smoothedLoss() const { return smoothedLoss_; }

 private:
  bool addPacket(uint64_t rts, int seq, bool resent);
  bool advancePacket(uint64_t rts, int seq, bool resent);
  bool normalPacket(uint64_t rts, int seq, bool resent);
  void restart();
  void computeState();
  int guard() const { return (next_ - kGuard + 65536) % 65536; }

  CallContext& call_;
  uint32_t streamType_;
  bool ramping_ = true;
  int maxDelay_;
  int currentDelay_;
  uint64_t lastAccepted_;
  uint64_t lastPacket_;
  uint32_t uid_;
  int rtt_ = 200;
  int resendDelay_ = 200;
  int resendDeviation_ = 0;
  int capacity_;
  int state_ = 0;
  int base_ = -1;
  int next_ = 0;
  int refusals_ = 0;
  uint32_t lost_ = 0, received_ = 0, receivedFirst_ = 0;
  double rate_ = 100;
  double smoothedLoss_ = 0;
  int restarts_ = 0;
  std::deque<VideoPacketState> window_;
  std::unique_ptr<commons::timer_base> rexferTimer_;
  std::unique_ptr<commons::timer_base> statsTimer_;
};

}  // namespace rtc
}  // namespace tavix
