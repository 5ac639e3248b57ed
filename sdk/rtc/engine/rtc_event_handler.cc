/*
 * Carries callbacks from the thread that reports them to a notification thread, as byte records.
 * StreamRtcEventHandler packs a callback's arguments under an event number and passes both to its
 * virtual onEvent; AsyncRtcEventHandler overrides that to queue them, and its worker runs drain,
 * which gives each item to an RtcEventDecoder. The decoder offers the raw record to an extended
 * handler first, then unpacks it and calls the application's matching method. The queue is held by
 * shared_ptr, so a running drain can outlast the adapter. A packer and its decoder must agree on
 * event number and record type.
 */
#include "sdk/rtc/engine/rtc_event_handler.h"

#include <vector>

#include "sdk/commons/log.h"
#include "sdk/rtc/engine/event_records.h"

namespace tavix {
namespace rtc {

namespace evt = protocol::evt;

namespace {

// Whole per cent, cut toward zero; what no 32-bit count can hold saturates.
uint32_t wholePercent(double v) {
  // Written as !(v > 0) rather than v <= 0 so that NaN gives 0 as well, like zero and negative
  // input.
  if (!(v > 0)) return 0;
  // The bound is tested before the cast, because converting a double that is out of range is
  // undefined. 12.9 gives 12 and 5000000000.0 gives 4294967295.
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

// Reads a record from offset 2 on. False when the bytes end before the
// record's fields do (a record an extended handler shortened).
template <typename Record>
bool readRecord(const std::string& bytes, Record& out) {
  // The first two bytes lie before the fields, so anything shorter cannot be positioned past them.
  if (bytes.size() < 2) return false;
  commons::unpacker up(bytes.data(), bytes.size());
  up.set_position(2);
  up >> out;
  // Checked once, after all fields have been read. On false |out| may be partly filled; the
  // decoders then return without calling the application.
  return up.ok();
}

// Undoes the null-to-empty step of the onError and onWarning packers. A null text comes back as
// null, but so does one that was empty when reported. The pointer is good only as long as |text|
// lives, which here means until the callback returns.
const char* textOrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// Shared by sendLeaveChannel and sendCallStats. The cpu figures were cut to whole per cent when
// packed, so a reported 37.8 reaches the application as 37.
RtcStats toRtcStats(const evt::PCallStats& r) {
  RtcStats s;
  s.duration = r.duration;
  s.txBytes = r.txBytes;
  s.rxBytes = r.rxBytes;
  s.txKBitrate = r.txKBitrate;
  s.rxKBitrate = r.rxKBitrate;
  s.txAudioKBitrate = r.txAudioKBitrate;
  s.rxAudioKBitrate = r.rxAudioKBitrate;
  s.txVideoKBitrate = r.txVideoKBitrate;
  s.rxVideoKBitrate = r.rxVideoKBitrate;
  s.users = r.users;
  s.cpuTotalUsage = r.cpuTotalUsage;
  s.cpuAppUsage = r.cpuAppUsage;
  return s;
}

// Audio and video reports travel under the same event number, so the |audio| flag is the one thing
// that tells them apart; sendTransportQuality chooses the callback by it.
evt::PTransportQuality transportQuality(bool audio, unsigned int uid, unsigned int bitrate,
                                        unsigned short delay, unsigned short lost) {
  evt::PTransportQuality r;
  r.audio = audio ? 1 : 0;
  r.uid = uid;
  r.bitrate = bitrate;
  r.delay = delay;
  r.lost = lost;
  return r;
}

}  // namespace

// ---- packing, on the reporting thread ----

bool StreamRtcEventHandler::dropOversized(RTC_EVENT id) {
  // The event is lost as a whole rather than sent with a cut record, and this log line is the
  // trace it leaves. The result is a constant false, for callers that report whether an event was
  // taken.
  commons::log(commons::LOG_FILTER_ERROR, "event %d dropped: its record passes 65535 bytes",
               static_cast<int>(id));
  return false;
}

void StreamRtcEventHandler::onJoinChannelSuccess(const char* channel, unsigned int uid, int elapsed) {
  // The trailing 1 is the record's firstJoin. A rejoin uses the same event number with 0 there,
  // and sendJoinChannel branches on it. A null channel is packed as an empty string, since the
  // record holds a string and not a pointer.
  emitEvent(RTC_EVENT_JOIN_CHANNEL, evt::PJoinChannel{channel ? channel : "", uid, elapsed, 1});
}

void StreamRtcEventHandler::onRejoinChannelSuccess(const char* channel, unsigned int uid,
                                                   int elapsed) {
  emitEvent(RTC_EVENT_JOIN_CHANNEL, evt::PJoinChannel{channel ? channel : "", uid, elapsed, 0});
}

void StreamRtcEventHandler::onWarning(int code, const char* text) {
  // Warnings share the PError record with errors; the event number keeps them apart.
  emitEvent(RTC_EVENT_WARNING, evt::PError{code, text ? text : ""});
}

void StreamRtcEventHandler::onError(int code, const char* text) {
  emitEvent(RTC_EVENT_ERROR, evt::PError{code, text ? text : ""});
}

void StreamRtcEventHandler::onAudioQuality(unsigned int uid, int quality, unsigned short delay,
                                           unsigned short lost) {
  emitEvent(RTC_EVENT_AUDIO_QUALITY, evt::PAudioQuality{uid, quality, delay, lost});
}

void StreamRtcEventHandler::onAudioVolumeIndication(const AudioVolumeInfo* speakers,
                                                    unsigned int speakerCount, int totalVolume) {
  // More speakers than a record can count: refused before any copy.
  if (speakers != nullptr && speakerCount > commons::packer::kMaxLength) {
    dropOversized(RTC_EVENT_AUDIO_VOLUME_INDICATION);
    return;
  }
  evt::PPeerVolume r;
  r.totalVolume = totalVolume;
  // With null |speakers| the count is ignored and the list stays empty, but the event still goes
  // out with its total volume.
  if (speakers != nullptr) {
    r.speakers.reserve(speakerCount);
    for (unsigned int i = 0; i < speakerCount; ++i) {
      r.speakers.push_back(evt::PVolumeInfo{speakers[i].uid, speakers[i].volume});
    }
  }
  emitEvent(RTC_EVENT_AUDIO_VOLUME_INDICATION, r);
}

void StreamRtcEventHandler::onLeaveChannel(const RtcStats& stats) {
  // Fills fewer fields than onRtcStats: the separate audio and video bitrates and the cpu figures
  // keep the record's initial values, although sendLeaveChannel unpacks the same record type.
  evt::PCallStats r;
  r.duration = stats.duration;
  r.txBytes = stats.txBytes;
  r.rxBytes = stats.rxBytes;
  r.txKBitrate = stats.txKBitrate;
  r.rxKBitrate = stats.rxKBitrate;
  r.users = stats.users;
  emitEvent(RTC_EVENT_LEAVE_CHANNEL, r);
}

void StreamRtcEventHandler::onRtcStats(const RtcStats& stats) {
  evt::PCallStats r;
  r.duration = stats.duration;
  r.txBytes = stats.txBytes;
  r.rxBytes = stats.rxBytes;
  r.txKBitrate = stats.txKBitrate;
  r.rxKBitrate = stats.rxKBitrate;
  r.txAudioKBitrate = stats.txAudioKBitrate;
  r.rxAudioKBitrate = stats.rxAudioKBitrate;
  r.txVideoKBitrate = stats.txVideoKBitrate;
  r.rxVideoKBitrate = stats.rxVideoKBitrate;
  // The record carries the cpu figures as unsigned integers, so fractions end here and odd values
  // are bounded before the conversion.
  r.cpuTotalUsage = wholePercent(stats.cpuTotalUsage);
  r.cpuAppUsage = wholePercent(stats.cpuAppUsage);
  r.users = stats.users;
  emitEvent(RTC_EVENT_RTC_STATS, r);
}

void StreamRtcEventHandler::onAudioDeviceStateChanged(const char* deviceId, int deviceType,
                                                      int deviceState) {
  emitEvent(RTC_EVENT_AUDIO_DEVICE_STATE_CHANGED,
            evt::PMediaDeviceStateChanged{deviceId ? deviceId : "", deviceType, deviceState});
}

void StreamRtcEventHandler::onVideoDeviceStateChanged(const char* deviceId, int deviceType,
                                                      int deviceState) {
  emitEvent(RTC_EVENT_VIDEO_DEVICE_STATE_CHANGED,
            evt::PMediaDeviceStateChanged{deviceId ? deviceId : "", deviceType, deviceState});
}

void StreamRtcEventHandler::onNetworkQuality(unsigned int uid, int txQuality, int rxQuality) {
  emitEvent(RTC_EVENT_NETWORK_QUALITY, evt::PNetworkQuality{uid, txQuality, rxQuality});
}

void StreamRtcEventHandler::onLastmileQuality(int quality) {
  emitEvent(RTC_EVENT_LASTMILE_QUALITY, evt::PLastmileQuality{quality});
}

void StreamRtcEventHandler::onFirstLocalVideoFrame(int width, int height, int elapsed) {
  emitEvent(RTC_EVENT_FIRST_LOCAL_VIDEO_FRAME, evt::PFirstVideoFrame{width, height, elapsed});
}

void StreamRtcEventHandler::onFirstRemoteVideoDecoded(unsigned int uid, int width, int height,
                                                      int elapsed) {
  emitEvent(RTC_EVENT_FIRST_REMOTE_VIDEO_DECODED,
            evt::PPeerFirstVideoFrame{uid, width, height, elapsed});
}

void StreamRtcEventHandler::onVideoSizeChanged(unsigned int uid, int width, int height,
                                               int rotation) {
  emitEvent(RTC_EVENT_VIDEO_SIZE_CHANGED, evt::PVideoSizeChanged{uid, width, height, rotation});
}

void StreamRtcEventHandler::onFirstRemoteVideoFrame(unsigned int uid, int width, int height,
                                                    int elapsed) {
  emitEvent(RTC_EVENT_FIRST_REMOTE_VIDEO_FRAME,
            evt::PPeerFirstVideoFrame{uid, width, height, elapsed});
}

void StreamRtcEventHandler::onUserJoined(unsigned int uid, int elapsed) {
  emitEvent(RTC_EVENT_USER_JOINED, evt::PPeerJoined{uid, elapsed});
}

void StreamRtcEventHandler::onUserOffline(unsigned int uid, USER_OFFLINE_REASON_TYPE reason) {
  // The enum travels as a 32-bit integer and is turned back into the enum by sendPeerDropped.
  emitEvent(RTC_EVENT_USER_OFFLINE, evt::PPeerDropped{uid, static_cast<int32_t>(reason)});
}

void StreamRtcEventHandler::onUserMuteAudio(unsigned int uid, bool muted) {
  // The cast is needed: brace initialization does not allow an int computed at run time to narrow
  // to uint8_t.
  emitEvent(RTC_EVENT_USER_MUTE_AUDIO, evt::PPeerState{uid, static_cast<uint8_t>(muted ? 1 : 0)});
}

void StreamRtcEventHandler::onUserMuteVideo(unsigned int uid, bool muted) {
  emitEvent(RTC_EVENT_USER_MUTE_VIDEO, evt::PPeerState{uid, static_cast<uint8_t>(muted ? 1 : 0)});
}

void StreamRtcEventHandler::onUserEnableVideo(unsigned int uid, bool enabled) {
  emitEvent(RTC_EVENT_USER_ENABLE_VIDEO,
            evt::PPeerState{uid, static_cast<uint8_t>(enabled ? 1 : 0)});
}

void StreamRtcEventHandler::onApiCallExecuted(const char* api, int error) {
  emitEvent(RTC_EVENT_API_CALL_EXECUTED, evt::PApiCallExecuted{api ? api : "", error});
}

void StreamRtcEventHandler::onLocalVideoStats(const LocalVideoStats& stats) {
  emitEvent(RTC_EVENT_LOCAL_VIDEO_STATS,
            evt::PLocalVideoStats{stats.sentBitrate, stats.sentFrameRate});
}

void StreamRtcEventHandler::onRemoteVideoStats(const RemoteVideoStats& stats) {
  // The values are matched to the record's fields by position. Swapping two of the same type would
  // still compile and would deliver, say, width as height.
  emitEvent(RTC_EVENT_REMOTE_VIDEO_STATS,
            evt::PPeerVideoStats{stats.uid, stats.delay, stats.width, stats.height,
                                 stats.receivedBitrate, stats.receivedFrameRate,
                                 stats.rxStreamType});
}

// Events without arguments skip emitEvent and pass a null record straight to onEvent. Their
// numbers are handled in decode's first switch, which runs before a record is required.
void StreamRtcEventHandler::onCameraReady() { onEvent(RTC_EVENT_CAMERA_READY, nullptr); }
void StreamRtcEventHandler::onVideoStopped() { onEvent(RTC_EVENT_VIDEO_STOPPED, nullptr); }
void StreamRtcEventHandler::onConnectionLost() { onEvent(RTC_EVENT_CONNECTION_LOST, nullptr); }
void StreamRtcEventHandler::onConnectionInterrupted() {
  onEvent(RTC_EVENT_CONNECTION_INTERRUPTED, nullptr);
}
void StreamRtcEventHandler::onMediaEngineLoadSuccess() {
  onEvent(RTC_EVENT_MEDIA_ENGINE_LOAD_SUCCESS, nullptr);
}
void StreamRtcEventHandler::onMediaEngineStartCallSuccess() {
  onEvent(RTC_EVENT_MEDIA_ENGINE_START_CALL_SUCCESS, nullptr);
}
void StreamRtcEventHandler::onRequestChannelKey() {
  onEvent(RTC_EVENT_REQUEST_CHANNEL_KEY, nullptr);
}

void StreamRtcEventHandler::onRefreshRecordingServiceStatus(int status) {
  emitEvent(RTC_EVENT_REFRESH_RECORDING_SERVICE_STATUS, evt::PRecordingServiceStatus{status});
}

void StreamRtcEventHandler::onStreamMessage(unsigned int uid, int streamId, const char* data,
                                            size_t length) {
  // Tested before the copy below, so a payload too long for a record is refused without being
  // duplicated.
  if (data != nullptr && length > commons::packer::kMaxLength) {
    dropOversized(RTC_EVENT_STREAM_MESSAGE);
    return;
  }
  evt::PStreamMessage r;
  r.uid = uid;
  r.streamId = streamId;
  // Assigning with an explicit length keeps zero bytes inside the payload. Null |data| leaves an
  // empty message whatever |length| says, and that message is still sent.
  if (data != nullptr) r.data.assign(data, length);
  emitEvent(RTC_EVENT_STREAM_MESSAGE, r);
}

void StreamRtcEventHandler::onStreamMessageError(unsigned int uid, int streamId, int code,
                                                 int missed, int cached) {
  emitEvent(RTC_EVENT_STREAM_MESSAGE_ERROR,
            evt::PStreamMessageError{uid, streamId, code, missed, cached});
}

void StreamRtcEventHandler::onFirstLocalAudioFrame(int elapsed) {
  emitEvent(RTC_EVENT_FIRST_LOCAL_AUDIO_FRAME, evt::PFirstAudioFrame{elapsed});
}

void StreamRtcEventHandler::onFirstRemoteAudioFrame(unsigned int uid, int elapsed) {
  emitEvent(RTC_EVENT_FIRST_REMOTE_AUDIO_FRAME, evt::PPeerFirstAudioFrame{uid, elapsed});
}

void StreamRtcEventHandler::onAudioTransportQuality(unsigned int uid, unsigned int bitrate,
                                                    unsigned short delay, unsigned short lost) {
  emitEvent(RTC_EVENT_TRANSPORT_QUALITY, transportQuality(true, uid, bitrate, delay, lost));
}

void StreamRtcEventHandler::onVideoTransportQuality(unsigned int uid, unsigned int bitrate,
                                                    unsigned short delay, unsigned short lost) {
  emitEvent(RTC_EVENT_TRANSPORT_QUALITY, transportQuality(false, uid, bitrate, delay, lost));
}

void StreamRtcEventHandler::onRecap(const char* data, int length) {
  // The length is signed, so it must be known to be positive before it is cast to size_t; -1 would
  // turn into a huge size. Empty recaps are not reported at all.
  if (data == nullptr || length <= 0) return;
  emitEvent(RTC_EVENT_RECAP, evt::PRecap{std::string(data, static_cast<size_t>(length))});
}

void StreamRtcEventHandler::onMediaEngineEvent(int code) {
  emitEvent(RTC_EVENT_MEDIA_ENGINE_EVENT, evt::PMediaEngineEvent{code});
}

bool StreamRtcEventHandler::onEvent(RTC_EVENT id, std::string* record) {
  // Decodes at once on the calling thread. AsyncRtcEventHandler overrides this to queue the event
  // instead, which is what moves the callbacks to the notification thread.
  return decoder_.decode(id, record);
}

// ---- decoding, on the notification thread ----

bool RtcEventDecoder::decode(RTC_EVENT id, std::string* record) const {
  // Without a handler no event is decoded and each one reports false.
  if (handler_ == nullptr) return false;
  if (IRtcEngineEventHandlerEx* ex = exHandler()) {
    // An extended handler sees every event first, in raw form, and ends it by returning true. On
    // false the normal decoding goes on with whatever the handler left in the record, which is why
    // readRecord checks the bytes again. After true nothing of the decoder is touched.
    if (ex->onEvent(id, record)) return true;
  }
  // These events have no arguments, so they are dispatched by number alone and a record, if there
  // is one, is ignored. They must stay ahead of the null check below, since their packers pass no
  // record.
  switch (id) {
    case RTC_EVENT_MEDIA_ENGINE_LOAD_SUCCESS:
      handler_->onMediaEngineLoadSuccess();
      return true;
    case RTC_EVENT_CAMERA_READY:
      handler_->onCameraReady();
      return true;
    case RTC_EVENT_MEDIA_ENGINE_START_CALL_SUCCESS:
      handler_->onMediaEngineStartCallSuccess();
      return true;
    case RTC_EVENT_VIDEO_STOPPED:
      handler_->onVideoStopped();
      return true;
    case RTC_EVENT_REQUEST_CHANNEL_KEY:
      handler_->onRequestChannelKey();
      return true;
    case RTC_EVENT_CONNECTION_LOST:
      handler_->onConnectionLost();
      return true;
    case RTC_EVENT_CONNECTION_INTERRUPTED:
      handler_->onConnectionInterrupted();
      return true;
    default:
      break;
  }
  // Every other number carries a record; without one there is nothing to
  // decode.
  if (record == nullptr) return false;
  std::string& r = *record;
  // Each case names the decoder for the record type that the packer of the same event number
  // wrote. The result tells whether the record could be read, not what the application did with
  // it.
  switch (id) {
    case RTC_EVENT_ERROR: return sendError(r);
    case RTC_EVENT_WARNING: return sendWarning(r);
    case RTC_EVENT_TRANSPORT_QUALITY: return sendTransportQuality(r);
    case RTC_EVENT_AUDIO_QUALITY: return sendAudioQuality(r);
    case RTC_EVENT_MEDIA_ENGINE_EVENT: return sendMediaEngineEvent(r);
    case RTC_EVENT_AUDIO_DEVICE_STATE_CHANGED: return sendAudioDeviceStateChanged(r);
    case RTC_EVENT_API_CALL_EXECUTED: return sendApiCallExecuted(r);
    case RTC_EVENT_VIDEO_DEVICE_STATE_CHANGED: return sendVideoDeviceStateChanged(r);
    case RTC_EVENT_JOIN_CHANNEL: return sendJoinChannel(r);
    case RTC_EVENT_LEAVE_CHANNEL: return sendLeaveChannel(r);
    case RTC_EVENT_NETWORK_QUALITY: return sendNetworkQuality(r);
    case RTC_EVENT_USER_OFFLINE: return sendPeerDropped(r);
    case RTC_EVENT_RTC_STATS: return sendCallStats(r);
    case RTC_EVENT_USER_JOINED: return sendPeerJoined(r);
    case RTC_EVENT_USER_MUTE_AUDIO: return sendPeerMuteAudio(r);
    case RTC_EVENT_USER_MUTE_VIDEO: return sendPeerMuteVideo(r);
    case RTC_EVENT_USER_ENABLE_VIDEO: return sendPeerEnableVideo(r);
    case RTC_EVENT_LASTMILE_QUALITY: return sendLastmileQuality(r);
    case RTC_EVENT_RECAP: return sendRecap(r);
    case RTC_EVENT_AUDIO_VOLUME_INDICATION: return sendSpeakerVolume(r);
    case RTC_EVENT_FIRST_REMOTE_VIDEO_FRAME: return sendRemoteFirstFrameDrawed(r);
    case RTC_EVENT_LOCAL_VIDEO_STATS: return sendLocalVideoStat(r);
    case RTC_EVENT_REMOTE_VIDEO_STATS: return sendRemoteVideoStat(r);
    case RTC_EVENT_FIRST_LOCAL_VIDEO_FRAME: return sendLocalFirstFrameDrawed(r);
    case RTC_EVENT_FIRST_REMOTE_VIDEO_DECODED: return sendRemoteFirstFrameDecoded(r);
    case RTC_EVENT_STREAM_MESSAGE: return sendStreamMessage(r);
    case RTC_EVENT_REFRESH_RECORDING_SERVICE_STATUS: return sendRecordingStatus(r);
    case RTC_EVENT_STREAM_MESSAGE_ERROR: return sendStreamMessageError(r);
    case RTC_EVENT_VIDEO_SIZE_CHANGED: return sendVideoSizeChanged(r);
    case RTC_EVENT_FIRST_LOCAL_AUDIO_FRAME: return sendLocalFirstAudioFrame(r);
    case RTC_EVENT_FIRST_REMOTE_AUDIO_FRAME: return sendRemoteFirstAudioFrame(r);
    default:
      // A number with no case here is refused, though an extended handler has already had its
      // chance to take it.
      return false;
  }
}

// Each decoder returns right after the application's callback: the adapter
// may be gone by then (released from inside the callback).

bool RtcEventDecoder::sendError(std::string& record) const {
  evt::PError r;
  if (!readRecord(record, r)) return false;
  // |r| is a local copy, so the text pointer stays valid for the whole callback and is gone after
  // it; an application that wants the text later has to copy it.
  handler_->onError(r.code, textOrNull(r.text));
  return true;
}

bool RtcEventDecoder::sendWarning(std::string& record) const {
  evt::PError r;
  if (!readRecord(record, r)) return false;
  handler_->onWarning(r.code, textOrNull(r.text));
  return true;
}

bool RtcEventDecoder::sendTransportQuality(std::string& record) const {
  evt::PTransportQuality r;
  if (!readRecord(record, r)) return false;
  IRtcEngineEventHandlerEx* ex = exHandler();
  // The plain interface is not given transport quality. The record was read properly, so the event
  // counts as handled and true is returned.
  if (ex == nullptr) return true;
  if (r.audio != 0) {
    ex->onAudioTransportQuality(r.uid, r.bitrate, r.delay, r.lost);
  } else {
    ex->onVideoTransportQuality(r.uid, r.bitrate, r.delay, r.lost);
  }
  return true;
}

bool RtcEventDecoder::sendAudioQuality(std::string& record) const {
  evt::PAudioQuality r;
  if (!readRecord(record, r)) return false;
  handler_->onAudioQuality(r.uid, r.quality, r.delay, r.lost);
  return true;
}

bool RtcEventDecoder::sendMediaEngineEvent(std::string& record) const {
  evt::PMediaEngineEvent r;
  if (!readRecord(record, r)) return false;
  // One media engine code has a callback of its own in the plain interface, so it reaches every
  // kind of handler here. Other codes go to an extended handler alone, and for a plain one they
  // end quietly with true.
  if (r.code == MEDIA_ENGINE_AUDIO_EVENT_MIXING_FINISHED) {
    handler_->onAudioMixingFinished();
  } else if (IRtcEngineEventHandlerEx* ex = exHandler()) {
    ex->onMediaEngineEvent(r.code);
  }
  return true;
}

bool RtcEventDecoder::sendAudioDeviceStateChanged(std::string& record) const {
  evt::PMediaDeviceStateChanged r;
  if (!readRecord(record, r)) return false;
  handler_->onAudioDeviceStateChanged(r.deviceId.c_str(), r.deviceType, r.deviceState);
  return true;
}

bool RtcEventDecoder::sendApiCallExecuted(std::string& record) const {
  evt::PApiCallExecuted r;
  if (!readRecord(record, r)) return false;
  // Unlike error texts, the name is passed through c_str() directly, so the application gets an
  // empty string and not null when none was reported.
  handler_->onApiCallExecuted(r.api.c_str(), r.error);
  return true;
}

bool RtcEventDecoder::sendVideoDeviceStateChanged(std::string& record) const {
  evt::PMediaDeviceStateChanged r;
  if (!readRecord(record, r)) return false;
  handler_->onVideoDeviceStateChanged(r.deviceId.c_str(), r.deviceType, r.deviceState);
  return true;
}

bool RtcEventDecoder::sendJoinChannel(std::string& record) const {
  evt::PJoinChannel r;
  if (!readRecord(record, r)) return false;
  // Any non-zero firstJoin means a first join; the two packers write 1 and 0.
  if (r.firstJoin != 0) {
    handler_->onJoinChannelSuccess(r.channel.c_str(), r.uid, r.elapsed);
  } else {
    handler_->onRejoinChannelSuccess(r.channel.c_str(), r.uid, r.elapsed);
  }
  return true;
}

bool RtcEventDecoder::sendLeaveChannel(std::string& record) const {
  evt::PCallStats r;
  if (!readRecord(record, r)) return false;
  // The same conversion as for periodic statistics, though the packer of this event filled only
  // duration, byte counts, total bitrates and users.
  handler_->onLeaveChannel(toRtcStats(r));
  return true;
}

bool RtcEventDecoder::sendNetworkQuality(std::string& record) const {
  evt::PNetworkQuality r;
  if (!readRecord(record, r)) return false;
  handler_->onNetworkQuality(r.uid, r.txQuality, r.rxQuality);
  return true;
}

bool RtcEventDecoder::sendPeerDropped(std::string& record) const {
  evt::PPeerDropped r;
  if (!readRecord(record, r)) return false;
  // The number is cast back without a range check, so the application sees the reason just as it
  // was reported.
  handler_->onUserOffline(r.uid, static_cast<USER_OFFLINE_REASON_TYPE>(r.reason));
  return true;
}

bool RtcEventDecoder::sendCallStats(std::string& record) const {
  evt::PCallStats r;
  if (!readRecord(record, r)) return false;
  handler_->onRtcStats(toRtcStats(r));
  return true;
}

bool RtcEventDecoder::sendPeerJoined(std::string& record) const {
  evt::PPeerJoined r;
  if (!readRecord(record, r)) return false;
  handler_->onUserJoined(r.uid, r.elapsed);
  return true;
}

bool RtcEventDecoder::sendPeerMuteAudio(std::string& record) const {
  evt::PPeerState r;
  if (!readRecord(record, r)) return false;
  // Any non-zero byte reads as true; the packers write 1 or 0.
  handler_->onUserMuteAudio(r.uid, r.state != 0);
  return true;
}

bool RtcEventDecoder::sendPeerMuteVideo(std::string& record) const {
  evt::PPeerState r;
  if (!readRecord(record, r)) return false;
  handler_->onUserMuteVideo(r.uid, r.state != 0);
  return true;
}

bool RtcEventDecoder::sendPeerEnableVideo(std::string& record) const {
  evt::PPeerState r;
  if (!readRecord(record, r)) return false;
  handler_->onUserEnableVideo(r.uid, r.state != 0);
  return true;
}

bool RtcEventDecoder::sendLastmileQuality(std::string& record) const {
  evt::PLastmileQuality r;
  if (!readRecord(record, r)) return false;
  handler_->onLastmileQuality(r.quality);
  return true;
}

bool RtcEventDecoder::sendRecap(std::string& record) const {
  evt::PRecap r;
  if (!readRecord(record, r)) return false;
  // For a plain handler the recap is read and then dropped, with true as the result.
  if (IRtcEngineEventHandlerEx* ex = exHandler()) {
    ex->onRecap(r.data.data(), static_cast<int>(r.data.size()));
  }
  return true;
}

bool RtcEventDecoder::sendSpeakerVolume(std::string& record) const {
  evt::PPeerVolume r;
  if (!readRecord(record, r)) return false;
  // The record's entries are copied into the public AudioVolumeInfo type, because the callback
  // takes a contiguous array of that type.
  std::vector<AudioVolumeInfo> speakers;
  speakers.reserve(r.speakers.size());
  for (const auto& s : r.speakers) {
    AudioVolumeInfo info;
    info.uid = s.uid;
    info.volume = s.volume;
    speakers.push_back(info);
  }
  // An empty list is passed as null with count 0. Otherwise the pointer refers to the local vector
  // and is valid only during the callback.
  handler_->onAudioVolumeIndication(speakers.empty() ? nullptr : speakers.data(),
                                    static_cast<unsigned int>(speakers.size()), r.totalVolume);
  return true;
}

bool RtcEventDecoder::sendRemoteFirstFrameDrawed(std::string& record) const {
  evt::PPeerFirstVideoFrame r;
  if (!readRecord(record, r)) return false;
  handler_->onFirstRemoteVideoFrame(r.uid, r.width, r.height, r.elapsed);
  return true;
}

bool RtcEventDecoder::sendLocalVideoStat(std::string& record) const {
  evt::PLocalVideoStats r;
  if (!readRecord(record, r)) return false;
  LocalVideoStats stats;
  stats.sentBitrate = r.sentBitrate;
  stats.sentFrameRate = r.sentFrameRate;
  handler_->onLocalVideoStats(stats);
  return true;
}

bool RtcEventDecoder::sendRemoteVideoStat(std::string& record) const {
  evt::PPeerVideoStats r;
  if (!readRecord(record, r)) return false;
  // Copied field by field by name, so the order of the members in the public struct does not have
  // to match the record.
  RemoteVideoStats stats;
  stats.uid = r.uid;
  stats.delay = r.delay;
  stats.width = r.width;
  stats.height = r.height;
  stats.receivedBitrate = r.receivedBitrate;
  stats.receivedFrameRate = r.receivedFrameRate;
  stats.rxStreamType = r.rxStreamType;
  handler_->onRemoteVideoStats(stats);
  return true;
}

bool RtcEventDecoder::sendLocalFirstFrameDrawed(std::string& record) const {
  evt::PFirstVideoFrame r;
  if (!readRecord(record, r)) return false;
  handler_->onFirstLocalVideoFrame(r.width, r.height, r.elapsed);
  return true;
}

bool RtcEventDecoder::sendRemoteFirstFrameDecoded(std::string& record) const {
  evt::PPeerFirstVideoFrame r;
  if (!readRecord(record, r)) return false;
  handler_->onFirstRemoteVideoDecoded(r.uid, r.width, r.height, r.elapsed);
  return true;
}

bool RtcEventDecoder::sendStreamMessage(std::string& record) const {
  evt::PStreamMessage r;
  if (!readRecord(record, r)) return false;
  // Pointer and size go together because the payload may contain zero bytes. The bytes belong to
  // |r| and are freed once this decoder returns.
  handler_->onStreamMessage(r.uid, r.streamId, r.data.data(), r.data.size());
  return true;
}

bool RtcEventDecoder::sendRecordingStatus(std::string& record) const {
  evt::PRecordingServiceStatus r;
  if (!readRecord(record, r)) return false;
  handler_->onRefreshRecordingServiceStatus(r.status);
  return true;
}

bool RtcEventDecoder::sendStreamMessageError(std::string& record) const {
  evt::PStreamMessageError r;
  if (!readRecord(record, r)) return false;
  handler_->onStreamMessageError(r.uid, r.streamId, r.code, r.missed, r.cached);
  return true;
}

bool RtcEventDecoder::sendVideoSizeChanged(std::string& record) const {
  evt::PVideoSizeChanged r;
  if (!readRecord(record, r)) return false;
  handler_->onVideoSizeChanged(r.uid, r.width, r.height, r.rotation);
  return true;
}

bool RtcEventDecoder::sendLocalFirstAudioFrame(std::string& record) const {
  evt::PFirstAudioFrame r;
  if (!readRecord(record, r)) return false;
  handler_->onFirstLocalAudioFrame(r.elapsed);
  return true;
}

bool RtcEventDecoder::sendRemoteFirstAudioFrame(std::string& record) const {
  evt::PPeerFirstAudioFrame r;
  if (!readRecord(record, r)) return false;
  handler_->onFirstRemoteAudioFrame(r.uid, r.elapsed);
  return true;
}

// ---- the queue and the notification thread ----

AsyncRtcEventHandler::AsyncRtcEventHandler(IRtcEngineEventHandler* handler, bool extended)
    : StreamRtcEventHandler(handler, extended),
      queue_(std::make_shared<Queue>(RtcEventDecoder(handler, extended))),
      task_(new commons::async_task("RtcEngineNotificationThread", true)) {}

AsyncRtcEventHandler::~AsyncRtcEventHandler() {
  // Marks the queue stopped before the worker goes away. A drain that is still running holds its
  // own reference to the queue and ends at its next check, after the item it has already taken.
  stop(false);
  task_.reset();
}

bool AsyncRtcEventHandler::onEvent(RTC_EVENT id, std::string* record) {
  if (!task_) return false;
  // Allocated before the lock is taken, to keep the locked part short. It stays empty for an event
  // without a record.
  auto bytes = std::make_shared<std::string>();
  bool schedule = false;
  {
    std::lock_guard<std::mutex> guard(queue_->lock);
    // Tested under the same lock in which stop sets the flag, so no event can be added after stop
    // has emptied the queue. The caller's record is left as it was.
    if (queue_->stopped) return false;
    // The swap moves the bytes without copying them and leaves the caller's string empty.
    if (record != nullptr) bytes->swap(*record);
    queue_->items.push_back(Item{id, std::move(bytes)});
    // One start time is pushed for each item, under the same lock, and drain takes one for each
    // item it removes. The two must stay in step or the measured waits would belong to other
    // events.
    queue_->profiler.push_back(commons::steady_ms());
    // One drain task at a time serves the whole queue, so the worker's own
    // bounded task list never holds more than one of ours.
    schedule = !queue_->draining;
    queue_->draining = true;
  }
  // With three quick events on an idle queue, the first finds draining false and posts a task,
  // while the other two just append; that one task then delivers all three in order. The task is
  // posted after the lock is released, and it captures the queue and not |this|, so it does not
  // depend on the adapter's lifetime.
  if (schedule) {
    std::shared_ptr<Queue> queue = queue_;
    task_->push_back([queue] { drain(queue); });
  }
  return true;
}

void AsyncRtcEventHandler::drain(const std::shared_ptr<Queue>& queue) {
  for (;;) {
    // A new item for each round, so the previous record is freed after its callback and outside
    // the lock.
    Item item;
    {
      std::lock_guard<std::mutex> guard(queue->lock);
      // The empty check and the clearing of |draining| happen under one lock. An event added at
      // that moment either is seen here or finds the flag false and posts a new task, so none is
      // left waiting without a drain.
      if (queue->stopped || queue->items.empty()) {
        queue->draining = false;
        return;
      }
      item = std::move(queue->items.front());
      queue->items.pop_front();
      queue->profiler.take(commons::steady_ms());
    }
    // Runs without the lock, because the callback may report new events or call stop, and both
    // take this non-recursive mutex. An empty record becomes null, as onEvent stored an empty
    // string for events that had none. The application may release the adapter in here, so the
    // loop goes on with the queue and its decoder alone.
    queue->decoder.decode(item.id, item.record->empty() ? nullptr : item.record.get());
  }
}

void AsyncRtcEventHandler::stop(bool wait) {
  if (!task_) return;
  // Declared outside the locked block so that the undelivered records are freed after the lock is
  // released.
  std::deque<Item> dropped;
  {
    std::lock_guard<std::mutex> guard(queue_->lock);
    // Set before the worker is told to stop: new events are refused from here on, and a running
    // drain delivers no further item. Calling stop again finds an empty queue and just passes
    // |wait| on to the worker.
    queue_->stopped = true;
    dropped.swap(queue_->items);
    // The start times belong to the items swapped out above, so they have to be discarded with
    // them.
    queue_->profiler.clear_times();
    queue_->profiler.clear_counters();
  }
  // Called without the queue lock: with |wait| set, a drain on the worker needs that lock to see
  // the flag and finish, and holding it here could block both threads.
  task_->stop(wait);
}

bool AsyncRtcEventHandler::getQueuePerfCounters(commons::perf_counter_data& data) const {
  // The queue stays in place after stop, so this can still be called then. The counters are reset
  // as they are read, so two readers would each see just a part of the figures.
  queue_->profiler.get_and_reset(data);
  return true;
}

}  // namespace rtc
}  // namespace tavix
