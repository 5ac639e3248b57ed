/*
 * Keeps the state of one engine's call and moves it between idle, a call and an echo test.
 * Starting either one runs prepareContext, which clears old state, takes a media-engine reference
 * and builds the peer manager and then the call manager; stopping runs cleanupContext, which
 * undoes this and returns to idle. Settings arrive as parameters whose filters and observers,
 * connected in the constructor, check values, update the engine and emit signals to the rest of
 * the call layer. The media engine is shared by count between calls, video preview and explicit
 * references, so it can outlive a call. Components from the factory may be null and are tested
 * before use where they are optional.
 */
#include "sdk/rtc/call/call_context.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <thread>

#include "sdk/commons/log.h"
#include "sdk/commons/utils.h"
#include "sdk/rtc/call_base/video_profile.h"
#include "sdk/rtc/call/call_manager.h"
#include "sdk/rtc/call/sei/sei_encoder.h"

namespace tavix {
namespace rtc {

using commons::log;
using commons::LOG_FILTER_ERROR;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;

// The engine is made on the first reference and kept for later ones. The count rises even when the
// factory answers null, and the next addRef then asks the factory again. A count that wraps to 0
// is set to 1, so that a live reference is never counted as none.
void SharedMediaEngine::addRef(CallContext& call) {
  if (++count_ == 0) count_ = 1;
  log(LOG_FILTER_INFO, "addRef of media engine, ref=%d", static_cast<int>(count_));
  if (!engine_) engine_ = call.factory().createMediaEngine(call);
}

// Destroys the engine when the last reference goes. With a preview running before a call the count
// is 2; leaving the call brings it to 1 and the preview keeps its engine.
void SharedMediaEngine::delRef() {
  // A count already at 0 stays 0 instead of wrapping round.
  if (count_ > 0) --count_;
  log(LOG_FILTER_INFO, "delRef of media engine, ref=%d", static_cast<int>(count_));
  if (count_ == 0) releaseAll();
}

// Drops the engine whatever the count says, which the destructor needs because a preview or an
// explicit reference may still be held.
void SharedMediaEngine::releaseAll() {
  engine_.reset();
  count_ = 0;
}

// Keeps the first two and last two characters: "abcdefgh" becomes "ab****gh". Texts of four
// characters or fewer come back unchanged. The bound is written i + 2 < size because size - 2
// would wrap round for a text shorter than two.
std::string CallContext::maskAppId(const std::string& id) {
  std::string masked = id;
  for (size_t i = 2; i + 2 < masked.size(); ++i) masked[i] = '*';
  return masked;
}

// The parameters must exist before the hooks are connected to them, and the policy service must
// exist before the configuration file is loaded, since it is told when that file was applied. The
// current channel profile and last-mile setting are then acted on by direct calls.
CallContext::CallContext(ICallHost& host, CallComponentFactory& factory, const std::string& configDirectory)
    : host_(host), factory_(factory), params_(std::make_unique<CallParams>()), dataSet_(*this) {
  connectParameterHooks();
  setupChannelProfile(params_->channelProfile.value());
  if (host_.hasNetworkEngine()) {
    policyService_ = factory_.createPolicyService(*this);
    recordingService_ = factory_.createRecordingService(*this);
  }
  if (loadConfigFromFile(configDirectory) && policyService_) policyService_->setConfiguredLocally(true);
  doLastmileTest(params_->lastmileTest.value());
}

// The order matters: stopping a running call or echo test still needs the call manager, the
// parameters and the engine, so it comes first. The parameters go last because the clean-up writes
// to them and their hooks have to be disconnected while they exist.
CallContext::~CallContext() {
  resetToIdleMode();
  callManager_.reset();
  peerManager_.reset();
  disconnectAllParams();
  proxy_.reset();
  portAllocator_.reset();
  // The pointer is withdrawn before the user count is read. getSeiInfo does the reverse, raising
  // the count before it loads the pointer, so a reader either is seen by the wait below or finds
  // null.
  seiEncoderPtr_.store(nullptr);
  // A video-thread getSeiInfo that found the encoder before it was withdrawn
  // finishes with it first; a later one finds none.
  while (seiEncoderUsers_.load() != 0) std::this_thread::yield();
  seiEncoder_.reset();
  recordingService_.reset();
  policyService_.reset();
  lastMileTest_.reset();
  mediaEngine_.releaseAll();
  params_.reset();
}

// Filters receive the value by reference and answer a code, so they can refuse it or rewrite it,
// as onEncryptionMode does; observers merely react. The hooks for the client role and local
// mirroring are not here, because setupChannelProfile connects them for profile 1 alone.
void CallContext::connectParameterHooks() {
  CallParams& p = *params_;
  p.lastmileTest.connectObserver(this, [this](const bool& enabled) {
    doLastmileTest(enabled);
    host_.notifier().onApiCallExecuted(enabled ? "rtc.api.enable_lastmile_test" : "rtc.api.disable_lastmile_test",
                                       0);
  });
  p.videoProfile.connectFilter(this, [this](VideoProfileValue& v) { return onVideoProfileChanged(v); });
  p.videoPreview.connectObserver(this, [this](const bool& start) { onVideoPreview(start); });
  p.audioEnabled.connectObserver(this, [this](const bool& enabled) { onEnableAudio(enabled); });
  p.videoEnabled.connectObserver(this, [this](const bool& enabled) { onEnableVideo(enabled); });
  p.audioMutePeers.connectObserver(this, [this](const bool& muted) {
    // The subscriptions are recomputed before the signal, so its listeners find them up to date.
    dataSet_.updateSubscribedStreams();
    signals_.muteAllPeersAudio.emit(muted);
  });
  p.videoMutePeers.connectObserver(this, [this](const bool& muted) {
    dataSet_.updateSubscribedStreams();
    signals_.muteAllPeersVideo.emit(muted);
  });
  p.encryptionMode.connectFilter(this, [this](std::string& mode) { return onEncryptionMode(mode); });
  p.channelProfile.connectFilter(this, [this](int& profile) { return onChannelProfile(profile); });
  p.udpPortRange.connectFilter(this, [this](PortRangeValue& range) { return onUdpPortRange(range); });
  p.proxyServer.connectFilter(this, [this](ProxyValue& proxy) { return onProxyServer(proxy); });
}

// ---- commands -------------------------------------------------------------

int CallContext::startCall(protocol::CmdJoinChannel& cmd) {
  // Each refusal is told twice, as a positive code to onError and as the matching negative return
  // value. The checks come before prepareContext, so a refused join leaves the current state
  // untouched.
  if (cmd.key.empty()) {
    host_.notifier().onError(101);
    return -101;
  }
  if (cmd.channel.empty()) {
    host_.notifier().onError(102);
    return -102;
  }
  if (callMode_ != Config::CALL_MODE_IDLE) {
    log(LOG_FILTER_ERROR, "failed to join channel due to NOT in IDLE");
    host_.notifier().onError(17);
    return -17;
  }
  // This builds the call manager used on the next line and already sets call mode. A failing
  // joinChannel is not rolled back here, so stopCall is still the way back to idle.
  prepareContext(Config::CALL_MODE_CALL, &cmd);
  return callManager_->joinChannel(cmd);
}

int CallContext::stopCall() {
  if (callMode_ != Config::CALL_MODE_CALL) {
    log(LOG_FILTER_ERROR, "failed to leave channel due to NOT in CALL");
    host_.notifier().onError(18);
    return -18;
  }
  // A join still in progress can be left as well; this is worth a warning but is no error.
  if (!joined_) log(LOG_FILTER_WARN, "leaving channel that was not joined yet");
  // The result is taken first, since cleanupContext destroys the call manager.
  int result = callManager_->leaveChannel();
  cleanupContext(Config::CALL_MODE_CALL);
  return result;
}

int CallContext::startEchoTest() {
  if (callMode_ != Config::CALL_MODE_IDLE) {
    log(LOG_FILTER_ERROR, "failed to start echo test due to NOT in IDLE");
    host_.notifier().onError(5);
    return -5;
  }
  log(LOG_FILTER_INFO, "***ECHO TEST BEGIN");
  // There is no join command for an echo test, so the channel name, user id and session id stay as
  // clear() left them.
  prepareContext(Config::CALL_MODE_ECHO_TEST, nullptr);
  return callManager_->startEchoTest();
}

int CallContext::stopEchoTest() {
  if (callMode_ != Config::CALL_MODE_ECHO_TEST) {
    log(LOG_FILTER_ERROR, "failed to stop echo test due to NOT in ECHO TEST");
    host_.notifier().onError(5);
    return -5;
  }
  int result = callManager_->stopEchoTest();
  cleanupContext(Config::CALL_MODE_ECHO_TEST);
  return result;
}

void CallContext::resetToIdleMode() {
  if (callMode_ == Config::CALL_MODE_ECHO_TEST) {
    stopEchoTest();
  } else if (callMode_ == Config::CALL_MODE_CALL) {
    stopCall();
  }
}

int CallContext::muteLocalAudioStream(bool mute) {
  params_->audioMuteMe.setValue(mute);
  return host_.setMediaParameter("che.audio.mute_me", mute);
}

int CallContext::muteLocalVideoStream(bool mute) {
  params_->videoMuteMe.setValue(mute);
  // The engine parameter says whether to send, the opposite of mute, hence the negation that the
  // audio counterpart does not have.
  return host_.setMediaParameter("che.video.local.send", !mute);
}

// True when the application has a packet observer or when a master key is set; the cipher mode
// alone does not count.
bool CallContext::isEncryptionEnabled() const {
  return host_.packetObserver() != nullptr || !params_->encryptionMasterKey.value().empty();
}

int CallContext::networkType() const { return host_.networkType(); }

void CallContext::switchVideoStream(uint32_t uid, int streamType) {
  log(LOG_FILTER_INFO, "[cc] request to switch user %u video stream to %d", uid, streamType);
  int expected = -1;
  // No signal is sent when the user is already expected to send this stream type. Without a peer
  // manager, or with no type chosen yet, the request goes out.
  if (peerManager_ && peerManager_->expectedStreamType(uid, expected) && expected == streamType) return;
  signals_.switchVideoStream.emit(uid, streamType);
}

bool CallContext::getVideoProfileOptions(VideoNetOptions& options) {
  const VideoProfileValue& v = params_->videoProfile.value();
  return VideoProfile::getVideoOptionsByProfile(v.profile, v.swap, options);
}

// The command's bit rate is a thousandth of the unit the factory checks: 500 is passed as 500000,
// and an answer adjusted to 400000 is written back as 400. Profiles 0 and 2 are checked as
// communication, profile 1 is not.
bool CallContext::isVideoProfileAcceptable(protocol::CmdSetVideoProfileEx& cmd) {
  int width = cmd.width, height = cmd.height, frameRate = cmd.frameRate, bitrate = cmd.bitrate * 1000;
  int profile = params_->channelProfile.value();
  int r = factory_.validateVideoParameters(width, height, frameRate, bitrate, profile == 0 || profile == 2);
  if (r < 0) return false;
  if (r > 0) cmd.bitrate = bitrate / 1000;
  return true;
}

// The custom entry is filled before the parameter points to it, and the engine is told last, so
// that it reads finished settings. The parameter's own filter refuses the custom profile, which
// makes this the route for choosing it.
int CallContext::setVideoProfileEx(protocol::CmdSetVideoProfileEx& cmd) {
  if (!isVideoProfileAcceptable(cmd)) return -2;
  int r = VideoProfile::setVideoProfile(VideoProfile::kCustomProfile, cmd.width, cmd.height, cmd.frameRate,
                                        cmd.bitrate);
  if (r != 0) return r;
  params_->videoProfile.setValue(VideoProfileValue{VideoProfile::kCustomProfile, false});
  if (MediaEngine* engine = mediaEngine()) engine->applyVideoProfile();
  return 0;
}

void CallContext::revalidateVideoParameters() { revalidateVideoParameters(params_->channelProfile.value()); }

// Takes the channel profile as an argument because onChannelProfile calls it while the parameter
// still holds the old one. Built-in profiles are left alone, and the custom entry is rewritten
// only when the factory adjusted something; a refusal leaves it as it was.
void CallContext::revalidateVideoParameters(int channelProfile) {
  const VideoProfileValue& v = params_->videoProfile.value();
  if (v.profile != VideoProfile::kCustomProfile) return;
  VideoNetOptions o;
  if (!VideoProfile::getVideoOptionsByProfile(VideoProfile::kCustomProfile, v.swap, o)) return;
  int bitrate = o.bitrate * 1000;
  int r = factory_.validateVideoParameters(o.width, o.height, o.frameRate, bitrate,
                                           channelProfile == 0 || channelProfile == 2);
  if (r <= 0) return;
  VideoProfile::setVideoProfile(VideoProfile::kCustomProfile, o.width, o.height, o.frameRate, bitrate / 1000);
  if (MediaEngine* engine = mediaEngine()) engine->applyVideoProfile();
}

void CallContext::setSeiInfo(const protocol::CmdSeiLayout& layout) {
  if (!seiEncoder_) {
    seiEncoder_ = factory_.createSeiEncoder(*this);
    if (!seiEncoder_) seiEncoder_ = std::make_unique<SeiEncoder>();
    // Published only once the encoder is complete, because getSeiInfo reads this pointer from the
    // video thread without touching seiEncoder_.
    seiEncoderPtr_.store(seiEncoder_.get());
  }
  if (seiEncoder_) seiEncoder_->setLayout(layout);
}

// Bytes supplied by the application take precedence over the layout encoder. The result is empty
// when neither has anything to give.
std::vector<uint8_t> CallContext::getSeiInfo() {
  const void* data = nullptr;
  int length = 0;
  // Bytes the application did not really give are no SEI.
  if (host_.notifier().onCustomizedSei(&data, &length) && data != nullptr && length > 0) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + length);
  }
  std::vector<uint8_t> bytes;
  // Must come before the load: the destructor clears the pointer and then waits for this count to
  // reach 0, so an encoder found here stays alive until the count is lowered again.
  seiEncoderUsers_.fetch_add(1);
  if (ISeiEncoder* encoder = seiEncoderPtr_.load()) bytes = encoder->encode();
  seiEncoderUsers_.fetch_sub(1);
  return bytes;
}

// ---- call start and end ---------------------------------------------------

void CallContext::clear() {
  // Runs at both ends of a call. The client role and the call mode are not reset here, so a role
  // chosen while idle holds for the next call and survives its end.
  cid_ = 0;
  uid_ = 0;
  joinTime_ = 0;
  rtt_ = 0;
  joined_ = false;
  webPeerSeen_ = false;
  becameBroadcaster_ = false;
  sid_.clear();
  channelName_.clear();
  reportCache_.clear();
  dataSet_.clear();
  regionFlag_ = -1;
  connectionState_ = CONNECTION_STATE_CONNECTED;
}

void CallContext::stopLastMileTest() {
  if (!lastMileTest_) return;
  // The last results are saved for the call's reports before the test that holds them is
  // destroyed.
  reportCache_.lastmileQuality = lastMileTest_->lastQuality();
  reportCache_.lastmileNetworkState = lastMileTest_->networkState();
  lastMileTest_.reset();
}

void CallContext::prepareContext(int mode, const protocol::CmdJoinChannel* cmd) {
  // clear() has to precede stopLastMileTest(), because it empties the report cache into which the
  // test's last results are then written.
  clear();
  stopLastMileTest();
  if (mode == Config::CALL_MODE_CALL) {
    // The audience role of profile 1 starts every call with its own audio and video muted,
    // whatever was set before.
    if (params_->channelProfile.value() == 1 && clientRole_ == 2) {
      params_->audioMuteMe.setValue(true);
      host_.setMediaParameter("che.audio.mute_me", true);
      params_->videoMuteMe.setValue(true);
      host_.setMediaParameter("che.video.local.send", false);
    }
    // The call mode is still the old one while this notification runs; it changes just below.
    host_.notifier().onStartCall(this);
  }
  callMode_ = mode;
  if (cmd) {
    joinTime_ = static_cast<uint64_t>(cmd->ts);
    channelName_ = cmd->channel;
    info_ = cmd->info;
    uid_ = cmd->uid;
    sid_ = commons::uuid();
    cid_ = 0;
    dataSet_.clear();
    log(LOG_FILTER_INFO, "***CALL BEGIN: appid:'%s' cname:'%s' info:'%s' sid:'%s'", maskAppId(host_.appId()).c_str(),
        channelName_.c_str(), info_.c_str(), sid_.c_str());
    hasJoinCommand_ = true;
  } else {
    hasJoinCommand_ = false;
  }
  mediaEngine_.addRef(*this);
  // The call manager builds its filter lists from the peer manager and the
  // media engine, so both exist first.
  peerManager_.reset();
  peerManager_ = factory_.createPeerManager(*this);
  callManager_.reset();
  callManager_ = std::make_unique<CallManager>(*this);
}

void CallContext::cleanupContext(int mode) {
  // Tear-down reverses the build order: the call manager's filter lists draw on the peer manager
  // and the media engine, so it goes before either of them.
  callManager_.reset();
  peerManager_.reset();
  mediaEngine_.delRef();
  {
    // The data streams are shared with the host, so the counter and the table are reset together
    // under its lock.
    std::lock_guard<std::mutex> guard(host_.dataStreamLock());
    host_.resetDataStreamCounter();
    host_.dataStreams().clear();
  }
  clear();
  // Idle is set before the end notifications, so their handlers already see a context that is no
  // longer in a call.
  callMode_ = Config::CALL_MODE_IDLE;
  if (mode == Config::CALL_MODE_ECHO_TEST) {
    host_.notifier().onStopEchoTest();
    log(LOG_FILTER_INFO, "***ECHO TEST END");
  } else {
    host_.notifier().onEndCall(this);
    if (seiEncoder_) seiEncoder_->clearLayout();
    log(LOG_FILTER_INFO, "***CALL END");
  }
  // Mutes and the encryption key do not carry over: an application that wants them in the next
  // call has to set them again after this one.
  params_->audioMuteMe.setValue(false);
  params_->videoMuteMe.setValue(false);
  params_->audioMutePeers.setValue(false);
  params_->videoMutePeers.setValue(false);
  params_->encryptionMasterKey.setValue("");
  host_.setMediaParameter("che.audio.mute_me", false);
  host_.setMediaParameter("che.video.local.send", true);
  // Comes after the return to idle, because doLastmileTest starts nothing in a call unless the
  // user is in the audience. A test that the call's start had stopped resumes here if the
  // parameter still asks for it.
  doLastmileTest(params_->lastmileTest.value());
}

int CallContext::doLastmileTest(bool enable) {
  if (!enable) {
    stopLastMileTest();
    return 0;
  }
  if (lastMileTest_) return 0;
  // During a call the test may run for the audience of profile 1 alone. For others the request is
  // skipped but still answered with 0, and cleanupContext takes it up again when the call ends.
  if (callMode_ == Config::CALL_MODE_CALL && !(params_->channelProfile.value() == 1 && clientRole_ == 2)) return 0;
  lastMileTest_ = factory_.createLastMileTest(*this);
  return 0;
}

// ---- channel profile and client role --------------------------------------

void CallContext::setupChannelProfile(int profile) {
  // Profiles 0 and 2 have no client roles, so the role filter is disconnected and a role set there
  // no longer reaches onRequestChangeClientRole. Any profile besides 0, 1 and 2 changes nothing.
  if (profile == 0 || profile == 2) {
    params_->videoLocalMirrored.disconnect(this);
    params_->clientRole.disconnect(this);
    profileOneHooks_ = false;
    initializeChannelProfileAndClientRoleSettings(profile, clientRole_);
    if (MediaEngine* engine = mediaEngine()) engine->onApplicationModeChanged(false);
  } else if (profile == 1) {
    // Connected once however often profile 1 is chosen again.
    if (!profileOneHooks_) {
      params_->videoLocalMirrored.connectObserver(this, [this](const bool&) {
        if (MediaEngine* engine = mediaEngine()) engine->onApplicationModeChanged(true);
      });
      params_->clientRole.connectFilter(this, [this](ClientRoleValue& v) { return onRequestChangeClientRole(v); });
      profileOneHooks_ = true;
    }
    initializeChannelProfileAndClientRoleSettings(1, clientRole_);
  }
}

void CallContext::onMediaEngineModeChanged(bool localViewChanged) {
  if (MediaEngine* engine = mediaEngine()) engine->onApplicationModeChanged(localViewChanged);
}

// Picks the playout delays in ms and the mute state from profile and role: profile 1 with role 2
// gets 1000 for both and is muted, with role 1 it gets 100 for both and is unmuted. Profiles 0 and
// 2 ignore the role and use 100 and 500. An unknown pair returns false before anything is written.
// A mute set earlier by the application is overwritten.
bool CallContext::initializeChannelProfileAndClientRoleSettings(int profile, int role) {
  int audioDelay, videoDelay;
  bool muteMe;
  if (profile == 0 || profile == 2) {
    audioDelay = 100, videoDelay = 500, muteMe = false;
  } else if (profile == 1 && role == 1) {
    audioDelay = 100, videoDelay = 100, muteMe = false;
  } else if (profile == 1 && role == 2) {
    audioDelay = 1000, videoDelay = 1000, muteMe = true;
  } else {
    return false;
  }
  params_->audioMinPlayoutDelay.setValue(audioDelay);
  params_->videoMinPlayoutDelay.setValue(videoDelay);
  params_->audioMuteMe.setValue(muteMe);
  params_->videoMuteMe.setValue(muteMe);
  host_.setMediaParameter("che.audio.mute_me", muteMe);
  host_.setMediaParameter("che.video.local.send", !muteMe);
  // The engine is handed the audio delay here; the video delay is only stored in its parameter.
  if (MediaEngine* engine = mediaEngine()) {
    AudioNetOptions options;
    options.minPlayoutDelay = audioDelay;
    engine->setAudioNetOptions(options);
  }
  return true;
}

void CallContext::onClientRoleChanged(int role) {
  if (role == clientRole_) return;
  // The settings are applied first because they also validate the role; on failure the old role
  // stays and no signal goes out.
  if (!initializeChannelProfileAndClientRoleSettings(params_->channelProfile.value(), role)) {
    log(LOG_FILTER_WARN, "error setting client role to %d", role);
    return;
  }
  int old = clientRole_;
  clientRole_ = role;
  // Holds only for a change from audience to broadcaster during a call; any other change of role
  // clears it.
  becameBroadcaster_ = false;
  if (callMode_ == Config::CALL_MODE_CALL && old == 2 && role == 1) {
    becameBroadcaster_ = true;
    // A broadcaster in a call may not run the last-mile test, which the audience may have had
    // running until now.
    stopLastMileTest();
  }
  log(LOG_FILTER_INFO, "set client role to %s", role == 1 ? "broadcaster" : "audience");
  // The new role and the raised version are both in place before listeners are called.
  dataSet_.incVersion();
  signals_.clientRoleChanged.emit(old, role);
  if (MediaEngine* engine = mediaEngine()) engine->onApplicationModeChanged(false);
}

// With a permission key the role is not changed here; a change request goes out through the call
// manager when there is one. Without a key the role changes at once.
int CallContext::onRequestChangeClientRole(ClientRoleValue& request) {
  // The former setting is kept and put back at the end, so a caller that had already suppressed
  // the reports finds them still suppressed.
  bool previous = host_.notifier().suppressApiCallReports(true);
  int result = 0;
  if (!request.permissionKey.empty()) {
    if (request.role == 1 || request.role == 2) {
      if (callManager_) callManager_->sendClientRoleChangeReq();
    } else {
      result = -1;
    }
  } else {
    onClientRoleChanged(request.role);
  }
  host_.notifier().suppressApiCallReports(previous);
  return result;
}

// ---- parameter hooks ------------------------------------------------------

int CallContext::onVideoProfileChanged(VideoProfileValue& value) {
  // The custom profile needs sizes and rates that this parameter cannot carry, so it is accepted
  // through setVideoProfileEx instead.
  if (value.profile == VideoProfile::kCustomProfile) return -2;
  VideoNetOptions o;
  if (!VideoProfile::getVideoOptionsByProfile(value.profile, value.swap, o)) return -2;
  // Choosing a built-in profile overwrites the custom entry with zeros, so earlier custom settings
  // do not linger. It happens after the lookup, so a refused profile leaves them intact.
  VideoProfile::setVideoProfile(VideoProfile::kCustomProfile, 0, 0, 0, 0);
  if (MediaEngine* engine = mediaEngine()) {
    // The engine re-reads the profile at once, so the value is stored first.
    params_->videoProfile.setValue(value);
    engine->applyVideoProfile();
  }
  log(LOG_FILTER_INFO, "video profile is set to %d swap %s", value.profile, value.swap ? "true" : "false");
  return 0;
}

void CallContext::onVideoPreview(bool start) {
  const char* verb = start ? "start" : "stop";
  if (callMode_ != Config::CALL_MODE_IDLE) {
    log(LOG_FILTER_ERROR, "API call failed to %s video preview due to not in idle mode", verb);
    return;
  }
  log(LOG_FILTER_INFO, "API call to %s video preview", verb);
  if (start) {
    // The preview holds its own engine reference, taken before the signal so that there is an
    // engine to act on it.
    mediaEngine_.addRef(*this);
    if (mediaEngine()) signals_.enableVideo.emit(true);
  } else {
    mediaEngine_.delRef();
    // After the release an engine remains only if someone else holds a reference; otherwise there
    // is no video left to switch off and no signal is sent.
    if (mediaEngine()) signals_.enableVideo.emit(false);
  }
  host_.notifier().onApiCallExecuted(start ? "rtc.api.start_preview" : "rtc.api.stop_preview", 0);
}

void CallContext::onEnableAudio(bool enabled) {
  log(LOG_FILTER_INFO, "API call to %s audio", enabled ? "enable" : "disable");
  dataSet_.updateSubscribedStreams();
  signals_.enableAudio.emit(enabled);
  host_.notifier().onApiCallExecuted(enabled ? "rtc.api.enable_audio" : "rtc.api.disable_audio", 0);
}

void CallContext::onEnableVideo(bool enabled) {
  log(LOG_FILTER_INFO, "API call to %s video", enabled ? "enable" : "disable");
  dataSet_.updateSubscribedStreams();
  signals_.enableVideo.emit(enabled);
  host_.notifier().onApiCallExecuted(enabled ? "rtc.api.enable_video" : "rtc.api.disable_video", 0);
}

// Stores the mode in lower case, so "AES-128-XTS" is kept as "aes-128-xts". An empty mode is
// accepted, other names give -2, and during a call every change gives -5.
int CallContext::onEncryptionMode(std::string& mode) {
  if (callMode_ == Config::CALL_MODE_CALL) return -5;
  std::string lower = mode;
  // The unsigned char parameter matters, because tolower is undefined for the negative values a
  // plain char may hold.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!lower.empty() && lower != "aes-128-xts" && lower != "aes-256-xts") return -2;
  mode = lower;
  return 0;
}

int CallContext::onChannelProfile(int& profile) {
  if (callMode_ == Config::CALL_MODE_CALL) return -5;
  // Negative profiles are refused too: they reached the video set-up with no
  // settings behind them.
  if (profile < 0 || profile > 2) return -2;
  // The custom profile must suit the profile being chosen, not the one left.
  revalidateVideoParameters(profile);
  setupChannelProfile(profile);
  return 0;
}

int CallContext::onUdpPortRange(PortRangeValue& range) {
  // Both ends must be valid ports and low strictly below high: 5000 to 5001 passes, 5000 to 5000
  // does not.
  if (!(1 <= range.low && range.low < range.high && range.high < 65536)) return -2;
  // An allocator, once made, stays until the context is destroyed, so a second range is refused
  // even between calls.
  if (callMode_ == Config::CALL_MODE_CALL || portAllocator_) return -2;
  portAllocator_ = std::make_shared<commons::port_allocator>(static_cast<unsigned short>(range.low),
                                                              static_cast<unsigned short>(range.high));
  return 0;
}

namespace {

// Digits and exactly three dots.
bool looksLikeDottedQuad(const std::string& text) {
  int dots = 0;
  for (char c : text) {
    if (c == '.') {
      ++dots;
    } else if (!std::isdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return dots == 3;
}

}  // namespace

int CallContext::onProxyServer(ProxyValue& proxy) {
  // Proxy type 0 is the one accepted, and a proxy already set cannot be replaced while the context
  // lives.
  if (callMode_ == Config::CALL_MODE_CALL || proxy.type != 0 || proxy.port < 1 || proxy.port > 65535 ||
      proxy.address.empty() || proxy_) {
    return -2;
  }
  auto relay = std::make_unique<commons::socks5_client>();
  // A colon cannot occur in a dotted IPv4 address, so it is enough to choose IPv6 parsing.
  if (proxy.address.find(':') != std::string::npos) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(proxy.port));
    if (inet_pton(AF_INET6, proxy.address.c_str(), &a.sin6_addr) != 1) return -2;
    relay->address = commons::ip::sockaddr_t(a);
  } else {
    // An address that is no usable IPv4 address is refused rather than
    // accepted without a proxy: the application would believe it set one.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(proxy.port));
    if (proxy.address == "0.0.0.0" || !looksLikeDottedQuad(proxy.address) ||
        inet_pton(AF_INET, proxy.address.c_str(), &a.sin_addr) != 1) {
      return -2;
    }
    relay->address = commons::ip::sockaddr_t(a);
  }
  // Stored only after the address was parsed, so a refused attempt leaves no proxy behind and
  // another one can follow.
  proxy_ = std::move(relay);
  return 0;
}

// ---- configuration file and the default handler ---------------------------

bool CallContext::loadConfigFromFile(const std::string& directory) {
  std::string path;
  // An empty directory gives a bare file name, looked up in the process's working directory.
  // "/data" and "/data/" lead to the same path.
  if (directory.empty()) {
    path = "tavixsdk.json";
  } else if (directory.back() == '/' || directory.back() == '\\') {
    path = directory + "tavixsdk.json";
  } else {
    path = directory + "/tavixsdk.json";
  }
  commons::cjson::JsonWrapper file;
  if (!file.fromFile(path) || !file.isObject()) return false;
  return host_.applyParameters(file.toString(false));
}

// Answers -4 for a key not handled here and -2 for a known key whose value has the wrong type or
// cannot be used; other results come from the action itself.
int CallContext::onSetParameter(const char* key, const cJSON* value) {
  if (!key) return -4;
  std::string k = key;
  auto isString = [value] { return value && cJSON_IsString(value) && value->valuestring; };
  if (k == "rtc.log_file") {
    if (!isString()) return -2;
    host_.setLogFile(value->valuestring, 0x40000);
    return 0;
  }
  if (k == "rtc.log_filter") {
    if (!value || !cJSON_IsNumber(value)) return -2;
    host_.setLogFilter(static_cast<unsigned>(value->valuedouble));
    return 0;
  }
  if (k == "rtc.video.set_remote_video_stream") {
    if (!value || !cJSON_IsObject(value)) return -2;
    commons::cjson::JsonWrapper object(const_cast<cJSON*>(value), false);
    unsigned uid = object.getUIntValue("uid", 0);
    int stream = object.getIntValue("stream", -1);
    // A user id of 0, the local user or a stream outside 0 to 3 is ignored without an error: the
    // caller still gets 0.
    if (uid != 0 && stream >= 0 && stream <= 3 && uid != uid_) switchVideoStream(uid, stream);
    return 0;
  }
  if (k == "rtc.api.start_recording_service" || k == "rtc.api.stop_recording_service") {
    // The recording service is created only when the host has a network engine, so these keys give
    // -2 without one.
    if (!isString() || value->valuestring[0] == '\0' || !recordingService_) return -2;
    return k == "rtc.api.start_recording_service" ? recordingService_->startRecording(value->valuestring)
                                                   : recordingService_->stopRecording(value->valuestring);
  }
  if (k == "rtc.api.query_recording_service_status") {
    // The value must be the JSON literal true; a number such as 1 is refused.
    if (!value || !cJSON_IsTrue(value) || !recordingService_) return -2;
    return recordingService_->queryStatus();
  }
  if (k == "rtc.api.clear_video_compositing_layout") {
    if (seiEncoder_) seiEncoder_->clearLayout();
    return 0;  // clearing succeeded, also when there was nothing to clear
  }
  // Gives -18 when no call is running, as stopCall does.
  if (k == "rtc.api.leave_channel") return stopCall();
  return -4;
}

int CallContext::onGetParameter(const char* key, const char* args, commons::cjson::JsonWrapper& out) {
  (void)args;
  if (!key) return -2;
  std::string k = key;
  if (k == "rtc.call_id") {
    out.setStringValue(sid_.c_str());
    return 0;
  }
  // These two keys act although they are read as parameters: each read changes the engine's
  // reference count, so a caller has to pair every addref with one delref. The value returned is 0
  // in both cases, not the count.
  if (k == "rtc.addref_media_engine" || k == "rtc.delref_media_engine") {
    if (k == "rtc.addref_media_engine") {
      mediaEngine_.addRef(*this);
    } else {
      mediaEngine_.delRef();
    }
    out.setIntValue(0);
    return 0;
  }
  return -2;
}

}  // namespace rtc
}  // namespace tavix
