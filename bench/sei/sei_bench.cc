// encode of a 16-region layout (take, stamp, compact write, header, put back)
// against a bare TCompactProtocol write of the same layout into a memory
// buffer, alternately, each timed alone. ratio is ours over bare.
// Goal: at most 1.3.
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/echo/alternating_ratio.h"
#include "sdk/rtc/call/sei/sei_encoder.h"

namespace {

using namespace tavix::rtc;

// Compares SeiEncoder::encode with a plain Thrift write of the same layout, both in each iteration
// and on the thread's CPU time. The sample command is used twice: the encoder gets it through
// setSeiInfo, and buildLayout turns it into the structure that the bare side writes. Both happen
// before the loop, so building the layout is in neither sum.
protocol::CmdSeiLayout SixteenRegions() {
  protocol::CmdSeiLayout cmd;
  cmd.canvasWidth = 1920;
  cmd.canvasHeight = 1080;
  cmd.backgroundColor = "#102030";
  cmd.appData = "host layout";
  for (uint32_t i = 0; i < 16; ++i) {
    protocol::PSeiRegion r;
    r.uid = 1000 + i;
    // The regions fill a 4 by 4 grid, row by row, with integer division giving the row: i = 6
    // lands at x 0.5, y 0.25.
    r.x = 0.25 * (i % 4);
    r.y = 0.25 * (i / 4);
    r.width = 0.25;
    r.height = 0.25;
    r.zOrder = i % 3;
    r.alpha = 0.75;
    r.renderMode = 1;
    cmd.regions.push_back(r);
  }
  return cmd;
}

void BM_EncodeVsCompactWrite(benchmark::State& state) {
  SeiEncoder encoder;
  encoder.setSeiInfo(SixteenRegions());
  std::unique_ptr<sei::VideoCompositingLayout> layout = SeiEncoder::buildLayout(SixteenRegions());
  std::vector<unsigned char> out;
  double ours_ns = 0, bare_ns = 0;
  for (auto _ : state) {
    const double t0 = kolvane::bench::ThreadCpuSeconds();
    bool ok = encoder.encode(out);
    const double t1 = kolvane::bench::ThreadCpuSeconds();
    // Buffer and protocol are made inside the timed part, so the bare side pays for their
    // allocation in each pass.
    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    apache::thrift::protocol::TCompactProtocolT<apache::thrift::transport::TMemoryBuffer> protocol(buffer);
    layout->write(&protocol);
    const double t2 = kolvane::bench::ThreadCpuSeconds();
    // Both results are consumed after the last clock reading, which keeps this out of either sum.
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(buffer->available_read());
    ours_ns += (t1 - t0) * 1e9;
    bare_ns += (t2 - t1) * 1e9;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["ours_ns"] = ours_ns / runs;
  state.counters["bare_ns"] = bare_ns / runs;
  kolvane::bench::ReportRatio(state, bare_ns > 0 ? ours_ns / bare_ns : 0, 1.3);
  state.counters["bytes"] = static_cast<double>(out.size());
}

BENCHMARK(BM_EncodeVsCompactWrite);

}  // namespace
