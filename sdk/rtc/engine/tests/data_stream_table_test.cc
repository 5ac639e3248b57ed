// The data-stream table as both sides use it: the API sends through the
// manager, the call layer walks and clears the same table under the same lock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "sdk/rtc/engine/data_stream_manager.h"

namespace tavix {
namespace rtc {
namespace {

TEST(DataStreamTableTest, TheCallLayerSeesEachStreamsLastSequenceAndKeepsItsSyncCount) {
  DataStreamManager streams;
  const uint16_t a = streams.allocStreamId(true, false);
  const uint16_t b = streams.allocStreamId(false, true);
  EXPECT_EQ(a, 1 | DataStreamManager::kReliableBit);
  EXPECT_EQ(b, 2 | DataStreamManager::kOrderedBit);
  uint32_t sequence = 0;
  ASSERT_EQ(streams.onSendStreamMessage(a, 10, sequence), 0);
  ASSERT_EQ(streams.onSendStreamMessage(a, 10, sequence), 0);
  EXPECT_EQ(sequence, 2u);
  {
    std::lock_guard<std::mutex> guard(streams.lock());
    std::vector<DataStreamEntry>& table = streams.streamsLocked();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].streamId, a);
    EXPECT_EQ(table[0].lastSequence, 2u);
    EXPECT_EQ(table[1].lastSequence, 0u);
    for (DataStreamEntry& e : table) ++e.syncCounter;
  }
  ASSERT_EQ(streams.onSendStreamMessage(b, 10, sequence), 0);
  EXPECT_EQ(sequence, 1u);
  std::lock_guard<std::mutex> guard(streams.lock());
  EXPECT_EQ(streams.streamsLocked()[0].syncCounter, 1u);
  EXPECT_EQ(streams.streamsLocked()[1].syncCounter, 1u);
  EXPECT_EQ(streams.streamsLocked()[1].lastSequence, 1u);
}

TEST(DataStreamTableTest, ACallEndClearingTheTableStartsNumbersAndSequencesAfresh) {
  DataStreamManager streams;
  const uint16_t first = streams.allocStreamId(false, false);
  uint32_t sequence = 0;
  ASSERT_EQ(streams.onSendStreamMessage(first, 5, sequence), 0);
  {
    std::lock_guard<std::mutex> guard(streams.lock());
    streams.resetCounterLocked();
    streams.streamsLocked().clear();
  }
  EXPECT_EQ(streams.size(), 0u);
  // The cleared stream is unknown now.
  EXPECT_EQ(streams.onSendStreamMessage(first, 5, sequence), -2);
  const uint16_t again = streams.allocStreamId(false, false);
  EXPECT_EQ(again, first);
  ASSERT_EQ(streams.onSendStreamMessage(again, 5, sequence), 0);
  EXPECT_EQ(sequence, 1u);
  for (int i = 1; i < DataStreamManager::kMaxStreams; ++i) EXPECT_NE(streams.allocStreamId(false, false), 0);
  EXPECT_EQ(streams.allocStreamId(false, false), 0);
}

// The application's thread sends while the engine thread walks the table
// (run under TSan as well).
TEST(DataStreamTableTest, SendsAndTableWalksOnTwoThreadsShareOneLock) {
  DataStreamManager streams;
  const uint16_t id = streams.allocStreamId(false, false);
  std::atomic<bool> done{false};
  uint32_t accepted = 0;
  std::thread sender([&] {
    uint32_t sequence = 0;
    for (int i = 0; i < 200; ++i) {
      if (streams.onSendStreamMessage(id, 1, sequence) == 0) ++accepted;
    }
    done.store(true);
  });
  uint32_t walks = 0;
  while (!done.load()) {
    std::lock_guard<std::mutex> guard(streams.lock());
    for (DataStreamEntry& e : streams.streamsLocked()) ++e.syncCounter;
    ++walks;
  }
  sender.join();
  std::lock_guard<std::mutex> guard(streams.lock());
  ASSERT_EQ(streams.streamsLocked().size(), 1u);
  EXPECT_EQ(streams.streamsLocked()[0].lastSequence, accepted);
  EXPECT_EQ(streams.streamsLocked()[0].syncCounter, walks);
  EXPECT_GE(accepted, 1u);
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
