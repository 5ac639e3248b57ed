// A packer lives on the stack of every send and an unpacker under every
// received packet: both must stay a handful of copies per field. A log line
// whose filter bit is off must cost one test and no formatting.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "sdk/commons/log.h"
#include "sdk/commons/packer.h"
#include "sdk/commons/packet.h"

namespace {

using namespace tavix::commons;

// Times four kinds of work on in-memory data: packing a media packet, parsing and dispatching one
// to a handler, unpacking a string map, and writing log lines. The packet packed by one benchmark
// is the same sample the dispatch benchmark decodes, so the two costs can be set side by side.
// Input is built before each timed loop, while packers, unpackers and output containers are made
// anew inside it. Marshall and unmarshall must name the fields in the same order.
struct PMedia : packet {
  static constexpr uint16_t SERVER_TYPE = 1;
  static constexpr uint16_t URI = 25;
  uint32_t uid = 0;
  uint32_t seq = 0;
  uint64_t sent_ts = 0;
  std::string payload;
  std::vector<uint16_t> losses;
  PMedia() : packet(SERVER_TYPE, URI) {}
  void marshall(packer& p) const override {
    packet::marshall(p);
    p << uid << seq << sent_ts << payload << losses;
  }
  void unmarshall(unpacker& up) override {
    packet::unmarshall(up);
    up >> uid >> seq >> sent_ts >> payload >> losses;
  }
};

PMedia sample() {
  PMedia m;
  m.uid = 1234;
  m.seq = 99;
  m.sent_ts = 1ull << 40;
  m.payload.assign(200, 'a');
  m.losses = {1, 2, 3, 4};
  return m;
}

void BM_PackMediaPacket(benchmark::State& state) {
  PMedia m = sample();
  for (auto _ : state) {
    packer p;
    m.pack(p);
    benchmark::DoNotOptimize(p.buffer());
  }
}
BENCHMARK(BM_PackMediaPacket);

struct Sink {
  // Adding seq (99 in the sample) gives the handler a visible result, read after the loop so that
  // the dispatch is not optimised away.
  void onMedia(PMedia& m, const ip::sockaddr_t*, bool) { total += m.seq; }
  uint64_t total = 0;
};

void BM_DispatchMediaPacket(benchmark::State& state) {
  PMedia m = sample();
  packer p;
  m.pack(p);
  Sink sink;
  event_dispatcher d;
  d.add_handler<PMedia>(&sink, &Sink::onMedia);
  for (auto _ : state) {
    // Reading advances the unpacker, so each pass needs a new one over the same bytes.
    unpacker up(p.buffer(), p.length());
    uint16_t server_type = 0, uri = 0;
    // The dispatcher goes on from where parse_event left the unpacker; a failed parse skips the
    // handler.
    if (event_dispatcher::parse_event(up, server_type, uri)) d.dispatch(nullptr, up, server_type, uri, true);
  }
  benchmark::DoNotOptimize(sink.total);
}
BENCHMARK(BM_DispatchMediaPacket);

void BM_UnpackStringMap(benchmark::State& state) {
  std::map<std::string, std::string> detail;
  for (int i = 0; i < 16; ++i) detail["key" + std::to_string(i)] = std::string(32, 'v');
  packer p;
  p << detail;
  p.seal();
  for (auto _ : state) {
    unpacker up(p.buffer(), p.length());
    // The map's data begins after the first two bytes of the buffer.
    up.set_position(2);
    std::map<std::string, std::string> out;
    up >> out;
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_UnpackStringMap);

void BM_FilteredOutLogLine(benchmark::State& state) {
  log_config::set_log_filters(log_config::kDefaultFilters);
  int i = 0;
  for (auto _ : state) {
    log(LOG_FILTER_DEBUG, "counter %d of %s", ++i, "queue");
  }
}
BENCHMARK(BM_FilteredOutLogLine);

void BM_FormattedLogLine(benchmark::State& state) {
  log_config::set_log_filters(log_config::kDefaultFilters);
  int i = 0;
  for (auto _ : state) {
    log(LOG_FILTER_INFO, "[cm] counter %d of %s", ++i, "queue");
  }
}
BENCHMARK(BM_FormattedLogLine);

}  // namespace
