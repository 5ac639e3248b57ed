// What the call layer uses of the engine: identity, timers, the network
// monitor's type, the data-stream table, the cache document's session ids,
// the event loop's traffic counters, the application's packet observer and
// event handler, the media-engine parameters and the notifier. The engine
// implements it for its call context; tests implement it with simulated
// timers and recorded notices.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sdk/commons/io_engine.h"
#include "sdk/rtc/call_base/signal_collection.h"
#include "sdk/rtc/engine/api/rtc_engine.h"
#include "sdk/rtc/engine/api/rtc_engine_event_handler.h"
#include "sdk/rtc/engine/data_stream_manager.h"

namespace tavix {
namespace rtc {

class CallContext;
class IRtcParameter;

// The notices that reach the application through the engine's notifier.
class ICallNotifier {
 public:
  virtual ~ICallNotifier() = default;
  virtual void onError(int code) = 0;
  virtual void onWarning(int code) = 0;
  virtual void onApiCallExecuted(const char* name, int result) = 0;
  // Sets the flag that silences onApiCallExecuted; returns the previous one.
  virtual bool suppressApiCallReports(bool suppress) = 0;
  virtual void onStartCall(CallContext* call) = 0;
  virtual void onEndCall(CallContext* call) = 0;
  virtual void onStopEchoTest() = 0;
  virtual int onJoinedChannel() = 0;
  virtual void onConnectionLost() = 0;
  virtual void onConnectionInterrupted() = 0;
  virtual void onRtcStats(const RtcStats& stats) = 0;
  virtual void onLeaveChannel(const RtcStats& stats) = 0;
  virtual void onStreamMessage(uint32_t uid, uint16_t streamId, const char* data, size_t length) = 0;
  // A remote user's first audio of the call, |elapsed| ms after the join.
  virtual void onFirstRemoteAudioFrame(uint32_t uid, int elapsed) {
    (void)uid;
    (void)elapsed;
  }
  // The extended handler's onCustomizedSei; false when the application's
  // handler is not an extended one.
  virtual bool onCustomizedSei(const void** data, int* length) = 0;

  // The media-engine bridge's notices (engine thread).
  // A media engine event: 1002, 1005, 1006, 1007 are the engine's own
  // events; other codes are the media engine's.
  virtual void onMediaEvent(int code) { (void)code; }
  virtual void onFirstLocalAudioFrame(int elapsed) { (void)elapsed; }
  // |speakers| holds (uid, volume) pairs.
  virtual void onAudioVolumeIndication(const std::vector<std::pair<uint32_t, uint32_t>>& speakers,
                                       int totalVolume) {
    (void)speakers;
    (void)totalVolume;
  }
  virtual void onAudioDeviceStateChange(const std::string& id, int type, int state) {
    (void)id, (void)type, (void)state;
  }
  // A remote user's first video frame decoded, |elapsed| ms after the join.
  virtual void onFirstRemoteVideoDecoded(uint32_t uid, int width, int height, int elapsed) {
    (void)uid, (void)width, (void)height, (void)elapsed;
  }
  virtual void onVideoSizeChanged(uint32_t uid, int width, int height, int rotation) {
    (void)uid, (void)width, (void)height, (void)rotation;
  }
};

class ICallHost {
 public:
  virtual ~ICallHost() = default;

  virtual const std::string& appId() const = 0;
  // Calls |fn| on the engine thread every |ms| until destroyed; may be
  // destroyed from inside |fn|.
  virtual std::unique_ptr<commons::timer_base> createTimer(std::function<void()> fn, uint64_t ms) = 0;
  // Blocks the engine thread (the pauses of a leave).
  virtual void sleepMs(unsigned ms) = 0;
  virtual bool hasNetworkEngine() const = 0;
  // The event loop whose traffic counters the call statistics read; may be null.
  virtual commons::io_engine_base* ioEngine() = 0;
  // The report service's running count of report bytes.
  virtual uint32_t reportBytes() const = 0;
  virtual int networkType() const = 0;
  // Queues |task| for the engine thread from any thread; false when it
  // cannot (a host without a loop of its own to wake).
  virtual bool postToEngineThread(std::function<void()> task) {
    (void)task;
    return false;
  }
  // The network monitor's change signal (IPv6-only changed, previous type, new type).
  virtual call_signal<bool, int, int>& networkChangeSignal() = 0;
  virtual IPacketObserver* packetObserver() const = 0;

  // The engine's data-stream table and its lock.
  virtual std::mutex& dataStreamLock() = 0;
  virtual std::vector<DataStreamEntry>& dataStreams() = 0;
  virtual void resetDataStreamCounter() = 0;

  // The cache document's session bookkeeping; flush writes the cache file.
  virtual std::string lastSid() const = 0;
  virtual std::string failedSid() const = 0;
  virtual void setLastSid(const std::string& sid) = 0;
  virtual void setFailedSid(const std::string& sid) = 0;
  virtual void flushCache() = 0;

  // A quiet write of a "che." key through the parameter store.
  virtual int setMediaParameter(const char* key, bool value) = 0;
  // Applies a JSON object text as setParameters does; the result tells
  // whether it was applied.
  virtual bool applyParameters(const std::string& json) = 0;
  // The same for a text that came from a media server: the store's network
  // form, which refuses the keys that must not be set from outside. Hosts
  // without that form apply nothing.
  virtual bool applyNetworkParameters(const std::string& json) {
    (void)json;
    return false;
  }
  // Adds (|add|) or takes back the handler of the "che." keys that no key
  // object of the store answers (the media engine's device lists, counts and
  // names); false when the host has no parameter store.
  virtual bool setMediaParameterHandler(IRtcParameter* handler, bool add) {
    (void)handler;
    (void)add;
    return false;
  }
  // Log file and filter of the engine core's log.
  virtual void setLogFile(const std::string& path, unsigned long maxSize) = 0;
  virtual void setLogFilter(unsigned bits) = 0;

  virtual ICallNotifier& notifier() = 0;
};

}  // namespace rtc
}  // namespace tavix
