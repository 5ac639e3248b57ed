// The call reporter: turns the events of one call into reports for the
// engine's report service, and keeps the call's report counters. It listens
// to the call context's signals; the engine API, the media-engine bridge and
// the network observers call its senders. Engine thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sdk/commons/network_info.h"
#include "sdk/rtc/call/call_components.h"
#include "sdk/rtc/call/call_context.h"
#include "sdk/rtc/engine/call_context_api.h"
#include "sdk/rtc/report/call/call_counters.h"
#include "sdk/rtc/report/call/event_reports.h"
#include "sdk/sigslot/sigslot.h"

namespace tavix {
namespace rtc {

class CallReporter : public ICallReporter, public CounterReportHost, public sigslot::has_slots<> {
 public:
  struct Environment {
    // "rtc.report_level" of the engine's parameters.
    std::function<int()> reportLevel = [] { return 20; };
    // The call manager's count of media-server links.
    std::function<int()> activeLinkCount = [] { return 0; };
    // The report service's longest name resolution, -1 when none finished.
    std::function<int()> maxDnsParseTime = [] { return -1; };
    std::function<void()> printStats = [] {};
    // The join report's identity of this engine and device.
    std::string version;  // "<version>_<source version>"
    int buildNumber = 0;
    // The media engine's, alike; empty when it tells none.
    std::string chatEngineVersion;
    int chatEngineBuildNumber = 0;
    // The engine's current network reading.
    std::function<commons::network::network_info_t()> networkInfo = [] { return commons::network::network_info_t(); };
    std::string deviceId;
    // Made and stored on first need, so always set.
    std::function<std::string()> installId = [] { return std::string(); };
  };

  CallReporter(CallContext& call, IReportService& service, Environment environment);
  ~CallReporter() override;

  // ICallReporter.
  std::vector<uint32_t>& counters() override { return face_; }
  void reportCounters() override;
  int sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats& cmd) override;
  int sendExternalVarnelCounters(const protocol::CmdReportVarnelCounters& cmd) override;
  int sendDeviceStatChange(int deviceType, int stateType) override;
  int reportNetObEvent(std::string&& payload) override { return rtc::reportNetObEvent(payload); }
  int reportNetObEvent2(std::string&& payload) override { return rtc::reportNetObEvent(payload); }
  int reportNetObEvent3(const std::string& payload) override { return rtc::reportNetObEvent(payload); }
  int reportNetObEvent4(const std::string& payload) override { return rtc::reportNetObEvent(payload); }

  CallCounters& callCounters() { return counters_; }

  // CounterReportHost.
  std::string sessionId() const override { return call_.sid(); }
  int networkType() const override { return call_.networkType(); }
  int reportLevel() const override { return environment_.reportLevel(); }
  int channelProfile() const override { return call_.params().channelProfile.value(); }
  int clientRole() const override { return call_.clientRole(); }
  bool raisedToBroadcaster() const override { return call_.becameBroadcaster(); }
  int64_t wallClockMs() const override;
  int sendReport(io::tavix::varnel::ReportItem& item, int level, int retries) override;
  void countersReported() override { call_.signals().doneReportCounters.emit(); }

  void onSwitchAudioCodec(const std::string& codec, int frames, int interleaves);

 private:
  using u64 = SignalCollection::u64;
  EventHeaderInfo headerInfo() const;
  int64_t elapsed() const;

  void onJoinChannel(const protocol::CmdJoinChannel& cmd);
  void onVocsEvent(const signal::VocsEventData& event);
  void onVosEvent(const signal::VosEventData& event);
  void onPeerJoinedEvent(unsigned uid, int elapsedMs);
  void onLeaveChannel();
  void onFirstVideoFrame(bool local, unsigned uid, int width, int height, int elapsedMs);
  void onRemoteFirstVideoFrameDecoded(unsigned uid, int width, int height, int elapsedMs);
  void onAudioStat(const protocol::PAudioReport_v4& report, const signal::AudioReportData2& data);
  void onVideoStat(const protocol::PVideoStats& stats) { counters_.onVideoStat(stats); }
  void onDataStreamListenerStat(unsigned uid, unsigned short streamId, const protocol::simple_receive_stat_data& s) {
    counters_.onDataStreamListenerStat(uid, streamId, s);
  }
  void onStreamMessageError(const signal::DataStreamEventData& e) { counters_.onStreamMessageError(e); }
  void onOpenP2P();
  void onStartStun(unsigned uid, u64 openTs, u64 joinTs);
  void onSuccStun(unsigned uid, u64 openTs, u64 joinTs, u64 startTs, std::string peerAddress);
  void onSendDataBeginning(unsigned uid, u64 openTs, u64 joinTs, u64 startTs, u64 succTs);
  void onP2PSwitch(unsigned short status);
  void onP2PStunStat(unsigned short code, std::string stunId, std::string resource, std::string fromId,
                     std::string toId, std::string sourceIp, std::string destIp);
  void onSwitchVideoStreamReport(unsigned eventType, int uid, int expectedStream, int requestId, u64 beginTs,
                                 u64 endTs);
  void onJoinIce(unsigned uid, u64 openTs, const SignalCollection::address_map& external,
                 const SignalCollection::address_list& local);
  void onNetworkChange(bool, int, int);
  // Wi-Fi names go out only on Wi-Fi where the lookup placed us in "CN".
  bool reportsWifiNames(int networkType) const { return networkType == 2 && call_.regionFlag() == 1; }

  CallContext& call_;
  IReportService& service_;
  Environment environment_;
  CallCounters counters_;
  // What the call's writers fill: the counters' slots as unsigned words.
  std::vector<uint32_t> face_;
  bool firstPeerReported_ = false;
};

// Registers the reporter's makers with the call layer (done when the
// library loads; callable again).
void registerCallReportMakers();

}  // namespace rtc
}  // namespace tavix
