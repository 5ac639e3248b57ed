// The handler adapters between the notifier and the application's handler.
//
// StreamRtcEventHandler packs every callback into its event record and hands
// it to onEvent; its own onEvent decodes a record back into the application
// handler's callback (after offering it to an extended handler's onEvent).
// AsyncRtcEventHandler puts a queue and a thread of its own between the two
// halves: records are built on the reporting thread and the application's
// callbacks all run on "RtcEngineNotificationThread", one at a time, in the
// order the records reached the queue. The queue has no bound: no event is
// ever dropped while the thread runs.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/commons/packer.h"
#include "sdk/commons/task_queue.h"
#include "sdk/rtc/engine/api/rtc_engine_event_handler.h"

namespace tavix {
namespace rtc {

// Turns records back into the application handler's callbacks. It holds
// only the handler, so the notification thread can finish a delivery even
// when the adapter that queued it is gone.
class RtcEventDecoder {
 public:
  RtcEventDecoder(IRtcEngineEventHandler* handler, bool extended)
      : handler_(handler), extended_(extended) {}

  // See StreamRtcEventHandler::onEvent.
  bool decode(RTC_EVENT id, std::string* record) const;
  IRtcEngineEventHandler* handler() const { return handler_; }
  bool isExHandler() const { return extended_; }

 private:
  IRtcEngineEventHandlerEx* exHandler() const {
    return extended_ ? static_cast<IRtcEngineEventHandlerEx*>(handler_) : nullptr;
  }

  // One decoder per numbered record; each reads the record and calls the
  // handler's operation.
  bool sendError(std::string& record) const;
  bool sendWarning(std::string& record) const;
  bool sendTransportQuality(std::string& record) const;
  bool sendAudioQuality(std::string& record) const;
  bool sendMediaEngineEvent(std::string& record) const;
  bool sendAudioDeviceStateChanged(std::string& record) const;
  bool sendApiCallExecuted(std::string& record) const;
  bool sendVideoDeviceStateChanged(std::string& record) const;
  bool sendJoinChannel(std::string& record) const;
  bool sendLeaveChannel(std::string& record) const;
  bool sendNetworkQuality(std::string& record) const;
  bool sendPeerDropped(std::string& record) const;
  bool sendCallStats(std::string& record) const;
  bool sendPeerJoined(std::string& record) const;
  bool sendPeerMuteAudio(std::string& record) const;
  bool sendPeerMuteVideo(std::string& record) const;
  bool sendPeerEnableVideo(std::string& record) const;
  bool sendLastmileQuality(std::string& record) const;
  bool sendRecap(std::string& record) const;
  bool sendSpeakerVolume(std::string& record) const;
  bool sendRemoteFirstFrameDrawed(std::string& record) const;
  bool sendLocalVideoStat(std::string& record) const;
  bool sendRemoteVideoStat(std::string& record) const;
  bool sendLocalFirstFrameDrawed(std::string& record) const;
  bool sendRemoteFirstFrameDecoded(std::string& record) const;
  bool sendStreamMessage(std::string& record) const;
  bool sendRecordingStatus(std::string& record) const;
  bool sendStreamMessageError(std::string& record) const;
  bool sendVideoSizeChanged(std::string& record) const;
  bool sendLocalFirstAudioFrame(std::string& record) const;
  bool sendRemoteFirstAudioFrame(std::string& record) const;

  IRtcEngineEventHandler* handler_;  // not owned
  bool extended_;
};

class StreamRtcEventHandler : public IRtcEngineEventHandlerEx {
 public:
  StreamRtcEventHandler(IRtcEngineEventHandler* handler, bool extended)
      : decoder_(handler, extended) {}

  void onJoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) override;
  void onRejoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) override;
  void onWarning(int code, const char* text) override;
  void onError(int code, const char* text) override;
  void onAudioQuality(unsigned int uid, int quality, unsigned short delay,
                      unsigned short lost) override;
  void onAudioVolumeIndication(const AudioVolumeInfo* speakers, unsigned int speakerCount,
                               int totalVolume) override;
  void onLeaveChannel(const RtcStats& stats) override;
  void onRtcStats(const RtcStats& stats) override;
  void onAudioDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) override;
  void onVideoDeviceStateChanged(const char* deviceId, int deviceType, int deviceState) override;
  void onNetworkQuality(unsigned int uid, int txQuality, int rxQuality) override;
  void onLastmileQuality(int quality) override;
  void onFirstLocalVideoFrame(int width, int height, int elapsed) override;
  void onFirstRemoteVideoDecoded(unsigned int uid, int width, int height, int elapsed) override;
  void onVideoSizeChanged(unsigned int uid, int width, int height, int rotation) override;
  void onFirstRemoteVideoFrame(unsigned int uid, int width, int height, int elapsed) override;
  void onUserJoined(unsigned int uid, int elapsed) override;
  void onUserOffline(unsigned int uid, USER_OFFLINE_REASON_TYPE reason) override;
  void onUserMuteAudio(unsigned int uid, bool muted) override;
  void onUserMuteVideo(unsigned int uid, bool muted) override;
  void onUserEnableVideo(unsigned int uid, bool enabled) override;
  void onApiCallExecuted(const char* api, int error) override;
  void onLocalVideoStats(const LocalVideoStats& stats) override;
  void onRemoteVideoStats(const RemoteVideoStats& stats) override;
  void onCameraReady() override;
  void onVideoStopped() override;
  void onConnectionLost() override;
  void onConnectionInterrupted() override;
  void onRefreshRecordingServiceStatus(int status) override;
  void onStreamMessage(unsigned int uid, int streamId, const char* data, size_t length) override;
  void onStreamMessageError(unsigned int uid, int streamId, int code, int missed,
                            int cached) override;
  void onMediaEngineLoadSuccess() override;
  void onMediaEngineStartCallSuccess() override;
  void onRequestChannelKey() override;
  void onFirstLocalAudioFrame(int elapsed) override;
  void onFirstRemoteAudioFrame(unsigned int uid, int elapsed) override;

  void onAudioTransportQuality(unsigned int uid, unsigned int bitrate, unsigned short delay,
                               unsigned short lost) override;
  void onVideoTransportQuality(unsigned int uid, unsigned int bitrate, unsigned short delay,
                               unsigned short lost) override;
  void onRecap(const char* data, int length) override;
  // The decoding half: offers the record to an extended handler, then calls
  // the handler's callback. True for every number of the record table (also
  // when the event reaches nothing), false for any other number, without a
  // handler, and for a record too short for its type (dropped).
  bool onEvent(RTC_EVENT id, std::string* record) override;
  void onMediaEngineEvent(int code) override;

  // The application's handler and whether it is extended.
  IRtcEngineEventHandler* handler() const { return decoder_.handler(); }
  bool isExHandler() const { return decoder_.isExHandler(); }

  // Packs |record| and hands it to onEvent. A record the packer refuses (over
  // 65535 bytes) is dropped with an error line.
  template <typename Record>
  bool emitEvent(RTC_EVENT id, const Record& record) {
    commons::packer p;
    p << record;
    if (!p.seal()) return dropOversized(id);
    std::string bytes(p.buffer(), p.length());
    return onEvent(id, &bytes);
  }

 private:
  static bool dropOversized(RTC_EVENT id);

  RtcEventDecoder decoder_;
};

class AsyncRtcEventHandler : public StreamRtcEventHandler {
 public:
  // Starts "RtcEngineNotificationThread" at once.
  AsyncRtcEventHandler(IRtcEngineEventHandler* handler, bool extended);
  // stop(false), then frees the task.
  ~AsyncRtcEventHandler() override;

  // Queues the record's bytes (moved out of |record|) for the notification
  // thread; false once stopped.
  bool onEvent(RTC_EVENT id, std::string* record) override;
  // Drops every queued record and ends the thread: with |wait| it is joined
  // for up to 2 s (detached with the dead-lock warning when the running
  // callback does not end in time, or when called from a callback), else
  // detached at once. Records queued afterwards are dropped.
  void stop(bool wait);
  // The queue's counters; the delays and the count taken are reset. Always
  // true.
  bool getQueuePerfCounters(commons::perf_counter_data& data) const;

 private:
  struct Item {
    RTC_EVENT id;
    std::shared_ptr<std::string> record;
  };
  // Shared with the drain task, which may outlive the adapter by the
  // callback it is running when the adapter goes.
  struct Queue {
    explicit Queue(const RtcEventDecoder& d) : decoder(d) {}
    const RtcEventDecoder decoder;
    std::mutex lock;
    std::deque<Item> items;
    bool draining = false;
    bool stopped = false;
    commons::queue_perf_profiler<std::list<uint64_t>, std::mutex> profiler{&lock};
  };

  static void drain(const std::shared_ptr<Queue>& queue);

  std::shared_ptr<Queue> queue_;
  std::unique_ptr<commons::async_task> task_;
};

}  // namespace rtc
}  // namespace tavix
