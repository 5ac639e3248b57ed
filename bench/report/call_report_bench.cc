// One counter cycle (100 changed counters into a 31-item envelope, written
// and handed to a service that drops it) over a bare Thrift compact write of
// the same envelope into a memory buffer, goal at most 1.5; one monitor step
// on the machine's own processor sampler over one read and parse of
// /proc/stat, goal at most 3.
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bench/echo/alternating_ratio.h"
#include "benchmark/benchmark.h"
#include "sdk/commons/cpu_usage.h"
#include "sdk/rtc/call/tests/call_fixture.h"
#include "sdk/rtc/report/call/call_counters.h"
#include "sdk/rtc/report/call/event_reports.h"
#include "sdk/rtc/report/call/system_monitor.h"

namespace {

using namespace tavix::rtc;
using io::tavix::varnel::ReportItem;

// Two benchmarks each hand AlternatingRatio a pair of callbacks, the path under test and its plain
// baseline. CounterCycle drives CallCounters, whose envelope comes back through the host's
// sendReport; the host copies the first envelope, and that copy is what the bare Thrift side
// writes. MonitorStep drives SystemMonitor with a sampler that the callbacks borrow, against a
// direct parse of the kernel's figures. Setup is done before the ratio starts, so neither side
// pays for it.
class NullServiceHost : public CounterReportHost {
 public:
  std::string sessionId() const override { return "bench-session"; }
  int networkType() const override { return 1; }
  int reportLevel() const override { return 20; }
  int channelProfile() const override { return 0; }
  int clientRole() const override { return 1; }
  bool raisedToBroadcaster() const override { return false; }
  int64_t wallClockMs() const override { return 1700000000000; }
  int sendReport(ReportItem& item, int level, int retries) override {
    if (keep) last = item;
    // The comma expression adds the length to bytes and then yields 0, so a 200-byte datagram
    // grows bytes by 200 and the sink still returns 0.
    return tavix::rtc::sendReport(
        item, [this](const void*, size_t length, int, int) { return static_cast<int>(bytes += length, 0); }, level,
        retries);
  }
  void countersReported() override {}
  bool keep = true;  // only the first envelope is kept, outside the timing
  ReportItem last;
  size_t bytes = 0;
};

void CounterCycle(benchmark::State& state) {
  NullServiceHost host;
  CallCounters counters(host);
  int32_t step = 0;
  // Step 1 gives ids 2 to 101 the values 7 to 106, step 2 gives them 14 to 113: each value moves
  // by 7, so no counter repeats its previous one.
  auto change = [&] {
    ++step;
    for (int i = 0; i < 100; ++i) counters.setCounter(2 + i, step * 7 + i);
  };
  // This untimed cycle fills host.last, which must be copied before keep goes false; from then on
  // the timed cycles skip the copy.
  change();
  counters.reportCounters();
  const ReportItem item = host.last;
  host.keep = false;
  auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  apache::thrift::protocol::TCompactProtocolT<apache::thrift::transport::TMemoryBuffer> protocol(buffer);
  kolvane::bench::AlternatingRatio(
      state, 1,
      [&](size_t) {
        change();
        counters.reportCounters();
      },
      [&](size_t) {
        buffer->resetBuffer();
        item.write(&protocol);
        benchmark::DoNotOptimize(buffer->available_read());
      });
  state.counters["items"] = static_cast<double>(host.last.quarmoCounter.items.size());
}
BENCHMARK(CounterCycle);

unsigned long long ReadProcStat() {
  std::ifstream in("/proc/stat");
  std::string line;
  unsigned long long sum = 0;
  while (std::getline(in, line)) {
    if (line.compare(0, 3, "cpu") != 0) break;
    // Cutting at the first space drops the label, so "cpu0 10 20 30" adds 60. Total and per-core
    // lines are both added: the sum only keeps the parse alive and is no usage figure.
    std::istringstream fields(line.substr(line.find(' ')));
    unsigned long long v;
    while (fields >> v) sum += v;
  }
  return sum;
}

void MonitorStep(benchmark::State& state) {
  tavix::rtc::testing::CallFixture f;
  f.make();
  tavix::commons::cpu_usage sampler;
  SystemMonitor::Environment env;
  // Both callbacks hold the sampler by reference, so it is declared before the monitor and
  // outlives it.
  env.cpuUsage = [&sampler](unsigned& total, unsigned& app) {
    sampler.get_usage(total, app);
    return true;
  };
  env.onlineCores = [&sampler] { return sampler.get_online_cores(); };
  SystemMonitor monitor(*f.call, std::move(env));
  kolvane::bench::AlternatingRatio(
      state, 1, [&](size_t) { monitor.onUpdate(2000); },
      [&](size_t) { benchmark::DoNotOptimize(ReadProcStat()); });
}
BENCHMARK(MonitorStep);

}  // namespace
