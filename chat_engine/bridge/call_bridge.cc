/*
 * Sits between a call and its media engine. Call signals (join, leave, peers, video on and off,
 * counter collection) arrive as slots and drive BridgeCore, which calls back through the host
 * methods here to reach the call manager, the notifier and the statistics. Received packets go
 * straight into the core, or through two worker queues that exist while an encrypted call runs.
 * The workers and the tick timer start on the join that starts the media call. On leave and at
 * destruction they end before the core is told or freed, because their tasks hold raw pointers
 * into it.
 */
#include "chat_engine/bridge/call_bridge.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "chat_engine/entry_points.h"
#include "chat_engine/loader/chat_engine_lib.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/rtc/call/call_manager.h"
#include "sdk/rtc/call/call_stat.h"

namespace tavix {
namespace rtc {
namespace che {

// The core receives *this while the members declared after core_ are still unconstructed, so its
// constructor must not call host methods that read them, such as connected(). The engine is
// initialised in the body, when every member exists and the slots are connected.
CallBridge::CallBridge(CallContext& call, media::IChatEngine* chat)
    : call_(call), core_(std::make_unique<BridgeCore>(*this, chat)) {
  SignalCollection& s = call_.signals();
  s.joinedChannel.connect(this, &CallBridge::onJoinedChannel);
  s.leaveChannel.connect(this, &CallBridge::onLeaveChannel);
  s.peerJoined.connect(this, &CallBridge::onPeersChanged);
  s.peerOffline.connect(this, &CallBridge::onPeersChanged);
  s.enableVideo.connect(this, &CallBridge::onEnableVideo);
  s.collectInboundPerfCounters.connect(this, &CallBridge::onCollectInboundPerfCounters);
  s.collectOutboundPerfCounters.connect(this, &CallBridge::onCollectOutboundPerfCounters);
  // A null chat gives -7 here and so error 1001. The bridge stays usable either way, and the call
  // goes on without media.
  if (core_->initializeEngine() == 0) {
    onEvent(1002);  // media engine loaded
  } else {
    onError(1001);
  }
  reader_ = std::make_unique<ParameterReader>(*core_);
  // A refused registration drops the reader, so a non-null reader_ means "registered" and the
  // destructor unregisters only in that case.
  if (!call_.host().setMediaParameterHandler(reader_.get(), true)) reader_.reset();
}

// The order matters: the parameter handler goes first because it holds a reference to the core,
// then the signals and the timer, so that nothing new enters while the workers are joined. The
// core is reset by hand because it is declared before the members that use it.
CallBridge::~CallBridge() {
  if (reader_) call_.host().setMediaParameterHandler(reader_.get(), false);
  disconnect_all();
  statsTimer_.reset();
  // The workers call into the media engine: they end before it terminates.
  stopWorkers();
  alive_->store(false);
  core_.reset();
}

int CallBridge::ParameterReader::onGetParameter(const std::string& key, const char* arguments,
                                                commons::cjson::JsonWrapper& answer) {
  std::string text;
  const int r = core_.getParameter(key.c_str(), arguments, text);
  // The chat engine's own code is passed on, and text that does not parse as JSON gives -1. In
  // both cases |answer| is left untouched.
  if (r != 0) return r;
  commons::cjson::JsonWrapper value(text.c_str());
  if (!value.isValid()) return -1;
  answer = std::move(value);
  return 0;
}

CallStat* CallBridge::callStat() {
  CallManager* manager = call_.callManager();
  return manager != nullptr ? manager->getCallStat() : nullptr;
}

int64_t CallBridge::nowMs() const { return static_cast<int64_t>(commons::steady_now_ms()); }

bool CallBridge::post(std::function<void()> task) { return call_.host().postToEngineThread(std::move(task)); }

int CallBridge::peerCount() const {
  // peerManager() is not const, hence the cast; the manager is only read here.
  IPeerManager* peers = const_cast<CallContext&>(call_).peerManager();
  return peers != nullptr ? static_cast<int>(peers->peerCount()) : 0;
}

namespace {

// The call manager's packet hook, then its send; engine thread.
template <class Packet, class Hook>
void SendThroughCall(CallContext& call, Packet& packet, int (CallManager::*send)(Packet&), Hook hook) {
  CallManager* manager = call.callManager();
  if (manager == nullptr) return;
  // Set before the filter runs, so both the filter and the send see uid 0.
  packet.uid = 0;
  if (IPacketObserverFilter* filter = manager->mediaPacketFilter()) {
    // A non-zero result from the filter drops the packet without a report to the core. The filter
    // gets the packet by reference, so whatever it changes is what gets sent.
    if ((filter->*hook)(packet) != 0) return;
  }
  (manager->*send)(packet);
}

}  // namespace

void CallBridge::sendAudio(audio_packet_t& packet) {
  SendThroughCall(call_, packet, &CallManager::onSendAudioPacket, &IPacketObserverFilter::onFilterAudioPacket);
}

void CallBridge::sendVideo(video_packet_t& packet) {
  SendThroughCall(call_, packet, &CallManager::onSendVideoPacket, &IPacketObserverFilter::onFilterVideoPacket);
}

void CallBridge::sendVideoRtcp(std::string&& packed, bool toServer) {
  if (CallManager* manager = call_.callManager()) manager->onSendVideoRtcpPacket(std::move(packed), toServer);
}

void CallBridge::onAudioDeviceStateChange(const std::string& id, int type, int state) {
  call_.host().notifier().onAudioDeviceStateChange(id, type, state);
}

void CallBridge::onAudioVolumeIndication(const media::IJitterStatistics::SpeakerInfo* list, int count,
                                         int totalVolume) {
  std::vector<std::pair<uint32_t, uint32_t>> speakers;
  // A null or empty list is still reported, as no speakers together with |totalVolume|.
  if (list != nullptr && count > 0) {
    speakers.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) speakers.emplace_back(list[i].uid, list[i].volume);
  }
  call_.host().notifier().onAudioVolumeIndication(speakers, totalVolume);
}

namespace {

// The call's peer manager as the statistics see it. It keeps no record of a
// user's last video source or of the stream a user actually sends: -1.
class CallPeerView : public IPeerView {
 public:
  // Keeps a reference only; the view must not outlive the peer manager, and so is made as a
  // temporary for a single call.
  explicit CallPeerView(const IPeerManager& peers) : peers_(peers) {}
  bool knows(uint32_t uid) const override { return peers_.hasPeer(uid); }
  int lastRxVideoSource(uint32_t) const override { return -1; }
  int actualVideoStreamType(uint32_t) const override { return -1; }

 private:
  const IPeerManager& peers_;
};

}  // namespace

void CallBridge::onVideoStats(VideoStatsBundle& bundle) {
  // Runs before the signal, so listeners see the message with unknown users already removed.
  // Without a peer manager the message goes out as it came.
  if (IPeerManager* peers = call_.peerManager()) ApplyPeerView(bundle.message, CallPeerView(*peers));
  call_.signals().videoStat.emit(bundle.message);
  if (CallStat* stat = callStat()) stat->updateVideoTraceStats(bundle.local, bundle.remote);
}

// ---- received packets ----------------------------------------------------------

int CallBridge::onFilterAudioPacket(audio_packet_t& p) {
  if (!audioTask_) return core_->onFilterAudioPacket(p);
  // The media engine's intake of an encrypted call runs on the audio
  // worker; the record in the chain keeps result 0.
  auto copy = std::make_shared<audio_packet_t>(p);
  // Cleared after the copy was made, so the worker's copy keeps the value the packet arrived with.
  p.reserved = 0;
  // The task holds the flag by shared pointer and the core by raw pointer, so the flag can be
  // tested even when the core is gone.
  std::shared_ptr<std::atomic<bool>> alive = alive_;
  BridgeCore* core = core_.get();
  audioTask_->push_back([alive, core, copy] {
    if (alive->load()) core->onFilterAudioPacket(*copy);
  });
  return 0;
}

int CallBridge::onFilterVideoPacket(video_packet_t& p) {
  if (!videoTask_) return core_->onFilterVideoPacket(p);
  // The codec follow-up stays on the engine thread; the intake moves.
  core_->prepareReceivedVideo(p);
  // Copied after prepareReceivedVideo, so the worker gets the packet with the changes made there,
  // such as the cleared flag bit.
  auto copy = std::make_shared<video_packet_t>(p);
  std::shared_ptr<std::atomic<bool>> alive = alive_;
  BridgeCore* core = core_.get();
  videoTask_->push_back([alive, core, copy] {
    if (alive->load()) core->deliverVideoPacket(*copy);
  });
  return 0;
}

void CallBridge::onRecvVideoRtcpPacket(unsigned uid, std::string& data, bool fromServer) {
  media::IVideoEngine* video = core_->videoEngine();
  if (video == nullptr || data.empty()) return;
  video->receiveRtcpPacket(uid, reinterpret_cast<const unsigned char*>(data.data()),
                           static_cast<unsigned>(data.size()), fromServer);
}

// ---- video control ----------------------------------------------------------------

void CallBridge::onFirstVideoFrame(bool local, unsigned uid, int width, int height, int elapsedMs) {
  call_.signals().firstVideoFrame.emit(local, uid, width, height, elapsedMs);
}

void CallBridge::onRemoteFirstVideoDecoded(unsigned uid, int width, int height) {
  // Computed once so that the signal and the notifier report the same time: a join at 1000 and a
  // first frame at 1850 give 850. Rendering is started between the two, before the application
  // hears of the frame.
  const int elapsed = static_cast<int>(nowMs() - joinStartMs());
  call_.signals().remoteFirstVideoFrameDecoded.emit(uid, width, height, elapsed);
  startVideoRenderer(uid);
  call_.host().notifier().onFirstRemoteVideoDecoded(uid, width, height, elapsed);
}

bool CallBridge::knowsPeer(unsigned uid) const {
  IPeerManager* peers = const_cast<CallContext&>(call_).peerManager();
  return peers != nullptr && peers->hasPeer(uid);
}

void CallBridge::startVideoRenderer(unsigned uid) {
  media::IVideoEngine* video = core_->videoEngine();
  if (video == nullptr) return;
  // uid 0 stands for the local user.
  if (uid == 0) {
    video->startLocalRender();
  } else {
    video->startRemoteRender(uid);
  }
}

void CallBridge::onRequestPeerKeyFrame(unsigned uid) {
  if (media::IVideoEngine* video = core_->videoEngine()) video->RequestSendKeyFrame(uid);
}

int CallBridge::getSendTargetBitrate(unsigned& bitrate) const {
  media::IVideoEngine* video = core_->videoEngine();
  // |bitrate| is written only on success; with -7 the caller's value stays.
  if (video == nullptr) return -7;
  bitrate = static_cast<unsigned>(video->getSendTargetBitRate());
  return 0;
}

int CallBridge::requestSwitchVideoStream(unsigned uid, video_packet_t::VIDEO_STREAM_TYPE type) {
  return core_->requestSwitchVideoStream(uid, static_cast<int>(type));
}

int CallBridge::setVideoMinimumPlayout(unsigned uid, int delayMs) {
  media::IVideoEngine* video = core_->videoEngine();
  return video != nullptr ? video->setVideoMinimumPlayout(uid, delayMs) : -7;
}

void CallBridge::setActualSendBitrate(int first, int second) {
  if (media::IVideoEngine* video = core_->videoEngine()) video->setActualSendBitrate(first, second);
}

void CallBridge::notifyPeerNetworkType(unsigned uid, int networkType) {
  if (media::IVideoEngine* video = core_->videoEngine()) video->notifyNetworkType(uid, networkType);
}

int CallBridge::getEngineEvents(uint32_t (&words)[33]) {
  media::ChatEngineEventData events;
  const int r = core_->getEngineEvents(events);
  if (r != 0) return r;
  for (int i = 0; i < 33; ++i) words[i] = events.words[i];
  return 0;
}

// ---- the call -------------------------------------------------------------------

void CallBridge::onJoinedChannel(int) {
  // Set before the core starts the media call, since the core discards video statistics while
  // connected() is false.
  connected_.store(true);
  const bool running = core_->isInCall();
  core_->onJoinedChannel();
  // Workers and timer are set up only by the join that takes the media call from stopped to
  // running. A further join while it runs leaves the timer alone, and a start that failed gets
  // neither.
  if (running || !core_->isInCall()) return;
  // Encryption is looked at only here, so the choice between workers and the engine thread holds
  // until leave.
  if (call_.isEncryptionEnabled()) startWorkers();
  statsTimer_ = call_.host().createTimer([this] { onTimer(); }, kStatsPeriodMs);
}

void CallBridge::onLeaveChannel() {
  // The timer goes first, so no tick can queue a task on a worker that is being stopped.
  statsTimer_.reset();
  // Before the call manager frees its filters: no worker may still run one.
  stopWorkers();
  core_->onLeaveChannel();
  connected_.store(false);
}

void CallBridge::onPeersChanged(unsigned, int) { core_->onPeersChanged(); }

void CallBridge::onEnableVideo(bool on) {
  if (on) {
    core_->enableVideo();
  } else {
    core_->disableVideo();
  }
}

void CallBridge::audioOptions(AudioNetOptions& o, std::string& codec) {
  const CallParams& p = call_.params();
  codec = p.audioCodec.value();
  // Points into |codec|, so the caller must keep that string alive and unchanged for as long as it
  // uses |o|.
  o.codec = codec.empty() ? nullptr : codec.c_str();
  o.dtxMode = p.audioDtx.value();
  o.framesPerPacket = p.audioFramesPerPacket.value();
  o.interleave = p.audioInterleavesPerPacket.value();
  o.minPlayoutDelay = p.audioMinPlayoutDelay.value();
  o.maxPlayoutDelay = p.audioMaxPlayoutDelay.value();
}

void CallBridge::setReporterCounter(size_t index, uint32_t value) {
  CallManager* manager = call_.callManager();
  ICallReporter* reporter = manager != nullptr ? manager->callReporter() : nullptr;
  if (reporter == nullptr) return;
  std::vector<uint32_t>& counters = reporter->counters();
  if (index < counters.size()) counters[index] = value;
}

void CallBridge::onCollectInboundPerfCounters(commons::perf_counter_data&) {
  const int audioGap = core_->takeMaxAudioSendGapMs();
  // Taken, and thereby reset, even with video off, so an old gap does not turn up in a later
  // report once video is on again.
  const int videoGap = core_->takeMaxVideoSendGapMs();
  setReporterCounter(24, static_cast<uint32_t>(audioGap));
  if (call_.params().videoEnabled.value()) setReporterCounter(25, static_cast<uint32_t>(videoGap));
}

void CallBridge::onCollectOutboundPerfCounters(commons::perf_counter_data& counters) {
  for (auto* task : {&audioTask_, &videoTask_}) {
    if (!*task) continue;
    commons::perf_counter_data d;
    (*task)->profiler().get_and_reset(d);
    // Counts add up while delays take the maximum: queues with 3 and 5 waiting and average delays
    // of 4 and 10 add 8 to waiting and raise avg_delay to at least 10.
    counters.waiting += d.waiting;
    counters.taken += d.taken;
    counters.avg_delay = std::max(counters.avg_delay, d.avg_delay);
    counters.max_delay = std::max(counters.max_delay, d.max_delay);
  }
}

void CallBridge::onAudioReport(uint32_t uid, const JitterStatistics& j, uint64_t reportMs) {
  IPeerManager* peers = call_.peerManager();
  uint16_t peerDelay = 0;
  // Without a known peer delay no report is emitted, but the call statistics below are still
  // updated.
  if (peers != nullptr && peers->getPeerDelay(uid, peerDelay)) {
    protocol::PAudioReport_v4 report;
    report.cid = call_.cid();
    report.uid = call_.uid();
    report.peerUid = uid;
    report.meta.seqBegin = j.j4;
    report.meta.expected = static_cast<uint16_t>(BridgeCore::ReportSpan(j));
    report.meta.duration = j.j7;
    // The start of the period is derived from its end: a report at 10000 with j7 of 2000 begins at
    // 8000.
    report.meta.begin = reportMs - j.j7;
    report.networkDelay = BridgeCore::ReportDelay(peerDelay, j, call_.rtt());
    report.bufferDelay = static_cast<uint16_t>(j.j2);
    report.lost = j.j1;
    report.extra = static_cast<uint16_t>(j.j3);
    signal::AudioReportData2 data;
    data.j13 = j.j13;
    data.j14 = j.j14;
    call_.signals().audioStat.emit(report, data);
  }
  if (CallStat* stat = callStat()) {
    RemoteAudioStats sample;
    // j7 is missing from the run on purpose: it is carried in sample.elapsed.
    const uint16_t values[6] = {j.j6, j.j8, j.j9, j.j10, j.j11, j.j12};
    for (int i = 0; i < 6; ++i) sample.a[i] = values[i];
    sample.elapsed = j.j7;
    stat->updateAudioTraceStats(sample);
  }
}

void CallBridge::onTimer() {
  ++statsTicks_;
  media::IVideoEngine* video = core_->videoEngine();
  if (video == nullptr) return;
  // The video engine's statistics tick runs where its packets arrive.
  if (videoTask_) {
    std::shared_ptr<std::atomic<bool>> alive = alive_;
    // Pushed to the front so that the tick does not wait behind queued packets. The raw |video|
    // pointer relies on the workers being joined before the core is told to leave or is destroyed.
    videoTask_->push_front([alive, video] {
      if (alive->load()) video->checkUserOffline();
    });
  } else {
    video->checkUserOffline();
  }
}

void CallBridge::startWorkers() {
  // Both workers are created and stopped together; hasWorkers() relies on this, as it tests the
  // audio one alone.
  if (!audioTask_) audioTask_ = std::make_unique<commons::async_task>("RtcAudioThread", true);
  if (!videoTask_) videoTask_ = std::make_unique<commons::async_task>("RtcVideoThread", true);
}

void CallBridge::stopWorkers() {
  for (auto* task : {&audioTask_, &videoTask_}) {
    if (!*task) continue;
    (*task)->stop(true);
    // A null task is what sends later packets and ticks back to the direct path on the engine
    // thread.
    task->reset();
  }
}

}  // namespace che
}  // namespace rtc
}  // namespace tavix

extern "C" __attribute__((visibility("default"))) tavix::rtc::MediaEngine* createMediaEngine(
    tavix::rtc::CallContext& call) {
  using tavix::rtc::chatEngineLib;
  chatEngineLib.initialize();
  using Make = tavix::media::IChatEngine* (*)(tavix::media::MediaEngineParameterCollection*, void*, void*);
  // The cast is unchecked: the type above must match the library's function exactly, in arguments
  // and calling convention.
  auto make = reinterpret_cast<Make>(chatEngineLib.createChatEngine);
  tavix::media::IChatEngine* chat = nullptr;
  if (make != nullptr && call.mediaEngineParameters() != nullptr)
    chat = make(call.mediaEngineParameters(), nullptr, nullptr);
  // A bridge is returned even when no chat engine could be made, and the caller owns it.
  return new tavix::rtc::che::CallBridge(call, chat);
}
