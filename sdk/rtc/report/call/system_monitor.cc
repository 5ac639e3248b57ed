/*
 * Samples the device's health on each statistics tick, grades it and passes the outcome on in two
 * ways: as an endpointQuality signal and as values in the reporter's counter array. onUpdate
 * drives the sampling in a fixed order, because the grades need the load and pace figures read
 * before them. Ping results arrive separately through onPingResult and are matched by address to
 * the current gateway or lookup server, which network changes and lookup events replace. Most
 * counter slots keep the worst value seen until onDoneReportCounters clears them for the next
 * period.
 */
#include "sdk/rtc/report/call/system_monitor.h"

#include <arpa/inet.h>

#include <algorithm>

#include "sdk/commons/log.h"
#include "sdk/rtc/call/call_manager.h"
#include "sdk/rtc/report/call/event_reports.h"
#include "sdk/rtc/report/call/report_counters.h"

namespace tavix {
namespace rtc {

using commons::log;

namespace {

// Words of the media engine's event record the monitor differences: the
// recording and playout callbacks (each divided by 2), the audio packets
// sent, and the recording-side and playout-side processing times in ms.
constexpr int kEventWords[5] = {21, 22, 29, 31, 32};

bool detailEnabled() { return (commons::log_config::enabled_filters & commons::LOG_FILTER_DEBUG) != 0; }

// Grades outside 1..6, including the 0 of a figure not yet graded, read as "unknown".
const char* qualityName(int q) {
  static const char* const names[] = {"unknown", "excellent", "good", "poor", "bad", "very bad", "down"};
  return q >= 1 && q <= 6 ? names[q] : names[0];
}

bool isDottedQuad(const std::string& text) {
  in_addr a{};
  return text != "0.0.0.0" && inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// Hundredths of a per cent to a rounded per cent.
uint32_t percent(uint32_t hundredths) { return static_cast<uint32_t>((uint64_t{hundredths} + 50) / 100); }

// Keeps the larger value, so a short peak survives later, calmer updates. Like the two helpers
// below, it ignores a slot beyond the end of the array.
void raise(std::vector<uint32_t>& c, size_t index, uint32_t value) {
  if (index < c.size()) c[index] = std::max(c[index], value);
}
void add(std::vector<uint32_t>& c, size_t index, uint32_t value) {
  if (index < c.size()) c[index] += value;
}
void set(std::vector<uint32_t>& c, size_t index, uint32_t value) {
  if (index < c.size()) c[index] = value;
}

}  // namespace

std::string normaliseGateway(const std::string& text) {
  // Any text with a colon is taken as IPv6 without further checks: "fe80::1%wlan0" becomes
  // "fe80::1". Without a zone, find gives npos and substr keeps the whole text.
  if (text.find(':') != std::string::npos) return text.substr(0, text.find('%'));
  return isDottedQuad(text) ? text : std::string();
}

SystemMonitor::SystemMonitor(CallContext& call, Environment environment)
    : call_(call), environment_(std::move(environment)) {
  call_.signals().doneReportCounters.connect(this, &SystemMonitor::onDoneReportCounters);
  call_.signals().vocsEvent.connect(this, &SystemMonitor::onVocsEvent);
  call_.signals().networkChanged.connect(this, &SystemMonitor::onNetworkChanged);
  cores_ = environment_.cores();
  if (environment_.makePinger) {
    // The callback captures this, so it may run only while the monitor lives.
    pinger_ = environment_.makePinger(
        [this](const std::string& address, int error, int ms) { onPingResult(address, error, ms); });
  }
  if (!cellular()) pingGateway();
  // Observers get a record at once; no grade has been worked out yet, so all of them are 0,
  // unknown.
  emitEvent();
}

SystemMonitor::~SystemMonitor() = default;

// A pace is callbacks per second as worked out by updateEngineData. 0, which is also the value
// before anything was measured, gives the worst grade.
int SystemMonitor::paceGrade(int32_t pace) {
  if (pace >= 49) return 1;
  if (pace >= 45) return 2;
  if (pace >= 40) return 3;
  return 4;
}

int SystemMonitor::delayGrade(uint32_t ms) {
  if (ms <= 10) return 1;
  if (ms <= 20) return 2;
  if (ms <= 100) return 3;
  return 4;
}

int SystemMonitor::latenessGrade(uint32_t ms) {
  if (ms <= 20) return 1;
  if (ms <= 30) return 2;
  if (ms <= 100) return 3;
  return 4;
}

// The limits are in hundredths of a per cent: 4999 gives 1, 5000 gives 2, 8500 gives 4 and a full
// 10000 gives 5.
int SystemMonitor::processorGrade(uint32_t total) {
  if (total >= 10000) return 5;
  if (total >= 8500) return 4;
  if (total >= 7000) return 3;
  if (total < 5000) return 1;
  return 2;
}

int SystemMonitor::cpuQuality(uint32_t own, bool known) {
  if (!known) return 0;
  return std::min(processorGrade(own), 4);
}

// Each closure holds its own reference to the sampler, which therefore lives as long as the
// environment; it must not be null. The gateway and the pinger maker keep their defaults, so no
// pings happen unless the caller fills them in.
SystemMonitor::Environment samplerEnvironment(std::shared_ptr<commons::cpu_usage> sampler) {
  SystemMonitor::Environment env;
  env.cpuUsage = [sampler](unsigned& total, unsigned& app) {
    total = app = 0;
    sampler->get_usage(total, app);
    return true;
  };
  env.processShare = [sampler](unsigned& share) { return sampler->get_process_share(share); };
  env.cores = [sampler] { return sampler->get_cores(); };
  env.onlineCores = [sampler] { return sampler->get_online_cores(); };
  return env;
}

bool SystemMonitor::cellular() const {
  const int type = call_.networkType();
  return type >= 3 && type <= 5;
}

// Looked up afresh for each use, since the manager or its reporter may be absent; callers then
// skip their writes. The pointer leads to the reporter's own array, not a copy.
std::vector<uint32_t>* SystemMonitor::reporterCounters() {
  CallManager* manager = call_.callManager();
  ICallReporter* reporter = manager ? manager->callReporter() : nullptr;
  return reporter ? &reporter->counters() : nullptr;
}

void SystemMonitor::onUpdate(int elapsedMs) {
  // The paces are divided by the interval, so 0 or a negative time is raised to 1.
  const int interval = std::max(elapsedMs, 1);
  updateCpuUsage();
  updateEngineData(interval);
  updateProcessTime();
  // Runs before the queue figures are collected again, so the throughput grade judges those of the
  // previous update, while updateCounters writes the fresh ones.
  updateQuality();
  inbound_ = commons::perf_counter_data();
  outbound_ = commons::perf_counter_data();
  call_.signals().collectInboundPerfCounters.emit(inbound_);
  call_.signals().collectOutboundPerfCounters.emit(outbound_);
  updateCounters();
  // The first update can only record the engine's raw counters. Its paces are still 0 and would
  // grade as 4, so no record goes out for it.
  if (firstUpdate_) {
    firstUpdate_ = false;
  } else {
    emitEvent();
  }
}

void SystemMonitor::updateCpuUsage() {
  onlineCores_ = environment_.onlineCores();
  unsigned total = 0, app = 0, own = 0;
  // This process's own share of the processors it may run on: what tells
  // whether this endpoint keeps up. The application figure the engine
  // reports is that share, on the same base the grade judges.
  ownShareKnown_ = environment_.processShare && environment_.processShare(own);
  if (!environment_.cpuUsage || !environment_.cpuUsage(total, app)) {
    totalCpu_ = 0;
    appCpu_ = ownShareKnown_ ? own : 0;
  } else {
    // The sampler's figures are already shares of the whole machine (divided
    // by the online processors).
    totalCpu_ = total;
    // The fallback to the sampler's application figure serves the reports only; with the own share
    // unknown, cpuQuality_ becomes 0 whatever this figure is.
    appCpu_ = ownShareKnown_ ? own : app;
  }
  peakTotalCpu_ = std::max(peakTotalCpu_, totalCpu_);
  peakAppCpu_ = std::max(peakAppCpu_, appCpu_);
}

void SystemMonitor::updateEngineData(int interval) {
  uint32_t words[33] = {};
  // On failure the earlier paces and times stay in force and are graded again. The array must
  // reach index 32, the highest in kEventWords.
  if (call_.factory().getEngineEvents(call_, words) != 0) return;
  uint32_t now[5];
  for (int i = 0; i < 5; ++i) now[i] = words[kEventWords[i]];
  if (!engineSeen_) {
    // Differences need a step before: the first one only records.
    engineSeen_ = true;
    std::copy(now, now + 5, raw_);
    return;
  }
  uint32_t delta[5];
  bool backwards = false;
  for (int i = 0; i < 5; ++i) {
    // Counters wrap modulo 2^32; a step beyond half the range went backwards.
    delta[i] = now[i] - raw_[i];
    // Going from 4294967290 to 5 gives 11, a true wrap; going from 100 to 40 gives 4294967236 and
    // counts as backwards.
    if (delta[i] > INT32_MAX) backwards = true;
  }
  // The new values become the base even after a backwards step, so that the next update measures
  // from them; only this step's figures are dropped.
  std::copy(now, now + 5, raw_);
  if (backwards) return;
  // 98 callbacks in 2000 ms give a pace of 49, grade 1; 97 give 48 after truncation, grade 2.
  recordingPace_ = clampCounter(int64_t{delta[0]} * 1000 / interval);
  playoutPace_ = clampCounter(int64_t{delta[1]} * 1000 / interval);
  if (delta[2] != 0) {
    // Both times are scaled to 50 sent packets: 300 ms over 100 packets gives 150. The test above
    // keeps a silent interval from dividing by zero.
    recordingTime_ = clampCounter(int64_t{delta[3]} * 50 / delta[2]);
    playoutTime_ = clampCounter(int64_t{delta[4]} * 50 / delta[2]);
  } else {
    recordingTime_ = playoutTime_ = 0;
  }
  if (detailEnabled()) {
    log(commons::LOG_FILTER_DEBUG, "[ep] audio encoder/decoder %d/%d ms/50 frames", recordingTime_, playoutTime_);
  }
}

void SystemMonitor::updateProcessTime() {
  MonitorSampleGroup* groups[4] = {&audioSend, &audioRecv, &videoSend, &videoRecv};
  uint64_t total = 0;
  for (int i = 0; i < 4; ++i) {
    MonitorSampleGroup& g = *groups[i];
    // Milliseconds per 50 samples: a sum of 40 over 20 samples gives 100. The group is emptied
    // below, so each average covers one interval, and a group without samples gives 0.
    averages_[i] = g.count ? static_cast<uint32_t>(std::min<uint64_t>(g.sum * 50 / g.count, UINT32_MAX)) : 0;
    total += g.sum;
    g.count = 0;
    g.sum = 0;
  }
  if (detailEnabled()) {
    log(commons::LOG_FILTER_DEBUG, "[ep] sdk audio tx/rx time %u/%u video tx/rx time %u/%u ms/50 frames, total %llu ms",
        averages_[0], averages_[1], averages_[2], averages_[3], static_cast<unsigned long long>(total));
  }
}

void SystemMonitor::updateQuality() {
  recordingGrade_ = paceGrade(recordingPace_);
  playoutGrade_ = paceGrade(playoutPace_);
  if (detailEnabled()) {
    log(commons::LOG_FILTER_DEBUG, "[ep] pickup i/o %u/%u timer %u", inbound_.max_delay, outbound_.max_delay,
        timerDeviation_);
  }
  // The worse of the two counts: a queue delay of 15 ms grades 2 and a timer 40 ms late grades 3,
  // so the result is 3.
  throughputGrade_ =
      std::max(delayGrade(std::max(inbound_.max_delay, outbound_.max_delay)), latenessGrade(timerDeviation_));
  processorGrade_ = processorGrade(totalCpu_);
  // Other processes' load alone never makes this a poor device: only this
  // process's own demand on the processors it can have.
  cpuQuality_ = cpuQuality(appCpu_, ownShareKnown_);
}

void SystemMonitor::updateCounters() {
  std::vector<uint32_t>* counters = reporterCounters();
  if (counters == nullptr) return;
  std::vector<uint32_t>& c = *counters;
  raise(c, 42, percent(appCpu_));
  raise(c, 43, percent(totalCpu_));
  // The machine's grade goes into the counter scaled by 50, so grade 3 is written as 150.
  // Observers are given cpuQuality_ instead.
  raise(c, 44, static_cast<uint32_t>(processorGrade_) * 50);
  raise(c, 45, cores_);
  raise(c, 46, onlineCores_);
  // Summed over the period, unlike the peaks around it; the averages in slots 52 to 55 are
  // overwritten by each update.
  add(c, 48, inbound_.taken);
  raise(c, 49, inbound_.max_delay);
  raise(c, 50, inbound_.waiting);
  raise(c, 51, timerDeviation_);
  for (size_t i = 0; i < 4; ++i) set(c, 52 + i, averages_[i]);
  raise(c, 57, environment_.reportCacheSize());
  set(c, 58, static_cast<uint32_t>(std::max(environment_.ackedPercent(), 0)));
}

void SystemMonitor::onDoneReportCounters() {
  std::vector<uint32_t>* counters = reporterCounters();
  if (counters == nullptr) return;
  // Without this reset a peak from one period would be reported again in the next, since raise
  // never lowers a value. Slots 72 and 73 are the ping times written by onPingResult.
  for (size_t i : {42, 43, 44, 45, 46, 48, 49, 50, 51, 52, 53, 54, 55, 72, 73}) set(*counters, i, 0);
}

void SystemMonitor::emitEvent() {
  signal::EndpointQualityData data;
  data.audioRecording = static_cast<uint32_t>(recordingGrade_);
  data.audioPlayout = static_cast<uint32_t>(playoutGrade_);
  data.throughput = static_cast<uint32_t>(throughputGrade_);
  // Not the machine's processor grade: a machine kept busy by other programs
  // is not a poor device while this process gets the processor time it asks
  // for. A process that takes (nearly) all the processors it may run on
  // cannot keep up, and reaches the observers' poor-device tactics.
  data.cpu = static_cast<uint32_t>(cpuQuality_);
  data.audioSendTime = clampCounter(averages_[0]);
  data.audioRecvTime = clampCounter(averages_[1]);
  data.videoSendTime = clampCounter(averages_[2]);
  data.videoRecvTime = clampCounter(averages_[3]);
  // Only the low eight bits of the flags fit the record.
  data.videoSendFlag = static_cast<uint8_t>(videoSend.flag & 0xFF);
  data.videoRecvFlag = static_cast<uint8_t>(videoRecv.flag & 0xFF);
  if (detailEnabled()) {
    log(commons::LOG_FILTER_DEBUG, "[ep] A/recoding %s A/playout %s S/CPU %s S/throughput %s",
        qualityName(recordingGrade_), qualityName(playoutGrade_), qualityName(cpuQuality_),
        qualityName(throughputGrade_));
  }
  call_.signals().endpointQuality.emit(data);
}

void SystemMonitor::addPingAddress(const std::string& address) {
  // Only IPv4 texts reach the pinger; a caller's IPv6 address stays recorded but is not pinged.
  if (pinger_ && isDottedQuad(address)) pinger_->add(address, kPingIntervalMs);
}

void SystemMonitor::pingGateway() {
  if (!pinger_) return;
  std::string gateway = normaliseGateway(environment_.gateway());
  if (gateway.empty()) return;
  // Recorded before the ping starts, because onPingResult drops answers whose address matches
  // neither stored one.
  gateway_ = gateway;
  addPingAddress(gateway_);
}

void SystemMonitor::onVocsEvent(const signal::VocsEventData& event) {
  if (event.code != 0 || event.server == nullptr || !pinger_ || cellular()) return;
  std::string address = serverIpText(*event.server);
  // A repeated lookup with the same server changes nothing, so its ping schedule is not disturbed.
  if (address.empty() || address == server_) return;
  // The old server's results would no longer count: stop pinging it, unless
  // it is the gateway too.
  if (!server_.empty() && server_ != gateway_) pinger_->remove(server_);
  server_ = address;
  addPingAddress(server_);
}

void SystemMonitor::onNetworkChanged(bool, int, int) {
  if (!pinger_) return;
  pinger_->removeAll();
  // With both addresses cleared, a late answer from the old network matches nothing and cannot
  // enter the counters. The gateway is read anew below; the server comes back with the next
  // successful lookup.
  gateway_.clear();
  server_.clear();
  if (cellular()) return;
  pingGateway();
}

void SystemMonitor::onPingResult(const std::string& address, int error, int ms) {
  // A failure counts as 10000 ms. As the slots keep the maximum, one lost ping outweighs quicker
  // answers until the next reset.
  const uint32_t value = error != 0 ? kFailedPingMs : static_cast<uint32_t>(std::max(ms, 0));
  std::vector<uint32_t>* counters = reporterCounters();
  if (counters == nullptr) return;
  // Two separate tests, since one address can be both gateway and server and then fills both
  // slots.
  if (!gateway_.empty() && address == gateway_) raise(*counters, 73, value);
  if (!server_.empty() && address == server_) raise(*counters, 72, value);
}

}  // namespace rtc
}  // namespace tavix
