// The statistics of the call in progress. Every 2000 ms it delivers
// onRtcStats, samples the system monitor and lets the network observer
// report link quality; at intervals above 6000 ms it fills the call
// reporter's counters and sends them; every 30 s or more it logs a summary;
// when the call is left it logs a final line and delivers onLeaveChannel.
// Everything runs on the engine thread except cacheError, which the notifier
// may call from a media-packet thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/commons/io_engine.h"
#include "sdk/rtc/call_base/media_trace_stats.h"
#include "sdk/rtc/call_base/rtc_packet.h"
#include "sdk/rtc/call/call_components.h"
#include "sdk/rtc/engine/api/rtc_engine_event_handler.h"
#include "sdk/rtc/engine/call_context_interface.h"

namespace tavix {
namespace rtc {

class CallContext;
class CallManager;

struct RtcEngineStats {
  uint64_t startTime = 0;  // system ms of creation
  uint32_t duration = 0;   // seconds
  uint32_t txBytes = 0, rxBytes = 0;
  uint16_t txKBitRate = 0, rxKBitRate = 0;
  uint32_t txPackets = 0, rxPackets = 0;
  uint16_t txPacketRate = 0, rxPacketRate = 0;
  uint32_t txBroadcastBytes = 0, rxBroadcastBytes = 0, reportBytes = 0;
  uint16_t txBroadcastKBitRate = 0, rxBroadcastKBitRate = 0, reportKBitRate = 0;
  uint32_t txAudioBytes = 0, rxAudioBytes = 0;
  uint16_t txAudioKBitRate = 0, rxAudioKBitRate = 0;
  uint32_t txVideoBytes = 0, rxVideoBytes = 0;
  uint16_t txVideoKBitRate = 0, rxVideoKBitRate = 0;
  uint32_t p2pBytes = 0;
  uint16_t p2pKBitRate = 0;
};

// The media engine's global event record: 33 32-bit words.
struct ChatEngineEventData {
  uint32_t words[33] = {};
};

class CallStat : public ICallStat {
 public:
  static constexpr uint32_t kTickMs = 2000;
  static constexpr size_t kKeptErrors = 3;

  // |manager| is the call manager that owns it (by default the context's).
  explicit CallStat(CallContext& call, CallManager* manager = nullptr);
  ~CallStat() override;
  CallStat(const CallStat&) = delete;
  CallStat& operator=(const CallStat&) = delete;

  void onTimer();
  void updateStat(const RtcEngineStats& snapshot, uint32_t interval);
  void toRtcStats(RtcStats& out) const;
  void printStat();
  void updateChatEngineCounters(uint32_t interval);
  void updateTraceCounters(uint32_t interval);
  void updateAudioTraceStats(const che::RemoteAudioStats& stats);
  void updateVideoTraceStats(const che::LocalVideoStats& local, const che::RemoteVideoStats& remote);
  // Any thread.
  void cacheError(int code) override;
  // The codes kept for the next counters report, oldest first.
  std::vector<int> cachedErrors() {
    std::lock_guard<std::mutex> guard(errorsLock_);
    return std::vector<int>(errors_.begin(), errors_.end());
  }

  // Packet hooks of the call manager.
  void onBeginSendAudioPacket(const audio_packet_t& p);
  void onEndSendAudioPacket(int result, uint64_t delayMs);
  void onBeginSendVideoPacket(const video_packet_t& p);
  void onEndSendVideoPacket(const video_packet_t& p, int result, uint64_t delayMs);
  void onEndRecvAudioPacket(const audio_packet_t& p, int result, int duration);
  void onEndRecvVideoPacket(const video_packet_t& p, int result, int duration);
  void addTxBroadcastBytes(uint32_t bytes) { current_.txBroadcastBytes += bytes; }
  void addRxBroadcastBytes(uint32_t bytes) { current_.rxBroadcastBytes += bytes; }

  const RtcEngineStats& current() const { return current_; }
  // The media-engine bridge's samples accumulated since the last counters.
  const che::RemoteAudioStats& remoteAudioTrace() const { return remoteAudio_; }
  const che::LocalVideoStats& localVideoTrace() const { return localVideo_; }
  const che::RemoteVideoStats& remoteVideoTrace() const { return remoteVideo_; }
  ISystemMonitor* systemMonitor() { return monitor_.get(); }

  static std::string convertDuration(unsigned seconds);
  static std::string convertNumber(unsigned value);
  // "12.05": hundredths of a per cent with two digits after the point.
  static std::string convertCpu(unsigned hundredths);

 private:
  void writeCounter(size_t index, uint32_t value);
  ICallReporter* reporter() const;
  uint32_t intervalSince(uint64_t then, uint64_t now) const;

  CallContext& call_;
  CallManager* manager_;
  std::unique_ptr<commons::timer_base> timer_;
  RtcEngineStats current_, reportSnapshot_, tickSnapshot_;
  uint32_t unfilled_[2] = {0, 0};
  uint32_t engineRate28_ = 0, engineRate29_ = 0;
  che::RemoteAudioStats remoteAudio_;
  che::LocalVideoStats localVideo_;
  che::RemoteVideoStats remoteVideo_;
  // Per-interval packet counts.
  uint16_t audioVoicedSent_ = 0, audioSilentSent_ = 0, audioRecv_ = 0, audioSendFailed_ = 0, audioRecvFailed_ = 0;
  uint32_t videoSent_ = 0, videoRecv_ = 0, videoSendFailed_ = 0, videoRecvFailed_ = 0;
  uint8_t lastAudioCodec_ = 0;
  uint8_t lastVideoDescriptor4_ = 0;
  uint8_t lastVideoBit2_ = 0;
  ChatEngineEventData lastEvents_;
  uint64_t startSteady_ = 0;
  uint64_t lastTick_ = 0;
  uint64_t lastSummary_ = 0;
  uint64_t lastReport_ = 0;
  std::unique_ptr<ISystemMonitor> monitor_;
  std::mutex errorsLock_;
  std::deque<int> errors_;  // newest last; at most kKeptErrors
};

}  // namespace rtc
}  // namespace tavix
