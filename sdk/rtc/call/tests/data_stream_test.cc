// The sending side of data streams: stream ids, the per-stream and per-engine
// budgets on simulated time, and application threads sending while the
// engine thread ends the call.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "sdk/commons/sim_timer.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/rtc/call/tests/peer_fixture.h"
#include "sdk/rtc/engine/data_stream_manager.h"

namespace tavix {
namespace rtc {
namespace testing {
namespace {

struct Budget : ::testing::Test {
  Budget() : clock(sim) {}
  commons::sim_timer_source sim;
  commons::scoped_clock_source clock;
  DataStreamManager streams;
};

TEST_F(Budget, ThirtyMessagesPerStreamAndSecond) {
  uint16_t id = streams.allocStreamId(true, true);
  uint32_t seq = 0;
  for (uint32_t i = 1; i <= 30; ++i) {
    ASSERT_EQ(streams.onSendStreamMessage(id, 10, seq), 0);
    EXPECT_EQ(seq, i);
  }
  EXPECT_EQ(streams.onSendStreamMessage(id, 10, seq), -12);
  sim.advance(999);
  EXPECT_EQ(streams.onSendStreamMessage(id, 10, seq), -12);
  sim.advance(1);
  EXPECT_EQ(streams.onSendStreamMessage(id, 10, seq), 0);
  EXPECT_EQ(seq, 31u) << "refusals take no number";
}

TEST_F(Budget, SixThousandBytesPerEngineAndSecond) {
  std::vector<uint16_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(streams.allocStreamId(false, false));
  uint32_t seq = 0;
  for (int i = 0; i < 6; ++i) ASSERT_EQ(streams.onSendStreamMessage(ids[i % 5], 1000, seq), 0) << i;
  EXPECT_EQ(streams.onSendStreamMessage(ids[1], 1000, seq), -115);
  EXPECT_EQ(streams.onSendStreamMessage(ids[1], 144, seq), 0) << "exactly 6144";
  sim.advance(1000);
  EXPECT_EQ(streams.onSendStreamMessage(ids[2], 1000, seq), 0);
}

TEST_F(Budget, RefusedMessagesCostNoBytes) {
  uint16_t a = streams.allocStreamId(false, true);
  uint16_t b = streams.allocStreamId(false, true);
  uint32_t seq = 0;
  for (int i = 0; i < 30; ++i) ASSERT_EQ(streams.onSendStreamMessage(a, 10, seq), 0);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(streams.onSendStreamMessage(a, 10, seq), -12);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(streams.onSendStreamMessage(b, 1000, seq), 0);
  // 300 + 5000 + 844 = 6144: fits only when the 50 refusals cost nothing.
  EXPECT_EQ(streams.onSendStreamMessage(b, 844, seq), 0);
}

TEST_F(Budget, StreamIdsAndTheirEnd) {
  std::vector<uint16_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(streams.allocStreamId(i == 0, i == 1));
  EXPECT_EQ(ids[0], 0x8001);
  EXPECT_EQ(ids[1], 0x4002);
  EXPECT_EQ(ids[4], 5);
  EXPECT_EQ(streams.allocStreamId(true, true), 0) << "a sixth stream";
  uint32_t seq = 0;
  for (uint16_t bad : {0x8006, 0x4000, 0x0000, 0xC001})
    EXPECT_EQ(streams.onSendStreamMessage(bad, 10, seq), -2) << bad;
  EXPECT_EQ(streams.onSendStreamMessage(3, 10, seq), 0);
  streams.clear();  // the call ended
  EXPECT_EQ(streams.onSendStreamMessage(3, 10, seq), -2);
  EXPECT_EQ(streams.allocStreamId(false, false), 1) << "numbers restart with the next call";
}

// The engine thread's cleanup at the end of a call empties the stream table
// of the engine; here the host forwards that to the real stream manager.
class StreamHost : public PeerHost {
 public:
  StreamHost(commons::sim_timer_source& sim, PeerRecord& record, DataStreamManager& streams)
      : PeerHost(sim, record), streams_(streams) {}
  void resetDataStreamCounter() override { streams_.clear(); }

 private:
  DataStreamManager& streams_;
};

TEST(DataStreamThreads, ApplicationThreadsSendWhileTheCallEnds) {
  commons::sim_timer_source sim;
  commons::scoped_clock_source clock(sim);
  PeerRecord record;
  DataStreamManager streams;
  StreamHost host(sim, record, streams);
  PeerFactory factory(sim, record);
  CallContext call(host, factory, "/nonexistent-config-dir");

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<int> sent{0};
  std::vector<std::thread> apps;
  for (int t = 0; t < 4; ++t) {
    apps.emplace_back([&, t] {
      std::vector<uint16_t> mine;
      while (!stop.load()) {
        if (mine.size() < 5) {
          uint16_t id = streams.allocStreamId(t % 2 == 0, true);
          if (id != 0) mine.push_back(id);
        }
        for (uint16_t id : mine) {
          uint32_t seq = 0;
          int r = streams.onSendStreamMessage(id, 10 + t, seq);
          if (r == 0) {
            ++sent;
            if (seq == 0) ++bad;
          } else if (r != -2 && r != -12 && r != -115) {
            ++bad;
          }
        }
        if (mine.size() == 5 && streams.size() == 0) mine.clear();  // a new call
        std::this_thread::yield();
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    protocol::CmdJoinChannel cmd;
    cmd.key = "key";
    cmd.channel = "demo";
    cmd.uid = 1;
    ASSERT_EQ(call.startCall(cmd), 0);
    sim.advance(300);
    ASSERT_EQ(call.stopCall(), 0);
    ASSERT_LE(streams.size(), 5u);
  }
  // Let the senders see at least one clean call.
  while (sent.load() == 0) std::this_thread::yield();
  stop = true;
  for (auto& t : apps) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_LE(streams.size(), 5u);
}

}  // namespace
}  // namespace testing
}  // namespace rtc
}  // namespace tavix
