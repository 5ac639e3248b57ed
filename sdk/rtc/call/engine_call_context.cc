/*
 * Binds one call to the running engine. Requests and notices from the call layer pass through
 * EngineCallHost to the RtcContext, while EngineComponentFactory builds the parts the call asks
 * for. Settings travel from the engine's store to the call by connected slots as they are written
 * and by a bulk copy before a start; some values are copied back when a call ends. Packets and
 * audio reports from the media bridge are refused while the link flag is down, otherwise copied
 * and queued to the engine thread. Makers set by other libraries are looked up each time a
 * reporter, monitor or network observer is wanted.
 */
#include "sdk/rtc/call/engine_call_context.h"

#include <unistd.h>

#include <mutex>

#include "chat_engine/loader/chat_engine_lib.h"
#include "sdk/commons/log.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/rtc/call/call_lookup_services.h"
#include "sdk/rtc/call/call_manager.h"
#include "sdk/rtc/call/call_stat.h"
#include "sdk/rtc/call/p2p_controller.h"
#include "sdk/rtc/call/vos_controller.h"
#include "sdk/rtc/engine/api/rtc_engine.h"
#include "sdk/rtc/engine/engine_settings.h"
#include "sdk/rtc/engine/network_monitor.h"
#include "sdk/rtc/engine/packet_encryption.h"
#include "system_wrappers/interface/media_engine_context.h"

namespace tavix {
namespace rtc {

// ---- host -------------------------------------------------------------------

std::unique_ptr<commons::timer_base> EngineCallHost::createTimer(std::function<void()> fn, uint64_t ms) {
  // The raw timer is wrapped at once, so the caller owns it and releasing the result deletes it.
  return std::unique_ptr<commons::timer_base>(context_.createTimer(std::move(fn), ms));
}

// usleep counts microseconds, so 20 ms becomes 20000. The calling thread blocks meanwhile, and a
// signal handler can end the wait early.
void EngineCallHost::sleepMs(unsigned ms) { ::usleep(static_cast<useconds_t>(ms) * 1000u); }

// The signal is chosen at each call. A slot stays on whichever signal was returned when it was
// connected, even if a later call returns the other one.
call_signal<bool, int, int>& EngineCallHost::networkChangeSignal() {
  if (NetworkMonitor* monitor = context_.networkMonitor()) return monitor->networkChanged;
  return networkChanged_;
}

int EngineCallHost::setMediaParameter(const char* key, bool value) {
  if (key == nullptr) return -2;
  return context_.parameters().setParameter(key, value);
}

// The store answers 0 for success, which becomes true here; any other code is reduced to false and
// its value is lost to the caller.
bool EngineCallHost::applyParameters(const std::string& json) {
  return context_.parameters().onSetParameters(json, true, false) == 0;
}

bool EngineCallHost::applyNetworkParameters(const std::string& json) {
  return context_.parameters().onSetNetworkParameters(json, false) == 0;
}

// Adding and removing must name the same prefix, since the prefix is part of what identifies the
// registration.
bool EngineCallHost::setMediaParameterHandler(IRtcParameter* handler, bool add) {
  RtcParameters& store = context_.parameters();
  return add ? store.registerHandler2("che.", handler) : store.unregisterHandler2("che.", handler);
}

void EngineCallHost::setLogFile(const std::string& path, unsigned long maxSize) {
  commons::log_config::set_log_file(path.c_str(), maxSize);
}

void EngineCallHost::setLogFilter(unsigned bits) { commons::log_config::set_log_filters(bits); }

bool EngineCallHost::onCustomizedSei(const void** data, int* length) {
  RtcEngineNotification& n = context_.notifier();
  IRtcEngineEventHandler* handler = n.getEventHandler();
  // The cast below has no run-time check, so isExHandler must be tested first: a plain handler has
  // no onCustomizedSei to call. False means that nobody was asked, or that the handler itself
  // declined.
  if (handler == nullptr || !n.isExHandler()) return false;
  return static_cast<IRtcEngineEventHandlerEx*>(handler)->onCustomizedSei(data, length);
}

void EngineCallHost::onMediaEvent(int code) {
  // The engine's own media events go out as events; the media engine's
  // codes through its own notice.
  switch (code) {
    case RTC_EVENT_MEDIA_ENGINE_LOAD_SUCCESS:
    case RTC_EVENT_CAMERA_READY:
    case RTC_EVENT_MEDIA_ENGINE_START_CALL_SUCCESS:
    case RTC_EVENT_VIDEO_STOPPED:
      context_.notifier().onEvent(static_cast<RTC_EVENT>(code), nullptr);
      break;
    // Codes not listed above are taken to be the media engine's. A new event of the engine's own
    // needs a case above, or it goes out through the wrong notice.
    default:
      context_.notifier().onChatEngineEvent(code);
  }
}

// Turns (uid, volume) pairs into the public structure: {(7, 120), (9, 30)} gives two entries with
// uid 7 at volume 120 and uid 9 at 30. The array is local, so its pointer is good only until the
// notifier returns.
void EngineCallHost::onAudioVolumeIndication(const std::vector<std::pair<uint32_t, uint32_t>>& speakers,
                                             int totalVolume) {
  std::vector<AudioVolumeInfo> list(speakers.size());
  for (size_t i = 0; i < speakers.size(); ++i) {
    list[i].uid = speakers[i].first;
    list[i].volume = speakers[i].second;
  }
  // With no speakers the notice still goes out, with a null pointer and a count of 0, because the
  // total volume is reported on its own.
  context_.notifier().onAudioVolumeIndication(list.empty() ? nullptr : list.data(), static_cast<int>(list.size()),
                                              totalVolume);
}

// Returns the earlier setting so that callers can nest. If an outer caller has set true, an inner
// one gets true back and restores true, leaving the outer suppression in force.
bool EngineCallHost::suppressApiCallReports(bool suppress) {
  bool previous = context_.notifier().apiReportSuppressed();
  context_.notifier().setApiReportSuppressed(suppress);
  return previous;
}

// The link flag drops before the notice, so code that runs inside it already sees the link as
// down, and bridge packets are refused until the join.
void EngineCallHost::onStartCall(CallContext*) {
  owner_.setLinkUp(false);
  context_.notifier().onStartCall(&owner_);
}

// Both states are cleared before the notice goes out, so whoever asks for them from inside it gets
// the ended call's state and not the joined one.
void EngineCallHost::onEndCall(CallContext*) {
  owner_.setLinkUp(false);
  owner_.setKeyState(0);
  context_.notifier().onEndCall(&owner_);
}

// The flag is raised before the notice because localUid() answers 0 until the call is joined or
// the link is up; a handler asking for the uid inside onJoinedChannel would otherwise risk getting
// 0.
int EngineCallHost::onJoinedChannel() {
  owner_.setLinkUp(true);
  owner_.setKeyState(CHANNEL_KEY_JOINED);
  context_.notifier().onJoinedChannel();
  return 0;
}

// Only the link flag changes. The key state keeps its value, unlike in onEndCall, since losing the
// connection does not by itself end the call.
void EngineCallHost::onConnectionLost() {
  owner_.setLinkUp(false);
  context_.notifier().onConnectionLost();
}

void EngineCallHost::onConnectionInterrupted() {
  owner_.setLinkUp(false);
  context_.notifier().onConnectionInterrupted();
}

// ---- the bridge's packets ------------------------------------------------------

namespace {

// These overloads let the one template below serve both packet kinds: the type of the packet picks
// the audio or the video method at compile time.
int filterPacket(IPacketObserverFilter& f, audio_packet_t& p) { return f.onFilterAudioPacket(p); }
int filterPacket(IPacketObserverFilter& f, video_packet_t& p) { return f.onFilterVideoPacket(p); }
int sendPacket(CallManager& m, audio_packet_t& p) { return m.onSendAudioPacket(p); }
int sendPacket(CallManager& m, video_packet_t& p) { return m.onSendVideoPacket(p); }

}  // namespace

// Works on a copy, since the caller's packet need not outlive this call. A result of 0 means
// queued, not sent: what the filter and the call manager decide later on the engine thread is not
// reported back. -3 means the link is down, and other negative values come from the queue.
template <class Packet>
int EngineMediaPacketSender::post(const Packet& p) {
  if (!owner_.isLinkUp()) return -3;
  auto packet = std::make_shared<Packet>(p);
  packet->uid = 0;
  // A time set by the sender is kept; 0 counts as unset. Stamping here and not in the task makes
  // the wait in the queue part of the packet's age.
  if (packet->sent_ts == 0) packet->sent_ts = commons::steady_now_ms();
  // The task holds a bare this, so it must test the token before touching any member. expired()
  // does not keep the sender alive, so the test holds only if the sender is destroyed on the
  // thread that runs the tasks.
  std::weak_ptr<char> alive = alive_;
  int r = context_.engine().runOnWorkerThread([this, alive, packet] {
    // On the engine's thread, where the call manager and its filters live.
    if (alive.expired()) return;
    // Looked up when the task runs and not when it is queued, because the call may have ended in
    // between; the packet is then dropped.
    CallManager* manager = call_.callManager();
    if (manager == nullptr) return;
    IPacketObserverFilter* filter = manager->mediaPacketFilter();
    // The filter works on the copy in place, so what it writes, such as encrypted payload, is what
    // gets sent. It has to run before sendPacket, and a non-zero answer drops the packet silently.
    if (filter != nullptr && filterPacket(*filter, *packet) != 0) return;
    sendPacket(*manager, *packet);
  });
  return r < 0 ? r : 0;
}

// Follows the same path as post(): link test, token, engine thread. The call's cid and uid are
// read inside the task, so they are those in force when the report is emitted.
int EngineMediaPacketSender::reportAudioStat(uint32_t uid, uint16_t networkDelay, uint16_t bufferDelay,
                                             uint16_t lost, uint16_t maxLost) {
  if (!owner_.isLinkUp()) return -3;
  std::weak_ptr<char> alive = alive_;
  int r = context_.engine().runOnWorkerThread([this, alive, uid, networkDelay, bufferDelay, lost, maxLost] {
    if (alive.expired()) return;
    protocol::PAudioReport_v4 report;
    report.cid = call_.cid();
    report.uid = call_.uid();
    report.peerUid = uid;
    // System time, whereas sent_ts of a packet is steady time; the two must not be subtracted from
    // each other.
    report.meta.begin = commons::system_now_ms();
    report.networkDelay = networkDelay;
    report.bufferDelay = bufferDelay;
    report.lost = lost;
    // The largest loss travels in the report's extra field.
    report.extra = maxLost;
    call_.signals().audioStat.emit(report, signal::AudioReportData2());
  });
  return r < 0 ? r : 0;
}

// ---- components ---------------------------------------------------------------

int EngineComponentFactory::getEngineEvents(CallContext& call, uint32_t (&words)[33]) {
  // dynamic_cast of a null pointer gives null, so one test covers both a call without a media
  // engine and an engine that offers no event words. In either case words is left untouched.
  auto* events = dynamic_cast<MediaEngineEvents*>(call.mediaEngine());
  return events != nullptr ? events->getEngineEvents(words) : -1;
}

std::unique_ptr<MediaEngine> EngineComponentFactory::createMediaEngine(CallContext& call) {
  // Absent from the process: the call runs without media, as before.
  chatEngineLib.initialize();
  // The library keeps the entry point untyped. The signature written here must match the exported
  // function exactly, as the cast leaves the compiler nothing to check.
  auto make = reinterpret_cast<MediaEngine* (*)(CallContext&)>(chatEngineLib.createMediaEngine);
  if (make == nullptr) return nullptr;
  return std::unique_ptr<MediaEngine>(make(call));
}

IMediaPacketSender* EngineComponentFactory::mediaPacketSender(CallContext& call) {
  // One call context per engine: the sender is made for it once.
  if (!sender_ || &sender_->call() != &call) sender_ = std::make_unique<EngineMediaPacketSender>(context_, owner_, call);
  // The factory keeps ownership. The pointer is good until the factory goes or another call asks
  // for a sender; the old sender is then replaced, and its queued tasks find their token expired.
  return sender_.get();
}

namespace {

// The engine's packet encryption behind the call layer's face.
class EnginePacketEncryption : public IPacketEncryption {
 public:
  explicit EnginePacketEncryption(IEngineCallContext& owner) : encryption_(owner) {}
  int onFilterAudioPacket(audio_packet_t& p) override { return encryption_.onFilterAudioPacket(p); }
  int onFilterVideoPacket(video_packet_t& p) override { return encryption_.onFilterVideoPacket(p); }
  // Both parts are needed: an adapter without a cipher, or the reverse, answers false.
  bool hasCipherFunctions() const override { return encryption_.hasAdapter() && encryption_.hasCipher(); }

 private:
  PacketEncryption encryption_;
};

}  // namespace

std::unique_ptr<IPacketEncryption> EngineComponentFactory::createPacketEncryption(CallContext&) {
  return std::make_unique<EnginePacketEncryption>(owner_);
}

std::unique_ptr<ILastMileTest> EngineComponentFactory::createLastMileTest(CallContext& call) {
  // The same lookup_ also goes to the vos and P2P controllers, so the factory must outlive the
  // parts it makes. EngineCallContext ensures this by freeing its call before its factory.
  return makeLastMileTest(call, lookup_);
}

std::unique_ptr<IVosController> EngineComponentFactory::createVosController(CallManager& manager) {
  VosClientInfo info;
  int build = 0;
  info.sdkVersion = IRtcEngineEx::getSdkVersion(&build);
  info.deviceId = context_.deviceId();
  // The addresses are a snapshot taken when the controller is made; a later change of network does
  // not alter info.
  commons::network::network_info_t network = context_.currentNetwork();
  info.localIp4 = network.local_ip4;
  info.localIp6 = network.local_ip6;
  std::unique_ptr<IVosController> controller = makeVosController(manager, lookup_, info);
  // A NAT64 prefix learnt from a name server makes the links look up their
  // servers again; the controller's slots go with it.
  auto* vos = dynamic_cast<VosController*>(controller.get());
  // Both conditions are optional extras: without a monitor, or with a controller of another class,
  // the controller is still returned and merely gets no DNS64 notices.
  if (NetworkMonitor* monitor = context_.networkMonitor(); monitor != nullptr && vos != nullptr) {
    monitor->dns64Responded.connect(vos, &VosController::onDns64Responsed);
  }
  return controller;
}

// ---- the call context -----------------------------------------------------------

namespace {

// Keys of "rtc." that no table declares go to the call context's own handler.
class DefaultCallHandler : public IRtcParameter {
 public:
  DefaultCallHandler(CallContext& call, std::function<void()> afterWrite)
      : call_(call), afterWrite_(std::move(afterWrite)) {}
  // A write can end the call without passing through EngineCallContext::stopCall, so the copy made
  // there is repeated here after each write, whether or not r reports success. The caller still
  // gets r unchanged.
  int onSetParameter(const std::string& key, cJSON* const& value) override {
    int r = call_.onSetParameter(key.c_str(), value);
    // "rtc.api.leave_channel" ends a call from here.
    afterWrite_();
    return r;
  }
  int onGetParameter(const std::string& key, const char* arguments, commons::cjson::JsonWrapper& answer) override {
    return call_.onGetParameter(key.c_str(), arguments, answer);
  }

 private:
  CallContext& call_;
  std::function<void()> afterWrite_;
};

std::vector<std::string> toVector(const std::list<std::string>& list) { return {list.begin(), list.end()}; }

// {"uid": non-zero, "mute": true|false}; any other shape is ignored.
bool peerMute(const JsonWrapper& v, PeerMuteValue& out) {
  const cJSON* node = v.isValid() ? v.node() : nullptr;
  if (!cJSON_IsObject(node)) return false;
  const cJSON* uid = cJSON_GetObjectItemCaseSensitive(node, "uid");
  const cJSON* mute = cJSON_GetObjectItemCaseSensitive(node, "mute");
  // A missing key yields a null item, for which cJSON's type tests answer false, so absent and
  // wrongly typed fields both stop here. A mute of 1 is refused as well, being a number and not a
  // boolean.
  if (!cJSON_IsNumber(uid) || !cJSON_IsBool(mute)) return false;
  out.uid = detail::numberToUInt(uid);
  out.mute = cJSON_IsTrue(mute) != 0;
  // By now out is already written: {"uid": 0, "mute": true} sets out.mute and still returns false,
  // so callers must look at the result before using out.
  return out.uid != 0;
}

std::function<void(const JsonWrapper&)> forwardPeerMute(CallParam<PeerMuteValue>& target) {
  return [&target](const JsonWrapper& v) {
    PeerMuteValue m;
    if (peerMute(v, m)) target.set(m);
  };
}

// An invalid value becomes an empty string, so iceList2 and netob are plain text on the call's
// side in either case.
std::string jsonText(const JsonWrapper& json) { return json.isValid() ? json.toString(false) : std::string(); }

}  // namespace

// The order of steps matters: the call is handed the media parameters, so they come first, and the
// default handler and the slots refer to the call, so they come last. host_ and factory_ receive
// *this before it is fully built, which works because their constructors just keep the reference.
EngineCallContext::EngineCallContext(RtcContext& context, const std::string& configDir)
    : context_(context), host_(context, *this), factory_(context, *this), parameters_(context.parameters()) {
  // The media engine's "che." keys join the store when the process has a
  // media engine.
  chatEngineLib.initialize();
  using MakeCollection = media::MediaEngineParameterCollection* (*)(config::IConfigEngine*);
  // Without the entry point mediaParameters_ stays null, and the call is given a null pointer
  // below.
  if (auto make = reinterpret_cast<MakeCollection>(chatEngineLib.createParameterCollection)) {
    mediaParameters_.reset(make(&context_.parameters()));
  }
  call_ = std::make_unique<CallContext>(host_, factory_, configDir);
  call_->setMediaEngineParameters(mediaParameters_.get());
  defaultHandler_ = std::make_unique<DefaultCallHandler>(*call_, [this] { copyCallEndValues(); });
  // The store gets a bare pointer while this object keeps ownership, so the destructor has to
  // withdraw it.
  context_.parameters().setDefaultHandler(defaultHandler_.get());
  // Brings over what the store already holds; the slots connected next serve later writes.
  copyPlainParameters();
  connectParameters();
}

EngineCallContext::~EngineCallContext() {
  // Cleared only if it is still this object's handler, so one installed since then is left in
  // place. This must precede the release of call_, to which the handler holds a reference.
  if (context_.parameters().defaultHandler() == defaultHandler_.get()) context_.parameters().setDefaultHandler(nullptr);
  // The slots hold references into the call's parameters. They must be cut before call_ is
  // released, or a later write to the store would reach freed memory.
  disconnectAll();
  // A call still running ends here, while this object still answers for it:
  // the end reaches the notifier through this object's signals, which the
  // call context's own destructor could no longer give.
  call_->resetToIdleMode();
  call_.reset();
  mediaParameters_.reset();
}

ICallStat* EngineCallContext::getCallStat() {
  CallManager* manager = call_->callManager();
  return manager != nullptr ? manager->getCallStat() : nullptr;
}

int EngineCallContext::startCall(protocol::CmdJoinChannel& cmd) {
  // Values without a slot may have changed in the store since the last copy, so they are refreshed
  // before the call reads them.
  copyPlainParameters();
  return call_->startCall(cmd);
}

int EngineCallContext::stopCall() {
  int r = call_->stopCall();
  // Must follow stopCall, which resets the values on the call's side; copied earlier, the store
  // would just get the running call's values back.
  copyCallEndValues();
  return r;
}

int EngineCallContext::startEchoTest() {
  copyPlainParameters();
  return call_->startEchoTest();
}

int EngineCallContext::stopEchoTest() {
  int r = call_->stopEchoTest();
  copyCallEndValues();
  return r;
}

int EngineCallContext::sendStreamMessage(uint16_t streamId, uint32_t sequence, std::string payload) {
  CallManager* manager = call_->callManager();
  // -7 stands for a missing call part, here and in startVideoRenderer; the report senders answer
  // -4 when they have nothing to send through.
  if (manager == nullptr) return -7;
  return manager->sendStreamMessage(streamId, sequence, std::move(payload));
}

bool EngineCallContext::hasCallReporter() {
  CallManager* manager = call_->callManager();
  return manager != nullptr && manager->callReporter() != nullptr;
}

namespace {
std::mutex g_reportMakersLock;
CallReportMakers g_reportMakers;
}  // namespace

void setCallReportMakers(const CallReportMakers& makers) {
  std::lock_guard<std::mutex> lock(g_reportMakersLock);
  // The three pointers are replaced together under the lock, so a reader cannot get a mix of two
  // registrations.
  g_reportMakers = makers;
}

CallReportMakers callReportMakers() {
  std::lock_guard<std::mutex> lock(g_reportMakersLock);
  // Returned by value, so callers test and run a maker without holding the lock.
  return g_reportMakers;
}

std::unique_ptr<IP2PController> EngineComponentFactory::createP2PController(CallManager& manager) {
  P2PSettings settings;
  settings.builtinIceServers = engineSettings().iceServers;
  commons::network::network_info_t network = context_.currentNetwork();
  settings.localIp4 = network.local_ip4;
  settings.localIp6 = network.local_ip6;
  return makeP2PController(manager, lookup_, settings);
}

std::unique_ptr<ICallReporter> EngineComponentFactory::createCallReporter(CallContext& call) {
  auto maker = callReportMakers().reporter;
  return maker ? maker(owner_, call) : nullptr;
}

std::unique_ptr<ISystemMonitor> EngineComponentFactory::createSystemMonitor(CallContext& call) {
  auto maker = callReportMakers().monitor;
  return maker ? maker(owner_, call) : nullptr;
}

namespace {
// A single pointer needs no mutex; an atomic is enough.
std::atomic<NetObserverMaker> g_netObserverMaker{nullptr};
}  // namespace

void setNetObserverMaker(NetObserverMaker maker) { g_netObserverMaker.store(maker); }

netob::INetObserver* EngineComponentFactory::createNetObserver(CallManager& manager, bool broadcasting) {
  // Loaded once into a local, so the pointer tested is the pointer called even if the setter runs
  // in between.
  NetObserverMaker maker = g_netObserverMaker.load();
  return maker ? maker(context_, manager, broadcasting) : nullptr;
}

// Without a reporter (an echo test, or no reporting library) the items are
// refused rather than reported as sent.
int EngineCallContext::sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats& cmd) {
  CallManager* manager = call_->callManager();
  ICallReporter* reporter = manager ? manager->callReporter() : nullptr;
  return reporter ? reporter->sendWebAgentVideoStats(cmd) : -4;
}

int EngineCallContext::sendExternalVarnelCounters(const protocol::CmdReportVarnelCounters& cmd) {
  CallManager* manager = call_->callManager();
  ICallReporter* reporter = manager ? manager->callReporter() : nullptr;
  return reporter ? reporter->sendExternalVarnelCounters(cmd) : -4;
}

// Does not ask for the call manager, unlike the two senders above, so a rating can still go out
// after the call has ended.
int EngineCallContext::sendCallRating(const std::string& callId, int rating, const std::string& description) {
  auto maker = callReportMakers().rating;
  return maker ? maker(*this, callId, rating, description) : -4;
}

int EngineCallContext::startVideoRenderer(uint32_t uid) {
  MediaEngine* engine = call_->mediaEngine();
  if (engine == nullptr) return -7;
  engine->startVideoRenderer(uid);
  // 0 says that an engine was there and was asked, not that rendering has begun.
  return 0;
}

// Runs at construction, before a call, an echo test or a last-mile test. A new parameter that has
// no slot in connectParameters needs a line here, or the call never sees what the store holds.
void EngineCallContext::copyPlainParameters() {
  CallParams& p = call_->params();
  const CallParameterCollection& c = parameters_;
  p.connectionLostPeriod.setValue(c.network.connectionLostPeriod.value());
  p.peerOfflinePeriod.setValue(c.network.peerOfflinePeriod.value());
  p.channelMode.setValue(c.network.channelMode.value());
  p.vocsPort.setValue(c.network.vocsPort.value());
  p.vosPort.setValue(c.network.vosPort.value());
  // The store keeps server names in a list and the call wants a vector; the order is preserved.
  p.vocsList.setValue(toVector(c.network.vocsList.values()));
  p.vosList.setValue(toVector(c.network.vosList.values()));
  p.iceList2.setValue(jsonText(c.network.iceList2.value()));
  p.netob.setValue(jsonText(c.network.netob.value()));
  p.resend.setValue(c.network.resend.value());
  p.clientType.setValue(c.misc.clientType.value());
  p.compatibleMode.setValue(c.misc.compatibleMode.value());
  p.dualStreamMode.setValue(c.misc.dualStreamMode.value());
  p.encryptionMasterKey.setValue(c.misc.encryptionMasterKey.value());
  p.videoBitrateLimit.setValue(c.video.bitrateLimit.value());
  p.videoPreferFrameRate.setValue(c.video.preferFrameRate.value());
  p.videoCapture.setValue(c.video.capture.value());
  p.videoCodec.setValue(c.video.codec.value());
  p.webH264Interop.setValue(c.video.webH264InteropEnable.value());
  p.audioCodec.setValue(c.audio.codec.value());
  p.audioDtx.setValue(c.audio.dtx.value());
  p.audioFramesPerPacket.setValue(c.audio.framesPerPacket.value());
  p.audioInterleavesPerPacket.setValue(c.audio.interleavesPerPacket.value());
  p.audioMaxPlayoutDelay.setValue(c.audio.maxPlayoutDelay.value());
}

// The reverse direction of copyPlainParameters, for the few values a call changes itself. The
// mutes of single peers are not among them: only the own mutes, the all-peers mutes and the master
// key go back.
void EngineCallContext::copyCallEndValues() {
  const CallParams& p = call_->params();
  parameters_.audio.muteMe.set(p.audioMuteMe.value());
  parameters_.video.muteMe.set(p.videoMuteMe.value());
  parameters_.audio.mutePeers.set(p.audioMutePeers.value());
  parameters_.video.mutePeers.set(p.videoMutePeers.value());
  parameters_.misc.encryptionMasterKey.set(p.encryptionMasterKey.value());
}

void EngineCallContext::connectParameters() {
  CallParameterCollection& c = parameters_;
  // Each slot captures p by reference. It belongs to the object behind call_, so the slots are
  // valid just as long as that object; registering them under this lets disconnectAll remove them
  // together.
  CallParams& p = call_->params();
  c.audio.enabled.connect(this, [&p](const bool& v) { p.audioEnabled.set(v); });
  c.audio.muteMe.connect(this, [&p](const bool& v) { p.audioMuteMe.set(v); });
  c.audio.mutePeers.connect(this, [&p](const bool& v) { p.audioMutePeers.set(v); });
  c.audio.mutePeer.connect(this, forwardPeerMute(p.audioMutePeer));
  c.video.enabled.connect(this, [&p](const bool& v) { p.videoEnabled.set(v); });
  c.video.muteMe.connect(this, [&p](const bool& v) { p.videoMuteMe.set(v); });
  c.video.mutePeers.connect(this, [&p](const bool& v) { p.videoMutePeers.set(v); });
  c.video.mutePeer.connect(this, forwardPeerMute(p.videoMutePeer));
  c.video.preview.connect(this, [&p](const bool& v) { p.videoPreview.set(v); });
  c.video.capture.connect(this, [&p](const bool& v) { p.videoCapture.set(v); });
  c.video.codec.connect(this, [&p](const std::string& v) { p.videoCodec.set(v); });
  c.video.localMirrored.connect(this, [&p](const bool& v) { p.videoLocalMirrored.set(v); });
  // Unlike the slots above, this one returns the result of set, so the writer of the parameter can
  // learn that the call refused the value.
  c.video.profile.connect(this, [&p](int& profile, bool& swap) {
    return p.videoProfile.set(VideoProfileValue{profile, swap});
  });
  // The test starts at once and asks the lookup servers the application named.
  c.network.lastmileTest.connect(this, [this, &p](const bool& v) {
    // No startCall comes before this test, so the copy is made here, and it must precede set(v),
    // which starts the test with whatever lists the call then holds.
    copyPlainParameters();
    p.lastmileTest.set(v);
  });
  c.network.renewChannelKey.connect(this, [&p](const std::string& v) { p.renewChannelKey.set(v); });
  c.network.udpPortRange.connect(this, [&p](int& low, int& high) { return p.udpPortRange.set({low, high}); });
  c.network.proxyServer.connect(this, [&p](int& type, std::string& address, int& port) {
    return p.proxyServer.set(ProxyValue{type, address, port});
  });
  c.misc.channelProfile.connect(this, [&p](int& v) { return p.channelProfile.set(v); });
  c.misc.clientRole.connect(this, [&p](int& role, std::string& key) {
    return p.clientRole.set(ClientRoleValue{role, key});
  });
  c.misc.encryptionMode.connect(this, [&p](std::string& mode) {
    int r = p.encryptionMode.set(mode);
    // The call layer's filter writes the mode in its own form.
    if (r == 0) mode = p.encryptionMode.value();
    return r;
  });
}

// ---- registration -----------------------------------------------------------------

namespace {

IEngineCallContext* makeEngineCallContext(RtcContext& context, const std::string& configDir) {
  // The caller takes ownership of the new object.
  return new EngineCallContext(context, configDir);
}

// The module's whole-archive link keeps this object, so loading the library
// registers the maker before any engine starts.
struct Registrar {
  Registrar() { registerEngineCallContext(); }
} g_registrar;

}  // namespace

// Stores the same function pointer each time, which is why repeating the call is harmless.
void registerEngineCallContext() { setCallContextFactory(&makeEngineCallContext); }

}  // namespace rtc
}  // namespace tavix
