// Packets per second through the call manager: 160-byte audio and 1200-byte
// video, out through the send lists (network observer, resend cache) to a
// counting link and in through the receive lists (peer manager, media
// engine, network observer). The counter "vs_copy" is the time of one
// packet's route over the time of copying its payload, measured in the same
// run. BM_ScreenerVideo is one received 1200-byte video packet through a
// peer's duplicate filter (one in ten a duplicate, 1000 packets a second of
// receive time), against the same copy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "sdk/rtc/call/packet_screener.h"
#include "sdk/rtc/call/tests/call_fixture.h"

namespace tavix {
namespace rtc {
namespace {

using testing::CallFixture;
using testing::FakeFactory;

struct CountingVos : testing::FakeVos {
  CountingVos(commons::sim_timer_source& sim, testing::VosRecord& r) : FakeVos(sim, r) {}
  int sendAudioPacket(audio_packet_t& p) override {
    bytes += p.payload.size();
    ++packets;
    return 0;
  }
  int sendVideoPacket(video_packet_t& p) override {
    bytes += p.payload.size();
    ++packets;
    return 0;
  }
  uint64_t bytes = 0, packets = 0;
};

struct CountingMedia : testing::FakeMedia {
  int onFilterAudioPacket(audio_packet_t& p) override {
    bytes += p.payload.size();
    return 0;
  }
  int onFilterVideoPacket(video_packet_t& p) override {
    bytes += p.payload.size();
    return 0;
  }
  uint64_t bytes = 0;
};

struct PassingObserver : netob::INetObserver {
  int onFilterAudioPacket(audio_packet_t&) override { return 0; }
  int onFilterVideoPacket(video_packet_t&) override { return 0; }
  void onRecvNetObPayload(uint32_t, const std::string&) override {}
  void onRecvPeerState(uint32_t, const netob::PeerState&) override {}
  void onCallStat() override {}
  void release() override { delete this; }
};

struct BenchFactory : FakeFactory {
  using FakeFactory::FakeFactory;
  std::unique_ptr<IVosController> createVosController(CallManager&) override {
    auto v = std::make_unique<CountingVos>(sim_, sent);
    counting = v.get();
    vos = v.get();
    return v;
  }
  std::unique_ptr<MediaEngine> createMediaEngine(CallContext&) override {
    auto m = std::make_unique<CountingMedia>();
    media = m.get();
    return m;
  }
  netob::INetObserver* createNetObserver(CallManager&, bool) override { return new PassingObserver; }
  CountingVos* counting = nullptr;
};

struct BenchCall {
  BenchCall() : clock(sim), host(sim), factory(sim) {
    call = std::make_unique<CallContext>(host, factory, "/nonexistent-config-dir");
    call->params().videoEnabled.setValue(true);
    protocol::CmdJoinChannel cmd;
    cmd.key = "key";
    cmd.channel = "bench";
    cmd.uid = 7;
    call->startCall(cmd);
    factory.peers->uids.insert(99);
  }
  commons::sim_timer_source sim;
  commons::scoped_clock_source clock;
  testing::FakeHost host;
  BenchFactory factory;
  std::unique_ptr<CallContext> call;
};

// Nanoseconds of copying a payload of |size| bytes, averaged over many copies.
double copyNanos(size_t size) {
  std::string source(size, 'p');
  constexpr int kRounds = 200000;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    std::string copy = source;
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / kRounds;
}

template <class Packet, class Send, class Recv>
void route(benchmark::State& state, size_t size, Send send, Recv recv) {
  BenchCall b;
  CallManager& cm = *b.call->callManager();
  const std::string payload(size, 'm');
  double copy = copyNanos(size);
  uint32_t seq = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Packet out;
    out.sequence = seq & 0xFFFF;
    out.payload = payload;
    send(cm, out);
    Packet in;
    in.uid = 99;
    in.sequence = seq & 0xFFFF;
    in.payload = payload;
    recv(cm, in);
    ++seq;
  }
  auto end = std::chrono::steady_clock::now();
  double perPacket = std::chrono::duration<double, std::nano>(end - start).count() / std::max<uint32_t>(seq, 1);
  state.counters["packets_per_s"] = benchmark::Counter(2.0 * seq, benchmark::Counter::kIsRate);
  state.counters["vs_copy"] = perPacket / (2 * copy);
  if (b.factory.counting->packets != seq) state.SkipWithError("the link did not see every packet");
}

void BM_AudioOutAndIn(benchmark::State& state) {
  route<audio_packet_t>(
      state, 160,
      [](CallManager& cm, audio_packet_t& p) {
        p.vad = 1;
        cm.onSendAudioPacket(p);
      },
      [](CallManager& cm, audio_packet_t& p) { cm.onRecvAudioPacket(p); });
}
BENCHMARK(BM_AudioOutAndIn);

void BM_VideoOutAndIn(benchmark::State& state) {
  route<video_packet_t>(
      state, 1200, [](CallManager& cm, video_packet_t& p) { cm.onSendVideoPacket(p); },
      [](CallManager& cm, video_packet_t& p) { cm.onRecvVideoPacket(p); });
}
BENCHMARK(BM_VideoOutAndIn);

void BM_ScreenerVideo(benchmark::State& state) {
  BenchCall b;
  PacketScreener screener(*b.call);
  double copy = copyNanos(1200);
  // The packets differ as a media engine's do: a header that counts on.
  std::string payload(1200, 'v');
  video_packet_t in;
  uint32_t seq = 0, dropped = 0;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const uint32_t number = seq % 10 == 9 ? seq - 1 : seq;
    payload[2] = static_cast<char>(number >> 8);
    payload[3] = static_cast<char>(number);
    in.sequence = number & 0xFFFF;
    in.recv_ts = 10000 + seq;
    in.payload = payload;
    dropped += static_cast<uint32_t>(screener.onFilterPacket(in));
    ++seq;
  }
  auto end = std::chrono::steady_clock::now();
  double perPacket = std::chrono::duration<double, std::nano>(end - start).count() / std::max<uint32_t>(seq, 1);
  state.counters["packets_per_s"] = benchmark::Counter(seq, benchmark::Counter::kIsRate);
  state.counters["vs_copy"] = perPacket / copy;
  if (dropped != seq / 10) state.SkipWithError("the duplicates were not the ones dropped");
}
BENCHMARK(BM_ScreenerVideo);

}  // namespace
}  // namespace rtc
}  // namespace tavix
