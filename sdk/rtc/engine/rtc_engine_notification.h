// The one way the engine core tells the application anything. Components
// call its operations (or reach them through the call context's signals, to
// which it connects); it keeps the call's join state, caches error and
// warning codes in the call statistics, asks for a new channel key on key
// errors, maps lookup and media-server codes to errors and warnings, derives
// audio quality from loss, gates the quality callbacks by two call
// parameters, and hands every callback to the adapter, which delivers it on
// "RtcEngineNotificationThread".
//
// Threads: the engine thread, except onError (also from the receive threads
// of packet decryption), onWarning (media threads without a worker queue)
// and onAudioVolumeIndication, onChatEngineEvent, onAudioDeviceStateChange
// and onVideoDeviceStateChange (media callback threads). Those only read
// atomics and forward to the adapter, whose queue has its own lock; the code
// an error or warning leaves in the call statistics is handed to the engine
// thread, which makes and frees the statistics with each call.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sdk/commons/task_queue.h"
#include "sdk/rtc/engine/api/rtc_engine_event_handler.h"
#include "sdk/sigslot/sigslot.h"

namespace tavix {
namespace rtc {

class AsyncRtcEventHandler;
class ICallContext;
class ITaskContext;
struct SignalCollection;

namespace protocol {
class PAudioReport_v4;
struct simple_receive_stat_data;
struct PVideoStats;
}  // namespace protocol

namespace signal {
struct VocsEventData;
struct VosEventData;
struct DataStreamEventData;
struct AudioReportData2;
}  // namespace signal

class RtcEngineNotification : public sigslot::has_slots<> {
 public:
  // Join states.
  enum JoinState : int {
    JOIN_STATE_NONE = 0,
    JOIN_STATE_JOINED = 1,
    JOIN_STATE_REJOINED = 2,
    JOIN_STATE_INTERRUPTED = 3,
  };

  // A non-null handler starts "RtcEngineNotificationThread"; without one
  // every event is dropped.
  RtcEngineNotification(IRtcEngineEventHandler* handler, bool extended);
  // Stops the thread without waiting (queued events are dropped).
  virtual ~RtcEngineNotification();
  RtcEngineNotification(const RtcEngineNotification&) = delete;
  RtcEngineNotification& operator=(const RtcEngineNotification&) = delete;

  // Queues a task for the engine thread; false when it was not taken.
  using EnginePoster = std::function<bool(std::function<void()>&&)>;
  // The engine thread and the way to it, set while that thread runs. Until
  // then (and after clearEngineThread) codes are cached on the caller's
  // thread, as nothing else touches the call then.
  void setEngineThread(std::thread::id thread, EnginePoster post);
  // Once this returns nothing more is posted.
  void clearEngineThread();

  // Reports |result| as its absolute value; nothing while the switch is on.
  virtual void onApiCallExecuted(const std::string& name, int result);
  virtual void onFirstRemoteAudioFrame(unsigned int uid, int elapsed);

  void stopAsyncHandler(bool wait);
  bool getQueuePerfCounters(commons::perf_counter_data& data) const;
  // The application's own handler (for the two calls that travel without a
  // record), or null.
  IRtcEngineEventHandler* getEventHandler() const;
  bool isExHandler() const;

  // The switch that silences onApiCallExecuted; the parameter store sets it
  // to each write's quiet flag for the length of the write.
  bool apiReportSuppressed() const { return apiReportSuppressed_.load(); }
  void setApiReportSuppressed(bool suppressed) { apiReportSuppressed_.store(suppressed); }
  int joinState() const { return joinState_.load(); }
  ICallContext* callContext() const { return callContext_.load(); }

  // Task contexts and calls.
  void onTaskContextCreated(ITaskContext* context);
  void onTaskContextDestroyed(ITaskContext* context);
  void onStartCall(ICallContext* call);
  void onEndCall(ICallContext* call);
  void onStopEchoTest();

  void onJoinedChannel();
  void onLeaveChannel(const RtcStats& stats);
  void onRtcStats(const RtcStats& stats);
  void onConnectionInterrupted();
  void onConnectionLost();
  void onError(int code, const char* text);
  void onWarning(int code, const char* text);
  void onEvent(RTC_EVENT id, const char* text);
  void onSignalStrenth(int quality);
  void onVocsEvent(const signal::VocsEventData& data);
  void onVosEvent(const signal::VosEventData& data);
  void onAudioStat(const protocol::PAudioReport_v4& report);
  void onListenerStat(bool audio, unsigned int uid, const protocol::simple_receive_stat_data& stat);
  void onVideoStats(const protocol::PVideoStats& stats);
  void onFirstVideoFrame(bool local, unsigned int uid, int width, int height, int elapsed);
  void onPeerJoined(unsigned int uid, int elapsed);
  void onPeerOffline(unsigned int uid, int reason);
  void onPeerMuteAudio(unsigned int uid, bool muted);
  void onPeerMuteVideo(unsigned int uid, bool muted);
  void onPeerEnableVideo(unsigned int uid, bool enabled);
  void onStreamMessageError(const signal::DataStreamEventData& data);
  void onNetworkStat(unsigned int uid, int txQuality, int rxQuality);
  void onStreamMessage(unsigned int uid, unsigned short streamId, const char* data, size_t length);
  void onRefreshRecordingServiceStatus(int status);
  void onFirstLocalAudioFrame(int elapsed);
  void onFirstFrameDecoded(unsigned int uid, int width, int height, int elapsed);
  void onVideoSizeChanged(unsigned int uid, int width, int height, int rotation);
  void onAudioVolumeIndication(const AudioVolumeInfo* speakers, int count, int totalVolume);
  void onChatEngineEvent(int code);
  void onAudioDeviceStateChange(const char* deviceId, int deviceType, int state);
  void onVideoDeviceStateChange(const char* deviceId, int deviceType, int state);

  // Audio quality from a report's loss: 1 for none, then 2, 3, 4 and 5 above
  // 10, 30 and 50.
  static int qualityFromLoss(unsigned int lost);

 private:
  void disconnectCallSignals(SignalCollection& signals);
  void disconnectContextSignals(SignalCollection& signals);
  // Keeps |code| in the current call's statistics (for an error only while
  // the link is up), on the engine thread.
  void cacheCode(int code, bool onlyWithLink);
  void cacheCodeHere(int code, bool onlyWithLink);

  std::unique_ptr<AsyncRtcEventHandler> handler_;
  std::atomic<int> joinState_{JOIN_STATE_NONE};
  std::atomic<bool> apiReportSuppressed_{false};
  std::atomic<ICallContext*> callContext_{nullptr};
  std::mutex engineLock_;
  std::thread::id engineThread_;
  EnginePoster postToEngine_;
};

}  // namespace rtc
}  // namespace tavix
