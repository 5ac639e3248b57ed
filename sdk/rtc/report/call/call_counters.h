// The counter reports of one call (uri 1000): the periodic report of the
// call's counter array, and the per-peer counters sent as soon as they are
// known (audio receive quality, three-sample video statistics, data streams,
// the web agent's video figures and the application's own counters). What it
// needs of the call is the narrow CounterReportHost, so that the counters can
// be driven without a running call.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "quarmo_report_items_types.h"
#include "sdk/protocol/commands.h"
#include "sdk/protocol/report_messages.h"
#include "sdk/rtc/call_base/signal_data.h"
#include "sdk/rtc/report/call/report_counters.h"

namespace tavix {
namespace rtc {

class CounterReportHost {
 public:
  virtual ~CounterReportHost() = default;
  virtual std::string sessionId() const = 0;
  // 0 disconnected, 1 LAN, 2 Wi-Fi, 3 2G, 4 3G, 5 4G.
  virtual int networkType() const = 0;
  virtual int reportLevel() const = 0;  // "rtc.report_level"
  virtual int channelProfile() const = 0;
  virtual int clientRole() const = 0;
  // The role went from audience to broadcaster during the call.
  virtual bool raisedToBroadcaster() const = 0;
  virtual int64_t wallClockMs() const = 0;
  // Serialises and hands the envelope over; the service's result.
  virtual int sendReport(io::tavix::varnel::ReportItem& item, int level, int retries) = 0;
  // A counter cycle was sent (the call's doneReportCounters signal).
  virtual void countersReported() = 0;
};

class CallCounters {
 public:
  using CounterItems = std::vector<io::tavix::varnel::QuarmoCounterItem>;
  // Per-peer items of one report.
  static constexpr size_t kMaxPeerItems = 16;
  // Items of one periodic report.
  static constexpr size_t kMaxCallItems = 31;
  // The servers read no list longer than this.
  static constexpr size_t kMaxExternalItems = 1000;

  explicit CallCounters(CounterReportHost& host);

  std::vector<int32_t>& counters() { return current_; }
  const std::vector<int32_t>& lastReported() const { return last_; }
  // Writes |index| when it is a slot of the array; anything else is ignored.
  void setCounter(int index, int64_t value) {
    if (index < 0 || static_cast<size_t>(index) >= current_.size()) return;
    current_[static_cast<size_t>(index)] = clampCounter(value);
  }

  void reportCounters();
  void doneReportCounters();
  bool shouldReport(int index) const;
  // The same with the network's kind read once for a whole cycle.
  bool shouldReport(int index, bool on2G) const;
  void addPeerCounter(uint32_t uid, int id, int value, CounterItems& items);
  bool shouldPeerReport(uint32_t uid, int id, int value) const;
  bool getRoleCounterIds(int& first, int& second, ROLE_COUNTER_TYPE type) const;

  // The two values of the audio report data for the remote user |uid|.
  void onAudioStat(uint32_t uid, int32_t value1, int32_t value2);
  void onVideoStat(const protocol::PVideoStats& stats);
  void onDataStreamListenerStat(uint32_t uid, uint16_t streamId, const protocol::simple_receive_stat_data& stat);
  void onStreamMessageError(const signal::DataStreamEventData& event);
  int sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats& cmd);
  int sendExternalVarnelCounters(const protocol::CmdReportVarnelCounters& cmd);

  // Samples in the video accumulator (0 to 2).
  int videoSampleCount() const { return videoSamples_; }

 private:
  static constexpr int kLocalFields = 15;   // 13 figures and the role pair
  static constexpr int kRemoteFields = 15;  // 13 figures and the role pair
  struct RemoteAccum {
    uint32_t uid = 0;
    int64_t values[kRemoteFields] = {};
    int taken = 1;  // samples of this user in the accumulator
  };

  io::tavix::varnel::ReportItem makeCounterReport(int64_t peer, bool withPeer);
  // Sets the uri, member, header and flags of |item|; the items are left.
  void startCounterReport(io::tavix::varnel::ReportItem& item, int64_t peer, bool withPeer);
  int sendCounterReport(io::tavix::varnel::ReportItem& item, int level);
  void combineRemote(RemoteAccum& acc, const RemoteAccum& sample, bool secondSet);
  void sendLocalVideo();
  void sendRemoteVideo(RemoteAccum& acc);
  void sendDataStreamItems(uint32_t uid, uint16_t streamId, int firstOffset, const int32_t* values, int count,
                           int level);

  CounterReportHost& host_;
  std::vector<int32_t> current_;
  std::vector<int32_t> last_;
  std::unordered_map<uint32_t, std::unordered_map<int32_t, int32_t>> history_;
  int64_t localAccum_[kLocalFields] = {};
  std::vector<RemoteAccum> remoteAccum_;
  int videoSamples_ = 0;
  io::tavix::varnel::ReportItem cycleItem_;
};

}  // namespace rtc
}  // namespace tavix
