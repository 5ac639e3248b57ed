#include "sdk/rtc/report/call/system_monitor.h"

#include <arpa/inet.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/mach/mach.h"
#include "platform/mach/task_usage.h"
#include "sdk/commons/cpu_usage.h"
#include "sdk/commons/json_wrapper.h"
#include "sdk/commons/io_engine_factory.h"
#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/tests/loop_test_util.h"
#include "sdk/rtc/call/tests/call_fixture.h"
#include "sdk/rtc/report/call/monitor_pinger.h"
#include "tests/support/fixed_port.h"

namespace tavix {
namespace rtc {
namespace {

class RecordingPinger : public MonitorPinger {
 public:
  explicit RecordingPinger(std::vector<std::string>& log) : log_(log) {}
  void add(const std::string& address, int intervalMs) override {
    log_.push_back("add " + address + " " + std::to_string(intervalMs));
  }
  void remove(const std::string& address) override { log_.push_back("remove " + address); }
  void removeAll() override { log_.push_back("removeAll"); }

 private:
  std::vector<std::string>& log_;
};

struct MonitorFixture : sigslot::has_slots<> {
  explicit MonitorFixture(int netType = 1, bool joined = true) {
    f.host.netType = netType;
    f.make();
    if (joined) f.join();
    f.call->signals().endpointQuality.connect(this, &MonitorFixture::onQuality);
    f.call->signals().collectInboundPerfCounters.connect(this, &MonitorFixture::onInbound);
  }
  void make() {
    SystemMonitor::Environment env;
    env.cpuUsage = [this](unsigned& t, unsigned& a) {
      t = total;
      a = app;
      return true;
    };
    env.cores = [] { return 8u; };
    env.onlineCores = [this] { return online; };
    env.reportCacheSize = [this] { return cacheSize; };
    env.ackedPercent = [] { return 97; };
    env.gateway = [this] { return gateway; };
    env.makePinger = [this](SystemMonitor::PingCallback cb) {
      if (pinger) return pinger(std::move(cb));
      callback = std::move(cb);
      return std::unique_ptr<MonitorPinger>(new RecordingPinger(pings));
    };
    monitor = std::make_unique<SystemMonitor>(*f.call, std::move(env));
  }
  void onQuality(const signal::EndpointQualityData& q) { events.push_back(q); }
  void onInbound(commons::perf_counter_data& d) {
    d.max_delay = std::max(d.max_delay, inboundDelay);
    d.taken += 3;
  }
  std::vector<uint32_t>& counters() { return f.factory.reporter->table; }
  // Moves the media engine's callback counts on by |pace| pairs per second.
  void tick(uint32_t pace, int ms = 2000) {
    f.factory.events[21] += pace * static_cast<uint32_t>(ms) / 1000;
    f.factory.events[22] += pace * static_cast<uint32_t>(ms) / 1000;
    monitor->onUpdate(ms);
  }

  testing::CallFixture f;
  std::unique_ptr<SystemMonitor> monitor;
  std::vector<signal::EndpointQualityData> events;
  std::vector<std::string> pings;
  SystemMonitor::PingCallback callback;
  // Another pinger than the recording one.
  std::function<std::unique_ptr<MonitorPinger>(SystemMonitor::PingCallback)> pinger;
  unsigned total = 0, app = 0, online = 4;
  uint32_t cacheSize = 0;
  uint32_t inboundDelay = 0;
  std::string gateway = "192.168.1.1";
};

TEST(SystemMonitor, Grades) {
  struct Case {
    int32_t pace;
    int grade;
  };
  for (const Case& c : {Case{50, 1}, Case{49, 1}, Case{47, 2}, Case{45, 2}, Case{42, 3}, Case{40, 3}, Case{30, 4}}) {
    EXPECT_EQ(SystemMonitor::paceGrade(c.pace), c.grade) << c.pace;
  }
  EXPECT_EQ(std::max(SystemMonitor::delayGrade(15), SystemMonitor::latenessGrade(25)), 2);
  EXPECT_EQ(std::max(SystemMonitor::delayGrade(15), SystemMonitor::latenessGrade(150)), 4);
  EXPECT_EQ(SystemMonitor::processorGrade(8500), 4);
  EXPECT_EQ(SystemMonitor::processorGrade(10000), 5);
  EXPECT_EQ(SystemMonitor::processorGrade(7000), 3);
  EXPECT_EQ(SystemMonitor::processorGrade(6000), 2);
  EXPECT_EQ(SystemMonitor::processorGrade(4999), 1);
}

TEST(SystemMonitor, EventsAtConstructionThenFromTheSecondUpdate) {
  MonitorFixture m;
  m.make();
  ASSERT_EQ(m.events.size(), 1u);
  EXPECT_EQ(m.events[0].audioRecording, 0u);
  m.tick(50);
  EXPECT_EQ(m.events.size(), 1u);
  m.tick(47);
  ASSERT_EQ(m.events.size(), 2u);
  EXPECT_EQ(m.events[1].audioRecording, 2u);
  m.tick(42);
  m.tick(30);
  ASSERT_EQ(m.events.size(), 4u);
  EXPECT_EQ(m.events[2].audioPlayout, 3u);
  EXPECT_EQ(m.events[3].audioPlayout, 4u);
  // The first update only recorded the raw counts: its pace is not a jump
  // from zero.
  EXPECT_EQ(m.monitor->recordingPace(), 30);
}

TEST(SystemMonitor, EngineCountersWrapAndGoBack) {
  MonitorFixture m;
  m.make();
  m.f.factory.events[21] = 0xFFFFFFF0u;
  m.f.factory.events[29] = 0xFFFFFFFFu;
  m.f.factory.events[31] = 0xFFFFFF00u;
  m.monitor->onUpdate(2000);
  m.f.factory.events[21] += 100;  // wraps
  m.f.factory.events[29] += 50;
  m.f.factory.events[31] += 400;
  m.monitor->onUpdate(2000);
  EXPECT_EQ(m.monitor->recordingPace(), 50);
  m.monitor->setVideoProcessing(0, 0);
  // A counter that went backwards (an engine restart) leaves the figures.
  m.f.factory.events[21] -= 1000;
  m.monitor->onUpdate(2000);
  EXPECT_EQ(m.monitor->recordingPace(), 50);
}

TEST(SystemMonitor, ProcessorCountersAndTheirCycle) {
  MonitorFixture m;
  m.make();
  m.online = 0;  // unreadable: the figures stand as sampled
  m.total = 8500;
  m.app = 1249;
  m.cacheSize = 30;
  m.monitor->onUpdate(2000);
  EXPECT_EQ(m.monitor->processorGradeNow(), 4);
  EXPECT_EQ(m.counters()[43], 85u);
  EXPECT_EQ(m.counters()[42], 12u);  // 12.49 % rounds down
  EXPECT_GE(m.counters()[44], 200u);
  EXPECT_EQ(m.counters()[45], 8u);
  EXPECT_EQ(m.counters()[48], 3u);
  EXPECT_EQ(m.counters()[58], 97u);
  m.monitor->onUpdate(2000);
  EXPECT_EQ(m.counters()[48], 6u);
  // The machine's grade 4 is the counter's; the record's CPU field judges
  // this process's own share, unknown here.
  EXPECT_EQ(m.events.back().cpu, 0u);
  m.f.call->signals().doneReportCounters.emit();
  EXPECT_EQ(m.counters()[43], 0u);
  EXPECT_EQ(m.counters()[48], 0u);
  EXPECT_EQ(m.counters()[57], 30u);
  m.total = 2000;
  m.cacheSize = 10;
  m.monitor->onUpdate(2000);
  EXPECT_EQ(m.counters()[43], 20u);
  EXPECT_EQ(m.counters()[57], 30u);  // keeps its highest for the call
  EXPECT_EQ(m.monitor->peakTotalCpu(), 8500u);
}

// The event carries the call layer's per-50-packet times of the last step
// and the video packets' flag bits after its four grades.
TEST(SystemMonitor, EventCarriesPacketTimesAndVideoFlags) {
  MonitorFixture m;
  m.make();
  m.monitor->onUpdate(2000);
  m.monitor->audioSend.count = 100;
  m.monitor->audioSend.sum = 30;  // 15 ms per 50
  m.monitor->audioRecv.count = 50;
  m.monitor->audioRecv.sum = 7;
  m.monitor->videoSend.count = 10;
  m.monitor->videoSend.sum = 4;  // 20
  m.monitor->videoRecv.count = 0;
  m.monitor->videoSend.flag = 1;
  m.monitor->videoRecv.flag = 0;
  m.monitor->onUpdate(2000);
  ASSERT_EQ(m.events.size(), 2u);
  const auto& e = m.events.back();
  EXPECT_EQ(e.audioSendTime, 15);
  EXPECT_EQ(e.audioRecvTime, 7);
  EXPECT_EQ(e.videoSendTime, 20);
  EXPECT_EQ(e.videoRecvTime, 0);
  EXPECT_EQ(e.videoSendFlag, 1);
  EXPECT_EQ(e.videoRecvFlag, 0);
  EXPECT_EQ(m.counters()[52], 15u);
  EXPECT_EQ(m.counters()[54], 20u);
  // The counts were cleared: the next step's averages are 0, the flags stay.
  m.monitor->videoRecv.flag = 1;
  m.monitor->onUpdate(2000);
  EXPECT_EQ(m.events.back().audioSendTime, 0);
  EXPECT_EQ(m.events.back().videoSendFlag, 1);
  EXPECT_EQ(m.events.back().videoRecvFlag, 1);
}

TEST(SystemMonitor, ThroughputFromQueuesAndTimer) {
  MonitorFixture m;
  m.make();
  m.inboundDelay = 15;
  m.monitor->setTimerDeviation(25);
  m.monitor->onUpdate(2000);
  m.monitor->onUpdate(2000);
  EXPECT_EQ(m.events.back().throughput, 2u);
  m.monitor->setTimerDeviation(150);
  m.monitor->onUpdate(2000);
  EXPECT_EQ(m.events.back().throughput, 4u);
  EXPECT_EQ(m.counters()[51], 150u);
  EXPECT_EQ(m.counters()[49], 15u);
}

commons::ip::sockaddr_t ipv4(const char* text) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, text, &a.sin_addr);
  return commons::ip::sockaddr_t(a);
}

TEST(SystemMonitor, PingsGatewayAndLookupServer) {
  MonitorFixture m;
  m.make();
  ASSERT_EQ(m.pings, (std::vector<std::string>{"add 192.168.1.1 2000"}));
  commons::ip::sockaddr_t server = ipv4("127.0.0.9");
  signal::VocsEventData e;
  e.server = &server;
  m.f.call->signals().vocsEvent.emit(e);
  server = ipv4("127.0.0.10");
  m.f.call->signals().vocsEvent.emit(e);
  EXPECT_EQ(m.pings, (std::vector<std::string>{"add 192.168.1.1 2000", "add 127.0.0.9 2000", "remove 127.0.0.9",
                                               "add 127.0.0.10 2000"}));
  m.callback("192.168.1.1", 0, 3);
  m.callback("127.0.0.10", 1, 5000);
  m.callback("127.0.0.9", 0, 1);  // no longer ours
  EXPECT_EQ(m.counters()[73], 3u);
  EXPECT_EQ(m.counters()[72], 10000u);
  m.f.call->signals().doneReportCounters.emit();
  EXPECT_EQ(m.counters()[72], 0u);
}

TEST(SystemMonitor, CellularPingsNothing) {
  MonitorFixture m(4);
  m.make();
  EXPECT_TRUE(m.pings.empty());
  commons::ip::sockaddr_t server = ipv4("127.0.0.9");
  signal::VocsEventData e;
  e.server = &server;
  m.f.call->signals().vocsEvent.emit(e);
  m.f.call->signals().networkChanged.emit(false, 1, 4);
  EXPECT_EQ(m.pings, (std::vector<std::string>{"removeAll"}));
  m.monitor->onUpdate(2000);
  EXPECT_EQ(m.counters()[72], 0u);
  EXPECT_EQ(m.counters()[73], 0u);
}

TEST(SystemMonitor, GatewayTexts) {
  EXPECT_EQ(normaliseGateway("0.0.0.0"), "");
  EXPECT_EQ(normaliseGateway("fe80::1%en0"), "fe80::1");
  EXPECT_EQ(normaliseGateway("10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(normaliseGateway("999.1.1.1"), "");
  EXPECT_EQ(normaliseGateway("gw"), "");
}

// The monitor on the engine's real ping client and event loop; the gateway
// is 127.0.0.2 on loopback.
struct PingingMonitor {
  explicit PingingMonitor(uint32_t replyTimeoutMs = commons::ping_client_libevent::kReplyTimeoutMs) {
    m.gateway = "127.0.0.2";
    m.pinger = [this, replyTimeoutMs](SystemMonitor::PingCallback cb) {
      std::unique_ptr<MonitorPinger> made = makeLoopPinger(&factory, &engine, std::move(cb));
      loop = static_cast<LoopPinger*>(made.get());
      if (loop) loop->client().impl().set_reply_timeout_for_testing(replyTimeoutMs);
      return made;
    };
    m.make();
  }
  // Outcomes the client had for |address| (replies and time-outs).
  uint64_t outcomes(const std::string& address) const {
    for (const auto& h : loop->client().impl().hosts()) {
      if (h.address == address) return h.replies + h.noreplies;
    }
    return 0;
  }
  bool runUntil(const std::function<bool()>& done) { return commons::testing::run_until(engine, done, 20000); }

  commons::io_engine_factory factory{commons::io_engine_factory::ENGINE_EVENT};
  commons::libevent::event_engine engine{false};
  LoopPinger* loop = nullptr;
  MonitorFixture m;
};

bool writeProcSetting(const char* path, const char* value) {
  FILE* f = std::fopen(path, "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs(value, f) >= 0;
  return std::fclose(f) == 0 && ok;
}

commons::ip::sockaddr_t ipv4(const char* text);

// Counter 73 holds the gateway's ping time: a loopback answer takes well
// under 5 ms. Counter 72 the lookup server's, once the lookup names it.
TEST(SystemMonitor, PingsGatewayAndServerThroughTheLoopsPingClient) {
  kolvane::test::run_with_fixed_ports([] {
    PingingMonitor p;
    ASSERT_NE(p.loop, nullptr);
    if (!p.loop->client().impl().has_socket()) GTEST_SKIP() << "no ICMP socket here";
    commons::ip::sockaddr_t server = ipv4("127.0.0.3");
    signal::VocsEventData e;
    e.server = &server;
    p.m.f.call->signals().vocsEvent.emit(e);
    ASSERT_TRUE(p.runUntil([&] { return p.outcomes("127.0.0.2") >= 2 && p.outcomes("127.0.0.3") >= 2; }));
    for (const auto& h : p.loop->client().impl().hosts()) EXPECT_EQ(h.noreplies, 0u) << h.address;
    EXPECT_LE(p.m.counters()[73], 5u);
    EXPECT_LE(p.m.counters()[72], 5u);
    // A report clears both; the next answers raise them again from 0.
    p.m.counters()[73] = 77;
    p.m.f.call->signals().doneReportCounters.emit();
    EXPECT_EQ(p.m.counters()[73], 0u);
  });
}

// The ping figure beside iputils' ping of the same gateway, in the same
// network: both well under 5 ms on loopback, the monitor's no slower than the
// slowest of five of ping's (whole ms, rounded up).
TEST(SystemMonitor, GatewayPingAgreesWithIputils) {
  if (access("/usr/bin/ping", X_OK) != 0 && access("/bin/ping", X_OK) != 0) {
    GTEST_SKIP() << "iputils' ping is not installed";
  }
  kolvane::test::run_with_fixed_ports([] {
    PingingMonitor p;
    ASSERT_NE(p.loop, nullptr);
    if (!p.loop->client().impl().has_socket()) GTEST_SKIP() << "no ICMP socket here";
    ASSERT_TRUE(p.runUntil([&] { return p.outcomes("127.0.0.2") >= 3; }));
    // Run from this thread, so ping is in this thread's network.
    std::string text;
    if (FILE* out = popen("ping -n -q -c 5 -i 0.2 127.0.0.2 2>&1", "r")) {
      char buffer[256];
      while (fgets(buffer, sizeof(buffer), out) != nullptr) text += buffer;
      pclose(out);
    }
    double low = -1, mean = -1, high = -1, deviation = -1;
    const size_t at = text.find("rtt min/avg/max/mdev = ");
    ASSERT_NE(at, std::string::npos) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "rtt min/avg/max/mdev = %lf/%lf/%lf/%lf", &low, &mean, &high, &deviation),
              4);
    EXPECT_LE(high, 5.0);
    EXPECT_LE(p.m.counters()[73], 5u);
    EXPECT_LE(static_cast<double>(p.m.counters()[73]), std::ceil(high) + 1);
  });
}

// Where nothing answers (echo ignored in a private network), a ping that
// times out counts as 10000 ms.
TEST(SystemMonitor, UnansweredPingCountsTenSeconds) {
  bool ignoring = false;
  const bool isolated = kolvane::test::run_with_fixed_ports([&] {
    if (!kolvane::test::in_private_network()) return;
    ignoring = writeProcSetting("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1");
    if (!ignoring) return;
    PingingMonitor p(50);
    ASSERT_NE(p.loop, nullptr);
    if (!p.loop->client().impl().has_socket()) return;
    ASSERT_TRUE(p.runUntil([&] { return p.outcomes("127.0.0.2") >= 1; }));
    EXPECT_EQ(p.m.counters()[73], 10000u);
  });
  if (!isolated || !ignoring) GTEST_SKIP() << "no private network whose echo answers can be switched off";
}

// Only the event-loop engine pings.
TEST(SystemMonitor, NoPingerWithoutTheEventLoopEngine) {
  commons::io_engine_factory other(commons::io_engine_factory::ENGINE_UV);
  commons::libevent::event_engine engine{false};
  EXPECT_EQ(makeLoopPinger(&other, &engine, [](const std::string&, int, int) {}), nullptr);
  EXPECT_EQ(makeLoopPinger(nullptr, &engine, [](const std::string&, int, int) {}), nullptr);
}

TEST(SystemMonitor, WithoutReporterStillEmits) {
  MonitorFixture m(1, false);
  m.make();
  m.monitor->onUpdate(2000);
  m.monitor->onUpdate(2000);
  EXPECT_EQ(m.events.size(), 2u);
}

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

double wallSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// A monitor environment on the machine's own sampler, the application figure
// from its thread sum over the whole machine.
SystemMonitor::Environment threadSumEnvironment(commons::cpu_usage& sampler) {
  SystemMonitor::Environment env;
  env.cpuUsage = [&sampler](unsigned& total, unsigned& app) {
    total = app = 0;
    sampler.get_usage(total, app);
    return true;
  };
  env.cores = [&sampler] { return sampler.get_cores(); };
  env.onlineCores = [&sampler] { return sampler.get_online_cores(); };
  return env;
}

// Two monitor steps with one thread spinning for a second of the process's
// clock between them: the processors' worth the process used over the window.
double spinBetweenSteps(SystemMonitor& monitor) {
  monitor.onUpdate(2000);
  const double c0 = processCpuSeconds(), t0 = wallSeconds();
  volatile uint64_t sink = 0;
  while (processCpuSeconds() - c0 < 1.0) sink = sink + 1;
  monitor.onUpdate(2000);
  return (processCpuSeconds() - c0) / (wallSeconds() - t0);
}

int allowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
  return std::min<int>(CPU_COUNT(&set), static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
}

// The engine's sampler against the process's CPU clock over the same window,
// while one thread spins: the application figure is the process's share of
// the processors it may run on.
TEST(SystemMonitor, ApplicationUsageFollowsTheProcessClock) {
  testing::CallFixture f;
  f.make();
  auto sampler = std::make_shared<commons::cpu_usage>();
  SystemMonitor monitor(*f.call, samplerEnvironment(sampler));
  const double expected = spinBetweenSteps(monitor) * 10000 / std::max(allowedCores(), 1);
  EXPECT_NEAR(static_cast<double>(monitor.appCpu()), expected, 500.0);
  EXPECT_EQ(sampler->get_online_cores(), static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)));
}

// The same share with the threads' sum and the machine's total on the whole
// machine, as the sampler gives them.
TEST(SystemMonitor, ThreadSumFollowsTheProcessClock) {
  testing::CallFixture f;
  f.make();
  commons::cpu_usage sampler;
  SystemMonitor monitor(*f.call, threadSumEnvironment(sampler));
  const double expected = spinBetweenSteps(monitor) * 10000 / std::max(sampler.get_online_cores(), 1u);
  EXPECT_NEAR(static_cast<double>(monitor.appCpu()), expected, 500.0);
  EXPECT_GE(monitor.totalCpu() + 500, monitor.appCpu());
}

// A machine kept busy by other programs is not a poor device while this
// process keeps up; a process that takes all the processors it may run on
// is. The engine's sampler is fed the machine's ticks and the process's
// clock: each case is two 2 s steps on 4 allowed processors of 8.
TEST(SystemMonitor, PoorDeviceOnlyWhenThisProcessCannotKeepUp) {
  struct Case {
    const char* what;
    uint32_t machineBusyPercent;  // of every processor, over the step
    uint64_t processMsPerStep;    // this process's processor time per 2 s step
    int processorGrade;           // the machine's grade (counter 44)
    uint32_t cpuQuality;          // the endpoint record's CPU field
  };
  const Case cases[] = {
      {"machine at 95 %, process keeping up", 95, 1200, 4, 1},  // 15 % of its 4 processors
      {"machine at 100 %, process keeping up", 100, 2400, 5, 1},
      {"idle machine, process busy", 20, 5800, 1, 3},            // 72.5 %
      {"process starved: at its processors' limit", 100, 7400, 5, 4},  // 92.5 %
      {"process pinned at every processor it may use", 100, 8000, 5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::SetConfiguredProcessorCountForTesting(8);
    platform::SetProcessorCountForTesting(8);
    platform::SetAllowedProcessorCountForTesting(4);
    MonitorFixture m;
    auto sampler = std::make_shared<commons::cpu_usage>();
    uint64_t used = 0, alive = 0;
    uint32_t ticks = 1000;
    auto step = [&] {
      alive += 2000000000ull;
      used += c.processMsPerStep * 1000000ull;
      ticks += 200;
      platform::SetTaskProcessorTimeForTesting(std::make_pair(used, alive));
      const uint32_t busy = 1000 + (ticks - 1000) * c.machineBusyPercent / 100;
      platform::SetHostProcessorTicksForTesting(
          std::vector<platform::ProcessorTicks>(8, platform::ProcessorTicks{busy, 0, ticks - busy, 0}));
      m.tick(50);
    };
    m.monitor = std::make_unique<SystemMonitor>(*m.f.call, samplerEnvironment(sampler));
    step();
    step();
    step();
    EXPECT_EQ(m.monitor->processorGradeNow(), c.processorGrade);
    ASSERT_FALSE(m.events.empty());
    EXPECT_EQ(m.events.back().cpu, c.cpuQuality);
    EXPECT_EQ(m.monitor->cpuQualityNow(), static_cast<int>(c.cpuQuality));
    platform::ResetTaskUsageForTesting();
    platform::SetProcessorCountForTesting(0);
  }
}

// The machine's figures read apart from the engine for this process
// (proc_figures.py: python3-psutil under Debian's Python).
commons::cjson::JsonWrapper machineFigures() {
  const std::string command = std::string(KOLVANE_REPORT_PYTHON) + " " + KOLVANE_SOURCE_DIR +
                              "/sdk/rtc/report/call/tests/proc_figures.py " + std::to_string(getpid());
  std::string text;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), p) != nullptr) text += buffer;
    pclose(p);
  }
  return commons::cjson::JsonWrapper(text.c_str());
}

// One thread spins on one core for 4 s between two monitor steps: the
// monitor's application and total shares agree with what psutil's
// Process.cpu_percent() / CPU count and cpu_percent() give over the same
// window, its processor counts with Python's and psutil's, and the resident
// memory with /proc/self/statm and psutil's.
TEST(SystemMonitor, FiguresAgainstTheMachine) {
  testing::CallFixture f;
  f.make();
  commons::cpu_usage sampler;
  SystemMonitor monitor(*f.call, threadSumEnvironment(sampler));
  monitor.onUpdate(2000);
  const commons::cjson::JsonWrapper before = machineFigures();
  ASSERT_TRUE(before.isValid());
  const double t0 = wallSeconds();
  // The spinner runs on until the monitor's second step: the sampler counts
  // the threads that exist when it samples.
  std::atomic<bool> spin{true};
  std::thread spinner([&spin] {
    volatile uint64_t sink = 0;
    while (spin.load(std::memory_order_relaxed)) sink = sink + 1;
  });
  // The window the figures cover, not a wait for anything.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const commons::cjson::JsonWrapper after = machineFigures();
  const double t1 = wallSeconds();
  monitor.onUpdate(2000);
  spin = false;
  spinner.join();
  ASSERT_TRUE(after.isValid());

  const double online = after.getDoubleValue("online", 1);
  const double processSeconds = after.getDoubleValue("process", 0) - before.getDoubleValue("process", 0);
  const double app = processSeconds / (t1 - t0) * 10000 / online;
  EXPECT_NEAR(static_cast<double>(monitor.appCpu()), app, 500.0);
  const double busy = after.getDoubleValue("busy", 0) - before.getDoubleValue("busy", 0);
  const double all = after.getDoubleValue("total", 0) - before.getDoubleValue("total", 0);
  ASSERT_GT(all, 0);
  EXPECT_NEAR(static_cast<double>(monitor.totalCpu()), busy / all * 10000, 800.0);

  EXPECT_EQ(sampler.get_cores(), static_cast<unsigned>(after.getIntValue("configured", -1)));
  EXPECT_EQ(sampler.get_cores(), static_cast<unsigned>(after.getIntValue("cpu_count", -1)));
  EXPECT_EQ(sampler.get_cores(), static_cast<unsigned>(after.getIntValue("psutil_count", -1)));
  EXPECT_EQ(sampler.get_online_cores(), static_cast<unsigned>(after.getIntValue("online", -1)));

  unsigned resident = 0;
  ASSERT_TRUE(commons::getMemoryUsage(resident));
  const commons::cjson::JsonWrapper memory = machineFigures();
  const double statm = memory.getDoubleValue("resident", 0);
  EXPECT_NEAR(static_cast<double>(resident), statm, statm * 0.02);
  EXPECT_NEAR(static_cast<double>(resident), memory.getDoubleValue("rss", 0), statm * 0.02);
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
