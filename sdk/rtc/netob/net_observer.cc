/*
 * Watches the quality of a call through the packets it filters and the statistics signals it
 * receives, and turns it into status records, reports and changes of codec or frame rate. Packets
 * and signals fill tables per user and per link; a timer packs these into records, sends them and
 * starts the counters afresh, so reading must come before clearing. In a communication call,
 * peers' records drive the audio tactic and link samples decide on a second audio link. In
 * broadcasting, video reports drive a frame rate ladder.
 */
#include "sdk/rtc/netob/net_observer.h"

#include <algorithm>
#include <limits>

#include "sdk/commons/log.h"
#include "sdk/commons/packer.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/rtc/call/call_context.h"
#include "sdk/rtc/call/call_manager.h"
#include "sdk/rtc/call/call_stat.h"

namespace tavix {
namespace rtc {
namespace netob {

using commons::log;
using commons::LOG_FILTER_DEBUG;
using commons::LOG_FILTER_ERROR;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;

namespace {
// Stands for a loss that is not known. copyCount turns it into -1, and since it lies above 100 as
// an int64_t, communicationGrade gives it grade 0.
constexpr uint32_t kNoValue = 4294967295u;

uint64_t now() { return commons::steady_now_ms(); }

// The limit is applied while the value is still unsigned. A configured 4294967295 cast directly
// would become -1; with the int32_t maximum as |limit| it becomes 2147483647. The limit itself
// must fit an int32_t.
int32_t clampInt(uint32_t v, uint32_t limit) { return static_cast<int32_t>(std::min(v, limit)); }

const char* flag01(bool b) { return b ? "1" : "0"; }
}  // namespace

// ---- small helpers -------------------------------------------------------------

uint32_t serialDiff16(uint32_t newer, uint32_t older) { return (newer - older) & 0xFFFFu; }
// Steps from |older| to |newer| on a counter that wraps at 24 bits. The unsigned subtraction wraps
// and the mask drops the upper bits: 3 after 0xFFFFFE gives 5.
uint32_t serialDiff24(uint32_t newer, uint32_t older) { return (newer - older) & 0xFFFFFFu; }
// The later of two wrapping sequence numbers: |b| wins when it is less than half the range ahead
// of |a|. For 65530 and 5 the distance is 11, so 5 is later; the other way round it is 65525, so
// the 5 stays.
uint32_t serialMax16(uint32_t a, uint32_t b) {
  uint32_t d = serialDiff16(b, a);
  return d != 0 && d < 0x8000u ? b : a;
}
uint32_t serialMax24(uint32_t a, uint32_t b) {
  uint32_t d = serialDiff24(b, a);
  return d != 0 && d < 0x800000u ? b : a;
}

// The number of times a status record is sent, from the summed loss |c|: 0 gives one copy, 1 gives
// two, 2 to 29 give three, and the remainder starts over at 30. The result lies between one and
// three.
int statusCopies(int32_t c) {
  int n = std::min(c % 30 + 1, 3);
  // A clean uplink with no entry of our own gives c = -1: one record still
  // goes out, or peers would keep tactics chosen under loss.
  return n < 1 ? 1 : n;
}

// Grades run from 1 (best) to 5. Values outside 0..100 get 0, which covers both the 101 that
// localLoss gives when no link reports and kNoValue.
int communicationGrade(int64_t loss) {
  if (loss < 0 || loss > 100) return 0;
  if (loss <= 10) return 1;
  if (loss <= 20) return 2;
  if (loss <= 30) return 3;
  if (loss <= 50) return 4;
  return 5;
}

// Stricter steps than in a communication call: a loss of 20 is grade 4 here and grade 2 there.
// There is no upper limit, so a value above 100 is grade 5 and not 0.
int broadcastingGrade(int64_t loss) {
  if (loss < 0) return 0;
  if (loss <= 5) return 1;
  if (loss <= 10) return 2;
  if (loss <= 15) return 3;
  if (loss <= 20) return 4;
  return 5;
}

uint32_t VideoRecvStat::getCompleteCount() const {
  uint32_t n = 0;
  for (const auto& f : frames) n += f.second.complete ? 1 : 0;
  return n;
}

void VideoRecvStat::removeCompleteFrames() {
  for (auto it = frames.begin(); it != frames.end();) it = it->second.complete ? frames.erase(it) : std::next(it);
}

void VideoRecvStat::removeOldFrames(uint64_t t) {
  for (auto it = frames.begin(); it != frames.end();) {
    // The age limit is added to the packet time instead of subtracting that time from |t|, because
    // an unsigned difference would wrap to a huge age if the packet were the later of the two.
    it = it->second.lastPacketMs + kOldFrameMs < t ? frames.erase(it) : std::next(it);
  }
}

// Starts a new counting period. With seenPacket false, the next packet sets the first and highest
// numbers again, so the zeros stored here are not taken for real sequence numbers. The frame table
// is left alone: a frame half received at the end of a period can still be completed in the next.
void VideoRecvStat::clearCounters() {
  bytes = 0;
  highestFrame = firstFrame = highestSeq = firstSeq = 0;
  seenPacket = false;
}

// ---- construction ---------------------------------------------------------------

NetObserverBase::NetObserverBase(ObserverKind kind, CallManager& manager, ObserverEnvironment env)
    : kind_(kind),
      manager_(manager),
      call_(manager.context()),
      env_(std::move(env)),
      tactics_(kind == ObserverKind::kBroadcasting ? kBroadcastingTactics : kCommunicationTactics) {
  // makeLinkQos picks the class from kind_, which the initializer list has already set.
  videoLink_ = makeLinkQos();
  current_.reset();
  SignalCollection& s = call_.signals();
  s.audioListenerStat.connect(this, &NetObserverBase::onAudioListenerStat);
  s.videoListenerStat.connect(this, &NetObserverBase::onVideoListenerStat);
  s.audioStat.connect(this, &NetObserverBase::onAudioStat);
  s.videoStat.connect(this, &NetObserverBase::onVideoStat);
  s.vosQosStat.connect(this, &NetObserverBase::onVosQosStat);
  s.speakerStat.connect(this, &NetObserverBase::onSpeakerStat);
  s.endpointQuality.connect(this, &NetObserverBase::onEndpointQuality);
  s.webSdkPeerJoined.connect(this, &NetObserverBase::onWebSdkPeerJoined);
  s.joinChannel.connect(this, &NetObserverBase::onJoinChannel);
  // A broadcaster keeps every user it has seen for the rest of the call.
  if (!broadcasting()) s.peerOffline.connect(this, &NetObserverBase::onPeerOffline);
  timer_ = call_.host().createTimer([this] { onTimer(); }, kStatusIntervalMs);
  tactics_.initTactics();
  tactics_.parseConfig(call_.params().netob.value(), localPoor_);
  appId_ = call_.host().appId();
  profile_ = call_.params().channelProfile.value();
  if (!broadcasting()) {
    log(LOG_FILTER_DEBUG, "[tactics] version:%s maxBitrate:%d %dX%d %d fps", env_.sdkVersion.c_str(), 600, 360, 640,
        15);
  }
}

NetObserverBase::~NetObserverBase() {
  // Signals are cut first, so that no slot can run and refill tables while they are being emptied.
  disconnect_all();
  videoRecv_.clear();
  peerStatus_.clear();
  timer_.reset();
  links_.clear();
  log(LOG_FILTER_DEBUG, broadcasting() ? "[tactics] NetObserver disconstructor........"
                                       : "[tactics] NetObserver dtor........");
}

std::unique_ptr<BasicMediaLinkQos> NetObserverBase::makeLinkQos() const {
  if (broadcasting()) return std::make_unique<broadcasting::MediaLinkQos>();
  return std::make_unique<communication::MediaLinkQos>();
}

ICallReporter* NetObserverBase::reporter() const { return manager_.callReporter(); }

void NetObserverBase::report2(std::string text) {
  // The reporter is looked up on each call and may be null, in which case the text is dropped.
  if (ICallReporter* r = reporter()) r->reportNetObEvent2(std::move(text));
}

size_t NetObserverBase::peerCount() const {
  IPeerManager* peers = call_.peerManager();
  return peers ? peers->peerCount() : 0;
}

// ---- packets ----------------------------------------------------------------------

int NetObserverBase::onFilterAudioPacket(audio_packet_t& p) {
  // A uid of 0 marks the user's own outgoing packets; any other uid is the remote sender. The
  // filter only observes and returns 0 on both paths.
  if (p.uid == 0) {
    onSendAudioPacket(p);
  } else {
    onRecvAudioPacket(p);
  }
  return 0;
}

int NetObserverBase::onFilterVideoPacket(video_packet_t& p) {
  if (p.uid == 0) {
    onSendVideoPacket(p);
  } else {
    onRecvVideoPacket(p);
  }
  return 0;
}

void NetObserverBase::onSendAudioPacket(const audio_packet_t& p) {
  // Keyed by the low 16 bits of the sequence, so the table cannot pass 65536 entries: after a wrap
  // a new packet replaces the old one with the same key.
  sentAudio_[static_cast<uint16_t>(p.sequence)] = PacketInfo{p.sequence, p.length, p.ts};
  ++audioSent_;
}

void NetObserverBase::onRecvAudioPacket(const audio_packet_t& p) {
  // Only users the tables may hold are counted per user.
  if (recvAudio_.count(p.uid) || recvAudio_.size() < kMaxUsers) {
    recvAudio_[p.uid].push_back(PacketInfo{p.sequence, p.length, static_cast<uint32_t>(p.sent_ts)});
  }
  // Counted even when the user got no entry above, so the rPkCount sent to peers covers all
  // received audio packets.
  ++audioRecv_;
  lastAudioRecvMs_ = now();
}

void NetObserverBase::onSendVideoPacket(const video_packet_t& p) {
  sentVideo_[static_cast<uint16_t>(p.sequence)] = PacketInfo{p.sequence, p.length, static_cast<uint32_t>(p.sent_ts)};
  // Packets of other stream types stay in sentVideo_, and so in the byte total that onVideoStat
  // logs, but do not enter the counters of the status record.
  if (p.streamType() != 0) return;
  video_.bytes += p.length;
  uint32_t frame = p.frame & 0xFFFFFFu;
  uint32_t seq = p.sequence & 0xFFFFu;
  // The first packet after a cycle's reset fixes the starting numbers. The status record later
  // takes the distance from first to last, which would count from 0 if this step were missed.
  if (!video_.seen) {
    video_.firstFrame = video_.lastFrame = frame;
    video_.firstSeq = video_.lastSeq = seq;
    video_.seen = true;
  }
  video_.lastFrame = frame;
  video_.lastSeq = seq;
}

void NetObserverBase::onRecvVideoPacket(const video_packet_t& p) {
  uint64_t t = now();
  // Null means that the user is new and the table is full. The packet then leaves no trace, not
  // even in recvVideo_, which keeps that table within the same limit of users.
  VideoRecvStat* s = videoEntry(p.uid, true);
  if (s == nullptr) return;
  recvVideo_[p.uid].push_back(PacketInfo{p.sequence, p.length, static_cast<uint32_t>(p.recv_ts)});
  uint32_t frame = p.frame & 0xFFFFFFu;
  uint32_t seq = p.sequence & 0xFFFFu;
  s->bytes += p.length;
  s->lastPacketMs = t;
  if (!s->seenPacket) {
    s->highestFrame = s->firstFrame = frame;
    s->highestSeq = s->firstSeq = seq;
    s->seenPacket = true;
  }
  // A packet that arrives late or twice must not move the highest numbers back, and a wrap must
  // not look like a step back, so plain max would not do.
  s->highestFrame = serialMax24(s->highestFrame, frame);
  s->highestSeq = serialMax16(s->highestSeq, seq);
  s->streamType = p.descriptor[1];
  // With a full frame table, packets of frames already in it are still taken, so those can
  // complete. A packet of a new frame counts only in the bytes and highest numbers set above.
  if (s->frames.size() >= VideoRecvStat::kMaxFrames && s->frames.count(frame) == 0) {
    lastVideoRecvMs_ = t;
    return;
  }
  frameRecvInfo& f = s->frames[frame];
  f.packets = p.descriptor[2];
  f.frameId = frame;
  f.lastPacketMs = t;
  uint8_t index = p.descriptor[3];
  // A packet seen twice sets the same bit again, so duplicates cannot complete a frame. An index
  // of 64 or more has no bit, and shifting by it would be undefined.
  if (index < 64) f.bitmap |= uint64_t{1} << index;
  // Complete only with a count a bitmap can hold and every one of its bits.
  if (f.packets >= 1 && f.packets <= 64) {
    // The mask has one bit for each expected packet. For 3 packets it is 7: with indexes 0 and 2
    // the bitmap is 5, and index 1 completes it. A count of 64 has its own case because shifting a
    // 64-bit value by 64 is undefined.
    uint64_t all = f.packets == 64 ? ~uint64_t{0} : (uint64_t{1} << f.packets) - 1;
    if (f.bitmap == all) f.complete = true;
  }
  lastVideoRecvMs_ = t;
}

// ---- tables ------------------------------------------------------------------------

LastMileStatus* NetObserverBase::statusEntry(uint32_t uid, bool create) {
  auto it = peerStatus_.find(uid);
  if (it != peerStatus_.end()) return &it->second;
  if (!create) return nullptr;
  // New users are refused once kMaxUsers entries exist, so remote uids cannot grow the table
  // without end. Callers must expect null even with |create| set. The flag limits the warning to
  // one for the observer's lifetime.
  if (peerStatus_.size() >= kMaxUsers) {
    if (!warnedStatusFull_) log(LOG_FILTER_WARN, "[tactics] peer status table full at %u users", 128u);
    warnedStatusFull_ = true;
    return nullptr;
  }
  return &peerStatus_[uid];
}

VideoRecvStat* NetObserverBase::videoEntry(uint32_t uid, bool create) {
  auto it = videoRecv_.find(uid);
  if (it != videoRecv_.end()) return &it->second;
  if (!create) return nullptr;
  // The same limit as in statusEntry, with a flag of its own, so that one full table does not
  // silence the warning about the other.
  if (videoRecv_.size() >= kMaxUsers) {
    if (!warnedVideoFull_) log(LOG_FILTER_WARN, "[tactics] video receive table full at %u users", 128u);
    warnedVideoFull_ = true;
    return nullptr;
  }
  return &videoRecv_[uid];
}

// ---- statistics slots ---------------------------------------------------------------

void NetObserverBase::onAudioListenerStat(unsigned uid, const protocol::simple_receive_stat_data& stat) {
  // The latest value of whichever user reported last goes into the audio record for peers; the
  // per-user value goes into the report. An unknown user still updates the former, but gets no
  // table entry from this slot.
  latestListenerLoss_ = stat.loss.lossLate800;
  if (LastMileStatus* s = statusEntry(uid, false)) s->listenerLoss = stat.loss.lossLate800;
}

void NetObserverBase::onVideoListenerStat(unsigned uid, const protocol::simple_receive_stat_data& stat) {
  if (VideoRecvStat* s = videoEntry(uid, false)) s->listenerLoss = stat.loss.lossLate800;
}

void NetObserverBase::onAudioStat(const protocol::PAudioReport_v4& report, const signal::AudioReportData2&) {
  if (LastMileStatus* s = statusEntry(report.peerUid, true)) {
    s->frameLoss = report.lost;
    s->jitter = report.bufferDelay;
    s->rtt = report.networkDelay;
    s->maxLoss = report.extra;
  }
  // These four hold the newest report from any user and are kept even when the status table had no
  // room for this one. sendAudioStatusToPeer sends them as the observer's own reception.
  latestFrameLoss_ = report.lost;
  latestJitter_ = report.bufferDelay;
  latestRtt_ = report.networkDelay;
  latestMaxLoss_ = report.extra;
}

void NetObserverBase::takeRemoteVideo(const protocol::PVideoStats& stats) {
  for (const protocol::PRemoteVideoStat& r : stats.remotes) {
    // Entries are made by received packets alone, so a user listed in the statistics before any of
    // their video has arrived is skipped.
    VideoRecvStat* s = videoEntry(r.uid, false);
    if (s == nullptr) continue;
    s->delay = r.delay;
    s->receivedBitrate = r.receivedBitrate;
    s->receivedFrameRate = r.receivedFrameRate;
    s->packetRate = r.value5;
    s->width = r.extra.width;
    s->height = r.extra.height;
    s->secondLoss = r.extra.value1;
    s->decoded = r.extra2.value4;
    s->decodeFailed = r.extra2.value3;
    s->rendered = r.extra2.value6;
  }
}

void NetObserverBase::takeLocalVideo(const protocol::PLocalVideoStat& l, bool withFec) {
  // The bridge's record: dimensions, rates, quantiser, round trip (15),
  // loss (16) and the send estimate (17). It carries no FEC level of its
  // own, so the level stays 0.
  video_.bwe = l.value17;
  video_.lost = l.value16;
  video_.kbps = l.sentBitrate;
  video_.fps = l.sentFrameRate;
  video_.rtt = l.value15;
  video_.qp = l.value6;
  if (withFec) video_.fec = 0;
  video_.width = l.value1;
  video_.height = l.value2;
}

void NetObserverBase::onVideoStat(const protocol::PVideoStats& stats) {
  takeRemoteVideo(stats);
  if (!broadcasting()) {
    takeLocalVideo(stats.local, true);
    lastBwe_ = video_.bwe;
    videoLink_->AddLinkQosData(0, video_.lost, video_.rtt);
    videoLink_->setLinkBwe(video_.bwe);
    // At most the newest 33 rates are kept; the oldest leaves first.
    if (sentFrameRates_.size() >= 33) sentFrameRates_.erase(sentFrameRates_.begin());
    sentFrameRates_.push_back(video_.fps);
    videoStatSeen_ = true;
    return;
  }
  // The totals are for the log line below and must be taken before the tables are emptied. Each
  // video report thus starts a new packet period in broadcasting.
  uint64_t audioBytes = 0, videoBytes = 0;
  for (const auto& e : sentAudio_) audioBytes += e.second.length;
  for (const auto& e : sentVideo_) videoBytes += e.second.length;
  sentAudio_.clear();
  sentVideo_.clear();
  recvAudio_.clear();
  recvVideo_.clear();
  const BasicMediaLinkQos* first = links_.empty() ? nullptr : links_.begin()->second.get();
  log(LOG_FILTER_DEBUG,
      "[tactics] onVideoStat for m_iLastBwe:%u video(up/down):%u/%u, audio(up/down):%u/%u sent_rate:%u sent_fps:%u "
      "audio:%u video:%u refex:%u",
      stats.local.value17, videoLink_->getUpLostRate(), videoLink_->getDownLostRate(),
      first ? first->getUpLostRate() : 0, first ? first->getDownLostRate() : 0, stats.local.sentBitrate,
      stats.local.sentFrameRate, static_cast<uint32_t>(audioBytes * 4 / 1000),
      static_cast<uint32_t>(videoBytes * 4 / 1000), 0u);
  takeLocalVideo(stats.local, false);
  lastBwe_ = video_.bwe;
  // The rate really sent counts as proof of bandwidth: with an estimate of 300 and 450 sent, 450
  // is stored. A low estimate alone therefore does not push the ladder below what the link already
  // carries.
  videoLink_->setLinkBwe(std::max(video_.bwe, video_.kbps));
  videoLink_->setMaxBitRate(maxBitrate_);
  // Runs after the new estimate and the maximum are stored, since the ladder judges the bandwidth
  // by both. It stays off when the application prefers frame rate, because the ladder works by
  // lowering it.
  if (!call_.params().videoPreferFrameRate.value()) handleVideoLastMileTactics();
  videoStatSeen_ = true;
  // Tells onTimer that the packet tables were already emptied in this cycle.
  videoStatSinceCycle_ = true;
}

void NetObserverBase::onVosQosStat(int linkId, const signal::VosQosData& data) {
  // A negative round trip would turn into a huge unsigned number and spoil the averages, so it is
  // stored as 0.
  uint32_t rtt = data.rtt < 0 ? 0 : static_cast<uint32_t>(data.rtt);
  auto& slot = links_[linkId];
  // A link gets its record with its first sample. The default slot is null and must be filled
  // before use.
  if (!slot) slot = makeLinkQos();
  BasicMediaLinkQos* record = slot.get();
  if (broadcasting()) {
    // Audio losses stay separate for each link, while the video losses of all links go into the
    // single videoLink_. Its 16 samples therefore fill faster when several links report.
    record->AddLinkQosData(data.audioTxLost, data.audioRxLost, rtt);
    videoLink_->AddLinkQosData(data.videoTxLost, data.videoRxLost, rtt);
    return;
  }
  record->AddLinkQosData(data.txLost, data.rxLost, rtt);
  log(LOG_FILTER_DEBUG,
      "[tactics] add audio link qos:%u tx:%u rx:%u rtt:%u avg_tx:%u avg_rx:%u avg_rtt:%u size:%u ts:%llu",
      static_cast<unsigned>(linkId), data.txLost, data.rxLost, rtt, record->getAvgUpLostRate(),
      record->getAvgDownLostRate(), record->getAvgRtt(), static_cast<unsigned>(record->sampleCount()),
      static_cast<unsigned long long>(now()));
  setDualAudioLinkTactics(linkId, record);
}

void NetObserverBase::onEndpointQuality(const signal::EndpointQualityData& data) {
  // Only the first report of a cpu value of 4 has an effect: localPoor_ then stays set and later
  // reports return here. The flag is set before the tactics are chosen, since the choice reads it.
  if (data.cpu != 4 || localPoor_) return;
  log(LOG_FILTER_DEBUG, "[tactics] onEndpointQuality for poor quality");
  report2("poor quality device");
  choiceReason_ = "poor quality device";
  localPoor_ = true;
  if (!broadcasting()) handleAudioLastMileTactics(0, LastMileTactics());
}

void NetObserverBase::onWebSdkPeerJoined(unsigned uid) {
  // The flag must be set before the choice below, which is made with an empty key and a loss of 0.
  // Later choices made from peers' records then also ask for OPUS with one frame.
  webClient_ = true;
  report2("join WebUser: " + std::to_string(uid));
  choiceReason_ = "join WebUser: " + std::to_string(uid);
  if (!broadcasting()) handleAudioLastMileTactics(0, LastMileTactics());
}

std::string NetObserverBase::joinText() const {
  VideoNetOptions o;
  if (broadcasting()) {
    o = profileOptions_;
  } else {
    call_.getVideoProfileOptions(o);
  }
  return "version:" + tactics_.configVersion + " dualLinkd:" + flag01(tactics_.allowDualLink) +
         " good:" + std::to_string(tactics_.goodDualLink) + " poor:" + std::to_string(tactics_.badDualLink) +
         " chanMode:" + std::to_string(profile_) + " fps:" + std::to_string(o.frameRate) +
         " resolution:" + std::to_string(o.width) + "X" + std::to_string(o.height) +
         " videoMaxBitRate:" + std::to_string(o.bitrate) + " localDevice:" + flag01(localPoor_) +
         " peerDevice:" + flag01(peerPoor_) + " localNetType:" + netTypeWord(call_.networkType());
}

void NetObserverBase::onJoinChannel(const protocol::CmdJoinChannel&) {
  if (broadcasting()) {
    profileOptions_ = VideoNetOptions();
    needHandle_ = call_.getVideoProfileOptions(profileOptions_);
    uint32_t p = static_cast<uint32_t>(profileOptions_.width) * static_cast<uint32_t>(profileOptions_.height);
    // The pixel count selects the mode: 320x180 is 57600 and gives 3, 320x240 is 76800 and gives
    // 2, 640x360 is 230400 and gives 1. A size not listed turns the ladder off, even if the
    // profile options were read successfully.
    switch (p) {
      case 57600: case 129600: case 135424: case 518400:
        mode_ = 3;
        break;
      case 76800: case 172800: case 307200: case 691200:
        mode_ = 2;
        break;
      case 101760: case 102720: case 230400: case 235520: case 407040: case 921600:
        mode_ = 1;
        break;
      default:
        needHandle_ = false;
    }
    VideoNetOptions resize;
    resize.autoResize = 0;
    sendVideoOptions(resize);
    if (needHandle_ && !call_.params().videoPreferFrameRate.value()) {
      VideoNetOptions fps;
      int bitrate = profileOptions_.bitrate;
      // The ladder has no samples yet, so the start is cautious and follows the profile's bitrate:
      // 700 or more starts at 10 frames, 600 to 699 at 7, and less at 5.
      fps.adjustedFrameRate = bitrate >= 700 ? 10 : bitrate >= 600 ? 7 : 5;
      sendVideoOptions(fps);
      lastLadderFps_ = static_cast<uint32_t>(fps.adjustedFrameRate);
    }
  }
  // In broadcasting the text is built from profileOptions_, so it must come after they have been
  // read above.
  std::string text = joinText();
  log(LOG_FILTER_DEBUG, "[tactics]: onJoinChannel %s", text.c_str());
  report2(text);
  if (broadcasting()) {
    // A negative bitrate would become a huge unsigned maximum, which no estimate could reach in
    // isGoodEnoughUpLinkBW.
    maxBitrate_ = profileOptions_.bitrate > 0 ? static_cast<uint32_t>(profileOptions_.bitrate) : 0;
    log(LOG_FILTER_INFO, "[tactics] version:%s maxBitrate:%d %dX%d %d fps needHandle:%s", env_.sdkVersion.c_str(),
        profileOptions_.bitrate, profileOptions_.width, profileOptions_.height, profileOptions_.frameRate,
        flag01(needHandle_));
  }
}

void NetObserverBase::onPeerOffline(unsigned uid, int) {
  // Besides forgetting the user, this frees their place under kMaxUsers for someone who joins
  // later.
  recvAudio_.erase(uid);
  recvVideo_.erase(uid);
  peerStatus_.erase(uid);
  videoRecv_.erase(uid);
}

// ---- the status cycle ------------------------------------------------------------------

void NetObserverBase::onTimer() {
  // Both records are sent before anything is reset, because they are built from the counters and
  // tables cleared below. Changing the order would send empty records.
  sendAudioStatusToPeer();
  sendVideoStatusToPeer();
  video_ = VideoSend();
  uint64_t t = now();
  for (auto& e : videoRecv_) {
    e.second.clearCounters();
    e.second.removeCompleteFrames();
    e.second.removeOldFrames(t);
  }
  // Entries are overwritten rather than erased: the user keeps a place in the table, but the
  // values of this cycle are not sent again in the next as if they were new.
  for (auto& e : peerStatus_) e.second = LastMileStatus();
  audioSent_ = audioRecv_ = 0;
  // The broadcaster empties its tables at each video report; one without
  // video reports (audio only) would otherwise grow them all call.
  if (!broadcasting() || !videoStatSinceCycle_) {
    sentAudio_.clear();
    sentVideo_.clear();
    recvAudio_.clear();
    recvVideo_.clear();
  }
  videoStatSinceCycle_ = false;
  latestListenerLoss_ = latestFrameLoss_ = latestJitter_ = latestRtt_ = latestMaxLoss_ = 0;
}

std::string NetObserverBase::packRecord(const commons::packet& record) const {
  return protocol::pack_to_string(record);
}

int NetObserverBase::copyCount() const {
  int64_t peer;
  if (broadcasting()) {
    peer = 0;  // the broadcaster's single field is never written
  } else {
    uint32_t p = getPeerDownLinkLostRate(call_.uid());
    // An unknown loss counts as -1, so with an uplink loss of 3 the sum is 2 and three copies go
    // out. With no link reporting, the uplink gives 101, and 100 % 30 + 1 is limited to three as
    // well.
    peer = p == kNoValue ? -1 : static_cast<int64_t>(p);
  }
  int64_t c = peer + static_cast<int64_t>(getLocalUpLinkLostRate());
  return statusCopies(static_cast<int32_t>(c));
}

void NetObserverBase::sendCopies(const commons::packet& record, int copies) {
  std::string bytes = packRecord(record);
  // A record that packs to nothing is not sent. The copies are identical, sequence number
  // included, and each send gets its own string because the string is moved into the call.
  if (bytes.empty()) return;
  for (int i = 0; i < copies; ++i) {
    std::string copy = bytes;
    manager_.sendNetObMessage(std::move(copy));
  }
}

void NetObserverBase::sendAudioStatusToPeer() {
  // In calls with more than four peers no status is sent, and in a communication call only profile
  // 0 sends it. A skipped cycle does not use up a sequence number.
  if ((!broadcasting() && profile_ != 0) || peerCount() > 4) return;
  if (CallStat* stat = manager_.getCallStat()) {
    if (ISystemMonitor* m = stat->systemMonitor()) cpu_ = m->appCpu();
  }
  p_lastmile_ob ob;
  ob.uid = call_.uid();
  ob.seq = audioSeq_++;
  ob.codec = codecCode(current_.codec);
  ob.sPkCount = audioSent_;
  ob.rPkCount = audioRecv_;
  ob.netType = static_cast<uint32_t>(call_.networkType());
  ob.poorDevice = localPoor_ ? 1 : 0;
  ob.ob.PkLst = latestListenerLoss_;
  ob.ob.frameLst = latestFrameLoss_;
  ob.ob.rtt = latestRtt_;
  ob.ob.jitter = latestJitter_;
  ob.ob.frame_count = current_.frame_count;
  ob.ob.frame_interleave = current_.frame_interleave;
  ob.ob.maxLst = latestMaxLoss_;
  // Without a reporting link, these are 101 in a communication call. The receiving observer stores
  // the number as it is, and its peerLoss then reads anything above 100 as not known.
  ob.ob.dQos = getLocalDownLinkLostRate();
  ob.ob.uQos = getLocalUpLinkLostRate();

  p_lastmile_audio_stat st;
  st.uid = ob.uid;
  st.seq = ob.seq;
  st.dQos = ob.ob.dQos;
  st.uQos = ob.ob.uQos;
  st.send = {ob.codec, ob.ob.frame_count, ob.ob.frame_interleave, ob.sPkCount, ob.netType, ob.poorDevice, cpu_};
  // The per-user rows go only to the reporter, in a single copy. Peers get the shorter record with
  // the latest values.
  for (const auto& e : peerStatus_) {
    const LastMileStatus& s = e.second;
    st.recv.push_back({e.first, s.listenerLoss, s.frameLoss, s.rtt, s.jitter, 0, 0, s.maxLoss});
  }
  std::string bytes = packRecord(ob);
  log(LOG_FILTER_DEBUG,
      "[tactics] auido local uid(send) %u seq %u codec:%u rPkCount %u sPkCount %u netType %u poorDevice %u           "
      "PkLst %u frameLst %u rtt %u jitter %u FEC %u:%u maxLst %u uQos %u dQos %u pk_length:%u cpu:%u",
      ob.uid, ob.seq, ob.codec, ob.rPkCount, ob.sPkCount, ob.netType, ob.poorDevice, ob.ob.PkLst, ob.ob.frameLst,
      ob.ob.rtt, ob.ob.jitter, ob.ob.frame_count, ob.ob.frame_interleave, ob.ob.maxLst, ob.ob.uQos, ob.ob.dQos,
      static_cast<unsigned>(bytes.size()), cpu_);
  sendCopies(ob, copyCount());
  if (ICallReporter* r = reporter()) r->reportNetObEvent3(packRecord(st));
}

void NetObserverBase::sendVideoStatusToPeer() {
  if (peerCount() > 4) return;
  if (!broadcasting() && profile_ != 0) return;
  // Refreshed once in each cycle that gets this far. Between cycles, the tactic choice and the
  // dual link check work with this stored value, not with the switches themselves.
  localVideoActive_ = call_.params().videoEnabled.value() && !call_.params().videoMuteMe.value();
  protocol::netob::p_network_video_send_ob send;
  send.bwe = video_.bwe;
  send.lost = video_.lost;
  send.rtt = video_.rtt;
  send.kbps = video_.kbps;
  send.fps = video_.fps;
  send.sendPk = serialDiff16(video_.lastSeq, video_.firstSeq);
  send.qp = video_.qp;
  send.height = video_.height;
  send.width = video_.width;

  p_lastmile_video_stat st;
  protocol::netob::p_network_video_recv_ob sum;
  uint64_t qpSum = 0, decoded = 0, failed = 0, rendered = 0;
  uint32_t upLoss = getLocalUpLinkLostRate(), downLoss = getLocalDownLinkLostRate();
  for (const auto& e : videoRecv_) {
    const VideoRecvStat& s = e.second;
    protocol::netob::p_network_video_recv_stat r;
    r.uid = e.first;
    r.lost3rd = s.listenerLoss;
    r.lost4th = s.secondLoss;
    r.rtt = s.delay;
    // The product is taken in 64 bits: 600000000 bytes times 8 is 4800000000, which no longer fits
    // 32 bits, while the divided result does.
    r.kbps = static_cast<uint32_t>(uint64_t{s.bytes} * 8 / 1000);
    r.qp = s.qp;
    r.height = s.height;
    r.width = s.width;
    r.ex.streamType = s.streamType;
    // Without a packet in this cycle the first and highest numbers mean nothing, so 0 is sent.
    // Otherwise the serial difference stays right across a wrap.
    r.ex.packets = s.seenPacket ? serialDiff16(s.highestSeq, s.firstSeq) : 0;
    r.ex.frames = s.seenPacket ? serialDiff24(s.highestFrame, s.firstFrame) : 0;
    r.ex.complete = s.getCompleteCount();
    r.ex.decSuc = s.decoded;
    r.ex.decFail = s.decodeFailed;
    r.ex.render = s.rendered;
    st.recv.push_back(r);
    log(LOG_FILTER_DEBUG,
        "[tactics] video local uid(recv):%u uQos:%u dQos:%u rtt:%u lost(3rd/4thr):%u:%u resolution:%ux%u kbps:%u:%u "
        "pack/s:%u:%u             fps:%u:%u complete:%u streamType:%u decSuc:%u decFail:%u render:%u",
        r.uid, upLoss, downLoss, s.delay, s.listenerLoss, s.secondLoss, s.height, s.width, s.receivedBitrate, r.kbps,
        s.packetRate, r.ex.packets, s.receivedFrameRate, r.ex.frames, r.ex.complete, r.ex.streamType, s.decoded,
        s.decodeFailed, s.rendered);
    // Peers get one summary of all received streams: the worst loss and delay, the totals of
    // rates, frames and packets, the average quantiser, and the size of the user visited last.
    // With losses of 2 and 9, the summary says 9.
    sum.lost3rd = std::max(sum.lost3rd, s.listenerLoss);
    sum.lost4th = std::max(sum.lost4th, s.secondLoss);
    sum.rtt = std::max(sum.rtt, s.delay);
    sum.kbps += r.kbps;
    sum.fps += r.ex.frames;
    sum.packets += r.ex.packets;
    qpSum += s.qp;
    sum.height = s.height;
    sum.width = s.width;
    decoded += s.decoded;
    failed += s.decodeFailed;
    rendered += s.rendered;
  }
  // With no received video there is nothing to average, and the division would be by zero.
  sum.qp = videoRecv_.empty() ? 0 : static_cast<uint32_t>(qpSum / videoRecv_.size());
  p_lastmile_video_ob ob;
  ob.uid = st.uid = call_.uid();
  ob.seq = st.seq = videoSeq_++;
  ob.dQos = st.dQos = downLoss;
  ob.uQos = st.uQos = upLoss;
  ob.send = st.send = send;
  ob.recv = sum;
  uint64_t t = now();
  log(LOG_FILTER_DEBUG,
      "[tactics] video local uid(send):%u seq:%u uQos:%u dQos:%u sendPk:%u rtt:%u lost:%u bwe:%u fec:%u kbps:%u/%u "
      "fps:%u/%u           qp:%u decoded:%u failed:%u render:%u resolution:%uX%u diff(a/v):%llu/%llu",
      ob.uid, ob.seq, upLoss, downLoss, send.sendPk, send.rtt, send.lost, send.bwe, video_.fec, send.kbps,
      static_cast<uint32_t>(uint64_t{video_.bytes} * 8 / 1000), send.fps,
      serialDiff24(video_.lastFrame, video_.firstFrame), send.qp, static_cast<uint32_t>(decoded),
      static_cast<uint32_t>(failed), static_cast<uint32_t>(rendered), send.height, send.width,
      static_cast<unsigned long long>(t - lastAudioRecvMs_), static_cast<unsigned long long>(t - lastVideoRecvMs_));
  sendCopies(ob, copyCount());
  if (ICallReporter* r = reporter()) r->reportNetObEvent4(packRecord(st));
}

// ---- received status ------------------------------------------------------------------------

void NetObserverBase::onRecvNetObPayload(uint32_t uid, const std::string& payload) {
  // The three 16-bit header fields read below take 6 bytes, so anything shorter cannot be a record
  // and is dropped without a log line.
  if (payload.size() < 6) return;
  commons::unpacker up(payload.data(), payload.size());
  uint16_t length = up.pop_uint16();
  uint16_t serverType = up.pop_uint16();
  uint16_t uri = up.pop_uint16();
  // The claimed length may be smaller than the payload but not larger: the second unpacker is
  // built with it and would otherwise read past the end of the string.
  if (length > payload.size()) {
    log(LOG_FILTER_ERROR, "[tactics] lastmile packet length %u exceeded data length %u!", length,
        static_cast<unsigned>(payload.size()));
    return;
  }
  if (serverType != protocol::netob::kServerType) {
    log(LOG_FILTER_DEBUG, "[tactics] lastmile packet server:%u type error!", serverType);
    return;
  }
  // Only the bytes the record claims are read.
  commons::unpacker body(payload.data(), length);
  // Steps over the length field alone. The record reads the server type and the uri again itself.
  body.set_position(2);
  if (uri == p_lastmile_ob::URI) {
    p_lastmile_ob ob;
    ob.unmarshall(body);
    // Both tests are needed: one catches a read past the claimed length, the other a claimed
    // length below the size of a full record. Nothing of a cut record is used.
    if (body.failed() || length < protocol::netob::kLastmileObSize) {
      log(LOG_FILTER_WARN, "[tactics] lastmile audio record of %u bytes is cut, dropped", length);
      return;
    }
    // A record speaks for its sender only: another user's entry, ours
    // included, is not a peer's to write.
    if (ob.uid != uid) {
      ++droppedForeign_;
      log(LOG_FILTER_WARN, "[tactics] lastmile audio record of uid %u from uid %u dropped", ob.uid, uid);
      return;
    }
    if (!broadcasting()) onAudioStratelyData(ob);
    log(LOG_FILTER_DEBUG,
        "[tactics] audio peer uid %u seq %u codec:%u rPkCount %u sPkCount %u netType %u poorDevice %u             "
        "PkLst %u frameLst %u rtt %u jitter %u FEC %u:%u maxLst %u uQos %u dQos %u",
        ob.uid, ob.seq, ob.codec, ob.rPkCount, ob.sPkCount, ob.netType, ob.poorDevice, ob.ob.PkLst, ob.ob.frameLst,
        ob.ob.rtt, ob.ob.jitter, ob.ob.frame_count, ob.ob.frame_interleave, ob.ob.maxLst, ob.ob.uQos, ob.ob.dQos);
  } else if (uri == p_lastmile_video_ob::URI) {
    // Video records from peers are only logged; none of their values reach the tables or a tactic
    // choice.
    p_lastmile_video_ob v;
    v.unmarshall(body);
    if (body.failed() || length < protocol::netob::kLastmileVideoObSize) {
      log(LOG_FILTER_WARN, "[tactics] lastmile video record of %u bytes is cut, dropped", length);
      return;
    }
    log(LOG_FILTER_DEBUG,
        "[tactics] video peer uid(send):%u seq:%u uQos:%u dQos:%u sendPk:%u rtt:%u lost:%u bwe:%u kbps:%u fps:%u "
        "qp:%u resolution:%uX%u",
        v.uid, v.seq, v.uQos, v.dQos, v.send.sendPk, v.send.rtt, v.send.lost, v.send.bwe, v.send.kbps, v.send.fps,
        v.send.qp, v.send.height, v.send.width);
    log(LOG_FILTER_DEBUG,
        "[tactics] video peer uid(recv):%u seq:%u uQos:%u dQos:%u rtt:%u lost3rd:%u lost4th:%u kbps:%u pack/s:%u "
        "fps:%u qp:%u resolution:%uX%u",
        v.uid, v.seq, v.uQos, v.dQos, v.recv.rtt, v.recv.lost3rd, v.recv.lost4th, v.recv.kbps, v.recv.packets,
        v.recv.fps, v.recv.qp, v.recv.height, v.recv.width);
  }
}

// ---- audio tactics ------------------------------------------------------------------------------

bool NetObserverBase::getLastMileTactics(uint32_t lossRate, LastMileTactics& tactics) const {
  // The choice depends on the loss and the key passed in and on this snapshot of the flags, so a
  // flag must be updated before the lookup to count in it.
  TacticsState s;
  s.webModePeer = webClient_;
  s.localPoorDevice = localPoor_;
  s.peerPoorDevice = peerPoor_;
  s.sendingVideo = localVideoActive_;
  s.videoStatSeen = videoStatSeen_;
  s.peerCount = peerCount();
  return tactics_.getLastMileTactics(lossRate, s, tactics);
}

void NetObserverBase::onAudioStratelyData(const p_lastmile_ob& ob) {
  // The peer's losses are stored first, because getPeerDownLinkLostRate reads this entry again
  // further down, when the loss for the choice is taken.
  if (LastMileStatus* s = statusEntry(ob.uid, true)) {
    s->peerDownLoss = ob.ob.dQos;
    s->peerUpLoss = ob.ob.uQos;
  }
  // Only the first record that names a poor device sets the flag and the reason. The flag also
  // enters later lookups for other peers.
  if (!peerPoor_ && ob.poorDevice != 0) {
    peerPoor_ = true;
    log(LOG_FILTER_INFO, "[tactics] peer uid:%u device", ob.uid);
    report2("peer device for uid" + std::to_string(ob.uid));
    choiceReason_ = "peer device for uid " + std::to_string(ob.uid);
  }
  std::string peerWord = netTypeWord(static_cast<int>(ob.netType));
  const bool otherMode = tacticFromOtherMode();
  // The current tactic is kept only while all four hold: its time is not over, its rows fit the
  // mode, its peer network type contains this peer's word, and the reported frame loss is below
  // the row's upper limit. With a limit of 10, a loss of 10 already leads to a new choice during
  // the hold.
  if (now() < holdUntil_ && !otherMode && current_.peer_net_type.find(peerWord) != std::string::npos &&
      ob.ob.frameLst < current_.lost_3rd_max) {
    return;
  }
  if (otherMode && choiceReason_.empty()) {
    choiceReason_ = localVideoActive_ || videoStatSeen_ ? "video now sent or received" : "no video sent or received";
  }
  // The worst of all known views of the connection decides: what the peer hears, both directions'
  // link losses, and the lower limit of the current row. That last term keeps the loss from
  // falling below the current row in this choice.
  uint32_t loss = std::max({ob.ob.PkLst, ob.ob.frameLst, getLocalUpLinkLostRate(), getPeerDownLinkLostRate(ob.uid),
                            current_.lost_3rd_min});
  lastChoiceLoss_ = loss;
  ++choiceCount_;
  LastMileTactics key;
  key.verdon = appId_;
  key.version = env_.sdkVersion;
  key.local_net_type = netTypeWord(call_.networkType());
  key.peer_net_type = peerWord;
  if (webClient_) {
    key.codec = "OPUS";
    key.frame_count = 1;
  }
  if (choiceReason_.empty()) {
    choiceReason_ = "loss " + std::to_string(loss) + " % in the status of uid " + std::to_string(ob.uid);
  }
  // One lookup, from the word keys, with the "default" fallbacks.
  handleAudioLastMileTactics(loss, key);
}

// The flags that pick the audio or the video rows are refreshed on their own
// schedules (the status cycle reads the video switches, the media engine's
// first video report comes when it comes), so a peer's first record can
// reach the choice before the user's own video is known. A tactic taken from
// the rows of the other mode is not held: held, it would keep a call that
// sends video on the audio rows' playout delay for its whole hold because of
// which timer fired first. The next record then chooses again.
bool NetObserverBase::tacticFromOtherMode() const {
  const bool videoRows = localVideoActive_ || videoStatSeen_;
  if (current_.ext == "audioMode") return videoRows;
  if (current_.ext == "sendVideoMode" || current_.ext == "recvVideoMode") return !videoRows;
  // Poor-device, web-peer and configured rows belong to neither mode, so their tactic is held for
  // its full time whatever the video flags say.
  return false;
}

namespace {

// The row set a choice's tag comes from.
const char* rowSetWord(const std::string& tag) {
  if (tag == "poorDeviceLocal" || tag == "poorDevicePeer") return "poor-device";
  if (tag == "sendVideoMode" || tag == "recvVideoMode") return "video";
  if (tag == "webModePeer") return "web-peer";
  if (tag == "audioMode") return "audio";
  return "configured";
}

}  // namespace

void NetObserverBase::handleAudioLastMileTactics(uint32_t lossRate, LastMileTactics key) {
  // Looks up to three times, from the narrowest key to the widest: as given, then with the default
  // version, then with the default app as well. Each retry starts again from |key|, so nothing a
  // failed lookup may have written is carried over.
  LastMileTactics found = key;
  bool ok = getLastMileTactics(lossRate, found);
  if (!ok) {
    found = key;
    found.version = "default";
    ok = getLastMileTactics(lossRate, found);
  }
  if (!ok) {
    found = key;
    found.version = "default";
    found.verdon = "default";
    ok = getLastMileTactics(lossRate, found);
  }
  const std::string reason = choiceReason_.empty() ? "loss " + std::to_string(lossRate) + " %" : choiceReason_;
  // The reason belongs to this attempt only. It is cleared before the early return, so a failed
  // lookup does not leave it behind to explain a later choice.
  choiceReason_.clear();
  // When no row matches, the current tactic and its hold time stay as they were.
  if (!ok) return;
  // The engine is called only when something it is told would differ. A row that changes just its
  // loss limits or its tag is taken over without touching the audio.
  const bool termsChanged = found.codec != current_.codec || found.frame_count != current_.frame_count ||
                            found.frame_interleave != current_.frame_interleave ||
                            found.min_jitter != current_.min_jitter;
  if (termsChanged) {
    AudioNetOptions o;
    o.codec = found.codec.c_str();
    o.dtxMode = -1;
    // Configured numbers past the engine's ranges are limited, never turned
    // into "keep" (-1) by a cast.
    o.framesPerPacket = clampInt(found.frame_count, std::numeric_limits<int32_t>::max());
    o.interleave = clampInt(found.frame_interleave, std::numeric_limits<int32_t>::max());
    // The delay is raised to at least 100 and then limited to kMaxPlayoutDelayMs: a configured 40
    // becomes 100. The stored tactic keeps the configured number.
    o.minPlayoutDelay = clampInt(std::max<uint32_t>(found.min_jitter, 100), kMaxPlayoutDelayMs);
    o.maxPlayoutDelay = -1;
    // The result shown in the log when there is no media engine to call.
    int r = -7;
    if (MediaEngine* engine = call_.mediaEngine()) r = engine->setAudioNetOptions(o);
    std::string text = "version:" + tactics_.configVersion + " localType:" + found.local_net_type +
                       " peerTyep:" + found.peer_net_type + " lostrate:" + std::to_string(lossRate) +
                       " framecount/interleave:" + std::to_string(found.frame_count) + "/" +
                       std::to_string(found.frame_interleave) + " codec:" + found.codec +
                       " duration:" + std::to_string(found.silence_duration) +
                       " jitter:" + std::to_string(found.min_jitter) + " ext:" + found.ext +
                       " success:" + std::to_string(r);
    log(LOG_FILTER_DEBUG, "[tactics] choose %s", text.c_str());
  }
  if (termsChanged || found.ext != current_.ext) {
    // The rows the call is on, for whoever shows the call (an application's
    // log callback): why a call's delay or codec changed must be readable.
    log(LOG_FILTER_INFO, "[tactics] rows %s (%s) codec %s frames %u interleave %u min_playout %u ms: %s",
        rowSetWord(found.ext), found.ext.c_str(), found.codec.c_str(), found.frame_count, found.frame_interleave,
        std::max<uint32_t>(found.min_jitter, 100), reason.c_str());
  }
  // The duration is configured in seconds, so 30 holds the choice for 30000 ms. The 64-bit factor
  // matters above 4294967 seconds, where the product no longer fits 32 bits. The hold starts again
  // even when the same row was chosen.
  holdUntil_ = now() + uint64_t{found.silence_duration} * 1000;
  current_ = found;
}

// ---- link quality ---------------------------------------------------------------------------------

// The communication observer takes the largest weighted average over the
// links still reporting (101 when none is); the broadcaster the largest
// newest value over every link (0 when outside 0..100).
uint32_t NetObserverBase::localLoss(bool up) const {
  bool any = false;
  uint32_t m = 0;
  for (const auto& e : links_) {
    const BasicMediaLinkQos& q = *e.second;
    if (broadcasting()) {
      m = std::max(m, up ? q.getUpLostRate() : q.getDownLostRate());
      continue;
    }
    if (q.isOffline()) continue;
    any = true;
    // A link with fewer than 16 samples averages to 0 but still counts as reporting. Early in a
    // call the result is therefore 0, while 101 is kept for having no link that reports.
    m = std::max(m, up ? q.getAvgUpLostRate() : q.getAvgDownLostRate());
  }
  if (broadcasting()) return m > 100 ? 0 : m;
  return any ? m : 101;
}

uint32_t NetObserverBase::getLocalUpLinkLostRate() const { return localLoss(true); }
uint32_t NetObserverBase::getLocalDownLinkLostRate() const { return localLoss(false); }

int NetObserverBase::grade(int64_t loss) const {
  return broadcasting() ? broadcastingGrade(loss) : communicationGrade(loss);
}

int NetObserverBase::getLocalUpLinkQos() const { return grade(getLocalUpLinkLostRate()); }
int NetObserverBase::getLocalDownLinkQos() const { return grade(getLocalDownLinkLostRate()); }

uint32_t NetObserverBase::getLocalUpLinkRTT() const {
  uint32_t m = 0;
  // Unlike localLoss, this does not leave out silent links: their last average still counts. Links
  // without a full window add 0.
  for (const auto& e : links_) m = std::max(m, e.second->getAvgRtt());
  return m;
}

uint32_t NetObserverBase::peerLoss(uint32_t uid, bool up) const {
  if (peerStatus_.empty()) return kNoValue;
  // A uid of 0 asks for whichever entry comes first in the table, which suits a call with one
  // peer. An empty table is ruled out above, and an unknown uid ends in kNoValue.
  auto it = uid == 0 ? peerStatus_.begin() : peerStatus_.find(uid);
  if (it == peerStatus_.end()) return kNoValue;
  uint32_t v = up ? it->second.peerUpLoss : it->second.peerDownLoss;
  return v > 100 ? kNoValue : v;
}

uint32_t NetObserverBase::getPeerUpLinkLostRate(uint32_t uid) const { return peerLoss(uid, true); }
uint32_t NetObserverBase::getPeerDownLinkLostRate(uint32_t uid) const { return peerLoss(uid, false); }

void NetObserverBase::onCallStat() {
  if (!env_.onNetworkStat) return;
  // With network type 0 the handler gets 6 for both directions, and before joining it gets 0 for
  // both. In either case no peer is reported. The uid 0 in these calls stands for the user.
  if (call_.networkType() == 0) {
    env_.onNetworkStat(0, 6, 6);
    return;
  }
  if (!call_.joined()) {
    env_.onNetworkStat(0, 0, 0);
    return;
  }
  env_.onNetworkStat(0, getLocalUpLinkQos(), getLocalDownLinkQos());
  for (const auto& e : peerStatus_) {
    // An entry with uid 0 would be taken for the user's own grades, which were just reported.
    if (e.first == 0) continue;
    if (broadcasting()) {
      // In broadcasting, peers' records are not stored, so each user gets the grades of the local
      // video link instead.
      env_.onNetworkStat(e.first, getQosUpLink(), getQosDownLink());
    } else {
      env_.onNetworkStat(e.first, grade(e.second.peerUpLoss), grade(e.second.peerDownLoss));
    }
  }
}

// ---- dual audio link --------------------------------------------------------------------------------

size_t NetObserverBase::onlineLinks(int* onlyId) const {
  size_t n = 0;
  for (const auto& e : links_) {
    if (e.second->isOffline()) continue;
    ++n;
    // The id left here is that of the last online link visited, so it identifies the link only
    // when the count is 1. Callers that need just the count pass null.
    if (onlyId) *onlyId = e.first;
  }
  return n;
}

void NetObserverBase::setDualAudioLinkTactics(int linkId, BasicMediaLinkQos* record) {
  if (record == nullptr) return;
  // The second link is for calls without video. Once video is sent or a video report has come, it
  // is neither opened nor closed here.
  if (localVideoActive_ || videoStatSeen_) return;
  // Opening is judged by badDualLink and closing by goodDualLink, each over several samples, so
  // one odd sample does not switch the link. The sampled link is the one that stays when the
  // others are closed.
  if (dualLinkOpen_) {
    if (isNeedCloseAudioLink(linkId)) closeDualAudioLinkExpt(linkId);
  } else if (tactics_.allowDualLink && isNeedOpenDualAudioLink()) {
    openDualAudioLink();
  }
}

bool NetObserverBase::isNeedOpenDualAudioLink() {
  if (dualLinkOpen_) {
    log(LOG_FILTER_DEBUG, "[tactics] set dual linkd error 5");
    return false;
  }
  // A link that went silent (failed over) no longer counts.
  int id = 0;
  // Only a single live link can call for a second one. With none there is nothing to judge, and
  // with two the second is already there. It is enough that one direction is poor.
  if (onlineLinks(&id) == 1) {
    const BasicMediaLinkQos& q = *links_.at(id);
    return q.isPoorDownLink(tactics_.badDualLink) || q.isPoorUpLink(tactics_.badDualLink);
  }
  log(LOG_FILTER_DEBUG, "[tactics] set dual linkd error 6");
  return false;
}

bool NetObserverBase::openDualAudioLink() {
  manager_.setMaxVosLinkCount(2);
  report2("open audio dual stream");
  log(LOG_FILTER_DEBUG, "[tactics] open audio dual stream avg_rtt");
  dualLinkOpen_ = true;
  return true;
}

bool NetObserverBase::isNeedCloseAudioLink(int linkId) {
  if (!broadcasting() && profile_ == 1) return false;
  // Another link must still be live besides the good one, or there is nothing to close. This also
  // keeps closeDualAudioLinkExpt from being called when the flag is set but the second link has
  // not reported yet.
  if (onlineLinks(nullptr) < 2) return false;
  auto it = links_.find(linkId);
  if (it == links_.end()) return false;
  // Opening looks at both directions, so closing does too: an uplink that
  // stays poor would open the link again at the next sample.
  return it->second->isGoodEnoughDonwLink(tactics_.goodDualLink) &&
         it->second->isGoodEnoughUpLinkLoss(tactics_.goodDualLink);
}

bool NetObserverBase::closeDualAudioLinkExpt(int linkId) {
  std::vector<int> others;
  for (const auto& e : links_) {
    if (e.first != linkId) others.push_back(e.first);
  }
  // shutdownVosLink may come back into this observer: the walk is over a copy.
  for (int id : others) {
    std::string text = "close audio link for id:" + std::to_string(id);
    log(LOG_FILTER_DEBUG, "[tactics] dual %s avg_rtt", text.c_str());
    report2(text);
    manager_.shutdownVosLink(id);
    dualLinkOpen_ = false;
  }
  // The records go after the shutdown calls, and only those of the closed links. The record of
  // |linkId|, which the caller still holds, stays valid.
  for (int id : others) links_.erase(id);
  return true;
}

// ---- video ladder (broadcasting) ------------------------------------------------------------------

void NetObserverBase::sendVideoOptions(const VideoNetOptions& options) {
  if (MediaEngine* engine = call_.mediaEngine()) engine->setVideoNetOptions(options);
}

void NetObserverBase::applyLadderRung(const Rung& rung) {
  // Level, hold time and last frame rate are stored together, since the next run compares against
  // them. During the hold, handleVideoLastMileTactics returns before it reaches the ladder.
  videoLevel_ = rung.level;
  videoHoldUntil_ = now() + rung.holdMs;
  VideoNetOptions o;
  o.adjustedFrameRate = static_cast<int32_t>(rung.fps);
  sendVideoOptions(o);
  lastLadderFps_ = rung.fps;
  log(LOG_FILTER_INFO, "[tactics] handle videobwe:%u fps:%u mode:%u m_iVideod_bw:%u now:%llu %llu", lastBwe_,
      rung.fps, static_cast<unsigned>(mode_), videoLevel_, static_cast<unsigned long long>(now()),
      static_cast<unsigned long long>(videoHoldUntil_));
}

// Walks the rungs from the best down and takes the first whose bandwidth the uplink has. The gates
// skip the top two rungs when the profile's frame rate is below them. For 640x360 at 15 frames,
// the rungs for 30 and 24 are skipped; an uplink good for 340 but not for 480 then gets level 4,
// 11 frames, held for 30 seconds. Gives true when the wanted setting is already in force.
bool NetObserverBase::runLadder(const Rung* rungs, size_t count, uint32_t gate1, uint32_t gate2,
                                const Rung* fallback, bool keepLevelOnFallback) {
  uint32_t fps = profileOptions_.frameRate > 0 ? static_cast<uint32_t>(profileOptions_.frameRate) : 0;
  for (size_t i = 0; i < count; ++i) {
    if (i == 0 && fps < gate1) continue;
    if (i == 1 && fps < gate2) continue;
    if (!videoLink_->isGoodEnoughUpLinkBW(rungs[i].threshold)) continue;
    if (rungs[i].level == videoLevel_) return true;
    applyLadderRung(rungs[i]);
    return false;
  }
  // Before the sample window is full, failing each rung may just mean too little data, so the
  // frame rate is not lowered yet.
  if (videoLink_->sampleCount() < BasicMediaLinkQos::kWindow) return false;
  if (keepLevelOnFallback) {
    // The 240P fallback puts back the profile's frame rate, once.
    if (lastLadderFps_ == fps) return true;
    VideoNetOptions o;
    o.adjustedFrameRate = static_cast<int32_t>(fps);
    sendVideoOptions(o);
    lastLadderFps_ = fps;
    return false;
  }
  if (fallback->level == videoLevel_) return true;
  applyLadderRung(*fallback);
  return false;
}

bool NetObserverBase::handleVideoLastMileTactics() {
  if (!needHandle_) return false;
  uint64_t t = now();
  // The first run starts with no hold: the time is set to now, so the next test lets it through.
  if (videoHoldUntil_ == 0) videoHoldUntil_ = t;
  if (t < videoHoldUntil_) return false;
  static const Rung k240[] = {{480, 1, 5000, 30}, {360, 2, 5000, 24}, {250, 2, 5000, 15}, {150, 3, 5000, 12},
                              {80, 4, 5000, 6}};
  static const Rung k360[] = {{780, 1, 10000, 30}, {580, 2, 15000, 24}, {480, 3, 20000, 15},
                              {340, 4, 30000, 11}, {260, 5, 60000, 8},  {180, 6, 90000, 5}};
  static const Rung k360Fallback{0, 7, 5000, 3};
  static const Rung k480[] = {{880, 1, 30000, 30}, {680, 2, 30000, 24}, {480, 3, 30000, 15}, {380, 4, 10000, 11},
                              {280, 5, 5000, 7}};
  static const Rung k720[] = {{980, 1, 30000, 30}, {780, 2, 30000, 24}, {620, 3, 30000, 15}, {480, 4, 10000, 11},
                              {380, 5, 5000, 7}};
  static const Rung kHighFallback{0, 6, 5000, 5};
  uint32_t p = static_cast<uint32_t>(profileOptions_.width) * static_cast<uint32_t>(profileOptions_.height);
  // The table follows the pixel count, not the exact size: 320x240 is 76800 and takes the first,
  // 640x360 and 640x480 (307200) share the second, 848x480 (407040) takes the third and 1280x720
  // (921600) the last.
  if (p <= 166079) {
    runLadder(k240, 5, 31, 25, nullptr, true);
  } else if (p <= 318719) {
    runLadder(k360, 6, 30, 24, &k360Fallback, false);
  } else if (p <= 664319) {
    runLadder(k480, 5, 30, 24, &kHighFallback, false);
  } else {
    runLadder(k720, 5, 30, 24, &kHighFallback, false);
  }
  return true;
}

int NetObserverBase::getQosDownLink() const {
  // Without samples the link is graded good rather than unknown.
  if (videoLink_->sampleCount() == 0) return 1;
  return broadcastingGrade(videoLink_->getDownLostRate());
}

int NetObserverBase::getQosUpLink() const {
  int lossGrade = videoLink_->sampleCount() == 0 ? 1 : broadcastingGrade(videoLink_->getUpLostRate());
  static const uint32_t k240[] = {200, 150, 90};
  static const uint32_t k360[] = {480, 380, 280, 200, 130};
  static const uint32_t k480[] = {580, 480, 380, 280, 180};
  static const uint32_t k720[] = {780, 580, 380, 280, 180};
  // Negative dimensions count as 0, so they select the smallest table instead of turning into a
  // huge pixel count.
  uint32_t p = static_cast<uint32_t>(std::max(profileOptions_.width, 0)) *
               static_cast<uint32_t>(std::max(profileOptions_.height, 0));
  const uint32_t* row = p <= 166079 ? k240 : p <= 318719 ? k360 : p <= 664319 ? k480 : k720;
  size_t n = p <= 166079 ? 3 : 5;
  // 1 + the thresholds failed before the first that passes (best first);
  // 5 when none passes.
  int bwGrade = 5;
  // For 640x360, an uplink good for 280 but not for 380 fails two thresholds and gets grade 3. The
  // smallest table has three steps, so there the grade goes from 3 straight to 5.
  for (size_t i = 0; i < n; ++i) {
    if (videoLink_->isGoodEnoughUpLinkBW(row[i])) {
      bwGrade = static_cast<int>(i) + 1;
      break;
    }
  }
  // A higher grade is worse, so the weaker of bandwidth and loss decides: bandwidth grade 2 with
  // loss grade 4 gives 4.
  return std::max(bwGrade, lossGrade);
}

}  // namespace netob
}  // namespace rtc
}  // namespace tavix
