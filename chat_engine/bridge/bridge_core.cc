/*
 * Joins a chat engine to a host that owns the channel, the settings and the network. Calls from
 * the host start and stop audio and video, and many settings travel as JSON through
 * host_.applyParameters. Packets received go straight into the audio or video engine. Packets,
 * statistics and events coming out of the engines are copied and queued by postAlive, so the host
 * handles them later in a posted task. initializeEngine has to succeed before calls and video can
 * work; without a chat engine or the needed media engine most operations answer -7.
 */
#include "chat_engine/bridge/bridge_core.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sdk/commons/steady_clock.h"
#include "sdk/protocol/broadcast_messages.h"
#include "sdk/protocol/message.h"
#include "system_wrappers/interface/trace.h"

namespace tavix {
namespace rtc {
namespace che {
namespace {

// The text is itself the format string and may hold one integer conversion for value.
void Log(TavixRTC::TraceLevel level, const char* text, int value) {
  TavixRTC::Trace::Add(level, TavixRTC::kTraceUtility, -1, text, value);
}

// Passes the text as an argument to "%s", so a percent sign in it is printed and not read as a
// conversion.
void LogText(TavixRTC::TraceLevel level, const char* text) {
  TavixRTC::Trace::Add(level, TavixRTC::kTraceUtility, -1, "%s", text);
}

// One JSON object of "che." values for the parameter store.
class JsonObject {
 public:
  JsonObject() : node_(cJSON_CreateObject()) {}
  ~JsonObject() { cJSON_Delete(node_); }
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;
  // A plain int argument would be ambiguous between the double and bool overloads, which is why
  // callers cast their numbers to double.
  JsonObject& add(const char* key, double value) {
    cJSON_AddNumberToObject(node_, key, value);
    return *this;
  }
  JsonObject& add(const char* key, bool value) {
    cJSON_AddBoolToObject(node_, key, value ? 1 : 0);
    return *this;
  }
  JsonObject& add(const char* key, const char* value) {
    cJSON_AddStringToObject(node_, key, value);
    return *this;
  }
  // True as well when the object could not be allocated, so setVideoNetOptions then sends nothing.
  bool empty() const { return node_ == nullptr || node_->child == nullptr; }
  // Falls back to "{}" when printing fails, so the result is valid JSON in either case. cJSON
  // allocated the printed text, so it is copied and then released through cJSON.
  std::string text() const {
    char* printed = node_ != nullptr ? cJSON_PrintUnformatted(node_) : nullptr;
    std::string out = printed != nullptr ? printed : "{}";
    cJSON_free(printed);
    return out;
  }

 private:
  cJSON* node_;
};

// Media engine error codes that reach the application as warnings.
bool IsWarningCode(int code) {
  for (int c : {701, 1014, 1016, 1019, 1020, 1021, 1031})
    if (c == code) return true;
  return false;
}

// Raises |max| to |value| (written by one thread, reset by another).
void RaiseMax(std::atomic<int>& max, int value) {
  int seen = max.load();
  // A failed exchange reloads seen, so the loop ends once the value is stored or another thread
  // has put in one at least as large. With max at 40, a value of 60 is stored and 30 changes
  // nothing.
  while (value > seen && !max.compare_exchange_weak(seen, value)) {
  }
}

}  // namespace

int64_t IBridgeHost::wallClockMs() const { return static_cast<int64_t>(commons::system_now_ms()); }

BridgeCore::BridgeCore(IBridgeHost& host, media::IChatEngine* chat) : host_(host), chat_(chat) {}

BridgeCore::~BridgeCore() {
  // Tasks still queued find the bridge gone and do nothing.
  alive_->store(false);
  // The engines lose their pointers to this bridge before the chat engine is terminated and
  // released, so they do not call back into an object being destroyed.
  if (chat_ != nullptr) {
    if (audio_ != nullptr) {
      audio_->deRegisterTransport();
      audio_->deRegisterNetJitterStatistics();
    }
    if (video_ != nullptr) video_->deregisterTransport();
    chat_->terminate();
    chat_->release();
  }
}

// Queues a task for the host and returns false if it was dropped. The flag and the counter are
// held by shared pointers, so a task that outlives the bridge can still read both without touching
// the bridge itself.
bool BridgeCore::postAlive(std::function<void()> task) {
  if (queued_->load() >= kQueueCapacity) {
    ++dropped_;
    // Only the first drop on a full queue is logged; startCall resets the flag, so each call can
    // warn again.
    if (!dropWarned_.exchange(true)) {
      Log(TavixRTC::kTraceWarning, "[che] engine queue full (%d tasks): packets are dropped",
          kQueueCapacity);
    }
    return false;
  }
  ++*queued_;
  std::shared_ptr<std::atomic<bool>> alive = alive_;
  std::shared_ptr<std::atomic<int>> queued = queued_;
  const bool posted = host_.post([alive, queued, task = std::move(task)] {
    // The slot is given back even when the bridge is gone, and before the task runs, so a task
    // that posts another does not count itself.
    --*queued;
    if (alive->load()) task();
  });
  // The host refused the task, so its lambda will not run and the count must be taken back here.
  if (!posted) {
    --*queued_;
    ++dropped_;
  }
  return posted;
}

// Time since the last send, limited to the int range. A last of 0 means no send yet and gives 0,
// as does a clock that went back: 1000 to 1060 gives 60, 1060 to 1000 gives 0.
int BridgeCore::Gap(int64_t last, int64_t now) {
  if (last == 0 || now < last) return 0;
  const int64_t gap = now - last;
  return gap > INT_MAX ? INT_MAX : static_cast<int>(gap);
}

int BridgeCore::initializeEngine() {
  if (chat_ == nullptr) return -7;
  // True except for a profile 1 client whose role is not 1. A broadcaster thus starts as alone
  // until onPeersChanged counts the peers.
  soloBroadcaster_ = host_.channelProfile() != 1 || host_.clientRole() == 1;
  // The mode goes to the parameter store before the chat engine is initialized. Its result is not
  // part of this method's answer.
  onApplicationModeChanged(false);
  if (chat_->init(this) != 0) return -1;
  const int r = initAudio();
  // Video switched on before this media engine was made (before a join, or
  // before a device manager took it) binds the video engine now: nothing
  // else would, and the cameras could not be listed or chosen.
  if (r == 0 && host_.videoEnabled()) initVideo();
  return r;
}

// The text is changed only on success. It is assigned by length, so a zero byte inside the answer
// does not cut it.
int BridgeCore::getParameter(const char* key, const char* args, std::string& text) {
  if (chat_ == nullptr) return -7;
  media::util::AutoPtr<media::util::IString> answer;
  const int r = chat_->getParameter(key, args, answer);
  if (r != 0) return r;
  if (!answer) return -1;
  text.assign(answer->c_str(), answer->length());
  return 0;
}

int BridgeCore::initAudio() {
  if (chat_ == nullptr) return -7;
  // A second call succeeds without registering the callbacks again.
  if (audio_ != nullptr) return 0;
  audio_ = chat_->getAudioEngine();
  if (audio_ == nullptr) return -1;
  audio_->registerTransport(this);
  audio_->registerNetJitterStatistics(this);
  return 0;
}

// Does nothing once a video engine is bound. A failure is also reported to the host as warning 16,
// and video_ stays null, so a later call tries again.
int BridgeCore::initVideo() {
  if (chat_ == nullptr) return -7;
  if (video_ != nullptr) return 0;
  int r = chat_->initVideo();
  if (r == 0) {
    video_ = chat_->getVideoEngine();
    if (video_ == nullptr) r = -1;
  } else {
    r = -1;
  }
  if (r != 0) {
    host_.onWarning(16);
    return r;
  }
  // A dual-microphone start may have made a new audio engine: bind that one.
  media::IAudioEngine* audio = chat_->getAudioEngine();
  if (audio != audio_) {
    // initAudio returns early while audio_ is set, so the old pointer must be cleared for the new
    // engine to be bound and given the callbacks.
    audio_ = nullptr;
    initAudio();
  }
  video_->setListener(this);
  highStreamSeq_ = 0;
  lowStreamSeq_ = 0;
  // A refused profile does not undo the binding; startLocalVideo applies the profile again before
  // capture.
  applyVideoProfile();
  return 0;
}

int BridgeCore::startCall() {
  if (chat_ == nullptr) return -7;
  // The call state is set before the engine starts, because packets may arrive while startCall is
  // still running. The new number also separates them from packets still queued from an earlier
  // call.
  firstAudioSent_ = false;
  callLive_ = true;
  callNumber_.fetch_add(1);
  dropWarned_ = false;
  const int r = chat_->startCall();
  if (r != 0) {
    host_.onError(1002);
  } else {
    host_.onEvent(1006);
  }
  const int64_t now = host_.nowMs();
  // Counting from the start makes the first gap cover the wait for the first packet: a start at
  // 1000 and a first send at 1250 give 250. After a failed start, 0 turns this off.
  lastAudioSendMs_ = r == 0 ? now : 0;
  lastVideoSendMs_ = r == 0 ? now : 0;
  maxAudioGap_ = 0;
  maxVideoGap_ = 0;
  callStartMs_ = now;
  return r;
}

int BridgeCore::stopCall() {
  if (chat_ == nullptr) return -7;
  lastAudioSendMs_ = 0;
  lastVideoSendMs_ = 0;
  maxAudioGap_ = 0;
  maxVideoGap_ = 0;
  // A packet captured before the stop may still be queued: it belongs to
  // the call that ended and announces no first frame (see sendAudioPacket).
  callLive_ = false;
  // Together with the increase in startCall this makes old packets recognizable: one captured
  // under number 1 meets 2 after the stop and 3 in the next call.
  callNumber_.fetch_add(1);
  const int r = chat_->stopCall();
  return r;
}

bool BridgeCore::isInCall() const { return chat_ != nullptr && chat_->isCalling(); }

// Ignored while a call runs, so a repeated join does not restart it. The mode is settled before
// the call starts, and the audio options follow only if the start succeeded.
void BridgeCore::onJoinedChannel() {
  if (isInCall()) return;
  soloBroadcaster_ = host_.channelProfile() != 1 || host_.clientRole() == 1;
  // Corrects the guess above with the real peer count, and may already apply the mode; the call
  // after it then finds nothing to change.
  onPeersChanged();
  onApplicationModeChanged(false);
  if (startCall() != 0) {
    LogText(TavixRTC::kTraceError, "[che] error calling startCall()");
  } else {
    setupAudioOptions();
  }
}

// Matters only to a broadcaster in profile 1. When the first peer arrives the mode goes from 2 to
// 1, and back to 2 when the last one leaves; a second or third peer changes nothing.
void BridgeCore::onPeersChanged() {
  if (host_.channelProfile() != 1 || host_.clientRole() != 1) return;
  const bool solo = host_.peerCount() == 0;
  if (solo == soloBroadcaster_) return;
  soloBroadcaster_ = solo;
  onApplicationModeChanged(false);
}

// Profiles 0 and 2 map to modes 0 and 4 whatever the role. Profile 1 gives 3 to clients whose role
// is not 1, and 2 or 1 to a broadcaster, depending on soloBroadcaster_. An unknown profile gives
// -1, which onApplicationModeChanged turns into -5.
int BridgeCore::determineMediaEngineMode() const {
  switch (host_.channelProfile()) {
    case 0:
      return 0;
    case 1:
      if (host_.clientRole() == 1) return soloBroadcaster_ ? 2 : 1;
      return 3;
    case 2:
      return 4;
    default:
      Log(TavixRTC::kTraceError, "[che] unknown channel profile: %d", host_.channelProfile());
      return -1;
  }
}

int BridgeCore::onApplicationModeChanged(bool force) {
  const int mode = determineMediaEngineMode();
  if (!force && mode == appliedEngineMode_) return 0;
  if (mode < 0 || mode > 4) return -5;
  const std::string json = std::string("{\"che.engine_mode\":{\"videoEnabled\":") +
                           (host_.videoEnabled() ? "true" : "false") +
                           ",\"mode\":" + std::to_string(mode) + "}}";
  const int r = host_.applyParameters(json);
  // Recorded only on success, so after a failure the next call for the same mode sends it again
  // instead of returning early.
  if (r == 0) appliedEngineMode_ = mode;
  return r;
}

// Names must match exactly, case included. "evp" and "default" both select type 6. An unknown name
// gives -2, and a failure of either kind leaves currentVideoCodec_ as it was.
int BridgeCore::setVideoCodec(const char* name) {
  if (name == nullptr || *name == '\0') return -2;
  if (video_ == nullptr) return -7;
  static const struct {
    const char* name;
    int type;
  } kCodecs[] = {{"vp8", 0}, {"h264", 1}, {"evp", 6}, {"default", 6}, {"e264", 7}};
  for (const auto& c : kCodecs) {
    if (std::strcmp(c.name, name) != 0) continue;
    const int r = video_->setCodec(static_cast<media::IVideoEngine::VideoCodecType>(c.type));
    if (r == 0) currentVideoCodec_ = c.type;
    return r;
  }
  return -2;
}

int BridgeCore::setAudioCodec(const char* name) {
  if (chat_ == nullptr) return -7;
  if (name == nullptr || *name == '\0') return -2;
  return host_.applyParameters(JsonObject().add("che.audio.codec.name", name).text());
}

// Outside a call and without a preview this only binds the engine; capture does not start.
int BridgeCore::enableVideo() {
  soloBroadcaster_ = host_.channelProfile() != 1 || host_.clientRole() == 1;
  onApplicationModeChanged(false);
  if (initVideo() != 0) return -1;
  if (host_.inCall() || host_.videoPreview()) return startVideo();
  return 0;
}

int BridgeCore::disableVideo() {
  if (chat_ == nullptr) return -7;
  bool running = false;
  if (video_ != nullptr) {
    // Read before the stops below, since they change the state that decides whether event 1007 is
    // sent.
    running = video_->isCapturing() || video_->isRemoteRendering();
    video_->stopLocalRender();
    video_->stopCapture();
  }
  stopRemoteVideo(0);
  if (running) host_.onEvent(1007);  // video disabled
  // Any value other than 6 lets prepareReceivedVideo follow an old sender again.
  currentVideoCodec_ = 99;
  return 0;
}

int BridgeCore::startVideo() {
  if (!host_.videoEnabled()) return -7;
  if (video_ == nullptr) return -7;
  if (video_->isCapturing()) return 0;
  const int r = startLocalVideo();
  // Comes on top of the more exact error or warning that startLocalVideo has already sent.
  if (r != 0) host_.onWarning(16);
  return r;
}

// Starts capture if needed and then the local render. Capture switched off by the host counts as
// success, and nothing is started.
int BridgeCore::startLocalVideo() {
  if (!host_.localVideoCapture()) {
    LogText(TavixRTC::kTraceInfo, "[che] local video capture is disabled");
    return 0;
  }
  if (video_ == nullptr) return -7;
  if (!video_->isCapturing()) {
    highStreamSeq_ = 0;
    lowStreamSeq_ = 0;
    currentVideoCodec_ = 99;
    localVideoStartMs_ = host_.nowMs();
    const std::string codec = host_.videoCodecName();
    // Codec and profile are set before capture starts, so that the first frames already use them.
    // Neither result stops the start.
    setVideoCodec(codec.c_str());
    applyVideoProfile();
    const int r = video_->startCapture(nullptr);
    if (r != 0) {
      Log(TavixRTC::kTraceError, "[che] Unable to start capture video, res=%d", r);
      if (r == -1501) {
        host_.onError(1501);  // no right to access camera
      } else {
        host_.onError(1003);  // start camera error
      }
      return r;
    }
    if (video_->isCapturing()) host_.onEvent(1005);  // start camera success
  } else {
    LogText(TavixRTC::kTraceInfo, "[che] startLocalVideo: video capture has been enabled");
  }
  // A render failure leaves capture running, so the video can still be sent without a local
  // picture.
  const int r = video_->startLocalRender();
  if (r != 0) {
    Log(TavixRTC::kTraceError, "[che] Unable to start render local video, res=%d", r);
    host_.onWarning(8);  // invalid view for local video
    return r;
  }
  return 0;
}

int BridgeCore::startRemoteVideo(unsigned uid) {
  if (video_ == nullptr) return -7;
  const int r = video_->startRemoteRender(uid);
  if (r != 0) host_.onError(1004);  // start render remote video
  return r;
}

// A uid of 0 stops the rendering of all peers. Without a video engine there is nothing to stop,
// which counts as success and lets disableVideo call this freely.
int BridgeCore::stopRemoteVideo(unsigned uid) {
  if (video_ == nullptr) return 0;
  if (chat_ == nullptr) return -7;
  JsonObject o;
  if (uid == 0) {
    o.add("che.video.peer.stop_all_renders", true);
  } else {
    o.add("che.video.peer.stop_render", static_cast<double>(uid));
  }
  return host_.applyParameters(o.text());
}

void BridgeCore::onLeaveChannel() {
  // With the preview on, the local capture and render go on past the call.
  if (host_.videoPreview()) {
    stopRemoteVideo(0);
  } else {
    disableVideo();
  }
  stopCall();
}

// Negative numbers and a null codec mean "leave as it is". The steps run in order and the first
// failure ends them, with the earlier ones still in force. The playout delays are applied in each
// profile, outside the condition below.
int BridgeCore::setAudioNetOptions(const AudioNetOptions& o) {
  if (audio_ == nullptr) return -7;
  int r = 0;
  // A live channel keeps the codec settings of its audience's clients,
  // unless web clients must be served.
  if (!(host_.channelProfile() == 1 && !host_.webH264Interop())) {
    if (o.codec != nullptr && (r = setAudioCodec(o.codec)) != 0) return r;
    if (o.dtxMode >= 0) {
      if (o.dtxMode > 3) return -2;  // no such mode
      if ((r = audio_->setDTXStatus(static_cast<media::DTX_MODE>(o.dtxMode))) != 0) return r;
    }
    if (o.framesPerPacket > 0 && o.interleave >= 0) {
      if ((r = audio_->setMultiFrameInterleave(o.framesPerPacket, o.interleave)) != 0) return r;
      host_.setReporterCounter(22, static_cast<uint32_t>(o.framesPerPacket));
      host_.setReporterCounter(23, static_cast<uint32_t>(o.interleave));
    }
  }
  if (o.minPlayoutDelay >= 0 && (r = audio_->setNetJitterMinimumPlayoutDelay(o.minPlayoutDelay)) != 0) return r;
  if (o.maxPlayoutDelay >= 0) return audio_->setNetJitterMaximumPlayoutDelay(o.maxPlayoutDelay);
  return 0;
}

int BridgeCore::setVideoNetOptions(const VideoNetOptions& o) {
  if (chat_ == nullptr) return -7;
  // Checked before the first step, so a missing video engine refuses the whole request instead of
  // applying half of it. Options that travel only as parameters need no video engine.
  const bool videoStep = o.codec >= 0 || (o.width > 0 && o.height > 0) || o.bitrate > 0 || o.frameRate > 0;
  if (videoStep && video_ == nullptr) return -7;
  int r = 0;
  if (o.codec >= 0) {
    if ((r = video_->setCodec(static_cast<media::IVideoEngine::VideoCodecType>(o.codec & 0xFF))) != 0) return r;
    currentVideoCodec_ = o.codec;
  }
  // A size past 16 bits would reach the encoder cut to another size.
  if (o.width > 0 && o.height > 0 && o.width <= 0xFFFF && o.height <= 0xFFFF) {
    r = video_->setCodecResolution(static_cast<unsigned short>(o.width), static_cast<unsigned short>(o.height));
    if (r != 0) return r;
  }
  if (o.bitrate > 0) {
    // Multiplied in 64 bits and then capped: 800 becomes 800000, while 5000000 would give
    // 5000000000 and is held at UINT_MAX.
    const uint64_t bps = uint64_t{static_cast<uint32_t>(o.bitrate)} * 1000;
    if ((r = video_->setMaxVideoBitrate(static_cast<unsigned>(std::min<uint64_t>(bps, UINT_MAX)))) != 0) return r;
  }
  if (o.frameRate > 0 && (r = video_->setCodecRates(0, static_cast<unsigned>(o.frameRate))) != 0) return r;
  JsonObject values;
  if (o.adjustedFrameRate > 0) values.add("che.video.local.adjust.frame_rate", static_cast<double>(o.adjustedFrameRate));
  if (o.fecLevel >= 0) values.add("che.video.set_send_fec_level", static_cast<double>(o.fecLevel));
  if (o.autoResize >= 0) values.add("che.video.enableAutoVideoResize", o.autoResize != 0);
  if (o.lowBitrateStream >= 0) {
    values.add("che.video.enableLowBitRateStream", o.lowBitrateStream != 0);
    LogText(TavixRTC::kTraceInfo, o.lowBitrateStream != 0 ? "[che] set video stream dual mode: low-bitrate true"
                                                          : "[che] set video stream dual mode: low-bitrate false");
    // The low stream starts a new run of numbers.
    lowStreamSeq_ += 4096;
  }
  // The collected values go out in one call, after the direct engine settings have succeeded.
  return values.empty() ? 0 : host_.applyParameters(values.text());
}

int BridgeCore::applyVideoProfile() {
  if (video_ == nullptr) return -7;
  VideoNetOptions o;
  if (!host_.videoProfileOptions(o)) {
    LogText(TavixRTC::kTraceError, "[che] cannot applyVideoProfile: getVideoProfileOptions() returns false");
    return -4;
  }
  // The engine takes the rate as an int, so 3000000 times 1000 is cut to INT_MAX instead of
  // wrapping to a negative number.
  const int64_t bps = std::min<int64_t>(int64_t{o.bitrate} * 1000, INT_MAX);
  return video_->setVideoParameters(o.width, o.height, o.frameRate, static_cast<int>(bps));
}

int BridgeCore::setupAudioOptions() {
  AudioNetOptions o;
  // Lives until setAudioNetOptions returns, so o.codec may point into it.
  std::string codec;
  host_.audioOptions(o, codec);
  return setAudioNetOptions(o);
}

int BridgeCore::requestSwitchVideoStream(unsigned uid, int type) {
  if (video_ == nullptr) return -7;
  // Checked before the cast, so only the values 0, 1 and 2 reach the engine as a stream type.
  if (type < 0 || type > 2) return -2;
  return video_->requestEncodeStreamByUser(uid, static_cast<media::IVideoListener::VideoStreamType>(type));
}

// Answers 0 whatever the engine says; the engine's own result is left in packet.reserved.
int BridgeCore::onFilterAudioPacket(audio_packet_t& packet) {
  if (audio_ == nullptr) return 0;
  const int r = audio_->receiveNetPacket(
      packet.uid, reinterpret_cast<const unsigned char*>(packet.payload.data()),
      static_cast<unsigned short>(packet.payload.size() & 0xFFFF), packet.codec, packet.ts,
      static_cast<unsigned short>(packet.sequence));
  packet.reserved = static_cast<uint32_t>(r);
  return 0;
}

void BridgeCore::prepareReceivedVideo(video_packet_t& packet) {
  if (video_ == nullptr) return;
  // A sender of the first version sends VP8 only in the custom mode: our
  // encoder follows it (a failed switch is tried again with its next packet).
  // The switch holds for the rest of the call and restarts every decoder, so
  // it waits for the sender's stream to show itself: kOldVp8Run packets of
  // it numbered one after the other. A packet forged with the sender's uid
  // (its number out of the stream's run) moves nothing.
  if (packet.descriptor[kVideoSenderVersion] == 0 && packet.descriptor[kVideoCodec] == 3 &&
      currentVideoCodec_ != 6) {
    constexpr int kOldVp8Run = 3;
    // Packets under random uids make no lasting state: a table past what a
    // channel's senders fill starts again.
    constexpr size_t kOldVp8Streams = 64;
    if (oldVp8Runs_.size() >= kOldVp8Streams) oldVp8Runs_.clear();
    const uint16_t sequence = static_cast<uint16_t>(packet.sequence);
    // One run for each uid and stream type, the type sitting in the low eight bits, so that the
    // separately numbered streams of a sender do not break each other's runs.
    OldVp8Run& run = oldVp8Runs_[(static_cast<uint64_t>(packet.uid) << 8) | packet.streamType()];
    // Numbers 10, 11, 12 give lengths 1, 2, 3 and the switch comes with the third; 10, 11, 40
    // falls back to 1. The cast makes 0 follow 65535.
    run.length = run.length > 0 && sequence == static_cast<uint16_t>(run.last + 1) ? run.length + 1 : 1;
    run.last = sequence;
    if (run.length >= kOldVp8Run && video_->setCodec(media::IVideoEngine::VIDEO_CODEC_CUSTOM_VP8) == 0) {
      currentVideoCodec_ = 6;
      oldVp8Runs_.clear();
    }
  }
  // Clears the bit of value 2 and keeps the others: 7 becomes 5.
  packet.descriptor[kVideoFlags] = static_cast<uint8_t>(packet.descriptor[kVideoFlags] & ~2u);
}

void BridgeCore::deliverVideoPacket(const video_packet_t& packet) {
  if (video_ != nullptr) video_->receiveNetPacket(packet.uid, FromVideoPacket(packet));
}

int BridgeCore::onFilterVideoPacket(video_packet_t& packet) {
  // Has to come first: it may switch the encoder and it clears the flag bit before the engine sees
  // the packet.
  prepareReceivedVideo(packet);
  deliverVideoPacket(packet);
  return 0;
}

int BridgeCore::sendAudioPacket(const unsigned char* data, unsigned short length, int payloadType,
                                int flag, unsigned timestamp, unsigned short sequence) {
  if (!host_.connected()) return -3;
  const int64_t now = host_.nowMs();
  // Measured before the empty check, so a call without data still counts as a sign of life from
  // the capture side.
  RaiseMax(maxAudioGap_, Gap(lastAudioSendMs_.exchange(now), now));
  if (data == nullptr || length == 0) return 0;
  auto packet = std::make_shared<audio_packet_t>();
  packet->sent_ts = static_cast<uint64_t>(now);
  packet->codec = static_cast<uint8_t>(payloadType);
  packet->vad = static_cast<uint8_t>(flag);
  packet->ts = timestamp;
  packet->sequence = sequence;
  // The bytes are copied because the task runs after this method has returned and the caller may
  // have reused its buffer.
  packet->payload.assign(reinterpret_cast<const char*>(data), length);
  // Taken now and compared in the task, which may run after the call has ended. The return value
  // of 0 does not tell whether the queue took the packet.
  const uint32_t call = callNumber_.load();
  postAlive([this, packet, call] {
    // The first frame of this call only: not one of a call that has ended
    // since the packet was captured, nor one sent between calls.
    if (callLive_ && call == callNumber_.load() && !firstAudioSent_) {
      firstAudioSent_ = true;
      host_.onFirstLocalAudioFrame(static_cast<int>(host_.nowMs() - callStartMs_));
    }
    // The packet observer and the encryption run here, in the call's send
    // filters, never on the capture thread.
    host_.sendAudio(*packet);
  });
  return 0;
}

void BridgeCore::onRemoteFirstFrameDrawed(int, unsigned uid, int width, int height) {
  if (!host_.connected()) return;
  postAlive([this, uid, width, height] {
    // Asked inside the task, so a peer that left while the task was queued is not announced. The
    // time passed to the host counts from the join.
    if (!host_.knowsPeer(uid)) return;
    host_.onFirstVideoFrame(false, uid, width, height, static_cast<int>(host_.nowMs() - host_.joinStartMs()));
  });
}

void BridgeCore::onLocalFirstFrameDrawed(int width, int height) {
  postAlive([this, width, height] {
    // Counts from the start of capture and not from the join, as a preview can run without a
    // channel.
    host_.onFirstVideoFrame(true, 0, width, height, static_cast<int>(host_.nowMs() - localVideoStartMs_));
  });
}

void BridgeCore::onRemoteFirstFrameDecoded(unsigned uid, int width, int height) {
  if (!host_.connected()) return;
  postAlive([this, uid, width, height] {
    if (host_.knowsPeer(uid)) host_.onRemoteFirstVideoDecoded(uid, width, height);
  });
}

void BridgeCore::onRemoteVideoInterrupted(unsigned uid, int) {
  Log(TavixRTC::kTraceInfo, "[che] remote video interrupted, uid %u", static_cast<int>(uid));
}

void BridgeCore::onVideoSizeChanged(unsigned uid, int width, int height, int rotation) {
  char line[128];
  std::snprintf(line, sizeof(line), "[che] onVideoSizeChanged: uid %u %dx%d rotate %d", uid, width, height, rotation);
  LogText(TavixRTC::kTraceInfo, line);
  postAlive([this, uid, width, height, rotation] { host_.onVideoSizeChanged(uid, width, height, rotation); });
}

void BridgeCore::onVideoStat(const LocalVideoStat& local, RemoteVideoStat* remotes, int count) {
  if (!host_.connected()) return;
  auto bundle = std::make_shared<VideoStatsBundle>();
  // Converted before posting, since the remotes array belongs to the caller and need not outlive
  // this call.
  ConvertVideoStats(local, remotes, count, *bundle);
  postAlive([this, bundle] { host_.onVideoStats(*bundle); });
}

int BridgeCore::sendVideoPacket(const PacketInfo& info) {
  if (info.data == nullptr || info.length == 0) return 0;
  if (!host_.connected()) return -3;
  const int64_t now = host_.nowMs();
  RaiseMax(maxVideoGap_, Gap(lastVideoSendMs_.exchange(now), now));
  auto packet = std::make_shared<video_packet_t>();
  if (!ToVideoPacket(info, *packet)) {
    ++refusedVideo_;
    return -2;
  }
  packet->sent_ts = static_cast<uint64_t>(now);
  // Each stream has its own numbers, taken only after the conversion succeeded, so a refused
  // packet leaves no hole. One dropped by the queue has used its number. Types other than 0 and 1
  // carry 0.
  packet->sequence = info.streamType == 0   ? highStreamSeq_++
                     : info.streamType == 1 ? lowStreamSeq_++
                                            : 0;
  postAlive([this, packet] { host_.sendVideo(*packet); });
  return 0;
}

int BridgeCore::sendVideoRtcpPacket(unsigned uid, const uint8_t* data, uint16_t length, bool toServer) {
  if (!host_.connected()) return -3;
  // The sender's estimator and picture feedback live on these messages:
  // without them its encoder stays at the floor rate, every frame a key
  // frame. Packed here, sent by the call on the engine thread.
  protocol::broadcast::PVideoRtcp message;
  message.targetUid = uid;
  if (data != nullptr && length > 0) message.payload.assign(reinterpret_cast<const char*>(data), length);
  auto packed = std::make_shared<std::string>(protocol::pack_to_string(message));
  if (packed->empty()) return -2;
  // The task runs at most once, so the string can be moved out to the host without another copy.
  postAlive([this, packed, toServer] { host_.sendVideoRtcp(std::move(*packed), toServer); });
  // The RTP sender takes 0 as "not sent" and retries: the length says taken.
  return length;
}

int BridgeCore::GetJitterStatistics(int uid, JitterStatistics* stats) {
  if (!host_.connected()) return -3;
  if (stats == nullptr) return -2;
  // Statistics with j2 at 0 are skipped without an error.
  if (stats->j2 == 0) return 0;
  const JitterStatistics copy = *stats;
  // Read here and not in the task, so that waiting in the queue does not shift the time of the
  // report.
  const uint64_t reportMs = static_cast<uint64_t>(host_.wallClockMs());
  postAlive([this, uid, copy, reportMs] { host_.onAudioReport(static_cast<uint32_t>(uid), copy, reportMs); });
  return 0;
}

int BridgeCore::GetRecapStatistics(unsigned char* buffer, int length) {
  return buffer != nullptr && length > 0 ? 0 : -2;
}

int BridgeCore::GetJitterStatisticsByPkt(int, long long*, unsigned short*) { return 0; }

// An empty list is accepted if totalVolume is not 0; the host then gets a null pointer and a count
// of 0.
int BridgeCore::GetSpeakersReport(SpeakerInfo* list, int count, int totalVolume) {
  if (totalVolume == 0 && (list == nullptr || count < 1)) return -2;
  // A count beyond what one report carries is refused before anything is
  // read from the list.
  if (count > kMaxSpeakers) return -2;
  std::vector<SpeakerInfo> copy;
  // The task needs its own copy, as the caller's list may be gone when it runs.
  if (list != nullptr && count > 0) copy.assign(list, list + count);
  postAlive([this, copy = std::move(copy), totalVolume] {
    host_.onAudioVolumeIndication(copy.empty() ? nullptr : copy.data(), static_cast<int>(copy.size()),
                                  totalVolume);
  });
  return 0;
}

void BridgeCore::OnChatEngineEvent(int code) {
  postAlive([this, code] { host_.onEvent(code); });
}

// Codes from the list in IsWarningCode reach the host as warnings, the rest as errors: 1014 goes
// to onWarning, 1002 to onError.
void BridgeCore::OnChatEngineError(int code) {
  const bool warning = IsWarningCode(code);
  postAlive([this, code, warning] {
    if (warning) {
      host_.onWarning(code);
    } else {
      host_.onError(code);
    }
  });
}

void BridgeCore::OnChatEngineWarning(int code) {
  postAlive([this, code] { host_.onWarning(code); });
}

void BridgeCore::OnAudioDeviceStateChange(const char* id, int type, int state) {
  if (id == nullptr || *id == '\0') return;
  // Copied into a string, since the pointer need not stay valid until the task runs.
  std::string device(id);
  postAlive([this, device = std::move(device), type, state] {
    host_.onAudioDeviceStateChange(device, type, state);
  });
}

// Length from j4 to j5: 1000 and 1500 give 500. It is 0 when j4 holds 0xFFFFFFFF or j5 lies before
// j4, where the unsigned subtraction would wrap to a huge number.
uint32_t BridgeCore::ReportSpan(const JitterStatistics& stats) {
  if (stats.j4 == 0xFFFFFFFF || stats.j5 < stats.j4) return 0;
  return stats.j5 - stats.j4;
}

// Adds half of callDelay, rounded down, to the other two delays: 100, 50 and 41 give 170. The sum
// is made in 64 bits and held at 65535, so a large delay does not wrap to a small one.
uint16_t BridgeCore::ReportDelay(uint32_t peerDelay, const JitterStatistics& stats, uint16_t callDelay) {
  const uint64_t sum = uint64_t{peerDelay} + stats.j0 + callDelay / 2;
  return static_cast<uint16_t>(sum > 0xFFFF ? 0xFFFF : sum);
}

}  // namespace che
}  // namespace rtc
}  // namespace tavix
