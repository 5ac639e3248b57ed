/*
 * Reports what happens in one call: the constructor connects the handlers to the call's signals,
 * and an event handler builds an envelope on the stack, fills one member under its uri, packs the
 * header and passes it to sendReport. Vocs, network and ICE envelopes come ready-made from the
 * makers in event_reports. Audio, video and data-stream figures take another path: they go into
 * counters_, which uses this object as its host for settings and sending. The call's writers fill
 * face_, and reportCounters must copy it into counters_ before the counters are reported. The one
 * flag kept between events, firstPeerReported_, is cleared at each join.
 */
#include "sdk/rtc/report/call/call_reporter.h"

#include <cstring>

#include "sdk/commons/steady_clock.h"
#include "sdk/rtc/call/vos_client.h"

// The envelope's member |name| under |uri|, marked as present (the
// generated flags are bit-fields, which no reference can name).
#define KOLVANE_REPORT_MEMBER(item, number, name) \
  ((item).uri = (number), (item).__isset.name = true, (item).name)

namespace tavix {
namespace rtc {

using io::tavix::varnel::ReportItem;

namespace {

// Levels and retries of the event reports.
constexpr int kRetries = 5;


// The full header with the elapsed time since the join.
template <class Report>
void eventHeader(Report& r, const EventHeaderInfo& info, int64_t elapse) {
  // The header is filled in place and not through a setter, so its presence flag is set by hand;
  // Thrift does not write an optional field whose flag is off.
  r.__isset.header = true;
  packHeader(r.header, info, true);
  // packHeader leaves the elapsed time alone, so reports that need it set it separately.
  r.header.__set_elapse(elapse);
}

// The peer-to-peer steps' user and the first two time stamps.
template <class Report>
void stunSteps(Report& r, unsigned uid, unsigned long long openTs, unsigned long long joinTs) {
  r.__set_peerUid(uid);
  // Thrift has no unsigned 64-bit integer, so the stamps travel as signed ones.
  r.__set_openTs(static_cast<int64_t>(openTs));
  r.__set_joinIceTs(static_cast<int64_t>(joinTs));
}


}  // namespace

// Members are built in the order the class declares them, so call_, service_ and environment_ are
// ready when counters_ receives its reference to this host, while face_ does not exist yet. The
// call and the service are held by reference and must outlive the reporter.
CallReporter::CallReporter(CallContext& call, IReportService& service, Environment environment)
    : call_(call),
      service_(service),
      environment_(std::move(environment)),
      counters_(*this),
      face_(kCallCounterCount, 0) {
  // The sigslot base class drops these connections when the reporter is destroyed, so the
  // destructor has nothing to disconnect.
  auto& s = call_.signals();
  s.joinChannel.connect(this, &CallReporter::onJoinChannel);
  s.vocsEvent.connect(this, &CallReporter::onVocsEvent);
  s.vosEvent.connect(this, &CallReporter::onVosEvent);
  s.peerJoined.connect(this, &CallReporter::onPeerJoinedEvent);
  s.leaveChannel.connect(this, &CallReporter::onLeaveChannel);
  s.firstVideoFrame.connect(this, &CallReporter::onFirstVideoFrame);
  s.remoteFirstVideoFrameDecoded.connect(this, &CallReporter::onRemoteFirstVideoFrameDecoded);
  s.audioStat.connect(this, &CallReporter::onAudioStat);
  s.videoStat.connect(this, &CallReporter::onVideoStat);
  s.dataStreamListenerStat.connect(this, &CallReporter::onDataStreamListenerStat);
  s.openP2P.connect(this, &CallReporter::onOpenP2P);
  s.startStun.connect(this, &CallReporter::onStartStun);
  s.succStun.connect(this, &CallReporter::onSuccStun);
  s.sendDataBeginning.connect(this, &CallReporter::onSendDataBeginning);
  s.p2pSwitch.connect(this, &CallReporter::onP2PSwitch);
  s.p2pStunStat.connect(this, &CallReporter::onP2PStunStat);
  s.streamMessageError.connect(this, &CallReporter::onStreamMessageError);
  s.switchVideoStreamReport.connect(this, &CallReporter::onSwitchVideoStreamReport);
  s.joinIce.connect(this, &CallReporter::onJoinIce);
  s.networkChanged.connect(this, &CallReporter::onNetworkChange);
  // These two slots start as all ones, which reportCounters turns into -1; a slot that nobody
  // wrote can then be told from one that holds 0. The other slots start at 0.
  face_[16] = face_[17] = static_cast<uint32_t>(-1);
}

CallReporter::~CallReporter() = default;

int64_t CallReporter::wallClockMs() const { return static_cast<int64_t>(commons::system_now_ms()); }

// Adapts the service to the send function that the free sendReport expects; the rtc:: prefix is
// needed because this member hides that name. The lambda runs before the call returns, so
// capturing this is enough. The result is the service's own, or -1 when the envelope could not be
// written. The counters send through here too.
int CallReporter::sendReport(ReportItem& item, int level, int retries) {
  return rtc::sendReport(
      item, [this](const void* data, size_t length, int l, int r) { return service_.sendReport(data, length, l, r); },
      level, retries);
}

// Read anew for each report, so a cid or uid that the call gains later shows up from then on;
// packHeader leaves out either one while it is 0.
EventHeaderInfo CallReporter::headerInfo() const {
  return {call_.sid(), call_.channelName(), call_.cid(), call_.uid(), wallClockMs()};
}

// Measured on the steady clock, so a change of the device's wall clock does not shift it; the
// header's own time stamp is wall-clock time.
int64_t CallReporter::elapsed() const { return elapsedSinceJoin(commons::steady_now_ms(), call_.joinTime()); }

void CallReporter::reportCounters() {
  // The call's writers fill unsigned words; the counters are signed values.
  auto& values = counters_.counters();
  // Copies the slots that both vectors have, zeros included, so the face's word replaces whatever
  // counters_ held there. A word of 0xFFFFFFFF arrives as -1.
  for (size_t i = 0; i < values.size() && i < face_.size(); ++i) values[i] = static_cast<int32_t>(face_[i]);
  // Comes after the copy, or the report would carry the values of the previous round.
  counters_.reportCounters();
}

int CallReporter::sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats& cmd) {
  return counters_.sendWebAgentVideoStats(cmd);
}

int CallReporter::sendExternalVarnelCounters(const protocol::CmdReportVarnelCounters& cmd) {
  return counters_.sendExternalVarnelCounters(cmd);
}

// Called directly, not by a signal, so the send result goes back to the caller. The header carries
// no elapsed time.
int CallReporter::sendDeviceStatChange(int deviceType, int stateType) {
  ReportItem item;
  auto& d = KOLVANE_REPORT_MEMBER(item, 1026, quarmoDeviceStatChange);
  d.__isset.header = true;
  packHeader(d.header, headerInfo(), true);
  d.__set_deviceType(deviceType);
  d.__set_StateType(stateType);
  return sendReport(item, 10, kRetries);
}

void CallReporter::onJoinChannel(const protocol::CmdJoinChannel& cmd) {
  // A new join starts over, so the first peer seen after it is reported again.
  firstPeerReported_ = false;
  ReportItem item;
  auto& s = KOLVANE_REPORT_MEMBER(item, 1001, quarmoSession);
  s.__isset.header = true;
  packHeader(s.header, headerInfo(), true);
  s.__set_vk(call_.host().appId());
  // Texts that the environment does not know stay unset instead of going out empty.
  if (!environment_.version.empty()) s.__set_ver(environment_.version);
  s.__set_sdkBuildNumber(environment_.buildNumber);
  if (!environment_.chatEngineVersion.empty()) {
    s.__set_cheVer(environment_.chatEngineVersion);
    s.__set_cheBuildNumber(environment_.chatEngineBuildNumber);
  }
  // One reading serves the whole report, so address, names, subtype and levels describe the same
  // moment.
  const commons::network::network_info_t network = environment_.networkInfo();
  const std::string localIp = localIpOf(network);
  if (!localIp.empty()) s.__set_localIp(localIp);
  // This type comes from the call, not from the reading above; it decides whether the Wi-Fi names
  // go out and is what net1 reports.
  const int netType = call_.networkType();
  if (reportsWifiNames(netType)) {
    s.__set_ssid(capOutsideText(network.ssid));
    s.__set_bssid(capOutsideText(network.bssid));
  }
  s.__set_net1(netType);
  s.__set_netSubType(network.subtype);
  // Signal strength is sent for cellular networks only, judged by the type in the reading; the
  // level below goes out for every type.
  if (isCellular(network.network_type)) s.__set_rssi(network.rssi);
  s.__set_siglevel(network.level);
  s.__set_os1(8);
  if (!environment_.deviceId.empty()) s.__set_did(capOutsideText(environment_.deviceId));
  s.__set_info(capOutsideText(cmd.info));
  s.__set_channelMode(call_.params().channelMode.value());
  s.__set_clientType(call_.params().clientType.value());
  s.__set_clientRole(call_.clientRole());
  s.__set_channelProfile(call_.params().channelProfile.value());
  // The cached last-mile results are sent only when the call's parameters have the test switched
  // on; otherwise both fields stay unset.
  if (call_.params().lastmileTest.value()) {
    s.__set_pnq(call_.reportCache().lastmileQuality);
    s.__set_lost(call_.reportCache().lastmileNetworkState);
  }
  // The sessions the call layer found unfinished or unjoined at this join.
  if (!call_.reportCache().notTerminatedSid.empty()) s.__set_lsid(capOutsideText(call_.reportCache().notTerminatedSid));
  // Independent of the session above: a join can report both ids, one or none.
  if (!call_.reportCache().notJoinedSid.empty()) s.__set_fsid(capOutsideText(call_.reportCache().notJoinedSid));
  s.__set_installId(environment_.installId());
  sendReport(item, 0, kRetries);
}

void CallReporter::onVocsEvent(const signal::VocsEventData& event) {
  ReportItem item = makeVocsReport(event, headerInfo(), elapsed());
  // The maker sees only the event and the header, so the Wi-Fi names, which need the environment
  // and the call's region, are added to its finished envelope here.
  if (reportsWifiNames(call_.networkType())) {
    const commons::network::network_info_t network = environment_.networkInfo();
    item.quarmoVocs.__set_ssid(capOutsideText(network.ssid));
    item.quarmoVocs.__set_bssid(capOutsideText(network.bssid));
  }
  sendReport(item, 0, kRetries);
}

// The signal's arguments are ignored: the environment is asked for the current reading, and the
// Wi-Fi rule is applied to that reading's type instead of the call's.
void CallReporter::onNetworkChange(bool, int, int) {
  const commons::network::network_info_t network = environment_.networkInfo();
  ReportItem item = makeNetworkReport(network, reportsWifiNames(network.network_type), headerInfo());
  sendReport(item, 10, kRetries);
}

// The maker limits both address lists, so a call with very many candidates still gives a single
// envelope.
void CallReporter::onJoinIce(unsigned uid, u64 openTs, const SignalCollection::address_map& external,
                             const SignalCollection::address_list& local) {
  ReportItem item = makeJoinIceReport(uid, openTs, external, local, headerInfo(), elapsed());
  sendReport(item, 10, kRetries);
}

void CallReporter::onVosEvent(const signal::VosEventData& event) {
  ReportItem item;
  auto& v = KOLVANE_REPORT_MEMBER(item, 1003, quarmoVos);
  eventHeader(v, headerInfo(), elapsed());
  // Clamped because the field is signed: 3000000000 is reported as 2147483647 and not as a
  // negative number.
  v.__set_responseTime(static_cast<int32_t>(std::min<uint32_t>(event.elapsed, INT32_MAX)));
  setResult(v, event.code, event.successCount);
  if (event.serverCode != 0) v.__set_sc(static_cast<int32_t>(event.serverCode));
  // The event may come without a client; the field is then still marked present, with an empty
  // text.
  v.__set_serverIp(event.vos ? serverIpText(event.vos->server()) : std::string());
  v.__set_channelCount(environment_.activeLinkCount());
  sendReport(item, 0, kRetries);
}

void CallReporter::onPeerJoinedEvent(unsigned uid, int elapsedMs) {
  // Only the first peer after a join is reported: with peers arriving at 300 ms and 900 ms, the
  // report for 300 ms goes out and the second call returns here.
  if (firstPeerReported_) return;
  // Set before sending, so a failed send does not make a later peer count as the first.
  firstPeerReported_ = true;
  ReportItem item;
  auto& p = KOLVANE_REPORT_MEMBER(item, 1006, quarmoPeer);
  p.__isset.header = true;
  packHeader(p.header, headerInfo(), true);
  // The time comes with the signal and is not measured here, so a delay in delivery does not
  // change it.
  p.header.__set_elapse(elapsedMs);
  p.__set_peerUid(uid);
  sendReport(item, 10, kRetries);
}

void CallReporter::onLeaveChannel() {
  ReportItem item;
  auto& q = KOLVANE_REPORT_MEMBER(item, 1005, quarmoQuit);
  q.__isset.header = true;
  packHeader(q.header, headerInfo(), true);
  q.__set_dnsParsedTime(environment_.maxDnsParseTime());
  sendReport(item, 0, kRetries);
  // Runs after the quit report has been handed over, whatever the send returned.
  environment_.printStats();
}

namespace {
// A first frame's report: its elapsed time, size and, for a remote one, the user.
template <class Frame>
void fillFrame(Frame& f, const EventHeaderInfo& info, int elapsedMs, int width, int height) {
  // Expects a frame member already chosen in its envelope. The elapsed time is the signal's own,
  // as for the first peer.
  f.__isset.header = true;
  packHeader(f.header, info, true);
  f.header.__set_elapse(elapsedMs);
  f.__set_width(width);
  f.__set_height(height);
}
}  // namespace

void CallReporter::onFirstVideoFrame(bool local, unsigned uid, int width, int height, int elapsedMs) {
  ReportItem item;
  if (local) {
    // The macro's comma expression ends in the member itself, so this one argument sets the uri,
    // marks the member present and passes it by reference. The uid is not reported for a local
    // frame.
    fillFrame(KOLVANE_REPORT_MEMBER(item, 1007, quarmoViLocalFrame), headerInfo(), elapsedMs, width, height);
  } else {
    auto& f = KOLVANE_REPORT_MEMBER(item, 1008, quarmoViRemoteFrame);
    fillFrame(f, headerInfo(), elapsedMs, width, height);
    f.__set_peerUid(uid);
  }
  sendReport(item, 10, kRetries);
}

void CallReporter::onRemoteFirstVideoFrameDecoded(unsigned uid, int width, int height, int elapsedMs) {
  ReportItem item;
  auto& f = KOLVANE_REPORT_MEMBER(item, 1024, quarmoViRemoteFrameDecoded);
  fillFrame(f, headerInfo(), elapsedMs, width, height);
  f.__set_peerUid(uid);
  sendReport(item, 10, kRetries);
}

// Builds no envelope: the user and two of the figures are handed to the counters.
void CallReporter::onAudioStat(const protocol::PAudioReport_v4& report, const signal::AudioReportData2& data) {
  // The audio report names the remote user in its third word.
  counters_.onAudioStat(report.peerUid, data.j13, data.j14);
}

void CallReporter::onOpenP2P() {
  ReportItem item;
  auto& o = KOLVANE_REPORT_MEMBER(item, 1016, quarmoP2POpen);
  eventHeader(o, headerInfo(), elapsed());
  sendReport(item, 10, kRetries);
}

// The peer-to-peer steps repeat the stamps of the steps before them, so a single report shows the
// timeline so far: this one has open and join, success adds the start, and the first data adds the
// success.
void CallReporter::onStartStun(unsigned uid, u64 openTs, u64 joinTs) {
  ReportItem item;
  auto& s = KOLVANE_REPORT_MEMBER(item, 1012, quarmoStartStun);
  eventHeader(s, headerInfo(), elapsed());
  stunSteps(s, uid, openTs, joinTs);
  sendReport(item, 10, kRetries);
}

void CallReporter::onSuccStun(unsigned uid, u64 openTs, u64 joinTs, u64 startTs, std::string peerAddress) {
  ReportItem item;
  auto& s = KOLVANE_REPORT_MEMBER(item, 1015, quarmoSuccStun);
  eventHeader(s, headerInfo(), elapsed());
  stunSteps(s, uid, openTs, joinTs);
  s.__set_startStunTs(static_cast<int64_t>(startTs));
  // The address is a text from outside, so its length is limited before it enters the envelope.
  s.__set_peerAddr(capOutsideText(peerAddress));
  sendReport(item, 10, kRetries);
}

void CallReporter::onSendDataBeginning(unsigned uid, u64 openTs, u64 joinTs, u64 startTs, u64 succTs) {
  ReportItem item;
  auto& s = KOLVANE_REPORT_MEMBER(item, 1013, quarmoSendDataBeginning);
  eventHeader(s, headerInfo(), elapsed());
  stunSteps(s, uid, openTs, joinTs);
  s.__set_startStunTs(static_cast<int64_t>(startTs));
  s.__set_succStunTs(static_cast<int64_t>(succTs));
  sendReport(item, 10, kRetries);
}

void CallReporter::onP2PSwitch(unsigned short status) {
  ReportItem item;
  auto& s = KOLVANE_REPORT_MEMBER(item, 1018, quarmoP2PSwitch);
  eventHeader(s, headerInfo(), elapsed());
  // The field is a signed 16-bit one, so a status above 32767 is reported as negative: 40000
  // becomes -25536.
  s.__set_status(static_cast<int16_t>(status));
  // A second reading of the wall clock, so it can differ slightly from the time in the header.
  s.__set_reportTs(wallClockMs());
  sendReport(item, 20, kRetries);
}

void CallReporter::onP2PStunStat(unsigned short code, std::string stunId, std::string resource, std::string fromId,
                                 std::string toId, std::string sourceIp, std::string destIp) {
  ReportItem item;
  auto& s = KOLVANE_REPORT_MEMBER(item, 1019, quarmoP2PStunStat);
  eventHeader(s, headerInfo(), elapsed());
  s.__set_code(static_cast<int16_t>(code));
  // All six texts come in with the signal and are cut one by one, so that no single long one can
  // fill the envelope.
  s.__set_stunId(capOutsideText(stunId));
  s.__set_resource(capOutsideText(resource));
  s.__set_fromId(capOutsideText(fromId));
  s.__set_toId(capOutsideText(toId));
  s.__set_sourceIp(capOutsideText(sourceIp));
  s.__set_destIp(capOutsideText(destIp));
  sendReport(item, 20, kRetries);
}

void CallReporter::onSwitchVideoStreamReport(unsigned eventType, int uid, int expectedStream, int requestId,
                                             u64 beginTs, u64 endTs) {
  ReportItem item;
  auto& s = KOLVANE_REPORT_MEMBER(item, 1025, quarmoSwitchVideoStream);
  eventHeader(s, headerInfo(), elapsed());
  // The user goes into the header's peer field, not into a peerUid as in the stun reports. The
  // signal carries it as signed, and the cast restores the unsigned id: -1 becomes 4294967295.
  s.header.__set_peer(static_cast<uint32_t>(uid));
  s.__set_eventType(static_cast<int16_t>(eventType));
  s.__set_expectedStream(static_cast<int16_t>(expectedStream));
  s.__set_requestId(requestId);
  s.__set_beginTs(static_cast<int64_t>(beginTs));
  s.__set_endTs(static_cast<int64_t>(endTs));
  sendReport(item, 10, kRetries);
}

// Not connected to a signal: its owner calls it directly. The header has no elapsed time, and the
// send result is dropped.
void CallReporter::onSwitchAudioCodec(const std::string& codec, int frames, int interleaves) {
  ReportItem item;
  auto& c = KOLVANE_REPORT_MEMBER(item, 1010, quarmoACodec);
  c.__isset.header = true;
  packHeader(c.header, headerInfo(), true);
  c.__set_codec(capOutsideText(codec));
  c.__set_frames(frames);
  c.__set_interleaves(interleaves);
  sendReport(item, 10, kRetries);
}

}  // namespace rtc
}  // namespace tavix

#undef KOLVANE_REPORT_MEMBER
