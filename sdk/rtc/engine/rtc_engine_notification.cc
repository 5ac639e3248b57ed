/*
 * Turns what happens in the engine and in the current call into callbacks on the application's
 * event handler, which are forwarded through handler_. The call context arrives in
 * onTaskContextCreated, which stores it in callContext_ and connects the signals kept for the
 * context's life; onStartCall adds the signals of one call, and onEndCall or
 * onTaskContextDestroyed removes them. joinState_ decides whether a join is reported as a first
 * join or a rejoin. Error and warning codes are also recorded in the call's statistics on the
 * engine thread, so setEngineThread has to supply that thread and a way to post to it before codes
 * are raised elsewhere.
 */
#include "sdk/rtc/engine/rtc_engine_notification.h"

#include <climits>
#include <cstdint>

#include "sdk/commons/log.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/protocol/commands.h"
#include "sdk/protocol/report_messages.h"
#include "sdk/rtc/call_base/signal_collection.h"
#include "sdk/rtc/call_base/signal_data.h"
#include "sdk/rtc/engine/call_context_interface.h"
#include "sdk/rtc/engine/call_parameters.h"
#include "sdk/rtc/engine/rtc_event_handler.h"

namespace tavix {
namespace rtc {

using commons::LOG_FILTER_DEBUG;
using commons::LOG_FILTER_INFO;

namespace {

// Channel-key errors: "channel key expired", and 110 treated alike.
bool isKeyError(int code) { return code == 109 || code == 110; }

}  // namespace

// A null handler leaves handler_ empty. The forwarding methods test for that, so join state and
// code caching still work without an application handler.
RtcEngineNotification::RtcEngineNotification(IRtcEngineEventHandler* handler, bool extended) {
  if (handler != nullptr) handler_.reset(new AsyncRtcEventHandler(handler, extended));
}

// disconnect_all drops the signal connections still held, so a signal that outlives this object
// has no slot here left to call.
RtcEngineNotification::~RtcEngineNotification() {
  handler_.reset();
  disconnect_all();
}

// The id and the poster change together under engineLock_, so cacheCode never pairs a new poster
// with an old thread id.
void RtcEngineNotification::setEngineThread(std::thread::id thread, EnginePoster post) {
  std::lock_guard<std::mutex> guard(engineLock_);
  engineThread_ = thread;
  postToEngine_ = std::move(post);
}

// With the poster empty, cacheCode stops posting and records on the calling thread. Since
// cacheCode posts while holding the same lock, no call to the old poster is still running once
// this returns.
void RtcEngineNotification::clearEngineThread() {
  std::lock_guard<std::mutex> guard(engineLock_);
  engineThread_ = std::thread::id();
  postToEngine_ = nullptr;
}

// The poster is called with engineLock_ held, so it must not call back into setEngineThread or
// clearEngineThread. The posted task holds a plain this, so the object has to outlive the tasks it
// has queued.
void RtcEngineNotification::cacheCode(int code, bool onlyWithLink) {
  {
    std::lock_guard<std::mutex> guard(engineLock_);
    if (postToEngine_ && std::this_thread::get_id() != engineThread_) {
      // The engine thread frees and replaces the call's statistics (and its
      // call manager) at every leave and join: only there may they be read.
      // A code it does not take is not kept; the application still hears it.
      postToEngine_([this, code, onlyWithLink] { cacheCodeHere(code, onlyWithLink); });
      return;
    }
  }
  // Reached on the engine thread itself, or when no poster is set; the inner scope has already
  // released the lock.
  cacheCodeHere(code, onlyWithLink);
}

// The call is looked up when this runs, not when the code was raised, so a posted code goes to
// whichever call is current by then, or nowhere if the context has gone.
void RtcEngineNotification::cacheCodeHere(int code, bool onlyWithLink) {
  ICallContext* call = callContext_.load();
  // Errors pass onlyWithLink as true and are dropped while the link is down; warnings pass false
  // and are kept either way.
  if (call == nullptr || (onlyWithLink && !call->isLinkUp())) return;
  if (ICallStat* stat = call->getCallStat()) stat->cacheError(code);
}

// The handler object is stopped but not released, so null tests on handler_ still pass afterwards
// and later events are still handed to it.
void RtcEngineNotification::stopAsyncHandler(bool wait) {
  if (handler_) handler_->stop(wait);
}

// Without a handler the result is false and data is left untouched.
bool RtcEngineNotification::getQueuePerfCounters(commons::perf_counter_data& data) const {
  return handler_ ? handler_->getQueuePerfCounters(data) : false;
}

IRtcEngineEventHandler* RtcEngineNotification::getEventHandler() const {
  return handler_ ? handler_->handler() : nullptr;
}

bool RtcEngineNotification::isExHandler() const { return handler_ ? handler_->isExHandler() : false; }

// Contexts with another id are ignored. The pointer is stored before the signals are connected, so
// a slot that fires at once already finds its call. These three signals stay connected between
// calls, unlike those of onStartCall.
void RtcEngineNotification::onTaskContextCreated(ITaskContext* context) {
  if (context == nullptr || context->getTaskContextId() != kCallTaskContextId) return;
  auto* call = dynamic_cast<ICallContext*>(context);
  if (call == nullptr) return;
  callContext_.store(call);
  SignalCollection& s = call->signals();
  s.signalStrength.connect(this, &RtcEngineNotification::onSignalStrenth);
  s.vocsEvent.connect(this, &RtcEngineNotification::onVocsEvent);
  s.vosEvent.connect(this, &RtcEngineNotification::onVosEvent);
}

// Acts only when the context being destroyed is the stored call; the end of any other context
// leaves callContext_ and its signals alone.
void RtcEngineNotification::onTaskContextDestroyed(ITaskContext* context) {
  ICallContext* call = callContext_.load();
  if (context == nullptr || call == nullptr || static_cast<ITaskContext*>(call) != context) return;
  // The object still lives here: leave its signals now rather than rely on
  // their destruction.
  disconnectContextSignals(call->signals());
  // Covers a context destroyed without a preceding onEndCall.
  disconnectCallSignals(call->signals());
  // From here on the methods take their no-call paths: onJoinedChannel would report an empty
  // channel and uid 0, and onPeerOffline reports nothing.
  callContext_.store(nullptr);
}

void RtcEngineNotification::disconnectContextSignals(SignalCollection& s) {
  s.signalStrength.disconnect(this);
  s.vocsEvent.disconnect(this);
  s.vosEvent.disconnect(this);
}

// A signal connected here needs its counterpart in disconnectCallSignals, or its slot stays
// attached after the call ends.
void RtcEngineNotification::onStartCall(ICallContext* call) {
  if (call == nullptr) return;
  SignalCollection& s = call->signals();
  // The lambda drops the second argument, which onAudioStat does not take. Passing this as the
  // owner lets disconnect(this) find the lambda later.
  s.audioStat.connect(this, [this](const protocol::PAudioReport_v4& report,
                                   const signal::AudioReportData2&) { onAudioStat(report); });
  s.videoStat.connect(this, &RtcEngineNotification::onVideoStats);
  // Audio and video share onListenerStat; the bool given by each lambda tells them apart.
  s.audioListenerStat.connect(this, [this](unsigned int uid,
                                           const protocol::simple_receive_stat_data& stat) {
    onListenerStat(true, uid, stat);
  });
  s.videoListenerStat.connect(this, [this](unsigned int uid,
                                           const protocol::simple_receive_stat_data& stat) {
    onListenerStat(false, uid, stat);
  });
  s.firstVideoFrame.connect(this, &RtcEngineNotification::onFirstVideoFrame);
  s.peerJoined.connect(this, &RtcEngineNotification::onPeerJoined);
  s.peerOffline.connect(this, &RtcEngineNotification::onPeerOffline);
  s.peerMuteAudio.connect(this, &RtcEngineNotification::onPeerMuteAudio);
  s.peerMuteVideo.connect(this, &RtcEngineNotification::onPeerMuteVideo);
  s.peerEnableVideo.connect(this, &RtcEngineNotification::onPeerEnableVideo);
  s.streamMessageError.connect(this, &RtcEngineNotification::onStreamMessageError);
}

// Only the per-call signals go. callContext_, joinState_ and the three context signals stay as
// they are.
void RtcEngineNotification::onEndCall(ICallContext* call) {
  if (call != nullptr) disconnectCallSignals(call->signals());
}

void RtcEngineNotification::disconnectCallSignals(SignalCollection& s) {
  s.audioStat.disconnect(this);
  s.videoStat.disconnect(this);
  s.audioListenerStat.disconnect(this);
  s.videoListenerStat.disconnect(this);
  s.firstVideoFrame.disconnect(this);
  s.peerJoined.disconnect(this);
  s.peerOffline.disconnect(this);
  s.peerMuteAudio.disconnect(this);
  s.peerMuteVideo.disconnect(this);
  s.peerEnableVideo.disconnect(this);
  s.streamMessageError.disconnect(this);
}

// If the state stayed at JOINED, the next onJoinedChannel would return at its first check and the
// application would not hear of that join.
void RtcEngineNotification::onStopEchoTest() { joinState_.store(JOIN_STATE_NONE); }

// NONE moves to JOINED and reports a first join; INTERRUPTED moves to REJOINED and reports a
// rejoin; a repeat in either joined state is ignored. The state advances even when there is no
// handler.
void RtcEngineNotification::onJoinedChannel() {
  int state = joinState_.load();
  if (state == JOIN_STATE_JOINED || state == JOIN_STATE_REJOINED) return;
  if (state == JOIN_STATE_NONE) {
    state = JOIN_STATE_JOINED;
  } else if (state == JOIN_STATE_INTERRUPTED) {
    state = JOIN_STATE_REJOINED;
  }
  joinState_.store(state);
  if (!handler_) return;

  // Static, so the reference below has a lasting empty string to bind to when there is no call.
  static const std::string kNoChannel;
  ICallContext* call = callContext_.load();
  const std::string& channel = call != nullptr ? call->channelName() : kNoChannel;
  const uint32_t uid = call != nullptr ? call->localUid() : 0;
  const uint32_t now = static_cast<uint32_t>(commons::steady_now_ms());
  // With both times as 32-bit milliseconds of one clock, the unsigned difference stays right
  // across a wrap: a start at 4294967290 and a now of 10 give 16.
  const int elapsed =
      call != nullptr ? static_cast<int>(now - call->joinStartTime()) : 0;
  if (state == JOIN_STATE_JOINED) {
    commons::log(LOG_FILTER_INFO, "join channel success: cname '%s' uid %u elapsed %d",
                 channel.c_str(), uid, elapsed);
    handler_->onJoinChannelSuccess(channel.c_str(), uid, elapsed);
  } else if (state == JOIN_STATE_REJOINED) {
    commons::log(LOG_FILTER_INFO, "rejoin channel success: cname '%s' uid %u", channel.c_str(), uid);
    handler_->onRejoinChannelSuccess(channel.c_str(), uid, elapsed);
  }
}

void RtcEngineNotification::onLeaveChannel(const RtcStats& stats) {
  // Reset even without a handler, so the next join counts as a first one.
  joinState_.store(JOIN_STATE_NONE);
  if (handler_) handler_->onLeaveChannel(stats);
}

void RtcEngineNotification::onRtcStats(const RtcStats& stats) {
  if (handler_) handler_->onRtcStats(stats);
}

// The state is set whatever it was before, so the next onJoinedChannel reports a rejoin unless a
// leave or the end of an echo test resets it first.
void RtcEngineNotification::onConnectionInterrupted() {
  joinState_.store(JOIN_STATE_INTERRUPTED);
  if (handler_) handler_->onConnectionInterrupted();
}

// joinState_ is left alone, so a connection that returns after an interruption is still reported
// as a rejoin.
void RtcEngineNotification::onConnectionLost() {
  if (handler_) handler_->onConnectionLost();
}

// The application hears the error first and the key request second. Code 109 on a call not yet in
// CHANNEL_KEY_REQUESTED gives onError and then onRequestChannelKey; code 101, or 109 without a
// call, gives onError alone.
void RtcEngineNotification::onError(int code, const char* text) {
  cacheCode(code, true);
  ICallContext* call = callContext_.load();
  if (!handler_) return;
  handler_->onError(code, text);
  if (isKeyError(code) && call != nullptr && call->keyState() != CHANNEL_KEY_REQUESTED) {
    handler_->onRequestChannelKey();
  }
}

void RtcEngineNotification::onWarning(int code, const char* text) {
  cacheCode(code, false);
  if (handler_) handler_->onWarning(code, text);
}

void RtcEngineNotification::onEvent(RTC_EVENT id, const char* text) {
  (void)text;
  if (!handler_) return;
  switch (id) {
    case RTC_EVENT_MEDIA_ENGINE_LOAD_SUCCESS:
      handler_->onMediaEngineLoadSuccess();
      break;
    case RTC_EVENT_CAMERA_READY:
      handler_->onCameraReady();
      break;
    case RTC_EVENT_MEDIA_ENGINE_START_CALL_SUCCESS:
      handler_->onMediaEngineStartCallSuccess();
      break;
    case RTC_EVENT_VIDEO_STOPPED:
      handler_->onVideoStopped();
      break;
    // Other events have no callback here and are dropped silently.
    default:
      break;
  }
}

void RtcEngineNotification::onApiCallExecuted(const std::string& name, int result) {
  // The suppression flag mutes the log line as well as the callback.
  if (!handler_ || apiReportSuppressed_.load()) return;
  // Results are reported as non-negative: -2 and 2 both become 2. INT_MIN is handled apart because
  // negating it overflows an int; it becomes INT_MAX.
  const int value = result == INT_MIN ? INT_MAX : (result < 0 ? -result : result);
  commons::log(LOG_FILTER_DEBUG, "api call executed: %s err %d", name.c_str(), value);
  handler_->onApiCallExecuted(name.c_str(), value);
}

void RtcEngineNotification::onSignalStrenth(int quality) {
  if (handler_) handler_->onLastmileQuality(quality);
}

// Codes 101, 102, 109 and 110 are raised as errors, other non-zero codes as warnings, and 0 is
// ignored. Going through onError is what can lead to a key request.
void RtcEngineNotification::onVocsEvent(const signal::VocsEventData& data) {
  const int code = static_cast<int>(data.code);
  if (code == 0) return;
  if (code == 101 || code == 102 || isKeyError(code)) {
    onError(code, nullptr);
  } else {
    onWarning(code, nullptr);
  }
}

// Only 109 is an error here. Code 110 goes out as a warning, so unlike in onVocsEvent it asks for
// no new key.
void RtcEngineNotification::onVosEvent(const signal::VosEventData& data) {
  const int code = static_cast<int>(data.code);
  if (code == 0) return;
  if (code == 109) {
    onError(code, nullptr);
  } else {
    onWarning(code, nullptr);
  }
}

// The upper bounds are inclusive and a lower result is better: 10 gives 2, 11 gives 3, 50 gives 4
// and 51 gives 5.
int RtcEngineNotification::qualityFromLoss(unsigned int lost) {
  if (lost == 0) return 1;
  if (lost <= 10) return 2;
  if (lost <= 30) return 3;
  if (lost <= 50) return 4;
  return 5;
}

void RtcEngineNotification::onAudioStat(const protocol::PAudioReport_v4& report) {
  if (!handler_) return;
  ICallContext* call = callContext_.load();
  // Without a call the indication counts as enabled, the opposite of the default in
  // onListenerStat.
  const bool enabled = call != nullptr ? call->parameters().misc.audioQualityIndication.value() : true;
  if (!enabled) return;
  // Network and buffer delay are added and kept in 16 bits: 60 and 80 report 140.
  const auto delay = static_cast<unsigned short>(report.networkDelay + report.bufferDelay);
  handler_->onAudioQuality(report.peerUid, qualityFromLoss(report.lost), delay, report.lost);
}

void RtcEngineNotification::onListenerStat(bool audio, unsigned int uid,
                                           const protocol::simple_receive_stat_data& stat) {
  if (!handler_) return;
  ICallContext* call = callContext_.load();
  // Off unless a call exists and its parameters turn it on.
  const bool enabled =
      call != nullptr ? call->parameters().misc.transportQualityIndication.value() : false;
  if (!enabled) return;
  // The jitter's p95 value is added to the delay, so 40 and 120 report 160.
  const auto delay = static_cast<unsigned short>(stat.jitter.p95 + stat.delay);
  const unsigned short lost = stat.loss.lossLate800;
  if (audio) {
    handler_->onAudioTransportQuality(uid, stat.bitrate, delay, lost);
  } else {
    handler_->onVideoTransportQuality(uid, stat.bitrate, delay, lost);
  }
}

// One local callback comes first, even when there are no remotes, followed by one callback per
// remote in list order.
void RtcEngineNotification::onVideoStats(const protocol::PVideoStats& stats) {
  if (!handler_) return;
  LocalVideoStats local;
  local.sentBitrate = static_cast<int>(stats.local.sentBitrate);
  local.sentFrameRate = static_cast<int>(stats.local.sentFrameRate);
  handler_->onLocalVideoStats(local);
  for (const auto& r : stats.remotes) {
    RemoteVideoStats remote;
    remote.uid = r.uid;
    remote.delay = static_cast<int>(r.delay);
    remote.width = r.extra.width;
    remote.height = r.extra.height;
    remote.receivedBitrate = static_cast<int>(r.receivedBitrate);
    remote.receivedFrameRate = static_cast<int>(r.receivedFrameRate);
    remote.rxStreamType = r.extra.rxStreamType;
    handler_->onRemoteVideoStats(remote);
  }
}

// The log line is written even without a handler. The local callback carries no uid, so for a
// local frame the uid appears only in the log.
void RtcEngineNotification::onFirstVideoFrame(bool local, unsigned int uid, int width, int height,
                                              int elapsed) {
  if (local) {
    commons::log(LOG_FILTER_INFO, "onFirstVideoFrame local %u resolution %d * %d, elapsed %d", uid,
                 width, height, elapsed);
    if (handler_) handler_->onFirstLocalVideoFrame(width, height, elapsed);
  } else {
    commons::log(LOG_FILTER_INFO, "onFirstVideoFrame remote %u resolution %d * %d, elapsed %d", uid,
                 width, height, elapsed);
    if (handler_) handler_->onFirstRemoteVideoFrame(uid, width, height, elapsed);
  }
}

void RtcEngineNotification::onPeerJoined(unsigned int uid, int elapsed) {
  if (handler_) handler_->onUserJoined(uid, elapsed);
}

// Unlike the other peer events, this needs a call whose link is up; a peer going offline while the
// link is down is not reported.
void RtcEngineNotification::onPeerOffline(unsigned int uid, int reason) {
  ICallContext* call = callContext_.load();
  if (!handler_ || call == nullptr || !call->isLinkUp()) return;
  handler_->onUserOffline(uid, static_cast<USER_OFFLINE_REASON_TYPE>(reason));
}

void RtcEngineNotification::onPeerMuteAudio(unsigned int uid, bool muted) {
  if (handler_) handler_->onUserMuteAudio(uid, muted);
}

void RtcEngineNotification::onPeerMuteVideo(unsigned int uid, bool muted) {
  if (handler_) handler_->onUserMuteVideo(uid, muted);
}

void RtcEngineNotification::onPeerEnableVideo(unsigned int uid, bool enabled) {
  if (handler_) handler_->onUserEnableVideo(uid, enabled);
}

void RtcEngineNotification::onStreamMessageError(const signal::DataStreamEventData& data) {
  if (handler_) {
    handler_->onStreamMessageError(data.uid, data.streamId, data.error, data.missed, data.cached);
  }
}

void RtcEngineNotification::onNetworkStat(unsigned int uid, int txQuality, int rxQuality) {
  if (handler_) handler_->onNetworkQuality(uid, txQuality, rxQuality);
}

void RtcEngineNotification::onStreamMessage(unsigned int uid, unsigned short streamId,
                                            const char* data, size_t length) {
  if (handler_) handler_->onStreamMessage(uid, streamId, data, length);
}

void RtcEngineNotification::onRefreshRecordingServiceStatus(int status) {
  if (handler_) handler_->onRefreshRecordingServiceStatus(status);
}

void RtcEngineNotification::onFirstRemoteAudioFrame(unsigned int uid, int elapsed) {
  if (handler_) handler_->onFirstRemoteAudioFrame(uid, elapsed);
}

void RtcEngineNotification::onFirstLocalAudioFrame(int elapsed) {
  if (handler_) handler_->onFirstLocalAudioFrame(elapsed);
}

// Logged before the handler test, so the first decoded frame leaves a trace even when no
// application handler exists.
void RtcEngineNotification::onFirstFrameDecoded(unsigned int uid, int width, int height,
                                                int elapsed) {
  commons::log(LOG_FILTER_INFO, "onRemoteFirstFrameDecoded user %u resolution %d * %d, elapsed %d",
               uid, width, height, elapsed);
  if (handler_) handler_->onFirstRemoteVideoDecoded(uid, width, height, elapsed);
}

void RtcEngineNotification::onVideoSizeChanged(unsigned int uid, int width, int height,
                                               int rotation) {
  if (handler_) handler_->onVideoSizeChanged(uid, width, height, rotation);
}

// count is signed here but handed on unsigned: -1 is passed as 0, where a plain conversion would
// give 4294967295 and claim that many entries in speakers.
void RtcEngineNotification::onAudioVolumeIndication(const AudioVolumeInfo* speakers, int count,
                                                    int totalVolume) {
  if (!handler_) return;
  // A negative count names no speaker.
  handler_->onAudioVolumeIndication(speakers, count > 0 ? static_cast<unsigned int>(count) : 0,
                                    totalVolume);
}

void RtcEngineNotification::onChatEngineEvent(int code) {
  if (handler_) handler_->onMediaEngineEvent(code);
}

void RtcEngineNotification::onAudioDeviceStateChange(const char* deviceId, int deviceType,
                                                     int state) {
  if (handler_) handler_->onAudioDeviceStateChanged(deviceId, deviceType, state);
}

void RtcEngineNotification::onVideoDeviceStateChange(const char* deviceId, int deviceType,
                                                     int state) {
  if (handler_) handler_->onVideoDeviceStateChanged(deviceId, deviceType, state);
}

}  // namespace rtc
}  // namespace tavix
