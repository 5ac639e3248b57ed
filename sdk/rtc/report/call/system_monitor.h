// The device-health monitor of a call: processor load, the pace of the audio
// callbacks, the time spent per packet, the task queues' delays, the
// statistics timer's lateness and the ping times to the gateway and the
// lookup server. It grades them, tells the network observers (the call's
// endpointQuality signal) and writes its figures into the reporter's
// counters. Driven by the call statistics' timer on the engine thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sdk/commons/cpu_usage.h"
#include "sdk/commons/task_queue.h"
#include "sdk/rtc/call/call_components.h"
#include "sdk/rtc/call/call_context.h"
#include "sdk/sigslot/sigslot.h"

namespace tavix {
namespace rtc {

// What pings the monitor's addresses; its answers come back through the
// callback given to its maker: (address, error, ms).
class MonitorPinger {
 public:
  virtual ~MonitorPinger() = default;
  virtual void add(const std::string& address, int intervalMs) = 0;
  virtual void remove(const std::string& address) = 0;
  virtual void removeAll() = 0;
};

class SystemMonitor : public ISystemMonitor, public sigslot::has_slots<> {
 public:
  using PingCallback = std::function<void(const std::string&, int, int)>;
  struct Environment {
    // Hundredths of a per cent of the whole machine; false when unreadable.
    std::function<bool(unsigned& total, unsigned& app)> cpuUsage;
    // Hundredths of a per cent of the processors this process may run on,
    // from its own processor time (commons::cpu_usage::get_process_share);
    // false when unreadable. Null: the application figure of cpuUsage stands.
    std::function<bool(unsigned& share)> processShare;
    std::function<unsigned()> cores = [] { return 0u; };
    std::function<unsigned()> onlineCores = [] { return 0u; };
    std::function<uint32_t()> reportCacheSize = [] { return 0u; };
    std::function<int()> ackedPercent = [] { return 0; };
    // The gateway of the current network (any text; normalised here).
    std::function<std::string()> gateway = [] { return std::string(); };
    // Null where the network engine cannot ping.
    std::function<std::unique_ptr<MonitorPinger>(PingCallback)> makePinger;
  };

  static constexpr int kPingIntervalMs = 2000;
  static constexpr int kFailedPingMs = 10000;

  SystemMonitor(CallContext& call, Environment environment);
  ~SystemMonitor() override;

  // ISystemMonitor.
  void setTimerDeviation(uint32_t ms) override { timerDeviation_ = ms; }
  void onUpdate(int elapsedMs) override;
  uint32_t appCpu() const override { return appCpu_; }
  uint32_t totalCpu() const override { return totalCpu_; }
  uint32_t peakAppCpu() const override { return peakAppCpu_; }
  uint32_t peakTotalCpu() const override { return peakTotalCpu_; }
  void resetPeaks() override { peakAppCpu_ = peakTotalCpu_ = 0; }
  void setVideoProcessing(uint32_t encoder, uint32_t decoder) override {
    videoEncoder_ = encoder;
    videoDecoder_ = decoder;
  }

  // Grades, 1 best.
  static int paceGrade(int32_t pace);
  static int delayGrade(uint32_t ms);
  static int latenessGrade(uint32_t ms);
  static int processorGrade(uint32_t totalHundredths);
  // The endpoint record's CPU quality from this process's share of its
  // processors: the processor grade, a process pinned at its processors (5)
  // given as 4, the grade the network observers take for a poor device;
  // 0 when the share is unknown.
  static int cpuQuality(uint32_t ownHundredths, bool known);

  void onPingResult(const std::string& address, int error, int ms);
  void onDoneReportCounters();

  int32_t recordingPace() const { return recordingPace_; }
  int32_t playoutPace() const { return playoutPace_; }
  int processorGradeNow() const { return processorGrade_; }
  int cpuQualityNow() const { return cpuQuality_; }
  const std::string& gatewayAddress() const { return gateway_; }
  const std::string& serverAddress() const { return server_; }

 private:
  void updateCpuUsage();
  void updateEngineData(int intervalMs);
  void updateProcessTime();
  void updateQuality();
  void updateCounters();
  void emitEvent();
  void addPingAddress(const std::string& address);
  void onVocsEvent(const signal::VocsEventData& event);
  void onNetworkChanged(bool ipv6Changed, int oldType, int newType);
  void pingGateway();
  bool cellular() const;
  std::vector<uint32_t>* reporterCounters();

  CallContext& call_;
  Environment environment_;
  std::unique_ptr<MonitorPinger> pinger_;
  std::string gateway_;
  std::string server_;
  bool firstUpdate_ = true;
  uint32_t timerDeviation_ = 0;
  uint32_t appCpu_ = 0, totalCpu_ = 0, peakAppCpu_ = 0, peakTotalCpu_ = 0;
  unsigned cores_ = 0, onlineCores_ = 0;
  uint32_t videoEncoder_ = 0, videoDecoder_ = 0;
  // The media engine's figures and its raw counters of the step before.
  bool engineSeen_ = false;
  int32_t recordingPace_ = 0, playoutPace_ = 0, recordingTime_ = 0, playoutTime_ = 0;
  uint32_t raw_[5] = {};
  uint32_t averages_[4] = {};
  commons::perf_counter_data inbound_, outbound_;
  int recordingGrade_ = 0, playoutGrade_ = 0, throughputGrade_ = 0, processorGrade_ = 0;
  bool ownShareKnown_ = false;
  int cpuQuality_ = 0;
};

// The monitor's processor figures from |sampler| on this machine: the total
// from the processors' ticks, the application's from this process's own
// processor time over the processors it may run on.
SystemMonitor::Environment samplerEnvironment(std::shared_ptr<commons::cpu_usage> sampler);

// The text pinged for a gateway: a dotted quad other than "0.0.0.0", or an
// IPv6 text cut at its zone; anything else gives the empty text.
std::string normaliseGateway(const std::string& text);

}  // namespace rtc
}  // namespace tavix
