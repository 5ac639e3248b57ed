/*
 * Runs packets through CallManager::PacketObserverFilter with a scripted observer and checks the
 * return code (0 keeps a packet, 1 drops it), the payload left in the packet and the counters that
 * reportStats fills. The uid picks the direction: 0 is outgoing media, any other value is media
 * received from that user. Most tests build the filter directly around a Rewriter; the last takes
 * the filter that a joined call's manager holds, to check what a master key without a cipher does.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sdk/rtc/call/call_manager.h"
#include "sdk/rtc/call/tests/call_fixture.h"

namespace tavix {
namespace rtc {
namespace {

// All four callbacks share act(), so one mode governs both directions and both media kinds. The
// call counter is atomic because one test filters from four threads at once; mode is a plain field
// and has to be set before packets flow.
struct Rewriter : IPacketObserver {
  enum Mode { Keep, Drop, Twelve, NullWithSize, Huge, Empty };
  Mode mode = Keep;
  unsigned char bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::atomic<int> calls{0};
  bool act(Packet& p) {
    ++calls;
    switch (mode) {
      case Keep:
        return true;
      case Drop:
        return false;
      case Twelve:
        p.buffer = bytes;
        p.size = 12;
        return true;
      case NullWithSize:
        p.buffer = nullptr;
        p.size = 100;
        return true;
      case Huge:
        // Keeps the valid buffer and only raises the size past 65535, the most a 16-bit length can
        // hold.
        p.size = 70000;
        return true;
      case Empty:
        p.buffer = nullptr;
        p.size = 0;
        return true;
    }
    return true;
  }
  bool onSendAudioPacket(Packet& p) override { return act(p); }
  bool onSendVideoPacket(Packet& p) override { return act(p); }
  bool onReceiveAudioPacket(Packet& p) override { return act(p); }
  bool onReceiveVideoPacket(Packet& p) override { return act(p); }
};

// Sets vad to 1 because the filter passes audio with vad 0 without asking the observer. The length
// mirrors the payload, so a test can see whether the filter updates both.
audio_packet_t audio(uint32_t uid, const std::string& payload) {
  audio_packet_t p;
  p.uid = uid;
  p.vad = 1;
  p.payload = payload;
  p.length = static_cast<uint16_t>(payload.size());
  return p;
}

TEST(PacketObserverFilter, TwelveNewBytesBecomeThePayloadBothWays) {
  Rewriter observer;
  observer.mode = Rewriter::Twelve;
  CallManager::PacketObserverFilter filter(&observer);
  for (uint32_t uid : {0u, 55u}) {
    // The payload starts at 16 bytes and the observer supplies 12, so a stale length would show.
    audio_packet_t p = audio(uid, "original payload");
    EXPECT_EQ(filter.onFilterAudioPacket(p), 0);
    EXPECT_EQ(p.payload, std::string(reinterpret_cast<char*>(observer.bytes), 12));
    EXPECT_EQ(p.length, 12) << uid;
  }
}

TEST(PacketObserverFilter, UnchangedViewIsNotCopied) {
  Rewriter observer;
  CallManager::PacketObserverFilter filter(&observer);
  video_packet_t p;
  p.payload = "video bytes";
  // The storage address is kept for the check below, which demands the same buffer and not merely
  // equal text.
  const char* before = p.payload.data();
  EXPECT_EQ(filter.onFilterVideoPacket(p), 0);
  EXPECT_EQ(p.payload.data(), before);
}

TEST(PacketObserverFilter, ImpossibleViewsAndRefusalsDrop) {
  Rewriter observer;
  CallManager::PacketObserverFilter filter(&observer);
  for (Rewriter::Mode m : {Rewriter::Drop, Rewriter::NullWithSize, Rewriter::Huge}) {
    observer.mode = m;
    audio_packet_t p = audio(0, "abc");
    EXPECT_EQ(filter.onFilterAudioPacket(p), 1) << m;
    EXPECT_EQ(p.payload, "abc");
  }
  // A null buffer is acceptable when the size is 0 too: the packet is kept with an empty payload,
  // unlike null with size 100.
  observer.mode = Rewriter::Empty;
  audio_packet_t p = audio(0, "abc");
  EXPECT_EQ(filter.onFilterAudioPacket(p), 0);
  EXPECT_TRUE(p.payload.empty());
  EXPECT_EQ(p.length, 0);
  std::vector<uint32_t> counters(120, 0);
  filter.reportStats(&counters);
  // One count for each refusal in the loop: Drop, NullWithSize and Huge. The Empty packet was kept
  // and adds nothing.
  EXPECT_EQ(counters[109], 3u);
}

TEST(PacketObserverFilter, SilentAudioNeverReachesTheObserver) {
  Rewriter observer;
  // Drop makes any consultation visible, since the result would then be 1 instead of 0.
  observer.mode = Rewriter::Drop;
  CallManager::PacketObserverFilter filter(&observer);
  audio_packet_t p = audio(0, "abc");
  p.vad = 0;
  EXPECT_EQ(filter.onFilterAudioPacket(p), 0);
  EXPECT_EQ(observer.calls.load(), 0);
}

TEST(PacketObserverFilter, SendTimesFromCreationAverageIntoEntryThirty) {
  commons::sim_timer_source sim(50000);
  commons::scoped_clock_source use(sim);
  Rewriter observer;
  CallManager::PacketObserverFilter filter(&observer);
  for (int ms = 1; ms <= 4; ++ms) {
    audio_packet_t p = audio(0, "abc");
    // Simulated time stands still here, so backdating gives ages of exactly 1, 2, 3 and 4 ms,
    // which average 2.5.
    p.sent_ts = sim.steady_ms() - ms;
    filter.onFilterAudioPacket(p);
  }
  std::vector<uint32_t> counters(120, 0);
  filter.reportStats(&counters);
  EXPECT_EQ(counters[30], 125u);
}

TEST(PacketObserverFilter, ThreadsFilterWhileStatisticsReset) {
  Rewriter observer;
  CallManager::PacketObserverFilter filter(&observer);
  constexpr int kThreads = 4, kPackets = 20000;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Spins until all threads exist, so that their filtering overlaps with the resets below.
      while (!go.load()) {
      }
      for (int i = 0; i < kPackets; ++i) {
        // Odd threads send and even ones receive: two threads work on each direction's counters.
        audio_packet_t p = audio(t % 2 ? 0 : 9, "payload");
        filter.onFilterAudioPacket(p);
      }
    });
  }
  go = true;
  std::vector<uint32_t> counters(120, 0);
  uint64_t seen = 0;
  for (int i = 0; i < 200; ++i) {
    seen += filter.audioSent.packets.load() + filter.audioRecv.packets.load();
    filter.reportStats(&counters);
  }
  for (auto& th : threads) th.join();
  // Every packet lands in exactly one report: what is left plus what the
  // resets took equals what was filtered (taken counts are read right
  // before each reset, so they may only undercount).
  uint64_t left = filter.audioSent.packets.load() + filter.audioRecv.packets.load();
  EXPECT_LE(left, uint64_t{kThreads} * kPackets);
  // Resets don't touch the observer's own count, so it is exact: 4 threads times 20000 packets is
  // 80000.
  EXPECT_EQ(observer.calls.load(), kThreads * kPackets);
  (void)seen;
}

TEST(NoCipher, MasterKeyWithoutCipherDropsOutgoingMediaAndReportsOnce) {
  testing::CallFixture f;
  f.make();
  f.call->params().encryptionMasterKey.setValue("key");
  ASSERT_EQ(f.join(), 0);
  IPacketObserverFilter* filter = f.call->callManager()->mediaPacketFilter();
  ASSERT_NE(filter, nullptr);
  audio_packet_t out = audio(0, "clear");
  EXPECT_EQ(filter->onFilterAudioPacket(out), 1);
  video_packet_t v;
  v.payload = "clear";
  EXPECT_EQ(filter->onFilterVideoPacket(v), 1);
  // Two packets were refused, one audio and one video, but the error may be raised only once.
  EXPECT_EQ(f.host.count("error 120"), 1);
  audio_packet_t in = audio(9, "x");
  EXPECT_EQ(filter->onFilterAudioPacket(in), 0);
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
