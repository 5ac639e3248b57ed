// Network observer costs, each as a ratio to a reference timed alternately
// in the same binary:
// - an audio packet's send and receive filter work plus its share of the
//   status cycle (4 peers at 50 packets/s each, a 2000 ms cycle), against
//   one sendto of 160 bytes on a loopback UDP socket (goal <= 0.05);
// - parseConfig of the built-in table written as JSON, against cJSON
//   parsing the same text (goal <= 3).
#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/echo/alternating_ratio.h"
#include "benchmark/benchmark.h"
#include "sdk/rtc/netob/tactics.h"
#include "sdk/rtc/netob/tests/netob_fixture.h"

namespace {

using namespace tavix::rtc;
// Each side on this thread's CPU clock: a loaded machine's waits are neither's cost.
using Clock = kolvane::bench::ThreadCpuClock;

// Nanoseconds from a to b; a is the earlier point.
double ns(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::nano>(b - a).count(); }

// A pair of UDP sockets on the loopback address. The receiver binds to port 0 and the address the
// kernel assigned is read back into to, which every send then uses.
struct Loopback {
  Loopback() {
    rx = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    tx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(to);
    getsockname(rx, reinterpret_cast<sockaddr*>(&to), &len);
  }
  ~Loopback() {
    close(rx);
    close(tx);
  }
  void send(const char* data, size_t n) {
    sendto(tx, data, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  }
  // The receiver is non-blocking, so recv fails once the queue is empty and the loop ends.
  // Draining after each iteration keeps old datagrams from filling the buffer.
  void drain() {
    char buf[2048];
    while (recv(rx, buf, sizeof(buf), 0) > 0) {
    }
  }
  int rx, tx;
  sockaddr_in to{};
};

void BM_AudioPacketShare(benchmark::State& state) {
  netob::testing::NetObCall call;
  call.linkUp();
  for (int i = 0; i < 16; ++i) call.sample(1, 2, 1);
  netob::NetObserverBase& ob = call.ob();
  Loopback udp;
  char payload[160] = {0};
  std::vector<std::string> records;
  // One record for each of the uids 9 to 12, built before the loop so that making them is not
  // timed.
  for (uint32_t uid = 9; uid < 13; ++uid) records.push_back(netob::testing::lastmileOb(uid, 2, 3, 2, 1, 1));
  const int kSent = 100, kPerPeer = 100;  // 50 packets/s over a 2000 ms cycle
  // One cycle covers 100 sent packets and 100 from each of four peers: 100 + 4 x 100 = 500.
  const int packets = kSent + 4 * kPerPeer;
  double oursNs = 0, udpNs = 0;
  uint32_t seq = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kSent; ++i) {
      audio_packet_t p;
      // Sequence numbers run on across iterations: 1 to 100 in the first, 101 to 200 in the
      // second.
      p.sequence = ++seq;
      p.length = 160;
      ob.onFilterAudioPacket(p);
    }
    for (uint32_t uid = 9; uid < 13; ++uid) {
      for (int i = 0; i < kPerPeer; ++i) {
        audio_packet_t p;
        p.uid = uid;
        // seq already stands at the last sent number, so each peer's packets run from 100 to 199
        // in the first iteration and from 200 to 299 in the next. Every peer's stream thus has no
        // gaps or repeats.
        p.sequence = seq + i;
        p.length = 160;
        ob.onFilterAudioPacket(p);
      }
    }
    for (uint32_t k = 0; k < 4; ++k) ob.onRecvNetObPayload(9 + k, records[k]);
    // Runs once per cycle, so its cost and that of the four payloads are spread over all 500
    // packets.
    ob.onTimer();
    auto t1 = Clock::now();
    // As many sends as packets handled above, so both totals can be divided by the same n.
    for (int i = 0; i < packets; ++i) udp.send(payload, sizeof(payload));
    auto t2 = Clock::now();
    udp.drain();
    // Drops the recorded broadcasts outside the timed spans, so the list does not grow with the
    // number of iterations.
    call.factory.sent.broadcasts.clear();
    oursNs += ns(t0, t1);
    udpNs += ns(t1, t2);
  }
  double n = double(state.iterations()) * packets;
  state.counters["ours_ns_per_packet"] = oursNs / n;
  state.counters["sendto_ns"] = udpNs / n;
  kolvane::bench::ReportRatio(state, udpNs > 0 ? oursNs / udpNs : 0, 0.05);
}
BENCHMARK(BM_AudioPacketShare)->Unit(benchmark::kMicrosecond);

std::string builtInJson() {
  netob::TacticsTable t(netob::kCommunicationTactics);
  // The lists are filled here and read below, so this call has to come first.
  t.initTactics();
  std::string json = "{\"version\":\"bench\"";
  const std::pair<const char*, const std::vector<netob::LastMileTactics>*> lists[] = {
      {"beckon", &t.beckon}, {"beckonVideo", &t.beckonVideo}, {"beckonPoorDev", &t.beckonPoorDev}};
  for (const auto& l : lists) {
    // Each list can begin with a comma because the version field always precedes it.
    json += std::string(",\"") + l.first + "\":[";
    for (size_t i = 0; i < l.second->size(); ++i) {
      const auto& r = (*l.second)[i];
      // Only entries after the first get a leading comma. String fields are written without
      // escaping, so they must not contain quotes or backslashes.
      json += (i ? "," : "") + std::string("{\"verdon\":\"") + r.verdon + "\",\"version\":\"" + r.version +
              "\",\"local_net_type\":\"" + r.local_net_type + "\",\"peer_net_type\":\"" + r.peer_net_type +
              "\",\"codec\":\"" + r.codec + "\",\"lost_3rd_min\":" + std::to_string(r.lost_3rd_min) +
              ",\"lost_3rd_max\":" + std::to_string(r.lost_3rd_max) + ",\"frame_count\":" +
              std::to_string(r.frame_count) + ",\"frame_interleave\":" + std::to_string(r.frame_interleave) +
              ",\"silence_duration\":" + std::to_string(r.silence_duration) +
              ",\"min_jitter\":" + std::to_string(r.min_jitter) + "}";
    }
    json += "]";
  }
  return json + "}";
}

void BM_ParseConfig(benchmark::State& state) {
  const std::string json = builtInJson();
  double oursNs = 0, cjsonNs = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // A new table for every iteration, so no parse starts from the result of an earlier one. Its
    // construction is inside the timed span.
    netob::TacticsTable t(netob::kCommunicationTactics);
    t.parseConfig(json);
    benchmark::DoNotOptimize(t.beckonPoorDev.size());
    auto t1 = Clock::now();
    cJSON* root = cJSON_Parse(json.c_str());
    benchmark::DoNotOptimize(root);
    // Frees the tree on each iteration; the release is counted in the cJSON time.
    cJSON_Delete(root);
    auto t2 = Clock::now();
    oursNs += ns(t0, t1);
    cjsonNs += ns(t1, t2);
  }
  state.counters["ours_us"] = oursNs / double(state.iterations()) / 1000;
  state.counters["cjson_us"] = cjsonNs / double(state.iterations()) / 1000;
  kolvane::bench::ReportRatio(state, cjsonNs > 0 ? oursNs / cjsonNs : 0, 3.0);
}
BENCHMARK(BM_ParseConfig)->Unit(benchmark::kMicrosecond);

}  // namespace
