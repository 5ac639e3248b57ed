/*
 * Builds the components of one call and then reacts to signals, parameter hooks and timers. The
 * constructor creates optional caches, observers and encryption first, because the filter lists
 * built afterwards store raw pointers to them. Joining starts a watchdog; link status changes then
 * switch between that watchdog and a periodic tick, which sends the local state and billing
 * reports. The announcement paths triggered by tick, mute, network change and leave share one
 * gate, mayAnnounce(). Leaving sends its quit messages before it signals the components, and
 * updates the stored session ids that the next join reads.
 */
#include "sdk/rtc/call/call_manager.h"

#include <utility>

#include "sdk/commons/log.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/protocol/message.h"
#include "sdk/protocol/report_messages.h"
#include "sdk/rtc/call_base/video_profile.h"
#include "sdk/rtc/call/call_context.h"

namespace tavix {
namespace rtc {

using commons::log;
using commons::LOG_FILTER_ERROR;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;
using commons::steady_now_ms;

// ---- the application's packet observer ------------------------------------

int CallManager::PacketObserverFilter::onFilterAudioPacket(audio_packet_t& p) {
  // Packets with vad 0 pass unchanged: neither the application's observer nor the statistics see
  // them.
  if (p.vad == 0) return 0;
  // A uid of 0 marks the local user's own packet, so its time counts from sent_ts; a received
  // packet counts from its arrival in this filter.
  unsigned long long start = p.uid == 0 ? p.sent_ts : steady_now_ms();
  int result = onFilterPacket(p, true);
  onAudioStats(result, p, start);
  return result;
}

int CallManager::PacketObserverFilter::onFilterVideoPacket(video_packet_t& p) {
  unsigned long long start = p.uid == 0 ? p.sent_ts : steady_now_ms();
  int result = onFilterPacket(p, false);
  onVideoStats(result, p, start);
  return result;
}

// Returns 0 to keep the packet and 1 to drop it. The observer gets a view it may redirect to other
// bytes; uid 0 selects the send callbacks, any other uid the receive ones.
int CallManager::PacketObserverFilter::onFilterPacket(rtc_packet_t& p, bool audio) {
  IPacketObserver::Packet view;
  view.buffer = reinterpret_cast<const unsigned char*>(p.payload.data());
  view.size = static_cast<uint32_t>(p.payload.size());
  const unsigned char* before = view.buffer;
  bool keep;
  if (p.uid == 0) {
    keep = audio ? observer_->onSendAudioPacket(view) : observer_->onSendVideoPacket(view);
  } else {
    keep = audio ? observer_->onReceiveAudioPacket(view) : observer_->onReceiveVideoPacket(view);
  }
  if (!keep) return 1;
  // Nothing is copied when pointer and size are both unchanged. A shorter size on the same pointer
  // still goes on to the copy below, so trimming a packet works.
  if (view.buffer == before && view.size == p.payload.size()) return 0;
  // Bytes the observer cannot have given, or more than a packet holds.
  if ((view.buffer == nullptr && view.size > 0) || view.size > 65535) return 1;
  // An observer may hand back a null buffer with size 0, which empties the payload; this branch
  // keeps that null pointer out of assign().
  if (view.size == 0) {
    p.payload.clear();
  } else {
    p.payload.assign(reinterpret_cast<const char*>(view.buffer), view.size);
  }
  // The 65535 limit above makes this narrowing lossless; length has to follow the payload whenever
  // the size changes.
  p.length = static_cast<uint16_t>(view.size);
  return 0;
}

// Received packets (uid not 0) pass with 0; outgoing ones are dropped with 1.
int CallManager::NoCipherFilter::refuse(const rtc_packet_t& p) {
  if (p.uid != 0) return 0;
  // The atomic exchange lets just the first refused packet report, even when audio and video
  // arrive on different threads.
  if (!reported_.exchange(true)) owner_.context().host().notifier().onError(kErrorNoCipher);
  return 1;
}
int CallManager::NoCipherFilter::onFilterAudioPacket(audio_packet_t& p) { return refuse(p); }
int CallManager::NoCipherFilter::onFilterVideoPacket(video_packet_t& p) { return refuse(p); }

// ---- repeated announcements -------------------------------------------------

CallManager::BroadcastHelper::BroadcastHelper(CallManager& owner, std::unique_ptr<BroadcastHelper>& slot,
                                              const commons::packet& message, int repeats, uint64_t intervalMs)
    : owner_(owner), slot_(slot), repeatsLeft_(repeats), serverType_(message.server_type), uri_(message.uri) {
  // The first message goes out here, before the timer exists. With 2 repeats at 2000 ms, messages
  // leave at about 0, 2000 and 4000 ms, and the tick at 6000 ms frees the helper.
  owner_.sendBroadcastPacket_compat(message);
  timer_ = owner_.context().host().createTimer([this] { onTimer(); }, intervalMs);
}

void CallManager::BroadcastHelper::onTimer() {
  if (repeatsLeft_ > 0) {
    --repeatsLeft_;
    // The message is rebuilt from server type and uri alone, so this suits only messages without a
    // body.
    owner_.sendBroadcastPacket_compat(commons::packet(serverType_, uri_));
    return;
  }
  // Frees this helper and its timer; timers may be freed inside their own
  // callback, and nothing of this object is touched afterwards.
  slot_.reset();
}

// ---- construction -----------------------------------------------------------

CallManager::CallManager(CallContext& call) : call_(call) {
  SignalCollection& signals = call_.signals();
  CallParams& params = call_.params();
  signals.enableVideo.connect(this, &CallManager::onEnableVideo);
  signals.clientRoleChanged.connect(this, &CallManager::onClientRoleChanged);
  params.audioMuteMe.connectObserver(this, [this](const bool& muted) { onMuteAudio(muted); });
  params.videoMuteMe.connectObserver(this, [this](const bool& muted) { onMuteVideo(muted); });
  call_.host().networkChangeSignal().connect(this, &CallManager::onNetworkChanged);

  CallComponentFactory& factory = call_.factory();
  if (call_.hasJoinCommand()) reporter_ = factory.createCallReporter(call_);
  // Caches, filters and encryption belong to real calls; in other modes these pointers stay null.
  if (call_.callMode() == Config::CALL_MODE_CALL) {
    int profile = params.channelProfile.value();
    if (params.resend.value()) {
      audioCache_ = std::make_unique<AudioPacketCache>();
      // If video is off at this point, onEnableVideo() creates the cache later under the same
      // conditions.
      if (params.videoEnabled.value() && profile == 1) videoCache_ = std::make_unique<VideoPacketCache>();
    }
    if (profile == 1) bitrateController_ = factory.createBitrateController(*this);
    if (profile == 0 || profile == 2) {
      netob_.reset(factory.createNetObserver(*this, false));
    } else if (profile == 1 && call_.clientRole() == 1) {
      netob_.reset(factory.createNetObserver(*this, true));
    }
    if (IPacketObserver* observer = call_.host().packetObserver()) {
      packetObserverFilter_ = std::make_unique<PacketObserverFilter>(observer);
    }
    if (!params.encryptionMasterKey.value().empty()) {
      encryption_ = factory.createPacketEncryption(call_);
      // A missing encryption object and one without cipher functions are treated alike: both end
      // in the filter that refuses outgoing media.
      if (!encryption_ || !encryption_->hasCipherFunctions()) {
        encryption_.reset();
        // Without a cipher the media would leave in the clear: drop it instead.
        noCipher_ = std::make_unique<NoCipherFilter>(*this);
        log(LOG_FILTER_ERROR, "[cm] packet encryption unavailable, outgoing media is dropped");
      }
    }
  }
  // This has to come after the components above, since the lists take their raw pointers as they
  // are now. A component created later must be added and sorted separately, as onEnableVideo()
  // does.
  setupFilters();
  setupChannels();
}

CallManager::~CallManager() {
  // Slots and hooks go first, so nothing reaches a half-freed manager.
  disconnect_all();
  // The base class would also do this, but only after the members are gone, when a parameter write
  // could still reach a hook that uses them.
  disconnectAllParams();
  bitrateController_.reset();
  videoMuteHelper_.reset();
  audioMuteHelper_.reset();
  noCipher_.reset();
  encryption_.reset();
  packetObserverFilter_.reset();
  netob_.reset();
  dataStreamSend_.reset();
  dataStreamRecv_.reset();
  dataStreamTimer_.reset();
  linkTimer_.reset();
  connectionLostTimer_.reset();
  reporter_.reset();
  callStat_.reset();
  dataStreamCache_.reset();
  videoCache_.reset();
  audioCache_.reset();
  p2p_.reset();
  vos_.reset();
}

// The number given with each filter is its place in the list. On receipt the order is peers,
// observer or cipher, media engine, then net observer, so the media engine gets packets that are
// already processed.
void CallManager::setupFilters() {
  IPeerManager* peers = call_.peerManager();
  MediaEngine* media = call_.mediaEngine();
  addFilter(audioSend_, netob_.get(), 1);
  addFilter(audioSend_, audioCache_.get(), 2);
  addFilter(audioRecv_, peers, 1);
  // Received media passes the application's observer, else the decryption,
  // before the media engine sees it, as sent media does before it leaves.
  addFilter(audioRecv_, mediaPacketFilter(), 2);
  addFilter(audioRecv_, media, 3);
  addFilter(audioRecv_, netob_.get(), 4);
  addFilter(videoSend_, netob_.get(), 1);
  addFilter(videoSend_, videoCache_.get(), 2);
  addFilter(videoRecv_, peers, 1);
  addFilter(videoRecv_, mediaPacketFilter(), 2);
  addFilter(videoRecv_, media, 3);
  addFilter(videoRecv_, netob_.get(), 4);
  addFilter(broadcastRecv_, peers, 1);
  sortFilters(audioSend_);
  sortFilters(audioRecv_);
  sortFilters(videoSend_);
  sortFilters(videoRecv_);
}

void CallManager::setupChannels() {
  vos_ = call_.factory().createVosController(*this);
  int profile = call_.params().channelProfile.value();
  // A direct link is created only for profiles 0 and 2 with channel mode 3; elsewhere p2p_ stays
  // null and callers must check it.
  if ((profile == 0 || profile == 2) && call_.params().channelMode.value() == 3) {
    p2p_ = call_.factory().createP2PController(*this);
  }
}

IPacketObserverFilter* CallManager::mediaPacketFilter() {
  if (packetObserverFilter_) return packetObserverFilter_.get();
  if (encryption_) return encryption_.get();
  return noCipher_.get();
}

// ---- join, link status, leave ---------------------------------------------

int CallManager::joinChannel(const protocol::CmdJoinChannel& cmd) {
  // Armed before the join signal, so the watchdog also covers a first join that never succeeds.
  armConnectionLostTimer();
  // The old statistics object is destroyed before its successor is built; a plain assignment would
  // let both exist for a moment.
  callStat_.reset();
  callStat_ = std::make_unique<CallStat>(call_, this);
  // Must precede the signal, whose receivers can read the two old session ids from the report
  // cache; the cache is cleared right after the emit.
  checkAndCacheSessionId();
  log(LOG_FILTER_INFO, "[cm] emit join channel signal, size=%d",
      static_cast<int>(call_.signals().joinChannel.connection_count()));
  call_.signals().joinChannel.emit(cmd);
  call_.reportCache().clear();
  return 0;
}

// A stored last id means the previous session never reached leaveChannel(), which blanks it. The
// current id is stored now as the marker for the next join.
void CallManager::checkAndCacheSessionId() {
  ICallHost& host = call_.host();
  std::string last = host.lastSid();
  std::string failed = host.failedSid();
  if (!last.empty()) log(LOG_FILTER_ERROR, "[cm] session '%s' was not terminated properly", last.c_str());
  if (!failed.empty()) log(LOG_FILTER_WARN, "[cm] session '%s' was not joined successfully", failed.c_str());
  call_.reportCache().notTerminatedSid = last;
  call_.reportCache().notJoinedSid = failed;
  host.setLastSid(call_.sid());
  host.setFailedSid("");
  host.flushCache();
}

void CallManager::armConnectionLostTimer() {
  int period = call_.params().connectionLostPeriod.value();
  // Calling this while the timer runs does not extend the deadline, and a period of 0 or less
  // turns the watchdog off.
  if (connectionLostTimer_ || period <= 0) return;
  connectionLostTimer_ =
      call_.host().createTimer([this] { onConnectionLostTimer(); }, static_cast<uint64_t>(period));
}

void CallManager::onConnectionLostTimer() {
  // Fires once per arming: the timer is freed inside its own callback.
  connectionLostTimer_.reset();
  // A refused state is kept rather than overwritten with lost, yet the application is notified in
  // both cases.
  if (call_.connectionState() != CONNECTION_STATE_REFUSED) call_.setConnectionState(CONNECTION_STATE_LOST);
  call_.host().notifier().onConnectionLost();
}

int CallManager::onJoinChannelSuccess(int linkId) {
  everJoined_ = true;
  call_.setConnectionState(CONNECTION_STATE_CONNECTED);
  call_.signals().joinedChannel.emit(linkId);
  return call_.host().notifier().onJoinedChannel();
}

void CallManager::onLinkStatusChanged(int linkId, int status) {
  (void)linkId;
  bool joined;
  // Status 0 alone proves the call is joined. Any other status may concern just one link, so the
  // call stays joined while either controller still has a working one.
  if (status == 0) {
    joined = true;
  } else {
    joined = (vos_ && vos_->joined()) || (p2p_ && p2p_->isChannelGood());
  }
  // Read before the update below, so the code can tell a real loss from repeated failures.
  bool wasJoined = call_.joined();
  call_.setJoined(joined);
  if (joined) {
    everJoined_ = true;
    // Zero makes the next tick send a billing report without waiting for the interval.
    lastBilling_ = 0;
    connectionLostTimer_.reset();
    if (!linkTimer_) linkTimer_ = call_.host().createTimer([this] { onTimer(); }, kLinkTickMs);
    return;
  }
  // Status 11 ends the joined state without the interruption notice.
  if (status != 11 && wasJoined) call_.host().notifier().onConnectionInterrupted();
  linkTimer_.reset();
  dataStreamTimer_.reset();
  // Only the change from joined to not joined rearms the watchdog; further failures after it has
  // fired do not start it again.
  if (wasJoined) armConnectionLostTimer();
}

void CallManager::refreshRtt() {
  int rtt = vos_ ? vos_->getRtt() : 0;
  if (p2p_) {
    int direct = p2p_->getRtt();
    // Takes the smaller nonzero value, with 0 counting as no measurement: 80 and 30 give 30, 0 and
    // 45 give 45, 80 and 0 give 80.
    if (direct != 0 && (rtt == 0 || direct < rtt)) rtt = direct;
  }
  call_.setRtt(static_cast<uint16_t>(rtt));
}

int CallManager::getActiveLinkCount() const {
  return (vos_ ? vos_->activeLinkCount() : 0) + ((p2p_ && p2p_->isChannelGood()) ? 1 : 0);
}

int CallManager::setMaxVosLinkCount(int count) {
  if (!vos_) return -7;
  vos_->setMaxLinkCount(count);
  return 0;
}

int CallManager::shutdownVosLink(int linkId) { return vos_ ? vos_->shutdownLink(linkId) : -7; }

int CallManager::sendClientRoleChangeReq() {
  if (vos_) vos_->sendClientRoleChangeReq();
  return 0;
}

int CallManager::startEchoTest() {
  call_.signals().findVos.emit();
  return 0;
}

int CallManager::stopEchoTest() {
  call_.signals().leaveChannel.emit();
  callStat_.reset();
  return 0;
}

int CallManager::leaveChannel() {
  log(LOG_FILTER_INFO, "[cm] emit leave channel signal");
  if (mayAnnounce()) {
    protocol::broadcast::PQuit quit;
    // Four quits with an 80 ms pause after each hold up the leave for about 320 ms. They must go
    // before the leave signal, which tells the components to stop.
    for (int i = 0; i < kLeaveQuitCount; ++i) {
      sendBroadcastPacket(quit, true);
      call_.host().sleepMs(kLeaveQuitPauseMs);
    }
    if (call_.params().compatibleMode.value()) sendBroadcastPacket_compat(quit);
  }
  call_.signals().leaveChannel.emit();
  callStat_.reset();
  ICallHost& host = call_.host();
  host.setLastSid("");
  // A call that never joined leaves its id behind, and the next join logs and caches it as not
  // joined.
  if (!everJoined_) host.setFailedSid(call_.sid());
  host.flushCache();
  return 0;
}

// ---- announcements ------------------------------------------------------------

bool CallManager::isAudience() const {
  return call_.params().channelProfile.value() == 1 && call_.clientRole() == 2;
}

// Profiles 0 and 2 may announce, and so may role 1 in profile 1. Other roles there may do so only
// until audienceGraceEnd_, which starts at 0, so a user who was never role 1 stays silent.
bool CallManager::mayAnnounce() const {
  const CallParams& params = call_.params();
  if (params.clientType.value() == 3) return false;
  if (IPeerManager* peers = const_cast<CallContext&>(call_).peerManager()) {
    // Exactly 20 peers still allow announcements; 21 stop them.
    if (peers->peerCount() > kMaxAnnouncedPeers) return false;
  }
  int profile = params.channelProfile.value();
  if (profile == 0 || profile == 2) return true;
  if (profile != 1) return false;
  if (call_.clientRole() == 1) return true;
  return steady_now_ms() < audienceGraceEnd_;
}

void CallManager::broadcastSelfState() {
  if (!mayAnnounce()) return;
  const CallParams& params = call_.params();
  protocol::broadcast::PPeerState state;
  uint32_t flags = 0;
  if (params.audioMuteMe.value()) flags |= protocol::broadcast::PPeerState::kAudioMuted;
  if (params.videoMuteMe.value()) flags |= protocol::broadcast::PPeerState::kVideoMuted;
  if (params.videoEnabled.value()) flags |= protocol::broadcast::PPeerState::kVideoEnabled;
  if (call_.webPeerSeen()) flags |= protocol::broadcast::PPeerState::kVideoCodecD;
  if (isAudience()) flags |= protocol::broadcast::PPeerState::kAudience;
  state.flags = flags;
  state.netType = static_cast<uint8_t>(call_.networkType());
  state.reserved = 0;
  // An audience member reaches this line only within the grace period, and the send must then be
  // told to allow it.
  sendBroadcastPacket(state, (flags & protocol::broadcast::PPeerState::kAudience) != 0);
}

void CallManager::onTimer() {
  if (call_.joined()) broadcastSelfState();
  if (!call_.params().videoEnabled.value()) return;
  uint64_t now = steady_now_ms();
  // With ticks every 3000 ms and a limit of 10001 ms, a report at one tick is followed by the next
  // four ticks later, at about 12000 ms, since 9000 is too early.
  if (lastBilling_ == 0 || now - lastBilling_ >= kBillingIntervalMs) {
    sendVideoBillingReport();
    lastBilling_ = now;
  }
}

void CallManager::sendVideoBillingReport() {
  const CallParams& params = call_.params();
  protocol::PVideoBilling_v3 report;
  report.cid = call_.cid();
  report.uid = call_.uid();
  report.profile = static_cast<uint32_t>(params.videoProfile.value().profile);
  // Bit 0 is the user's own muted video and bit 1 muted peers, so both together give 3.
  report.flags = (params.videoMuteMe.value() ? 1u : 0u) | (params.videoMutePeers.value() ? 2u : 0u);
  VideoNetOptions options;
  if (call_.getVideoProfileOptions(options)) {
    report.width = static_cast<uint16_t>(options.width);
    report.height = static_cast<uint16_t>(options.height);
  }
  if (IPeerManager* peers = call_.peerManager()) report.peers = peers->getAllPeerStates();
  if (vos_) vos_->sendUserReport(report);
}

// Runs after the parameter has stored its new value, so the state broadcast already carries it.
// Mute and unmute share one helper slot, which keeps leftover mute repeats from following an
// unmute.
void CallManager::onMuteAudio(bool muted) {
  if (!mayAnnounce()) return;
  broadcastSelfState();
  if (!call_.params().compatibleMode.value()) return;
  // The new helper replaces (and so stops) the previous one.
  if (muted) {
    audioMuteHelper_ = std::make_unique<BroadcastHelper>(*this, audioMuteHelper_, protocol::broadcast::PMuteAudio(),
                                                         kMuteRepeats, kMuteRepeatMs);
  } else {
    audioMuteHelper_ = std::make_unique<BroadcastHelper>(
        *this, audioMuteHelper_, protocol::broadcast::PUnmuteAudio(), kMuteRepeats, kMuteRepeatMs);
  }
}

void CallManager::onMuteVideo(bool muted) {
  if (!mayAnnounce()) return;
  broadcastSelfState();
  if (!call_.params().compatibleMode.value()) return;
  if (muted) {
    videoMuteHelper_ = std::make_unique<BroadcastHelper>(*this, videoMuteHelper_, protocol::broadcast::PMuteVideo(),
                                                         kMuteRepeats, kMuteRepeatMs);
  } else {
    videoMuteHelper_ = std::make_unique<BroadcastHelper>(
        *this, videoMuteHelper_, protocol::broadcast::PUnmuteVideo(), kMuteRepeats, kMuteRepeatMs);
  }
}

void CallManager::onClientRoleChanged(int oldRole, int newRole) {
  // Someone stepping down from role 1 to 2 can keep announcing for 10 seconds, so peers can learn
  // of the change.
  if (oldRole == 1 && newRole == 2) audienceGraceEnd_ = steady_now_ms() + kAudienceGraceMs;
}

void CallManager::onNetworkChanged(bool ipv6OnlyChanged, int previousType, int newType) {
  call_.signals().networkChanged.emit(ipv6OnlyChanged, previousType, newType);
  broadcastSelfState();
  // Index 71 needs at least 72 counters, hence the size check.
  if (reporter_ && reporter_->counters().size() >= 72) reporter_->counters()[71] = static_cast<uint32_t>(newType);
}

void CallManager::onEnableVideo(bool enabled) {
  lastBilling_ = 0;
  // Disabling video keeps an existing cache, because videoSend_ still holds its raw pointer;
  // enabling again then reuses it.
  if (!enabled || videoCache_ || call_.params().channelProfile.value() != 1) return;
  if (call_.callMode() != Config::CALL_MODE_CALL || !call_.params().resend.value()) return;
  videoCache_ = std::make_unique<VideoPacketCache>();
  addFilter(videoSend_, videoCache_.get(), 2);
  // The new entry arrives after the list was first sorted, so it has to be sorted again to put the
  // cache in its place.
  sortFilters(videoSend_);
}

}  // namespace rtc
}  // namespace tavix
